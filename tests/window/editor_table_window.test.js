// Table cells in the real window under Xvfb, driven by xdotool through the simple GTK input
// method, with the note file on disk as the oracle: typing, Tab, Shift+Tab, growth by Enter,
// Ctrl+B, a dead key, the table menu on a right-click, and undo across a cell and a paragraph.
// Also prints one speed figure: a key in a middle-row cell of a large note, event to next frame.
// Runs inside `dbus-run-session -- xvfb-run`.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor } = require('./window_support');
const { noteFile } = require('../page/note_fixtures.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-table-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const vault = path.join(tmp, 'vault');
const noteFileName = path.join(vault, 'Note.md');
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const keys = (...k) => x('xdotool', 'key', '--delay', '60', ...k);
const typeText = (s) => x('xdotool', 'type', '--delay', '40', '--', s);

const START = 'top\n| a | b |\n|---|---|\n| 1 | 2 |\nbelow here';

// The page as shipped, with a probe after the boot: F9 reports the cells' places and the page's
// state; F7 loads a large note and times the keys typed into its middle cell; F8 reports them.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var lat = [];
  function state(kind) {
    var cells = {};
    document.querySelectorAll('.tve-table-input').forEach(function (t) {
      var r = t.parentNode.getBoundingClientRect();
      cells[t.getAttribute('data-row-line') + ',' + t.getAttribute('data-col')] = [r.left + r.width / 2, r.top + r.height / 2];
    });
    var a = document.activeElement, m = document.getElementById('table-ctx-menu');
    var end = TVE.doc.indexOf('here'), rect = end >= 0 ? TVE._charToRect(end) : null;
    return { kind: kind, cells: cells, active: a && a.classList.contains('tve-table-input') ? [a.getAttribute('data-row-line'), a.getAttribute('data-col'), a.value] : a && (a.id || a.tagName),
      menu: m.classList.contains('open') ? Array.prototype.map.call(m.children, function (c) { return c.textContent; }) : null,
      here: rect && [rect.left + 1, rect.top + rect.height / 2], doc: TVE.doc, head: TVE.head };
  }
  document.addEventListener('keydown', function (e) {
    if (['F7', 'F8', 'F9'].indexOf(e.key) < 0) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'F9') report(state('state'));
    if (e.key === 'F7') big();
    if (e.key === 'F8') report({ kind: 'lat', lat: lat.splice(0) });
  }, true);
  function big() {
    var out = [], i, c;
    for (i = 0; i < 5000; i++) {
      if (i === 2400) {
        out.push('| ' + ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'].join(' | ') + ' |');
        out.push('|' + '---|'.repeat(8));
        for (var r = 0; r < 200; r++) {
          var cells = [];
          for (c = 0; c < 8; c++) cells.push(c % 3 === 0 ? '**b' + r + '**' : c % 3 === 1 ? '[l' + r + '](https://x.test/' + r + ')' : 'plain ' + r + ' ' + c);
          out.push('| ' + cells.join(' | ') + ' |');
        }
      }
      out.push('Line ' + i + ' has some *text*, a \`code\` bit and https://x.test/p_' + i + ' in it.');
    }
    var n = mkNote('Big');
    n.body = out.join('\\n');
    var t0 = performance.now();
    try { openNote(n.id); void document.body.offsetHeight; } catch (err) { report({ kind: 'big', error: String(err) }); return; }
    var opened = performance.now() - t0;
    requestAnimationFrame(function () {
      // A long note is built around the view and the caret: the caret goes into the table first.
      TVE.anchor = TVE.head = TVE._lineStarts()[2502];
      TVE._caretMoved(true);
      var cell = document.querySelector('.tve-table-input[data-row-line="2502"][data-col="2"]');
      cell.scrollIntoView({ block: 'center' });
      cell.focus();
      cell.setSelectionRange(cell.value.length, cell.value.length);
      cell.addEventListener('keydown', function (e) {
        var t0 = e.timeStamp;
        requestAnimationFrame(function () { void document.body.offsetHeight; lat.push(performance.now() - t0); });
      }, true);
      report({ kind: 'big', opened: opened });
    });
  }
  window._booted.then(function () {
    openNote('n1');
    report({ kind: 'ready' });
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="tb-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'tb-probe.js'), PROBE);
  return dir;
}

function body() {
  const t = fs.readFileSync(noteFileName, 'utf8');
  const i = t.indexOf('\n---\n', 4);
  return i < 0 ? null : t.slice(i + 5);
}
let lastBody;
const bodyIs = (want) => waitFor('the body ' + JSON.stringify(want) + ' (last ' + JSON.stringify(lastBody) + ')', () => {
  lastBody = body();
  return lastBody === want;
}, 20000);

let run, win, openbox, g;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

async function probe(kind = 'state', key = 'F9', timeoutMs = 20000) {
  const n = lines().length;
  keys(key);
  return waitFor('a ' + kind + ' report', () => lines().slice(n).find((l) => l.kind === kind), timeoutMs);
}
async function clickAt(p, button = '1') {
  x('xdotool', 'mousemove', String(Math.round(g.x + p[0])), String(Math.round(g.y + p[1])), 'click', button);
  await sleep(300);
}
async function clickCell(key) {
  const s = await probe();
  assert.ok(s.cells[key], 'cell ' + key + ' in ' + JSON.stringify(Object.keys(s.cells)));
  await clickAt(s.cells[key]);
}

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(noteFileName, noteFile('n1', START));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'table', '--scenario', 'table'],
    { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  }, 60000);
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
  x('xdotool', 'windowactivate', '--sync', win);
  xTry('xset', 'r', 'off');
  xTry('xmodmap', '-e', 'keycode 254 = dead_acute');
  await sleep(1000);
});

