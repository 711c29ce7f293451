// The graph overlay: opening and closing, the canvas and its drawing loop, the picture itself,
// the mouse (select, drag, drag-to-link, pan, wheel zoom), the mini and overflow panels.

var panX = 0;
var panY = 0;
var zoom = 1;
var selId = null;

var _gInited = false;
var _gCanvas = null;
var _gCtx = null;
var _gW = 0;
var _gH = 0;
var _gDpr = 1;
var _gRaf = 0;
var _gDownAt = null;   // pointer's screen position at mouse down on a node
var _gGrab = null;     // the held node's offset from the pointer, world units
var _gPanStart = null; // pointer − pan at mouse down on empty space

var GRAPH_ZOOM_MIN = 0.2;
var GRAPH_ZOOM_MAX = 4;
var GRAPH_DRAG_PX = 6;

function _graphOv() { return _byId('graph-ov'); }

function graphIsOpen() {
  var ov = _graphOv();
  return !!ov && ov.classList.contains('open');
}

function openGraph() {
  var ov = _graphOv();
  if (!ov) return;
  ov.classList.add('open');
  setTimeout(function () {
    if (!_gInited) { initGraph(); return; }
    remeasure();
    buildGraph();
    centreView();
    startLoop();
  }, 30);
}

function hideGraph() {
  var ov = _graphOv();
  if (ov) ov.classList.remove('open');
  _gPanPic = null;
}

function closeGraph() {
  hideGraph();
  if (_gRaf) cancelAnimationFrame(_gRaf);
  _gRaf = 0;
  _gPieces = null;
  // A seed in a worker stops with the view; reopening goes on from where it got to.
  graphSeedPause();
}

// ---- Canvas size --------------------------------------------------------------------------------
function _graphSize() {
  var wrap = _byId('graph-wrap'), canvas = _gCanvas;
  if (!wrap || !canvas) return false;
  var W = wrap.clientWidth || window.innerWidth || 0;
  var H = wrap.clientHeight || (window.innerHeight || 0) - 60;
  if (W < 10 || H < 10) return false;
  _gDpr = window.devicePixelRatio || 1;
  _gW = W;
  _gH = H;
  canvas.width = Math.round(W * _gDpr);
  canvas.height = Math.round(H * _gDpr);
  canvas.style.width = W + 'px';
  canvas.style.height = H + 'px';
  return true;
}

function remeasure() {
  if (!_gCanvas) return;
  if (_graphSize()) {
    _gCtx = _gCanvas.getContext('2d');
    markGraph();
  }
}

function initGraph() {
  var canvas = _byId('graph-canvas'), wrap = _byId('graph-wrap');
  if (!_graphOv() || !canvas || !wrap || typeof canvas.getContext !== 'function') return;
  _gInited = true;
  _gCanvas = canvas;
  remeasure();
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(function () { remeasure(); }).observe(wrap);
  }
  _fillTypeFilter();
  _bindGraphControls();
  _bindGraphMouse(canvas);
  buildGraph();
  centreView();
  startLoop();
}

function _fillTypeFilter() {
  var sel = _byId('gc-type-filter');
  if (!sel) return;
  sel.textContent = '';
  sel.appendChild(el('option', { value: '' }, 'All types'));
  var vt = visibleTypes();
  for (var k in vt) sel.appendChild(el('option', { value: k }, vt[k].label));
  sel.value = typeFilter;
}

function setShowOrphans(on) {
  showOrphans = on;
  var box = _byId('gc-orphans');
  if (box) box.checked = on;
  physicsWake(1);
  buildGraph();
  if (showOrphans) snapPhysicsLayout();
}

function _bindGraphControls() {
  on('gc-layout', 'change', function (e) { graphLayout = e.target.value; buildGraph(); });
  on('gc-depth', 'input', function (e) {
    depthLimit = Math.max(1, Math.min(5, parseInt(e.target.value, 10) || 3));
    var v = _byId('gc-depth-val');
    if (v) v.textContent = String(depthLimit);
    buildGraph();
  });
  on('gc-type-filter', 'change', function (e) { typeFilter = e.target.value; buildGraph(); });
  on('gc-orphans', 'change', function (e) { setShowOrphans(!!e.target.checked); });
  on('graph-orphans-show', 'click', function () {
    setShowOrphans(true);
    centreView();
    markGraph();
  });
  on('gc-clusters', 'change', function (e) {
    groupByFolder = !!e.target.checked;
    physicsWake(1);
    buildGraph();
    if (groupByFolder) snapPhysicsLayout();
  });
  on('gc-reset', 'click', function () {
    panX = 0; panY = 0; zoom = 1; selId = null;
    _graphPanel('graph-mini-panel', false);
    markGraph();
  });
  on('graph-close', 'click', closeGraph);
  on('gop-close', 'click', function () { _graphPanel('graph-overflow-panel', false); });
  on('gmp-open', 'click', function () {
    var id = selId;
    hideGraph();
    if (id != null) openNote(id);
  });
  on('gmp-link', 'click', function () {
    if (selId != null && active != null && liveNote(active) && selId !== active) graphAppendLink(selId);
  });
  on('gmp-tree', 'click', function () {
    var id = selId;
    hideGraph();
    if (id != null) openTree(id);
  });
}

function _graphPanel(id, shown) {
  var p = _byId(id);
  if (p) p.classList.toggle('show', !!shown);
}

// ---- Loop ---------------------------------------------------------------------------------------
function startLoop() {
  if (_gRaf) cancelAnimationFrame(_gRaf);
  _gRaf = 0;
  loop();
}

var GRAPH_SEED_DRAW_MS = 250;
var _gSeedDrawnAt = 0;
var _gSeedDrawMs = 0;

