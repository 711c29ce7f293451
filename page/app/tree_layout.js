// The relationship tree's layout and drawing: generations, couples, subtree widths and the boxes,
// drawn as one SVG. The workspace (tree.js) owns the state read here.
//
// Every table keyed by note id is a Map, so ids such as "__proto__" are ordinary people. No step
// recurses: a line of thousands of generations is walked with explicit stacks and queues, and
// cycles (a person who is their own ancestor, or related to themself) end every walk.

var NODE_W = 140, NODE_H = 52, H_GAP = 24, V_GAP = 90, COUPLE_GAP = 22;
var ROW_H = NODE_H + V_GAP;
// Up to this many boxes the whole tree is drawn; a larger one draws what lies in and around the
// view (`view` of treeLayout), and the workspace draws again when the view leaves that.
var TREE_DRAW_ALL_MAX = 3000;
var TREE_COUPLE_KINDS = ['spouse', 'partner', 'mate', 'lover', 'bond', 'paired'];

var _TREE_FEMALE_TYPES = ['female', 'woman', 'girl', 'mother', 'wife', 'daughter', 'sister', 'queen', 'goddess', 'priestess'];
var _TREE_FEMALE_WORDS = /(?<![\p{L}\p{N}])(lady|mrs|ms|dame|queen|duchess|princess|countess)(?![\p{L}\p{N}])/u;

// What the last render laid out, for the snap command: id -> {x, y, cx, cy} and id -> generation.
var _lastTreePos = Object.create(null);
var _lastTreeGenOf = Object.create(null);

function _treeRole(kind) {
  if (REL_CHILD_KINDS.indexOf(kind) >= 0) return 'child';
  if (REL_PARENT_KINDS.indexOf(kind) >= 0) return 'parent';
  if (TREE_COUPLE_KINDS.indexOf(kind) >= 0) return 'couple';
  if (kind === 'sibling') return 'sibling';
  return 'other';
}

function treeIsFemale(note) {
  if (!note) return false;
  var type = typeof note.type === 'string' ? note.type.toLowerCase() : '';
  if (_TREE_FEMALE_TYPES.indexOf(type) >= 0) return true;
  var title = typeof note.title === 'string' ? note.title.toLowerCase() : '';
  return _TREE_FEMALE_WORDS.test(title);
}

// The note's type row; an unknown type (or one such as "constructor") draws as a plain note.
function treeTypeDef(note) {
  var t = note && typeof note.type === 'string' ? note.type : '';
  return hasOwn(TYPES, t) ? TYPES[t] : TYPES.note;
}

// A title as the box shows it: at most 16 code points, so an emoji is never split in half.
function treeCutTitle(title) {
  var t = typeof title === 'string' && title !== '' ? title : 'Untitled';
  var cps = Array.from(t);
  return cps.length > 16 ? cps.slice(0, 16).join('') : t;
}

// Text for SVG markup: escaped, and without the characters XML cannot hold at all.
function _treeText(s) {
  return esc(String(s == null ? '' : s).replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, ''));
}

function _tn(v) {
  return String(Math.round(v * 100) / 100);
}

function hexPts(cx, cy, r) {
  var out = [];
  for (var i = 0; i < 6; i++) {
    var a = Math.PI / 3 * i;
    out.push(_tn(cx + r * Math.cos(a)) + ',' + _tn(cy + r * Math.sin(a)));
  }
  return out.join(' ');
}

// A list without repeats, in the order met.
function _treeList(map, id) {
  var l = map.get(id);
  if (!l) { l = { list: [], set: new Set() }; map.set(id, l); }
  return l;
}

function _treeAdd(map, id, v) {
  var l = _treeList(map, id);
  if (!l.set.has(v)) { l.set.add(v); l.list.push(v); }
}

function _treeGet(map, id) {
  var l = map.get(id);
  return l ? l.list : [];
}

// The key of an unordered pair of ids.
function _treePairKey(a, b) {
  return a < b ? a + '|' + b : b + '|' + a;
}

function _treeRootLive() {
  return treeRoot != null && liveNote(treeRoot) ? treeRoot : null;
}

// The registered tree of this root, or null; entries that are not an object with a text root
// (a hand-edited meta.json) are never matched.
function treeEntryFor(rootId) {
  for (var k in familyTrees) {
    if (!hasOwn(familyTrees, k)) continue;
    var e = familyTrees[k];
    if (treeEntryValid(e) && e.rootId === rootId) return { id: k, entry: e };
  }
  return null;
}

function treeEntryValid(e) {
  return e !== null && typeof e === 'object' && !Array.isArray(e) && typeof e.rootId === 'string';
}

function treeDefaultName(rootId) {
  var n = rootId != null ? liveNote(rootId) : null;
  var t = n && typeof n.title === 'string' && n.title !== '' ? n.title : 'Untitled';
  return t + ' — Family Tree';
}

