// Find in note: a bar over the editor that shows each case-insensitive match of its text as the
// editor's own selection. It only moves the selection: no undo entry, no render, no save.

var _noteFindMatches = [];
var _noteFindIdx = -1;
// The text and note the matches were computed from; a step after an edit searches again first.
var _noteFindDoc = null;
var _noteFindNote = null;

// Every occurrence of q in text ignoring case, as {start, end} offsets of text itself, in order
// and not overlapping. Lower-casing can lengthen a character ("İ" becomes two), so the lowered
// text is mapped back to the original offsets whenever its length differs.
function _ciMatches(text, q) {
  var out = [];
  text = String(text == null ? '' : text);
  q = String(q == null ? '' : q).toLowerCase();
  if (!q) return out;
  var low = text.toLowerCase(), n = q.length, i = low.indexOf(q);
  if (low.length === text.length) {
    while (i >= 0) { out.push({ start: i, end: i + n }); i = low.indexOf(q, i + n); }
    return out;
  }
  // startOf[k]: the offset in text of the character lowered into position k; endOf[k]: its end.
  var startOf = [], endOf = [];
  low = '';
  for (var p = 0; p < text.length;) {
    var cp = text.codePointAt(p), w = cp > 0xFFFF ? 2 : 1, lc = String.fromCodePoint(cp).toLowerCase();
    for (var k = 0; k < lc.length; k++) { startOf.push(p); endOf.push(p + w); }
    low += lc;
    p += w;
  }
  i = low.indexOf(q);
  while (i >= 0) {
    out.push({ start: startOf[i], end: endOf[i + n - 1] });
    i = low.indexOf(q, i + n);
  }
  return out;
}

function _noteFindSearch(q) {
  _noteFindMatches = q ? _ciMatches(TVE.doc, q) : [];
  _noteFindDoc = TVE.doc;
  _noteFindNote = TVE._loadedNoteId;
  return _noteFindMatches;
}

function _noteFindUpdateCount() {
  var count = _byId('note-find-count'), inp = _byId('note-find-inp');
  var n = _noteFindMatches.length;
  if (count) count.textContent = n ? (_noteFindIdx + 1) + '/' + n : '0/0';
  if (inp) inp.classList.toggle('no-match', !!inp.value && !n);
  ['note-find-prev', 'note-find-next'].forEach(function (id) {
    var b = _byId(id);
    if (b) b.disabled = !n;
  });
}

// A match on a table line has no caret to scroll to: bring the table itself into view.
function _noteFindShowTable(offset) {
  var sc = TVE.scroll, disp = TVE.display;
  if (!sc || !disp || !disp.querySelector) return;
  var w = TVE._walk(TVE.doc), line = TVE._activeLineOf(offset), tb = w.tableAt ? w.tableAt[line] : null;
  if (!tb) return;
  var wrap = disp.querySelector('.tve-table-wrap[data-table-start="' + tb.start + '"]');
  if (!wrap) return;
  var r = wrap.getBoundingClientRect(), box = sc.getBoundingClientRect();
  if (r.top < box.top + TVE_SCROLL_MARGIN || r.bottom > box.bottom - TVE_SCROLL_MARGIN) {
    sc.scrollTop += r.top - box.top - TVE_SCROLL_MARGIN;
  }
}

// The cell text area showing source offset `offset` of a table row line, or null (the separator).
function _noteFindCellAt(offset) {
  var disp = TVE.display, w = TVE._walk(TVE.doc), line = TVE._activeLineOf(offset), tb = w.tableAt ? w.tableAt[line] : null;
  if (!tb || !disp || line === tb.start + 1) return null;
  var wrap = disp.querySelector('.tve-table-wrap[data-table-start="' + tb.start + '"]');
  if (!wrap) return null;
  // The column: the row's unescaped pipes before the offset, less a leading one.
  var text = TVE._lineText(line), col = 0, lead = text.length - text.replace(/^\s+/, '').length;
  var leading = text.charAt(lead) === '|', upto = offset - TVE._lineStarts()[line];
  for (var i = 0; i < upto; i++) if (text.charCodeAt(i) === 124 && !_tveEscapedAt(text, i)) col++;
  if (leading) col--;
  var cols = parseInt(wrap.getAttribute('data-cols'), 10);
  return _tveTableCellEl(wrap, line, Math.max(0, Math.min(cols - 1, col)));
}

function _noteFindUnmark() {
  var disp = TVE.display, old = disp && disp.querySelectorAll ? disp.querySelectorAll('.tve-find-hit') : [];
  for (var i = 0; i < old.length; i++) old[i].classList.remove('tve-find-hit');
}

