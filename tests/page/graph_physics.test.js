'use strict';
// The force layout in node: folder geometry, the orphan shelf, the snap, the seed, wake and
// sleep, and the tree sums held to the plain pair sum from the same states.
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./harness.js');
const { graphPage, live, linkedVault, run } = require('./graph_fixtures.js');

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const pos = (ctx, id) => plain(run(ctx, 'var __n = nodes.get(' + JSON.stringify(id) + '); [__n.x, __n.y]'));

test('folder geometry: half extents, slots, anchors, ring radius, the shelf', () => {
  const ctx = graphPage();
  const cases = [
    // [count, spacing, half extent]
    [0, undefined, 0.6 * 66.7], [1, 100, 60], [2, 100, 100], [4, 100, 100], [5, 100, 150], [10, 50, 100],
  ];
  for (const [n, s, want] of cases) {
    assert.ok(near(run(ctx, `folderGridHalfExtent(${n}, ${s === undefined ? 'undefined' : s})`), want, 1e-9), `${n} ${s}`);
  }
  // Five members: 3 columns, 2 rows, centred on the anchor.
  const slots = plain(run(ctx, '[0,1,2,3,4].map(i => folderGridSlot(i, 5, {x: 10, y: 20}, 100))'));
  assert.deepEqual(slots, [{ x: -90, y: -30 }, { x: 10, y: -30 }, { x: 110, y: -30 }, { x: -90, y: 70 }, { x: 10, y: 70 }]);
  assert.deepEqual(plain(run(ctx, 'folderGridSlot(0, 1, {x: 3, y: 4}, 100)')), { x: 3, y: 4 });
  assert.deepEqual(plain(run(ctx, 'folderAnchorPoint("a", ["a"], 500)')), { x: 0, y: 0 });
  const b = plain(run(ctx, 'folderAnchorPoint("c", ["a", "b", "c", "d"], 200)'));
  assert.ok(near(b.x, -200) && near(b.y, 0, 1e-9), JSON.stringify(b));
  assert.ok(near(run(ctx, 'folderRingRadius(3, 10)'), 2.2 * 58 + 3 * 0.9 * 58));
  assert.ok(near(run(ctx, 'folderRingRadius(2, 200)'), 480));
  assert.ok(near(run(ctx, 'folderSpacing([10, 20])'), 66.7) && near(run(ctx, 'folderSpacing([40, 30])'), 86));
  assert.deepEqual(plain(run(ctx, 'orphanShelfAnchor(16)')), { x: 0, y: -(3 * 58 + 4 * 58) });
});

function folderVault(ctx) {
  // Two folders of linked pairs and three orphans, one of them in a folder.
  live(ctx, 'a1', 'A1', { folder: 'b-folder', body: '[[A2]]' });
  live(ctx, 'a2', 'A2', { folder: 'b-folder' });
  live(ctx, 'b1', 'B1', { folder: 'a-folder', body: '[[B2]]' });
  live(ctx, 'b2', 'B2', { folder: 'a-folder' });
  live(ctx, 'o1', 'O1');
  live(ctx, 'o2', 'O2', { folder: 'a-folder' });
  live(ctx, 'o3', 'O3');
}

