// The quick switcher and the command palette over a real temporary vault in Chromium.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');
const { noteFile } = require('./finder_vault');

const iso = (day) => new Date(Date.UTC(2024, 0, day)).toISOString();

function vault() {
  const files = {
    'Bar.md': noteFile('bar', { updated: iso(1) }),
    'Cart.md': noteFile('cart', { updated: iso(2) }),
    'Ark.md': noteFile('ark', { updated: iso(3) }),
    'Arc.md': noteFile('arc', { updated: iso(4), type: 'location' }),
    'places/Harbour.md': noteFile('harb', { updated: iso(5) }),
  };
  for (let i = 0; i < 10; i++) files['Z' + i + '.md'] = noteFile('z' + i, { updated: iso(10 + i) });
  return files;
}

const qsRows = () => [...document.querySelectorAll('#qs-results .qs-item')].map((r) =>
  r.querySelector('.qs-title').innerHTML + ' | ' + r.querySelector('.qs-meta').textContent + (r.classList.contains('sel') ? ' *' : ''));

test('quick switcher: order, 12 most recent, keys, mouse, Ctrl+Enter tab, backdrop and Escape', async (t) => {
  const v = await vaultPage(t, { files: vault() });
  await v.page.keyboard.press('Control+o');
  await v.until(() => document.getElementById('qs-ov').classList.contains('open') && document.activeElement.id === 'qs-inp');
  const recent = await v.eval(qsRows);
  assert.equal(recent.length, 12);
  assert.deepEqual(recent.slice(0, 3), ['Z9 | Note *', 'Z8 | Note', 'Z7 | Note']);
  assert.deepEqual(recent.slice(10), ['Harbour | Note · places', 'Arc | Location']);
  assert.equal(await v.eval(() => document.querySelector('.qs-hint').textContent), '↑↓ Navigate↵ OpenEsc Close');

  await v.page.keyboard.type('ar');
  assert.deepEqual(await v.eval(qsRows), ['<mark>Ar</mark>c | Location *', '<mark>Ar</mark>k | Note', 'B<mark>ar</mark> | Note',
    'C<mark>ar</mark>t | Note', 'H<mark>ar</mark>bour | Note · places']);
  // Down past the last stays on it; Up before the first stays on it.
  for (let i = 0; i < 7; i++) await v.page.keyboard.press('ArrowDown');
  assert.match((await v.eval(qsRows))[4], /\*$/);
  for (let i = 0; i < 7; i++) await v.page.keyboard.press('ArrowUp');
  assert.match((await v.eval(qsRows))[0], /\*$/);
  await v.page.keyboard.press('ArrowDown');
  await v.page.keyboard.press('ArrowDown');
  await v.page.keyboard.press('Enter');
  assert.equal(await v.eval(() => active), 'bar');
  assert.equal(await v.eval(() => document.getElementById('qs-ov').classList.contains('open')), false);

  // Ctrl+Enter opens in a tab of its own.
  const tabsBefore = await v.eval(() => tabs.length);
  await v.page.keyboard.press('Control+o');
  await v.until(() => document.activeElement.id === 'qs-inp');
  await v.page.keyboard.type('cart');
  await v.page.keyboard.press('Control+Enter');
  assert.equal(await v.eval(() => active), 'cart');
  assert.equal(await v.eval(() => tabs.length), tabsBefore + 1);

  // Mouse: moving onto a row selects it, a click opens it in the shown tab.
  await v.page.keyboard.press('Control+o');
  await v.until(() => document.activeElement.id === 'qs-inp');
  await v.page.keyboard.type('z');
  await v.page.hover('.qs-item[data-idx="3"]');
  assert.match((await v.eval(qsRows))[3], /\*$/);
  await v.page.click('.qs-item[data-idx="3"]');
  assert.equal(await v.eval(() => active), 'z3');
  assert.equal(await v.eval(() => tabs.length), tabsBefore + 1);

  await v.page.keyboard.press('Control+o');
  await v.page.keyboard.type('nothing here');
  assert.equal(await v.eval(() => document.getElementById('qs-results').firstChild.textContent), 'No notes found');
  await v.page.mouse.click(5, 5);
  assert.equal(await v.eval(() => document.getElementById('qs-ov').classList.contains('open')), false);
  await v.page.keyboard.press('Control+o');
  assert.equal(await v.eval(() => document.getElementById('qs-inp').value), '', 'opens empty');
  await v.page.keyboard.press('Escape');
  assert.equal(await v.eval(() => document.getElementById('qs-ov').classList.contains('open')), false);
});

