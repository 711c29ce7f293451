// The note editor: the Markdown source in TVE.doc is the one truth; keys reach a hidden, empty
// input sink and become changes of that text through _applyChange; the display is rebuilt from
// the text (editor_render.js) and the caret and selection are drawn on their own layers
// (editor_geometry.js).

var TVE = {
  doc: '',
  anchor: 0,
  head: 0,
  history: [],
  future: [],
  _scrollMoves: 0,  // counts the caret's own scrolls
  composing: false,
  compositionText: '',
  focused: false,
  display: null,
  sink: null,
  cursor: null,
  selLayer: null,
  container: null,
  scroll: null,
  onLink: null,
  onChange: null,
  _loadedNoteId: null,
  _selFrom: -1,
  _selTo: -1,
  get from() { return Math.min(this.anchor, this.head); },
  get to() { return Math.max(this.anchor, this.head); },
  get collapsed() { return this.anchor === this.head; }
};

// Table editing state; owned by the table add-on, cleared here whenever another text is loaded.
var _tableEditSnapshot = null;
var _tableSel = null;
var _tableDrag = null;
var _tableCtxTarget = null;

var TVE_HISTORY_MAX = 200;
var TVE_PAIRS = { '(': ')', '[': ']', '{': '}', '"': '"', "'": "'", '`': '`' };
var TVE_CLOSERS = { ')': true, ']': true, '}': true };

function _tveNormalizeNewlines(s) {
  return String(s == null ? '' : s).replace(/\r\n?/g, '\n');
}

// ---- Offsets ---------------------------------------------------------------------------------

TVE._lineStarts = function () {
  if (this._lsDoc === this.doc && this._ls) return this._ls;
  var ls = [0], d = this.doc, i = -1;
  while ((i = d.indexOf('\n', i + 1)) >= 0) ls.push(i + 1);
  this._lsDoc = d;
  this._ls = ls;
  return ls;
};

// The line holding an offset, by the line starts given.
TVE._lineIndex = function (ls, offset) {
  var lo = 0, hi = ls.length - 1;
  while (lo < hi) { var mid = (lo + hi + 1) >> 1; if (ls[mid] <= offset) lo = mid; else hi = mid - 1; }
  return lo;
};

TVE._lineRange = function (offset) {
  var ls = this._lineStarts(), n = this._activeLineOf(offset);
  var end = n + 1 < ls.length ? ls[n + 1] - 1 : this.doc.length;
  return { line: n, start: ls[n], end: end };
};

function _tveIsHigh(c) { return c >= 0xD800 && c <= 0xDBFF; }
function _tveIsLow(c) { return c >= 0xDC00 && c <= 0xDFFF; }

// An offset inside a surrogate pair moves to the pair's start (dir < 0) or end (dir > 0).
TVE._snap = function (off, dir) {
  var d = this.doc;
  off = Math.max(0, Math.min(d.length, off | 0));
  if (off > 0 && off < d.length && _tveIsHigh(d.charCodeAt(off - 1)) && _tveIsLow(d.charCodeAt(off))) {
    return dir > 0 ? off + 1 : off - 1;
  }
  return off;
};

TVE._prevPoint = function (off) { return off <= 0 ? 0 : this._snap(off - 1, -1); };
TVE._nextPoint = function (off) { return off >= this.doc.length ? this.doc.length : this._snap(off + 1, 1); };

// ---- Text changes ----------------------------------------------------------------------------

// A copy that does not share storage with the text it was cut from: a kept slice would keep the
// whole old text alive.
function _tveOwn(s) { return s.length < 13 ? s : JSON.parse(JSON.stringify(s)); }

// The change turning text a into text b: [at, at + cut) of a replaced by [at, at + len) of b.
function _tveDiff(a, b) {
  var n = Math.min(a.length, b.length), p = 0, s = 0;
  while (p < n && a.charCodeAt(p) === b.charCodeAt(p)) p++;
  while (s < n - p && a.charCodeAt(a.length - 1 - s) === b.charCodeAt(b.length - 1 - s)) s++;
  return { at: p, cut: a.length - p - s, len: b.length - p - s };
}

