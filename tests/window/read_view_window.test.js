// A long note's read view in the real window under Xvfb: WebKitGTK skips the blocks out of the
// view, and each stays where a layout of every block puts it (as drawn, at a narrower width,
// scrolled to the middle); a wiki link drawn by a late slice opens its note on a real click.
// Runs inside `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, sleep, freshProfile, waitFor, openProbedWindow } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-read-view-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// F9 reports, for the read view as it is: the blocks skipped, and every block whose place or
// height differs from that of a layout of all of them. F8 narrows the view; F7 scrolls to the
// middle; F6 scrolls to the end and reports the last link's centre in window coordinates; F5
// reports the open note.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var frames = function () { return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(r, 100); }); }); }); };
  var blocks = function () { return Array.prototype.slice.call(document.querySelectorAll('#note-render .nv-read-body p, #note-render .nv-read-body h2')); };
  var places = function () {
    var top = document.querySelector('#note-render .nv-read-body').getBoundingClientRect().top;
    return blocks().map(function (e) { var r = e.getBoundingClientRect(); return [r.top - top, r.height]; });
  };
  var seq = 0;
  document.addEventListener('keydown', async function (e) {
    if (['F5', 'F6', 'F7', 'F8', 'F9'].indexOf(e.key) < 0) return;
    e.preventDefault();
    var n = ++seq;
    if (e.key === 'F5') { report({ kind: 'active', n: n, active: active }); return; }
    if (e.key === 'F8') document.getElementById('editor-col').style.maxWidth = '520px';
    if (e.key === 'F7') blocks()[130].scrollIntoView();
    if (e.key === 'F6') blocks().pop().scrollIntoView();
    await frames();
    while (readViewPending() || _readFarJob) await new Promise(function (r) { setTimeout(r, 50); });
    await frames();
    if (e.key === 'F6') {
      var links = document.querySelectorAll('#note-render .wl[data-t="Note 3"]');
      var r = links[links.length - 1].getBoundingClientRect();
      report({ kind: 'link', n: n, x: r.left + r.width / 2, y: r.top + r.height / 2, active: active });
      return;
    }
    var skipped = places();
    var st = document.createElement('style');
    st.textContent = '#note-render .nv-far { content-visibility: visible !important; }';
    document.head.appendChild(st);
    var full = places();
    st.remove();
    var far = blocks().map(function (b, i) { return b.classList.contains('nv-far') ? i : -1; }).filter(function (i) { return i >= 0; });
    var off = [];
    skipped.forEach(function (p, i) {
      if (Math.abs(p[0] - full[i][0]) > 0.01 || Math.abs(p[1] - full[i][1]) > 0.01) off.push([i, p, full[i]]);
    });
    var sc = document.getElementById('editor-scroll').getBoundingClientRect();
    var inView = blocks().filter(function (b) { var r = b.getBoundingClientRect(); return r.bottom > sc.top && r.top < sc.bottom; });
    report({ kind: 'places', n: n, blocks: skipped.length, far: far.length, off: off.slice(0, 5),
      inViewFar: inView.filter(function (b) { return b.classList.contains('nv-far'); }).length, inView: inView.length });
  }, true);
  window._booted.then(function () {
    openNote('n0');
    if (!readMode) toggleReadMode();
    openNote('big');
    report({ kind: 'ready' });
  });
})();
`;

const note = (id, body) => '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\n' +
  'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  {"tplId":null,"fields":[],"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n---\n' + body;

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  // 250 paragraphs under a heading every 40, with emphasis: drawn in pieces.
  const body = [];
  for (let l = 0; l < 250; l++) {
    const links = [];
    for (let k = 0; k < 30; k++) links.push('[[Note ' + ((l * 30 + k) % 12) + ']]');
    body.push((l % 40 === 0 ? '## Part ' + l + '\n\n' : '') + 'Paragraph ' + l + ' *leaning* ' + links.join(' ') + '\n');
  }
  body.push('Last [[Note 3]] here.\n');
  fs.writeFileSync(path.join(vault, 'Big.md'), note('big', body.join('\n')));
  for (let i = 0; i < 10; i++) fs.writeFileSync(path.join(vault, 'Note ' + i + '.md'), note('n' + i, 'body ' + i));
  ({ run, win } = await openProbedWindow({ env, tmp, vault, title: TITLE, probe: PROBE, runId: 'readview', report, lines }));
  x('xdotool', 'windowsize', '--sync', win, '1400', '900');
});

after(async () => {
  if (run && run.exitCode === null) {
    const gone = new Promise((r) => run.once('exit', r));
    run.kill();
    await Promise.race([gone, sleep(5000)]);
  }
  if (openbox) openbox.kill();
  if (!process.exitCode) {
    try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }); } catch (e) { /* left in /tmp */ }
  }
});

let asked = 0;
async function ask(key, kind) {
  const want = ++asked;
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', '--clearmodifiers', key);
  return waitFor('the report for ' + key, () => lines().find((l) => l.kind === kind && l.n === want), 120000);
}

test('the blocks out of the view are skipped and keep the place a full layout gives them', async () => {
  for (const [key, what] of [['F9', 'as drawn'], ['F8', 'at a narrower width'], ['F7', 'scrolled to the middle']]) {
    const r = await ask(key, 'places');
    assert.equal(r.blocks, 258, what);
    assert.ok(r.far > 200, what + ': skipped ' + r.far);
    assert.ok(r.inView > 0 && r.inViewFar === 0, what + ': ' + JSON.stringify(r));
    assert.deepEqual(r.off, [], what);
  }
});

test('a wiki link drawn by a late slice opens its note on a click', async () => {
  const r = await ask('F6', 'link');
  assert.equal(r.active, 'big');
  x('xdotool', 'mousemove', '--window', win, String(Math.round(r.x)), String(Math.round(r.y)));
  await sleep(100);
  x('xdotool', 'click', '1');
  await waitFor('the linked note open', async () => (await ask('F5', 'active')).active === 'n3', 20000, 300);
});
