// Full-text matching of notes against one query, and the marks on matched text. Pure functions
// over plain records: the page, the regex worker and the node tests all run this same file.

var SEARCH_LINE_MAX = 120;   // a body match shows at most this much of its trimmed line
var SEARCH_RESULTS_MAX = 200;
var SEARCH_MATCHES_SHOWN = 3;
var _REGEX_SPECIALS = /[.*+?^${}()|[\]\\]/g;

// The query as one expression: {re} or {error: 'Invalid regex'}. Not global: every test starts
// at the beginning of its own text.
function searchPattern(q, isRegex, caseSens, global) {
  var source = isRegex ? String(q) : String(q).replace(_REGEX_SPECIALS, '\\$&');
  var flags = (global ? 'g' : '') + (caseSens ? '' : 'i');
  try {
    return { re: new RegExp(source, flags) };
  } catch (e) {
    return { error: 'Invalid regex' };
  }
}

// The text escaped, with every non-empty match of the term wrapped in <mark>. The matching runs
// on the raw text and each piece is escaped after, so a match never splits an entity and "&" or
// "<" can be found. An empty match marks nothing and the scan steps past it.
function highlightMatch(text, term, isRegex, caseSens) {
  var s = text == null ? '' : String(text);
  if (term == null || term === '') return esc(s);
  var p = searchPattern(term, isRegex, caseSens, true);
  if (p.error) return esc(s);
  var re = p.re, out = '', last = 0, m;
  while ((m = re.exec(s)) !== null) {
    if (m[0] === '') { re.lastIndex = m.index + 1; if (re.lastIndex > s.length) break; continue; }
    out += esc(s.slice(last, m.index)) + '<mark>' + esc(m[0]) + '</mark>';
    last = m.index + m[0].length;
  }
  return out + esc(s.slice(last));
}

// The searchable part of a note, as the worker gets it: {id, title, tags, fields: [{label, value}], body}.
function searchRecord(n) {
  var fields = [];
  (Array.isArray(n.fields) ? n.fields : []).forEach(function (f) {
    if (f === null || typeof f !== 'object') return;
    fields.push({ label: f.label == null ? '' : String(f.label), value: f.value == null ? '' : String(f.value) });
  });
  return {
    id: n.id,
    title: typeof n.title === 'string' ? n.title : '',
    tags: (Array.isArray(n.tags) ? n.tags : []).filter(function (t) { return typeof t === 'string'; }),
    fields: fields,
    body: typeof n.body === 'string' ? n.body : ''
  };
}

// Every match of one note or record: [{field, text, line?}]. `literal` says the pattern cannot
// span a line end, so a body without a match anywhere needs no line-by-line pass.
function matchRecord(r, re, opts, literal) {
  var out = [];
  var title = typeof r.title === 'string' ? r.title : '';
  if (opts.title && re.test(title)) out.push({ field: 'title', text: title });
  if (opts.tags && Array.isArray(r.tags)) {
    for (var t = 0; t < r.tags.length; t++) {
      if (typeof r.tags[t] === 'string' && re.test(r.tags[t])) out.push({ field: 'tag', text: r.tags[t] });
    }
  }
  if (opts.fields && Array.isArray(r.fields)) {
    for (var f = 0; f < r.fields.length; f++) {
      var fl = r.fields[f];
      if (fl === null || typeof fl !== 'object') continue;
      var value = fl.value == null ? '' : String(fl.value);
      if (re.test(value)) out.push({ field: fl.label == null ? '' : String(fl.label), text: value });
    }
  }
  var body = typeof r.body === 'string' ? r.body : '';
  if (opts.body && (!literal || re.test(body))) {
    var lines = body.split('\n');
    for (var i = 0; i < lines.length; i++) {
      if (re.test(lines[i])) out.push({ field: 'body', text: lines[i].trim().slice(0, SEARCH_LINE_MAX), line: i + 1 });
    }
  }
  return out;
}

// Searches notes or records in order: {error} or {results: [{id, rec, matches}], total}. Only
// the first SEARCH_RESULTS_MAX results are kept.
function searchRecords(records, q, opts) {
  var p = searchPattern(q, !!opts.regex, !!opts.caseSens, false);
  if (p.error) return { error: p.error };
  var literal = !opts.regex;
  var results = [], total = 0;
  for (var i = 0; i < records.length; i++) {
    var m = matchRecord(records[i], p.re, opts, literal);
    if (!m.length) continue;
    total++;
    if (results.length < SEARCH_RESULTS_MAX) results.push({ id: records[i].id, rec: records[i], matches: m });
  }
  return { results: results, total: total };
}

// What a result row shows, marks made: {id, titleHtml, shown: [{label, html}], count}.
function searchResultView(result, q, opts) {
  var rx = !!opts.regex, cs = !!opts.caseSens;
  var shown = [];
  for (var i = 0; i < result.matches.length && shown.length < SEARCH_MATCHES_SHOWN; i++) {
    var m = result.matches[i];
    if (m.field === 'title') continue;
    shown.push({ label: m.field === 'body' ? 'body :' + m.line : m.field, html: highlightMatch(m.text, q, rx, cs) });
  }
  var title = typeof result.rec.title === 'string' ? result.rec.title : '';
  return {
    id: result.id,
    titleHtml: highlightMatch(title || 'Untitled', q, rx, cs),
    shown: shown,
    count: result.matches.length
  };
}

// The whole query over notes or records: {error} or {views, total}.
function searchViews(records, q, opts) {
  var found = searchRecords(records, q, opts);
  if (found.error) return found;
  return {
    total: found.total,
    views: found.results.map(function (res) { return searchResultView(res, q, opts); })
  };
}

function matchCountText(n) {
  return n + ' match' + (n === 1 ? '' : 'es');
}
