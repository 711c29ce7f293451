// Editor line renderer: turns TVE.doc into one block element per source line (one per table),
// with the caret's line raw around the caret. Every text from the note is escaped with the two
// helpers below, so the text of a line's element is exactly the characters shown.

var ZWSP = '\u200B';

// Text content: "&", "<" and ">" only.
TVE._esc = function (s) {
  return String(s == null ? '' : s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
};
// Attribute values: util.js's esc, which escapes the double quote as well.
TVE._escAttr = function (s) { return esc(s); };

var TVE_RE = {
  fenceOpen: /^(`{3,}|~{3,})/,
  sep: /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)+\|?\s*$/,
  heading: /^(#{1,6})\s/,
  rule: /^(?:[-*_]\s*){3,}$/,
  quote: /^(>+) ?/,
  task: /^(\s*)([-*+]|\d+\.)\s+\[([ xX])\]\s+/,
  bullet: /^(\s*)([-*+])\s+/,
  numbered: /^(\s*)(\d+)[.)]\s+/,
  prefixHeading: /^#{1,6}\s/,
  prefixQuote: /^>+ ?/,
  prefixBullet: /^\s*[-*+]\s(?:\[[ xX]\]\s)?/,
  prefixNumbered: /^\s*\d+[.)]\s/
};

// ---- Code blocks and tables: one walk shared by the renderer, Enter and the geometry ----------

// kinds[i]: 'fence', 'code', 'table' or 'text'; opens[i]: the fence opens a block; tables:
// [{start, end}] in order; st[i]: the fence run a line is entered with ('' outside code), null
// for a table's inner lines, which the walk skips. Cached per text; an edit re-walks only from
// the changed lines until the state meets the old walk again (_walkEdit).
TVE._walk = function (doc) {
  if (this._walkCache && this._walkCache.doc === doc) return this._walkCache;
  var lines = doc.split('\n'), n = lines.length;
  var w = { doc: doc, lines: lines, kinds: new Array(n), opens: new Array(n), tables: [], tableAt: new Array(n), st: new Array(n),
    hs: new Array(n), he: new Array(n) };
  w.tables = _tveWalkRun(w, 0, '', -1).tables;
  this._walkCache = w;
  return w;
};

// Walks lines from `i`, entered with fence run `run`, writing kinds, opens, tableAt and st. With
// syncFrom >= 0 it stops at the first line from there on that the old walk entered in the same
// state: every line after it is classified as before.
function _tveWalkRun(w, i, run, syncFrom) {
  var lines = w.lines, n = lines.length, kinds = w.kinds, opens = w.opens, tableAt = w.tableAt, st = w.st, found = [];
  for (; i < n; i++) {
    if (syncFrom >= 0 && i >= syncFrom && st[i] === run) break;
    var line = lines[i];
    st[i] = run;
    opens[i] = undefined;
    tableAt[i] = undefined;
    // A line walked again may show otherwise: its measured and estimated heights go.
    w.hs[i] = undefined;
    w.he[i] = undefined;
    if (run) {
      var t = line.trim();
      if (t.indexOf(run.slice(0, 3)) === 0 && t.length <= run.length + 5) { run = ''; kinds[i] = 'fence'; }
      else kinds[i] = 'code';
      continue;
    }
    var m = TVE_RE.fenceOpen.exec(line);
    if (m) { run = m[1]; kinds[i] = 'fence'; opens[i] = true; continue; }
    if (line.indexOf('|') >= 0 && i + 1 < n && TVE_RE.sep.test(lines[i + 1])) {
      var end = i + 1;
      while (end + 1 < n && lines[end + 1].indexOf('|') >= 0 && lines[end + 1].trim() !== '') end++;
      var tb = { start: i, end: end };
      found.push(tb);
      for (var k = i; k <= end; k++) {
        kinds[k] = 'table';
        tableAt[k] = tb;
        w.hs[k] = undefined;
        w.he[k] = undefined;
        if (k > i) { st[k] = null; opens[k] = undefined; }
      }
      i = end;
      continue;
    }
    kinds[i] = 'text';
  }
  return { end: i, tables: found };
}

// Follows an edit that replaced old lines [first, last] by `newLines` in the cached walk, now of
// text `doc`. Returns the new lines [a, b) whose kind may differ, and the line count's change.
TVE._walkEdit = function (doc, first, last, newLines) {
  var w = this._walkCache, removed = last - first + 1, delta = newLines.length - removed;
  var spliceIn = function (arr, items) { Array.prototype.splice.apply(arr, [first, removed].concat(items)); };
  var blanks = new Array(newLines.length);
  spliceIn(w.lines, newLines);
  spliceIn(w.kinds, blanks);
  spliceIn(w.opens, blanks);
  spliceIn(w.tableAt, blanks);
  spliceIn(w.st, blanks);
  spliceIn(w.hs, blanks);
  spliceIn(w.he, blanks);
  // The line before the edit may have become a table's head; inside a table, its head is.
  var a = first;
  if (a > 0) { a = first - 1; if (w.st[a] === null) a = w.tableAt[a].start; }
  var run = w.st[a] || '';
  var res = _tveWalkRun(w, a, run, first + newLines.length);
  var b = res.end, oldB = b - delta, before = [], after = [];
  for (var i = 0; i < w.tables.length; i++) {
    var tb = w.tables[i];
    if (tb.end < a) before.push(tb);
    else if (tb.start >= oldB) { tb.start += delta; tb.end += delta; after.push(tb); }
  }
  w.tables = before.concat(res.tables, after);
  w.doc = doc;
  return { a: a, b: b, delta: delta };
};

// ---- Tokens and the offset map ---------------------------------------------------------------
var TVE_TOKEN_RULES = [
  ['***', 'bolditalic', '***'], ['**', 'bold', '**'], ['*', 'italic', '*'], ['~~', 'strike', '~~'],
  ['==', 'highlight', '=='], ['`', 'code', '`'], ['[[', 'wikilink', ']]']
];
var TVE_TOKEN_CLASS = {
  bold: 'tve-bold', italic: 'tve-italic', bolditalic: 'tve-bolditalic', strike: 'tve-strike',
  highlight: 'tve-highlight', code: 'tve-code', wikilink: 'tve-link'
};

TVE._linePrefix = function (line) {
  var kinds = [['heading', TVE_RE.prefixHeading], ['quote', TVE_RE.prefixQuote],
    ['bullet', TVE_RE.prefixBullet], ['numbered', TVE_RE.prefixNumbered]];
  for (var i = 0; i < kinds.length; i++) {
    var m = kinds[i][1].exec(line);
    if (m && m[0].length > 0) return { kind: kinds[i][0], text: m[0] };
  }
  return null;
};

TVE._tokeniseLine = function (line) {
  line = String(line);
  var toks = [], pos = 0, len = line.length;
  var pre = this._linePrefix(line);
  if (pre) {
    toks.push({ start: 0, end: pre.text.length, type: 'prefix', kind: pre.kind, open: '', content: pre.text, close: '' });
    pos = pre.text.length;
  }
  while (pos < len) {
    var rule = null;
    for (var r = 0; r < TVE_TOKEN_RULES.length; r++) {
      if (line.startsWith(TVE_TOKEN_RULES[r][0], pos)) { rule = TVE_TOKEN_RULES[r]; break; }
    }
    if (rule) {
      var cs = pos + rule[0].length, j = line.indexOf(rule[2], cs);
      var tok = { start: pos, type: rule[1], open: rule[0] };
      if (j < 0) { tok.content = line.slice(cs); tok.close = ''; tok.end = len; }
      else { tok.content = line.slice(cs, j); tok.close = rule[2]; tok.end = j + rule[2].length; }
      toks.push(tok);
      pos = tok.end;
      continue;
    }
    var last = toks[toks.length - 1];
    if (last && last.type === 'plain') { last.end++; last.content += line.charAt(pos); }
    else toks.push({ start: pos, end: pos + 1, type: 'plain', open: '', content: line.charAt(pos), close: '' });
    pos++;
  }
  return toks;
};

TVE._buildSourceRenderedMap = function (line) {
  line = String(line);
  var map = new Array(line.length + 1), r = 0, toks = this._tokeniseLine(line);
  for (var t = 0; t < toks.length; t++) {
    var k = toks[t], i;
    if (k.type === 'plain') { for (i = k.start; i < k.end; i++) map[i] = r++; continue; }
    if (k.type === 'prefix') {
      var lead = k.kind === 'bullet' || k.kind === 'numbered' ? /^\s*/.exec(k.content)[0].length : -1;
      for (i = k.start; i < k.end; i++) {
        if (lead < 0 || i - k.start < lead) map[i] = r;
        else map[i] = r++;
      }
      continue;
    }
    var cs = k.start + k.open.length, ce = cs + k.content.length;
    for (i = k.start; i < cs; i++) map[i] = r;
    var hidden = k.type === 'wikilink' && k.content.indexOf('|') >= 0 ? k.content.indexOf('|') + 1 : 0;
    for (i = cs; i < ce; i++) map[i] = i - cs < hidden ? r : r++;
    for (i = ce; i < k.end; i++) map[i] = r;
  }
  map[line.length] = r;
  return map;
};

// ---- Inline rendering ------------------------------------------------------------------------

function _tveLinkParts(content) {
  var bar = content.indexOf('|');
  return bar < 0 ? { target: content, shown: content } : { target: content.slice(0, bar), shown: content.slice(bar + 1) };
}

TVE._tokenHtml = function (k, showMarkers) {
  var e = this._esc, cls = TVE_TOKEN_CLASS[k.type];
  if (k.type === 'plain') return e(k.content);
  if (k.type === 'prefix') return '<span class="tve-syntax">' + e(k.content) + '</span>';
  if (k.type === 'wikilink') {
    var p = _tveLinkParts(k.content);
    var open = '<span class="tve-link" data-target="' + this._escAttr(p.target) + '">';
    if (!showMarkers) return open + e(p.shown) + '</span>';
    return '<span class="tve-syntax">' + e(k.open) + '</span>' + open + e(k.content) + '</span>' +
      (k.close ? '<span class="tve-syntax">' + e(k.close) + '</span>' : '');
  }
  if (!showMarkers) return '<span class="' + cls + '">' + e(k.content) + '</span>';
  return '<span class="tve-syntax">' + e(k.open) + '</span><span class="' + cls + '">' + e(k.content) + '</span>' +
    (k.close ? '<span class="tve-syntax">' + e(k.close) + '</span>' : '');
};

TVE._compositionPreviewHtml = function () {
  if (!this.composing || !this.compositionText) return '';
  return '<span class="tve-compose">' + this._esc(this.compositionText) + '</span>';
};

// Raw rendering of the caret's line (inner only: without the line element around it).
TVE._renderActiveLine = function (line, lineNo, caretCol, caretForm, innerOnly) {
  var toks = this._tokeniseLine(line), out = '';
  for (var t = 0; t < toks.length; t++) {
    var k = toks[t];
    if (k.type === 'plain' || k.type === 'prefix') { out += this._tokenHtml(k, true); continue; }
    var cs = k.start + k.open.length, ce = cs + k.content.length;
    if (caretForm !== false && cs <= caretCol && caretCol < ce) out += this._tokenHtml(k, true);
    else if (k.type === 'code') out += '<span class="tve-code">' + this._esc(k.open + k.content + k.close) + '</span>';
    else out += this._tokenHtml(k, false);
  }
  out += this._compositionPreviewHtml();
  if (innerOnly) return out;
  return '<div data-line="' + lineNo + '" class="tve-active">' + (out || ZWSP) + '</div>';
};

TVE._inlineWithMarkers = function (text, range) {
  var toks = this._tokeniseLine(text), out = '';
  for (var t = 0; t < toks.length; t++) {
    var k = toks[t];
    var hit = !range || (k.end > range.start && k.start < range.end);
    out += this._tokenHtml(k, k.type === 'prefix' || hit);
  }
  return out;
};

var TVE_COLOUR = /^(#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})|[a-zA-Z]+)$/;
var TVE_SIZE = /^[0-9]+px$/;
var TVE_WRAPS = { inline: 1, left: 1, right: 1, center: 1, full: 1 };

TVE._noteImages = function () {
  var n = typeof active !== 'undefined' && active != null && hasOwn(notes, active) ? notes[active] : null;
  return n && Array.isArray(n.images) ? n.images : [];
};

// The data a record gives its editor image: a data URL of an image, else none.
function _tveImageSrc(img) {
  return img && typeof img.dataUrl === 'string' && img.dataUrl.indexOf('data:image/') === 0 ? img.dataUrl : null;
}

// A small stand-in for a record's data in the line's markup: another data (or another record)
// gives another key, so the line is drawn again, while the data URL itself stays out of the
// markup that lines are compared and parsed by. _fillImages gives the elements their data.
var _tveImageKeys = new WeakMap();
var _tveImageKeySeq = 0;
function _tveImageKey(img, src) {
  var k = _tveImageKeys.get(img);
  if (!k || k.src !== src) {
    k = { src: src, key: ++_tveImageKeySeq };
    _tveImageKeys.set(img, k);
  }
  return k.key;
}

// Writes the image of a reference (match `mk`, its alt text and ID in groups altG and idG) to
// `o`; a missing one shows its alt text (or its ID) in brackets.
TVE._imageInto = function (o, mk, altG, idG) {
  var a = this._escAttr, img = null, list = this._noteImages(), alt = mk.raw(altG), id = mk.raw(idG);
  for (var i = 0; i < list.length; i++) if (list[i] && list[i].id === id) { img = list[i]; break; }
  var src = _tveImageSrc(img);
  if (!img || !src) {
    o.markup('<span class="tve-link-missing" title="Image not found">');
    o.shown('[\uD83D\uDDBC ', mk.start);
    mk.text(alt ? altG : idG, o);
    o.shown(']', mk.end - 1);
    o.markup('</span>');
    return;
  }
  var caption = typeof img.alt === 'string' && img.alt ? img.alt : alt || '';
  var size = typeof img.size === 'number' && isFinite(img.size) ? img.size : 50;
  var wrap = typeof img.wrap === 'string' && hasOwn(TVE_WRAPS, img.wrap) ? img.wrap : 'left';
  var tip = caption || (typeof img.name === 'string' ? img.name : '');
  var tag = '<img class="tve-inline-img" data-tve-img="' + a(id) + '" data-tve-img-key="' + _tveImageKey(img, src) +
    '" alt="' + a(caption) + '" title="' + a(tip) + '"';
  if (wrap === 'inline') { o.markup(tag + ' style="height:1.1em;vertical-align:middle;margin:0 2px;border-radius:4px">'); return; }
  var box = wrap === 'left' || wrap === 'right' ? 'float:' + wrap + ';width:' + size + '%'
    : wrap === 'center' ? 'display:block;margin:0 auto;width:' + size + '%' : 'display:block';
  var capAlign = wrap === 'center' || wrap === 'full' ? 'center' : 'left';
  o.markup('<span class="tve-img-wrap" style="' + box + '">' + tag + ' style="display:block;width:100%;border-radius:4px">');
  if (caption) {
    o.markup('<span class="tve-img-caption" style="text-align:' + capAlign + '">');
    o.shown(caption, mk.start);
    o.markup('</span>');
  }
  o.markup('</span>');
};

// Gives the editor images among `nodes` (display children just drawn) their records' data.
TVE._fillImages = function (nodes) {
  var byId = null;
  for (var i = 0; i < nodes.length; i++) {
    var pics = nodes[i].querySelectorAll ? nodes[i].querySelectorAll('img[data-tve-img]') : [];
    for (var j = 0; j < pics.length; j++) {
      if (!byId) {
        byId = new Map();
        var list = this._noteImages();
        for (var r = 0; r < list.length; r++) if (list[r] && !byId.has(list[r].id)) byId.set(list[r].id, list[r]);
      }
      var src = _tveImageSrc(byId.get(pics[j].getAttribute('data-tve-img')));
      if (src) pics[j].src = src;
    }
  }
};

// ---- The rendered form of a text, with what each shown character came from ------------------
// A text under rendering: `s`, and when its origins are followed, `src[i]` for each code unit of
// `s`: the source offset of the character it shows (every unit of a character reference shares
// it), -1 for markup, or for shown text the source does not hold (an image's caption) the offset
// it stands at plus a fraction that grows along that text.
var TVE_PUA_FIRST = 0xE000, TVE_PUA_LAST = 0xF8FF;
var TVE_HAS_PUA = /[\uE000-\uF8FF]/;
var TVE_ESC_CHAR = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };

// Builds the rendering of one text by passes. Set-aside pieces (code, links, images) stand in the
// text as one private-use character each until the end; a piece's own text holds the pieces
// inside it already resolved, so no placeholder is ever left over and none reaches an attribute.
function TveInline(text, track) {
  this.track = !!track;
  this.cur = this.output();
  this.cur.s = text;
  if (track) for (var i = 0; i < text.length; i++) this.cur.src.push(i);
  this.kept = [];
}

// An output being written: markup, and shown text that is not in the source, escaped, standing at
// source offset `at`.
function TveOut(track) { this.s = ''; this.src = track ? [] : null; }
TveOut.prototype.markup = function (str) {
  this.s += str;
  if (this.src) for (var i = 0; i < str.length; i++) this.src.push(-1);
};
TveOut.prototype.shown = function (str, at) {
  for (var i = 0; i < str.length; i++) {
    var e = TVE._esc(str.charAt(i)), code = at + 0.5 + (i + 1) * 1e-7;
    this.s += e;
    if (this.src) for (var k = 0; k < e.length; k++) this.src.push(code);
  }
};
TveInline.prototype.output = function () { return new TveOut(this.track); };

function _tveIsPlaceholder(c) { return c >= TVE_PUA_FIRST && c <= TVE_PUA_LAST; }

// Appends `str` (whose units came from `src` from index `at` on, when followed) to `o`; with
// `esc` escaped; with `expand` the set-aside pieces in it resolved.
TveInline.prototype.append = function (o, str, src, at, esc, expand) {
  if (!o.src && !(expand && TVE_HAS_PUA.test(str))) { o.s += esc ? TVE._esc(str) : str; return; }
  for (var i = 0; i < str.length; i++) {
    var c = str.charCodeAt(i), k = expand && _tveIsPlaceholder(c) ? this.kept[c - TVE_PUA_FIRST] : null;
    if (k) {
      o.s += k.out.s;
      if (o.src) for (var j = 0; j < k.out.src.length; j++) o.src.push(k.out.src[j]);
      continue;
    }
    var ch = str.charAt(i), e = esc && hasOwn(TVE_ESC_CHAR, ch) ? TVE_ESC_CHAR[ch] : ch;
    o.s += e;
    if (o.src) for (var q = 0; q < e.length; q++) o.src.push(src[at + i]);
  }
};

// The source text of `str`, set-aside pieces given back as they were written.
TveInline.prototype.rawOf = function (str) {
  if (!TVE_HAS_PUA.test(str)) return str;
  var out = '';
  for (var i = 0; i < str.length; i++) {
    var c = str.charCodeAt(i), k = _tveIsPlaceholder(c) ? this.kept[c - TVE_PUA_FIRST] : null;
    out += k ? k.raw : str.charAt(i);
  }
  return out;
};

var _tveIndexed = new Map();
function _tveWithIndices(re) {
  var d = _tveIndexed.get(re);
  if (!d) { d = new RegExp(re.source, 'gd'); _tveIndexed.set(re, d); }
  return d;
}

// One pass: every match of `re` (global) is replaced by what `fn(mk, o)` writes to the output
// `o`. mk.m is the match; mk.copy(g, to) writes group g as it stands (0: the whole match),
// mk.text(g, to) escaped with pieces resolved, mk.raw(g) gives its source text, mk.hold(write)
// sets what write(piece) writes aside as one piece; mk.start and mk.end are the match's source
// offsets when followed.
TveInline.prototype.pass = function (re, fn) {
  var cur = this.cur, rx = this.track ? _tveWithIndices(re) : re, m;
  rx.lastIndex = 0;
  if ((m = rx.exec(cur.s)) === null) return;
  var o = this.output(), last = 0;
  for (; m !== null; m = rx.exec(cur.s)) {
    if (m[0] === '') { rx.lastIndex++; continue; }
    this.append(o, cur.s.slice(last, m.index), cur.src, last, false, false);
    fn(new TveMatch(this, cur, m, o), o);
    last = m.index + m[0].length;
  }
  this.append(o, cur.s.slice(last), cur.src, last, false, false);
  this.cur = o;
};

function TveMatch(ren, cur, m, o) {
  this.ren = ren; this.cur = cur; this.m = m; this.o = o; this.start = 0; this.end = 0;
  if (cur.src) {
    var a = m.index, b = a + m[0].length, i;
    for (i = a; i < b; i++) if (cur.src[i] >= 0) { this.start = Math.floor(cur.src[i]); break; }
    for (i = b - 1; i >= a; i--) if (cur.src[i] >= 0) { this.end = Math.floor(cur.src[i]) + 1; break; }
  }
}
TveMatch.prototype.at = function (g) { return g === 0 ? this.m.index : this.m.indices && this.m.indices[g] ? this.m.indices[g][0] : -1; };
TveMatch.prototype.copy = function (g, to) {
  if (this.m[g] != null) this.ren.append(to || this.o, this.m[g], this.cur.src, this.at(g), false, false);
};
TveMatch.prototype.text = function (g, to) {
  if (this.m[g] != null) this.ren.append(to || this.o, this.m[g], this.cur.src, this.at(g), true, true);
};
TveMatch.prototype.raw = function (g) { return this.m[g] != null ? this.ren.rawOf(this.m[g]) : ''; };
TveMatch.prototype.hold = function (write) { this.ren.hold(this.o, this.m[0], write); };

// Sets aside what `write(piece)` writes, standing in `o` as one private-use character.
TveInline.prototype.hold = function (o, matched, write) {
  var piece = this.output(), n = this.kept.length;
  write(piece);
  if (n > TVE_PUA_LAST - TVE_PUA_FIRST) {
    // More pieces than placeholders: the rest are written in place.
    o.s += piece.s;
    if (o.src) for (var j = 0; j < piece.src.length; j++) o.src.push(piece.src[j]);
    return;
  }
  this.kept.push({ out: piece, raw: this.rawOf(matched) });
  o.s += String.fromCharCode(TVE_PUA_FIRST + n);
  if (o.src) o.src.push(-1);
};

// The markup passes of the rendered form, in order; `track` follows each shown character.
var TVE_INLINE_RE = {
  pua: /[\uE000-\uF8FF]/g,
  code: /`([^`]+)`/g,
  wiki: /\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g,
  image: /!\[([^\]]*)\]\(tv-img:([^)]+)\)/g,
  web: /\[([^\]]*)\]\((https?:\/\/[^)]+)\)/g,
  bare: /(^|[^">])(https?:\/\/[^\s<>"\uE000-\uF8FF]+)/g,
  escape: /[&<>]/g,
  bolditalic: /\*\*\*(.+?)\*\*\*/g,
  bold: /\*\*(.+?)\*\*/g,
  bold2: /__(.+?)__/g,
  italic: /\*([^*\n]+?)\*/g,
  italic2: /_([^_\n]+?)_/g,
  strike: /~~(.+?)~~/g,
  highlight: /==(.+?)==/g,
  u: /&lt;u&gt;(.*?)&lt;\/u&gt;/g,
  sub: /&lt;sub&gt;(.*?)&lt;\/sub&gt;/g,
  sup: /&lt;sup&gt;(.*?)&lt;\/sup&gt;/g,
  colour: /&lt;span style="color:([^"]*)"&gt;(.*?)&lt;\/span&gt;/g,
  size: /&lt;span style="font-size:([^"]*)"&gt;(.*?)&lt;\/span&gt;/g,
  footnote: /\[\^([^\]]+)\]/g
};

