// The note view: header selectors, tags, fields and their chart, the title field, word count
// and target, the read view, the toolbar's status, star, delete and read/edit buttons, and the
// status bar. Everything is redrawn from the model by drawMain.

var splitMode = false;

// The title the open note had before the first keystroke in its title field, until the next
// commit: {id, title} or null.
var prevTitle = null;

var STATUS_LABELS = {
  '': '',
  draft: '📝 Draft',
  review: '🔍 In Review',
  approved: '✅ Approved',
  deprecated: '🗄 Deprecated'
};
var STATUS_CSS = { draft: 'st-draft', review: 'st-review', approved: 'st-approved', deprecated: 'st-deprecated' };

// ---- Small DOM helpers ----------------------------------------------------------------------
function _show(el, shown, display) {
  if (el) el.style.display = shown ? (display || '') : 'none';
}

function _grouped(n) {
  return Number(n).toLocaleString();
}

function openNoteOrNull() {
  return active != null ? liveNote(active) : null;
}

// ---- The title field's binding to one note --------------------------------------------------
// The field records the id of the note it shows; everything that reads or writes it goes
// through that id, so a keystroke can never land on a note the field does not show.
function titleFieldValue(id) {
  var el = _byId('note-title');
  if (!el || !el.dataset || id == null || el.dataset.noteId !== String(id)) return null;
  return typeof el.value === 'string' ? el.value : null;
}

function setTitleField(id, text) {
  var el = _byId('note-title');
  if (!el || !el.dataset || el.dataset.noteId !== String(id)) return;
  el.value = text == null ? '' : String(text);
  fitTitleHeight(el);
}

function bindTitleField(note) {
  var el = _byId('note-title');
  if (!el || !el.dataset) return;
  if (!note) {
    el.dataset.noteId = '';
    el.value = '';
    return;
  }
  var same = el.dataset.noteId === note.id;
  // Typing is kept only while the field still shows the same note.
  if (!same || document.activeElement !== el) el.value = note.title || '';
  el.dataset.noteId = note.id;
}

// Fitted just before the next paint rather than at once: reading the height in the middle of a
// redraw lays out the whole page that redraw changed (an explorer of thousands of rows), and
// that forced layout is most of the time an open takes.
var _titleFitQueued = false;

function fitTitleHeight(el) {
  if (!el || !el.style) return;
  if (typeof requestAnimationFrame !== 'function') { _fitTitleNow(el); return; }
  if (_titleFitQueued) return;
  _titleFitQueued = true;
  requestAnimationFrame(function () {
    _titleFitQueued = false;
    _fitTitleNow(el);
  });
}

function _fitTitleNow(el) {
  el.style.height = 'auto';
  if (el.scrollHeight) el.style.height = el.scrollHeight + 'px';
}

// A title is one line: line breaks that arrive in it (pasted, dropped) become spaces, the caret
// keeping its place. A title read from a file name keeps whatever the name holds.
var TITLE_BREAKS = /\r\n|[\n\r\v\f\x85\u2028\u2029]/g;

function _titleOneLine(el) {
  var v = el.value;
  if (typeof v !== 'string' || v.search(TITLE_BREAKS) < 0) return;
  var caret = typeof el.selectionEnd === 'number' ? v.slice(0, el.selectionEnd).replace(TITLE_BREAKS, ' ').length : -1;
  el.value = v.replace(TITLE_BREAKS, ' ');
  if (caret >= 0 && el.setSelectionRange) el.setSelectionRange(caret, caret);
}

// Enter in the title inserts nothing: the caret goes to the start of the body.
function onTitleKeydown(e) {
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  var n = openNoteOrNull();
  if (!n || readMode || !TVE.sink || TVE._loadedNoteId !== n.id) return;
  TVE.anchor = TVE.head = 0;
  if (TVE.sink.focus) TVE.sink.focus();
  TVE._caretMoved(true, true);
}

function onTitleInput(e) {
  var el = e && e.target ? e.target : _byId('note-title');
  var id = el && el.dataset ? el.dataset.noteId : '';
  var n = id ? liveNote(id) : null;
  if (!n) return;
  _titleOneLine(el);
  if (prevTitle && prevTitle.id !== id) {
    // Another note's title edit was never committed: its links are renamed now, once.
    var other = liveNote(prevTitle.id);
    if (other && prevTitle.title && other.title && prevTitle.title !== other.title) {
      renameWikilinksAcrossVault(prevTitle.title, other.title);
    }
    prevTitle = null;
  }
  if (!prevTitle) prevTitle = { id: id, title: n.title };
  if (el.value !== n.title) keepFirstVersion(n);
  n.title = el.value;
  n.updatedAt = Date.now();
  save();
  try { drawSidebar(); } catch (err) { logError('drawSidebar error:', err); }
  drawTabs();
  fitTitleHeight(el);
  scheduleRightAfterTyping(true);
}

