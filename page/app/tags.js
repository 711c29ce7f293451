// The sidebar's tag browser: every tag of the live notes (their tag lists and inline #tags in
// their bodies) as a tree split at "/", with the notes of the chosen tag listed under its row.

var TAG_NOTES_SHOWN = 20;
var INLINE_TAG_RE = /(?<![`\w])#([\w/]+)/g;
var activeTagFilter = null;

// The inline tags of a body, in order of first appearance, each once.
function inlineTags(body) {
  var out = [], seen = new Set(), m;
  var s = typeof body === 'string' ? body : '';
  INLINE_TAG_RE.lastIndex = 0;
  while ((m = INLINE_TAG_RE.exec(s)) !== null) {
    if (!seen.has(m[1])) { seen.add(m[1]); out.push(m[1]); }
  }
  return out;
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
