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
  var cps = Array.from(t);
  return cps.length > 16 ? cps.slice(0, 14).join('') + '…' : t;
}

function graphNodeFont(r, bold) {
  return (bold ? 'bold ' : '') + Math.round(9 + 0.15 * r) + "px 'Source Serif 4', Georgia, serif";
}

var GRAPH_ABOVE_FONT = '10px Inter';
var GRAPH_ABOVE_FONT_BOLD = 'bold 10px Inter';

// Text widths, measured once per font and text until the fonts change.
var _graphMeasureCtx = null;
var _graphWidths = new Map();

function graphMeasure(font, text) {
  var key = font + '\n' + text;
  var w = _graphWidths.get(key);
  if (w !== undefined) return w;
  if (!_graphMeasureCtx && typeof document !== 'undefined') {
    var c = document.createElement('canvas');
    _graphMeasureCtx = c && typeof c.getContext === 'function' ? c.getContext('2d') : null;
  }
  if (_graphMeasureCtx) {
    _graphMeasureCtx.font = font;
    w = _graphMeasureCtx.measureText(text).width;
  } else {
    // No canvas to measure with: a rough width from the font size.
    var px = parseFloat(/(\d+(?:\.\d+)?)px/.exec(font)[1]);
    w = Array.from(text).length * px * 0.55;
  }
  _graphWidths.set(key, w);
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
  if (graphMeasure(graphNodeFont(r, false), label) < 1.6 * r) return r;
  var w = graphMeasure(GRAPH_ABOVE_FONT, label) / 2;
  return Math.max(r, Math.sqrt(w * w + (r + 8 + 6) * (r + 8 + 6)));
}

// A node's label, whether it fits inside the hexagon, and its footprint, kept on the node.
// Kept per note while its title and radius stay the same, until the fonts change.
var _graphFpCache = new Map(); // id -> {title, r, label, inside, fp}

function graphFootprint(nd) {
  var c = _graphFpCache.get(nd.id);
  if (!c || c.title !== nd.title || c.r !== nd.r) {
    var label = graphLabel(nd.title);
    c = { title: nd.title, r: nd.r, label: label, inside: graphMeasure(graphNodeFont(nd.r, false), label) < 1.6 * nd.r,
      fp: labelFootprintRadius(nd.title, nd.r) };
    if (!nd.isOverflow) _graphFpCache.set(nd.id, c);
  }
  nd.label = c.label;
  nd.inside = c.inside;
  nd.fp = c.fp;
  return nd.fp;
}

// Each note's wiki-link target slugs, once per occurrence, read again only when its body changed.
var _graphLinkCache = new Map(); // id -> {body, slugs}

