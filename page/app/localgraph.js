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
    var t = resolveLink(ls[i].t, idx);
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

function _lgLabel(n) {
  var t = typeof n.title === 'string' && n.title !== '' ? n.title : 'Untitled';
  return t.slice(0, codePointEnd(t, 14));
}

// Where neighbour i of `count` is drawn, as the markup's attribute texts; once per count.
var _lgPlaces = [];

function _lgPlacesFor(count) {
  if (_lgPlaces[count]) return _lgPlaces[count];
  var out = [];
  for (var i = 0; i < count; i++) {
    var a = 2 * Math.PI * i / count - Math.PI / 2, x = 110 + 62 * Math.cos(a), y = 90 + 62 * Math.sin(a);
    out.push({ x: x.toFixed(2), y: y.toFixed(2), points: _lgHexPoints(x, y, 9), ly: (y + 20).toFixed(2) });
  }
  _lgPlaces[count] = out;
  return out;
}

// One listener for the picture: a click on a neighbour opens the note its node names.
function _lgClick(e) {
  var g = e.target && e.target.closest ? e.target.closest('.rp-lg-node') : null;
  var id = g ? g.getAttribute('data-note-id') : null;
  if (id) openNote(id);
}

// The picture is made once and redrawn in place: opening another note writes only the attributes
// and texts that differ from what it shows (making SVG elements costs many times more than
// setting their attributes), and a redraw of the same picture, as after a save anywhere in the
// vault, writes nothing. Each slot records what it was last given.
var _lg = null; // {svg, centre, fill, slots, shown, more}

function _lgPicture() {
  if (_lg) return _lg;
  var svg = svgEl('svg', { viewBox: '0 0 220 180', width: '100%', height: '180', class: 'rp-local-graph' });
  var centre = svgEl('polygon', { points: _lgHexPoints(110, 90, 13), fill: 'none', class: 'rp-lg-centre' });
  svg.appendChild(centre);
  svg.addEventListener('click', _lgClick);
  _lg = { svg: svg, centre: centre, fill: '', slots: [], shown: 0, more: null };
  return _lg;
}

// Theme colours come from the style sheet's classes; only the type colours are given here.
function _lgSlot(pic, j) {
  if (pic.slots[j]) return pic.slots[j];
  // Every attribute in its place from the start, each value a valid one until it is written.
  var line = svgEl('line', { x1: 110, y1: 90, x2: 110, y2: 90, class: 'rp-lg-spoke rp-lg-in' });
  var g = svgEl('g', { class: 'rp-lg-node', 'data-note-id': '' });
  var hex = svgEl('polygon', { points: '110,90', fill: 'none', class: 'rp-lg-hex' });
  var label = svgEl('text', { x: 110, y: 90, class: 'rp-lg-label' });
  g.appendChild(hex);
  g.appendChild(label);
  pic.slots[j] = { line: line, g: g, hex: hex, label: label, count: 0, out: false, id: '', fill: '', title: '' };
  return pic.slots[j];
}

function drawLocalGraph(note) {
  var box = _byId('rp-graph');
  if (!box || !note) return;
  var nb = _localNeighbours(note.id, LOCAL_GRAPH_MAX);
  if (!nb.count || typeof document.createElementNS !== 'function') {
    box.textContent = '';
    if (_lg) _lg.more = null;
    if (!nb.count) box.appendChild(el('div', 'rp-empty', 'No connections yet'));
    return;
  }
  var shown = nb.outbound.slice(0, LOCAL_GRAPH_MAX), nOut = shown.length;
  for (var k = 0; k < nb.inbound.length && shown.length < LOCAL_GRAPH_MAX; k++) shown.push(nb.inbound[k]);
  var count = shown.length, pic = _lgPicture(), svg = pic.svg, kids = box.childNodes;
  // The box must hold the picture alone, and its "more" line, as the last drawing left them.
  if (kids.length !== (pic.more ? 2 : 1) || kids[0] !== svg || (pic.more && kids[1] !== pic.more)) {
    box.textContent = '';
    box.appendChild(svg);
    pic.more = null;
  }
  // Spokes first, then the neighbours, the centre last.
  for (var r = pic.shown - 1; r >= count; r--) {
    svg.removeChild(pic.slots[r].line);
    svg.removeChild(pic.slots[r].g);
  }
  var firstNode = pic.shown > 0 ? pic.slots[0].g : pic.centre;
  for (var a = pic.shown; a < count; a++) svg.insertBefore(_lgSlot(pic, a).line, firstNode);
  for (var b = pic.shown; b < count; b++) svg.insertBefore(pic.slots[b].g, pic.centre);
  pic.shown = count;
  var at = _lgPlacesFor(count);
  for (var i = 0; i < count; i++) {
    var s = pic.slots[i], n = shown[i], out = i < nOut, id = String(n.id), fill = _lgDot(n), title = _lgLabel(n);
    if (s.count !== count) {
      s.line.setAttribute('x2', at[i].x);
      s.line.setAttribute('y2', at[i].y);
      s.hex.setAttribute('points', at[i].points);
      s.label.setAttribute('x', at[i].x);
      s.label.setAttribute('y', at[i].ly);
      s.count = count;
    }
    if (s.out !== out) { s.line.setAttribute('class', out ? 'rp-lg-spoke rp-lg-out' : 'rp-lg-spoke rp-lg-in'); s.out = out; }
    if (s.id !== id) { s.g.setAttribute('data-note-id', id); s.id = id; }
    if (s.fill !== fill) { s.hex.setAttribute('fill', fill); s.fill = fill; }
    if (s.title !== title) { s.label.textContent = title; s.title = title; }
  }
  var centre = _lgDot(note);
  if (pic.fill !== centre) { pic.centre.setAttribute('fill', centre); pic.fill = centre; }
  var more = nb.count > LOCAL_GRAPH_MAX ? '+' + (nb.count - LOCAL_GRAPH_MAX) + ' more' : '';
  if (!more) {
    if (pic.more) box.removeChild(pic.more);
    pic.more = null;
  } else if (!pic.more) {
    pic.more = box.appendChild(el('div', 'rp-lg-more', more));
  } else if (pic.more.textContent !== more) {
    pic.more.textContent = more;
  }
}
