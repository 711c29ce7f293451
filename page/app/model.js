// The note model: the page-wide collections, the vocabulary tables and the operations every
// other page script uses on notes.

// ---- Collections -------------------------------------------------------------------------
// Keyed collections have no prototype, so an id such as "__proto__" or "constructor" read from
// a file is an ordinary key. Loads and imports that replace them wholesale should do the same.
var notes = Object.create(null);          // id -> live note, in the order notes were added
var trashedNotes = Object.create(null);   // id -> note in the trash; never also in `notes`
var active = null;                        // id of the open note
var starred = new Set();                  // starred note ids
var folders = Object.create(null);        // folder path -> {collapsed}
var customTemplates = Object.create(null); // template id -> template (only loaded, never made here)
var familyTrees = Object.create(null);    // tree id -> {rootId, name}
var readMode = false;
var search = '';
var filterType = '';
var selectMode = false;
var selectedIds = new Set();
var _lastSelectedId = null;
var TREE_HISTORY = [];
var TREE_FUTURE = [];

var TREE_HISTORY_MAX = 50;

// ---- Tables ------------------------------------------------------------------------------
var TYPES = {
  note:      { label: 'Note',      color: '#A0886A', bg: 'rgba(160,136,106,.15)', dot: '#A0886A', group: 'general' },
  article:   { label: 'Article',   color: '#7a9aee', bg: 'rgba(122,154,238,.12)', dot: '#7a9aee', group: 'general' },
  journal:   { label: 'Journal',   color: '#6aaa8a', bg: 'rgba(106,170,138,.12)', dot: '#6aaa8a', group: 'general' },
  research:  { label: 'Research',  color: '#aa7aee', bg: 'rgba(170,122,238,.12)', dot: '#aa7aee', group: 'general' },
  reference: { label: 'Reference', color: '#7aaacc', bg: 'rgba(122,170,204,.12)', dot: '#7aaacc', group: 'general' },
  citation:  { label: 'Citation',  color: '#cc7aaa', bg: 'rgba(204,122,170,.12)', dot: '#cc7aaa', group: 'general' },
  character: { label: 'Character', color: '#E09D2A', bg: 'rgba(224,157,42,.12)',  dot: '#E09D2A', group: 'creative' },
  location:  { label: 'Location',  color: '#6aba6a', bg: 'rgba(106,186,106,.12)', dot: '#6aba6a', group: 'creative' },
  event:     { label: 'Event',     color: '#6a9aee', bg: 'rgba(106,154,238,.12)', dot: '#6a9aee', group: 'creative' },
  faction:   { label: 'Faction',   color: '#cc7aee', bg: 'rgba(204,122,238,.12)', dot: '#cc7aee', group: 'creative' },
  lore:      { label: 'Lore',      color: '#ccaa60', bg: 'rgba(204,170,96,.12)',  dot: '#ccaa60', group: 'creative' }
};

var REL_DEFS = {
  parent:          { label: 'Parent',          inverse: 'child',           group: 'family', color: '#7aaa6a' },
  child:           { label: 'Child',           inverse: 'parent',          group: 'family', color: '#7aaa6a' },
  sibling:         { label: 'Sibling',         inverse: 'sibling',         group: 'family', color: '#7aaa6a' },
  spouse:          { label: 'Spouse',          inverse: 'spouse',          group: 'family', color: '#e08aaa' },
  adoptive_parent: { label: 'Adoptive parent', inverse: 'adoptive_child',  group: 'family', color: '#a0cc80' },
  adoptive_child:  { label: 'Adoptive child',  inverse: 'adoptive_parent', group: 'family', color: '#a0cc80' },
  guardian:        { label: 'Guardian',        inverse: 'ward',            group: 'family', color: '#a0cc80' },
  ward:            { label: 'Ward',            inverse: 'guardian',        group: 'family', color: '#a0cc80' },
  ancestor:        { label: 'Ancestor',        inverse: 'descendant',      group: 'family', color: '#ccaa60' },
  descendant:      { label: 'Descendant',      inverse: 'ancestor',        group: 'family', color: '#ccaa60' },
  ally:            { label: 'Ally',            inverse: 'ally',            group: 'social', color: '#6a9aee' },
  rival:           { label: 'Rival',           inverse: 'rival',           group: 'social', color: '#e09a3a' },
  enemy:           { label: 'Enemy',           inverse: 'enemy',           group: 'social', color: '#cc5555' },
  friend:          { label: 'Friend',          inverse: 'friend',          group: 'social', color: '#7aaa6a' },
  lover:           { label: 'Lover',           inverse: 'lover',           group: 'social', color: '#e08aaa' },
  mentor:          { label: 'Mentor',          inverse: 'student',         group: 'work',   color: '#8a7aee' },
  student:         { label: 'Student',         inverse: 'mentor',          group: 'work',   color: '#8a7aee' },
  employer:        { label: 'Employer',        inverse: 'employee',        group: 'work',   color: '#ccaa60' },
  employee:        { label: 'Employee',        inverse: 'employer',        group: 'work',   color: '#ccaa60' },
  leader:          { label: 'Leader',          inverse: 'follower',        group: 'work',   color: '#e09a3a' },
  follower:        { label: 'Follower',        inverse: 'leader',          group: 'work',   color: '#e09a3a' },
  associate:       { label: 'Associate',       inverse: 'associate',       group: 'work',   color: '#9a9aaa' },
  creator:         { label: 'Creator',         inverse: 'creation',        group: 'story',  color: '#aa7aee' },
  creation:        { label: 'Creation',        inverse: 'creator',         group: 'story',  color: '#aa7aee' }
};

