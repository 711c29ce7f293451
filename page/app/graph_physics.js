// The force-directed and complete layouts of the graph: the one-shot seed, the folder and orphan
// slots, the snap, and the live step run before each frame until the picture settles. Pair
// repulsion is summed by a Barnes–Hut tree for the far field, a cell that holds a note that could
// overlap the one summed for being opened and its pairs taken exactly; graphPairsExact is the
// plain sum it must match. A large seed runs in a worker (graph_seed_worker.js).
// A node's summed link pull is held to the force cap (80 in the seed, 18 in the live step): a hub
// with hundreds of links would otherwise overshoot further each step until its position overflows.

var simState = new Map(); // note id -> {x, y, vx, vy}
var alpha = 0;
var asleep = true;
var settleClock = 0;
var MAX_SETTLE_FRAMES = 900;
var MAX_SETTLE_MS = 15000;    // frames are not 1/60 s on a busy page: the clock also runs in time
var _settleSince = 0;         // time of the last disturbance

// The node held by the mouse, and whether its drag has really started (graph_view.js sets them).
var dragNode = null;
var dragStarted = false;

var PHYS_IDEAL = 2.2 * HEX_STEP;  // 127.6
var PHYS_REPEL = 2500;
var PHYS_ATTRACT = 0.016;
var PHYS_CENTER = 0.004;
var PHYS_CLUSTER_SEED = 0.01;
var PHYS_CLUSTER = 0.05;
var PHYS_DAMP = 0.75;
var PHYS_PAD = 6;
var PHYS_SEED_CAP = 80;
var PHYS_MAXF = 18;
var PHYS_ITERS = 200;
var PHYS_OVERLAP_PASSES = 30;
var BH_THETA = 0.6;

function graphNow() {
  return typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now();
}

function physicsWake(newAlpha) {
  asleep = false;
  settleClock = 0;
  _settleSince = graphNow();
  if (typeof newAlpha === 'number') alpha = newAlpha;
}

// The node being dragged, or null: a reference left stale by a rebuild does not count.
function draggedNode() {
  return dragNode && dragStarted && !dragNode.isOverflow && nodes.get(dragNode.id) === dragNode ? dragNode : null;
}

// ---- Folder geometry ----------------------------------------------------------------------------
var FOLDER_MIN_SPACING = 1.15 * HEX_STEP; // 66.7

// Groups of items by folder path, the keys sorted. items: [{folder, ...}].
function graphFolderGroups(items) {
  var groups = new Map();
  for (var i = 0; i < items.length; i++) {
    var k = typeof items[i].folder === 'string' ? items[i].folder : '';
    var g = groups.get(k);
    if (!g) groups.set(k, g = []);
    g.push(items[i]);
  }
  var keys = Array.from(groups.keys()).sort();
  return { keys: keys, groups: groups };
}

function folderAnchorPoint(key, keys, ringR) {
  if (keys.length <= 1) return { x: 0, y: 0 };
  var a = 2 * Math.PI * (keys.indexOf(key) / keys.length);
  return { x: ringR * Math.cos(a), y: ringR * Math.sin(a) };
}

function folderSpacing(fps) {
  var m = 0;
  for (var i = 0; i < fps.length; i++) if (fps[i] > m) m = fps[i];
  return Math.max(FOLDER_MIN_SPACING, 2 * m + 6);
}

function folderGridHalfExtent(count, spacing) {
  var s = spacing == null ? FOLDER_MIN_SPACING : spacing;
  if (count <= 1) return 0.6 * s;
  var cols = Math.ceil(Math.sqrt(count)), rows = Math.ceil(count / cols);
  return Math.max(cols, rows) / 2 * s;
}

function folderGridSlot(i, count, anchor, spacing) {
  if (count <= 1) return { x: anchor.x, y: anchor.y };
  var cols = Math.ceil(Math.sqrt(count)), rows = Math.ceil(count / cols);
  var col = i % cols, row = Math.floor(i / cols);
  return { x: anchor.x + (col - (cols - 1) / 2) * spacing, y: anchor.y + (row - (rows - 1) / 2) * spacing };
}

function folderRingRadius(folderCount, maxHalf) {
  return Math.max(2.2 * HEX_STEP + folderCount * 0.9 * HEX_STEP, 2.4 * maxHalf);
}

// Per folder: its members (items with fp), spacing, half extent and anchor. Null unless grouping
// applies (the box on and more than one folder).
function graphFolderPlan(items) {
  if (!groupByFolder) return null;
  var fg = graphFolderGroups(items);
  if (fg.keys.length <= 1) return null;
  var plan = [], maxHalf = 0;
  fg.keys.forEach(function (k) {
    var members = fg.groups.get(k);
    var spacing = folderSpacing(members.map(function (m) { return m.fp; }));
    var half = folderGridHalfExtent(members.length, spacing);
    if (half > maxHalf) maxHalf = half;
    plan.push({ key: k, members: members, spacing: spacing, half: half, anchor: null });
  });
  var ringR = folderRingRadius(fg.keys.length, maxHalf);
  plan.forEach(function (p) { p.anchor = folderAnchorPoint(p.key, fg.keys, ringR); });
  return plan;
}

function orphanShelfAnchor(noteCount) {
  return { x: 0, y: -(3 * HEX_STEP + Math.sqrt(noteCount) * HEX_STEP) };
}

// The orphans' grid: members, spacing, half extent and anchor.
function graphOrphanPlan(orphans, noteCount) {
  var spacing = folderSpacing(orphans.map(function (m) { return m.fp; }));
  return { members: orphans, spacing: spacing, half: folderGridHalfExtent(orphans.length, spacing),
    anchor: orphanShelfAnchor(noteCount) };
}

