// A long note in the real window under Xvfb, drawn around the view: xdotool scrolls with the wheel,
// jumps with Ctrl+End and Ctrl+Home and types; the note file on disk is the oracle. Runs inside
// `dbus-run-session -- xvfb-run`.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, program, sleep, freshProfile } = require('./window_support');
const { noteFile } = require('../page/note_fixtures.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-editor-long-window-'));
const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const vault = path.join(tmp, 'vault');
const noteFileName = path.join(vault, 'Long.md');
const LINES = Array.from({ length: 3000 }, (_, i) => (i % 40 === 0 ? '## Part ' + i : 'Line ' + i + ' of a long note with **some** words.'));
const BODY = LINES.join('\n');

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const keys = (...k) => x('xdotool', 'key', '--delay', '60', ...k);

async function waitFor(what, fn, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = fn();
    if (last && last.ok !== false) return last;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last && last.seen !== undefined ? '; last seen ' + JSON.stringify(last.seen).slice(0, 200) : ''));
    await sleep(100);
  }
}

function body() {
  const t = fs.readFileSync(noteFileName, 'utf8');
  const i = t.indexOf('\n---\n', 4);
  return i < 0 ? null : t.slice(i + 5);
}
const bodyIs = (want) => waitFor('the body', () => { const b = body(); return b === want ? true : { ok: false, seen: b && b.slice(-80) }; });

let openbox, app, win, g;

before(async () => {
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(noteFileName, noteFile('long', BODY));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  app = spawn(program, [noteFileName], { env, stdio: ['ignore', 'ignore', fs.openSync(path.join(tmp, 'app.err'), 'w')] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  x('xdotool', 'windowactivate', '--sync', win);
  xTry('xset', 'r', 'off');
  await sleep(1500);
});

after(async () => {
  if (app && app.exitCode === null) { app.kill('SIGTERM'); await sleep(500); }
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('a long note scrolled by the wheel, then Ctrl+End, Ctrl+Home and typing: the keys land at the ends of the note', async () => {
  const midX = String(g.x + (g.width >> 1)), midY = String(g.y + (g.height >> 1));
  // The wheel over the editor, far down: the editor is built around the view as it goes.
  x('xdotool', 'mousemove', midX, midY);
  for (let i = 0; i < 6; i++) x('xdotool', 'click', '--repeat', '15', '--delay', '15', '5');
  // A click into the text there gives the editor the keys; a probe key shows it has them.
  await waitFor('the editor taking keys', () => {
    x('xdotool', 'mousemove', midX, midY, 'click', '1');
    keys('ctrl+End');
    x('xdotool', 'type', '--delay', '40', '--', 'Z');
    for (let i = 0; i < 20 && body() === BODY; i++) spawnSync('sleep', ['0.5']);
    return body() !== BODY ? true : { ok: false, seen: 'unchanged' };
  });
  const probes = body().length - BODY.length;
  assert.equal(body(), BODY + 'Z'.repeat(probes));
  keys(...Array(probes).fill('BackSpace'));
  await bodyIs(BODY);
  x('xdotool', 'type', '--delay', '40', '--', 'END');
  await bodyIs(BODY + 'END');
  keys('ctrl+Home');
  x('xdotool', 'type', '--delay', '40', '--', 'TOP ');
  await bodyIs('TOP ' + BODY + 'END');
  // Back down by the wheel and Ctrl+End: still the end.
  for (let i = 0; i < 4; i++) x('xdotool', 'click', '--repeat', '15', '--delay', '15', '5');
  keys('ctrl+End', 'Return');
  x('xdotool', 'type', '--delay', '40', '--', 'tail');
  await bodyIs('TOP ' + BODY + 'END\ntail');
});
