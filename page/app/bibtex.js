// BibTeX import: a .bib file becomes one reference note per entry, all or nothing.

var BIB_MONTHS = { jan: 'January', feb: 'February', mar: 'March', apr: 'April', may: 'May', jun: 'June',
  jul: 'July', aug: 'August', sep: 'September', oct: 'October', nov: 'November', dec: 'December' };
var BIB_NAME_RE = /[^\s"#%'(),={}@]+/y;
var BIB_KEY_RE = /[^\s"#%'(),={}]+/y;
var BIB_NUMBER_RE = /^[0-9]+$/;
// White space that is more than one blank between words: a value without it is already clean.
var BIB_ODD_SPACE_RE = /\s\s|[^\S ]/;
// One value, an @string's included: a chain of macros that doubles each time would otherwise
// grow past what a string can hold.
var BIB_VALUE_MAX = 1024 * 1024;
// biblatex writes dates in place of years: "2004-05", "1988/1992", "2001-03-14".
var BIB_DATE_YEAR_RE = /^\s*(\d{4})/;

function BibTeXError(reason) {
  this.name = 'BibTeXError';
  this.message = reason;
}
BibTeXError.prototype = Object.create(Error.prototype);

// The next index at or after `from` of one character, for scans that only move forward: each
// search starts where the last one ended, so the text is searched once over, whatever its shape.
function _bibFinder(s, ch) {
  var at = -2;
  return function (from) {
    if (at === -1 || at >= from) return at;
    at = s.indexOf(ch, from);
    return at;
  };
}

// The text of a .bib file → [{type, key, fields}], in file order. One pass over the text;
// a malformed entry throws a BibTeXError whose message starts "line N" (where it starts).
function parseBibTeX(text) {
  var s = String(text == null ? '' : text), n = s.length, pos = 0;
  var macros = Object.create(null);
  Object.keys(BIB_MONTHS).forEach(function (k) { macros[k] = BIB_MONTHS[k]; });
  var entries = [];
  var lineNo = 1, lineAt = 0, start = 0;
  var nextOpen = _bibFinder(s, '{'), nextClose = _bibFinder(s, '}'), nextQuote = _bibFinder(s, '"');
  // Whether the value read last may hold a brace, which the caller then drops.
  var braces = false;

  function fail(reason) {
    for (; lineAt < start; lineAt++) if (s.charCodeAt(lineAt) === 10) lineNo++;
    throw new BibTeXError('line ' + lineNo + ': ' + reason);
  }
  function skipWs() {
    while (pos < n) {
      var c = s.charCodeAt(pos);
      if (c !== 32 && c !== 9 && c !== 10 && c !== 13 && c !== 12) break;
      pos++;
    }
  }
  function match(re) {
    re.lastIndex = pos;
    if (!re.test(s)) return '';
    var from = pos;
    pos = re.lastIndex;
    return s.slice(from, pos);
  }
  // From just after an opening brace to just after its closing one.
  function braced() {
    var from = pos, depth = 1;
    for (;;) {
      var c = nextClose(pos);
      if (c < 0) { pos = n; fail('unclosed braces'); }
      var o = nextOpen(pos);
      if (o >= 0 && o < c) { depth++; braces = true; pos = o + 1; continue; }
      pos = c + 1;
      if (--depth === 0) return s.slice(from, c);
    }
  }
  // From just after an opening quote: braces nest, and a quote inside them is text.
  function quoted() {
    var from = pos, depth = 0;
    for (;;) {
      var q = nextQuote(pos), o = nextOpen(pos), c = nextClose(pos);
      var at = q;
      if (o >= 0 && (at < 0 || o < at)) at = o;
      if (c >= 0 && (at < 0 || c < at)) at = c;
      if (at < 0) { pos = n; fail(depth ? 'unclosed braces' : 'unclosed quote'); }
      pos = at + 1;
      if (at === o) { depth++; braces = true; }
      else if (at === c) { if (depth === 0) fail('unbalanced braces in a quoted value'); depth--; }
      else if (depth === 0) return s.slice(from, at);
    }
  }
  // Parts in braces, quotes, numbers or defined names, joined by "#". `what` names the value in a
  // refusal: a text, or a field's name (its message is made only when one is needed).
  function value(what, field) {
    var out = '';
    braces = false;
    for (;;) {
      var c = s.charCodeAt(pos);
      if (c === 123) { pos++; out += braced(); }
      else if (c === 34) { pos++; out += quoted(); }
      else {
        var name = match(BIB_NAME_RE);
        if (!name) fail((field ? 'the field "' + what + '"' : what) + ' has no value');
        if (BIB_NUMBER_RE.test(name)) out += name;
        else {
          var m = macros[name.toLowerCase()];
          if (m === undefined) fail('undefined name "' + name + '"');
          out += m;
          if (!braces && (m.indexOf('{') >= 0 || m.indexOf('}') >= 0)) braces = true;
        }
      }
      if (out.length > BIB_VALUE_MAX) fail((field ? 'the field "' + what + '"' : what) + ' is longer than 1 MiB');
      skipWs();
      if (s.charCodeAt(pos) !== 35) return out;
      pos++;
      skipWs();
    }
  }
  function closeWith(close, what) {
    skipWs();
    if (pos >= n) fail('the ' + what + ' is not closed');
    if (s[pos] !== close) fail('unexpected text in the ' + what);
    pos++;
  }

  for (;;) {
    var at = s.indexOf('@', pos);
    if (at < 0) break;
    start = at;
    pos = at + 1;
    skipWs();
    var type = match(BIB_NAME_RE).toLowerCase();
    if (!type) fail('an entry type must follow "@"');
    skipWs();
    var open = s[pos];
    if (open !== '{' && open !== '(') fail('"{" or "(" must follow "@' + type + '"');
    var close = open === '{' ? '}' : ')';
    pos++;
    if (type === 'comment') {
      if (open === '{') { braced(); continue; }
      var end = s.indexOf(')', pos);
      if (end < 0) fail('the comment is not closed');
      pos = end + 1;
      continue;
    }
    skipWs();
    if (type === 'preamble') {
      value('the preamble');
      closeWith(close, 'preamble');
      continue;
    }
    if (type === 'string') {
      var macro = match(BIB_NAME_RE);
      if (!macro) fail('@string needs a name');
      skipWs();
      if (s[pos] !== '=') fail('"' + macro + '" has no "="');
      pos++;
      skipWs();
      var defined = value('"' + macro + '"');
      closeWith(close, '@string');
      macros[macro.toLowerCase()] = defined;
      continue;
    }
    var key = match(BIB_KEY_RE);
    if (!key) fail('the entry has no key');
    skipWs();
    var fields = {};
    if (s[pos] === ',') {
      pos++;
      for (;;) {
        skipWs();
        if (pos >= n) fail('the entry "' + key + '" is not closed');
        if (s[pos] === close) break;
        var name = match(BIB_NAME_RE);
        if (!name) fail('unexpected text in the entry "' + key + '"');
        skipWs();
        if (s[pos] !== '=') fail('the field "' + name + '" has no "="');
        pos++;
        skipWs();
        var v = value(name, true);
        if (braces) v = v.replace(/[{}]/g, '');
        if (BIB_ODD_SPACE_RE.test(v)) v = v.replace(/\s+/g, ' ');
        fields[name.toLowerCase()] = v.trim();
        if (s[pos] === ',') { pos++; continue; }
        if (pos >= n) fail('the entry "' + key + '" is not closed');
        if (s[pos] !== close) fail('unexpected text after the field "' + name + '"');
      }
    } else if (pos >= n) {
      fail('the entry "' + key + '" is not closed');
    } else if (s[pos] !== close) {
      fail('"," expected after the key "' + key + '"');
    }
    pos++;
    entries.push({ type: type, key: key, fields: fields });
  }
  return entries;
}

function _bibFailed(reason) {
  showConfirm('Could not import this BibTeX file: ' + reason + '. Nothing was imported.', 'OK', '#888', null);
}

var BIB_AUTHOR_FIELDS = ['author', 'authors'];
var BIB_SOURCE_FIELDS = ['journal', 'booktitle', 'publisher'];

function _bibField(f, names) {
  for (var i = 0; i < names.length; i++) if (hasOwn(f, names[i]) && f[names[i]] !== '') return f[names[i]];
  return '';
}

function _bibOne(f, name) {
  return hasOwn(f, name) ? f[name] : '';
}

// The entry's year, else the year its date begins with.
function bibYear(f) {
  var year = _bibOne(f, 'year');
  if (year !== '') return year;
  var m = BIB_DATE_YEAR_RE.exec(_bibOne(f, 'date'));
  return m ? m[1] : '';
}

// The slugs of the entries' keys that are a live note's title. One look at each title: the kept
// title index would first have to catch up with every note changed since it was last asked,
// all of them when it never was.
function _bibKeysNamingNotes(entries) {
  var keys = new Set(), taken = new Set();
  for (var i = 0; i < entries.length; i++) keys.add(slug(entries[i].key));
  for (var id in notes) {
    var n = notes[id];
    if (!n || typeof n.title !== 'string' || n.title === '') continue;
    var k = slug(n.title);
    if (keys.has(k)) taken.add(k);
  }
  return taken;
}

// The entries of a file's text, parsed in a worker where there is one (a large file takes
// seconds); a malformed file is told and gives null.
function _bibParse(text) {
  var parsed = function () {
    try {
      return parseBibTeX(text);
    } catch (e) {
      _bibFailed(e instanceof BibTeXError ? e.message : errText(e));
      return null;
    }
  };
  if (typeof Worker !== 'function') return Promise.resolve().then(parsed);
  return new Promise(function (resolve, reject) {
    var w;
    try {
      w = new Worker('app/bibtex_worker.js');
    } catch (e) {
      resolve(parsed());
      return;
    }
    var entries = [];
    w.onmessage = function (e) {
      var m = e.data || {};
      if (m.batch) { for (var i = 0; i < m.batch.length; i++) entries.push(m.batch[i]); return; }
      w.terminate();
      if (m.failed != null) { _bibFailed(m.failed); resolve(null); }
      else if (m.crashed != null) { _bibFailed(m.crashed); resolve(null); }
      else resolve(entries);
    };
    // A worker that cannot start: the page parses it itself.
    w.onerror = function (e) {
      if (e && e.preventDefault) e.preventDefault();
      w.terminate();
      try { resolve(parsed()); } catch (err) { reject(err); }
    };
    w.postMessage({ text: String(text == null ? '' : text) });
  });
}

// The note an entry makes, not yet in the store.
function _bibNote(e, taken) {
  var f = e.fields;
  var authors = _bibField(f, BIB_AUTHOR_FIELDS);
  var year = bibYear(f);
  var title = _bibOne(f, 'title') || e.key;
  var source = _bibField(f, BIB_SOURCE_FIELDS);
  var doi = _bibOne(f, 'doi'), url = _bibOne(f, 'url');
  var n = buildNote(title, 'reference', null, '', taken);
  // Only the values the entry has.
  var fields = [fld('Citation key', 'text', e.key)];
  if (authors !== '') fields.push(fld('Authors', 'text', authors));
  if (year !== '') fields.push(fld('Year', 'text', year));
  if (source !== '') fields.push(fld('Journal / Publisher', 'text', source));
  if (doi !== '') fields.push(fld('DOI', 'text', doi));
  if (url !== '') fields.push(fld('URL', 'text', url));
  fields.push(fld('Type', 'text', e.type));
  n.fields = fields;
  n.tags = ['reference', e.type];
  n.updatedAt = Date.now();
  n.body = '# ' + title + '\n\n**Authors:** ' + authors + '\n**Year:** ' + year + '\n**Source:** ' + source +
    (doi ? '\n**DOI:** ' + doi : '') + (url ? '\n**URL:** ' + url : '') + '\n\n## Notes\n\n';
  return n;
}

// How long one slice of note making may hold the page, in ms.
var BIB_SLICE_MS = 12;

function _bibProgress(done, total) {
  var line = _byId('bib-progress');
  if (!line) {
    if (typeof document === 'undefined' || !document.body) return;
    line = el('div', { id: 'bib-progress', className: 'bib-progress', role: 'status' });
    document.body.appendChild(line);
  }
  line.textContent = 'Imported ' + done.toLocaleString('en-US') + ' of ' + total.toLocaleString('en-US') + '…';
}

function _bibProgressDone() {
  var line = _byId('bib-progress');
  if (line) line.remove();
}

// The next turn of the event loop, after the page has answered what waits.
function _bibYield() {
  return new Promise(function (resolve) { setTimeout(resolve, 0); });
}

// Makes the reference notes of a whole file, or none when any entry is malformed: the notes are
// made in slices, with a progress line, and join the store together at the end, so a page that
// is left or reloaded on the way has saved none of them. Resolves to the count.
function importBibTeX(text) {
  return _bibParse(text).then(function (entries) {
    if (entries === null) return 0;
    if (!entries.length) {
      showConfirm('No BibTeX entries found in this file.', 'OK', '#888', null);
      return 0;
    }
    // Read before the first note is made, so keys are compared with the titles there were.
    var taken = _bibKeysNamingNotes(entries);
    var made = [], ids = new Set(), i = 0;
    var slice = function () {
      // At least one entry a slice, however slow the clock.
      var until = Date.now() + BIB_SLICE_MS, first = i;
      for (; i < entries.length && (i === first || Date.now() < until); i++) {
        if (taken.has(slug(entries[i].key))) continue;
        var n = _bibNote(entries[i], ids);
        ids.add(n.id);
        made.push(n);
      }
      if (i >= entries.length) return null;
      _bibProgress(i, entries.length);
      return _bibYield().then(slice);
    };
    return Promise.resolve().then(slice).then(function () {
      if (typeof explorerPresort === 'function') return explorerPresort(made);
    }).then(function () {
      _bibProgressDone();
      made.forEach(function (n) { notes[n.id] = n; });
      var count = made.length;
      save();
      // The workspace and the message each in a turn of their own: with a hundred thousand new
      // notes each is a long piece of work.
      return _bibYield().then(function () {
        redraw();
        return _bibYield();
      }).then(function () {
        logActivity('imported ' + count + ' references from BibTeX', null);
        showConfirm('Imported ' + count + ' reference' + (count === 1 ? '' : 's') + ' from BibTeX.', 'Great', '#6aba6a', null);
        return count;
      });
    }, function (err) {
      _bibProgressDone();
      throw err;
    });
  });
}

// A file's text, or null after telling why it cannot be imported.
function readBibFile(file) {
  return Promise.resolve().then(function () { return file.arrayBuffer(); }).then(function (buf) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(buf);
    } catch (e) {
      _bibFailed('the file is not UTF-8 text');
      return null;
    }
  }, function () {
    _bibFailed('the file could not be read');
    return null;
  });
}

function initBibImport() {
  var button = _byId('import-bib'), input = _byId('bib-file');
  if (!button || !input) return;
  button.addEventListener('click', function () { input.click(); });
  input.addEventListener('change', function () {
    var file = input.files && input.files[0];
    // Reset, so the same file can be chosen again.
    input.value = '';
    if (!file) return;
    readBibFile(file).then(function (text) {
      if (text == null) return;
      // The outcome is told in a message of its own.
      if (typeof closeImport === 'function') closeImport();
      return importBibTeX(text);
    }).catch(function (e) {
      logError('BibTeX import failed:', errText(e));
      _bibFailed(errText(e));
    });
  });
}

if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') initBibImport();
