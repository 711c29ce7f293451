// The formatting toolbar above the note body, its case, size and colour drop-downs, the
// formatting context menu, the More Views drop-down and the special characters panel. Every
// action is one commit of the editor (one undo step); inline wraps also reach a focused table
// cell, everything else does nothing while a cell has the focus or the selection touches a table.

var FMT_WRAPS = {
  bold: ['**', '**'], italic: ['*', '*'], underline: ['<u>', '</u>'], strike: ['~~', '~~'],
  highlight: ['==', '=='], code: ['`', '`'], subscript: ['<sub>', '</sub>'], superscript: ['<sup>', '</sup>']
};
var FMT_PREFIXES = { h2: '## ', h3: '### ', quote: '> ', ul: '- ', ol: '1. ', task: '- [ ] ', hr: '\n---\n' };
var FMT_INSERTS = { codeblock: '```\n\n```', callout: '> [!note] Title\n> ', link: '[[' };
var TABLE_SKELETON = '|  |  |\n| --- | --- |\n|  |  |';

// The toolbar in its five groups: [key or element id, face, tooltip]. Ids end in "-btn"; the
// three drop-down triggers carry their drop-down.
var FMT_TOOLBAR = [
  [['bold', 'B', 'Bold (Ctrl+B)'], ['italic', 'I', 'Italic (Ctrl+I)'], ['underline', 'U', 'Underline'],
    ['strike', 'S', 'Strikethrough'], ['highlight', '🖍', 'Highlight'], ['code', '</>', 'Inline code']],
  [['subscript', 'X₂', 'Subscript'], ['superscript', 'X²', 'Superscript'], ['fmt-case-btn', 'Aa▾', 'Change case'],
    ['fmt-size-btn', 'Tt▾', 'Font size'], ['fmt-color-btn', '🎨', 'Text color'], ['clearfmt', '✗', 'Clear formatting']],
  [['h2', 'H2', 'Heading 2'], ['h3', 'H3', 'Heading 3'], ['quote', '"', 'Blockquote'], ['ul', '•', 'Bullet list'],
    ['ol', '1.', 'Numbered list'], ['task', '☐', 'Task list'], ['hr', '—', 'Divider']],
  [['link', '⬡', 'Wikilink'], ['table', '⊞', 'Insert table'], ['codeblock', '```', 'Code block'],
    ['callout', '!', 'Callout'], ['footnote', '[^]', 'Insert footnote'], ['fmt-symbols-btn', 'Ω', 'Insert special character']],
  [['note-pdf-btn', '⬇ PDF', 'Export this note as PDF']]
];

var FMT_CTX_ITEMS = [
  ['bold', 'Bold'], ['italic', 'Italic'], ['underline', 'Underline'], ['strike', 'Strikethrough'],
  ['highlight', 'Highlight'], ['code', 'Inline code'], null, ['h2', 'Heading 2'], ['h3', 'Heading 3'],
  ['quote', 'Quote'], null, ['ul', 'Bullet list'], ['ol', 'Numbered list'], ['task', 'Task'], null,
  ['table', 'Table'], ['hr', 'Divider']
];

var FMT_CASES = [['upper', 'UPPERCASE'], ['lower', 'lowercase'], ['title', 'Title Case'], ['sentence', 'Sentence case']];
var FMT_SIZES = [[12, 'Small'], [16, 'Normal'], [20, 'Large'], [28, 'Larger'], [40, 'Huge']];
var FMT_COLORS = ['#E09D2A', '#D9534F', '#5CB85C', '#5BC0DE', '#9370DB', '#F0AD4E', '#888888', '#FFFFFF'];
var FMT_DROPDOWNS = { 'fmt-case-btn': 'fmt-case-dd', 'fmt-size-btn': 'fmt-size-dd', 'fmt-color-btn': 'fmt-color-dd' };