test('snap: members to their folder slots, orphans to the shelf, in the physics layouts only', () => {
  const ctx = graphPage();
  folderVault(ctx);
  run(ctx, 'graphLayout = "force"; showOrphans = true; groupByFolder = true; buildGraph(); snapPhysicsLayout()');
  // Folders sorted: "" (o1, o3), "a-folder" (b1, b2, o2), "b-folder" (a1, a2); 7 note nodes.
  const plan = plain(run(ctx, 'graphFolderPlan(Array.from(nodes.values())).map(p => [p.key, p.anchor, p.spacing])'));
  assert.deepEqual(plan.map((p) => p[0]), ['', 'a-folder', 'b-folder']);
  const [, anchorA, spacingA] = plan[1];
  assert.deepEqual(pos(ctx, 'b1'), [anchorA.x - spacingA / 2, anchorA.y - spacingA / 2]);
  const shelf = plain(run(ctx, 'orphanShelfAnchor(7)'));
  const oSpacing = run(ctx, 'folderSpacing(["o1","o2","o3"].map(id => nodes.get(id).fp))');
  assert.deepEqual(pos(ctx, 'o1'), [shelf.x - oSpacing / 2, shelf.y - oSpacing / 2]);
  assert.deepEqual(pos(ctx, 'o2'), [shelf.x + oSpacing / 2, shelf.y - oSpacing / 2], 'an orphan in a folder ends on the shelf');
  assert.deepEqual(plain(run(ctx, 'simState.get("o2")')), { x: shelf.x + oSpacing / 2, y: shelf.y - oSpacing / 2, vx: 0, vy: 0 });
  assert.deepEqual(plain(run(ctx, '[asleep, settleClock, dirty]')), [false, 0, true]);

  // Hex and radial: every node keeps its cell and simState is untouched.
  for (const layout of ['hex', 'radial']) {
    run(ctx, 'graphLayout = ' + JSON.stringify(layout) + '; buildGraph(); asleep = true');
    const before = plain(run(ctx, 'Array.from(nodes.values(), n => [n.id, n.x, n.y])'));
    const sim = plain(run(ctx, 'Array.from(simState)'));
    run(ctx, 'snapPhysicsLayout()');
    assert.deepEqual(plain(run(ctx, 'Array.from(nodes.values(), n => [n.id, n.x, n.y])')), before, layout);
    assert.deepEqual(plain(run(ctx, 'Array.from(simState)')), sim, layout);
    assert.equal(run(ctx, 'asleep'), true, layout);
  }
});

test('seed: the start ring, one folder steers nothing, placed notes keep their place', () => {
  const ctx = graphPage();
  for (let i = 0; i < 4; i++) live(ctx, 'n' + i, 'N' + i, { body: '[[N' + ((i + 1) % 4) + ']]', folder: 'one' });
  run(ctx, 'Math.random = function () { return 0.5; }; groupByFolder = true;');
  run(ctx, 'var g = graphAdjacency(); adj = g.adj; var L = []; for (var id in notes) L.push(notes[id]); var S = seedState(L, new Map())');
  const R0 = 80 + 30 * 2;
  const start = plain(run(ctx, 'Array.from(S.X).map((x, i) => [x, S.Y[i]])'));
  start.forEach(([x, y], i) => {
    const a = 2 * Math.PI * i / 4;
    assert.ok(near(x, R0 * Math.cos(a), 1e-9) && near(y, R0 * Math.sin(a), 1e-9), 'note ' + i);
  });
  assert.equal(run(ctx, 'S.anchor'), null, 'one folder: no anchors');
  assert.deepEqual(plain(run(ctx, 'Array.from(S.nb, (s) => Array.from(s).sort())')), [[1, 3], [0, 2], [1, 3], [0, 2]]);
  // The layout ends with no overlap left.
  run(ctx, 'graphLayout = "force"; buildGraph()');
  const pts = plain(run(ctx, 'Array.from(nodes.values(), n => [n.x, n.y, n.fp])'));
  for (let i = 0; i < pts.length; i++) {
    for (let j = i + 1; j < pts.length; j++) {
      const d = Math.hypot(pts[i][0] - pts[j][0], pts[i][1] - pts[j][1]);
      assert.ok(d >= pts[i][2] + pts[j][2] + 6 - 1e-6, `pair ${i} ${j} at ${d}`);
    }
  }
});

