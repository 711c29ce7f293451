// The workspace frame: redraw order, the explorer, the type picker, context menus, column
// resizing, sidebar views and the narrow-window drawer.

var dragSrc = null;
var renamingFolder = null;
var ctxTargetId = null;
var sbView = 'notes';

// An inline rename in progress: {kind: 'note'|'folder', key, input}. The input element itself
// is carried into every redraw, so its text, focus and selection survive.
var _inlineRename = null;
var _sbDrawing = false;

var NARROW_QUERY = '(max-width: 700px)';

function _doc() { return typeof document !== 'undefined' ? document : null; }

function _typeOf(n) {
  return n && typeof n.type === 'string' && hasOwn(TYPES, n.type) ? TYPES[n.type] : TYPES.note;
}

function _isNarrow() {
  return typeof window !== 'undefined' && window.matchMedia ? window.matchMedia(NARROW_QUERY).matches : false;
}

// ---- Redraw ------------------------------------------------------------------------------------
function redraw() {
  [['drawSidebar', drawSidebar], ['drawMain', drawMain], ['drawRight', drawRight],
    ['drawCitationPanel', drawCitationPanel]].forEach(function (p) {
    try { p[1](); } catch (e) { logError(p[0] + ' error:', e); }
  });
  try { syncShownTab(); } catch (e) { logError('syncShownTab error:', e); }
  var n = active != null ? liveNote(active) : null;
  if (!n) return;
  var id = n.id;
  var shown = function () { return active === id && liveNote(id) === n; }, loaded = 0;
  Promise.resolve(hydrateNoteImages(n, function (img) {
    if (!shown()) return;
    loaded++;
    showLoadedImage(n, img);
  })).then(function () {
    if (!shown()) return;
    // Every loaded record is in the panel and its lines already: the rest of the editor is only
    // checked against the records (nothing is rebuilt when it matches).
    if (loaded) { lpSync(); redrawImagePreviews(n); } else redrawNoteImages(n);
  }).catch(function (e) { logError('Image load failed:', errText(e)); });
  Promise.resolve(hydrateNoteAudios(n)).then(function () {
    if (active === id && liveNote(id) === n) drawAudios(n);
  }).catch(function (e) { logError('Audio load failed:', errText(e)); });
}

// ---- Explorer ----------------------------------------------------------------------------------
var _collator = typeof Intl !== 'undefined' ? new Intl.Collator() : null;

function _titleCmp(a, b) {
  var x = typeof a.title === 'string' ? a.title : '', y = typeof b.title === 'string' ? b.title : '';
  return _collator ? _collator.compare(x, y) : x.localeCompare(y);
}

function _time(v) { return typeof v === 'number' && isFinite(v) ? v : 0; }

function sortNotes(list, sort) {
  var cmp;
  if (sort === 'updated') cmp = function (a, b) { return _time(b.updatedAt) - _time(a.updatedAt); };
  else if (sort === 'created') cmp = function (a, b) { return _time(b.createdAt) - _time(a.createdAt); };
  else if (sort === 'alpha-desc') cmp = function (a, b) { return _titleCmp(b, a); };
  else cmp = _titleCmp;
  return list.sort(cmp);
}

function noteFolder(n) {
  return n && typeof n.folder === 'string' ? n.folder.trim() : '';
}

function _codeCmp(a, b) { return a < b ? -1 : a > b ? 1 : 0; }

function _sortKey(n, sort) {
  if (sort === 'updated') return _time(n.updatedAt);
  if (sort === 'created') return _time(n.createdAt);
  return typeof n.title === 'string' ? n.title : '';
}

// The last sorted order, kept so that a redraw after a few changes re-places only the notes
// whose sort key changed; the others keep their places without being compared again. Ties keep
// the notes' own order, exactly as a fresh stable sort does.
//   order: the entries in sorted order; at: note id -> entry {id, note, key, pos, gen, changed}.
var _sortMemo = null; // {sort, gen, order, at}

var MAX_RESORTED = 64;

function _entryCmp(sort) {
  return sort === 'updated' || sort === 'created'
    ? function (a, b) { return (b.key - a.key) || (a.pos - b.pos); }
    : sort === 'alpha-desc'
      ? function (a, b) { return _titleCmp(b.note, a.note) || (a.pos - b.pos); }
      : function (a, b) { return _titleCmp(a.note, b.note) || (a.pos - b.pos); };
}

// Notes about to join the store together (an import) can be put in the explorer's order
// beforehand, a slice at a time: the next redraw then checks that order and merges it with the
// rest instead of sorting them. {sort, rank: note -> place}, used once.
var _sortHint = null;
var SORT_SLICE_MS = 12;

function explorerPresort(list) {
  var sort = cfg.sort, cmp = _entryCmp(sort);
  var items = list.map(function (n, i) { return { note: n, key: _sortKey(n, sort), pos: i }; });
  return _sortInSlices(items, cmp).then(function (sorted) {
    var rank = new Map();
    for (var i = 0; i < sorted.length; i++) rank.set(sorted[i].note, i);
    _sortHint = { sort: sort, rank: rank };
  });
}

// A stable merge sort that gives the page a turn whenever SORT_SLICE_MS is spent, also in the
// middle of a long merge.
function _sortInSlices(items, cmp) {
  var n = items.length, src = items.slice(), dst = new Array(n);
  var width = 1, lo = 0, mid = 0, hi = 0, i = 0, j = 0, k = 0, merging = false;
  return new Promise(function (resolve) {
    (function slice() {
      var until = Date.now() + SORT_SLICE_MS, steps = 0;
      for (; width < n; width *= 2, lo = 0) {
        for (; lo < n; lo += 2 * width, merging = false) {
          if (!merging) {
            mid = Math.min(lo + width, n); hi = Math.min(lo + 2 * width, n); i = lo; j = mid; k = lo;
            merging = true;
          }
          while (i < mid && j < hi) {
            dst[k++] = cmp(src[j], src[i]) < 0 ? src[j++] : src[i++];
            if ((++steps & 1023) === 0 && Date.now() >= until) { setTimeout(slice, 0); return; }
          }
          while (i < mid) dst[k++] = src[i++];
          while (j < hi) dst[k++] = src[j++];
        }
        var t = src; src = dst; dst = t;
      }
      resolve(src);
    })();
  });
}

