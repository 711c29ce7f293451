// Table editing in the editor. Each cell of a rendered table is a one-row text area with its
// preview laid over it; typing there rewrites the row's source line in TVE.doc without a render,
// and a whole stretch of cell editing, from entering a cell to leaving the table, is one undo
// step. Around it: Enter and Tab between cells, growth past the last row, a rectangular range
// selection (drag or grips) that Delete clears, the add strips, and the table menu.

var TVE_PREVIEW_CACHE_MAX = 5000;
var _cellPreviewCache = new Map();
var TVE_ALIGN_SEGMENTS = { none: '---', left: ':---', right: '---:', center: ':---:' };
var NBSP = '\u00a0';

// Cells edited in the open stretch; their text areas are tidied when it closes.
var _tveEditedCells = [];

// ---- Rows as text ------------------------------------------------------------------------------

// True when the character at i is escaped by an odd run of backslashes before it.
function _tveEscapedAt(t, i) {
  var n = 0;
  while (i - n - 1 >= 0 && t.charCodeAt(i - n - 1) === 92) n++;
  return n % 2 === 1;
}

// An escaped pipe is cell text, as the read view has it.
function _tveParseTableRow(line) {
  var t = String(line == null ? '' : line).trim(), cuts = [], i;
  for (i = 0; i < t.length; i++) if (t.charCodeAt(i) === 124 && !_tveEscapedAt(t, i)) cuts.push(i);
  var s = 0, e = t.length;
  if (cuts.length && cuts[0] === 0) { s = 1; cuts.shift(); }
  if (cuts.length && cuts[cuts.length - 1] === t.length - 1) { e = t.length - 1; cuts.pop(); }
  var out = [], p = s;
  for (i = 0; i < cuts.length; i++) { out.push(t.slice(p, cuts[i]).trim()); p = cuts[i] + 1; }
  out.push(t.slice(p, Math.max(p, e)).trim());
  return out;
}

function _tveParseAlignRow(line) {
  if (line == null) return [];
  return _tveParseTableRow(line).map(function (seg) {
    var l = seg.charAt(0) === ':', r = seg.length > 1 && seg.charAt(seg.length - 1) === ':';
    return l && r ? 'center' : r ? 'right' : l ? 'left' : 'none';
  });
}

function _tveAlignSepSegment(al) {
  return hasOwn(TVE_ALIGN_SEGMENTS, al) ? TVE_ALIGN_SEGMENTS[al] : TVE_ALIGN_SEGMENTS.none;
}

function _tveRowTextOf(cells) { return '| ' + cells.join(' | ') + ' |'; }

function _tveEmptyRow(cols) {
  var cells = [];
  for (var i = 0; i < cols; i++) cells.push('');
  return _tveRowTextOf(cells);
}

function _tveLineStartOffset(lines, n) {
  var off = 0;
  for (var i = 0; i < n && i < lines.length; i++) off += lines[i].length + 1;
  return off;
}

// ---- The table's blocks in the display ----------------------------------------------------------

// A table block keeps what each shown row holds, so a render compares rows instead of markup and
// patches only the rows that differ; its markup is built only when it is inserted.
function TveTableBlock(lines, tb) {
  var head = _tveParseTableRow(lines[tb.start]), cols = head.length;
  var aligns = _tveParseAlignRow(lines[tb.start + 1]).slice(0, cols);
  while (aligns.length < cols) aligns.push('none');
  this.line = tb.start;
  this.table = tb;
  this.start = tb.start;
  this.end = tb.end;
  this.cols = cols;
  this.shape = cols + ':' + aligns.join(',');
  this.aligns = aligns;
  this.rows = [];
  for (var r = tb.start; r <= tb.end; r = r === tb.start ? r + 2 : r + 1) {
    var all = r === tb.start ? head : _tveParseTableRow(lines[r]);
    this.rows.push(_tveRowRecord(r, all, cols, r === tb.start));
  }
  this._rest = null;
}

function _tveRowRecord(line, all, cols, isHead) {
  var shown = all.slice(0, cols);
  while (shown.length < cols) shown.push('');
  return { line: line, cells: shown, extra: all.slice(cols), key: (isHead ? 'h' : 'b') + shown.join('\u0000') };
}

Object.defineProperty(TveTableBlock.prototype, 'rest', {
  get: function () { if (this._rest === null) this._rest = _tveTableMarkup(this); return this._rest; }
});

TVE._tableBlock = function (lines, tb) { return new TveTableBlock(lines, tb); };
TVE._tableRest = function (lines, tb) { return new TveTableBlock(lines, tb).rest; };

function _tveAlignStyle(b, c) {
  return b.aligns[c] !== 'none' ? ' style="text-align:' + b.aligns[c] + '"' : '';
}

function _tveRowMarkup(b, i) {
  var row = b.rows[i], h = '<div class="tve-table-row' + (i === 0 ? ' tve-table-head' : '') + '">';
  for (var c = 0; c < b.cols; c++) {
    var text = row.cells[c], al = _tveAlignStyle(b, c);
    h += '<div class="tve-table-cell">';
    if (i === 0) h += '<span class="tve-table-colgrip" data-col="' + c + '" title="Select column"></span>';
    if (c === 0) h += '<span class="tve-table-rowgrip" data-row-line="' + row.line + '" title="Select row"></span>';
    h += '<textarea class="tve-table-input" rows="1" data-row-line="' + row.line + '" data-col="' + c + '"' + al + '>' +
      TVE._esc(text) + '</textarea><div class="tve-table-preview"' + al + '>' + _tveCellPreviewHtml(text) + '</div></div>';
  }
  return h + '</div>';
}

