// The canvas: a free board of note cards and text cards joined by arrows, one board per note
// (and one for when no note is open), kept in local storage under tv_canvas_ + id or "global".

var CANVAS_KEY_PREFIX = 'tv_canvas_';
var CV_ARROW = '#A0722A';

var canvasState = { cards: [], connections: [] };
var cvTool = 'select';
var cvPan = { x: 0, y: 0 };
var cvZoom = 1;
var cvDragging = null;
var cvConnStart = null;
var cvSelected = null;

var _cvKey = null;            // the key the board on screen was loaded from
var _cvSaveFailLogged = false;
var _cvPanning = null;        // {startX, startY, panX, panY} while the background is dragged
var _cvPointer = null;        // the latest pointer position of a drag or pan not yet applied
var _cvFrame = 0;             // the animation frame that applies it
var _cvCardEls = Object.create(null);   // card id -> its element, as last drawn
var _cvPathEls = [];                    // [{conn, el}] of the arrows last drawn

function canvasKey() {
  return CANVAS_KEY_PREFIX + (active != null ? active : 'global');
}

function _cvIsObject(v) {
  return v != null && typeof v === 'object' && !Array.isArray(v);
}

function _cvFinite(v) {
  return typeof v === 'number' && isFinite(v);
}

// Stored boards are outside input: only well-formed cards are drawn; the rest stay in the lists.
function cvCardDrawable(c) {
  if (!_cvIsObject(c) || !_cvFinite(c.x) || !_cvFinite(c.y)) return false;
  if (c.type === 'note') return typeof c.noteId === 'string';
  return c.type === 'text';
}

function _cvCardById(id) {
  var cards = canvasState.cards;
  for (var i = 0; i < cards.length; i++) {
    if (cvCardDrawable(cards[i]) && cards[i].id === id) return cards[i];
  }
  return null;
}

// The drawn cards by id (the first card of an id wins, as lookups do).
function _cvDrawnById() {
  var out = Object.create(null);
  canvasState.cards.forEach(function (c) { if (cvCardDrawable(c) && !out[c.id]) out[c.id] = c; });
  return out;
}

function _cvConnDrawable(conn) {
  return _cvIsObject(conn) && _cvCardById(conn.from) != null && _cvCardById(conn.to) != null;
}

// The stored board under the key: missing or unreadable gives the empty board; an unreadable
// value is kept under key + ".unreadable" before anything can overwrite it.
function _cvReadBoard(key) {
  var raw = null;
  try { raw = localStorage.getItem(key); } catch (e) { raw = null; }
  if (raw == null) return { cards: [], connections: [] };
  var board = null;
  try { board = JSON.parse(raw); } catch (e) { board = null; }
  if (_cvIsObject(board) && Array.isArray(board.cards) && Array.isArray(board.connections)) return board;
  try { localStorage.setItem(key + '.unreadable', raw); } catch (e) {
    logError('Canvas save failed:', e);
  }
  return { cards: [], connections: [] };
}

function loadCanvasState() {
  _cvKey = canvasKey();
  canvasState = _cvReadBoard(_cvKey);
}

function saveCanvasState() {
  if (_cvKey == null) _cvKey = canvasKey();
  try {
    localStorage.setItem(_cvKey, JSON.stringify(canvasState));
  } catch (e) {
    if (!_cvSaveFailLogged) {
      _cvSaveFailLogged = true;
      logError('Canvas save failed:', e);
    }
  }
}

// ---- Geometry -------------------------------------------------------------------------------
function _cvNum(v) {
  // Positions are written the same way by a full draw and by a move in place.
  return String(Math.round(v * 100) / 100);
}

function _cvCardStyle(c) {
  var style = 'left: ' + _cvNum(c.x + cvPan.x) + 'px; top: ' + _cvNum(c.y + cvPan.y) + 'px;';
  if (c.type === 'note') return style + ' width: ' + (_cvPositiveW(c) ? c.w : 200) + 'px;';
  return _cvPositiveW(c) ? style + ' width: ' + c.w + 'px;' : style;
}

function _cvConnPath(a, b) {
  var x1 = a.x + cvPan.x + 90, y1 = a.y + cvPan.y + 40;
  var x2 = b.x + cvPan.x + 90, y2 = b.y + cvPan.y + 40;
  var mx = (x1 + x2) / 2;
  return 'M ' + _cvNum(x1) + ' ' + _cvNum(y1) + ' C ' + _cvNum(mx) + ' ' + _cvNum(y1) + ' ' +
    _cvNum(mx) + ' ' + _cvNum(y2) + ' ' + _cvNum(x2) + ' ' + _cvNum(y2);
}