// ---- drawMain -------------------------------------------------------------------------------
var _READ_HIDDEN = ['wc', 'media-drops', 'fields-panel', 'stats-chart', 'img-panel',
  'aud-panel', 'type-row', 'fmt-toolbar', 'word-target-row', 'tv-editor-wrap'];

function drawMain() {
  var n = openNoteOrNull();
  var view = _byId('note-view');
  if (!n) {
    _show(_byId('welcome'), true);
    _show(view, false);
    bindTitleField(null);
    updateStatusBar(null);
    return;
  }
  _show(_byId('welcome'), false);
  _show(view, true);
  bindTitleField(n);
  // The read view leaves the hidden editor alone unless it already holds this note: a long note
  // would cost its whole editing DOM for nothing. Detached, it is no note's text; leaving the
  // read view loads it.
  if (!readMode || TVE._loadedNoteId === n.id) lpLoad(n.body || '');
  else TVE._loadedNoteId = null;
  var wcEl = _byId('wc');
  if (wcEl) wcEl.textContent = bodyWords(n.body, n.id) + ' words';
  var star = _byId('btn-star');
  if (star) star.textContent = starred.has(n.id) ? '★ Starred' : '☆ Star';
  var readBtn = _byId('btn-read-mode');
  if (readBtn) {
    readBtn.textContent = readMode ? '✏ Edit' : '📖 Read';
    readBtn.title = readMode ? 'Back to editing (Ctrl+E)' : 'Read view (Ctrl+E)';
  }
  _mark(readBtn, readMode);
  _mark(_byId('btn-split-mode'), splitMode);
  _READ_HIDDEN.forEach(function (id) { _show(_byId(id), !readMode); });
  _show(_byId('tags-wrap'), !readMode, 'flex');
  if (readMode) closeRefPane();
  updatePDFBtn();
  var render = _byId('note-render');
  if (readMode) drawReadView(n, render);
  else if (render) { _readFarStop(); _show(render, false); render.textContent = ''; }
  if (!readMode) {
    drawTypeRow(n);
    drawTags(n);
    drawFields(n);
    if (typeof drawImages === 'function') drawImages(n);
    if (typeof drawAudios === 'function') drawAudios(n);
  }
  // Read mode shows the title once: as the read view's heading.
  var title = _byId('note-title');
  if (title) {
    _show(title, !readMode);
    title.readOnly = !!readMode;
    fitTitleHeight(title);
  }
  updateStatusBar(n);
  if (!readMode) drawNewFeatures(n);
  // The selector must hold this note's status in read mode too, or a later change event would
  // write the previous note's value onto this one. The PDF viewer follows the note in both views.
  else { drawStatus(n); maybeReopenPDF(n); }
  if (typeof noteViewDrawn === 'function') noteViewDrawn(n);
}

function _mark(btn, onState) {
  if (btn && btn.classList) btn.classList.toggle('on', !!onState);
}

function drawReadView(n, render) {
  if (!render) return;
  _show(render, true);
  render.textContent = '';
  render.appendChild(el('h1', null, n.title || ''));
  var imgs = el('div', 'nv-read-images');
  imgs.innerHTML = renderImages(n);
  render.appendChild(imgs);
  var body = el('div', 'nv-read-body');
  render.appendChild(body);
  var id = n.id;
  var pieces = mdPieces(n.body || '');
  _readPieces = null;
  _readFarStop();
  if (!pieces) {
    // md's output comes sanitised.
    body.innerHTML = md(n.body || '', tidx());
    attachWL(render);
    attachCiteLinks(render);
    if (typeof highlightAnnotations === 'function') highlightAnnotations(render, n);
    hydrateNoteEmbeds(render);
    setTimeout(function () {
      if (active === id && readMode) renderMathAndMermaid(render);
    }, 80);
    return;
  }
  attachWL(render);
  _readFarStart(body);
  _drawReadPieces(render, body, n, pieces, function () {
    if (typeof highlightAnnotations === 'function') highlightAnnotations(render, n);
  });
}

