// The editor's two popups at the caret: link completion after "[[" and the slash-command menu
// at a line's start. Both are driven by the editor's change callback (acDetect, scDetect) and
// get the editor's keys first while open (acHandleKey, scHandleKey).

var AC = { open: false, query: '', sel: 0, startPos: 0, results: [] };
var SC = { open: false, query: '', sel: 0, startPos: 0, results: [] };
var AC_MAX = 12;

var SLASH_COMMANDS = [
  { label: 'Heading 2', icon: 'H2', text: '## ' },
  { label: 'Heading 3', icon: 'H3', text: '### ' },
  { label: 'Bullet list', icon: '•', text: '- ' },
  { label: 'Numbered list', icon: '1.', text: '1. ' },
  { label: 'Task list', icon: '☐', text: '- [ ] ' },
  { label: 'Quote', icon: '"', text: '> ' },
  { label: 'Divider', icon: '—', text: '\n---\n' },
  { label: 'Table', icon: '⊞', table: true },
  { label: 'Code block', icon: '```', text: '```\n\n```' },
  { label: 'Callout', icon: '!', text: '> [!note] Title\n> ' },
  { label: 'Footnote', icon: '[^]', footnote: true },
  { label: 'Link to note', icon: '⬡', text: '[[', link: true }
];

// True while a table cell's own text area has the focus: the editor's caret is elsewhere then.
function _toolsCellFocused() {
  var a = typeof document !== 'undefined' ? document.activeElement : null;
  return !!(a && a.classList && a.classList.contains('tve-table-input'));
}

// Where a popup goes inside the container for a caret rectangle {top, left, height}: just
// below the caret, kept inside the container's width by `allowance`, no taller than the room
// left in the window or `cap`.
function _popupPlace(rect, cont, winH, allowance, cap) {
  var bottom = rect.top + (rect.height || 0);
  return {
    top: bottom - cont.top + 4,
    left: Math.max(0, Math.min(rect.left - cont.left, cont.width - allowance)),
    maxHeight: Math.min(cap, winH - bottom - 10)
  };
}

function _popupCaretRect() {
  var r = TVE._charToRect(TVE.head);
  if (r) return r;
  if (TVE.sink && TVE.sink.getBoundingClientRect) {
    var s = TVE.sink.getBoundingClientRect();
    return { top: s.top, left: s.left, height: s.height };
  }
  return null;
}

function _popupPut(box, allowance, cap) {
  var cont = TVE.container;
  if (!box || !cont) return;
  var rect = _popupCaretRect();
  if (!rect) return;
  var p = _popupPlace(rect, cont.getBoundingClientRect(), window.innerHeight || 0, allowance, cap);
  box.style.top = p.top + 'px';
  box.style.left = p.left + 'px';
  box.style.maxHeight = Math.max(0, p.maxHeight) + 'px';
}

// The caret's line up to the caret, or null where no popup may open: inside a fenced code
// block, or while a table cell holds the focus.
function _popupLineBefore() {
  // An open stretch is typing in a cell: known without asking the page for its focus.
  if (_tableEditSnapshot || _toolsCellFocused()) return null;
  var h = TVE.head, d = TVE.doc;
  if (TVE._inCodeAt(d, h)) return null;
  return d.slice(d.lastIndexOf('\n', h - 1) + 1, h);
}

// ---- Link completion -------------------------------------------------------------------------

function acDetect() {
  var before = _popupLineBefore(), i = before === null ? -1 : before.lastIndexOf('[[');
  var run = i < 0 ? null : before.slice(i + 2);
  // Titles hold neither "]" nor "|": either ends the link being typed.
  if (run === null || /[\]|]/.test(run)) { if (AC.open) acClose(); return; }
  acOpen(run, TVE.head - run.length);
}

function acOpen(query, start) {
  AC.open = true;
  AC.query = query;
  AC.startPos = start;
  AC.sel = 0;
  acRender();
  setTimeout(acPositionTVE, 0);
}

function acClose() {
  AC.open = false;
  AC.results = [];
  var box = _byId('wl-autocomplete');
  if (box) box.classList.remove('open');
}

function _acTitle(n) { return typeof n.title === 'string' ? n.title : ''; }

