// The family-tree workspace: the overlay over the relationship tree (tree_layout.js), its tool
// column, the canvas's zoom, pan and box dragging, and the registry of trees in meta.json.
// People are ordinary notes; every change is a change of notes, saved by the note store.

var treeRoot = null;
var treeFilters = new Set(['family', 'social', 'work', 'story']);
var treeExtraNodes = [];
var nodeDragOffsets = Object.create(null);   // id -> {dx, dy}; ids are text, "__proto__" included
var treeZoom = 1, treePanX = 0, treePanY = 0;
var treeSelectedId = null;
var treeLinkPicked = null;
var treeConnectMode = false, treeConnectSource = null, treeConnectTarget = null;

var TREE_ZOOM_MIN = 0.15, TREE_ZOOM_MAX = 4;
var TREE_DRAG_THRESHOLD = 3;
var TREE_GROUP_IDS = { family: 'ts-filter-family', social: 'ts-filter-social', work: 'ts-filter-work', story: 'ts-filter-story' };

var _treeDrag = null;        // {id, sx, sy, ox, oy, moved}
var _treePan = null;         // {sx, sy, px, py, moved}
var _treeIgnoreClick = false;
var _treeFrame = 0;

function _treeTitleOf(id, none) {
  var n = id != null ? liveNote(id) : null;
  return n && typeof n.title === 'string' && n.title !== '' ? n.title : (none || 'Untitled');
}

function treeIsOpen() {
  var ov = _byId('tree-ov');
  return !!(ov && ov.classList.contains('open'));
}

// ---- Opening and the registry ---------------------------------------------------------------------
function openTree(noteId) {
  var root = noteId == null ? null : String(noteId);
  var fresh = root !== treeRoot;
  if (fresh) {
    forgetDragOffsets();
    treeExtraNodes = [];
    treeZoom = 1; treePanX = 0; treePanY = 0;
  }
  treeRoot = root;
  if (root !== null) registerTree(root);
  treeSelectNode(null);
  var ov = _byId('tree-ov');
  if (ov) {
    ov.classList.add('open');
    // Keys meant for the tree must not reach the editor or a field behind the overlay.
    var a = typeof document !== 'undefined' ? document.activeElement : null;
    if (a && a !== ov && typeof a.blur === 'function') a.blur();
    if (typeof ov.focus === 'function') ov.focus();
  }
  // Scrolled to the root once its box is placed, so that a large tree draws the root's part
  // in the same layout; a large tree is laid out over several turns, the page answering.
  renderTreeInSlices(fresh ? _treeScrollToRoot : null);
}

// A wide tree centres its root far to the right of the canvas's start: bring it into sight.
function _treeScrollToRoot(pos) {
  var body = _byId('tree-body');
  var b = treeRoot !== null ? pos.get(treeRoot) : null;
  if (!body || !b || !body.clientWidth) return;
  body.scrollLeft = Math.max(0, b.cx - body.clientWidth / 2);
  body.scrollTop = Math.max(0, b.cy - body.clientHeight / 3);
}

// Hides the overlay; the workspace behind it then shows what the tree changed.
function closeTree() {
  var ov = _byId('tree-ov');
  if (ov) ov.classList.remove('open');
  _treeCancelJob();
  _treeDrag = null;
  _treePan = null;
  redraw();
}

// The next free tree id: two registrations in one millisecond must not share one.
function _treeNewId() {
  var ms = Date.now();
  while (hasOwn(familyTrees, 'tree_' + ms)) ms++;
  return 'tree_' + ms;
}

function registerTree(rootId) {
  if (rootId == null || !liveNote(rootId) || treeEntryFor(rootId)) return;
  familyTrees[_treeNewId()] = { rootId: String(rootId), name: '' };
  save();
  drawTreesSidebar();
}

function drawTreesSidebar() {
  var list = _byId('trees-list');
  if (!list) return;
  list.textContent = '';
  var shown = 0;
  for (var k in familyTrees) {
    if (!hasOwn(familyTrees, k) || !treeEntryValid(familyTrees[k])) continue;
    list.appendChild(_treeRow(k, familyTrees[k]));
    shown++;
  }
  if (!shown) {
    list.appendChild(el('div', 'trees-empty', [
      document.createTextNode('No family trees yet.'), el('br'), document.createTextNode('Open a note and click 🌳 Tree to create one.')
    ]));
  }
}