function treeEntryName(e) {
  return e && typeof e.name === 'string' && e.name !== '' ? e.name : treeDefaultName(e ? e.rootId : null);
}

// Lays out the tree for the current state: {empty} or {pos, genOf, width, height, markup}.
// `view`, optional: {x0, y0, x1, y1} in world units; with more than TREE_DRAW_ALL_MAX boxes only
// what meets it is drawn, and the result's `drawn` says which part that was (null: all). It may
// also be a function given the boxes (id -> box) and the canvas's width and height once they are
// placed, returning that part: an opening moves the view to its root without a second layout.
function treeLayout(view) {
  var it = _treeLayoutSteps(view), step;
  do step = it.next(); while (!step.done);
  return step.value;
}

// Role of each relationship kind in the tree, by kind.
var _treeRoles = null;
function _treeRoleOf(kind) {
  if (_treeRoles === null) {
    _treeRoles = new Map();
    for (var k in REL_DEFS) if (hasOwn(REL_DEFS, k)) _treeRoles.set(k, _treeRole(k));
  }
  return _treeRoles.get(kind);
}

// Work between two pauses of the steps below: the caller may stop at each pause and go on later.
var TREE_STEP_WORK = 256;

// treeLayout as steps: the generator pauses after every TREE_STEP_WORK people or so, and its
// value at the end is treeLayout's. Whoever drives it decides when to go on; nothing it reads may
// change in between (tree.js starts again when the notes or the tree's state change).
function* _treeLayoutSteps(view) {
  var root = _treeRootLive();
  if (root === null) return { empty: true };
  var filters = treeFilters;
  var work = 0;

  // Reach: breadth-first over counted relationships (as getRels gives them: the other note live,
  // the kind known), each {toId, kind, def, role}.
  var counted = new Map();
  function relsOf(id) {
    var c = counted.get(id);
    if (c) return c;
    c = [];
    var n = liveNote(id);
    var list = n && Array.isArray(n.rels) ? n.rels : null;
    for (var i = 0; list !== null && i < list.length; i++) {
      var r = list[i];
      if (!r || !liveNote(r.toId) || !hasOwn(REL_DEFS, r.kind)) continue;
      var def = REL_DEFS[r.kind];
      if (filters.has(def.group)) c.push({ toId: r.toId, kind: r.kind, def: def, role: _treeRoleOf(r.kind) });
    }
    counted.set(id, c);
    return c;
  }
  var visited = [root], seen = new Set([root]);
  for (var qi = 0; qi < visited.length; qi++) {
    var rq = relsOf(visited[qi]);
    for (var ri = 0; ri < rq.length; ri++) {
      if (!seen.has(rq[ri].toId)) { seen.add(rq[ri].toId); visited.push(rq[ri].toId); }
    }
    if (++work >= TREE_STEP_WORK) { work = 0; yield; }
  }
  treeExtraNodes.forEach(function (id) {
    if (!seen.has(id) && liveNote(id)) { seen.add(id); visited.push(id); }
  });

  // Structure.
  var childrenOf = new Map(), parentOf = new Map(), partnerOf = new Map(), siblingOf = new Map();
  var edgeMeta = new Map();
  for (var si = 0; si < visited.length; si++) {
    var a = visited[si], ra = relsOf(a);
    for (var sj = 0; sj < ra.length; sj++) {
      var r = ra[sj], b = r.toId;
      // A note related to itself (a hand-edited file) has nobody to draw the line to.
      if (!seen.has(b) || b === a) continue;
      switch (r.role) {
        case 'child': _treeAdd(childrenOf, a, b); _treeAdd(parentOf, b, a); break;
        case 'parent': _treeAdd(parentOf, a, b); _treeAdd(childrenOf, b, a); break;
        case 'couple': _treeAdd(partnerOf, a, b); break;
        case 'sibling': _treeAdd(siblingOf, a, b); break;
        default: {
          var key = _treePairKey(a, b) + '|' + r.kind;
          edgeMeta.set(key, { from: a, to: b, colour: r.def.color || '#888', label: r.def.label });
        }
      }
    }
    if (++work >= TREE_STEP_WORK) { work = 0; yield; }
  }

  // Generations, breadth-first from the root; the first value stays.
  var genOf = new Map([[root, 0]]);
  var gq = [root];
  function give(list, v) {
    for (var i = 0; i < list.length; i++) if (!genOf.has(list[i])) { genOf.set(list[i], v); gq.push(list[i]); }
  }
  for (var gi = 0; gi < gq.length; gi++) {
    var p = gq[gi], g = genOf.get(p);
    give(_treeGet(childrenOf, p), g + 1);
    give(_treeGet(parentOf, p), g - 1);
    give(_treeGet(partnerOf, p), g);
    give(_treeGet(siblingOf, p), g);
    if (++work >= TREE_STEP_WORK) { work = 0; yield; }
  }
  var minGen = 0;
  for (var mi = 0; mi < visited.length; mi++) {
    if (!genOf.has(visited[mi])) genOf.set(visited[mi], 0);
    if (genOf.get(visited[mi]) < minGen) minGen = genOf.get(visited[mi]);
  }
  var gens = new Set();
  for (var ni = 0; ni < visited.length; ni++) {
    var gv0 = genOf.get(visited[ni]) - minGen;
    genOf.set(visited[ni], gv0);
    gens.add(gv0);
  }
  yield;
  var rowOfGen = new Map();
  Array.from(gens).sort(function (x, y) { return x - y; }).forEach(function (gv, i) { rowOfGen.set(gv, i); });
  var rows = rowOfGen.size;
  function rowTop(id) { return 90 + rowOfGen.get(genOf.get(id)) * ROW_H; }

  // Couple leaders.
  var leaderOf = new Map(), couplesSeen = new Set();
  visited.forEach(function (a) {
    _treeGet(partnerOf, a).forEach(function (b) {
      var key = _treePairKey(a, b);
      if (couplesSeen.has(key)) return;
      couplesSeen.add(key);
      var leader = !treeIsFemale(liveNote(a)) ? a : (!treeIsFemale(liveNote(b)) ? b : a);
      leaderOf.set(a, leader);
      leaderOf.set(b, leader);
    });
  });
  function leader(id) { return leaderOf.has(id) ? leaderOf.get(id) : id; }

  // Primary partners and the children of each couple.
  var primaryOf = new Map();
  for (var pi = 0; pi < visited.length; pi++) {
    var pa = visited[pi], partners = _treeGet(partnerOf, pa);
    var best = null, bestN = -1;
    var kidsOfA = _treeGet(childrenOf, pa);
    for (var pj = 0; pj < partners.length; pj++) {
      var pb = partners[pj], shared = 0;
      for (var pk = 0; pk < kidsOfA.length; pk++) if (_treeList(parentOf, kidsOfA[pk]).set.has(pb)) shared++;
      if (shared > bestN) { best = pb; bestN = shared; }
    }
    primaryOf.set(pa, best);
  }
  yield;
  // A couple's children in three groups, left to right: the person's own only, both partners',
  // and the primary partner's own only. Only the middle group hangs from the couple's bar.
  var coupleKids = new Map(), kidGroups = new Map();
  var NONE = [];
  function coupleChildren(a) {
    var c = coupleKids.get(a);
    if (c) return c;
    var own = _treeGet(childrenOf, a);
    var pp = primaryOf.get(a);
    var g = { mine: own, both: NONE, theirs: NONE };
    if (pp != null) {
      var s = new Set(own);
      g.mine = own.filter(function (k) { return !_treeList(parentOf, k).set.has(pp); });
      g.both = own.filter(function (k) { return _treeList(parentOf, k).set.has(pp); });
      g.theirs = [];
      _treeGet(childrenOf, pp).forEach(function (k) { if (!s.has(k)) { s.add(k); g.theirs.push(k); } });
      c = g.mine.concat(g.both, g.theirs);
    } else {
      c = own;
    }
    coupleKids.set(a, c);
    kidGroups.set(a, g);
    return c;
  }

  // Subtree widths, post-order with an explicit stack; a person met again while their own width
  // is being worked out counts one box wide.
  var width = new Map(), busy = new Set();
  function* widthSteps(start) {
    if (width.has(start)) return width.get(start);
    var stack = [{ id: start, i: 0, sum: 0, n: 0 }];
    busy.add(start);
    while (stack.length) {
      var f = stack[stack.length - 1];
      var kids = coupleChildren(f.id);
      if (f.i < kids.length) {
        var k = kids[f.i++];
        var w;
        if (width.has(k)) w = width.get(k);
        else if (busy.has(k)) w = NODE_W;
        else { busy.add(k); stack.push({ id: k, i: 0, sum: 0, n: 0 }); continue; }
        f.sum += w; f.n++;
        continue;
      }
      var total = f.n ? Math.max(NODE_W, f.sum + H_GAP * (f.n - 1)) : NODE_W;
      if (_treeGet(partnerOf, f.id).length) total = Math.max(total, 2 * NODE_W + COUPLE_GAP);
      width.set(f.id, total);
      busy.delete(f.id);
      stack.pop();
      if (stack.length) { var up = stack[stack.length - 1]; up.sum += total; up.n++; }
      if (++work >= TREE_STEP_WORK) { work = 0; yield; }
    }
    return width.get(start);
  }
  function widthOf(start) {
    if (width.has(start)) return width.get(start);
    var it = widthSteps(start), s;
    do s = it.next(); while (!s.done);
    return s.value;
  }

  // Placement, depth-first in child order, each person once.
  var pos = new Map();
  function put(id, cx, top) {
    var o = hasOwn(nodeDragOffsets, id) ? nodeDragOffsets[id] : null;
    var dx = o && isFinite(o.dx) ? Number(o.dx) : 0, dy = o && isFinite(o.dy) ? Number(o.dy) : 0;
    pos.set(id, { x: cx - NODE_W / 2 + dx, y: top + dy, cx: cx + dx, cy: top + NODE_H / 2 + dy });
  }
  // The width of a row of people side by side.
  function spanOf(list) {
    var w = 0;
    for (var i = 0; i < list.length; i++) w += widthOf(list[i]) + (i ? H_GAP : 0);
    return w;
  }
  // A person is placed in a slot centred on cx: a couple stands centred in it, the person on the
  // left; the children's row sits under the parents each group hangs from, kept inside the slot.
  function* placeSteps(startId, startCx) {
    var tasks = [[startId, startCx]];
    while (tasks.length) {
      var t = tasks.pop(), id = t[0], cx = t[1];
      if (pos.has(id)) continue;
      if (++work >= TREE_STEP_WORK) { work = 0; yield; }
      var top = rowTop(id);
      var pp = primaryOf.get(id);
      var pair = pp != null && !pos.has(pp);
      var own = pair ? cx - (NODE_W + COUPLE_GAP) / 2 : cx;
      put(id, own, top);
      if (pair) put(pp, own + NODE_W + COUPLE_GAP, top);
      var kids = coupleChildren(id);
      if (!kids.length) continue;
      var g = kidGroups.get(id) || { mine: kids, both: NONE, theirs: NONE };
      var ppCx = pp != null && pos.has(pp) ? pos.get(pp).cx : own;
      var mid = (own + ppCx) / 2;
      var span = spanOf(kids), lead = g.mine.length ? spanOf(g.mine) + H_GAP : 0;
      var left;
      if (g.both.length) left = mid - lead - spanOf(g.both) / 2;
      else if (!g.theirs.length) left = own - span / 2;
      else if (!g.mine.length) left = ppCx - span / 2;
      else left = mid - span / 2;
      var room = Math.max(widthOf(id), span);
      left = Math.min(Math.max(left, cx - room / 2), cx + room / 2 - span);
      var centres = [];
      for (var ki = 0; ki < kids.length; ki++) { var kw = widthOf(kids[ki]); centres.push(left + kw / 2); left += kw + H_GAP; }
      for (var i = kids.length - 1; i >= 0; i--) tasks.push([kids[i], centres[i]]);
    }
  }

  // A root who is the primary partner of someone with parents is placed beside them: no slot of
  // their own, which would stand empty.
  var besideOther = new Set();
  visited.forEach(function (id) {
    var pp = primaryOf.get(id);
    if (pp != null && _treeGet(parentOf, id).length && !_treeGet(parentOf, pp).length) besideOther.add(pp);
  });
  var units = [], leadersTaken = new Set();
  visited.forEach(function (id) {
    if (_treeGet(parentOf, id).length) return;
    var l = leader(id);
    if (besideOther.has(id)) { leadersTaken.add(l); return; }
    if (leadersTaken.has(l)) return;
    leadersTaken.add(l);
    units.push(_treeGet(parentOf, l).length ? id : l);
  });
  var total = 0;
  for (var ui = 0; ui < units.length; ui++) total += (yield* widthSteps(units[ui])) + (ui ? H_GAP : 0);
  var canvasW = Math.max(900, total + 4 * H_GAP);
  var ux = (canvasW - total) / 2;
  for (var uj = 0; uj < units.length; uj++) {
    var uw = widthOf(units[uj]);
    yield* placeSteps(units[uj], ux + uw / 2);
    ux += uw + H_GAP;
  }

  // Everyone placed by no unit: a row of their own below the lowest generation.
  var lost = visited.filter(function (id) { return !pos.has(id); });
  if (lost.length) {
    var lostTop = 90 + (rows - 1) * ROW_H + 1.5 * ROW_H;
    var lostW = lost.length * NODE_W + (lost.length - 1) * H_GAP;
    var lx = Math.max(H_GAP, (canvasW - lostW) / 2);
    lost.forEach(function (id, i) {
      var o = hasOwn(nodeDragOffsets, id) ? nodeDragOffsets[id] : null;
      var dx = o && isFinite(o.dx) ? Number(o.dx) : 0, dy = o && isFinite(o.dy) ? Number(o.dy) : 0;
      var x = lx + i * (NODE_W + H_GAP);
      pos.set(id, { x: x + dx, y: lostTop + dy, cx: x + NODE_W / 2 + dx, cy: lostTop + NODE_H / 2 + dy });
    });
  }

  // Canvas size: boxes dragged above or left of the origin enlarge it.
  var baseH = Math.max(600, rows * ROW_H + 90);
  var maxX = canvasW, maxY = baseH, minX = 0, minY = 0;
  pos.forEach(function (b) {
    maxX = Math.max(maxX, b.x + NODE_W + 80); maxY = Math.max(maxY, b.y + NODE_H + 80);
    minX = Math.min(minX, b.x - 80); minY = Math.min(minY, b.y - 80);
  });
  var svgW = Math.max(900, maxX - minX), svgH = Math.max(600, maxY - minY);
  yield;

  // What meets the drawn part of the world: everything when the tree is small enough.
  if (typeof view === 'function') view = view(pos, svgW, svgH);
  var drawn = view && pos.size > TREE_DRAW_ALL_MAX ? view : null;
  function meets(x0, y0, x1, y1) {
    return !drawn || (Math.max(x0, x1) >= drawn.x0 && Math.min(x0, x1) <= drawn.x1 &&
      Math.max(y0, y1) >= drawn.y0 && Math.min(y0, y1) <= drawn.y1);
  }
  function boxMeets(b) { return meets(b.x, b.y, b.x + NODE_W, b.y + NODE_H); }

  var out = [];
  out.push('<defs><pattern id="tree-hex" width="60" height="104" patternUnits="userSpaceOnUse">' +
    '<path d="M30 2L58 18v34L30 68 2 52V18z" fill="none" stroke="#E09D2A" stroke-width="0.6" opacity="0.08"/></pattern>');
  var clipAt = out.length;
  out.push('');
  out.push('</defs><g id="tree-vp" transform="scale(' + _tn(treeZoom) + ') translate(' + _tn(treePanX) + ',' + _tn(treePanY) + ')">');
  out.push('<rect x="-50000" y="-50000" width="100000" height="100000" fill="url(#tree-hex)"/>');

  // Each pair of placed people joined in `map`, once, as their boxes.
  function* eachPlacedPair(map, fn) {
    var done = new Set();
    for (var i = 0; i < visited.length; i++) {
      var a = visited[i];
      if (++work >= TREE_STEP_WORK) { work = 0; yield; }
      if (!pos.has(a)) continue;
      var list = _treeGet(map, a);
      for (var j = 0; j < list.length; j++) {
        var b = list[j], key = _treePairKey(a, b);
        if (!pos.has(b) || done.has(key)) continue;
        done.add(key);
        fn(pos.get(a), pos.get(b));
      }
    }
  }

  // Couple bars.
  yield* eachPlacedPair(partnerOf, function (A, B) {
    var L = A.cx <= B.cx ? A : B, R = L === A ? B : A;
    if (L.x + NODE_W < R.x && meets(L.x + NODE_W, L.cy, R.x, R.cy)) {
      out.push('<line x1="' + _tn(L.x + NODE_W) + '" y1="' + _tn(L.cy) + '" x2="' + _tn(R.x) + '" y2="' + _tn(R.cy) +
        '" stroke="#E09D2A" stroke-width="1.5" stroke-dasharray="5 3" opacity="0.75"/>');
    }
  });

  // Child connectors, once per family: the children of both partners from the couple's bar, a
  // child of one of them from that parent's box.
  var families = new Set();
  var CONN = ' stroke="#bbb" stroke-width="1.5" opacity="0.6" fill="none"';
  function placed(list) {
    for (var i = 0; i < list.length; i++) if (!pos.has(list[i])) return list.filter(function (k) { return pos.has(k); });
    return list;
  }
  for (var fi = 0; fi < visited.length; fi++) {
    var fa = visited[fi];
    if (++work >= TREE_STEP_WORK) { work = 0; yield; }
    if (!pos.has(fa)) continue;
    var all = coupleChildren(fa);
    if (!all.length) continue;
    var fpp = primaryOf.get(fa);
    var fkey = (fpp == null ? fa : _treePairKey(fa, fpp)) + '|kids';
    if (families.has(fkey)) continue;
    families.add(fkey);
    var fg = kidGroups.get(fa) || { mine: all, both: NONE, theirs: NONE };
    var couple = [pos.get(fa)];
    if (fpp != null && pos.has(fpp)) couple.push(pos.get(fpp));
    drawFamily(couple, placed(fg.both));
    drawFamily([pos.get(fa)], placed(fg.mine));
    if (fpp != null && pos.has(fpp)) drawFamily([pos.get(fpp)], placed(fg.theirs));
  }
  function drawFamily(couple, kids) {
    if (!kids.length) return;
    var midX = 0, stemY = 0, bottom = -Infinity;
    for (var c = 0; c < couple.length; c++) { var cb = couple[c]; midX += cb.cx; stemY += cb.cy; bottom = Math.max(bottom, cb.y + NODE_H); }
    midX /= couple.length; stemY /= couple.length;
    var top = Infinity, lo = Infinity, hi = -Infinity, lowest = -Infinity;
    for (var i = 0; i < kids.length; i++) {
      var kb = pos.get(kids[i]);
      top = Math.min(top, kb.y); lo = Math.min(lo, kb.cx); hi = Math.max(hi, kb.cx); lowest = Math.max(lowest, kb.y);
    }
    if (drawn && !meets(Math.min(lo, midX), Math.min(stemY, bottom, top), Math.max(hi, midX), Math.max(lowest, bottom))) return;
    if (bottom < top - 10) {
      var barY = bottom + 0.4 * (top - bottom);
      out.push('<line x1="' + _tn(midX) + '" y1="' + _tn(stemY) + '" x2="' + _tn(midX) + '" y2="' + _tn(barY) + '"' + CONN + '/>');
      if (kids.length > 1) {
        out.push('<line x1="' + _tn(Math.min(lo, midX)) + '" y1="' + _tn(barY) + '" x2="' + _tn(Math.max(hi, midX)) + '" y2="' + _tn(barY) + '"' + CONN + '/>');
      } else if (Math.abs(lo - midX) > 5) {
        out.push('<line x1="' + _tn(midX) + '" y1="' + _tn(barY) + '" x2="' + _tn(lo) + '" y2="' + _tn(barY) + '"' + CONN + '/>');
      }
      kids.forEach(function (k) {
        var b = pos.get(k);
        out.push('<line x1="' + _tn(b.cx) + '" y1="' + _tn(barY) + '" x2="' + _tn(b.cx) + '" y2="' + _tn(b.y) + '"' + CONN + '/>');
      });
    } else {
      kids.forEach(function (k) {
        var b = pos.get(k), h = (bottom + b.y) / 2;
        out.push('<path d="M' + _tn(midX) + ' ' + _tn(bottom) + ' C' + _tn(midX) + ' ' + _tn(h) + ',' + _tn(b.cx) + ' ' + _tn(h) +
          ',' + _tn(b.cx) + ' ' + _tn(b.y) + '"' + CONN + '/>');
      });
    }
  }

  // Sibling lines, for siblings the drawing does not already join under a parent they share (the
  // line between the centres would run behind the boxes between them).
  function shareParent(a, b) {
    return _treeGet(parentOf, a).some(function (p) { return pos.has(p) && _treeList(parentOf, b).set.has(p); });
  }
  var siblingsShown = new Map();
  visited.forEach(function (a) {
    _treeGet(siblingOf, a).forEach(function (b) { if (!shareParent(a, b)) _treeAdd(siblingsShown, a, b); });
  });
  yield* eachPlacedPair(siblingsShown, function (A, B) {
    if (Math.abs(A.cx - B.cx) > 3000 || Math.abs(A.cy - B.cy) > 3000) return;
    if (!meets(A.cx, A.cy, B.cx, B.cy)) return;
    out.push('<line x1="' + _tn(A.cx) + '" y1="' + _tn(A.cy) + '" x2="' + _tn(B.cx) + '" y2="' + _tn(B.cy) +
      '" stroke="#7aaa6a" stroke-width="1.5" stroke-dasharray="5 3" opacity="0.6"/>');
  });

  // Other relationships: labelled curves.
  for (var e of edgeMeta.values()) {
    if (++work >= TREE_STEP_WORK) { work = 0; yield; }
    if (!pos.has(e.from) || !pos.has(e.to)) continue;
    var F = pos.get(e.from), T = pos.get(e.to);
    var midY = (F.cy + T.cy) / 2, s = T.cy > F.cy ? 0.3 * V_GAP : -0.3 * V_GAP;
    if (!meets(F.cx, Math.min(F.cy, T.cy) - 30, T.cx, Math.max(F.cy, T.cy) + 30)) continue;
    var colour = _treeText(e.colour);
    out.push('<path class="tree-rel" d="M' + _tn(F.cx) + ' ' + _tn(F.cy) + ' C' + _tn(F.cx) + ' ' + _tn(midY + s) + ',' + _tn(T.cx) + ' ' +
      _tn(midY - s) + ',' + _tn(T.cx) + ' ' + _tn(T.cy) + '" stroke="' + colour + '" stroke-width="1.5" opacity="0.5" stroke-dasharray="6 3" fill="none"/>');
    out.push('<text x="' + _tn((F.cx + T.cx) / 2) + '" y="' + _tn(midY - 3) + '" text-anchor="middle" font-family="Inter, sans-serif" font-size="9" fill="' +
      colour + '">' + _treeText(e.label) + '</text>');
  }

  // Boxes.
  var clips = [], ci = 0;
  for (var bi = 0; bi < visited.length; bi++) {
    var id = visited[bi], bx = pos.get(id);
    if (++work >= TREE_STEP_WORK) { work = 0; yield; }
    if (!bx || !boxMeets(bx)) continue;
    _treeBox(out, clips, 'tree-clip-' + (ci++), id, bx, id === root);
  }
  out[clipAt] = clips.join('');
  out.push('</g>');
  return { empty: false, root: root, pos: pos, genOf: genOf, width: svgW, height: svgH, markup: out.join(''), drawn: drawn };
}