// A long note's pieces, drawn a few each turn until READ_SLICE_MS is spent, the first at once;
// given up when the read view shows something else. The pending drawing, or null.
var READ_SLICE_MS = 16;
var _readPieces = null;

function _drawReadPieces(render, body, n, pieces, done) {
  var job = { at: 0 };
  _readPieces = job;
  var idx = tidx();
  var id = n.id;
  var step = function () {
    if (_readPieces !== job) return;
    if (active !== id || !readMode) { _readPieces = null; return; }
    var until = Date.now() + READ_SLICE_MS;
    do {
      var holder = document.createElement('div');
      // md's output comes sanitised.
      holder.innerHTML = md(pieces[job.at++], idx);
      attachWLParts(holder);
      hydrateNoteEmbeds(holder);
      // Math and diagrams are set piece by piece, once in the page: a walk of the whole view
      // would stop the page for as long as the pieces spared it. A piece with neither is not
      // walked at all: the walk touches every node, and 100,000 links made that much garbage.
      var typeset = _readPieceTypesets(holder);
      var moved = mdAppendPiece(body, holder);
      if (typeset) moved.forEach(renderMathAndMermaid);
      _readFarWatch(moved);
    } while (job.at < pieces.length && Date.now() < until);
    if (job.at < pieces.length) { setTimeout(step, 0); return; }
    _readPieces = null;
    done();
  };
  step();
}

// A long read view lays out only the blocks near the view. Each update of the page in WebKit
// otherwise costs as much as everything laid out so far: near the end of 100,000 links, 150 ms
// after every slice. A block is laid out when drawn; once it is out of the view by a screen it
// keeps the height it had and its contents are skipped, until it comes near again. Only blocks
// whose containment changes nothing else are skipped: paragraphs and headings (their margins
// still collapse with their neighbours'), without media whose size comes later.
var READ_NEAR_MARGIN = '100% 0px';
var _READ_FAR_TAGS = { P: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1 };
var _readFar = null;
// Watches the read body's width: the heights kept are those of the width they were laid out at.
var _readFarSizer = null;
var _readFarJob = null;
var _readFarBody = null;

function _readFarStop() {
  if (_readFar) _readFar.disconnect();
  if (_readFarSizer) _readFarSizer.disconnect();
  _readFar = _readFarSizer = _readFarJob = _readFarBody = null;
}

// The look changed (font, line height, custom CSS): the heights kept are those of the old look.
function readViewRestyled() {
  if (_readFar && _readFarBody && _readFarBody.isConnected) _readFarRemeasure(_readFarBody);
}

function _readFarStart(body) {
  _readFarStop();
  var root = _byId('editor-scroll');
  if (typeof IntersectionObserver !== 'function' || !root) return;
  _readFar = new IntersectionObserver(_readFarSeen, { root: root, rootMargin: READ_NEAR_MARGIN });
  _readFarBody = body;
  if (typeof ResizeObserver !== 'function') return;
  var width = null;
  _readFarSizer = new ResizeObserver(function (entries) {
    var w = entries[entries.length - 1].contentRect.width;
    if (width !== null && w !== width) _readFarRemeasure(body);
    width = w;
  });
  _readFarSizer.observe(body);
}

// Lays the skipped blocks out again at the new width, a slice of them each turn, and keeps their
// new heights; blocks that came near meanwhile are left to the observer.
function _readFarRemeasure(body) {
  var job = _readFarJob = {};
  var list = Array.prototype.slice.call(body.querySelectorAll('.nv-far'));
  var at = 0;
  var step = function () {
    if (_readFarJob !== job) return;
    var until = Date.now() + READ_SLICE_MS;
    while (at < list.length && Date.now() < until) {
      var batch = list.slice(at, at += 50).filter(function (e) { return e.classList.contains('nv-far'); });
      batch.forEach(function (e) { e.classList.remove('nv-far'); });
      var hs = batch.map(function (e) { return e.getBoundingClientRect().height; });
      batch.forEach(function (e, i) { _readFarSkip(e, hs[i]); });
    }
    if (at < list.length) setTimeout(step, 0);
    else _readFarJob = null;
  };
  step();
}

