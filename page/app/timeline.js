// The timeline: every note with a date-like text field on one vertical line, ordered by the
// digits of that field's value, and a small form that adds a date without leaving the view.

var TL_DATE_WORDS = /date|time|year|when|era|period/i;

// Field values from hand-edited files may be numbers, lists or null: only text takes part.
function _tlTextField(f) {
  return f != null && typeof f === 'object' && f.kind === 'text' &&
    typeof f.label === 'string' && typeof f.value === 'string';
}

function tlIsDateLabel(label) {
  return typeof label === 'string' && TL_DATE_WORDS.test(label);
}

function _tlFields(n) {
  return n && Array.isArray(n.fields) ? n.fields : [];
}

// The note's date text for the chosen field label (empty: any text field), or null.
function tlDateText(n, label) {
  return _tlDateTextFor(n, label ? String(label).toLowerCase() : '');
}

// The same, with the label already lower-cased.
function _tlDateTextFor(n, want) {
  var fields = _tlFields(n);
  for (var i = 0; i < fields.length; i++) {
    if (_tlTextField(fields[i]) && _tlIsDate(fields[i], want)) return fields[i].value;
  }
  return null;
}

// A text field holds the date sought: the chosen label (lower-cased; empty: any) and three digits.
function _tlIsDate(f, want) {
  return f.value !== '' && (!want || f.label.toLowerCase() === want) && /\d{3}/.test(f.value);
}

// The first eight digits of the text as one integer; 0 without digits.
function tlSortKey(text) {
  var t = String(text), key = 0, digits = 0;
  for (var i = 0; i < t.length && digits < 8; i++) {
    var c = t.charCodeAt(i) - 48;
    if (c >= 0 && c <= 9) { key = key * 10 + c; digits++; }
  }
  return key;
}

// One walk over the notes (at vault size the walk itself is most of opening the view): the items
// for the chosen field and type (none when `want` is null) and, into `labels` when given, the
// distinct date-like labels of text fields of every note, in the order first met.
function _tlScan(want, type, labels) {
  var found = [], seen = labels ? Object.create(null) : null;
  for (var id in notes) {
    var n = notes[id];
    if (!n || !Array.isArray(n.fields)) continue;
    var fields = n.fields, text = want === null || (type && n.type !== type) ? undefined : null;
    for (var i = 0; i < fields.length; i++) {
      var f = fields[i];
      if (!_tlTextField(f)) continue;
      if (seen !== null && seen[f.label] !== true && tlIsDateLabel(f.label)) {
        seen[f.label] = true;
        labels.push(f.label);
      }
      if (text !== null) {
        if (seen === null) break;
        continue;
      }
      if (_tlIsDate(f, want)) text = f.value;
    }
    if (text) found.push({ note: n, dateStr: text, sortKey: tlSortKey(text) });
  }
  return found;
}

// Sorted by key; equal keys keep the notes' order. Sorted as numbers (key and place in one exact
// double): a vault's worth of items sorts at native speed.
function _tlSorted(found) {
  var order = new Float64Array(found.length);
  for (var i = 0; i < found.length; i++) order[i] = found[i].sortKey * 2097152 + i;
  order.sort();
  var items = new Array(found.length);
  for (var k = 0; k < order.length; k++) items[k] = found[order[k] % 2097152];
  return items;
}

// The timeline index: what the walk above finds for both choices at "any", kept between
// openings (the type filter reads each item's note). Every change to the notes moves modelGen
// (save(), modelChanged()). The index catches up at its next question: from the change journal
// when every change since named its notes (only those are read again), else by comparing each
// note with what it recorded (the note object, its fields array and each field's object, label,
// kind and value) and reading again only the notes that differ. Either way an opening after an
// edit neither scans every field nor sorts every item. Once the notes stand still, a catch-up
// from the journal is checked by such a walk.
// Answers are exactly the walk's: the same items in the same order, ties in the notes' order.
//
// rec: note id -> {id, note, pos, src (the fields array or what stands there), copy (per field:
// the object, label, kind, value), item ({note, dateStr, sortKey}, or null), labels (date-like
// labels of its text fields in field order, or null)}. pos: place in the notes' order (only the
// order counts; a note added since the last walk gets the next after `lastPos`).
// first: label -> id of the first note (in order) holding it. walked: modelGen at the last walk.
// nulls: keys holding no note at the last walk (the journal cannot tell where such a key stands).
var _tlx = { store: null, gen: -1, rec: new Map(), sorted: [], items: null, labels: [], first: new Map(), stamp: 0,
  walked: -1, lastPos: 0, nulls: 0 };