function _treeRow(treeId, entry) {
  var row = el('div', 'tree-row');
  row.setAttribute('data-tree-id', treeId);
  row.appendChild(el('span', 'tree-row-icon', '🌳'));
  row.appendChild(el('span', 'tree-row-name', treeEntryName(entry)));
  var x = el('button', { className: 'tree-row-del', type: 'button', title: 'Remove tree', text: '✕' });
  x.addEventListener('click', function (e) {
    e.stopPropagation();
    delete familyTrees[treeId];
    save();
    drawTreesSidebar();
  });
  row.appendChild(x);
  row.addEventListener('click', function () { openTree(entry.rootId); });
  return row;
}

function onTreeTitleInput() {
  var f = _byId('tree-title-input');
  var root = treeRoot != null && liveNote(treeRoot) ? treeRoot : null;
  var reg = root !== null ? treeEntryFor(root) : null;
  if (!f || !reg) return;
  reg.entry.name = f.value;
  save();
  drawTreesSidebar();
}

// ---- Selection and marks -----------------------------------------------------------------------
function _treeShow(id, shown) {
  var e = _byId(id);
  if (e) e.classList.toggle('hidden', !shown);
}

function _treeEnable(id, on) {
  var e = _byId(id);
  if (e) e.disabled = !on;
}

function treeSelectNode(id) {
  treeSelectedId = id != null && liveNote(id) ? String(id) : null;
  var has = treeSelectedId !== null;
  var name = _byId('ts-selected-name');
  if (name) name.textContent = has ? _treeTitleOf(treeSelectedId) : 'Click a person in the tree';
  var ren = _byId('ts-rename');
  if (ren) ren.value = has ? liveNote(treeSelectedId).title || '' : '';
  _treeShow('ts-rename', has);
  _treeHidePicker();
  ['ts-add-child', 'ts-add-parent', 'ts-add-spouse', 'ts-add-sibling', 'ts-connect-start'].forEach(function (b) { _treeEnable(b, has); });
  _treeShow('ts-hint-select-add', !has);
  _treeShow('ts-hint-select-link', !has);
}

function _treeNodes() {
  var svg = _byId('tree-svg');
  return svg && svg.querySelectorAll ? Array.prototype.slice.call(svg.querySelectorAll('.tree-node')) : [];
}

// Puts the marks back on freshly drawn boxes.
function treeBindNodes() {
  _treeNodes().forEach(function (g) {
    var id = g.getAttribute('data-id');
    var sel = treeConnectMode ? (id === treeConnectSource || id === treeConnectTarget) : id === treeSelectedId;
    if (_treeDrag && _treeDrag.moved && id === _treeDrag.id) sel = true;
    g.classList.toggle('tree-node-selected', sel);
    g.classList.toggle('tree-node-connectable', treeConnectMode && id !== treeConnectSource);
  });
}

function _treeMarkOnly(id) {
  _treeNodes().forEach(function (g) { g.classList.toggle('tree-node-selected', g.getAttribute('data-id') === id); });
}

function _treeNodeOf(target) {
  var g = target && target.closest ? target.closest('.tree-node') : null;
  return g ? g.getAttribute('data-id') : null;
}

function onTreeNodeClick(id) {
  if (treeConnectMode) {
    if (id === treeConnectSource) return;
    treeConnectTarget = id;
    var t = _byId('ts-connect-target-name');
    if (t) t.textContent = '→ ' + _treeTitleOf(id);
    _treeEnable('ts-connect-confirm', true);
    treeBindNodes();
    return;
  }
  _treeMarkOnly(id);
  treeSelectNode(id);
}

function onTreeBodyClick(e) {
  if (_treeIgnoreClick) { _treeIgnoreClick = false; return; }
  var id = _treeNodeOf(e.target);
  if (id !== null) { onTreeNodeClick(id); return; }
  _treeNodes().forEach(function (g) { g.classList.remove('tree-node-selected'); });
  treeSelectNode(null);
}