// The special characters, by tab and section (combining marks by code point).
var SYMBOL_SETS = {
  ipa: [
    { title: 'Vowels', chars: 'i y ɪ ʏ e ø ɛ œ æ a ɶ ɑ ɒ ʌ ɔ o ə ɘ ɵ ɤ u ʊ ɯ ɨ ʉ ɐ'.split(' ') },
    { title: 'Consonants', chars: 'p b t d k \u0261 q ɢ ʔ m ɱ n ɳ ɲ ŋ ɴ r ʀ ɾ ɽ f v θ ð s z ʃ ʒ ʂ ʐ ç ʝ x ɣ χ ʁ ħ ʕ h ɦ l ɭ ʎ ʟ j ɰ w ɥ'.split(' ') },
    { title: 'Suprasegmentals & diacritics', chars: 'ˈ ˌ ː ˑ \u0306 | ‖ . ‿ \u0325 \u032C ʰ \u0303 \u0329 \u032F ˞ \u0308'.split(' ') }
  ],
  accents: [
    { title: 'A / E', chars: 'à á â ã ä å ā ă ą æ è é ê ë ē ĕ ė ę ě'.split(' ') },
    { title: 'I / O / U', chars: 'ì í î ï ĩ ī į ò ó ô õ ö ø ō œ ù ú û ü ũ ū ů ű'.split(' ') },
    { title: 'C / G / N / S / Z', chars: 'ç ć ĉ č ğ ġ ģ ñ ń ņ ň ś ş š ź ż ž'.split(' ') },
    { title: 'Other', chars: 'ý ÿ ŷ ß þ ð ł đ ħ ĳ ŵ'.split(' ') },
    { title: 'Uppercase', chars: 'À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï Ñ Ò Ó Ô Õ Ö Ø Œ Ù Ú Û Ü Ý Ÿ Ž Š'.split(' ') }
  ],
  math: [
    { title: 'Operators', chars: '± × ÷ ≠ ≈ ≡ ≤ ≥ ≪ ≫ ∞ √ ∛ ∑ ∏ ∫ ∮ ∂ ∇ ·'.split(' ') },
    { title: 'Set theory & logic', chars: '∈ ∉ ⊂ ⊃ ⊆ ⊇ ∪ ∩ ∅ ∀ ∃ ∄ ¬ ∧ ∨ ⊕'.split(' ') },
    { title: 'Arrows', chars: '→ ← ↔ ⇒ ⇐ ⇔ ↑ ↓ ↦ ⟶'.split(' ') },
    { title: 'Other', chars: '° ′ ″ ∴ ∵ ⊥ ∥ ∠ ⌈ ⌉ ⌊ ⌋ ℝ ℕ ℤ ℚ ℂ'.split(' ') },
    { title: 'Greek (lowercase)', chars: 'α β γ δ ε ζ η θ ι κ λ μ ν ξ π ρ σ τ υ φ χ ψ ω'.split(' ') },
    { title: 'Greek (uppercase)', chars: 'Γ Δ Θ Λ Ξ Π Σ Φ Ψ Ω'.split(' ') }
  ]
};

// ---- Texts -----------------------------------------------------------------------------------

