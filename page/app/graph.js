// The graph overlay's model: which notes become nodes, which connections become edges, node
// sizes and label footprints, the display filters and the one-shot hex and radial layouts. The
// force layout and its physics live in graph_physics.js, drawing and the mouse in graph_view.js.
// Everything here is page memory only.

var HEX_SIZE = 28;
var HEX_GAP = 2;
var HEX_STEP = 2 * HEX_SIZE + HEX_GAP; // 58
var MAX_RING_LINKS = 6;

// Display settings (the overlay's head controls); reset only by a reload.
var graphLayout = 'hex';
var depthLimit = 3;
var typeFilter = '';
var showOrphans = false;
var groupByFolder = false;

// Maps, not plain objects: an id such as "42" would otherwise be listed first.
var nodes = new Map();   // id -> node, in drawing order
var edges = [];          // {a, b, col, dashed, label}
var adj = new Map();     // note id -> Set of target ids (wiki links in body order, then relationships)
var inbound = new Map(); // note id -> inbound weight
var dirty = false;       // the picture needs drawing

var GRAPH_LINK_COL = 'rgba(107,79,24,0.7)';
var GRAPH_REL_FALLBACK_COL = '#8a7aee';

function markGraph() { dirty = true; }

function _graphTitle(n) {
  return n && typeof n.title === 'string' && n.title !== '' ? n.title : 'Untitled';
}

function _graphType(n) {
  return n && typeof n.type === 'string' && hasOwn(TYPES, n.type) ? n.type : 'note';
}

function graphTypeColor(type) {
  return hasOwn(TYPES, type) ? TYPES[type].color : TYPES.note.color;
}

// The label drawn for a title: its first 14 code points and "…" when it has more than 16.
function graphLabel(title) {
  var t = typeof title === 'string' && title !== '' ? title : 'Untitled';
  if (t.length <= 16) return t;
  var cut = codePointEnd(t, 14);
  return codePointEnd(t, 2, cut) < t.length ? t.slice(0, cut) + '…' : t;
}

function graphNodeFont(r, bold) {
  return (bold ? 'bold ' : '') + Math.round(9 + 0.15 * r) + "px 'Source Serif 4', Georgia, serif";
}

var GRAPH_ABOVE_FONT = '10px Inter';
var GRAPH_ABOVE_FONT_BOLD = 'bold 10px Inter';

// Text widths, measured once per font and text until the fonts change.
var _graphMeasureCtx = null;
var _graphMeasureFont = '';
var _graphWidths = new Map(); // font -> Map of text -> width

function graphMeasure(font, text) {
  var byText = _graphWidths.get(font);
  if (!byText) _graphWidths.set(font, byText = new Map());
  var w = byText.get(text);
  if (w !== undefined) return w;
  if (!_graphMeasureCtx && typeof document !== 'undefined') {
    var c = document.createElement('canvas');
    _graphMeasureCtx = c && typeof c.getContext === 'function' ? c.getContext('2d') : null;
  }
  if (_graphMeasureCtx) {
    // Setting the font parses it again: only when it changes.
    if (_graphMeasureFont !== font) { _graphMeasureCtx.font = font; _graphMeasureFont = font; }
    w = _graphMeasureCtx.measureText(text).width;
  } else {
    // No canvas to measure with: a rough width from the font size.
    var px = parseFloat(/(\d+(?:\.\d+)?)px/.exec(font)[1]);
    w = Array.from(text).length * px * 0.55;
  }
  byText.set(text, w);
  return w;
}

function graphFontsChanged() {
  _graphWidths.clear();
  _graphFpCache.clear();
  nodes.forEach(function (nd) { if (!nd.isOverflow) graphFootprint(nd); });
  markGraph();
}

if (typeof document !== 'undefined' && document.fonts && typeof document.fonts.addEventListener === 'function') {
  document.fonts.addEventListener('loadingdone', graphFontsChanged);
}

