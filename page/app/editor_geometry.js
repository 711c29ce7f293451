// Editor geometry: source offsets to pixels and back, the caret and selection layers, the mouse,
// and keeping the caret in view. Everything is measured on the live display.

var TVE_LINE_H = 29.6;
var TVE_SCROLL_MARGIN = 80;
var TVE_EDGE = 60;
var TVE_CLICK_SLOP = 6;  // px a double click's presses may lie apart

// The element of a source line, or null (lines inside a table have none).
TVE._lineEl = function (lineNo) {
  if (this._win) return this._winLineEl(lineNo, true);
  var b = this._blocks, kids = this.display && this.display.children;
  if (!b || !kids || kids.length !== b.length) return null;
  var lo = 0, hi = b.length - 1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1;
    if (b[mid].line === lineNo) return b[mid].table ? null : kids[mid];
    if (b[mid].line < lineNo) lo = mid + 1; else hi = mid - 1;
  }
  return null;
};

// The same, without building a long note's line that is not built: for painting what shows.
TVE._lineElBuilt = function (lineNo) { return this._win ? this._winLineEl(lineNo, false) : this._lineEl(lineNo); };

// The element of block i of this._blocks.
TVE._blockEl = function (i) { return this._win ? this._blocks[i].el : this.display.children[i]; };

TVE._lineText = function (lineNo) {
  var ls = this._lineStarts(), end = lineNo + 1 < ls.length ? ls[lineNo + 1] - 1 : this.doc.length;
  return this.doc.slice(ls[lineNo], end);
};

function _tveTextNodes(el) {
  var out = [];
  (function walk(n) {
    var kids = n.childNodes || [];
    for (var i = 0; i < kids.length; i++) {
      if (kids[i].nodeType === 3) out.push(kids[i]);
      else if (kids[i].nodeType === 1 && kids[i].tagName !== 'TEXTAREA') walk(kids[i]);
    }
  })(el);
  return out;
}

function _tveTextLength(el) {
  var nodes = _tveTextNodes(el), t = 0;
  for (var i = 0; i < nodes.length; i++) t += nodes[i].data.length;
  return t;
}

// Source offset within a line to a text offset within its element, by the element's form.
// The map for a line: the raw line's own when the line shows raw around the caret.
TVE._mapFor = function (lineText, lineNo) {
  var a = this._activeInfo;
  if (a && lineNo === a.line && lineText.trim() !== '') {
    var map = this._activeLineMap(lineText, a.col);
    map.extra = this.composing ? this.compositionText.length : 0;
    return map;
  }
  if (this._selFrom >= 0 && lineNo != null) {
    var ls = this._lineStarts(), start = ls[lineNo];
    if (start + lineText.length >= this._selFrom && start <= this._selTo) {
      return this._selectionLineMap(lineText, { start: this._selFrom - start, end: this._selTo - start });
    }
  }
  return this._renderedLineMap(lineText);
};

// A line whose element shows every source character (T = L, no map needed) keeps the plain form;
// otherwise the map of the form the line is shown in, which knows every construct the renderer
// hides or adds (an image's caption makes T greater than L).
TVE._srcToText = function (lineText, s, T, lineNo) {
  var L = lineText.length;
  if (T === L) return s;
  var map = this._mapFor(lineText, lineNo);
  if (map.extra && T === map[L] + map.extra) return map[Math.min(s, L)];
  if (T === map[L]) return Math.min(map[Math.min(s, L)], T);
  if (T >= L) return s;
  return Math.min(T, Math.round(s * T / Math.max(1, L)));
};

TVE._textToSrc = function (lineText, t, T, lineNo) {
  var L = lineText.length;
  if (T === L) return Math.min(t, L);
  var map = this._mapFor(lineText, lineNo);
  if (map.extra && T === map[L] + map.extra) T = map[L];
  if (T !== map[L] && T > L) return Math.min(t, L);
  if (T === map[L]) {
    var rev = new Array(T + 1).fill(L);
    for (var s = 0; s <= L; s++) rev[map[s]] = s;
    return rev[Math.min(t, T)];
  }
  return Math.min(L, Math.round(t * L / Math.max(1, T)));
};

function _tveRangeRect(node, off) {
  var r = document.createRange();
  r.setStart(node, off);
  r.collapse(true);
  var rects = r.getClientRects();
  // At a soft wrap one engine gives the row's end and the next row's start: the last is the start.
  if (rects && rects.length) return rects[rects.length - 1];
  return null;
}