// Clear formatting, pass by pass: each pass drops the markers around the shortest text between
// a matching pair on one line.
var FMT_CLEAR_PASSES = [
  /(\*\*|__)([^\n]*?)\1/g, /([*_])([^\n]*?)\1/g, /(~~)([^\n]*?)~~/g, /(==)([^\n]*?)==/g, /(`)([^\n]*?)`/g,
  /(<u>)([^\n]*?)<\/u>/g, /(<sub>)([^\n]*?)<\/sub>/g, /(<sup>)([^\n]*?)<\/sup>/g, /(<span[^>\n]*>)([^\n]*?)<\/span>/g
];

function _fmtClearText(s) {
  for (var i = 0; i < FMT_CLEAR_PASSES.length; i++) s = s.replace(FMT_CLEAR_PASSES[i], '$2');
  return s;
}

var _FMT_WORD = '[\\p{L}\\p{N}_]';

function _fmtCapital(w) {
  var first = String.fromCodePoint(w.codePointAt(0));
  return first.toUpperCase() + w.slice(first.length).toLowerCase();
}

function _fmtCaseText(s, mode) {
  if (mode === 'upper') return s.toUpperCase();
  if (mode === 'lower') return s.toLowerCase();
  if (mode === 'title') return s.replace(new RegExp(_FMT_WORD + '\\S*', 'gu'), _fmtCapital);
  if (mode === 'sentence') {
    var up = function (m, lead, c) { return lead + c.toUpperCase(); };
    return s.toLowerCase().replace(new RegExp('^(\\s*)(' + _FMT_WORD + ')', 'u'), up)
      .replace(new RegExp('([.!?]\\s*)(' + _FMT_WORD + ')', 'gu'), up);
  }
  return s;
}

// The next footnote number: one past the largest numbered definition line ("[^3]:").
function _fmtNextFootnote(doc) {
  var re = /^\[\^(\d+)\]:/gm, m, max = 0;
  while ((m = re.exec(doc)) !== null) max = Math.max(max, parseInt(m[1], 10));
  return max + 1;
}

// The custom size as a whole number of pixels, or null when it is none.
function _fmtSizeValue(v) {
  var n = parseInt(String(v == null ? '' : v).trim(), 10);
  return isNaN(n) || n < 1 ? null : n;
}

function _symTooltip(ch) {
  var hex = ch.codePointAt(0).toString(16).toUpperCase();
  while (hex.length < 4) hex = '0' + hex;
  return ch + ' (U+' + hex + ')';
}

// ---- Where actions may run -------------------------------------------------------------------

function _fmtCell() {
  return _toolsCellFocused() ? document.activeElement : null;
}

// True when the editor's selection touches a line of a table.
function _fmtTouchesTable() {
  var w = TVE._walk(TVE.doc), a = TVE._activeLineOf(TVE.from), b = TVE._activeLineOf(TVE.to);
  for (var l = a; l <= b; l++) if (w.kinds[l] === 'table') return true;
  return false;
}

function _fmtEditorFree() {
  return !readMode && !_fmtCell() && !_fmtTouchesTable();
}

// ---- Actions ---------------------------------------------------------------------------------

function _fmtPrefix(p) {
  var f = TVE.from, ls = TVE.doc.lastIndexOf('\n', f - 1) + 1;
  TVE._replace(ls, ls, p, f + p.length, f + p.length);
}

function _fmtClear() {
  var f = TVE.from, t = TVE.to;
  if (f === t) return;
  var out = _fmtClearText(TVE.doc.slice(f, t));
  TVE._replace(f, t, out, f, f + out.length);
}

// Replaces [from, to) by a numbered reference and appends its definition line at the end.
function _fmtFootnote(from, to) {
  var d = TVE.doc, n = _fmtNextFootnote(d), ref = '[^' + n + ']';
  var nd = d.slice(0, from) + ref + d.slice(to) + '\n\n' + ref + ': ';
  TVE._applyChange(nd, nd.length, nd.length);
}

// Puts the table skeleton on lines of its own in place of [from, to), then gives its first
// header cell the focus; the caret itself has no place to be shown inside a table.
function _fmtInsertTable(from, to) {
  var d = TVE.doc, sc = _byId('editor-scroll'), top = sc ? sc.scrollTop : 0;
  var pre = from > 0 && d.charAt(from - 1) !== '\n' ? '\n' : '';
  var post = to < d.length && d.charAt(to) !== '\n' ? '\n' : '';
  var caret = from + pre.length + TABLE_SKELETON.length;
  TVE._replace(from, to, pre + TABLE_SKELETON + post, caret, caret);
  if (sc) {
    sc.scrollTop = top;
    requestAnimationFrame(function () { sc.scrollTop = top; });
  }
  var line = TVE._activeLineOf(from + pre.length), disp = TVE.display;
  var wrap = disp && disp.querySelector ? disp.querySelector('.tve-table-wrap[data-table-start="' + line + '"]') : null;
  if (wrap) _tveFocusTableCell(wrap, line, 0);
}

function fmtAction(key) {
  if (readMode) return;
  if (hasOwn(FMT_WRAPS, key)) {
    var cell = _fmtCell(), w = FMT_WRAPS[key];
    if (cell) return _tveWrapTableCellSelection(cell, w[0], w[1]);
    if (_fmtTouchesTable()) return;
    return TVE._wrap(w[0], w[1]);
  }
  if (!_fmtEditorFree()) return;
  if (hasOwn(FMT_PREFIXES, key)) return _fmtPrefix(FMT_PREFIXES[key]);
  if (key === 'clearfmt') return _fmtClear();
  if (key === 'footnote') return _fmtFootnote(TVE.from, TVE.to);
  if (key === 'table') return _fmtInsertTable(TVE.from, TVE.to);
  if (hasOwn(FMT_INSERTS, key)) {
    TVE._insertText(FMT_INSERTS[key]);
    if (key === 'link') acDetect();
  }
}

function applyCaseTransform(mode) {
  closeFmtDropdowns();
  if (!_fmtEditorFree()) return;
  var f = TVE.from, t = TVE.to;
  if (f === t) return;
  var out = _fmtCaseText(TVE.doc.slice(f, t), mode);
  TVE._replace(f, t, out, f, f + out.length);
}

function applyFontSize(v) {
  var n = _fmtSizeValue(v);
  if (n === null || !_fmtEditorFree()) return;
  TVE._wrap('<span style="font-size:' + n + 'px">', '</span>');
}

// The span the last custom colour made: {doc, from, to, open, openAt}. A new pick while the
// selection is still exactly its inside recolours that span instead of wrapping it again.
var _fmtLastColor = null;

function applyTextColor(c) {
  _fmtLastColor = null;
  if (!_fmtEditorFree()) return;
  var open = '<span style="color:' + c + '">', f = TVE.from;
  TVE._wrap(open, '</span>');
  return { doc: TVE.doc, from: TVE.from, to: TVE.to, open: open, openAt: f };
}

function _fmtCustomColor(c) {
  var last = _fmtLastColor;
  if (last && last.doc === TVE.doc && last.from === TVE.from && last.to === TVE.to && _fmtEditorFree()) {
    var open = '<span style="color:' + c + '">', shift = open.length - last.open.length;
    TVE._replace(last.openAt, last.openAt + last.open.length, open, last.from + shift, last.to + shift);
    _fmtLastColor = { doc: TVE.doc, from: TVE.from, to: TVE.to, open: open, openAt: last.openAt };
    return;
  }
  _fmtLastColor = applyTextColor(c) || null;
}

// ---- Drop-downs ------------------------------------------------------------------------------

function closeFmtDropdowns(except) {
  for (var k in FMT_DROPDOWNS) {
    var dd = _byId(FMT_DROPDOWNS[k]);
    if (dd && FMT_DROPDOWNS[k] !== except) dd.classList.remove('open');
  }
}

function _fmtToggleDropdown(id) {
  closeFmtDropdowns(id);
  var dd = _byId(id);
  if (dd) dd.classList.toggle('open');
}

function _fmtApplyCustomSize() {
  var inp = _byId('fmt-size-custom');
  if (!inp) return;
  applyFontSize(inp.value);
  closeFmtDropdowns();
  inp.value = '';
}

// ---- Markup ----------------------------------------------------------------------------------

// A press never takes the focus, so the editor's selection (or a focused cell's) stays.
function _fmtKeepFocus(node) {
  node.addEventListener('mousedown', function (e) { e.preventDefault(); });
  return node;
}

function _fmtDropdown(id) {
  var dd = el('div', { className: 'fmt-dd', id: id });
  if (id === 'fmt-case-dd') {
    FMT_CASES.forEach(function (c) {
      var it = _fmtKeepFocus(el('div', { className: 'fmt-dd-item', 'data-case': c[0] }, c[1]));
      it.addEventListener('click', function () { applyCaseTransform(c[0]); });
      dd.appendChild(it);
    });
  } else if (id === 'fmt-size-dd') {
    FMT_SIZES.forEach(function (s) {
      var it = _fmtKeepFocus(el('div', { className: 'fmt-dd-item', 'data-size': String(s[0]) }, s[1] + ' ' + s[0] + 'px'));
      it.addEventListener('click', function () { applyFontSize(s[0]); closeFmtDropdowns(); });
      dd.appendChild(it);
    });
    dd.appendChild(el('div', 'fmt-dd-sep'));
    var inp = el('input', { type: 'number', id: 'fmt-size-custom', placeholder: 'Custom px', min: '8', max: '96' });
    var apply = _fmtKeepFocus(el('button', { type: 'button', id: 'fmt-size-custom-apply' }, 'Apply'));
    inp.addEventListener('click', function (e) { e.stopPropagation(); });
    inp.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      _fmtApplyCustomSize();
    });
    apply.addEventListener('click', _fmtApplyCustomSize);
    dd.appendChild(el('div', 'fmt-size-row', [inp, apply]));
  } else {
    var grid = el('div', 'fmt-swatches');
    FMT_COLORS.forEach(function (c) {
      // Named for assistive tools only: a tooltip would cover the swatches below it.
      var sw = _fmtKeepFocus(el('div', { className: 'fmt-swatch', 'data-color': c, 'aria-label': c }));
      sw.style.background = c;
      sw.addEventListener('click', function () { applyTextColor(c); closeFmtDropdowns(); });
      grid.appendChild(sw);
    });
    dd.appendChild(grid);
    var ci = el('input', { type: 'color', id: 'fmt-color-custom', title: 'Custom color' });
    ci.value = '#E09D2A';
    ci.addEventListener('click', function (e) { e.stopPropagation(); });
    // The chooser reports every colour tried: only `change` applies, and recolours its own span.
    ci.addEventListener('change', function () { _fmtCustomColor(ci.value); });
    dd.appendChild(ci);
  }
  return dd;
}