// ---- Pair forces --------------------------------------------------------------------------------
// For N points with footprints FP: the repulsion of pairs at or beyond their minimum separation
// (capped at `cap`) into SX, SY, and the overlap push of closer pairs (capped at pushCap) into
// PX, PY. Returns the largest single overlap push.
function graphPairsExact(X, Y, FP, N, cap, pushCap, SX, SY, PX, PY) {
  var maxPush = 0, PAD = PHYS_PAD, REPEL = PHYS_REPEL, sqrt = Math.sqrt;
  for (var i = 0; i < N; i++) {
    for (var j = i + 1; j < N; j++) {
      var dx = X[i] - X[j], dy = Y[i] - Y[j];
      var d = sqrt(dx * dx + dy * dy);
      if (d === 0) d = 0.1;
      var m = FP[i] + FP[j] + PAD;
      var ux = dx / d, uy = dy / d, f;
      if (d < m) {
        f = 4 * (m - d); if (f > pushCap) f = pushCap;
        if (f > maxPush) maxPush = f;
        PX[i] += ux * f; PY[i] += uy * f; PX[j] -= ux * f; PY[j] -= uy * f;
      } else {
        f = REPEL / (d * d); if (f > cap) f = cap;
        SX[i] += ux * f; SY[i] += uy * f; SX[j] -= ux * f; SY[j] -= uy * f;
      }
    }
  }
  return maxPush;
}

var BH_LEAF = 8;

// A quadtree over the points: per cell its centre of mass, count, tight bounding box, largest
// footprint FP and either four children or a run of point indices.
function _bhTree(X, Y, N, FP) {
  var cap = Math.max(16, 4 * Math.ceil(N / BH_LEAF) + 8);
  var t = {
    idx: new Int32Array(N), n: 0,
    cx: new Float64Array(cap), cy: new Float64Array(cap), cnt: new Float64Array(cap), fpm: new Float64Array(cap),
    qxx: new Float64Array(cap), qyy: new Float64Array(cap), qxy: new Float64Array(cap),
    x0: new Float64Array(cap), y0: new Float64Array(cap), x1: new Float64Array(cap), y1: new Float64Array(cap),
    sz2: new Float64Array(cap), start: new Int32Array(cap), end: new Int32Array(cap), kids: new Int32Array(cap * 4), leaf: new Uint8Array(cap)
  };
  for (var i = 0; i < N; i++) t.idx[i] = i;
  function grow() {
    var c2 = t.cx.length * 2;
    ['cx', 'cy', 'cnt', 'fpm', 'qxx', 'qyy', 'qxy', 'x0', 'y0', 'x1', 'y1', 'sz2'].forEach(function (k) { var a = new Float64Array(c2); a.set(t[k]); t[k] = a; });
    ['start', 'end'].forEach(function (k) { var a = new Int32Array(c2); a.set(t[k]); t[k] = a; });
    var kk = new Int32Array(c2 * 4); kk.set(t.kids); t.kids = kk;
    var lf = new Uint8Array(c2); lf.set(t.leaf); t.leaf = lf;
  }
  function part(s, e, byX, mid) {
    var idx = t.idx, a = s, b = e - 1;
    while (a <= b) {
      var v = byX ? X[idx[a]] : Y[idx[a]];
      if (v < mid) a++;
      else { var tmp = idx[a]; idx[a] = idx[b]; idx[b] = tmp; b--; }
    }
    return a;
  }
  function build(s, e, depth) {
    if (t.n >= t.cx.length) grow();
    var c = t.n++, idx = t.idx;
    var sx = 0, sy = 0, mnx = Infinity, mny = Infinity, mxx = -Infinity, mxy = -Infinity, fm = 0;
    for (var k = s; k < e; k++) {
      var p = idx[k], x = X[p], y = Y[p];
      sx += x; sy += y;
      if (FP[p] > fm) fm = FP[p];
      if (x < mnx) mnx = x; if (x > mxx) mxx = x;
      if (y < mny) mny = y; if (y > mxy) mxy = y;
    }
    var cnt = e - s, mx0 = sx / cnt, my0 = sy / cnt, sxx = 0, syy = 0, sxy = 0;
    for (var k2 = s; k2 < e; k2++) {
      var ox = X[idx[k2]] - mx0, oy = Y[idx[k2]] - my0;
      sxx += ox * ox; syy += oy * oy; sxy += ox * oy;
    }
    // Quadrupole moments about the centre of mass, for the far-field expansion.
    t.qxx[c] = 2 * sxx - syy; t.qyy[c] = 2 * syy - sxx; t.qxy[c] = 3 * sxy;
    t.cx[c] = mx0; t.cy[c] = my0; t.cnt[c] = cnt; t.fpm[c] = fm;
    t.x0[c] = mnx; t.y0[c] = mny; t.x1[c] = mxx; t.y1[c] = mxy;
    // A cell far enough for its expansion: its size under theta times the distance, squared.
    var size = Math.max(mxx - mnx, mxy - mny);
    t.sz2[c] = size * size / (BH_THETA * BH_THETA);
    t.start[c] = s; t.end[c] = e;
    if (cnt <= BH_LEAF || depth > 48 || (mxx - mnx) + (mxy - mny) < 1e-9) { t.leaf[c] = 1; return c; }
    t.leaf[c] = 0;
    var mx = (mnx + mxx) / 2, my = (mny + mxy) / 2;
    var a = part(s, e, true, mx);
    var b1 = part(s, a, false, my), b2 = part(a, e, false, my);
    var order = [[s, b1], [b1, a], [a, b2], [b2, e]];
    for (var q = 0; q < 4; q++) {
      var r0 = order[q][0], r1 = order[q][1];
      var child = r1 > r0 ? build(r0, r1, depth + 1) : -1;
      t.kids[c * 4 + q] = child;
    }
    return c;
  }
  if (N > 0) build(0, N, 0);
  return t;
}