var REL_GROUPS = {
  family: { label: 'Family',       color: '#7aaa6a' },
  social: { label: 'Social',       color: '#6a9aee' },
  work:   { label: 'Professional', color: '#ccaa60' },
  story:  { label: 'Story',        color: '#aa7aee' }
};

var REL_CHILD_KINDS = ['child', 'descendant', 'ward', 'adoptive_child'];
var REL_PARENT_KINDS = ['parent', 'ancestor', 'guardian', 'adoptive_parent'];

function fld(label, kind, value) {
  return { label: label, kind: kind || 'text', value: value == null ? '' : value };
}

// Field lists of the built-in templates: a plain label is a text field, [label, default] a number field.
function tplFields(list) {
  return list.map(function (f) {
    return Array.isArray(f) ? fld(f[0], 'number', f[1]) : fld(f, 'text', '');
  });
}

function builtinTpl(id, name, type, group, fields) {
  return { id: id, name: name, type: type, fields: tplFields(fields), group: group };
}

var BUILTIN_TEMPLATES = [
  builtinTpl('basic_note', 'Blank note', 'note', 'general', []),
  builtinTpl('meeting', 'Meeting notes', 'note', 'general', ['Date', 'Attendees', 'Location', 'Action items']),
  builtinTpl('daily', 'Daily journal', 'journal', 'general', ['Mood', ['Energy', '5'], 'Goals for today', 'Grateful for']),
  builtinTpl('book_review', 'Book review', 'research', 'general', ['Author', 'Genre', ['Rating', '5'], 'Finished']),
  builtinTpl('research_note', 'Research note', 'research', 'general', ['Source', 'Topic', 'Status', ['Credibility', '5']]),
  builtinTpl('project_brief', 'Project brief', 'article', 'general', ['Status', 'Owner', 'Deadline', ['Priority', '3']]),
  builtinTpl('interview', 'Interview notes', 'note', 'general', ['Subject', 'Date', 'Duration', 'Key themes']),
  builtinTpl('recipe', 'Recipe', 'reference', 'general', ['Prep time', 'Cook time', ['Servings', '4'], 'Difficulty']),
  builtinTpl('basic_character', 'Character', 'character', 'creative', ['Role', 'Affiliation', 'Status']),
  builtinTpl('fantasy_char', 'Fantasy character', 'character', 'creative', ['Race', 'Class', 'Alignment',
    ['Strength', '10'], ['Dexterity', '10'], ['Constitution', '10'], ['Intelligence', '10'], ['Wisdom', '10'],
    ['Charisma', '10'], 'Weapon', 'Guild']),
  builtinTpl('scifi_char', 'Sci-fi character', 'character', 'creative', ['Species', 'Occupation', 'Ship',
    ['Tech', '5'], ['Combat', '5'], ['Diplomacy', '5'], ['Piloting', '5'], 'Augments']),
  builtinTpl('modern_char', 'Modern character', 'character', 'creative', ['Occupation', ['Age', '30'], 'Hometown',
    ['Ambition', '5'], ['Loyalty', '5'], 'Secret']),
  builtinTpl('horror_char', 'Horror character', 'character', 'creative', ['Archetype', 'Fear', ['Sanity', '10'],
    ['Suspicion', '0'], ['Survival', '50'], 'Dark secret']),
  builtinTpl('basic_location', 'Location', 'location', 'creative', ['Region', 'Ruler', ['Population', '0'], 'Climate']),
  builtinTpl('basic_event', 'Event', 'event', 'creative', ['Date', 'Location', 'Outcome', ['Importance', '5']]),
  builtinTpl('basic_faction', 'Faction / Org', 'faction', 'creative', ['Leader', 'Base', 'Goal', ['Size', '100'],
    ['Influence', '5']]),
  builtinTpl('lore_entry', 'Lore entry', 'lore', 'creative', ['Era', 'Category', ['Canon', '1'], 'Source'])
];

