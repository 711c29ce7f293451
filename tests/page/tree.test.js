'use strict';
// The relationship tree's layout in node: exact positions, generations, widths, couples, the
// gender guess, connectors, legend and title, canvas growth, snap, hexagons, hostile ids and
// walks that must neither recurse nor fail on cycles.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

function treePage() {
  const ctx = loadPage();
  ctx.save = () => {};
  ctx.redraw = () => {};
  return ctx;
}

// People: [id, title, type]; rels: [from, kind, to] added with their inverses.
function family(ctx, people, rels = []) {
  for (const [id, title, type] of people) {
    run(ctx, `notes[${JSON.stringify(id)}] = { id: ${JSON.stringify(id)}, title: ${JSON.stringify(title)}, type: ${JSON.stringify(type || 'character')},
      body: '', tags: [], fields: [], rels: [], folder: '', createdAt: 1, updatedAt: 1 }`);
  }
  for (const [a, kind, b] of rels) ctx.addRel(a, kind, b);
}

function render(ctx, root, setup = '') {
  run(ctx, `treeRoot = ${JSON.stringify(root)}; ${setup}; renderTree()`);
  return {
    pos: plain(run(ctx, '_lastTreePos')),
    gen: plain(run(ctx, '_lastTreeGenOf')),
    svg: ctx.document.getElementById('tree-svg'),
    markup: ctx.document.getElementById('tree-svg').innerHTML,
  };
}

const size = (r) => [Number(r.svg.getAttribute('width')), Number(r.svg.getAttribute('height'))];
const centres = (r, ids) => ids.map((id) => [r.pos[id].cx, r.pos[id].y]);
const greyLines = (markup) => (markup.match(/<line [^>]*stroke="#bbb"/g) || []).length;
const greyCurves = (markup) => (markup.match(/<path d="M[^"]*"[^>]*stroke="#bbb"/g) || []).length;

test('a root alone: one box centred in a 900 px canvas on the first row, with the star badge', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Ann']]);
  const r = render(ctx, 'a');
  assert.deepEqual(r.pos.a, { x: 380, y: 90, cx: 450, cy: 116 });
  assert.deepEqual(size(r), [900, 600]);
  assert.equal((r.markup.match(/★/g) || []).length, 1);
  assert.match(r.markup, /<rect class="tree-box" x="380" y="90" width="140" height="52" rx="8" fill="rgba\(224,157,42,.18\)" stroke="#E09D2A" stroke-width="2.5"/);
  assert.equal(ctx.document.getElementById('tree-title-input').value, 'Ann — Family Tree');
  assert.equal(ctx.document.getElementById('tree-title-input').placeholder, 'Ann — Family Tree');
});

test('no root, or a root that is gone: the prompt, the default title, no boxes', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Ann']]);
  for (const root of [null, 'missing']) {
    const r = render(ctx, root);
    assert.deepEqual(size(r), [600, 300]);
    assert.match(r.markup, /<text x="300" y="150"[^>]*font-size="16"[^>]*fill="rgba\(224,157,42,0.5\)">Use the sidebar to create your first person<\/text>/);
    assert.deepEqual(r.pos, {});
    assert.equal(ctx.document.getElementById('tree-title-input').value, 'Family Tree');
  }
});

