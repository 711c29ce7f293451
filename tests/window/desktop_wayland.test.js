// The hot key on a desktop that is not X11: the real window on Debian's weston (headless
// backend) with no DISPLAY. It starts with a saved hot key, registering gives the X11 text,
// unregistering removes the file, and nothing crashes.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const support = require('./window_support');
const { root, build, testWindow, sleep } = support;
const { withPageScripts } = require('../support/page_scripts');

if (spawnSync('which', ['weston']).status !== 0) {
  console.log('weston is not installed');
  process.exit(77);
}

const fixtures = withPageScripts(path.join(__dirname, 'fixtures_desktop'));
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-wayland-'));
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

const waitFor = (what, fn, timeoutMs = 30000) => support.waitFor(what, fn, timeoutMs);

after(() => { try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 10 }); } catch {} });

test('weston: saved hot key at start, the X11 text, clearing removes the file', async (t) => {
  const env = support.freshProfile(tmp);
  delete env.DISPLAY;
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), META_FRESH);
  fs.writeFileSync(path.join(vault, 'Note.md'), noteFile('n1', 'body'));
  const appData = path.join(env.XDG_CONFIG_HOME, 'tovalmere');
  fs.mkdirSync(appData, { recursive: true });
  fs.writeFileSync(path.join(appData, 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const hotkeyFile = path.join(appData, 'global_hotkey.txt');
  fs.writeFileSync(hotkeyFile, 'CmdOrCtrl+Alt+K');

  const weston = spawn('weston', ['--backend=headless-backend.so', '--socket=tv-wayland-0', '--idle-time=0'],
    { env, stdio: 'ignore' });
  t.after(() => weston.kill());
  await waitFor('weston', () => fs.existsSync(path.join(env.XDG_RUNTIME_DIR, 'tv-wayland-0')));

  const report = path.join(tmp, 'report.jsonl');
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  const win = spawn(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', 'wayland'], {
    env: { ...env, WAYLAND_DISPLAY: 'tv-wayland-0', GDK_BACKEND: 'wayland' }, stdio: ['ignore', 'ignore', stderr],
  });
  let exit = null;
  win.on('exit', (code, signal) => { exit = { code, signal }; });
  t.after(() => { if (!exit) win.kill(); });
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const failure = () => (exit ? 'the window ended: ' + JSON.stringify(exit) + ' ' + fs.readFileSync(path.join(tmp, 'window.err'), 'utf8') : null);
  let seq = 0;
  const order = async (o) => {
    const s = ++seq;
    fs.appendFileSync(path.join(vault, 'orders.txt'), JSON.stringify({ seq: s, ...o }) + '\n');
    return waitFor('order ' + s, () => { const f = failure(); if (f) assert.fail(f); return lines().find((l) => l.kind === 'done' && l.seq === s); });
  };

  const ready = await waitFor('the page', () => { const f = failure(); if (f) assert.fail(f); return lines().find((l) => l.kind === 'ready'); });
  // Start-up went on; the saved text is still the one shown.
  assert.equal(ready.field, 'CmdOrCtrl+Alt+K');

  const set = await order({ do: 'setHotkey', key: 'j', ctrl: true, alt: true });
  assert.deepEqual([set.status, set.field], ['Global hotkeys are not available on this desktop.', 'CmdOrCtrl+Alt+K']);
  assert.equal(fs.readFileSync(hotkeyFile, 'utf8'), 'CmdOrCtrl+Alt+K');

  const cleared = await order({ do: 'clearHotkey' });
  assert.equal(cleared.status, 'Cleared.');
  assert.equal(fs.existsSync(hotkeyFile), false);
  assert.equal(exit, null, 'the window is still running');
});