function loop() {
  _gPieces = null;
  // A closed overlay costs nothing: opening it starts the loop again.
  if (!graphIsOpen()) { _gRaf = 0; return; }
  var seeding = graphSeedStep(GRAPH_SEED_SLICE_MS);
  if (seeding) {
    // While a large seed forms, the picture is drawn now and then, never taking more than a
    // fifth of the time: the slices between run undrawn.
    var now = graphNow();
    if (!graphSeedBusy() || now - _gSeedDrawnAt >= Math.max(GRAPH_SEED_DRAW_MS, 4 * _gSeedDrawMs)) markGraph();
  } else if (_gCtx && nodes.size + edges.length >= GRAPH_PIECES_MIN) {
    // A large graph's live step alone can hold the page past an answer's time: it runs in parts.
    var step = physicsTickBegin();
    if (step) { _liveStepInParts(step); return; }
  } else if (physicsTick()) markGraph();
  _loopDraw(seeding);
}

// The step's parts, each in a task of its own behind the page's due timers; the rest of the
// loop's turn once it is done. A restarted or closed loop drops it. A part leaves no raster
// behind, so it may run longer than a piece of the picture: most steps then take one.
var GRAPH_STEP_PART_MS = 40;
function _liveStepInParts(step) {
  var job = _gPieces = { step: step };
  _gRaf = 0;
  var part = function () {
    if (_gPieces !== job) return;
    if (!graphIsOpen()) { _gPieces = null; _gRaf = 0; return; }
    if (!physicsTickPart(step, graphNow() + GRAPH_STEP_PART_MS)) { _nextPiece(part); return; }
    _gPieces = null;
    if (physicsTickEnd(step)) markGraph();
    _loopDraw(false);
  };
  part();
}

// The loop's turn after its step: the picture, or the pan's, and the next frame.
function _loopDraw(seeding) {
  if (dirty && _gCtx && _gW && _gH && nodes.size + edges.length >= GRAPH_PIECES_MIN) {
    _drawInPieces(seeding);
    return;
  }
  if (dirty) {
    var t0 = graphNow();
    draw();
    if (seeding) { _gSeedDrawnAt = graphNow(); _gSeedDrawMs = _gSeedDrawnAt - t0; }
  } else if (_gPanned) _paintPanned();
  else if (_gPanSettle && graphNow() - _gPanSettle >= GRAPH_PAN_REST_MS) _paintView();
  _gRaf = requestAnimationFrame(loop);
}

// ---- Drawing in pieces --------------------------------------------------------------------------
// A large graph's picture takes the engine a long time to draw: it is made on a canvas of its own
// in pieces, the page answering between them, and copied onto the graph's canvas once whole. The
// seed and the live step wait for it, so each picture shows one moment.
var GRAPH_PIECES_MIN = 4000;  // nodes and edges from which pictures are drawn in pieces
var GRAPH_PIECE_MS = 25;      // drawing time per piece, the engine's deferred raster included
var _gPieces = null;          // the picture being drawn, {drawer, seeding, work}, or the live step in parts, {step}
var _gBack = null;            // {canvas, ctx}

// Chromium records a canvas's drawing and rasterises it when the task ends, where the piece's
// clock cannot see it: long translucent lines across the canvas cost it several times their
// drawing. A piece counts the device pixels it covered and, at a rate learnt from the wait
// after each piece, the raster still owed; engines that rasterise as they draw learn about 0.
// Until a piece has been timed, the rate Chromium shows here.
var GRAPH_RASTER_MS_PER_PX = 2e-5;
var _gRasterRate = GRAPH_RASTER_MS_PER_PX;
var GRAPH_RASTER_MIN_PX = 2e5;  // fewer pixels in a piece tell too little to learn from

// The raster a piece left behind, `owed` ms seen over `px` device pixels: a weighted mean, so one
// wait behind something else (a collection, another task) shrinks a few pieces, not all.
function _learnRaster(owed, px) {
  if (!(px >= GRAPH_RASTER_MIN_PX) || !(owed >= 0)) return;
  _gRasterRate = 0.6 * _gRasterRate + 0.4 * Math.min(owed / px, 50 * GRAPH_RASTER_MS_PER_PX);
}

function _backCanvas() {
  var cw = Math.round(_gW * _gDpr), ch = Math.round(_gH * _gDpr);
  if (!_gBack || _gBack.canvas.width !== cw || _gBack.canvas.height !== ch) {
    var c = document.createElement('canvas');
    c.width = cw;
    c.height = ch;
    var x = c.getContext('2d');
    if (!x) return null;
    _gBack = { canvas: c, ctx: x };
  }
  return _gBack;
}

// The next piece comes as soon as the page has answered what waits, not a frame later. Chromium
// runs posted messages ahead of due timers, so a chain of messages alone would hold the page's
// timers until the picture is whole: each piece goes through a timer first, behind those due.
// (A timer set from a message is not nested, so it is never clamped to 4 ms.)
var _gPieceChannel = null;
var _gPieceAt = 0;            // when the last piece's timer came
function _nextPiece(fn) {
  setTimeout(function () {
    _gPieceAt = graphNow();
    if (typeof MessageChannel !== 'function') { fn(); return; }
    if (!_gPieceChannel) {
      _gPieceChannel = new MessageChannel();
      _gPieceChannel.port1.onmessage = function () { var f = _gPieceChannel.next; _gPieceChannel.next = null; if (f) f(); };
    }
    _gPieceChannel.next = fn;
    _gPieceChannel.port2.postMessage(0);
  }, 0);
}