// The changed entries in the hint's order when the hint places every one of them and that order
// is the sort's (each entry before the next); else null.
function _hintedOrder(changed, cmp, sort) {
  var h = _sortHint;
  _sortHint = null;
  if (!h || h.sort !== sort || changed.length > h.rank.size) return null;
  var byRank = new Array(h.rank.size);
  for (var i = 0; i < changed.length; i++) {
    var r = h.rank.get(changed[i].note);
    if (r === undefined) return null;
    byRank[r] = changed[i];
  }
  var out = [];
  for (var j = 0; j < byRank.length; j++) if (byRank[j] !== undefined) out.push(byRank[j]);
  for (var k = 1; k < out.length; k++) if (!(cmp(out[k - 1], out[k]) < 0)) return null;
  return out;
}

function _mergeSorted(a, b, cmp) {
  var out = new Array(a.length + b.length), i = 0, j = 0, k = 0;
  while (i < a.length && j < b.length) out[k++] = cmp(b[j], a[i]) < 0 ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

// The last order's entries still listed and unchanged, in that order; entries of notes no longer
// listed leave `at`.
function _unchangedInOrder(m, gen, at) {
  var out = [];
  for (var i = 0; i < m.order.length; i++) {
    var p = m.order[i];
    if (p.gen !== gen) { if (at.get(p.id) === p) at.delete(p.id); continue; }
    if (!p.changed) out.push(p);
  }
  return out;
}

function sortedForExplorer(list, sort) {
  var m = _sortMemo && _sortMemo.sort === sort ? _sortMemo : null;
  var gen = m ? m.gen + 1 : 1;
  var at = m ? m.at : new Map();
  var cmp = _entryCmp(sort);
  var changed = [];
  // Unchanged notes stay in order only while the notes' own order (the tie-break) holds.
  var sameOrder = !!m, lastPos = -1;
  for (var i = 0; i < list.length; i++) {
    var n = list[i], k = _sortKey(n, sort), e = at.get(n.id);
    if (!e) {
      e = { id: n.id, note: n, key: k, pos: i, gen: gen, changed: true };
      at.set(n.id, e);
      changed.push(e);
      continue;
    }
    if (e.pos <= lastPos) sameOrder = false;
    lastPos = e.pos;
    e.changed = e.key !== k;
    if (e.changed) changed.push(e);
    e.note = n; e.key = k; e.pos = i; e.gen = gen;
  }
  var order;
  var hinted = changed.length > MAX_RESORTED && (sameOrder || changed.length === list.length) ? _hintedOrder(changed, cmp, sort) : null;
  if (hinted) {
    order = _mergeSorted(m ? _unchangedInOrder(m, gen, at) : [], hinted, cmp);
  } else if (sameOrder && changed.length <= MAX_RESORTED) {
    order = _unchangedInOrder(m, gen, at);
    changed.forEach(function (c) {
      var lo = 0, hi = order.length;
      while (lo < hi) { var mid = (lo + hi) >> 1; if (cmp(order[mid], c) < 0) lo = mid + 1; else hi = mid; }
      order.splice(lo, 0, c);
    });
  } else {
    if (m) at.forEach(function (e, id) { if (e.gen !== gen) at.delete(id); });
    order = [];
    at.forEach(function (e) { order.push(e); });
    order.sort(cmp);
  }
  _sortMemo = { sort: sort, gen: gen, order: order, at: at };
  return order.map(function (e) { return e.note; });
}

// The explorer's model: sorted notes grouped by trimmed folder, folders in code order; `total`
// counts every live note, whatever the filter.
function explorerGroups() {
  var list = [], total = 0;
  for (var id in notes) {
    var n = notes[id];
    if (!n) continue;
    total++;
    if (filterType && n.type !== filterType) continue;
    list.push(n);
  }
  list = sortedForExplorer(list, cfg.sort);
  var byFolder = new Map(), unfiled = [];
  for (var i = 0; i < list.length; i++) {
    var f = noteFolder(list[i]);
    if (f === '') { unfiled.push(list[i]); continue; }
    var g = byFolder.get(f);
    if (!g) { g = []; byFolder.set(f, g); }
    g.push(list[i]);
  }
  var names = Array.from(byFolder.keys()).sort(_codeCmp);
  return { folders: names.map(function (f) { return { name: f, notes: byFolder.get(f) }; }), unfiled: unfiled, total: total };
}

// Rows are reused while what they show is unchanged, so a redraw after one change touches few
// elements; the list then equals a fresh build. Events are handled on the list.
//   note id -> {kind: 'note', el, and what the row shows}; folder and other rows under a key
//   starting with NUL, told apart from a note by `kind`.
var _rowCache = new Map();
var _rowGen = 0;

function _renamingRow(kind, key) {
  return !!_inlineRename && _inlineRename.kind === kind && _inlineRename.key === key;
}

function _noteRowFor(n, indent) {
  var isActive = n.id === active, sel = selectMode && selectedIds.has(n.id), star = starred.has(n.id);
  var dot = _typeOf(n).dot;
  var title = typeof n.title === 'string' ? n.title : '', status = typeof n.status === 'string' ? n.status : '';
  var e = _rowCache.get(n.id);
  if (!e || e.kind !== 'note') {
    e = { kind: 'note', el: noteRow(n, indent), gen: 0 };
    _rowCache.set(n.id, e);
  } else if (e.indent !== indent || e.active !== isActive || e.selectMode !== selectMode || e.selected !== sel ||
    e.starred !== star || e.dot !== dot || e.title !== title || e.status !== status) {
    fillNoteRow(e.el, n, indent);
  } else {
    e.gen = _rowGen;
    return e.el;
  }
  e.indent = indent; e.active = isActive; e.selectMode = selectMode; e.selected = sel;
  e.starred = star; e.dot = dot; e.title = title; e.status = status;
  e.gen = _rowGen;
  return e.el;
}

function _otherRowFor(key, kind, build) {
  var e = _rowCache.get(key);
  if (!e || e.kind !== kind) { e = { kind: kind, el: build(), gen: 0 }; _rowCache.set(key, e); }
  e.gen = _rowGen;
  return e.el;
}

// What the explorer showed at its last full draw. While none of it has changed (the notes move
// modelGen with every change, save() being the end of each), a redraw moves only the open note's
// mark: opening a note touches two rows, not the vault's.
var _sbShown = null; // {list, store, gen, filter, sort, creative, active}

function _sbOnlyMarkMoved(list) {
  var s = _sbShown;
  return !!s && !!list && !!_sbModel && s.list === list && s.store === notes && s.gen === modelGen && s.filter === filterType &&
    s.sort === cfg.sort && s.creative === !!cfg.creativeMode && !selectMode && !_inlineRename;
}

// Only the class changes, as fillNoteRow would write it: the mark is background and shadow, so
// the list is painted again but not laid out (a rebuilt row would lay out every row after it).
function _sbMoveMark() {
  [_sbShown.active, active].forEach(function (id) {
    var e = id != null ? _rowCache.get(id) : undefined;
    var on = id === active;
    // A row not on show (scrolled away, a collapsed folder) is brought up to date when next drawn.
    if (!e || e.kind !== 'note' || e.gen !== _rowGen || !e.el.parentNode || e.active === on) return;
    e.el.classList.toggle('active', on);
    e.active = on;
  });
  _sbShown.active = active;
}

// ---- Rows on show ------------------------------------------------------------------------------
// The explorer's rows are a model; the page holds only the rows in view and a margin around them,
// each a fixed SB_ROW_H high (as workspace.css draws it) and placed at its index, while a sizer
// keeps the list as tall as all of them. An open or a scroll so lays out a few dozen rows, not the
// vault's. An inline rename's row and a dragged row stay in the page while scrolled away, so the
// input keeps its focus and the drag its source.
var SB_ROW_H = 28;
var SB_MARGIN = 16;
// The last full draw: rows [{kind: 'new'} | {kind: 'folder', name, count, collapsed} |
// {kind: 'note', note, indent}], noteAt and folderAt: note id or folder name -> row index.
var _sbModel = null;
var _sbWin = null;       // [first, end) of the rows drawn around the view
var _sbTop = 0;          // the list's scroll offset, as last seen or as asked for
var _sbViewH = 0;        // its visible height, once measured (the window's height stands in)
var _sbScrollAsked = false; // _sbTop holds an offset to scroll to
var _sbRevealed = null;  // the open note whose row was last brought into view
var _sbSizerH = -1;

function _sbBuildModel(groups) {
  var rows = [{ kind: 'new' }], noteAt = new Map(), folderAt = new Map();
  var addNote = function (n, indent) { noteAt.set(n.id, rows.length); rows.push({ kind: 'note', note: n, indent: indent }); };
  groups.folders.forEach(function (g) {
    var collapsed = hasOwn(folders, g.name) && !!folders[g.name] && folders[g.name].collapsed === true;
    folderAt.set(g.name, rows.length);
    rows.push({ kind: 'folder', name: g.name, count: g.notes.length, collapsed: collapsed });
    if (!collapsed) g.notes.forEach(function (n) { addNote(n, true); });
  });
  groups.unfiled.forEach(function (n) { addNote(n, false); });
  return { rows: rows, noteAt: noteAt, folderAt: folderAt };
}

function _sbViewHeight() {
  if (_sbViewH > 0) return _sbViewH;
  return typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 1000;
}

// The rows in view: [first, end). A cached offset past the end (the list grew shorter, and the
// browser's own clamp has not been seen yet) still gives the last screenful.
function _sbInView(total) {
  var per = Math.ceil(_sbViewHeight() / SB_ROW_H) + 1;
  var first = Math.min(Math.floor(_sbTop / SB_ROW_H), Math.max(0, total - per));
  return [Math.max(0, first), Math.min(total, first + per)];
}

// The open note's row is scrolled into view once per open, when it is listed and the list is
// shown; the offset is written by the next drawing of the rows.
function _sbReveal(list) {
  if (active === _sbRevealed || !_sbModel) return false;
  var i = active != null ? _sbModel.noteAt.get(active) : undefined;
  if (i === undefined) { _sbRevealed = active; return false; }
  if (!(_sbViewH > 0)) {
    var h = list.clientHeight;
    if (!(h > 0)) return false; // hidden: tried again once it is shown
    _sbViewH = h;
  }
  _sbRevealed = active;
  var y = i * SB_ROW_H, top = _sbTop;
  if (y < top) top = y;
  else if (y + SB_ROW_H > top + _sbViewH) top = y + SB_ROW_H - _sbViewH;
  else return false;
  _sbTop = top;
  _sbScrollAsked = true;
  return true;
}

function _sbRowEl(d) {
  if (d.kind === 'new') return _otherRowFor('\u0000new', 'new', newFolderRow);
  if (d.kind === 'note') {
    if (_renamingRow('note', d.note.id)) { _rowCache.delete(d.note.id); return noteRow(d.note, d.indent); }
    return _noteRowFor(d.note, d.indent);
  }
  var key = '\u0000f' + d.name;
  if (_renamingRow('folder', d.name)) { _rowCache.delete(key); return folderRow(d.name, d.count, d.collapsed); }
  // Kept across a collapse toggle, so a double-click lands on the row it started on.
  var fr = _otherRowFor(key, 'folder', function () { return folderRow(d.name, d.count, d.collapsed); });
  fr.classList.toggle('open', !d.collapsed);
  var cnt = fr.querySelector('.fd-count');
  if (cnt.textContent !== String(d.count)) cnt.textContent = String(d.count);
  return fr;
}

// Draws the rows around the view from the model, reusing the rows already drawn.
function _sbDrawRows(list) {
  var ren = _inlineRename;
  var hadFocus = ren && document.activeElement === ren.input;
  var selStart = hadFocus ? ren.input.selectionStart : null, selEnd = hadFocus ? ren.input.selectionEnd : null;
  _sbDrawing = true;
  try {
    var m = _sbModel, rows = m.rows;
    var h = rows.length * SB_ROW_H;
    if (h !== _sbSizerH) { list.style.setProperty('--sb-rows-h', h + 'px'); _sbSizerH = h; }
    if (_sbScrollAsked) {
      _sbScrollAsked = false;
      list.scrollTop = _sbTop;
      _sbTop = list.scrollTop;
    }
    var v = _sbInView(rows.length);
    var win = [Math.max(0, v[0] - SB_MARGIN), Math.min(rows.length, v[1] + SB_MARGIN)];
    var at = [];
    var keep = function (i) { if (i !== undefined && (i < win[0] || i >= win[1]) && at.indexOf(i) < 0) at.push(i); };
    if (ren) keep(ren.kind === 'note' ? m.noteAt.get(ren.key) : m.folderAt.get(ren.key));
    if (dragSrc !== null) keep(m.noteAt.get(dragSrc));
    for (var i = win[0]; i < win[1]; i++) at.push(i);
    at.sort(function (a, b) { return a - b; });
    _rowGen++;
    var want = at.map(function (k) {
      var row = _sbRowEl(rows[k]), top = k * SB_ROW_H + 'px';
      if (row.style.top !== top) row.style.top = top;
      return row;
    });
    // Rows not drawn this time are forgotten once they are many, so the cache follows the view.
    if (_rowCache.size > 2 * want.length + 64) {
      _rowCache.forEach(function (e, key) { if (e.gen !== _rowGen) _rowCache.delete(key); });
    }
    var cur = list.firstChild;
    want.forEach(function (el) {
      // A row that moved further down steps out here and comes back where it belongs.
      if (cur !== el && cur && cur.nextSibling === el) { var gone = cur; cur = el; list.removeChild(gone); }
      if (cur === el) cur = cur.nextSibling;
      else list.insertBefore(el, cur);
    });
    while (cur) { var after = cur.nextSibling; list.removeChild(cur); cur = after; }
    _sbWin = win;
    if (ren && !ren.input.isConnected) _inlineRename = null;
  } finally {
    _sbDrawing = false;
  }
  if (hadFocus && _inlineRename === ren) {
    ren.input.focus();
    try { ren.input.setSelectionRange(selStart, selEnd); } catch (e) { /* not a text input */ }
  }
}

// After a scroll or a change of the list's height: rows are drawn again once the view leaves them.
function _sbFollowView(list) {
  if (!_sbModel) return;
  var v = _sbInView(_sbModel.rows.length), w = _sbWin;
  if (!w || v[0] < w[0] || v[1] > w[1]) _sbDrawRows(list);
}

function drawSidebar() {
  updateBulkBar();
  var list = _byId('sb-list');
  var count = _byId('sb-count');
  if (_sbOnlyMarkMoved(list)) {
    _sbMoveMark();
    if (_sbReveal(list)) _sbDrawRows(list);
    return;
  }
  _sbShown = null;
  drawTypePills();
  if (!list) {
    if (count) count.textContent = Object.keys(notes).length + ' notes';
    return;
  }
  var groups = explorerGroups();
  if (count) count.textContent = groups.total + ' notes';
  _sbModel = _sbBuildModel(groups);
  _sbReveal(list);
  _sbDrawRows(list);
  if (!selectMode && !_inlineRename) {
    _sbShown = { list: list, store: notes, gen: modelGen, filter: filterType, sort: cfg.sort,
      creative: !!cfg.creativeMode, active: active };
  }
}

function drawTypePills() {
  var box = _byId('sb-pills');
  if (!box) return;
  box.textContent = '';
  var add = function (label, type, color) {
    var p = el('button', 'pill', label);
    var on = type === null ? !filterType : filterType === type;
    if (on) {
      p.classList.add('active');
      p.style.background = color;
      p.style.borderColor = color;
      p.style.color = '#1A1308';
    }
    p.setAttribute('data-type', type === null ? '' : type);
    p.addEventListener('click', function () {
      filterType = type === null ? '' : type;
      drawSidebar();
    });
    box.appendChild(p);
  };
  add('All', null, 'var(--amber)');
  var vis = visibleTypes();
  for (var k in vis) add(vis[k].label, k, vis[k].color);
}

function askNewFolder() {
  showFolderInput('', function (v) {
    var name = String(v == null ? '' : v).trim();
    if (name === '') return;
    if (!hasOwn(folders, name)) folders[name] = { collapsed: false };
    save();
    drawSidebar();
  }, 'New folder name:', 'Create', 'Characters, Locations…');
}

function newFolderRow() {
  return el('div', 'new-folder-row', '📁 New folder');
}

function folderRow(name, count, collapsed) {
  var row = el('div', 'fd-row' + (collapsed ? '' : ' open'));
  row.setAttribute('data-folder', name);
  row.appendChild(el('span', 'fd-caret', '▸'));
  row.appendChild(el('span', 'fd-icon', '📁'));
  if (_renamingRow('folder', name)) row.appendChild(_inlineRename.input);
  else row.appendChild(el('span', 'fd-name', name));
  row.appendChild(el('span', 'fd-count', String(count)));
  var btns = el('span', 'fd-btns');
  [['+', 'New note in folder', 'new'], ['✎', 'Rename folder', 'rename'],
    ['✕', 'Remove folder (notes become unfiled)', 'remove']].forEach(function (b) {
    var btn = el('button', '', b[0]);
    btn.title = b[1];
    btn.setAttribute('data-act', b[2]);
    btns.appendChild(btn);
  });
  row.appendChild(btns);
  return row;
}

function _droppedId(e) {
  if (dragSrc !== null) return dragSrc;
  try { return e.dataTransfer ? e.dataTransfer.getData('text/plain') : null; } catch (x) { return null; }
}

function fileNoteInto(id, folder) {
  var n = liveNote(id);
  if (!n) return;
  n.folder = folder;
  n.updatedAt = Date.now();
  save();
  redraw();
}

// Parts of note rows are copies of one made once per class and colour: copying is much cheaper
// than making and styling each of the many rows anew.
var _rowParts = new Map();

function _rowPart(cls, color) {
  var key = color === null ? cls : cls + '\u0000' + color;
  var p = _rowParts.get(key);
  if (!p) {
    p = el('span', cls);
    if (color !== null) p.style.background = color;
    _rowParts.set(key, p);
  }
  return p.cloneNode(false);
}

function noteRow(n, indent) {
  return fillNoteRow(document.createElement('div'), n, indent);
}

// Makes `row` show note `n` exactly as a new row would. A reused row changes in place, and its
// own attributes only when they differ: a new class, or any write of `draggable` (even of the same
// value), restyles it and lays out the whole list again, while changes inside the row stay contained.
function fillNoteRow(row, n, indent) {
  var cls = 'nt-row' + (indent ? ' indent' : '') + (n.id === active ? ' active' : '') +
    (selectMode && selectedIds.has(n.id) ? ' selected' : '');
  if (row.className !== cls) row.className = cls;
  if (row.getAttribute('data-id') !== n.id) row.setAttribute('data-id', n.id);
  // The row's place (its top) is kept; the dimming of a drag is not.
  if (row.style.opacity !== '') row.style.opacity = '';
  row.textContent = '';
  if (selectMode) {
    var box = el('input', 'nt-check');
    box.type = 'checkbox';
    box.checked = selectedIds.has(n.id);
    box.tabIndex = -1;
    row.appendChild(box);
  }
  row.appendChild(_rowPart('hexdot', _typeOf(n).dot));
  if (_renamingRow('note', n.id)) {
    row.appendChild(_inlineRename.input);
  } else {
    var title = typeof n.title === 'string' && n.title !== '' ? n.title : 'Untitled';
    var t = _rowPart('nt-title', null);
    t.textContent = (starred.has(n.id) ? '★ ' : '') + title;
    row.appendChild(t);
  }
  if (typeof n.status === 'string' && n.status !== '') {
    var b = _rowPart('nt-badge', null);
    b.textContent = n.status;
    row.appendChild(b);
  }
  if (row.getAttribute('draggable') !== 'false') row.draggable = false;
  return row;
}

function _rowOf(e, cls) {
  var t = e.target;
  if (!t || !t.closest || t.closest('.rename-input')) return null;
  return t.closest(cls);
}

function _onListClick(e) {
  var btn = _rowOf(e, '.fd-btns button');
  var fr = _rowOf(e, '.fd-row');
  if (btn && fr) {
    e.stopPropagation();
    var name = fr.getAttribute('data-folder'), act = btn.getAttribute('data-act');
    if (act === 'new') newNoteInFolder(name);
    else if (act === 'rename') startFolderRename(name);
    else if (act === 'remove') removeFolder(name);
    return;
  }
  if (fr) { toggleFolder(fr.getAttribute('data-folder')); return; }
  var nr = _rowOf(e, '.nt-row');
  if (nr) { onNoteRowClick(e, nr.getAttribute('data-id')); return; }
  if (_rowOf(e, '.new-folder-row')) askNewFolder();
}

function _onListDblClick(e) {
  if (_rowOf(e, '.fd-btns button')) return;
  var fr = _rowOf(e, '.fd-row');
  if (fr) { startFolderRename(fr.getAttribute('data-folder')); return; }
  var nr = _rowOf(e, '.nt-row');
  if (nr && !selectMode) startNoteRename(nr.getAttribute('data-id'));
}

function _onListContextMenu(e) {
  var fr = _rowOf(e, '.fd-row'), nr = _rowOf(e, '.nt-row');
  if (!fr && !nr) return;
  e.preventDefault();
  if (fr) showFolderCtxMenu(e.clientX, e.clientY, fr.getAttribute('data-folder'));
  else if (!selectMode) showCtxMenu(e.clientX, e.clientY, nr.getAttribute('data-id'));
}

function wireExplorer(list) {
  list.addEventListener('scroll', function () {
    _sbTop = list.scrollTop;
    _sbFollowView(list);
  }, { passive: true });
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(function () {
      _sbViewH = list.clientHeight;
      if (_sbViewH > 0 && _sbReveal(list)) _sbDrawRows(list);
      else _sbFollowView(list);
    }).observe(list);
  }
  list.addEventListener('click', _onListClick);
  list.addEventListener('dblclick', _onListDblClick);
  list.addEventListener('contextmenu', _onListContextMenu);
  list.addEventListener('mousedown', function (e) {
    var nr = _rowOf(e, '.nt-row');
    if (nr && e.button === 0 && !selectMode) nr.draggable = true;
  });
  list.addEventListener('dragstart', function (e) {
    var nr = _rowOf(e, '.nt-row');
    if (!nr) return;
    dragSrc = nr.getAttribute('data-id');
    if (e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', dragSrc);
    }
    nr.style.opacity = '0.5';
  });
  list.addEventListener('dragend', function (e) {
    var nr = _rowOf(e, '.nt-row');
    if (nr) { nr.style.opacity = ''; nr.draggable = false; }
    dragSrc = null;
    Array.prototype.forEach.call(list.querySelectorAll('.drag-over'), function (r) { r.classList.remove('drag-over'); });
  });
  list.addEventListener('dragover', function (e) {
    if (dragSrc === null) return;
    var fr = _rowOf(e, '.fd-row');
    if (fr) { e.preventDefault(); fr.classList.add('drag-over'); }
    else if (e.target === list) e.preventDefault();
  });
  list.addEventListener('dragleave', function (e) {
    var fr = _rowOf(e, '.fd-row');
    if (fr && !(e.relatedTarget && fr.contains(e.relatedTarget))) fr.classList.remove('drag-over');
  });
  list.addEventListener('drop', function (e) {
    // The dragged row may be redrawn away by the drop, and its dragend then never reaches the
    // list: the drag ends here.
    var id = _droppedId(e);
    dragSrc = null;
    var fr = _rowOf(e, '.fd-row');
    if (fr) {
      e.preventDefault();
      fr.classList.remove('drag-over');
      fileNoteInto(id, fr.getAttribute('data-folder'));
    } else if (e.target === list) {
      e.preventDefault();
      var n = liveNote(id);
      if (n) fileNoteInto(n.id, '');
    }
  });
}