test('parents above, children below, the only spouse 162 px right; a lady partner stands right', () => {
  const cases = [
    // name, people, rels, expected [cx, top] per id
    ['parent', [['a', 'Ann'], ['p', 'Pa']], [['a', 'parent', 'p']], { p: [450, 90], a: [450, 232] }],
    ['child', [['a', 'Ann'], ['c', 'Cy']], [['a', 'child', 'c']], { a: [450, 90], c: [450, 232] }],
    // A couple stands centred in its slot, the leader on the left.
    ['spouse', [['a', 'Al'], ['s', 'Sue']], [['a', 'spouse', 's']], { a: [369, 90], s: [531, 90] }],
    ['lady first', [['a', 'Lady Ann'], ['b', 'Bob']], [['a', 'spouse', 'b']], { b: [369, 90], a: [531, 90] }],
    ['ladybird is no word', [['a', 'Ladybird'], ['b', 'Bob']], [['a', 'spouse', 'b']], { a: [369, 90], b: [531, 90] }],
    ['both female: the first leads', [['a', 'Mrs. Ann'], ['b', 'Queen']], [['a', 'spouse', 'b']], { a: [369, 90], b: [531, 90] }],
    // Two children of one leaf each: widths 140 + 24 + 140 = 304, the root 632.
    ['widths', [['r', 'R'], ['c1', 'C1'], ['c2', 'C2'], ['g1', 'G1'], ['g2', 'G2'], ['g3', 'G3'], ['g4', 'G4']],
      [['r', 'child', 'c1'], ['r', 'child', 'c2'], ['c1', 'child', 'g1'], ['c1', 'child', 'g2'], ['c2', 'child', 'g3'], ['c2', 'child', 'g4']],
      { r: [450, 90], c1: [286, 232], c2: [614, 232], g1: [204, 374], g2: [368, 374], g3: [532, 374], g4: [696, 374] }],
  ];
  for (const [name, people, rels, want] of cases) {
    const ctx = treePage();
    family(ctx, people, rels);
    const r = render(ctx, people[0][0]);
    const got = Object.fromEntries(Object.keys(want).map((id) => [id, [r.pos[id].cx, r.pos[id].y]]));
    assert.deepEqual(got, want, name);
    assert.equal(Object.keys(r.pos).length, people.length, name);
  }
});

test('generations, a couple\'s shared children under their midpoint, and the primary partner', () => {
  const ctx = treePage();
  // m has two wives; the second shares both children, so she is the primary partner.
  family(ctx, [['m', 'Max'], ['w1', 'Wen'], ['w2', 'Wil'], ['k1', 'K1'], ['k2', 'K2'], ['gp', 'Gramps']],
    [['m', 'spouse', 'w1'], ['m', 'spouse', 'w2'], ['m', 'child', 'k1'], ['m', 'child', 'k2'], ['w2', 'child', 'k1'], ['w2', 'child', 'k2'],
      ['m', 'parent', 'gp']]);
  const r = render(ctx, 'k1');
  assert.deepEqual(r.gen, { k1: 2, m: 1, w2: 1, k2: 2, w1: 1, gp: 0 });
  // Roots in reached order: w2 (m's primary partner, placed beside him: no unit of its own), w1
  // (leader m again: skipped), gp.
  assert.equal(r.pos.w2.y, 232);
  assert.equal(r.pos.w2.cx, r.pos.m.cx + 162);
  const mid = (r.pos.m.cx + r.pos.w2.cx) / 2;
  assert.equal((r.pos.k1.cx + r.pos.k2.cx) / 2, mid);
  assert.equal(r.pos.k2.cx - r.pos.k1.cx, 164);
  // w1 is placed by no unit: the extra row 213 px below the lowest generation's row.
  assert.equal(r.pos.w1.y, 90 + 2 * 142 + 213);
  assert.equal(r.pos.w1.x, 380);
});

test('a second partner goes to the row 213 px below; an extra person is one more unit on the root\'s row', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Al'], ['s1', 'Sue'], ['s2', 'Sal'], ['x', 'Xe']], [['a', 'spouse', 's1'], ['a', 'spouse', 's2']]);
  const r = render(ctx, 'a', 'treeExtraNodes = ["x"]');
  // Units: a (302 wide) and x (140), 24 apart: total 466 centred in 900; a and s1 centred in a's slot.
  assert.deepEqual(centres(r, ['a', 's1', 'x', 's2']), [[287, 90], [449, 90], [613, 90], [450, 303]]);
});

