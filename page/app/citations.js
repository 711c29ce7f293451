// The citation panel of source notes: structured reference fields and an APA-style citation.

var CITATION_FIELDS = [
  ['cit-author', 'Author(s)', 'e.g. Smith, J., Jones, A.'],
  ['cit-year', 'Year', 'e.g. 2024'],
  ['cit-title', 'Title', 'Title of work'],
  ['cit-journal', 'Journal / Publisher', 'e.g. Nature, Oxford UP'],
  ['cit-volume', 'Vol. / Issue', 'e.g. 12(3)'],
  ['cit-pages', 'Pages / DOI', 'e.g. 45–67 or 10.1000/xyz'],
  ['cit-url', 'URL', 'https://…']
];
var CITATION_PREVIEW_MAX = 120;

function _citValue(c, id) {
  return c && hasOwn(c, id) && typeof c[id] === 'string' ? c[id] : '';
}

// A part and its closing period: "Smith, J." and "Why?" already end a sentence.
function _citSentence(part) {
  return /[.?!]$/.test(part) ? part : part + '.';
}

function citationText(c) {
  var source = ['cit-journal', 'cit-volume', 'cit-pages'].map(function (id) { return _citValue(c, id); })
    .filter(function (v) { return v !== ''; }).join(', ');
  var url = _citValue(c, 'cit-url');
  return _citSentence(_citValue(c, 'cit-author') || 'Author') + ' (' + (_citValue(c, 'cit-year') || 'n.d.') + '). ' +
    _citSentence(_citValue(c, 'cit-title') || 'Title') + ' ' + _citSentence(source || 'Publisher') + (url ? ' ' + url : '');
}

function citationPreview(text) {
  return text.length <= CITATION_PREVIEW_MAX ? text : text.slice(0, CITATION_PREVIEW_MAX - 3) + '…';
}

function _citShowPreview(n) {
  var p = _byId('cit-preview');
  if (p) p.textContent = citationPreview(citationText(n.citations));
}

function _citBuild(panel, n) {
  panel.textContent = '';
  panel.appendChild(el('div', 'cit-head', '📚 Citation'));
  CITATION_FIELDS.forEach(function (f) {
    var input = el('input', { type: 'text', id: f[0], placeholder: f[2], autocomplete: 'off' });
    input.value = _citValue(n.citations, f[0]);
    input.addEventListener('input', function () {
      var live = liveNote(n.id);
      if (!live) return;
      if (!_isCitMap(live.citations)) live.citations = {};
      live.citations[f[0]] = input.value;
      live.updatedAt = Date.now();
      save();
      _citShowPreview(live);
    });
    panel.appendChild(el('div', 'cit-row', [el('label', { 'for': f[0], className: 'cit-label' }, f[1]), input]));
  });
  panel.appendChild(el('div', { id: 'cit-preview' }));
  var copy = el('button', { type: 'button', id: 'cit-copy' }, 'Copy APA');
  copy.addEventListener('click', function () { copyCitation(n.id); });
  panel.appendChild(copy);
  panel.setAttribute('data-note', n.id);
}

function _isCitMap(c) {
  return !!c && typeof c === 'object' && !Array.isArray(c);
}

function drawCitationPanel(id) {
  var panel = _byId('citation-panel');
  if (!panel) return;
  var n = liveNote(id == null ? active : id);
  if (!n || n.type !== 'source' || !featureOn('citations')) {
    panel.classList.add('hidden');
    return;
  }
  if (!_isCitMap(n.citations)) n.citations = {};
  // The same note again: the inputs stay (with focus and caret); only the others' values follow.
  if (panel.getAttribute('data-note') !== String(n.id) || !_byId('cit-preview')) _citBuild(panel, n);
  else CITATION_FIELDS.forEach(function (f) {
    var input = _byId(f[0]);
    if (input && input !== document.activeElement && input.value !== _citValue(n.citations, f[0])) input.value = _citValue(n.citations, f[0]);
  });
  _citShowPreview(n);
  panel.classList.remove('hidden');
}

function copyCitation(id) {
  var n = liveNote(id);
  var button = _byId('cit-copy');
  if (!n || !button) return Promise.resolve();
  return copyText(citationText(n.citations)).then(function () {
    button.textContent = '✓ Copied!';
    setTimeout(function () { button.textContent = 'Copy APA'; }, 1800);
  }, function () {
    button.textContent = 'Copy failed';
  });
}
