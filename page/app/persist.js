// Vault persistence: the debounced save, the save pass, meta.json, reading the vault, the older
// single-file store, self-write marks and the reconciliation of changes made by other programs.

// ---- Bridge ----------------------------------------------------------------------------------
var _bridge = (typeof window !== 'undefined' && window.__TOVALMERE__) || null;
var IS_DESKTOP = !!_bridge;

function _invoke(name, args) {
  var b = window.__TOVALMERE__;
  var fn = b && ((b.core && b.core.invoke) || b.invoke);
  if (typeof fn !== 'function') return Promise.reject('No desktop bridge');
  return fn(name, args === undefined ? {} : args);
}

function _listen(name, handler) {
  var b = window.__TOVALMERE__;
  var fn = b && ((b.event && b.event.listen) || b.listen);
  if (typeof fn !== 'function') return Promise.reject('No desktop bridge');
  return fn(name, handler);
}

function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// ---- State -----------------------------------------------------------------------------------
var META_PATH = '.tovalmere/meta.json';
var LEGACY_PATH = 'tv4.json';
var SAVE_DELAY_MS = 400;
var SELF_WRITE_IGNORE_MS = 2000;
var DEFAULT_WORLD = 'My Notebook';

var _vaultSnapshot = new Map();    // note id -> {path, content}
var _recentSelfWrites = new Map(); // path -> ms of the page's last write, move or deletion there
// What the page last put at a path (content text, or null once it moved or deleted it). Only a
// file holding exactly this (or the text before it there, below), or the snapshot's text, is an
// echo of the page's own work.
var _pageWrites = new Map();
// The text the page put at a path before its last one there, while that mark lasts: a pass that
// moves a file and then writes it gives the path two texts, and a report read between the two
// finds the first.
var _pageWritesBefore = new Map();
var _pageWriteDigests = new Map(); // path -> promise of the core's digest of that text (null when it gave none)
var _pendingDeletes = new Set();   // deletions that failed; retried by the next pass
var _metaUnreadable = false;       // meta.json exists but did not decode: set it aside before writing
var worldName = DEFAULT_WORLD;

var _saveTimer = null;
var _passTail = Promise.resolve();
var _queuedPass = null;            // a pass queued and not yet started
var _passRunning = false;
var _snapPatches = null;           // id -> entry (or null) set by reconciliation during a pass
var _passTargets = new Set();      // lower-cased paths the running pass writes or moves a note to
var _opCount = 0;                  // file commands sent by passes (for the figures)

// The notebook name is the value of the sidebar's `world-name` input.
function getWorldName() {
  var el = typeof document !== 'undefined' ? document.getElementById('world-name') : null;
  if (el && typeof el.value === 'string' && el.value.trim() !== '') return el.value.trim();
  return worldName || DEFAULT_WORLD;
}

function setWorldName(name) {
  worldName = typeof name === 'string' && name !== '' ? name : DEFAULT_WORLD;
  var el = typeof document !== 'undefined' ? document.getElementById('world-name') : null;
  if (el) el.value = worldName;
}

// ---- Self-write marks ------------------------------------------------------------------------
function _markSelfWrite(path) {
  _recentSelfWrites.set(path, Date.now());
}

function _isRecentSelfWrite(path) {
  if (!_recentSelfWrites.has(path)) return false;
  if (Date.now() - _recentSelfWrites.get(path) <= SELF_WRITE_IGNORE_MS) return true;
  _forgetPageWrite(path);
  return false;
}

// Once a mark runs out, nothing the page put at that path vouches for the file any more.
function _forgetPageWrite(path) {
  _recentSelfWrites.delete(path);
  _pageWrites.delete(path);
  _pageWritesBefore.delete(path);
  _pageWriteDigests.delete(path);
}

function _notePageWrite(path, content) {
  if (_pageWrites.has(path)) _pageWritesBefore.set(path, _pageWrites.get(path));
  else _pageWritesBefore.delete(path);
  _markSelfWrite(path);
  _pageWrites.set(path, content);
  _pageWriteDigests.delete(path);
}

// A file the page has written, asked about by its digest: its text need not cross the bridge
// again to be told from another program's. It is an echo when it holds the page's last text
// there (a write still on its way is waited for) or the text its snapshot entry says the page
// wrote there: what reading it back and comparing would find, however late the report comes.
async function _isEchoByDigest(path) {
  var written = _pageWriteDigests.get(path);
  if (written !== undefined && !_passRunning && !_isRecentSelfWrite(path)) written = undefined;
  var wrote = written === undefined ? null : await written;
  var entry = _snapEntryAt(path);
  // A short text was written without a digest: only reading it tells.
  if (wrote === null && !(entry && typeof entry.digest === 'string')) return false;
  var now;
  try { now = await _invoke('text_digest', { relPath: path }); } catch (e) { return false; }
  if (typeof now !== 'string') return false;
  if (now === wrote) return true;
  // The snapshot may have moved on meanwhile.
  entry = _snapEntryAt(path);
  return !!(entry && typeof entry.digest === 'string' && entry.digest === now);
}

// ---- Snapshot --------------------------------------------------------------------------------
// path -> id over the snapshot, so a large batch of outside changes is matched without a scan
// per path. Rebuilt whenever the snapshot is replaced, patched with it otherwise.
var _snapPathIndex = null;
var _snapPathIndexOf = null;

function _snapIdByPath(path) {
  if (_snapPathIndexOf !== _vaultSnapshot) {
    _snapPathIndex = new Map();
    for (var [sid, se] of _vaultSnapshot) _snapPathIndex.set(se.path, sid);
    _snapPathIndexOf = _vaultSnapshot;
  }
  var id = _snapPathIndex.get(path);
  if (id === undefined) return null;
  var e = _vaultSnapshot.get(id);
  return e && e.path === path ? id : null;
}

function _snapEntryAt(path) {
  var id = _snapIdByPath(path);
  return id === null ? null : _vaultSnapshot.get(id);
}

var _snapPatchCount = 0;            // snapshot entries set by reconciliation, ever