test('palette: groups, hints, filters, keys, backdrop; the action runs after the palette closed', async (t) => {
  const v = await vaultPage(t, { files: vault() });
  await v.page.keyboard.press('Control+p');
  await v.until(() => document.getElementById('cp-ov').classList.contains('open') && document.activeElement.id === 'cp-inp');
  const groups = () => v.eval(() => [...document.querySelectorAll('#cp-results .cp-group')].map((g) => g.textContent));
  assert.deepEqual(await groups(), ['Notes', 'View', 'Note', 'File', 'App']);
  assert.equal(await v.eval(() => document.querySelectorAll('.cp-item').length), 23);
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('.cp-item')].filter((r) => r.querySelector('.cp-kbd'))
    .map((r) => r.querySelector('.cp-label').textContent + '=' + r.querySelector('.cp-kbd').textContent)),
  ['New note=Ctrl+N', 'Toggle Edit mode=Ctrl+E', 'Toggle Read mode=Ctrl+E', 'Open Graph view=Ctrl+G', 'Star current note=Ctrl+S',
    'Delete current note=Ctrl+Backspace', 'Open settings=Ctrl+,', 'Search notes=Ctrl+Shift+F']);

  await v.page.keyboard.type('file');
  assert.deepEqual(await groups(), ['File']);
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('.cp-label')].map((l) => l.textContent)),
    ['Import notes', 'Export as Markdown', 'Download JSON backup']);
  await v.page.fill('#cp-inp', 'note');
  assert.deepEqual(await groups(), ['Notes', 'Note', 'File', 'App']);
  assert.equal(await v.eval(() => document.querySelector('.cp-item .cp-label').innerHTML), 'New <mark>note</mark>');
  await v.page.fill('#cp-inp', 'qqq');
  assert.equal(await v.eval(() => document.getElementById('cp-results').textContent), 'No commands found');

  // Enter: the palette closes first, the action runs later and sees no overlay.
  await v.page.fill('#cp-inp', 'browse');
  await v.eval(() => {
    window.__ran = [];
    const real = switchSbView;
    window.switchSbView = function (name) { __ran.push([name, document.getElementById('cp-ov').classList.contains('open')]); return real(name); };
  });
  await v.page.keyboard.press('Enter');
  await v.until(() => __ran.length === 1);
  assert.deepEqual(await v.eval(() => __ran), [['tags', false]]);
  assert.equal(await v.eval(() => document.getElementById('sb-view-tags').classList.contains('hidden')), false);

  // Arrow keys and the backdrop.
  await v.page.keyboard.press('Control+p');
  await v.until(() => document.activeElement.id === 'cp-inp');
  await v.page.keyboard.press('ArrowDown');
  await v.page.keyboard.press('ArrowDown');
  assert.equal(await v.eval(() => document.querySelector('.cp-item.sel .cp-label').textContent), 'New journal entry');
  await v.page.keyboard.press('ArrowUp');
  assert.equal(await v.eval(() => document.querySelector('.cp-item.sel .cp-label').textContent), 'New article');
  await v.page.mouse.click(5, 5);
  assert.equal(await v.eval(() => document.getElementById('cp-ov').classList.contains('open')), false);
});

// Runs palette row `label` by a click on its row and waits for its action.
async function runRow(v, label) {
  const idx = await v.eval((l) => {
    // Each action reports when it has run, and whether the palette was still open then.
    COMMANDS.forEach((c) => {
      if (c.__wrapped) return;
      const real = c.action;
      c.action = function () { window.__cpRan.push(document.getElementById('cp-ov').classList.contains('open')); return real(); };
      c.__wrapped = true;
    });
    window.__cpRan = [];
    openCP();
    return COMMANDS.findIndex((c) => c.label === l);
  }, label);
  await v.page.click('.cp-item[data-idx="' + idx + '"]');
  await v.until(() => __cpRan.length === 1);
  assert.deepEqual(await v.eval(() => __cpRan), [false], label + ': runs after the palette closed');
}