// One person's box, its clip path into `clips`.
function _treeBox(out, clips, clip, id, b, isRoot) {
  var n = liveNote(id), td = treeTypeDef(n), colour = _treeText(td.color);
  clips.push('<clipPath id="' + clip + '"><rect x="' + _tn(b.x + 22) + '" y="' + _tn(b.y) + '" width="' + (NODE_W - 28) + '" height="' + NODE_H + '"/></clipPath>');
  out.push('<g class="tree-node" data-id="' + _treeText(id) + '">');
  out.push('<rect class="tree-box" x="' + _tn(b.x) + '" y="' + _tn(b.y) + '" width="' + NODE_W + '" height="' + NODE_H + '" rx="8" ' +
    (isRoot ? 'fill="rgba(224,157,42,.18)" stroke="#E09D2A" stroke-width="2.5"' : 'fill="rgba(42,33,16,.95)" stroke="' + colour + '" stroke-width="1.5"') + '/>');
  out.push('<polygon points="' + hexPts(b.x + 12, b.cy, 5) + '" fill="' + colour + '"/>');
  out.push('<text class="tree-title" x="' + _tn(b.x + 24) + '" y="' + _tn(b.y + 20) + '" font-family="\'Source Serif 4\', Georgia, serif" font-size="13" font-weight="bold" fill="' +
    (isRoot ? '#F0B840' : '#F5E6C8') + '" clip-path="url(#' + clip + ')">' + _treeText(treeCutTitle(n.title)) + '</text>');
  out.push('<text class="tree-type" x="' + _tn(b.x + 24) + '" y="' + _tn(b.y + 36) + '" font-family="Inter, sans-serif" font-size="9" fill="' + colour + '">' +
    _treeText(td.label) + '</text>');
  if (isRoot) {
    out.push('<rect class="tree-badge" x="' + _tn(b.x + 120) + '" y="' + _tn(b.y + 4) + '" width="16" height="16" rx="3" fill="rgba(224,157,42,.2)" stroke="#E09D2A" stroke-width="1"/>');
    out.push('<text x="' + _tn(b.x + 128) + '" y="' + _tn(b.y + 12) + '" text-anchor="middle" dominant-baseline="central" font-size="9" fill="#E09D2A">★</text>');
  }
  out.push('<rect class="tree-hit" x="' + _tn(b.x) + '" y="' + _tn(b.y) + '" width="' + NODE_W + '" height="' + NODE_H + '" fill="transparent"/>');
  out.push('</g>');
}