function _tveTableMarkup(b) {
  var h = ' class="tve-table-outer"><div class="tve-table-wrap" data-line="' + b.start + '" data-table-start="' + b.start +
    '" data-table-end="' + b.end + '" data-cols="' + b.cols + '" style="grid-template-columns:repeat(' + b.cols + ',minmax(0,1fr))">';
  for (var i = 0; i < b.rows.length; i++) h += _tveRowMarkup(b, i);
  var ends = ' data-table-start="' + b.start + '" data-table-end="' + b.end + '"';
  return h + '</div><button type="button" class="tve-table-add-col"' + ends + ' title="Add column">+</button>' +
    '<button type="button" class="tve-table-add-row"' + ends + ' title="Add row">+</button><div class="tve-table-corner"></div></div>';
}

// Two blocks show the same; `shifted` ignores line numbers (the block moved with the lines above).
TVE._sameBlock = function (a, b, shifted) {
  if (!a.table || !b.table) {
    if (a.table || b.table) return false;
    return (shifted || a.line === b.line) && a.rest === b.rest;
  }
  if (a.shape !== b.shape || a.rows.length !== b.rows.length || a.end - a.start !== b.end - b.start) return false;
  if (!shifted && a.start !== b.start) return false;
  for (var i = 0; i < a.rows.length; i++) if (a.rows[i].key !== b.rows[i].key) return false;
  return true;
};

function _tveRowEls(wrap) {
  var out = [], k = wrap.children;
  for (var i = 0; i < k.length; i++) if (k[i].classList.contains('tve-table-row')) out.push(k[i]);
  return out;
}

function _tveSetRowLine(rowEl, line) {
  var s = String(line), marked = rowEl.querySelectorAll('[data-row-line]');
  for (var i = 0; i < marked.length; i++) marked[i].setAttribute('data-row-line', s);
}

// Writes the block's line numbers into a table element in place.
function _tveNumberTable(node, b) {
  var wrap = node.firstElementChild, s = String(b.start), e = String(b.end);
  node.setAttribute('data-line', s);
  wrap.setAttribute('data-line', s);
  wrap.setAttribute('data-table-start', s);
  wrap.setAttribute('data-table-end', e);
  var btns = node.querySelectorAll('.tve-table-add-col, .tve-table-add-row');
  for (var i = 0; i < btns.length; i++) { btns[i].setAttribute('data-table-start', s); btns[i].setAttribute('data-table-end', e); }
  var rows = _tveRowEls(wrap);
  for (var r = 0; r < rows.length; r++) _tveSetRowLine(rows[r], b.rows[r].line);
}

// Numbers a kept table element as block `b` (the same rows on other lines).
TVE._numberTable = function (node, b) { _tveNumberTable(node, b); };

// Moves a table block and its element by `delta` lines.
TVE._shiftTable = function (node, b, delta) {
  if (!delta) return;
  b.line += delta;
  b.start += delta;
  b.end += delta;
  for (var i = 0; i < b.rows.length; i++) b.rows[i].line += delta;
  b._rest = null;
  _tveNumberTable(node, b);
};

// Brings a shown table from block `prev` to block `next` by its rows: rows that show the same stay
// (renumbered when they moved), the others are built again. Gives the new row elements, or null
// when the table must be built whole (another column count or alignment).
TVE._patchTable = function (node, prev, next) {
  if (prev.shape !== next.shape) return null;
  var wrap = node.firstElementChild, els = _tveRowEls(wrap);
  if (els.length !== prev.rows.length) return null;
  var P = prev.rows, N = next.rows, p = 0, s = 0;
  var n = Math.min(P.length, N.length);
  while (p < n && P[p].key === N[p].key) p++;
  while (s < n - p && P[P.length - 1 - s].key === N[N.length - 1 - s].key) s++;
  var html = '';
  for (var i = p; i < N.length - s; i++) html += _tveRowMarkup(next, i);
  var tpl = document.createElement('template');
  tpl.innerHTML = html;
  var fresh = Array.prototype.slice.call(tpl.content.children);
  var ref = P.length - s < els.length ? els[P.length - s] : (els.length ? els[els.length - 1].nextSibling : wrap.firstChild);
  for (var j = p; j < P.length - s; j++) wrap.removeChild(els[j]);
  wrap.insertBefore(tpl.content, ref);
  var all = els.slice(0, p).concat(fresh, els.slice(P.length - s));
  if (prev.start !== next.start || prev.end !== next.end) {
    var s0 = String(next.start), e0 = String(next.end);
    node.setAttribute('data-line', s0);
    wrap.setAttribute('data-line', s0);
    wrap.setAttribute('data-table-start', s0);
    wrap.setAttribute('data-table-end', e0);
    var btns = node.querySelectorAll('.tve-table-add-col, .tve-table-add-row');
    for (var k = 0; k < btns.length; k++) { btns[k].setAttribute('data-table-start', s0); btns[k].setAttribute('data-table-end', e0); }
  }
  for (var r = 0; r < all.length; r++) {
    if (r >= p && r < N.length - s) continue;
    var old = r < p ? P[r] : P[r - N.length + P.length];
    if (old.line !== N[r].line) _tveSetRowLine(all[r], N[r].line);
  }
  return fresh;
};

// Replaces display child `at` (block `prev`) by block `next`; gives the new elements.
TVE._updateBlock = function (at, prev, next) {
  if (prev.table && next.table) {
    var fresh = this._patchTable(this.display.children[at], prev, next);
    if (fresh) return fresh;
  }
  return this._replaceBlocks(at, 1, [next]);
};

// The focused cell before a render, so a render that removes it can bring it back.
TVE._noteCellFocus = function () {
  var a = typeof document !== 'undefined' ? document.activeElement : null;
  this._cellFocus = _tveIsCell(a) ? { el: a, line: a.getAttribute('data-row-line'), col: a.getAttribute('data-col'),
    s: a.selectionStart, e: a.selectionEnd, dir: a.selectionDirection } : null;
};

