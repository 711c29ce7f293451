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
  var want = label ? String(label).toLowerCase() : '';
  var fields = _tlFields(n);
  for (var i = 0; i < fields.length; i++) {
    var f = fields[i];
    if (!_tlTextField(f) || f.value === '') continue;
    if (want && f.label.toLowerCase() !== want) continue;
    if (/\d{3}/.test(f.value)) return f.value;
  }
  return null;
}

// The first eight digits of the text as one integer; 0 without digits.
function tlSortKey(text) {
  var digits = String(text).replace(/\D/g, '').slice(0, 8);
  return digits ? parseInt(digits, 10) : 0;
}

// Items for the chosen field and type, sorted by key; equal keys keep the notes' order.
function timelineItems(label, type) {
  var items = [];
  var i = 0;
  for (var id in notes) {
    var n = notes[id];
    if (type && n.type !== type) continue;
    var text = tlDateText(n, label);
    if (text == null) continue;
    items.push({ note: n, dateStr: text, sortKey: tlSortKey(text), order: i++ });
  }
  items.sort(function (a, b) { return a.sortKey - b.sortKey || a.order - b.order; });
  return items;
}

// Distinct date-like labels of text fields of live notes, in the order first met.
function tlDateLabels() {
  var seen = Object.create(null);
  var out = [];
  for (var id in notes) {
    _tlFields(notes[id]).forEach(function (f) {
      if (!_tlTextField(f) || !tlIsDateLabel(f.label) || seen[f.label]) return;
      seen[f.label] = true;
      out.push(f.label);
    });
  }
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
  _tlFillChoice(_byId('tl-date-field'), 'Any date field…', tlDateLabels().map(function (l) { return [l, l]; }));
  var types = visibleTypes();
  _tlFillChoice(_byId('tl-filter-type'), 'All types', Object.keys(types).map(function (k) { return [k, types[k].label]; }));
  renderTimeline();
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

function renderTimeline() {
  var area = _byId('tl-canvas');
  if (!area) return;
  var items = timelineItems(_byId('tl-date-field').value, _byId('tl-filter-type').value);
  var frag = document.createDocumentFragment();
  if (!items.length) {
    frag.appendChild(_tlEmpty());
  } else {
    frag.appendChild(el('div', 'tl-spine'));
    items.forEach(function (item, i) { frag.appendChild(_tlRow(item, i)); });
  }
  area.textContent = '';
  area.appendChild(frag);
}

function _tlOnCardClick(e) {
  var card = e.target && e.target.closest ? e.target.closest('.tl-item-card') : null;
  if (!card) return;
  var id = card.getAttribute('data-id');
  if (!hasOwn(notes, id)) return;
  closeTimeline();
  openNote(id);
}

function _tlFillList(id, values) {
  var list = _byId(id);
  list.textContent = '';
  values.forEach(function (v) { list.appendChild(el('option', { value: v })); });
}

function openTimelineAddForm() {
  var titles = [];
  for (var id in notes) titles.push(String(notes[id].title || ''));
  _tlFillList('tl-note-titles', titles);
  _tlFillList('tl-existing-dates', tlDateSuggestions());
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