TVE._rectInBlock = function (el, textOffset, lineLength) {
  var box = el.getBoundingClientRect();
  var nodes = _tveTextNodes(el), count = 0;
  for (var i = 0; i < nodes.length; i++) {
    var len = nodes[i].data.length;
    if (count + len >= textOffset) {
      var rc = _tveRangeRect(nodes[i], Math.min(textOffset - count, len));
      if (rc) return { top: rc.top, left: rc.left, height: rc.height };
      return { top: box.top, left: box.left + 200 * (lineLength ? textOffset / lineLength : 0), height: TVE_LINE_H };
    }
    count += len;
  }
  if (nodes.length) {
    var last = nodes[nodes.length - 1], rl = _tveRangeRect(last, last.data.length);
    if (rl) return { top: rl.top, left: rl.left, height: rl.height };
  }
  return { top: box.top, left: box.left, height: TVE_LINE_H };
};

// Where the caret stands on the tail (below a table that ends the note).
TVE._tailRect = function () {
  var last = this.display.lastElementChild, box = this.display.getBoundingClientRect();
  var top = last ? last.getBoundingClientRect().bottom : box.top;
  return { top: top, left: box.left, height: TVE_LINE_H };
};

TVE._charToRect = function (offset) {
  if (!this.display) return null;
  if (this._tail && offset >= this.doc.length) return this._tailRect();
  var ls = this._lineStarts(), line = this._activeLineOf(offset);
  var el = this._lineEl(line);
  if (!el) return null;
  var text = this._lineText(line), s = Math.min(offset - ls[line], text.length);
  var T = _tveTextLength(el);
  return this._rectInBlock(el, this._srcToText(text, s, T, line), text.length);
};

// `moved`: only the display moved under the caret (a long note's blocks were built or dropped):
// the caret is placed again, its blink and the pairing left as they are.
TVE._updateCursor = function (moved) {
  if (!moved) this._pairsFollowCaret();
  if (!this.cursor || !this.container) return;
  var c = this.cursor, line = this._activeLineOf(this.head), el = this._lineEl(line);
  var rect = el || this._tail ? this._charToRect(this.head) : null;
  if (!rect) { c.style.display = 'none'; return; }
  var cr = this.container.getBoundingClientRect();
  var top = rect.top - cr.top, left = rect.left - cr.left;
  var lh = el ? parseFloat(getComputedStyle(el).lineHeight) : TVE_LINE_H;
  if (!isFinite(lh)) lh = TVE_LINE_H;
  c.style.display = '';
  c.style.top = (Math.max(0, top) + (lh - 20) / 2 - 3) + 'px';
  c.style.left = Math.max(0, left) + 'px';
  c.style.height = '20px';
  if (this.sink) { this.sink.style.left = rect.left + 'px'; this.sink.style.top = rect.top + 'px'; }
  if (!moved) this._resetBlink();
};

function _tveTextPoint(el, off) {
  var nodes = _tveTextNodes(el), count = 0;
  for (var i = 0; i < nodes.length; i++) {
    var len = nodes[i].data.length;
    if (count + len >= off) return { node: nodes[i], offset: off - count };
    count += len;
  }
  return null;
}