test('a hidden group leaves its people out; filters do not touch the legend', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Ann'], ['f', 'Fay'], ['m', 'Moe'], ['p', 'Pa']], [['a', 'friend', 'f'], ['a', 'mentor', 'm'], ['a', 'parent', 'p']]);
  let r = render(ctx, 'a');
  assert.deepEqual(Object.keys(r.pos).sort(), ['a', 'f', 'm', 'p']);
  // The stand-in element keeps its children: start the legend afresh as a real one would.
  ctx.document.getElementById('tree-legend').children = [];
  r = render(ctx, 'a', 'treeFilters.delete("social")');
  assert.deepEqual(Object.keys(r.pos).sort(), ['a', 'm', 'p']);
  const legend = ctx.document.getElementById('tree-legend').children;
  assert.deepEqual(legend.map((c) => c.textContent), ['Social', ' · ', 'Professional', ' · ', 'Family']);
  assert.equal(legend[0].style.color, '#6a9aee');
});

test('connectors per family: bars and drops, one stem for a centred only child, curves when dragged out of order', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Al'], ['s', 'Sue'], ['k1', 'K1'], ['k2', 'K2']],
    [['a', 'spouse', 's'], ['a', 'child', 'k1'], ['s', 'child', 'k1'], ['a', 'child', 'k2'], ['s', 'child', 'k2']]);
  let r = render(ctx, 'a');
  // Stem, bar, two drops: once for the family, not once per parent.
  assert.equal(greyLines(r.markup), 4);
  const midX = (r.pos.a.cx + r.pos.s.cx) / 2, barY = 142 + 0.4 * 90;
  assert.match(r.markup, new RegExp(`<line x1="${midX}" y1="116" x2="${midX}" y2="${barY}" stroke="#bbb"`));
  assert.match(r.markup, /<line x1="[\d.]+" y1="116" x2="[\d.]+" y2="116" stroke="#E09D2A" stroke-width="1.5" stroke-dasharray="5 3" opacity="0.75"/);
  // A child dragged above the parents: one curve per child instead.
  r = render(ctx, 'a', 'nodeDragOffsets.k1 = { dx: 0, dy: -200 }');
  assert.equal(greyLines(r.markup), 0);
  assert.equal(greyCurves(r.markup), 2);
  assert.equal(r.pos.k1.y, 32);

  const one = treePage();
  family(one, [['a', 'Al'], ['c', 'Cy']], [['a', 'child', 'c']]);
  assert.equal(greyLines(render(one, 'a').markup), 2);
  // Off-centre by more than 5 px: a short bar joins in.
  assert.equal(greyLines(render(one, 'a', 'nodeDragOffsets.c = { dx: 40, dy: 0 }').markup), 3);
});

// The grey stems: vertical lines that start at a box's centre height, as [x, from y].
const stems = (markup) => [...markup.matchAll(/<line x1="([\d.-]+)" y1="([\d.-]+)" x2="([\d.-]+)" y2="[\d.-]+" stroke="#bbb"/g)]
  .filter((m) => m[1] === m[3] && (Number(m[2]) - 26 - 90) % 142 === 0).map((m) => [Number(m[1]), Number(m[2])]);
// No two boxes of one row overlap or touch closer than the gap between partners.
function noOverlaps(r) {
  const boxes = Object.entries(r.pos);
  for (const [a, p] of boxes) {
    for (const [b, q] of boxes) {
      if (a < b && p.y === q.y) assert.ok(Math.abs(p.cx - q.cx) >= 140 + 22, a + ' and ' + b + ' overlap: ' + p.cx + ', ' + q.cx);
    }
  }
}