function _cvPositiveW(c) {
  return _cvFinite(c.w) && c.w > 0;
}

// Fit's box of the drawn cards in board units (card heights are not measured).
function cvBoundingBox(cards) {
  var box = null;
  cards.forEach(function (c) {
    var w = _cvPositiveW(c) ? c.w : (c.type === 'text' ? 200 : 220);
    var h = _cvFinite(c.h) && c.h > 0 ? c.h : (c.type === 'text' ? 90 : 140);
    if (!box) box = { x0: c.x, y0: c.y, x1: c.x + w, y1: c.y + h };
    else {
      box.x0 = Math.min(box.x0, c.x); box.y0 = Math.min(box.y0, c.y);
      box.x1 = Math.max(box.x1, c.x + w); box.y1 = Math.max(box.y1, c.y + h);
    }
  });
  return box;
}

// Zoom and pan that fit the drawn cards into a W × H stage with a 60 px margin.
function cvFitView(cards, W, H) {
  var box = cards.length ? cvBoundingBox(cards) : null;
  if (!box) return { zoom: 1, pan: { x: 0, y: 0 } };
  var bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  var zoom = Math.max(Math.min((W - 120) / bw, (H - 120) / bh, 1.25), 0.1);
  if (!(isFinite(zoom) && zoom > 0)) zoom = 1;
  return { zoom: zoom, pan: { x: (W / 2) / zoom - (box.x0 + bw / 2), y: (H / 2) / zoom - (box.y0 + bh / 2) } };
}

function _cvDrawnCards() {
  return canvasState.cards.filter(cvCardDrawable);
}

function cvFit() {
  var stage = _byId('canvas-stage');
  var cards = _cvDrawnCards();
  var view = stage && cards.length ? cvFitView(cards, stage.clientWidth, stage.clientHeight)
    : { zoom: 1, pan: { x: 0, y: 0 } };
  cvZoom = view.zoom;
  cvPan = view.pan;
  renderCanvas();
}

// ---- Drawing --------------------------------------------------------------------------------
function _cvTypeOf(n) {
  return n && hasOwn(TYPES, n.type) ? TYPES[n.type] : TYPES.note;
}