function _fmtButton(def) {
  var key = def[0], isId = /-btn$/.test(key);
  var b = el('button', isId ? { type: 'button', className: 'fmt-btn', id: key, title: def[2] }
    : { type: 'button', className: 'fmt-btn', 'data-fmt': key, title: def[2] }, def[1]);
  _fmtKeepFocus(b);
  if (!isId) b.addEventListener('click', function () { fmtAction(key); });
  if (hasOwn(FMT_DROPDOWNS, key)) {
    b.addEventListener('click', function (e) { e.stopPropagation(); _fmtToggleDropdown(FMT_DROPDOWNS[key]); });
    return el('span', 'fmt-dd-wrap', [b, _fmtDropdown(FMT_DROPDOWNS[key])]);
  }
  return b;
}

function buildFmtToolbar() {
  var bar = _byId('fmt-toolbar');
  if (!bar) return;
  bar.textContent = '';
  FMT_TOOLBAR.forEach(function (group, gi) {
    if (gi) bar.appendChild(el('span', 'fmt-sep'));
    bar.appendChild(el('span', 'fmt-group', group.map(_fmtButton)));
  });
}

// ---- Context menu ----------------------------------------------------------------------------

function _fmtFace(key) {
  for (var g = 0; g < FMT_TOOLBAR.length; g++) {
    for (var i = 0; i < FMT_TOOLBAR[g].length; i++) if (FMT_TOOLBAR[g][i][0] === key) return FMT_TOOLBAR[g][i][1];
  }
  return '';
}