test('a child of one parent hangs from that parent\'s box; only the couple\'s own children hang from its bar', () => {
  const cases = [
    // name, rels besides a spouse s, expected order of the children's row, the stems as [whose box] lists
    ['one child of a only', [['a', 'child', 'c']], ['c'], [['a']]],
    ['one child of both', [['a', 'child', 'k'], ['s', 'child', 'k']], ['k'], [['a', 's']]],
    ['each kind', [['a', 'child', 'c'], ['a', 'child', 'k1'], ['s', 'child', 'k1'], ['s', 'child', 'd'], ['a', 'child', 'k2'], ['s', 'child', 'k2']],
      ['c', 'k1', 'k2', 'd'], [['a', 's'], ['a'], ['s']]],
  ];
  for (const [name, rels, row, from] of cases) {
    const ctx = treePage();
    const kids = [...new Set(rels.map((x) => x[2]))];
    family(ctx, [['a', 'Aldric'], ['s', 'Sera'], ...kids.map((k) => [k, k.toUpperCase()])], [['a', 'spouse', 's'], ...rels]);
    const r = render(ctx, 'a');
    noOverlaps(r);
    assert.deepEqual([...row].sort((x, y) => r.pos[x].cx - r.pos[y].cx), row, name + ': the children\'s order');
    const mid = (r.pos.a.cx + r.pos.s.cx) / 2;
    const at = (who) => who.length === 2 ? mid : r.pos[who[0]].cx;
    assert.deepEqual(stems(r.markup).map((p) => p[0]).sort(), from.map(at).sort(), name + ': the stems');
    if (name === 'one child of a only') assert.equal(r.pos.c.cx, r.pos.a.cx, 'under its parent, where the slot leaves room');
    if (name !== 'one child of a only') {
      const both = row.filter((k) => k.startsWith('k'));
      assert.equal((r.pos[both[0]].cx + r.pos[both[both.length - 1]].cx) / 2, mid, name + ': the shared children centred under the couple');
    }
  }
});

test('three generations: a couple centred over its children, a sibling under the parents, no box over another', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Aldric'], ['p1', 'Pell'], ['p2', 'Lady Pru'], ['s', 'Sera'], ['c', 'Cole'], ['b', 'Bran']],
    [['a', 'parent', 'p1'], ['a', 'parent', 'p2'], ['p1', 'spouse', 'p2'], ['a', 'spouse', 's'], ['a', 'child', 'c'],
      ['b', 'parent', 'p1'], ['b', 'parent', 'p2'], ['a', 'sibling', 'b']]);
  const r = render(ctx, 'a');
  noOverlaps(r);
  assert.deepEqual(['p1', 'p2', 'a', 's', 'b', 'c'].map((id) => r.pos[id].y), [90, 90, 232, 232, 232, 374]);
  const parents = (r.pos.p1.cx + r.pos.p2.cx) / 2;
  assert.equal((r.pos.a.cx + r.pos.b.cx) / 2, parents, 'the parents over their two children');
  assert.equal(r.pos.s.cx, r.pos.a.cx + 162);
  assert.equal(r.pos.c.cx, r.pos.a.cx, 'a child of Aldric only stands under him');
  // Siblings who hang from one parents' bar need no line of their own, which would run behind Sera.
  assert.equal((r.markup.match(/stroke="#7aaa6a"/g) || []).length, 0);
  // The whole tree is centred in the canvas: no slot stands empty for the spouse.
  const xs = Object.values(r.pos).map((p) => p.cx);
  assert.equal((Math.min(...xs) + Math.max(...xs)) / 2, 450);
});

test('other kinds draw labelled curves, one per kind; siblings far apart draw no line', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Ann'], ['b', 'Bea'], ['c', 'Cal']], [['a', 'mentor', 'b'], ['b', 'mentor', 'a'], ['a', 'sibling', 'c']]);
  let r = render(ctx, 'a');
  const labels = [...r.markup.matchAll(/font-size="9" fill="#8a7aee">([^<]*)<\/text>/g)].map((m) => m[1]).sort();
  assert.deepEqual(labels, ['Mentor', 'Student']);
  assert.equal((r.markup.match(/stroke="#7aaa6a" stroke-width="1.5" stroke-dasharray="5 3"/g) || []).length, 1);
  r = render(ctx, 'a', 'nodeDragOffsets.c = { dx: 3001, dy: 0 }');
  assert.equal((r.markup.match(/stroke="#7aaa6a" stroke-width="1.5" stroke-dasharray="5 3"/g) || []).length, 0);
});

