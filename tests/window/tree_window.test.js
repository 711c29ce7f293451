// The family tree in the real window under Xvfb (WebKitGTK): a 2,000-person tree read from the
// vault opens, an xdotool drag moves a box, wheel buttons zoom about the pointer, Ctrl+Z and
// Ctrl+Shift+Z take an added sibling back and forth (the file as oracle), the web process
// lives, and the screenshot shows the tool column's controls drawn dark on the dark palette.
// Runs inside `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, sleep, freshProfile, waitFor, openProbedWindow } = require('./window_support');
const { treeFixture } = require('../../bench/support/tree_fixture');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-tree-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// Reports on F9: the overlay, the view, the boxes in sight (window coordinates), the first one's
// offset, the tool column's controls and the selected person's siblings.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var rect = function (id) { var r = document.getElementById(id).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'F9') return;
    var body = document.getElementById('tree-body').getBoundingClientRect();
    var seen = [];
    document.querySelectorAll('#tree-svg .tree-node').forEach(function (g) {
      var r = g.querySelector('.tree-hit').getBoundingClientRect();
      if (seen.length < 6 && r.left > body.left + 10 && r.right < body.right - 10 && r.top > body.top + 10 && r.bottom < body.bottom - 10) {
        seen.push({ id: g.getAttribute('data-id'), x: r.left + r.width / 2, y: r.top + r.height / 2 });
      }
    });
    var o = Object.create(null);
    for (var k in nodeDragOffsets) o[k] = nodeDragOffsets[k];
    report({ kind: 'state', open: document.getElementById('tree-ov').classList.contains('open'), zoom: treeZoom, panX: treePanX, panY: treePanY,
      boxes: seen, dragging: !!_treeDrag, total: document.querySelectorAll('#tree-svg .tree-node').length, offsets: o, selected: treeSelectedId,
      selectedTitle: treeSelectedId ? notes[treeSelectedId].title : null,
      siblings: treeSelectedId ? notes[treeSelectedId].rels.filter(function (r) { return r.kind === 'sibling'; }).length : null,
      sibling: rect('ts-add-sibling'), select: rect('ts-new-type'), check: rect('ts-filter-family'), ratio: devicePixelRatio });
  });
  // A large tree is laid out over several turns: ready once it is drawn.
  window._booted.then(function () {
    openTree('t0');
    (function drawn() {
      if (treeDrawPending()) { setTimeout(drawn, 20); return; }
      report({ kind: 'ready', people: Object.keys(notes).length });
    })();
  });
})();
`;

function noteFile(p) {
  const block = JSON.stringify({ tplId: null, fields: [], images: [], audios: [], rels: p.rels, comments: [], pdfData: null, versions: [] });
  return '---\nid: ' + p.id + '\ntype: character\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + block + '\n---\n';
}

let run, win, openbox, vault;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  for (const p of treeFixture(2000).people) fs.writeFileSync(path.join(vault, p.title + '.md'), noteFile(p));
  ({ run, win } = await openProbedWindow({ env, tmp, vault, title: TITLE, probe: PROBE, runId: 'tree', report, lines }));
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

async function state() {
  const before = lines().length;
  x('xdotool', 'key', '--clearmodifiers', 'F9');
  return waitFor('the state', () => lines().slice(before).find((l) => l.kind === 'state'), 20000);
}

const move = (p) => x('xdotool', 'mousemove', '--window', win, String(Math.round(p.x)), String(Math.round(p.y)));
const click = (p) => { move(p); x('xdotool', 'click', '1'); };

function pixel(shot, px, py) {
  const at = `p{${Math.round(px)},${Math.round(py)}}`;
  const m = /(\d+),(\d+),(\d+)/.exec(x('convert', shot, '-format', `%[fx:int(255*${at}.r+0.5)],%[fx:int(255*${at}.g+0.5)],%[fx:int(255*${at}.b+0.5)]`, 'info:'));
  return m.slice(1).map(Number);
}

test('the 2,000-person tree opens with every box drawn', async () => {
  assert.equal(lines().find((l) => l.kind === 'ready').people, 2000);
  const s = await state();
  assert.deepEqual([s.open, s.total, s.zoom, s.ratio], [true, 2000, 1, 1]);
  assert.ok(s.boxes.length >= 2, JSON.stringify(s.boxes));
});

test('an xdotool drag moves a box by the pointer\'s movement', async () => {
  const s = await state();
  const b = s.boxes[0];
  move(b);
  await sleep(100);
  x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 12; i++) { move({ x: b.x + 5 * i, y: b.y + 2.5 * i }); await sleep(40); }
  // Each frame redraws 2,000 boxes in software: let the last motion arrive before the release.
  await sleep(1000);
  x('xdotool', 'mouseup', '1');
  // A loaded machine delivers the motion late: wait for the release to be handled.
  let last = null;
  const after = await waitFor('the offset', async () => {
    last = await state();
    const o = last.offsets[b.id];
    return !last.dragging && o && Math.abs(o.dx - 60) <= 1 && Math.abs(o.dy - 30) <= 1 && last;
  }, 30000).catch(() => last);
  assert.ok(after.offsets[b.id] && Math.abs(after.offsets[b.id].dx - 60) <= 1 && Math.abs(after.offsets[b.id].dy - 30) <= 1, JSON.stringify(after.offsets[b.id]));
  const moved = after.boxes.find((c) => c.id === b.id);
  assert.ok(moved && Math.abs(moved.x - b.x - 60) <= 1.5 && Math.abs(moved.y - b.y - 30) <= 1.5, JSON.stringify([b, moved]));
});

test('wheel buttons zoom by 1.1 and 0.9 about the pointer', async () => {
  const s0 = await state();
  const p = { x: s0.boxes[0].x + 20, y: s0.boxes[0].y + 10 };
  move(p);
  await sleep(100);
  x('xdotool', 'click', '4');
  const s1 = await waitFor('the zoom in', async () => { const st = await state(); return st.zoom !== s0.zoom && st; }, 10000);
  assert.ok(Math.abs(s1.zoom - 1.1) < 1e-9, String(s1.zoom));
  x('xdotool', 'click', '5');
  const s2 = await waitFor('the zoom out', async () => { const st = await state(); return st.zoom !== s1.zoom && st; }, 10000);
  assert.ok(Math.abs(s2.zoom - 0.99) < 1e-9, String(s2.zoom));
});

test('＋ Sibling, Ctrl+Z takes it back, Ctrl+Shift+Z redoes it; the file follows', async () => {
  let s = await state();
  const who = s.boxes[1];
  click(who);
  s = await waitFor('the person selected', async () => { const st = await state(); return st.selected === who.id && st; }, 10000);
  const file = path.join(vault, s.selectedTitle + '.md');
  const onDisk = () => JSON.parse(/^tovalmere: \|\n {2}(.*)$/m.exec(fs.readFileSync(file, 'utf8'))[1]).rels.filter((r) => r.kind === 'sibling').length;
  const before = s.siblings;
  assert.equal(onDisk(), before);
  click(s.sibling);
  await waitFor('the sibling', async () => (await state()).siblings === before + 1, 10000);
  await waitFor('the sibling in the file', () => onDisk() === before + 1, 20000);
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+z');
  await waitFor('the undo', async () => (await state()).siblings === before, 10000);
  await waitFor('the undo in the file', () => onDisk() === before, 20000);
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+shift+z');
  await waitFor('the redo', async () => (await state()).siblings === before + 1, 10000);
  await waitFor('the redo in the file', () => onDisk() === before + 1, 20000);
});

test('the screenshot: boxes, and the tool column drawn dark; the web process lives', async () => {
  const s = await state();
  const shot = path.join(build, 'window-tree-screenshot.png');
  const info = x('xwininfo', '-id', win);
  const ox = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), oy = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
  await sleep(1500);
  x('import', '-window', 'root', shot);
  // A list and a check box of the tool column: dark, not the toolkit's light defaults.
  const list = pixel(shot, ox + s.select.x - 30, oy + s.select.y);
  assert.ok(Math.max(...list) < 100, 'type list ' + list);
  const check = pixel(shot, ox + s.check.x, oy + s.check.y);
  assert.ok(Math.min(...check) < 200, 'check box ' + check);
  assert.equal(run.exitCode, null);
  assert.equal((await state()).open, true);
});