// Gives the new elements their images' data and sizes their text areas: all heights are read in
// one layout, then written.
TVE._afterRender = function (changed) {
  var inputs = [], i, j;
  if (changed === null) {
    if (this.display.querySelectorAll) inputs = Array.prototype.slice.call(this.display.querySelectorAll('.tve-table-input'));
    this._fillImages([this.display]);
  } else {
    for (i = 0; i < changed.length; i++) {
      this._fillImages(changed[i]);
      for (j = 0; j < changed[i].length; j++) {
        var node = changed[i][j];
        if (!node.querySelectorAll) continue;
        var found = node.querySelectorAll('.tve-table-input');
        for (var k = 0; k < found.length; k++) inputs.push(found[k]);
      }
    }
  }
  _tveSizeCells(inputs);
  var f = this._cellFocus;
  this._cellFocus = null;
  if (f && !f.el.isConnected) {
    // The render took the focused cell away: its stretch ends here, and the same cell (when it
    // still exists) gets the focus and the selection back.
    _tveEndTableEditSession();
    var again = this.display.querySelector('.tve-table-input[data-row-line="' + f.line + '"][data-col="' + f.col + '"]');
    if (again) {
      again.focus();
      try { again.setSelectionRange(Math.min(f.s, again.value.length), Math.min(f.e, again.value.length), f.dir || 'none'); } catch (e) { /* no selection on this element */ }
    }
  }
  if (_tableSel && !(_tableSel.wrap.isConnected && this.display.contains(_tableSel.wrap))) _tableSel = null;
};

// A cell whose text fits the box it has without a height (one row: the style sheet's least) keeps
// none: writing one would lay the whole grid out again, for every new row.
function _tveSizeCells(list) {
  if (!list.length) return;
  var hs = new Array(list.length), fits = new Array(list.length), i;
  for (i = 0; i < list.length; i++) if (list[i].style.height) list[i].style.height = 'auto';
  for (i = 0; i < list.length; i++) { hs[i] = list[i].scrollHeight; fits[i] = hs[i] <= list[i].clientHeight; }
  for (i = 0; i < list.length; i++) if (hs[i] && !fits[i]) list[i].style.height = hs[i] + 'px';
}

function _tveAutosizeTableInput(ta) {
  if (!ta || !ta.style) return;
  _tveSizeCells([ta]);
}

// While typing: grows at once when the text needs more rows; shrinks only when text went away,
// so a key that changes no row count costs no layout beyond the cell's own.
function _tveFitCell(ta, shrink) {
  if (shrink) return _tveAutosizeTableInput(ta);
  if (ta.scrollHeight > ta.clientHeight) ta.style.height = ta.scrollHeight + 'px';
}

// ---- Cells -------------------------------------------------------------------------------------

function _tveIsCell(x) {
  return !!(x && x.classList && x.tagName === 'TEXTAREA' && x.classList.contains('tve-table-input'));
}

// The cell text area of the cell holding an element (its text area or its preview).
function _tveCellOf(x) {
  var cell = x && x.closest ? x.closest('.tve-table-cell') : null;
  return cell ? cell.querySelector('.tve-table-input') : null;
}

function _tveWrapOf(x) { return x && x.closest ? x.closest('.tve-table-wrap') : null; }

function _tveTableRowLines(wrap) {
  var s = parseInt(wrap.getAttribute('data-table-start'), 10), e = parseInt(wrap.getAttribute('data-table-end'), 10);
  var rows = [s];
  for (var r = s + 2; r <= e; r++) rows.push(r);
  return { tableStart: s, tableEnd: e, rows: rows };
}

function _tveRowPos(wrap, line) {
  var s = parseInt(wrap.getAttribute('data-table-start'), 10), e = parseInt(wrap.getAttribute('data-table-end'), 10);
  if (line === s) return 0;
  return line >= s + 2 && line <= e ? line - s - 1 : -1;
}

function _tveRowEl(wrap, line) {
  var pos = _tveRowPos(wrap, line);
  if (pos < 0) return null;
  var el0 = wrap.children[pos];
  if (el0 && el0.classList.contains('tve-table-row')) {
    var ta = el0.querySelector('.tve-table-input');
    if (ta && ta.getAttribute('data-row-line') === String(line)) return el0;
  }
  var any = wrap.querySelector('.tve-table-input[data-row-line="' + line + '"]');
  return any ? any.closest('.tve-table-row') : null;
}

function _tveTableCellEl(wrap, line, col) {
  if (!wrap) return null;
  var row = _tveRowEl(wrap, line);
  if (!row) return null;
  return row.querySelector('.tve-table-input[data-col="' + col + '"]');
}

function _tveFocusTableCell(wrap, line, col) {
  var c = _tveTableCellEl(wrap, line, col);
  if (!c) return null;
  c.focus();
  c.select();
  return c;
}

// The display's block of a wrapper, or null.
function _tveBlockOf(wrap) {
  var blocks = TVE._blocks;
  if (!blocks || !wrap) return null;
  var s = parseInt(wrap.getAttribute('data-table-start'), 10), i = _tveBlockIndex(blocks, s);
  return i < blocks.length && blocks[i].table && blocks[i].start === s ? blocks[i] : null;
}

