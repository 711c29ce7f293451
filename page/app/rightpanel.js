// The right-hand panel: links leaving and reaching the open note, relationships, outline,
// suggested links and the comment thread; and the page-wide wiring of rendered wiki links
// (open or create, hover preview) and of collapsible headings.

var _rpTab = 'links';
var _commentsDrawnFor = null; // id of the note whose thread the Notes tab shows

function _rpStrip(text) {
  return String(text == null ? '' : text).replace(/[#*_`\[\]]/g, '');
}

// The first 55 characters of the stripped body, stripping only as much of it as that needs.
function _rpExcerpt(body) {
  var text = String(body == null ? '' : body);
  for (var len = 220; ; len *= 4) {
    var out = _rpStrip(text.slice(0, len));
    if (out.length >= 55 || len >= text.length) return out.slice(0, 55);
  }
}

// A row's link to a note, opened through its list's one listener (wireRightPanel): a closure
// per row made as many as the list has rows, 100,000 for a long note's links.
function _rpNoteLink(text, id) {
  var a = el('a', 'rp-link', text);
  a.href = '#';
  a.dataset.noteId = id;
  return a;
}

function _rpLink(text, onClick) {
  var a = el('a', 'rp-link', text);
  a.href = '#';
  a.addEventListener('click', function (e) {
    e.preventDefault();
    if (onClick) onClick(e);
  });
  return a;
}

function _rpEmpty(box, text) {
  if (!box) return;
  box.textContent = '';
  box.appendChild(el('div', 'rp-empty', text));
}

function drawRight() {
  var n = openNoteOrNull();
  var out = _byId('rp-out'), inc = _byId('rp-in');
  if (!n) {
    _rpLaterJob = null;
    _rpEmpty(out, 'No note open');
    _rpEmpty(inc, 'No note open');
    _rpEmpty(_byId('rp-graph'), 'No note open');
    _rpEmpty(_byId('rp-ol'), 'No headings');
    var rels = _byId('rp-rels');
    if (rels) rels.textContent = '';
    drawSuggestedLinks();
    if (_rpTab === 'notes' && _commentsDrawnFor !== null) drawCommentsTab();
    return;
  }
  var back = inc ? backlinkNotes(n) : [];
  // A long body's link list, suggestions and local graph each read the whole body: they are drawn
  // in turns of their own after the one that opens the note, so that turn stays short.
  _rpLaterJob = null;
  if (typeof n.body === 'string' && n.body.length >= RP_LATER_CHARS && typeof setTimeout === 'function') {
    var job = _rpLaterJob = {};
    // Each turn asks for the next when it ends: queued at once, the three would run back to back
    // with the page's other work waiting behind them all.
    var later = [function () { drawOutgoing(n); }, drawSuggestedLinks, function () { drawLocalGraph(n); }];
    var next = function () {
      if (_rpLaterJob !== job || openNoteOrNull() !== n) return;
      later.shift()();
      if (later.length) setTimeout(next, 0);
    };
    setTimeout(next, 0);
  } else {
    drawOutgoing(n);
  }
  if (inc) drawIncoming(inc, back);
  drawRelPanel(n);
  drawOutline(n.body, n.id);
  if (!_rpLaterJob) drawSuggestedLinks();
  // The local graph keeps its own box: it redraws its picture there, writing only what changed.
  if (!_rpLaterJob) drawLocalGraph(n);
  // The thread on show belongs to the open note.
  if (_rpTab === 'notes' && _commentsDrawnFor !== n.id) drawCommentsTab();
}

// Bodies from this length on have their link list, suggestions and local graph drawn after the
// open's turn.
var RP_LATER_CHARS = 60000;
var _rpLaterJob = null;

// What a list of the panel was last drawn from. Typing redraws the panel at each pause, and in a
// large note its lists hold hundreds of rows that a keystroke seldom changes: the same rows are
// kept, unless the list was changed by anyone else since.
var _rpDrawnKeys = new WeakMap();

function _rpShape(box, key) {
  var kids = box.childNodes || box.children || [];
  return { key: key, first: kids[0], last: kids[kids.length - 1], count: kids.length };
}

function _rpUnchanged(box, key) {
  var was = _rpDrawnKeys.get(box), now = _rpShape(box, key);
  return !!was && was.key === now.key && was.first === now.first && was.last === now.last && was.count === now.count;
}

function _rpDrawn(box, key) {
  _rpDrawnKeys.set(box, _rpShape(box, key));
}

function drawOutgoing(n) {
  var out = _byId('rp-out');
  if (!out) return;
  var idx = noteTitleIndex();
  var ls = perBody('links', n.body, links, n.id);
  var targets = ls.map(function (l) { return resolveLink(l.t, idx); });
  var key = ls.map(function (l, i) { return l.d + '\u0001' + (targets[i] === undefined ? '' : targets[i]); }).join('\u0000');
  if (_rpUnchanged(out, key)) return;
  out.textContent = '';
  if (!ls.length) _rpEmpty(out, 'No [[links]] yet');
  var row = function (i) {
    var r = el('div', 'rp-item');
    var target = targets[i];
    if (target === undefined) {
      r.appendChild(el('span', 'rp-link rp-miss', ls[i].d));
      r.appendChild(el('span', 'rp-missing', ' (missing)'));
    } else {
      r.appendChild(_rpNoteLink(ls[i].d, target));
    }
    return r;
  };
  // A note of many thousands of links lists them a slice each turn, so the page keeps answering;
  // a later drawing of the list ends the slices of an earlier one. Each slice's rows go into a
  // block of their own: a block laid out once stays laid out, where one list of all the rows
  // would be laid out whole again after every slice.
  var job = _rpOutJob = {};
  var at = 0;
  var slice = function () {
    if (_rpOutJob !== job) return;
    var end = Math.min(ls.length, at + RP_OUT_SLICE), until = Date.now() + RP_OUT_SLICE_MS, first = at;
    var into = ls.length > RP_OUT_SLICE ? out.appendChild(el('div', 'rp-out-block')) : out;
    for (; at < end && (at === first || at % 64 !== 0 || Date.now() < until); at++) into.appendChild(row(at));
    // Blocks out of view are not laid out (rp-out-block): until one is, it stands this tall.
    if (into !== out) into.style.containIntrinsicSize = 'auto ' + (at - first) * RP_ROW_PX + 'px';
    if (at < ls.length) setTimeout(slice, 0);
    else _rpOutJob = null;
  };
  slice();
  _rpDrawn(out, key);
}

var RP_OUT_SLICE = 2000;
var RP_OUT_SLICE_MS = 12;
var RP_ROW_PX = 22;
var _rpOutJob = null;

// What the open note's body alone decides, drawn again once typing pauses: a redraw per
// keystroke would cost far more than the keystroke. Typing in the title (`titleTyped`) changes
// which links reach the note: the incoming rows are drawn again too.
var _rightTypingTimer = null;
var _rightIncomingDue = false;

function scheduleRightAfterTyping(titleTyped) {
  if (_rightTypingTimer !== null) clearTimeout(_rightTypingTimer);
  if (titleTyped === true) _rightIncomingDue = true;
  _rightTypingTimer = setTimeout(function () {
    _rightTypingTimer = null;
    var n = openNoteOrNull();
    var incoming = _rightIncomingDue;
    _rightIncomingDue = false;
    if (!n) return;
    var inc = incoming ? _byId('rp-in') : null;
    if (inc) drawIncoming(inc, backlinkNotes(n));
    drawOutgoing(n);
    drawOutline(n.body, n.id);
    drawSuggestedLinks();
  }, TYPING_PAUSE_MS);
}

// The incoming rows. Rows already showing the same notes with the same titles and excerpts are
// kept (a redraw of the panel for a relationship or a suggestion changes none of them); otherwise
// they are built apart and put in at once, a thousand rows being one change to the page. Their
// clicks are taken by one listener on the list (wireRightPanel).
var _incDrawn = { el: null, first: null, rows: null };

function drawIncoming(inc, back) {
  var want = back.map(function (o) { return { id: o.id, title: o.title || 'Untitled', excerpt: _rpExcerpt(o.body) }; });
  var was = _incDrawn;
  if (want.length && was.el === inc && was.first === inc.firstChild && was.rows.length === want.length &&
      inc.childNodes && inc.childNodes.length === want.length && _sameRows(was.rows, want)) return;
  _incDrawn = { el: null, first: null, rows: null };
  inc.textContent = '';
  if (!want.length) { _rpEmpty(inc, 'Nothing links here'); return; }
  var rows = document.createDocumentFragment ? document.createDocumentFragment() : inc;
  for (var i = 0; i < want.length; i++) {
    var row = el('div', 'rp-item');
    row.appendChild(_rpNoteLink(want[i].title, want[i].id));
    row.appendChild(el('div', 'rp-excerpt', want[i].excerpt));
    rows.appendChild(row);
  }
  if (rows !== inc) inc.appendChild(rows);
  _incDrawn = { el: inc, first: inc.firstChild, rows: want };
}

function _sameRows(a, b) {
  for (var i = 0; i < a.length; i++) {
    if (a[i].id !== b[i].id || a[i].title !== b[i].title || a[i].excerpt !== b[i].excerpt) return false;
  }
  return true;
}

// ---- Relationships --------------------------------------------------------------------------
function drawRelPanel(n) {
  var box = _byId('rp-rels');
  if (!box || !n) return;
  box.textContent = '';
  var head = el('div', 'rp-head', '⬡ Relationships');
  if (featureOn('familyTree')) {
    var tree = el('button', 'rp-tree-btn', '🌳 Tree');
    tree.type = 'button';
    tree.id = 'rp-tree-btn';
    tree.title = 'Open relationship tree';
    tree.addEventListener('click', function () { openTree(n.id); });
    head.appendChild(tree);
  }
  box.appendChild(head);
  var rels = getRels(n.id);
  if (!rels.length) box.appendChild(el('div', 'rp-empty', 'No relationships yet'));
  var groups = Object.create(null);
  rels.forEach(function (r) {
    var g = r.def && hasOwn(REL_GROUPS, r.def.group) ? r.def.group : 'social';
    (groups[g] = groups[g] || []).push(r);
  });
  Object.keys(REL_GROUPS).forEach(function (g) {
    if (!groups[g]) return;
    var label = el('div', 'rp-rel-group', REL_GROUPS[g].label);
    label.style.color = REL_GROUPS[g].color;
    box.appendChild(label);
    groups[g].forEach(function (r) {
      var known = hasOwn(REL_DEFS, r.kind);
      var color = known ? REL_DEFS[r.kind].color : '#888';
      var row = el('div', 'rp-rel-row');
      var dot = el('span', 'rp-rel-dot');
      dot.style.background = color;
      row.appendChild(dot);
      var kind = el('span', 'rp-rel-kind', known ? REL_DEFS[r.kind].label : r.kind);
      kind.style.color = color;
      row.appendChild(kind);
      row.appendChild(_rpLink(r.toNote.title || 'Untitled', function () { openNote(r.toNote.id); }));
      var x = el('button', 'rp-rel-x', '×');
      x.type = 'button';
      x.title = 'Remove';
      x.addEventListener('click', function () { removeRel(n.id, r.id); drawRight(); });
      row.appendChild(x);
      box.appendChild(row);
    });
  });

  var form = el('div', 'rp-rel-form');
  var who = el('input', 'rp-rel-who');
  who.id = 'rel-add-who';
  who.type = 'text';
  who.placeholder = 'Note name…';
  var noteIdFor = n.id;
  attachSuggest(who, function () { return relNameTitles(noteIdFor); });
  var kindSel = el('select', 'rp-rel-kind-sel');
  kindSel.id = 'rel-add-kind';
  Object.keys(REL_GROUPS).forEach(function (g) {
    var og = document.createElement('optgroup');
    og.label = REL_GROUPS[g].label;
    Object.keys(REL_DEFS).forEach(function (k) {
      if (REL_DEFS[k].group !== g) return;
      var opt = document.createElement('option');
      opt.value = k;
      opt.textContent = REL_DEFS[k].label;
      og.appendChild(opt);
    });
    kindSel.appendChild(og);
  });
  var add = el('button', 'rp-rel-add', '+ Add relationship');
  add.type = 'button';
  add.id = 'rel-add-btn';
  var noteId = n.id;
  var doAdd = function () { addRelationshipFromForm(noteId, who.value, kindSel.value); };
  add.addEventListener('click', doAdd);
  who.addEventListener('keydown', function (e) { if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); doAdd(); } });
  form.appendChild(who);
  form.appendChild(kindSel);
  form.appendChild(add);
  box.appendChild(form);
}