function onTreeBodyDblClick(e) {
  var id = _treeNodeOf(e.target);
  if (id === null || !liveNote(id)) return;
  closeTree();
  openNote(id);
}

// ---- Dragging, panning and zoom ----------------------------------------------------------------------
function _treeApplyView() {
  var vp = _byId('tree-vp');
  if (vp) vp.setAttribute('transform', 'scale(' + treeZoom + ') translate(' + treePanX + ',' + treePanY + ')');
  _treeFollowView();
}

function _treeKeepView() {}

// A large tree draws only what lies around the view: once a pan, zoom or scroll leaves that
// part, it is drawn again, at most once a frame.
var _treeViewFrame = 0;
function _treeFollowView() {
  if (_treeViewFrame || treeDrawPending() || !treeViewLeftDrawn()) return;
  _treeViewFrame = requestAnimationFrame(function () {
    _treeViewFrame = 0;
    // Drawn around the view as it is when the boxes are placed; a render already under way
    // looks again when it ends.
    if (!treeDrawPending() && treeViewLeftDrawn()) renderTreeInSlices(_treeKeepView);
  });
}

function onTreeMouseDown(e) {
  // X11 pastes the selection on a middle click.
  if (e.button === 1) e.preventDefault();
  _treeIgnoreClick = false;
  var id = _treeNodeOf(e.target);
  if (id !== null) {
    if (e.button !== 0) return;
    var o = hasOwn(nodeDragOffsets, id) ? nodeDragOffsets[id] : { dx: 0, dy: 0 };
    _treeDrag = { id: id, sx: e.clientX, sy: e.clientY, ox: o.dx || 0, oy: o.dy || 0, moved: false };
    return;
  }
  if (e.button !== 0 && e.button !== 1) return;
  e.preventDefault();
  _treePan = { sx: e.clientX, sy: e.clientY, px: treePanX, py: treePanY, moved: false };
  var body = _byId('tree-body');
  if (body) body.classList.add('tree-panning');
}

function onTreeMouseMove(e) {
  if (_treeDrag) {
    var mx = (e.clientX - _treeDrag.sx) / treeZoom, my = (e.clientY - _treeDrag.sy) / treeZoom;
    if (!_treeDrag.moved && Math.abs(mx) <= TREE_DRAG_THRESHOLD && Math.abs(my) <= TREE_DRAG_THRESHOLD) return;
    _treeDrag.moved = true;
    nodeDragOffsets[_treeDrag.id] = { dx: _treeDrag.ox + mx, dy: _treeDrag.oy + my };
    if (!_treeFrame) {
      _treeFrame = requestAnimationFrame(function () { _treeFrame = 0; renderTree(); });
    }
  } else if (_treePan) {
    var dx = e.clientX - _treePan.sx, dy = e.clientY - _treePan.sy;
    if (Math.abs(dx) > TREE_DRAG_THRESHOLD || Math.abs(dy) > TREE_DRAG_THRESHOLD) _treePan.moved = true;
    treePanX = _treePan.px + dx / treeZoom;
    treePanY = _treePan.py + dy / treeZoom;
    _treeApplyView();
  }
}

function onTreeMouseUp(e) {
  if (_treeDrag) {
    var d = _treeDrag;
    if (d.moved) {
      var mx = (e.clientX - d.sx) / treeZoom, my = (e.clientY - d.sy) / treeZoom;
      nodeDragOffsets[d.id] = { dx: d.ox + mx, dy: d.oy + my };
      if (_treeFrame) { cancelAnimationFrame(_treeFrame); _treeFrame = 0; }
      renderTree();
      _treeIgnoreClick = true;
    }
    _treeDrag = null;
  }
  if (_treePan) {
    // A pan is not a click on the background: the selection stays.
    if (_treePan.moved) _treeIgnoreClick = true;
    _treePan = null;
    var body = _byId('tree-body');
    if (body) body.classList.remove('tree-panning');
  }
}