function _treeMapToTable(map, copy) {
  var t = Object.create(null);
  map.forEach(function (v, k) { t[k] = copy ? copy(v) : v; });
  return t;
}

function _treeTitleField(root) {
  var f = _byId('tree-title-input');
  if (!f) return;
  var text = 'Family Tree';
  if (root != null) {
    var reg = treeEntryFor(root);
    text = reg && typeof reg.entry.name === 'string' && reg.entry.name !== '' ? reg.entry.name : treeDefaultName(root);
  }
  f.value = text;
  f.placeholder = text;
}

function _treeLegend(root) {
  var box = _byId('tree-legend');
  if (!box) return;
  box.textContent = '';
  if (root == null) return;
  var groups = [];
  getRels(root).forEach(function (r) {
    var g = r.def.group;
    if (groups.indexOf(g) < 0 && hasOwn(REL_GROUPS, g)) groups.push(g);
  });
  groups.forEach(function (g, i) {
    if (i) box.appendChild(el('span', 'tree-legend-sep', ' · '));
    var s = el('span', 'tree-legend-group', REL_GROUPS[g].label);
    s.style.color = REL_GROUPS[g].color;
    box.appendChild(s);
  });
}

// The part of the world drawn by the last render (null: all of it).
var _treeDrawn = null;

