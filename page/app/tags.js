// The sidebar's tag browser: every tag of the live notes (their tag lists and inline #tags in
// their bodies) as a tree split at "/", with the notes of the chosen tag listed under its row.

var TAG_NOTES_SHOWN = 20;
var activeTagFilter = null;

// Inline tags: a "#" not after a backtick or a word character, then word characters and "/",
// holding at least one letter (#2024 and #___ are no tags). Text that is code or an address is
// no prose and holds none: fenced and indented code blocks, code spans, link targets, <…>,
// bare web addresses, wiki links and embeds. Every place that reads inline tags reads them here.
var INLINE_TAG_RE = /(?<![`\w])#([\w/]+)/y;
var _TAG_LETTER_RE = /[A-Za-z]/;
// A fence may stand in a quote or a list item.
var _TAG_FENCE_RE = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?(`{3,}|~{3,})(.*)$/;
var _TAG_LIST_RE = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
var _TAG_ANGLE_RE = /<[^\s<>][^<>\n]*>/y;
var _TAG_URL_RE = /https?:\/\/[^\s<>]*/iy;

// The inline tags of a body, in order of first appearance, each once.
function inlineTags(body) {
  var out = [], seen = new Set();
  var s = typeof body === 'string' ? body : '';
  if (s.indexOf('#') < 0) return out;
  _proseChunks(s).forEach(function (chunk) {
    _chunkTags(chunk, function (t) { if (!seen.has(t)) { seen.add(t); out.push(t); } });
  });
  return out;
}

// The body without its code blocks, as runs of lines that stand together (a code span never
// reaches across a block of code).
function _proseChunks(s) {
  var lines = s.split('\n'), chunks = [], cur = [];
  var fence = null, inCode = false, inList = false, prevBlank = true;
  function cut() { if (cur.length) chunks.push(cur.join('\n')); cur = []; }
  for (var i = 0; i < lines.length; i++) {
    var line = lines[i].replace(/\r$/, ''), blank = /^[ \t]*$/.test(line);
    if (fence !== null) {
      var c = _TAG_FENCE_RE.exec(line);
      if (c && c[1][0] === fence[0] && c[1].length >= fence.length && /^[ \t]*$/.test(c[2])) fence = null;
      continue;
    }
    var f = _TAG_FENCE_RE.exec(line);
    if (f && !(f[1][0] === '`' && f[2].indexOf('`') >= 0)) { cut(); fence = f[1]; prevBlank = false; continue; }
    var indented = /^(?: {4}|\t)/.test(line);
    // Indented code starts after a blank line outside a list and runs while lines stay indented.
    if (!blank && indented && (inCode || (prevBlank && !inList))) { cut(); inCode = true; prevBlank = false; continue; }
    if (!blank) {
      inCode = false;
      if (_TAG_LIST_RE.test(line)) inList = true;
      else if (!indented && prevBlank) inList = false;
    }
    if (blank) cut(); else cur.push(line);
    prevBlank = blank;
  }
  cut();
  return chunks;
}

// Calls fn with each tag of a run of prose lines, stepping over code spans and addresses.
function _chunkTags(t, fn) {
  var wiki = [];
  if (t.indexOf('[[') >= 0) scanWikilinks(t, function (s, e) { wiki.push(s, e); });
  var w = 0, i = 0, n = t.length, m;
  while (i < n) {
    var c = t.charCodeAt(i);
    while (w < wiki.length && wiki[w] < i) w += 2;
    if (w < wiki.length && wiki[w] === i) { i = wiki[w + 1]; continue; }
    if (c === 96) { i = _afterCodeSpan(t, i); continue; }
    if (c === 35) {
      INLINE_TAG_RE.lastIndex = i;
      if ((m = INLINE_TAG_RE.exec(t)) !== null) {
        if (_TAG_LETTER_RE.test(m[1])) fn(m[1]);
        i += m[0].length;
        continue;
      }
    } else if (c === 93 && t.charCodeAt(i + 1) === 40) {
      var close = _linkTargetEnd(t, i + 2);
      if (close >= 0) { i = close + 1; continue; }
    } else if (c === 60) {
      _TAG_ANGLE_RE.lastIndex = i;
      if ((m = _TAG_ANGLE_RE.exec(t)) !== null) { i += m[0].length; continue; }
    } else if (c === 104 || c === 72) {
      _TAG_URL_RE.lastIndex = i;
      if ((m = _TAG_URL_RE.exec(t)) !== null) { i += m[0].length; continue; }
    }
    i++;
  }
}

// Past the code span opened by the backtick run at i; past the run alone when nothing closes it.
function _afterCodeSpan(t, i) {
  var j = i;
  while (t.charCodeAt(j) === 96) j++;
  var len = j - i, k = j;
  while ((k = t.indexOf('`', k)) >= 0) {
    var e = k;
    while (t.charCodeAt(e) === 96) e++;
    if (e - k === len) return e;
    k = e;
  }
  return j;
}

// The ")" that ends a link target begun at i (parentheses inside it balanced), on its line; -1.
function _linkTargetEnd(t, i) {
  for (var depth = 0; i < t.length; i++) {
    var c = t.charCodeAt(i);
    if (c === 10) return -1;
    if (c === 92) { i++; continue; }
    if (c === 40) depth++;
    else if (c === 41) { if (depth === 0) return i; depth--; }
  }
  return -1;
}

// Tag -> notes, each note once under a tag. A Map, so "__proto__" or "constructor" are tags.
function tagMap(list) {
  var map = new Map();
  function add(tag, n) {
    var l = map.get(tag);
    if (!l) { l = []; map.set(tag, l); }
    if (l[l.length - 1] !== n) l.push(n);
  }
  list.forEach(function (n) {
    var own = new Set();
    (Array.isArray(n.tags) ? n.tags : []).forEach(function (t) {
      if (typeof t === 'string' && !own.has(t)) { own.add(t); add(t, n); }
    });
    inlineTags(n.body).forEach(function (t) { if (!own.has(t)) { own.add(t); add(t, n); } });
  });
  return map;
}

// The tags containing the filter text (letter case ignored), sorted by code unit.
function filteredTags(map, filter) {
  var f = String(filter == null ? '' : filter).toLowerCase();
  var out = [];
  map.forEach(function (l, tag) { if (!f || tag.toLowerCase().indexOf(f) >= 0) out.push(tag); });
  return out.sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
}

function _tagNode() {
  return { _notes: [], _children: new Map() };
}

// The tree of tags: a node per path segment; the node of a tag's last segment holds its notes.
function tagTree(map, tags) {
  var root = _tagNode();
  tags.forEach(function (tag) {
    var node = root;
    tag.split('/').forEach(function (seg) {
      var next = node._children.get(seg);
      if (!next) { next = _tagNode(); node._children.set(seg, next); }
      node = next;
    });
    node._notes = map.get(tag);
  });
  return root;
}

function _sortedKeys(m) {
  return Array.from(m.keys()).sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
}

function buildTagBrowser() {
  var box = _byId('tag-browser');
  if (!box) return;
  var inp = _byId('tag-browser-filter');
  var map = tagMap(Object.keys(notes).map(function (id) { return notes[id]; }));
  var tags = filteredTags(map, inp ? inp.value : '');
  box.textContent = '';
  if (!tags.length) { box.appendChild(el('div', 'tb-empty', 'No tags yet')); return; }
  var frag = document.createDocumentFragment();
  renderTagTree(frag, tagTree(map, tags), 0, '');
  box.appendChild(frag);
}

function renderTagTree(into, node, depth, prefix) {
  _sortedKeys(node._children).forEach(function (seg) {
    var child = node._children.get(seg);
    var full = prefix ? prefix + '/' + seg : seg;
    var isActive = activeTagFilter === full;
    var row = el('div', { className: 'tb-row' + (isActive ? ' active' : ''), 'data-tag': full }, [
      el('span', 'tb-name', (child._children.size ? '▸ ' : '') + '#' + seg),
      el('span', 'tb-count', String(child._notes.length))
    ]);
    row.style.paddingLeft = (12 + 14 * depth) + 'px';
    row.addEventListener('click', function () {
      activeTagFilter = activeTagFilter === full ? null : full;
      buildTagBrowser();
    });
    into.appendChild(row);
    if (isActive && child._notes.length) {
      child._notes.slice(0, TAG_NOTES_SHOWN).forEach(function (n) {
        var hex = el('span', 'tb-hex', '⬡');
        hex.style.color = typeOf(n).color;
        var item = el('div', { className: 'tb-note', 'data-id': n.id }, [hex, el('span', 'tb-note-title', n.title || 'Untitled')]);
        item.style.paddingLeft = (26 + 14 * depth) + 'px';
        item.addEventListener('click', function () { openNote(n.id); });
        into.appendChild(item);
      });
    }
    renderTagTree(into, child, depth + 1, full);
  });
}

on('tag-browser-filter', 'input', buildTagBrowser);
