// Markdown folder import: the import overlay and each step of turning a chosen folder of
// Markdown files (with their images) into notes. The import writes nothing itself; the
// debounced save writes the new notes as files under names that never overwrite one.

var IMPORT_MAX_NOTE_BYTES = 16777216; // the core's note reader reads no larger file
var IMPORT_IMAGE_RE = /\.(png|jpe?g|gif|webp|svg|bmp|tiff?)$/i;
var IMPORT_SKIPPED_KEYS = ['tags', 'tag', 'aliases', 'alias', 'title', 'cssclass', 'publish', 'date', 'created',
  'modified', 'updated'];

// ---- Pure steps ------------------------------------------------------------------------------
function importLineEnds(text) {
  return String(text).replace(/\r\n?/g, '\n');
}

function importRelPath(file) {
  return file.webkitRelativePath || file.name;
}

function importNoteFiles(files) {
  return files.filter(function (f) { return /\.md$/.test(f.name); });
}

function importImageFiles(files) {
  return files.filter(function (f) { return IMPORT_IMAGE_RE.test(f.name); });
}

// The front matter of another tool's file: fields (key -> text or list, in order) and the body.
// A first line "---" without a closing line is no front matter.
function splitImportFrontMatter(text) {
  var lines = text.split('\n');
  var fields = new Map();
  if (lines[0].trim() !== '---') return { fields: fields, body: text };
  var close = -1;
  for (var c = 1; c < lines.length; c++) if (lines[c].trim() === '---') { close = c; break; }
  if (close < 0) return { fields: fields, body: text };
  var keyRe = /^(\w[\w \-]*):(.*)$/;
  var itemRe = /^\s*-\s*(.*)$/;
  for (var i = 1; i < close; i++) {
    var m = keyRe.exec(lines[i]);
    if (!m) continue;
    var key = m[1].trim(), value = m[2].trim();
    if (value.charAt(0) === '[') {
      fields.set(key, value.slice(1, -1).split(',').map(function (s) { return s.trim(); })
        .filter(function (s) { return s !== ''; }));
    } else if (value === '') {
      var list = [];
      while (i + 1 < close) {
        var item = itemRe.exec(lines[i + 1]);
        if (!item) break;
        list.push(item[1].trim());
        i++;
      }
      fields.set(key, list);
    } else {
      fields.set(key, value.replace(/^["']/, '').replace(/["']$/, ''));
    }
  }
  return { fields: fields, body: lines.slice(close + 1).join('\n') };
}

function importFileStem(name) {
  return name.replace(/\.md$/, '');
}

// The file's `title` only where its name is what this program would name that title: the same
// rule as a note file's (another tool's title unrelated to the name leaves the name).
function importTitle(fields, fileName) {
  var t = fields.get('title');
  var stem = importFileStem(fileName);
  return (typeof t === 'string' && t !== '' ? titleForFile(stem, t) : stem).trim();
}

function importFrontMatterTags(fields) {
  var tags = fields.get('tags'), tag = fields.get('tag');
  if (Array.isArray(tags)) return tags.slice();
  if (Array.isArray(tag)) return tag.slice();
  if (typeof tags === 'string' && tags !== '') return [tags];
  if (typeof tag === 'string' && tag !== '') return [tag];
  return [];
}

function importTags(fields, cleanedBody) {
  var seen = new Set(), out = [];
  importFrontMatterTags(fields).concat(inlineTags(cleanedBody)).forEach(function (t) {
    if (!seen.has(t)) { seen.add(t); out.push(t); }
  });
  return out;
}

function guessImportType(fields, relPath, title) {
  var raw = fields.has('tags') ? fields.get('tags') : fields.get('tag');
  var tags = (Array.isArray(raw) ? raw.join(' ') : String(raw == null ? '' : raw)).toLowerCase();
  var p = String(relPath).toLowerCase(), t = String(title).toLowerCase();
  var inPath = function (list) { return list.some(function (s) { return p.indexOf(s) >= 0; }); };
  if (tags.indexOf('character') >= 0 || inPath(['/character']) || t.indexOf('character') >= 0) return 'character';
  if (tags.indexOf('location') >= 0 || inPath(['/location', '/place', '/world'])) return 'location';
  if (tags.indexOf('event') >= 0 || inPath(['/event', '/history'])) return 'event';
  if (tags.indexOf('faction') >= 0 || inPath(['/faction', '/org', '/group'])) return 'faction';
  return 'note';
}

function importFields(fields) {
  var out = [];
  fields.forEach(function (value, key) {
    if (IMPORT_SKIPPED_KEYS.indexOf(key.toLowerCase()) >= 0) return;
    var text = Array.isArray(value) ? value.join(', ') : value;
    var trimmed = text.trim();
    if (trimmed !== '' && /^[+-]?(\d|\.\d)/.test(trimmed)) out.push(fld(key, 'number', String(parseFloat(trimmed))));
    else out.push(fld(key, 'text', text));
  });
  return out;
}

var IMPORT_WIKI_IMAGE_RE = /!\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;
var IMPORT_MD_IMAGE_RE = /!\[([^\]]*)\]\(([^)]*)\)/g;

function importImageKey(ref) {
  var segs = String(ref).split(/[\/\\]/);
  return segs[segs.length - 1].toLowerCase();
}

function importIsRemote(src) {
  return /^(data:|http:|https:|\/\/)/i.test(src);
}

// The image references of a body, as the lookup sees them.
function importImageRefs(body) {
  var out = [];
  body.replace(IMPORT_WIKI_IMAGE_RE, function (all, ref) { out.push(ref); return all; });
  body.replace(IMPORT_MD_IMAGE_RE, function (all, alt, src) { if (!importIsRemote(src)) out.push(src); return all; });
  return out;
}

// `lookup(ref)` gives the data URL of a chosen image, or null.
function resolveImportImages(body, lookup) {
  body = body.replace(IMPORT_WIKI_IMAGE_RE, function (all, ref, alt) {
    var url = lookup(ref);
    if (url == null) return '![[' + ref + ']]';
    return '![' + (alt != null && alt !== '' ? alt : ref) + '](' + url + ')';
  });
  return body.replace(IMPORT_MD_IMAGE_RE, function (all, alt, src) {
    if (importIsRemote(src)) return all;
    var url = lookup(src);
    return url == null ? all : '![' + alt + '](' + url + ')';
  });
}

function cleanImportBody(body) {
  return importLineEnds(body)
    .replace(/!\[\[([^\]]*)\]\]/g, function (all, target) { return '_(embedded: ' + target + ')_'; })
    .replace(/%%[\s\S]*?%%/g, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

// Only the folder directly holding the file: Cast/Heroes/Hero.md lands in Heroes.
function importFolderOf(relPath) {
  var segs = String(relPath).split('/');
  return segs.length > 2 ? segs[segs.length - 2] : '';
}

function importDoneTexts(k, m, s, t) {
  var sub = k + ' notes imported successfully.';
  if (m) sub += ' ' + m + ' images embedded.';
  if (s) sub += ' ' + s + ' skipped (duplicates or errors).';
  if (t) sub += ' ' + t + ' unique tags found.';
  return { title: 'Imported ' + k + ' notes', sub: sub };
}

// ---- Reading files ---------------------------------------------------------------------------
function _importBytes(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
  return new Promise(function (resolve, reject) {
    var r = new FileReader();
    r.onload = function () { resolve(r.result); };
    r.onerror = function () { reject(r.error); };
    r.readAsArrayBuffer(file);
  });
}

// {text} or {error} for a note file; the whole file or nothing.
async function readImportText(file) {
  if (file.size > IMPORT_MAX_NOTE_BYTES) return { error: 'too large to import' };
  var bytes;
  try { bytes = await _importBytes(file); } catch (e) { return { error: 'read error' }; }
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch (e) {
    return { error: 'not UTF-8 text' };
  }
}

function readImportDataUrl(file) {
  return new Promise(function (resolve, reject) {
    var r = new FileReader();
    r.onload = function () { resolve(r.result); };
    r.onerror = function () { reject(r.error); };
    r.readAsDataURL(file);
  });
}

// The chosen images by lower-cased file name and relative path; each is read when a
// reference first resolves to it, and only once.
function importImageIndex(images) {
  var byKey = new Map();
  images.forEach(function (f) {
    [f.name.toLowerCase(), importRelPath(f).toLowerCase()].forEach(function (k) { if (!byKey.has(k)) byKey.set(k, f); });
  });
  var urls = new Map(); // file -> data URL, or null when it could not be read
  var index = {
    read: 0,
    fileFor: function (ref) { return byKey.get(importImageKey(ref)) || byKey.get(String(ref).toLowerCase()) || null; },
    load: async function (refs) {
      for (var i = 0; i < refs.length; i++) {
        var f = index.fileFor(refs[i]);
        if (!f || urls.has(f)) continue;
        try { urls.set(f, await readImportDataUrl(f)); index.read++; } catch (e) { urls.set(f, null); }
      }
    },
    lookup: function (ref) {
      var f = index.fileFor(ref);
      return f && urls.get(f) != null ? urls.get(f) : null;
    }
  };
  return index;
}

// ---- One file --------------------------------------------------------------------------------
// Adds the note of one file, or returns why it was skipped (a log line).
async function importOneFile(file, taken, images, log) {
  var read = await readImportText(file);
  if (read.error) return '✗ ' + file.name + ': ' + read.error;
  var parts = splitImportFrontMatter(importLineEnds(read.text));
  var title = importTitle(parts.fields, file.name);
  if (title === '') return '⚠ Skipped ' + file.name + ' (no title)';
  if (taken.has(slug(title))) return '⚠ Skipped "' + title + '" (already exists)';
  taken.add(slug(title));
  var relPath = importRelPath(file);
  await images.load(importImageRefs(parts.body));
  var body = cleanImportBody(resolveImportImages(parts.body, images.lookup));
  var now = Date.now();
  var n = {
    id: uid(), title: title, body: body, tags: importTags(parts.fields, body),
    type: guessImportType(parts.fields, relPath, title), tplId: null, fields: importFields(parts.fields),
    images: [], audios: [], rels: [], folder: importFolderOf(relPath), createdAt: now, updatedAt: now,
    importedFrom: file.name
  };
  notes[n.id] = n;
  log('✓ ' + title);
  return n;
}

// ---- The overlay -----------------------------------------------------------------------------
function _importSetText(id, text) {
  var el = _byId(id);
  if (el) el.textContent = text;
}

function _importShow(state) {
  ['import-drop', 'import-progress', 'import-done'].forEach(function (id) {
    var el = _byId(id);
    if (el) el.hidden = id !== state;
  });
}

function _importBar(percent) {
  var el = _byId('import-bar');
  if (el) el.style.width = percent + '%';
}

function importLog(line) {
  var log = _byId('import-log');
  if (!log) return;
  var row = document.createElement('div');
  row.textContent = line;
  log.appendChild(row);
  log.scrollTop = log.scrollHeight;
}

function openImport() {
  var input = _byId('import-files');
  if (input) input.value = '';
  _importShow('import-drop');
  var ov = _byId('import-ov');
  if (ov) ov.classList.add('open');
}

function closeImport() {
  var ov = _byId('import-ov');
  if (ov) ov.classList.remove('open');
}

function finishImport() {
  closeImport();
  redraw();
}

// The import of the chosen files; resolves with the counts once the done state shows.
async function runImport(fileList) {
  var files = Array.prototype.slice.call(fileList || []);
  if (files.length === 0) return null;
  _importShow('import-progress');
  var mdFiles = importNoteFiles(files);
  if (mdFiles.length === 0) {
    _importSetText('import-status', 'No .md files found in selection.');
    return null;
  }
  var imageFiles = importImageFiles(files);
  if (imageFiles.length) _importSetText('import-status', 'Reading ' + imageFiles.length + ' image files…');
  var images = importImageIndex(imageFiles);
  _importSetText('import-status', 'Found ' + mdFiles.length + ' markdown files…');
  _importBar(0);
  var taken = new Set();
  for (var id in notes) taken.add(slug(notes[id].title));
  var k = 0, s = 0, tags = new Set();
  for (var i = 0; i < mdFiles.length; i++) {
    var file = mdFiles[i];
    _importBar(Math.round(i / mdFiles.length * 90));
    _importSetText('import-status', 'Reading ' + (i + 1) + '/' + mdFiles.length + ': ' + file.name);
    var got;
    try {
      got = await importOneFile(file, taken, images, importLog);
    } catch (e) {
      got = '✗ ' + file.name + ': ' + errText(e);
    }
    if (typeof got === 'string') { importLog(got); s++; continue; }
    k++;
    got.tags.forEach(function (t) { tags.add(t); });
  }
  _importBar(100);
  for (var nid in notes) {
    var n = notes[nid];
    ['images', 'audios', 'rels', 'fields', 'tags'].forEach(function (key) { if (!Array.isArray(n[key])) n[key] = []; });
    if (n.folder == null) n.folder = '';
  }
  save();
  var done = importDoneTexts(k, images.read, s, tags.size);
  _importSetText('import-done-title', done.title);
  _importSetText('import-done-sub', done.sub);
  _importShow('import-done');
  return { k: k, m: images.read, s: s, t: tags.size };
}

// The running import, for callers that wait for it (tests, the benchmark).
var _importRun = Promise.resolve(null);

function wireImport() {
  var input = _byId('import-files');
  if (!input) return;
  input.addEventListener('change', function () {
    var chosen = input.files;
    _importRun = runImport(chosen).catch(function (e) { logError('Import failed:', errText(e)); return null; });
  });
  var pick = _byId('import-pick');
  if (pick) pick.addEventListener('click', function () { input.click(); });
  // Delegated: the workspace may redraw the footer that holds the button.
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (t && typeof t.closest === 'function' && t.closest('#btn-import')) openImport();
  });
  var close = _byId('import-close');
  if (close) close.addEventListener('click', closeImport);
  var finish = _byId('import-finish');
  if (finish) finish.addEventListener('click', finishImport);
}

if (typeof document !== 'undefined') wireImport();
