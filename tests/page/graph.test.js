'use strict';
// The graph's model and layouts in node: adjacency, filters, sizes, overflow, edges, legend and
// count, hex and radial cells, footprints, and the view rules that need no canvas.
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./harness.js');
const { graphPage, live, linkedVault, run } = require('./graph_fixtures.js');

const ids = (ctx) => plain(run(ctx, 'Array.from(nodes.keys())'));
const node = (ctx, id) => plain(run(ctx, 'nodes.get(' + JSON.stringify(id) + ')'));
const edgeList = (ctx) => plain(run(ctx, 'edges')).map((e) => [e.a, e.b, e.dashed ? 'rel' : 'link', e.col, e.label]);
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

function build(ctx, settings = {}) {
  for (const [k, v] of Object.entries(settings)) run(ctx, k + ' = ' + JSON.stringify(v));
  run(ctx, 'buildGraph()');
}

test('adjacency, inbound weights and orphans over every note', () => {
  const ctx = graphPage();
  live(ctx, 'a', 'A', { body: '[[B]] then [[b]] again, [[A]] itself, [[Nobody]]', rels: [{ id: 'r1', kind: 'ally', toId: 'b' }] });
  live(ctx, 'b', 'B');
  live(ctx, 'c', 'C', { body: '[[C]] and [[Missing]]' });
  live(ctx, 'd', 'D', { rels: [{ id: 'r2', kind: 'nemesis', toId: 'e' }, { id: 'r3', kind: 'ally', toId: 'd' }] });
  live(ctx, 'e', 'E');
  build(ctx, { showOrphans: true });
  const adj = plain(run(ctx, 'Array.from(adj, ([k, s]) => [k, Array.from(s)])'));
  const inbound = plain(run(ctx, 'Array.from(inbound)'));
  assert.deepEqual(adj, [['a', ['b']], ['b', []], ['c', []], ['d', ['e']], ['e', []]]);
  // Two wiki links and a relationship: 1 + 1 + 0.5.
  assert.deepEqual(inbound, [['a', 0], ['b', 2.5], ['c', 0], ['d', 0], ['e', 0.5]]);
  const orphan = Object.fromEntries(['a', 'b', 'c', 'd', 'e'].map((id) => [id, node(ctx, id).isOrphan]));
  assert.deepEqual(orphan, { a: false, b: false, c: true, d: false, e: false });
  const lc = Object.fromEntries(['a', 'b', 'c', 'd', 'e'].map((id) => [id, node(ctx, id).lc]));
  assert.deepEqual(lc, { a: 1, b: 2.5, c: 0, d: 1, e: 0.5 });
  // A link to itself and a relationship to itself add no edge; two links make one edge, the
  // relationship a second, dashed one; an unknown kind draws in the fallback colour with its name.
  assert.deepEqual(edgeList(ctx), [
    ['a', 'b', 'link', 'rgba(107,79,24,0.7)', undefined],
    ['a', 'b', 'rel', '#6a9aee', 'Ally'],
    ['d', 'e', 'rel', '#8a7aee', 'nemesis'],
  ]);
});

test('edges: one per sort and unordered pair; a relationship and its inverse make one', () => {
  const ctx = graphPage();
  live(ctx, 'a', 'A', { body: '[[B]]', rels: [{ id: 'r1', kind: 'parent', toId: 'b' }] });
  live(ctx, 'b', 'B', { body: '[[A]]', rels: [{ id: 'r2', kind: 'child', toId: 'a' }] });
  build(ctx);
  assert.deepEqual(edgeList(ctx).map((e) => e.slice(0, 3)), [['a', 'b', 'link'], ['a', 'b', 'rel']]);
});

