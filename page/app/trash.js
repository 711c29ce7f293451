// The trash (soft delete, restore, delete for good, auto-purge), the activity log and the
// explorer's multi-select mode with its bulk actions.

var MAX_ACTIVITY = 200;
var ACTIVITY_KEY = 'tv_activity';
var ACTIVITY_COLLAPSED_KEY = 'tv_act_collapsed';
var DAY_MS = 86400000;


function _plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

// ---- Moving to the trash -----------------------------------------------------------------------
// The move itself, without drawing: callers redraw once.
function _moveToTrash(id) {
  var n = liveNote(id);
  if (!n) return false;
  if (active === id) {
    var others = Object.keys(notes).filter(function (k) { return k !== id; });
    active = others.length ? others[others.length - 1] : null;
  }
  n.trashedAt = Date.now();
  delete notes[id];
  trashedNotes[id] = n;
  starred.delete(id);
  selectedIds.delete(id);
  return true;
}

function doDeleteNote(id) {
  if (!liveNote(id)) return;
  flush();
  _moveToTrash(id);
  save([id]);
  redraw();
}

function restoreNote(id) {
  if (!hasOwn(trashedNotes, id)) return;
  var n = trashedNotes[id];
  delete n.trashedAt;
  delete trashedNotes[id];
  notes[id] = n;
  save([id]);
  redraw();
  drawTrashView();
}

// An attachment path this page may delete: directly inside attachments/, no hidden or dot name.
function isAttachmentPath(p) {
  return typeof p === 'string' && /^attachments\/[^/\\]+$/.test(p) && p.charAt(12) !== '.';
}

function _mediaFiles(n) {
  var out = [];
  if (!n) return out;
  ['images', 'audios'].forEach(function (k) {
    if (!Array.isArray(n[k])) return;
    n[k].forEach(function (r) { if (r && typeof r.file === 'string' && r.file !== '') out.push(r.file); });
  });
  return out;
}

// Files still referenced by a live or trashed note.
function _referencedFiles() {
  var used = new Set();
  [notes, trashedNotes].forEach(function (coll) {
    for (var id in coll) _mediaFiles(coll[id]).forEach(function (f) { used.add(f); });
  });
  return used;
}

// Call after the purged notes have left the collections, so that files they share with a
// note that stays are kept.
async function _purgeNoteAttachments(note) {
  if (!IS_DESKTOP) return;
  var used = _referencedFiles();
  var files = _mediaFiles(note);
  for (var i = 0; i < files.length; i++) {
    var f = files[i];
    if (!isAttachmentPath(f) || used.has(f)) continue;
    try { await _invoke('delete_attachment', { relPath: f }); } catch (e) { /* left on disk */ }
  }
}

async function permanentlyDeleteNote(id) {
  if (!hasOwn(trashedNotes, id)) return;
  var n = trashedNotes[id];
  delete trashedNotes[id];
  await _purgeNoteAttachments(n);
  save();
  drawTrashView();
}

async function emptyTrash() {
  var ids = Object.keys(trashedNotes);
  if (!ids.length) return;
  var gone = ids.map(function (id) { return trashedNotes[id]; });
  ids.forEach(function (id) { delete trashedNotes[id]; });
  for (var i = 0; i < gone.length; i++) await _purgeNoteAttachments(gone[i]);
  save();
  drawTrashView();
}

// The trashed notes auto-purge removes now; notes without a readable time get `now` instead.
function trashToPurge(days, now) {
  var out = { purge: [], stamped: [] };
  if (typeof days !== 'number' || !isFinite(days) || days <= 0) return out;
  var cutoff = now - days * DAY_MS;
  for (var id in trashedNotes) {
    var n = trashedNotes[id];
    if (typeof n.trashedAt !== 'number' || !isFinite(n.trashedAt)) out.stamped.push(id);
    else if (n.trashedAt < cutoff) out.purge.push(id);
  }
  return out;
}

function sweepTrashAutoPurge() {
  var days = cfg.trashAutoPurgeDays;
  var now = Date.now();
  var sel = trashToPurge(days, now);
  // A note never purges at first sight: without a time it starts its wait now.
  sel.stamped.forEach(function (id) { trashedNotes[id].trashedAt = now; });
  var gone = sel.purge.map(function (id) { var n = trashedNotes[id]; delete trashedNotes[id]; return n; });
  gone.forEach(function (n) {
    _purgeNoteAttachments(n).catch(function () {});
  });
  if (gone.length) {
    console.log(LOG_PREFIX, 'Auto-purged ' + gone.length + ' trashed note(s) older than ' + days + ' day(s).');
  }
  if (gone.length || sel.stamped.length) save();
}