TVE._inlineRun = function (text, track) {
  var self = this, R = TVE_INLINE_RE, r = new TveInline(String(text == null ? '' : text), track);
  function urlInto(mk, p, addrG, textG) {
    p.markup('<a class="tve-url" href="' + self._escAttr(mk.raw(addrG)) + '" target="_blank" rel="noopener noreferrer">');
    mk.text(textG, p);
    p.markup('</a>');
  }
  function wrapIn(open, close) { return function (mk, o) { o.markup(open); mk.copy(1); o.markup(close); }; }
  // Note text in the placeholders' range is itself set aside, so no note text can forge one.
  r.pass(R.pua, function (mk) { mk.hold(function (p) { mk.copy(0, p); }); });
  r.pass(R.code, function (mk) {
    mk.hold(function (p) { p.markup('<span class="tve-code">'); mk.text(1, p); p.markup('</span>'); });
  });
  r.pass(R.wiki, function (mk) {
    var shown = mk.m[2] != null && mk.m[2] !== '' ? 2 : 1;
    mk.hold(function (p) {
      p.markup('<span class="tve-link" data-target="' + self._escAttr(mk.raw(1)) + '">');
      mk.text(shown, p);
      p.markup('</span>');
    });
  });
  r.pass(R.image, function (mk) { mk.hold(function (p) { self._imageInto(p, mk, 1, 2); }); });
  r.pass(R.web, function (mk) { mk.hold(function (p) { urlInto(mk, p, 2, 1); }); });
  r.pass(R.bare, function (mk) { mk.copy(1); mk.hold(function (p) { urlInto(mk, p, 2, 2); }); });
  // Pass 1 on what is left, then the emphasis passes.
  r.pass(R.escape, function (mk, o) { r.append(o, mk.m[0], r.cur.src, mk.m.index, true, false); });
  r.pass(R.bolditalic, wrapIn('<span class="tve-bolditalic">', '</span>'));
  r.pass(R.bold, wrapIn('<span class="tve-bold">', '</span>'));
  r.pass(R.bold2, wrapIn('<span class="tve-bold">', '</span>'));
  r.pass(R.italic, wrapIn('<span class="tve-italic">', '</span>'));
  r.pass(R.italic2, wrapIn('<span class="tve-italic">', '</span>'));
  r.pass(R.strike, wrapIn('<span class="tve-strike">', '</span>'));
  r.pass(R.highlight, wrapIn('<span class="tve-highlight">', '</span>'));
  // Raw tags, exactly the forms the toolbar writes; any other tag stays text.
  r.pass(R.u, wrapIn('<span class="tve-underline">', '</span>'));
  r.pass(R.sub, wrapIn('<sub>', '</sub>'));
  r.pass(R.sup, wrapIn('<sup>', '</sup>'));
  function styled(prop, ok) {
    return function (mk, o) {
      if (!ok.test(mk.m[1])) return mk.copy(0);
      o.markup('<span style="' + prop + ':' + mk.m[1] + '">'); mk.copy(2); o.markup('</span>');
    };
  }
  r.pass(R.colour, styled('color', TVE_COLOUR));
  r.pass(R.size, styled('font-size', TVE_SIZE));
  r.pass(R.footnote, wrapIn('<span class="lp-fn-ref">', '</span>'));
  // The set-aside pieces back, each once.
  if (r.kept.length) r.pass(R.pua, function (mk, o) { mk.text(0, o); });
  return r.cur;
};

