// The note file format: the canonical writer and the tolerant reader of one note file, safe file
// and folder names, collision suffixes and trash paths.

// Front-matter keys this reader understands; every other line of the block is kept with the note
// in `extraFrontMatter` and written back unchanged.
var NOTE_FM_KEYS = ['id', 'type', 'tags', 'status', 'wordTarget', 'created', 'updated', 'trashedAt',
  'originalFolder', 'tovalmere'];

var NAME_MAX_BYTES = 255; // one path component, suffix and ".md" included

// ---- JSON on one line ------------------------------------------------------------------------
// Besides what JSON escapes itself, escape the characters some tools treat as line ends (U+2028,
// U+2029) and the C1 controls, so every written value stays one clean line. It decodes the same.
function fmJson(v, replacer) {
  return fmCleanJson(JSON.stringify(v, replacer));
}

function fmCleanJson(json) {
  return json.replace(/[\u007f-\u009f\u2028\u2029]/g, function (c) {
    return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
  });
}

// ---- Times -----------------------------------------------------------------------------------
function validTime(t) {
  return typeof t === 'number' && isFinite(t) && !isNaN(new Date(t).getTime());
}

// A missing or broken time is written as now and kept on the note, so the next read agrees.
// A time the file gave as milliseconds is written back so: the tool that wrote it reads no other.
function fmTime(note, key, now, asMs) {
  if (!validTime(note[key])) note[key] = now;
  return asMs ? fmNumber(Math.trunc(note[key])) : new Date(note[key]).toISOString();
}

// A number in the reader's form: digits with an optional fraction, never an exponent.
function fmNumber(n) {
  if (typeof n !== 'number' || !isFinite(n)) return '0';
  var s = String(n);
  if (/^-?\d+(\.\d+)?$/.test(s)) return s;
  if (Number.isInteger(n)) return BigInt(n).toString();
  s = n.toFixed(100).replace(/0+$/, '');
  return /\.$/.test(s) ? s + '0' : s;
}

// id and type go out raw, as the sync scan and the core's reader take them, unless the raw text
// would read back as something else.
function fmRawOrJson(v) {
  var s = String(v);
  var special = s === '' || s !== s.trim() || /[\u0000-\u001f\u007f-\u009f]/.test(s) || s === '|' ||
    (s[0] === '"' && s[s.length - 1] === '"') || (s[0] === '[' && s[s.length - 1] === ']');
  return special ? fmJson(s) : s;
}

// ---- Writer ----------------------------------------------------------------------------------
function lineKey(line) {
  var m = /^([A-Za-z0-9_]+):/.exec(line);
  return m ? m[1] : null;
}

// Kept lines come from the reader; anything else that could bend the block is not written.
function writableExtraLine(line) {
  if (typeof line !== 'string' || /\n|\r$/.test(line) || /^---/.test(line)) return false;
  var k = lineKey(line);
  return k === null || NOTE_FM_KEYS.indexOf(k) < 0;
}

function listOr(v) {
  return Array.isArray(v) ? v : [];
}

