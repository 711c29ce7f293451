// Markdown to HTML for every rendered view: the note's own syntax is taken out before the
// library runs and put back after it; the result passes the sanitiser once.
//
// Placeholders are a NUL, a tag, a slot number and a NUL. Notes cannot forge them: their own
// NULs become U+FFFD first. Every pattern below stops at the next opener of its kind, so each
// pass reads the text once however many openers stay unclosed.

var MD_PH_RE = /\u0000([A-Z]+)(\d+)\u0000/g;
var MD_RAW_RE = /\u0000(CODE|RAW|TICK)(\d+)\u0000/g;
var MD_HEAD_MARK = '\u0000H\u0000';
var MD_MAX_DEPTH = 3;

var _mdLib = null;        // our own marked instance; the global marked stays plain
var _mdPurify = null;     // the configured sanitiser instance

function mdPh(tag, n) { return '\u0000' + tag + n + '\u0000'; }

// ---- Code set aside -------------------------------------------------------------------------

var MD_FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})(.*)$/;
// Lines that end the paragraph before them, so a code span never reaches past them.
var MD_BLOCK_START = /^ {0,3}(?:#{1,6}(?:[ \t]|$)|[-*+][ \t]+\S|1[.)][ \t]+\S)/;
// What may stand before a fence on its line: blanks, quote marks and list markers (each
// alternative starts with its own characters, so the test reads the prefix once).
var MD_FENCE_PREFIX = /^(?:[ \t>]|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t]))*$/;
var MD_FENCE_PREFIX_MAX = 256;

// Fenced blocks and code spans go into st.raw as CODE slots; runs of backticks that close
// nothing become entities (the library would otherwise search the rest of the paragraph for
// a closer once per run).
function mdSetAsideCode(src, st) {
  var lines = src.split('\n');
  var out = [];
  var chunk = [];
  function flushChunk() {
    if (chunk.length) out.push(mdSetAsideSpans(chunk.join('\n'), st));
    chunk = [];
  }
  for (var i = 0; i < lines.length; i++) {
    var line = lines[i];
    var m = MD_FENCE_OPEN.exec(line);
    if (m && !(m[2][0] === '`' && m[3].indexOf('`') >= 0)) {
      flushChunk();
      var ch = m[2][0], len = m[2].length;
      var close = new RegExp('^ {0,3}' + (ch === '`' ? '`' : '~') + '{' + len + ',}[ \\t]*$');
      var j = i + 1;
      while (j < lines.length && !close.test(lines[j])) j++;
      var block = lines.slice(i, Math.min(j + 1, lines.length)).join('\n');
      st.raw.push(block);
      out.push(mdPh('CODE', st.raw.length - 1));
      i = j;
      continue;
    }
    if (/^[ \t]*$/.test(line) || MD_BLOCK_START.test(line)) flushChunk();
    if (/^[ \t]*$/.test(line)) { out.push(line); continue; }
    chunk.push(line);
  }
  flushChunk();
  return out.join('\n');
}

function mdSetAsideSpans(text, st) {
  if (text.indexOf('`') < 0) return text;
  var runs = [];
  var re = /`+/g, m;
  while ((m = re.exec(text)) !== null) {
    var escaped = m.index > 0 && text[m.index - 1] === '\\';
    runs.push({ at: m.index, len: m[0].length, escaped: escaped });
  }
  var byLen = Object.create(null);
  runs.forEach(function (r, k) { (byLen[r.len] = byLen[r.len] || []).push(k); });
  var cursor = Object.create(null);
  var out = '', pos = 0;
  for (var k = 0; k < runs.length; k++) {
    var r = runs[k];
    if (r.at < pos) continue;
    var list = byLen[r.len], c = cursor[r.len] || 0;
    while (c < list.length && list[c] <= k) c++;
    cursor[r.len] = c;
    if (!r.escaped && c < list.length) {
      var closer = runs[list[c]];
      out += text.slice(pos, r.at);
      st.raw.push(text.slice(r.at, closer.at + closer.len));
      out += mdPh('CODE', st.raw.length - 1);
      pos = closer.at + closer.len;
      k = list[c];
      continue;
    }
    if (r.escaped) continue;
    var lineStart = text.lastIndexOf('\n', r.at - 1) + 1;
    if (/^(?: {4}|\t)/.test(text.substr(lineStart, 4))) continue;     // may be indented code
    if (r.len >= 3 && r.at - lineStart <= MD_FENCE_PREFIX_MAX &&
        MD_FENCE_PREFIX.test(text.slice(lineStart, r.at))) continue;   // may open a fence
    out += text.slice(pos, r.at) + mdPh('TICK', r.len);
    pos = r.at + r.len;
  }
  return out + text.slice(pos);
}

// Puts set-aside text back: as the library must read it, or (plain) as the note wrote it.
function mdRestoreRaw(s, st, plain) {
  return s.replace(MD_RAW_RE, function (all, tag, n) {
    if (tag === 'TICK') return new Array(+n + 1).join(plain ? '`' : '&#96;');
    var v = st.raw[+n];
    return v == null ? '' : plain ? mdRestoreRaw(v, st, true) : v;
  });
}