TVE._drawSelection = function () {
  var layer = this.selLayer;
  if (!layer || !this.container) return;
  layer.textContent = '';
  if (this.collapsed) return;
  var ls = this._lineStarts(), from = this.from, to = this.to;
  var first = this._activeLineOf(from), last = this._activeLineOf(to);
  var cr = this.container.getBoundingClientRect(), frag = document.createDocumentFragment();
  function paint(top, left, width, height) {
    var d = document.createElement('div');
    d.className = 'tve-sel-rect';
    d.style.top = Math.max(0, top - cr.top) + 'px';
    d.style.left = Math.max(0, left - cr.left) + 'px';
    d.style.width = Math.max(2, width) + 'px';
    d.style.height = (height || TVE_LINE_H) + 'px';
    frag.appendChild(d);
  }
  for (var line = first; line <= last; line++) {
    var el = this._lineElBuilt(line);
    if (!el) continue;
    var text = this._lineText(line), L = text.length, T = _tveTextLength(el);
    var a = Math.max(from, ls[line]) - ls[line], b = Math.min(to, ls[line] + L) - ls[line];
    if (L === 0) { a = 0; b = 0; }
    else if (T !== L) {
      var map = this._mapFor(text, line), end = map[L];
      if (end === T || T < L) { a = Math.min(map[a], end); b = Math.min(map[b], end); }
    }
    try {
      var range = document.createRange();
      var p = _tveTextPoint(el, a), q = _tveTextPoint(el, b);
      if (p && q) { range.setStart(p.node, p.offset); range.setEnd(q.node, q.offset); }
      else { range.setStart(el.firstChild || el, 0); range.setEnd(el.firstChild || el, el.firstChild ? Math.min(1, (el.firstChild.data || '').length) : 0); }
      var rects = range.getClientRects(), painted = 0;
      for (var i = 0; i < rects.length; i++) {
        if (rects[i].width < 1) continue;
        paint(rects[i].top, rects[i].left, rects[i].width, rects[i].height);
        painted++;
      }
      if (!painted) { var bx = el.getBoundingClientRect(); paint(bx.top, bx.left, 2, bx.height); }
    } catch (e) {
      var bb = el.getBoundingClientRect();
      paint(bb.top, bb.left, bb.width || 100, bb.height);
    }
  }
  layer.appendChild(frag);
};

// The line block nearest to y that is not a table, as an index into the display's children.
TVE._blockAtY = function (y) {
  var b = this._blocks, kids = this.display && this.display.children;
  if (this._win ? !b || !b.length : !b || !kids || !kids.length || kids.length !== b.length) return -1;
  var lo = 0, hi = b.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (this._blockEl(mid).getBoundingClientRect().bottom > y) hi = mid; else lo = mid + 1;
  }
  var i = lo;
  while (i < b.length && b[i].table) i++;
  if (i >= b.length) { i = Math.min(lo, b.length - 1); while (i >= 0 && b[i].table) i--; }
  return i;
};

TVE._pixelToChar = function (x, y) {
  if (this._win) this._winCover(y);
  var idx = this._blockAtY(y);
  if (idx < 0) return 0;
  var line = this._blocks[idx].line, el = this._blockEl(idx);
  var text = this._lineText(line), nodes = _tveTextNodes(el), T = 0, best = -1, bestD = Infinity;
  for (var i = 0; i < nodes.length; i++) {
    var len = nodes[i].data.length;
    for (var k = 0; k <= len; k++) {
      var rc = _tveRangeRect(nodes[i], k);
      if (!rc) continue;
      var d = Math.abs(rc.left - x) + 3 * Math.abs(rc.top + rc.height / 2 - y);
      if (d < bestD) { bestD = d; best = T + k; }
    }
    T += len;
  }
  if (best < 0) best = 0;
  var src = Math.min(this._textToSrc(text, Math.min(best, T), T, line), text.length);
  return this._snap(this._lineStarts()[line] + src, 1);
};

TVE._charOffsetUp = function (offset) {
  var r = this._charToRect(offset);
  if (!r) return offset;
  return this._pixelToChar(r.left, r.top - 0.7 * (r.height || TVE_LINE_H));
};

TVE._charOffsetDown = function (offset) {
  var r = this._charToRect(offset);
  if (!r) return offset;
  return this._pixelToChar(r.left, r.top + 1.3 * (r.height || TVE_LINE_H));
};

function _tveIsSpace(c) { return /\s/.test(c); }
function _tveIsWordChar(c) { return /[A-Za-z0-9_]/.test(c); }

TVE._wordBoundaryLeft = function (p) {
  var d = this.doc, i = p;
  while (i > 0 && _tveIsSpace(d.charAt(i - 1))) i--;
  if (i === 0) return 0;
  while (i > 0 && !_tveIsSpace(d.charAt(i - 1))) i--;
  return i;
};

TVE._wordBoundaryRight = function (p) {
  var d = this.doc, i = p, n = d.length;
  while (i < n && _tveIsSpace(d.charAt(i))) i++;
  if (i === n) return n;
  while (i < n && !_tveIsSpace(d.charAt(i))) i++;
  return i;
};

TVE._wordAt = function (p) {
  var d = this.doc, s = p, e = p;
  while (s > 0 && _tveIsWordChar(d.charAt(s - 1))) s--;
  while (e < d.length && _tveIsWordChar(d.charAt(e))) e++;
  return { start: s, end: e };
};