function _tlxRecord(id, o, pos) {
  var src = o.fields, copy = null, text = null, labels = null;
  if (Array.isArray(src)) {
    copy = new Array(src.length * 4);
    for (var i = 0; i < src.length; i++) {
      var f = src[i];
      copy[i * 4] = f;
      if (f != null && typeof f === 'object') { copy[i * 4 + 1] = f.label; copy[i * 4 + 2] = f.kind; copy[i * 4 + 3] = f.value; }
      if (!_tlTextField(f)) continue;
      if (tlIsDateLabel(f.label)) (labels || (labels = [])).push(f.label);
      if (text === null && _tlIsDate(f, '')) text = f.value;
    }
  }
  return { id: id, note: o, pos: pos, src: src, copy: copy, seen: 0, was: null,
    item: text ? { note: o, dateStr: text, sortKey: tlSortKey(text) } : null, labels: labels };
}

// Whether the note still reads as recorded.
function _tlxSame(r, o) {
  if (r.note !== o || r.src !== o.fields) return false;
  var src = o.fields, copy = r.copy;
  if (copy === null) return true;
  if (src.length * 4 !== copy.length) return false;
  for (var i = 0; i < src.length; i++) {
    var f = src[i], k = i * 4;
    if (f !== copy[k]) return false;
    if (f != null && typeof f === 'object' && (f.label !== copy[k + 1] || f.kind !== copy[k + 2] || f.value !== copy[k + 3])) return false;
  }
  return true;
}

function _tlxSameLabels(a, b) {
  if (a === null || b === null) return a === b;
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Whether item record a comes before b: by key, then by place in the notes.
function _tlxBefore(a, b) {
  return a.item.sortKey < b.item.sortKey || (a.item.sortKey === b.item.sortKey && a.pos < b.pos);
}

// Past this many changed notes in one catch-up, the items are sorted afresh.
var TL_INDEX_PATCH_MAX = 64;
// Past this many notes to read again, a catch-up asked for by a question gives up (the index is
// dropped and made again once the notes stand still): the walk answers sooner.
var TL_INDEX_LAZY_MAX = 256;

// Brings the index up to date with `notes`; nothing to do while modelGen has not moved. `lazy`:
// asked for by a question, which gives up on the index when most of the vault changed. `check`:
// walk every note even when the journal brought the index up to date.
function timelineIndexSync(lazy, check) {
  if (_tlx.store === notes && _tlx.gen === modelGen && (!check || _tlx.walked === modelGen)) return;
  if (_tlx.store === notes && !check && _tlxFromJournal()) return;
  _tlxWalk(lazy);
}

function _tlxWalk(lazy) {
  if (_tlx.store !== notes) { _tlx.store = notes; _tlx.rec = new Map(); _tlx.sorted = []; _tlx.items = null; _tlx.labels = []; _tlx.first = new Map(); }
  _tlx.gen = modelGen;
  var rec = _tlx.rec, stamp = ++_tlx.stamp, pos = 0, lastOld = -1, reordered = false, count = 0, nulls = 0;
  var gone = [], added = [], all = [];
  for (var id in notes) {
    var o = notes[id];
    pos++;
    var r = rec.get(id);
    if (r !== undefined) {
      if (r.pos <= lastOld) reordered = true;
      lastOld = r.pos;
    }
    if (!o) {
      nulls++;
      if (r !== undefined) { rec.delete(id); gone.push(r); }
      continue;
    }
    count++;
    if (r !== undefined && _tlxSame(r, o)) { r.pos = pos; r.seen = stamp; all.push(r); continue; }
    if (lazy && added.length >= TL_INDEX_LAZY_MAX) { _tlx.store = null; _tlx.rec = new Map(); return; }
    var nr = _tlxRecord(id, o, pos);
    nr.seen = stamp;
    nr.was = r !== undefined ? r : null;
    rec.set(id, nr);
    if (r !== undefined) gone.push(r);
    added.push(nr);
    all.push(nr);
  }
  if (count !== rec.size) {
    rec.forEach(function (x, rid) { if (x.seen !== stamp) { rec.delete(rid); gone.push(x); } });
  }
  _tlx.walked = modelGen;
  _tlx.lastPos = pos;
  _tlx.nulls = nulls;
  if (!gone.length && !added.length && !reordered) return;
  // Labels: walked again only when a note's date-like labels came, went or changed.
  var labelsMoved = reordered;
  // A note read again with the labels it had leaves them where they were.
  var kept = new Set();
  for (var a = 0; a < added.length && !labelsMoved; a++) {
    var was = added[a].was;
    if (was !== null && _tlxSameLabels(was.labels, added[a].labels)) kept.add(was);
    else if (added[a].labels !== null) labelsMoved = true;
  }
  for (var g = 0; g < gone.length && !labelsMoved; g++) if (gone[g].labels !== null && !kept.has(gone[g])) labelsMoved = true;
  if (labelsMoved) _tlxLabels(all);
  for (var c = 0; c < added.length; c++) added[c].was = null;
  if (reordered || gone.length + added.length > TL_INDEX_PATCH_MAX) {
    if (reordered || _tlxItemsMoved(gone, added)) { _tlx.items = null; _tlxSortAll(all); }
    return;
  }
  _tlxPatch(gone, added);
}

function _tlxItemsMoved(gone, added) {
  for (var g = 0; g < gone.length; g++) if (gone[g].item !== null) return true;
  for (var a = 0; a < added.length; a++) if (added[a].item !== null) return true;
  return false;
}

// A few notes changed: their old items leave, their new ones go in at their place; the others
// keep their order (a note leaving or joining moves no other note ahead of another).
function _tlxPatch(gone, added) {
  if (!_tlxItemsMoved(gone, added)) return;
  _tlx.items = null;
  var sorted = _tlx.sorted;
  if (gone.length) {
    var out = new Set(gone);
    sorted = sorted.filter(function (x) { return !out.has(x); });
  }
  for (var k = 0; k < added.length; k++) {
    var x = added[k];
    if (x.item === null) continue;
    var lo = 0, hi = sorted.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (_tlxBefore(sorted[mid], x)) lo = mid + 1; else hi = mid; }
    sorted.splice(lo, 0, x);
  }
  _tlx.sorted = sorted;
}