// The row's text from its cells' current values, followed unchanged by the cells beyond the
// column count that the row had when it was rendered.
function _tveTableRowText(wrap, line) {
  var row = _tveRowEl(wrap, line), cells = [];
  if (row) {
    var tas = row.querySelectorAll('.tve-table-input');
    for (var i = 0; i < tas.length; i++) cells[parseInt(tas[i].getAttribute('data-col'), 10)] = tas[i].value;
  }
  for (var k = 0; k < cells.length; k++) if (cells[k] === undefined) cells[k] = '';
  var b = _tveBlockOf(wrap), extra = null;
  if (b) {
    var pos = _tveRowPos(wrap, line);
    if (pos >= 0 && pos < b.rows.length && b.rows[pos].line === line) extra = b.rows[pos].extra;
  }
  if (extra === null) {
    var lines = TVE._walk(TVE.doc).lines, cols = parseInt(wrap.getAttribute('data-cols'), 10);
    extra = line < lines.length ? _tveParseTableRow(lines[line]).slice(cols) : [];
  }
  return _tveRowTextOf(cells.concat(extra));
}

// ---- The stretch of cell editing ----------------------------------------------------------------

function _tveOpenStretch() {
  _tableEditSnapshot = { doc: TVE.doc, anchor: TVE.anchor, head: TVE.head };
  _tveEditedCells = [];
}

// Closes the open stretch: its change from the snapshot becomes one undo entry.
function _tveEndTableEditSession() {
  var snap = _tableEditSnapshot;
  _tableEditSnapshot = null;
  var edited = _tveEditedCells;
  _tveEditedCells = [];
  for (var i = 0; i < edited.length; i++) if (edited[i] !== document.activeElement) _tveTidyCell(edited[i]);
  if (!snap || snap.doc === TVE.doc) return;
  var old = snap.doc, nd = TVE.doc, ch = _tveDiff(old, nd);
  if (ch.cut === 0 && ch.len === 0) return;
  TVE._pushUndo(old, nd, ch, snap.anchor, snap.head);
}

// A cell left shows its text as a fresh render would: trimmed, and as its own content.
function _tveTidyCell(ta) {
  if (!ta.isConnected) return;
  var v = ta.value.trim();
  if (ta.defaultValue !== v) ta.defaultValue = v;
  if (ta.value !== v) ta.value = v;
}

function _tveOnCellFocusIn(e) {
  if (_tveIsCell(e.target) && !_tableEditSnapshot) _tveOpenStretch();
}

function _tveOnCellFocusOut(e) {
  var left = e.target;
  if (!_tveIsCell(left)) return;
  _tveTidyCell(left);
  setTimeout(function () { _tveLeaveSettled(left); }, 0);
}

function _tveLeaveSettled(left) {
  var now = document.activeElement;
  if (_tveIsCell(now) || !_tableEditSnapshot || (_tableDrag && _tableDrag.dragging)) return;
  var line = parseInt(left.getAttribute('data-row-line'), 10);
  _tveEndTableEditSession();
  // A press into the editor has put the caret already; otherwise it goes beside the table.
  var ls = TVE._lineStarts();
  if (now !== TVE.sink && line >= 0 && line < ls.length) TVE.anchor = TVE.head = ls[line];
  TVE._render();
  if (TVE.focused) { TVE._updateCursor(); TVE._drawSelection(); }
}

function _tveOnCellInput(e) {
  var ta = e.target;
  if (!_tveIsCell(ta)) return;
  var v = ta.value, composing = e.isComposing || TVE._cellComposing;
  if (!composing && /[\r\n]/.test(v)) {
    // A row is exactly one source line.
    var s = ta.selectionStart, en = ta.selectionEnd, flat = function (x) { return x.replace(/\r\n|\n|\r/g, ' '); };
    var ns = flat(v.slice(0, s)).length, ne = flat(v.slice(0, en)).length;
    v = flat(v);
    ta.value = v;
    ta.setSelectionRange(ns, ne);
  }
  var shrink = /^delete|^historyUndo/.test(String(e.inputType || ''));
  // The preview first: the fit reads the layout, which then holds both changes.
  var pv = ta.nextElementSibling;
  if (pv && pv.classList.contains('tve-table-preview')) pv.innerHTML = _tveCellPreviewHtml(v.trim());
  _tveFitCell(ta, shrink);
  var wrap = _tveWrapOf(ta), line = parseInt(ta.getAttribute('data-row-line'), 10);
  var ls = TVE._lineStarts();
  if (!wrap || !(line >= 0 && line < ls.length)) return;
  if (!_tableEditSnapshot) _tveOpenStretch();
  if (_tveEditedCells.indexOf(ta) < 0) _tveEditedCells.push(ta);
  var d = TVE.doc, at = ls[line], end = line + 1 < ls.length ? ls[line + 1] - 1 : d.length;
  var text = _tveTableRowText(wrap, line), shown = TVE._blocksDoc === d;
  TVE._setDoc(d.slice(0, at) + text + d.slice(end), { at: at, cut: end - at, len: text.length });
  // The display now shows text that no render built: unless the new row reads back as exactly
  // what its cells show, the next render compares every block.
  TVE._blocksDoc = null;
  // The block now holds what its cells show, so a render keeps this row as it is.
  var b = _tveBlockOf(wrap), pos = _tveRowPos(wrap, line);
  if (b && pos >= 0 && pos < b.rows.length && b.rows[pos].line === line) {
    var row = b.rows[pos], tas = ta.closest('.tve-table-row').querySelectorAll('.tve-table-input'), cells = [];
    for (var i = 0; i < tas.length; i++) cells.push(tas[i].value.trim());
    row.cells = cells;
    row.key = (pos === 0 ? 'h' : 'b') + cells.join('\u0000');
    b._rest = null;
    if (shown && _tveRowReadsBack(b, row, text)) TVE._blocksDoc = TVE.doc;
  }
  if (TVE.onChange) TVE.onChange(TVE.doc);
}

