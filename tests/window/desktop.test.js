// The system-wide hot key and the update install in the real window under Xvfb with openbox:
// keys pressed with xdotool, the page's focus events, a second process holding a key, a
// saved key at start, and an install that writes the pending edit before the new program runs.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, waitFor, freshProfile } = require('./window_support');
const { withPageScripts } = require('../support/page_scripts');

requireDisplay();

const fixtures = withPageScripts(path.join(__dirname, 'fixtures_desktop'));
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-desktop-window-'));
const TITLE = 'Tovalmere Notes';
const u = require('../support/update_server/fixture');
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

// A profile with its own folders and a vault holding one note.
function profile(name, { hotkey } = {}) {
  const dir = path.join(tmp, name);
  const env = freshProfile(dir);
  const vault = path.join(dir, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), META_FRESH);
  fs.writeFileSync(path.join(vault, 'Note.md'), noteFile('n1', 'first body'));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  if (hotkey) fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'global_hotkey.txt'), hotkey);
  return { env, vault, hotkeyFile: path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'global_hotkey.txt') };
}

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8' });

function start(name, prof, extraArgs = []) {
  const report = path.join(tmp, name + '.jsonl');
  const stderr = fs.openSync(path.join(tmp, name + '.err'), 'w');
  const child = spawn(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', name, ...extraArgs],
    { env: prof.env, stdio: ['ignore', 'ignore', stderr] });
  const run = { child, name, prof, exit: null, seq: 0 };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => { run.exit = { code, signal }; resolve(run.exit); }));
  run.lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  run.focusCount = () => run.lines().filter((l) => l.kind === 'focus').length;
  run.ready = () => waitFor(name + ' ready', () => run.lines().find((l) => l.kind === 'ready') ||
    (run.lines().find((l) => l.kind === 'error') && assert.fail(JSON.stringify(run.lines()))));
  // One order to the page; resolves with its report.
  run.order = async (o) => {
    const seq = ++run.seq;
    fs.appendFileSync(path.join(prof.vault, 'orders.txt'), JSON.stringify({ seq, ...o }) + '\n');
    return waitFor(`${name} order ${seq}`, () => run.lines().find((l) => l.kind === 'done' && l.seq === seq));
  };
  run.stop = async () => {
    if (!run.exit) child.kill('SIGTERM');
    await run.exited;
  };
  return run;
}

function windowOf(run) {
  return waitFor('window of ' + run.name, () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.child.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
}
const hidden = (win) => /_NET_WM_STATE_HIDDEN/.test(x('xprop', '-id', win, '_NET_WM_STATE'));
const active = () => xTry('xdotool', 'getactivewindow').stdout.trim();

async function minimise(win) {
  x('xdotool', 'windowminimize', '--sync', win);
  await waitFor('minimised', () => hidden(win) && active() !== win);
}

// Presses keys and waits for the page's next focus event; the window must be shown and active.
async function pressAndExpectFront(run, win, keys) {
  const before = run.focusCount();
  x('xdotool', 'key', keys);
  await waitFor(`focus after ${keys}`, () => run.focusCount() > before);
  await waitFor('active window', () => active() === win && !hidden(win));
}

let openbox;
before(async () => {
  openbox = spawn('openbox', [], { stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
});
after(() => {
  if (openbox) openbox.kill();
  // The web processes of an ended window may still be writing their caches.
  if (!process.exitCode) try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 10 }); } catch {}
});

