// The display of a long note: only the blocks in and around the scrolled view are built, with the
// caret's block, a table holding the focus or a cell range, and any block the geometry asks for;
// spacers stand for the rest, as tall as their lines were measured once shown, estimated until
// then. Every built block is the one a full render gives, made from the state of the last render,
// so the display equals a full render wherever the user looks. Scrolling and resizing build the
// blocks coming into view. Short notes are drawn whole (editor_render.js).

var TVE_WINDOW_LINES = 1000;  // notes with more lines are drawn around the view
var TVE_WINDOW_MARGIN = 800;  // px built beyond each edge of the view, at least a view's height

// True when the current text is drawn around the view.
TVE._windowed = function () {
  return !!this.scroll && this._walk(this.doc).lines.length > TVE_WINDOW_LINES;
};

TVE._winLeave = function () {
  this._win = null;
  this._blocks = null;
  this.display.textContent = '';
};

function _tveBlockEnd(w, i) { return w.kinds[i] === 'table' ? w.tableAt[i].end + 1 : i + 1; }
function _tveBlockStart(w, i) { return w.kinds[i] === 'table' ? w.tableAt[i].start : i; }
function _tveIsSpacer(el) { return !!(el && el.classList && el.classList.contains('tve-spacer')); }

// ---- Heights -----------------------------------------------------------------------------------

// The height of the block starting at line i: as measured when last shown, else estimated from
// its kind and length (kept until the line changes or the width does).
TVE._winH = function (w, i) {
  var h = w.hs[i];
  if (h !== undefined) return h;
  h = w.he[i];
  if (h === undefined) h = w.he[i] = this._winEstimate(w, i);
  return h;
};

TVE._winEstimate = function (w, i) {
  var win = this._win || {}, row = win.row || 19, k = w.kinds[i], line = w.lines[i];
  if (k === 'table') return 20 + 37 * (w.tableAt[i].end - w.tableAt[i].start);
  if (k === 'code') return win.codeRow || Math.round(row * 0.85);
  if (k === 'fence') return row;
  var scale = 1, m;
  if (line.charCodeAt(0) === 35 && (m = TVE_RE.heading.exec(line))) scale = [1.6, 1.35, 1.15, 1, 1, 1][m[1].length - 1];
  var perRow = Math.max(8, (win.width || 900) / (7.5 * scale));
  var h = row * scale * Math.max(1, Math.ceil(line.length / perRow));
  if (line.indexOf(TVE_IMG_MARK) >= 0) h += 200;
  return h;
};

// For each y (ascending, display coordinates by the heights above), the block holding it.
TVE._winLinesAt = function (w, ys) {
  var out = new Array(ys.length), k = 0, y = 0, n = w.lines.length, i = 0, last = 0;
  while (i < n && k < ys.length) {
    y += this._winH(w, i);
    while (k < ys.length && y > ys[k]) out[k++] = i;
    last = i;
    i = _tveBlockEnd(w, i);
  }
  while (k < ys.length) out[k++] = last;
  return out;
};

// The summed height of the blocks of lines [a, b).
TVE._winSum = function (w, a, b) {
  var h = 0;
  for (var i = a; i < b; i = _tveBlockEnd(w, i)) h += this._winH(w, i);
  return h;
};

// The part of the display in view, in the display's coordinates and on screen; null when the
// display is not laid out (hidden, or no layout at all).
TVE._winView = function () {
  var sc = this.scroll, d = this.display;
  if (!sc || !d.getClientRects || !d.getClientRects().length) return null;
  var sr = sc.getBoundingClientRect(), dr = d.getBoundingClientRect();
  if (!(sr.height > 0) || !(dr.width > 0)) return null;
  var top = Math.max(sr.top, 0), bottom = Math.min(sr.bottom, window.innerHeight || sr.bottom);
  if (bottom <= top) bottom = top + sr.height;
  return { top: top - dr.top, bottom: bottom - dr.top, sTop: top, sBottom: bottom, width: d.clientWidth || dr.width };
};

