// The editor across note switches in the real window (WebKitGTK under Xvfb): image lines show the
// open note's own records, a composition of the GTK input method dropped by a note switch inserts
// nothing anywhere, and the caret blinks. Keys come from xdotool; a probe script after the boot
// script reports what the page saw; the note files on disk are the oracle for what was saved. Runs
// inside `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-editor-notes-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const vault = path.join(tmp, 'vault');

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const LINE = '![photo](tv-img:im1)';
const COLOURED = 'top\nTurn <span style="color:#5BC0DE">lights</span> on\nend';

function noteText(id, body, images = []) {
  const json = { tplId: null, fields: [], images, audios: [], rels: [], comments: [], pdfData: null, versions: [] };
  return '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + JSON.stringify(json) + '\n---\n' + body;
}
const bodyOf = (rel) => { const s = fs.readFileSync(path.join(vault, rel), 'utf8'); return s.slice(s.indexOf('\n---\n') + 5); };

// The page exactly as shipped, with one probe script after the boot script. F2: the image scenario;
// F3: open A with the caret at its end, then switch to C at the first composition update that
// holds a "9"; F4: what the sink saw since F3; F6: the caret's opacity sampled after placements.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var events = [], switchAt9 = false;
  function images() {
    return { imgs: Array.prototype.map.call(TVE.display.querySelectorAll('img.tve-inline-img'), function (i) { return i.alt; }),
      missing: TVE.display.querySelectorAll('.tve-link-missing').length };
  }
  function paste(text) {
    var dt = new DataTransfer();
    dt.setData('text/plain', text);
    TVE.sink.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }
  function open(id) { openNote(id); TVE.sink.focus(); }
  function opacity() { return getComputedStyle(TVE.cursor).opacity; }
  // Samples every 50 ms for ms, as runs [opacity, samples].
  function sample(ms, done) {
    var runs = [], end = performance.now() + ms;
    (function step() {
      var o = opacity(), last = runs[runs.length - 1];
      if (last && last[0] === o) last[1]++; else runs.push([o, 1]);
      if (performance.now() < end) setTimeout(step, 50); else done(runs);
    })();
  }
  window._booted.then(function () {
    ['compositionstart', 'compositionupdate', 'compositionend', 'beforeinput', 'input', 'keydown'].forEach(function (type) {
      TVE.sink.addEventListener(type, function (e) {
        events.push(type + (e.inputType ? ':' + e.inputType : '') + (type === 'keydown' ? ' ' + e.key + '/' + e.keyCode : '') +
          (e.data ? ' ' + e.data : '') + (TVE.composing ? ' (composing)' : ''));
        if (type === 'compositionupdate' && switchAt9 && e.data && e.data.indexOf('9') >= 0) {
          switchAt9 = false;
          setTimeout(function () { open('c'); report({ kind: 'switched', active: active }); }, 0);
        }
      }, true);
    });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'F2') {
        e.preventDefault();
        var out = {};
        open('a');
        out.a = images();
        open('b');
        TVE.anchor = TVE.head = 0;
        paste(${JSON.stringify(LINE + '\n')});
        out.bDoc = TVE.doc;
        out.b = images();
        out.bRecords = notes.b.images.length;
        open('a');
        notes.a.images[0].alt = 'changed caption';
        lpSync();
        out.aChanged = images();
        report({ kind: 'images', out: out });
      }
      if (e.key === 'F3') {
        e.preventDefault();
        open('a');
        TVE.anchor = TVE.head = TVE.doc.length;
        TVE._updateCursor();
        events.length = 0;
        switchAt9 = true;
        report({ kind: 'armed' });
      }
      if (e.key === 'F4') {
        e.preventDefault();
        flushPendingSave().then(function () {
          report({ kind: 'events', events: events.slice(), doc: TVE.doc, a: notes.a.body, c: notes.c.body, active: active });
        });
      }
      if (e.key === 'F7') {
        // D opened with the caret on its first line: the point in the middle of "lights" as shown.
        e.preventDefault();
        open('d');
        TVE.anchor = TVE.head = 0;
        TVE._render();
        TVE._updateCursor();
        var el = TVE._lineEl(1), w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), pt = null;
        for (var t = w.nextNode(); t && !pt; t = w.nextNode()) {
          var i = t.data.indexOf('lights');
          if (i < 0) continue;
          var r = document.createRange();
          r.setStart(t, i + 3); r.setEnd(t, i + 4);
          var b = r.getBoundingClientRect();
          pt = { x: b.left + b.width / 2, y: b.top + b.height / 2 };
        }
        report({ kind: 'word', pt: pt });
      }
      if (e.key === 'F6') {
        e.preventDefault();
        open('a');
        TVE.anchor = TVE.head = 1;
        TVE._updateCursor();
        sample(3000, function (first) {
          TVE.anchor = TVE.head = 2;
          TVE._updateCursor();
          sample(800, function (second) { report({ kind: 'caret', first: first, second: second }); });
        });
      }
    }, true);
    report({ kind: 'ready' });
  });
})();
`;

function writeFixtures() {
  // The page's own files from the source tree, in front of the asset table's vendor files.
  const dir = path.join(tmp, 'fixtures');
  fs.cpSync(path.join(root, 'page'), dir, { recursive: true });
  const html = fs.readFileSync(path.join(dir, 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="en-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'en-probe.js'), PROBE);
  return dir;
}

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
const keys = (...k) => x('xdotool', 'key', '--delay', '60', ...k);

// Sends a probe key and waits for the report of that kind.
async function probe(key, kind) {
  const from = lines().length;
  keys(key);
  return waitFor('report ' + kind, () => lines().slice(from).find((l) => l.kind === kind), 15000);
}

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'A.md'), noteText('a', 'top\n' + LINE + '\nend',
    [{ id: 'im1', name: 'p.png', dataUrl: PNG, wrap: 'left', size: 50, alt: 'a caption' }]));
  fs.writeFileSync(path.join(vault, 'B.md'), noteText('b', ''));
  fs.writeFileSync(path.join(vault, 'C.md'), noteText('c', ''));
  fs.writeFileSync(path.join(vault, 'D.md'), noteText('d', COLOURED));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'editor-notes'],
    { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  x('xdotool', 'windowactivate', '--sync', win);
  xTry('xset', 'r', 'off');
  x('xdotool', 'mousemove', '--window', win, '600', '400');
  await sleep(500);
});

after(async () => {
  if (run && run.exitCode === null) {
    const gone = new Promise((r) => run.once('exit', r));
    run.kill();
    await Promise.race([gone, sleep(5000)]);
  }
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

test('image lines show the open note\'s own records across a switch, and a changed record after lpSync', async () => {
  const { out } = await probe('F2', 'images');
  assert.deepEqual(out.a, { imgs: ['a caption'], missing: 0 });
  assert.equal(out.bDoc, LINE + '\n');
  assert.deepEqual(out.b, { imgs: [], missing: 1 }, 'B holds no such record');
  assert.equal(out.bRecords, 0);
  assert.deepEqual(out.aChanged, { imgs: ['changed caption'], missing: 0 });
});

test('a composition of the input method dropped by a note switch inserts nothing anywhere', async () => {
  keys('F3');
  await waitFor('armed', () => lines().find((l) => l.kind === 'armed'));
  const aBefore = bodyOf('A.md');
  // Ctrl+Shift+U starts a composition in the simple input method; its update with "9" switches
  // to C, and Space then commits it.
  keys('ctrl+shift+u', 'e', '9');
  await waitFor('the switch', () => lines().find((l) => l.kind === 'switched'));
  keys('space');
  await sleep(300);
  x('xdotool', 'type', '--delay', '60', '--', 'beta');
  const seen = await probe('F4', 'events');
  console.log('events in the real window: ' + JSON.stringify(seen.events));
  assert.equal(seen.active, 'c');
  assert.equal(seen.c, 'beta', JSON.stringify(seen));
  assert.equal(seen.a, aBefore);
  assert.equal(bodyOf('C.md'), 'beta');
  assert.equal(bodyOf('A.md'), aBefore);
});

test('the caret blinks: solid after each placement, then shown and hidden by turns', async () => {
  const { first, second } = await probe('F6', 'caret');
  console.log('caret opacity runs (value, 50 ms samples): ' + JSON.stringify(first) + ' then ' + JSON.stringify(second));
  // Over 3 s from a placement: shown (solid, then the first half), hidden, shown, hidden, ...
  assert.deepEqual(first.slice(0, 4).map((r) => r[0]), ['1', '0', '1', '0']);
  // A second placement shows it solid at once.
  assert.equal(second[0][0], '1');
});

test('a click and a double click on a word inside hidden markup land on that word', async () => {
  const { pt } = await probe('F7', 'word');
  assert.ok(pt, 'the word is shown');
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  const sx = String(Math.round(num('Absolute upper-left X') + pt.x)), sy = String(Math.round(num('Absolute upper-left Y') + pt.y));
  x('xdotool', 'mousemove', sx, sy, 'click', '1');
  await sleep(300);
  x('xdotool', 'type', '--delay', '60', '--', 'X');
  await waitFor('the X in D', () => /lig(hX|Xh)ts/.test(bodyOf('D.md')), 30000);
  keys('ctrl+z');
  await waitFor('D as it was', () => bodyOf('D.md') === COLOURED, 30000);
  // The same point again: the line now shows raw under the caret, so it is measured anew.
  const again = (await probe('F7', 'word')).pt;
  x('xdotool', 'mousemove', String(Math.round(num('Absolute upper-left X') + again.x)), String(Math.round(num('Absolute upper-left Y') + again.y)),
    'click', '--repeat', '2', '--delay', '80', '1');
  await sleep(300);
  keys('ctrl+b');
  await waitFor('lights in bold', () => bodyOf('D.md') === 'top\nTurn <span style="color:#5BC0DE">**lights**</span> on\nend', 30000);
});