test('palette: every row by its effect or a click spy on its target', async (t) => {
  const v = await vaultPage(t, { files: vault() });
  await v.eval(() => openNote('ark'));
  // Click spies; the targets other issues build are stood in for by plain buttons.
  await v.eval(() => {
    window.__clicks = [];
    ['btn-timeline', 'btn-publish', 'btn-canvas'].forEach((id) => {
      if (!document.getElementById(id)) { const b = document.createElement('button'); b.id = id; b.hidden = true; document.body.appendChild(b); }
    });
    ['sb-new', 'btn-edit-mode', 'btn-read-mode', 'btn-focus-mode', 'btn-graph', 'btn-timeline', 'btn-publish', 'btn-star',
      'btn-random', 'btn-canvas', 'btn-import', 'btn-export-md', 'btn-backup-download'].forEach((id) => {
      document.getElementById(id).addEventListener('click', (e) => { __clicks.push(id); e.stopImmediatePropagation(); e.preventDefault(); }, true);
    });
    window.__trees = [];
    window.openTree = (id) => __trees.push(id);
  });
  const clickRows = [['New note', 'sb-new'], ['Toggle Edit mode', 'btn-edit-mode'], ['Toggle Read mode', 'btn-read-mode'],
    ['Enter Focus mode', 'btn-focus-mode'], ['Open Graph view', 'btn-graph'], ['Open Timeline', 'btn-timeline'],
    ['Share / Export note', 'btn-publish'], ['Star current note', 'btn-star'], ['Open random note', 'btn-random'],
    ['Open Canvas', 'btn-canvas'], ['Import notes', 'btn-import'], ['Export as Markdown', 'btn-export-md'],
    ['Download JSON backup', 'btn-backup-download']];
  for (const [label, id] of clickRows) {
    await v.eval(() => { __clicks.length = 0; });
    await runRow(v, label);
    assert.deepEqual(await v.eval(() => __clicks), [id], label);
  }

  await runRow(v, 'Open relationship tree');
  assert.deepEqual(await v.eval(() => __trees), ['ark']);

  for (const [label, type] of [['New article', 'article'], ['New journal entry', 'journal'], ['New research note', 'research']]) {
    const before = await v.eval(() => Object.keys(notes).length);
    await runRow(v, label);
    assert.deepEqual(await v.eval(() => [Object.keys(notes).length, notes[active].type, notes[active].title]), [before + 1, type, ''], label);
    await v.until(() => document.activeElement.id === 'note-title');
  }

  await runRow(v, 'Open settings');
  assert.equal(await v.eval(() => document.getElementById('settings-ov').classList.contains('open')), true);
  await v.page.keyboard.press('Escape');
  await runRow(v, 'Search notes');
  assert.equal(await v.eval(() => document.getElementById('sb-view-search').classList.contains('hidden')), false);
  await runRow(v, 'Browse tags');
  assert.equal(await v.eval(() => document.getElementById('sb-view-tags').classList.contains('hidden')), false);
  const theme = await v.eval(() => cfg.theme);
  await runRow(v, 'Toggle dark/light');
  assert.equal(await v.eval(() => cfg.theme), theme === 'dark' ? 'light' : 'dark');
  assert.equal(JSON.parse(await v.eval(() => localStorage.getItem('tv_cfg'))).theme, theme === 'dark' ? 'light' : 'dark');
  await runRow(v, 'Toggle dark/light');
  assert.equal(await v.eval(() => cfg.theme), theme);

  await v.eval(() => openNote('ark'));
  await runRow(v, 'Version history');
  assert.equal(await v.eval(() => document.getElementById('ver-ov').classList.contains('open')), true);
  await v.page.keyboard.press('Escape');

  await v.eval(() => { cfg.confirmDelete = false; });
  await runRow(v, 'Delete current note');
  assert.equal(await v.eval(() => !!notes.ark || !trashedNotes.ark), false, 'the open note went to the trash');

  // With no note open, the rows that need one do nothing.
  await v.eval(() => { active = null; redraw(); __clicks.length = 0; __trees.length = 0; });
  const count = await v.eval(() => Object.keys(notes).length);
  for (const label of ['Star current note', 'Delete current note', 'Open relationship tree']) await runRow(v, label);
  assert.deepEqual(await v.eval(() => [__clicks, __trees, Object.keys(notes).length]), [[], [], count]);
  // A missing target does nothing.
  await v.eval(() => { document.getElementById('btn-canvas').remove(); });
  await runRow(v, 'Open Canvas');
  assert.deepEqual(v.env.errors, []);
});

test('the switcher and the palette take the keys typed right after their shortcut', async (t) => {
  const v = await vaultPage(t, { files: vault() });
  await v.eval(() => openNote('bar'));
  // Keys already waiting come before any timer: the field must hold the focus when the shortcut's
  // own handler returns.
  for (const [letter, field] of [['o', 'qs-inp'], ['p', 'cp-inp']]) {
    const focused = await v.eval((letter) => {
      document.getElementById('tve-sink').focus();
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: letter, ctrlKey: true, bubbles: true, cancelable: true }));
      const id = document.activeElement.id;
      closeQS(); closeCP();
      return id;
    }, letter);
    assert.equal(focused, field);
  }
  // By real keys, with no wait between the shortcut and the typing: the whole query is in the field.
  const body = await v.eval(() => notes.bar.body);
  await v.eval(() => document.getElementById('tve-sink').focus());
  await v.page.keyboard.press('Control+o');
  await v.page.keyboard.type('nothing here');
  assert.equal(await v.eval(() => document.getElementById('qs-inp').value), 'nothing here');
  assert.equal(await v.eval(() => document.getElementById('qs-results').firstChild.textContent), 'No notes found');
  assert.equal(await v.eval(() => notes.bar.body), body);
});