// The world the tree canvas shows now, in world units, grown by `margin` views on each side.
function treeViewRect(margin) {
  var body = _byId('tree-body');
  var w = body && body.clientWidth > 0 ? body.clientWidth : (typeof window !== 'undefined' && window.innerWidth) || 1200;
  var h = body && body.clientHeight > 0 ? body.clientHeight : (typeof window !== 'undefined' && window.innerHeight) || 800;
  var sx = body ? body.scrollLeft || 0 : 0, sy = body ? body.scrollTop || 0 : 0;
  var m = margin || 0;
  return { x0: (sx - m * w) / treeZoom - treePanX, y0: (sy - m * h) / treeZoom - treePanY,
    x1: (sx + (1 + m) * w) / treeZoom - treePanX, y1: (sy + (1 + m) * h) / treeZoom - treePanY };
}

// Whether the view has left the part the last render drew, so the tree must be drawn again.
function treeViewLeftDrawn() {
  if (!_treeDrawn) return false;
  var v = treeViewRect(0);
  return v.x0 < _treeDrawn.x0 || v.y0 < _treeDrawn.y0 || v.x1 > _treeDrawn.x1 || v.y1 > _treeDrawn.y1;
}

// The layout's argument for a render: the view around which to draw, or, with `placed`, a
// function that first lets `placed` move the view (the canvas already at its size).
function _treeViewArg(placed) {
  if (typeof placed !== 'function') return treeViewRect(1);
  return function (pos, w, h) {
    var svg = _byId('tree-svg');
    if (svg) {
      svg.setAttribute('width', String(w));
      svg.setAttribute('height', String(h));
    }
    placed(pos);
    return treeViewRect(1);
  };
}