// A key the notes' order puts first, by its number, ahead of every other id.
function _tlxIndexLike(id) {
  return /^(?:0|[1-9]\d{0,9})$/.test(id) && +id < 4294967295;
}

// Catches up from the change journal, reading again only the notes named since; false (nothing
// changed) when it cannot tell exactly what the walk would: the journal cannot, too many notes
// changed, a key holds no note, a note joins ahead of the others, or the labels' order may move.
function _tlxFromJournal() {
  if (_tlx.nulls !== 0) return false;
  var changed = notesChangedSince(_tlx.gen);
  if (changed === null || changed.ids.length > TL_INDEX_PATCH_MAX) return false;
  var rec = _tlx.rec, ids = changed.ids;
  // Read first, change nothing until it is known to be exact.
  var gone = [], added = [], last = [], pos = _tlx.lastPos;
  for (var i = 0; i < ids.length; i++) {
    var id = ids[i], r = rec.get(id), here = hasOwn(notes, id), o = here ? notes[id] : undefined;
    if (here && !o) return false;
    if (r === undefined) {
      if (!here) continue;
      if (_tlxIndexLike(id)) return false;
    } else if (!here) {
      gone.push(r);
      continue;
    } else if (!changed.left.has(id)) {
      if (_tlxSame(r, o)) continue;
      var nr = _tlxRecord(id, o, r.pos);
      nr.was = r;
      gone.push(r);
      added.push(nr);
      continue;
    } else {
      // Taken out and put back: it now stands last.
      gone.push(r);
    }
    var x = _tlxRecord(id, o, ++pos);
    added.push(x);
    last.push(x);
  }
  var labels = _tlxLabelsAfter(gone, added, last);
  if (labels === null) return false;
  for (var g = 0; g < gone.length; g++) if (rec.get(gone[g].id) === gone[g]) rec.delete(gone[g].id);
  for (var a = 0; a < added.length; a++) { rec.set(added[a].id, added[a]); added[a].was = null; }
  for (var l = 0; l < labels.length; l++) { _tlx.labels.push(labels[l][0]); _tlx.first.set(labels[l][0], labels[l][1]); }
  _tlx.lastPos = pos;
  _tlx.gen = modelGen;
  _tlxPatch(gone, added);
  return true;
}