function _drawInPieces(seeding) {
  var back = _backCanvas();
  if (!back) { draw(); _gRaf = requestAnimationFrame(loop); return; }
  _gPanPic = null;
  dirty = false;
  _gPanned = false;
  var job = _gPieces = { drawer: _sceneDrawer(back.ctx, _gW, _gH, panX, panY, _gDpr, true), seeding: seeding, work: 0 };
  _gRaf = 0;
  var last = null; // the previous piece's end and pixels
  var piece = function () {
    if (_gPieces !== job) return;
    if (!graphIsOpen()) { _gPieces = null; return; }
    // What the engine did between the last piece's end and this piece's timer is its raster
    // (and whatever else waited; a larger estimate only cuts smaller pieces).
    if (last && _gPieceAt >= last.end) _learnRaster(_gPieceAt - last.end, last.px);
    var t = graphNow(), whole = job.drawer.run(t + GRAPH_PIECE_MS);
    last = { end: graphNow(), px: job.drawer.px() };
    if (whole) {
      var ctx = _gCtx;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalAlpha = 1;
      ctx.clearRect(0, 0, _gCanvas.width, _gCanvas.height);
      ctx.drawImage(back.canvas, 0, 0);
      // A pan while the pieces were drawn is drawn next.
      if (_gPanned) markGraph();
      _gPanned = false;
      _gPanSettle = 0;
    }
    job.work += graphNow() - t;
    if (!whole) { _nextPiece(piece); return; }
    if (job.seeding) { _gSeedDrawnAt = graphNow(); _gSeedDrawMs = job.work; }
    graphPictureShown();
    // The next frame's turn waits for the page's timers too: run right after this piece, the
    // two would hold the page as one.
    setTimeout(function () {
      if (_gPieces !== job) return;
      _gPieces = null;
      if (graphIsOpen()) _gRaf = requestAnimationFrame(loop);
    }, 0);
  };
  // The seed's or the live step's turn has had this task: the pieces start in the next.
  _nextPiece(piece);
}

// Called each time a whole picture has been put on the canvas (the benchmark counts them).
function graphPictureShown() {}

// ---- View ---------------------------------------------------------------------------------------
function centreView() {
  var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity, any = false;
  nodes.forEach(function (nd) {
    if (nd.isOverflow) return;
    any = true;
    if (nd.x < minX) minX = nd.x; if (nd.x > maxX) maxX = nd.x;
    if (nd.y < minY) minY = nd.y; if (nd.y > maxY) maxY = nd.y;
  });
  // Nothing to fit, or no canvas to fit it in: the view stays as it is.
  if (!any || !_gW || !_gH) return;
  var w = maxX - minX + 4 * HEX_SIZE, h = maxY - minY + 4 * HEX_SIZE;
  zoom = Math.min(1.4, _gW / w, _gH / h) * 0.9;
  panX = _gW / 2 - (minX + maxX) / 2 * zoom;
  panY = _gH / 2 - (minY + maxY) / 2 * zoom;
  markGraph();
}

// The zoom after one wheel step: never past 4 or below 0.2, but a view fitted below 0.2 is not
// pulled back in by zooming out.
function graphWheelZoom(z, deltaY) {
  var f = deltaY > 0 ? 0.9 : 1.1;
  var lo = Math.min(GRAPH_ZOOM_MIN, z), hi = Math.max(GRAPH_ZOOM_MAX, z);
  return Math.max(lo, Math.min(hi, z * f));
}

function canvasMouse(e) {
  var rect = _gCanvas ? _gCanvas.getBoundingClientRect() : { left: 0, top: 0 };
  var sx = e.clientX - rect.left, sy = e.clientY - rect.top;
  return { x: (sx - panX) / zoom, y: (sy - panY) / zoom, sx: sx, sy: sy };
}

// The topmost node whose centre is closer than its radius + 4 to the world point, `skip` aside.
function hitTest(p, skip) {
  var list = Array.from(nodes.values());
  for (var i = list.length - 1; i >= 0; i--) {
    var nd = list[i];
    if (nd === skip) continue;
    var dx = p.x - nd.x, dy = p.y - nd.y;
    if (Math.sqrt(dx * dx + dy * dy) < nd.r + 4) return nd;
  }
  return null;
}

function _graphTitleOf(n) {
  return n && typeof n.title === 'string' ? n.title : '';
}

// A node a drag may link the open note to: another note with a title.
function graphLinkTarget(nd) {
  if (!nd || nd.isOverflow || active == null || nd.id === active || !liveNote(active)) return null;
  var n = liveNote(nd.id);
  return n && _graphTitleOf(n).trim() !== '' ? n : null;
}

function _bindGraphMouse(canvas) {
  canvas.addEventListener('mousedown', function (e) {
    var p = canvasMouse(e), hit = hitTest(p);
    if (hit) {
      dragNode = hit;
      dragStarted = false;
      _gGrab = { dx: hit.x - p.x, dy: hit.y - p.y };
      _gDownAt = { x: e.clientX, y: e.clientY };
    } else {
      _gPanStart = { x: p.sx - panX, y: p.sy - panY };
    }
    canvas.style.cursor = 'grabbing';
  });
  canvas.addEventListener('mousemove', function (e) {
    var p = canvasMouse(e);
    if (dragNode) {
      if (!dragStarted) {
        var mx = e.clientX - _gDownAt.x, my = e.clientY - _gDownAt.y;
        if (Math.sqrt(mx * mx + my * my) < GRAPH_DRAG_PX) return;
        dragStarted = true;
        // Wakes without warming: only the overlap push answers the drag.
        asleep = false;
        settleClock = 0;
        _settleSince = graphNow();
      }
      graphMoveNode(dragNode, p.x + _gGrab.dx, p.y + _gGrab.dy);
    } else if (_gPanStart) {
      graphPanTo(p.sx - _gPanStart.x, p.sy - _gPanStart.y);
    } else {
      canvas.style.cursor = hitTest(p) ? 'pointer' : 'grab';
    }
  });
  canvas.addEventListener('mouseup', function (e) {
    var p = canvasMouse(e);
    if (dragNode && dragStarted) {
      var target = graphLinkTarget(hitTest(p, dragNode));
      if (target) _askLink(target);
    } else if (dragNode) {
      if (dragNode.isOverflow) showOverflow(dragNode);
      else selectNode(dragNode.id);
    } else if (_gPanStart) {
      if (!hitTest(p)) {
        selId = null;
        _graphPanel('graph-mini-panel', false);
        markGraph();
      }
    }
    _graphForgetMouse();
    canvas.style.cursor = 'grab';
  });
  canvas.addEventListener('mouseleave', _graphForgetMouse);
  canvas.addEventListener('wheel', function (e) {
    e.preventDefault();
    if (!e.deltaY) return;
    var p = canvasMouse(e), nz = graphWheelZoom(zoom, e.deltaY);
    panX = p.sx - (p.sx - panX) * nz / zoom;
    panY = p.sy - (p.sy - panY) * nz / zoom;
    zoom = nz;
    markGraph();
  }, { passive: false });
}