// The same change with the ends that both sides share trimmed off: empty exactly when a equals b.
function _tveTrim(a, b, ch) {
  var at = ch.at, ea = at + ch.cut, eb = at + ch.len;
  while (at < ea && at < eb && a.charCodeAt(at) === b.charCodeAt(at)) at++;
  while (ea > at && eb > at && a.charCodeAt(ea - 1) === b.charCodeAt(eb - 1)) { ea--; eb--; }
  return { at: at, cut: ea - at, len: eb - at };
}

// Sets the text after a change `ch` of the old one. The line starts and the walk follow it by the
// changed lines only, and the renderer learns which lines to build again (TVE._edit).
TVE._setDoc = function (nd, ch) {
  var old = this.doc, ls = this._ls, w = this._walkCache;
  this.doc = nd;
  this._edit = null;
  // Read by what follows the text cheaply (the word count): the change and the texts around it.
  this._lastChange = { from: old, to: nd, at: ch.at, cut: ch.cut, len: ch.len };
  if (!ls || this._lsDoc !== old || !w || w.doc !== old) return;
  if (ch.cut === 0 && ch.len === 0) { this._lsDoc = nd; w.doc = nd; return; }
  var first = this._lineIndex(ls, ch.at), last = this._lineIndex(ls, ch.at + ch.cut);
  var endOld = last + 1 < ls.length ? ls[last + 1] - 1 : old.length, shift = ch.len - ch.cut;
  var newLines = nd.slice(ls[first], endOld + shift).split('\n');
  if (newLines.length > 2000 || last - first > 2000) { this._ls = null; this._walkCache = null; return; }
  var starts = [], pos = ls[first];
  for (var i = 0; i < newLines.length; i++) {
    if (i > 0) starts.push(pos);
    pos += newLines[i].length + 1;
    newLines[i] = _tveOwn(newLines[i]);
  }
  Array.prototype.splice.apply(ls, [first + 1, last - first].concat(starts));
  if (shift) for (var j = first + newLines.length; j < ls.length; j++) ls[j] += shift;
  this._lsDoc = nd;
  var r = this._walkEdit(nd, first, last, newLines);
  this._edit = { from: old, to: nd, a: r.a, b: r.b, delta: r.delta };
};

// ---- Commit, undo, redo ----------------------------------------------------------------------

// The undo and redo stacks hold snapshots {anchor, head} whose text is kept as the change from
// the text above it (the current text for the top entry): {at, cut, text} puts `text` in place
// of [at, at + cut). An entry with no change holds the same text as the one above.
function _tveHoldsSame(e) { return e.cut === 0 && e.text === ''; }

// The undo entry of a change `ch` (trimmed) of text `old` into `nd`, made with the selection
// {anchor, head}; redo is emptied.
TVE._pushUndo = function (old, nd, ch, anchor, head) {
  var top = this.history[this.history.length - 1];
  var back = { anchor: anchor, head: head, at: ch.at, cut: ch.len, text: _tveOwn(old.substr(ch.at, ch.cut)) };
  if (!top || !_tveHoldsSame(top)) {
    this.history.push(back);
    if (this.history.length > TVE_HISTORY_MAX) this.history.shift();
  } else {
    // The top holds the text before this change: it keeps its selection and now differs by it.
    top.at = back.at;
    top.cut = back.cut;
    top.text = back.text;
  }
  this.future = [];
};

// Commits a new text and selection. `ch` ({at, cut, len}, optional) names the changed range.
// An open stretch of cell editing is closed first: undo entries hold changes against the text
// above them, so the stretch's entry must come before this one.
TVE._applyChange = function (newDoc, newAnchor, newHead, ch) {
  this._tail = false;
  if (_tableEditSnapshot) _tveEndTableEditSession();
  var old = this.doc, nd = String(newDoc);
  if (!ch || ch.at < 0 || ch.at + ch.cut > old.length || nd.length !== old.length - ch.cut + ch.len) ch = _tveDiff(old, nd);
  ch = _tveTrim(old, nd, ch);
  this._pushUndo(old, nd, ch, this.anchor, this.head);
  if (newAnchor === undefined || newAnchor === null) newAnchor = this.from;
  if (newHead === undefined || newHead === null) newHead = newAnchor;
  this._pairsFollowChange(ch, nd);
  this._setDoc(nd, ch);
  var len = this.doc.length;
  this.anchor = this._snap(Math.max(0, Math.min(len, newAnchor)), 1);
  this.head = this._snap(Math.max(0, Math.min(len, newHead)), 1);
  this._render();
  if (this.focused) { this._updateCursor(); this._drawSelection(); this._scrollToCursor(); }
  if (this.onChange) this.onChange(this.doc);
};