function _setSnap(id, entry) {
  _snapPatchCount++;
  _snapIdByPath('');  // brings the index up to date before it is patched
  var old = _vaultSnapshot.get(id);
  if (old && _snapPathIndex.get(old.path) === id) _snapPathIndex.delete(old.path);
  if (entry) { _vaultSnapshot.set(id, entry); _snapPathIndex.set(entry.path, id); } else _vaultSnapshot.delete(id);
  if (_snapPatches) _snapPatches.set(id, entry);
}

// The text the snapshot keeps for a file read (`read` from readNoteFile): its canonical form, so
// an unchanged note is not rewritten, unless the file lacks its id, which the next pass must
// then write.
function _snapContentFor(read, text, path) {
  return read.hasId ? noteToMarkdown(read.note, path) : text;
}

// The snapshot entry of a file read at boot. Its canonical text is made when first asked for,
// from the file's own text and the times the read gave (edits made since never leak into it):
// boot then serialises nothing, and the work is done in idle time after it.
var _unsettledReads = [];

function _readSnapEntry(path, text, read) {
  if (!read.hasId) return { path: path, content: text };
  var created = read.note.createdAt, updated = read.note.updatedAt, canon = null;
  var entry = { path: path };
  Object.defineProperty(entry, 'content', {
    enumerable: true,
    get: function () {
      if (canon === null) {
        var n = markdownToNote(text, path);
        n.createdAt = created;
        n.updatedAt = updated;
        canon = noteToMarkdown(n, path);
        text = null;
      }
      return canon;
    }
  });
  _unsettledReads.push({ entry: entry, note: read.note });
  return entry;
}

var READ_SETTLE_SLICE_MS = 12;

// Works out the pending canonical texts a slice at a time, and the notes' own texts beside them,
// so the first save pass need not.
function _settleReadsLater() {
  var list = _unsettledReads;
  _unsettledReads = [];
  var i = 0;
  (function slice() {
    var end = Date.now() + READ_SETTLE_SLICE_MS;
    for (; i < list.length && Date.now() < end; i++) {
      var r = list[i];
      void r.entry.content;
      var id = r.note.id, n = hasOwn(notes, id) ? notes[id] : hasOwn(trashedNotes, id) ? trashedNotes[id] : null;
      // A running pass makes the texts it needs itself.
      if (n === r.note && !_passRunning) _keptText(n, r.entry.path);
    }
    if (i < list.length) setTimeout(slice, 0);
  })();
}

// ---- Debounced save --------------------------------------------------------------------------
// Every change to the notes ends here, which is how the page's indexes learn of it. `ids`
// (optional): the notes it touched, as modelChanged takes them.
function save(ids) {
  modelChanged(ids);
  if (_vaultHold) { _vaultHold.saveAsked = true; return; }
  if (_saveTimer !== null) clearTimeout(_saveTimer);
  _saveTimer = setTimeout(function () {
    _saveTimer = null;
    if (IS_DESKTOP) {
      saveVaultAsFiles().catch(function (e) { logError('Vault save failed:', errText(e)); });
    } else {
      _saveLegacyBlob();
    }
  }, SAVE_DELAY_MS);
}

function _legacyBlob() {
  return {
    notes: notes, trashedNotes: trashedNotes, starred: Array.from(starred), world: getWorldName(),
    customTemplates: customTemplates, folders: folders, familyTrees: familyTrees
  };
}

// The notes stay in memory when storage would not take them; the next change writes them again.
function _saveLegacyBlob() {
  var text;
  try { text = JSON.stringify(_legacyBlob(), dropFiledDataUrls); } catch (e) { logError('Notes could not be saved:', errText(e)); return; }
  saveLocal('tv4', text, 'Your notes');
}

// Commits the editor and writes everything now; resolves once the pass has written it.
function flushPendingSave() {
  if (_vaultHold) return Promise.resolve();
  try { flush(); } catch (e) { logError('Commit before saving failed:', errText(e)); }
  if (_saveTimer !== null) { clearTimeout(_saveTimer); _saveTimer = null; }
  if (!IS_DESKTOP) { _saveLegacyBlob(); return Promise.resolve(); }
  return saveVaultAsFiles();
}

// Passes run one after another: the snapshot is only replaced at the end of one. Requests made
// while a pass waits to start share it; a request made while one runs gets the next.
function saveVaultAsFiles() {
  if (_queuedPass) return _queuedPass;
  var p = _passTail.then(function () {
    _queuedPass = null;
    return _savePass();
  });
  _queuedPass = p;
  _passTail = p.catch(function () {});
  return p;
}

// ---- The save pass ---------------------------------------------------------------------------
var FOREIGN = { foreign: true }; // owner of a listed path that no note tracks

function _claim(prefix, base, id, used, ownPath) {
  for (var n = 1; ; n++) {
    var cand = prefix + fitName(base, (n === 1 ? '' : ' (' + n + ')') + '.md');
    var key = cand.toLowerCase();
    var owner = used.get(key);
    // A note keeps its own file even when an untracked file differs from it only in case.
    if (owner === undefined || owner === id || (owner === FOREIGN && cand === ownPath)) {
      used.set(key, id);
      return cand;
    }
  }
}

// id -> path for every live and trashed note, smaller ids first. `listed` holds the folder's
// note paths; those no note tracks are never given to a note, whatever their case.
function _desiredPaths(ids, listed) {
  var plan = _pathPlan(listed, _noteAndPlace);
  ids.forEach(plan.place);
  return plan.out;
}

// A note by id as the save pass writes it: its trashed copy first.
function _noteOf(id) {
  return hasOwn(trashedNotes, id) ? trashedNotes[id] : notes[id];
}

function _noteAndPlace(id) {
  return { note: _noteOf(id), inTrash: hasOwn(trashedNotes, id) };
}