// The same sums as graphPairsExact, far pairs through the tree.
function graphPairs(X, Y, FP, N, cap, pushCap, SX, SY, PX, PY) {
  if (N < 64) return graphPairsExact(X, Y, FP, N, cap, pushCap, SX, SY, PX, PY);
  var run = { t: _bhTree(X, Y, N, FP), i: 0, maxPush: 0 };
  _graphPairsRun(run, X, Y, FP, N, cap, pushCap, SX, SY, PX, PY, 0);
  return run.maxPush;
}

// The sums of graphPairs for points run.i onwards over the tree run.t, stopping once the clock
// passes `deadline` (0: never); run.i is where the next call goes on.
function _graphPairsRun(run, X, Y, FP, N, cap, pushCap, SX, SY, PX, PY, deadline) {
  var PAD = PHYS_PAD, REPEL = PHYS_REPEL, sqrt = Math.sqrt;
  var t = run.t;
  var stack = new Int32Array(64 + 4 * 64), maxPush = run.maxPush;
  var cx = t.cx, cy = t.cy, cnt = t.cnt, fpm = t.fpm, qxx = t.qxx, qyy = t.qyy, qxy = t.qxy, x0 = t.x0, y0 = t.y0,
    x1 = t.x1, y1 = t.y1, sz2 = t.sz2, kids = t.kids, leaf = t.leaf, idx = t.idx, start = t.start, end = t.end;
  for (var i = run.i; i < N; i++) {
    if (deadline && (i & 63) === 0 && i > run.i && graphNow() >= deadline) break;
    var xi = X[i], yi = Y[i], fi = FP[i], sx = 0, sy = 0, px = 0, py = 0, sp = 0;
    stack[sp++] = 0;
    while (sp > 0) {
      var c = stack[--sp];
      var dx = xi - cx[c], dy = yi - cy[c], D2 = dx * dx + dy * dy;
      if (sz2[c] < D2) {
        // Small enough for its distance; taken whole unless any of its notes could overlap i,
        // whose pairs are then taken exactly.
        var ex = xi < x0[c] ? x0[c] - xi : xi > x1[c] ? xi - x1[c] : 0;
        var ey = yi < y0[c] ? y0[c] - yi : yi > y1[c] ? yi - y1[c] : 0;
        var near = fi + fpm[c] + PAD;
        if (ex * ex + ey * ey >= near * near) {
          var inv2 = 1 / D2, i3 = inv2 / sqrt(D2), i5 = i3 * inv2;
          var qx = qxx[c] * dx + qxy[c] * dy, qy = qxy[c] * dx + qyy[c] * dy;
          var rqr = (dx * qx + dy * qy) * 2.5 * i5 * inv2, cn = cnt[c] * i3;
          sx += REPEL * (cn * dx - qx * i5 + rqr * dx);
          sy += REPEL * (cn * dy - qy * i5 + rqr * dy);
          continue;
        }
      }
      if (leaf[c]) {
        for (var q = start[c], e = end[c]; q < e; q++) {
          var j = idx[q];
          if (j === i) continue;
          var ddx = xi - X[j], ddy = yi - Y[j];
          var d = sqrt(ddx * ddx + ddy * ddy);
          if (d === 0) d = 0.1;
          var m = fi + FP[j] + PAD, ff, u;
          if (d < m) {
            ff = 4 * (m - d);
            if (ff > pushCap) ff = pushCap;
            if (ff > maxPush) maxPush = ff;
            u = ff / d;
            px += ddx * u; py += ddy * u;
          } else {
            ff = REPEL / (d * d);
            if (ff > cap) ff = cap;
            u = ff / d;
            sx += ddx * u; sy += ddy * u;
          }
        }
      } else {
        if (sp + 4 > stack.length) { var s2 = new Int32Array(stack.length * 2); s2.set(stack); stack = s2; }
        var k4 = c * 4;
        for (var kq = 0; kq < 4; kq++) { var ch = kids[k4 + kq]; if (ch >= 0) stack[sp++] = ch; }
      }
    }
    SX[i] += sx; SY[i] += sy; PX[i] += px; PY[i] += py;
  }
  run.i = i;
  run.maxPush = maxPush;
}

// ---- The seed -----------------------------------------------------------------------------------
// Undirected neighbour lists among the given notes (indices), from adj.
function _seedNeighbours(list, at) {
  var nb = [];
  for (var i = 0; i < list.length; i++) nb.push(new Set());
  for (var a = 0; a < list.length; a++) {
    var s = adj.get(list[a].id);
    if (!s) continue;
    s.forEach(function (t) {
      var b = at.get(t);
      if (b === undefined || b === a) return;
      nb[a].add(b);
      nb[b].add(a);
    });
  }
  return nb.map(function (s) { return Int32Array.from(s); });
}

// The seed's state for the given notes: positions on the start ring, footprints, neighbours and
// folder anchors. Exposed so tests can step it.
function seedState(list, lc) {
  var S = _seedStart(list);
  _seedFill(S, list, lc);
  return S;
}

// The start ring alone: footprints, neighbours and anchors come in _seedFill.
function _seedStart(list) {
  var N = list.length;
  var S = { N: N, X: new Float64Array(N), Y: new Float64Array(N), VX: new Float64Array(N), VY: new Float64Array(N),
    FP: new Float64Array(N), nb: null, anchor: null, pad: PHYS_PAD, sqrt: Math.sqrt };
  var R0 = 80 + 30 * Math.sqrt(N);
  for (var i = 0; i < N; i++) {
    var a = 2 * Math.PI * i / N;
    S.X[i] = R0 * Math.cos(a) + (Math.random() * 20 - 10);
    S.Y[i] = R0 * Math.sin(a) + (Math.random() * 20 - 10);
  }
  return S;
}