// The blocks among `moved` (a piece's elements as they joined the view) that may be skipped.
function _readFarWatch(moved) {
  if (!_readFar) return;
  for (var i = 0; i < moved.length; i++) {
    var e = moved[i];
    if (e.classList.contains('fold-body')) { _readFarWatch(e.children); continue; }
    if (_READ_FAR_TAGS[e.tagName] && !e.querySelector('img, iframe, video, audio, object, embed, canvas, svg')) _readFar.observe(e);
  }
}

function _readFarSeen(entries) {
  entries.forEach(function (en) {
    var e = en.target, far = e.classList.contains('nv-far');
    if (en.isIntersecting) {
      if (far) _readFarLeave(e);
    } else if (!far && en.boundingClientRect.height > 0) {
      // Measured as it was last laid out: a hidden block (a folded section) keeps what it had.
      _readFarSkip(e, en.boundingClientRect.height);
    }
  });
}

// Skips a block's contents, standing `h` px tall (a block measured at 0 keeps its last height).
function _readFarSkip(e, h) {
  if (h > 0) e.style.setProperty('contain-intrinsic-height', h + 'px');
  e.classList.add('nv-far');
}

function _readFarLeave(e) {
  e.classList.remove('nv-far');
  e.style.removeProperty('contain-intrinsic-height');
  if (!e.getAttribute('style')) e.removeAttribute('style');
  if (!e.classList.length) e.removeAttribute('class');
}

// Whether renderMathAndMermaid could change anything in a drawn piece: a formula's opener in its
// text, or code or a diagram.
function _readPieceTypesets(holder) {
  if (typeof MATH_OPENER === 'undefined' || MATH_OPENER.test(holder.textContent)) return true;
  return holder.querySelector('pre > code, div.mermaid') !== null;
}

// Whether a long note's read view is still being drawn.
function readViewPending() {
  return _readPieces !== null;
}

// ---- Type row: badge, template, type and folder selectors -----------------------------------
function typeOf(n) {
  return n && hasOwn(TYPES, n.type) ? TYPES[n.type] : TYPES.note;
}

function _option(sel, value, label, selected) {
  var o = document.createElement('option');
  o.value = value;
  o.textContent = label;
  if (selected) o.selected = true;
  sel.appendChild(o);
  return o;
}

function drawTypeRow(n) {
  var row = _byId('type-row');
  if (!row) return;
  row.textContent = '';
  var t = typeOf(n);
  var badge = el('span', 'type-badge', t.label);
  badge.style.color = t.color;
  badge.style.background = t.bg;
  row.appendChild(badge);

  var tpls = allTpls(n.type);
  if (tpls.length > 1) {
    var tplSel = el('select', 'nv-sel');
    tplSel.id = 'tpl-sel';
    _option(tplSel, '', 'Template…', !n.tplId);
    tpls.forEach(function (tp) { _option(tplSel, tp.id, tp.name, tp.id === n.tplId); });
    tplSel.addEventListener('change', function () { chooseTemplate(n.id, tplSel.value); });
    row.appendChild(tplSel);
  }

  var typeSel = el('select', 'nv-sel');
  typeSel.id = 'type-sel';
  var vis = visibleTypes();
  var keys = Object.keys(vis);
  if (keys.indexOf(n.type) < 0 && hasOwn(TYPES, n.type)) keys.push(n.type);
  keys.forEach(function (k) { _option(typeSel, k, TYPES[k].label, k === n.type); });
  typeSel.addEventListener('change', function () {
    var note = liveNote(n.id);
    if (!note || !hasOwn(TYPES, typeSel.value)) return;
    note.type = typeSel.value;
    note.updatedAt = Date.now();
    save();
    drawMain();
    drawSidebar();
  });
  row.appendChild(typeSel);

  var folderSel = el('select', 'nv-sel');
  folderSel.id = 'folder-sel';
  var current = typeof n.folder === 'string' ? n.folder.trim() : '';
  _option(folderSel, '', '📄 No folder', current === '');
  folderNames().forEach(function (f) { _option(folderSel, 'f:' + f, f, f === current); });
  _option(folderSel, 'new', '📁 New folder…', false);
  folderSel.addEventListener('change', function () { chooseFolder(n.id, folderSel.value); });
  row.appendChild(folderSel);
}

function chooseTemplate(id, tplId) {
  var n = liveNote(id);
  if (!n || !tplId) return;
  var tpl = allTpls(n.type).filter(function (t) { return t.id === tplId; })[0];
  if (!tpl) return;
  n.fields = copyFields(tpl.fields);
  n.tplId = tpl.id;
  n.updatedAt = Date.now();
  save();
  redraw();
}