function onTreeWheel(e) {
  e.preventDefault();
  if (!e.deltaY) return;
  var svg = _byId('tree-svg');
  var r = svg && svg.getBoundingClientRect ? svg.getBoundingClientRect() : { left: 0, top: 0 };
  var px = e.clientX - r.left, py = e.clientY - r.top;
  var old = treeZoom;
  var z = Math.min(TREE_ZOOM_MAX, Math.max(TREE_ZOOM_MIN, old * (e.deltaY > 0 ? 0.9 : 1.1)));
  treePanX = px / z - (px / old - treePanX);
  treePanY = py / z - (py / old - treePanY);
  treeZoom = z;
  _treeApplyView();
}

// ---- Structural changes --------------------------------------------------------------------------
function _treeNewPerson() {
  return mkNote('New Person', 'character');
}

function _treeReselect(id) {
  renderTree();
  treeSelectNode(id);
  _treeMarkOnly(id);
}

function treeAddConnected(kind) {
  var sel = treeSelectedId;
  if (sel === null || !liveNote(sel) || !hasOwn(REL_DEFS, kind)) return;
  var parents = kind === 'parent' || kind === 'sibling' ? _treeParentsOf(sel) : [];
  var p = _treeNewPerson();
  treeAction(function () {
    addRel(sel, kind, p.id);
    // A new parent partners the parent already there; a new sibling shares the parents.
    parents.forEach(function (other) {
      if (other === p.id) return;
      if (kind === 'parent') addRel(p.id, 'spouse', other);
      else addRel(p.id, 'parent', other);
    });
  });
  _treeReselect(sel);
}

// The person's parents: their parent relationships, and child relationships to them that a file
// holds without the inverse.
function _treeParentsOf(id) {
  var out = [];
  getRels(id).forEach(function (r) { if (r.kind === 'parent' && out.indexOf(r.toId) < 0) out.push(r.toId); });
  for (var k in notes) {
    if (!hasOwn(notes, k) || k === id || out.indexOf(k) >= 0) continue;
    var rels = notes[k] && notes[k].rels;
    if (Array.isArray(rels) && rels.some(function (r) { return r && r.toId === id && r.kind === 'child'; })) out.push(k);
  }
  return out;
}

function _treePartners(id) {
  var out = [];
  getRels(id).forEach(function (r) {
    if (TREE_COUPLE_KINDS.indexOf(r.kind) >= 0 && out.indexOf(r.toId) < 0) out.push(r.toId);
  });
  return out;
}

function _treeAddButtonsDimmed(dim) {
  var box = _byId('ts-add-btns');
  if (!box) return;
  box.style.opacity = dim ? '0.4' : '';
  box.style.pointerEvents = dim ? 'none' : '';
}

function _treeHidePicker() {
  _treeShow('ts-parent-picker', false);
  _treeAddButtonsDimmed(false);
}

function onTreeAddChild() {
  var sel = treeSelectedId;
  if (sel === null || !liveNote(sel)) return;
  var partners = _treePartners(sel);
  if (!partners.length) { treeAddConnected('child'); return; }
  var pick = _byId('ts-other-parent');
  if (pick) {
    pick.textContent = '';
    pick.appendChild(el('option', { value: '', text: 'None (' + _treeTitleOf(sel, '?') + ' only)' }));
    partners.forEach(function (q) { pick.appendChild(el('option', { value: q, text: _treeTitleOf(q) })); });
    pick.value = '';
  }
  _treeShow('ts-parent-picker', true);
  _treeAddButtonsDimmed(true);
}

function onTreeParentPickConfirm() {
  var sel = treeSelectedId;
  var pick = _byId('ts-other-parent');
  var other = pick ? pick.value : '';
  _treeHidePicker();
  if (sel === null || !liveNote(sel)) return;
  if (!other || !liveNote(other)) { treeAddConnected('child'); return; }
  var couple = _treePartners(sel).indexOf(other) >= 0;
  var c = _treeNewPerson();
  treeAction(function () {
    addRel(sel, 'child', c.id);
    addRel(other, 'child', c.id);
    if (!couple) addRel(sel, 'spouse', other);
  });
  _treeReselect(sel);
}