test('the gender guess: types and whole words only', () => {
  const ctx = treePage();
  const cases = [
    [{ type: 'Queen', title: 'X' }, true], [{ type: 'goddess', title: '' }, true], [{ type: 'character', title: 'Ms Jones' }, true],
    [{ type: 'character', title: 'the countess of X' }, true], [{ type: 'character', title: 'Dame-Edna' }, true],
    [{ type: 'character', title: 'Msgr. Kelly' }, false], [{ type: 'character', title: 'Queensland' }, false],
    [{ type: 'character', title: 'Princessa' }, false], [{ type: 'kingdom', title: 'Lord Bob' }, false], [{ type: null, title: null }, false],
  ];
  for (const [note, want] of cases) assert.equal(ctx.treeIsFemale(note), want, JSON.stringify(note));
});

test('boxes dragged above or left of the origin enlarge the canvas; the pan and zoom go on the view group', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Ann']]);
  const r = render(ctx, 'a', 'nodeDragOffsets.a = { dx: -500, dy: -300 }; treeZoom = 2; treePanX = 10; treePanY = -5');
  assert.deepEqual(r.pos.a, { x: -120, y: -210, cx: -50, cy: -184 });
  // Left: -120 - 80 = -200 to 900; top: -210 - 80 = -290 to 600.
  assert.deepEqual(size(r), [1100, 890]);
  assert.match(r.markup, /<\/defs><g id="tree-vp" transform="scale\(2\) translate\(10,-5\)"><rect x="-50000" y="-50000" width="100000" height="100000" fill="url\(#tree-hex\)"\/>/);
});

test('snap to generation: 0, 100, 300 become 0, 168, 368; vertical offsets cleared; earlier offsets kept in the sum', () => {
  const ctx = treePage();
  run(ctx, `
    _lastTreePos = Object.create(null); _lastTreeGenOf = Object.create(null);
    [['a', 0], ['b', 100], ['c', 300], ['d', 50]].forEach(function (p) { _lastTreePos[p[0]] = { x: p[1] - 70, y: 0, cx: p[1], cy: 26 }; });
    _lastTreeGenOf.a = 0; _lastTreeGenOf.b = 0; _lastTreeGenOf.c = 0; _lastTreeGenOf.d = 1;
    nodeDragOffsets.c = { dx: 10, dy: 40 }; nodeDragOffsets.d = { dx: 5, dy: -7 };
    renderTree = function () {};
    treeSnapToGeneration();`);
  assert.deepEqual(plain(run(ctx, 'nodeDragOffsets')), { b: { dx: 68, dy: 0 }, c: { dx: 78, dy: 0 }, d: { dx: 5, dy: 0 } });
});

test('hexPts: a flat-topped hexagon, vertices every 60 degrees from 0', () => {
  const ctx = treePage();
  const pts = ctx.hexPts(100, 50, 10).split(' ').map((p) => p.split(',').map(Number));
  const h = Math.round(10 * Math.sin(Math.PI / 3) * 100) / 100;
  assert.deepEqual(pts, [[110, 50], [105, 50 + h], [95, 50 + h], [90, 50], [95, 50 - h], [105, 50 - h]]);
});