TVE._inline = function (text) { return this._inlineRun(text, false).s; };

// For each source offset 0 … length of `text`, the offset in the rendered form's text (the
// characters an element of _inline's markup shows): the shown characters that stand before it.
TVE._inlineMap = function (text) {
  text = String(text == null ? '' : text);
  var out = this._inlineRun(text, true), src = out.src, codes = [], i;
  for (i = 0; i < src.length; i++) {
    if (src[i] < 0 || (i > 0 && src[i] === src[i - 1])) continue;
    codes.push(src[i]);
  }
  var map = new Array(text.length + 1), k = 0;
  for (var p = 0; p <= text.length; p++) {
    while (k < codes.length && codes[k] < p) k++;
    map[p] = k;
  }
  return map;
};

// ---- Line elements ---------------------------------------------------------------------------

function _tveIndentStyle(ws, hang) {
  return ' style="padding-left:' + (8 * ws + hang) + 'px;text-indent:-' + hang + 'px"';
}

// The block prefix a selection shifts past, and the element (opening tag, fixed inner head) of a
// text line; `content` is what follows the prefix.
TVE._lineShape = function (line) {
  var m;
  if ((m = TVE_RE.heading.exec(line))) {
    return { cls: 'tve-h' + m[1].length, attrs: '', head: '', prefix: m[0], heading: true };
  }
  if (TVE_RE.rule.test(line.trim())) return { cls: 'tve-hr', attrs: '', head: '', prefix: line, rule: true };
  if ((m = TVE_RE.quote.exec(line))) {
    var extra = m[1].length - 1;
    return { cls: 'tve-blockquote', attrs: extra > 0 ? ' style="margin-left:' + 14 * extra + 'px"' : '', head: '', prefix: m[0] };
  }
  if ((m = TVE_RE.task.exec(line))) {
    return { cls: 'tve-list-item', attrs: _tveIndentStyle(m[1].length, 20), head: '<span class="tve-list-bullet">\u2022</span> ',
      prefix: m[0], task: m[3] === 'x' || m[3] === 'X' ? 'done' : 'open' };
  }
  if ((m = TVE_RE.bullet.exec(line))) {
    return { cls: 'tve-list-item', attrs: _tveIndentStyle(m[1].length, 14), head: '<span class="tve-list-bullet">\u2022</span> ', prefix: m[0] };
  }
  if ((m = TVE_RE.numbered.exec(line))) {
    return { cls: 'tve-list-item', attrs: _tveIndentStyle(m[1].length, 18), head: '<span class="tve-list-num">' + m[2] + '.</span> ', prefix: m[0] };
  }
  if (line.trim() === '') return { cls: 'tve-blank', attrs: '', head: '', prefix: '', blank: true };
  return { cls: 'tve-line', attrs: '', head: '', prefix: '' };
};