// ---- Which blocks are built --------------------------------------------------------------------

// The lines [l0, l1) built for the view: the window kept while it covers the view with half a
// margin to spare and reaches no more than two margins beyond it; otherwise the view and one
// margin each side.
TVE._winRange = function (w, view, keep) {
  var n = w.lines.length;
  if (!view) {
    var from = keep ? keep[0] : 0, to = from, y = 0;
    while (to < n && y < 1600) { y += this._winH(w, to); to = _tveBlockEnd(w, to); }
    return [from, to];
  }
  var M = Math.max(TVE_WINDOW_MARGIN, view.bottom - view.top), t = view.top, b = view.bottom;
  var at = this._winLinesAt(w, [t - 2 * M, t - M, t - M / 2, b + M / 2, b + M, b + 2 * M]);
  var end = function (i) { return _tveBlockEnd(w, i); };
  if (keep && keep[0] <= at[2] && keep[1] >= end(at[3]) && keep[0] >= at[0] && keep[1] <= end(at[5])) return keep;
  return [at[1], end(at[4])];
};

// The built block holding an element, by the records.
TVE._winRecOf = function (node) {
  var recs = this._blocks || [];
  for (var i = 0; i < recs.length; i++) if (recs[i].el === node) return recs[i];
  return null;
};

// Lines whose blocks stay built wherever the view is: the caret's, a table holding the focus, a
// cell range or a cell drag, and those the geometry asked for since the last render.
TVE._winPinned = function (w, mapLine) {
  var out = [_tveBlockStart(w, this._activeLineOf(this.head))], self = this;
  function byEl(el) {
    var outer = el && el.closest ? el.closest('.tve-table-outer') : null, rec = outer ? self._winRecOf(outer) : null;
    if (!rec) return;
    var L = mapLine ? mapLine(rec.line) : -1;
    if (L >= 0 && L < w.lines.length) out.push(_tveBlockStart(w, L));
  }
  if (typeof document !== 'undefined' && _tveIsCell(document.activeElement)) byEl(document.activeElement);
  if (_tableSel) byEl(_tableSel.wrap);
  if (_tableDrag) byEl(_tableDrag.wrap);
  var extra = this._win.extra;
  for (var i = 0; i < extra.length; i++) if (extra[i] < w.lines.length) out.push(_tveBlockStart(w, extra[i]));
  return out;
};

// ---- Building ------------------------------------------------------------------------------------

// One render of a long note: the blocks in view and the pinned ones, each as the full render
// would draw it; those that show the same keep their elements.
TVE._renderWindow = function (line, col, caretForm, edit) {
  var fresh = !this._win || !this._blocks;
  if (fresh) {
    this._win = { l0: 0, l1: 0, extra: [], width: 0, row: this._win ? this._win.row : 0, codeRow: this._win ? this._win.codeRow : 0 };
    this._blocks = [];
    this.display.textContent = '';
    this._bindWindow();
  }
  this._winState = { line: line, col: col, caretForm: caretForm };
  this._win.extra = [];
  var map = null;
  if (!fresh && edit) {
    map = function (L) { return L < edit.a ? L : L >= edit.b - edit.delta ? L + edit.delta : -1; };
    map.bound = function (L) { return L < edit.a ? L : L >= edit.b - edit.delta ? L + edit.delta : edit.a; };
  } else if (!fresh && this._blocksDoc === this.doc) map = function (L) { return L; };
  this._winApply(map, true);
};

// Builds the wanted blocks and drops the others. `map` takes a built block's line to its line in
// the current text (-1: changed), or is null when the built blocks belong to another text. A
// render compares each block with what it shows; any other call keeps built blocks as they are
// (they show the last render) and only adds and drops. Gives true when the display changed.
TVE._winApply = function (map, isRender) {
  if (this._winBusy) return false;
  this._winBusy = true;
  try {
    var changed = false;
    for (var pass = 0; pass < 3; pass++) {
      var r = this._winApplyOnce(map, isRender && pass === 0);
      changed = changed || r.changed;
      if (r.covered) break;
      map = function (L) { return L; };
    }
    return changed;
  } finally { this._winBusy = false; }
};

