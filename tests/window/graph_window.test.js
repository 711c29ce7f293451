// The graph in the real window under Xvfb (WebKitGTK): Ctrl+G opens it, the screenshot shows
// each type's colour at the nodes' projected centres, a wheel notch zooms ×1.1 about the pointer,
// a node dropped onto another asks to link, Return writes the link into the file, Escape closes.
// Runs inside `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, sleep, freshProfile, waitFor, openProbedWindow } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-graph-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// Reports the graph's state on F9: whether it is open, the view, each node's centre in window
// coordinates and colour, the confirm dialog, and the world point under the last pointer position.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var pointer = null;
  document.addEventListener('mousemove', function (e) { pointer = { x: e.clientX, y: e.clientY }; }, true);
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'F9') return;
    var c = document.getElementById('graph-canvas'), r = c.getBoundingClientRect();
    var list = [];
    nodes.forEach(function (n) { list.push({ id: n.id, x: r.left + panX + n.x * zoom, y: r.top + panY + n.y * zoom, r: n.r * zoom, col: n.col, type: n.type }); });
    report({ kind: 'state', open: document.getElementById('graph-ov').classList.contains('open'), drawn: !dirty && !!_gCtx,
      zoom: zoom, panX: panX, panY: panY, nodes: list, ratio: devicePixelRatio,
      confirm: document.getElementById('confirm-ov').classList.contains('open') ? document.getElementById('confirm-msg').textContent : null,
      world: pointer ? [(pointer.x - r.left - panX) / zoom, (pointer.y - r.top - panY) / zoom] : null,
      pointer: pointer, active: active });
  });
  window._booted.then(function () { openNote('a'); report({ kind: 'ready' }); });
})();
`;

const note = (id, type, body) => '---\nid: ' + id + '\ntype: ' + type + '\ntags: []\nstatus: ""\nwordTarget: 0\n' +
  'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  {"tplId":null,"fields":[],"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n---\n' + body;

let run, win, openbox, vault;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'A.md'), note('a', 'note', 'Alpha [[B]] [[C]] [[D]]'));
  fs.writeFileSync(path.join(vault, 'B.md'), note('b', 'journal', 'Beta [[C]]'));
  fs.writeFileSync(path.join(vault, 'C.md'), note('c', 'research', 'Gamma'));
  fs.writeFileSync(path.join(vault, 'D.md'), note('d', 'article', 'Delta [[C]]'));
  ({ run, win } = await openProbedWindow({ env, tmp, vault, title: TITLE, probe: PROBE, runId: 'graph', report, lines, readyMs: 30000 }));
});

after(async () => {
  if (run && run.exitCode === null) {
    const gone = new Promise((r) => run.once('exit', r));
    run.kill();
    await Promise.race([gone, sleep(5000)]);
  }
  if (openbox) openbox.kill();
  // The view's own processes may still be writing their caches: a folder left behind is no failure.
  if (!process.exitCode) {
    try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }); } catch (e) { /* left in /tmp */ }
  }
});

async function state() {
  const before = lines().length;
  x('xdotool', 'key', '--clearmodifiers', 'F9');
  return waitFor('the state', () => lines().slice(before).find((l) => l.kind === 'state'), 5000);
}

function pixel(shot, px, py) {
  const m = /(\d+),(\d+),(\d+)/.exec(x('convert', shot, '-format', `%[fx:int(255*p{${Math.round(px)},${Math.round(py)}}.r+0.5)],%[fx:int(255*p{${Math.round(px)},${Math.round(py)}}.g+0.5)],%[fx:int(255*p{${Math.round(px)},${Math.round(py)}}.b+0.5)]`, 'info:'));
  return m.slice(1).map(Number);
}
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const dist = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

// Window coordinates of a page point: the view fills the window's client area.
const move = (p) => x('xdotool', 'mousemove', '--window', win, String(Math.round(p.x)), String(Math.round(p.y)));

test('Ctrl+G opens the graph; each node shows its type colour at its projected centre', async () => {
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+g');
  const s = await waitFor('the graph drawn', async () => { const st = await state(); return st.open && st.drawn && st.nodes.length === 4 && st; }, 20000);
  assert.equal(s.ratio, 1);
  const shot = path.join(build, 'window-graph-screenshot.png');
  const info = x('xwininfo', '-id', win);
  const ox = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), oy = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
  // Just below the label, inside the hexagon; a loaded machine may take a while to paint.
  const look = () => {
    x('import', '-window', 'root', shot);
    return s.nodes.map((n) => ({ id: n.id, got: pixel(shot, ox + n.x, oy + n.y + 0.55 * n.r), want: rgb(n.col) }));
  };
  let seen = null;
  await waitFor('the graph painted', () => { seen = look(); return seen.every((n) => dist(n.got, n.want) <= 48); }, 60000, 1000).catch(() => {});
  for (const n of seen) assert.ok(dist(n.got, n.want) <= 48, `${n.id}: ${n.got} against ${n.want}`);
  // Four types, four distinct colours at the centres.
  assert.equal(new Set(seen.map((n) => n.got.join(','))).size, 4);
});

test('a wheel notch zooms ×1.1 about the pointer', async () => {
  const s0 = await state();
  const p = { x: s0.nodes[0].x + 37, y: s0.nodes[0].y + 11 };
  move(p);
  await sleep(100);
  const s1 = await state();
  x('xdotool', 'click', '4');
  const s2 = await waitFor('the zoom', async () => { const st = await state(); return st.zoom !== s1.zoom && st; }, 5000);
  assert.ok(Math.abs(s2.zoom / s1.zoom - 1.1) < 1e-9, `zoom ${s1.zoom} -> ${s2.zoom}`);
  assert.ok(Math.abs(s2.world[0] - s1.world[0]) < 1e-6 && Math.abs(s2.world[1] - s1.world[1]) < 1e-6,
    JSON.stringify([s1.world, s2.world]));
});

test('a node dropped onto another asks to link; Return writes the link; Escape closes', async () => {
  const s = await state();
  const b = s.nodes.find((n) => n.id === 'b'), d = s.nodes.find((n) => n.id === 'd');
  move(b);
  await sleep(50);
  x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    move({ x: b.x + (d.x - b.x) * i / 10, y: b.y + (d.y - b.y) * i / 10 });
    await sleep(30);
  }
  x('xdotool', 'mouseup', '1');
  const asked = await waitFor('the confirm', async () => { const st = await state(); return st.confirm && st; }, 5000);
  assert.equal(asked.confirm, 'Create a link from "A" to "D"?');
  x('xdotool', 'key', '--clearmodifiers', 'Return');
  await waitFor('the link in the file', () => fs.readFileSync(path.join(vault, 'A.md'), 'utf8').endsWith('Alpha [[B]] [[C]] [[D]]\n[[D]]'), 10000);
  x('xdotool', 'key', '--clearmodifiers', 'Escape');
  await waitFor('the graph closed', async () => !(await state()).open, 5000);
});