after(async () => {
  if (run && run.exitCode === null) { run.kill('SIGTERM'); await sleep(500); }
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('typing, Tab, Shift+Tab, Enter growth, Ctrl+B and a dead key in cells reach the note file', async () => {
  await clickCell('3,0');
  typeText('x');
  await bodyIs('top\n| a | b |\n|---|---|\n| 1x | 2 |\nbelow here');
  keys('Tab');
  typeText('y');
  await bodyIs('top\n| a | b |\n|---|---|\n| 1x | y |\nbelow here');
  keys('shift+Tab');
  typeText('w');
  await bodyIs('top\n| a | b |\n|---|---|\n| w | y |\nbelow here');
  keys('Return');
  typeText('cat');
  await bodyIs('top\n| a | b |\n|---|---|\n| w | y |\n| cat |  |\nbelow here');
  keys('shift+Left', 'shift+Left', 'shift+Left', 'ctrl+b');
  await bodyIs('top\n| a | b |\n|---|---|\n| w | y |\n| **cat** |  |\nbelow here');
  keys('End', 'dead_acute', 'e');
  await bodyIs('top\n| a | b |\n|---|---|\n| w | y |\n| **cat**é |  |\nbelow here');
  const s = await probe();
  assert.deepEqual(s.active, ['4', '0', '**cat**é']);
});

test('a right-click on a cell opens the table menu', async () => {
  const s = await probe();
  await clickAt(s.cells['3,1'], '3');
  const m = await probe();
  assert.deepEqual(m.menu, ['\u2261\u00a0\u00a0No alignment \u2713', '\u21E4\u00a0\u00a0Align left', '\u21D4\u00a0\u00a0Align center',
    '\u21E5\u00a0\u00a0Align right', '', '\u2715\u00a0\u00a0Delete column', '\u2715\u00a0\u00a0Delete row']);
  keys('Escape');
  assert.equal((await probe()).menu, null);
});

test('type in a cell, click the paragraph below, type, undo twice: the file holds each earlier text', async () => {
  // The cells edited so far are one stretch until the focus leaves the table.
  await clickAt((await probe()).here);
  const before = body();
  await clickCell('3,0');
  keys('End');
  typeText('Q');
  const typed = before.replace('| w | y |', '| wQ | y |');
  await bodyIs(typed);
  const s = await probe();
  await clickAt(s.here);
  typeText('Z');
  await bodyIs(typed.replace('below here', 'below Zhere'));
  keys('ctrl+z');
  await bodyIs(typed);
  keys('ctrl+z');
  await bodyIs(before);
});

test('speed in the real window: a key in a middle-row cell of a 5,000-line note with a 200 x 8 table', async () => {
  const big = await probe('big', 'F7', 120000);
  assert.equal(big.error, undefined);
  await sleep(1500);
  for (let i = 0; i < 40; i++) { keys(i % 10 === 9 ? 'BackSpace' : 'a'); }
  await sleep(1000);
  // Under load the window may take a second a key: F8 waits behind all forty.
  const lat = (await probe('lat', 'F8', 180000)).lat.sort((a, b) => a - b);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
  console.log('real window, key in a middle-row cell to next frame: median ' + q(0.5).toFixed(1) + ' ms, p95 ' + q(0.95).toFixed(1) +
    ' ms over ' + lat.length + ' keys; opening the note ' + big.opened.toFixed(0) + ' ms; ' + execFileSync('uptime', { encoding: 'utf8' }).trim());
  assert.ok(lat.length >= 30, 'the keys reached the cell');
});