TVE._restore = function (from, to) {
  this._tail = false;
  if (_tableEditSnapshot) _tveEndTableEditSession();
  if (from.length === 0) return;
  var e = from.pop(), cur = this.doc, nd, ch;
  if (typeof e.doc === 'string') { nd = e.doc; ch = _tveDiff(cur, nd); }
  else { nd = cur.slice(0, e.at) + e.text + cur.slice(e.at + e.cut); ch = { at: e.at, cut: e.cut, len: e.text.length }; }
  ch = _tveTrim(cur, nd, ch);
  to.push({ anchor: this.anchor, head: this.head, at: ch.at, cut: ch.len, text: _tveOwn(cur.substr(ch.at, ch.cut)) });
  this._pairs = [];
  this._setDoc(nd, ch);
  this.anchor = e.anchor;
  this.head = e.head;
  this._render();
  this._updateCursor();
  this._drawSelection();
  this._scrollToCursor();
  if (this.onChange) this.onChange(this.doc);
};

TVE._undo = function () { this._restore(this.history, this.future); };
TVE._redo = function () { this._restore(this.future, this.history); };

// Replaces [at, end) of the text by `text` in one commit. On the line after a table that ends the
// note (the tail) an insertion starts that line first: its line feed and the text are one step;
// a deletion there only leaves the tail.
TVE._replace = function (at, end, text, anchor, head) {
  var d = this.doc;
  if (this._tail) {
    this._tail = false;
    if (at !== end || at !== d.length || !this._endsInTable()) { this._caretMoved(false); return; }
    text = '\n' + text;
    anchor++;
    head++;
  }
  this._applyChange(d.slice(0, at) + text + d.slice(end), anchor, head, { at: at, cut: end - at, len: text.length });
};

// True when the note's last line belongs to a table.
TVE._endsInTable = function () {
  var w = this._walk(this.doc);
  return w.kinds[w.lines.length - 1] === 'table';
};

// Puts the caret on the line after a table that ends the note; the line is made by the first
// insertion there (TVE._replace). Elsewhere the caret goes to the end of the note.
TVE._toTail = function () {
  this.anchor = this.head = this.doc.length;
  var tail = this._endsInTable();
  this._caretMoved(true);
  this._tail = tail;
  this._updateCursor();
  // Like every other caret key, the move brings the caret into view.
  this._scrollToCursor();
};

// ---- Editing operations ----------------------------------------------------------------------

TVE._insertText = function (text) {
  text = _tveNormalizeNewlines(text);
  var f = this.from;
  this._replace(f, this.to, text, f + text.length, f + text.length);
};

TVE._wrap = function (open, close) {
  var f = this.from, t = this.to, d = this.doc;
  var ins = open + d.slice(f, t) + close;
  if (f === t) this._replace(f, t, ins, f + open.length, f + open.length);
  else this._replace(f, t, ins, f + open.length, t + open.length);
};

// True when the line holding `pos` in `text` lies inside a fenced code block, by the same walk
// the renderer uses (backtick and tilde fences alike).
TVE._inCodeAt = function (text, pos) {
  var lineNo = text === this.doc ? this._activeLineOf(pos) : text.slice(0, pos).split('\n').length - 1;
  // Another text is walked on the side, so the walk of the editor's own text stays cached.
  var w = text === this.doc ? this._walk(text) : Object.create(this)._walk(text);
  return w.kinds[lineNo] === 'code' || !!w.opens[lineNo];
};