// The rows for a query: the 12 newest notes when it is empty, else the notes whose title holds
// it, earliest position first, ties in the titles' locale order; the switcher's own ranking.
function acRank(query) {
  var q = String(query || '');
  if (!q) return switcherNotes(_acAllNotes(), q).slice(0, AC_MAX);
  var want = q.toLowerCase(), runs = _acRunsNow(), from = null;
  for (var i = 0; i < runs.length; i++) {
    if (runs[i].want === want) return runs[i].rows.slice();
    // A title holding the query holds every part of it: the notes found for a part are enough.
    if (want.indexOf(runs[i].want) >= 0 && (!from || runs[i].holding.length < from.length)) from = runs[i].holding;
  }
  var holding = [], rows = switcherNotes(from || _acAllNotes(), q, holding).slice(0, AC_MAX);
  runs.unshift({ want: want, holding: holding, rows: rows });
  if (runs.length > AC_RUNS) runs.length = AC_RUNS;
  return rows.slice();
}

function _acAllNotes() {
  var list = [];
  for (var id in notes) if (hasOwn(notes, id)) list.push(notes[id]);
  return list;
}

// The last queries' rankings while the popup is in use, so that each key scans only the notes
// the query before it found (a pass over every note costs more than a frame in a large vault).
// They hold while no note changed (modelGen, which every change moves) but the body being typed
// in, whose own save the change callback reports in _acTypedGen: a body is not ranked.
var AC_RUNS = 8;
var _acRuns = { store: null, gen: -1, runs: [] };
var _acTypedGen = null;  // {before, after}: modelGen around the change callback's save

function _acRunsNow() {
  var r = _acRuns, t = _acTypedGen;
  var held = r.store === notes && (r.gen === modelGen || (t !== null && r.gen === t.before && modelGen === t.after));
  if (!held) { r.store = notes; r.runs = []; }
  r.gen = modelGen;
  return r.runs;
}

// A text with every case-insensitive occurrence of q in a mark element, all as text nodes.
function _acMarked(text, q) {
  var parts = [], at = 0, ms = _ciMatches(text, q);
  for (var i = 0; i < ms.length; i++) {
    if (ms[i].start > at) parts.push(document.createTextNode(text.slice(at, ms[i].start)));
    parts.push(el('mark', null, text.slice(ms[i].start, ms[i].end)));
    at = ms[i].end;
  }
  if (at < text.length) parts.push(document.createTextNode(text.slice(at)));
  return parts;
}

function _acRow(n, i, q) {
  var type = typeof n.type === 'string' && hasOwn(TYPES, n.type) ? TYPES[n.type] : TYPES.note;
  var folder = typeof n.folder === 'string' ? n.folder.trim() : '';
  var title = _acTitle(n);
  var dot = el('span', 'wl-ac-dot');
  dot.style.background = type.dot || type.color;
  return el('div', { className: 'wl-ac-item' + (i === AC.sel ? ' selected' : ''), 'data-idx': String(i) }, [
    dot,
    el('span', 'wl-ac-title', title ? _acMarked(title, q) : 'Untitled'),
    el('span', 'wl-ac-meta', type.label + (folder ? ' · ' + folder : ''))
  ]);
}

function acRender() {
  var box = _byId('wl-autocomplete'), list = _byId('wl-ac-list');
  if (!box || !list) return;
  AC.results = acRank(AC.query);
  list.textContent = '';
  for (var i = 0; i < AC.results.length; i++) list.appendChild(_acRow(AC.results[i], i, AC.query));
  if (AC.query) list.appendChild(el('div', 'wl-ac-new', '✦ Create note "  ' + AC.query + '"'));
  box.classList.add('open');
}

function acPositionTVE() {
  if (AC.open) _popupPut(_byId('wl-autocomplete'), 260, 260);
}

// Puts title + "]]" in place of the typed query (and of a "]]" right after the caret, which
// bracket pairing leaves) in one commit.
function _acComplete(title) {
  var d = TVE.doc, h = TVE.head, end = d.slice(h, h + 2) === ']]' ? h + 2 : h;
  var ins = title + ']]', s = AC.startPos;
  acClose();
  TVE._replace(s, end, ins, s + ins.length, s + ins.length);
}

function acInsert() {
  var n = AC.results[AC.sel];
  if (!n) return;
  _acComplete(_acTitle(n) || 'Untitled');
}

function acInsertNew() {
  var title = String(AC.query || '').trim();
  if (!title) return;
  // A heading link ("Note#Heading") to a note already there makes nothing; one to no note makes
  // the note it names before its "#".
  if (resolveLink(title, tidx()) === undefined) {
    var named = linkNoteTitle(title);
    var n = mkNote(named);
    // The link names this note: its title stays exactly the typed one, whatever the template did.
    if (n && n.title !== named) { n.title = named; save(); }
    try { drawSidebar(); } catch (e) { logError('drawSidebar error:', e); }
  }
  _acComplete(title);
}