// True when a full render of the current text would give block `b` with `row` as it is: the row's
// text parses into exactly its shown and kept cells (no pipe typed), and the table keeps its lines.
function _tveRowReadsBack(b, row, text) {
  var all = _tveParseTableRow(text), want = row.cells.concat(row.extra);
  if (row.cells.length !== b.cols || all.length !== want.length) return false;
  for (var i = 0; i < all.length; i++) if (all[i] !== want[i]) return false;
  var tb = TVE._walk(TVE.doc).tableAt[row.line];
  return !!tb && tb.start === b.start && tb.end === b.end;
}

// ---- Keys in a cell ----------------------------------------------------------------------------

function _tveOnCellKey(e) {
  var ta = e.target;
  if (!_tveIsCell(ta)) return;
  if (e.isComposing || e.keyCode === 229) return;
  if (e.key === 'ArrowDown' && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && _tveDownLeavesNote(ta)) {
    // Down from the last row of a table that ends the note: the line after it.
    e.preventDefault();
    if (TVE.sink) TVE.sink.focus();
    TVE._toTail();
    return;
  }
  var isTab = e.code === 'Tab' || e.key === 'Tab';
  if (e.key !== 'Enter' && !isTab) return;
  e.preventDefault();
  var wrap = _tveWrapOf(ta);
  if (!wrap) return;
  var info = _tveTableRowLines(wrap), rows = info.rows, cols = parseInt(wrap.getAttribute('data-cols'), 10);
  var line = parseInt(ta.getAttribute('data-row-line'), 10), col = parseInt(ta.getAttribute('data-col'), 10);
  var pos = rows.indexOf(line);
  if (pos < 0) return;
  if (!isTab) {
    if (pos + 1 < rows.length) _tveFocusTableCell(wrap, rows[pos + 1], col);
    else _tveTableGrowAndFocus(info.tableStart, info.tableEnd, cols, col);
    return;
  }
  if (e.shiftKey) {
    if (col > 0) _tveFocusTableCell(wrap, line, col - 1);
    else if (pos > 0) _tveFocusTableCell(wrap, rows[pos - 1], cols - 1);
    return;
  }
  if (col + 1 < cols) _tveFocusTableCell(wrap, line, col + 1);
  else if (pos + 1 < rows.length) _tveFocusTableCell(wrap, rows[pos + 1], 0);
  else _tveTableGrowAndFocus(info.tableStart, info.tableEnd, cols, 0);
}

// True for a cell of the last row of a table that ends the note, its caret on the cell's last row.
function _tveDownLeavesNote(ta) {
  var wrap = _tveWrapOf(ta);
  if (!wrap || !TVE._endsInTable()) return false;
  var end = parseInt(wrap.getAttribute('data-table-end'), 10);
  if (parseInt(ta.getAttribute('data-row-line'), 10) !== end || end !== TVE._lineStarts().length - 1) return false;
  return ta.value.indexOf('\n', ta.selectionEnd) < 0 && ta.scrollHeight <= ta.clientHeight + 2 || ta.selectionEnd === ta.value.length;
}

// ---- Table operations ----------------------------------------------------------------------------

function _tveWrapAt(tableStart) {
  return TVE.display ? TVE.display.querySelector('.tve-table-wrap[data-table-start="' + tableStart + '"]') : null;
}

// Replaces lines [first, last] of the text by `newLines` in one commit, the caret at `caret`.
function _tveCommitLines(first, last, newLines, caret) {
  var d = TVE.doc, ls = TVE._lineStarts(), at = ls[first];
  var end = last + 1 < ls.length ? ls[last + 1] - 1 : d.length, text = newLines.join('\n');
  TVE._applyChange(d.slice(0, at) + text + d.slice(end), caret, caret, { at: at, cut: end - at, len: text.length });
}

function _tveInsertRowAfter(tableEnd, cols) {
  var d = TVE.doc, ls = TVE._lineStarts();
  if (tableEnd < 0 || tableEnd >= ls.length) return false;
  var end = tableEnd + 1 < ls.length ? ls[tableEnd + 1] - 1 : d.length, row = '\n' + _tveEmptyRow(cols);
  TVE._applyChange(d.slice(0, end) + row + d.slice(end), end + 1, end + 1, { at: end, cut: 0, len: row.length });
  return true;
}

function _tveTableGrowAndFocus(tableStart, tableEnd, cols, col) {
  _tveEndTableEditSession();
  if (!_tveInsertRowAfter(tableEnd, cols)) return null;
  return _tveFocusTableCell(_tveWrapAt(tableStart), tableEnd + 1, col);
}

function _tveTableAddRow(tableStart, tableEnd) {
  _tveEndTableEditSession();
  var lines = TVE._walk(TVE.doc).lines;
  if (tableStart < 0 || tableStart >= lines.length) return;
  _tveInsertRowAfter(tableEnd, _tveParseTableRow(lines[tableStart]).length);
}

function _tveTableAddCol(tableStart, tableEnd) {
  _tveEndTableEditSession();
  var lines = TVE._walk(TVE.doc).lines;
  if (tableStart < 0 || tableEnd >= lines.length || tableEnd < tableStart) return;
  var cols = _tveParseTableRow(lines[tableStart]).length, out = [];
  for (var i = tableStart; i <= tableEnd; i++) {
    var sep = i === tableStart + 1, cells = _tveParseTableRow(lines[i]);
    while (cells.length < cols) cells.push(sep ? '---' : '');
    cells.splice(cols, 0, sep ? '---' : '');
    out.push(_tveRowTextOf(cells));
  }
  _tveCommitLines(tableStart, tableEnd, out, TVE._lineStarts()[tableStart]);
}