// Image references resolve against the open note's image records, which change without the
// text: a line holding one is never cached and lpSync redraws it.
var TVE_IMG_MARK = 'tv-img:';

// Everything of a line element after `<div data-line="N"`, in the rendered form or, with a
// range, in the selection form. Rendered forms are cached by text: most lines never change.
TVE._textLineRest = function (line, range) {
  var cached = !range && line.indexOf(TVE_IMG_MARK) < 0;
  if (cached) {
    var cache = this._lineCache || (this._lineCache = new Map());
    var hit = cache.get(line);
    if (hit !== undefined) return hit;
  }
  var sh = this._lineShape(line), inner;
  if (sh.blank) inner = ZWSP;
  else if (sh.rule) inner = '';
  else {
    var content = line.slice(sh.prefix.length), body;
    if (range) {
      var shift = sh.prefix.length;
      body = this._inlineWithMarkers(content, { start: Math.max(0, range.start - shift), end: Math.max(0, range.end - shift) });
    } else body = this._inline(content);
    if (sh.task) body = sh.task === 'done' ? '<span class="tve-task-done">' + body + '</span>' : '<span>' + body + '</span>';
    inner = (range && sh.heading ? '<span class="tve-syntax">' + this._esc(sh.prefix) + '</span>' : '') + sh.head + body;
    if (inner === '') inner = ZWSP;
  }
  var rest = ' class="' + sh.cls + '"' + sh.attrs + '>' + inner + '</div>';
  if (cached) {
    if (this._lineCache.size > 20000) this._lineCache.clear();
    this._lineCache.set(line, rest);
  }
  return rest;
};

