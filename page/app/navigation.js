// Moving between notes: openNote (the one way any part of the page opens a note), back and
// forward, the tab bar, the split and reference panes, and the page-wide keyboard shortcuts.
// None of this state is saved: a reload starts over.

var NAV_HISTORY_MAX = 50;
var _navHistory = [];   // note ids, oldest first
var _navFuture = [];    // note ids for going forward, last pushed first out
var _navSkip = false;   // true only while back or forward opens a note
var tabs = [];          // {id: 'tab-…', noteId}
var activeTabId = null;
var splitTimer = null;
var refNoteId = null;

function _openIsLive() {
  return active != null && !!liveNote(active);
}

// Every clip, on any note: the elements live in _audios, not in the panel.
function pauseNoteAudio() {
  pauseOtherAudios(null);
}

// ---- openNote and history -------------------------------------------------------------------
function openNote(id, newTab) {
  // A stale id (a reference pane or history entry whose note is gone) opens nothing.
  if (id == null || !liveNote(id)) return;
  pauseNoteAudio();
  if (!_navSkip && _openIsLive() && active !== id) {
    _navHistory.push(active);
    while (_navHistory.length > NAV_HISTORY_MAX) _navHistory.shift();
    _navFuture.length = 0;
  }
  if (newTab || tabs.length === 0) {
    openTab(id);
    // Opened in a tab of its own, the note is as much opened as in the shown one.
    if (active === id && liveNote(id)) logActivity('opened', id, liveNote(id).title);
  } else {
    flush();
    var shown = tabById(activeTabId);
    if (shown) shown.noteId = id;
    active = id;
    logActivity('opened', id, liveNote(id).title);
    redraw();
    drawTabs();
  }
  _updateNavBtns();
}

// Opens the note a wiki link resolved to. A heading link ("Note#Heading") then shows its heading
// once the view is drawn, after the editor's own scroll to the top of a newly loaded note.
function openLinkTarget(id, target, newTab) {
  openNote(id, newTab);
  var heading = linkHeading(target);
  if (!heading || active !== id) return;
  requestAnimationFrame(function () { if (active === id) revealHeading(heading); });
}

var REVEAL_MARGIN_PX = 16;

// Scrolls the open note's view (read view or editor) to its first heading of that text, letter
// case and outer blanks aside; without one, to the top. True when there was one.
function revealHeading(heading) {
  var sc = _byId('editor-scroll');
  if (!sc) return false;
  var want = slug(heading);
  var at = readMode ? _readViewHeading(want) : _editorHeading(want);
  if (!at) { sc.scrollTop = 0; return false; }
  sc.scrollTop += at.getBoundingClientRect().top - sc.getBoundingClientRect().top - REVEAL_MARGIN_PX;
  return true;
}

function _readViewHeading(want) {
  var body = document.querySelector('#note-render .nv-read-body');
  var hs = body ? body.querySelectorAll('h1, h2, h3, h4, h5, h6') : [];
  for (var i = 0; i < hs.length; i++) if (slug(hs[i].textContent) === want) return hs[i];
  return null;
}

// The editor's heading line: the caret goes to its start, and its element is what to show.
function _editorHeading(want) {
  if (TVE._loadedNoteId !== active || !TVE.display) return null;
  var w = TVE._walk(TVE.doc), line = headingLineOf(w.lines, w.kinds, want);
  if (line < 0) return null;
  TVE.anchor = TVE.head = TVE._lineStarts()[line];
  TVE._caretMoved(true, false);
  return TVE._lineEl(line);
}

// The first line that is a heading of the slug `want` outside code, or -1. `kinds` are the
// editor's line kinds ('code' and 'fence' lines are no headings).
function headingLineOf(lines, kinds, want) {
  for (var i = 0; i < lines.length; i++) {
    if (kinds && (kinds[i] === 'code' || kinds[i] === 'fence')) continue;
    var m = /^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/.exec(lines[i].replace(/\r$/, ''));
    if (m && slug(m[1]) === want) return i;
  }
  return -1;
}

