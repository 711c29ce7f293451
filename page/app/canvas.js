// The canvas: a free board of note cards and text cards joined by arrows, one board per note
// (and one for when no note is open), kept in local storage under tv_canvas_ + id or "global".

var CANVAS_KEY_PREFIX = 'tv_canvas_';
var CV_ARROW = '#A0722A';
var CV_GAP = 40;   // between a new card and the cards around it: room for an arrow

var canvasState = { cards: [], connections: [] };
var cvTool = 'select';
var cvPan = { x: 0, y: 0 };
var cvZoom = 1;
var cvDragging = null;
var cvConnStart = null;
var cvSelected = null;

var _cvKey = null;            // the key the board on screen was loaded from
var _cvPanning = null;        // {startX, startY, panX, panY} while the background is dragged
var _cvPointer = null;        // the latest pointer position of a drag or pan not yet applied
var _cvFrame = 0;             // the animation frame that applies it
var _cvStartEl = null;        // the element marked as a connection's start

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

function _cvConnDrawable(conn) {
  return _cvIsObject(conn) && _cvCardById(conn.from) != null && _cvCardById(conn.to) != null;
}

// The stored board under the key: missing or unreadable gives the empty board; an unreadable
// value is kept under key + ".unreadable" before anything can overwrite it.
function _cvReadBoard(key) {
  if (_cvUnsaved.has(key)) return _cvUnsaved.get(key);
  var raw = null;
  try { raw = localStorage.getItem(key); } catch (e) { raw = null; }
  if (raw == null) return { cards: [], connections: [] };
  var board = null;
  try { board = JSON.parse(raw); } catch (e) { board = null; }
  if (_cvIsObject(board) && Array.isArray(board.cards) && Array.isArray(board.connections)) return board;
  saveLocal(key + '.unreadable', raw, 'A copy of an unreadable board');
  return { cards: [], connections: [] };
}

function loadCanvasState() {
  _cvKey = canvasKey();
  canvasState = _cvReadBoard(_cvKey);
}

// A board storage would not take stays here, by key, until a later save of it succeeds: the
// board shows again when its note is opened again in this window.
var _cvUnsaved = new Map();

function saveCanvasState() {
  if (_cvKey == null) _cvKey = canvasKey();
  if (saveLocal(_cvKey, JSON.stringify(canvasState), 'The board')) _cvUnsaved.delete(_cvKey);
  else _cvUnsaved.set(_cvKey, canvasState);
}

// ---- Geometry -------------------------------------------------------------------------------
function _cvNum(v) {
  // Positions are written the same way by a full draw and by a move in place.
  return String(Math.round(v * 100) / 100);
}

// Cards and arrows carry board positions; the pan is one translation of the layer holding them,
// so a pan moves that layer alone.
function _cvPanTransform() {
  return 'translate(' + _cvNum(cvPan.x) + 'px, ' + _cvNum(cvPan.y) + 'px)';
}

// Written through the style object both when drawn and when moved, so the markup is the same.
function _cvPlaceCard(node, c) {
  node.style.left = _cvNum(c.x) + 'px';
  node.style.top = _cvNum(c.y) + 'px';
}

function _cvPositiveW(c) {
  return _cvFinite(c.w) && c.w > 0;
}

// A card's size in board units: as drawn (a note card's height follows its text), else the
// size Fit assumes for it.
var _cvSizes = Object.create(null);   // card id -> {w, h}, measured by the last draw

function _cvNominalSize(c) {
  return { w: _cvPositiveW(c) ? c.w : (c.type === 'text' ? 200 : 220), h: _cvFinite(c.h) && c.h > 0 ? c.h : (c.type === 'text' ? 90 : 140) };
}

function _cvCardBox(c) {
  var s = _cvSizes[c.id] || _cvNominalSize(c);
  return { x: c.x, y: c.y, w: s.w, h: s.h };
}

// The card's box as drawn now (a text card may have been made taller since the last draw).
function _cvMeasuredBox(c) {
  var node = _cvCardEls[c.id];
  if (!node || !node.offsetWidth || !node.isConnected) return _cvCardBox(c);
  return { x: c.x, y: c.y, w: node.offsetWidth, h: node.offsetHeight };
}

// Where the line from the box's centre towards (tx, ty) leaves the box.
function cvBorderPoint(box, tx, ty) {
  var cx = box.x + box.w / 2, cy = box.y + box.h / 2;
  var dx = tx - cx, dy = ty - cy;
  if (!dx && !dy) return { x: cx, y: cy };
  var t = Math.min(dx ? (box.w / 2) / Math.abs(dx) : Infinity, dy ? (box.h / 2) / Math.abs(dy) : Infinity);
  return { x: cx + dx * t, y: cy + dy * t };
}