// The offset map of a line's rendered form (the form _textLineRest builds without a range), from
// the rendering itself: every construct the inline passes hide is known to it.
TVE._renderedLineMap = function (line) {
  var cache = this._mapCache || (this._mapCache = new Map());
  var hit = line.indexOf(TVE_IMG_MARK) < 0 ? cache.get(line) : undefined;
  if (hit) return hit;
  var L = line.length, map = new Array(L + 1), sh = this._lineShape(line), i;
  if (sh.blank || sh.rule) {
    for (i = 0; i <= L; i++) map[i] = 0;
  } else {
    var pre = sh.prefix.length, lead = 0, headLen = 0;
    if (sh.head) {
      lead = /^\s*/.exec(line)[0].length;
      headLen = sh.head.replace(/<[^>]*>/g, '').length;
    }
    for (i = 0; i < pre; i++) map[i] = sh.head ? Math.max(0, Math.min(i - lead, headLen)) : 0;
    var inner = this._inlineMap(line.slice(pre));
    for (i = 0; i < inner.length; i++) map[pre + i] = headLen + inner[i];
  }
  if (cache.size > 2000) cache.clear();
  if (line.indexOf(TVE_IMG_MARK) < 0) cache.set(line, map);
  return map;
};

// The offset map of a line in the selection form, `range` within the line: the runs it overlaps
// show their markers (a wiki link its whole content), the others hide them.
TVE._selectionLineMap = function (line, range) {
  var L = line.length, map = new Array(L + 1), sh = this._lineShape(line), i;
  if (sh.blank || sh.rule) { for (i = 0; i <= L; i++) map[i] = 0; return map; }
  var pre = sh.prefix.length, lead = 0, headLen = 0, r;
  if (sh.heading) { for (i = 0; i < pre; i++) map[i] = i; headLen = pre; }
  else {
    if (sh.head) { lead = /^\s*/.exec(line)[0].length; headLen = sh.head.replace(/<[^>]*>/g, '').length; }
    for (i = 0; i < pre; i++) map[i] = sh.head ? Math.max(0, Math.min(i - lead, headLen)) : 0;
  }
  var rs = Math.max(0, range.start - pre), re = Math.max(0, range.end - pre), toks = this._tokeniseLine(line.slice(pre));
  r = headLen;
  for (var t = 0; t < toks.length; t++) {
    var k = toks[t], a = pre + k.start, b = pre + k.end;
    var shown = k.type === 'plain' || k.type === 'prefix' || (k.end > rs && k.start < re);
    if (shown) { for (i = a; i < b; i++) map[i] = r++; continue; }
    var cs = k.open.length, hide = k.type === 'wikilink' && k.content.indexOf('|') >= 0 ? k.content.indexOf('|') + 1 : 0;
    for (i = a; i < b; i++) { var c = i - a - cs; map[i] = c >= hide && c < k.content.length ? r++ : r; }
  }
  map[L] = r;
  return map;
};