function _seedFill(S, list, lc) {
  var N = list.length, maxLC = 1, at = new Map();
  list.forEach(function (n) { var c = lc.get(n.id) || 0; if (c > maxLC) maxLC = c; });
  for (var i = 0; i < N; i++) {
    var n = list[i];
    at.set(n.id, i);
    S.FP[i] = labelFootprintRadius(_graphTitle(n), nodeRadius(n.id, lc.get(n.id) || 0, maxLC));
  }
  S.nb = _seedNeighbours(list, at);
  var items = list.map(function (n, k) { return { folder: noteFolder(n), fp: S.FP[k], k: k }; });
  var plan = graphFolderPlan(items);
  if (plan) {
    S.anchor = new Array(N);
    plan.forEach(function (p) { p.members.forEach(function (m) { S.anchor[m.k] = p.anchor; }); });
  }
}

// One of the seed's iterations; `pairs` is graphPairs or graphPairsExact.
function seedIteration(S, it, pairs) {
  var SX = new Float64Array(S.N), SY = new Float64Array(S.N);
  S.VX.fill(0); S.VY.fill(0);
  (pairs || graphPairs)(S.X, S.Y, S.FP, S.N, PHYS_SEED_CAP, Infinity, SX, SY, S.VX, S.VY);
  _seedIterationEnd(S, it, SX, SY);
}

// The same iteration in pieces that stop at `deadline`: true once it is done.
function _seedIterationStep(S, it, job, deadline) {
  var N = S.N;
  if (!job.iter) {
    S.VX.fill(0); S.VY.fill(0);
    job.iter = { t: _bhTree(S.X, S.Y, N, S.FP), i: 0, maxPush: 0, SX: new Float64Array(N), SY: new Float64Array(N) };
  }
  var r = job.iter;
  _graphPairsRun(r, S.X, S.Y, S.FP, N, PHYS_SEED_CAP, Infinity, r.SX, r.SY, S.VX, S.VY, deadline);
  if (r.i < N) return false;
  _seedIterationEnd(S, it, r.SX, r.SY);
  job.iter = null;
  return true;
}

// Springs, steering, centring and the move that end an iteration, after its pair sums.
function _seedIterationEnd(S, it, SX, SY) {
  var N = S.N, X = S.X, Y = S.Y, VX = S.VX, VY = S.VY, cooling = 1 - it / PHYS_ITERS;
  var IDEAL = PHYS_IDEAL, ATTRACT = PHYS_ATTRACT, CENTER = PHYS_CENTER, CLUSTER = PHYS_CLUSTER_SEED, DAMP = PHYS_DAMP;
  for (var i = 0; i < N; i++) {
    VX[i] += SX[i] * cooling;
    VY[i] += SY[i] * cooling;
    var nb = S.nb[i], lx = 0, ly = 0;
    for (var k = 0; k < nb.length; k++) {
      var b = nb[k], dx = X[b] - X[i], dy = Y[b] - Y[i];
      var d = Math.sqrt(dx * dx + dy * dy);
      if (d === 0) d = 0.1;
      var f = (d - IDEAL) * ATTRACT;
      lx += dx / d * f;
      ly += dy / d * f;
    }
    var lm = Math.sqrt(lx * lx + ly * ly);
    if (lm > PHYS_SEED_CAP) { lx *= PHYS_SEED_CAP / lm; ly *= PHYS_SEED_CAP / lm; }
    VX[i] += lx;
    VY[i] += ly;
    if (S.anchor) {
      VX[i] += (S.anchor[i].x - X[i]) * CLUSTER;
      VY[i] += (S.anchor[i].y - Y[i]) * CLUSTER;
    }
    VX[i] += -X[i] * CENTER;
    VY[i] += -Y[i] * CENTER;
  }
  for (var j = 0; j < N; j++) {
    X[j] += VX[j] * DAMP;
    Y[j] += VY[j] * DAMP;
  }
}

// One overlap pass exactly as the plain double loop over pairs (i < j) would make it, each move
// seen by the pairs after it; returns whether it found an overlap.
function seedOverlapPassExact(S) {
  var N = S.N, found = false;
  for (var i = 0; i < N; i++) {
    for (var j = i + 1; j < N; j++) if (_overlapPair(S, i, j)) found = true;
  }
  return found;
}

function _overlapPair(S, i, j) {
  var X = S.X, Y = S.Y;
  var dx = X[i] - X[j], dy = Y[i] - Y[j];
  var d = S.sqrt(dx * dx + dy * dy);
  if (d === 0) d = 0.1;
  var m = S.FP[i] + S.FP[j] + S.pad;
  if (d >= m) return false;
  var mv = (m - d) / 2, ux = dx / d, uy = dy / d;
  X[i] += ux * mv; Y[i] += uy * mv;
  X[j] -= ux * mv; Y[j] -= uy * mv;
  return true;
}

// The same pass through a grid: for each i, the later j that can be within reach, in order.
// The grid follows every move (a cell holds its indices ascending), so the only bound needed is
// on i's own moves during its pairs: past `slack`, i's remaining partners are gathered again
// around where it now is. Cells are half the largest separation wide; the border cells reach
// out without end, so a note that left the grid's box is still found.
var _overlapStats = { requeries: 0 };

function seedOverlapPass(S) {
  if (S.N < 64) return seedOverlapPassExact(S);
  var pass = _overlapPassRunner(S);
  pass.run(0);
  return pass.found();
}