// Ids of the note rows in on-screen order, drawn or scrolled away.
function _rowOrder() {
  if (!_sbModel) return [];
  var out = [];
  _sbModel.rows.forEach(function (d) { if (d.kind === 'note') out.push(d.note.id); });
  return out;
}

function onNoteRowClick(e, id) {
  if (dragSrc !== null) return;
  // The second click of a double-click leaves the row in place for the rename.
  if (e.detail >= 2 && !selectMode) return;
  if (_inlineRename && _inlineRename.kind === 'note' && _inlineRename.key === id) return;
  if (selectMode) {
    if (e.shiftKey && _lastSelectedId !== null) {
      var order = _rowOrder();
      var a = order.indexOf(_lastSelectedId), b = order.indexOf(id);
      if (a >= 0 && b >= 0) {
        for (var i = Math.min(a, b); i <= Math.max(a, b); i++) selectedIds.add(order[i]);
      }
    } else {
      if (selectedIds.has(id)) selectedIds.delete(id); else selectedIds.add(id);
      _lastSelectedId = id;
    }
    drawSidebar();
    return;
  }
  if (e.ctrlKey || e.metaKey) openTab(id);
  else openNote(id);
  if (_isNarrow()) setTimeout(closeDrawer, 50);
}

function _renameInput(value) {
  var input = el('input', 'rename-input');
  input.type = 'text';
  input.value = value;
  return input;
}

