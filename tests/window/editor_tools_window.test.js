// The editor's tools in the real window under Xvfb, driven by xdotool: a right-click opens the
// formatting menu and never WebKit's own, Bold after a double-click, link completion by typing,
// and find in note; the note file on disk is the oracle. Runs inside `dbus-run-session -- xvfb-run`.
// With TV_SHOTS=DIR set, screenshots of the tools are saved there to be looked at.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor, settledShot } = require('./window_support');
const { noteFile } = require('../page/note_fixtures.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-tools-window-'));
const TITLE = 'Tovalmere Notes';
const SHOTS = process.env.TV_SHOTS || '';

const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const vault = path.join(tmp, 'vault');
const noteFileName = path.join(vault, 'Note.md');
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// One probe script after the boot: opens the note and, on F9, reports what the tools show.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var rect = function (e) { if (!e) return null; var r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom }; };
  document.addEventListener('contextmenu', function (e) {
    setTimeout(function () { report({ kind: 'contextmenu', prevented: e.defaultPrevented, open: document.getElementById('fmt-ctx-menu').classList.contains('open') }); }, 0);
  });
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'F9' && e.key !== 'F10' && e.key !== 'F7') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.key === 'F10') { openSymbolsPanel(); return; }
    if (e.key === 'F7') { closeSymbolsPanel(); _fmtToggleDropdown('fmt-size-dd'); return; }
    var caret = TVE._charToRect(TVE.head);
    report({ kind: 'state', doc: TVE.doc, anchor: TVE.anchor, head: TVE.head, ac: AC.open,
      acTop: document.getElementById('wl-autocomplete').getBoundingClientRect().top,
      caretBottom: caret ? caret.top + caret.height : null, find: document.getElementById('note-find-count').textContent,
      active: document.activeElement && document.activeElement.id, bold: rect(document.querySelector('[data-fmt="bold"]')),
      title: rect(document.getElementById('note-title')), menu: document.getElementById('fmt-ctx-menu').classList.contains('open'),
      word: (function () { var r = TVE._charToRect(TVE.doc.indexOf('world') + 2); return r && { x: r.left, y: r.top + r.height / 2 }; })() });
  }, true);
  window._booted.then(function () {
    var id = Object.keys(notes).find(function (k) { return notes[k].title === 'Note'; });
    openNote(id);
    setTimeout(function () { TVE.sink.focus(); report({ kind: 'ready' }); }, 300);
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="tools-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'tools-probe.js'), PROBE);
  return dir;
}

let run, win, openbox, g;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

function body() {
  const t = fs.readFileSync(noteFileName, 'utf8');
  const i = t.indexOf('\n---\n', 4);
  return i < 0 ? null : t.slice(i + 5);
}
const bodyIs = (want) => waitFor('the body ' + JSON.stringify(want), () => body() === want, 45000).catch(() => {
  throw new Error('the note file holds ' + JSON.stringify(body()) + ', want ' + JSON.stringify(want));
});

async function state() {
  const n = lines().length;
  x('xdotool', 'key', 'F9');
  return waitFor('the state', () => lines().slice(n).find((l) => l.kind === 'state'), 40000);
}
const keys = (...k) => x('xdotool', 'key', '--delay', '60', ...k);
const typeText = (s) => x('xdotool', 'type', '--delay', '40', '--', s);
const at = (p) => [String(Math.round(g.x + p.x)), String(Math.round(g.y + p.y))];
async function shot(name, settleMs = 1500) {
  if (!SHOTS) return;
  // Software painting under Xvfb lags behind the page.
  await sleep(settleMs);
  fs.mkdirSync(SHOTS, { recursive: true });
  await settledShot(path.join(SHOTS, name + '.png'), env);
}

before(async () => {
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(noteFileName, noteFile('n1', 'hello world'));
  fs.writeFileSync(path.join(vault, 'Alice.md'), noteFile('n2', 'about Alice'));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report], { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  x('xdotool', 'windowactivate', '--sync', win);
  xTry('xset', 'r', 'off');
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
  await sleep(500);
});

after(async () => {
  if (run && run.exitCode === null) { run.kill('SIGTERM'); await sleep(300); }
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('a right-click opens the formatting menu and no WebKit menu', async () => {
  const s = await state();
  assert.ok(s.word, 'the word has a place on screen');
  const n = lines().length;
  x('xdotool', 'mousemove', ...at(s.word), 'click', '3');
  const line = await waitFor('the contextmenu report', () => lines().slice(n).find((l) => l.kind === 'contextmenu'), 15000);
  assert.deepEqual(line, { kind: 'contextmenu', prevented: true, open: true });
  await sleep(400);
  await shot('context-menu', 4000);
  assert.equal(lines().filter((l) => l.kind === 'webkit-context-menu').length, 0, 'WebKit showed no menu of its own');
  // Escape closes it; the next tests click where it stood.
  keys('Escape');
  await waitFor('the menu closed', async () => !(await state()).menu, 30000, 500);
});

test('double-click a word, click Bold, type x: the file holds **x**', async () => {
  const s = await state();
  x('xdotool', 'mousemove', ...at(s.word), 'click', '--repeat', '2', '--delay', '80', '1');
  await sleep(300);
  const sel = await state();
  assert.equal(sel.doc.slice(sel.anchor, sel.head), 'world');
  x('xdotool', 'mousemove', ...at(s.bold), 'click', '1');
  // The click is done before the key goes: a loaded machine may hand the two over out of order.
  const bold = await waitFor('the word in bold', async () => {
    const t = await state();
    return t.doc === 'hello **world**' && t;
  }, 40000, 300);
  assert.equal(bold.doc.slice(bold.anchor, bold.head), 'world', 'the word is still selected');
  typeText('x');
  await bodyIs('hello **x**');
  assert.equal((await state()).active, 'tve-sink', 'the editor kept the focus');
  await shot('toolbar');
});

test('[[Ali + Return gives [[Alice]] in the file, the popup just below the caret', async () => {
  keys('End', 'Return');
  typeText('[[Ali');
  await sleep(300);
  const s = await state();
  assert.equal(s.ac, true);
  assert.ok(s.acTop >= s.caretBottom && s.acTop - s.caretBottom <= 30, 'popup top ' + s.acTop + ', caret bottom ' + s.caretBottom);
  await shot('link-completion', 4000);
  keys('Return');
  await bodyIs('hello **x**\n[[Alice]]');
});

test('Ctrl+F, typing and Return move the selection', async () => {
  keys('ctrl+f');
  await sleep(200);
  typeText('l');
  await sleep(200);
  let s = await state();
  assert.equal(s.active, 'note-find-inp');
  assert.equal(s.find, '1/3');
  assert.deepEqual([s.anchor, s.head], [2, 3]);
  keys('Return');
  s = await state();
  assert.equal(s.find, '2/3');
  assert.deepEqual([s.anchor, s.head], [3, 4]);
  await shot('find');
  keys('Escape');
  x('xdotool', 'key', 'F10');
  await shot('symbols');
  x('xdotool', 'key', 'F7');
  await shot('size-dropdown');
});

test('the control: where the page leaves the menu to the browser (the title field), WebKit\'s own is reported', async () => {
  const s = await state();
  x('xdotool', 'mousemove', ...at(s.title), 'click', '3');
  await waitFor('WebKit\'s menu on the title', () => lines().some((l) => l.kind === 'webkit-context-menu'), 15000);
  keys('Escape');
});