function _graphForgetMouse() {
  dragNode = null;
  dragStarted = false;
  _gPanStart = null;
  _gDownAt = null;
  _gGrab = null;
}

// Puts a node at a world point; its overflow node follows in every layout.
function graphMoveNode(nd, x, y) {
  nd.x = x;
  nd.y = y;
  var st = simState.get(nd.id);
  if (st && !nd.isOverflow) { st.x = x; st.y = y; st.vx = 0; st.vy = 0; }
  var ov = nodes.get('__ov__' + nd.id);
  if (ov) { ov.x = x + ov.dx; ov.y = y + ov.dy; }
  markGraph();
}

function _askLink(target) {
  var open = liveNote(active);
  var from = _graphTitleOf(open) || '?';
  showConfirm('Create a link from "' + from + '" to "' + _graphTitleOf(target) + '"?', 'Create link', '#E09D2A',
    function () { graphAppendLink(target.id); }, 'confirm');
}

// Appends a line with a wiki link to `targetId`'s title to the open note. While the editor holds
// that note the line goes in through it (one undo step, caret and scroll kept, saved by its change
// callback): writing the body behind its back would be undone by the next commit of its text.
function graphAppendLink(targetId) {
  var open = active != null ? liveNote(active) : null, target = liveNote(targetId);
  if (!open || !target || target === open) return;
  var title = _graphTitleOf(target);
  if (title.trim() === '') return;
  var line = '\n[[' + title + ']]';
  if (typeof TVE !== 'undefined' && TVE && TVE._loadedNoteId === open.id && typeof TVE._applyChange === 'function') {
    var sc = TVE.scroll || _byId('editor-scroll'), top = sc ? sc.scrollTop : 0, left = sc ? sc.scrollLeft : 0;
    var len = TVE.doc.length;
    TVE._applyChange(TVE.doc + line, TVE.anchor, TVE.head, { at: len, cut: 0, len: line.length });
    if (sc) { sc.scrollTop = top; sc.scrollLeft = left; }
    if (open.body !== TVE.doc) { keepFirstVersion(open); open.body = TVE.doc; open.updatedAt = Date.now(); save(); }
  } else {
    keepFirstVersion(open);
    open.body = (typeof open.body === 'string' ? open.body : '') + line;
    open.updatedAt = Date.now();
    save();
  }
  if (typeof redraw === 'function') redraw();
  buildGraph();
}