// One overlap pass that can stop at a deadline and go on later: run(deadline) is true once the
// pass is done (deadline 0: never stop), found() whether it found an overlap.
function _overlapPassRunner(S) {
  var N = S.N, X = S.X, Y = S.Y, FP = S.FP, found = false;
  var maxFp = 0, mnx = Infinity, mny = Infinity, mxx = -Infinity, mxy = -Infinity;
  for (var k = 0; k < N; k++) {
    if (FP[k] > maxFp) maxFp = FP[k];
    if (X[k] < mnx) mnx = X[k]; if (X[k] > mxx) mxx = X[k];
    if (Y[k] < mny) mny = Y[k]; if (Y[k] > mxy) mxy = Y[k];
  }
  var G = 2 * maxFp + PHYS_PAD, C = G / 2, slack = G / 2, floor = Math.floor;
  var gx0 = floor(mnx / C) - 2, gy0 = floor(mny / C) - 2;
  var cols = floor(mxx / C) - gx0 + 3, rows = floor(mxy / C) - gy0 + 3;
  var cells = new Array(cols * rows), cellOf = new Int32Array(N), cand = new Int32Array(N);
  function cellAt(x, y) {
    var a = floor(x / C) - gx0, b = floor(y / C) - gy0;
    a = a < 0 ? 0 : a >= cols ? cols - 1 : a;
    b = b < 0 ? 0 : b >= rows ? rows - 1 : b;
    return a * rows + b;
  }
  for (var p = 0; p < N; p++) {
    var c0 = cellOf[p] = cellAt(X[p], Y[p]);
    (cells[c0] || (cells[c0] = [])).push(p);
  }
  function follow(q) {
    var to = cellAt(X[q], Y[q]), from = cellOf[q];
    if (to === from) return;
    var src = cells[from];
    src.splice(src.indexOf(q), 1);
    var dst = cells[to] || (cells[to] = []), at = dst.length;
    while (at > 0 && dst[at - 1] > q) at--;
    dst.splice(at, 0, q);
    cellOf[q] = to;
  }
  // The partners after `after` that can be within reach of i while it stays within slack.
  function gather(i, after) {
    var ix = X[i], iy = Y[i], R = FP[i] + maxFp + PHYS_PAD + slack, R2 = R * R, n = 0;
    var a0 = floor((ix - R) / C) - gx0, a1 = floor((ix + R) / C) - gx0;
    var b0 = floor((iy - R) / C) - gy0, b1 = floor((iy + R) / C) - gy0;
    a0 = a0 < 0 ? 0 : a0 >= cols ? cols - 1 : a0; a1 = a1 < 0 ? 0 : a1 >= cols ? cols - 1 : a1;
    b0 = b0 < 0 ? 0 : b0 >= rows ? rows - 1 : b0; b1 = b1 < 0 ? 0 : b1 >= rows ? rows - 1 : b1;
    for (var a = a0; a <= a1; a++) {
      var lx = a === 0 ? -Infinity : (a + gx0) * C, hx = a === cols - 1 ? Infinity : (a + gx0 + 1) * C;
      var ex = ix < lx ? lx - ix : ix > hx ? ix - hx : 0;
      for (var b = b0; b <= b1; b++) {
        var ly = b === 0 ? -Infinity : (b + gy0) * C, hy = b === rows - 1 ? Infinity : (b + gy0 + 1) * C;
        var ey = iy < ly ? ly - iy : iy > hy ? iy - hy : 0;
        if (ex * ex + ey * ey >= R2) continue;
        var list = cells[a * rows + b];
        if (!list) continue;
        for (var t = list.length - 1; t >= 0 && list[t] > after; t--) cand[n++] = list[t];
      }
    }
    var out = cand.subarray(0, n);
    out.sort();
    return out;
  }
  var i = 0;
  function one() {
    var ix = X[i], iy = Y[i], list = gather(i, i);
    for (var q = 0; q < list.length; q++) {
      var j = list[q];
      if (!_overlapPair(S, i, j)) continue;
      found = true;
      follow(i);
      follow(j);
      var mx = X[i] - ix, my = Y[i] - iy;
      if (mx * mx + my * my > slack * slack && q + 1 < list.length) {
        _overlapStats.requeries++;
        ix = X[i]; iy = Y[i];
        list = gather(i, j);
        q = -1;
      }
    }
  }
  return {
    run: function (deadline) {
      for (var from = i; i < N - 1; i++) {
        if (deadline && (i & 63) === 0 && i > from && graphNow() >= deadline) return false;
        one();
      }
      return true;
    },
    found: function () { return found; }
  };
}

function buildForceLayout(list, lc) {
  var out = new Map();
  // Every note already placed: the seed's positions would be dropped.
  var all = list.every(function (n) { return simState.has(n.id); });
  if (all) {
    list.forEach(function (n) { var s = simState.get(n.id); out.set(n.id, { q: s.x / HEX_STEP, r: s.y / HEX_STEP, ring: 0 }); });
    return out;
  }
  var t0 = graphNow(), S = _seedStart(list);
  _graphSeedWorkMs = 0;
  _graphSeedDrop();
  if (S.N >= GRAPH_SEED_SLICE_MIN) {
    // Many notes: they start on the ring; the rest of the seed's state is made at a turn of the
    // loop after this task, and the seed runs in a worker or in slices.
    var fresh = new Set();
    list.forEach(function (n) { if (!simState.has(n.id)) fresh.add(n.id); });
    _graphSeedJob = { S: S, ids: list.map(function (n) { return n.id; }), fresh: fresh, it: 0, pass: 0,
      fill: { list: list, lc: lc }, worker: null, noWorker: false, moved: false, finished: false,
      workerMs: 0, iterMs: 0, overlapMs: 0, pageMs: graphNow() - t0 };
    _graphSeedWorkMs = _graphSeedJob.pageMs;
    // Not in the build's own task: the two would hold the page as one.
    var job = _graphSeedJob;
    job.fillWait = true;
    setTimeout(function () { job.fillWait = false; }, 0);
  } else {
    _seedFill(S, list, lc);
    for (var it = 0; it < PHYS_ITERS; it++) seedIteration(S, it, graphPairs);
    for (var pass = 0; pass < PHYS_OVERLAP_PASSES; pass++) if (!seedOverlapPass(S)) break;
    _graphSeedWorkMs = graphNow() - t0;
  }
  for (var i = 0; i < S.N; i++) out.set(list[i].id, { q: S.X[i] / HEX_STEP, r: S.Y[i] / HEX_STEP, ring: 0 });
  return out;
}