// An arrow runs straight between the two cards' borders, along the line between their centres,
// so its head ends on the target's edge where it can be seen.
function _cvConnPath(a, b) {
  var A = _cvCardBox(a), B = _cvCardBox(b);
  var p = cvBorderPoint(A, B.x + B.w / 2, B.y + B.h / 2), q = cvBorderPoint(B, A.x + A.w / 2, A.y + A.h / 2);
  return 'M ' + _cvNum(p.x) + ' ' + _cvNum(p.y) + ' L ' + _cvNum(q.x) + ' ' + _cvNum(q.y);
}

function _cvOverlaps(a, b, gap) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

// The first place, in reading order from the view's top-left, where a new w × h card covers no
// card in view: the candidate lefts and tops are the view's corner and the far edges of those cards.
function cvFreePlace(w, h) {
  var stage = _byId('canvas-stage');
  var vw = (stage && stage.clientWidth ? stage.clientWidth : 900) / cvZoom;
  var vh = (stage && stage.clientHeight ? stage.clientHeight : 600) / cvZoom;
  var x0 = 40 - cvPan.x, y0 = 40 - cvPan.y, right = -cvPan.x + vw;
  var view = { x: -cvPan.x, y: -cvPan.y, w: vw, h: vh };
  // Cards in view, and those below it in the same columns that a place near the bottom could reach.
  var boxes = _cvDrawnCards().map(_cvMeasuredBox).filter(function (b) {
    return b.x < view.x + view.w && view.x < b.x + b.w && b.y + b.h > view.y;
  });
  var xs = [x0], ys = [y0];
  boxes.forEach(function (b) {
    if (b.x + b.w + CV_GAP > x0 && b.x + b.w + CV_GAP + w <= right) xs.push(b.x + b.w + CV_GAP);
    if (b.y + b.h + CV_GAP > y0) ys.push(b.y + b.h + CV_GAP);
  });
  var num = function (p, q) { return p - q; };
  xs.sort(num);
  ys.sort(num);
  for (var i = 0; i < ys.length; i++) {
    for (var j = 0; j < xs.length; j++) {
      var cand = { x: xs[j], y: ys[i], w: w, h: h };
      if (!boxes.some(function (b) { return _cvOverlaps(cand, b, CV_GAP); })) return { x: cand.x, y: cand.y };
    }
  }
  return { x: x0, y: ys[ys.length - 1] };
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

// The first 120 characters of the body without # * _ ` [ ] and !. Stripping a prefix gives a
// prefix of the stripped body, so a long body is stripped only as far as the excerpt needs.
function cvCardExcerpt(body) {
  var text = String(body || '');
  var strip = function (t) { return t.replace(/[#*_`[\]!]/g, ''); };
  for (var k = 480; k < text.length; k *= 4) {
    var part = strip(text.slice(0, k));
    if (part.length >= 120) return part.slice(0, 120);
  }
  return strip(text).slice(0, 120);
}

// Empty cards and an arrow, made once and cloned: a board of a thousand cards is built by
// copies rather than element by element.
var _cvTpl = null;

function _cvTemplates() {
  if (_cvTpl) return _cvTpl;
  var del = function () {
    return el('button', { className: 'cv-card-del', type: 'button', 'data-act': 'delete', title: 'Remove card' }, '×');
  };
  var note = el('div', 'cv-card');
  note.appendChild(el('div', 'cv-card-head', [el('span', 'cv-card-dot'), el('span', 'cv-card-title'), del()]));
  note.appendChild(el('div', 'cv-card-body'));
  note.appendChild(el('button', { className: 'cv-card-open', type: 'button', 'data-act': 'open' }, 'Open note →'));
  var text = el('div', 'cv-text-card');
  text.appendChild(el('div', 'cv-text-handle', [el('span', 'cv-text-grip', '⠿⠿'), del()]));
  text.appendChild(el('textarea', { className: 'cv-text-input', placeholder: 'Type here…', spellcheck: 'false' }));
  var path = svgEl('path', { class: 'cv-conn', stroke: CV_ARROW, 'stroke-width': '2', fill: 'none', 'marker-end': 'url(#cv-arrow)' });
  _cvTpl = { note: note, text: text, path: path };
  return _cvTpl;
}

function _cvCardShell(tpl, c) {
  var card = tpl.cloneNode(true);
  if (cvSelected === c.id) card.classList.add('selected');
  card.setAttribute('data-id', c.id);
  _cvPlaceCard(card, c);
  return card;
}

function _cvNoteCard(c) {
  var n = hasOwn(notes, c.noteId) ? notes[c.noteId] : null;
  var card = _cvCardShell(_cvTemplates().note, c);
  card.style.width = (_cvPositiveW(c) ? c.w : 200) + 'px';
  var head = card.firstChild;
  head.firstChild.style.background = _cvTypeOf(n).color;
  head.firstChild.nextSibling.textContent = (n && n.title) || 'Untitled';
  if (n) head.nextSibling.textContent = cvCardExcerpt(n.body);
  return card;
}

function _cvTextCard(c) {
  var card = _cvCardShell(_cvTemplates().text, c);
  if (_cvPositiveW(c)) card.style.width = c.w + 'px';
  card.lastChild.value = typeof c.text === 'string' ? c.text : '';
  return card;
}

// What the last draw made, for moves in place: the pan layer, the drawn cards and their
// elements by id (the first card of an id wins, as lookups do), and each card's arrows.
var _cvPanEl = null;
var _cvDrawn = Object.create(null);
var _cvCardEls = Object.create(null);
var _cvArrowsOf = Object.create(null);   // card id -> [{from, to, el}]
var _cvShown = [];                       // [{card, el}] in drawing order

function renderCanvas() {
  var stage = _byId('canvas-stage');
  if (!stage) return;
  var tpl = _cvTemplates();
  var layer = el('div', { id: 'canvas-zoom-layer', className: 'canvas-zoom-layer' });
  layer.style.transform = 'scale(' + cvZoom + ')';
  var pan = el('div', 'canvas-pan-layer');
  pan.style.transform = _cvPanTransform();
  var svg = svgEl('svg', { class: 'cv-links' });
  var defs = svgEl('defs', {});
  var marker = svgEl('marker', { id: 'cv-arrow', markerWidth: '8', markerHeight: '8', refX: '8', refY: '3', orient: 'auto', markerUnits: 'userSpaceOnUse' });
  marker.appendChild(svgEl('path', { d: 'M 0 0 L 8 3 L 0 6 Z', fill: CV_ARROW }));
  defs.appendChild(marker);
  svg.appendChild(defs);
  var cards = canvasState.cards;
  var drawn = Object.create(null);
  for (var i = 0; i < cards.length; i++) {
    if (cvCardDrawable(cards[i]) && !drawn[cards[i].id]) drawn[cards[i].id] = cards[i];
  }
  pan.appendChild(svg);
  var els = Object.create(null), shown = [];
  for (i = 0; i < cards.length; i++) {
    var c = cards[i];
    if (!cvCardDrawable(c)) continue;
    var card = c.type === 'note' ? _cvNoteCard(c) : _cvTextCard(c);
    if (!els[c.id]) els[c.id] = card;
    shown.push({ card: c, el: card });
    pan.appendChild(card);
  }
  layer.appendChild(pan);
  stage.textContent = '';
  stage.appendChild(layer);
  // Arrows end on the cards' borders: the cards they join are measured once, laid out.
  var conns = canvasState.connections.filter(function (conn) { return _cvIsObject(conn) && drawn[conn.from] && drawn[conn.to]; });
  var sizes = Object.create(null);
  conns.forEach(function (conn) {
    [conn.from, conn.to].forEach(function (id) {
      if (sizes[id]) return;
      var node = els[id];
      sizes[id] = node && node.offsetWidth ? { w: node.offsetWidth, h: node.offsetHeight } : _cvNominalSize(drawn[id]);
    });
  });
  _cvSizes = sizes;
  var arrowsOf = Object.create(null);
  conns.forEach(function (conn) {
    var path = tpl.path.cloneNode(false);
    path.setAttribute('data-id', String(conn.id));
    path.setAttribute('d', _cvConnPath(drawn[conn.from], drawn[conn.to]));
    var rec = { from: conn.from, to: conn.to, el: path };
    (arrowsOf[conn.from] || (arrowsOf[conn.from] = [])).push(rec);
    if (String(conn.to) !== String(conn.from)) (arrowsOf[conn.to] || (arrowsOf[conn.to] = [])).push(rec);
    svg.appendChild(path);
  });
  _cvPanEl = pan;
  _cvDrawn = drawn;
  _cvCardEls = els;
  _cvArrowsOf = arrowsOf;
  _cvShown = shown;
  _cvStartEl = null;
}

// A drag moves the dragged card's element and its arrows only; the markup equals a fresh draw.
function _cvMoveCardInPlace(id) {
  var c = _cvDrawn[id];
  if (!c || !_cvCardEls[id]) return;
  _cvPlaceCard(_cvCardEls[id], c);
  var arrows = _cvArrowsOf[id] || [];
  for (var i = 0; i < arrows.length; i++) {
    arrows[i].el.setAttribute('d', _cvConnPath(_cvDrawn[arrows[i].from], _cvDrawn[arrows[i].to]));
  }
}

// The selection shown in place, as a fresh draw would show it.
function _cvMarkSelected(id) {
  cvSelected = id;
  for (var i = 0; i < _cvShown.length; i++) {
    var node = _cvShown[i].el, want = _cvShown[i].card.id === id;
    if (node.classList.contains('selected') !== want) node.classList.toggle('selected', want);
  }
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
  _cvPanMode(false);
  var ov = _byId('canvas-ov');
  if (ov) ov.classList.remove('open');
  closeCvNotePicker();
}

// ---- Cards and connections ------------------------------------------------------------------
function addNoteToCanvas(noteId) {
  var present = canvasState.cards.some(function (c) { return cvCardDrawable(c) && c.type === 'note' && c.noteId === noteId; });
  if (present) return;
  var at = cvFreePlace(220, 140);
  canvasState.cards.push({ id: uid(), type: 'note', noteId: noteId, x: at.x, y: at.y, w: 220 });
  saveCanvasState();
  renderCanvas();
}

function addTextToCanvas() {
  var at = cvFreePlace(200, 90);
  canvasState.cards.push({ id: uid(), type: 'text', text: '', x: at.x, y: at.y });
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
  if (_cvStartEl) { _cvStartEl.style.borderColor = ''; _cvStartEl = null; }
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
  // Exact titles first, then titles that start with the query, then the rest; newest first in each.
  var list = [];
  for (var id in notes) {
    var n = notes[id];
    if (onBoard[id]) continue;
    var t = q ? String(n.title || '').toLowerCase() : '';
    var at = t.indexOf(q);
    if (at < 0) continue;
    list.push({ n: n, rank: !q || t === q ? 0 : at === 0 ? 1 : 2 });
  }
  list.sort(function (a, b) { return a.rank - b.rank || (b.n.updatedAt || 0) - (a.n.updatedAt || 0); });
  return list.slice(0, 40).map(function (e) { return e.n; });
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
    _cvMarkSelected(id);
    if (cvTool === 'connect') {
      if (cvConnStart == null) {
        cvConnStart = id;
        cardEl.style.borderColor = cfg.accent;
        _cvStartEl = cardEl;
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
    return;
  }
  if (t && (t.id === 'canvas-stage' || t.id === 'canvas-zoom-layer' || t === _cvPanEl ||
      (t.classList && t.classList.contains('cv-links'))) && cvTool === 'select') {
    _cvPanning = { startX: e.clientX, startY: e.clientY, panX: cvPan.x, panY: cvPan.y };
    _cvPanMode(true);
  }
}

// Applies the latest pointer position of a drag or pan (at most once a frame).
function _cvApplyMove() {
  _cvFrame = 0;
  var p = _cvPointer;
  _cvPointer = null;
  if (!p) return;
  if (cvDragging) {
    var card = _cvDrawn[cvDragging.card];
    if (!card) { cvDragging = null; return; }
    card.x = p.x / cvZoom - cvDragging.startX;
    card.y = p.y / cvZoom - cvDragging.startY;
    _cvMoveCardInPlace(cvDragging.card);
    saveCanvasState();
  } else if (_cvPanning) {
    cvPan = { x: _cvPanning.panX + (p.x - _cvPanning.startX) / cvZoom, y: _cvPanning.panY + (p.y - _cvPanning.startY) / cvZoom };
    if (_cvPanEl) _cvPanEl.style.transform = _cvPanTransform();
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
  _cvPanMode(false);
}

// While a pan lasts the pan layer gets a compositing layer of its own (a class on the stage,
// outside the board's markup), so each frame moves a picture instead of repainting the cards.
// Not kept on: a drag repaints less without it.
function _cvPanMode(on) {
  var stage = _byId('canvas-stage');
  if (stage) stage.classList.toggle('cv-panning', on);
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
