// The editor in the real window under Xvfb, driven by xdotool through the simple GTK input
// method; the note file on disk is the oracle. Runs inside `dbus-run-session -- xvfb-run`.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, program, sleep, freshProfile } = require('./window_support');
const { noteFile } = require('../page/note_fixtures.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-editor-window-'));
const TITLE = 'Tovalmere Notes';

const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const vault = path.join(tmp, 'vault');
const noteFileName = path.join(vault, 'Note.md');

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// As the shared helper's, but reporting what it last saw; the deadline is the shared hang guard
// (typed keys reach the file slowly on a loaded machine, never wrongly).
async function waitFor(what, fn, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = fn();
    if (last && last.ok !== false) return last;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last && last.seen !== undefined ? '; last seen ' + JSON.stringify(last.seen) : ''));
    await sleep(100);
  }
}

// The note's body as the file on disk holds it (after its front matter).
function body() {
  const t = fs.readFileSync(noteFileName, 'utf8');
  const i = t.indexOf('\n---\n', 4);
  return i < 0 ? null : t.slice(i + 5);
}
const bodyIs = (want, timeoutMs = 120000) => waitFor('the body ' + JSON.stringify(want), () => {
  const b = body();
  return b === want ? true : { ok: false, seen: b };
}, timeoutMs);

const keys = (...k) => x('xdotool', 'key', '--delay', '40', ...k);
const typeText = (s) => x('xdotool', 'type', '--delay', '25', '--', s);

let openbox, app, win, g;

before(async () => {
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(noteFileName, noteFile('n1', ''));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  app = spawn(program, [noteFileName], { env, stdio: ['ignore', 'ignore', fs.openSync(path.join(tmp, 'app.err'), 'w')] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  x('xdotool', 'windowactivate', '--sync', win);
  // A slow machine must not turn a key into several by the server's auto-repeat.
  xTry('xset', 'r', 'off');
  // The dead key gets a key of its own: a key that xdotool maps for the moment can be read back
  // by the window after it is unmapped again.
  xTry('xmodmap', '-e', 'keycode 254 = dead_acute');
  origin = await measureTextOrigin();
  await sleep(1500);
});

after(async () => {
  if (app && app.exitCode === null) { app.kill('SIGTERM'); await sleep(500); }
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

// Where the editor's text starts inside the page: measured on the same page in Chromium at the
// window's size (the workspace around the editor sets it), over a copy of the vault.
let origin = null;
async function measureTextOrigin() {
  const { startHost, CHROMIUM, CHROMIUM_FLAGS } = require('../browser/harness');
  const { chromium } = require('playwright-core');
  const copy = path.join(tmp, 'measure');
  fs.cpSync(vault, path.join(copy, 'vault'), { recursive: true });
  fs.mkdirSync(path.join(copy, 'config', 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(copy, 'config', 'tovalmere', 'vaults.json'),
    JSON.stringify({ active: path.join(copy, 'vault'), recent: [] }));
  const host = await startHost({ args: ['--launch-file', path.join(copy, 'vault', 'Note.md')],
    env: { XDG_CONFIG_HOME: path.join(copy, 'config') } });
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  try {
    const page = await browser.newPage({ viewport: { width: g.width, height: g.height } });
    await page.goto(host.address);
    await page.waitForFunction(() => typeof _booted !== 'undefined');
    await page.evaluate(() => _booted);
    return await page.evaluate(() => {
      const d = document.getElementById('tve-display');
      const r = d.getBoundingClientRect(), cs = getComputedStyle(d);
      return { left: r.left + parseFloat(cs.paddingLeft), top: r.top + parseFloat(cs.paddingTop) };
    });
  } finally {
    await browser.close();
    await host.stop();
  }
}
function textLeft() { return g.x + origin.left; }
function textTop() { return g.y + origin.top; }

test('typing and the editing keys reach the note file', async () => {
  // Click into the editor until a probe key reaches the file: the page may still be starting (a
  // key typed before it has focus is lost), and a loaded machine saves late, so each probe is
  // given time to land before the next is typed.
  await waitFor('the editor taking keys', () => {
    x('xdotool', 'mousemove', String(Math.round(textLeft() + 5)), String(textTop() + 8), 'click', '1');
    typeText('q');
    for (let i = 0; i < 20 && body() === ''; i++) spawnSync('sleep', ['0.5']);
    return body() !== '' ? true : { ok: false, seen: body() };
  });
  // Every probe that landed goes again.
  const probes = body();
  assert.match(probes, /^q+$/);
  keys(...Array(probes.length).fill('BackSpace'));
  await bodyIs('');
  typeText('hello world');
  await bodyIs('hello world');
  keys('BackSpace');
  await bodyIs('hello worl');
  keys('ctrl+BackSpace');
  await bodyIs('hello ');
  keys('Home', 'Delete');
  await bodyIs('ello ');
  keys('End', 'Return');
  typeText('- a');
  keys('Return');
  await bodyIs('ello \n- a\n- ');
  keys('Tab');
  await bodyIs('ello \n- a\n  - ');
  keys('shift+Tab');
  await bodyIs('ello \n- a\n- ');
  // Ctrl+Z under Caps Lock arrives as "Z".
  keys('Caps_Lock', 'ctrl+z', 'Caps_Lock');
  await bodyIs('ello \n- a\n  - ');
  keys('ctrl+shift+z');
  await bodyIs('ello \n- a\n- ');
});

test('a dead key and Ctrl+Shift+U each insert é once, as one undo step', async () => {
  keys('dead_acute', 'e');
  await bodyIs('ello \n- a\n- é');
  keys('ctrl+z');
  await bodyIs('ello \n- a\n- ');
  keys('ctrl+shift+u', 'e', '9', 'space');
  await bodyIs('ello \n- a\n- é');
  keys('ctrl+z');
  await bodyIs('ello \n- a\n- ');
});

test('a click at the start of a wrapped paragraph\'s second row puts the caret there', async () => {
  const para = Array.from({ length: 45 }, (_, i) => 'word' + i).join(' ');
  keys('ctrl+a');
  typeText(para);
  // xdotool sends the 300 keys in 6 s; a loaded machine takes them in order, but at a few a
  // second, and the file is written once they pause: the shared hang guard, not 20 s.
  await bodyIs(para, 120000);
  // The second row starts between 19 px (a 19 px line) and 59 px (a 29.6 px line) below the top.
  x('xdotool', 'mousemove', String(Math.round(textLeft() + 1)), String(textTop() + 34), 'click', '1');
  await sleep(300);
  typeText('X');
  const b = await waitFor('the X', () => { const t = body(); return t && t.includes('X') ? t : null; }, 20000);
  const at = b.indexOf('X');
  assert.equal(b.replace('X', ''), para);
  assert.ok(at > 20, 'not on the first row: ' + at);
  assert.equal(b[at - 1], ' ', 'at a row start, after the space the row broke at: ' + JSON.stringify(b.slice(at - 8, at + 8)));
});
