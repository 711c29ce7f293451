// What the page derives from every note (who links to whom, titles, tags, types, folders), kept
// between changes so that opening a note reads only what that note needs, not the whole vault.
//
// Every change to the notes is followed by save(), and a file read back from disk by
// modelChanged(): both move modelGen. The index catches up at its next question after that, in
// one pass that compares each note with what it recorded and re-reads only the notes whose body,
// title, tags, relationships, type or folder differ. While modelGen stands still nothing is walked. Answers are
// exactly what a fresh computation over `notes` gives, in the notes' own order.

var modelGen = 0;

// `ids` (optional): the notes this change touched, added, took out or put back, in the order
// it did so; a change that names none may have touched any note.
function modelChanged(ids) {
  modelGen++;
  _journalNote(ids);
  if (_settleFns.length && _settleTimer === null) _settleTimer = setTimeout(_modelSettled, MODEL_SETTLE_TICK_MS, modelGen, 0);
}

// The change journal: for each change that named its notes, the ids and whether each was in the
// store just after (a note taken out and put back stands last in the notes' order). An index
// caught up at one generation reads only what changed since, unless some change since named
// nothing, or the store was replaced, or the journal no longer reaches back that far: then it
// walks every note. Bounded: the oldest half goes once it holds JOURNAL_MAX entries.
var JOURNAL_MAX = 4096;
var _journal = { store: null, blind: 0, floor: 0, gens: [], ids: [], here: [] };
var _replacedFns = [];

// Records the change that just moved modelGen.
function _journalNote(ids) {
  var j = _journal;
  if (j.store !== notes || !Array.isArray(ids)) {
    j.store = notes;
    j.blind = modelGen;
    j.gens = []; j.ids = []; j.here = [];
    return;
  }
  for (var i = 0; i < ids.length; i++) {
    var id = String(ids[i]);
    j.gens.push(modelGen); j.ids.push(id); j.here.push(hasOwn(notes, id));
  }
  if (j.gens.length > JOURNAL_MAX) {
    var cut = j.gens.length - (JOURNAL_MAX >> 1);
    j.floor = j.gens[cut - 1];
    while (cut < j.gens.length && j.gens[cut] === j.floor) cut++;
    j.gens = j.gens.slice(cut); j.ids = j.ids.slice(cut); j.here = j.here.slice(cut);
  }
}

// The notes named by every change after generation `gen` of this store: {ids (each once, in
// the order first named), left (those seen out of the store at some change)}; null when that
// cannot be told (a change named nothing, another store, or too long ago).
function notesChangedSince(gen) {
  var j = _journal;
  if (j.store !== notes || j.blind > gen || j.floor > gen || gen > modelGen) return null;
  var start = j.gens.length;
  while (start > 0 && j.gens[start - 1] > gen) start--;
  var ids = [], seen = new Set(), left = new Set();
  for (var i = start; i < j.gens.length; i++) {
    var id = j.ids[i];
    if (!seen.has(id)) { seen.add(id); ids.push(id); }
    if (!j.here[i]) left.add(id);
  }
  return { ids: ids, left: left };
}

// A whole store put in place (the vault read in at boot): the change is told, and the indexes
// that views open with at once are made now, so the first opening after it reads them as they are.
function notesReplaced() {
  modelChanged();
  _replacedFns.forEach(function (fn) {
    try { fn(); } catch (e) { logError('Index build failed:', e); }
  });
}

function whenNotesReplaced(fn) {
  _replacedFns.push(fn);
}

// Indexes that views open with at once (the timeline's) catch up in one turn of their own once
// the notes have stood still for MODEL_SETTLE_MS (counted in ticks, whatever the clock says),
// not inside the opening that asks next.
var MODEL_SETTLE_MS = 300, MODEL_SETTLE_TICK_MS = 100;
var _settleFns = [], _settleTimer = null;

function whenModelSettles(fn) {
  _settleFns.push(fn);
}

// `gen`: modelGen at the last tick; `quiet`: ticks since without a change.
function _modelSettled(gen, quiet) {
  quiet = gen === modelGen ? quiet + 1 : 0;
  if (quiet * MODEL_SETTLE_TICK_MS < MODEL_SETTLE_MS) { _settleTimer = setTimeout(_modelSettled, MODEL_SETTLE_TICK_MS, modelGen, quiet); return; }
  _settleTimer = null;
  _settleFns.forEach(function (fn) {
    try { fn(); } catch (e) { logError('Index catch-up failed:', e); }
  });
}