function isRecord(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Attachments stored as files are written by reference only.
function dropFiledDataUrls(key, value) {
  if (isRecord(value) && typeof value.file === 'string' && value.file !== '' && hasOwn(value, 'dataUrl')) {
    var copy = {};
    for (var k in value) if (k !== 'dataUrl') copy[k] = value[k];
    return copy;
  }
  return value;
}

// Version records never change once taken, so a list is written again only when it changed:
// the pass over a vault full of histories then costs little more than one without.
var _versionsJsonCache = new WeakMap(); // list -> {items: its records when written, json}

function versionsJson(list) {
  if (list.length === 0) return '[]';  // most notes: no lookup needed
  var c = _versionsJsonCache.get(list);
  if (c && c.items.length === list.length && c.items.every(function (v, i) { return v === list[i]; })) return c.json;
  var json = fmJson(list, dropFiledDataUrls);
  _versionsJsonCache.set(list, { items: list.slice(), json: json });
  return json;
}

// The note's data line in two pieces: all but the version list (small, made every time), and
// the version list's text (kept while the list is unchanged).
function appDataParts(note) {
  var data = {
    tplId: typeof note.tplId === 'string' ? note.tplId : null,
    fields: listOr(note.fields),
    images: listOr(note.images),
    audios: listOr(note.audios),
    rels: listOr(note.rels),
    comments: listOr(note.comments),
    pdfData: isRecord(note.pdfData) ? note.pdfData : null,
    versions: listOr(note.versions)
  };
  // Only a note that has them carries these: every other note file stays as it was.
  var annotations = annotationList(note.annotations), citations = citationMap(note.citations);
  if (annotations.length || Object.keys(citations).length) {
    delete data.versions;
    if (annotations.length) data.annotations = annotations;
    if (Object.keys(citations).length) data.citations = citations;
    data.versions = listOr(note.versions);
  }
  try {
    // The same text as stringifying `data` whole: "versions" is its last key.
    var versions = Array.isArray(note.versions) ? versionsJson(note.versions) : '[]';
    var rest = Object.assign({}, data);
    delete rest.versions;
    return { rest: fmJson(rest, dropFiledDataUrls).slice(0, -1) + ',"versions":', versions: versions, tail: '}' };
  } catch (e) {
    // Only a record built by hand (a cycle, a BigInt) gets here; write what can be written.
    logError('Note data could not be written whole:', note.id, e && e.message);
    var safe = {};
    Object.keys(data).forEach(function (k) {
      try {
        safe[k] = JSON.parse(JSON.stringify(data[k], dropFiledDataUrls));
      } catch (e2) {
        safe[k] = k === 'tplId' || k === 'pdfData' ? null : [];
      }
      if (safe[k] === undefined) safe[k] = null;
    });
    return { rest: fmJson(safe), versions: '', tail: '' };
  }
}

// Annotations and citation values as stored: a value of another shape reads as none.
function annotationList(list) {
  return Array.isArray(list) ? list.filter(function (a) { return isRecord(a) && typeof a.quote === 'string'; }) : [];
}

function citationMap(map) {
  var out = {};
  if (!isRecord(map)) return out;
  Object.keys(map).forEach(function (k) { if (typeof map[k] === 'string') out[k] = map[k]; });
  return out;
}

function appDataJson(note) {
  var p = appDataParts(note);
  return p.rest + p.versions + p.tail;
}

// The last text written for each note and the pieces it was made of: an unchanged note gives
// back the very same string, which the save pass then compares at no cost.
var _noteTextCache = new WeakMap();

// `relPath`, where the pass puts the file, decides whether the title needs a line of its own;
// without it the file is taken to be named as the title gives.
function noteToMarkdown(note, relPath) {
  var now = Date.now();
  var keys = [], own = [];  // the program's own keys and lines, in its order
  keys.push('id'); own.push('id: ' + fmRawOrJson(note.id == null ? '' : note.id));
  var title = noteTitleText(note);
  var ownTitleLine = titleNeedsLine(relPath == null ? sanitizeFilename(title) : titleFromPath(relPath), title);
  if (ownTitleLine) { keys.push('title'); own.push('title: ' + fmJson(title)); }
  keys.push('type'); own.push('type: ' + fmRawOrJson(typeof note.type === 'string' ? note.type : 'note'));
  keys.push('tags'); own.push('tags: ' + fmJson(listOr(note.tags).filter(function (t) { return typeof t === 'string'; })));
  keys.push('status'); own.push('status: ' + fmJson(typeof note.status === 'string' ? note.status : ''));
  keys.push('wordTarget'); own.push('wordTarget: ' + fmNumber(note.wordTarget));
  keys.push('created'); own.push('created: ' + fmTime(note, 'createdAt', now, note.createdAsMs === true));
  keys.push('updated'); own.push('updated: ' + fmTime(note, 'updatedAt', now, note.updatedAsMs === true));
  if (note.trashedAt != null) {
    keys.push('trashedAt'); own.push('trashedAt: ' + fmTime(note, 'trashedAt', now));
    keys.push('originalFolder'); own.push('originalFolder: ' + fmJson(typeof note.folder === 'string' ? note.folder : ''));
  }
  var extras = listOr(note.extraFrontMatter).filter(function (line) {
    // Another tool's title gives way to the one this writer puts in.
    return writableExtraLine(line) && !(ownTitleLine && lineKey(line) === 'title');
  });
  var lines = ['---'].concat(frontMatterLines(keys, own, extras, note.frontMatterOrder, note.extraFrontMatter));
  lines.push('tovalmere: |');
  var head = lines.join('\n');
  var app = appDataParts(note);
  var body = typeof note.body === 'string' ? note.body : '';
  var c = typeof note === 'object' && note !== null ? _noteTextCache.get(note) : null;
  // Another tool's blank line between the block and the body stays.
  var gap = note.frontMatterGap === true;
  if (c && c.head === head && c.rest === app.rest && c.versions === app.versions && c.tail === app.tail && c.body === body && c.gap === gap) return c.text;
  var parts = { head: head, rest: app.rest, versions: app.versions, tail: app.tail, body: body, gap: gap };
  parts.text = _beforeVersions(parts) + parts.versions + _afterVersions(parts);
  if (typeof note === 'object' && note !== null) _noteTextCache.set(note, parts);
  return parts.text;
}

// Whether the keys stand as this writer puts them: its own keys first in its order, the kept
// lines after them, the data line last.
var WRITER_KEY_ORDER = ['id', 'title', 'type', 'tags', 'status', 'wordTarget', 'created', 'updated', 'trashedAt', 'originalFolder'];

function inWriterOrder(order, extraCount) {
  var last = -1;
  for (var i = 0; i < order.length; i++) {
    var key = order[i][0], after = order[i][1];
    if (key === 'tovalmere') return i === order.length - 1 && after === extraCount;
    var rank = WRITER_KEY_ORDER.indexOf(key);
    if (rank <= last || after !== 0) return false;
    last = rank;
  }
  return false;  // no data line: another tool's file
}

// The block's lines but the data line: the program's own, then the other tool's; or, for a file
// of another tool (`order` from the reader), every line where that file had it and each of the
// program's keys it lacked after the one before it in the canonical order.
function frontMatterLines(keys, lines, extras, order, readExtras) {
  if (!Array.isArray(order) || !order.length) return extras.length ? lines.concat(extras) : lines;
  var own = keys.map(function (k, i) { return [k, lines[i]]; });
  var out = [];   // {key, line}
  var ownLine = new Map(own);
  var at = new Map();
  order.forEach(function (o) { if (Array.isArray(o) && !at.has(o[0])) at.set(o[0], o[1]); });
  var all = listOr(readExtras), keep = new Set(extras);
  var placeKeys = function (n) {
    at.forEach(function (after, key) { if (after === n && ownLine.has(key)) { out.push({ key: key, line: ownLine.get(key) }); ownLine.delete(key); } });
  };
  for (var i = 0; i < all.length; i++) {
    placeKeys(i);
    if (keep.has(all[i])) out.push({ key: null, line: all[i] });
  }
  placeKeys(all.length);
  extras.forEach(function (line) { if (all.indexOf(line) < 0) out.push({ key: null, line: line }); });
  // The program's keys the file lacked: after the nearest key before them in the canonical order.
  own.forEach(function (o, ci) {
    if (!ownLine.has(o[0])) return;
    var pos = 0;
    for (var j = ci - 1; j >= 0 && pos === 0; j--) {
      for (var k = out.length - 1; k >= 0; k--) if (out[k].key === own[j][0]) { pos = k + 1; break; }
    }
    out.splice(pos, 0, { key: o[0], line: o[1] });
    ownLine.delete(o[0]);
  });
  return out.map(function (o) { return o.line; });
}

function _beforeVersions(p) {
  return p.head + '\n  ' + p.rest;
}

// The reader drops one line feed after the block; give it one to drop.
function _afterVersions(p) {
  return p.tail + '\n---\n' + (p.gap || p.body[0] === '\n' ? '\n' : '') + p.body;
}

// The text noteToMarkdown last gave for `note` in three pieces, {before, versions, after}, and
// `key`, the version list's text's own name (unique to this page), or null when `text` is not
// that text or the note has no list of its own. Their join is exactly `text`.
var _versionsKeyRun = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
var _versionsKeyCount = 0;

function noteTextPieces(note, text) {
  var c = typeof note === 'object' && note !== null ? _noteTextCache.get(note) : null;
  if (!c || c.text !== text || !Array.isArray(note.versions)) return null;
  var v = _versionsJsonCache.get(note.versions);
  if (!v || v.json !== c.versions) return null;
  if (!v.key) v.key = 'versions-' + _versionsKeyRun + '-' + (++_versionsKeyCount);
  return { before: _beforeVersions(c), versions: c.versions, after: _afterVersions(c), key: v.key };
}

// ---- Reader ----------------------------------------------------------------------------------
// Splits off the front matter: {block, body} with block null when there is none.
function splitFrontMatter(text) {
  var start;
  if (text.startsWith('---\n')) start = 4;
  else if (text.startsWith('---\r\n')) start = 5;
  else return { block: null, body: text };
  var at = text.indexOf('\n---', start);
  if (at < 0) return { block: null, body: text };
  var end = at > start && text[at - 1] === '\r' ? at - 1 : at;
  var pos = at + 4;
  if (text.startsWith('\r\n', pos)) pos += 2;
  else if (text[pos] === '\n') pos += 1;
  return { block: text.slice(start, end), body: text.slice(pos) };
}

// Whether the quoted text `v` needs no JSON decoding: no escape, quote or control inside.
function _plainJsonString(v) {
  for (var j = 1; j < v.length - 1; j++) {
    var c = v.charCodeAt(j);
    if (c === 34 || c === 92 || c < 32) return false;
  }
  return true;
}

function decodeFmValue(rest) {
  var v = rest.trim();
  if ((v[0] === '[' && v[v.length - 1] === ']') || (v.length >= 2 && v[0] === '"' && v[v.length - 1] === '"')) {
    if (v[0] === '"' && _plainJsonString(v)) return v.slice(1, -1);
    try { return JSON.parse(v); } catch (e) { return v; }
  }
  if (v === 'true') return true;
  if (v === 'false') return false;
  if (/^-?\d+(\.\d+)?$/.test(v)) {
    var n = Number(v);
    return n === 0 ? 0 : n;
  }
  return v;
}

// Length of the key at the start of `line` when the line is a key line ("key:" with the key
// made of [A-Za-z0-9_]), else 0.
function _fmKeyLength(line) {
  var j = 0;
  for (; j < line.length; j++) {
    var c = line.charCodeAt(j);
    if (!((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95)) break;
  }
  return j > 0 && line.charCodeAt(j) === 58 ? j : 0;
}

// Whether `line` holds only spaces and tabs from `from` on (nothing at all included).
function _fmBlankFrom(line, from) {
  for (var j = from; j < line.length; j++) {
    var c = line.charCodeAt(j);
    if (c !== 32 && c !== 9) return false;
  }
  return true;
}

// Whether `line` from `from` on is "|" with only spaces and tabs about it: a block opener.
function _fmOpenerFrom(line, from) {
  var j = from;
  while (j < line.length && (line.charCodeAt(j) === 32 || line.charCodeAt(j) === 9)) j++;
  return line.charCodeAt(j) === 124 && _fmBlankFrom(line, j + 1);
}

// Reads the block's lines into {values: key -> {value, raw}, extra: kept lines, order: [key,
// number of kept lines before it] for each known key, at its first line}. Only the keys the
// note reader uses (its own and `title`) are in `values`.
function readFrontMatter(block) {
  var values = Object.create(null);
  var extra = [];
  var order = [];
  var lines = block === '' ? [] : block.split('\n');
  // Lines end at a line feed and lose one carriage return before it; the block's last line can
  // end in carriage returns that no line feed follows.
  for (var li = 0; li < lines.length - 1; li++) {
    if (lines[li].charCodeAt(lines[li].length - 1) === 13) lines[li] = lines[li].slice(0, -1);
  }
  if (lines.length) lines[lines.length - 1] = lines[lines.length - 1].replace(/\r+$/, '');
  var keeping = false;  // the current entry is one this reader does not know
  var pendingBlank = [];
  for (var i = 0; i < lines.length; i++) {
    var line = lines[i];
    var keyLen = _fmKeyLength(line);
    if (keyLen) {
      var rank = NOTE_FM_KEYS.indexOf(line.slice(0, keyLen));
      var known = rank >= 0;
      // Known keys by the constant's own string: the lookups below then cost no hashing.
      var key = known ? NOTE_FM_KEYS[rank] : line.slice(0, keyLen);
      if (key === 'title') key = 'title';
      var used = known || key === 'title';
      var opener = _fmOpenerFrom(line, keyLen + 1);
      pendingBlank = [];
      keeping = !known;
      // The title line stays a kept line unless the reader finds it is the writer's own.
      if (used && !(key in values)) order.push([key, extra.length]);
      if (keeping) extra.push(line);
      if (opener) {
        var collected = [];
        while (i + 1 < lines.length && (lines[i + 1].startsWith('  ') || _fmBlankFrom(lines[i + 1], 0))) {
          var c = lines[++i];
          if (keeping) {
            if (_fmBlankFrom(c, 0)) pendingBlank.push(c);
            else { extra.push.apply(extra, pendingBlank); pendingBlank = []; extra.push(c); }
          }
          if (used) collected.push(c.startsWith('  ') ? c.slice(2) : c);
        }
        if (used) values[key] = { value: collected.join('\n'), raw: null };
      } else if (key === 'tags' && line.slice(keyLen + 1).trim() === '') {
        // A block list: its item lines are the value, indented or not, as YAML allows.
        var items = [];
        while (i + 1 < lines.length && /^[ \t]*-(?:[ \t]|$)/.test(lines[i + 1])) items.push(lines[++i].replace(/^[ \t]*-/, ''));
        values[key] = { value: items.length ? items.map(yamlItemText).filter(Boolean) : '', raw: '' };
      } else if (used) {
        var raw = line.slice(keyLen + 1).trim();
        values[key] = { value: decodeFmValue(raw), raw: raw };
      }
    } else if (_fmBlankFrom(line, 0)) {
      if (keeping) pendingBlank.push(line);
    } else if (line.charCodeAt(0) === 32 || line.charCodeAt(0) === 9) {
      // Indented lines belong to the entry above: kept with an unknown one, dropped under a known key.
      if (keeping) { extra.push.apply(extra, pendingBlank); pendingBlank = []; extra.push(line); }
    } else {
      // Not a key line at all (a comment, a stray list item): kept as it is.
      pendingBlank = [];
      keeping = true;
      extra.push(line);
    }
  }
  return { values: values, extra: extra, order: order };
}

// One item of a YAML list as text: JSON or YAML single quotes undone, else trimmed.
function yamlItemText(item) {
  var s = item.trim();
  if (s.length >= 2 && s[0] === '"' && s[s.length - 1] === '"') {
    try { var d = JSON.parse(s); if (typeof d === 'string') return d; } catch (e) { /* YAML-only escapes */ }
    return s.slice(1, -1);
  }
  if (s.length >= 2 && s[0] === "'" && s[s.length - 1] === "'") return s.slice(1, -1).replace(/''/g, "'");
  return s;
}

// The items of a one-line YAML list of plain or quoted words ("[a, 'b c', \"d\"]"), or null
// when the text is no such list (nested lists or maps included: those are not tags).
function flowListItems(text) {
  var s = text.trim();
  if (s[0] !== '[' || s[s.length - 1] !== ']') return null;
  var items = [], cur = '', quote = null;
  for (var i = 1; i < s.length - 1; i++) {
    var c = s[i];
    if (quote) {
      cur += c;
      if (quote === '"' && c === '\\' && i + 1 < s.length - 1) cur += s[++i];
      else if (c === quote && quote === "'" && s[i + 1] === "'") cur += s[++i];
      else if (c === quote) quote = null;
    } else if ((c === '"' || c === "'") && cur.trim() === '') { quote = c; cur += c; }
    else if ('[]{}'.indexOf(c) >= 0) return null;
    else if (c === ',') { items.push(cur); cur = ''; }
    else cur += c;
  }
  if (quote) return null;
  items.push(cur);
  return items.map(yamlItemText).filter(Boolean);
}

// Tags as other tools write them too: a JSON array (its strings), a one-line YAML list, a
// block list of "- item" lines. Items are kept as written, a leading "#" included.
function fmTags(entry) {
  if (!entry) return [];
  if (Array.isArray(entry.value)) return entry.value.filter(function (t) { return typeof t === 'string'; });
  return (typeof entry.raw === 'string' && flowListItems(entry.raw)) || [];
}

// Text values: a decoded JSON string, else the text as written (never a number or a boolean).
function fmText(entry) {
  if (!entry) return undefined;
  if (typeof entry.value === 'string') return entry.value;
  return entry.raw;
}

// A number is milliseconds since 1970, as several other tools write their times; text is read
// as Date.parse reads it (ISO forms, with or without an offset, and bare dates).
function fmDate(entry) {
  if (!entry) return NaN;
  if (typeof entry.value === 'number') return new Date(entry.value).getTime();
  var s = typeof entry.value === 'string' ? entry.value : entry.raw;
  return s == null || s === '' ? NaN : Date.parse(s);
}

function recordList(v) {
  return Array.isArray(v) ? v.filter(isRecord) : [];
}

// ---- Titles ---------------------------------------------------------------------------------
// A file's name is its note's title unless the title holds what a file name cannot: then the
// name is the title made safe (with a collision suffix, or "Untitled" for no title) and the
// title itself is in a `title:` line. The one rule for both directions.
function noteTitleText(note) {
  return note && typeof note.title === 'string' ? note.title : '';
}

// Whether `stem` (a file name without ".md") is what the writer names a note titled `title`,
// compared as the save pass compares paths (ignoring letter case).
function stemFitsTitle(stem, title) {
  var s = stem.toLowerCase(), base = sanitizeFilename(title);
  if (s === base.toLowerCase()) return true;
  var m = / \(([2-9]|[1-9]\d+)\)$/.exec(stem);
  return !!m && s === fitName(base, ' (' + m[1] + ').md').slice(0, -3).toLowerCase();
}

// Whether the stem is the title plus a collision suffix the writer gave it.
function stemHasSuffixFor(stem, title) {
  return stem.toLowerCase() !== sanitizeFilename(title).toLowerCase() && stemFitsTitle(stem, title);
}

// The writer adds a `title:` line exactly when the file's stem is not the title itself.
function titleNeedsLine(stem, title) {
  return stem !== title;
}

// The title of a file with this stem and this `title:` value (undefined when it has none).
function titleForFile(stem, fmTitle) {
  return typeof fmTitle === 'string' && stemFitsTitle(stem, fmTitle) ? fmTitle : stem;
}

// A `title:` value as text: JSON or YAML quotes undone, else the text as written.
function fmTitleValue(entry) {
  if (!entry || entry.raw === null) return undefined;
  var raw = entry.raw;
  if (raw.length >= 2 && raw[0] === "'" && raw[raw.length - 1] === "'") return raw.slice(1, -1).replace(/''/g, "'");
  return typeof entry.value === 'string' ? entry.value : raw;
}

function titleFromPath(relPath) {
  var p = String(relPath == null ? '' : relPath);
  return p.slice(p.lastIndexOf('/') + 1).replace(/\.md$/i, '');
}

function folderFromPath(relPath) {
  var p = String(relPath == null ? '' : relPath);
  return p.slice(0, Math.max(p.lastIndexOf('/'), 0));
}

// note -> {path, title, folder} as read: the file a note was read from stays its file for as
// long as its title and folder are as read (see keptNotePath).
var _readPlaces = new WeakMap();

function markdownToNote(text, relPath) {
  return readNoteFile(text, relPath).note;
}

// Reads a note file once: {note, hasId: whether the file states its id, updated: the ms of the
// `updated` time it states, -Infinity when it states none that reads as a date}.
function readNoteFile(text, relPath) {
  text = typeof text === 'string' ? text : String(text == null ? '' : text);
  var parts = splitFrontMatter(text);
  var fm = readFrontMatter(parts.block === null ? '' : parts.block);
  var v = fm.values;

  var app = {};
  var appText = fmText(v.tovalmere);
  if (typeof appText === 'string') {
    try {
      var parsed = JSON.parse(appText);
      if (isRecord(parsed)) app = parsed;
    } catch (e) { /* not JSON: the note keeps empty lists */ }
  }

  var id = fmText(v.id);
  var type = fmText(v.type);
  var status = fmText(v.status);
  var wordTarget = v.wordTarget ? v.wordTarget.value : 0;
  var now = Date.now();
  var created = fmDate(v.created);
  var updated = fmDate(v.updated);
  var trashed = fmDate(v.trashedAt);
  var origFolder = fmText(v.originalFolder);
  var body = parts.body[0] === '\n' ? parts.body.slice(1) : parts.body;

  var stem = titleFromPath(relPath);
  var fmTitle = fmTitleValue(v.title);
  var title = titleForFile(stem, fmTitle);
  // A title line the writer would write is the writer's; any other stays as the file had it.
  if (title !== stem) {
    var kept = [], removedBefore = [];  // per kept line: title lines removed before it
    fm.extra.forEach(function (line, i) {
      removedBefore[i] = i - kept.length;
      if (lineKey(line) !== 'title') kept.push(line);
    });
    removedBefore[fm.extra.length] = fm.extra.length - kept.length;
    fm.order.forEach(function (o) { o[1] -= removedBefore[o[1]]; });
    fm.extra = kept;
  } else {
    fm.order = fm.order.filter(function (o) { return o[0] !== 'title'; });
  }

  var note = {
    id: typeof id === 'string' && id !== '' ? id : uid(),
    title: title,
    body: body,
    tags: fmTags(v.tags),
    type: typeof type === 'string' ? type : 'note',
    tplId: typeof app.tplId === 'string' ? app.tplId : null,
    fields: recordList(app.fields),
    images: recordList(app.images),
    audios: recordList(app.audios),
    rels: recordList(app.rels),
    folder: typeof origFolder === 'string' ? origFolder : folderFromPath(relPath),
    status: typeof status === 'string' ? status : '',
    comments: recordList(app.comments),
    wordTarget: typeof wordTarget === 'number' && isFinite(wordTarget) ? wordTarget : 0,
    pdfData: isRecord(app.pdfData) ? app.pdfData : null,
    createdAt: isNaN(created) ? now : created,
    updatedAt: isNaN(updated) ? now : updated,
    versions: recordList(app.versions)
  };
  if (!isNaN(trashed)) note.trashedAt = trashed;
  if (!isNaN(created) && typeof v.created.value === 'number') note.createdAsMs = true;
  if (!isNaN(updated) && typeof v.updated.value === 'number') note.updatedAsMs = true;
  _readPlaces.set(note, { path: String(relPath == null ? '' : relPath), title: note.title, folder: note.folder });
  var annotations = annotationList(app.annotations), citations = citationMap(app.citations);
  if (annotations.length) note.annotations = annotations;
  if (Object.keys(citations).length) note.citations = citations;
  if (fm.extra.length) note.extraFrontMatter = fm.extra;
  // A file whose lines stand otherwise than this writer puts them (another tool's) keeps them
  // where they stand when it is written again.
  if (parts.block !== null && !inWriterOrder(fm.order, fm.extra.length)) note.frontMatterOrder = fm.order;
  // A blank line between the block and the body that this writer would not have put there.
  if (parts.block !== null && parts.body[0] === '\n' && body[0] !== '\n') note.frontMatterGap = true;
  return { note: note, hasId: typeof id === 'string' && id !== '', updated: isNaN(updated) ? -Infinity : updated };
}

// ---- Safe names and paths --------------------------------------------------------------------
function utf8Length(s) {
  var n = 0;
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length &&
             s.charCodeAt(i + 1) >= 0xdc00 && s.charCodeAt(i + 1) <= 0xdfff) { n += 4; i++; }
    else n += 3;
  }
  return n;
}