test('filters: type, orphans, depth in either direction, the complete layout', () => {
  const ctx = graphPage();
  // a -> b -> c -> d -> e, f an orphan, g a journal linking to a.
  live(ctx, 'a', 'A', { body: '[[B]]' });
  live(ctx, 'b', 'B', { body: '[[C]]' });
  live(ctx, 'c', 'C', { body: '[[D]]' });
  live(ctx, 'd', 'D', { body: '[[E]]' });
  live(ctx, 'e', 'E');
  live(ctx, 'f', 'F');
  live(ctx, 'g', 'G', { body: '[[A]]', type: 'journal' });
  const cases = [
    [{}, null, ['a', 'b', 'c', 'd', 'e', 'g']],
    [{ showOrphans: true }, null, ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    [{ typeFilter: 'journal' }, null, ['g']],
    [{ depthLimit: 1 }, 'c', ['b', 'c', 'd']],
    [{ depthLimit: 2 }, 'c', ['a', 'b', 'c', 'd', 'e']],
    [{ depthLimit: 1 }, 'a', ['a', 'b', 'g']],
    [{ depthLimit: 1, typeFilter: 'note' }, 'a', ['a', 'b']],
    [{ depthLimit: 5 }, 'c', ['a', 'b', 'c', 'd', 'e', 'g']],
    [{ depthLimit: 1, graphLayout: 'complete' }, 'c', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
  ];
  for (const [settings, open, want] of cases) {
    run(ctx, 'graphLayout = "hex"; typeFilter = ""; showOrphans = false; depthLimit = 3; simState = new Map();');
    ctx.active = open;
    build(ctx, settings);
    assert.deepEqual(ids(ctx), want, JSON.stringify(settings) + ' open ' + open);
  }
});

test('node radius, hubs, stars and the link count', () => {
  const ctx = graphPage();
  // h is linked by eight notes: lc 8, a hub; the others have lc 1.
  live(ctx, 'h', 'Hub');
  for (let i = 0; i < 8; i++) live(ctx, 'l' + i, 'L' + i, { body: '[[Hub]]' });
  run(ctx, 'starred.add("l0")');
  build(ctx);
  const h = node(ctx, 'h'), l0 = node(ctx, 'l0'), l1 = node(ctx, 'l1');
  assert.ok(near(h.r, 36.4, 1e-9), 'the most linked node ' + h.r);
  assert.ok(near(l1.r, 28 * (0.55 + 0.75 / 8)), 'lc 1 of 8 ' + l1.r);
  assert.ok(near(l0.r, l1.r + 3), 'starred adds 3');
  assert.deepEqual([h.isHub, l1.isHub, h.lc, l1.lc], [true, false, 8, 1]);
  assert.ok(near(run(ctx, 'nodeRadius("x", 0, 0)'), 15.4), 'lc 0, maxLC at least 1');
});

test('overflow: the seventh and later targets gather into one node after their source', () => {
  const ctx = graphPage();
  live(ctx, 's', 'Src', { body: [1, 2, 3, 4, 5, 6, 7, 8, 9].map((i) => '[[T' + i + ']]').join(' ') });
  for (let i = 1; i <= 9; i++) live(ctx, 't' + i, 'T' + i);
  build(ctx);
  const order = ids(ctx);
  assert.equal(order[order.indexOf('s') + 1], '__ov__s');
  const s = node(ctx, 's'), ov = node(ctx, '__ov__s');
  assert.deepEqual(s.outlinks, ['t1', 't2', 't3', 't4', 't5', 't6']);
  assert.deepEqual(s.overflowIds, ['t7', 't8', 't9']);
  assert.deepEqual([ov.title, ov.isOverflow, ov.sourceId, ov.col], ['+3 more', true, 's', '#6B4F18']);
  assert.ok(near(ov.r, 12.6) && near(ov.dx, 2.2 * s.r) && near(ov.dy, -1.2 * s.r));
  assert.ok(near(ov.x, s.x + ov.dx) && near(ov.y, s.y + ov.dy));
  assert.equal(edgeList(ctx).length, 9, 'overflow removes no edge');
  assert.equal(run(ctx, 'document.getElementById("graph-node-count").textContent'), '10 nodes');
  build(ctx, { graphLayout: 'complete' });
  assert.equal(node(ctx, '__ov__s'), undefined);
  assert.equal(node(ctx, 's').outlinks.length, 9);
});

test('legend and node count texts', () => {
  const ctx = graphPage();
  const legend = () => run(ctx, 'graphLegendEntries(Array.from(nodes.values()).filter(n => !n.isOverflow).map(n => notes[n.id]))')
    .map((e) => e.label);
  const count = () => run(ctx, 'document.getElementById("graph-node-count").textContent');
  build(ctx);
  assert.equal(count(), '0 nodes');
  live(ctx, 'a', 'A', { type: 'journal', body: '[[B]]' });
  build(ctx, { showOrphans: true });
  assert.equal(count(), '1 node');
  live(ctx, 'b', 'B', { type: 'character' });
  live(ctx, 'c', 'C', { type: '__proto__' });
  live(ctx, 'd', 'D', { type: 'journal' });
  build(ctx);
  assert.equal(count(), '4 nodes');
  // A creative type with creative mode off, and a type no table has, show as Note.
  assert.deepEqual(plain(legend()), ['Journal', 'Note']);
  run(ctx, 'cfg.creativeMode = true');
  assert.deepEqual(plain(legend()), ['Journal', 'Character', 'Note']);
  assert.equal(node(ctx, 'c').col, '#A0886A', '"__proto__" falls back to note');
});

test('hex layout: rings walked from (k, -k), no gaps; radial rings of 8k', () => {
  const ctx = graphPage();
  const list = (n) => '[' + Array.from({ length: n }, (_, i) => '{id: "n' + i + '"}').join(',') + ']';
  const hex = plain(run(ctx, 'Array.from(buildHexLayout(' + list(7) + ', new Map()).values())'));
  assert.deepEqual(hex, [
    { q: 0, r: 0, ring: 0 }, { q: 1, r: -1, ring: 1 }, { q: 0, r: -1, ring: 1 }, { q: -1, r: 0, ring: 1 },
    { q: -1, r: 1, ring: 1 }, { q: 0, r: 1, ring: 1 }, { q: 1, r: 0, ring: 1 },
  ]);
  const ring2 = plain(run(ctx, 'Array.from(buildHexLayout(' + list(19) + ', new Map()).values())')).slice(7);
  assert.equal(new Set(ring2.map((c) => c.q + ',' + c.r)).size, 12);
  assert.deepEqual(ring2.slice(0, 3), [{ q: 2, r: -2, ring: 2 }, { q: 1, r: -2, ring: 2 }, { q: 0, r: -2, ring: 2 }]);
  // Ordered by link count, ties in store order.
  const byLc = plain(run(ctx, 'Array.from(buildHexLayout([{id:"a"},{id:"b"},{id:"c"}], new Map([["a",1],["b",5],["c",1]])).keys())'));
  assert.deepEqual(byLc, ['b', 'a', 'c']);

  const rad = plain(run(ctx, 'Array.from(buildRadialLayout(' + list(10) + ', new Map()).values())'));
  assert.deepEqual(rad.map((p) => p.ring), [0, 1, 1, 1, 1, 1, 1, 1, 1, 2]);
  // Ring 1 is odd: turned by half a place; ring 2 even: its first note straight up.
  const a1 = Math.atan2(rad[1].r, rad[1].q);
  assert.ok(near(a1, -Math.PI / 2 + Math.PI / 8, 1e-12), 'ring 1 first angle ' + a1);
  assert.ok(near(rad[9].q, 0, 1e-9) && near(rad[9].r * 58, -2 * 162.4, 1e-9), 'ring 2 at the top');
  assert.ok(near(Math.hypot(rad[1].q, rad[1].r) * 58, 162.4, 1e-9));
  const big = plain(run(ctx, 'Array.from(buildRadialLayout(' + list(300) + ', new Map()).values())'));
  assert.deepEqual([big[224].ring, big[225].ring, big[225 + 63].ring, big[225 + 64].ring], [7, 8, 8, 9]);
});

test('positions: hex cell centres, radial world points', () => {
  const ctx = graphPage();
  for (let i = 0; i < 3; i++) live(ctx, 'n' + i, 'N' + i, { body: '[[N' + ((i + 1) % 3) + ']]' });
  build(ctx);
  const pos = ['n0', 'n1', 'n2'].map((id) => { const n = node(ctx, id); return [n.x, n.y, n.ring]; });
  assert.deepEqual(pos, [[0, 0, 0], [58 * (1 - 0.5), 58 * -1 * 0.866, 1], [58 * (0 - 0.5), 58 * -1 * 0.866, 1]]);
});

test('label footprints: cut by code points, inside or above the hexagon', () => {
  const ctx = graphPage();
  const cases = [
    ['', 'Untitled'],
    ['Sixteen chars ok', 'Sixteen chars ok'],
    ['Seventeen chars!!', 'Seventeen chars!…'.slice(0, 14) + '…'],
    ['😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀'],
    ['😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀😀😀😀😀…'],
  ];
  for (const [title, label] of cases) assert.equal(run(ctx, 'graphLabel(' + JSON.stringify(title) + ')'), label, title);
  // Against the plain cut by code points, over titles of letters, emoji and lone surrogates.
  const parts = ['a', 'Z', ' ', '😀', '\ud800', '\udc00', 'é', '\uff21'];
  let seed = 7;
  const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  for (let k = 0; k < 400; k++) {
    const title = Array.from({ length: 10 + Math.floor(rnd() * 12) }, () => parts[Math.floor(rnd() * parts.length)]).join('');
    const cps = Array.from(title);
    const want = cps.length > 16 ? cps.slice(0, 14).join('') + '…' : title;
    assert.equal(run(ctx, 'graphLabel(' + JSON.stringify(title) + ')'), want, JSON.stringify(title));
  }
  // r 36.4: font 14 px, "Ab" 14 wide < 58.2: inside. r 15.4: font 11 px, "Abcdef" 33 ≥ 24.6: above,
  // half width in 10 px Inter 15.
  assert.equal(run(ctx, 'labelFootprintRadius("Ab", 36.4)'), 36.4);
  assert.ok(near(run(ctx, 'labelFootprintRadius("Abcdef", 15.4)'), Math.sqrt(15 * 15 + (15.4 + 14) ** 2)));
  assert.equal(run(ctx, 'graphNodeFont(15.4, false)'), "11px 'Source Serif 4', Georgia, serif");
});

test('bad input is skipped or defaulted, never thrown', () => {
  const ctx = graphPage();
  live(ctx, 'a', 42, { body: ['[[B]]'], rels: [null, 'x', 7, { toId: {} }, { toId: 'b', kind: 5 }, { kind: 'ally' }], type: 'constructor' });
  live(ctx, 'b', 'B', { body: null, rels: { length: 2 }, type: 9 });
  ctx.notes.z = null;
  for (const layout of ['hex', 'radial', 'force', 'complete']) {
    build(ctx, { graphLayout: layout, showOrphans: true });
    run(ctx, 'physicsTick()');
  }
  assert.deepEqual(ids(ctx), ['a', 'b']);
  const a = node(ctx, 'a');
  assert.deepEqual([a.title, a.col, a.type], ['Untitled', '#A0886A', 'note']);
  assert.deepEqual(edgeList(ctx), [['a', 'b', 'rel', '#8a7aee', '5']]);
});

test('every note placed: the seed is skipped and no random number drawn', () => {
  const ctx = graphPage();
  for (let i = 0; i < 5; i++) live(ctx, 'n' + i, 'N' + i, { body: '[[N' + ((i + 1) % 5) + ']]' });
  build(ctx, { graphLayout: 'force' });
  run(ctx, 'var __draws = 0; var __r = Math.random; Math.random = function () { __draws++; return __r(); }');
  const before = plain(run(ctx, 'Array.from(simState)'));
  build(ctx);
  assert.equal(run(ctx, '__draws'), 0);
  assert.deepEqual(plain(run(ctx, 'Array.from(simState)')), before);
  // A new note seeds every given note again (kept as it is): randoms are drawn.
  live(ctx, 'n5', 'N5', { body: '[[N0]]' });
  build(ctx);
  assert.equal(run(ctx, '__draws'), 12);
  // Placed notes keep their positions; the new one has zero velocity.
  assert.deepEqual(plain(run(ctx, 'simState.get("n0")')), before[0][1]);
  assert.equal(run(ctx, 'alpha'), 1, 'a structural change wakes at full strength');
});

test('"<n> links out" is the size of the adj set (an empty note two others link to reads 0)', () => {
  const ctx = graphPage();
  live(ctx, 'a', 'A', { body: '[[C]]' });
  live(ctx, 'b', 'B', { body: '[[C]]' });
  live(ctx, 'c', 'C');
  build(ctx);
  run(ctx, 'selectNode("c")');
  assert.equal(run(ctx, 'document.getElementById("gmp-stats").textContent'), '0 links out · 2 backlinks');
  run(ctx, 'selectNode("a")');
  assert.equal(run(ctx, 'document.getElementById("gmp-stats").textContent'), '1 links out · 0 backlinks');
});

test('centreView without note nodes leaves the view; a fit below 0.2 is not pulled in by the wheel', () => {
  const ctx = graphPage();
  run(ctx, '_gW = 1280; _gH = 740; panX = 0; panY = 0; zoom = 1');
  build(ctx);
  assert.deepEqual(plain(run(ctx, '[panX, panY, zoom]')), [0, 0, 1]);
  run(ctx, 'panX = 10; panY = -4; zoom = 2; centreView()');
  assert.deepEqual(plain(run(ctx, '[panX, panY, zoom]')), [10, -4, 2]);
  const cases = [
    // [zoom, deltaY, want]
    [1, 100, 0.9], [1, -100, 1.1], [0.21, 100, 0.2], [3.9, -100, 4], [4, -100, 4], [0.2, 100, 0.2],
    [0.11, 100, 0.11], [0.11, -100, 0.121],
  ];
  for (const [z, dy, want] of cases) assert.ok(near(run(ctx, `graphWheelZoom(${z}, ${dy})`), want, 1e-12), `${z} ${dy}`);
});

test('hit test: topmost first, radius + 4, the dragged node skipped; what a drop may link to', () => {
  const ctx = graphPage();
  live(ctx, 'o', 'Open', { body: '[[P]] [[Q]] [[ ]]' });
  live(ctx, 'p', 'P', { body: '[[Q]]' });
  live(ctx, 'q', 'Q');
  live(ctx, 'blank', '   ', { body: '[[P]]' });
  ctx.active = 'o';
  build(ctx);
  // p is earlier in the order than q: put q on top of p and drop it there.
  run(ctx, 'var P = nodes.get("p"), Q = nodes.get("q"); Q.x = P.x + 1; Q.y = P.y;');
  assert.equal(run(ctx, 'hitTest({x: P.x + 1, y: P.y}).id'), 'q');
  assert.equal(run(ctx, 'hitTest({x: P.x + 1, y: P.y}, Q).id'), 'p');
  assert.equal(run(ctx, 'hitTest({x: P.x + P.r + 3.9, y: P.y}, Q) && "hit"'), 'hit');
  assert.equal(run(ctx, 'hitTest({x: 1e6, y: 0})'), null);
  const target = (expr) => run(ctx, 'var t = graphLinkTarget(' + expr + '); t && t.id');
  assert.equal(target('nodes.get("p")'), 'p');
  assert.equal(target('nodes.get("o")'), null, 'the open note itself');
  assert.equal(target('nodes.get("blank")'), null, 'a blank title');
  assert.equal(target('{id: "__ov__o", isOverflow: true}'), null, 'an overflow node');
  ctx.active = null;
  assert.equal(target('nodes.get("p")'), null, 'no open note');
});

test('selectNode: excerpt, link button, a gone note keeps the panel as it was', () => {
  const ctx = graphPage();
  live(ctx, 'o', 'Open', { body: '[[P]]' });
  live(ctx, 'p', 'P', { body: '# Head *bold* `code` [[x]] ' + 'y'.repeat(200) });
  live(ctx, 'b', ' ', { body: '#*_`[]', rels: [{ id: 'r', kind: 'ally', toId: 'o' }] });
  ctx.active = 'o';
  build(ctx);
  const text = (id) => run(ctx, 'document.getElementById("' + id + '").textContent');
  const linkShown = () => run(ctx, 'document.getElementById("gmp-link").style.display') !== 'none';
  run(ctx, 'selectNode("p")');
  assert.equal(text('gmp-excerpt'), (' Head bold code x ' + 'y'.repeat(200)).slice(0, 120));
  assert.equal(linkShown(), true);
  run(ctx, 'selectNode("o")');
  assert.equal(linkShown(), false, 'the open note');
  run(ctx, 'selectNode("b")');
  assert.deepEqual([text('gmp-title'), text('gmp-excerpt'), linkShown()], [' ', '(empty)', false]);
  delete ctx.notes.p;
  run(ctx, 'selectNode("p")');
  assert.equal(run(ctx, 'selId'), 'p');
  assert.equal(text('gmp-excerpt'), '(empty)');
});

test('local graph neighbours: links in body order, then relationships, then inbound in store order', () => {
  const ctx = graphPage();
  live(ctx, 'x', 'X', { body: '[[C]] [[missing]] [[c]] [[X]] [[B]]', rels: [{ id: 'r', kind: 'ally', toId: 'd' }, { id: 'r2', kind: 'ally', toId: 'b' }, { kind: 'x', toId: 'x' }] });
  live(ctx, 'b', 'B');
  live(ctx, 'c', 'C', { body: '[[X]]' });
  live(ctx, 'd', 'D');
  live(ctx, 'e', 'E', { rels: [{ id: 'r3', kind: 'nemesis', toId: 'x' }, null] });
  live(ctx, 'f', 'F', { body: 'see [[x]]' });
  // Both links and relates here: one neighbour.
  live(ctx, 'g', 'G', { body: '[[X]]', rels: [{ id: 'r4', kind: 'ally', toId: 'x' }] });
  live(ctx, 'lone', 'Lone', { body: '# A heading\n## And another' });
  const nb = plain(run(ctx, 'var __nb = computeLocalNeighbors("x"); [__nb.outbound.map(n => n.id), __nb.inbound.map(n => n.id)]'));
  assert.deepEqual(nb, [['c', 'b', 'd'], ['e', 'f', 'g']]);
  assert.equal(run(ctx, '_localNeighbours("x", 10).count'), 6);
  // A note with headings and no links at all: the panel draws and says so.
  ctx.active = 'lone';
  run(ctx, 'drawRight()');
  const box = run(ctx, 'document.getElementById("rp-graph")');
  // (The stand-in DOM keeps children that textContent = '' would remove: read the last.)
  assert.equal(box.children[box.children.length - 1].textContent, 'No connections yet');
});

// What a build made, as plain data: the connections, every node's counts and targets, the edges.
function picture(ctx) {
  return plain(run(ctx, `({
    adj: Array.from(adj, ([k, s]) => [k, Array.from(s)]),
    inbound: Array.from(inbound),
    nodes: Array.from(nodes.values(), (n) => [n.id, n.lc, n.isOrphan, n.isHub, n.r, n.outlinks, n.overflowIds, n.x, n.y]),
    edges: edges.map((e) => [e.a, e.b, e.col, e.dashed, e.label])
  })`));
}

test('a rebuild after any change to the notes draws what a build from nothing draws', () => {
  const ctx = graphPage();
  linkedVault(ctx, 60);
  live(ctx, 'r', 'Rel', { rels: [{ id: 'x1', kind: 'ally', toId: 'n1' }, { id: 'x2', kind: 'rival', toId: 'n2' }] });
  run(ctx, 'showOrphans = true');
  build(ctx);
  const n = (id) => ctx.notes[id];
  // Changes as the page makes them (modelChanged where a save would move it) and behind its back.
  const changes = [
    ['a body edited in place', () => { n('n5').body += ' and [[Rel]]'; }],
    ['a link removed', () => { n('n7').body = 'nothing'; }],
    ['a relationship kind changed in place', () => { n('r').rels[0].kind = 'mentor'; }],
    ['a relationship target changed in place', () => { n('r').rels[1].toId = 'n3'; }],
    ['a relationship added to the same list', () => { n('r').rels.push({ id: 'x3', kind: 'friend', toId: 'n4' }); }],
    ['a relationship entry replaced by junk', () => { n('r').rels[2] = 'junk'; }],
    ['a title renamed', () => { n('n0').title = 'Renamed'; run(ctx, 'modelChanged()'); }],
    ['a note added', () => { live(ctx, 'new', 'New', { body: '[[Note 1]] [[Note 1]]' }); }],
    ['a note removed', () => { delete ctx.notes.n9; }],
    ['a note emptied to null', () => { ctx.notes.n10 = null; }],
    ['a note object replaced', () => { ctx.notes.n11 = { ...n('n11'), body: '[[Note 12]]' }; }],
    ['the store replaced by copies', () => {
      const fresh = Object.create(null);
      for (const id of Object.keys(ctx.notes)) fresh[id] = ctx.notes[id] && { ...ctx.notes[id] };
      ctx.notes = fresh;
    }],
    ['nothing', () => {}],
  ];
  for (const [what, change] of changes) {
    change();
    build(ctx);
    const rebuilt = picture(ctx);
    run(ctx, '_graphConn = null; _graphLinkCache = new Map()');
    build(ctx);
    assert.deepEqual(rebuilt, picture(ctx), what);
  }
});

test('bodies are read once: by the index, not again by the graph, and again only where one changed', () => {
  const ctx = graphPage();
  linkedVault(ctx, 40);
  run(ctx, 'var __scans = 0; var __scan = scanWikilinks; scanWikilinks = function (t, fn) { __scans++; return __scan(t, fn); }');
  build(ctx);
  assert.equal(run(ctx, '__scans'), 40, 'the first build');
  for (const settings of [{ graphLayout: 'radial' }, { showOrphans: true }, { typeFilter: 'note' }, { graphLayout: 'force' }]) {
    run(ctx, '__scans = 0');
    build(ctx, settings);
    assert.equal(run(ctx, '__scans'), 0, JSON.stringify(settings));
  }
  ctx.notes.n4.body = 'now [[Note 5]]';
  run(ctx, 'modelChanged(); __scans = 0');
  build(ctx);
  assert.equal(run(ctx, '__scans'), 1, 'an edit after a save');
  ctx.notes.n3.body = 'now [[Note 4]]';
  run(ctx, '__scans = 0');
  build(ctx);
  assert.equal(run(ctx, '__scans'), 1, 'an edit the index has not heard of');
});

// A 2d context that counts its calls and keeps the texts drawn.
function recordingContext(ctx) {
  run(ctx, `var __calls = {}, __texts = [];
    var __rec = new Proxy({}, {
      get(t, k) {
        if (k in t) return t[k];
        if (k === 'createRadialGradient') return function () { return { addColorStop() {} }; };
        return function (a) { __calls[k] = (__calls[k] || 0) + 1; if (k === 'fillText') __texts.push(a); };
      },
      set(t, k, v) { t[k] = v; return true; },
    });
    _gCtx = __rec; _gW = 1280; _gH = 740; _gDpr = 1;
    var __mk = document.createElement;
    document.createElement = function (t) { var e = __mk.call(document, t); if (t === 'canvas') e.getContext = function () { return __rec; }; return e; };`);
}

test('a far view of many notes: tiny nodes filled one path per colour, no labels too small to read', () => {
  const ctx = graphPage();
  linkedVault(ctx, 2000);
  recordingContext(ctx);
  run(ctx, 'graphLayout = "hex"; showOrphans = true; buildGraph();');
  const drawAt = (z, sel) => plain(run(ctx, `(function () {
    zoom = ${z}; selId = ${JSON.stringify(sel)}; panX = _gW / 2; panY = _gH / 2;
    __calls = {}; __texts = []; draw();
    var shown = 0; nodes.forEach(function (n) { if (Math.abs(n.x * zoom) < _gW / 2 && Math.abs(n.y * zoom) < _gH / 2) shown++; });
    return { fill: __calls.fill || 0, curves: __calls.quadraticCurveTo || 0, texts: __texts.slice(), shown: shown };
  })()`));
  const far = drawAt(0.1, null);
  assert.ok(far.shown > 1500, String(far.shown));
  assert.deepEqual(far.texts, []);
  assert.ok(far.fill <= 12, 'fills: ' + far.fill);
  assert.equal(far.curves, 0, 'edges whose bend is under a pixel are straight lines');
  // Selected, its own label still shows; its neighbours keep their shape, not their labels.
  const sel = drawAt(0.1, 'n5');
  assert.ok(sel.texts.includes('Note 5'), JSON.stringify(sel.texts));
  assert.ok(sel.texts.length <= 3, JSON.stringify(sel.texts));
  // Near enough to read: every shown note has its label.
  const near = drawAt(0.5, null);
  assert.ok(near.texts.length >= near.shown - 1 && near.texts.length > 100, near.texts.length + ' of ' + near.shown);
  assert.ok(near.curves > 100, String(near.curves));
});

// Pictures in pieces on an engine that rasterises a task's drawing when the task ends, where the
// piece's clock cannot see it (Chromium), and on one that rasterises as it draws. The page's clock
// is the test's: every call on the canvas costs drawing time, and the deferred engine owes time
// for the device pixels its lines cover, paid before the next timer runs.
test('pictures in pieces: the raster an engine leaves for after the task counts in the piece', async () => {
  for (const deferred of [true, false]) {
    const ctx = graphPage();
    linkedVault(ctx, 2000);
    run(ctx, `var __clock = 1000, __owed = 0, __at = null, __deferred = ${deferred};
      graphNow = function () { return __clock; };
      var __st = setTimeout;
      setTimeout = function (fn, ms) { return __st(function () { __clock += __owed; __owed = 0; fn(); }, ms); };
      requestAnimationFrame = function (fn) { return setTimeout(function () { fn(__clock); }, 0); };
      var __line = function (x, y) { if (__at) { var d = Math.hypot(x - __at[0], y - __at[1]) * zoom; if (__deferred) __owed += 1e-4 * d; else __clock += 1e-4 * d; } __at = [x, y]; };
      var __rec = new Proxy({}, {
        get(t, k) {
          if (k in t) return t[k];
          return function (x, y) {
            __clock += 0.002;
            if (k === 'moveTo') __at = [x, y];
            else if (k === 'lineTo') __line(x, y);
            else if (k === 'quadraticCurveTo') __line(arguments[2], arguments[3]);
            return k === 'createRadialGradient' || k === 'createLinearGradient' ? { addColorStop() {} } : undefined;
          };
        },
        set(t, k, v) { t[k] = v; return true; },
      });
      _gCtx = __rec; _gCanvas = { width: 1280, height: 740 }; _gW = 1280; _gH = 740; _gDpr = 1;
      var __mk = document.createElement;
      document.createElement = function (t) { var e = __mk.call(document, t); if (t === 'canvas') e.getContext = function () { return __rec; }; return e; };
      document.getElementById('graph-ov').classList.add('open');
      graphLayout = 'hex'; buildGraph(); zoom = 0.4; panX = _gW / 2; panY = _gH / 2;
      var __pieces = [];
      var __sd = _sceneDrawer;
      _sceneDrawer = function () {
        var d = __sd.apply(this, arguments), r = d.run;
        d.run = function (deadline) { var t = __clock, whole = r.call(d, deadline); __pieces.push({ js: __clock - t, owed: __owed, whole: whole }); return whole; };
        return d;
      };`);
    const picture = () => run(ctx, `new Promise(function (res) {
      var real = graphPictureShown; graphPictureShown = function () { graphPictureShown = real; res(); };
      __pieces = []; markGraph(); startLoop(); })`);
    const budget = run(ctx, 'GRAPH_PIECE_MS');
    try {
      for (let k = 0; k < 4; k++) {
        await picture();
        const pieces = plain(run(ctx, '__pieces'));
        const cost = pieces.map((p) => p.js + p.owed);
        const label = `${deferred ? 'deferred' : 'as it draws'}, picture ${k}: ${JSON.stringify(cost.map((c) => +c.toFixed(1)))}`;
        assert.ok(pieces.length >= 3, label);
        // Whatever the rate guessed before a piece was timed, from the second picture on every
        // piece and the raster it leaves end within the piece time, give or take a run of lines.
        if (k >= 1) assert.ok(Math.max(...cost) <= budget * 1.3, label);
        // Once learnt, an engine that owes nothing gets whole pieces, none cut for a raster it does
        // not leave (all but a picture's last).
        if (!deferred && k >= 2) assert.ok(Math.min(...cost.slice(0, -1)) >= budget * 0.9, label);
        if (deferred) assert.ok(Math.max(...cost) > 0 && pieces.some((p) => p.owed > budget / 4), label);
      }
    } finally {
      run(ctx, 'cancelAnimationFrame(_gRaf); _gRaf = 0; _gPieces = null');
    }
  }
});