function nodeRadius(id, lc, maxLC) {
  return HEX_SIZE * (0.55 + 0.75 * lc / Math.max(1, maxLC)) + (starred.has(id) ? 3 : 0);
}

function labelFootprintRadius(title, r) {
  var label = graphLabel(title);
  return _labelFootprint(label, r, graphMeasure(graphNodeFont(r, false), label) < 1.6 * r);
}

function _labelFootprint(label, r, inside) {
  if (inside) return r;
  var w = graphMeasure(GRAPH_ABOVE_FONT, label) / 2;
  return Math.max(r, Math.sqrt(w * w + (r + 8 + 6) * (r + 8 + 6)));
}

// A node's label, whether it fits inside the hexagon, and its footprint, kept on the node.
// Kept per note while its title and radius stay the same, until the fonts change.
var _graphFpCache = new Map(); // id -> {title, r, label, inside, fp}

function graphFootprint(nd) {
  var c = _graphFpCache.get(nd.id);
  if (!c || c.title !== nd.title || c.r !== nd.r) {
    var label = graphLabel(nd.title), inside = graphMeasure(graphNodeFont(nd.r, false), label) < 1.6 * nd.r;
    c = { title: nd.title, r: nd.r, label: label, inside: inside, fp: _labelFootprint(label, nd.r, inside) };
    if (!nd.isOverflow) _graphFpCache.set(nd.id, c);
  }
  nd.label = c.label;
  nd.inside = c.inside;
  nd.fp = c.fp;
  return nd.fp;
}

// Each note's wiki-link target slugs, once per occurrence, with the slugs of their parts before
// "#" beside them (bases: null without heading links): the vault index's while it holds this
// body, else scanned here, again only when the body changed.
var _graphLinkCache = new Map(); // id -> {body, slugs, bases}

function _graphLinkSlugs(n) {
  var known = noteLinkSlugs(n);
  if (known) return { slugs: known, bases: noteLinkBases(n) };
  var c = _graphLinkCache.get(n.id);
  if (c && c.body === n.body) return c;
  var slugs = [], bases = null;
  if (typeof n.body === 'string') {
    var ls = links(n.body);
    for (var i = 0; i < ls.length; i++) {
      slugs.push(slug(ls[i].t));
      var b = linkBaseSlug(ls[i].t);
      if (b !== null && !bases) bases = new Array(i).fill(null);
      if (bases) bases.push(b);
    }
  }
  c = { body: n.body, slugs: slugs, bases: bases };
  _graphLinkCache.set(n.id, c);
  return c;
}

// A note's relationships that name an existing other note: [{to, kind}].
function _graphRels(n) {
  var out = [];
  if (!Array.isArray(n.rels)) return out;
  for (var i = 0; i < n.rels.length; i++) {
    var r = n.rels[i];
    if (!r || typeof r !== 'object') continue;
    var to = r.toId;
    if (typeof to !== 'string' && typeof to !== 'number') continue;
    to = String(to);
    if (to === n.id || !hasOwn(notes, to)) continue;
    out.push({ to: to, kind: r.kind == null ? '' : String(r.kind) });
  }
  return out;
}

function relEdgeStyle(kind) {
  if (hasOwn(REL_DEFS, kind)) return { col: REL_DEFS[kind].color, label: REL_DEFS[kind].label };
  return { col: GRAPH_REL_FALLBACK_COL, label: kind };
}

// What a note's relationships are read from: each entry with its target and kind as they were.
function _graphRelSig(rels) {
  if (!Array.isArray(rels) || !rels.length) return null;
  var sig = [rels.length];
  for (var i = 0; i < rels.length; i++) {
    var r = rels[i];
    sig.push(r, r && typeof r === 'object' ? r.toId : undefined, r && typeof r === 'object' ? r.kind : undefined);
  }
  return sig;
}