// The titles the relationship name field suggests: every live note but this one.
function relNameTitles(noteId) {
  var titles = [];
  for (var id in notes) if (id !== noteId) titles.push(notes[id].title || '');
  return titles;
}

function addRelationshipFromForm(noteId, name, kind) {
  var n = liveNote(noteId);
  var title = String(name == null ? '' : name).trim();
  if (!n || !title || !kind) return;
  var target = tidx()[slug(title)];
  if (target === undefined) target = mkNote(title).id;
  addRel(n.id, kind, target);
  var who = _byId('rel-add-who');
  if (who) who.value = '';
  drawRight();
}

// ---- Outline --------------------------------------------------------------------------------
// Heading lines of one to four marks, code blocks included: [{level, text}].
function outlineOf(body) {
  var out = [];
  String(body == null ? '' : body).split('\n').forEach(function (line) {
    var m = /^(#{1,4})[ \t\f\v]+(.*)$/.exec(line.replace(/\r$/, ''));
    if (m) out.push({ level: m[1].length, text: m[2] });
  });
  return out;
}

function drawOutline(body, noteId) {
  var box = _byId('rp-ol');
  if (!box) return;
  var heads = perBody('outline', body, outlineOf, noteId);
  var key = heads.map(function (h) { return h.level + h.text; }).join('\u0000');
  if (_rpUnchanged(box, key)) return;
  box.textContent = '';
  if (!heads.length) _rpEmpty(box, 'No headings');
  heads.forEach(function (h) {
    var item = el('div', 'rp-ol-item', h.text);
    item.style.paddingLeft = (h.level - 1) * 10 + 'px';
    item.style.fontSize = (13 - h.level) + 'px';
    box.appendChild(item);
  });
  _rpDrawn(box, key);
}

// ---- Suggested links ------------------------------------------------------------------------
// The body's link targets, as written, and its words of more than four letters.
// Words are runs of a-z, 0-9 and _ in the lower-cased body, read in one pass.
function _suggestionWords(body) {
  var low = String(body == null ? '' : body).toLowerCase(), words = new Set(), start = -1;
  for (var i = 0; i <= low.length; i++) {
    var c = i < low.length ? low.charCodeAt(i) : 0;
    if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57) || c === 95) { if (start < 0) start = i; }
    else if (start >= 0) { if (i - start > 4) words.add(low.slice(start, i)); start = -1; }
  }
  return { linked: perBody('links', body, links).map(function (l) { return l.t; }), words: words };
}