test('a large seed runs a slice per frame, the live step waiting, and ends where the seed at once ends', async () => {
  const ctx = graphPage();
  linkedVault(ctx, 300);
  const positions = () => plain(run(ctx, 'Array.from(nodes.values(), (n) => [n.id, n.x, n.y])'));
  run(ctx, 'graphLayout = "force"; GRAPH_SEED_SLICE_MIN = 1e9; simState = new Map(); __seed = 1; buildGraph()');
  assert.equal(run(ctx, 'graphSeedBusy()'), false);
  const once = positions();
  // A clock that moves on at every reading: each slice of no time does one piece, on any machine.
  run(ctx, 'var __clock = 0; graphNow = function () { return __clock += 1; }');
  run(ctx, 'GRAPH_SEED_SLICE_MIN = 200; simState = new Map(); __seed = 1; buildGraph()');
  assert.equal(run(ctx, 'graphSeedBusy()'), true, 'the build leaves the seed to the loop');
  const ring = positions();
  assert.notDeepEqual(ring, once);
  // The live step waits; each slice of no time runs a piece of the seed (an iteration or an
  // overlap pass is itself cut into pieces) and shows where the seed stands.
  assert.equal(run(ctx, 'physicsTick()'), false);
  assert.deepEqual(positions(), ring);
  // A turn of the loop after the build's task makes the rest of the seed's state (no worker in
  // this page).
  assert.equal(run(ctx, 'graphSeedStep(0)'), false);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(run(ctx, 'graphSeedStep(0)'), false);
  assert.deepEqual(positions(), ring);
  let steps = 0;
  while (run(ctx, 'graphSeedBusy()')) {
    assert.equal(run(ctx, 'graphSeedStep(0)'), true);
    steps++;
    if (steps === 400) {
      assert.match(run(ctx, 'document.getElementById("graph-node-count").textContent'), new RegExp('^' + run(ctx, '_noteNodes().length') + ' nodes · laying out \\d+%$'));
      assert.ok(run(ctx, '_graphSeedJob.it') < 200, 'an iteration takes several slices');
      assert.deepEqual(plain(run(ctx, 'var __a = nodes.get("n7"), __s = simState.get("n7"); [__a.x === __s.x, __a.y === __s.y]')), [true, true]);
    }
    assert.ok(steps < 1e5);
  }
  assert.ok(steps > 400, String(steps));
  // The build at once hands its positions over in units of 58 px, which rounds the last bit.
  const got = positions();
  assert.equal(got.length, once.length);
  got.forEach(([id, x, y], i) => assert.ok(id === once[i][0] && near(x, once[i][1], 1e-9) && near(y, once[i][2], 1e-9), id));
  assert.equal(run(ctx, 'graphSeedStep(0)'), false);
  assert.equal(run(ctx, 'document.getElementById("graph-node-count").textContent'), run(ctx, '_noteNodes().length') + ' nodes');
  assert.deepEqual(plain(run(ctx, '[alpha, asleep]')), [1, false]);
  assert.equal(run(ctx, 'physicsTick()'), true, 'then the live step runs');
});

function settleVault(ctx, n = 6) {
  for (let i = 0; i < n; i++) live(ctx, 'n' + i, 'N' + i, { body: '[[N' + ((i + 1) % n) + ']]' });
  run(ctx, 'graphLayout = "force"; buildGraph()');
}

test('wake and sleep: 75 frames from 1, 58 from 0.35; the sleeping frame is drawn', () => {
  for (const [start, frames] of [[1, 75], [0.35, 58]]) {
    const ctx = graphPage();
    settleVault(ctx);
    // A calm picture: nothing overlaps, so only the temperature decides.
    run(ctx, 'PHYS_REPEL = 0; PHYS_ATTRACT = 0; PHYS_CENTER = 0; nodes.forEach((nd, id) => { nd.x = 1000 * parseInt(id.slice(1), 10); nd.y = 0; })');
    run(ctx, 'physicsWake(' + start + ')');
    let ticks = 0;
    for (; ticks < 200; ticks++) {
      run(ctx, 'dirty = false');
      if (!run(ctx, 'physicsTick()')) break;
    }
    assert.equal(ticks + 1, frames, 'start ' + start);
    assert.deepEqual(plain(run(ctx, '[asleep, dirty, settleClock]')), [true, true, frames]);
    assert.ok(run(ctx, 'alpha') < 0.01 && run(ctx, 'alpha / 0.94') >= 0.01);
    assert.equal(run(ctx, 'physicsTick()'), false, 'asleep: nothing more');
  }
});