// Takes the newest id of `list` that can still be opened, dropping the ones that cannot.
function _takeLive(list) {
  while (list.length) {
    var id = list.pop();
    if (liveNote(id) && id !== active) return id;
  }
  return null;
}

function _liveCount(list) {
  return list.filter(function (id) { return id !== active && !!liveNote(id); }).length;
}

function navBack() {
  _navStep(_navHistory, _navFuture);
}

function navForward() {
  _navStep(_navFuture, _navHistory);
}

function _navStep(from, to) {
  var id = _takeLive(from);
  if (id !== null) {
    if (_openIsLive()) to.push(active);
    _navSkip = true;
    try { openNote(id); } finally { _navSkip = false; }
  }
  _updateNavBtns();
}

function _updateNavBtns() {
  [['btn-nav-back', _navHistory], ['btn-nav-forward', _navFuture]].forEach(function (b) {
    var btn = _byId(b[0]);
    if (!btn) return;
    var none = _liveCount(b[1]) === 0;
    btn.disabled = none;
    btn.style.opacity = none ? '0.35' : '1';
  });
}

// ---- Tabs -----------------------------------------------------------------------------------
function tabById(tabId) {
  for (var i = 0; i < tabs.length; i++) if (tabs[i].id === tabId) return tabs[i];
  return null;
}

// The tab shown after closing tabs[index] while it is shown: its right neighbour, else its left one.
function tabAfterClose(list, index) {
  if (index + 1 < list.length) return list[index + 1];
  if (index - 1 >= 0) return list[index - 1];
  return null;
}

function openTab(noteId, background) {
  for (var i = 0; i < tabs.length; i++) {
    if (tabs[i].noteId === noteId) {
      if (!background) setActiveTab(tabs[i].id);
      return;
    }
  }
  var t = { id: 'tab-' + uid(), noteId: noteId };
  tabs.push(t);
  if (background) drawTabs();
  else setActiveTab(t.id);
}

function setActiveTab(tabId) {
  flush();
  activeTabId = tabId;
  var t = tabById(tabId);
  if (t) {
    active = t.noteId;
    readMode = false;
    if (splitMode) exitSplit();
    redraw();
  }
  drawTabs();
  _updateNavBtns();
}

function closeTab(tabId, e) {
  if (e && e.stopPropagation) e.stopPropagation();
  var i = -1;
  for (var k = 0; k < tabs.length; k++) if (tabs[k].id === tabId) { i = k; break; }
  if (i < 0) return;
  if (tabId !== activeTabId) {
    tabs.splice(i, 1);
    drawTabs();
    return;
  }
  var next = tabAfterClose(tabs, i);
  tabs.splice(i, 1);
  if (next) {
    setActiveTab(next.id);
    return;
  }
  // Leaving the last note commits it too, or its title edit never renames its links.
  flush();
  activeTabId = null;
  active = null;
  drawTabs();
  redraw();
  _updateNavBtns();
}

// The shown tab names the open note, whatever made it the open one (a new note, a deletion, a
// create command): each redraw of the workspace brings the tab bar in line with it.
function syncShownTab() {
  var n = active != null ? liveNote(active) : null;
  var shown = tabById(activeTabId);
  if (n && !(shown && shown.noteId === active)) {
    if (shown) shown.noteId = active;
    else {
      var t = null;
      for (var i = 0; i < tabs.length && !t; i++) if (tabs[i].noteId === active) t = tabs[i];
      if (!t) { t = { id: 'tab-' + uid(), noteId: active }; tabs.push(t); }
      activeTabId = t.id;
    }
  }
  drawTabs();
}