// rec: note id -> {note, pos, body, to, toList, baseList, heads, title, slug, named, tags, rels, type, folder}
//   to: the set of link-target slugs of the body, or null; toList: the same slugs once per link,
//   in body order (null without links); baseList: beside toList, the slug of each target's part
//   before "#" or null (the list null without heading links); heads: that part's slug -> the
//   slugs of the whole targets of such links (null without them); named: the title is a
//   non-empty text.
var _nx = {
  store: null, gen: -1, rec: new Map(), size: 0,
  to: new Map(),      // target slug -> Set of ids whose body links there
  toBase: new Map(),  // slug of a heading link's part before "#" -> Set of ids with such a link
  titles: new Map(),  // title slug -> Set of ids
  tags: new Map(),    // tag -> Set of ids
  types: new Map(),   // type -> Set of ids
  folders: new Map(), // trimmed folder -> count of notes
  relsTo: new Map(),  // note id (as text) -> Set of ids with a relationship to it
  idx: Object.create(null), // tidx(): title slug -> id of the last note (in order) with that title
  sorted: new Map(),  // 'k\u0000' + key -> ids of that set in order, dropped when the set changes
  idxDirty: new Set(), // title slugs whose entry in idx is redone once positions are current
  folderList: null, tagList: null
};

// {to, toList, baseList, heads} of a body (see rec above).
function _linkTargets(body) {
  if (typeof body !== 'string' || body.indexOf('[[') < 0) return { to: null, toList: null, baseList: null, heads: null };
  var to = null, list = null, bases = null, heads = null;
  scanWikilinks(body, function (s, e, target) {
    var k = slug(target), b = linkBaseSlug(target);
    (to || (to = new Set())).add(k);
    (list || (list = [])).push(k);
    if (b !== null && b !== '') {
      if (!bases) bases = new Array(list.length - 1).fill(null);
      if (!heads) heads = new Map();
      var h = heads.get(b);
      if (!h) heads.set(b, h = []);
      h.push(k);
    }
    if (bases) bases.push(b !== '' ? b : null);
  });
  return { to: to, toList: list, baseList: bases, heads: heads };
}

function _nxAdd(map, key, id) {
  var s = map.get(key);
  if (!s) { s = new Set(); map.set(key, s); }
  s.add(id);
}

function _nxDel(map, key, id) {
  var s = map.get(key);
  if (!s) return;
  s.delete(id);
  if (!s.size) map.delete(key);
}

function _nxTouch(kind, key) {
  _nx.sorted.delete(kind + '\u0000' + key);
}

function _nxTagsOf(o) {
  if (!Array.isArray(o.tags)) return [];
  var out = [];
  for (var i = 0; i < o.tags.length; i++) if (typeof o.tags[i] === 'string' && out.indexOf(o.tags[i]) < 0) out.push(o.tags[i]);
  return out;
}

function _nxSameTags(r, o) {
  var t = Array.isArray(o.tags) ? o.tags : null;
  if (t === null) return r.tagsSrc === null && r.tags.length === 0;
  if (r.tagsSrc !== t || r.tagsLen !== t.length) return false;
  for (var i = 0; i < t.length; i++) if (r.tagsCopy[i] !== t[i]) return false;
  return true;
}

// The targets of a note's relationships, as text, in order (repeats kept: they are compared).
function _nxRelTargets(o) {
  var out = [];
  if (!Array.isArray(o.rels)) return out;
  for (var i = 0; i < o.rels.length; i++) {
    var r = o.rels[i];
    if (r && typeof r === 'object' && (typeof r.toId === 'string' || typeof r.toId === 'number')) out.push(String(r.toId));
  }
  return out;
}

function _nxSameRels(r, o) {
  var t = Array.isArray(o.rels) ? o.rels : null;
  if (r.relsSrc !== t) return false;
  if (t === null) return true;
  if (r.relsLen !== t.length) return false;
  var now = _nxRelTargets(o);
  if (now.length !== r.rels.length) return false;
  for (var i = 0; i < now.length; i++) if (now[i] !== r.rels[i]) return false;
  return true;
}