test('sleep bounds: 900 frames of overlap that never clears, 15 s on a slow page', () => {
  const ctx = graphPage();
  settleVault(ctx, 2);
  // Two notes on one point: the push has no direction, so the overlap never clears.
  run(ctx, 'PHYS_ATTRACT = 0; PHYS_CENTER = 0; nodes.forEach(nd => { nd.x = 0; nd.y = 0; }); physicsWake(1)');
  let ticks = 0;
  while (run(ctx, 'physicsTick()')) ticks++;
  assert.equal(ticks + 1, 901);
  // Five frames a second: the clock in time puts it to sleep after 15 s, not after 3 minutes.
  run(ctx, 'var __t = 0; graphNow = function () { return __t; }; physicsWake(1)');
  ticks = 0;
  while (run(ctx, '__t += 200; physicsTick()')) ticks++;
  assert.equal(ticks + 1, 76, '15 s at 200 ms a frame');
});

test('a drag leaves the temperature and the clock alone and never sleeps; a stale node is not dragged', () => {
  const ctx = graphPage();
  settleVault(ctx, 4);
  run(ctx, 'alpha = 0.002; asleep = true; settleClock = 0; dragNode = nodes.get("n0"); dragStarted = true; dragNode.x = 5; dragNode.y = 6;');
  for (let i = 0; i < 1000; i++) assert.equal(run(ctx, 'physicsTick()'), true);
  assert.deepEqual(plain(run(ctx, '[alpha, settleClock, asleep, dragNode.x, dragNode.y]')), [0.002, 0, false, 5, 6]);
  assert.deepEqual(plain(run(ctx, 'simState.get("n0")')), { x: 5, y: 6, vx: 0, vy: 0 });
  // Held but not yet dragged: the sleeping step does nothing.
  run(ctx, 'dragStarted = false; asleep = true');
  assert.equal(run(ctx, 'physicsTick()'), false);
  // A rebuild leaves the held reference stale: it no longer counts.
  run(ctx, 'dragStarted = true; buildGraph(); asleep = true; alpha = 0');
  assert.equal(run(ctx, 'draggedNode()'), null);
});

test('a single shown note never moves', () => {
  const ctx = graphPage();
  live(ctx, 's', 'S', { body: '[[T]]' });
  live(ctx, 't', 'T', { type: 'journal' });
  run(ctx, 'graphLayout = "force"; typeFilter = "note"; buildGraph(); var __s = nodes.get("s"); __s.x = 40; __s.y = 50;');
  assert.deepEqual(plain(run(ctx, 'Array.from(nodes.keys())')), ['s']);
  assert.equal(run(ctx, 'asleep'), false);
  assert.equal(run(ctx, 'physicsTick()'), false);
  assert.deepEqual(pos(ctx, 's'), [40, 50]);
});

test('the closed overlay neither ticks nor draws', () => {
  const ctx = graphPage();
  settleVault(ctx, 4);
  run(ctx, 'physicsWake(1); var __ticks = 0, __draws = 0; var __pt = physicsTick; physicsTick = function () { __ticks++; return __pt(); }; draw = function () { __draws++; dirty = false; }; dirty = true');
  run(ctx, 'loop()');
  assert.deepEqual(plain(run(ctx, '[__ticks, __draws, _gRaf]')), [0, 0, 0]);
  run(ctx, 'document.getElementById("graph-ov").classList.add("open"); loop(); cancelAnimationFrame(_gRaf)');
  assert.deepEqual(plain(run(ctx, '[__ticks, __draws]')), [1, 1]);
});