function startNoteRename(id) {
  var n = liveNote(id);
  if (!n) return;
  finishInlineRename();
  var input = _renameInput(typeof n.title === 'string' ? n.title : '');
  _inlineRename = { kind: 'note', key: id, input: input };
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' || e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); input.blur(); }
  });
  input.addEventListener('blur', function () {
    if (_sbDrawing || !_inlineRename || _inlineRename.input !== input) return;
    commitNoteRename(id, input.value);
  });
  input.addEventListener('click', function (e) { e.stopPropagation(); });
  drawSidebar();
  input.focus();
  input.select();
}

function commitNoteRename(id, text) {
  _inlineRename = null;
  var n = liveNote(id);
  if (n) {
    var t = String(text).trim();
    n.title = t === '' ? 'Untitled' : t;
    n.updatedAt = Date.now();
    save();
    if (id === active) {
      var titleEl = _byId('note-title');
      if (titleEl && titleEl.getAttribute('data-note-id') === id) titleEl.value = n.title;
      if (prevTitle && prevTitle.id === id) prevTitle = null;
    }
  }
  drawSidebar();
  drawTabs();
}

function startFolderRename(name) {
  finishInlineRename();
  var input = _renameInput(name);
  _inlineRename = { kind: 'folder', key: name, input: input };
  renamingFolder = name;
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); commitFolderRename(name, input.value); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); abandonFolderRename(); }
  });
  input.addEventListener('blur', function () {
    if (_sbDrawing || !_inlineRename || _inlineRename.input !== input) return;
    abandonFolderRename();
  });
  input.addEventListener('click', function (e) { e.stopPropagation(); });
  input.addEventListener('dblclick', function (e) { e.stopPropagation(); });
  drawSidebar();
  input.focus();
  input.select();
}