function _graphSameRels(sig, rels) {
  if (sig === null) return !Array.isArray(rels) || !rels.length;
  if (!Array.isArray(rels) || rels.length !== sig[0]) return false;
  for (var i = 0, k = 1; i < rels.length; i++, k += 3) {
    var r = rels[i];
    if (r !== sig[k]) return false;
    if (r && typeof r === 'object' && (r.toId !== sig[k + 1] || r.kind !== sig[k + 2])) return false;
  }
  return true;
}

// The vault's connections, kept while no note, body, title or relationship changed (and the
// index has not moved): a settings change rebuilds from them without reading any note again.
//   list, ids: the live notes and their ids in order; at: id -> index; adj, inbound: as above;
//   targets[tStart[i] .. tStart[i + 1]): indices of adj's targets of note i in the set's order;
//   lc, orphan: per index;
//   edges: every edge in the build's order with its ends' indices in ea, eb.
var _graphConn = null;

function _graphConnCurrent(c) {
  if (!c || c.store !== notes || c.gen !== modelGen) return false;
  var i = 0, list = c.list, N = list.length;
  for (var id in notes) {
    var n = notes[id];
    if (!n) continue;
    if (i >= N || list[i] !== n || c.ids[i] !== id || c.body[i] !== n.body || c.title[i] !== n.title ||
      !_graphSameRels(c.rels[i], n.rels)) return false;
    i++;
  }
  return i === N;
}

// Adjacency and inbound weights over every live note, the link counts and the edges.
function graphAdjacency() {
  var idx = noteTitleIndex();
  if (_graphConnCurrent(_graphConn)) return _graphConn;
  var list = [], ids = [], at = new Map();
  for (var id in notes) {
    if (!notes[id]) continue;
    at.set(id, list.length);
    list.push(notes[id]);
    ids.push(id);
  }
  var N = list.length, A = new Map(), IN = new Map(), sets = new Array(N), inW = new Float64Array(N);
  var body = new Array(N), title = new Array(N), relSig = new Array(N);
  var E = [], ea = [], eb = [], seenLink = new Set(), seenRel = new Set();
  for (var s0 = 0; s0 < N; s0++) A.set(ids[s0], sets[s0] = new Set());
  // A connection of note a to note b (id `to`): the target, its weight, and an edge unless the
  // pair has one of this sort already (a relationship's when its style is given, else a link's).
  function connect(a, b, to, weight, seen, sty) {
    sets[a].add(to);
    inW[b] += weight;
    var key = a < b ? a * N + b : b * N + a;
    if (seen.has(key)) return;
    seen.add(key);
    E.push(sty ? { a: ids[a], b: to, col: sty.col, dashed: true, label: sty.label }
      : { a: ids[a], b: to, col: GRAPH_LINK_COL, dashed: false });
    ea.push(a);
    eb.push(b);
  }
  for (var a = 0; a < N; a++) {
    var n = list[a], self = ids[a];
    body[a] = n.body;
    title[a] = n.title;
    relSig[a] = _graphRelSig(n.rels);
    var ls = _graphLinkSlugs(n), slugs = ls.slugs, bases = ls.bases;
    for (var i = 0; i < slugs.length; i++) {
      var key = resolveLinkSlug(slugs[i], bases === null ? null : bases[i], idx);
      var t = key === null ? undefined : idx[key], b = t === undefined || t === self ? undefined : at.get(t);
      if (b !== undefined) connect(a, b, t, 1, seenLink, null);
    }
    var rels = _graphRels(n);
    for (var j = 0; j < rels.length; j++) {
      var to = rels[j].to, rb = at.get(to);
      if (rb === undefined) continue;
      connect(a, rb, to, 0.5, seenRel, relEdgeStyle(rels[j].kind));
    }
  }
  var lc = new Float64Array(N), orphan = new Uint8Array(N), tStart = new Int32Array(N + 1), total = 0;
  for (var k = 0; k < N; k++) {
    IN.set(ids[k], inW[k]);
    tStart[k] = total;
    total += sets[k].size;
    lc[k] = sets[k].size + inW[k];
    orphan[k] = sets[k].size === 0 && !(inW[k] > 0) ? 1 : 0;
  }
  tStart[N] = total;
  var targets = new Int32Array(total), m = 0;
  for (var k2 = 0; k2 < N; k2++) sets[k2].forEach(function (tid) { targets[m++] = at.get(tid); });
  _graphConn = {
    store: notes, gen: modelGen, list: list, ids: ids, at: at, body: body, title: title, rels: relSig,
    adj: A, inbound: IN, targets: targets, tStart: tStart, lc: lc, orphan: orphan,
    edges: E, ea: Int32Array.from(ea), eb: Int32Array.from(eb), rev: null
  };
  return _graphConn;
}