// The labels the changes add at the end of the list, as [label, id of its first holder]; null
// when the list may change otherwise (a first holder leaves or loses its label, or a note ahead
// of a label's first holder takes it up).
function _tlxLabelsAfter(gone, added, last) {
  var first = _tlx.first, rec = _tlx.rec;
  for (var g = 0; g < gone.length; g++) {
    var r = gone[g], ls = r.labels;
    if (ls === null) continue;
    var now = null;
    for (var a = 0; a < added.length; a++) if (added[a].was === r) now = added[a];
    if (now !== null && _tlxSameLabels(ls, now.labels)) continue;
    // What it was first to hold, it must still hold, in the same order, at the same place.
    var held = [];
    for (var i = 0; i < ls.length; i++) if (held.indexOf(ls[i]) < 0 && first.get(ls[i]) === r.id) held.push(ls[i]);
    if (!held.length) continue;
    if (now === null || now.labels === null) return null;
    var still = [];
    for (var k = 0; k < now.labels.length; k++) if (held.indexOf(now.labels[k]) >= 0 && still.indexOf(now.labels[k]) < 0) still.push(now.labels[k]);
    if (!_tlxSameLabels(held, still)) return null;
  }
  var out = [], put = new Map();
  for (var b = 0; b < added.length; b++) {
    var x = added[b], xl = x.labels;
    if (xl === null) continue;
    for (var j = 0; j < xl.length; j++) {
      var lb = xl[j];
      if (first.get(lb) === x.id) continue;
      var holder = put.has(lb) ? put.get(lb) : first.has(lb) ? rec.get(first.get(lb)) : undefined;
      if (holder !== undefined) {
        if (holder.pos < x.pos) continue;
        return null;
      }
      // A label no note held: at the end of the list only when its note stands last.
      if (last.indexOf(x) < 0) return null;
      out.push([lb, x.id]);
      put.set(lb, x);
    }
  }
  return out;
}

// The distinct labels of the records (in the notes' order), in the order first met, and the
// first holder of each.
function _tlxLabels(all) {
  var seen = new Map(), out = [];
  for (var k = 0; k < all.length; k++) {
    var l = all[k].labels;
    for (var i = 0; l !== null && i < l.length; i++) if (!seen.has(l[i])) { seen.set(l[i], all[k].id); out.push(l[i]); }
  }
  _tlx.labels = out;
  _tlx.first = seen;
}

// The records (in the notes' order) that have an item, sorted by key; equal keys keep that order.
function _tlxSortAll(all) {
  var found = [];
  for (var j = 0; j < all.length; j++) if (all[j].item !== null) found.push(all[j]);
  var order = new Float64Array(found.length);
  for (var i = 0; i < found.length; i++) order[i] = found[i].item.sortKey * 2097152 + i;
  order.sort();
  var sorted = new Array(found.length);
  for (var k = 0; k < order.length; k++) sorted[k] = found[order[k] % 2097152];
  _tlx.sorted = sorted;
}

// The items for both choices at "any", in date order, from an index caught up. Read it, never
// change it.
function _tlxItems() {
  if (_tlx.items === null) _tlx.items = _tlx.sorted.map(function (r) { return r.item; });
  return _tlx.items;
}

// Whether the index answers now, caught up. Not for a store put in place without a word, nor
// after changes to most of the vault: the walk answers those sooner than making the index
// would, and the index is made once the notes stand still.
function _tlxCurrent() {
  if (_tlx.store !== notes) return false;
  timelineIndexSync(true);
  return _tlx.store === notes;
}

// Items for the chosen field and type, in date order.
function timelineItems(label, type) {
  if (label || !_tlxCurrent()) return _tlSorted(_tlScan(label ? String(label).toLowerCase() : '', type, null));
  var all = _tlxItems();
  return type ? all.filter(function (it) { return it.note.type === type; }) : all.slice();
}

// Distinct date-like labels of text fields of live notes, in the order first met.
function tlDateLabels() {
  if (!_tlxCurrent()) {
    var out = [];
    _tlScan(null, '', out);
    return out;
  }
  return _tlx.labels.slice();
}

// Distinct non-empty values of date-like text fields, numbers compared by value.
function tlDateSuggestions() {
  var seen = Object.create(null);
  var out = [];
  for (var id in notes) {
    _tlFields(notes[id]).forEach(function (f) {
      if (!_tlTextField(f) || !tlIsDateLabel(f.label) || f.value === '' || seen[f.value]) return;
      seen[f.value] = true;
      out.push(f.value);
    });
  }
  var collator = new Intl.Collator(undefined, { numeric: true });
  return out.sort(collator.compare);
}