function abandonFolderRename() {
  _inlineRename = null;
  renamingFolder = null;
  drawSidebar();
}

function commitFolderRename(oldName, text) {
  _inlineRename = null;
  renamingFolder = null;
  var name = String(text).trim();
  if (name !== '' && name !== oldName) {
    var now = Date.now();
    for (var id in notes) {
      var n = notes[id];
      if (noteFolder(n) === oldName) { n.folder = name; n.updatedAt = now; }
    }
    var entry = hasOwn(folders, oldName) ? folders[oldName] : { collapsed: false };
    delete folders[oldName];
    folders[name] = entry;
    save();
  }
  redraw();
}

// An open inline rename is ended (a note's committed, a folder's abandoned) before another starts.
function finishInlineRename() {
  var r = _inlineRename;
  if (!r) return;
  if (r.kind === 'note') commitNoteRename(r.key, r.input.value);
  else { _inlineRename = null; renamingFolder = null; }
}

function toggleFolder(name) {
  if (!hasOwn(folders, name) || !folders[name]) folders[name] = { collapsed: false };
  folders[name].collapsed = !folders[name].collapsed;
  save();
  drawSidebar();
}

function newNoteInFolder(name) {
  flush();
  var n = mkNote('', 'note', null, name);
  openTab(n.id);
  setTimeout(focusTitleField, 20);
}

