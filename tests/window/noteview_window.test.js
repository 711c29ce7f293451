// The real page in the real window under Xvfb: every shortcut sent by xdotool reaches the page's
// handlers and acts as in Chromium, the view neither zooms nor navigates, and in the title field
// Ctrl+\ keeps the selection and Ctrl+Backspace deletes a word. Runs inside
// `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, freshProfile, waitFor } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-noteview-window-'));
const TITLE = 'Tovalmere Notes';

const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// The page exactly as shipped, with one probe script before the boot: it records what the
// handlers reached and reports each key press.
const PROBE = `'use strict';
(function () {
  var log = [];
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var spy = function (name) { return function () { log.push(name); }; };
  ['openQS', 'openCP', 'openSettings', 'openNoteFind', 'deleteNote', '_tveWrapTableCellSelection', 'closeCtxMenu']
    .forEach(function (f) { window[f] = spy(f); });
  window.switchSbView = function (v) { log.push('switchSbView ' + v); };
  var focusFor = { F9: null, F8: 'title-all', Pause: 'title-end', ScrollLock: 'cell' };
  document.addEventListener('keydown', function (e) {
    if (Object.prototype.hasOwnProperty.call(focusFor, e.key)) {
      var t = document.getElementById('note-title');
      if (document.activeElement) document.activeElement.blur();
      if (focusFor[e.key] === 'title-all') { t.value = 'Alpha beta'; t.focus(); t.setSelectionRange(0, 10); }
      if (focusFor[e.key] === 'title-end') { t.value = 'Alpha beta'; t.focus(); t.setSelectionRange(10, 10); }
      if (focusFor[e.key] === 'cell') document.getElementById('cell').focus();
      log.length = 0;
      report({ kind: 'focus', key: e.key });
      return;
    }
    if (['Control', 'Shift', 'Alt', 'Meta', 'Super'].indexOf(e.key) >= 0) return;
    var t = document.getElementById('note-title');
    var line = { kind: 'key', key: e.key, prevented: e.defaultPrevented, log: log.slice(), active: active,
      href: location.href, innerWidth: innerWidth, ratio: devicePixelRatio };
    log.length = 0;
    // The default action, if any, has happened by the next task.
    setTimeout(function () {
      line.title = t.value;
      line.sel = [t.selectionStart, t.selectionEnd];
      report(line);
    }, 50);
  });
  window._booted.then(function () {
    var a = mkNote('Alpha'), b = mkNote('Beta');
    openNote(b.id);
    openNote(a.id);
    window.__ids = { a: a.id, b: b.id };
    ['sb-new', 'btn-read-mode', 'btn-split-mode', 'btn-ref-pane', 'btn-graph', 'btn-star', 'tab-new'].forEach(function (id) {
      var el = document.getElementById(id);
      if (!el) { el = document.createElement('button'); el.id = id; document.body.appendChild(el); }
      el.addEventListener('click', function (e) { log.push('click ' + id); e.stopImmediatePropagation(); }, true);
    });
    var cell = document.createElement('textarea');
    cell.id = 'cell';
    cell.className = 'tve-table-input';
    cell.style.display = 'block';
    document.body.appendChild(cell);
    report({ kind: 'ready', a: a.id, b: b.id });
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="nv-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'nv-probe.js'), PROBE);
  return dir;
}

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'noteview', '--scenario', 'noteview'],
    { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'mousemove', '--window', win, '600', '400');
});

after(() => {
  if (run && run.exitCode === null) run.kill();
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

// The key value the page sees for an xdotool key name.
function pageKey(keys) {
  const parts = keys.split('+');
  const last = parts[parts.length - 1];
  const named = { backslash: '\\', comma: ',', BackSpace: 'Backspace', Left: 'ArrowLeft', Right: 'ArrowRight',
    Scroll_Lock: 'ScrollLock' };
  if (named[last]) return named[last];
  if (/^[a-z]$/.test(last)) return parts.includes('shift') ? last.toUpperCase() : last;
  return last;
}

// Sends keys and returns the page's report of that key press.
async function send(keys) {
  const before = lines().length;
  const key = pageKey(keys);
  x('xdotool', 'key', '--clearmodifiers', keys);
  return waitFor('report of ' + keys, () => lines().slice(before).find((l) => l.key === key));
}

const ROWS = [
  ['ctrl+n', ['click sb-new']], ['ctrl+o', ['openQS']], ['ctrl+p', ['openCP']], ['ctrl+e', ['click btn-read-mode']],
  ['ctrl+backslash', ['click btn-split-mode', 'click btn-ref-pane']], ['ctrl+shift+f', ['switchSbView search']],
  ['ctrl+f', ['openNoteFind']], ['ctrl+g', ['click btn-graph']], ['ctrl+s', ['click btn-star']],
  ['ctrl+comma', ['openSettings']], ['ctrl+t', ['click tab-new']], ['Escape', ['closeCtxMenu', 'closeCtxMenu']],
  ['super+n', []], ['super+t', []],
];

test('every table key reaches the handler from the body and acts as in Chromium', async () => {
  const ready = lines().find((l) => l.kind === 'ready');
  const first = await send('F9');
  assert.equal(first.kind, 'focus');
  let href = null, width = null;
  for (const [keys, want] of ROWS) {
    await send('F9');
    const line = await send(keys);
    assert.deepEqual(line.log, want, keys);
    if (want.length && keys !== 'Escape') assert.equal(line.prevented, true, keys + ' prevented');
    href = href || line.href;
    width = width || line.innerWidth;
    assert.equal(line.href, href, keys + ' navigated');
    assert.equal(line.innerWidth, width, keys + ' zoomed');
    assert.equal(line.ratio, 1, keys + ' zoomed');
  }
  await send('F9');
  assert.deepEqual((await send('ctrl+BackSpace')).log, ['deleteNote']);
  assert.deepEqual((await send('ctrl+Delete')).log, ['deleteNote']);
  await send('Scroll_Lock');
  assert.deepEqual((await send('ctrl+b')).log, ['_tveWrapTableCellSelection']);
  assert.deepEqual((await send('ctrl+i')).log, ['_tveWrapTableCellSelection']);
  // Alt+arrows move through the history.
  await send('F9');
  assert.equal((await send('alt+Left')).active, ready.b);
  assert.equal((await send('alt+Right')).active, ready.a);
});

test('in the title field Ctrl+\\ keeps the selection and Ctrl+Backspace deletes a word, not the note', async () => {
  await send('F8');
  const split = await send('ctrl+backslash');
  assert.deepEqual(split.log, ['click btn-split-mode', 'click btn-ref-pane']);
  assert.deepEqual(split.sel, [0, 10]);
  assert.equal(split.title, 'Alpha beta');
  await send('Pause');
  const del = await send('ctrl+BackSpace');
  assert.deepEqual(del.log, []);
  assert.equal(del.prevented, false);
  assert.equal(del.title, 'Alpha ');
  // Typed shortcuts from the field still act.
  for (const [keys, want] of ROWS.slice(0, 4)) {
    await send('Pause');
    assert.deepEqual((await send(keys)).log, want, keys + ' in the title field');
  }
});