// Cuts `name` so that name + tail fits one path component, never inside a character.
function fitName(name, tail) {
  var room = NAME_MAX_BYTES - utf8Length(tail);
  if (utf8Length(name) <= room) return name + tail;
  var out = '', used = 0;
  for (var ch of name) {
    var b = utf8Length(ch);
    if (used + b > room) break;
    out += ch;
    used += b;
  }
  return out + tail;
}

function _stripUnsafeChars(seg) {
  return String(seg == null ? '' : seg)
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g, '_')
    .trim()
    .replace(/^\.+/, '');
}

function sanitizeFilename(title) {
  return fitName(_stripUnsafeChars(title), '.md').slice(0, -3) || 'Untitled';
}

function _sanitizeFolderPath(folder) {
  if (folder == null) return '';
  return String(folder).split('/')
    .map(function (s) {
      s = fitName(_stripUnsafeChars(s), '');
      // The note walk never enters a folder named exactly "attachments": a note there would be lost.
      return s === 'attachments' ? 'attachments_' : s;
    })
    .filter(function (s) { return s !== ''; })
    .join('/');
}

// Taken-path maps may be a Map or a plain object: lower-cased path -> note id.
function takenBy(used, key) {
  if (typeof used.get === 'function') return used.get(key);
  return hasOwn(used, key) ? used[key] : undefined;
}