function chooseFolder(id, value) {
  var n = liveNote(id);
  if (!n) return;
  if (value === 'new') {
    showFolderInput('', function (text) {
      var note = liveNote(id);
      if (!note) return;
      note.folder = String(text == null ? '' : text).trim();
      note.updatedAt = Date.now();
      save();
      drawSidebar();
      drawMain();
    });
    // The selector shows the note's real folder until the dialog is answered.
    drawTypeRow(n);
    return;
  }
  n.folder = value.indexOf('f:') === 0 ? value.slice(2) : '';
  n.updatedAt = Date.now();
  save();
  drawSidebar();
  updateStatusBar(n);
}

// ---- Tags -----------------------------------------------------------------------------------
function drawTags(n) {
  var chips = _byId('tag-chips');
  if (chips) {
    chips.textContent = '';
    (n.tags || []).forEach(function (tag) {
      var chip = el('span', 'tag-chip', tag);
      var x = el('button', 'tag-x', '×');
      x.type = 'button';
      x.addEventListener('click', function () { removeTag(n.id, tag); });
      chip.appendChild(x);
      chips.appendChild(chip);
    });
  }
  var list = _byId('tag-suggestions');
  if (list) {
    list.textContent = '';
    list.dataset.filled = '';
    // Filled when the tag input is used: a vault's thousands of tags are no part of an open.
    var inp = _byId('tag-inp');
    if (inp && document.activeElement === inp) fillTagSuggestions();
  }
}

function fillTagSuggestions() {
  var list = _byId('tag-suggestions'), n = openNoteOrNull();
  if (!list || !n || list.dataset.filled === '1') return;
  list.dataset.filled = '1';
  var own = new Set(n.tags || []);
  vaultTags().forEach(function (t) {
    if (own.has(t)) return;
    var o = document.createElement('option');
    o.value = t;
    list.appendChild(o);
  });
}

function removeTag(id, tag) {
  var n = liveNote(id);
  if (!n || !Array.isArray(n.tags)) return;
  n.tags = n.tags.filter(function (t) { return t !== tag; });
  n.updatedAt = Date.now();
  save();
  redraw();
}

function onTagKeydown(e) {
  if (e.key !== 'Enter' && e.key !== ',') return;
  // A key that ends or steps an input-method composition is not tag input.
  if (e.isComposing || e.keyCode === 229) return;
  var n = openNoteOrNull();
  if (!n) return;
  e.preventDefault();
  var inp = e.target;
  var text = String(inp.value || '').replace(',', '').trim();
  if (!text) return;
  if (!Array.isArray(n.tags)) n.tags = [];
  if (n.tags.indexOf(text) < 0) n.tags.push(text);
  n.updatedAt = Date.now();
  save();
  redraw();
  inp.value = '';
  requestAnimationFrame(function () { inp.focus(); });
}

// ---- Fields and chart -----------------------------------------------------------------------
function drawFields(n) {
  var panel = _byId('fields-panel');
  if (!panel) return;
  panel.textContent = '';
  var id = n.id;
  var fields = Array.isArray(n.fields) ? n.fields : [];
  if (fields.length) {
    var box = el('div', 'fields-box');
    fields.forEach(function (f, i) {
      var row = el('div', 'field-row');
      var label = el('input', 'field-label');
      label.type = 'text';
      label.value = f.label == null ? '' : String(f.label);
      label.placeholder = f.kind === 'relationship' ? 'Relationship' : 'Label';
      label.addEventListener('input', function () { setField(id, i, 'label', label.value); });
      row.appendChild(label);
      if (f.kind === 'relationship') {
        var sel = el('select', 'field-rel');
        Object.keys(REL_DEFS).forEach(function (k) { _option(sel, k, REL_DEFS[k].label, k === f.value); });
        sel.addEventListener('change', function () { setField(id, i, 'value', sel.value); });
        row.appendChild(sel);
        var target = el('input', 'field-target');
        target.type = 'text';
        target.placeholder = 'Target note';
        target.value = f.target == null ? '' : String(f.target);
        target.addEventListener('input', function () { setField(id, i, 'target', target.value); });
        row.appendChild(target);
      } else {
        var val = el('input', 'field-value');
        val.type = f.kind === 'number' ? 'number' : 'text';
        val.placeholder = '—';
        val.value = f.value == null ? '' : String(f.value);
        val.addEventListener('input', function () { setField(id, i, 'value', val.value); });
        row.appendChild(val);
      }
      var x = el('button', 'field-x', '×');
      x.type = 'button';
      x.addEventListener('click', function () { removeField(id, i); });
      row.appendChild(x);
      box.appendChild(row);
    });
    panel.appendChild(box);
  }
  var btns = el('div', 'field-btns');
  [['+ Text field', 'text'], ['+ Number', 'number']].forEach(function (b) {
    var btn = el('button', 'field-add', b[0]);
    btn.type = 'button';
    btn.addEventListener('click', function () { addField(id, b[1]); });
    btns.appendChild(btn);
  });
  var rel = el('button', 'field-add', '+ Relationship');
  rel.type = 'button';
  rel.title = 'Opens the Relationships panel in the sidebar — a real link to another note, not a text field';
  rel.addEventListener('click', function () {
    showRightTab('links');
    setTimeout(function () {
      var who = _byId('rel-add-who');
      if (!who) return;
      if (who.scrollIntoView) who.scrollIntoView({ behavior: 'smooth', block: 'center' });
      who.focus();
    }, 50);
  });
  btns.appendChild(rel);
  panel.appendChild(btns);
  drawStats(getStats(n));
}

