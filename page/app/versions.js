// Version history: snapshots of a note's body kept in the note itself (its `versions` list,
// oldest first), taken by a 30 s timer, on opening the history and before a restore.

var MAX_VERSIONS = 20;
var VERSIONS_MAX_BYTES = 2097152; // bodies and titles together, UTF-8
var VERSION_INTERVAL = 30000;
var _versionTimer = null;
var _tickFirstSeen = new Map(); // note id -> {body, title, ts} of a note without versions, as a tick first saw it
var _verNoteId = null;          // the note the history overlay was opened for
var _verChosen = null;          // the version record the restore button restores

// A record read from a file may hold anything: its texts count only when they are texts.
function versionBody(v) { return v && typeof v.body === 'string' ? v.body : ''; }
function versionTitle(v) { return v && typeof v.title === 'string' ? v.title : ''; }
function versionWords(v) {
  return v && typeof v.words === 'number' && Number.isInteger(v.words) && v.words >= 0 ? v.words : wc(versionBody(v));
}

function _versionBytes(v) {
  return utf8Length(versionBody(v)) + utf8Length(versionTitle(v));
}

// Drops the oldest versions while more than MAX_VERSIONS remain or their texts exceed the
// byte bound; the newest always stays. Returns a new list.
function boundVersions(list) {
  var out = list.slice();
  var bytes = 0;
  out.forEach(function (v) { bytes += _versionBytes(v); });
  while (out.length > 1 && (out.length > MAX_VERSIONS || bytes > VERSIONS_MAX_BYTES)) {
    bytes -= _versionBytes(out.shift());
  }
  return out;
}

function _versionRecord(body, title, ts, label) {
  return { id: uid(), body: body, title: title, ts: ts, words: wc(body), label: label };
}

// Appends records to the note's list (a new list: records and lists already written never
// change) and bounds it.
function _appendVersions(n, recs) {
  n.versions = boundVersions((Array.isArray(n.versions) ? n.versions : []).concat(recs));
  save();
}

function snapshotNote(id, label) {
  var n = liveNote(id);
  if (!n) return false;
  if (!Array.isArray(n.versions)) n.versions = [];
  var body = typeof n.body === 'string' ? n.body : '';
  var last = n.versions[n.versions.length - 1];
  if (last && versionBody(last) === body) return false;
  _appendVersions(n, [_versionRecord(body, typeof n.title === 'string' ? n.title : '', Date.now(), label || 'auto')]);
  return true;
}

// Called before a change to a note's body or title: a note without versions keeps the text it
// had until now as its first version, so the note as it came into the vault can be restored.
// The caller's change ends in its own save.
function keepFirstVersion(n) {
  if (!n || (Array.isArray(n.versions) && n.versions.length)) return;
  _tickFirstSeen.delete(n.id);
  n.versions = [_versionRecord(typeof n.body === 'string' ? n.body : '', typeof n.title === 'string' ? n.title : '', Date.now(), 'auto')];
}

// One timer tick. A note without versions is not rewritten while it keeps the body a tick first
// saw; once that changes, the first-seen body goes in with its own time, then the current one.
function versionTick() {
  var n = active != null ? liveNote(active) : null;
  if (!n) return;
  var body = typeof n.body === 'string' ? n.body : '';
  if (Array.isArray(n.versions) && n.versions.length) {
    _tickFirstSeen.delete(n.id);
    snapshotNote(n.id, 'auto');
    return;
  }
  var seen = _tickFirstSeen.get(n.id);
  if (!seen) {
    _tickFirstSeen.set(n.id, { body: body, title: typeof n.title === 'string' ? n.title : '', ts: Date.now() });
    return;
  }
  if (seen.body === body) return;
  _tickFirstSeen.delete(n.id);
  _appendVersions(n, [_versionRecord(seen.body, seen.title, seen.ts, 'auto'),
    _versionRecord(body, typeof n.title === 'string' ? n.title : '', Date.now(), 'auto')]);
}