function timeAgo(ms) {
  var s = Math.floor((Date.now() - ms) / 1000);
  if (!(s >= 60)) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + 'm ago';
  if (s < 86400) return Math.floor(s / 3600) + 'h ago';
  return Math.floor(s / 86400) + 'd ago';
}

function _trashTime(n) { return typeof n.trashedAt === 'number' && isFinite(n.trashedAt) ? n.trashedAt : 0; }

function drawTrashView() {
  var list = _byId('trash-list');
  if (!list) return;
  list.textContent = '';
  var items = Object.keys(trashedNotes).map(function (id) { return trashedNotes[id]; });
  if (!items.length) { list.appendChild(el('div', 'empty-hint', 'Trash is empty')); return; }
  items.sort(function (a, b) { return _trashTime(b) - _trashTime(a); });
  items.forEach(function (n) {
    var row = el('div', 'tr-row');
    row.setAttribute('data-id', n.id);
    var dot = el('span', 'hexdot');
    dot.style.background = typeof n.type === 'string' && hasOwn(TYPES, n.type) ? TYPES[n.type].dot : '#888';
    row.appendChild(dot);
    row.appendChild(el('span', 'tr-title', typeof n.title === 'string' && n.title !== '' ? n.title : 'Untitled'));
    row.appendChild(el('span', 'tr-age', timeAgo(_trashTime(n) || Date.now())));
    var back = el('button', 'tr-restore', '↩');
    back.title = 'Restore';
    back.addEventListener('click', function (e) { e.stopPropagation(); restoreNote(n.id); });
    var del = el('button', 'tr-delete', '✕');
    del.title = 'Delete forever';
    del.addEventListener('click', function (e) {
      e.stopPropagation();
      showConfirm('Permanently delete "' + (n.title || 'this note') + '"? This cannot be undone.', 'Delete forever',
        '#cc4444', function () { permanentlyDeleteNote(n.id); });
    });
    row.appendChild(back);
    row.appendChild(del);
    list.appendChild(row);
  });
}

function askEmptyTrash() {
  var n = Object.keys(trashedNotes).length;
  if (!n) return;
  showConfirm('Permanently delete all ' + _plural(n, 'note') + ' in trash? This cannot be undone.', 'Empty trash',
    '#cc4444', function () { emptyTrash(); });
}

// ---- Activity log ------------------------------------------------------------------------------
// The log as the page holds it when storage would not take its last write.
var _unsavedActivity = null;

function readActivity() {
  if (_unsavedActivity) return _unsavedActivity.slice();
  try {
    var list = JSON.parse(localStorage.getItem(ACTIVITY_KEY));
    return Array.isArray(list) ? list : [];
  } catch (e) { return []; }
}

function logActivity(action, noteId, detail) {
  try {
    var list = readActivity();
    var entry = { action: String(action), noteId: noteId == null ? null : noteId, ts: Date.now(),
      who: cfg.userName ? String(cfg.userName) : 'You' };
    if (detail !== undefined) entry.detail = detail;
    list.unshift(entry);
    if (list.length > MAX_ACTIVITY) list.length = MAX_ACTIVITY;
    _unsavedActivity = saveLocal(ACTIVITY_KEY, JSON.stringify(list), 'The activity log') ? null : list;
  } catch (e) { logError('Activity not logged:', e && e.message); }
}

function _entryText(v) { return v == null ? '' : typeof v === 'string' ? v : String(v); }

function buildActivityFeed() {
  var box = _byId('activity-list');
  if (!box) return;
  box.textContent = '';
  var list = readActivity().filter(function (e) { return e !== null && typeof e === 'object'; });
  if (!list.length) { box.appendChild(el('div', 'empty-hint', 'No activity yet')); return; }
  list.slice(0, 100).forEach(function (e) {
    var id = typeof e.noteId === 'string' ? e.noteId : null;
    var live = id !== null ? liveNote(id) : null;
    var name = live ? (live.title || 'Untitled') : (typeof e.detail === 'string' && e.detail !== '' ? e.detail : 'a note');
    var row = el('div', 'act-row' + (live ? ' live' : ''));
    var text = el('span', 'act-text');
    text.appendChild(el('strong', 'act-who', _entryText(e.who)));
    text.appendChild(document.createTextNode(' ' + _entryText(e.action) + ' '));
    text.appendChild(el('span', 'act-name', name));
    row.appendChild(text);
    row.appendChild(el('span', 'act-age', timeAgo(typeof e.ts === 'number' ? e.ts : Date.now())));
    if (live) row.addEventListener('click', function () { if (liveNote(id)) openNote(id); });
    box.appendChild(row);
  });
}