// A match inside a table cell has no caret to show: the cell is marked, its text area holds the
// match as its own selection, and the cell is brought into view.
function _noteFindMarkCell(start, end) {
  var ta = _noteFindCellAt(start);
  if (!ta) return false;
  var cell = ta.closest('.tve-table-cell'), sc = TVE.scroll;
  cell.classList.add('tve-find-hit');
  var at = ta.value.toLowerCase().indexOf(TVE.doc.slice(start, end).toLowerCase());
  if (at >= 0) { try { ta.setSelectionRange(at, at + end - start); } catch (e) { /* no selection on this element */ } }
  if (sc) {
    var r = cell.getBoundingClientRect(), box = sc.getBoundingClientRect();
    if (r.top < box.top + TVE_SCROLL_MARGIN || r.bottom > box.bottom - TVE_SCROLL_MARGIN) {
      sc.scrollTop += r.top - box.top - Math.max(0, (box.height - r.height) / 2);
    }
  }
  return true;
}

function _noteFindSetSelection(start, end) {
  TVE.anchor = start;
  TVE.head = end;
  TVE._caretMoved(false, true);
  _noteFindUnmark();
  if (!TVE._lineEl(TVE._activeLineOf(start)) && !_noteFindMarkCell(start, end)) _noteFindShowTable(start);
}

function noteFindGoTo(i) {
  var n = _noteFindMatches.length;
  if (!n) return;
  _noteFindIdx = ((i % n) + n) % n;
  var m = _noteFindMatches[_noteFindIdx];
  _noteFindSetSelection(m.start, m.end);
  _noteFindUpdateCount();
}

function noteFindRerun() {
  var inp = _byId('note-find-inp');
  _noteFindSearch(inp ? inp.value : '');
  _noteFindIdx = -1;
  if (_noteFindMatches.length) noteFindGoTo(0);
  else _noteFindUpdateCount();
}

// A step (+1 or -1) from the current match; matches of a text that has changed since are found
// again first, keeping the current index.
function _noteFindStep(dir) {
  if (_noteFindDoc !== TVE.doc || _noteFindNote !== TVE._loadedNoteId) {
    var inp = _byId('note-find-inp');
    _noteFindSearch(inp ? inp.value : '');
    if (_noteFindIdx >= _noteFindMatches.length) _noteFindIdx = _noteFindMatches.length - 1;
  }
  if (!_noteFindMatches.length) { _noteFindIdx = -1; _noteFindUpdateCount(); return; }
  noteFindGoTo(_noteFindIdx + dir);
}

function openNoteFind() {
  var bar = _byId('note-find-bar'), inp = _byId('note-find-inp');
  if (!bar || !inp || readMode) return;
  bar.classList.add('open');
  var sel = TVE.collapsed ? '' : TVE.doc.slice(TVE.from, TVE.to);
  if (sel && sel.indexOf('\n') < 0) inp.value = sel;
  // Focusing the input must not scroll the note to the bar's place.
  try { inp.focus({ preventScroll: true }); } catch (e) { inp.focus(); }
  if (inp.select) inp.select();
  _noteFindSearch(inp.value);
  // Opening starts at the match at or after the selection, so the note stays where it is when
  // the selected word is itself the match.
  var at = 0, from = TVE.from;
  for (var i = 0; i < _noteFindMatches.length; i++) { if (_noteFindMatches[i].start >= from) { at = i; break; } }
  _noteFindIdx = -1;
  if (_noteFindMatches.length) noteFindGoTo(at);
  else _noteFindUpdateCount();
}

function closeNoteFind() {
  var bar = _byId('note-find-bar');
  if (bar) bar.classList.remove('open');
  _noteFindMatches = [];
  _noteFindIdx = -1;
  _noteFindDoc = null;
  _noteFindUnmark();
}

function _noteFindKey(e) {
  if (e.key === 'Enter') _noteFindStep(e.shiftKey ? -1 : 1);
  else if (e.key === 'Escape') closeNoteFind();
  else return;
  e.preventDefault();
  e.stopPropagation();
}

function wireNoteFind() {
  var inp = _byId('note-find-inp');
  if (!inp) return;
  inp.addEventListener('input', noteFindRerun);
  inp.addEventListener('keydown', _noteFindKey);
  [['note-find-prev', function () { _noteFindStep(-1); }], ['note-find-next', function () { _noteFindStep(1); }],
    ['note-find-close', closeNoteFind]].forEach(function (p) {
    var b = _byId(p[0]);
    if (!b) return;
    b.addEventListener('mousedown', function (e) { e.preventDefault(); });
    b.addEventListener('click', p[1]);
  });
}

wireNoteFind();