function drawTabs() {
  var bar = _byId('tabs-list');
  if (!bar) return;
  bar.textContent = '';
  tabs.forEach(function (t) {
    var n = liveNote(t.noteId);
    var title = n && n.title ? n.title : 'Untitled';
    var item = el('div', 'tab-item' + (t.id === activeTabId ? ' active' : ''));
    item.dataset.tabId = t.id;
    item.title = title;
    var hex = el('span', 'hex-dot');
    hex.style.background = typeOf(n).color;
    item.appendChild(hex);
    item.appendChild(el('span', 'tab-title', title));
    var x = el('button', 'tab-close', '×');
    x.type = 'button';
    x.title = 'Close tab';
    x.addEventListener('click', function (e) { closeTab(t.id, e); });
    item.appendChild(x);
    item.addEventListener('click', function () { setActiveTab(t.id); });
    item.addEventListener('mousedown', function (e) {
      if (e.button !== 1) return;
      e.preventDefault();
      closeTab(t.id, e);
    });
    bar.appendChild(item);
  });
}

function newTab() {
  flush();
  var n = mkNote('');
  openTab(n.id);
  setTimeout(function () {
    var el = _byId('note-title');
    if (el) el.focus();
  }, 20);
}

// ---- Split pane -----------------------------------------------------------------------------
function clampWidth(w, max, min) {
  return Math.max(min, Math.min(max, w));
}

function onSplitButton() {
  if (splitMode) { exitSplit(); return; }
  flush();
  readMode = false;
  enterSplit();
  drawMain();
}

function enterSplit() {
  splitMode = true;
  var wrap = _byId('split-wrap');
  if (wrap) wrap.classList.add('split');
  _mark(_byId('btn-split-mode'), true);
  _mark(_byId('btn-read-mode'), false);
  updateSplitRender();
}

function exitSplit() {
  splitMode = false;
  var wrap = _byId('split-wrap');
  if (wrap) wrap.classList.remove('split');
  _mark(_byId('btn-split-mode'), false);
}

function updateSplitRender() {
  var n = openNoteOrNull();
  var el = _byId('split-render');
  if (!splitMode || !n || !el) return;
  el.innerHTML = renderImages(n) + md(n.body || '', tidx());
  attachWL(el);
  attachCiteLinks(el);
  hydrateNoteEmbeds(el);
  setTimeout(function () { if (splitMode) renderMathAndMermaid(el); }, 80);
}

function onDocumentInput(e) {
  if (!splitMode) return;
  var t = e.target;
  var container = _byId('tve-container');
  var inEditor = t && (t.id === 'tve-sink' || (container && container.contains && container.contains(t)));
  if (!inEditor) return;
  clearTimeout(splitTimer);
  splitTimer = setTimeout(updateSplitRender, 300);
}