function setField(id, i, prop, value) {
  var n = liveNote(id);
  if (!n || !Array.isArray(n.fields) || !n.fields[i]) return;
  n.fields[i][prop] = value;
  n.updatedAt = Date.now();
  save([id]);
}

function removeField(id, i) {
  var n = liveNote(id);
  if (!n || !Array.isArray(n.fields)) return;
  n.fields.splice(i, 1);
  n.updatedAt = Date.now();
  save([id]);
  drawMain();
}

function addField(id, kind) {
  var n = liveNote(id);
  if (!n) return;
  if (!Array.isArray(n.fields)) n.fields = [];
  n.fields.push(fld('Field', kind, ''));
  n.updatedAt = Date.now();
  save([id]);
  drawMain();
}

// Bar geometry of the fields chart: null below two values.
function statsBars(fields) {
  if (!Array.isArray(fields) || fields.length < 2) return null;
  var values = fields.map(function (f) { return Number(f.value); });
  var max = Math.max.apply(null, values.concat([1]));
  var w = Math.min(24, Math.floor(210 / fields.length));
  return fields.map(function (f, i) {
    var h = Math.round(values[i] / max * 70);
    var x = 5 + i * (w + 3);
    return { x: x, y: 70 - h, w: w, h: h, cx: x + w / 2, label: String(f.label == null ? '' : f.label).slice(0, 6),
      value: values[i], labelY: 84, valueY: 68 - h };
  });
}

function drawStats(fields) {
  var chart = _byId('stats-chart');
  if (!chart) return;
  chart.textContent = '';
  var bars = statsBars(fields);
  if (!bars || !document.createElementNS) return;
  var svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '220');
  svg.setAttribute('height', '90');
  svg.setAttribute('viewBox', '0 0 220 90');
  bars.forEach(function (b) {
    var r = document.createElementNS(SVG_NS, 'rect');
    [['x', b.x], ['y', b.y], ['width', b.w], ['height', b.h], ['rx', 2], ['fill', '#E09D2A'], ['opacity', 0.75]]
      .forEach(function (a) { r.setAttribute(a[0], String(a[1])); });
    svg.appendChild(r);
    [[b.label, b.labelY, '#C8A86A'], [String(b.value), b.valueY, '#E09D2A']].forEach(function (t) {
      var tx = document.createElementNS(SVG_NS, 'text');
      tx.setAttribute('x', String(b.cx));
      tx.setAttribute('y', String(t[1]));
      tx.setAttribute('font-size', '8');
      tx.setAttribute('fill', t[2]);
      tx.setAttribute('text-anchor', 'middle');
      tx.textContent = t[0];
      svg.appendChild(tx);
    });
  });
  chart.appendChild(svg);
}

// ---- Status, word target, badges, images ----------------------------------------------------
function drawNewFeatures(n) {
  drawStatus(n);
  drawWordTarget(n);
  updatePDFBtn();
  maybeReopenPDF(n);
}