TVE._activeLineRest = function (line, caretCol) {
  var m, comp = this._compositionPreviewHtml();
  if (line.trim() === '') return ' class="tve-blank tve-active">' + ZWSP + comp + '</div>';
  if ((m = TVE_RE.bullet.exec(line))) {
    var pb = m[1].length + 2;
    return ' class="tve-list-item tve-active"' + _tveIndentStyle(m[1].length, 14) + '><span class="tve-list-bullet">\u2022</span> ' +
      this._renderActiveLine(line.slice(pb), 0, Math.max(0, caretCol - pb), true, true) + '</div>';
  }
  if ((m = TVE_RE.numbered.exec(line))) {
    var pn = m[1].length + m[2].length + 2;
    return ' class="tve-list-item tve-active"' + _tveIndentStyle(m[1].length, 18) + '><span class="tve-list-num">' + m[2] + '.</span> ' +
      this._renderActiveLine(line.slice(pn), 0, Math.max(0, caretCol - pn), true, true) + '</div>';
  }
  return ' class="tve-active">' + (this._renderActiveLine(line, 0, caretCol, true, true) || ZWSP) + '</div>';
};

// The offset map of the caret's raw line: which markers show depends on the caret, so the
// map of the rendered form does not fit it once two runs differ.
TVE._activeLineMap = function (line, caretCol) {
  var map = new Array(line.length + 1), m, base = 0, r = 0, i;
  if ((m = TVE_RE.bullet.exec(line))) {
    base = m[1].length + 2;
    for (i = 0; i < base; i++) map[i] = i < m[1].length ? 0 : i - m[1].length;
    r = 2;
  } else if ((m = TVE_RE.numbered.exec(line))) {
    base = m[1].length + m[2].length + 2;
    for (i = 0; i < base; i++) map[i] = i < m[1].length ? 0 : i - m[1].length;
    r = m[2].length + 2;
  }
  var col = Math.max(0, caretCol - base), toks = this._tokeniseLine(line.slice(base));
  for (var t = 0; t < toks.length; t++) {
    var k = toks[t], a = base + k.start, b = base + k.end;
    var cs = k.start + k.open.length, ce = cs + k.content.length;
    var shown = k.type === 'plain' || k.type === 'prefix' || k.type === 'code' || (cs <= col && col < ce);
    if (shown) { for (i = a; i < b; i++) map[i] = r++; continue; }
    var hide = k.type === 'wikilink' && k.content.indexOf('|') >= 0 ? k.content.indexOf('|') + 1 : 0;
    for (i = a; i < b; i++) {
      var c = i - base - cs;
      map[i] = c >= hide && c < k.content.length ? r++ : r;
    }
  }
  map[line.length] = r;
  return map;
};