function _treeFillKinds(id) {
  var s = _byId(id);
  if (!s) return;
  s.textContent = '';
  for (var k in REL_DEFS) {
    if (!hasOwn(REL_DEFS, k)) continue;
    var g = REL_DEFS[k].group;
    s.appendChild(el('option', { value: k, text: REL_DEFS[k].label + ' (' + (hasOwn(REL_GROUPS, g) ? REL_GROUPS[g].label : g) + ')' }));
  }
  s.value = 'parent';
}

function enterConnectMode() {
  if (treeSelectedId === null || !liveNote(treeSelectedId)) return;
  treeConnectMode = true;
  treeConnectSource = treeSelectedId;
  treeConnectTarget = null;
  _treeFillKinds('ts-connect-kind');
  _treeShow('ts-connect-idle', false);
  _treeShow('ts-connect-active', true);
  var t = _byId('ts-connect-target-name');
  if (t) t.textContent = '';
  _treeEnable('ts-connect-confirm', false);
  var body = _byId('tree-body');
  if (body) body.classList.add('connect-mode');
  treeBindNodes();
}

function exitConnectMode() {
  treeConnectMode = false;
  treeConnectSource = null;
  treeConnectTarget = null;
  _treeShow('ts-connect-idle', true);
  _treeShow('ts-connect-active', false);
  var body = _byId('tree-body');
  if (body) body.classList.remove('connect-mode');
  _treeNodes().forEach(function (g) { g.classList.remove('tree-node-connectable'); });
  treeBindNodes();
}

function _treeDropExtra(id) {
  treeExtraNodes = treeExtraNodes.filter(function (x) { return x !== id; });
}

function onTreeConnectConfirm() {
  var src = treeConnectSource, tgt = treeConnectTarget;
  var kindSel = _byId('ts-connect-kind');
  var kind = kindSel ? kindSel.value : '';
  if (src === null || tgt === null || !liveNote(src) || !liveNote(tgt) || !hasOwn(REL_DEFS, kind)) return;
  treeAction(function () { addRel(src, kind, tgt); });
  _treeDropExtra(src);
  _treeDropExtra(tgt);
  exitConnectMode();
  _treeReselect(src);
}

function onTreeLinkSearch() {
  var inp = _byId('ts-link-search');
  var box = _byId('ts-link-results');
  treeLinkPicked = null;
  _treeShow('ts-link-row', false);
  if (!box) return;
  box.textContent = '';
  var q = inp ? String(inp.value).toLowerCase() : '';
  if (q === '') return;
  var shown = 0;
  for (var id in notes) {
    if (shown >= 10) break;
    if (id === treeSelectedId) continue;
    var n = notes[id];
    var t = n && typeof n.title === 'string' ? n.title : '';
    if (t.toLowerCase().indexOf(q) < 0) continue;
    box.appendChild(_treeLinkResult(id));
    shown++;
  }
}

function _treeLinkResult(id) {
  var r = el('div', 'ts-link-result', _treeTitleOf(id));
  r.setAttribute('data-id', id);
  r.addEventListener('click', function () {
    var box = _byId('ts-link-results');
    if (box && box.querySelectorAll) {
      Array.prototype.forEach.call(box.querySelectorAll('.ts-link-result'), function (x) { x.classList.toggle('picked', x === r); });
    }
    treeLinkPicked = id;
    var t = _byId('ts-link-target-name');
    if (t) t.textContent = '→ ' + _treeTitleOf(id);
    _treeFillKinds('ts-link-kind');
    _treeShow('ts-link-row', true);
  });
  return r;
}

function onTreeLinkConfirm() {
  var sel = treeSelectedId, pick = treeLinkPicked;
  var kindSel = _byId('ts-link-kind');
  var kind = kindSel ? kindSel.value : '';
  if (sel !== null && pick !== null && liveNote(sel) && liveNote(pick) && hasOwn(REL_DEFS, kind)) {
    treeAction(function () { addRel(sel, kind, pick); });
    renderTree();
    _treeMarkOnly(sel);
  }
  treeLinkPicked = null;
  _treeShow('ts-link-row', false);
  var inp = _byId('ts-link-search');
  if (inp) inp.value = '';
  var box = _byId('ts-link-results');
  if (box) box.textContent = '';
}