function computeSuggestedLinks(n) {
  if (!n) return [];
  var fromBody = perBody('suggest', n.body, _suggestionWords, n.id);
  // The notes it links to already, however the links are written.
  var idx = noteTitleIndex(), existing = new Set();
  fromBody.linked.forEach(function (t) {
    var key = resolveLinkSlug(slug(t), linkBaseSlug(t), idx);
    if (key !== null) existing.add(key);
  });
  existing.add(slug(n.title));
  var words = fromBody.words;
  var tags = Array.isArray(n.tags) ? n.tags : [];
  var skip = function (o) { return !o || o.id === n.id || existing.has(titleSlugOf(o)); };
  // Only the notes that can be suggested at all, in order, from the vault's index.
  var cands = suggestionCandidates(n, words, 8, skip);
  var out = [];
  for (var i = 0; i < cands.length && out.length < 8; i++) {
    var o = cands[i];
    if (skip(o)) continue;
    var key = titleSlugOf(o);
    var otherTags = Array.isArray(o.tags) ? o.tags : [];
    var shared = tags.length && otherTags.length ? tags.filter(function (t) { return otherTags.indexOf(t) >= 0; })[0] : undefined;
    if (words.has(key)) out.push({ note: o, reason: 'title match' });
    else if (shared !== undefined) out.push({ note: o, reason: 'shared tag: ' + shared });
    else if (o.type === n.type && n.type !== 'note') out.push({ note: o, reason: 'same type: ' + n.type });
  }
  return out;
}