function drawStatus(n) {
  var sel = _byId('note-status-sel');
  if (!sel) return;
  var v = n && hasOwn(STATUS_LABELS, n.status) ? n.status : '';
  sel.value = v;
  sel.dataset.noteId = n ? n.id : '';
}

function onStatusChange(e) {
  var sel = e.target;
  var n = openNoteOrNull();
  // The selector is bound to the note it was drawn for.
  if (!n || sel.dataset.noteId !== n.id) return;
  var v = hasOwn(STATUS_LABELS, sel.value) ? sel.value : '';
  n.status = v;
  n.updatedAt = Date.now();
  save();
  drawSidebar();
  if (v) logActivity('set status to ' + STATUS_LABELS[v], n.id);
}

function statusBadgeHtml(status) {
  if (typeof status !== 'string' || status === '' || !hasOwn(STATUS_CSS, status)) return '';
  return '<span class="status-badge ' + STATUS_CSS[status] + '">' + esc(STATUS_LABELS[status]) + '</span>';
}

function drawWordTarget(n) {
  var inp = _byId('wt-inp');
  var target = n && Number(n.wordTarget) > 0 ? Math.floor(Number(n.wordTarget)) : 0;
  if (inp && document.activeElement !== inp) inp.value = target > 0 ? String(target) : '';
  var bar = _byId('wt-bar'), pct = _byId('wt-pct'), label = _byId('wt-label'), track = _byId('wt-track');
  if (target <= 0) {
    [track, pct, label].forEach(function (el) { _show(el, false); });
    return;
  }
  var words = bodyWords(n.body, n.id);
  var p = Math.min(100, Math.round(words / target * 100));
  [track, pct, label].forEach(function (el) { _show(el, true); });
  if (bar) {
    bar.style.width = p + '%';
    bar.classList.toggle('done', p >= 100);
  }
  if (pct) pct.textContent = p + '%';
  if (label) label.textContent = _grouped(words) + ' / ' + _grouped(target) + ' words';
}

function onWordTargetChange(e) {
  var n = openNoteOrNull();
  if (!n) return;
  var v = parseInt(e.target.value, 10);
  n.wordTarget = isFinite(v) && v > 0 ? v : 0;
  n.updatedAt = Date.now();
  save();
  drawWordTarget(n);
}

// ---- Status bar -----------------------------------------------------------------------------
// Incoming links, from the vault's index (noteindex.js).
function backlinkNotes(n) {
  return notesLinkingTo(slug(n.title), n.id);
}

// What the view derives from a body (words, outline, suggestion words), kept for the last few
// bodies: switching back to a large note recomputes nothing while its body is the same string.
// A body given with its note's id replaces that note's older one: typing in a large note would
// otherwise keep its last few whole texts.
var _BODY_MEMO_SIZE = 4;
var _bodyMemos = Object.create(null);

function perBody(what, body, compute, noteId) {
  var list = _bodyMemos[what] || (_bodyMemos[what] = []);
  for (var i = 0; i < list.length; i++) {
    if (list[i].body === body) {
      var hit = list[i];
      if (i > 0) { list.splice(i, 1); list.unshift(hit); }
      return hit.value;
    }
  }
  var value = compute(body);
  if (noteId != null) {
    for (var k = list.length - 1; k >= 0; k--) if (list[k].noteId === noteId) list.splice(k, 1);
  }
  list.unshift({ body: body, value: value, noteId: noteId });
  if (list.length > _BODY_MEMO_SIZE) list.length = _BODY_MEMO_SIZE;
  return value;
}

function bodyWords(body, noteId) {
  if (_typed.body === body && typeof body === 'string') return _typed.words;
  return perBody('wc', body, wc, noteId);
}

// ---- Counts that follow typing --------------------------------------------------------------
// The open note's word count follows each change by the words around the change only, so a
// keystroke in a large note costs what it costs in a small one. The counts on show are written
// once a frame; the right panel's links, outline and suggestions once typing pauses.
var TYPING_PAUSE_MS = 300;
var _typed = { id: null, body: null, words: 0 };
var _typedFrame = false;

function _isBlank(c) { return /\s/.test(c); }

// The word count of text after `ch` ({at, cut, len}) changed `from` into it, given from's count.
function wordsAfterChange(words, from, text, ch) {
  var l = ch.at, r = ch.at + ch.len;
  while (l > 0 && !_isBlank(text.charAt(l - 1))) l--;
  while (r < text.length && !_isBlank(text.charAt(r))) r++;
  return words - wc(from.slice(l, r - ch.len + ch.cut)) + wc(text.slice(l, r));
}