TVE._isTableTerritory = function (el) {
  return !!(el && el.closest && el.closest('.tve-table-outer'));
};

// Brings the caret 80 px inside #editor-scroll, measured against that element; a code line that
// scrolls sideways is scrolled to the caret as well.
TVE._scrollToCursor = function () {
  var sc = this.scroll;
  if (!sc || !this.display) return;
  var line = this._activeLineOf(this.head), el = this._lineEl(line);
  var r = this._charToRect(this.head);
  if (!r || (!el && !this._tail)) return;
  if (el && el.classList.contains('tve-code-line') && el.scrollWidth > el.clientWidth) {
    var eb = el.getBoundingClientRect(), before = el.scrollLeft;
    if (r.left > eb.right - 24) el.scrollLeft += r.left - eb.right + 48;
    else if (r.left < eb.left + 14) el.scrollLeft = Math.max(0, el.scrollLeft - (eb.left + 14 - r.left) - 48);
    if (el.scrollLeft !== before) { r = this._charToRect(this.head); this._updateCursor(); }
  }
  var S = sc.scrollTop, H = sc.clientHeight, top = r.top - sc.getBoundingClientRect().top + S;
  var bottom = top + (r.height || TVE_LINE_H);
  if (bottom + TVE_SCROLL_MARGIN > S + H) sc.scrollTop = bottom + TVE_SCROLL_MARGIN - H;
  else if (top - TVE_SCROLL_MARGIN < S) sc.scrollTop = Math.max(0, top - TVE_SCROLL_MARGIN);
  if (sc.scrollTop !== S) this._scrollMoves++;
  // A long note's blocks follow the view at once: the caller may measure what is now in view.
  if (this._win && sc.scrollTop !== S) this._winSync();
};

// ---- Caret visibility ------------------------------------------------------------------------

TVE._startCursorBlink = function () {
  if (this.cursor) this.cursor.style.display = 'none';
};

var TVE_BLINK_DELAY_MS = 600;  // solid this long after a placement
var TVE_BLINK_HALF_MS = 550;   // then shown and hidden by turns, this long each

TVE._resetBlink = function () {
  var c = this.cursor, self = this;
  if (!c) return;
  this._stopBlink();
  c.classList.remove('blink');
  c.classList.remove('hidden');
  if (document.activeElement === this.sink) {
    this._blinkTimer = setTimeout(function () { c.classList.add('blink'); self._blinkHalf(); }, TVE_BLINK_DELAY_MS);
  }
};

// One half of the blink: a class change a few times a second, the only work of an idle editor.
TVE._blinkHalf = function () {
  var c = this.cursor, self = this;
  this._blinkTimer = setTimeout(function () {
    c.classList.toggle('blink-off');
    self._blinkHalf();
  }, TVE_BLINK_HALF_MS);
};

TVE._stopBlink = function () {
  if (this._blinkTimer) clearTimeout(this._blinkTimer);
  this._blinkTimer = null;
  if (this.cursor) this.cursor.classList.remove('blink-off');
};

TVE._showCursor = function () {
  if (!this.cursor) return;
  this.cursor.classList.remove('hidden');
  this._resetBlink();
};

TVE._hideCursor = function () {
  if (!this.cursor) return;
  this._stopBlink();
  this.cursor.classList.add('hidden');
  this.cursor.classList.add('blink');
};

// ---- Mouse -----------------------------------------------------------------------------------

// Pixels to scroll for one auto-scroll step (positive: down), or 0 outside both edge zones.
function _tveAutoScrollAmount(dTop, dBottom) {
  if (dBottom < TVE_EDGE) return Math.max(1, 14 * (1 - Math.max(0, dBottom) / TVE_EDGE));
  if (dTop < TVE_EDGE) return -Math.max(1, 14 * (1 - Math.max(0, dTop) / TVE_EDGE));
  return 0;
}

TVE._autoScrollStep = function () {
  this._autoTimer = null;
  var pt = this._dragPoint, sc = this.scroll;
  if (!pt || !sc) return;
  var box = sc.getBoundingClientRect();
  var amount = _tveAutoScrollAmount(pt.y - box.top, box.bottom - pt.y);
  if (!amount) return;
  sc.scrollTop += amount;
  var under = document.elementFromPoint(pt.x, pt.y);
  if (!this._isTableTerritory(under)) {
    this.head = this._pixelToChar(pt.x, pt.y);
    this._updateCursor();
    this._drawSelection();
  }
  var self = this;
  this._autoTimer = setTimeout(function () { self._autoScrollStep(); }, 16);
};