function removeFolder(name) {
  showConfirm('Remove folder "' + name + '"? Notes inside will become unfiled.', 'Remove', '#cc4444', function () {
    var now = Date.now();
    for (var id in notes) {
      var n = notes[id];
      if (noteFolder(n) === name) { n.folder = ''; n.updatedAt = now; }
    }
    delete folders[name];
    save();
    redraw();
  }, 'confirm');
}

function focusTitleField() {
  var t = _byId('note-title');
  if (t) t.focus();
}

// ---- Type picker -------------------------------------------------------------------------------
function createNoteOfType(type, tplId) {
  flush();
  var n = mkNote('', type, tplId || null);
  active = n.id;
  redraw();
  closeTypePicker();
  setTimeout(focusTitleField, 20);
  return n;
}

function _pickerType(box, key, t, tpls) {
  var row = el('div', 'tp-type');
  row.setAttribute('data-type', key);
  var dot = el('span', 'hexdot');
  dot.style.background = t.dot;
  row.appendChild(dot);
  row.appendChild(el('span', '', t.label));
  row.addEventListener('click', function (e) { e.stopPropagation(); createNoteOfType(key); });
  box.appendChild(row);
  if (!tpls.length) return;
  var chips = el('div', 'tp-chips');
  tpls.forEach(function (tpl) {
    var c = el('span', 'tp-chip', typeof tpl.name === 'string' ? tpl.name : String(tpl.id));
    c.setAttribute('data-tpl', String(tpl.id));
    c.addEventListener('click', function (e) { e.stopPropagation(); createNoteOfType(key, tpl.id); });
    chips.appendChild(c);
  });
  box.appendChild(chips);
}