function _typedWords(id, body) {
  var t = _typed;
  if (t.body === body && t.id === id) return t.words;
  var c = TVE._lastChange;
  var words;
  if (t.id === id && typeof t.body === 'string') {
    var ch = c && c.to === body && c.from === t.body ? c : _tveDiff(t.body, body);
    words = wordsAfterChange(t.words, t.body, body, ch);
  } else {
    words = perBody('wc', body, wc, id);
  }
  _typed = { id: id, body: body, words: words };
  return words;
}

// Called by the editor after each change of the open note's body.
function noteTyped(n) {
  if (!n || typeof n.body !== 'string') return;
  _typedWords(n.id, n.body);
  if (typeof requestAnimationFrame !== 'function') drawTypedCounts();
  else if (!_typedFrame) {
    _typedFrame = true;
    requestAnimationFrame(function () {
      _typedFrame = false;
      drawTypedCounts();
    });
  }
  scheduleRightAfterTyping();
}

function drawTypedCounts() {
  var n = openNoteOrNull();
  if (!n || readMode || typeof n.body !== 'string') return;
  var words = _typedWords(n.id, n.body);
  var wcEl = _byId('wc'), sw = _byId('sb-words'), sc = _byId('sb-chars');
  if (wcEl) wcEl.textContent = words + ' words';
  if (sw) sw.textContent = _grouped(words) + ' words';
  if (sc) sc.textContent = _grouped(n.body.length) + ' characters';
  drawWordTarget(n);
}

function updateStatusBar(n) {
  var words = _byId('sb-words'), chars = _byId('sb-chars'), bl = _byId('sb-backlinks'), badge = _byId('sb-folder-badge');
  if (!n) {
    if (words) words.textContent = '0 words';
    if (chars) chars.textContent = '0 characters';
    if (bl) bl.textContent = '0 backlinks';
    if (badge) {
      badge.textContent = '';
      badge.title = '';
      badge.dataset.noteId = '';
      if (badge.previousElementSibling) _show(badge.previousElementSibling, false);
    }
    return;
  }
  var body = n.body || '';
  if (words) words.textContent = _grouped(bodyWords(body, n.id)) + ' words';
  if (chars) chars.textContent = _grouped(body.length) + ' characters';
  var count = backlinkNotes(n).length;
  if (bl) bl.textContent = count + (count === 1 ? ' backlink' : ' backlinks');
  if (badge) {
    var f = typeof n.folder === 'string' ? n.folder : '';
    badge.textContent = f ? '📁 ' + f : '';
    badge.title = f ? 'Click to remove from folder' : '';
    badge.dataset.noteId = f ? n.id : '';
    var dot = badge.previousElementSibling;
    if (dot && dot.classList && dot.classList.contains('sb-dot')) _show(dot, !!f);
  }
}

function onFolderBadgeClick(e) {
  var n = liveNote(e.currentTarget.dataset.noteId);
  if (!n || n.id !== active) return;
  n.folder = '';
  save();
  drawSidebar();
  updateStatusBar(n);
}

// ---- Toolbar buttons ------------------------------------------------------------------------
function toggleReadMode() {
  flush();
  readMode = !readMode;
  redraw();
  if (!readMode) focusEditorSoon();
}

function leaveReadMode() {
  if (!readMode) return;
  flush();
  readMode = false;
  redraw();
  focusEditorSoon();
}

function focusEditorSoon() {
  setTimeout(function () {
    var sink = _byId('tve-sink');
    if (sink && sink.focus) sink.focus();
  }, 30);
}

function wireNoteView() {
  on('note-title', 'input', onTitleInput);
  on('note-title', 'keydown', onTitleKeydown);
  on('tag-inp', 'keydown', onTagKeydown);
  on('tag-inp', 'focus', fillTagSuggestions);
  on('note-status-sel', 'change', onStatusChange);
  on('wt-inp', 'change', onWordTargetChange);
  on('sb-folder-badge', 'click', onFolderBadgeClick);
  on('btn-read-mode', 'click', toggleReadMode);
  on('btn-edit-mode', 'click', leaveReadMode);
  on('btn-star', 'click', function () { toggleStar(active); });
  on('btn-del', 'click', function () { if (active != null && liveNote(active)) deleteNote(active); });
}