function buildFmtCtxMenu() {
  var menu = _byId('fmt-ctx-menu');
  if (!menu) return;
  menu.textContent = '';
  FMT_CTX_ITEMS.forEach(function (it) {
    if (!it) { menu.appendChild(el('div', 'ctx-sep')); return; }
    // The face in a column of its own, so the labels line up whatever the face's width.
    var row = _fmtKeepFocus(el('div', { className: 'ctx-item', 'data-fmt-action': it[0] },
      [el('span', 'fmt-ctx-face', _fmtFace(it[0])), document.createTextNode('\u00a0\u00a0' + it[1])]));
    row.addEventListener('click', function () { closeFmtCtxMenu(); fmtAction(it[0]); });
    menu.appendChild(row);
  });
}

function closeFmtCtxMenu() {
  var m = _byId('fmt-ctx-menu');
  if (m) m.classList.remove('open');
}

// Where the menu goes for a pointer at (x, y): at the pointer, kept 8 px inside the window.
function _fmtCtxPlace(x, y, w, h, winW, winH) {
  return { left: Math.min(x, winW - (w || 180) - 8), top: Math.min(y, winH - (h || 380) - 8) };
}

function openFmtCtxMenu(x, y) {
  var m = _byId('fmt-ctx-menu');
  if (!m) return;
  m.classList.add('open');
  var p = _fmtCtxPlace(x, y, m.offsetWidth, m.offsetHeight, window.innerWidth, window.innerHeight);
  m.style.left = p.left + 'px';
  m.style.top = p.top + 'px';
}

function _fmtOnContextMenu(e) {
  if (TVE._isTableTerritory(e.target)) return;
  e.preventDefault();
  closeCtxMenu();
  closeFolderCtxMenu();
  openFmtCtxMenu(e.clientX, e.clientY);
}

// ---- More Views ------------------------------------------------------------------------------

// Where the drop-down goes for the button's rectangle: under it, right edges aligned, kept 8 px
// inside the window. It is placed fixed because the toolbar scrolls sideways and would clip it.
function _moreViewsPlace(btn, w, h, winW, winH) {
  var left = Math.max(8, Math.min(btn.right - w, winW - w - 8));
  var top = btn.bottom + 4;
  if (top + h > winH - 8) top = Math.max(8, winH - h - 8);
  return { left: left, top: top };
}