test('ids are text: "__proto__" and "constructor" are people, type constructor draws as Note, markup escaped and cut', () => {
  const ctx = treePage();
  family(ctx, [['__proto__', '<b>Proto</b> & "co" \'x\'', 'constructor'], ['constructor', 'Con', 'character'], ['hasOwnProperty', 'H', 'toString']],
    [['__proto__', 'child', 'constructor'], ['__proto__', 'ally', 'hasOwnProperty']]);
  const r = render(ctx, '__proto__', 'nodeDragOffsets["__proto__"] = { dx: 7, dy: 0 }');
  assert.deepEqual(Object.keys(r.pos).sort(), ['__proto__', 'constructor', 'hasOwnProperty']);
  // Two units (the ally is a root of its own): 298 + 70, plus the offset.
  assert.equal(r.pos.__proto__.cx, 375);
  assert.equal(r.gen.constructor, 1);
  assert.match(r.markup, /data-id="__proto__"/);
  // Cut to 16 code points, then escaped.
  assert.match(r.markup, />&lt;b&gt;Proto&lt;\/b&gt; &amp; &quot;<\/text>/);
  assert.doesNotMatch(r.markup, /<b>/);
  const types = [...r.markup.matchAll(/class="tree-type"[^>]*>([^<]*)</g)].map((m) => m[1]);
  assert.deepEqual(types, ['Note', 'Character', 'Note']);
  assert.equal(run(ctx, 'Object.getPrototypeOf(nodeDragOffsets)'), null);
  assert.equal(run(ctx, 'Object.getPrototypeOf(_lastTreePos)'), null);
});

test('titles are cut at 16 code points, so an emoji at the cut stays whole', () => {
  const ctx = treePage();
  assert.equal(ctx.treeCutTitle('😀'.repeat(20)), '😀'.repeat(16));
  assert.equal(ctx.treeCutTitle('abcdefghijklmno😀z'), 'abcdefghijklmno😀');
  assert.equal(ctx.treeCutTitle(''), 'Untitled');
  assert.equal(ctx.treeCutTitle(undefined), 'Untitled');
});

test('cycles render: a ring of three, two people each other\'s parent, a note related to itself', () => {
  const cases = [
    ['ring', [['a', 'A'], ['b', 'B'], ['c', 'C']], [['a', 'parent', 'b'], ['b', 'parent', 'c'], ['c', 'parent', 'a']]],
    ['pair', [['a', 'A'], ['b', 'B']], [['a', 'parent', 'b'], ['b', 'parent', 'a']]],
  ];
  for (const [name, people, rels] of cases) {
    const ctx = treePage();
    family(ctx, people, rels);
    const r = render(ctx, 'a');
    assert.equal(Object.keys(r.pos).length, people.length, name);
    for (const id of Object.keys(r.pos)) assert.ok(Number.isFinite(r.pos[id].cx) && Number.isFinite(r.pos[id].y), name);
  }
  const self = treePage();
  family(self, [['a', 'A'], ['b', 'B']], [['a', 'child', 'b']]);
  // addRel refuses a self relationship: a hand-edited file has one.
  run(self, 'notes.a.rels.push({ id: "s1", toId: "a", kind: "parent" }, { id: "s2", toId: "a", kind: "spouse" }, { id: "s3", toId: "a", kind: "ally" })');
  const r = render(self, 'a');
  assert.deepEqual(centres(r, ['a', 'b']), [[450, 90], [450, 232]]);
  assert.doesNotMatch(r.markup, /Ally/);
});

test('a line of 10,000 people, each the parent of the next, is laid out without recursion', () => {
  const ctx = treePage();
  run(ctx, `for (var i = 0; i < 10000; i++) notes['p' + i] = { id: 'p' + i, title: 'P' + i, type: 'character', rels: [] };
    for (var i = 0; i < 9999; i++) { notes['p' + i].rels.push({ id: 'r' + i, toId: 'p' + (i + 1), kind: 'child' });
      notes['p' + (i + 1)].rels.push({ id: 'q' + i, toId: 'p' + i, kind: 'parent' }); }`);
  const r = render(ctx, 'p5000');
  assert.equal(Object.keys(r.pos).length, 10000);
  // Without a view to keep to, every box is drawn.
  assert.equal((run(ctx, 'treeLayout().markup').match(/class="tree-node"/g) || []).length, 10000);
  assert.equal(r.pos.p0.y, 90);
  assert.equal(r.pos.p9999.y, 90 + 9999 * 142);
  assert.equal(r.pos.p9999.cx, 450);
});