function startVersionTimer() {
  if (_versionTimer !== null) clearInterval(_versionTimer);
  _versionTimer = setInterval(versionTick, VERSION_INTERVAL);
}

// ---- The history overlay ------------------------------------------------------------------------
function _verTime(v) {
  var ts = v && typeof v.ts === 'number' ? v.ts : NaN;
  var d = new Date(ts);
  return isNaN(d.getTime()) ? '' : d.toLocaleString();
}

function openVersions() {
  var n = active != null ? liveNote(active) : null;
  if (!n) { showConfirm('Open a note first.', 'OK', '#888', null); return; }
  flush();
  snapshotNote(n.id, 'manual');
  _verNoteId = n.id;
  var t = _byId('ver-note-title');
  if (t) t.textContent = n.title || 'Untitled';
  var ov = _byId('ver-ov');
  if (ov) ov.classList.add('open');
  renderVerList();
}

function closeVersions() {
  var ov = _byId('ver-ov');
  if (ov) ov.classList.remove('open');
}

function renderVerList() {
  var list = _byId('ver-list');
  if (!list) return;
  list.textContent = '';
  _verChosen = null;
  var label = _byId('ver-preview-label'), body = _byId('ver-preview-body'), btn = _byId('ver-restore');
  if (label) label.textContent = 'Select a version to preview';
  if (body) body.textContent = '';
  if (btn) btn.style.display = 'none';
  var n = _verNoteId != null ? liveNote(_verNoteId) : null;
  var vs = n && Array.isArray(n.versions) ? n.versions : [];
  if (!vs.length) {
    list.appendChild(el('div', 'ver-empty', 'No versions yet. Keep writing — snapshots are taken every 30 seconds.'));
    return;
  }
  var first = null;
  for (var i = vs.length - 1; i >= 0; i--) {
    var row = _verRow(vs[i], i);
    if (!first) first = row;
    list.appendChild(row);
  }
  first.click();
}

function _verRow(v, idx) {
  var row = el('div', { className: 'ver-item', 'data-idx': idx }, [
    el('div', 'ver-item-time', _verTime(v)),
    el('div', 'ver-item-words', versionWords(v) + ' words'),
    el('div', 'ver-item-auto', v && v.label === 'manual' ? '📌 Manual save' : 'Auto snapshot')
  ]);
  row.addEventListener('click', function () { chooseVersion(row, v); });
  return row;
}

function chooseVersion(row, v) {
  var list = _byId('ver-list');
  if (list) Array.prototype.forEach.call(list.querySelectorAll('.ver-item'), function (r) { r.classList.toggle('active', r === row); });
  _verChosen = v;
  var label = _byId('ver-preview-label'), body = _byId('ver-preview-body'), btn = _byId('ver-restore');
  if (label) label.textContent = _verTime(v) + ' · ' + versionWords(v) + ' words';
  if (body) body.textContent = versionBody(v) || '(empty)';
  if (btn) btn.style.display = '';
}

function onRestoreClick() {
  var v = _verChosen, id = _verNoteId;
  if (!v || id == null) return;
  showConfirm('Restore this version from ' + _verTime(v) + '? Current content will become a new snapshot.',
    'Restore', '#E09D2A', function () { restoreVersion(id, v); }, 'confirm');
}

// Restores record v into note id: only that note, only while it lives.
function restoreVersion(id, v) {
  flush();
  var n = liveNote(id);
  if (!n) { closeVersions(); return; }
  snapshotNote(id, 'pre-restore');
  var oldTitle = typeof n.title === 'string' ? n.title : '';
  var title = versionTitle(v);
  n.body = versionBody(v);
  if (title && title !== oldTitle) {
    n.title = title;
    if (oldTitle) renameWikilinksAcrossVault(oldTitle, title);
  }
  n.updatedAt = Date.now();
  save();
  redraw();
  closeVersions();
}

function wireVersions() {
  on('btn-versions', 'click', openVersions);
  on('ver-close', 'click', closeVersions);
  on('ver-restore', 'click', onRestoreClick);
}

wireVersions();