function _nxFolderOf(o) {
  return typeof o.folder === 'string' ? o.folder.trim() : '';
}

// Puts a record's keys into the maps (sign 1) or takes them out (sign -1).
function _nxKeys(r, sign) {
  var id = r.id, add = sign > 0;
  if (r.to !== null) r.to.forEach(function (k) { add ? _nxAdd(_nx.to, k, id) : _nxDel(_nx.to, k, id); _nxTouch('to', k); });
  if (r.heads !== null) r.heads.forEach(function (w, b) { add ? _nxAdd(_nx.toBase, b, id) : _nxDel(_nx.toBase, b, id); });
  if (r.named) {
    add ? _nxAdd(_nx.titles, r.slug, id) : _nxDel(_nx.titles, r.slug, id);
    _nxTouch('title', r.slug);
    _nx.idxDirty.add(r.slug);
  }
  r.tags.forEach(function (t) {
    add ? _nxAdd(_nx.tags, t, id) : _nxDel(_nx.tags, t, id);
    _nxTouch('tag', t);
    if (add ? _nx.tags.get(t).size === 1 : !_nx.tags.has(t)) _nx.tagList = null;
  });
  new Set(r.rels).forEach(function (to) { add ? _nxAdd(_nx.relsTo, to, id) : _nxDel(_nx.relsTo, to, id); _nxTouch('rel', to); });
  add ? _nxAdd(_nx.types, r.type, id) : _nxDel(_nx.types, r.type, id);
  _nxTouch('type', r.type);
  if (r.folder !== '') {
    var c = (_nx.folders.get(r.folder) || 0) + sign;
    if (c > 0) _nx.folders.set(r.folder, c); else _nx.folders.delete(r.folder);
    if (c <= 0 || (add && c === 1)) _nx.folderList = null;
  }
}

// The title index holds, for a slug, the last note in order with that title, as tidx() does.
function _nxIdxFix(key) {
  var s = _nx.titles.get(key);
  if (!s) { delete _nx.idx[key]; return; }
  var best = null;
  s.forEach(function (id) {
    var r = _nx.rec.get(id);
    if (best === null || r.pos > best.pos) best = r;
  });
  _nx.idx[key] = best.note.id;
}

// `was`: the note's previous record when its body is the same string, whose scan is reused.
function _nxRecord(id, o, pos, was) {
  var tags = _nxTagsOf(o), lt = was ? was : _linkTargets(o.body);
  return {
    id: id, note: o, pos: pos, seen: 0,
    body: o.body, to: lt.to, toList: lt.toList, baseList: lt.baseList, heads: lt.heads,
    title: o.title, slug: slug(o.title), named: typeof o.title === 'string' && o.title !== '',
    tags: tags, tagsSrc: Array.isArray(o.tags) ? o.tags : null, tagsLen: Array.isArray(o.tags) ? o.tags.length : 0,
    tagsCopy: Array.isArray(o.tags) ? o.tags.slice() : [],
    rels: _nxRelTargets(o), relsSrc: Array.isArray(o.rels) ? o.rels : null, relsLen: Array.isArray(o.rels) ? o.rels.length : 0,
    type: o.type, folder: _nxFolderOf(o)
  };
}

function _nxReset() {
  _nx.store = notes;
  _nx.rec = new Map();
  _nx.to = new Map();
  _nx.toBase = new Map();
  _nx.titles = new Map();
  _nx.tags = new Map();
  _nx.types = new Map();
  _nx.folders = new Map();
  _nx.relsTo = new Map();
  _nx.idx = Object.create(null);
  _nx.sorted = new Map();
  _nx.idxDirty = new Set();
  _nx.folderList = null;
  _nx.tagList = null;
}

var _nxStamp = 0;