function _tveTableDeleteRow(line) {
  _tveEndTableEditSession();
  var d = TVE.doc, ls = TVE._lineStarts();
  if (!(line >= 0 && line < ls.length)) return;
  var at, end, caret;
  if (line + 1 < ls.length) { at = ls[line]; end = ls[line + 1]; caret = at; }
  else if (line > 0) { at = ls[line] - 1; end = d.length; caret = ls[line - 1]; }
  else { at = 0; end = d.length; caret = 0; }
  TVE._applyChange(d.slice(0, at) + d.slice(end), caret, caret, { at: at, cut: end - at, len: 0 });
}

function _tveTableDeleteCol(tableStart, tableEnd, col) {
  _tveEndTableEditSession();
  var lines = TVE._walk(TVE.doc).lines;
  if (tableStart < 0 || tableEnd >= lines.length || tableEnd < tableStart) return;
  if (_tveParseTableRow(lines[tableStart]).length <= 1) return;
  var out = [];
  for (var i = tableStart; i <= tableEnd; i++) {
    var cells = _tveParseTableRow(lines[i]);
    if (col < cells.length) cells.splice(col, 1);
    out.push(_tveRowTextOf(cells));
  }
  _tveCommitLines(tableStart, tableEnd, out, TVE._lineStarts()[tableStart]);
}

function _tveTableSetAlign(tableStart, col, al) {
  _tveEndTableEditSession();
  var lines = TVE._walk(TVE.doc).lines;
  if (!(tableStart >= 0 && tableStart + 1 < lines.length)) return;
  var aligns = _tveParseAlignRow(lines[tableStart + 1]);
  while (aligns.length <= col) aligns.push('none');
  aligns[col] = al;
  _tveCommitLines(tableStart + 1, tableStart + 1, [_tveRowTextOf(aligns.map(_tveAlignSepSegment))], TVE._lineStarts()[tableStart]);
}

// Empties the cells of the range selection and draws the same range on the table again.
function _tveClearSelCells() {
  var sel = _tableSel, info = _tveTableRowLines(sel.wrap);
  _tveEndTableEditSession();
  var r0 = Math.min(sel.r0, sel.r1), r1 = Math.max(sel.r0, sel.r1), c0 = Math.min(sel.c0, sel.c1), c1 = Math.max(sel.c0, sel.c1);
  var lines = TVE._walk(TVE.doc).lines, first = info.rows[r0], last = info.rows[r1];
  if (!(last < lines.length)) return;
  var out = [];
  for (var L = first; L <= last; L++) {
    if (L === info.tableStart + 1 || info.rows.indexOf(L) < 0) { out.push(lines[L]); continue; }
    var cells = _tveParseTableRow(lines[L]);
    for (var c = c0; c <= c1; c++) {
      while (cells.length <= c) cells.push('');
      cells[c] = '';
    }
    out.push(_tveRowTextOf(cells));
  }
  var d = TVE.doc, ls = TVE._lineStarts(), at = ls[first], end = last + 1 < ls.length ? ls[last + 1] - 1 : d.length;
  var text = out.join('\n'), caret = ls[info.tableStart];
  TVE._applyChange(d.slice(0, at) + text + d.slice(end), caret, caret, { at: at, cut: end - at, len: text.length });
  var wrap = _tveWrapAt(info.tableStart);
  if (!wrap) { _tableSel = null; return; }
  _tableSel = { wrap: wrap, r0: sel.r0, c0: sel.c0, r1: sel.r1, c1: sel.c1 };
  _tveUpdateSelBox();
}

// True while tableStart..tableEnd is still one table of the current text.
function _tveTableStillThere(tableStart, tableEnd) {
  var w = TVE._walk(TVE.doc), tb = tableStart >= 0 && tableStart < w.tableAt.length ? w.tableAt[tableStart] : null;
  return !!tb && tb.start === tableStart && tb.end === tableEnd;
}

// ---- Range selection -------------------------------------------------------------------------------

function _tveClearTableSel() {
  if (_tableSel && _tableSel.wrap) {
    var box = _tableSel.wrap.querySelector('.tve-table-selbox');
    if (box) box.style.display = 'none';
    var btn = _tableSel.wrap.querySelector('.tve-table-colbtn');
    if (btn) btn.remove();
  }
  _tableSel = null;
}

function _tveUpdateSelBox() {
  var sel = _tableSel;
  if (!sel) return;
  var wrap = sel.wrap, rows = _tveTableRowLines(wrap).rows;
  var rmin = Math.min(sel.r0, sel.r1), rmax = Math.max(sel.r0, sel.r1), cmin = Math.min(sel.c0, sel.c1), cmax = Math.max(sel.c0, sel.c1);
  var tl = _tveTableCellEl(wrap, rows[rmin], cmin), br = _tveTableCellEl(wrap, rows[rmax], cmax);
  if (!tl || !br) return;
  var box = wrap.querySelector('.tve-table-selbox');
  if (!box) { box = el('div', 'tve-table-selbox'); wrap.appendChild(box); }
  // The box is placed inside the wrapper's border, so its rule does not shift it.
  var w = wrap.getBoundingClientRect(), a = tl.parentNode.getBoundingClientRect(), b = br.parentNode.getBoundingClientRect();
  var geo = { left: a.left - w.left - wrap.clientLeft, top: a.top - w.top - wrap.clientTop, width: b.right - a.left, height: b.bottom - a.top };
  box.style.left = geo.left + 'px';
  box.style.top = geo.top + 'px';
  box.style.width = geo.width + 'px';
  box.style.height = geo.height + 'px';
  box.style.display = 'block';
  _tveUpdateColSelMenu(wrap, rmin, rmax, cmin, cmax, rows.length, geo);
}