function onTreeNewPerson() {
  var inp = _byId('ts-new-name');
  var name = inp ? String(inp.value).trim() : '';
  if (name === '') return;
  var typeSel = _byId('ts-new-type');
  var type = typeSel && typeSel.value ? typeSel.value : 'character';
  var p = mkNote(name, type);
  inp.value = '';
  // A root that is gone counts as none: the new person becomes the root.
  if (treeRoot === null || !liveNote(treeRoot)) {
    openTree(p.id);
    return;
  }
  if (treeExtraNodes.indexOf(p.id) < 0) treeExtraNodes.push(p.id);
  treeZoom = 1; treePanX = 0; treePanY = 0;
  treeSelectNode(null);
  renderTree();
}

// Whether `target` is reachable from `from` over every relationship, whatever its group.
function _treeReachable(from, target) {
  var seen = new Set([from]), q = [from];
  for (var i = 0; i < q.length; i++) {
    if (q[i] === target) return true;
    getRels(q[i]).forEach(function (r) { if (!seen.has(r.toId)) { seen.add(r.toId); q.push(r.toId); } });
  }
  return false;
}

function onTreeUnlink() {
  var sel = treeSelectedId, root = treeRoot;
  if (sel === null || root === null || !liveNote(sel) || !liveNote(root)) return;
  var a = liveNote(sel), b = liveNote(root);
  treeAction(function () {
    if (Array.isArray(a.rels)) a.rels = a.rels.filter(function (r) { return !(r && r.toId === root); });
    if (Array.isArray(b.rels)) b.rels = b.rels.filter(function (r) { return !(r && r.toId === sel); });
  });
  if (!_treeReachable(root, sel)) {
    _treeDropExtra(sel);
    delete nodeDragOffsets[sel];
  }
  save();
  treeSelectNode(null);
  renderTree();
}

async function onTreeDelete() {
  var sel = treeSelectedId;
  if (sel === null || !liveNote(sel)) return;
  var t = liveNote(sel).title;
  var msg = 'Move "' + (typeof t === 'string' && t !== '' ? t : 'this person') + '" to trash? You can restore it later from the Trash tab.';
  if (!await askConfirm(msg, 'Move to trash', '#cc4444', 'delete')) return;
  if (treeSelectedId !== sel || !liveNote(sel)) return;
  // No undo step: a note in the trash comes back, connected, only from the Trash tab.
  _treeDropExtra(sel);
  delete nodeDragOffsets[sel];
  if (sel === treeRoot) treeRoot = null;
  doDeleteNote(sel);
  treeSelectNode(null);
  renderTree();
}

function onTreeResetLayout() {
  forgetDragOffsets();
  treeZoom = 1; treePanX = 0; treePanY = 0;
  renderTree();
}

function treeSnapToGeneration() {
  for (var k in nodeDragOffsets) nodeDragOffsets[k] = { dx: nodeDragOffsets[k].dx || 0, dy: 0 };
  var byGen = new Map();
  for (var id in _lastTreeGenOf) {
    if (!hasOwn(_lastTreePos, id)) continue;
    var g = _lastTreeGenOf[id];
    if (!byGen.has(g)) byGen.set(g, []);
    byGen.get(g).push(id);
  }
  var GAP = 28, HALF = NODE_W / 2;
  byGen.forEach(function (ids) {
    ids.sort(function (x, y) { return _lastTreePos[x].cx - _lastTreePos[y].cx; });
    var w = ids.map(function (x) { return _lastTreePos[x].cx; });
    for (var i = 1; i < w.length; i++) {
      var need = w[i - 1] + HALF + GAP - (w[i] - HALF);
      if (need > 0) for (var j = i; j < w.length; j++) w[j] += need;
    }
    ids.forEach(function (x, i) {
      var was = _lastTreePos[x].cx;
      if (w[i] === was) return;
      var prev = hasOwn(nodeDragOffsets, x) ? nodeDragOffsets[x].dx || 0 : 0;
      nodeDragOffsets[x] = { dx: w[i] - (was - prev), dy: 0 };
    });
  });
  renderTree();
}

