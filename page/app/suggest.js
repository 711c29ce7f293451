// Suggestions under a text field, in a list the page draws: a few dozen best matches for what is
// typed, never the whole vault. (A <datalist> of thousands of titles makes WebKitGTK rebuild its
// popup window on every key, for seconds to minutes.)

var SUGGEST_MAX = 30;

// The best `limit` of `values` for `query`, best first: equal to it ignoring letter case, then
// starting with it, then holding it (the shortest first, then where it is found earliest);
// within each, the values' own order.
function suggestMatches(query, values, lowered, limit) {
  var q = String(query == null ? '' : query).trim().toLowerCase();
  var max = limit || SUGGEST_MAX;
  if (!q) return [];
  // Kept sorted by rank; a candidate no better than the worst of a full list is passed over.
  var best = [];
  for (var i = 0; i < values.length; i++) {
    var at = lowered[i].indexOf(q);
    if (at < 0) continue;
    var extra = lowered[i].length - q.length;
    var rank = extra === 0 ? 0 : at === 0 ? 1 : 2 + extra * 1024 + Math.min(at, 1023);
    if (best.length === max && rank >= best[max - 1].rank) continue;
    var k = best.length === max ? max - 1 : best.length;
    while (k > 0 && best[k - 1].rank > rank) k--;
    best.splice(k, 0, { rank: rank, index: i });
    if (best.length > max) best.pop();
  }
  return best.map(function (b) { return values[b.index]; });
}

// The one drawn list; it serves the field that has the focus.
var _suggestBox = null;

function _suggestList() {
  if (!_suggestBox) {
    _suggestBox = el('div', { className: 'suggest-list hidden', role: 'listbox' });
    document.body.appendChild(_suggestBox);
  }
  return _suggestBox;
}

// Gives `input` drawn suggestions. `source()` returns the values to suggest, in the order ties
// keep; it is asked each time the field gains focus. Up and Down choose a row, Enter or a click
// puts it into the field; Escape or leaving the field hides the list.
function attachSuggest(input, source) {
  if (!input) return;
  var values = [], lowered = [], shown = [], sel = -1;

  function hide() {
    if (shown.length || sel >= 0) _suggestList().classList.add('hidden');
    shown = [];
    sel = -1;
  }
  function mark() {
    var rows = _suggestList().children;
    for (var i = 0; i < rows.length; i++) rows[i].classList.toggle('sel', i === sel);
  }
  function draw() {
    var list = _suggestList();
    shown = suggestMatches(input.value, values, lowered);
    sel = -1;
    list.textContent = '';
    if (!shown.length) { list.classList.add('hidden'); return; }
    shown.forEach(function (v, i) {
      var row = el('div', { className: 'suggest-row', role: 'option' }, v);
      row.addEventListener('mousedown', function (e) {
        // Keeps the focus in the field.
        e.preventDefault();
        pick(i);
      });
      list.appendChild(row);
    });
    var r = input.getBoundingClientRect();
    list.style.left = r.left + 'px';
    list.style.top = r.bottom + 2 + 'px';
    list.style.width = Math.max(r.width, 160) + 'px';
    list.classList.remove('hidden');
  }
  function pick(i) {
    input.value = shown[i];
    hide();
  }

  input.setAttribute('autocomplete', 'off');
  input.addEventListener('focus', function () {
    values = source().filter(function (v) { return typeof v === 'string' && v !== ''; });
    lowered = values.map(function (v) { return v.toLowerCase(); });
  });
  input.addEventListener('input', draw);
  input.addEventListener('blur', hide);
  input.addEventListener('keydown', function (e) {
    if (!shown.length || e.isComposing) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      sel = e.key === 'ArrowDown' ? Math.min(shown.length - 1, sel + 1) : Math.max(-1, sel - 1);
      mark();
    } else if (e.key === 'Enter' && sel >= 0) {
      // The row goes into the field; the field's own Enter waits for the next press.
      e.preventDefault();
      e.stopImmediatePropagation();
      pick(sel);
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      hide();
    }
  });
}
