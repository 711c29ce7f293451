// The right-hand panel's local graph: the open note in the middle and up to ten direct
// neighbours around it. Built from the link records the panel has just read (the cached link
// list of the open note's body and its backlinks), so drawing it reads no other note's body.

var LOCAL_GRAPH_MAX = 10;

function _lgOwnLinks(n) {
  return typeof perBody === 'function' ? perBody('links', n.body, links, n.id) : links(n.body);
}

// The outbound neighbours, the first of the inbound ones up to `limit` neighbours in all, and how
// many neighbours there are.
function _localNeighbours(noteId, limit) {
  var n = liveNote(noteId);
  var outbound = [];
  if (!n) return { outbound: outbound, inbound: [], count: 0 };
  var idx = noteTitleIndex(), seen = new Set([n.id]);
  var ls = typeof n.body === 'string' ? _lgOwnLinks(n) : [];
  for (var i = 0; i < ls.length; i++) {
    var t = idx[slug(ls[i].t)];
    if (t === undefined || seen.has(t) || !liveNote(t)) continue;
    seen.add(t);
    outbound.push(notes[t]);
  }
  var rels = _graphRels(n);
  for (var j = 0; j < rels.length; j++) {
    if (seen.has(rels[j].to)) continue;
    seen.add(rels[j].to);
    outbound.push(notes[rels[j].to]);
  }
  // Notes whose wiki links resolve here (only when this note is the one its title resolves to),
  // and notes with a relationship to it, from the vault's index.
  var key = slug(n.title);
  var from = notesReaching(key && idx[key] === n.id ? key : '', n.id, seen, Math.max(0, limit - outbound.length));
  return { outbound: outbound, inbound: from.notes, count: outbound.length + from.count };
}

function computeLocalNeighbors(noteId) {
  var nb = _localNeighbours(noteId, Infinity);
  return { outbound: nb.outbound, inbound: nb.inbound };
}

function _lgHexPoints(x, y, r) {
  var pts = [];
  for (var k = 0; k < 6; k++) {
    var a = Math.PI / 3 * k;
    pts.push((x + r * Math.cos(a)).toFixed(2) + ',' + (y + r * Math.sin(a)).toFixed(2));
  }
  return pts.join(' ');
}

function _lgDot(n) {
  return n && hasOwn(TYPES, n.type) ? TYPES[n.type].dot : TYPES.note.dot;
}

// The picture for `count` neighbours of which the first `nOut` are outbound: spokes, hexagons
// and labels in place, with nothing of any note in it yet. Made once per shape and cloned for each
// drawing, which then writes only each note's id, type colour and label.
var _lgSkeletons = new Map();

function _lgSkeleton(count, nOut) {
  var key = count * (LOCAL_GRAPH_MAX + 1) + nOut;
  var svg = _lgSkeletons.get(key);
  if (svg) return svg;
  svg = svgEl('svg', { viewBox: '0 0 220 180', width: '100%', height: '180', class: 'rp-local-graph' });
  var at = [];
  for (var i = 0; i < count; i++) {
    var a = 2 * Math.PI * i / count - Math.PI / 2;
    at.push({ x: 110 + 62 * Math.cos(a), y: 90 + 62 * Math.sin(a) });
  }
  // Theme colours come from the style sheet's classes; only the type colours are given here.
  for (var s = 0; s < count; s++) {
    svg.appendChild(svgEl('line', { x1: 110, y1: 90, x2: at[s].x.toFixed(2), y2: at[s].y.toFixed(2),
      class: s < nOut ? 'rp-lg-spoke rp-lg-out' : 'rp-lg-spoke rp-lg-in' }));
  }
  for (var k = 0; k < count; k++) {
    var g = svgEl('g', { class: 'rp-lg-node', 'data-note-id': '' });
    g.appendChild(svgEl('polygon', { points: _lgHexPoints(at[k].x, at[k].y, 9), fill: '', class: 'rp-lg-hex' }));
    var label = svgEl('text', { x: at[k].x.toFixed(2), y: (at[k].y + 20).toFixed(2), class: 'rp-lg-label' });
    label.appendChild(document.createTextNode(''));
    g.appendChild(label);
    svg.appendChild(g);
  }
  svg.appendChild(svgEl('polygon', { points: _lgHexPoints(110, 90, 13), fill: '', class: 'rp-lg-centre' }));
  _lgSkeletons.set(key, svg);
  return svg;
}

function _lgLabel(n) {
  var t = typeof n.title === 'string' && n.title !== '' ? n.title : 'Untitled';
  // Cut to 14 code points; a text of at most 14 code units has no more.
  return t.length <= 14 ? t : Array.from(t).slice(0, 14).join('');
}

// One listener per picture: a click on a neighbour opens the note its node names.
function _lgClick(e) {
  var g = e.target && e.target.closest ? e.target.closest('.rp-lg-node') : null;
  var id = g ? g.getAttribute('data-note-id') : null;
  if (id) openNote(id);
}

// What the picture on show was drawn from: the shape, the centre's colour, the number of
// neighbours, then each drawn neighbour's id, colour and label. The panel is redrawn after every
// save and sync anywhere in the vault; while all of these stay the same the picture is kept.
var _lgDrawn = { box: null, svg: null, more: null, what: null };

function _lgSame(a, b) {
  if (!a || a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function drawLocalGraph(note) {
  var box = _byId('rp-graph');
  if (!box || !note) return;
  var nb = _localNeighbours(note.id, LOCAL_GRAPH_MAX);
  if (!nb.count || typeof document.createElementNS !== 'function') {
    _lgDrawn = { box: null, svg: null, more: null, what: null };
    box.textContent = '';
    if (!nb.count) box.appendChild(el('div', 'rp-empty', 'No connections yet'));
    return;
  }
  var shown = nb.outbound.slice(0, LOCAL_GRAPH_MAX);
  var nOut = shown.length;
  for (var k = 0; k < nb.inbound.length && shown.length < LOCAL_GRAPH_MAX; k++) shown.push(nb.inbound[k]);
  var count = shown.length;
  var what = [count, nOut, _lgDot(note), nb.count];
  for (var i = 0; i < count; i++) what.push(String(shown[i].id), _lgDot(shown[i]), _lgLabel(shown[i]));
  // Kept only while it is the box's whole content, as this drawing left it.
  var was = _lgDrawn, kids = box.childNodes;
  if (was.box === box && was.svg.parentNode === box && kids.length === (was.more ? 2 : 1) &&
      kids[0] === was.svg && (!was.more || kids[1] === was.more) && _lgSame(was.what, what)) return;
  box.textContent = '';
  var svg = _lgSkeleton(count, nOut).cloneNode(true);
  var nodesAt = svg.childNodes;
  for (var j = 0; j < count; j++) {
    var g = nodesAt[count + j];
    g.setAttribute('data-note-id', what[4 + 3 * j]);
    g.firstChild.setAttribute('fill', what[5 + 3 * j]);
    g.lastChild.firstChild.data = what[6 + 3 * j];
  }
  svg.lastChild.setAttribute('fill', what[2]);
  svg.addEventListener('click', _lgClick);
  box.appendChild(svg);
  var more = null;
  if (nb.count > LOCAL_GRAPH_MAX) more = box.appendChild(el('div', 'rp-lg-more', '+' + (nb.count - LOCAL_GRAPH_MAX) + ' more'));
  _lgDrawn = { box: box, svg: svg, more: more, what: what };
}