function tlExcerpt(body) {
  return String(body || '').replace(/[#*_`[\]]/g, '').slice(0, 80) + '…';
}

function _tlTypeOf(n) {
  return hasOwn(TYPES, n.type) ? TYPES[n.type] : TYPES.note;
}

function _tlFillChoice(sel, first, entries) {
  sel.textContent = '';
  sel.appendChild(el('option', { value: '', text: first }));
  entries.forEach(function (e) { sel.appendChild(el('option', { value: e[0], text: e[1] })); });
  sel.value = '';
}

// What an opening shows with both choices at "any": {labels, items}, from the index when it is
// current, else from one walk that finds both.
function _tlOpening() {
  if (_tlxCurrent()) return { labels: _tlx.labels.slice(), items: _tlxItems() };
  var labels = [];
  return { labels: labels, items: _tlSorted(_tlScan('', '', labels)) };
}

function openTimeline() {
  var ov = _byId('timeline-ov');
  if (!ov) return;
  ov.classList.add('open');
  // Both choices start at "any": the index holds the labels and the items.
  var o = _tlOpening(), labels = o.labels, items = o.items;
  _tlFillChoice(_byId('tl-date-field'), 'Any date field…', labels.map(function (l) { return [l, l]; }));
  var types = visibleTypes();
  _tlFillChoice(_byId('tl-filter-type'), 'All types', Object.keys(types).map(function (k) { return [k, types[k].label]; }));
  renderTimeline(items);
}

function closeTimeline() {
  var ov = _byId('timeline-ov');
  if (ov) ov.classList.remove('open');
}

function _tlEmpty() {
  var box = el('div', 'tl-empty');
  box.appendChild(document.createTextNode('No notes with date fields found.'));
  box.appendChild(el('br'));
  box.appendChild(document.createTextNode('Add a "Date" or "Year" field to your notes to see them here.'));
  box.appendChild(el('br'));
  var cta = el('span', { id: 'tl-empty-cta', className: 'tl-empty-cta', role: 'button', tabindex: '0' }, '+ Add your first date');
  cta.addEventListener('click', openTimelineAddForm);
  box.appendChild(cta);
  return box;
}

function _tlRow(item, index) {
  var n = item.note;
  var row = el('div', 'tl-item ' + (index % 2 === 0 ? 'tl-left' : 'tl-right'));
  var card = el('div', { className: 'tl-item-card', 'data-id': n.id });
  card.appendChild(el('div', 'tl-item-date', item.dateStr));
  card.appendChild(el('div', 'tl-item-title', n.title || 'Untitled'));
  if (n.body) card.appendChild(el('div', 'tl-item-excerpt', tlExcerpt(n.body)));
  var node = el('div', 'tl-node');
  node.style.background = _tlTypeOf(n).color;
  row.appendChild(card);
  row.appendChild(node);
  return row;
}

// Rows on show: the items are a model; the page holds only the rows in view and a margin around
// them, each TL_ROW_H high (as timeline_canvas.css draws it) and placed at its index, while the
// drawing area is as tall as all of them. Opening or scrolling lays out a few dozen rows.
var TL_ROW_H = 100;
var TL_TOP = 24;
var TL_BOTTOM = 40;
var TL_MARGIN = 12;
var _tlShown = { items: [], rows: new Map() };

// `items`: already found for the choices on show (a change event passes an Event instead).
function renderTimeline(items) {
  var area = _byId('tl-canvas');
  if (!area) return;
  if (!Array.isArray(items)) items = timelineItems(_byId('tl-date-field').value, _byId('tl-filter-type').value);
  _tlShown = { items: items, rows: new Map() };
  area.textContent = '';
  if (!items.length) {
    area.style.height = '';
    area.appendChild(_tlEmpty());
    return;
  }
  area.style.height = TL_TOP + items.length * TL_ROW_H + TL_BOTTOM + 'px';
  area.appendChild(el('div', 'tl-spine'));
  _tlDrawRows();
}

// [first, end) of the items in view and around it.
function _tlInView(body, total) {
  var top = body ? body.scrollTop : 0;
  var h = body && body.clientHeight > 0 ? body.clientHeight : (typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 1000);
  var first = Math.floor((top - TL_TOP) / TL_ROW_H) - TL_MARGIN;
  var end = Math.ceil((top + h - TL_TOP) / TL_ROW_H) + TL_MARGIN;
  return [Math.max(0, Math.min(first, total)), Math.max(0, Math.min(end, total))];
}

// Draws the rows around the view, keeping those already drawn, in the items' order.
function _tlDrawRows() {
  var area = _byId('tl-canvas');
  var items = _tlShown.items, rows = _tlShown.rows;
  if (!area || !items.length) return;
  var win = _tlInView(area.parentElement, items.length);
  rows.forEach(function (row, i) {
    if (i >= win[0] && i < win[1]) return;
    row.remove();
    rows.delete(i);
  });
  var after = null;
  for (var i = win[1] - 1; i >= win[0]; i--) {
    var row = rows.get(i);
    if (!row) {
      row = _tlRow(items[i], i);
      row.style.top = TL_TOP + i * TL_ROW_H + 'px';
      rows.set(i, row);
      area.insertBefore(row, after);
    }
    after = row;
  }
}

function _tlOnCardClick(e) {
  var card = e.target && e.target.closest ? e.target.closest('.tl-item-card') : null;
  if (!card) return;
  var id = card.getAttribute('data-id');
  if (!hasOwn(notes, id)) return;
  closeTimeline();
  openNote(id);
}

// Every live note's title, for the title field's suggestions.
function tlNoteTitles() {
  var titles = [];
  for (var id in notes) titles.push(String(notes[id].title || ''));
  return titles;
}

// The suggestions are read when the title field takes the focus.
function openTimelineAddForm() {
  var form = _byId('tl-add-form');
  form.classList.remove('hidden');
  _byId('tl-add-title').value = '';
  _byId('tl-add-date').value = '';
  _byId('tl-add-title').focus();
}

function closeTimelineAddForm() {
  var form = _byId('tl-add-form');
  if (form) form.classList.add('hidden');
}

// Puts the date into the note of that title (made when there is none); false when a field is empty.
function timelineAddDate(titleText, dateText) {
  var title = String(titleText).trim();
  var date = String(dateText).trim();
  if (!title || !date) return false;
  var want = title.toLowerCase();
  var target = null, targetId = null;
  for (var id in notes) {
    if (String(notes[id].title || '').toLowerCase() === want) { target = notes[id]; targetId = id; break; }
  }
  if (!target) { target = mkNote(title); targetId = target.id; }
  if (!Array.isArray(target.fields)) target.fields = [];
  var field = null;
  for (var i = 0; i < target.fields.length; i++) {
    if (_tlTextField(target.fields[i]) && tlIsDateLabel(target.fields[i].label)) { field = target.fields[i]; break; }
  }
  if (field) field.value = date;
  else target.fields.push(fld('Date', 'text', date));
  target.updatedAt = Date.now();
  save([targetId]);
  return true;
}

function confirmTimelineAdd() {
  if (!timelineAddDate(_byId('tl-add-title').value, _byId('tl-add-date').value)) return;
  closeTimelineAddForm();
  openTimeline();
  // The explorer and the open note's fields show the new note and date.
  redraw();
}

function wireTimeline() {
  // Caught up, items and labels, before anyone opens the view: made as a store comes in,
  // walked once the notes stand still.
  whenNotesReplaced(function () { timelineIndexSync(); _tlxItems(); });
  whenModelSettles(function () { timelineIndexSync(false, true); _tlxItems(); });
  on('btn-timeline', 'click', openTimeline);
  on('tl-close', 'click', closeTimeline);
  on('tl-date-field', 'change', renderTimeline);
  on('tl-filter-type', 'change', renderTimeline);
  on('tl-add-btn', 'click', openTimelineAddForm);
  on('tl-add-cancel', 'click', closeTimelineAddForm);
  on('tl-add-confirm', 'click', confirmTimelineAdd);
  on('tl-canvas', 'click', _tlOnCardClick);
  var body = _byId('tl-canvas') && _byId('tl-canvas').parentElement;
  if (body) {
    body.addEventListener('scroll', _tlDrawRows, { passive: true });
    if (typeof ResizeObserver === 'function') new ResizeObserver(function () { _tlDrawRows(); }).observe(body);
  }
  // Before the fields' own Enter, which a chosen suggestion takes first.
  attachSuggest(_byId('tl-add-title'), tlNoteTitles);
  attachSuggest(_byId('tl-add-date'), tlDateSuggestions);
  on('tl-add-title', 'keydown', function (e) {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    _byId('tl-add-date').focus();
  });
  on('tl-add-date', 'keydown', function (e) {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    confirmTimelineAdd();
  });
}

if (typeof document !== 'undefined') wireTimeline();