function cvCardExcerpt(body) {
  return String(body || '').replace(/[#*_`[\]!]/g, '').slice(0, 120);
}

function _cvNoteCard(c) {
  var n = hasOwn(notes, c.noteId) ? notes[c.noteId] : null;
  var card = el('div', { className: 'cv-card' + (cvSelected === c.id ? ' selected' : ''), 'data-id': c.id });
  card.setAttribute('style', _cvCardStyle(c));
  var head = el('div', 'cv-card-head');
  var dot = el('span', 'cv-card-dot');
  dot.style.background = _cvTypeOf(n).color;
  head.appendChild(dot);
  head.appendChild(el('span', 'cv-card-title', (n && n.title) || 'Untitled'));
  head.appendChild(el('button', { className: 'cv-card-del', type: 'button', 'data-act': 'delete', title: 'Remove card' }, '×'));
  card.appendChild(head);
  card.appendChild(el('div', 'cv-card-body', n ? cvCardExcerpt(n.body) : ''));
  card.appendChild(el('button', { className: 'cv-card-open', type: 'button', 'data-act': 'open' }, 'Open note →'));
  return card;
}

function _cvTextCard(c) {
  var card = el('div', { className: 'cv-text-card' + (cvSelected === c.id ? ' selected' : ''), 'data-id': c.id });
  card.setAttribute('style', _cvCardStyle(c));
  var handle = el('div', 'cv-text-handle');
  handle.appendChild(el('span', 'cv-text-grip', '⠿⠿'));
  handle.appendChild(el('button', { className: 'cv-card-del', type: 'button', 'data-act': 'delete', title: 'Remove card' }, '×'));
  card.appendChild(handle);
  var ta = el('textarea', { className: 'cv-text-input', placeholder: 'Type here…', spellcheck: 'false' });
  ta.value = typeof c.text === 'string' ? c.text : '';
  card.appendChild(ta);
  return card;
}

function renderCanvas() {
  var stage = _byId('canvas-stage');
  if (!stage) return;
  var layer = el('div', { id: 'canvas-zoom-layer', className: 'canvas-zoom-layer' });
  layer.style.transform = 'scale(' + cvZoom + ')';
  var svg = svgEl('svg', { class: 'cv-links' });
  var defs = svgEl('defs', {});
  var marker = svgEl('marker', { id: 'cv-arrow', markerWidth: '8', markerHeight: '8', refX: '6', refY: '3', orient: 'auto', markerUnits: 'userSpaceOnUse' });
  marker.appendChild(svgEl('path', { d: 'M 0 0 L 8 3 L 0 6 Z', fill: CV_ARROW }));
  defs.appendChild(marker);
  svg.appendChild(defs);
  var byId = _cvDrawnById();
  _cvCardEls = Object.create(null);
  _cvPathEls = [];
  canvasState.connections.forEach(function (conn) {
    if (!_cvIsObject(conn) || !byId[conn.from] || !byId[conn.to]) return;
    var path = svgEl('path', { class: 'cv-conn', 'data-id': String(conn.id), d: _cvConnPath(byId[conn.from], byId[conn.to]),
      stroke: CV_ARROW, 'stroke-width': '2', fill: 'none', 'marker-end': 'url(#cv-arrow)' });
    _cvPathEls.push({ conn: conn, el: path });
    svg.appendChild(path);
  });
  layer.appendChild(svg);
  canvasState.cards.forEach(function (c) {
    if (!cvCardDrawable(c)) return;
    var card = c.type === 'note' ? _cvNoteCard(c) : _cvTextCard(c);
    _cvCardEls[c.id] = card;
    layer.appendChild(card);
  });
  stage.textContent = '';
  stage.appendChild(layer);
}

// Moves the elements of a drag or pan in place (one card, or all of them for a pan): the
// markup equals a fresh draw.
function _cvMoveInPlace(movedCardId) {
  var byId = _cvDrawnById();
  for (var id in _cvCardEls) {
    if (movedCardId != null && id !== movedCardId) continue;
    if (byId[id]) _cvCardEls[id].setAttribute('style', _cvCardStyle(byId[id]));
  }
  _cvPathEls.forEach(function (p) {
    if (movedCardId != null && p.conn.from !== movedCardId && p.conn.to !== movedCardId) return;
    var a = byId[p.conn.from], b = byId[p.conn.to];
    if (a && b) p.el.setAttribute('d', _cvConnPath(a, b));
  });
}

function drawCanvasBg() {
  var bg = _byId('canvas-bg');
  var ov = _byId('canvas-ov');
  if (!bg || !bg.getContext) return;
  var w = ov && ov.clientWidth ? ov.clientWidth : 900;
  var h = ov && ov.clientHeight ? ov.clientHeight : 600;
  bg.width = w;
  bg.height = h;
  var ctx = bg.getContext('2d');
  if (!ctx) return;
  ctx.clearRect(0, 0, w, h);
  ctx.strokeStyle = cfg.accent;
  ctx.globalAlpha = 0.05;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (var x = 0.5; x < w; x += 32) { ctx.moveTo(x, 0); ctx.lineTo(x, h); }
  for (var y = 0.5; y < h; y += 32) { ctx.moveTo(0, y); ctx.lineTo(w, y); }
  ctx.stroke();
  ctx.globalAlpha = 1;
}

// ---- Opening and closing --------------------------------------------------------------------
function openCanvas() {
  var ov = _byId('canvas-ov');
  if (!ov) return;
  ov.classList.add('open');
  _cvSaveFailLogged = false;
  cvDragging = null;
  _cvPanning = null;
  loadCanvasState();
  renderCanvas();
  drawCanvasBg();
}

function closeCanvas() {
  _cvFlushMove();
  cvDragging = null;
  _cvPanning = null;
  var ov = _byId('canvas-ov');
  if (ov) ov.classList.remove('open');
  closeCvNotePicker();
}

// ---- Cards and connections ------------------------------------------------------------------
function addNoteToCanvas(noteId) {
  var present = canvasState.cards.some(function (c) { return cvCardDrawable(c) && c.type === 'note' && c.noteId === noteId; });
  if (present) return;
  var k = canvasState.cards.length;
  canvasState.cards.push({ id: uid(), type: 'note', noteId: noteId, x: 40 - cvPan.x + 20 * k, y: 40 - cvPan.y + 20 * k, w: 220 });
  saveCanvasState();
  renderCanvas();
}

function addTextToCanvas() {
  canvasState.cards.push({ id: uid(), type: 'text', text: '', x: 60 - cvPan.x, y: 60 - cvPan.y });
  saveCanvasState();
  renderCanvas();
}

function removeCanvasCard(id) {
  canvasState.cards = canvasState.cards.filter(function (c) { return !(cvCardDrawable(c) && c.id === id); });
  canvasState.connections = canvasState.connections.filter(function (conn) {
    return !(_cvIsObject(conn) && (conn.from === id || conn.to === id));
  });
  if (cvSelected === id) cvSelected = null;
  if (cvConnStart === id) cvConnStart = null;
  saveCanvasState();
  renderCanvas();
}

function setCanvasTool(tool) {
  cvTool = tool === 'connect' ? 'connect' : 'select';
  cvConnStart = null;
  var buttons = document.querySelectorAll('#canvas-ov .cv-tool');
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].classList.toggle('active-tool', buttons[i].getAttribute('data-tool') === cvTool);
  }
}