function markTaken(used, key, id) {
  if (typeof used.set === 'function') used.set(key, id);
  else used[key] = id;
}

// Names stay unique ignoring letter case: a vault may move to a file system that folds it.
function claimPath(prefix, base, id, used) {
  for (var n = 1; ; n++) {
    var cand = prefix + fitName(base, (n === 1 ? '' : ' (' + n + ')') + '.md');
    var key = cand.toLowerCase();
    var owner = takenBy(used, key);
    if (owner === undefined || owner === id) {
      markTaken(used, key, id);
      return cand;
    }
  }
}

// The path a note keeps although the writer would name it otherwise: the file it was read
// from, while its title and folder are as read and no collision suffix has to go (a name such
// as "..md" or ".bashrc.md" is never moved by a pass that did not change its note). Null when
// the writer's own rule applies.
function keptNotePath(note, ownPath, inTrash) {
  var r = _readPlaces.get(note);
  if (!r || typeof ownPath !== 'string' || r.path !== ownPath) return null;
  if (note.title !== r.title || (!inTrash && note.folder !== r.folder)) return null;
  if (inTrash ? !/^\.trash\/[^/]+$/.test(ownPath) : ownPath.startsWith('.trash/')) return null;
  if (stemHasSuffixFor(titleFromPath(ownPath), noteTitleText(note))) return null;
  return ownPath;
}