// The display as blocks [{line, rest}], each one element: '<div data-line="' + line + '"' + rest.
TVE._buildBlocks = function (src, activeLine, caretCol, form) {
  var w = this._walk(src);
  return this._blocksFor(w, 0, w.lines.length, 0, activeLine, caretCol, form !== false);
};

// The blocks of lines [i0, i1) (i0 starting a block), the first of them at source offset pos.
TVE._blocksFor = function (w, i0, i1, pos, activeLine, caretCol, caretForm) {
  var lines = w.lines, blocks = [], selFrom = this._selFrom, selTo = this._selTo;
  for (var i = i0; i < i1; i++) {
    var line = lines[i], kind = w.kinds[i], start = pos, rest;
    pos += line.length + 1;
    if (kind === 'table') {
      var tb = w.tableAt[i];
      for (var k = i + 1; k <= tb.end; k++) pos += lines[k].length + 1;
      blocks.push(this._tableBlock(lines, tb));
      i = tb.end;
      continue;
    }
    var act = i === activeLine ? ' tve-active' : '';
    if (kind === 'fence') {
      rest = caretForm && act ? this._activeLineRest(line, caretCol)
        : ' class="tve-code-fence' + act + '">' + (this._esc(line) || ZWSP) + '</div>';
    } else if (kind === 'code') {
      rest = ' class="tve-code-line' + act + '">' + (this._esc(line) || ZWSP) + '</div>';
    } else if (caretForm && act) {
      rest = this._activeLineRest(line, caretCol);
    } else if (selFrom >= 0 && start + line.length >= selFrom && start <= selTo) {
      rest = this._textLineRest(line, { start: selFrom - start, end: selTo - start });
      if (act) rest = rest.replace('class="', 'class="tve-active ');
    } else {
      rest = this._textLineRest(line, null);
      if (act) rest = rest.replace('class="', 'class="tve-active ');
    }
    blocks.push({ line: i, rest: rest });
  }
  return blocks;
};

TVE._blockHtml = function (b) { return '<div data-line="' + b.line + '"' + b.rest; };

TVE._buildHTML = function (src, activeLine, caretCol, form) {
  var blocks = this._buildBlocks(src, activeLine, caretCol, form), out = '';
  for (var i = 0; i < blocks.length; i++) out += this._blockHtml(blocks[i]);
  return out;
};

TVE._activeLineOf = function (offset) {
  var ls = this._lineStarts(), lo = 0, hi = ls.length - 1;
  while (lo < hi) { var mid = (lo + hi + 1) >> 1; if (ls[mid] <= offset) lo = mid; else hi = mid - 1; }
  return lo;
};

// Rebuilds the display. After an edit or a caret move only the lines it touched are built again
// (the edited lines, the lines whose kind the walk changed, the caret's and the selection's old
// and new lines), yet the display always equals what a full rebuild would give.
TVE._render = function (form) {
  if (!this.display) return;
  this._noteCellFocus();
  var collapsed = this.anchor === this.head;
  if (form === undefined) form = collapsed;
  var line = this._activeLineOf(this.head), col = this.head - this._lineStarts()[line];
  if (form === false && !collapsed) { this._selFrom = this.from; this._selTo = this.to; }
  else { this._selFrom = -1; this._selTo = -1; }
  this._activeInfo = form !== false ? { line: line, col: col } : null;
  var view = { line: line, sel: this._selFrom >= 0 ? [this._activeLineOf(this._selFrom), this._activeLineOf(this._selTo)] : null };
  var edit = this._edit;
  // An edit is used once, even one that left the text as it was (its walk still changed).
  if (!(edit && edit.from === this._blocksDoc && edit.to === this.doc)) edit = null;
  this._edit = null;
  if (this._windowed()) {
    this._renderWindow(line, col, form !== false, edit);
  } else {
    // Back from a long note's display: the whole text is drawn afresh.
    if (this._win) this._winLeave();
    var prev = this._blocks, kids = this.display.children;
    var canPatch = !!(prev && kids && kids.length === prev.length && typeof document.createElement('template').content !== 'undefined');
    if (canPatch && this._blocksView && (edit || this._blocksDoc === this.doc)) this._renderLines(edit, line, col, form !== false, view);
    else this._renderAll(line, col, form, canPatch);
  }
  this._blocksDoc = this.doc;
  this._blocksView = view;
};

// Re-renders as _render does, then redraws every line (and table) holding an image reference
// against the open note's image records as they are now; given an image id, only the lines
// referring to that image.
TVE._renderImageLines = function (imageId) {
  if (!this.display) return;
  this._render();
  // A long note's render has built every block in view afresh and kept only those that equal it:
  // lines holding an image reference are never kept as they were.
  if (this._win) return;
  var blocks = this._blocks;
  if (!blocks || this.display.children.length !== blocks.length) return;
  var mark = typeof imageId === 'string' ? '(' + TVE_IMG_MARK + imageId + ')' : TVE_IMG_MARK;
  var w = this._walk(this.doc), ls = this._lineStarts(), changed = [];
  var line = this._activeLineOf(this.head), col = this.head - ls[line], caretForm = !!this._activeInfo;
  for (var i = 0; i < blocks.length; i++) {
    var b = blocks[i], nb = null;
    if (b.table) {
      for (var k = b.table.start; k <= b.table.end && !nb; k++) {
        if (w.lines[k].indexOf(mark) >= 0) nb = { line: b.line, rest: this._tableRest(w.lines, b.table), table: b.table };
      }
    } else if (w.lines[b.line].indexOf(mark) >= 0) {
      nb = this._blocksFor(w, b.line, b.line + 1, ls[b.line], line, col, caretForm)[0];
    }
    if (nb && nb.rest !== b.rest) { changed.push(this._replaceBlocks(i, 1, [nb])); blocks[i] = nb; }
  }
  if (changed.length) this._afterRender(changed);
};

// The first block at or after a line.
function _tveBlockIndex(blocks, line) {
  var lo = 0, hi = blocks.length;
  while (lo < hi) { var mid = (lo + hi) >> 1; if (blocks[mid].line < line) lo = mid + 1; else hi = mid; }
  return lo;
}

var TVE_PATCH_MAX = 200;  // changed blocks a render patches one by one before it rebuilds instead

// True while a table cell of the display has the focus: a rebuild would take it away.
TVE._cellFocusHeld = function () { return !!(this._cellFocus && this._cellFocus.el && this._cellFocus.el.isConnected); };

