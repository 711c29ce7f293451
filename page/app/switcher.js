// The quick switcher (Ctrl+O): jump to a note by its title.

var QS_ROWS = 12;
var qsSel = 0;
var _qsShown = [];   // the notes of the drawn rows
var _titleCollator = typeof Intl !== 'undefined' ? new Intl.Collator() : null;

function _localeCmp(a, b) {
  return _titleCollator ? _titleCollator.compare(a, b) : String(a).localeCompare(b);
}

// Keeps the `max` smallest items by `less` in order, without sorting the whole list: the rows
// drawn are the first `max` of a full sort, each keystroke costs one pass.
function smallestN(list, max, less) {
  var top = [];
  for (var i = 0; i < list.length; i++) {
    var x = list[i];
    if (top.length === max && !less(x, top[max - 1])) continue;
    var j = top.length < max ? top.length : max - 1;
    while (j > 0 && less(x, top[j - 1])) { top[j] = top[j - 1]; j--; }
    top[j] = x;
  }
  return top;
}

// Each title's place in locale order, so a keystroke compares integers, not collations. Built
// again when a title it has not seen turns up.
var _titleRank = new Map();

function _rankTitles(list) {
  var seen = new Set();
  list.forEach(function (n) { seen.add(typeof n.title === 'string' ? n.title : ''); });
  var sorted = Array.from(seen).sort(_localeCmp);
  _titleRank = new Map();
  for (var i = 0; i < sorted.length; i++) {
    // Titles the collator holds equal share a rank.
    var r = i > 0 && _localeCmp(sorted[i - 1], sorted[i]) === 0 ? _titleRank.get(sorted[i - 1]) : i;
    _titleRank.set(sorted[i], r);
  }
}

// A note's time as a number (a hand-edited file may hold anything there).
function _noteTime(n) {
  return typeof n.updatedAt === 'number' && isFinite(n.updatedAt) ? n.updatedAt : 0;
}

// The notes the switcher (and link completion) lists for the text q, in order: the newest when
// q is empty, else those whose title holds q, earliest position first, then locale order, then
// list order. One pass keeps the best rows; a title is looked up in the rank table only when
// its position could still place it among them. `holding`, if given, gets every note whose title
// holds q, in list order.
function switcherNotes(list, q, holding) {
  if (!q) return smallestN(list, QS_ROWS, function (a, b) { return _noteTime(b) < _noteTime(a); });
  var want = String(q).toLowerCase(), top = [], at = [], rank = [];
  for (var i = 0; i < list.length; i++) {
    var t = typeof list[i].title === 'string' ? list[i].title : '';
    var k = t.toLowerCase().indexOf(want);
    if (k < 0) continue;
    if (holding) holding.push(list[i]);
    var last = top.length - 1;
    if (top.length === QS_ROWS && k > at[last]) continue;
    var r = _titleRank.get(t);
    if (r === undefined) {
      _rankTitles(list);
      r = _titleRank.get(t);
      // The rows kept so far were ranked by the old table.
      for (var m = 0; m < top.length; m++) rank[m] = _titleRank.get(typeof top[m].title === 'string' ? top[m].title : '');
    }
    if (top.length === QS_ROWS && (k === at[last] && r >= rank[last])) continue;
    var j = top.length < QS_ROWS ? top.length : last;
    while (j > 0 && (k < at[j - 1] || (k === at[j - 1] && r < rank[j - 1]))) {
      top[j] = top[j - 1]; at[j] = at[j - 1]; rank[j] = rank[j - 1];
      j--;
    }
    top[j] = list[i]; at[j] = k; rank[j] = r;
  }
  return top;
}

function openQS() {
  var ov = _byId('qs-ov'), inp = _byId('qs-inp');
  if (!ov || !inp) return;
  ov.classList.add('open');
  inp.value = '';
  qsSel = 0;
  renderQS('');
  // At once: keys typed right after the shortcut must reach the field, not the note behind it.
  inp.focus();
}

function closeQS() {
  var ov = _byId('qs-ov');
  if (ov) ov.classList.remove('open');
}

function renderQS(q) {
  var box = _byId('qs-results');
  if (!box) return;
  q = q == null ? '' : String(q);
  _qsShown = switcherNotes(Object.keys(notes).map(function (id) { return notes[id]; }), q);
  if (qsSel >= _qsShown.length) qsSel = Math.max(0, _qsShown.length - 1);
  var frag = document.createDocumentFragment();
  if (!_qsShown.length) frag.appendChild(el('div', 'qs-empty', 'No notes found'));
  _qsShown.forEach(function (n, i) {
    var t = typeOf(n);
    var hex = el('span', 'qs-hex', '⬡');
    hex.style.color = t.color;
    var title = el('span', 'qs-title');
    title.innerHTML = highlightMatch(n.title || 'Untitled', q, false, false);
    var meta = t.label + (typeof n.folder === 'string' && n.folder ? ' · ' + n.folder : '');
    var row = el('div', { className: 'qs-item' + (i === qsSel ? ' sel' : ''), 'data-idx': i },
      [hex, title, el('span', 'qs-meta', meta)]);
    row.addEventListener('mousemove', function () { _qsSelect(i); });
    row.addEventListener('click', function () { openNote(n.id); closeQS(); });
    frag.appendChild(row);
  });
  frag.appendChild(el('div', 'qs-hint', [el('span', null, '↑↓ Navigate'), el('span', null, '↵ Open'), el('span', null, 'Esc Close')]));
  box.textContent = '';
  box.appendChild(frag);
}

// Marks row i selected without redrawing the list; keys scroll it into view, the mouse does not.
function _qsSelect(i, byKey) {
  if (i === qsSel) return;
  qsSel = i;
  _markSelectedRow('qs-results', '.qs-item', i, byKey);
}

function _markSelectedRow(boxId, sel, i, scroll) {
  var box = _byId(boxId);
  if (!box || !box.querySelectorAll) return;
  var rows = box.querySelectorAll(sel);
  Array.prototype.forEach.call(rows, function (r, k) { r.classList.toggle('sel', k === i); });
  if (scroll && rows[i] && rows[i].scrollIntoView) rows[i].scrollIntoView({ block: 'nearest' });
}

function onQSKey(e) {
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    var next = e.key === 'ArrowDown' ? Math.min(qsSel + 1, _qsShown.length - 1) : Math.max(qsSel - 1, 0);
    _qsSelect(Math.max(0, next), true);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    var n = _qsShown[qsSel];
    if (n) openNote(n.id, !!e.ctrlKey);
    closeQS();
  } else if (e.key === 'Escape') {
    closeQS();
  }
}

function wireQS() {
  on('qs-inp', 'keydown', onQSKey);
  on('qs-inp', 'input', function () { qsSel = 0; renderQS(_byId('qs-inp').value); });
  on('qs-ov', 'click', function (e) { if (e.target === _byId('qs-ov')) closeQS(); });
}

wireQS();