// ---- Identifiers and text utilities --------------------------------------------------------
// `taken`, when given, holds further ids in use (a set or map), such as those of a read in progress.
function uid(taken) {
  function free(id) { return !hasOwn(notes, id) && !hasOwn(trashedNotes, id) && !(taken && taken.has(id)); }
  // Two notes made in the same millisecond could draw the same suffix; an id must stay unique.
  var id = '';
  for (var i = 0; i < 16; i++) {
    id = Date.now().toString(36) + Math.random().toString(36).slice(2, 6);
    if (free(id)) return id;
  }
  // A clock and a random source that keep repeating: count on from the last draw.
  for (var n = 1; ; n++) if (free(id + n.toString(36))) return id + n.toString(36);
}

function slug(t) {
  return String(t == null ? '' : t).trim().toLowerCase();
}

// The white space of the pattern \s (all of it lies in the first plane).
function _isSpaceCode(c) {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// Markdown's own punctuation: a run made of these alone (a table's pipes and alignment row, a
// list marker, a rule, a heading's "#") is syntax, not a word.
function _isSyntaxCode(c) {
  return c === 124 || c === 45 || c === 58 || c === 42 || c === 95 || c === 35 || c === 62 || c === 43 ||
    c === 61 || c === 126 || c === 96 || c === 91 || c === 93;
}

// The number of words: runs of characters other than white space that hold something besides
// Markdown punctuation, counted in one pass without splitting the text (a 1 MB note would
// otherwise make an array of every word).
function wc(t) {
  if (t == null) return 0;
  var s = String(t), n = 0, inRun = false, counted = false;
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (_isSpaceCode(c)) { inRun = false; continue; }
    if (!inRun) { inRun = true; counted = false; }
    if (!counted && !_isSyntaxCode(c)) { counted = true; n++; }
  }
  return n;
}

function liveNote(id) {
  return hasOwn(notes, id) ? notes[id] : null;
}

function tidx() {
  var idx = Object.create(null);
  for (var id in notes) {
    var n = notes[id];
    if (n && typeof n.title === 'string' && n.title !== '') idx[slug(n.title)] = n.id;
  }
  return idx;
}

var WIKILINK_RE = /\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;

// Finds the next index at or after `from` of a character in `chars`, remembering the last answer:
// scans move forward only, so every character is looked at a bounded number of times.
function _nextOfFinder(text, re) {
  var at = -2, from0 = -1;
  return function (from) {
    if (at === -1 && from >= from0) return -1;
    if (at >= from && from >= from0) return at;
    re.lastIndex = from;
    var m = re.exec(text);
    from0 = from;
    at = m ? m.index : -1;
    return at;
  };
}

// Calls fn(start, end, target, display) for each wiki link of `text`, exactly where the pattern
// WIKILINK_RE matches, but in linear time: the pattern itself backtracks over every later
// character from each unclosed "[[", which makes a long run of them quadratic.
function scanWikilinks(text, fn) {
  if (typeof text !== 'string') return;
  var stop = _nextOfFinder(text, /[\]|]/g);
  var close = _nextOfFinder(text, /\]/g);
  var i = text.indexOf('[[');
  while (i >= 0) {
    var j = stop(i + 2), end = -1, disp = null;
    if (j > i + 2) {
      if (text.charCodeAt(j) === 93) {
        if (text.charCodeAt(j + 1) === 93) end = j + 2;
      } else {
        var m = close(j + 1);
        if (m >= 0 && text.charCodeAt(m + 1) === 93) { end = m + 2; disp = text.slice(j + 1, m); }
      }
    }
    if (end >= 0) {
      fn(i, end, text.slice(i + 2, j), disp);
      i = text.indexOf('[[', end);
    } else {
      i = text.indexOf('[[', i + 1);
    }
  }
}