// Brings the index up to date with `notes`; nothing to do while modelGen has not moved.
function noteIndexSync() {
  if (_nx.store === notes && _nx.gen === modelGen) return;
  if (_nx.store !== notes) _nxReset();
  _nx.gen = modelGen;
  var stamp = ++_nxStamp, pos = 0, lastOld = -1, reordered = false, seen = 0;
  var rec = _nx.rec;
  for (var id in notes) {
    var o = notes[id];
    if (!o) continue;
    pos++;
    seen++;
    var r = rec.get(id);
    if (r !== undefined) {
      if (r.pos <= lastOld) reordered = true;
      lastOld = r.pos;
    }
    if (r !== undefined && r.note === o) {
      r.seen = stamp;
      r.pos = pos;
      if (r.body === o.body && r.title === o.title && r.type === o.type && _nxSameTags(r, o) && r.folder === _nxFolderOf(o) &&
        _nxSameRels(r, o)) continue;
      _nxKeys(r, -1);
      var fresh = _nxRecord(id, o, pos, r.body === o.body ? r : null);
      fresh.seen = stamp;
      rec.set(id, fresh);
      _nxKeys(fresh, 1);
      continue;
    }
    if (r !== undefined) { _nxKeys(r, -1); rec.delete(id); }
    var nr = _nxRecord(id, o, pos);
    nr.seen = stamp;
    rec.set(id, nr);
    _nxKeys(nr, 1);
  }
  if (seen !== rec.size) {
    rec.forEach(function (r, rid) { if (r.seen !== stamp) { rec.delete(rid); _nxKeys(r, -1); } });
  }
  // A note that left and came back stands elsewhere in the order: every kept order is redone.
  if (reordered) {
    _nx.sorted = new Map();
    _nx.idx = Object.create(null);
    _nx.titles.forEach(function (s, key) { _nxIdxFix(key); });
  } else {
    _nx.idxDirty.forEach(_nxIdxFix);
  }
  _nx.idxDirty.clear();
}

// The ids of one set of the index in the notes' order.
function _nxInOrder(kind, map, key) {
  var k = kind + '\u0000' + key;
  var out = _nx.sorted.get(k);
  if (out) return out;
  var s = map.get(key);
  out = s ? Array.from(s) : [];
  var rec = _nx.rec;
  out.sort(function (a, b) { return rec.get(a).pos - rec.get(b).pos; });
  _nx.sorted.set(k, out);
  return out;
}

function _nxNotes(ids) {
  var out = [];
  for (var i = 0; i < ids.length; i++) out.push(_nx.rec.get(ids[i]).note);
  return out;
}

// The ids whose body has a link resolving to the title slug `key`, in order, and their set: the
// links whose whole target is `key`, and the heading links "key#…" whose whole target names no
// note (resolveLinkSlug).
var _NO_IDS = [];

function _nxLinkers(key) {
  var direct = _nx.to.get(key), list = direct ? _nxInOrder('to', _nx.to, key) : _NO_IDS;
  var viaHead = _nx.toBase.get(key);
  if (!viaHead || !hasOwn(_nx.idx, key)) return { list: list, set: direct };
  var extra = [];
  viaHead.forEach(function (id) {
    if (direct && direct.has(id)) return;
    var wholes = _nx.rec.get(id).heads.get(key);
    for (var i = 0; i < wholes.length; i++) if (!hasOwn(_nx.idx, wholes[i])) { extra.push(id); return; }
  });
  if (!extra.length) return { list: list, set: direct };
  var rec = _nx.rec, all = list.concat(extra);
  all.sort(function (a, b) { return rec.get(a).pos - rec.get(b).pos; });
  return { list: all, set: new Set(all) };
}

// Live notes other than selfId whose body links to the title slug `key`, in order.
function notesLinkingTo(key, selfId) {
  noteIndexSync();
  if (!key) return [];
  return _nxNotes(_nxLinkers(key).list.filter(function (id) { return id !== selfId; }));
}

// Live notes with a relationship to the note `id`, in order.
function notesRelatingTo(id) {
  noteIndexSync();
  return _nxNotes(_nxInOrder('rel', _nx.relsTo, String(id)));
}