function clearCanvas() {
  showConfirm('Clear all cards from this canvas?', 'Clear', '#cc4444', function () {
    canvasState = { cards: [], connections: [] };
    cvSelected = null;
    cvConnStart = null;
    saveCanvasState();
    renderCanvas();
  });
}

function _cvAskRemoveConnection(id) {
  showConfirm('Remove this connection?', 'Remove', '#cc4444', function () {
    canvasState.connections = canvasState.connections.filter(function (conn) {
      return !(_cvIsObject(conn) && String(conn.id) === id);
    });
    saveCanvasState();
    renderCanvas();
  });
}

// ---- Note picker ----------------------------------------------------------------------------
function cvPickerNotes(query) {
  var q = String(query || '').toLowerCase();
  var onBoard = Object.create(null);
  canvasState.cards.forEach(function (c) { if (cvCardDrawable(c) && c.type === 'note') onBoard[c.noteId] = true; });
  var list = [];
  for (var id in notes) {
    var n = notes[id];
    if (onBoard[id]) continue;
    if (q && String(n.title || '').toLowerCase().indexOf(q) < 0) continue;
    list.push(n);
  }
  list.sort(function (a, b) { return (b.updatedAt || 0) - (a.updatedAt || 0); });
  return list.slice(0, 40);
}

function renderCvNotePicker(query) {
  var box = _byId('cv-note-picker-list');
  if (!box) return;
  var list = cvPickerNotes(query);
  box.textContent = '';
  if (!list.length) {
    box.appendChild(el('div', 'cv-pick-empty', query ? 'No matching notes' : 'All notes are already on the canvas'));
    return;
  }
  list.forEach(function (n) {
    var row = el('div', { className: 'cv-pick-row', 'data-id': n.id });
    var dot = el('span', 'cv-pick-dot');
    dot.style.background = _cvTypeOf(n).dot;
    row.appendChild(dot);
    row.appendChild(el('span', 'cv-pick-title', n.title || 'Untitled'));
    box.appendChild(row);
  });
}

function openCvNotePicker() {
  var picker = _byId('cv-note-picker');
  if (!picker) return;
  picker.classList.add('open');
  var inp = _byId('cv-note-picker-inp');
  inp.value = '';
  renderCvNotePicker('');
  inp.focus();
}

function closeCvNotePicker() {
  var picker = _byId('cv-note-picker');
  if (picker) picker.classList.remove('open');
}

// ---- Pointer --------------------------------------------------------------------------------
function _cvOnStagePress(e) {
  var t = e.target;
  var cardEl = t && t.closest ? t.closest('.cv-card, .cv-text-card') : null;
  if (cardEl) {
    if (t.closest('button, textarea, input')) return;
    e.preventDefault();
    var id = cardEl.getAttribute('data-id');
    var card = _cvCardById(id);
    if (!card) return;
    cvSelected = id;
    if (cvTool === 'connect') {
      if (cvConnStart == null) {
        cvConnStart = id;
        cardEl.style.borderColor = cfg.accent;
        return;
      }
      if (cvConnStart !== id) {
        canvasState.connections.push({ id: uid(), from: cvConnStart, to: id });
        saveCanvasState();
      }
      setCanvasTool('select');
      renderCanvas();
      return;
    }
    cvDragging = { card: id, startX: e.clientX / cvZoom - card.x, startY: e.clientY / cvZoom - card.y };
    renderCanvas();
    return;
  }
  if (t && (t.id === 'canvas-stage' || t.id === 'canvas-zoom-layer' || (t.classList && t.classList.contains('cv-links'))) &&
      cvTool === 'select') {
    _cvPanning = { startX: e.clientX, startY: e.clientY, panX: cvPan.x, panY: cvPan.y };
  }
}