TVE._insertNewline = function () {
  var f = this.from, to = this.to, d = f === to ? this.doc : this.doc.slice(0, f) + this.doc.slice(to), pos = f;
  var ls = d.lastIndexOf('\n', pos - 1) + 1, before = d.slice(ls, pos), trimmed = before.trim(), m;
  var self = this;
  function put(ins) { self._replace(pos, to, ins, pos + ins.length, pos + ins.length); }
  function endList() { self._replace(ls, to, '\n', ls + 1, ls + 1); }
  if (this._inCodeAt(d, pos)) return put('\n');
  if ((m = /^(\s*)([-*+])\s(\[[ xX]\] )?(.*)$/.exec(before))) {
    if (m[4].trim() === '') return endList();
    return put('\n' + m[1] + m[2] + ' ' + (m[3] ? '[ ] ' : ''));
  }
  if ((m = /^(\s*)(\d+)[.)]\s(.*)$/.exec(before))) {
    if (m[3].trim() === '') return endList();
    return put('\n' + m[1] + (parseInt(m[2], 10) + 1) + '. ');
  }
  if ((m = /^(>+)/.exec(before))) {
    if (trimmed.replace(/^>+\s*/, '').trim() === '') return endList();
    return put('\n' + m[1] + ' ');
  }
  put('\n');
};

TVE._deleteBackward = function () {
  var f = this.from;
  if (f !== this.to) return this._replace(f, this.to, '', f, f);
  if (f === 0) return;
  var p = this._prevPoint(f);
  this._replace(p, f, '', p, p);
};

TVE._deleteForward = function () {
  var f = this.from;
  if (f !== this.to) return this._replace(f, this.to, '', f, f);
  if (f >= this.doc.length) return;
  var n = this._nextPoint(f);
  this._replace(f, n, '', f, f);
};

TVE._deleteWordBackward = function () {
  var h = this.head, b = this._wordBoundaryLeft(h);
  this._replace(b, h, '', b, b);
};

TVE._deleteWordForward = function () {
  var h = this.head, b = this._wordBoundaryRight(h);
  this._replace(h, b, '', h, h);
};

TVE._deleteToLineStart = function () {
  var r = this._lineRange(this.head);
  this._replace(r.start, this.head, '', r.start, r.start);
};

// Lines [first, last] that an operation on the selection touches.
TVE._selLines = function () {
  return { first: this._activeLineOf(this.from), last: this._activeLineOf(this.to) };
};

// Each end moves by the total shift of the lines up to its own, so it keeps its place in the text.
TVE._indent = function () {
  var ls = this._lineStarts(), sl = this._selLines(), d = this.doc, out = '', prev = 0;
  for (var i = sl.first; i <= sl.last; i++) { out += d.slice(prev, ls[i]) + '  '; prev = ls[i]; }
  out += d.slice(prev);
  var self = this;
  function moved(off) { var l = self._activeLineOf(off); return off + 2 * (Math.min(l, sl.last) - sl.first + 1); }
  var nh = moved(this.head), at = ls[sl.first], end = this._lineRange(this.to).end;
  this._applyChange(out, this.collapsed ? nh : moved(this.anchor), nh, { at: at, cut: end - at, len: end - at + out.length - d.length });
};

TVE._dedent = function () {
  var ls = this._lineStarts(), sl = this._selLines(), d = this.doc, out = '', prev = 0, removed = [];
  for (var i = sl.first; i <= sl.last; i++) {
    var n = d.startsWith('  ', ls[i]) ? 2 : d.charAt(ls[i]) === ' ' ? 1 : 0;
    removed.push(n);
    out += d.slice(prev, ls[i]);
    prev = ls[i] + n;
  }
  out += d.slice(prev);
  var self = this;
  function moved(off) {
    var l = self._activeLineOf(off), k = l - sl.first, lost = 0;
    for (var j = 0; j < k; j++) lost += removed[j];
    return off - lost - Math.min(removed[k], off - ls[l]);
  }
  var nh = moved(this.head), at = ls[sl.first], end = this._lineRange(this.to).end;
  this._applyChange(out, this.collapsed ? nh : moved(this.anchor), nh, { at: at, cut: end - at, len: end - at + out.length - d.length });
};

// ---- Closers put in by the pairing -------------------------------------------------------------
// Each pair the pairing made is remembered as {start, close}: the offset after its opener and the
// offset of its closer, innermost last. Typing between them moves the closer along; a closer typed
// right in front of its own then steps over it. Any other change, and a caret that leaves the
// pair, forgets it: a closer that was in the text already is never stepped over.
TVE._pairs = [];
TVE._pairsDoc = null;
TVE._typing = 0;

// Runs a keystroke's handling: its changes keep the remembered pairs.
TVE._byTyping = function (fn, arg) {
  this._typing++;
  try { return fn.call(this, arg); } finally { this._typing--; }
};