function drawTypePicker() {
  var box = _byId('type-picker');
  if (!box) return;
  box.textContent = '';
  box.appendChild(el('div', 'tp-label', 'Notes'));
  var vis = visibleTypes();
  var creative = [];
  for (var k in vis) {
    if (vis[k].group !== 'general') { creative.push(k); continue; }
    var basic = 'basic_' + k;
    _pickerType(box, k, vis[k], allTpls(k).filter(function (t) { return t.id !== basic && t.group !== 'creative'; }));
  }
  if (creative.length) {
    box.appendChild(el('div', 'tp-sep'));
    box.appendChild(el('div', 'tp-label', '⬡ Creative'));
    creative.forEach(function (k) {
      var basic = 'basic_' + k;
      _pickerType(box, k, vis[k], allTpls(k).filter(function (t) { return t.id !== basic; }));
    });
  }
}

function toggleTypePicker() {
  var box = _byId('type-picker');
  if (!box) return;
  if (box.classList.contains('open')) { closeTypePicker(); return; }
  drawTypePicker();
  box.classList.add('open');
}

function closeTypePicker() {
  var box = _byId('type-picker');
  if (box) box.classList.remove('open');
}

// ---- Context menus -----------------------------------------------------------------------------
function _menuItem(menu, text, fn, danger) {
  var it = el('div', 'ctx-item' + (danger ? ' danger' : ''), text);
  it.addEventListener('click', function (e) { e.stopPropagation(); fn(); });
  menu.appendChild(it);
}

function _placeMenu(menu, x, y, maxUp) {
  var w = window.innerWidth, h = window.innerHeight;
  menu.style.left = Math.max(0, Math.min(x, w - 180)) + 'px';
  menu.style.top = Math.max(0, Math.min(y, h - maxUp)) + 'px';
  menu.classList.add('open');
}

function showCtxMenu(x, y, id) {
  var menu = _byId('ctx-menu');
  if (!menu || !liveNote(id)) return;
  closeFolderCtxMenu();
  ctxTargetId = id;
  menu.textContent = '';
  _menuItem(menu, '📄 Open', function () { closeCtxMenu(); if (liveNote(id)) openNote(id); });
  _menuItem(menu, starred.has(id) ? '★ Unstar' : '☆ Star', function () { closeCtxMenu(); toggleStar(id); });
  _menuItem(menu, '📁 Move to folder…', function () { closeCtxMenu(); moveNoteToFolder(id); });
  menu.appendChild(el('div', 'ctx-sep'));
  _menuItem(menu, '🗑 Delete', function () { closeCtxMenu(); deleteNote(id); }, true);
  _placeMenu(menu, x, y, 160);
}

function closeCtxMenu() {
  var menu = _byId('ctx-menu');
  if (menu) menu.classList.remove('open');
  ctxTargetId = null;
}

function showFolderCtxMenu(x, y, name) {
  var menu = _byId('folder-ctx-menu');
  if (!menu) return;
  closeCtxMenu();
  menu.textContent = '';
  _menuItem(menu, '📄 New note here', function () { closeFolderCtxMenu(); newNoteInFolder(name); });
  _menuItem(menu, '✎ Rename folder', function () { closeFolderCtxMenu(); startFolderRename(name); });
  menu.appendChild(el('div', 'ctx-sep'));
  _menuItem(menu, '✕ Remove folder', function () { closeFolderCtxMenu(); removeFolder(name); }, true);
  _placeMenu(menu, x, y, 130);
}

function closeFolderCtxMenu() {
  var menu = _byId('folder-ctx-menu');
  if (menu) menu.classList.remove('open');
}

function toggleStar(id) {
  if (!liveNote(id)) return;
  if (starred.has(id)) starred.delete(id); else starred.add(id);
  save();
  drawSidebar();
  if (id === active) {
    var b = _byId('btn-star');
    if (b) b.textContent = starred.has(id) ? '★ Starred' : '☆ Star';
  }
}

function moveNoteToFolder(id) {
  var n = liveNote(id);
  if (!n) return;
  showFolderInput(typeof n.folder === 'string' ? n.folder : '', function (v) {
    var m = liveNote(id);
    if (!m) return;
    m.folder = String(v == null ? '' : v).trim();
    m.updatedAt = Date.now();
    save();
    drawSidebar();
    if (id === active) drawMain();
  });
}

function deleteNote(id) {
  var n = liveNote(id);
  if (!n) return;
  if (cfg.confirmDelete) {
    showConfirm('Move "' + (n.title || 'Untitled') + '" to trash? You can restore it later from the Trash tab.',
      'Move to trash', '#cc4444', function () { doDeleteNote(id); }, 'delete');
  } else {
    doDeleteNote(id);
  }
}

// Escape closes the menus before the page's other key handlers see it.
function _menuKeys(e) {
  if (e.key !== 'Escape') return;
  closeCtxMenu();
  closeFolderCtxMenu();
  var m = _byId('fmt-ctx-menu');
  if (m) { m.classList.remove('open'); m.classList.remove('show'); }
  closeTableCtxMenu();
}

