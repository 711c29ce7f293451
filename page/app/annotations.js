// Annotations: a passage selected in the read view, kept as a quote with an optional remark,
// listed in the right-hand panel and highlighted in the read view.

var ANNOT_QUOTE_SHOWN = 120;
var _annotQuote = '';

function _annotTip() { return _byId('annot-tooltip'); }

function _hideAnnotTip() {
  var tip = _annotTip();
  if (tip) tip.classList.remove('show');
  _annotQuote = '';
}

// Where the tooltip goes for a selection's box, in a window `winW` wide.
function annotTipPlace(rect, winW) {
  return { left: Math.min(rect.left + rect.width / 2 - 40, winW - 100), top: rect.top - 42 };
}

function _annotSelectionInRender() {
  var render = _byId('note-render');
  var sel = typeof window.getSelection === 'function' ? window.getSelection() : null;
  if (!readMode || !openNoteOrNull() || !render || !sel || !sel.rangeCount) return null;
  var text = sel.toString().trim();
  if (!text) return null;
  var range = sel.getRangeAt(0);
  if (!render.contains(range.startContainer) || !render.contains(range.endContainer)) return null;
  return { text: text, rect: range.getBoundingClientRect() };
}

function _annotCheckSelection() {
  var tip = _annotTip();
  if (!tip) return;
  var found = _annotSelectionInRender();
  if (!found) { _hideAnnotTip(); return; }
  var at = annotTipPlace(found.rect, window.innerWidth);
  tip.style.left = at.left + 'px';
  tip.style.top = at.top + 'px';
  tip.classList.add('show');
  _annotQuote = found.text;
}

function annotate() {
  var n = openNoteOrNull();
  var quote = _annotQuote;
  _hideAnnotTip();
  if (!n || !quote) return null;
  var a = { id: uid(), quote: quote, text: '', createdAt: Date.now() };
  if (!Array.isArray(n.annotations)) n.annotations = [];
  n.annotations.push(a);
  save();
  var sel = window.getSelection();
  if (sel) sel.removeAllRanges();
  if (typeof showRightTab === 'function') showRightTab('notes');
  drawAnnotations(n);
  var render = _byId('note-render');
  if (render && readMode && active === n.id) highlightAnnotations(render, n);
  showTextInput('✦', 'Add a note to this annotation (optional):', 'Save', 'Your annotation…', '', function (value) {
    a.text = String(value);
    save();
    drawAnnotations(n);
    var title = _byId('note-render') && _byId('note-render').querySelector('.annot-highlight[data-annot="' + a.id + '"]');
    if (title) title.title = a.text || 'Annotation';
  });
  return a;
}

function drawAnnotations(note) {
  var box = _byId('rp-annotations');
  if (!box) return;
  var n = note && note.id != null ? liveNote(note.id) : openNoteOrNull();
  var list = n && Array.isArray(n.annotations) ? n.annotations : [];
  box.textContent = '';
  if (!list.length) {
    box.appendChild(el('div', 'rp-empty', [el('div', null, 'No annotations yet.'), el('div', null, 'Switch to Read view and select text.')]));
    return;
  }
  list.forEach(function (a) {
    var quote = String(a.quote == null ? '' : a.quote);
    var shown = quote.length > ANNOT_QUOTE_SHOWN ? quote.slice(0, ANNOT_QUOTE_SHOWN) + '…' : quote;
    var del = el('button', { type: 'button', className: 'annot-del' }, 'Delete');
    del.addEventListener('click', function () {
      var i = n.annotations.indexOf(a);
      if (i >= 0) n.annotations.splice(i, 1);
      save();
      drawAnnotations(n);
    });
    var parts = [el('div', 'annot-quote', shown)];
    if (a.text) parts.push(el('div', 'annot-text', String(a.text)));
    var when = typeof a.createdAt === 'number' ? new Date(a.createdAt).toLocaleDateString() : '';
    parts.push(el('div', 'annot-foot', [el('span', 'annot-date', when), del]));
    box.appendChild(el('div', 'annot-card', parts));
  });
}

// Marks each annotation's first occurrence inside one text node of the rendered note.
function highlightAnnotations(root, note) {
  if (!root || !note || !Array.isArray(note.annotations) || !note.annotations.length) return;
  note.annotations.forEach(function (a) {
    var quote = a && typeof a.quote === 'string' ? a.quote : '';
    if (!quote || root.querySelector('.annot-highlight[data-annot="' + String(a.id).replace(/["\\]/g, '') + '"]')) return;
    try {
      var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (var node = walker.nextNode(); node; node = walker.nextNode()) {
        var at = node.nodeValue.indexOf(quote);
        if (at < 0) continue;
        var mark = el('span', { className: 'annot-highlight', 'data-annot': String(a.id), title: a.text ? String(a.text) : 'Annotation' });
        var hit = node.splitText(at);
        hit.splitText(quote.length);
        hit.parentNode.replaceChild(mark, hit);
        mark.appendChild(hit);
        break;
      }
    } catch (e) { /* a highlight that cannot be placed is skipped */ }
  });
}

function initAnnotations() {
  if (_annotTip() || typeof document === 'undefined' || !document.body) return;
  var button = el('button', { type: 'button', id: 'annot-btn' }, '✦ Annotate');
  // Pressing the button must not clear the selection it annotates.
  button.addEventListener('mousedown', function (e) { e.preventDefault(); });
  button.addEventListener('click', annotate);
  document.body.appendChild(el('div', { id: 'annot-tooltip' }, [button]));
  document.addEventListener('mouseup', function () { setTimeout(_annotCheckSelection, 10); });
}