// The paths of _desiredPaths one note at a time (`place(id)`, in ascending id order), each note
// and where it is told by `lookup(id)` -> {note, inTrash}.
function _pathPlan(listed, lookup) {
  var tracked = new Set();
  for (var e of _vaultSnapshot.values()) tracked.add(e.path);
  var usedLive = new Map(), usedTrash = new Map();
  (listed || []).forEach(function (p) {
    if (tracked.has(p)) return;
    (p.startsWith('.trash/') ? usedTrash : usedLive).set(p.toLowerCase(), FOREIGN);
  });
  var out = new Map();
  var place = function (id) {
    var s = _vaultSnapshot.get(id);
    var own = s ? s.path : null;
    var at = lookup(id), inTrash = at.inTrash, n = at.note;
    var used = inTrash ? usedTrash : usedLive;
    var kept = keptNotePath(n, own, inTrash);
    if (kept !== null) {
      var owner = used.get(kept.toLowerCase());
      if (owner === undefined || owner === id || owner === FOREIGN) { used.set(kept.toLowerCase(), id); out.set(id, kept); return; }
    }
    if (inTrash) {
      out.set(id, _claim('.trash/', sanitizeFilename(n.title), id, usedTrash, own));
    } else {
      var folder = _sanitizeFolderPath(n.folder);
      out.set(id, _claim(folder ? folder + '/' : '', sanitizeFilename(n.title), id, usedLive, own));
    }
  };
  return { out: out, place: place };
}

// ---- Kept texts ------------------------------------------------------------------------------
// A note's file text for a path, kept with a copy of the note's data as it was then (texts
// shared, not copied): while the data equals the copy, the text is what noteToMarkdown would give
// again, so a pass over a large vault serialises only the notes that changed. Any record the copy
// cannot vouch for (not plain data, nested too deep) is serialised every time.
var _keptTexts = new WeakMap(); // note -> {path, text, copy}
var KEPT_DEPTH_MAX = 24;
var _UNKEPT = {};

// The copy is one flat list per note (a record: its mark, its key count, then each key and its
// value; a list: its mark, its length, its items), so a large vault's copies are few objects.
var _KEPT_LIST = {}, _KEPT_RECORD = {};