test('a tree of thousands draws the boxes and lines around the view, and what comes into view once panned there', () => {
  const ctx = treePage();
  run(ctx, `for (var i = 0; i < 10000; i++) notes['p' + i] = { id: 'p' + i, title: 'P' + i, type: 'character', rels: [] };
    for (var i = 0; i < 9999; i++) { notes['p' + i].rels.push({ id: 'r' + i, toId: 'p' + (i + 1), kind: 'child' });
      notes['p' + (i + 1)].rels.push({ id: 'q' + i, toId: 'p' + i, kind: 'parent' }); }
    innerWidth = 1200; innerHeight = 800;`);
  const drawnIds = (markup) => [...markup.matchAll(/class="tree-node" data-id="([^"]+)"/g)].map((m) => m[1]);
  let r = render(ctx, 'p0');
  // The view shows rows 0-5; one view more on each side is drawn: rows up to 800 * 2 px down.
  let ids = drawnIds(r.markup);
  assert.deepEqual(ids, Array.from({ length: ids.length }, (_, i) => 'p' + i));
  assert.ok(ids.length >= 6 && ids.length <= 20, ids.length);
  // Every stem and drop drawn belongs to a drawn family: 2 lines per parent with a drawn child.
  assert.ok(greyLines(r.markup) <= 2 * ids.length, greyLines(r.markup));
  assert.equal(run(ctx, 'treeViewLeftDrawn()'), false);
  // Panned to the far end of the line: that part is drawn, the top no longer.
  run(ctx, 'treePanY = -(90 + 9990 * 142)');
  assert.equal(run(ctx, 'treeViewLeftDrawn()'), true);
  r = render(ctx, 'p0');
  ids = drawnIds(r.markup);
  assert.ok(ids.includes('p9995') && !ids.includes('p0') && ids.length <= 30, ids.join());
  // The canvas keeps the size of the whole tree.
  assert.equal(size(r)[1], 10000 * 142 + 90);
});

test('the title field shows the registered name; an entry that is not an object with a text root is never matched', () => {
  const ctx = treePage();
  family(ctx, [['a', 'Ann']]);
  run(ctx, `familyTrees = Object.create(null); familyTrees.bad = { rootId: 5, name: 'Wrong' }; familyTrees.worse = 'a';
    familyTrees.t1 = { rootId: 'a', name: 'House of Ann' };`);
  render(ctx, 'a');
  assert.equal(ctx.document.getElementById('tree-title-input').value, 'House of Ann');
  run(ctx, 'familyTrees.t1.name = 7');
  render(ctx, 'a');
  assert.equal(ctx.document.getElementById('tree-title-input').value, 'Ann — Family Tree');
});

// Cases whose layouts were recorded before the layout could pause (tree_layout_cases.js).
const crypto = require('node:crypto');
const { CASES } = require('./tree_layout_cases.js');
const RECORDED = require('./fixtures/tree_layouts.json');

function casePage(c) {
  const ctx = treePage();
  ctx.__notes = c.notes();
  ctx.__view = c.view || null;
  const s = c.state || {};
  run(ctx, `for (const k in __notes) notes[k] = __notes[k]; treeRoot = ${JSON.stringify(c.root)};
    treeFilters = new Set(${JSON.stringify(s.filters || ['family', 'social', 'work', 'story'])});
    treeExtraNodes = ${JSON.stringify(s.extra || [])}; Object.assign(nodeDragOffsets, ${JSON.stringify(s.offsets || {})});`);
  return ctx;
}