// Consumed keys stop at the sink; a key the popup has no use for goes on to the editor.
function _popupConsume(e, cancel) {
  if (cancel && e.preventDefault) e.preventDefault();
  if (e.stopPropagation) e.stopPropagation();
  return true;
}

function acHandleKey(e) {
  if (!AC.open) return false;
  var k = e.key;
  if (k === 'ArrowDown' || k === 'ArrowUp') {
    var last = Math.max(0, AC.results.length - 1);
    AC.sel = Math.max(0, Math.min(last, AC.sel + (k === 'ArrowDown' ? 1 : -1)));
    acRender();
    return _popupConsume(e, true);
  }
  if (k === 'Enter' || k === 'Tab') {
    if (AC.results[AC.sel]) acInsert();
    else if (String(AC.query).trim()) acInsertNew();
    else return false;
    return _popupConsume(e, true);
  }
  if (k === 'Escape') { acClose(); return _popupConsume(e, false); }
  return false;
}

// ---- Slash commands --------------------------------------------------------------------------

function scDetect() {
  var before = _popupLineBefore(), m = before === null ? null : /^\/([\p{L}\p{N}_]*)$/u.exec(before);
  if (!m) { if (SC.open) scClose(); return; }
  SC.query = m[1];
  SC.startPos = TVE.head - before.length;
  scOpen();
}

function scOpen() {
  SC.open = true;
  SC.sel = 0;
  scFilter();
  scRender();
  scPosition();
}

function scClose() {
  SC.open = false;
  var box = _byId('sc-menu');
  if (box) box.classList.remove('open');
}

function scFilter() {
  var q = String(SC.query || '').toLowerCase();
  SC.results = SLASH_COMMANDS.filter(function (c) { return c.label.toLowerCase().indexOf(q) >= 0; });
  return SC.results;
}

function scRender() {
  var box = _byId('sc-menu'), list = _byId('sc-list');
  if (!box || !list) return;
  list.textContent = '';
  if (!SC.results.length) list.appendChild(el('div', 'sc-empty', 'No matching command'));
  else {
    SC.sel = Math.min(SC.sel, SC.results.length - 1);
    SC.results.forEach(function (c, i) {
      list.appendChild(el('div', { className: 'sc-item' + (i === SC.sel ? ' sel' : ''), 'data-i': String(i) }, [
        el('span', 'sc-icon', c.icon), el('span', 'sc-label', c.label)
      ]));
    });
  }
  box.classList.add('open');
}

function scPosition() {
  if (SC.open) _popupPut(_byId('sc-menu'), 220, 280);
}

// Runs a command in one commit: its text takes the place of the typed "/query".
function scInsert(i) {
  var c = SC.results[i];
  if (!c) return;
  var s = SC.startPos, e = TVE.head;
  scClose();
  if (c.footnote) return _fmtFootnote(s, e);
  if (c.table) return _fmtInsertTable(s, e);
  TVE._replace(s, e, c.text, s + c.text.length, s + c.text.length);
  if (c.link) acDetect();
}

function scHandleKey(e) {
  if (!SC.open) return false;
  var k = e.key, n = SC.results.length;
  if (k === 'ArrowDown' || k === 'ArrowUp') {
    SC.sel = Math.max(0, Math.min(Math.max(0, n - 1), SC.sel + (k === 'ArrowDown' ? 1 : -1)));
    scRender();
    return _popupConsume(e, true);
  }
  if (k === 'Enter' || k === 'Tab') {
    if (!n) return false;
    scInsert(SC.sel);
    return _popupConsume(e, true);
  }
  if (k === 'Escape') { scClose(); return _popupConsume(e, false); }
  return false;
}

// ---- Presses on rows -------------------------------------------------------------------------

// A press on a popup never reaches the container, whose handler would move the caret, and never
// takes the focus from the editor.
function wirePopups() {
  var ac = _byId('wl-autocomplete'), sc = _byId('sc-menu');
  if (ac) ac.addEventListener('mousedown', function (e) {
    e.preventDefault();
    e.stopPropagation();
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var row = t.closest('.wl-ac-item');
    if (row) { AC.sel = parseInt(row.getAttribute('data-idx'), 10) || 0; acInsert(); return; }
    if (t.closest('.wl-ac-new')) acInsertNew();
  });
  if (sc) sc.addEventListener('mousedown', function (e) {
    e.preventDefault();
    e.stopPropagation();
    var row = e.target && e.target.closest ? e.target.closest('.sc-item') : null;
    if (row) scInsert(parseInt(row.getAttribute('data-i'), 10) || 0);
  });
}

wirePopups();