// ---- The seed over frames or in a worker --------------------------------------------------------
// A seed of many notes would hold the page for seconds. It runs in a worker, which sends the
// positions back as the picture forms; where no worker can start it runs from the drawing loop a
// slice per frame instead. Either way the node count tells how far it is and the live step waits
// until it is done; both run the same iterations and passes, so they end at the same positions.
var GRAPH_SEED_SLICE_MIN = 1000; // notes from which the seed leaves the build
var GRAPH_SEED_SLICE_MS = 30;    // working time per frame when the page runs it
var GRAPH_SEED_WORKER_URL = 'app/graph_seed_worker.js';
var graphSeedWorkerOn = true;    // off: the page runs every seed itself
var _graphSeedJob = null;        // {S, ids, fresh: ids the seed places, it, pass, worker, ...}
var _graphSeedWorkMs = 0;        // working time of the last seed, page and worker summed
var _graphSeedSeq = 0;
var _graphSeedStats = null;      // the last seed's times: {pageMs, workerMs, iterMs, overlapMs}

function graphSeedBusy() { return _graphSeedJob !== null; }

// What the worker needs of a seed's state, in typed arrays: neighbour lists flattened, anchors
// as two coordinate arrays.
function graphSeedMessage(S, it, pass, seq) {
  var N = S.N, start = new Int32Array(N + 1), total = 0;
  for (var i = 0; i < N; i++) { start[i] = total; total += S.nb[i].length; }
  start[N] = total;
  var list = new Int32Array(total);
  for (var k = 0; k < N; k++) list.set(S.nb[k], start[k]);
  var AX = null, AY = null;
  if (S.anchor) {
    AX = new Float64Array(N); AY = new Float64Array(N);
    for (var a = 0; a < N; a++) { AX[a] = S.anchor[a].x; AY[a] = S.anchor[a].y; }
  }
  return { seq: seq, it: it, pass: pass, N: N, X: Float64Array.from(S.X), Y: Float64Array.from(S.Y),
    FP: Float64Array.from(S.FP), nbStart: start, nbList: list, AX: AX, AY: AY };
}

// The seed's state again from such a message.
function graphSeedStateFrom(m) {
  var N = m.N, nb = new Array(N), anchor = null;
  for (var i = 0; i < N; i++) nb[i] = m.nbList.subarray(m.nbStart[i], m.nbStart[i + 1]);
  if (m.AX) {
    anchor = new Array(N);
    for (var a = 0; a < N; a++) anchor[a] = { x: m.AX[a], y: m.AY[a] };
  }
  return { N: N, X: m.X, Y: m.Y, VX: new Float64Array(N), VY: new Float64Array(N), FP: m.FP, nb: nb,
    anchor: anchor, pad: PHYS_PAD, sqrt: Math.sqrt };
}

// Starts a worker on the job from where it stands; false when none can start.
function _graphSeedWorkerStart(job) {
  if (!graphSeedWorkerOn || typeof Worker !== 'function') return false;
  var w;
  try {
    w = new Worker(GRAPH_SEED_WORKER_URL);
  } catch (e) {
    return false;
  }
  var seq = ++_graphSeedSeq, base = job.workerMs, baseIter = job.iterMs, baseOverlap = job.overlapMs;
  job.worker = w;
  w.onmessage = function (e) {
    var m = e.data || {};
    if (job.worker !== w || m.seq !== seq) return;
    job.S.X.set(m.X);
    job.S.Y.set(m.Y);
    job.it = m.it;
    job.pass = m.pass;
    job.workerMs = base + m.workMs;
    job.iterMs = baseIter + m.iterMs;
    job.overlapMs = baseOverlap + m.overlapMs;
    job.moved = true;
    if (m.done) {
      job.finished = true;
      _graphSeedWorkerStop(job);
    }
  };
  // A worker that fails goes; the page goes on in slices from its last picture.
  w.onerror = function (e) {
    if (e && e.preventDefault) e.preventDefault();
    if (job.worker !== w) return;
    logError('Graph layout worker failed:', e && e.message);
    _graphSeedWorkerStop(job);
    job.noWorker = true;
  };
  var msg = graphSeedMessage(job.S, job.it, job.pass, seq);
  var send = [msg.X.buffer, msg.Y.buffer, msg.FP.buffer, msg.nbStart.buffer, msg.nbList.buffer];
  if (msg.AX) send.push(msg.AX.buffer, msg.AY.buffer);
  w.postMessage(msg, send);
  return true;
}

function _graphSeedWorkerStop(job) {
  if (!job || !job.worker) return;
  job.worker.terminate();
  job.worker = null;
}

// Ends the seed's worker, if one runs; the seed stays where it got to and goes on when the
// drawing loop runs again.
function graphSeedPause() {
  _graphSeedWorkerStop(_graphSeedJob);
}

// Drops a running seed (a new one replaces it).
function _graphSeedDrop() {
  _graphSeedWorkerStop(_graphSeedJob);
  _graphSeedJob = null;
}