// The live notes that link to the title slug `key` (none for an empty key) or have a relationship
// to the note `id`, each once, in the notes' order, leaving out the ids in `skip`: the first
// `limit` of them and how many there are in all. Both lists are kept in order already, so they
// are merged as far as the first `limit` need, and counted by their sets.
function notesReaching(key, id, skip, limit) {
  noteIndexSync();
  var linkers = key ? _nxLinkers(key) : null, rk = String(id), rel = _nx.relsTo.get(rk);
  var to = linkers ? linkers.set : undefined;
  var A = linkers ? linkers.list : [], B = rel ? _nxInOrder('rel', _nx.relsTo, rk) : [];
  var count = A.length + B.length;
  for (var k = 0; k < B.length; k++) if (to && to.has(B[k])) count--;
  skip.forEach(function (s) { if ((to && to.has(s)) || (rel && rel.has(s))) count--; });
  var out = [], rec = _nx.rec, i = 0, j = 0;
  while (out.length < limit && (i < A.length || j < B.length)) {
    var next;
    if (j >= B.length) next = A[i++];
    else if (i >= A.length) next = B[j++];
    else {
      var pa = rec.get(A[i]).pos, pb = rec.get(B[j]).pos;
      if (pa < pb) next = A[i++];
      else if (pb < pa) next = B[j++];
      else { next = A[i++]; j++; }
    }
    if (!skip.has(next)) out.push(rec.get(next).note);
  }
  return { notes: out, count: count };
}

// A live note's place in the notes' order, to merge the index's answers by.
function noteOrderOf() {
  noteIndexSync();
  var rec = _nx.rec;
  return function (o) { var r = rec.get(o.id); return r !== undefined ? r.pos : Infinity; };
}

// The link-target slugs of a note's body once per link, in body order ([] without links), while
// the index holds that very body; else null. Read it, never change it.
var _NO_SLUGS = [];

function noteLinkSlugs(o) {
  var r = _nx.store === notes ? _nx.rec.get(o.id) : undefined;
  if (r === undefined || r.note !== o || r.body !== o.body) return null;
  return r.toList || _NO_SLUGS;
}

// Beside noteLinkSlugs, the slugs of the targets' parts before "#" (see rec), or null when the
// body has no heading link or the index does not hold it.
function noteLinkBases(o) {
  var r = _nx.store === notes ? _nx.rec.get(o.id) : undefined;
  if (r === undefined || r.note !== o || r.body !== o.body) return null;
  return r.baseList;
}

// tidx(), kept. Read it, never change it.
function noteTitleIndex() {
  noteIndexSync();
  return _nx.idx;
}

// The slug of a note's title, from its record while the title is the one recorded.
function titleSlugOf(o) {
  var r = _nx.store === notes ? _nx.rec.get(o.id) : undefined;
  return r !== undefined && r.note === o && r.title === o.title ? r.slug : slug(o.title);
}

// Distinct trimmed folder names of the live notes, by character code.
function folderNames() {
  noteIndexSync();
  if (!_nx.folderList) _nx.folderList = Array.from(_nx.folders.keys()).sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
  return _nx.folderList.slice();
}

// Every tag used by a live note, distinct, in locale order.
function vaultTags() {
  noteIndexSync();
  if (!_nx.tagList) _nx.tagList = Array.from(_nx.tags.keys()).sort(function (a, b) { return a.localeCompare(b); });
  return _nx.tagList;
}

// Candidates for the suggested links of `n`, in order: every note whose title is one of `words`,
// and of each tag and of the note's type only the first few not `skip`ped, which is all the
// first `limit` of the whole can hold.
function suggestionCandidates(n, words, limit, skip) {
  noteIndexSync();
  var ids = new Set();
  var firstFew = function (list) {
    var k = 0;
    for (var i = 0; i < list.length && k < limit; i++) {
      if (skip(_nx.rec.get(list[i]).note)) continue;
      ids.add(list[i]);
      k++;
    }
  };
  words.forEach(function (w) {
    var s = _nx.titles.get(w);
    if (s) s.forEach(function (id) { ids.add(id); });
  });
  (Array.isArray(n.tags) ? n.tags : []).forEach(function (t) {
    if (typeof t === 'string' && _nx.tags.has(t)) firstFew(_nxInOrder('tag', _nx.tags, t));
  });
  if (n.type !== 'note' && _nx.types.has(n.type)) firstFew(_nxInOrder('type', _nx.types, n.type));
  var rec = _nx.rec;
  return Array.from(ids).sort(function (a, b) { return rec.get(a).pos - rec.get(b).pos; })
    .map(function (id) { return rec.get(id).note; });
}