TVE._pairsFollowChange = function (ch, nd) {
  var kept = [];
  if (this._typing > 0 && this._pairsDoc === this.doc) {
    for (var i = 0; i < this._pairs.length; i++) {
      var p = this._pairs[i];
      if (ch.at >= p.start && ch.at + ch.cut <= p.close) kept.push({ start: p.start, close: p.close + ch.len - ch.cut });
    }
  }
  this._pairs = kept;
  this._pairsDoc = nd;
};

// Called wherever the caret is placed.
TVE._pairsFollowCaret = function () {
  var h = this.head, c = this.collapsed;
  this._pairs = this._pairs.filter(function (p) { return c && h >= p.start && h <= p.close; });
};

// True when the character right after the caret is `ch` and the pairing put it there.
TVE._atOwnCloser = function (ch) {
  var p = this._pairs[this._pairs.length - 1], h = this.head;
  return !!p && this.collapsed && this._pairsDoc === this.doc && p.close === h && h >= p.start && this.doc.charAt(h) === ch;
};

// Steps over the pairing's own closer: no change, no undo step.
TVE._stepOverCloser = function () {
  this.anchor = this.head = this.head + 1;
  this._caretMoved(false);
};

TVE._autoPair = function (open, close) {
  if (!this.collapsed) return this._wrap(open, close);
  if (open === close && this._atOwnCloser(close)) return this._stepOverCloser();
  var h = this.head, d = this.doc;
  var before = h > 0 ? String.fromCodePoint(d.codePointAt(this._prevPoint(h))) : '';
  if (open === "'" && /[\p{L}\p{N}]/u.test(before)) return this._insertText(open);
  if (open === '`' && d.slice(Math.max(0, h - 2), h) === '``') return this._insertText(open);
  if (open === close && d.charAt(h) === open) {
    this.anchor = this.head = h + 1;
    return this._caretMoved(false);
  }
  this._replace(h, h, open + close, h + 1, h + 1);
  if (this._typing > 0 && this._pairsDoc === this.doc) this._pairs.push({ start: h + 1, close: h + 1 });
};

// True when Backspace would remove a pair: an opening character right before the caret and its
// partner right after.
TVE._atPair = function () {
  var h = this.head, d = this.doc;
  if (!this.collapsed || h === 0) return false;
  var o = d.charAt(h - 1);
  return hasOwn(TVE_PAIRS, o) && d.charAt(h) === TVE_PAIRS[o];
};

TVE._copy = function () {
  if (this.collapsed) return;
  var text = this.doc.slice(this.from, this.to), done = false;
  try {
    this._pendingCopy = text;
    done = typeof document.execCommand === 'function' && document.execCommand('copy');
  } catch (e) { done = false; }
  this._pendingCopy = null;
  if (!done) {
    try {
      if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(function () {});
    } catch (e) { /* a refused clipboard is ignored */ }
  }
};

TVE._cut = function () {
  if (this.collapsed) return;
  this._copy();
  var f = this.from;
  this._replace(f, this.to, '', f, f);
};

// ---- Loading ---------------------------------------------------------------------------------

TVE.getValue = function () { return this.doc; };

// Puts a text into the editor as a fresh start: no undo across it, no table or composition state
// carried over from the text before.
TVE.setValue = function (src) {
  _tableEditSnapshot = null;
  _tableSel = null;
  _tableDrag = null;
  closeTableCtxMenu();
  this._endComposition();
  this.doc = typeof src === 'string' ? src : src == null ? '' : String(src);
  this._edit = null;
  this._blocksView = null;
  this.anchor = this.head = 0;
  this._tail = false;
  this.history = [];
  this.future = [];
  this._pairs = [];
  if (!this.display) return;
  this._render();
  this._updateCursor();
  this._drawSelection();
};

// Drops a composition in progress; its coming end then inserts nothing. The engine's own
// composition goes on in the sink until that end, which empties it: emptying the sink under a
// composition leaves WebKitGTK taking no more text at all.
TVE._endComposition = function () {
  if (!this.composing) return;
  this.composing = false;
  this.compositionText = '';
  this._compositionDropped = true;
};

// ---- Caret moves without a change -------------------------------------------------------------

TVE._caretMoved = function (render, scroll) {
  this._tail = false;
  if (render !== false) this._render();
  this._updateCursor();
  this._drawSelection();
  if (scroll) this._scrollToCursor();
  acClose();
  scClose();
};