function _tveUpdateColSelMenu(wrap, rmin, rmax, cmin, cmax, rowCount, box) {
  var btn = wrap.querySelector('.tve-table-colbtn');
  if (!(cmin === cmax && rmin === 0 && rmax === rowCount - 1 && rowCount > 1)) { if (btn) btn.remove(); return; }
  if (!btn) {
    btn = el('button', { className: 'tve-table-colbtn', type: 'button', title: 'Column options', text: '\u22EF' });
    wrap.appendChild(btn);
  }
  btn.setAttribute('data-col', String(cmin));
  btn.style.left = (box.left + box.width / 2) + 'px';
  btn.style.top = (box.top - 6) + 'px';
}

function _tveSelectRange(wrap, r0, c0, r1, c1) {
  _tableSel = { wrap: wrap, r0: r0, c0: c0, r1: r1, c1: c1 };
  _tveUpdateSelBox();
}

// ---- Menu --------------------------------------------------------------------------------------

var TVE_TABLE_MENU_ALIGNS = [['\u2261', 'No alignment', 'none'], ['\u21E4', 'Align left', 'left'],
  ['\u21D4', 'Align center', 'center'], ['\u21E5', 'Align right', 'right']];

function _tveOpenTableMenu(wrap, rowLine, col, x, y) {
  var menu = _byId('table-ctx-menu');
  if (!menu || !wrap) return;
  var info = _tveTableRowLines(wrap), cols = parseInt(wrap.getAttribute('data-cols'), 10);
  var lines = TVE._walk(TVE.doc).lines;
  var cur = _tveParseAlignRow(lines[info.tableStart + 1])[col] || 'none';
  var label = function (icon, text) { return icon + '\u00a0\u00a0' + text; };
  var items = [];
  TVE_TABLE_MENU_ALIGNS.forEach(function (a) {
    items.push(el('div', { className: 'ctx-item', 'data-act': 'align', 'data-align': a[2], text: label(a[0], a[1]) + (a[2] === cur ? ' \u2713' : '') }));
  });
  items.push(el('div', 'ctx-sep'));
  items.push(el('div', { className: 'ctx-item' + (cols <= 1 ? ' disabled' : ''), 'data-act': 'delcol', text: label('\u2715', 'Delete column') }));
  if (rowLine !== null && rowLine !== undefined && rowLine !== info.tableStart) {
    items.push(el('div', { className: 'ctx-item danger', 'data-act': 'delrow', text: label('\u2715', 'Delete row') }));
  }
  menu.textContent = '';
  items.forEach(function (it) { menu.appendChild(it); });
  _tableCtxTarget = { tableStart: info.tableStart, tableEnd: info.tableEnd, colCount: cols, row: rowLine === undefined ? null : rowLine,
    col: col, isHead: rowLine === info.tableStart };
  menu.style.left = Math.min(x, window.innerWidth - 190) + 'px';
  menu.style.top = Math.min(y, window.innerHeight - 220) + 'px';
  menu.classList.add('open');
}

function closeTableCtxMenu() {
  var menu = _byId('table-ctx-menu');
  if (menu) { menu.classList.remove('open'); menu.classList.remove('show'); }
  _tableCtxTarget = null;
}

function _tveOnMenuClick(e) {
  var item = e.target && e.target.closest ? e.target.closest('.ctx-item') : null;
  if (!item || item.classList.contains('disabled')) return;
  var t = _tableCtxTarget;
  if (!t || !_tveTableStillThere(t.tableStart, t.tableEnd)) { closeTableCtxMenu(); return; }
  _tveClearTableSel();
  var act = item.getAttribute('data-act');
  if (act === 'align') _tveTableSetAlign(t.tableStart, t.col, item.getAttribute('data-align'));
  else if (act === 'delcol') _tveTableDeleteCol(t.tableStart, t.tableEnd, t.col);
  else if (act === 'delrow' && t.row !== null) _tveTableDeleteRow(t.row);
  closeTableCtxMenu();
}

// ---- Preview -------------------------------------------------------------------------------------

function _tveCellPreviewHtml(text) {
  if (!text) return NBSP;
  var hit = _cellPreviewCache.get(text);
  if (hit !== undefined) return hit;
  var out;
  try {
    var lib = mdLibrary(), purify = mdSanitizer();
    if (!lib || !purify) throw new Error('no Markdown library yet');
    out = String(purify.sanitize(String(lib.parseInline(text)), MD_PURIFY_CONFIG));
    if (!out) out = NBSP;
  } catch (e) {
    out = TVE._esc(text);
  }
  if (_cellPreviewCache.size > TVE_PREVIEW_CACHE_MAX) _cellPreviewCache.clear();
  _cellPreviewCache.set(text, out);
  return out;
}

// Wraps the cell's own selection in the markers; the input event writes the row like typing.
function _tveWrapTableCellSelection(cell, open, close) {
  if (!_tveIsCell(cell)) return;
  var v = cell.value, s = cell.selectionStart, e = cell.selectionEnd;
  cell.value = v.slice(0, s) + open + v.slice(s, e) + close + v.slice(e);
  if (s === e) cell.setSelectionRange(s + open.length, s + open.length);
  else cell.setSelectionRange(s + open.length, e + open.length);
  cell.dispatchEvent(new Event('input', { bubbles: true }));
}

// ---- Pointer -------------------------------------------------------------------------------------