// Applies the latest pointer position of a drag or pan (at most once a frame).
function _cvApplyMove() {
  _cvFrame = 0;
  var p = _cvPointer;
  _cvPointer = null;
  if (!p) return;
  if (cvDragging) {
    var card = _cvCardById(cvDragging.card);
    if (!card) { cvDragging = null; return; }
    card.x = p.x / cvZoom - cvDragging.startX;
    card.y = p.y / cvZoom - cvDragging.startY;
    _cvMoveInPlace(card.id);
    saveCanvasState();
  } else if (_cvPanning) {
    cvPan = { x: _cvPanning.panX + (p.x - _cvPanning.startX) / cvZoom, y: _cvPanning.panY + (p.y - _cvPanning.startY) / cvZoom };
    _cvMoveInPlace(null);
  }
}

function _cvFlushMove() {
  if (_cvFrame) { cancelAnimationFrame(_cvFrame); _cvFrame = 0; }
  _cvApplyMove();
}

function _cvOnStageMove(e) {
  if (!cvDragging && !_cvPanning) return;
  _cvPointer = { x: e.clientX, y: e.clientY };
  if (!_cvFrame) _cvFrame = requestAnimationFrame(_cvApplyMove);
}

function _cvOnRelease() {
  if (!cvDragging && !_cvPanning) return;
  _cvFlushMove();
  if (cvDragging) saveCanvasState();
  cvDragging = null;
  _cvPanning = null;
}

function _cvOnStageClick(e) {
  var t = e.target;
  if (!t || !t.closest) return;
  var btn = t.closest('button[data-act]');
  var cardEl = t.closest('.cv-card, .cv-text-card');
  if (btn && cardEl) {
    var id = cardEl.getAttribute('data-id');
    if (btn.getAttribute('data-act') === 'delete') { removeCanvasCard(id); return; }
    var card = _cvCardById(id);
    if (card && card.type === 'note') {
      closeCanvas();
      openNote(card.noteId);
    }
    return;
  }
  var path = t.closest('path.cv-conn');
  if (path) _cvAskRemoveConnection(path.getAttribute('data-id'));
}

function _cvOnStageInput(e) {
  var t = e.target;
  if (!t || !t.classList || !t.classList.contains('cv-text-input')) return;
  var cardEl = t.closest('.cv-text-card');
  var card = cardEl ? _cvCardById(cardEl.getAttribute('data-id')) : null;
  if (!card) return;
  card.text = t.value;
  saveCanvasState();
}

function wireCanvas() {
  on('btn-canvas', 'click', openCanvas);
  on('canvas-close', 'click', closeCanvas);
  on('cv-add-text', 'click', addTextToCanvas);
  on('cv-fit', 'click', cvFit);
  on('cv-clear', 'click', clearCanvas);
  on('cv-tool-select', 'click', function () { setCanvasTool('select'); });
  on('cv-tool-connect', 'click', function () { setCanvasTool('connect'); });
  on('cv-add-note', 'click', function (e) {
    e.stopPropagation();
    var picker = _byId('cv-note-picker');
    if (picker && picker.classList.contains('open')) closeCvNotePicker();
    else openCvNotePicker();
  });
  on('cv-note-picker-inp', 'input', function (e) { renderCvNotePicker(e.target.value); });
  on('cv-note-picker-list', 'click', function (e) {
    var row = e.target && e.target.closest ? e.target.closest('.cv-pick-row') : null;
    if (!row) return;
    addNoteToCanvas(row.getAttribute('data-id'));
    closeCvNotePicker();
  });
  document.addEventListener('click', function (e) {
    var wrap = _byId('cv-picker-wrap');
    if (wrap && !(e.target && wrap.contains(e.target))) closeCvNotePicker();
  });
  on('canvas-stage', 'mousedown', _cvOnStagePress);
  on('canvas-stage', 'mousemove', _cvOnStageMove);
  on('canvas-stage', 'mouseup', _cvOnRelease);
  on('canvas-stage', 'click', _cvOnStageClick);
  on('canvas-stage', 'input', _cvOnStageInput);
}

if (typeof document !== 'undefined') wireCanvas();
