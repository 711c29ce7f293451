// BibTeX import: a .bib file becomes one reference note per entry, all or nothing.

var BIB_MONTHS = { jan: 'January', feb: 'February', mar: 'March', apr: 'April', may: 'May', jun: 'June',
  jul: 'July', aug: 'August', sep: 'September', oct: 'October', nov: 'November', dec: 'December' };
var BIB_NAME_RE = /[^\s"#%'(),={}@]+/y;
var BIB_KEY_RE = /[^\s"#%'(),={}]+/y;
var BIB_NUMBER_RE = /^[0-9]+$/;
var BIB_BRACE_RE = /[{}]/g;
var BIB_QUOTED_RE = /[{}"]/g;

function BibTeXError(reason) {
  this.name = 'BibTeXError';
  this.message = reason;
}
BibTeXError.prototype = Object.create(Error.prototype);

// The text of a .bib file → [{type, key, fields}], in file order. One pass over the text;
// a malformed entry throws a BibTeXError whose message starts "line N" (where it starts).
function parseBibTeX(text) {
  var s = String(text == null ? '' : text), n = s.length, pos = 0;
  var macros = Object.create(null);
  Object.keys(BIB_MONTHS).forEach(function (k) { macros[k] = BIB_MONTHS[k]; });
  var entries = [];
  var lineNo = 1, lineAt = 0, start = 0;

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
    var m = re.exec(s);
    if (!m) return '';
    pos = re.lastIndex;
    return m[0];
  }
  // From just after an opening brace to just after its closing one. The engine's search finds
  // the next brace, so text between braces is not walked a character at a time.
  function braced() {
    var from = pos, depth = 1;
    for (;;) {
      BIB_BRACE_RE.lastIndex = pos;
      var m = BIB_BRACE_RE.exec(s);
      if (!m) { pos = n; fail('unclosed braces'); }
      pos = m.index + 1;
      if (m[0] === '{') depth++;
      else if (--depth === 0) return s.slice(from, pos - 1);
    }
  }
  // From just after an opening quote: braces nest, and a quote inside them is text.
  function quoted() {
    var from = pos, depth = 0;
    for (;;) {
      BIB_QUOTED_RE.lastIndex = pos;
      var m = BIB_QUOTED_RE.exec(s);
      if (!m) { pos = n; fail(depth ? 'unclosed braces' : 'unclosed quote'); }
      pos = m.index + 1;
      var c = m[0];
      if (c === '{') depth++;
      else if (c === '}') { if (depth === 0) fail('unbalanced braces in a quoted value'); depth--; }
      else if (depth === 0) return s.slice(from, pos - 1);
    }
  }
  // Parts in braces, quotes, numbers or defined names, joined by "#".
  function value(what) {
    var out = '';
    for (;;) {
      var c = s[pos];
      if (c === '{') { pos++; out += braced(); }
      else if (c === '"') { pos++; out += quoted(); }
      else {
        var name = match(BIB_NAME_RE);
        if (!name) fail(what + ' has no value');
        if (BIB_NUMBER_RE.test(name)) out += name;
        else if (macros[name.toLowerCase()] !== undefined) out += macros[name.toLowerCase()];
        else fail('undefined name "' + name + '"');
      }
      skipWs();
      if (s[pos] !== '#') return out;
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
        var v = value('the field "' + name + '"');
        if (v.indexOf('{') >= 0 || v.indexOf('}') >= 0) v = v.replace(/[{}]/g, '');
        fields[name.toLowerCase()] = v.replace(/\s+/g, ' ').trim();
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

function _bibField(f, names) {
  for (var i = 0; i < names.length; i++) if (hasOwn(f, names[i]) && f[names[i]] !== '') return f[names[i]];
  return '';
}

// Makes the reference notes of a whole file, or none when any entry is malformed.
function importBibTeX(text) {
  var entries;
  try {
    entries = parseBibTeX(text);
  } catch (e) {
    if (e instanceof BibTeXError) { _bibFailed(e.message); return 0; }
    throw e;
  }
  if (!entries.length) {
    showConfirm('No BibTeX entries found in this file.', 'OK', '#888', null);
    return 0;
  }
  // Read before the first note is made, so keys are compared with the titles there were.
  var idx = noteTitleIndex();
  var count = 0;
  entries.forEach(function (e) {
    if (hasOwn(idx, slug(e.key))) return;
    var f = e.fields;
    var authors = _bibField(f, ['author', 'authors']);
    var year = _bibField(f, ['year']);
    var title = _bibField(f, ['title']) || e.key;
    var source = _bibField(f, ['journal', 'booktitle', 'publisher']);
    var doi = _bibField(f, ['doi']), url = _bibField(f, ['url']);
    var n = mkNote(title, 'reference');
    n.fields = [['Citation key', e.key], ['Authors', authors], ['Year', year], ['Journal / Publisher', source],
      ['DOI', doi], ['URL', url], ['Type', e.type]].filter(function (p) { return p[1] !== ''; })
      .map(function (p) { return fld(p[0], 'text', p[1]); });
    n.tags = ['reference', e.type];
    n.updatedAt = Date.now();
    var lines = ['# ' + title, '', '**Authors:** ' + authors, '**Year:** ' + year, '**Source:** ' + source];
    if (doi) lines.push('**DOI:** ' + doi);
    if (url) lines.push('**URL:** ' + url);
    lines.push('', '## Notes', '', '');
    n.body = lines.join('\n');
    count++;
  });
  save();
  redraw();
  logActivity('imported ' + count + ' references from BibTeX', null);
  showConfirm('Imported ' + count + ' reference' + (count === 1 ? '' : 's') + ' from BibTeX.', 'Great', '#6aba6a', null);
  return count;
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
      importBibTeX(text);
    });
  });
}

if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') initBibImport();