// One slice of the seed on the page; true once it is done.
function _graphSeedSlice(job, deadline) {
  var S = job.S, done = false;
  // Iterations and passes are cut at the deadline too, so no slice runs much past it.
  while (!done) {
    if (job.it < PHYS_ITERS) {
      if (_seedIterationStep(S, job.it, job, deadline)) job.it++;
    } else if (job.pass < PHYS_OVERLAP_PASSES) {
      if (!job.ov) job.ov = _overlapPassRunner(S);
      if (job.ov.run(deadline)) {
        job.pass++;
        if (!job.ov.found()) done = true;
        job.ov = null;
      }
    }
    if (job.it >= PHYS_ITERS && job.pass >= PHYS_OVERLAP_PASSES) done = true;
    if (graphNow() >= deadline) break;
  }
  return done;
}

// One turn of the running seed: a slice on the page, or the worker's latest picture taken in;
// true when it moved the picture.
function graphSeedStep(budgetMs) {
  var job = _graphSeedJob;
  if (!job || !graphUsesPhysics()) return false;
  var S = job.S, t0 = graphNow(), done;
  if (job.fill) {
    if (job.fillWait) return false;
    _seedFill(S, job.fill.list, job.fill.lc);
    job.fill = null;
    if (!_graphSeedWorkerStart(job)) job.noWorker = true;
    job.pageMs += graphNow() - t0;
    return false;
  }
  if (!job.noWorker && !job.worker && !job.finished && !_graphSeedWorkerStart(job)) job.noWorker = true;
  if (job.worker || job.finished) {
    if (!job.moved) return false;
    job.moved = false;
    done = job.finished;
  } else {
    done = _graphSeedSlice(job, t0 + Math.max(budgetMs, 0.001));
  }
  // The dragged node stays under the pointer; notes gone from the vault are not placed again.
  var drag = draggedNode();
  for (var i = 0; i < S.N; i++) {
    var id = job.ids[i];
    if (!job.fresh.has(id) || !notes[id]) continue;
    var nd = nodes.get(id);
    if (nd && nd === drag) continue;
    if (nd) { nd.x = S.X[i]; nd.y = S.Y[i]; }
    var st = simState.get(id);
    if (st) { st.x = S.X[i]; st.y = S.Y[i]; st.vx = 0; st.vy = 0; }
    else simState.set(id, { x: S.X[i], y: S.Y[i], vx: 0, vy: 0 });
  }
  _followSources();
  job.pageMs += graphNow() - t0;
  _graphSeedWorkMs = job.pageMs + job.workerMs;
  _graphSeedStats = { pageMs: job.pageMs, workerMs: job.workerMs, iterMs: job.iterMs, overlapMs: job.overlapMs };
  var box = typeof document !== 'undefined' ? _byId('graph-node-count') : null;
  if (done) {
    _graphSeedJob = null;
    physicsWake(1);
    if (box) _graphCount(S.N);
  } else if (box) {
    var share = (job.it + job.pass) / (PHYS_ITERS + PHYS_OVERLAP_PASSES);
    box.textContent = S.N + ' nodes · laying out ' + Math.floor(100 * share) + '%';
  }
  return true;
}

// ---- Snap ---------------------------------------------------------------------------------------
function _noteNodes() {
  var out = [];
  nodes.forEach(function (nd) { if (!nd.isOverflow) out.push(nd); });
  return out;
}

function _placeNode(nd, p) {
  nd.x = p.x;
  nd.y = p.y;
  simState.set(nd.id, { x: p.x, y: p.y, vx: 0, vy: 0 });
}

function snapPhysicsLayout() {
  // The hex and radial cells are the picture: nothing to snap there.
  if (!graphUsesPhysics()) return;
  var list = _noteNodes();
  var plan = graphFolderPlan(list);
  if (plan) {
    plan.forEach(function (p) {
      p.members.forEach(function (nd, i) { _placeNode(nd, folderGridSlot(i, p.members.length, p.anchor, p.spacing)); });
    });
  }
  if (showOrphans) {
    var orphans = list.filter(function (nd) { return nd.isOrphan; });
    var op = graphOrphanPlan(orphans, list.length);
    orphans.forEach(function (nd, i) { _placeNode(nd, folderGridSlot(i, orphans.length, op.anchor, op.spacing)); });
  }
  _followSources();
  physicsWake();
  markGraph();
}

function _followSources() {
  nodes.forEach(function (nd) {
    if (!nd.isOverflow) return;
    var src = nodes.get(nd.sourceId);
    if (src) { nd.x = src.x + nd.dx; nd.y = src.y + nd.dy; }
  });
}

// ---- The live step ------------------------------------------------------------------------------
function _steer(list, i, target, slack, TX, TY) {
  var nd = list[i], dx = target.x - nd.x, dy = target.y - nd.y, d = Math.sqrt(dx * dx + dy * dy);
  if (d <= slack) return 0;
  var f = Math.min((d - slack) * PHYS_CLUSTER, PHYS_MAXF), sx = dx / d * f, sy = dy / d * f;
  TX[i] += sx;
  TY[i] += sy;
  return Math.max(Math.abs(sx), Math.abs(sy));
}

// `pairs` (the tree's sums, as graphPairs makes them, unless given) lets the tests run the step
// with the plain sum.
function physicsTick(pairs) {
  var job = physicsTickBegin();
  if (typeof job === 'boolean') return job;
  if (typeof pairs === 'function') job.run.maxPush = pairs(job.X, job.Y, job.FP, job.N, PHYS_MAXF, PHYS_MAXF, job.SX, job.SY, job.PX, job.PY);
  else physicsTickPart(job, 0);
  return physicsTickEnd(job);
}