function claimKept(path, id, used) {
  var owner = takenBy(used, path.toLowerCase());
  if (owner !== undefined && owner !== id) return false;
  markTaken(used, path.toLowerCase(), id);
  return true;
}

function notePathFor(note, usedPaths, ownPath) {
  var kept = keptNotePath(note, ownPath, false);
  if (kept !== null && claimKept(kept, note.id, usedPaths)) return kept;
  var folder = _sanitizeFolderPath(note.folder);
  return claimPath(folder ? folder + '/' : '', sanitizeFilename(note.title), note.id, usedPaths);
}

function trashPathFor(note, usedTrashPaths, ownPath) {
  var kept = keptNotePath(note, ownPath, true);
  if (kept !== null && claimKept(kept, note.id, usedTrashPaths)) return kept;
  return claimPath('.trash/', sanitizeFilename(note.title), note.id, usedTrashPaths);
}

// Paths of a whole save pass: every live and trashed note, visited in ascending order of ids by
// character codes, so the smaller id keeps the plain name. Returns a Map id -> path.
function assignNotePaths(live, trashed) {
  var ids = Object.keys(live).concat(Object.keys(trashed).filter(function (id) { return !hasOwn(live, id); }));
  ids.sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
  var usedLive = new Map(), usedTrash = new Map(), out = new Map();
  ids.forEach(function (id) {
    out.set(id, hasOwn(trashed, id) ? trashPathFor(trashed[id], usedTrash) : notePathFor(live[id], usedLive));
  });
  return out;
}
