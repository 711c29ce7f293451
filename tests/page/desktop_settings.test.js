'use strict';
// The shortcut text of a key press, as the global-hotkey field builds it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness.js');

test('_keyEventToShortcutString: modifiers in order, key names, presses that give none', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  const cases = [
    [{ key: 'h', ctrlKey: true, shiftKey: true }, 'CmdOrCtrl+Shift+H'],
    [{ key: ' ', altKey: true }, 'Alt+Space'],
    [{ key: 'F5', ctrlKey: true }, 'CmdOrCtrl+F5'],
    [{ key: 'k', metaKey: true, altKey: true }, 'CmdOrCtrl+Alt+K'],
    [{ key: 'ArrowUp', ctrlKey: true, altKey: true, shiftKey: true }, 'CmdOrCtrl+Alt+Shift+ArrowUp'],
    [{ key: 'Enter', altKey: true }, 'Alt+Enter'],
    [{ key: 'F9' }, 'F9'],
    [{ key: 'F24', shiftKey: true }, 'Shift+F24'],
    // Modifiers alone, and keys that name no key.
    [{ key: 'Shift', shiftKey: true }, null],
    [{ key: 'Control', ctrlKey: true }, null],
    [{ key: 'Alt', altKey: true }, null],
    [{ key: 'Meta', metaKey: true }, null],
    [{ key: 'Dead', ctrlKey: true }, null],
    [{ key: 'Process', altKey: true }, null],
    [{ key: 'Unidentified', ctrlKey: true }, null],
    // Without Ctrl/Meta or Alt only F1–F24 stand alone.
    [{ key: 'q' }, null],
    [{ key: 'Q', shiftKey: true }, null],
    [{ key: ' ' }, null],
    [{ key: 'Escape' }, null],
    [{ key: 'F25' }, null],
    [{ key: 'F0' }, null],
  ];
  for (const [event, want] of cases) assert.equal(ctx._keyEventToShortcutString(event), want, JSON.stringify(event));
});

test('without the bridge no desktop section is built', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  assert.equal(ctx.IS_DESKTOP, false);
  // Every refresh returns without touching the (missing) containers.
  for (const f of ['refreshVaultSection', 'refreshVaultSwitcherSection', 'refreshGlobalHotkeySection', 'refreshUpdateSection', 'refreshFileAssocNav'])
    assert.doesNotThrow(() => ctx[f](), f);
});