TVE._winApplyOnce = function (map, isRender) {
  var w = this._walk(this.doc), ls = this._lineStarts(), n = w.lines.length, win = this._win, disp = this.display;
  var st = this._winState, old = this._blocks, view = this._winView();
  if (view && view.width && Math.abs(view.width - win.width) > 0.5) {
    // Rows wrap at another width: what was measured no longer holds.
    if (win.width) { w.hs = new Array(n); w.he = new Array(n); }
    else w.he = new Array(n);
    win.width = view.width;
  }
  var keep = null;
  if (map && win.l1 > win.l0 && n) {
    // The window as it was, on the lines it now covers.
    var bound = map.bound || map, k0 = Math.min(bound(win.l0), n - 1), k1 = win.l1 >= win.n ? n : Math.min(bound(win.l1), n);
    var s1 = k1 < n ? _tveBlockStart(w, k1) : n;
    keep = [_tveBlockStart(w, k0), s1 === k1 ? k1 : _tveBlockEnd(w, s1)];
    if (keep[1] <= keep[0]) keep = null;
  }
  var range = this._winRange(w, view, keep), want = [], seen = new Set();
  for (var i = range[0]; i < range[1] && i < n; i = _tveBlockEnd(w, i)) { want.push(i); seen.add(i); }
  var pins = this._winPinned(w, map);
  for (var p = 0; p < pins.length; p++) if (!seen.has(pins[p])) { seen.add(pins[p]); want.push(pins[p]); }
  want.sort(function (a, b) { return a - b; });

  // The first block in view and where it stands: what is built or dropped above it must move
  // nothing the user sees. A render's own changes move what follows them as a full render would,
  // so only a first block kept as it was anchors the view.
  var anchor = null;
  if (view && map) {
    for (var a = 0; a < old.length; a++) {
      var ar = old[a].el.getBoundingClientRect();
      if (ar.bottom > view.sTop) { if (ar.top < view.sBottom) anchor = { line: map(old[a].line), top: ar.top, el: old[a].el }; break; }
    }
  }

  // The records: kept elements, patched tables, blocks to build.
  var byLine = new Map();
  if (map) for (var o = 0; o < old.length; o++) { var ml = map(old[o].line); if (ml >= 0) byLine.set(ml, old[o]); }
  var recs = [], build = [], html = '', patched = [], changed = false;
  for (var j = 0; j < want.length; j++) {
    var L = want[j], prev = byLine.get(L), nb;
    if (prev && !isRender) {
      recs.push(prev);
      continue;
    }
    nb = this._blocksFor(w, L, _tveBlockEnd(w, L), ls[L], st.line, st.col, st.caretForm)[0];
    nb.el = null;
    if (prev && this._sameBlock(prev, nb, true)) {
      nb.el = prev.el;
      if (prev.line !== L) {
        if (nb.table) this._numberTable(prev.el, nb);
        else prev.el.setAttribute('data-line', String(L));
      }
    } else if (prev && prev.table && nb.table) {
      var rows = this._patchTable(prev.el, prev, nb);
      if (rows) { nb.el = prev.el; patched.push(rows); changed = true; }
    }
    if (!nb.el) { html += this._blockHtml(nb); build.push(nb); }
    recs.push(nb);
  }
  var built = [];
  if (build.length) {
    var tpl = document.createElement('template');
    tpl.innerHTML = html;
    built = Array.prototype.slice.call(tpl.content.children);
    for (var b = 0; b < build.length; b++) build[b].el = built[b];
    changed = true;
  }

  // The display: spacers for the gaps, kept elements left in place (one may hold the focus).
  var target = [], prevEnd = 0, spacers = win.spacers || [], si = 0, self = this;
  function spacer(a0, a1) {
    var sp = spacers[si++];
    if (!sp) { sp = document.createElement('div'); sp.className = 'tve-spacer'; sp.setAttribute('aria-hidden', 'true'); }
    var h = self._winSum(w, a0, a1);
    if (sp._gap0 !== a0 || sp._gap1 !== a1 || sp._h !== h) { sp.style.height = h + 'px'; sp._h = h; changed = true; }
    sp._gap0 = a0;
    sp._gap1 = a1;
    target.push(sp);
  }
  for (var t = 0; t < recs.length; t++) {
    if (recs[t].line > prevEnd) spacer(prevEnd, recs[t].line);
    target.push(recs[t].el);
    prevEnd = _tveBlockEnd(w, recs[t].line);
  }
  if (prevEnd < n) spacer(prevEnd, n);
  win.spacers = spacers.slice(0, si);
  var keepEls = new Set(), fresh = new Set(built);
  for (var q = 0; q < recs.length; q++) if (!fresh.has(recs[q].el)) keepEls.add(recs[q].el);
  if (!keepEls.size) disp.textContent = '';
  else {
    var kids = Array.prototype.slice.call(disp.children);
    for (var c = 0; c < kids.length; c++) if (!keepEls.has(kids[c])) { disp.removeChild(kids[c]); if (!_tveIsSpacer(kids[c])) changed = true; }
  }
  var cur = disp.firstElementChild;
  for (var x = 0; x < target.length; x++) {
    if (target[x] === cur) cur = cur.nextElementSibling;
    else disp.insertBefore(target[x], cur);
  }
  if (recs.length !== old.length) changed = true;
  this._blocks = recs;
  win.l0 = range[0];
  win.l1 = Math.min(range[1], n);
  win.n = n;
  if (built.length || patched.length) this._afterRender(built.length ? [built].concat(patched) : patched);
  else if (isRender) this._afterRender([]);

  // Heights as laid out now: each block's distance to what follows it. A line shown raw or with
  // its markers keeps the height of its rendered form.
  var sel0 = this._selFrom, sel1 = this._selTo;
  for (var m = 0; m < recs.length; m++) {
    var rec = recs[m], el = rec.el, next = el.nextElementSibling;
    var adv = next ? next.offsetTop - el.offsetTop : el.offsetHeight;
    if (!(adv > 0)) continue;
    var start = ls[rec.line], stop = start + w.lines[rec.line].length;
    if (!rec.table && st.caretForm && rec.line === st.line) continue;
    if (!rec.table && sel0 >= 0 && stop >= sel0 && start <= sel1) continue;
    w.hs[rec.line] = adv;
    if (!rec.table && w.kinds[rec.line] === 'text' && w.lines[rec.line].trim() === '') win.row = adv;
    else if (w.kinds[rec.line] === 'code') win.codeRow = adv;
  }

  if (anchor && anchor.line >= 0) {
    var ai = _tveBlockIndex(recs, anchor.line);
    if (ai < recs.length && recs[ai].line === anchor.line && recs[ai].el === anchor.el) {
      var moved = recs[ai].el.getBoundingClientRect().top - anchor.top;
      if (Math.abs(moved) > 0.5) this.scroll.scrollTop += moved;
    }
  }
  return { changed: changed, covered: this._winCovers(this._winView()) };
};