// A layout going on over several turns (renderTreeInSlices): {steps, placed, store, gen, root, timer}.
var _treeJob = null;
// Longest stretch of layout work in one turn, in ms: the page answers between turns.
var TREE_SLICE_MS = 24;

// Whether a render is still being laid out.
function treeDrawPending() {
  return _treeJob !== null;
}

function _treeCancelJob() {
  if (_treeJob === null) return;
  if (_treeJob.timer !== null) clearTimeout(_treeJob.timer);
  _treeJob = null;
}

// `placed`, optional: called with the boxes before anything is drawn (the canvas already at
// its size), to move the view; what is drawn is then what lies around the moved view.
function renderTree(placed) {
  _treeCancelJob();
  _treeDraw(treeLayout(_treeViewArg(placed)));
}

// renderTree, its layout worked out in turns of at most TREE_SLICE_MS: a small tree is drawn at
// once, a large one once its last turn ends. Any other render meanwhile takes its place; a change
// of the notes or of the root starts the layout again, so what is drawn is always what
// renderTree would draw.
function renderTreeInSlices(placed) {
  _treeCancelJob();
  var job = { steps: null, placed: placed, store: null, gen: -1, root: null, timer: null };
  _treeJob = job;
  _treeSlice(job);
}

function _treeSlice(job) {
  job.timer = null;
  if (_treeJob !== job) return;
  if (job.steps === null || job.store !== notes || job.gen !== modelGen || job.root !== treeRoot) {
    job.store = notes;
    job.gen = modelGen;
    job.root = treeRoot;
    job.steps = _treeLayoutSteps(_treeViewArg(job.placed));
  }
  var t0 = Date.now(), step;
  do step = job.steps.next(); while (!step.done && Date.now() - t0 < TREE_SLICE_MS);
  if (!step.done) {
    if (_treeShownRoot !== job.root) _treeShowBlank();
    job.timer = setTimeout(function () { _treeSlice(job); }, 0);
    return;
  }
  _treeJob = null;
  _treeDraw(step.value);
  // The view may have moved on while the last turns drew.
  if (typeof _treeFollowView === 'function') _treeFollowView();
}