// ---- Pre-pass -------------------------------------------------------------------------------

function preprocessMd(src, idx) {
  idx = idx || tidx();
  var st = {
    raw: [], math: [], embeds: [], trans: [], wl: [],
    cites: [], citeNum: Object.create(null), citeOrder: [],
    fnDefs: Object.create(null), fnNum: Object.create(null), fnOrder: [], fnRefs: []
  };
  var s = String(src == null ? '' : src).replace(/\u0000/g, '\uFFFD');
  s = mdSetAsideCode(s, st);

  // 1. Math, display before inline.
  s = s.replace(/\$\$([\s\S]+?)\$\$/g, function (all) {
    st.math.push({ type: 'block', src: all });
    return mdPh('MATH', st.math.length - 1);
  });
  s = s.replace(/\$([^$\n]+?)\$/g, function (all) {
    st.math.push({ type: 'inline', src: all });
    return mdPh('MATH', st.math.length - 1);
  });

  // 2, 3. Embeds and transclusions, only at the start of a line.
  s = s.replace(/^!\[\[embed:([^\]\n\u0000]+)\]\]/gm, function (all, target) {
    st.embeds.push(target.trim());
    return mdPh('EMBED', st.embeds.length - 1);
  });
  s = s.replace(/^!\[\[([^\[\]\n\u0000]+)\]\]/gm, function (all, target) {
    st.trans.push(target.trim());
    return mdPh('TRANS', st.trans.length - 1);
  });

  // 4. Citations, numbered by first appearance.
  s = s.replace(/\[@([^\[\]\n\u0000]+)\]/g, function (all, key) {
    if (!hasOwn(st.citeNum, key)) { st.citeOrder.push(key); st.citeNum[key] = st.citeOrder.length; }
    st.cites.push(key);
    return mdPh('CITE', st.cites.length - 1);
  });

  // 5. Wiki links: the tags are slots, the display text stays in the flow, escaped: a note's
  // link text is text, never markup of the page.
  s = s.replace(/\[\[([^\[\]|\n\u0000]+)(?:\|([^\[\]\n\u0000]*))?\]\]/g, function (all, target, display) {
    st.wl.push({ t: target, miss: resolveLink(target, idx) === undefined });
    var n = st.wl.length - 1;
    return mdPh('WL', n) + esc(display != null && display !== '' ? display : target) + mdPh('WE', n);
  });

  // 6. Footnotes: definitions leave their line empty; references number in reading order.
  s = s.replace(/^\[\^([^\[\]\n\u0000]+)\]:[ \t]+(.+)$/gm, function (all, id, text) {
    st.fnDefs[id] = text.trim();
    return '';
  });
  s = s.replace(/\[\^([^\[\]\n\u0000]+)\]/g, function (all, id) {
    if (!hasOwn(st.fnDefs, id)) {
      st.raw.push(all);
      return mdPh('RAW', st.raw.length - 1);
    }
    if (!hasOwn(st.fnNum, id)) { st.fnOrder.push(id); st.fnNum[id] = st.fnOrder.length; }
    st.fnRefs.push(id);
    return mdPh('FN', st.fnRefs.length - 1);
  });

  // 7-9. Highlight, superscript, subscript (double tildes stay for the library).
  s = s.replace(/==([^=\n]+)==/g, '<mark class="md-highlight">$1</mark>');
  s = s.replace(/\^([^\^\n]+)\^/g, '<sup>$1</sup>');
  s = s.replace(/(^|[^~])~([^~\n`]+)~(?!~)/g, '$1<sub>$2</sub>');

  st.text = mdRestoreRaw(s, st, false);
  return st;
}

// ---- Library set-up -------------------------------------------------------------------------

var MD_ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", colon: ':', tab: '\t',
  newline: '\n', nbsp: '\u00a0', sol: '/', period: '.', lpar: '(', rpar: ')', num: '#',
  excl: '!', quest: '?', equals: '=', percnt: '%', plus: '+', comma: ',', semi: ';' };

function mdDecodeEntities(s) {
  return String(s).replace(/&(?:#(\d{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z]{2,8}));?/g, function (all, dec, hex, name) {
    if (name) return hasOwn(MD_ENTITIES, name.toLowerCase()) ? MD_ENTITIES[name.toLowerCase()] : all;
    var cp = dec ? parseInt(dec, 10) : parseInt(hex, 16);
    if (!(cp > 0 && cp <= 0x10ffff) || (cp >= 0xd800 && cp <= 0xdfff)) return '\ufffd';
    return String.fromCodePoint(cp);
  });
}

// The address a link may keep, or null: http, https, mailto, fragments and scheme-less ones.
function mdSafeHref(href) {
  if (href == null) return null;
  var decoded = mdDecodeEntities(href);
  var compact = decoded.replace(/[\s\u0000-\u001f\u007f-\u009f\u200b-\u200d\u2028\u2029\ufeff]+/g, '');
  var scheme = /^([A-Za-z][A-Za-z0-9+.\-]*):/.exec(compact);
  if (scheme && !/^(?:https?|mailto)$/i.test(scheme[1])) return null;
  return { href: decoded.trim(), external: /^(?:https?:|\/\/)/i.test(compact) };
}

// Emphasis and strikethrough: the library scans the rest of the paragraph for a closer once
// per opener. A closer must start after a character that is not white space, so when no such
// run follows the opener the scan is skipped. Computed once per inline text.
var _mdCloserCache = new Map();
var _mdLastCloser = null;

function mdClosers(masked) {
  var info = _mdCloserCache.get(masked);
  if (info) return info;
  info = { len: masked.length, '*': -1, '_': -1, '~': -1 };
  for (var i = 1; i < masked.length; i++) {
    var c = masked[i];
    if ((c === '*' || c === '_' || c === '~') && masked[i - 1] !== c && !/\s/.test(masked[i - 1])) info[c] = i;
  }
  if (_mdCloserCache.size > 256) _mdCloserCache.clear();
  _mdCloserCache.set(masked, info);
  return info;
}

function mdLibrary() {
  if (_mdLib) return _mdLib;
  if (typeof marked === 'undefined' || !marked || typeof marked.Marked !== 'function') return null;
  var base = marked.Renderer.prototype;
  var baseTok = marked.Tokenizer.prototype;
  var lib = new marked.Marked();
  lib.setOptions({ gfm: true, breaks: false, pedantic: false });
  lib.use({
    renderer: {
      heading: function (text, level, raw) {
        var anchor = String(raw || text).toLowerCase().replace(/\W+/g, '-');
        return MD_HEAD_MARK + '<h' + level + ' id="' + esc(anchor) + '" class="fold-toggle">' + text +
          '</h' + level + '><div class="fold-body">\n';
      },
      link: function (href, title, text) {
        var safe = mdSafeHref(href);
        var out = '<a';
        if (safe) {
          out += ' href="' + esc(safe.href) + '"';
          if (safe.external) out += ' target="_blank" rel="noopener noreferrer"';
        }
        if (title) out += ' title="' + esc(mdDecodeEntities(title)) + '"';
        return out + '>' + text + '</a>';
      },
      image: function (href, title, text) {
        var out = '<img src="' + esc(mdDecodeEntities(href || '')) + '" alt="' + text + '"';
        if (title) out += ' title="' + esc(mdDecodeEntities(title)) + '"';
        return out + '>';
      },
      code: function (code, infostring) {
        var first = String(infostring || '').match(/^\S*/)[0];
        if (first === 'dataview') return runDataview(code) + '\n';
        if (first === 'mermaid') {
          return '<div class="mermaid-wrap"><div class="mermaid">' + esc(code) + '</div></div>\n';
        }
        var language = first.trim().toLowerCase();
        var body = String(code).split('\n').map(function (line) {
          return TVHighlight.tokenise(line, language);
        }).join('\n');
        return '<pre class="tv-read-pre">' +
          (language ? '<span class="code-lang-label">' + esc(language) + '</span>' : '') +
          '<code class="lang-' + esc(language) + '">' + body + '</code></pre>\n';
      },
      checkbox: function () { return ''; },
      listitem: function (text, task, checked) {
        text = mdCloseSections(text);
        if (!task) return '<li>' + text + '</li>\n';
        return '<li class="' + (checked ? 'task-done' : 'task-open') + '"><input type="checkbox" class="task-check"' +
          (checked ? ' checked' : '') + '> ' + text.replace(/^ /, '') + '</li>\n';
      },
      blockquote: function (quote) {
        return base.blockquote.call(this, mdCloseSections(quote));
      }
    },
    tokenizer: {
      emStrong: function (src, maskedSrc, prevChar) {
        var info = mdClosers(maskedSrc);
        _mdLastCloser = info;
        var c = src[0];
        if (c === '*' || c === '_') {
          var runEnd = 1;
          while (src[runEnd] === c) runEnd++;
          if (info[c] < info.len - src.length + runEnd) return undefined;
        }
        return baseTok.emStrong.call(this, src, maskedSrc, prevChar);
      },
      del: function (src) {
        var info = _mdLastCloser;
        if (src[0] === '~' && info && info.len >= src.length) {
          var runEnd = 1;
          while (src[runEnd] === '~') runEnd++;
          if (info['~'] < info.len - src.length + runEnd) return undefined;
        }
        return baseTok.del.call(this, src);
      }
    }
  });
  _mdLib = lib;
  return lib;
}

// ---- Sanitiser ------------------------------------------------------------------------------

var MD_KEEP_ID = { h1: 1, h2: 1, h3: 1, h4: 1, h5: 1, h6: 1, sup: 1, li: 1 };
var MD_URI_ATTRS = { src: 1, href: 1, 'xlink:href': 1, poster: 1, srcset: 1, action: 1, formaction: 1,
  background: 1, data: 1, cite: 1 };
var MD_PURIFY_CONFIG = {
  FORBID_TAGS: ['style', 'form'],
  ADD_ATTR: ['target'],
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i
};

function mdSanitizer() {
  if (_mdPurify) return _mdPurify;
  if (typeof DOMPurify === 'undefined' || !DOMPurify || !DOMPurify.isSupported) return null;
  var P = typeof DOMPurify === 'function' && typeof window !== 'undefined' ? DOMPurify(window) : DOMPurify;
  if (!P || !P.isSupported || typeof P.sanitize !== 'function' || typeof P.addHook !== 'function') return null;
  P.addHook('uponSanitizeAttribute', function (node, data) {
    var tag = String(node.nodeName || '').toLowerCase();
    var name = data.attrName;
    var compact = String(data.attrValue || '').replace(/[\s\u0000-\u001f]+/g, '').toLowerCase();
    if (name === 'id' && MD_KEEP_ID[tag]) { data.forceKeepAttr = true; return; }
    if (tag === 'img' && name === 'src' && compact.indexOf('tv-img:') === 0) { data.forceKeepAttr = true; return; }
    if (MD_URI_ATTRS[name] && compact.indexOf('data:') === 0 && tag !== 'img') data.keepAttr = false;
  });
  P.addHook('afterSanitizeAttributes', function (node) {
    if (!node.hasAttribute) return;
    if (_mdLinkStyle !== null && node.hasAttribute('class') && /^wl/.test(node.getAttribute('class'))) {
      node.removeAttribute('class');
      node.setAttribute('style', _mdLinkStyle);
    }
    if (!node.hasAttribute('target')) return;
    if (node.getAttribute('target') !== '_blank') { node.removeAttribute('target'); return; }
    node.setAttribute('rel', 'noopener noreferrer');
  });
  _mdPurify = P;
  return P;
}

// ---- Post-pass ------------------------------------------------------------------------------

// Each heading's section ends before the next heading of the same HTML, or at its end.
function mdCloseSections(html) {
  if (html.indexOf(MD_HEAD_MARK) < 0) return html;
  var parts = html.split(MD_HEAD_MARK);
  var out = parts[0];
  for (var i = 1; i < parts.length; i++) out += (i > 1 ? '</div>\n' : '') + parts[i];
  return out + '</div>\n';
}

function mdTransclusion(target, idx, depth) {
  var id = resolveLink(target, idx);
  var note = id !== undefined && hasOwn(notes, id) ? notes[id] : null;
  if (note && depth < MD_MAX_DEPTH) {
    var inner = mdRender(note.body, idx, depth + 1);
    return '<div class="transclude-block"><div class="transclude-title" data-id="' + esc(note.id) + '">' +
      esc(note.title || target) + '</div><div class="transclude-body">' +
      (inner || '<em style="color:var(--ink3)">Empty note</em>') + '</div></div>';
  }
  return '<div class="transclude-block transclude-missing">⬡ [[' + esc(target) + ']] — ' +
    (note ? 'max depth' : 'not found') + '</div>';
}

function mdEmbed(target) {
  var path = sanitizeEmbedPath(target);
  if (path == null) {
    return '<div class="tv-embed-blocked">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not "' +
      esc(target) + '"</div>';
  }
  return '<div class="tv-embed" data-embed-path="' + esc(path) + '"><div class="tv-embed-note">⬡ Loading embed: ' +
    esc(path) + '…</div></div>';
}

function mdField(note, label) {
  if (!note || !Array.isArray(note.fields)) return '';
  for (var i = 0; i < note.fields.length; i++) {
    var f = note.fields[i];
    if (f && f.label === label && f.value != null && String(f.value) !== '') return String(f.value);
  }
  return '';
}

function mdBibliography(st, idx) {
  var out = '<div class="bibliography"><strong style="font-size:12px;text-transform:uppercase;letter-spacing:.06em;color:var(--ink3)">References</strong>';
  st.citeOrder.forEach(function (key, i) {
    var id = hasOwn(idx, slug(key)) ? idx[slug(key)] : '';
    var note = id && hasOwn(notes, id) ? notes[id] : null;
    var authors = mdField(note, 'Authors');
    var journal = mdField(note, 'Journal / Publisher') || mdField(note, 'Journal') || mdField(note, 'Publisher');
    var year = mdField(note, 'Year');
    out += '<div class="bib-entry"' + (id ? ' data-id="' + esc(id) + '"' : '') + '>[' + (i + 1) + '] ' +
      (authors ? esc(authors) + '. ' : '') + '<em>' + esc(note && note.title ? note.title : key) + '</em>' +
      (journal ? '. ' + esc(journal) : '') + (year ? ', ' + esc(year) : '') + '.</div>';
  });
  return out + '</div>';
}

function mdFootnotes(st) {
  var out = '<div class="footnotes"><hr><ol>';
  st.fnOrder.forEach(function (id) {
    out += '<li id="fn-' + esc(id) + '">' + esc(mdRestoreRaw(st.fnDefs[id], st, true)) + ' <a href="#fnref-' + esc(id) +
      '" class="fn-back">↩</a></li>';
  });
  return out + '</ol></div>';
}

function postprocessMd(html, st, idx, depth) {
  idx = idx || tidx();
  depth = depth || 0;
  html = mdCloseSections(html);
  // A transclusion or embed alone in its paragraph takes the paragraph's place.
  html = html.replace(/<p>(\u0000(?:TRANS|EMBED)\d+\u0000)<\/p>\n?/g, '$1');
  html = html.replace(MD_PH_RE, function (all, tag, n) {
    n = +n;
    switch (tag) {
      case 'TRANS': return n < st.trans.length ? mdTransclusion(st.trans[n], idx, depth) : '';
      case 'EMBED': return n < st.embeds.length ? mdEmbed(st.embeds[n]) : '';
      case 'MATH': return n < st.math.length ? esc(mdRestoreRaw(st.math[n].src, st, true)) : '';
      case 'WL': {
        var w = st.wl[n];
        if (!w) return '';
        return '<span class="wl' + (w.miss ? ' miss' : '') + '" data-t="' + esc(w.t) + '">';
      }
      case 'WE': return '</span>';
      case 'CITE': {
        var key = st.cites[n];
        if (key == null) return '';
        var num = hasOwn(st.citeNum, key) ? st.citeNum[key] : '?';
        var refid = hasOwn(idx, slug(key)) ? idx[slug(key)] : '';
        return '<a class="cite-ref" data-key="' + esc(key) + '" data-refid="' + esc(refid) + '" title="' +
          esc('[@' + key + ']') + '">[' + num + ']</a>';
      }
      case 'FN': {
        var id = st.fnRefs[n];
        if (id == null) return '';
        return '<sup id="fnref-' + esc(id) + '"><a href="#fn-' + esc(id) + '" class="fn-ref">' + st.fnNum[id] + '</a></sup>';
      }
      default: return '';
    }
  });
  if (st.citeOrder.length) html += mdBibliography(st, idx);
  if (st.fnOrder.length) html += mdFootnotes(st);
  return html;
}

// ---- Images of the open note ---------------------------------------------------------------

var MD_WRAPS = {
  left: { style: 'float:left;width:{size}%;margin:0 1.2em 0.8em 0;', after: '<div style="clear:both"></div>', align: 'left' },
  right: { style: 'float:right;width:{size}%;margin:0 0 0.8em 1.2em;', after: '<div style="clear:both"></div>', align: 'left' },
  center: { style: 'display:block;margin:.6em auto;width:{size}%;', after: '', align: 'center' },
  full: { style: 'width:100%;display:block;margin:.6em 0;', after: '', align: 'center' },
  inline: { style: 'height:1.2em;vertical-align:middle;', after: '', align: 'left' }
};

// An image record's checked size and wrap, or null when its data is not a base64 image.
function mdCheckedImage(rec) {
  if (!rec || typeof rec.dataUrl !== 'string' || !/^data:image\/[a-z0-9.+\-]+;base64,[A-Za-z0-9+\/=\s]*$/i.test(rec.dataUrl)) {
    return null;
  }
  return {
    size: typeof rec.size === 'number' && isFinite(rec.size) ? Math.min(80, Math.max(15, rec.size)) : 50,
    wrap: typeof rec.wrap === 'string' && hasOwn(MD_WRAPS, rec.wrap) ? rec.wrap : 'left'
  };
}

function mdImageHtml(rec) {
  var checked = mdCheckedImage(rec);
  if (!checked) return null;
  var size = checked.size, wrap = checked.wrap;
  var w = MD_WRAPS[wrap];
  var caption = rec.alt != null ? String(rec.alt) : '';
  var style = 'border-radius:4px;cursor:pointer;max-width:100%;' + w.style.replace('{size}', String(size));
  var img = '<img src="' + esc(rec.dataUrl) + '" alt="' + esc(caption) + '" data-tvimg="' + esc(rec.id) +
    '" style="' + style + '" title="Click to edit image settings">';
  if (wrap === 'inline') return img;
  return '<figure style="display:block;margin:0">' + img +
    (caption ? '<figcaption style="font-size:.8em;color:var(--ink3);text-align:' + w.align +
      ';margin-top:2px;font-style:italic">' + esc(caption) + '</figcaption>' : '') + '</figure>' + w.after;
}

function resolveTvImgInHtml(html, note) {
  var images = note && Array.isArray(note.images) ? note.images : [];
  if (String(html).indexOf('tv-img:') < 0) return html;
  function lookup(rawId) {
    var id = mdDecodeEntities(rawId).trim();
    for (var i = 0; i < images.length; i++) if (images[i] && String(images[i].id) === id) return mdImageHtml(images[i]);
    return null;
  }
  var imgRe = '<img src="tv-img:([^"<>]*)" alt="[^"<>]*"(?: title="[^"<>]*")?>';
  html = String(html).replace(new RegExp('<p>' + imgRe + '</p>\\n?', 'g'), function (all, id) {
    var h = lookup(id);
    return h == null ? all : h;
  });
  return html.replace(new RegExp(imgRe, 'g'), function (all, id) {
    var h = lookup(id);
    return h == null ? all : h;
  });
}

// ---- md -------------------------------------------------------------------------------------

function mdFallback(text, escapeAll) {
  var e = escapeAll ? esc : function (s) { return s; };
  return String(text).split('\n').map(function (line) {
    if (!line.trim()) return '<br>';
    var h = /^(#{1,6})\s/.exec(line);
    if (h) return '<h' + h[1].length + '>' + e(line.slice(h[1].length + 1)) + '</h' + h[1].length + '>';
    return '<p>' + e(line) + '</p>';
  }).join('');
}

// The unsanitised HTML of one note body; transclusions nest through it.
function mdRender(text, idx, depth) {
  if (text == null || !String(text).trim()) return '';
  var lib = mdLibrary();
  if (!lib) return mdFallback(text, false);
  var st = preprocessMd(text, idx);
  var html = lib.parse(st.text);
  var open = active != null && hasOwn(notes, active) ? notes[active] : null;
  html = resolveTvImgInHtml(html, open || { images: [] });
  return postprocessMd(html, st, idx, depth);
}

function md(text, idx, depth) {
  if (text == null || !String(text).trim()) return '';
  idx = idx || tidx();
  depth = depth || 0;
  var purify = mdSanitizer();
  if (!purify) return mdFallback(text, true);
  var html;
  try {
    html = mdRender(text, idx, depth);
  } catch (e) {
    logError('marked parse error:', e);
    html = mdFallback(text, false);
  }
  return purify.sanitize(html, MD_PURIFY_CONFIG);
}

// ---- Long notes in pieces -------------------------------------------------------------------
// A long note's read view renders in pieces, a few each turn of the event loop, so a note of
// 100,000 links never stops the page. The text is cut only where nothing reaches across: at a
// blank line outside code fences and display math, before a line that starts a fresh block (not
// a list item, quote or indented text). A note with footnotes, citations or link definitions is
// never cut, since those number or resolve across the whole text.
var MD_PIECES_MIN = 60000;
var MD_PIECE_CHARS = 1000;
var MD_CROSS_REFS_RE = /\[\^[^\]\n]*\]|\[@|^ {0,3}\[[^\]\n]+\]:/m;
var MD_FENCE_RE = /^ {0,3}(`{3,}|~{3,})/;
var MD_LIST_START_RE = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;

// The text cut into pieces that render alone as they render together, or null: render it whole.
function mdPieces(text) {
  var src = String(text == null ? '' : text);
  if (src.length < MD_PIECES_MIN || MD_CROSS_REFS_RE.test(src)) return null;
  var lines = src.split('\n');
  var pieces = [], from = 0, size = 0, fence = null, math = false;
  for (var i = 0; i < lines.length; i++) {
    var line = lines[i];
    var f = MD_FENCE_RE.exec(line);
    if (fence) {
      if (f && f[1][0] === fence[0] && f[1].length >= fence.length && line.trim() === f[1]) fence = null;
    } else if (f) {
      fence = f[1];
    } else if ((line.split('$$').length - 1) % 2) {
      math = !math;
    }
    size += line.length + 1;
    var next = i + 1 < lines.length ? lines[i + 1] : '';
    if (size < MD_PIECE_CHARS || fence || math || line.trim() !== '' || !/^\S/.test(next) ||
        next[0] === '>' || MD_LIST_START_RE.test(next)) continue;
    pieces.push(lines.slice(from, i + 1).join('\n'));
    from = i + 1;
    size = 0;
  }
  if (from < lines.length) pieces.push(lines.slice(from).join('\n'));
  return pieces.length > 1 ? pieces : null;
}

// Adds a piece's rendered nodes to `body`: what comes before its first heading still belongs to
// the section of the last heading drawn, as when the text renders whole. Returns the elements
// moved, in order.
function mdAppendPiece(body, holder) {
  var last = body.lastElementChild;
  var into = last && last.classList && last.classList.contains('fold-body') ? last : body;
  var moved = [];
  var move = function (to) {
    var node = holder.firstChild;
    if (node.nodeType === 1) moved.push(node);
    to.appendChild(node);
  };
  while (holder.firstChild && !(holder.firstChild.classList && holder.firstChild.classList.contains('fold-toggle'))) move(into);
  while (holder.firstChild) move(body);
  return moved;
}

// One line of Markdown as the read view draws it inline (links, emphasis, code), sanitised by
// the same pass: the HTML inside the paragraph md makes of it.
function mdInline(text, idx) {
  var html = md(text, idx);
  var m = /^\s*<p>([\s\S]*)<\/p>\s*$/.exec(html);
  return m && m[1].indexOf('<p>') < 0 ? m[1] : html;
}

// While set, the sanitiser gives every element whose class starts with "wl" (the wiki-link
// spans) this inline style instead of the class: pages that leave the app carry none of its
// style sheets. Done on the parsed nodes, in the one sanitising pass.
var _mdLinkStyle = null;

function mdLinksStyled(text, idx, style) {
  _mdLinkStyle = String(style);
  try {
    return md(text, idx);
  } finally {
    _mdLinkStyle = null;
  }
}

// ---- Embeds ---------------------------------------------------------------------------------

function sanitizeEmbedPath(raw) {
  var p = String(raw == null ? '' : raw).trim();
  if (!p) return null;
  p = p.replace(/\\/g, '/');
  if (/^[A-Za-z][A-Za-z0-9+.\-]*:/.test(p) || p[0] === '/') return null;
  var segs = p.split('/');
  for (var i = 0; i < segs.length; i++) if (segs[i] === '' || segs[i] === '.' || segs[i] === '..') return null;
  var dot = p.lastIndexOf('.');
  var ext = dot < 0 ? '' : p.slice(dot + 1).toLowerCase();
  if (ext !== 'html' && ext !== 'htm') return null;
  return p;
}

// How long a loaded frame may take to say it is ready, and how long it may take to load at all
// (a busy page delays both, so the first clock starts only once the frame has loaded).
var EMBED_ANSWER_MS = 5000;
var EMBED_LOAD_MS = 30000;

function embedNote(holder, text) {
  holder.textContent = '';
  var note = document.createElement('div');
  note.className = 'tv-embed-note';
  note.textContent = text;
  holder.appendChild(note);
}

// The frame loads our own embed page (its policy lets the file's scripts run, off the network,
// in an opaque origin); the file's text is handed over once the frame says it is ready.
function embedFrame(holder, path, text) {
  return new Promise(function (resolve) {
    var frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.className = 'tv-embed-frame';
    frame.title = path;
    var settled = false;
    var timers = [];
    function finish(ok) {
      if (settled) return;
      settled = true;
      timers.forEach(clearTimeout);
      window.removeEventListener('message', onMessage);
      if (!ok) {
        logError('Failed to load embed:', path, new Error('the embed frame did not answer'));
        embedNote(holder, "Couldn't load embed: " + path);
      }
      resolve(ok);
    }
    function onMessage(ev) {
      if (settled || ev.source !== frame.contentWindow || !ev.data || ev.data.type !== 'tv-embed-ready') return;
      frame.contentWindow.postMessage({ type: 'tv-embed-doc', html: text }, '*');
      finish(true);
    }
    window.addEventListener('message', onMessage);
    frame.addEventListener('load', function () {
      timers.push(setTimeout(function () { finish(false); }, EMBED_ANSWER_MS));
    }, { once: true });
    timers.push(setTimeout(function () { finish(false); }, EMBED_LOAD_MS));
    frame.src = 'embed.html';
    holder.textContent = '';
    holder.appendChild(frame);
  });
}

async function hydrateNoteEmbeds(root) {
  if (!root || typeof root.querySelectorAll !== 'function') return;
  var holders = Array.prototype.slice.call(root.querySelectorAll('.tv-embed[data-embed-path]'));
  for (var i = 0; i < holders.length; i++) {
    var holder = holders[i];
    var path = sanitizeEmbedPath(holder.getAttribute('data-embed-path'));
    if (path == null) { embedNote(holder, 'Blocked: invalid embed path.'); continue; }
    if (!IS_DESKTOP) { embedNote(holder, 'HTML embeds only work in the desktop app.'); continue; }
    try {
      var exists = await _invoke('path_exists', { relPath: path });
      if (!exists) { embedNote(holder, 'Embed file not found: ' + path); continue; }
      var text = await _invoke('read_text', { relPath: path });
      await embedFrame(holder, path, String(text));
    } catch (e) {
      logError('Failed to load embed:', path, e);
      embedNote(holder, "Couldn't load embed: " + path);
    }
  }
}

// ---- Citation links and page-wide click rules -----------------------------------------------

function attachCiteLinks(container) {
  if (!container || typeof container.querySelectorAll !== 'function') return;
  container.querySelectorAll('.cite-ref').forEach(function (a) {
    if (a._tvCite) return;
    a._tvCite = true;
    a.addEventListener('click', function (ev) {
      ev.preventDefault();
      var id = a.getAttribute('data-refid');
      if (id && liveNote(id)) openNote(id);
    });
  });
  container.querySelectorAll('.bib-entry[data-id]').forEach(function (el) {
    if (el._tvCite) return;
    el._tvCite = true;
    el.style.cursor = 'pointer';
    el.addEventListener('click', function () {
      var id = el.getAttribute('data-id');
      if (id && liveNote(id)) openNote(id);
    });
  });
}

// Anchors only leave for the web or mail, or move within the page; anything else (a relative
// note path, a custom scheme) would replace the app. Task checkboxes show state, never edit it.
function mdClickGuard(ev) {
  var t = ev.target;
  if (!t || typeof t.closest !== 'function') return;
  if (t.matches && t.matches('input.task-check')) { ev.preventDefault(); return; }
  var a = t.closest('a[href]');
  if (!a || a.hasAttribute('download')) return;
  var href = String(a.getAttribute('href')).replace(/[\s\u0000-\u001f]+/g, '');
  if (/^(?:https?:|mailto:|\/\/)/i.test(href) || href[0] === '#') return;
  ev.preventDefault();
}

if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') {
  document.addEventListener('click', mdClickGuard, true);
}