function _keptPlain(v) {
  var proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

function _keptFlat(v, out, depth) {
  if (v === null || typeof v !== 'object') {
    if (typeof v === 'function') throw _UNKEPT;
    out.push(v);
    return;
  }
  if (depth > KEPT_DEPTH_MAX) throw _UNKEPT;
  var i;
  if (Array.isArray(v)) {
    out.push(_KEPT_LIST, v.length);
    for (i = 0; i < v.length; i++) _keptFlat(v[i], out, depth + 1);
    return;
  }
  if (!_keptPlain(v)) throw _UNKEPT;
  out.push(_KEPT_RECORD, 0);
  var count = out.length - 1, n = 0;
  for (var k in v) { out.push(k); _keptFlat(v[k], out, depth + 1); n++; }
  out[count] = n;
}

// Where `v`'s part of the copy `c` from `at` ends when `v` holds exactly what it copied (the same
// keys in the same order, the same values), else -1.
function _keptMatch(c, at, v) {
  var i;
  if (v === null || typeof v !== 'object') return Object.is(c[at], v) ? at + 1 : -1;
  if (Array.isArray(v)) {
    if (c[at] !== _KEPT_LIST || c[at + 1] !== v.length) return -1;
    at += 2;
    for (i = 0; i < v.length && at >= 0; i++) at = _keptMatch(c, at, v[i]);
    return at;
  }
  if (c[at] !== _KEPT_RECORD || !_keptPlain(v)) return -1;
  var n = c[at + 1];
  at += 2;
  i = 0;
  for (var k in v) {
    if (i >= n || c[at] !== k) return -1;
    at = _keptMatch(c, at + 1, v[k]);
    if (at < 0) return -1;
    i++;
  }
  return i === n ? at : -1;
}

function _keptText(note, path) {
  var e = note !== null && typeof note === 'object' ? _keptTexts.get(note) : undefined;
  if (e !== undefined && e.path === path && _keptMatch(e.copy, 0, note) === e.copy.length) return e.text;
  var text = noteToMarkdown(note, path);
  if (note === null || typeof note !== 'object') return text;
  // Copied after serialising: that fills in missing times, which the text then holds.
  try {
    var copy = [];
    _keptFlat(note, copy, 0);
    _keptTexts.set(note, { path: path, text: text, copy: copy });
  } catch (x) {
    if (x !== _UNKEPT) throw x;
    _keptTexts.delete(note);
  }
  return text;
}

// Long loops of a pass give the page back a turn once PASS_SLICE_MS is spent.
var PASS_SLICE_MS = 12;

function _passSlicer() {
  var until = Date.now() + PASS_SLICE_MS;
  return async function () {
    if (Date.now() < until) return;
    await new Promise(function (resolve) { setTimeout(resolve, 0); });
    until = Date.now() + PASS_SLICE_MS;
  };
}

async function _cmd(name, args) {
  _opCount++;
  return _invoke(name, args);
}

// A note whose version list is long is written in pieces: the list's text crosses the bridge
// the first time only, and the core keeps it for the next writes (the file's bytes are the same).
// Any other long text goes whole, through the same command for its reply: the core's digest of
// the file's text, by which the watcher's report of the write is told without reading it back.
// Resolves with that digest, or null.
var PIECED_VERSIONS_MIN_CHARS = 16384;
var DIGESTED_TEXT_MIN_CHARS = 16384;
var _piecesSent = new Set(); // keys of version-list texts the core was given

async function _writeNoteFile(relPath, content, note) {
  var p = note ? noteTextPieces(note, content) : null;
  if (!p || p.versions.length < PIECED_VERSIONS_MIN_CHARS) {
    if (content.length < DIGESTED_TEXT_MIN_CHARS) return _cmd('write_text', { relPath: relPath, contents: content });
    return _cmd('write_text_parts', { relPath: relPath, parts: [content], keys: [''] });
  }
  var keys = ['', p.key, ''];
  if (_piecesSent.has(p.key)) {
    try {
      return await _cmd('write_text_parts', { relPath: relPath, parts: [p.before, '', p.after], keys: keys });
    } catch (e) {
      // The core no longer holds it (its store is bounded): send the text again.
      _piecesSent.delete(p.key);
    }
  }
  var r = await _cmd('write_text_parts', { relPath: relPath, parts: [p.before, p.versions, p.after], keys: keys });
  _piecesSent.add(p.key);
  return r;
}

async function _listVault() {
  var live = await _cmd('list_markdown_files', {});
  var trash = await _cmd('list_trash_files', {});
  return (Array.isArray(live) ? live : []).concat(Array.isArray(trash) ? trash : []);
}

function _tempPathFor(path) {
  return path.replace(/\.md$/i, '') + ' (moving ' + Date.now().toString(36) + ').md';
}

function _forgetOldPageWrites() {
  var now = Date.now();
  for (var [p, at] of _recentSelfWrites) {
    if (now - at > SELF_WRITE_IGNORE_MS) _forgetPageWrite(p);
  }
}

async function _savePass() {
  _forgetOldPageWrites();
  _passRunning = true;
  _snapPatches = new Map();
  try {
    await _savePassBody();
  } finally {
    _passRunning = false;
    _snapPatches = null;
    _passTargets = new Set();
  }
}

// The pass's plan: the ids in order, each note's path and text. Worked out a slice at a time; the
// notes are taken as they stood when it began, and when an outside change was reconciled
// meanwhile (the snapshot and a note replaced together) it is worked out again, the third time
// in one go but for the listing, as a pass always was. Returns null when the folder could not
// be listed.
async function _passPlan() {
  for (var round = 0; ; round++) {
    var patches = _snapPatchCount;
    var plan = await _passPlanOnce(round < 2 ? _passSlicer() : null);
    if (plan === null || _snapPatchCount === patches || round >= 2) return plan;
  }
}

async function _passPlanOnce(slice) {
  var pause = slice || function () {};
  var live = Object.keys(notes), ids = live.concat(Object.keys(trashedNotes).filter(function (id) { return !hasOwn(notes, id); }));
  // Ids are texts: the default order is their character codes' order.
  ids.sort();
  var taken = new Map();
  ids.forEach(function (id) { taken.set(id, _noteAndPlace(id)); });
  var lookup = function (id) { return taken.get(id); };
  var placeAll = async function (listed) {
    var p = _pathPlan(listed, lookup);
    for (var i = 0; i < ids.length; i++) { p.place(ids[i]); if ((i & 63) === 63) await pause(); }
    return p.out;
  };
  // Paths without the listing first: when nothing differs, the folder need not be listed.
  // A note's text depends on its path (its stem decides the title line).
  var paths = await placeAll(null);
  var contents = new Map();
  for (var i = 0; i < ids.length; i++) {
    contents.set(ids[i], _keptText(taken.get(ids[i]).note, paths.get(ids[i])));
    if ((i & 15) === 15) await pause();
  }
  var dirty = _pendingDeletes.size > 0 || ids.some(function (id) {
    var s = _vaultSnapshot.get(id);
    return !s || s.path !== paths.get(id) || s.content !== contents.get(id);
  });
  var wanted = new Set(ids);
  for (var sid of _vaultSnapshot.keys()) if (!wanted.has(sid)) dirty = true;
  var listed = null;
  if (dirty) {
    try {
      listed = await _listVault();
    } catch (e) {
      // Without a listing no name can be checked against untracked files: write nothing.
      logError('Vault write failed:', 'list', errText(e));
      return null;
    }
    var before = paths;
    paths = await placeAll(listed);
    for (var j = 0; j < ids.length; j++) {
      var id = ids[j];
      if (paths.get(id) !== before.get(id)) contents.set(id, _keptText(taken.get(id).note, paths.get(id)));
      if ((j & 63) === 63) await pause();
    }
  }
  return { ids: ids, wanted: wanted, paths: paths, contents: contents, taken: taken };
}

async function _savePassBody() {
  var plan = await _passPlan();
  if (plan === null) { await _writeMeta(); return; }
  var ids = plan.ids, wanted = plan.wanted, paths = plan.paths, contents = plan.contents;

  var snap = new Map(_vaultSnapshot);
  var ops = [];
  var byOldKey = new Map(); // lower-cased path a note vacates -> its op
  ids.forEach(function (id) {
    var s = snap.get(id), to = paths.get(id), content = contents.get(id);
    var op = null;
    if (!s) op = { id: id, kind: 'write', to: to, content: content };
    else if (s.path === to) { if (s.content !== content) op = { id: id, kind: 'write', to: to, content: content }; }
    else if (s.path.toLowerCase() === to.toLowerCase()) {
      op = { id: id, kind: 'case', from: s.path, to: to, content: content, changed: s.content !== content };
    } else if (s.content === content) op = { id: id, kind: 'move', from: s.path, to: to, content: content };
    else op = { id: id, kind: 'write', from: s.path, to: to, content: content };
    if (op) {
      op.state = 'todo';
      ops.push(op);
      if (op.from && op.kind !== 'case') byOldKey.set(op.from.toLowerCase(), op);
    }
  });

  _passTargets = new Set(ops.map(function (op) { return op.to.toLowerCase(); }));
  var occupied = new Map(); // path written or moved to in this pass -> content
  var deletions = [];
  var result = new Map();   // id -> new snapshot entry (ops that ran)

  async function vacateByTemp(op) {
    var tmp = _tempPathFor(op.from);
    _notePageWrite(op.from, null);
    _notePageWrite(tmp, snap.get(op.id).content);
    try {
      await _cmd('rename_path', { from: op.from, to: tmp });
    } catch (e) {
      logError('Vault write failed:', 'rename ' + op.from + ' -> ' + tmp, errText(e));
      return false;
    }
    byOldKey.delete(op.from.toLowerCase());
    op.from = tmp;
    result.set(op.id, { path: tmp, content: snap.get(op.id).content, digest: snap.get(op.id).digest });
    return true;
  }

  async function write(op) {
    _notePageWrite(op.to, op.content);
    var told;
    _pageWriteDigests.set(op.to, new Promise(function (resolve) { told = resolve; }));
    try {
      var digest = await _writeNoteFile(op.to, op.content, hasOwn(trashedNotes, op.id) ? trashedNotes[op.id] : notes[op.id]);
      op.digest = typeof digest === 'string' ? digest : null;
    } catch (e) {
      told(null);
      logError('Vault write failed:', 'write ' + op.to, errText(e));
      return false;
    }
    told(op.digest);
    occupied.set(op.to, op.content);
    return true;
  }

  async function run(op) {
    if (op.state !== 'todo') return op.state === 'done';
    op.state = 'running';
    // A path is vacated before another note occupies it.
    var blocker = byOldKey.get(op.to.toLowerCase());
    if (blocker && blocker !== op) {
      if (blocker.state === 'running') {
        // A ring of notes taking each other's names: step aside through a temporary name.
        if (!(await vacateByTemp(blocker))) { op.state = 'failed'; return false; }
      } else if (!(await run(blocker)) && byOldKey.get(op.to.toLowerCase()) === blocker) {
        logError('Vault write failed:', 'write ' + op.to, 'the path is still held by another note');
        op.state = 'failed';
        return false;
      }
    }
    var ok = await perform(op);
    op.state = ok ? 'done' : 'failed';
    return ok;
  }

  // Whether the old file of `op` is still there to be moved: true, false, or null when that could
  // not be told. A path this pass already gave to another note does not count.
  async function oldFileThere(op, evenIfOccupied) {
    if (!evenIfOccupied && occupied.has(op.from)) return false;
    try { return (await _cmd('path_exists', { relPath: op.from })) === true; } catch (e) { return null; }
  }

  // Moves the note's file to its new path, where it then holds its previous text.
  async function moveFile(op, text) {
    _notePageWrite(op.from, null);
    _notePageWrite(op.to, text);
    try {
      await _cmd('rename_path', { from: op.from, to: op.to });
    } catch (e) {
      logError('Vault write failed:', 'rename ' + op.from + ' -> ' + op.to, errText(e));
      return false;
    }
    occupied.set(op.to, text);
    result.set(op.id, { path: op.to, content: text, digest: snap.get(op.id).digest });
    return true;
  }

  async function writeNote(op) {
    if (!(await write(op))) return false;
    result.set(op.id, { path: op.to, content: op.content, digest: op.digest });
    return true;
  }

  // A note that changes path is moved first and then written when its text changed too, so that
  // however the pass is cut short the note stands in one file. A file that is gone, or that this
  // pass gave to another note, is not moved: the note is written from memory. Case-only renames
  // move even over a path written in this pass: on a case-blind system that is the same file.
  async function perform(op) {
    if (!op.from) return writeNote(op);
    var there = await oldFileThere(op, op.kind === 'case');
    if (there) {
      if (!(await moveFile(op, snap.get(op.id).content))) return false;
      if (op.kind === 'move' || (op.kind === 'case' && !op.changed)) return true;
    }
    if (!(await writeNote(op))) return false;
    // Whether the old file was there could not be told: let it go once the note is written.
    if (there === null && op.kind === 'write') deletions.push(op.from);
    return true;
  }

  for (var i = 0; i < ops.length; i++) await run(ops[i]);

  // Notes deleted for good, or gone from memory.
  for (var [gid, ge] of snap) if (!wanted.has(gid)) { deletions.push(ge.path); result.set(gid, null); }
  _pendingDeletes.forEach(function (p) { deletions.push(p); });
  _pendingDeletes.clear();

  // The snapshot as the folder now stands: entries of failed ops stay as they were.
  var next = new Map(snap);
  for (var [rid, re] of result) { if (re) next.set(rid, re); else next.delete(rid); }
  var held = new Set();
  for (var e of next.values()) held.add(e.path);

  var seen = new Set();
  for (var d = 0; d < deletions.length; d++) {
    var path = deletions[d];
    if (seen.has(path)) continue;
    seen.add(path);
    if (occupied.has(path) || held.has(path)) continue;
    var twin = null;
    for (var w of occupied.keys()) if (w.toLowerCase() === path.toLowerCase()) { twin = w; break; }
    if (twin !== null) {
      // On a file system that ignores case the two names are one file, which now holds the new text.
      var same = false;
      try { same = (await _cmd('read_text', { relPath: path })) === occupied.get(twin); } catch (e) { same = false; }
      if (same) continue;
    }
    _notePageWrite(path, null);
    try {
      await _cmd('delete_path', { relPath: path });
    } catch (e) {
      logError('Vault write failed:', 'delete ' + path, errText(e));
      _pendingDeletes.add(path);
    }
  }

  // Changes reconciled while the pass ran describe the folder better than the pass's plan.
  if (_snapPatches) for (var [pid, pe] of _snapPatches) { if (pe) next.set(pid, pe); else next.delete(pid); }
  _vaultSnapshot = next;
  await _writeMeta();
}

function _metaText() {
  return JSON.stringify({
    starred: Array.from(starred), world: getWorldName(), customTemplates: customTemplates,
    folders: folders, familyTrees: familyTrees, version: 2
  });
}

async function _writeMeta() {
  if (_metaUnreadable) {
    // Set the undecodable file aside first: it may hold templates and trees worth recovering.
    var aside = META_PATH + '.unreadable-' + Date.now();
    try {
      await _cmd('rename_path', { from: META_PATH, to: aside });
      _metaUnreadable = false;
      logWarn('Unreadable meta.json kept as', aside);
    } catch (e) {
      logError('Failed to write meta.json:', errText(e));
      return false;
    }
  }
  try {
    await _cmd('write_text', { relPath: META_PATH, contents: _metaText() });
    return true;
  } catch (e) {
    logError('Failed to write meta.json:', errText(e));
    return false;
  }
}

// ---- Reading the vault -----------------------------------------------------------------------
function _isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function _nullProto(obj) {
  var out = Object.create(null);
  for (var k in obj) if (hasOwn(obj, k)) out[k] = obj[k];
  return out;
}

// All or nothing: a file that does not decode whole changes none of the values.
function _decodeMeta(text) {
  var m = JSON.parse(text);
  if (!_isPlainObject(m)) throw new Error('meta.json is not an object');
  var out = {};
  if (m.starred != null) {
    if (!Array.isArray(m.starred)) throw new Error('starred is not a list');
    out.starred = m.starred.filter(function (x) { return typeof x === 'string'; });
  } else out.starred = [];
  if (m.world != null && typeof m.world !== 'string') throw new Error('world is not text');
  out.world = typeof m.world === 'string' && m.world !== '' ? m.world : DEFAULT_WORLD;
  ['customTemplates', 'folders', 'familyTrees'].forEach(function (k) {
    if (m[k] != null && !_isPlainObject(m[k])) throw new Error(k + ' is not an object');
    out[k] = _nullProto(m[k] || {});
  });
  return out;
}

async function loadVaultFromFiles() {
  var has = false;
  try { has = (await _invoke('path_exists', { relPath: META_PATH })) === true; } catch (e) { has = false; }
  if (!has) return false;
  try {
    var meta = _decodeMeta(await _invoke('read_text', { relPath: META_PATH }));
    starred = new Set(meta.starred);
    setWorldName(meta.world);
    customTemplates = meta.customTemplates;
    folders = meta.folders;
    familyTrees = meta.familyTrees;
    _metaUnreadable = false;
  } catch (e) {
    _metaUnreadable = true;
    logError('Failed to read meta.json:', errText(e));
  }
  var live = await _invoke('list_markdown_files', {});
  var trash = await _invoke('list_trash_files', {});
  var all = (Array.isArray(live) ? live : []).concat(Array.isArray(trash) ? trash : []);
  var pairs = all.length ? await _invoke('read_many_text', { paths: all }) : [];
  notes = Object.create(null);
  trashedNotes = Object.create(null);
  _vaultSnapshot = new Map();
  var needsWrite = false;
  var chosen = new Map(); // id -> the file its note is read from
  var others = new Map(); // id -> the other files holding that id
  (Array.isArray(pairs) ? pairs : []).forEach(function (pair) {
    var path = pair[0], text = pair[1];
    try {
      var read = readNoteFile(text, path), note = read.note;
      var cand = { path: path, text: text, read: read, note: note, updated: read.updated, inTrash: path.startsWith('.trash/') };
      // A file without an id holds its place under itself until every file's own id is known.
      if (!read.hasId) { chosen.set(cand, cand); return; }
      var best = chosen.get(note.id);
      if (best === undefined) { chosen.set(note.id, cand); return; }
      if (!others.has(note.id)) others.set(note.id, []);
      if (_readsNewer(cand, best)) { others.get(note.id).push(best.path); chosen.set(note.id, cand); }
      else others.get(note.id).push(cand.path);
    } catch (e) {
      logError('Failed to parse note file:', path, errText(e));
    }
  });
  // Files read in one millisecond draw from one time prefix: an id given here must differ from
  // every other given one and from every id a file holds.
  var taken = new Set();
  for (var key of chosen.keys()) if (typeof key === 'string') taken.add(key);
  for (var [held, c] of chosen) {
    if (typeof held !== 'string') {
      if (taken.has(c.note.id)) c.note.id = uid(taken);
      taken.add(c.note.id);
      needsWrite = true;
    }
    _vaultSnapshot.set(c.note.id, _readSnapEntry(c.path, c.text, c.read));
    (c.inTrash ? trashedNotes : notes)[c.note.id] = c.note;
  }
  _snapPathIndexOf = null;
  notesReplaced();
  // Left on disk untouched; the newest file is the one the page keeps writing.
  for (var [oid, paths] of others) logWarn('Several files hold note ' + oid + '; read from', chosen.get(oid).path, 'and left alone:', paths);
  if (needsWrite) save();
  return true;
}

// Of two files with one id, whether `cand` (later in the walk) is read instead of `best`: only
// when it is newer, or as new while `best` is in the trash and `cand` is not.
function _readsNewer(cand, best) {
  if (cand.updated !== best.updated) return cand.updated > best.updated;
  return best.inTrash && !cand.inTrash;
}

// ---- Initialising a vault --------------------------------------------------------------------
function _recordsOf(obj) {
  var out = Object.create(null);
  if (_isPlainObject(obj)) for (var k in obj) if (hasOwn(obj, k) && _isPlainObject(obj[k])) out[k] = obj[k];
  return out;
}

async function migrateOldBlobToVaultFiles() {
  var legacy = false, decoded = false;
  try { legacy = (await _invoke('path_exists', { relPath: LEGACY_PATH })) === true; } catch (e) { legacy = false; }
  if (legacy) {
    try {
      var blob = JSON.parse(await _invoke('read_text', { relPath: LEGACY_PATH }));
      if (!_isPlainObject(blob)) throw new Error('tv4.json is not an object');
      notes = _recordsOf(blob.notes);
      trashedNotes = _recordsOf(blob.trashedNotes);
      for (var id in trashedNotes) delete notes[id];
      [notes, trashedNotes].forEach(function (coll) {
        for (var k in coll) if (coll[k].id == null || coll[k].id === '') coll[k].id = k;
      });
      starred = new Set(Array.isArray(blob.starred) ? blob.starred : []);
      customTemplates = _nullProto(_isPlainObject(blob.customTemplates) ? blob.customTemplates : {});
      folders = _nullProto(_isPlainObject(blob.folders) ? blob.folders : {});
      familyTrees = _nullProto(_isPlainObject(blob.familyTrees) ? blob.familyTrees : {});
      setWorldName(typeof blob.world === 'string' ? blob.world : '');
      decoded = true;
    } catch (e) {
      logError('Failed to read legacy tv4.json during migration:', errText(e));
    }
  }
  if (decoded) _normalizeNoteDefaults();
  await saveVaultAsFiles();
  if (!decoded) return;
  // The old store goes aside only once every note of it is on disk, and never over an older backup.
  var all = Object.keys(notes).concat(Object.keys(trashedNotes));
  var written = all.every(function (id) {
    var s = _vaultSnapshot.get(id);
    var n = _noteOf(id);
    return s && s.content === noteToMarkdown(n, s.path);
  });
  if (!written) {
    logWarn('Not every note of tv4.json could be written; it stays in place.');
    return;
  }
  try {
    if ((await _invoke('path_exists', { relPath: LEGACY_PATH + '.bak' })) === true) {
      logWarn('tv4.json.bak already exists; tv4.json stays in place.');
      return;
    }
    await _invoke('rename_path', { from: LEGACY_PATH, to: LEGACY_PATH + '.bak' });
    console.log(LOG_PREFIX, 'Migrated to one-file-per-note vault format. Old data backed up as tv4.json.bak.');
  } catch (e) { /* the old file stays where it is */ }
}

// ---- Defaults --------------------------------------------------------------------------------
function _normalizeNoteDefaults() {
  var cleaned = false;
  [notes, trashedNotes].forEach(function (coll) {
    for (var key in coll) {
      var n = coll[key];
      if (!n || typeof n !== 'object') continue;
      ['images', 'audios', 'rels', 'fields', 'tags', 'comments'].forEach(function (k) {
        if (!Array.isArray(n[k]) || n[k].length === 0) n[k] = [];
      });
      if (n.folder == null || n.folder === '') n.folder = '';
      if (n.type == null || n.type === '') n.type = 'note';
      if (n.id == null || n.id === '') n.id = uid();
      if (n.status == null || n.status === '') n.status = '';
      if (n.wordTarget == null || n.wordTarget === '') n.wordTarget = 0;
      if (n.pdfData === undefined || n.pdfData === '') n.pdfData = null;
      var kept = n.fields.filter(function (f) { return !(f && f.kind === 'relationship'); });
      if (kept.length !== n.fields.length) { n.fields = kept; cleaned = true; }
    }
  });
  if (cleaned) {
    logWarn('Cleaned up leftover broken relationship-field entries.');
    save();
  }
}

// ---- Launch file -----------------------------------------------------------------------------
async function openLaunchFileIfAny() {
  if (!IS_DESKTOP) return;
  var rel;
  try { rel = await _invoke('take_launch_file', {}); } catch (e) { return; }
  if (typeof rel !== 'string' || rel === '') return;
  var id = _snapIdByPath(rel);
  if (id !== null && hasOwn(notes, id)) active = id;
  else logWarn('Launched with a file that could not be matched to a note:', rel);
}

// ---- Outside changes -------------------------------------------------------------------------
async function initVaultWatcher() {
  if (!IS_DESKTOP) return;
  try {
    await _invoke('start_vault_watcher', {});
    // One event at a time: each one reads the snapshot the one before it left.
    var tail = Promise.resolve();
    await _listen('vault-files-changed', function (event) {
      var paths = event && event.payload;
      tail = tail.then(function () { return handleExternalFileChange(paths); }).catch(function (e) {
        logError('Error reconciling external file change:', errText(e));
      });
    });
    console.log(LOG_PREFIX, 'Watching vault for external changes.');
  } catch (e) {
    logError('Failed to start vault file watcher:', errText(e));
  }
}

// True when the open note holds something not yet on disk: a title or editor text not committed,
// or a committed change the next pass has still to write.
function _hasUnsavedEdit(id) {
  var n = liveNote(id);
  if (!n) return false;
  // The title field and the editor count only while they hold this note.
  var title = typeof titleFieldValue === 'function' ? titleFieldValue(id) : null;
  if (title !== null && title !== n.title) return true;
  if (typeof TVE !== 'undefined' && TVE && TVE._loadedNoteId === id) {
    var body = lpGetVal();
    if (typeof body === 'string' && body !== n.body) return true;
  }
  var s = _vaultSnapshot.get(id);
  return !s || noteToMarkdown(n, s.path) !== s.content;
}

function _conflictTitle(title) {
  var d = new Date();
  var ymd = d.getFullYear() + '-' + ('0' + (d.getMonth() + 1)).slice(-2) + '-' + ('0' + d.getDate()).slice(-2);
  return (title || 'Untitled') + ' (conflict ' + ymd + ')';
}

function _isEcho(path, exists, text, matchedId) {
  // While a pass runs its snapshot is not in place yet, so a path it vacated or wrote is told by
  // what the pass put there, however late the event comes (the mark alone lasts 2 s).
  if (!exists) return _pageWrites.get(path) === null && (_passRunning || _isRecentSelfWrite(path));
  if (matchedId !== null && _vaultSnapshot.get(matchedId).content === text) return true;
  if (!_passRunning && !_isRecentSelfWrite(path)) return false;
  return (_pageWrites.has(path) && _pageWrites.get(path) === text) || _pageWritesBefore.get(path) === text;
}

function _showOpenNote() {
  var n = liveNote(active);
  if (!n) return;
  if (typeof setTitleField === 'function') setTitleField(n.id, n.title);
  lpLoad(n.body);
}

async function handleExternalFileChange(paths) {
  if (_vaultHold) return;
  if (!Array.isArray(paths) || paths.length === 0) return;
  var openRemoved = false, changed = false;
  for (var i = 0; i < paths.length; i++) {
    var path = paths[i];
    if (typeof path !== 'string' || path === '') continue;
    var matched = _snapIdByPath(path);
    var exists = false;
    try { exists = (await _invoke('path_exists', { relPath: path })) === true; } catch (e) { exists = false; }
    if (!exists) {
      if (_isEcho(path, false, null, matched)) continue;
      if (matched === null) continue;
      if (matched === active && liveNote(active)) {
        var unsaved = _hasUnsavedEdit(active);
        flush();
        if (unsaved) {
          // Keep the user's text: the next pass writes the note again.
          _setSnap(matched, null);
          save();
          changed = true;
          continue;
        }
        openRemoved = true;
      }
      delete notes[matched];
      delete trashedNotes[matched];
      _setSnap(matched, null);
      changed = true;
      modelChanged([matched]);
      continue;
    }
    if (await _isEchoByDigest(path)) continue;
    var text;
    try {
      text = await _invoke('read_text', { relPath: path });
    } catch (e) {
      logError('Failed to read externally-changed file:', path, errText(e));
      continue;
    }
    // The snapshot may have moved on while the file was read.
    matched = _snapIdByPath(path);
    if (_isEcho(path, true, text, matched)) continue;
    var parsed, read;
    try {
      read = readNoteFile(text, path);
      parsed = read.note;
    } catch (e) {
      logError('Failed to parse externally-changed file:', path, errText(e));
      continue;
    }
    if (matched !== null) parsed.id = matched;
    var id = parsed.id;
    var inTrash = path.startsWith('.trash/');
    var target = inTrash ? trashedNotes : notes, other = inTrash ? notes : trashedNotes;
    var content = _snapContentFor(read, text, path);
    if (!read.hasId) save();

    if (id === active && liveNote(active)) {
      if (_hasUnsavedEdit(active)) {
        flush();
        var mine = notes[active];
        if (inTrash) {
          // Trashed elsewhere: the note goes to the trash with the user's text.
          mine.trashedAt = parsed.trashedAt != null ? parsed.trashedAt : Date.now();
          delete notes[active];
          trashedNotes[active] = mine;
          _setSnap(active, { path: path, content: text });
          openRemoved = true;
        } else {
          // Both texts survive: the outside one as a conflict copy that takes over this file,
          // unless the running pass is still to write its own text there: then the copy gets a
          // file of its own from the next pass, and this one stays the note's.
          var copy = parsed;
          copy.id = uid();
          copy.title = _conflictTitle(mine.title);
          copy.folder = mine.folder;
          notes[copy.id] = copy;
          if (!(_passRunning && _passTargets.has(path.toLowerCase()))) {
            _setSnap(copy.id, { path: path, content: text });
            if (matched === active) _setSnap(active, null);
          }
        }
        save();
        changed = true;
        continue;
      }
      if (inTrash) openRemoved = true;
    }
    delete other[id];
    target[id] = parsed;
    _setSnap(id, { path: path, content: content });
    changed = true;
    modelChanged([id]);
    if (id === active && !inTrash) _showOpenNote();
  }
  if (openRemoved && !liveNote(active)) {
    active = null;
    var first = Object.keys(notes)[0];
    if (first !== undefined) openNote(first);
    else redraw();
  } else if (changed) {
    try { drawSidebar(); } catch (e) { logError('Explorer redraw failed:', errText(e)); }
    try { drawTabs(); } catch (e) { logError('Tab bar redraw failed:', errText(e)); }
  }
}

// ---- Changing the vault ----------------------------------------------------------------------
// While the core switches or moves the vault, and until the page reloads, the page writes
// nothing: a pending or running pass would write this vault's notes and meta.json into the new
// folder. null, or {saveAsked} while held.
var _vaultHold = null;
var UNSAVED_VAULT_TEXT = 'Unsaved changes could not be written to the current vault.';
var VAULT_FLUSH_ROUNDS = 5;

// True when every live and trashed note is on disk as the page holds it (text and path), no
// deletion is pending and meta.json was written.
async function _vaultIsOnDisk() {
  if (!(await _writeMeta())) return false;
  if (_pendingDeletes.size > 0) return false;
  var ids = Object.keys(notes).concat(Object.keys(trashedNotes).filter(function (id) { return !hasOwn(notes, id); }));
  ids.sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
  var listed = await _listVault();
  var onDisk = new Set(listed);
  var paths = _desiredPaths(ids, listed);
  var tracked = new Set();
  for (var id of ids) {
    var s = _vaultSnapshot.get(id);
    var n = _noteOf(id);
    if (!s || s.path !== paths.get(id) || s.content !== _keptText(n, s.path) || !onDisk.has(s.path)) return false;
    tracked.add(id);
  }
  // A note gone from memory whose file is still tracked: its deletion has not happened.
  for (var sid of _vaultSnapshot.keys()) if (!tracked.has(sid)) return false;
  return true;
}

// The one way the page sends `switch_vault` or `set_vault_folder`. Resolves with the reply and
// keeps the page held until the caller reloads it; rejects (releasing the hold) when the
// current vault could not be saved first or the command failed.
async function changeVault(command, args) {
  if (command !== 'switch_vault' && command !== 'set_vault_folder') throw new Error('Not a vault command: ' + command);
  if (_vaultHold) throw UNSAVED_VAULT_TEXT;
  var clean = false;
  for (var round = 0; round < VAULT_FLUSH_ROUNDS && !clean; round++) {
    try {
      await flushPendingSave();  // queued behind a running pass, so it sees every change
      // A save asked for during the check may hold what the check did not see (meta.json).
      clean = (await _vaultIsOnDisk()) && _saveTimer === null;
    } catch (e) {
      clean = false;
    }
    // Only a change made meanwhile deserves another round; a failed write will fail again.
    if (!clean && _saveTimer === null) break;
  }
  if (!clean || _vaultHold) throw UNSAVED_VAULT_TEXT;
  if (_saveTimer !== null) { clearTimeout(_saveTimer); _saveTimer = null; }
  _vaultHold = { saveAsked: false };
  try {
    return await _invoke(command, args === undefined ? {} : args);
  } catch (e) {
    var asked = _vaultHold.saveAsked;
    _vaultHold = null;
    if (asked) save();
    throw e;
  }
}

// ---- Boot ------------------------------------------------------------------------------------
var _vaultReady = IS_DESKTOP
  ? _invoke('ensure_vault_ready', {}).then(function (p) { console.log(LOG_PREFIX, 'Vault:', p); }, function () {})
  : Promise.resolve();

function _bootLegacyStorage() {
  try {
    var text = typeof localStorage !== 'undefined' && localStorage ? localStorage.getItem('tv4') : null;
    if (text) {
      var blob = JSON.parse(text);
      if (_isPlainObject(blob)) {
        notes = _recordsOf(blob.notes);
        trashedNotes = _recordsOf(blob.trashedNotes);
        starred = new Set(Array.isArray(blob.starred) ? blob.starred : []);
        customTemplates = _nullProto(_isPlainObject(blob.customTemplates) ? blob.customTemplates : {});
        folders = _nullProto(_isPlainObject(blob.folders) ? blob.folders : {});
        familyTrees = _nullProto(_isPlainObject(blob.familyTrees) ? blob.familyTrees : {});
        setWorldName(typeof blob.world === 'string' ? blob.world : '');
      }
    }
    _normalizeNoteDefaults();
    sweepTrashAutoPurge();
  } catch (e) { /* a broken store starts empty */ }
}

async function boot() {
  if (IS_DESKTOP) {
    await _vaultReady;
    loadCfg();
    try {
      if (!(await loadVaultFromFiles())) {
        await migrateOldBlobToVaultFiles();
        await loadVaultFromFiles();
      }
      _normalizeNoteDefaults();
      sweepTrashAutoPurge();
      await openLaunchFileIfAny();
      await initVaultWatcher();
    } catch (e) {
      logError('Vault load failed:', errText(e));
    }
  } else {
    loadCfg();
    _bootLegacyStorage();
  }
  initImageHandlers();
  initAudioHandlers();
  applyCfg();
  applyFeatures();
  startVersionTimer();
  migrateLegacyImagesToAttachments().catch(function (e) { logError('Media migration failed:', errText(e)); });
  redraw();
  if (active != null) openTab(active);
  drawTabs();
  setTimeout(_settleReadsLater, 0);
}