// ---- Panels -------------------------------------------------------------------------------------
function graphExcerpt(body) {
  var text = String(typeof body === 'string' ? body : '').replace(/[#*_`\[\]]/g, '');
  var cps = Array.from(text.length > 480 ? text.slice(0, 480) : text);
  var out = cps.slice(0, 120).join('');
  return out.trim() === '' ? '(empty)' : out;
}

function selectNode(id) {
  selId = id;
  var n = liveNote(id);
  markGraph();
  if (!n) return;
  var type = hasOwn(TYPES, n.type) ? n.type : 'note';
  var t = _byId('gmp-type');
  if (t) { t.textContent = TYPES[type].label; t.style.color = TYPES[type].color; }
  var title = _byId('gmp-title');
  if (title) title.textContent = _graphTitleOf(n) || 'Untitled';
  var ex = _byId('gmp-excerpt');
  if (ex) ex.textContent = graphExcerpt(n.body);
  var outs = adj.get(id);
  var stats = _byId('gmp-stats');
  if (stats) stats.textContent = (outs ? outs.size : 0) + ' links out · ' + backlinkNotes(n).length + ' backlinks';
  var link = _byId('gmp-link');
  if (link) {
    var can = active != null && !!liveNote(active) && active !== id && _graphTitleOf(n).trim() !== '';
    link.style.display = can ? '' : 'none';
  }
  _graphPanel('graph-mini-panel', true);
}

function showOverflow(ov) {
  var src = liveNote(ov.sourceId);
  if (!src) return;
  var title = _byId('gop-title');
  if (title) title.textContent = (_graphTitleOf(src) || 'Untitled') + ' — hidden links';
  var box = _byId('gop-links');
  if (box) {
    box.textContent = '';
    (ov.overflowIds || []).forEach(function (tid) {
      var n = liveNote(tid);
      if (!n) return;
      var row = el('div', 'gop-item', _graphTitleOf(n) || 'Untitled');
      row.addEventListener('click', function () { selectNode(tid); });
      box.appendChild(row);
    });
  }
  _graphPanel('graph-overflow-panel', true);
}

// ---- Drawing ------------------------------------------------------------------------------------
function _hexPath(ctx, x, y, r) {
  ctx.moveTo(x + r, y);
  for (var k = 1; k < 6; k++) {
    var a = Math.PI / 3 * k;
    ctx.lineTo(x + r * Math.cos(a), y + r * Math.sin(a));
  }
  ctx.closePath();
}

var _gLightened = new Map();

function graphLighten(col, a) {
  var key = col + '|' + a, v = _gLightened.get(key);
  if (v !== undefined) return v;
  var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(col);
  if (!m) v = col;
  else {
    var r = Math.min(255, parseInt(m[1], 16) + Math.round(80 * a));
    var g = Math.min(255, parseInt(m[2], 16) + Math.round(70 * a));
    var b = Math.min(255, parseInt(m[3], 16) + Math.round(40 * a));
    v = 'rgb(' + r + ',' + g + ',' + b + ')';
  }
  if (_gLightened.size > 1000) _gLightened.clear();
  _gLightened.set(key, v);
  return v;
}

// The screen-space grid for pan (px, py) on a W × H canvas.
function _drawGrid(ctx, W, H, px, py) {
  var step = 70, rowH = 70 * 0.866, R = 0.92 * 32;
  var ox = ((px % step) + step) % step, oy = ((py % rowH) + rowH) % rowH;
  var rows = Math.ceil(H / rowH) + 1, cols = Math.ceil(W / step) + 1;
  ctx.beginPath();
  for (var row = -1; row <= rows; row++) {
    var shift = row % 2 !== 0 ? step / 2 : 0;
    for (var c = -1; c <= cols; c++) _hexPath(ctx, ox + c * step + shift, oy + row * rowH, R);
  }
  ctx.strokeStyle = 'rgba(224,157,42,0.06)';
  ctx.lineWidth = 1;
  ctx.stroke();
}

function _edgeStyle(e, hasSel) {
  var touch = hasSel && (e.a === selId || e.b === selId);
  if (touch) return { key: 't', col: 'rgba(74,154,238,0.95)', w: 2.5, dash: null, off: 14, touch: true };
  if (hasSel) return { key: 'o', col: 'rgba(107,79,24,0.45)', w: 0.8, dash: null, off: 5 };
  if (e.dashed) return { key: 'd' + e.col, col: e.col, w: 1.2, dash: [4, 3], off: 5 };
  return { key: 's' + e.col, col: e.col, w: 1, dash: null, off: 5 };
}

function draw() {
  if (!_gCtx || !_gW || !_gH) return;
  _gPanPic = null;
  _paintView();
  graphPictureShown();
}

// The view as it stands, onto the graph's canvas.
function _paintView() {
  _drawScene(_gCtx, _gW, _gH, panX, panY, _gDpr, true);
  dirty = false;
  _gPanned = false;
  _gPanSettle = 0;
}

// The picture for pan (px, py) on a W × H (CSS pixels) canvas at device ratio dpr, with or
// without the background grid.
function _drawScene(ctx, W, H, px, py, dpr, grid) {
  _sceneDrawer(ctx, W, H, px, py, dpr, grid).run(0);
}

// The same picture in pieces: run(deadline) draws on until the clock passes the deadline (0:
// never) and is true once the picture is whole. It reads the nodes as they are at each piece.
function _sceneDrawer(ctx, W, H, px, py, dpr, grid) {
  var k = zoom * dpr, z = zoom; // device pixels per world unit
  var hasSel = selId != null, connected = new Set(), view = null, list = null;
  var stage = 0, at = 0, sel = null, margin = 60, st = null, dots = null, dotAt = null;
  var cost = { px: 0 }; // device pixels covered in this run, for the raster it owes
  function begin() {
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.globalAlpha = 1;
    ctx.clearRect(0, 0, W, H);
    if (grid) _drawGrid(ctx, W, H, px, py);
    ctx.translate(px, py);
    ctx.scale(z, z);
    if (hasSel) {
      for (var i = 0; i < edges.length; i++) {
        if (edges[i].a === selId) connected.add(edges[i].b);
        else if (edges[i].b === selId) connected.add(edges[i].a);
      }
    }
    view = { x0: -px / z, y0: -py / z, x1: (W - px) / z, y1: (H - py) / z };
  }
  function overflowEdges() {
    ctx.setLineDash([3, 3]);
    nodes.forEach(function (nd) {
      if (!nd.isOverflow) return;
      var src = nodes.get(nd.sourceId);
      if (!src) return;
      var on = src.id === selId;
      ctx.beginPath();
      ctx.moveTo(src.x, src.y);
      ctx.lineTo(nd.x, nd.y);
      ctx.strokeStyle = on ? 'rgba(74,154,238,0.7)' : 'rgba(107,79,24,0.35)';
      ctx.lineWidth = on ? 1.8 : 0.8;
      ctx.stroke();
    });
    ctx.setLineDash([]);
  }
  function oneNode(nd) {
    if (nd.id === selId) { sel = nd; return; }
    var m = (nd.fp || nd.r) + margin;
    if (nd.x + m < view.x0 || nd.x - m > view.x1 || nd.y + m < view.y0 || nd.y - m > view.y1) return;
    if (_isDot(nd, hasSel, connected, k)) return;
    if (_stampNode(ctx, nd, hasSel, connected, k, st)) return;
    if (st.alpha !== 1) { ctx.globalAlpha = 1; st.alpha = 1; }
    drawNode(ctx, nd, hasSel, connected);
  }
  function late(deadline) { return _pieceLate(deadline, cost); }
  return {
    px: function () { return cost.px; },
    run: function (deadline) {
      cost.px = 0;
      for (;;) {
        if (stage === 0) { begin(); stage = 1; }
        else if (stage === 1) {
          at = _drawEdges(ctx, view, hasSel, k, at, deadline, cost);
          if (at < edges.length) return false;
          stage = 2;
        } else if (stage === 2) {
          overflowEdges();
          dots = _dotGroups(view, hasSel, connected, k);
          dotAt = { g: 0, i: 0 };
          stage = 3;
        } else if (stage === 3) {
          if (!_drawDotGroups(ctx, dots, dotAt, deadline, cost, k)) return false;
          st = { font: null, fill: null, alpha: 1, labels: z >= GRAPH_LABEL_MIN_ZOOM };
          ctx.textAlign = 'center';
          ctx.textBaseline = 'middle';
          list = Array.from(nodes.values());
          at = 0;
          stage = 4;
        } else if (stage === 4) {
          // A piece ends only between nodes, its text state noted again at the next one.
          for (var from = at; at < list.length; at++) {
            if ((at & 63) === 0 && at > from && late(deadline)) { st.font = st.fill = null; return false; }
            oneNode(list[at]);
          }
          ctx.globalAlpha = 1;
          if (sel) drawNode(ctx, sel, hasSel, connected);
          stage = 5;
          return true;
        } else return true;
        if (late(deadline)) return false;
      }
    }
  };
}

// Whether a piece should end: its clock and the raster it owes for `cost.px` have reached
// `deadline` (0: never).
function _pieceLate(deadline, cost) {
  return !!deadline && graphNow() + (cost ? cost.px * _gRasterRate : 0) >= deadline;
}

// Edges in their order from `from`, until `_pieceLate` at the end of a run of 32; returns where
// the next piece goes on; `cost.px` gains each line's device pixels. Lines at least a device pixel wide are each
// their own stroke (crossing translucent edges darken as separate strokes do); thinner ones go
// into one path per run of the same style, and a dash whose period is under two device pixels is
// drawn as its average colour.
function _drawEdges(ctx, view, hasSel, k, from, deadline, cost) {
  var lastKey = null, open = false, labels = [];
  var flush = function () {
    if (open) ctx.stroke();
    open = false;
    for (var i = 0; i < labels.length; i += 3) {
      ctx.globalAlpha = 1;
      ctx.font = 'bold 9px Inter';
      ctx.fillStyle = 'rgba(74,154,238,0.9)';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(labels[i], labels[i + 1], labels[i + 2]);
    }
    labels.length = 0;
  };
  var thin = false, alpha = 1, j = from || 0;
  for (; j < edges.length; j++) {
    if (deadline && (j & 31) === 0 && j > from && _pieceLate(deadline, cost)) break;
    var e = edges[j], a = nodes.get(e.a), b = nodes.get(e.b);
    if (!a || !b) continue;
    var s = _edgeStyle(e, hasSel);
    var mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2, cx = mx + s.off, cy = my - s.off;
    if (Math.max(a.x, b.x, cx) < view.x0 || Math.min(a.x, b.x, cx) > view.x1 ||
        Math.max(a.y, b.y, cy) < view.y0 || Math.min(a.y, b.y, cy) > view.y1) continue;
    if (s.key !== lastKey) {
      flush();
      lastKey = s.key;
      thin = s.w * k < 1;
      var avg = thin && !!s.dash && (s.dash[0] + s.dash[1]) * k < 2;
      alpha = avg ? s.dash[0] / (s.dash[0] + s.dash[1]) : 1;
      ctx.strokeStyle = s.col;
      ctx.lineWidth = s.w;
      ctx.setLineDash(avg ? [] : s.dash || []);
    }
    if (!open) { ctx.beginPath(); open = true; ctx.globalAlpha = alpha; }
    ctx.moveTo(a.x, a.y);
    // A bend under a device pixel cannot be seen: a straight line costs the engine far less.
    if (s.off * k < 1) ctx.lineTo(b.x, b.y);
    else ctx.quadraticCurveTo(cx, cy, b.x, b.y);
    if (s.touch && e.label != null) labels.push(String(e.label), mx + s.off / 2, my - s.off / 2 - 4);
    // A line is rasterised at least a pixel wide, plus a little for its ends.
    if (cost) cost.px += (Math.abs(b.x - a.x) + Math.abs(b.y - a.y)) * k * Math.max(1, s.w * k) + 8;
    if (!thin) flush();
  }
  flush();
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  return j;
}

// ---- Dots: nodes too small on screen for their shape to show ----------------------------------
// A plain node at most this many device pixels in radius is a flat hexagon of its colour, all of
// one colour and opacity filled as one path; labels under GRAPH_LABEL_MIN_ZOOM (their text under
// about 5 px on screen) are not drawn, as they cannot be read.
var GRAPH_DOT_MAX_PX = 4;
var GRAPH_LABEL_MIN_ZOOM = 0.4;

function _isDot(nd, hasSel, connected, k) {
  return !nd.isOverflow && nd.r * k <= GRAPH_DOT_MAX_PX && nd.id !== selId && !connected.has(nd.id) &&
    (hasSel || nd.id !== active);
}

// The dots in view, by colour and opacity: [{col, alpha, list}].
function _dotGroups(view, hasSel, connected, k) {
  var groups = new Map();
  nodes.forEach(function (nd) {
    if (!_isDot(nd, hasSel, connected, k)) return;
    var m = nd.r + 2;
    if (nd.x + m < view.x0 || nd.x - m > view.x1 || nd.y + m < view.y0 || nd.y - m > view.y1) return;
    var alpha = hasSel ? 0.55 : nd.isOrphan ? 0.45 : 1;
    var key = alpha + nd.col, g = groups.get(key);
    if (!g) groups.set(key, g = { col: graphLighten(nd.col, 0.15), alpha: alpha, list: [] });
    g.list.push(nd);
  });
  return Array.from(groups.values());
}

// The groups' dots from where `at` stands ({g, i}), one path per group, until `_pieceLate` after
// a run of 256 dots; true once all are drawn. A group cut there is filled in two paths.
// `cost.px` gains each dot's device pixels (k: device pixels per world unit).
function _drawDotGroups(ctx, groups, at, deadline, cost, k) {
  var n = 0;
  for (; at.g < groups.length; at.g++, at.i = 0) {
    var g = groups[at.g];
    ctx.beginPath();
    for (; at.i < g.list.length; at.i++) {
      if (deadline && (++n & 255) === 0 && _pieceLate(deadline, cost)) break;
      var nd = g.list[at.i];
      _hexPath(ctx, nd.x, nd.y, nd.r);
      if (cost) cost.px += 3 * nd.r * nd.r * k * k + 8;
    }
    ctx.globalAlpha = g.alpha;
    ctx.fillStyle = g.col;
    ctx.fill();
    if (at.i < g.list.length) { ctx.globalAlpha = 1; return false; }
  }
  ctx.globalAlpha = 1;
  return true;
}

var _gGradients = new Map();

function _nodeGradient(ctx, r, inner, outer) {
  var key = r + '|' + inner + '|' + outer;
  var g = _gGradients.get(key);
  if (g && g.ctx === ctx) return g.grad;
  var grad = ctx.createRadialGradient(0, -0.2 * r, 0.1 * r, 0, 0, r);
  grad.addColorStop(0, inner);
  grad.addColorStop(1, outer);
  if (_gGradients.size > 4000) _gGradients.clear();
  _gGradients.set(key, { ctx: ctx, grad: grad });
  return grad;
}

// ---- Stamps: small nodes drawn from a picture of their body ------------------------------------
// A node whose radius is at most this many device pixels is stamped from a picture made once per
// scale for its radius, colour and state; its label is still drawn as text. Larger nodes, the
// selected node and the open note are drawn shape by shape.
var GRAPH_STAMP_MAX_PX = 24;
var _gStamps = new Map();
var _gStampScale = 0;
var _gNodeFonts = Object.create(null);

function _nodeFontFor(r) {
  var px = Math.round(9 + 0.15 * r);
  return _gNodeFonts[px] || (_gNodeFonts[px] = graphNodeFont(r, false));
}

function _nodeStamp(nd, conn, unrelated, k) {
  if (k !== _gStampScale || _gStamps.size > 3000) { _gStamps.clear(); _gStampScale = k; }
  var key = (conn ? 'c' : unrelated ? 'u' : 'p') + (nd.isHub ? 'h' : '') + (nd.isOrphan ? 'o' : '') + nd.r + nd.col;
  var sp = _gStamps.get(key);
  if (sp) return sp;
  // Room for the hub ring (r + 5, 2 wide) or the orphan ring, and the glow's blur.
  var half = Math.ceil((nd.r + 6) * k + (conn ? 20 : 0) + 2);
  var c = document.createElement('canvas');
  c.width = c.height = 2 * half;
  var x = c.getContext('2d');
  if (!x) return null;
  x.setTransform(k, 0, 0, k, half, half);
  _drawNodeBody(x, nd, false, conn, unrelated, false);
  sp = { src: c, half: half };
  _gStamps.set(key, sp);
  // WebKit draws a bitmap far faster than a canvas: swap one in once it is ready.
  if (typeof createImageBitmap === 'function') {
    createImageBitmap(c).then(function (bm) { if (_gStamps.get(key) === sp) sp.src = bm; }, function () {});
  }
  return sp;
}

// Draws a small node from its stamp and its label as text; false when it must be drawn in full.
function _stampNode(ctx, nd, hasSel, connected, k, st) {
  if (nd.isOverflow || nd.r * k > GRAPH_STAMP_MAX_PX || (!hasSel && nd.id === active)) return false;
  var conn = connected.has(nd.id), unrelated = hasSel && !conn;
  var sp = _nodeStamp(nd, conn, unrelated, k);
  if (!sp) return false;
  if (st.alpha !== 1) { ctx.globalAlpha = 1; st.alpha = 1; }
  var d = sp.half / k;
  ctx.drawImage(sp.src, nd.x - d, nd.y - d, 2 * d, 2 * d);
  if (!st.labels) return true;
  var label = nd.label || graphLabel(nd.title);
  var inside = typeof nd.inside === 'boolean' ? nd.inside : graphMeasure(_nodeFontFor(nd.r), label) < 1.6 * nd.r;
  var font = inside ? _nodeFontFor(nd.r) : GRAPH_ABOVE_FONT;
  var fill = inside ? (conn ? 'rgba(180,220,255,0.95)' : 'rgba(245,230,200,0.92)') : (conn ? 'rgba(74,154,238,0.9)' : '#C8A86A');
  var alpha = unrelated ? 0.45 : 1;
  if (font !== st.font) { ctx.font = font; st.font = font; }
  if (fill !== st.fill) { ctx.fillStyle = fill; st.fill = fill; }
  if (alpha !== st.alpha) { ctx.globalAlpha = alpha; st.alpha = alpha; }
  ctx.fillText(label, nd.x, inside ? nd.y : nd.y - nd.r - 8);
  return true;
}

// A node's hexagon with its glow, hub ring, fill, outline and orphan ring, about the origin.
function _drawNodeBody(ctx, nd, isSel, conn, unrelated, isOpen) {
  var r = nd.r;
  if (isSel) { ctx.shadowColor = '#4a9aee'; ctx.shadowBlur = 22; }
  else if (conn) { ctx.shadowColor = 'rgba(74,154,238,0.5)'; ctx.shadowBlur = 12; }
  else if (isOpen) { ctx.shadowColor = '#F0B840'; ctx.shadowBlur = 16; }
  if (nd.isHub && !isSel && !unrelated) {
    ctx.beginPath();
    _hexPath(ctx, 0, 0, r + 5);
    ctx.strokeStyle = nd.col + '33';
    ctx.lineWidth = 2;
    ctx.stroke();
  }
  ctx.beginPath();
  _hexPath(ctx, 0, 0, r);
  if (isSel) ctx.fillStyle = _nodeGradient(ctx, r, 'rgba(100,180,255,0.9)', 'rgba(40,120,220,0.85)');
  else if (conn) ctx.fillStyle = _nodeGradient(ctx, r, graphLighten(nd.col, 0.25), nd.col);
  else ctx.fillStyle = _nodeGradient(ctx, r, graphLighten(nd.col, 0.3), nd.col);
  ctx.globalAlpha = isSel || conn ? 1 : unrelated ? 0.55 : nd.isOrphan ? 0.45 : 1;
  ctx.fill();
  ctx.globalAlpha = 1;
  if (isSel) { ctx.strokeStyle = '#7ac0ff'; ctx.lineWidth = 3; }
  else if (conn) { ctx.strokeStyle = 'rgba(74,154,238,0.8)'; ctx.lineWidth = 2; }
  else if (isOpen) { ctx.strokeStyle = '#E09D2A'; ctx.lineWidth = 2; }
  else if (unrelated) { ctx.strokeStyle = 'rgba(0,0,0,0.1)'; ctx.lineWidth = 0.5; }
  else { ctx.strokeStyle = 'rgba(0,0,0,0.3)'; ctx.lineWidth = 1; }
  ctx.stroke();
  ctx.shadowBlur = 0;
  ctx.shadowColor = 'rgba(0,0,0,0)';
  if (nd.isOrphan && !unrelated) {
    ctx.beginPath();
    _hexPath(ctx, 0, 0, r + 3);
    ctx.setLineDash([3, 3]);
    ctx.strokeStyle = 'rgba(160,136,106,0.3)';
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.setLineDash([]);
  }
}

function drawNode(ctx, nd, hasSel, connected) {
  var r = nd.r, isSel = nd.id === selId, conn = connected.has(nd.id);
  var unrelated = hasSel && !isSel && !conn;
  ctx.save();
  ctx.translate(nd.x, nd.y);
  if (nd.isOverflow) {
    ctx.beginPath();
    _hexPath(ctx, 0, 0, r);
    ctx.fillStyle = unrelated ? 'rgba(107,79,24,0.2)' : 'rgba(107,79,24,0.6)';
    ctx.fill();
    ctx.strokeStyle = unrelated ? 'rgba(107,79,24,0.2)' : '#6B4F18';
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.font = 'bold 9px Inter';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillStyle = unrelated ? 'rgba(160,136,106,0.3)' : '#A0886A';
    ctx.fillText(nd.title, 0, 0);
    ctx.restore();
    return;
  }
  var isOpen = !hasSel && nd.id === active;
  _drawNodeBody(ctx, nd, isSel, conn, unrelated, isOpen);
  if (isSel || zoom >= GRAPH_LABEL_MIN_ZOOM) _drawNodeLabel(ctx, nd, isSel, conn, unrelated);
  ctx.globalAlpha = 1;
  if (isOpen) {
    ctx.beginPath();
    _hexPath(ctx, 0, 0, r + 4);
    ctx.strokeStyle = 'rgba(224,157,42,0.4)';
    ctx.lineWidth = 1.5;
    ctx.stroke();
  }
  ctx.restore();
}

function _drawNodeLabel(ctx, nd, isSel, conn, unrelated) {
  var r = nd.r;
  var label = nd.label || graphLabel(nd.title);
  var font = graphNodeFont(r, isSel);
  ctx.globalAlpha = unrelated ? 0.45 : 1;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  if (graphMeasure(font, label) < 1.6 * r) {
    ctx.font = font;
    ctx.fillStyle = isSel ? '#ffffff' : conn ? 'rgba(180,220,255,0.95)' : 'rgba(245,230,200,0.92)';
    ctx.fillText(label, 0, 0);
  } else {
    ctx.font = isSel ? GRAPH_ABOVE_FONT_BOLD : GRAPH_ABOVE_FONT;
    ctx.fillStyle = isSel ? '#7ac0ff' : conn ? 'rgba(74,154,238,0.9)' : '#C8A86A';
    ctx.fillText(label, 0, -r - 8);
  }
}

// ---- Panning a calm graph -----------------------------------------------------------------------
// While only the pan changes, each frame is the grid for the pan and, over it, a copy from a
// picture of the graph widened by a margin; the view is drawn afresh once the pan has rested, or
// at once when anything else changes.
var GRAPH_PAN_MARGIN = 256;   // CSS pixels kept around the canvas in the picture
var GRAPH_PAN_REST_MS = 150;  // a pan this long still is drawn afresh
var _gPanPic = null;          // {canvas, ctx, W, H, dpr, panX, panY, zoom}
var _gPanned = false;         // the pan moved and nothing else changed
var _gPanSettle = 0;          // when the last copied frame was made

function graphPanTo(x, y) {
  panX = x;
  panY = y;
  _gPanned = true;
}

function _panPicture() {
  var m = GRAPH_PAN_MARGIN, p = _gPanPic;
  if (p && p.zoom === zoom && p.W === _gW && p.H === _gH && p.dpr === _gDpr &&
      Math.abs(panX - p.panX) <= m && Math.abs(panY - p.panY) <= m) return p;
  var W = _gW + 2 * m, H = _gH + 2 * m;
  if (!p || p.W !== _gW || p.H !== _gH || p.dpr !== _gDpr) {
    var c = document.createElement('canvas');
    c.width = Math.round(W * _gDpr);
    c.height = Math.round(H * _gDpr);
    var x = c.getContext('2d');
    if (!x) return null;
    p = { canvas: c, ctx: x, W: _gW, H: _gH, dpr: _gDpr };
  }
  _drawScene(p.ctx, W, H, panX + m, panY + m, _gDpr, false);
  p.panX = panX;
  p.panY = panY;
  p.zoom = zoom;
  _gPanPic = p;
  return p;
}

function _paintPanned() {
  _gPanned = false;
  var p = _panPicture();
  if (!p) { _paintView(); return; }
  var m = GRAPH_PAN_MARGIN, d = _gDpr, cw = _gCanvas.width, ch = _gCanvas.height;
  var sx = Math.round((p.panX - panX + m) * d), sy = Math.round((p.panY - panY + m) * d);
  var ctx = _gCtx;
  ctx.setTransform(d, 0, 0, d, 0, 0);
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, _gW, _gH);
  _drawGrid(ctx, _gW, _gH, panX, panY);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(p.canvas, sx, sy, cw, ch, 0, 0, cw, ch);
  _gPanSettle = graphNow();
}

function wireGraph() {
  on('btn-graph', 'click', openGraph);
}

if (typeof document !== 'undefined') wireGraph();