TVE._moveTo = function (target, shift) {
  this.head = target;
  if (!shift) this.anchor = target;
  this._caretMoved(true, true);
};

// ---- Keys and input --------------------------------------------------------------------------

function _tvePopupOpen(id) {
  var el = document.getElementById(id);
  return !!el && el.classList && el.classList.contains('open');
}

TVE._onKeydown = function (e) {
  if (e.isComposing || e.keyCode === 229) return;
  // A real key: whatever the engine still had of a dropped composition has been delivered.
  this._compositionDropped = false;
  if (_tvePopupOpen('wl-autocomplete') && acHandleKey(e)) return;
  if (_tvePopupOpen('sc-menu') && scHandleKey(e)) return;
  var key = String(e.key || '').toLowerCase(), mod = e.ctrlKey || e.metaKey, shift = e.shiftKey;
  var isTab = e.code === 'Tab' || e.key === 'Tab';
  var act = this._keyAction(key, mod, shift, e.altKey, isTab, e.key);
  if (!act) return;
  e.preventDefault();
  if (e.stopPropagation) e.stopPropagation();
  this._byTyping(act);
};

// The action for a key, or null to leave it to the browser.
TVE._keyAction = function (key, mod, shift, alt, isTab, rawKey) {
  var self = this;
  if (mod && key === 'z' && !shift) return this._undo;
  if (mod && (key === 'y' || (key === 'z' && shift))) return this._redo;
  if (mod && key === 'b') return function () { self._wrap('**', '**'); };
  if (mod && key === 'i') return function () { self._wrap('*', '*'); };
  if (mod && key === 'a') return function () { self.anchor = 0; self.head = self.doc.length; self._caretMoved(false); };
  if (mod && key === 'c') return this._copy;
  if (mod && key === 'x') return this._cut;
  if (key === 'arrowleft' || key === 'arrowright') {
    var left = key === 'arrowleft';
    return function () {
      var t;
      if (alt) t = left ? self._wordBoundaryLeft(self.head) : self._wordBoundaryRight(self.head);
      else t = left ? self._prevPoint(self.head) : self._nextPoint(self.head);
      if (!shift && !self.collapsed) t = left ? self.from : self.to;
      self._moveTo(t, shift);
    };
  }
  if (key === 'arrowup' || key === 'arrowdown') {
    return function () { self._moveTo(key === 'arrowup' ? self._charOffsetUp(self.head) : self._charOffsetDown(self.head), shift); };
  }
  if (mod && (key === 'home' || key === 'end')) {
    return function () {
      if (key === 'end' && !shift) return self._toTail();
      self._moveTo(key === 'home' ? 0 : self.doc.length, shift);
    };
  }
  if (key === 'home' || key === 'end') {
    return function () { var r = self._lineRange(self.head); self._moveTo(key === 'home' ? r.start : r.end, shift); };
  }
  if (isTab) return shift ? this._dedent : this._indent;
  if (!mod && hasOwn(TVE_PAIRS, rawKey)) return function () { self._autoPair(rawKey, TVE_PAIRS[rawKey]); };
  if (!mod && hasOwn(TVE_CLOSERS, rawKey) && this._atOwnCloser(rawKey)) return this._stepOverCloser;
  // Backspace and Delete are handled here: one engine sends no beforeinput for them.
  if (key === 'backspace') {
    if (mod) return this._deleteWordBackward;
    if (this._atPair()) {
      return function () { var h = self.head; self._replace(h - 1, h + 1, '', h - 1, h - 1); };
    }
    return this._deleteBackward;
  }
  if (key === 'delete') return mod ? this._deleteWordForward : this._deleteForward;
  return null;
};