// Sources per target, for the depth filter's steps against the links.
function _graphReverse(A) {
  var rev = new Map();
  A.forEach(function (set, from) {
    set.forEach(function (to) {
      var s = rev.get(to);
      if (!s) rev.set(to, s = []);
      s.push(from);
    });
  });
  return rev;
}

function graphIsOrphan(id) {
  var s = adj.get(id);
  return (!s || s.size === 0) && !(inbound.get(id) > 0);
}

function graphLinkCount(id) {
  var s = adj.get(id);
  return (s ? s.size : 0) + (inbound.get(id) || 0);
}

// Notes reachable from `start` in at most `limit` steps along adj in either direction.
function _graphReach(start, limit, A, rev) {
  var seen = new Set([start]), frontier = [start];
  for (var step = 0; step < limit && frontier.length; step++) {
    var next = [];
    for (var i = 0; i < frontier.length; i++) {
      var f = frontier[i];
      var outs = A.get(f);
      if (outs) outs.forEach(function (t) { if (!seen.has(t)) { seen.add(t); next.push(t); } });
      var ins = rev.get(f) || [];
      for (var k = 0; k < ins.length; k++) if (!seen.has(ins[k])) { seen.add(ins[k]); next.push(ins[k]); }
    }
    frontier = next;
  }
  return seen;
}

// ---- Layouts ------------------------------------------------------------------------------------
// The items' places ordered by count, highest first, ties in their given order: grouped by
// count, so only the distinct counts are sorted.
function _graphOrderByCount(counts) {
  var n = counts.length, groups = new Map();
  for (var i = 0; i < n; i++) {
    var c = counts[i] || 0, g = groups.get(c);
    if (!g) groups.set(c, g = []);
    g.push(i);
  }
  var keys = Array.from(groups.keys()).sort(function (a, b) { return b - a; });
  var out = new Int32Array(n), m = 0;
  for (var k = 0; k < keys.length; k++) {
    var run = groups.get(keys[k]);
    for (var j = 0; j < run.length; j++) out[m++] = run[j];
  }
  return out;
}

var HEX_RING_DIRS = [[-1, 0], [-1, 1], [0, 1], [1, 0], [1, -1], [0, -1]];

// Cells of the hex layout for the items in `order`: Q, R (axial) and RING by item.
function _hexCells(order, Q, R, RING) {
  var n = order.length, i = 0;
  if (n) { Q[order[0]] = 0; R[order[0]] = 0; RING[order[0]] = 0; i = 1; }
  for (var k = 1; i < n; k++) {
    var q = k, r = -k;
    for (var d = 0; d < 6 && i < n; d++) {
      var dq = HEX_RING_DIRS[d][0], dr = HEX_RING_DIRS[d][1];
      for (var s = 0; s < k && i < n; s++) {
        var at = order[i++];
        Q[at] = q; R[at] = r; RING[at] = k;
        q += dq;
        r += dr;
      }
    }
  }
}

