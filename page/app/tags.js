// The sidebar's tag browser: every tag of the live notes (their tag lists and inline #tags in
// their bodies) as a tree split at "/", with the notes of the chosen tag listed under its row.

var TAG_NOTES_SHOWN = 20;
var activeTagFilter = null;

// Inline tags: a "#" not after a backtick, a word character or "&" (a character reference such as
// &#x27; is no tag), then word characters and "/",
// holding at least one letter (#2024 and #___ are no tags). Text that is code or an address is
// no prose and holds none: fenced and indented code blocks, code spans, link targets, <…>,
// bare web addresses, wiki links and embeds. Every place that reads inline tags reads them here.
var INLINE_TAG_RE = /(?<![`\w&])#([\w/]+)/y;
var _TAG_LETTER_RE = /[A-Za-z]/;
// A fence may stand in a quote or a list item.
var _TAG_FENCE_RE = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?(`{3,}|~{3,})(.*)$/;
var _TAG_LIST_RE = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
var _TAG_ANGLE_RE = /<[^\s<>][^<>\n]*>/y;
var _TAG_URL_RE = /https?:\/\/[^\s<>]*/iy;
// Where the prose scan must look: what may open a code span, a link target, <…>, an address or a tag.
var _TAG_STOP_RE = /[`#\]<]|https?:\/\//gi;

// The inline tags of a body, in order of first appearance, each once.
function inlineTags(body) {
  var out = [], seen = new Set();
  var s = typeof body === 'string' ? body : '';
  if (s.indexOf('#') < 0) return out;
  _proseRuns(s, function (from, to) {
    _runTags(s, from, to, function (t) { if (!seen.has(t)) { seen.add(t); out.push(t); } });
  });
  return out;
}

// A note's inline tags, read again only when its body changed: the tag browser is rebuilt at
// every key typed into its filter.
var _noteTagMemo = new Map(); // note id -> {body, tags}

function noteInlineTags(n) {
  var m = _noteTagMemo.get(n.id);
  if (m && m.body === n.body) return m.tags;
  var tags = inlineTags(n.body);
  _noteTagMemo.set(n.id, { body: n.body, tags: tags });
  return tags;
}

// Calls fn(from, to) for each run of prose lines of s that holds a "#": the lines between blank
// lines and code blocks (a code span never reaches across either). Lines are read by their first
// characters; only a line that may hold a fence is matched against a pattern.
function _proseRuns(s, fn) {
  var n = s.length, fences = s.indexOf('```') >= 0 || s.indexOf('~~~') >= 0;
  var fence = null, inCode = false, inList = false, prevBlank = true, runFrom = -1, runTo = -1;
  function cut() {
    if (runFrom >= 0) { var h = s.indexOf('#', runFrom); if (h >= 0 && h < runTo) fn(runFrom, runTo); }
    runFrom = -1;
  }
  for (var at = 0; at <= n; ) {
    var nl = s.indexOf('\n', at), e = nl < 0 ? n : nl, next = nl < 0 ? n + 1 : nl + 1;
    var le = e > at && s.charCodeAt(e - 1) === 13 ? e - 1 : e;
    var k = at;
    while (k < le && (s.charCodeAt(k) === 32 || s.charCodeAt(k) === 9)) k++;
    var blank = k === le, c = blank ? 0 : s.charCodeAt(k);
    var f = fences && !blank && (c === 96 || c === 126 || c === 62 || c === 45 || c === 42 || c === 43 || (c >= 48 && c <= 57)) ?
      _TAG_FENCE_RE.exec(s.slice(at, le)) : null;
    if (fence !== null) {
      if (f && f[1][0] === fence[0] && f[1].length >= fence.length && /^[ \t]*$/.test(f[2])) fence = null;
      at = next;
      continue;
    }
    if (f && !(f[1][0] === '`' && f[2].indexOf('`') >= 0)) { cut(); fence = f[1]; prevBlank = false; at = next; continue; }
    var indented = s.charCodeAt(at) === 9 || s.startsWith('    ', at);
    // Indented code starts after a blank line outside a list and runs while lines stay indented.
    if (!blank && indented && (inCode || (prevBlank && !inList))) { cut(); inCode = true; prevBlank = false; at = next; continue; }
    if (blank) cut();
    else {
      inCode = false;
      if ((c === 45 || c === 42 || c === 43 || c === 62 || (c >= 48 && c <= 57)) && _TAG_LIST_RE.test(s.slice(at, le))) inList = true;
      else if (!indented && prevBlank) inList = false;
      if (runFrom < 0) runFrom = at;
      runTo = e;
    }
    prevBlank = blank;
    at = next;
  }
  cut();
}

// Calls fn with each tag of s[from, to), stepping over code spans, link targets, <…>, web
// addresses, wiki links and embeds.
function _runTags(s, from, to, fn) {
  var t = s.slice(from, to), last = t.lastIndexOf('#');
  var wiki = [];
  if (t.indexOf('[[') >= 0) scanWikilinks(t, function (a, b) { wiki.push(a, b); });
  var w = 0, i = 0, m;
  // No tag starts after the last "#".
  while (i <= last) {
    _TAG_STOP_RE.lastIndex = i;
    var stop = _TAG_STOP_RE.exec(t);
    var at = stop ? stop.index : t.length;
    while (w < wiki.length && wiki[w + 1] <= at) w += 2;
    if (w < wiki.length && wiki[w] <= at) { i = Math.max(wiki[w + 1], i + 1); w += 2; continue; }
    if (!stop) return;
    i = at;
    var c = t.charCodeAt(i);
    if (c === 96) { i = _afterCodeSpan(t, i); continue; }
    if (c === 35) {
      INLINE_TAG_RE.lastIndex = i;
      if ((m = INLINE_TAG_RE.exec(t)) !== null) {
        if (_TAG_LETTER_RE.test(m[1])) fn(m[1]);
        i += m[0].length;
        continue;
      }
    } else if (c === 93) {
      if (t.charCodeAt(i + 1) === 40) {
        var close = _linkTargetEnd(t, i + 2);
        if (close >= 0) { i = close + 1; continue; }
      }
    } else if (c === 60) {
      _TAG_ANGLE_RE.lastIndex = i;
      if ((m = _TAG_ANGLE_RE.exec(t)) !== null) { i += m[0].length; continue; }
    } else {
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
    noteInlineTags(n).forEach(function (t) { if (!own.has(t)) { own.add(t); add(t, n); } });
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