function links(body) {
  var out = [];
  if (typeof body !== 'string' || body.indexOf('[[') < 0) return out;
  scanWikilinks(body, function (s, e, target, disp) {
    var t = target.trim();
    var d = disp != null ? disp.trim() : '';
    out.push({ t: t, d: d !== '' ? d : t });
  });
  return out;
}

// ---- Resolving link targets ----------------------------------------------------------------
// A target "Note#Heading" points into the note Note. It resolves to the note titled with the
// whole target when there is one, else to the note titled with the part before its first "#".
// Every place that follows a wiki link asks here.

// The slug of a target's part before its first "#", or null when it has none.
function linkBaseSlug(target) {
  var t = String(target == null ? '' : target), h = t.indexOf('#');
  return h < 0 ? null : slug(t.slice(0, h));
}

// The title slug a link resolves to in the title index, given the slugs of its whole target and
// of its part before the "#" (null without one); null when neither names a note.
function resolveLinkSlug(whole, base, idx) {
  if (hasOwn(idx, whole)) return whole;
  return base !== null && base !== '' && hasOwn(idx, base) ? base : null;
}

// The id of the note a link target resolves to (undefined when none), in `idx` or a fresh index.
function resolveLink(target, idx) {
  idx = idx || tidx();
  var key = resolveLinkSlug(slug(target), linkBaseSlug(target), idx);
  return key === null ? undefined : idx[key];
}

// The heading a target names after its first "#", trimmed; '' when none.
function linkHeading(target) {
  var t = String(target == null ? '' : target), h = t.indexOf('#');
  return h < 0 ? '' : t.slice(h + 1).trim();
}

// The title a note made for an unresolved link gets: a heading link names its note before "#".
function linkNoteTitle(target) {
  var t = String(target == null ? '' : target), h = t.indexOf('#');
  return h > 0 && t.slice(0, h).trim() !== '' ? t.slice(0, h).trim() : t;
}

// ---- Types and templates -----------------------------------------------------------------
function visibleTypes() {
  var out = {};
  for (var k in TYPES) {
    if (TYPES[k].group === 'general' || cfg.creativeMode) out[k] = TYPES[k];
  }
  return out;
}

function builtinTemplate(id) {
  for (var i = 0; i < BUILTIN_TEMPLATES.length; i++) {
    if (BUILTIN_TEMPLATES[i].id === id) return BUILTIN_TEMPLATES[i];
  }
  return null;
}

function defaultTpl(type) {
  return builtinTemplate('basic_' + type) || builtinTemplate('basic_note');
}

function allTpls(type) {
  var out = BUILTIN_TEMPLATES.filter(function (t) {
    return t.type === type && (t.group !== 'creative' || cfg.creativeMode);
  });
  for (var id in customTemplates) {
    var t = customTemplates[id];
    if (t && t.type === type) out.push(t);
  }
  return out;
}

function countsAsNumber(v) {
  return v != null && String(v).trim() !== '' && isFinite(Number(v));
}

function getStats(note) {
  if (!note || !Array.isArray(note.fields)) return [];
  return note.fields.filter(function (f) {
    return f && f.kind === 'number' && countsAsNumber(f.value);
  });
}

// Older custom fields of kind 'relationship' that survived boot.
function getRelations(note) {
  if (!note || !Array.isArray(note.fields)) return [];
  return note.fields.filter(function (f) { return f && f.kind === 'relationship'; });
}

function getRels(noteId) {
  var n = liveNote(noteId);
  if (!n || !Array.isArray(n.rels)) return [];
  var out = [];
  n.rels.forEach(function (r) {
    if (!r) return;
    var other = liveNote(r.toId);
    // A kind this program does not know (a hand-edited file) has no row to draw it with.
    if (!other || !hasOwn(REL_DEFS, r.kind)) return;
    var x = {};
    for (var k in r) x[k] = r[k];
    x.toNote = other;
    x.def = REL_DEFS[r.kind];
    out.push(x);
  });
  return out;
}

// ---- Creating and committing notes ---------------------------------------------------------
function copyFields(list) {
  if (!Array.isArray(list)) return [];
  return list.filter(function (f) { return f && typeof f === 'object'; }).map(function (f) {
    var c = {};
    for (var k in f) c[k] = f[k];
    return c;
  });
}

function mkNote(title, type, tplId, folder) {
  var n = buildNote(title, type, tplId, folder);
  notes[n.id] = n;
  save([n.id]);
  return n;
}