TVE._onMouseDown = function (e) {
  if (e.button !== 0) {
    // Keeps the focus and the selection on the sink; the context menu still opens.
    e.preventDefault();
    return;
  }
  var t = e.target;
  var link = t && t.closest ? t.closest('.tve-link') : null;
  if (link) {
    e.preventDefault();
    var target = link.getAttribute('data-target');
    if (this.onLink) this.onLink(target != null ? target : link.textContent.trim());
    return;
  }
  var missing = t && t.closest ? t.closest('.tve-link-missing') : null;
  if (missing) {
    e.preventDefault();
    if (this.onLink) this.onLink(missing.textContent.trim());
    return;
  }
  var url = t && t.closest ? t.closest('a.tve-url') : null;
  if (url && url.getAttribute('href')) {
    e.preventDefault();
    window.open(url.getAttribute('href'), '_blank', 'noopener,noreferrer');
    return;
  }
  if (this._isTableTerritory(t)) return;
  e.preventDefault();
  this._tail = false;
  // Below a table that ends the note: the line after it.
  var lastEl = this.display.lastElementChild;
  if (lastEl && e.detail < 2 && e.clientY > lastEl.getBoundingClientRect().bottom && this._endsInTable()) {
    this._toTail();
    if (this.sink) this.sink.focus();
    acClose();
    scClose();
    return;
  }
  // The release of the first press shows the caret's line raw, so later presses of a double or
  // triple click fall on other text: they take the offset of the press the user aimed with.
  var first = this._lastPress, off;
  if (e.detail >= 2 && first && first.doc === this.doc && Math.abs(first.x - e.clientX) <= TVE_CLICK_SLOP &&
      Math.abs(first.y - e.clientY) <= TVE_CLICK_SLOP) off = first.off;
  else {
    off = this._pixelToChar(e.clientX, e.clientY);
    this._lastPress = { x: e.clientX, y: e.clientY, off: off, doc: this.doc };
  }
  if (e.detail >= 2) return this._selectByClicks(off, e.detail);
  var keep = null;
  if (!this.collapsed) {
    var ln = this._activeLineOf(off), el = this._lineEl(ln);
    if (el) keep = { line: ln, top: el.getBoundingClientRect().top };
  }
  this.anchor = this.head = off;
  this._render(false);
  if (keep && this.scroll) {
    var nel = this._lineEl(keep.line);
    if (nel) this.scroll.scrollTop += nel.getBoundingClientRect().top - keep.top;
  }
  this._updateCursor();
  this._drawSelection();
  if (this.sink) this.sink.focus();
  acClose();
  scClose();
  this._startDrag();
};

// Double click: the word; triple click: the line.
TVE._selectByClicks = function (off, clicks) {
  if (clicks === 2) {
    var w = this._wordAt(off);
    this.anchor = w.start;
    this.head = w.end;
  } else {
    var r = this._lineRange(off);
    this.anchor = r.start;
    this.head = r.end;
  }
  if (this.sink) this.sink.focus();
  this._caretMoved(false);
};

TVE._startDrag = function () {
  var self = this;
  function move(e) { self._onDragMove(e); }
  function up() {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    if (self._autoTimer) clearTimeout(self._autoTimer);
    self._autoTimer = null;
    self._dragPoint = null;
    self._render(self.collapsed);
    self._updateCursor();
    self._drawSelection();
  }
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
};

TVE._onDragMove = function (e) {
  this._dragPoint = { x: e.clientX, y: e.clientY };
  var under = document.elementFromPoint(e.clientX, e.clientY);
  if (this._isTableTerritory(under)) return;
  this.head = this._pixelToChar(e.clientX, e.clientY);
  this._updateCursor();
  this._drawSelection();
  acClose();
  scClose();
  if (this._autoTimer) clearTimeout(this._autoTimer);
  this._autoTimer = null;
  var box = this.scroll.getBoundingClientRect();
  if (e.clientY > box.bottom - TVE_EDGE || e.clientY < box.top + TVE_EDGE) this._autoScrollStep();
};

TVE._bindMouse = function () {
  var self = this;
  this.container.addEventListener('mousedown', function (e) { self._onMouseDown(e); });
};