function _tveOnPress(e) {
  var t = e.target;
  if (!t || !t.closest) return;
  var menu = _byId('table-ctx-menu');
  if (menu && menu.contains(t)) return;
  if (t.closest('.tve-table-add-row, .tve-table-add-col, .tve-table-colbtn')) { e.preventDefault(); return; }
  if (t.closest('.tve-table-colgrip, .tve-table-rowgrip')) return;
  var cell = _tveCellOf(t);
  if (!cell) { if (_tableSel) _tveClearTableSel(); return; }
  _tveClearTableSel();
  if (e.button !== 0) return;
  if (t.closest('.tve-table-preview')) {
    // The preview stands for the cell: the press focuses it, caret at the end, and never follows a link.
    e.preventDefault();
    e.stopPropagation();
    cell.focus();
    cell.setSelectionRange(cell.value.length, cell.value.length);
  }
  _tableDrag = { wrap: _tveWrapOf(cell), startRow: parseInt(cell.getAttribute('data-row-line'), 10),
    startCol: parseInt(cell.getAttribute('data-col'), 10), startX: e.clientX, startY: e.clientY, dragging: false };
}

function _tveOnMove(e) {
  var d = _tableDrag;
  if (!d) return;
  if (!(e.buttons & 1)) { _tableDrag = null; return; }
  e.preventDefault();
  if (!d.dragging) {
    var dx = e.clientX - d.startX, dy = e.clientY - d.startY;
    if (Math.sqrt(dx * dx + dy * dy) < 4) return;
    d.dragging = true;
    var a = document.activeElement;
    if (_tveIsCell(a)) { a.setSelectionRange(a.selectionStart, a.selectionStart); a.blur(); }
  }
  var cell = _tveCellOf(e.target);
  if (!cell || _tveWrapOf(cell) !== d.wrap) return;
  var r0 = _tveRowPos(d.wrap, d.startRow), r1 = _tveRowPos(d.wrap, parseInt(cell.getAttribute('data-row-line'), 10));
  if (r0 < 0 || r1 < 0) return;
  _tveSelectRange(d.wrap, r0, d.startCol, r1, parseInt(cell.getAttribute('data-col'), 10));
}

function _tveOnRelease() { _tableDrag = null; }

function _tveOnClick(e) {
  var t = e.target;
  if (!t || !t.closest) return;
  if (t.closest('.tve-table-preview a')) e.preventDefault();
  var grip = t.closest('.tve-table-colgrip, .tve-table-rowgrip');
  var wrap = _tveWrapOf(t);
  if (grip && wrap) {
    var rows = _tveTableRowLines(wrap).rows, cols = parseInt(wrap.getAttribute('data-cols'), 10);
    _tveClearTableSel();
    if (grip.classList.contains('tve-table-colgrip')) _tveSelectRange(wrap, 0, parseInt(grip.getAttribute('data-col'), 10), rows.length - 1, parseInt(grip.getAttribute('data-col'), 10));
    else {
      var pos = rows.indexOf(parseInt(grip.getAttribute('data-row-line'), 10));
      if (pos >= 0) _tveSelectRange(wrap, pos, 0, pos, cols - 1);
    }
    return;
  }
  var btn = t.closest('.tve-table-colbtn');
  if (btn && wrap) {
    // The page's menu closing must not take the menu this click opens.
    e.stopPropagation();
    var r = btn.getBoundingClientRect();
    _tveOpenTableMenu(wrap, null, parseInt(btn.getAttribute('data-col'), 10), r.left, r.bottom + 6);
    return;
  }
  var strip = t.closest('.tve-table-add-row, .tve-table-add-col');
  if (strip) {
    var s = parseInt(strip.getAttribute('data-table-start'), 10), en = parseInt(strip.getAttribute('data-table-end'), 10);
    if (strip.classList.contains('tve-table-add-row')) _tveTableAddRow(s, en);
    else _tveTableAddCol(s, en);
  }
}

function _tveOnContextMenu(e) {
  var cell = _tveCellOf(e.target);
  if (!cell) return;
  e.preventDefault();
  _tveOpenTableMenu(_tveWrapOf(cell), parseInt(cell.getAttribute('data-row-line'), 10), parseInt(cell.getAttribute('data-col'), 10), e.clientX, e.clientY);
}

// Keys while a range selection is shown and no text entry has the focus (the drag took it from
// the cells): Delete and Backspace clear the range; undo and redo act on the editor, which has no
// focused element of its own to hear them.
function _tveOnDeleteKey(e) {
  if (!_tableSel || isTextEntry(e.target) || !TVE.display || !TVE.display.contains(_tableSel.wrap)) return;
  var mod = e.ctrlKey || e.metaKey, key = String(e.key || '').toLowerCase();
  if (mod && !e.altKey && (key === 'z' || key === 'y')) {
    e.preventDefault();
    if (key === 'y' || e.shiftKey) TVE._redo(); else TVE._undo();
    return;
  }
  if (e.key !== 'Delete' && e.key !== 'Backspace') return;
  e.preventDefault();
  _tveClearSelCells();
}

TVE._bindTables = function () {
  if (this._tablesBound) return;
  this._tablesBound = true;
  var d = document;
  d.addEventListener('input', _tveOnCellInput);
  d.addEventListener('focusin', _tveOnCellFocusIn);
  d.addEventListener('focusout', _tveOnCellFocusOut);
  d.addEventListener('keydown', _tveOnCellKey);
  d.addEventListener('keydown', _tveOnDeleteKey);
  d.addEventListener('compositionstart', function (e) { if (_tveIsCell(e.target)) TVE._cellComposing = true; });
  d.addEventListener('compositionend', function (e) {
    if (!_tveIsCell(e.target)) return;
    TVE._cellComposing = false;
  });
  d.addEventListener('mousedown', _tveOnPress, true);
  d.addEventListener('mousemove', _tveOnMove);
  d.addEventListener('mouseup', _tveOnRelease);
  d.addEventListener('click', _tveOnClick, true);
  d.addEventListener('contextmenu', _tveOnContextMenu);
  var menu = _byId('table-ctx-menu');
  if (menu) menu.addEventListener('click', _tveOnMenuClick);
};