// Places of the radial layout, in world units of 58 px.
function _radialCells(order, Q, R, RING) {
  var n0 = order.length, i = 0;
  if (n0) { Q[order[0]] = 0; R[order[0]] = 0; RING[order[0]] = 0; i = 1; }
  for (var k = 1; i < n0; k++) {
    var n = 8 * k, rad = k * 2.8 * HEX_STEP, turn = k % 2 === 1 ? Math.PI / n : 0;
    for (var p = 0; p < n && i < n0; p++) {
      var a = 2 * Math.PI * p / n - Math.PI / 2 + turn, at = order[i++];
      Q[at] = rad * Math.cos(a) / HEX_STEP; R[at] = rad * Math.sin(a) / HEX_STEP; RING[at] = k;
    }
  }
}

function _layoutMap(list, lc, cells) {
  var counts = new Float64Array(list.length);
  for (var i = 0; i < list.length; i++) counts[i] = lc.get(list[i].id) || 0;
  var Q = new Float64Array(list.length), R = new Float64Array(list.length), RING = new Int32Array(list.length);
  var order = _graphOrderByCount(counts), out = new Map();
  cells(order, Q, R, RING);
  // In placing order.
  for (var j = 0; j < order.length; j++) {
    var k = order[j];
    out.set(list[k].id, { q: Q[k], r: R[k], ring: RING[k] });
  }
  return out;
}

function buildHexLayout(list, lc) {
  return _layoutMap(list, lc, _hexCells);
}

function buildRadialLayout(list, lc) {
  return _layoutMap(list, lc, _radialCells);
}

function graphUsesPhysics() {
  return graphLayout === 'force' || graphLayout === 'complete';
}