// A new note record as mkNote makes it, not yet in the store; its id is free of the store's and
// of `taken`'s (a set of ids made for notes still to be added).
function buildNote(title, type, tplId, folder, taken) {
  var tpl = null;
  var given = tplId != null && tplId !== '';
  if (given) {
    tpl = builtinTemplate(tplId) || (hasOwn(customTemplates, tplId) ? customTemplates[tplId] : null);
  } else {
    tpl = defaultTpl(type || 'note');
  }
  var now = Date.now();
  var n = {
    id: uid(taken),
    title: title || '',
    body: '',
    tags: [],
    type: given && tpl && tpl.type ? tpl.type : (type || 'note'),
    tplId: tpl ? tpl.id : null,
    fields: tpl ? copyFields(tpl.fields) : [],
    images: [],
    audios: [],
    rels: [],
    folder: folder || '',
    status: '',
    comments: [],
    wordTarget: 0,
    pdfData: null,
    createdAt: now,
    updatedAt: now
  };
  if (tpl) applyTemplateToNote(n);
  return n;
}

function flush() {
  var n = active != null ? liveNote(active) : null;
  if (!n) return;
  // The title field and the editor may still show another note (a redraw not yet run): only
  // what is bound to this note is its text.
  var fieldTitle = typeof titleFieldValue === 'function' ? titleFieldValue(n.id) : null;
  var newTitle = fieldTitle !== null ? fieldTitle : n.title;
  var body = typeof TVE !== 'undefined' && TVE && TVE._loadedNoteId === n.id ? lpGetVal() : null;
  var oldTitle = prevTitle && prevTitle.id === n.id ? prevTitle.title : n.title;
  // Only a real edit counts as one: merely opening a note must not rewrite its file, or two
  // devices viewing the same note would make sync conflicts.
  var changed = newTitle !== oldTitle || newTitle !== n.title || (typeof body === 'string' && body !== n.body);
  if (newTitle !== n.title || (typeof body === 'string' && body !== n.body)) keepFirstVersion(n);
  n.title = newTitle;
  if (typeof body === 'string') n.body = body;
  if (prevTitle && prevTitle.id === n.id) prevTitle = null;
  if (!changed) return;
  n.updatedAt = Date.now();
  if (oldTitle && newTitle && oldTitle !== newTitle) renameWikilinksAcrossVault(oldTitle, newTitle);
  save([active]);
}

function escapeRegExp(s) {
  return String(s).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Each "[[old]]", "[[old|shown]]", "[[old#heading]]" or "[[old#heading|shown]]" of `text` with
// the new title, the heading and shown parts kept, scanned in linear time. A heading link whose
// whole target is the title of a note (`isTitle`) points there and stays. Null when there is none.
function _renameLinksIn(text, oldTitle, newTitle, isTitle) {
  var head = '[[' + oldTitle;
  var close = _nextOfFinder(text, /\]/g), stop = _nextOfFinder(text, /[\]|]/g);
  var out = '', last = 0, found = false;
  var i = text.indexOf(head);
  while (i >= 0) {
    var k = i + head.length, end = -1, keep = '';
    if (text.charCodeAt(k) === 35) {
      var h = stop(k + 1);
      if (h >= 0 && !isTitle(oldTitle + text.slice(k, h))) { keep = text.slice(k, h); k = h; }
    }
    if (text.charCodeAt(k) === 124) {
      var m = close(k + 1);
      if (m >= 0 && text.charCodeAt(m + 1) === 93) { end = m + 2; keep += text.slice(k, m); }
    } else if (text.charCodeAt(k) === 93 && text.charCodeAt(k + 1) === 93) {
      end = k + 2;
    }
    if (end >= 0) {
      out += text.slice(last, i) + '[[' + newTitle + keep + ']]';
      last = end;
      found = true;
      i = text.indexOf(head, end);
    } else {
      i = text.indexOf(head, i + 1);
    }
  }
  return found ? out + text.slice(last) : null;
}

function renameWikilinksAcrossVault(oldTitle, newTitle) {
  if (!oldTitle) return;
  var now = Date.now();
  var changed = false, idx = null;
  var isTitle = function (t) { return hasOwn(idx || (idx = tidx()), slug(t)); };
  for (var id in notes) {
    var n = notes[id];
    if (!n || n.id === active || typeof n.body !== 'string' || n.body.indexOf('[[') < 0) continue;
    var body = _renameLinksIn(n.body, oldTitle, newTitle, isTitle);
    if (body === null) continue;
    n.body = body;
    n.updatedAt = now;
    changed = true;
  }
  if (changed) save();
}