// The live step in parts, for a large graph's page to answer between them: physicsTickBegin()
// takes the positions (false where there is nothing to step), each physicsTickPart(job,
// deadline) sums pairs until the clock passes `deadline` (0: never) and is true once all are
// summed, and physicsTickEnd(job) moves the notes as physicsTick() would from those positions.
// A step whose graph was rebuilt meanwhile moves nothing; a node held by then is held still.
function physicsTickBegin() {
  if (!graphUsesPhysics() || _graphSeedJob) return false;
  var list = _noteNodes(), drag = draggedNode();
  if (asleep && !drag) return false;
  var N = list.length;
  if (N < 2) { _followSources(); return false; }
  var X = new Float64Array(N), Y = new Float64Array(N), FP = new Float64Array(N);
  for (var i = 0; i < N; i++) {
    var nd = list[i];
    X[i] = nd.x; Y[i] = nd.y;
    FP[i] = nd.fp != null ? nd.fp : graphFootprint(nd);
  }
  return { list: list, nodes: nodes, N: N, X: X, Y: Y, FP: FP,
    SX: new Float64Array(N), SY: new Float64Array(N), PX: new Float64Array(N), PY: new Float64Array(N),
    run: { t: N < 64 ? null : _bhTree(X, Y, N, FP), i: 0, maxPush: 0 } };
}

function physicsTickPart(job, deadline) {
  var r = job.run;
  if (r.i >= job.N) return true;
  if (!r.t) {
    r.maxPush = graphPairsExact(job.X, job.Y, job.FP, job.N, PHYS_MAXF, PHYS_MAXF, job.SX, job.SY, job.PX, job.PY);
    r.i = job.N;
    return true;
  }
  _graphPairsRun(r, job.X, job.Y, job.FP, job.N, PHYS_MAXF, PHYS_MAXF, job.SX, job.SY, job.PX, job.PY, deadline);
  return r.i >= job.N;
}

function physicsTickEnd(job) {
  if (job.nodes !== nodes) return false;
  var list = job.list, N = job.N, X = job.X, Y = job.Y, FP = job.FP, SX = job.SX, SY = job.SY, PX = job.PX, PY = job.PY;
  var drag = draggedNode(), maxPush = job.run.maxPush;
  var TX = new Float64Array(N), TY = new Float64Array(N), at = new Map();
  for (var i = 0; i < N; i++) at.set(list[i].id, i);
  var LX = new Float64Array(N), LY = new Float64Array(N);
  for (var e = 0; e < edges.length; e++) {
    var a = at.get(edges[e].a), b = at.get(edges[e].b);
    if (a === undefined || b === undefined) continue;
    var dx = X[b] - X[a], dy = Y[b] - Y[a], d = Math.sqrt(dx * dx + dy * dy);
    if (d === 0) d = 0.1;
    var f = (d - PHYS_IDEAL) * PHYS_ATTRACT, fx = dx / d * f, fy = dy / d * f;
    LX[a] += fx; LY[a] += fy; LX[b] -= fx; LY[b] -= fy;
  }
  for (var l = 0; l < N; l++) {
    var lm = Math.sqrt(LX[l] * LX[l] + LY[l] * LY[l]), sc = lm > PHYS_MAXF ? PHYS_MAXF / lm : 1;
    SX[l] += LX[l] * sc;
    SY[l] += LY[l] * sc;
  }
  var maxSteer = 0;
  var plan = graphFolderPlan(list.map(function (n, k) { return { folder: n.folder, fp: FP[k], k: k }; }));
  if (plan) {
    plan.forEach(function (p) {
      var slack = p.half + 0.5 * HEX_STEP;
      p.members.forEach(function (m) {
        var s = _steer(list, m.k, p.anchor, slack, TX, TY);
        if (s > maxSteer) maxSteer = s;
      });
    });
  }
  if (showOrphans) {
    var orphans = [];
    for (var o = 0; o < N; o++) if (list[o].isOrphan) orphans.push({ k: o, fp: FP[o] });
    var op = graphOrphanPlan(orphans, N), oslack = op.half + 0.5 * HEX_STEP;
    orphans.forEach(function (m, idx) {
      var s = _steer(list, m.k, folderGridSlot(idx, orphans.length, op.anchor, op.spacing), oslack, TX, TY);
      if (s > maxSteer) maxSteer = s;
    });
  }
  for (var c = 0; c < N; c++) {
    var node = list[c], st = simState.get(node.id);
    if (!st) simState.set(node.id, st = { x: node.x, y: node.y, vx: 0, vy: 0 });
    if (node === drag) {
      st.vx = 0; st.vy = 0;
    } else {
      st.vx = (st.vx + (SX[c] - X[c] * PHYS_CENTER) * alpha + PX[c] + TX[c]) * PHYS_DAMP;
      st.vy = (st.vy + (SY[c] - Y[c] * PHYS_CENTER) * alpha + PY[c] + TY[c]) * PHYS_DAMP;
      node.x += st.vx;
      node.y += st.vy;
    }
    st.x = node.x;
    st.y = node.y;
  }
  _followSources();
  var now = graphNow();
  if (drag) {
    _settleSince = now;
  } else {
    alpha *= 0.94;
    settleClock++;
  }
  if (!drag && ((alpha < 0.01 && maxPush < 0.5 && maxSteer < 0.3) || settleClock > MAX_SETTLE_FRAMES ||
      now - _settleSince > MAX_SETTLE_MS)) {
    simState.forEach(function (s) { s.vx = 0; s.vy = 0; });
    asleep = true;
    // This frame's moves still have to be seen.
    markGraph();
    return false;
  }
  asleep = false;
  return true;
}