// ---- The build ----------------------------------------------------------------------------------
function buildGraph() {
  nodes = new Map();
  edges = [];
  var complete = graphLayout === 'complete';
  var depthWrap = _byId('gc-depth-wrap');
  if (depthWrap) depthWrap.style.display = complete ? 'none' : '';

  var g = graphAdjacency();
  adj = g.adj;
  inbound = g.inbound;

  var reach = null;
  if (!complete && depthLimit < 5 && active != null && liveNote(active)) {
    if (!g.rev) g.rev = _graphReverse(adj);
    reach = _graphReach(active, depthLimit, adj, g.rev);
  }
  var list = g.list, N = list.length, keep = new Uint8Array(N), kept = [], keptAt = [];
  var hiddenOrphans = 0;
  for (var i0 = 0; i0 < N; i0++) {
    var n = list[i0];
    if (typeFilter && n.type !== typeFilter) continue;
    if (reach && !reach.has(n.id)) continue;
    if (!complete && !showOrphans && g.orphan[i0]) { hiddenOrphans++; continue; }
    keep[i0] = 1;
    kept.push(n);
    keptAt.push(i0);
  }
  _graphOrphansNote(kept.length ? 0 : hiddenOrphans);
  if (!kept.length) {
    _graphLegend([]);
    _graphCount(0);
    markGraph();
    return;
  }

  var K = kept.length, counts = new Float64Array(K), maxLC = 1;
  for (var i = 0; i < K; i++) {
    var c = counts[i] = g.lc[keptAt[i]];
    if (c > maxLC) maxLC = c;
  }

  // Positions by kept place: Q, R in cells (hex) or units of 58 px, and the ring.
  var physics = graphUsesPhysics(), hex = !physics && graphLayout !== 'radial';
  var Q = new Float64Array(K), R = new Float64Array(K), RING = new Int32Array(K);
  if (!physics) {
    (hex ? _hexCells : _radialCells)(_graphOrderByCount(counts), Q, R, RING);
  } else if (!kept.every(function (n) { return simState.has(n.id); })) {
    var lc = new Map();
    for (var i1 = 0; i1 < K; i1++) lc.set(kept[i1].id, counts[i1]);
    var pos = buildForceLayout(kept, lc);
    for (var i2 = 0; i2 < K; i2++) {
      var p = pos.get(kept[i2].id);
      if (p) { Q[i2] = p.q; R[i2] = p.r; }
    }
  }
  var structural = false, ids = g.ids;

  for (var j = 0; j < K; j++) {
    var note = kept[j], at = keptAt[j];
    var x = hex ? HEX_STEP * (Q[j] + R[j] / 2) : HEX_STEP * Q[j];
    var y = hex ? HEX_STEP * R[j] * 0.866 : HEX_STEP * R[j];
    if (physics) {
      var st = simState.get(note.id);
      if (st) { x = st.x; y = st.y; }
      else { simState.set(note.id, { x: x, y: y, vx: 0, vy: 0 }); structural = true; }
    }
    var type = _graphType(note), l = g.lc[at];
    var nd = {
      id: note.id, x: x, y: y, r: nodeRadius(note.id, l, maxLC), col: graphTypeColor(type),
      title: _graphTitle(note), type: type, lc: l, isHub: l > 6, isOrphan: g.orphan[at] === 1,
      outlinks: [], overflowIds: [], ring: RING[j], folder: noteFolder(note), label: '', inside: false, fp: 0
    };
    graphFootprint(nd);
    for (var k = g.tStart[at], kEnd = g.tStart[at + 1]; k < kEnd; k++) {
      var tk = g.targets[k];
      if (!keep[tk]) continue;
      if (complete || nd.outlinks.length < MAX_RING_LINKS) nd.outlinks.push(ids[tk]);
      else nd.overflowIds.push(ids[tk]);
    }
    nodes.set(nd.id, nd);
    if (nd.overflowIds.length) {
      var dx = 2.2 * nd.r, dy = -1.2 * nd.r;
      nodes.set('__ov__' + nd.id, {
        id: '__ov__' + nd.id, x: nd.x + dx, y: nd.y + dy, dx: dx, dy: dy, r: 0.45 * HEX_SIZE, col: '#6B4F18',
        title: '+' + nd.overflowIds.length + ' more', isOverflow: true, sourceId: nd.id, overflowIds: nd.overflowIds.slice()
      });
    }
  }

  if (physics) {
    simState.forEach(function (v, sid) {
      if (!hasOwn(notes, sid) || !notes[sid]) { simState.delete(sid); structural = true; }
    });
    physicsWake(structural ? 1 : Math.max(alpha, 0.35));
  }

  // Every edge between two kept notes, in the order the connections made them.
  var E = g.edges, ea = g.ea, eb = g.eb;
  for (var e = 0; e < E.length; e++) if (keep[ea[e]] && keep[eb[e]]) edges.push(E[e]);

  if (panX === 0 && panY === 0) centreView();
  _graphLegend(kept);
  _graphCount(kept.length);
  markGraph();
}

// With nothing drawn but orphans hidden, the empty picture says why and offers to show them.
function _graphOrphansNote(hidden) {
  var box = _byId('graph-orphans-note'), text = _byId('graph-orphans-text');
  if (!box || !text) return;
  text.textContent = hidden === 1 ? '1 note without links is hidden — ' : hidden + ' notes without links are hidden — ';
  box.classList.toggle('show', hidden > 0);
}

function _graphCount(n) {
  var box = _byId('graph-node-count');
  if (box) box.textContent = n + (n === 1 ? ' node' : ' nodes');
}

function graphLegendEntries(kept) {
  var vt = visibleTypes(), seen = new Set(), out = [];
  for (var i = 0; i < kept.length; i++) {
    var t = kept[i].type;
    var key = typeof t === 'string' && hasOwn(vt, t) ? t : 'note';
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ type: key, label: TYPES[key].label, col: TYPES[key].color });
  }
  return out;
}

function _graphLegend(kept) {
  var box = _byId('graph-legend-types');
  if (!box) return;
  box.textContent = '';
  graphLegendEntries(kept).forEach(function (en) {
    var item = el('span', 'gl-item');
    var hexa = el('span', 'gl-hex');
    hexa.style.background = en.col;
    item.appendChild(hexa);
    item.appendChild(el('span', 'gl-label', en.label));
    box.appendChild(item);
  });
}