test('hot key: set through the page, restores the window, changes, and a key another program holds', async (t) => {
  const run = start('hotkey', profile('hotkey'));
  t.after(() => run.stop());
  const win = await windowOf(run);
  await run.ready();

  const set = await run.order({ do: 'setHotkey', key: 'k', ctrl: true, alt: true });
  assert.deepEqual([set.status, set.field], ['✓ Set — try it from anywhere.', 'CmdOrCtrl+Alt+K']);
  assert.equal(fs.readFileSync(run.prof.hotkeyFile, 'utf8'), 'CmdOrCtrl+Alt+K');

  await minimise(win);
  await pressAndExpectFront(run, win, 'ctrl+alt+k');

  // Behind another window.
  const cover = spawn('xmessage', ['-geometry', '1900x1000+0+0', 'cover'], { stdio: 'ignore' });
  t.after(() => cover.kill());
  const coverWin = await waitFor('cover window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--classname', '^xmessage$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  x('xdotool', 'windowactivate', '--sync', coverWin);
  await waitFor('cover active', () => active() === coverWin);
  await pressAndExpectFront(run, win, 'ctrl+alt+k');

  // A change: the old combination no longer fires. A round trip through the page after the
  // press (its orders go through the window's main loop, behind the key event) shows nothing
  // brought the window back.
  const changed = await run.order({ do: 'setHotkey', key: 'j', ctrl: true, alt: true });
  assert.equal(changed.status, '✓ Set — try it from anywhere.');
  await minimise(win);
  const before = run.focusCount();
  x('xdotool', 'key', 'ctrl+alt+k');
  await run.order({ do: 'ping' });
  await run.order({ do: 'ping' });
  assert.equal(hidden(win), true, 'the old combination brought the window back');
  assert.equal(run.focusCount(), before);
  await pressAndExpectFront(run, win, 'ctrl+alt+j');

  // Another process holds Ctrl+Alt+H: refused, and Ctrl+Alt+J still works.
  const holder = start('holder', profile('holder'));
  t.after(() => holder.stop());
  await holder.ready();
  const held = await holder.order({ do: 'setHotkey', key: 'h', ctrl: true, alt: true });
  assert.equal(held.status, '✓ Set — try it from anywhere.');
  const refused = await run.order({ do: 'setHotkey', key: 'h', ctrl: true, alt: true });
  assert.deepEqual([refused.status, refused.field],
    ['Could not set that combination — it may already be in use by another app.', 'CmdOrCtrl+Alt+J']);
  assert.equal(fs.readFileSync(run.prof.hotkeyFile, 'utf8'), 'CmdOrCtrl+Alt+J');
  await minimise(win);
  await pressAndExpectFront(run, win, 'ctrl+alt+j');
});

test('hot key: a saved file registers at start', async (t) => {
  const run = start('saved', profile('saved', { hotkey: 'CmdOrCtrl+Alt+G\n' }));
  t.after(() => run.stop());
  const win = await windowOf(run);
  const ready = await run.ready();
  assert.equal(ready.field, 'CmdOrCtrl+Alt+G');
  await minimise(win);
  await pressAndExpectFront(run, win, 'ctrl+alt+g');
});

test('update install: the pending edit is on disk before the new program runs; the old one exits 0', async (t) => {
  const key = u.makeKey();
  const server = await u.startUpdateServer();
  t.after(() => server.stop());
  const prof = profile('install');
  const programDir = path.join(tmp, 'program');
  fs.mkdirSync(programDir);
  const marker = path.join(tmp, 'new-program-started');
  const notePath = path.join(prof.vault, 'Note.md');
  // The new program records its start, its arguments and whether the edit was on disk then.
  const NEW = Buffer.from(`#!/bin/sh\n{ echo "args:$#"; grep -c "edited before the install" "${notePath}"; } > "${marker}.tmp"; mv "${marker}.tmp" "${marker}"\n`);
  const program = u.makeProgram(Buffer.from('#!/bin/sh\necho old\n'), programDir);
  await server.routes({
    '/updates/latest.json': u.manifestRoute({ version: '0.2.0', packages: { [u.PLATFORM]: {
      url: server.base + '/p', size: NEW.length, signature: u.sign(key, NEW, `tovalmere 0.2.0 ${u.PLATFORM}`) } } }),
    '/p': { bodyBase64: NEW.toString('base64') },
  });
  const run = start('install', prof, ['--update-endpoint', server.base + '/updates/latest.json', '--update-key', key.keyText,
    '--update-target', program.file]);
  t.after(() => run.stop());
  await run.ready();
  await run.order({ do: 'installWithPendingEdit', title: 'Note', body: 'edited before the install' });
  const exit = await waitFor('the old process to exit', () => run.exit, 30000);
  assert.deepEqual(exit, { code: 0, signal: null });
  await waitFor('the new program', () => fs.existsSync(marker));
  assert.equal(fs.readFileSync(marker, 'utf8'), 'args:0\n1\n');
  assert.deepEqual(fs.readFileSync(program.file), NEW);
  assert.deepEqual(fs.readdirSync(programDir), ['tovalmere']);
});

test('update install: a new program that cannot start leaves the old one running with the text', async (t) => {
  const key = u.makeKey();
  const server = await u.startUpdateServer();
  t.after(() => server.stop());
  const prof = profile('unstartable');
  const programDir = path.join(tmp, 'program-unstartable');
  fs.mkdirSync(programDir);
  const NEW = Buffer.from('#!/bin/sh\necho new\n');
  // Not executable: the replacement keeps the mode, so starting it fails.
  const program = u.makeProgram(Buffer.from('#!/bin/sh\necho old\n'), programDir);
  fs.chmodSync(program.file, 0o644);
  await server.routes({
    '/updates/latest.json': u.manifestRoute({ version: '0.2.0', packages: { [u.PLATFORM]: {
      url: server.base + '/p', size: NEW.length, signature: u.sign(key, NEW, `tovalmere 0.2.0 ${u.PLATFORM}`) } } }),
    '/p': { bodyBase64: NEW.toString('base64') },
  });
  const run = start('unstartable', prof, ['--update-endpoint', server.base + '/updates/latest.json', '--update-key', key.keyText,
    '--update-target', program.file]);
  t.after(() => run.stop());
  await run.ready();
  await run.order({ do: 'installWithPendingEdit', title: 'Note', body: 'edited' });
  const failed = await run.order({ do: 'updateFailure' });
  assert.deepEqual([failed.status, failed.button], [
    'Update failed: The update was installed but Tovalmere Notes could not restart: Permission denied', 'Retry']);
  assert.equal(run.exit, null, 'the old program is still running');
  assert.deepEqual(fs.readFileSync(program.file), NEW);
});