// A drag handle: onMove(startWidth, dx) sets the width; the page allows no text selection meanwhile.
function makePaneDivider(handleId, widthOf, onMove) {
  on(handleId, 'mousedown', function (e) {
    e.preventDefault();
    var startX = e.clientX, startW = widthOf() || 400;
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    var move = function (ev) { onMove(startW, ev.clientX - startX); };
    var up = function () {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}

function wirePaneDividers() {
  makePaneDivider('split-divider', function () {
    var w = _byId('tv-editor-wrap');
    return w ? w.offsetWidth : 0;
  }, function (startW, dx) {
    var w = _byId('tv-editor-wrap'), wrap = _byId('split-wrap');
    if (!w || !wrap) return;
    w.style.width = clampWidth(startW + dx, wrap.offsetWidth - 200, 200) + 'px';
    w.style.flex = 'none';
  });
  makePaneDivider('ref-pane-divider', function () {
    var p = _byId('ref-pane');
    return p ? p.offsetWidth : 0;
  }, function (startW, dx) {
    var p = _byId('ref-pane'), wrap = _byId('ref-pane-wrap');
    if (!p || !wrap) return;
    p.style.width = clampWidth(startW - dx, wrap.offsetWidth - 300, 200) + 'px';
    p.style.flexShrink = '0';
  });
}

// ---- Reference pane -------------------------------------------------------------------------
function _refPaneVisible() {
  var p = _byId('ref-pane');
  return !!p && p.style.display === 'flex';
}

function _showRefPaneFrame() {
  var p = _byId('ref-pane'), wrap = _byId('ref-pane-wrap');
  if (p) p.style.display = 'flex';
  if (wrap) wrap.classList.add('has-ref');
  _mark(_byId('btn-ref-pane'), true);
}

function openRefPane(noteId) {
  refNoteId = noteId;
  var n = liveNote(noteId);
  if (!n) return;
  _showRefPaneFrame();
  var title = _byId('ref-pane-title');
  if (title) title.textContent = n.title || 'Untitled';
  renderRefPane(noteId);
}

function renderRefPane(noteId) {
  var body = _byId('ref-pane-body');
  if (!body) return;
  body.textContent = '';
  var n = liveNote(noteId);
  if (!n) {
    body.appendChild(el('p', 'ref-missing', 'Note not found.'));
    return;
  }
  body.appendChild(el('h1', null, n.title || ''));
  var content = el('div', 'ref-body');
  content.innerHTML = md(n.body || '', tidx());
  body.appendChild(content);
  attachWL(body);
  hydrateNoteEmbeds(body);
  setTimeout(function () { renderMathAndMermaid(body); }, 80);
}

function closeRefPane() {
  refNoteId = null;
  var p = _byId('ref-pane'), wrap = _byId('ref-pane-wrap');
  if (p) p.style.display = 'none';
  if (wrap) wrap.classList.remove('has-ref');
  _mark(_byId('btn-ref-pane'), false);
  hideRefPicker();
}

function onRefPaneButton() {
  if (_refPaneVisible()) { closeRefPane(); return; }
  _showRefPaneFrame();
  showRefPicker();
}

// Live notes but the open one whose title holds the query, newest first, at most 30.
function refPickCandidates(query) {
  var q = String(query == null ? '' : query).toLowerCase();
  return Object.keys(notes).map(function (id) { return notes[id]; }).filter(function (n) {
    return n && n.id !== active && String(n.title || '').toLowerCase().indexOf(q) >= 0;
  }).sort(function (a, b) { return (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0); }).slice(0, 30);
}

function buildRefPicker() {
  var head = _byId('ref-pane-head');
  if (!head || _byId('ref-picker')) return;
  var box = el('div', 'ref-picker');
  box.id = 'ref-picker';
  box.style.display = 'none';
  var inp = el('input', 'ref-pick-inp');
  inp.id = 'ref-pick-inp';
  inp.type = 'text';
  inp.placeholder = 'Search notes…';
  var list = el('div', 'ref-pick-list');
  list.id = 'ref-pick-list';
  inp.addEventListener('input', function () { listRefPicker(inp.value); });
  box.appendChild(inp);
  box.appendChild(list);
  head.appendChild(box);
}

function listRefPicker(query) {
  var list = _byId('ref-pick-list');
  if (!list) return;
  list.textContent = '';
  refPickCandidates(query).forEach(function (n) {
    var row = el('div', 'ref-pick-item');
    row.dataset.noteId = n.id;
    var hex = el('span', 'hex-dot');
    hex.style.background = typeOf(n).color;
    row.appendChild(hex);
    row.appendChild(el('span', null, n.title || 'Untitled'));
    row.addEventListener('click', function () {
      hideRefPicker();
      openRefPane(n.id);
    });
    list.appendChild(row);
  });
}

function showRefPicker() {
  var box = _byId('ref-picker'), inp = _byId('ref-pick-inp');
  if (!box) return;
  box.style.display = 'block';
  if (inp) { inp.value = ''; inp.focus(); }
  listRefPicker('');
}

function hideRefPicker() {
  var box = _byId('ref-picker');
  if (box) box.style.display = 'none';
}

function onDocumentClickForPicker(e) {
  var box = _byId('ref-picker');
  if (!box || box.style.display === 'none') return;
  var t = e.target;
  // The buttons that open the picker are outside it too.
  var keep = ['ref-picker', 'ref-pane-pick', 'btn-ref-pane'].some(function (id) {
    var el = _byId(id);
    return el && el.contains && el.contains(t);
  });
  if (!keep) hideRefPicker();
}

// ---- Keyboard shortcuts ---------------------------------------------------------------------
var _TEXT_INPUT_TYPES = ['', 'text', 'search', 'number', 'email', 'password', 'url', 'tel'];

// Any element that takes typed text: a text area, an editable element (the editor's sink
// included) or an input of a text-taking type.
function isTextEntry(el) {
  if (!el || typeof el.tagName !== 'string') return false;
  if (el.isContentEditable || el.id === 'tve-sink') return true;
  var tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  var attr = el.getAttribute ? el.getAttribute('type') : null;
  var type = String(attr == null ? '' : attr).trim().toLowerCase();
  if (_TEXT_INPUT_TYPES.indexOf(type) >= 0) return true;
  // An unknown type is a text input to the browser.
  return typeof el.type === 'string' && el.type === 'text';
}

// The Latin letter a key stands for: its `key` in either case, or its physical `code` when the
// layout gives no Latin letter (Ctrl+N on a Cyrillic layout arrives as "т").
function keyLetter(e) {
  var k = typeof e.key === 'string' ? e.key : '';
  if (/^[a-zA-Z]$/.test(k)) return k.toLowerCase();
  var m = /^Key([A-Z])$/.exec(typeof e.code === 'string' ? e.code : '');
  return m ? m[1].toLowerCase() : '';
}

var _CTRL_LETTERS = { n: 'new-note', o: 'quick', p: 'palette', e: 'read', g: 'graph', s: 'star', b: 'bold',
  i: 'italic', t: 'tab' };

// The table row a key press belongs to, or null. Ctrl is `ctrlKey` alone: the Super key is the
// desktop's, and Shift comes only from `shiftKey` (Caps Lock gives "F" without Shift).
function shortcutFor(e) {
  if (!e) return null;
  if (e.key === 'Escape') return 'escape';
  if (e.altKey && !e.ctrlKey) {
    if (e.key === 'ArrowLeft') return 'back';
    if (e.key === 'ArrowRight') return 'forward';
  }
  if (!e.ctrlKey) return null;
  if (e.key === '\\') return 'split';
  if (e.key === ',') return 'settings';
  if (e.key === 'Backspace' || e.key === 'Delete') return 'delete';
  var l = keyLetter(e);
  if (l === 'f') return e.shiftKey ? 'search' : 'find';
  return hasOwn(_CTRL_LETTERS, l) ? _CTRL_LETTERS[l] : null;
}

function _clickId(id) {
  var el = _byId(id);
  if (el) el.click();
}

function openSidebarSearch() {
  switchSbView('search');
  setTimeout(function () {
    var inp = _byId('search-panel-inp');
    if (inp) inp.focus();
  }, 50);
}

function closeOverlaysOnEscape() {
  if (typeof closeQS === 'function') closeQS();
  if (typeof closeCP === 'function') closeCP();
  ['graph-ov', 'canvas-ov', 'ver-ov', 'import-ov', 'settings-ov'].forEach(function (id) {
    var el = document.getElementById(id);
    if (el) el.classList.remove('open');
  });
  if (typeof closeTypePicker === 'function') closeTypePicker();
  if (typeof closeCtxMenu === 'function') closeCtxMenu();
}

// While focus mode is open nothing behind it may open a note or take the focus: its shortcuts do
// nothing until it closes (the note under the overlay is the one it writes). The keys a text
// field reads as editing stay the field's own.
function _heldByFocusMode(e, s) {
  if (s === 'escape' || typeof _focusOpen !== 'function' || !_focusOpen()) return false;
  if (!((s === 'delete' && isTextEntry(e.target)) || s === 'bold' || s === 'italic')) e.preventDefault();
  return true;
}

function onAltArrowKey(e) {
  var s = shortcutFor(e);
  if (s !== 'back' && s !== 'forward') return;
  // In the editor these are word jumps.
  if (e.target && e.target.id === 'tve-sink') return;
  if (_heldByFocusMode(e, s)) return;
  e.preventDefault();
  if (s === 'back') navBack(); else navForward();
}

function onMainKey(e) {
  var s = shortcutFor(e);
  if (!s || s === 'back' || s === 'forward' || s === 'tab') return;
  if (_heldByFocusMode(e, s)) return;
  if (_mainShortcut(s, e.target, e.repeat) !== false) e.preventDefault();
}

// Runs the main handler's shortcut `s` for a key aimed at `t`; false leaves the key to the browser.
function _mainShortcut(s, t, repeat) {
  var open = _openIsLive();
  switch (s) {
    case 'escape': closeOverlaysOnEscape(); return false;
    case 'new-note': _clickId('sb-new'); break;
    case 'quick': openQS(); break;
    case 'palette': openCP(); break;
    case 'read': _clickId('btn-read-mode'); break;
    case 'split': _clickId('btn-split-mode'); break;
    case 'search': openSidebarSearch(); break;
    case 'find': if (open) openNoteFind(); else openSidebarSearch(); break;
    case 'graph': _clickId('btn-graph'); break;
    case 'star': if (open) _clickId('btn-star'); break;
    case 'settings': openSettings(); break;
    case 'delete':
      // In a text field the key deletes a word: leave it to the browser.
      if (isTextEntry(t)) return false;
      if (open && !repeat) deleteNote(active);
      break;
    case 'bold':
    case 'italic':
      if (t && t.classList && t.classList.contains('tve-table-input')) {
        if (s === 'bold') _tveWrapTableCellSelection(t, '**', '**'); else _tveWrapTableCellSelection(t, '*', '*');
        return true;
      }
      // Editable elements would insert their own markup.
      if (!(t && t.isContentEditable)) return false;
      break;
  }
  return true;
}

function onRefPaneKey(e) {
  var s = shortcutFor(e);
  if (s !== 'split') return;
  if (_heldByFocusMode(e, s)) return;
  e.preventDefault();
  _clickId('btn-ref-pane');
}

function onNewTabKey(e) {
  var s = shortcutFor(e);
  if (s !== 'tab') return;
  if (_heldByFocusMode(e, s)) return;
  e.preventDefault();
  // Held down, the key would open a tab per repeat.
  if (!e.repeat) _clickId('tab-new');
}

// ---- Start-up -------------------------------------------------------------------------------
function startNoteView() {
  wireNoteView();
  wireRightPanel();
  on('btn-nav-back', 'click', navBack);
  on('btn-nav-forward', 'click', navForward);
  on('tab-new', 'click', newTab);
  on('btn-split-mode', 'click', onSplitButton);
  on('btn-ref-pane', 'click', onRefPaneButton);
  on('ref-pane-pick', 'click', function () {
    var box = _byId('ref-picker');
    if (box && box.style.display !== 'none') hideRefPicker(); else showRefPicker();
  });
  on('ref-pane-open', 'click', function () { if (refNoteId != null) openNote(refNoteId); });
  on('ref-pane-close', 'click', closeRefPane);
  buildRefPicker();
  wirePaneDividers();
  document.addEventListener('input', onDocumentInput);
  document.addEventListener('click', onDocumentClickForPicker);
  document.addEventListener('keydown', onAltArrowKey);
  document.addEventListener('keydown', onMainKey);
  document.addEventListener('keydown', onRefPaneKey);
  document.addEventListener('keydown', onNewTabKey);
  _updateNavBtns();
  // The page's last start-up steps, once, in this order (the editor starts from boot.js).
  initPDFZone();
  initOCR();
  if (typeof initAnnotations === 'function') initAnnotations();
  if (typeof applyLogoImages === 'function') applyLogoImages();
}

startNoteView();