function drawSuggestedLinks() {
  var wrap = _byId('rp-suggested-wrap'), list = _byId('rp-suggested');
  var n = openNoteOrNull();
  var sugg = n ? computeSuggestedLinks(n) : [];
  if (!wrap || !list) return;
  list.textContent = '';
  _show(wrap, sugg.length > 0);
  sugg.forEach(function (s) {
    var row = el('div', 'rp-sugg');
    var dot = el('span', 'hex-dot');
    dot.style.background = typeOf(s.note).dot;
    row.appendChild(dot);
    row.appendChild(_rpLink(s.note.title || 'Untitled', function () { useSuggestion(s.note.id); }));
    row.appendChild(el('span', 'rp-sugg-why', s.reason));
    list.appendChild(row);
  });
}

function useSuggestion(id) {
  var target = liveNote(id);
  if (!target || !openNoteOrNull()) return;
  if (readMode) { openNote(id); return; }
  TVE._insertText('[[' + target.title + ']]');
  drawRight();
}

// ---- Wiki links and folds in rendered views -------------------------------------------------
// A container's wiki links act through one set of listeners on the container: a long read view
// holds 100,000 of them, and three closures each kept the collector busy while it was drawn.
var _WL_SELECTOR = '.wl, .lp-wl';
var _wlRoots = new WeakSet();