function openMoreViews() {
  var btn = _byId('btn-more-views'), dd = _byId('more-views-dd');
  if (!btn || !dd) return;
  dd.classList.add('open');
  var p = _moreViewsPlace(btn.getBoundingClientRect(), dd.offsetWidth, dd.offsetHeight, window.innerWidth, window.innerHeight);
  dd.style.left = p.left + 'px';
  dd.style.top = p.top + 'px';
}

function wireMoreViews() {
  var btn = _byId('btn-more-views'), dd = _byId('more-views-dd'), wrap = _byId('more-views-wrap');
  if (!btn || !dd) return;
  btn.addEventListener('click', function (e) {
    e.stopPropagation();
    if (dd.classList.contains('open')) dd.classList.remove('open'); else openMoreViews();
  });
  // After the button's own action: its click reaches the drop-down once the button has run it.
  dd.addEventListener('click', function (e) { if (e.target !== dd) dd.classList.remove('open'); });
  document.addEventListener('click', function (e) {
    if (!wrap || !wrap.contains(e.target)) dd.classList.remove('open');
  });
}

// ---- Special characters ----------------------------------------------------------------------

function drawSymbolsPanel(tab) {
  var body = _byId('symbols-body'), set = hasOwn(SYMBOL_SETS, tab) ? SYMBOL_SETS[tab] : null;
  if (!body || !set) return;
  body.textContent = '';
  set.forEach(function (sec) {
    body.appendChild(el('div', 'sym-section-title', sec.title));
    body.appendChild(el('div', 'sym-grid', sec.chars.map(function (ch) {
      var b = _fmtKeepFocus(el('button', { type: 'button', className: 'sym-btn', title: _symTooltip(ch) }, ch));
      b.addEventListener('click', function () { insertSymbol(ch); });
      return b;
    })));
  });
}

// A character goes into a focused cell at the cell's selection, through the cell's own input
// path, else into the editor at its selection.
function insertSymbol(ch) {
  if (readMode) return;
  var cell = _fmtCell();
  if (cell) {
    var s = cell.selectionStart, e = cell.selectionEnd;
    cell.setRangeText(ch, s, e, 'end');
    cell.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  if (_fmtTouchesTable()) return;
  TVE._insertText(ch);
}

function _symMark(tab) {
  var tabs = document.querySelectorAll('#symbols-ov .symtab');
  Array.prototype.forEach.call(tabs, function (t) { t.classList.toggle('on', t.getAttribute('data-symtab') === tab); });
  drawSymbolsPanel(tab);
}

function openSymbolsPanel() {
  var ov = _byId('symbols-ov');
  if (!ov || readMode) return;
  ov.classList.add('open');
  _symMark('ipa');
}

function closeSymbolsPanel() {
  var ov = _byId('symbols-ov');
  if (ov) ov.classList.remove('open');
}

// ---- Wiring ----------------------------------------------------------------------------------

// Presses anywhere on these keep the focus where it is; only the custom size and colour inputs
// take it.
function _fmtHoldFocus(id) {
  var node = _byId(id);
  if (node) node.addEventListener('mousedown', function (e) { if (!(e.target && e.target.tagName === 'INPUT')) e.preventDefault(); });
}

function wireFormatting() {
  buildFmtToolbar();
  ['fmt-toolbar', 'fmt-ctx-menu', 'symbols-ov'].forEach(_fmtHoldFocus);
  buildFmtCtxMenu();
  wireMoreViews();
  var sym = _byId('fmt-symbols-btn');
  if (sym) sym.addEventListener('click', openSymbolsPanel);
  var ov = _byId('symbols-ov');
  if (ov) {
    ov.addEventListener('click', function (e) { if (e.target === ov) closeSymbolsPanel(); });
    Array.prototype.forEach.call(ov.querySelectorAll('.symtab'), function (t) {
      _fmtKeepFocus(t);
      t.addEventListener('click', function () { _symMark(t.getAttribute('data-symtab')); });
    });
  }
  var close = _byId('symbols-close');
  if (close) { _fmtKeepFocus(close); close.addEventListener('click', closeSymbolsPanel); }
  var cont = _byId('tve-container');
  if (cont) cont.addEventListener('contextmenu', _fmtOnContextMenu);
  document.addEventListener('click', function () { closeFmtDropdowns(); });
}

wireFormatting();