TVE._renderAll = function (line, col, form, canPatch) {
  var next = this._buildBlocks(this.doc, line, col, form);
  var prev = this._blocks, disp = this.display, changed = [], kids = disp.children;
  var p = 0, s = 0, n = Math.min(prev ? prev.length : 0, next.length), differ = [];
  if (canPatch && prev.length === next.length) {
    for (var i = 0; i < n; i++) if (!this._sameBlock(prev[i], next[i])) differ.push(i);
  } else if (canPatch) {
    while (p < n && this._sameBlock(prev[p], next[p])) p++;
    while (s < n - p && this._sameBlock(prev[prev.length - 1 - s], next[next.length - 1 - s], true)) s++;
  }
  // Another text, mostly different (a switch between two long notes): one rebuild costs far less
  // than patching block by block.
  var changing = prev && prev.length === next.length ? differ.length : Math.max(prev ? prev.length : 0, next.length) - s - p;
  if (canPatch && changing > TVE_PATCH_MAX && changing * 2 > Math.max(n, 1) && !this._cellFocusHeld()) canPatch = false;
  if (!canPatch) {
    disp.innerHTML = this._buildHTMLFromBlocks(next);
    this._blocks = next;
    this._afterRender(null);
    return;
  }
  if (prev.length === next.length) {
    for (var d = 0; d < differ.length; d++) changed.push(this._updateBlock(differ[d], prev[differ[d]], next[differ[d]]));
  } else {
    changed.push(this._replaceBlocks(p, prev.length - s - p, next.slice(p, next.length - s)));
    for (var j = next.length - s; j < next.length; j++) {
      var was = prev[j - next.length + prev.length];
      if (next[j].table) this._shiftTable(kids[j], was, next[j].line - was.line);
      else if (kids[j].getAttribute('data-line') !== String(next[j].line)) kids[j].setAttribute('data-line', String(next[j].line));
    }
  }
  this._blocks = next;
  this._afterRender(changed);
};

// Patches the display after `edit` (null: the text is unchanged) and a new caret or selection.
TVE._renderLines = function (edit, activeLine, col, caretForm, view) {
  var w = this._walk(this.doc), ls = this._lineStarts(), blocks = this._blocks, kids = this.display.children, changed = [];
  var a = 0, b = 0, delta = 0, k;
  if (edit) {
    a = edit.a; b = edit.b; delta = edit.delta;
    var ia = _tveBlockIndex(blocks, a), ib = _tveBlockIndex(blocks, b - delta);
    var built = this._blocksFor(w, a, b, ls[a], activeLine, col, caretForm);
    if (built.length === ib - ia) {
      for (k = 0; k < built.length; k++) {
        var o = blocks[ia + k];
        if (!this._sameBlock(o, built[k])) changed.push(this._updateBlock(ia + k, o, built[k]));
      }
    } else this._spliceBlocks(ia, blocks.slice(ia, ib), built, changed);
    var tail = blocks.slice(ib), at = ia + built.length;
    if (delta) {
      for (k = 0; k < tail.length; k++) {
        var t = tail[k];
        // A table's elements carry its line numbers: they are renumbered in place.
        if (t.table) this._shiftTable(kids[at + k], t, delta);
        else { t.line += delta; kids[at + k].setAttribute('data-line', String(t.line)); }
      }
    }
    blocks = blocks.slice(0, ia).concat(built, tail);
    this._blocks = blocks;
  }
  // Lines shown by the caret or the selection, before and after.
  var old = this._blocksView, want = new Set();
  function mapOld(L) { return !edit || L < a ? L : L >= b - delta ? L + delta : -1; }
  want.add(mapOld(old.line));
  want.add(activeLine);
  if (old.sel) for (k = old.sel[0]; k <= old.sel[1]; k++) want.add(mapOld(k));
  if (view.sel) for (k = view.sel[0]; k <= view.sel[1]; k++) want.add(k);
  var self = this;
  want.forEach(function (L) {
    if (L < 0 || (edit && L >= a && L < b)) return;
    var idx = _tveBlockIndex(blocks, L);
    if (idx >= blocks.length || blocks[idx].line !== L || blocks[idx].table) return;
    var nb = self._blocksFor(w, L, L + 1, ls[L], activeLine, col, caretForm)[0];
    if (nb.rest !== blocks[idx].rest) { changed.push(self._replaceBlocks(idx, 1, [nb])); blocks[idx] = nb; }
  });
  this._afterRender(changed);
};

// Brings display children [at, at + old.length) from blocks `old` to `built`, another count of
// blocks for the same lines: the blocks both ends share keep their elements (a table beside an
// inserted or joined line is not built again), those after the change renumbered in place.
TVE._spliceBlocks = function (at, old, built, changed) {
  var kids = this.display.children, n = Math.min(old.length, built.length), p = 0, s = 0, k;
  while (p < n && this._sameBlock(old[p], built[p])) p++;
  while (s < n - p && this._sameBlock(old[old.length - 1 - s], built[built.length - 1 - s], true)) s++;
  changed.push(this._replaceBlocks(at + p, old.length - s - p, built.slice(p, built.length - s)));
  for (k = built.length - s; k < built.length; k++) {
    var nb = built[k], node = kids[at + k];
    if (nb.table) this._numberTable(node, nb);
    else if (node.getAttribute('data-line') !== String(nb.line)) node.setAttribute('data-line', String(nb.line));
  }
};

TVE._buildHTMLFromBlocks = function (blocks) {
  var out = '';
  for (var i = 0; i < blocks.length; i++) out += this._blockHtml(blocks[i]);
  return out;
};

// Replaces `count` display children from index `at` with the given blocks; returns the new nodes.
TVE._replaceBlocks = function (at, count, blocks) {
  var disp = this.display, tpl = document.createElement('template');
  tpl.innerHTML = this._buildHTMLFromBlocks(blocks);
  var nodes = Array.prototype.slice.call(tpl.content.children);
  var ref = disp.children[at + count] || null;
  // Taken out in one walk: indexing the live list after each removal walks it from the start.
  var gone = count ? Array.prototype.slice.call(disp.children, at, at + count) : [];
  for (var i = 0; i < gone.length; i++) disp.removeChild(gone[i]);
  disp.insertBefore(tpl.content, ref);
  return nodes;
};