function _wlAt(root, node) {
  var link = node && node.nodeType === 1 ? node : node && node.parentElement;
  link = link && link.closest ? link.closest(_WL_SELECTOR) : null;
  return link && (root === document || root.contains(link)) ? link : null;
}

function _wlRootEvent(root, e) {
  // A link inside two wired containers acts once.
  if (e._tvWL) return null;
  var link = _wlAt(root, e.target);
  if (link) e._tvWL = true;
  return link;
}

function _wireWLRoot(root) {
  if (_wlRoots.has(root)) return;
  _wlRoots.add(root);
  root.addEventListener('click', function (e) {
    var link = _wlRootEvent(root, e);
    if (!link) return;
    e.preventDefault();
    // The link is gone once the note it opens is drawn: it will see no pointer leave.
    hideLinkPreview();
    openWikiTarget(link.dataset.t || '', e.ctrlKey);
  });
  // The pointer entering or leaving a link, not moving between the link's own parts.
  root.addEventListener('mouseover', function (e) {
    var link = _wlRootEvent(root, e);
    if (link && !(e.relatedTarget && link.contains(e.relatedTarget))) showLinkPreview(link);
  });
  root.addEventListener('mouseout', function (e) {
    var link = _wlRootEvent(root, e);
    if (link && !(e.relatedTarget && link.contains(e.relatedTarget))) hideLinkPreview();
  });
}

function attachWL(container) {
  var root = container || document;
  if (!root.querySelectorAll) return;
  _wireWLRoot(root);
  attachWLParts(root);
}

// What else in rendered Markdown opens notes or folds, wired element by element: for a piece
// drawn apart whose links act through the container it joins.
function attachWLParts(root) {
  Array.prototype.forEach.call(root.querySelectorAll('.transclude-title[data-id]'), function (el) {
    if (el.dataset.wlWired) return;
    el.dataset.wlWired = '1';
    el.addEventListener('click', function () { if (liveNote(el.dataset.id)) openNote(el.dataset.id); });
  });
  attachFolds(root);
  attachDataviewLinks(root);
}

function openWikiTarget(title, newTab) {
  var id = resolveLink(title, tidx());
  if (id === undefined) id = mkNote(linkNoteTitle(title)).id;
  openLinkTarget(id, title, !!newTab);
}

function showLinkPreview(el) {
  var pv = _byId('pv'), t = _byId('pv-t'), b = _byId('pv-b');
  if (!pv || !t || !b) return;
  var title = el.dataset.t || '';
  var id = resolveLink(title, tidx());
  t.textContent = title;
  if (id === undefined) b.textContent = 'Click to create';
  else {
    var text = _rpStrip(notes[id].body).slice(0, 120);
    b.textContent = text || '(empty)';
  }
  var r = el.getBoundingClientRect();
  pv.style.left = Math.min(r.left, window.innerWidth - 270) + 'px';
  pv.style.top = (r.top > 120 ? r.top - 110 : r.bottom + 6) + 'px';
  pv.style.display = 'block';
}

