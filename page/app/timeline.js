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

// Items for the chosen field and type, in date order.
function timelineItems(label, type) {
  return _tlSorted(_tlScan(label ? String(label).toLowerCase() : '', type, null));
}

// Distinct date-like labels of text fields of live notes, in the order first met.
function tlDateLabels() {
  var out = [];
  _tlScan(null, '', out);
  return out;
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

function openTimeline() {
  var ov = _byId('timeline-ov');
  if (!ov) return;
  ov.classList.add('open');
  // Both choices start at "any": one walk finds the labels and the items together.
  var labels = [], items = _tlSorted(_tlScan('', '', labels));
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
  var target = null;
  for (var id in notes) {
    if (String(notes[id].title || '').toLowerCase() === want) { target = notes[id]; break; }
  }
  if (!target) target = mkNote(title);
  if (!Array.isArray(target.fields)) target.fields = [];
  var field = null;
  for (var i = 0; i < target.fields.length; i++) {
    if (_tlTextField(target.fields[i]) && tlIsDateLabel(target.fields[i].label)) { field = target.fields[i]; break; }
  }
  if (field) field.value = date;
  else target.fields.push(fld('Date', 'text', date));
  target.updatedAt = Date.now();
  save();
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