// ---- Column resizing ---------------------------------------------------------------------------
function makeResizer(handleId, leftEl, rightEl, leftMin, rightMin) {
  var handle = _byId(handleId);
  if (!handle || !leftEl || !rightEl) return;
  handle.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    var x0 = e.clientX;
    var lw = leftEl.getBoundingClientRect().width, rw = rightEl.getBoundingClientRect().width;
    handle.classList.add('active');
    document.body.classList.add('resizing');
    var move = function (ev) {
      // One movement for both, so neither neighbour passes its minimum.
      var dx = Math.max(leftMin - lw, Math.min(rw - rightMin, ev.clientX - x0));
      var l = Math.max(leftMin, lw + dx), r = Math.max(rightMin, rw - dx);
      leftEl.style.width = l + 'px';
      leftEl.style.minWidth = l + 'px';
      rightEl.style.width = r + 'px';
      rightEl.style.minWidth = r + 'px';
    };
    var up = function () {
      handle.classList.remove('active');
      document.body.classList.remove('resizing');
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}

// ---- Sidebar views -----------------------------------------------------------------------------
var SB_VIEWS = ['notes', 'trees', 'tasks', 'search', 'tags', 'activity', 'trash'];

function switchSbView(name) {
  if (SB_VIEWS.indexOf(name) < 0) return;
  sbView = name;
  Array.prototype.forEach.call(document.querySelectorAll('.sb-tab'), function (t) {
    t.classList.toggle('active', t.getAttribute('data-view') === name);
  });
  SB_VIEWS.forEach(function (v) {
    var p = _byId('sb-view-' + v);
    if (p) p.classList.toggle('hidden', v !== name);
  });
  if (name === 'search') {
    var inp = _byId('search-panel-inp');
    if (inp) inp.focus();
    runSearchPanel();
  } else if (name === 'tags') buildTagBrowser();
  else if (name === 'activity') buildActivityFeed();
  else if (name === 'trash') drawTrashView();
  else if (name === 'trees') drawTreesSidebar();
  else if (name === 'tasks') buildTaskList();
}

// ---- Narrow window -----------------------------------------------------------------------------
function openDrawer() { document.body.classList.add('drawer-open'); }
function closeDrawer() { document.body.classList.remove('drawer-open'); }

function onBottomBar(which, btn) {
  Array.prototype.forEach.call(document.querySelectorAll('#bottom-bar button'), function (b) {
    b.classList.toggle('active', b === btn);
  });
  if (which === 'notes') openDrawer();
  else if (which === 'search') {
    openDrawer();
    switchSbView('search');
    setTimeout(function () { var i = _byId('search-panel-inp'); if (i) i.focus(); }, 100);
  } else if (which === 'new') { closeDrawer(); toggleTypePicker(); }
  else if (which === 'graph') { var g = _byId('btn-graph'); if (g) g.click(); }
  else if (which === 'more') openSettings();
}

// ---- Wiring ------------------------------------------------------------------------------------
// A pressed control's tooltip goes quiet until the pointer leaves it: what the press opens (a
// drop-down, a menu, an overlay) lies right under the pointer, where the tooltip would cover it.
function quietTooltipOnPress(e) {
  var t = e.target && typeof e.target.closest === 'function' ? e.target.closest('[title]') : null;
  var tip = t ? t.getAttribute('title') : '';
  if (!tip) return;
  t.removeAttribute('title');
  var back = function () {
    t.removeEventListener('mouseleave', back);
    if (!t.hasAttribute('title')) t.setAttribute('title', tip);
  };
  t.addEventListener('mouseleave', back);
}

function wireWorkspace() {
  var d = _doc();
  if (!d || !d.querySelectorAll || typeof window === 'undefined' || !window.addEventListener) return;
  if (typeof d.addEventListener === 'function') d.addEventListener('mousedown', quietTooltipOnPress, true);
  window.addEventListener('keydown', _menuKeys, true);
  var on2 = function (id, ev, fn) { var el = _byId(id); if (el) el.addEventListener(ev, fn); };
  on2('sb-new', 'click', function (e) { e.stopPropagation(); toggleTypePicker(); });
  on2('world-name', 'input', function () { save(); });
  on2('world-name', 'click', function () { if (_isNarrow()) openDrawer(); });
  on2('drawer-dim', 'click', closeDrawer);
  Array.prototype.forEach.call(d.querySelectorAll('.sb-tab'), function (t) {
    t.addEventListener('click', function () { switchSbView(t.getAttribute('data-view')); });
  });
  Array.prototype.forEach.call(d.querySelectorAll('#bottom-bar button'), function (b) {
    b.addEventListener('click', function (e) { e.stopPropagation(); onBottomBar(b.getAttribute('data-nb'), b); });
  });
  var list = _byId('sb-list');
  if (list) wireExplorer(list);
  d.addEventListener('click', function (e) {
    var t = e.target;
    var inside = function (id) { var el = _byId(id); return el && t && el.contains(t); };
    if (!inside('ctx-menu')) closeCtxMenu();
    if (!inside('folder-ctx-menu')) closeFolderCtxMenu();
    var fmt = _byId('fmt-ctx-menu');
    if (fmt && !fmt.contains(t)) { fmt.classList.remove('open'); fmt.classList.remove('show'); }
    if (!inside('table-ctx-menu')) closeTableCtxMenu();
    if (!inside('type-picker') && !inside('sb-new') && !inside('nb-new')) closeTypePicker();
  });
  d.addEventListener('mouseup', function () {
    if (dragSrc !== null) return;
    Array.prototype.forEach.call(d.querySelectorAll('.nt-row[draggable="true"]'), function (r) { r.draggable = false; });
  });
  makeResizer('resizer-left', _byId('sidebar'), _byId('main'), 140, 300);
  makeResizer('resizer-right', _byId('main'), _byId('right'), 300, 140);
  ['sb-logo', 'welcome-logo', 'about-logo'].forEach(function (id) {
    var img = _byId(id);
    if (img) img.src = APP_LOGO;
  });
}

wireWorkspace();