function clearActivity() {
  _unsavedActivity = null;
  try { localStorage.removeItem(ACTIVITY_KEY); } catch (e) { /* nothing stored */ }
  buildActivityFeed();
}

var _unsavedCollapse = null; // '1' or '0' while storage would not take it

function _activityCollapsed() {
  if (_unsavedCollapse !== null) return _unsavedCollapse === '1';
  try { return localStorage.getItem(ACTIVITY_COLLAPSED_KEY) === '1'; } catch (e) { return false; }
}

function applyActivityCollapse() {
  var collapsed = _activityCollapsed();
  var list = _byId('activity-list');
  if (list) list.classList.toggle('hidden', collapsed);
  var btn = _byId('activity-collapse');
  if (btn) btn.textContent = collapsed ? '▸' : '▾';
}

function toggleActivityCollapse() {
  var next = _activityCollapsed() ? '0' : '1';
  _unsavedCollapse = saveLocal(ACTIVITY_COLLAPSED_KEY, next, 'The activity list\'s collapsed state') ? null : next;
  applyActivityCollapse();
}

// The stored log is made sound once at start: an unreadable one replaced, a long one cut.
function tidyActivityLog() {
  try {
    var text = localStorage.getItem(ACTIVITY_KEY);
    if (text == null) return;
    var list = null;
    try { list = JSON.parse(text); } catch (e) { list = null; }
    if (!Array.isArray(list)) localStorage.setItem(ACTIVITY_KEY, '[]');
    else if (list.length > MAX_ACTIVITY) localStorage.setItem(ACTIVITY_KEY, JSON.stringify(list.slice(0, MAX_ACTIVITY)));
  } catch (e) { /* storage unavailable */ }
}

// ---- Multi-select ------------------------------------------------------------------------------
function _leaveSelectMode() {
  selectMode = false;
  selectedIds.clear();
  _lastSelectedId = null;
  var t = _byId('sb-select-toggle');
  if (t) t.classList.remove('on');
}

function exitSelectMode() {
  _leaveSelectMode();
  drawSidebar();
}

function toggleSelectMode() {
  if (selectMode) { exitSelectMode(); return; }
  selectMode = true;
  var t = _byId('sb-select-toggle');
  if (t) t.classList.add('on');
  drawSidebar();
}

function updateBulkBar() {
  var bar = _byId('sb-bulk-bar');
  if (!bar) return;
  bar.classList.toggle('hidden', !selectMode);
  var c = _byId('sb-bulk-count');
  if (c) c.textContent = selectedIds.size === 0 ? 'Select notes…' : selectedIds.size + ' selected';
}

function bulkDelete() {
  var n = selectedIds.size;
  if (!n) return;
  showConfirm('Move ' + _plural(n, 'note') + ' to trash? You can restore them later from the Trash tab.',
    'Move to trash', '#cc4444', function () {
      flush();
      Array.from(selectedIds).forEach(function (id) { _moveToTrash(id); });
      _leaveSelectMode();
      save();
      redraw();
    });
}

function bulkStar() {
  var ids = Array.from(selectedIds).filter(function (id) { return liveNote(id); });
  if (!selectedIds.size) return;
  var all = ids.every(function (id) { return starred.has(id); });
  ids.forEach(function (id) { if (all) starred.delete(id); else starred.add(id); });
  save();
  exitSelectMode();
}

function bulkMove() {
  if (!selectedIds.size) return;
  showFolderInput('', function (v) {
    var f = String(v == null ? '' : v).trim();
    var now = Date.now();
    selectedIds.forEach(function (id) {
      var n = liveNote(id);
      if (n) { n.folder = f; n.updatedAt = now; }
    });
    if (f !== '' && !hasOwn(folders, f)) folders[f] = { collapsed: false };
    save();
    _leaveSelectMode();
    redraw();
  });
}

function wireTrashAndSelect() {
  if (typeof document === 'undefined' || !document.querySelectorAll) return;
  var w = function (id, fn) { var el = _byId(id); if (el) el.addEventListener('click', fn); };
  w('trash-empty-btn', askEmptyTrash);
  w('activity-clear', clearActivity);
  w('activity-collapse', toggleActivityCollapse);
  w('sb-select-toggle', toggleSelectMode);
  w('sb-bulk-star', bulkStar);
  w('sb-bulk-folder', bulkMove);
  w('sb-bulk-delete', bulkDelete);
  w('sb-bulk-cancel', exitSelectMode);
  applyActivityCollapse();
}

tidyActivityLog();
wireTrashAndSelect();