// ---- The tree sums against the plain pair sum -------------------------------------------------
function snapshot(ctx) {
  run(ctx, `var __snap = { nodes: Array.from(nodes.values(), n => [n, n.x, n.y]), sim: Array.from(simState, ([k, v]) => [k, Object.assign({}, v)]),
    alpha: alpha, asleep: asleep, clock: settleClock };`);
}
function restore(ctx) {
  run(ctx, `__snap.nodes.forEach(([n, x, y]) => { n.x = x; n.y = y; }); simState = new Map(__snap.sim.map(([k, v]) => [k, Object.assign({}, v)]));
    alpha = __snap.alpha; asleep = __snap.asleep; settleClock = __snap.clock;`);
}
function liveStepGap(ctx) {
  snapshot(ctx);
  run(ctx, 'physicsTick(graphPairsExact); var __exact = Array.from(nodes.values(), n => [n.x, n.y]);');
  restore(ctx);
  run(ctx, 'physicsTick(); var __tree = Array.from(nodes.values(), n => [n.x, n.y]);');
  restore(ctx);
  return run(ctx, '__exact.reduce((m, p, i) => Math.max(m, Math.abs(p[0] - __tree[i][0]), Math.abs(p[1] - __tree[i][1])), 0)');
}
test('a large graph steps in parts, other tasks between them, to the positions of the step in one call; a rebuild or a close drops the step', async () => {
  const tasks = () => new Promise((r) => setTimeout(r, 0));
  // Under 64 notes the pairs are summed plainly, from 64 through the tree.
  for (const n of [40, 300]) {
    const ctx = graphPage();
    linkedVault(ctx, n);
    run(ctx, 'graphLayout = "force"; GRAPH_SEED_SLICE_MIN = 1e9; buildGraph(); physicsWake(1)');
    assert.equal(run(ctx, 'graphSeedBusy()'), false);
    const state = () => plain(run(ctx, '[Array.from(nodes.values(), (nd) => [nd.id, nd.x, nd.y]), Array.from(simState), alpha, asleep, settleClock, dirty]'));
    snapshot(ctx);
    const want = [];
    for (let k = 0; k < 3; k++) { run(ctx, 'dirty = false; if (physicsTick()) markGraph()'); want.push(state()); }
    restore(ctx);
    // A clock that moves on at every reading: a part sums 64 notes on any machine. The loop's
    // turn after the step is noted, with how many of the test's own tasks ran before it.
    run(ctx, `var __clock = 0; graphNow = function () { return __clock += 1; };
      GRAPH_PIECES_MIN = 0; GRAPH_STEP_PART_MS = 0; _gCtx = {}; document.getElementById('graph-ov').classList.add('open');
      var __between = 0, __turns = []; _loopDraw = function () { __turns.push(__between); };`);
    for (let k = 0; k < 3; k++) {
      run(ctx, 'dirty = false; loop()');
      const parted = run(ctx, '__turns.length') === k;
      assert.equal(parted, n >= 64, `${n} notes, step ${k}: in parts`);
      for (let w = 0; w < 50 && run(ctx, '__turns.length') === k; w++) { run(ctx, '__between++'); await tasks(); }
      assert.equal(run(ctx, '__turns.length'), k + 1);
      assert.deepEqual(state(), want[k], `${n} notes, step ${k}`);
    }
    if (n >= 64) assert.ok(run(ctx, '__turns[2] - __turns[1]') >= 3, 'the page ran other tasks during a step');
    // A rebuild while a step is in parts: the new nodes are not moved by the old step.
    run(ctx, 'physicsWake(1); loop(); buildGraph(); dirty = false');
    const rebuilt = state();
    for (let w = 0; w < 50 && run(ctx, '_gPieces') !== null; w++) await tasks();
    assert.deepEqual(state(), rebuilt, 'after a rebuild');
    // Closed while in parts: the step ends there and the loop with it.
    run(ctx, 'loop(); var __at = __turns.length; document.getElementById("graph-ov").classList.remove("open")');
    const closed = state();
    for (let w = 0; w < 10; w++) await tasks();
    assert.deepEqual(state(), closed, 'closed');
    assert.deepEqual(plain(run(ctx, '[__turns.length - __at, _gPieces, _gRaf]')), [0, null, 0]);
  }
});