// The root of the tree on the canvas (null: none). While a large tree of another root is being
// laid out, the canvas shows nothing of the earlier one; the same tree stays until redrawn.
var _treeShownRoot = null;
function _treeShowBlank() {
  var svg = _byId('tree-svg');
  if (svg) svg.innerHTML = '';
  _treeDrawn = null;
  _treeShownRoot = null;
  _lastTreePos = Object.create(null);
  _lastTreeGenOf = Object.create(null);
  if (typeof treeBindNodes === 'function') treeBindNodes();
}

// Draws a layout of treeLayout.
function _treeDraw(lay) {
  var svg = _byId('tree-svg');
  _treeShownRoot = lay.empty ? null : lay.root;
  _treeDrawn = lay.empty ? null : lay.drawn;
  if (lay.empty) {
    if (svg) {
      svg.setAttribute('width', '600');
      svg.setAttribute('height', '300');
      svg.innerHTML = '<text x="300" y="150" text-anchor="middle" font-family="\'Source Serif 4\', Georgia, serif" font-size="16" ' +
        'fill="rgba(224,157,42,0.5)">Use the sidebar to create your first person</text>';
    }
    _lastTreePos = Object.create(null);
    _lastTreeGenOf = Object.create(null);
    _treeTitleField(null);
    _treeLegend(null);
    if (typeof treeBindNodes === 'function') treeBindNodes();
    return;
  }
  if (svg) {
    svg.setAttribute('width', String(lay.width));
    svg.setAttribute('height', String(lay.height));
    svg.innerHTML = lay.markup;
  }
  _treeTitleField(lay.root);
  _treeLegend(lay.root);
  _lastTreePos = _treeMapToTable(lay.pos, function (b) { return { x: b.x, y: b.y, cx: b.cx, cy: b.cy }; });
  _lastTreeGenOf = _treeMapToTable(lay.genOf);
  if (typeof treeBindNodes === 'function') treeBindNodes();
}
