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

function drawLocalGraph(note) {
  var box = _byId('rp-graph');
  if (!box || !note) return;
  box.textContent = '';
  var nb = _localNeighbours(note.id, LOCAL_GRAPH_MAX);
  if (!nb.count) {
    box.appendChild(el('div', 'rp-empty', 'No connections yet'));
    return;
  }
  if (typeof document.createElementNS !== 'function') return;
  var shown = [];
  for (var o = 0; o < nb.outbound.length && shown.length < LOCAL_GRAPH_MAX; o++) shown.push({ n: nb.outbound[o], out: true });
  for (var k = 0; k < nb.inbound.length && shown.length < LOCAL_GRAPH_MAX; k++) shown.push({ n: nb.inbound[k], out: false });
  var count = shown.length;
  var svg = svgEl('svg', { viewBox: '0 0 220 180', width: '100%', height: '180', class: 'rp-local-graph' });
  var at = shown.map(function (item, i) {
    var a = 2 * Math.PI * i / count - Math.PI / 2;
    return { x: 110 + 62 * Math.cos(a), y: 90 + 62 * Math.sin(a) };
  });
  // Theme colours come from the style sheet's classes; only the type colours are given here.
  shown.forEach(function (item, i) {
    svg.appendChild(svgEl('line', { x1: 110, y1: 90, x2: at[i].x.toFixed(2), y2: at[i].y.toFixed(2),
      class: item.out ? 'rp-lg-spoke rp-lg-out' : 'rp-lg-spoke rp-lg-in' }));
  });
  shown.forEach(function (item, i) {
    var g = svgEl('g', { class: 'rp-lg-node', 'data-note-id': item.n.id });
    g.appendChild(svgEl('polygon', { points: _lgHexPoints(at[i].x, at[i].y, 9), fill: _lgDot(item.n), class: 'rp-lg-hex' }));
    var label = svgEl('text', { x: at[i].x.toFixed(2), y: (at[i].y + 20).toFixed(2), class: 'rp-lg-label' });
    var t = typeof item.n.title === 'string' && item.n.title !== '' ? item.n.title : 'Untitled';
    label.textContent = Array.from(t).slice(0, 14).join('');
    g.appendChild(label);
    g.addEventListener('click', function () { openNote(item.n.id); });
    svg.appendChild(g);
  });
  svg.appendChild(svgEl('polygon', { points: _lgHexPoints(110, 90, 13), fill: _lgDot(note), class: 'rp-lg-centre' }));
  box.appendChild(svg);
  if (nb.count > LOCAL_GRAPH_MAX) box.appendChild(el('div', 'rp-lg-more', '+' + (nb.count - LOCAL_GRAPH_MAX) + ' more'));
}