// True when the built window holds the view with half a margin to spare (or reaches the text's
// ends); without a view, true.
TVE._winCovers = function (view) {
  if (!view || !this._win) return true;
  var w = this._walk(this.doc), n = w.lines.length, recs = this._blocks, M = Math.max(TVE_WINDOW_MARGIN, view.bottom - view.top) / 2;
  var i0 = _tveBlockIndex(recs, this._win.l0), i1 = _tveBlockIndex(recs, this._win.l1) - 1;
  if (i0 >= recs.length || i1 < i0 || recs[i0].line !== this._win.l0) return false;
  var top = recs[i0].el.getBoundingClientRect().top, bottom = recs[i1].el.getBoundingClientRect().bottom;
  return (this._win.l0 === 0 || top <= view.sTop - M) && (this._win.l1 >= n || bottom >= view.sBottom + M);
};

// Brings the built blocks to the view without a render (scrolling, resizing), then places the
// caret and the selection on what moved.
TVE._winSync = function () {
  if (!this._win || !this.display || this._winBusy) return false;
  if (this._winCovers(this._winView())) return false;
  var changed = this._winApply(function (L) { return L; }, false);
  if (changed) this._winRepaint();
  return changed;
};

TVE._winRepaint = function () {
  this._updateCursor(true);
  if (!this.collapsed) this._drawSelection();
};