function onTreeFilter(group, on) {
  if (on) treeFilters.add(group); else treeFilters.delete(group);
  renderTree();
}

// Renames the selected person in place: the note's title, the box's text, the note view's field.
function onTreeRename() {
  var sel = treeSelectedId;
  var inp = _byId('ts-rename');
  if (sel === null || !inp || !liveNote(sel)) return;
  var n = liveNote(sel);
  n.title = inp.value;
  n.updatedAt = Date.now();
  var name = _byId('ts-selected-name');
  if (name) name.textContent = _treeTitleOf(sel);
  _treeNodes().forEach(function (g) {
    if (g.getAttribute('data-id') !== sel) return;
    var t = g.querySelector('.tree-title');
    if (t) t.textContent = treeCutTitle(n.title);
  });
  // The note view's bound field would otherwise put the old title back at its next commit, and
  // rename links back; the tree renames no links.
  if (sel === active) {
    setTitleField(sel, n.title);
    if (prevTitle && prevTitle.id === sel) prevTitle = null;
  }
  save();
}

function onTreeKey(e) {
  if (!treeIsOpen()) return;
  if (e.key === 'Escape') { closeTree(); return; }
  if (!e.ctrlKey || e.altKey) return;
  var l = keyLetter(e);
  if (l === 'z' && !e.shiftKey) { e.preventDefault(); treeUndo(); }
  else if (l === 'y' || (l === 'z' && e.shiftKey)) { e.preventDefault(); treeRedo(); }
}

// ---- Start-up ----------------------------------------------------------------------------------------
function wireTree() {
  if (typeof document === 'undefined') return;
  on('tree-close', 'click', function () { exitConnectMode(); closeTree(); });
  on('tree-title-input', 'input', onTreeTitleInput);
  on('trees-new-btn', 'click', function () { openTree(null); });
  on('ts-rename', 'input', onTreeRename);
  on('ts-connect-start', 'click', enterConnectMode);
  on('ts-connect-cancel', 'click', exitConnectMode);
  on('ts-connect-confirm', 'click', onTreeConnectConfirm);
  on('ts-add-child', 'click', onTreeAddChild);
  on('ts-add-parent', 'click', function () { treeAddConnected('parent'); });
  on('ts-add-spouse', 'click', function () { treeAddConnected('spouse'); });
  on('ts-add-sibling', 'click', function () { treeAddConnected('sibling'); });
  on('ts-parent-pick-confirm', 'click', onTreeParentPickConfirm);
  on('ts-parent-pick-cancel', 'click', _treeHidePicker);
  on('ts-link-search', 'input', onTreeLinkSearch);
  on('ts-link-confirm', 'click', onTreeLinkConfirm);
  on('ts-new-confirm', 'click', onTreeNewPerson);
  on('ts-new-name', 'keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); onTreeNewPerson(); } });
  on('ts-unlink', 'click', onTreeUnlink);
  on('ts-delete', 'click', onTreeDelete);
  on('ts-reset-layout', 'click', onTreeResetLayout);
  on('ts-snap-level', 'click', treeSnapToGeneration);
  Object.keys(TREE_GROUP_IDS).forEach(function (g) {
    on(TREE_GROUP_IDS[g], 'change', function (e) { onTreeFilter(g, !!(e.target && e.target.checked)); });
  });
  var body = _byId('tree-body');
  if (body) {
    body.addEventListener('click', onTreeBodyClick);
    body.addEventListener('dblclick', onTreeBodyDblClick);
    body.addEventListener('mousedown', onTreeMouseDown);
    body.addEventListener('wheel', onTreeWheel, { passive: false });
    body.addEventListener('scroll', _treeFollowView, { passive: true });
  }
  document.addEventListener('mousemove', onTreeMouseMove);
  document.addEventListener('mouseup', onTreeMouseUp);
  document.addEventListener('keydown', onTreeKey);
  treeSelectNode(null);
}

wireTree();