// A layout as recorded: positions in full for small trees, digests of the rest.
function digest(l) {
  const sha = (x) => crypto.createHash('sha256').update(typeof x === 'string' ? x : JSON.stringify(x)).digest('hex');
  const pos = [...l.pos].map(([k, b]) => [k, b.x, b.y, b.cx, b.cy]);
  return { boxes: pos.length, width: l.width, height: l.height, drawn: plain(l.drawn),
    pos: pos.length <= 40 ? pos : sha(pos), gen: sha([...l.genOf]), markup: sha(l.markup) };
}

test('the layout, whole or paused after every step, gives exactly the recorded positions and markup', () => {
  for (const c of CASES) {
    const ctx = casePage(c);
    assert.deepEqual(digest(run(ctx, 'treeLayout(__view || undefined)')), RECORDED[c.name], c.name);
    // One person's work between pauses: every pause point is crossed, the state read afresh.
    const paused = run(ctx, `(() => { TREE_STEP_WORK = 1; const it = _treeLayoutSteps(__view || undefined); let s, n = 0;
      while (!(s = it.next()).done) n++; TREE_STEP_WORK = 256; return { lay: s.value, n }; })()`);
    assert.ok(paused.n >= Object.keys(ctx.__notes).length / 2, c.name + ': ' + paused.n + ' pauses');
    assert.deepEqual(digest(paused.lay), RECORDED[c.name], c.name + ', paused');
  }
});

test('a large tree opened is laid out over several turns and drawn as a whole render draws it; a change of the notes meanwhile starts it again', async () => {
  const c = CASES.find((x) => x.name.startsWith('chain of 3500'));
  const ctx = casePage(c);
  run(ctx, 'innerWidth = 1200; innerHeight = 800; renderTree(); treeSelectNode = () => {}');
  const whole = { markup: ctx.document.getElementById('tree-svg').innerHTML, pos: plain(run(ctx, '_lastTreePos')) };
  const turns = async () => {
    let n = 0;
    while (run(ctx, 'treeDrawPending()')) { n++; await new Promise((r) => setTimeout(r, 1)); }
    return n;
  };
  // Each turn does a few steps only; the canvas shows the tree of that root meanwhile.
  run(ctx, 'TREE_SLICE_MS = 0; renderTreeInSlices()');
  assert.equal(run(ctx, 'treeDrawPending()'), true);
  assert.ok(await turns() > 5);
  assert.ok(ctx.document.getElementById('tree-svg').innerHTML === whole.markup, 'the same markup as a whole render');
  assert.deepEqual(plain(run(ctx, '_lastTreePos')), whole.pos);
  // Another root: nothing of the old tree stays on the canvas while the new one is laid out.
  run(ctx, 'treeRoot = "p0"; renderTreeInSlices()');
  assert.equal(ctx.document.getElementById('tree-svg').innerHTML, '');
  await turns();
  assert.match(ctx.document.getElementById('tree-svg').innerHTML, /data-id="p0"/);
  // A note renamed half-way (and saved) is drawn with its new title: the layout started again.
  run(ctx, 'renderTreeInSlices()');
  await new Promise((r) => setTimeout(r, 1));
  assert.equal(run(ctx, 'treeDrawPending()'), true);
  run(ctx, 'notes.p1.title = "Renamed"; modelChanged()');
  await turns();
  assert.match(ctx.document.getElementById('tree-svg').innerHTML, />Renamed</);
  // A render meanwhile takes the slower one's place: the one cancelled draws nothing later.
  run(ctx, 'renderTreeInSlices(); treeRoot = "p1700"; renderTree()');
  assert.equal(run(ctx, 'treeDrawPending()'), false);
  const now = ctx.document.getElementById('tree-svg').innerHTML;
  assert.equal(run(ctx, '_treeShownRoot'), 'p1700');
  await new Promise((r) => setTimeout(r, 20));
  assert.ok(ctx.document.getElementById('tree-svg').innerHTML === now);
});