function hideLinkPreview() {
  var pv = _byId('pv');
  if (pv) pv.style.display = 'none';
}

function attachFolds(container) {
  var root = container || document;
  if (!root.querySelectorAll) return;
  Array.prototype.forEach.call(root.querySelectorAll('.fold-toggle'), function (h) {
    if (h.dataset.foldWired) return;
    h.dataset.foldWired = '1';
    h.addEventListener('click', function () {
      h.classList.toggle('collapsed');
      var next = h.nextElementSibling;
      if (next && next.classList.contains('fold-body')) next.classList.toggle('collapsed');
    });
  });
}

// ---- Tabs and comments ----------------------------------------------------------------------
function showRightTab(name) {
  _rpTab = name === 'notes' ? 'notes' : 'links';
  var tabs = _byId('rp-tabs');
  if (tabs && tabs.querySelectorAll) {
    Array.prototype.forEach.call(tabs.querySelectorAll('[data-tab]'), function (b) {
      b.classList.toggle('active', b.dataset.tab === _rpTab);
    });
  }
  _show(_byId('rp-links-panel'), _rpTab === 'links');
  _show(_byId('rp-notes-panel'), _rpTab === 'notes');
  if (_rpTab === 'notes') drawCommentsTab();
}

function drawCommentsTab() {
  var n = openNoteOrNull();
  if (typeof drawAnnotations === 'function') drawAnnotations(n);
  drawComments(n);
}

function drawComments(n) {
  var box = _byId('rp-comments');
  _commentsDrawnFor = n ? n.id : null;
  if (!box) return;
  box.textContent = '';
  var list = n && Array.isArray(n.comments) ? n.comments : [];
  if (!list.length) { _rpEmpty(box, 'No comments yet'); return; }
  var noteId = n.id;
  list.slice().sort(function (a, b) { return (Number(a && a.ts) || 0) - (Number(b && b.ts) || 0); }).forEach(function (c) {
    if (!c) return;
    var card = el('div', 'rp-comment');
    var x = el('button', 'rp-comment-x', '×');
    x.type = 'button';
    x.addEventListener('click', function () { removeComment(noteId, c.id); });
    card.appendChild(x);
    card.appendChild(el('span', 'rp-comment-author', c.author || 'You'));
    card.appendChild(el('span', 'rp-comment-age', timeAgo(c.ts)));
    card.appendChild(el('div', 'rp-comment-body', c.body == null ? '' : c.body));
    box.appendChild(card);
  });
}

function removeComment(noteId, commentId) {
  var n = liveNote(noteId);
  if (!n || !Array.isArray(n.comments)) return;
  n.comments = n.comments.filter(function (c) { return !(c && c.id === commentId); });
  save();
  drawComments(openNoteOrNull());
}

function postComment() {
  var n = openNoteOrNull();
  var inp = _byId('comment-inp');
  if (!n || !inp) return;
  var text = String(inp.value || '').trim();
  if (!text) return;
  if (!Array.isArray(n.comments)) n.comments = [];
  n.comments.push({ id: uid(), author: cfg.userName || 'You', body: text, ts: Date.now() });
  n.updatedAt = Date.now();
  inp.value = '';
  save();
  drawComments(n);
  logActivity('commented on', n.id, text.slice(0, 40));
}

function wireRightPanel() {
  var tabs = _byId('rp-tabs');
  if (tabs) {
    tabs.addEventListener('click', function (e) {
      var b = e.target && e.target.closest ? e.target.closest('[data-tab]') : null;
      if (b) showRightTab(b.dataset.tab);
    });
  }
  var openRow = function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a.rp-link') : null;
    if (!a || !a.dataset.noteId) return;
    e.preventDefault();
    openNote(a.dataset.noteId);
  };
  on('rp-in', 'click', openRow);
  on('rp-out', 'click', openRow);
  on('comment-post', 'click', postComment);
  on('comment-inp', 'keydown', function (e) {
    if (e.key === 'Enter' && e.ctrlKey) { e.preventDefault(); postComment(); }
  });
}