function seedGap(ctx, it) {
  return run(ctx, `(function () {
    var A = { N: S.N, X: Float64Array.from(S.X), Y: Float64Array.from(S.Y), VX: new Float64Array(S.N), VY: new Float64Array(S.N), FP: S.FP, nb: S.nb, anchor: S.anchor, pad: S.pad, sqrt: S.sqrt };
    var B = Object.assign({}, A, { X: Float64Array.from(S.X), Y: Float64Array.from(S.Y), VX: new Float64Array(S.N), VY: new Float64Array(S.N) });
    seedIteration(A, ${it}, graphPairs); seedIteration(B, ${it}, graphPairsExact);
    var m = 0; for (var i = 0; i < S.N; i++) m = Math.max(m, Math.abs(A.X[i] - B.X[i]), Math.abs(A.Y[i] - B.Y[i]));
    return m;
  })()`);
}

test('2,000 notes: one seed iteration, one overlap pass and one live step match the plain sums within 0.1 px', () => {
  const ctx = graphPage();
  linkedVault(ctx, 2000);
  for (let i = 0; i < 40; i++) live(ctx, 'o' + i, 'Orphan ' + i, { folder: 'f' + (i % 3) });
  for (const [folders, orphans] of [[false, false], [true, true]]) {
    run(ctx, `groupByFolder = ${folders}; showOrphans = ${orphans}; graphLayout = "force"; simState = new Map();`);
    run(ctx, 'var g = graphAdjacency(); adj = g.adj; inbound = g.inbound; var L = []; for (var id in notes) if (showOrphans || !graphIsOrphan(id)) L.push(notes[id]);' +
      'var LC = new Map(L.map(n => [n.id, graphLinkCount(n.id)])); var S = seedState(L, LC);');
    const label = (s) => `${s}, folders ${folders}, orphans ${orphans}`;
    assert.ok(seedGap(ctx, 0) < 0.1, label('fresh ring'));
    run(ctx, 'for (var it = 0; it < 100; it++) seedIteration(S, it, graphPairs)');
    assert.ok(seedGap(ctx, 100) < 0.1, label('mid-seed'));
    run(ctx, 'for (var it = 100; it < 200; it++) seedIteration(S, it, graphPairs)');
    assert.ok(seedGap(ctx, 199) < 0.1, label('seeded'));
    // The overlap pass through the grid makes exactly the plain pass's moves.
    const passGap = run(ctx, `(function () {
      var C = Object.assign({}, S, { X: Float64Array.from(S.X), Y: Float64Array.from(S.Y) });
      var f1 = seedOverlapPass(S), f2 = seedOverlapPassExact(C), m = 0;
      for (var i = 0; i < S.N; i++) m = Math.max(m, Math.abs(C.X[i] - S.X[i]), Math.abs(C.Y[i] - S.Y[i]));
      return f1 === f2 ? m : Infinity;
    })()`);
    assert.equal(passGap, 0, label('overlap pass'));
    // The live step from the seed ring, from the seeded picture, and part way through settling.
    run(ctx, 'alpha = 0; simState = new Map(L.map((n, i) => [n.id, { x: S.X[i], y: S.Y[i], vx: 0, vy: 0 }])); buildGraph()');
    assert.equal(run(ctx, 'alpha'), 0.35, 'every note placed: no structural change');
    run(ctx, 'physicsWake(1)');
    const g1 = liveStepGap(ctx);
    assert.ok(g1 < 0.1, label('live step, seeded') + ' ' + g1);
    for (let k = 0; k < 15; k++) run(ctx, 'physicsTick()');
    const g2 = liveStepGap(ctx);
    assert.ok(g2 < 0.1, label('live step, settling') + ' ' + g2);
    run(ctx, 'var R0 = 80 + 30 * Math.sqrt(S.N); nodes.forEach(function (nd) { if (nd.isOverflow) return; var i = L.indexOf(notes[nd.id]); var a = 2 * Math.PI * i / S.N; nd.x = R0 * Math.cos(a); nd.y = R0 * Math.sin(a); })');
    run(ctx, 'physicsWake(1)');
    const g3 = liveStepGap(ctx);
    assert.ok(g3 < 0.1, label('live step, seed ring') + ' ' + g3);
  }
});