var TVE_INPUT_TYPES = {
  // A closer that arrives as text (an input method) steps over the pairing's own closer too.
  insertText: function (e) {
    var t = e.data || '';
    if (t.length === 1 && (hasOwn(TVE_CLOSERS, t) || (hasOwn(TVE_PAIRS, t) && TVE_PAIRS[t] === t)) && this._atOwnCloser(t)) return this._stepOverCloser();
    this._insertText(t);
  },
  insertLineBreak: function () { this._insertNewline(); },
  insertParagraph: function () { this._insertNewline(); },
  deleteContentBackward: function () { this._deleteBackward(); },
  deleteContentForward: function () { this._deleteForward(); },
  deleteWordBackward: function () { this._deleteWordBackward(); },
  deleteWordForward: function () { this._deleteWordForward(); },
  deleteSoftLineBackward: function () { this._deleteToLineStart(); },
  insertFromPaste: function (e) {
    var t = e.dataTransfer && e.dataTransfer.getData ? e.dataTransfer.getData('text/plain') : e.data;
    if (t) this._insertText(t);
  },
  historyUndo: function () { this._undo(); },
  historyRedo: function () { this._redo(); },
  // One engine ends a composition with this cancelable event carrying the text.
  insertFromComposition: function (e) { this._finishComposition(e.data || ''); }
};

// What an engine may still deliver of a composition after the editor dropped it: its commit
// can come as plain text after its end.
var TVE_COMPOSITION_COMMITS = { insertText: 1, insertFromComposition: 1, insertCompositionText: 1 };

TVE._onBeforeInput = function (e) {
  if (this.composing) return;
  e.preventDefault();
  // A composition dropped by a note switch inserts nothing anywhere, also when its commit
  // arrives after the switch without a key of its own.
  if (this._compositionDropped && hasOwn(TVE_COMPOSITION_COMMITS, e.inputType)) return;
  var fn = hasOwn(TVE_INPUT_TYPES, e.inputType) ? TVE_INPUT_TYPES[e.inputType] : null;
  if (fn) this._byTyping(fn, e);
};

// Inserts a composition's text once, however many end events carry it.
TVE._finishComposition = function (text) {
  if (this._compositionDropped) return;
  if (!text) return;
  if (this._compositionInserted === text) { this._compositionInserted = null; return; }
  this._compositionInserted = text;
  this._insertText(text);
};

TVE._onCompositionStart = function () {
  this.composing = true;
  this.compositionText = '';
  this._compositionDropped = false;
  this._compositionInserted = null;
};

TVE._onCompositionUpdate = function (e) {
  if (!this.composing) return;
  this.compositionText = e.data || '';
  this._render();
  this._updateCursor();
};

TVE._onCompositionEnd = function (e) {
  var was = this.composing;
  this.composing = false;
  var text = e.data || '';
  if (text && (was || this._compositionInserted !== null)) this._byTyping(this._finishComposition, text);
  else { this._render(); this._updateCursor(); }
  this.compositionText = '';
  if (this.sink) this.sink.textContent = '';
};

TVE._onPaste = function (e) {
  e.preventDefault();
  var t = e.clipboardData && e.clipboardData.getData ? e.clipboardData.getData('text/plain') : '';
  if (t) this._byTyping(this._insertText, t);
};

TVE._bindInput = function () {
  var self = this, s = this.sink;
  s.addEventListener('keydown', function (e) { self._onKeydown(e); });
  s.addEventListener('beforeinput', function (e) { self._onBeforeInput(e); });
  s.addEventListener('compositionstart', function (e) { self._onCompositionStart(e); });
  s.addEventListener('compositionupdate', function (e) { self._onCompositionUpdate(e); });
  s.addEventListener('compositionend', function (e) { self._onCompositionEnd(e); });
  s.addEventListener('input', function (e) { if (!self.composing && !e.isComposing) s.textContent = ''; });
  s.addEventListener('focus', function () { self.focused = true; self._showCursor(); });
  s.addEventListener('blur', function () { self.focused = false; self._hideCursor(); });
  s.addEventListener('paste', function (e) { self._onPaste(e); });
  s.addEventListener('copy', function (e) {
    if (self._pendingCopy == null || !e.clipboardData) return;
    e.preventDefault();
    e.clipboardData.setData('text/plain', self._pendingCopy);
  });
};

var TVE_ELEMENTS = [
  ['display', 'tve-display'], ['sink', 'tve-sink'], ['cursor', 'tve-cursor'],
  ['selLayer', 'tve-sel-layer'], ['container', 'tve-container'], ['scroll', 'editor-scroll']
];