// ---- Relationships -------------------------------------------------------------------------
function addRel(fromId, kind, toId) {
  var a = liveNote(fromId), b = liveNote(toId);
  if (!a || !b || fromId === toId || !hasOwn(REL_DEFS, kind)) return;
  if (!Array.isArray(a.rels)) a.rels = [];
  if (!Array.isArray(b.rels)) b.rels = [];
  var exists = a.rels.some(function (r) { return r && r.toId === toId && r.kind === kind; });
  if (!exists) {
    treeSnapshot();
    a.rels.push({ id: uid(), toId: toId, kind: kind });
    var inv = REL_DEFS[kind].inverse;
    var back = b.rels.some(function (r) { return r && r.toId === fromId && r.kind === inv; });
    if (!back) b.rels.push({ id: uid(), toId: fromId, kind: inv });
    if (REL_CHILD_KINDS.indexOf(kind) >= 0) {
      // Siblings spread out again: forget where the other children were dragged to.
      a.rels.forEach(function (r) {
        if (r && r.toId !== toId && REL_CHILD_KINDS.indexOf(r.kind) >= 0) delete nodeDragOffsets[r.toId];
      });
    } else if (REL_PARENT_KINDS.indexOf(kind) >= 0) {
      delete nodeDragOffsets[fromId];
    }
  }
  save();
}

function removeRel(fromId, relId) {
  var a = liveNote(fromId);
  if (!a || !Array.isArray(a.rels)) return;
  var rel = null;
  for (var i = 0; i < a.rels.length; i++) {
    if (a.rels[i] && a.rels[i].id === relId) { rel = a.rels[i]; break; }
  }
  if (!rel) return;
  var b = liveNote(rel.toId);
  if (hasOwn(REL_DEFS, rel.kind) && b && Array.isArray(b.rels)) {
    var inv = REL_DEFS[rel.kind].inverse;
    b.rels = b.rels.filter(function (r) { return !(r && r.toId === fromId && r.kind === inv); });
  }
  a.rels = a.rels.filter(function (r) { return r !== rel; });
  save();
}

// ---- Relationship-tree history --------------------------------------------------------------
// A snapshot holds only what the tree edits: the ids of the live notes and their relationships.
// Bodies and everything else stay out, so edits made since are never taken back and the history
// stays small. The id list is shared between snapshots while it does not change.
function treeState() {
  var ids = [], rels = {};
  for (var id in notes) {
    ids.push(id);
    var r = notes[id] && notes[id].rels;
    if (Array.isArray(r) && r.length) rels[id] = r;
  }
  var idsText = JSON.stringify(ids);
  var last = TREE_HISTORY.length ? TREE_HISTORY[TREE_HISTORY.length - 1] : null;
  if (last && last.ids === idsText) idsText = last.ids;
  return { ids: idsText, rels: JSON.stringify(rels) };
}

// Puts the relationships back on the notes live both then and now; notes made or restored since,
// and notes trashed since, are left as they are.
function applyTreeState(state) {
  var ids = JSON.parse(state.ids);
  var rels = JSON.parse(state.rels);
  ids.forEach(function (id) {
    var n = liveNote(id);
    if (n) n.rels = hasOwn(rels, id) && Array.isArray(rels[id]) ? rels[id] : [];
  });
}

function forgetDragOffsets() {
  for (var k in nodeDragOffsets) delete nodeDragOffsets[k];
}

var _treeActionDepth = 0;

function treeSnapshot() {
  if (_treeActionDepth > 0) return;
  TREE_HISTORY.push(treeState());
  TREE_FUTURE.length = 0;
  while (TREE_HISTORY.length > TREE_HISTORY_MAX) TREE_HISTORY.shift();
}

// One tree action, one undo step: the snapshot is taken here, after any new person exists and
// before the first relationship change; the addRel calls inside take none of their own.
function treeAction(fn) {
  treeSnapshot();
  _treeActionDepth++;
  try { fn(); } finally { _treeActionDepth--; }
}

function treeUndo() {
  if (!TREE_HISTORY.length) return;
  TREE_FUTURE.push(treeState());
  applyTreeState(TREE_HISTORY.pop());
  forgetDragOffsets();
  save();
  renderTree();
}

function treeRedo() {
  if (!TREE_FUTURE.length) return;
  TREE_HISTORY.push(treeState());
  applyTreeState(TREE_FUTURE.pop());
  forgetDragOffsets();
  save();
  renderTree();
}
