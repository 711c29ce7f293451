// What a user builds by hand, drawn by WebKitGTK under Xvfb: a three-generation family tree made
// with the tree's toolbar (two parents, a spouse, a child of one parent, a sibling), and a canvas
// of three note cards joined by arrows with the connect tool. The probe reports the boxes and the
// arrow heads in window coordinates; the screenshots (kept in $TOVALMERE_SHOTS when set) are
// read at the arrow heads, which must show the arrow's colour, not a card. Last the graph of a
// note without links says that it hides it, and a real click on its action shows it.
// Runs inside `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, sleep, freshProfile, waitFor, openProbedWindow, settledShot } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-tree-canvas-look-'));
const shots = process.env.TOVALMERE_SHOTS || tmp;
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// F8 builds the tree through the toolbar's buttons and reports its boxes; F7 puts three cards on
// the canvas through the picker, joins them with the connect tool and reports the arrows.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var click = function (id) { document.getElementById(id).click(); };
  var box = function (e) { var r = e.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
  // Adds one relative of the selected person and names them through the rename field.
  function add(button, name, otherParent) {
    var before = Object.keys(notes);
    var sel = treeSelectedId;
    click(button);
    if (otherParent !== undefined) { document.getElementById('ts-other-parent').value = otherParent; click('ts-parent-pick-confirm'); }
    var id = Object.keys(notes).filter(function (k) { return before.indexOf(k) < 0; })[0];
    treeSelectNode(id);
    var f = document.getElementById('ts-rename');
    f.value = name;
    f.dispatchEvent(new Event('input', { bubbles: true }));
    treeSelectNode(sel);
    return id;
  }
  function buildTree() {
    openNote('al');
    openTree('al');
    treeSelectNode('al');
    var ids = { al: 'al' };
    ids.p1 = add('ts-add-parent', 'Pell Vane');
    ids.p2 = add('ts-add-parent', 'Maren Vane');
    ids.sp = add('ts-add-spouse', 'Sera Holt');
    ids.kid = add('ts-add-child', 'Cole Vane', '');
    ids.sib = add('ts-add-sibling', 'Bran Vane');
    renderTree();
    treeSelectNode(null);
    var boxes = {};
    for (var k in ids) boxes[k] = box(document.querySelector('.tree-node[data-id="' + ids[k] + '"] .tree-hit'));
    var rels = {};
    for (var k2 in ids) rels[k2] = notes[ids[k2]].rels.map(function (r) { return r.kind + '>' + (Object.keys(ids).filter(function (n) { return ids[n] === r.toId; })[0]); }).sort();
    report({ kind: 'tree', boxes: boxes, rels: rels, stems: [].slice.call(document.querySelectorAll('#tree-svg line[stroke="#bbb"]')).length });
  }
  function press(el) {
    var r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
    el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
  }
  function buildCanvas() {
    closeTree();
    openNote('al');
    openCanvas();
    ['al', 'hb', 'qy'].forEach(function (id) {
      click('cv-add-note');
      document.querySelector('.cv-pick-row[data-id="' + id + '"]').click();
    });
    var card = function (i) { return document.querySelector('#canvas-stage [data-id="' + canvasState.cards[i].id + '"] .cv-card-title'); };
    // The third card dragged down and left, as a user spreads a board out.
    var stage = document.getElementById('canvas-stage'), r = card(2).getBoundingClientRect();
    card(2).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
    stage.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + 5 - 330, clientY: r.top + 5 + 260 }));
    stage.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: r.left + 5 - 330, clientY: r.top + 5 + 260 }));
    [[0, 1], [1, 2], [0, 2]].forEach(function (p) {
      click('cv-tool-connect');
      press(card(p[0]));
      press(card(p[1]));
    });
    var arrows = [].slice.call(document.querySelectorAll('path.cv-conn')).map(function (p) {
      var m = p.getScreenCTM(), len = p.getTotalLength();
      var at = function (l) { var q = p.getPointAtLength(l).matrixTransform(m); return { x: q.x, y: q.y }; };
      return { tip: at(len), back: at(len - 4) };
    });
    var cards = [].slice.call(document.querySelectorAll('#canvas-stage .cv-card')).map(box);
    report({ kind: 'canvas', arrows: arrows, cards: cards });
  }
  // The graph from a note without links: the depth filter keeps that note alone, an orphan.
  function graphNotice() {
    var box = document.getElementById('graph-orphans-note');
    report({ kind: 'graph', shown: getComputedStyle(box).display !== 'none', text: box.textContent,
      button: box.querySelector('button') ? (function (r) { return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })(box.querySelector('button').getBoundingClientRect()) : null,
      count: document.getElementById('graph-node-count').textContent });
  }
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F8') buildTree();
    if (e.key === 'F7') buildCanvas();
    if (e.key === 'F6') {
      closeCanvas();
      openNote('qy');
      document.getElementById('btn-graph').click();
      setTimeout(graphNotice, 1500);
    }
    if (e.key === 'F5') graphNotice();
  });
  window._booted.then(function () { report({ kind: 'ready', notes: Object.keys(notes).length }); });
})();
`;

function noteFile(id, body) {
  const block = JSON.stringify({ tplId: null, fields: [], images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] });
  return '---\nid: ' + id + '\ntype: character\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + block + '\n---\n' + body;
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
  fs.writeFileSync(path.join(vault, 'Aldric Vane.md'), noteFile('al', 'A smith of the harbour town.'));
  fs.writeFileSync(path.join(vault, 'Harbour.md'), noteFile('hb', 'Where the ships come in; the Vanes work the forge by the quay.'));
  fs.writeFileSync(path.join(vault, 'Quay.md'), noteFile('qy', 'Stone steps down to the water.'));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  ({ run, win } = await openProbedWindow({ env, tmp, vault, title: 'Tovalmere Notes', probe: PROBE, runId: 'look', report, lines }));
  x('xdotool', 'windowsize', win, '1600', '1000');
  await sleep(500);
});

after(async () => {
  if (run && run.exitCode === null) {
    const gone = new Promise((r) => run.once('exit', r));
    run.kill();
    await Promise.race([gone, sleep(5000)]);
  }
  if (openbox) openbox.kill();
  if (!process.exitCode && shots !== tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

async function step(key, kind) {
  const before = lines().length;
  x('xdotool', 'key', '--clearmodifiers', key);
  return waitFor(kind, () => lines().slice(before).find((l) => l.kind === kind), 30000);
}

function origin() {
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
}

function pixel(shot, px, py) {
  const at = `p{${Math.round(px)},${Math.round(py)}}`;
  const m = /(\d+),(\d+),(\d+)/.exec(x('convert', shot, '-format', `%[fx:int(255*${at}.r+0.5)],%[fx:int(255*${at}.g+0.5)],%[fx:int(255*${at}.b+0.5)]`, 'info:'));
  return m.slice(1).map(Number);
}

test('a three-generation tree made with the toolbar: the sibling shares the parents, no box covers another', async () => {
  const s = await step('F8', 'tree');
  assert.deepEqual(s.rels.sib, ['parent>p1', 'parent>p2', 'sibling>al']);
  assert.deepEqual(s.rels.kid, ['parent>al']);
  const b = Object.entries(s.boxes);
  for (const [n, p] of b) {
    for (const [m, q] of b) {
      if (n < m) assert.ok(p.r <= q.l || q.r <= p.l || p.b <= q.t || q.b <= p.t, n + ' covers ' + m);
    }
  }
  // Generations top to bottom; the sibling on Aldric's row; Cole under Aldric.
  assert.ok(s.boxes.p1.b < s.boxes.al.t && s.boxes.al.b < s.boxes.kid.t);
  assert.equal(Math.round(s.boxes.sib.t), Math.round(s.boxes.al.t));
  assert.ok(Math.abs((s.boxes.kid.l + s.boxes.kid.r) - (s.boxes.al.l + s.boxes.al.r)) < 2);
  fs.mkdirSync(shots, { recursive: true });
  await settledShot(path.join(shots, 'family-tree-three-generations.png'), env);
});

test('three connected cards: every arrow head is drawn in the arrow\'s colour on the target\'s border', async () => {
  const s = await step('F7', 'canvas');
  assert.equal(s.arrows.length, 3);
  assert.equal(s.cards.length, 3);
  const shot = path.join(shots, 'canvas-three-connected-cards.png');
  await settledShot(shot, env);
  const o = origin();
  for (const a of s.arrows) {
    const inCard = s.cards.some((c) => a.back.x > c.l && a.back.x < c.r && a.back.y > c.t && a.back.y < c.b);
    assert.equal(inCard, false, 'the head lies outside every card ' + JSON.stringify(a));
    const [r, g, bl] = pixel(shot, o.x + a.back.x, o.y + a.back.y);
    // #A0722A on the dark board.
    assert.ok(Math.abs(r - 160) < 40 && Math.abs(g - 114) < 40 && Math.abs(bl - 42) < 40, 'head pixel ' + [r, g, bl] + ' at ' + JSON.stringify(a.back));
  }
});

test('the graph of a note without links says it hides one orphan; a click on the notice shows it', async () => {
  const s = await step('F6', 'graph');
  assert.deepEqual([s.shown, s.text, s.count], [true, '1 note without links is hidden — show orphans', '0 nodes']);
  await settledShot(path.join(shots, 'graph-orphans-notice.png'), env);
  x('xdotool', 'mousemove', '--window', win, String(Math.round(s.button.x)), String(Math.round(s.button.y)), 'click', '1');
  const after = await waitFor('the orphan shown', async () => {
    const t = await step('F5', 'graph');
    return !t.shown && t.count === '1 node' ? t : null;
  }, 30000, 500);
  assert.equal(after.count, '1 node');
  await settledShot(path.join(shots, 'graph-orphans-shown.png'), env);
});