// Builds the block holding a line when it is not built (the geometry measures it).
TVE._winEnsure = function (line) {
  var w = this._walk(this.doc);
  if (!this._win || line < 0 || line >= w.lines.length) return;
  var s = _tveBlockStart(w, line), i = _tveBlockIndex(this._blocks, s);
  if (i < this._blocks.length && this._blocks[i].line === s) return;
  this._win.extra.push(s);
  this._winApply(function (L) { return L; }, false);
};

// The element of a built line (null for a table's lines); with `build`, built first when needed.
TVE._winLineEl = function (line, build) {
  var recs = this._blocks, i = _tveBlockIndex(recs, line);
  if (i < recs.length && recs[i].line === line) return recs[i].table ? null : recs[i].el;
  if (!build) return null;
  var w = this._walk(this.doc);
  if (line < 0 || line >= w.lines.length) return null;
  // A table's lines have no element of their own, yet its cells are measured and focused.
  this._winEnsure(line);
  if (w.kinds[line] === 'table') return null;
  recs = this._blocks;
  i = _tveBlockIndex(recs, line);
  return i < recs.length && recs[i].line === line && !recs[i].table ? recs[i].el : null;
};

// Makes sure the block under screen y is built (and a line block beside a table there), so a
// point maps to the text shown there.
TVE._winCover = function (y) {
  var w = this._walk(this.doc);
  for (var tries = 0; tries < 3; tries++) {
    var kids = this.display.children, lo = 0, hi = kids.length;
    if (!hi) return;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (kids[mid].getBoundingClientRect().bottom > y) hi = mid; else lo = mid + 1;
    }
    var c = kids[Math.min(lo, kids.length - 1)];
    if (!_tveIsSpacer(c)) {
      var rec = this._winRecOf(c);
      if (!rec || !rec.table) return;
      var next = rec.table.end + 1;
      if (next < w.lines.length) { if (!this._winLineEl(next, false)) this._winEnsure(next); }
      else if (rec.line > 0 && !this._winLineEl(_tveBlockStart(w, rec.line - 1), false)) this._winEnsure(rec.line - 1);
      return;
    }
    var r = c.getBoundingClientRect(), dy = y - r.top, L = c._gap0;
    while (L < c._gap1) {
      var h = this._winH(w, L), e = _tveBlockEnd(w, L);
      if (dy < h || e >= c._gap1) break;
      dy -= h;
      L = e;
    }
    this._winEnsure(L);
  }
};

// Scrolling and resizing bring the built blocks along; bound once.
TVE._bindWindow = function () {
  if (this._windowBound || !this.scroll || !this.scroll.addEventListener) return;
  this._windowBound = true;
  var self = this;
  this.scroll.addEventListener('scroll', function () { self._winSync(); }, { passive: true });
  if (typeof ResizeObserver !== 'function') return;
  var seen = { w: -1, h: -1 };
  var ro = new ResizeObserver(function () {
    if (!self._win || !self.display) return;
    // Only a new width or view height matters: the display's own growth is the render's doing.
    var wd = self.display.clientWidth, ht = self.scroll.clientHeight;
    if (wd === seen.w && ht === seen.h) return;
    seen.w = wd;
    seen.h = ht;
    if (wd > 0 && Math.abs(wd - self._win.width) > 0.5) {
      if (self._winApply(function (L) { return L; }, false)) self._winRepaint();
    } else self._winSync();
  });
  ro.observe(this.display);
  ro.observe(this.scroll);
};