function _graphLinkSlugs(n) {
  var c = _graphLinkCache.get(n.id);
  if (c && c.body === n.body) return c.slugs;
  var slugs = [];
  if (typeof n.body === 'string') {
    var ls = links(n.body);
    for (var i = 0; i < ls.length; i++) slugs.push(slug(ls[i].t));
  }
  _graphLinkCache.set(n.id, { body: n.body, slugs: slugs });
  return slugs;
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

// Adjacency and inbound weights over every live note. Also returns each note's resolved link
// targets (per occurrence) and relationships, for the build.
function graphAdjacency() {
  var idx = noteTitleIndex();
  var A = new Map(), IN = new Map(), linkTo = new Map(), relTo = new Map();
  for (var id in notes) {
    if (!notes[id]) continue;
    A.set(id, new Set());
    IN.set(id, 0);
  }
  for (var id2 in notes) {
    var n = notes[id2];
    if (!n) continue;
    var set = A.get(id2), lt = [];
    var slugs = _graphLinkSlugs(n);
    for (var i = 0; i < slugs.length; i++) {
      var t = idx[slugs[i]];
      if (t === undefined || t === id2 || !A.has(t)) continue;
      lt.push(t);
      set.add(t);
      IN.set(t, IN.get(t) + 1);
    }
    var rels = _graphRels(n);
    for (var j = 0; j < rels.length; j++) {
      set.add(rels[j].to);
      IN.set(rels[j].to, IN.get(rels[j].to) + 0.5);
    }
    linkTo.set(id2, lt);
    relTo.set(id2, rels);
  }
  return { adj: A, inbound: IN, linkTo: linkTo, relTo: relTo };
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
function _byLinkCount(list, lc) {
  var keyed = new Array(list.length);
  for (var i = 0; i < list.length; i++) keyed[i] = { n: list[i], c: lc.get(list[i].id) || 0, i: i };
  keyed.sort(function (a, b) { return b.c - a.c || a.i - b.i; });
  return keyed.map(function (k) { return k.n; });
}

var HEX_RING_DIRS = [[-1, 0], [-1, 1], [0, 1], [1, 0], [1, -1], [0, -1]];

function buildHexLayout(list, lc) {
  var out = new Map(), order = _byLinkCount(list, lc), i = 0;
  if (order.length) out.set(order[i++].id, { q: 0, r: 0, ring: 0 });
  for (var k = 1; i < order.length; k++) {
    var q = k, r = -k;
    for (var d = 0; d < 6 && i < order.length; d++) {
      for (var s = 0; s < k && i < order.length; s++) {
        out.set(order[i++].id, { q: q, r: r, ring: k });
        q += HEX_RING_DIRS[d][0];
        r += HEX_RING_DIRS[d][1];
      }
    }
  }
  return out;
}

function buildRadialLayout(list, lc) {
  var out = new Map(), order = _byLinkCount(list, lc), i = 0;
  if (order.length) out.set(order[i++].id, { q: 0, r: 0, ring: 0 });
  for (var k = 1; i < order.length; k++) {
    var n = 8 * k, R = k * 2.8 * HEX_STEP, turn = k % 2 === 1 ? Math.PI / n : 0;
    for (var p = 0; p < n && i < order.length; p++) {
      var a = 2 * Math.PI * p / n - Math.PI / 2 + turn;
      out.set(order[i++].id, { q: R * Math.cos(a) / HEX_STEP, r: R * Math.sin(a) / HEX_STEP, ring: k });
    }
  }
  return out;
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

  var kept = [];
  for (var id in notes) {
    var n = notes[id];
    if (!n) continue;
    if (typeFilter && n.type !== typeFilter) continue;
    if (!complete && !showOrphans && graphIsOrphan(id)) continue;
    kept.push(n);
  }
  if (!complete && depthLimit < 5 && active != null && liveNote(active)) {
    var reach = _graphReach(active, depthLimit, adj, _graphReverse(adj));
    kept = kept.filter(function (k) { return reach.has(k.id); });
  }
  if (!kept.length) {
    _graphLegend([]);
    _graphCount(0);
    markGraph();
    return;
  }

  var lc = new Map(), maxLC = 1;
  for (var i = 0; i < kept.length; i++) {
    var c = graphLinkCount(kept[i].id);
    lc.set(kept[i].id, c);
    if (c > maxLC) maxLC = c;
  }

  var physics = graphUsesPhysics();
  var pos = physics ? buildForceLayout(kept, lc) : graphLayout === 'radial' ? buildRadialLayout(kept, lc) : buildHexLayout(kept, lc);
  var hex = !physics && graphLayout !== 'radial';
  var keptSet = new Set();
  for (var k0 = 0; k0 < kept.length; k0++) keptSet.add(kept[k0].id);
  var structural = false;

  for (var j = 0; j < kept.length; j++) {
    var note = kept[j], p = pos.get(note.id) || { q: 0, r: 0, ring: 0 };
    var x = hex ? HEX_STEP * (p.q + p.r / 2) : HEX_STEP * p.q;
    var y = hex ? HEX_STEP * p.r * 0.866 : HEX_STEP * p.r;
    if (physics) {
      var st = simState.get(note.id);
      if (st) { x = st.x; y = st.y; }
      else { simState.set(note.id, { x: x, y: y, vx: 0, vy: 0 }); structural = true; }
    }
    var type = _graphType(note), l = lc.get(note.id);
    var nd = {
      id: note.id, x: x, y: y, r: nodeRadius(note.id, l, maxLC), col: graphTypeColor(type),
      title: _graphTitle(note), type: type, lc: l, isHub: l > 6, isOrphan: graphIsOrphan(note.id),
      outlinks: [], overflowIds: [], ring: p.ring || 0, folder: noteFolder(note)
    };
    graphFootprint(nd);
    adj.get(note.id).forEach(function (t) {
      if (!keptSet.has(t)) return;
      if (complete || nd.outlinks.length < MAX_RING_LINKS) nd.outlinks.push(t);
      else nd.overflowIds.push(t);
    });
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

  var seenLink = new Set(), seenRel = new Set();
  for (var e = 0; e < kept.length; e++) {
    var a = kept[e].id;
    var lt = g.linkTo.get(a) || [];
    for (var m = 0; m < lt.length; m++) {
      var b = lt[m];
      if (!keptSet.has(b)) continue;
      var key = a < b ? a + '\u0000' + b : b + '\u0000' + a;
      if (seenLink.has(key)) continue;
      seenLink.add(key);
      edges.push({ a: a, b: b, col: GRAPH_LINK_COL, dashed: false });
    }
    var rt = g.relTo.get(a) || [];
    for (var q = 0; q < rt.length; q++) {
      var rb = rt[q].to;
      if (!keptSet.has(rb)) continue;
      var rkey = a < rb ? a + '\u0000' + rb : rb + '\u0000' + a;
      if (seenRel.has(rkey)) continue;
      seenRel.add(rkey);
      var sty = relEdgeStyle(rt[q].kind);
      edges.push({ a: a, b: rb, col: sty.col, dashed: true, label: sty.label });
    }
  }

  if (panX === 0 && panY === 0) centreView();
  _graphLegend(kept);
  _graphCount(kept.length);
  markGraph();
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