TVE.init = function (opts) {
  opts = opts || {};
  var found = {}, missing = [];
  for (var i = 0; i < TVE_ELEMENTS.length; i++) {
    var el = document.getElementById(TVE_ELEMENTS[i][1]);
    if (!el) missing.push('#' + TVE_ELEMENTS[i][1]);
    found[TVE_ELEMENTS[i][0]] = el;
  }
  if (missing.length) {
    console.error('TVEditor v2: missing DOM elements:', missing.join(', '));
    return;
  }
  this.onLink = typeof opts.onLink === 'function' ? opts.onLink : null;
  this.onChange = typeof opts.onChange === 'function' ? opts.onChange : null;
  for (var k in found) this[k] = found[k];
  if (cfg && cfg.spellcheck === false) this.sink.setAttribute('spellcheck', 'false');
  this._bindInput();
  this._bindMouse();
  this._bindTables();
  this._startCursorBlink();
  this.setValue(typeof opts.value === 'string' ? opts.value : '');
  if (this.sink.focus) this.sink.focus();
};

// ---- The page's connection to the note view ---------------------------------------------------

// The hidden legacy text area's value is the editor's text, handed over by reference: writing a
// large note into a text area costs far more than the keystroke (hundreds of milliseconds for
// 400 KB under load, undisplayed as it is), and nothing but a reader of its value sees it.
var _lpNoteBodyText = '', _lpNoteBodyEl = null;

function _lpCopyToNoteBody() {
  var nb = document.getElementById('note-body');
  if (!nb) return;
  if (nb !== _lpNoteBodyEl) {
    _lpNoteBodyEl = nb;
    Object.defineProperty(nb, 'value', {
      configurable: true,
      get: function () { return _lpNoteBodyText; },
      set: function (v) { _lpNoteBodyText = v == null ? '' : String(v); }
    });
  }
  _lpNoteBodyText = TVE.doc;
}

function _lpOnChange(doc) {
  _lpCopyToNoteBody();
  // The browser's own input on the sink is cancelled, so the page's input listeners (the split
  // pane's live preview) hear of a change only from here.
  if (TVE.sink && TVE.sink.dispatchEvent && typeof Event === 'function') {
    TVE.sink.dispatchEvent(new Event('input', { bubbles: true }));
  }
  var id = TVE._loadedNoteId;
  var n = id != null ? liveNote(id) : null, gen = modelGen;
  if (n && n.body !== doc) {
    keepFirstVersion(n);
    n.body = doc;
    n.updatedAt = Date.now();
    save();
    noteTyped(n);
  }
  _acTypedGen = { before: gen, after: modelGen };
  acDetect();
  scDetect();
}

function _lpOnLink(target) {
  var id = resolveLink(target, tidx());
  if (id !== undefined) openLinkTarget(id, target, false);
}

function lpInit() {
  TVE.init({ onLink: _lpOnLink, onChange: _lpOnChange });
  var ac = document.getElementById('wl-autocomplete');
  if (ac && ac.style) ac.style.position = 'absolute';
}

function lpLoad(src) {
  src = typeof src === 'string' ? src : '';
  if (active !== TVE._loadedNoteId || !TVE.display) {
    // A popup's offsets belong to the text it opened on; a redraw of the same note keeps it.
    acClose();
    scClose();
    TVE._loadedNoteId = active;
    var sc = TVE.scroll || document.getElementById('editor-scroll');
    // Before the text too: a long note is drawn around the view, which then is its start.
    if (sc) sc.scrollTop = 0;
    TVE.setValue(src);
    if (sc) {
      sc.scrollTop = 0;
      // Once more after the first frame, unless the caret has scrolled into view since: a key
      // pressed before that frame must keep what it showed. (A heading link's own frame comes
      // after this one.)
      var moves = TVE._scrollMoves, id = active;
      requestAnimationFrame(function () { if (TVE._scrollMoves === moves && TVE._loadedNoteId === id) sc.scrollTop = 0; });
    }
  } else {
    TVE._loadedNoteId = active;
    if (TVE.doc !== src) { acClose(); scClose(); TVE.setValue(src); }
  }
}

// The editor's text only while it holds the open note; otherwise the open note's own body, so a
// commit never copies one note into another.
function lpGetVal() {
  if (TVE._loadedNoteId === active) return TVE.getValue();
  var n = active != null ? liveNote(active) : null;
  return n && typeof n.body === 'string' ? n.body : '';
}

// Also after a change of the open note's image records, which the text does not show.
function lpSync(imageId) {
  TVE._renderImageLines(imageId);
}
