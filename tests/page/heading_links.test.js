'use strict';
// Links that point into a note, "[[Note#Heading]]": they resolve to the note when no note has
// the whole target as its title, in every place that follows links, and keep their heading part
// when a rename writes them back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./harness.js');
const { graphPage, live, run } = require('./graph_fixtures.js');
const { loadRenderPage } = require('./render_harness');

// A vault of the shapes a real one has: heading links with and without a shown text, with blanks
// around the parts, to a note that is missing, and one whose whole target is a note's own title.
function vault() {
  const ctx = graphPage();
  run(ctx, 'save = function () { modelChanged(); }; redraw = function () {}; drawSidebar = function () {}');
  live(ctx, 'g', 'Graph view', { body: '# Show note graph\ntext' });
  live(ctx, 'c', 'C#');
  live(ctx, 'ab', 'A#b');
  live(ctx, 'a', 'A');
  live(ctx, 'src', 'Source', {
    body: 'See [[Graph view#Show note graph]] and [[ graph VIEW # Intro |the intro]], [[Nowhere#x]], [[A#b]], [[C#]], [[#Local]].',
  });
  return ctx;
}

test('a target resolves whole first, then by its part before the first "#"', () => {
  const ctx = vault();
  const cases = [
    // target, note id (null: none)
    ['Graph view#Show note graph', 'g'],
    [' graph VIEW # Intro ', 'g'],
    ['Graph view', 'g'],
    ['Graph view#', 'g'],
    ['A#b', 'ab'],          // a note has the whole target as its title
    ['A#c', 'a'],
    ['C#', 'c'],
    ['C##x', null],         // its part before the first "#" is "C", and no note is titled so
    ['Nowhere#x', null],
    ['#Local', null],
    ['Graph view#a#b', 'g'],
  ];
  for (const [target, want] of cases) {
    const got = run(ctx, 'resolveLink(' + JSON.stringify(target) + ', tidx())');
    assert.equal(got === undefined ? null : got, want, target);
  }
  const heads = [['Graph view#Show note graph', 'Show note graph'], ['X# a b ', 'a b'], ['X', ''], ['X#', ''], ['X#a#b', 'a#b']];
  for (const [t, want] of heads) assert.equal(run(ctx, 'linkHeading(' + JSON.stringify(t) + ')'), want, t);
});

test('every place that follows links follows heading links', () => {
  const ctx = vault();
  ctx.active = 'src';
  // The right panel's outgoing links.
  run(ctx, 'drawOutgoing(notes.src)');
  const rows = ctx.document.getElementById('rp-out').children.map((r) => r.children.map((c) => c.textContent).join(''));
  assert.deepEqual(rows, ['Graph view#Show note graph', 'the intro', 'Nowhere#x (missing)', 'A#b', 'C#', '#Local (missing)']);
  // Backlinks: "A#b" is a note of its own, so A has none.
  const back = (id) => plain(run(ctx, 'backlinkNotes(notes[' + JSON.stringify(id) + ']).map(n => n.id)'));
  assert.deepEqual([back('g'), back('ab'), back('a'), back('c')], [['src'], ['src'], [], ['src']]);
  // The graph and the local graph.
  run(ctx, 'showOrphans = true; buildGraph()');
  assert.deepEqual(plain(run(ctx, 'Array.from(adj.get("src"))')), ['g', 'ab', 'c']);
  assert.equal(plain(run(ctx, 'inbound.get("g")')), 2);
  const nb = plain(run(ctx, 'var __nb = computeLocalNeighbors("src"); __nb.outbound.map(n => n.id)'));
  assert.deepEqual(nb, ['g', 'ab', 'c']);
  assert.deepEqual(plain(run(ctx, 'computeLocalNeighbors("g").inbound.map(n => n.id)')), ['src']);
  // A note linked by a heading link is linked already: never suggested.
  ctx.notes.src.body += ' The graph view shows notes.';
  live(ctx, 'v', 'Shows');
  ctx.save();
  const sugg = plain(run(ctx, 'computeSuggestedLinks(notes.src).map(s => s.note.id)'));
  assert.deepEqual(sugg, ['v']);
});

test('the read view marks as missing only the heading links to no note at all', () => {
  const page = loadRenderPage();
  const ctx = vault();
  for (const id of Object.keys(ctx.notes)) page.notes[id] = JSON.parse(JSON.stringify(ctx.notes[id]));
  const html = page.md(page.notes.src.body + '\n\n![[Graph view#Show note graph]]');
  const spans = [...html.matchAll(/<span class="(wl[^"]*)" data-t="([^"]*)">/g)].map((m) => [m[2], m[1]]);
  assert.deepEqual(spans, [
    ['Graph view#Show note graph', 'wl'], ['graph VIEW # Intro', 'wl'], ['Nowhere#x', 'wl miss'],
    ['A#b', 'wl'], ['C#', 'wl'], ['#Local', 'wl miss'],
  ]);
  // A transclusion of a heading link shows the note, not "not found".
  assert.match(html, /<div class="transclude-title" data-id="g">Graph view<\/div>/);
});

test('clicking or completing a heading link to no note makes the note it names', () => {
  const ctx = vault();
  run(ctx, 'openNote = function (id) { active = id; }');
  const count = () => Object.keys(ctx.notes).length;
  const before = count();
  run(ctx, 'openWikiTarget("Graph view#Show note graph")');
  assert.equal(ctx.active, 'g');
  assert.equal(count(), before, 'a note that is there is opened, not made again');
  run(ctx, 'openWikiTarget("New place#Harbour")');
  const made = ctx.notes[ctx.active];
  assert.equal(made.title, 'New place');
  assert.equal(run(ctx, 'resolveLink("New place#Harbour", tidx())'), made.id);
  // Link completion's create row: a link that resolves makes nothing.
  run(ctx, 'AC.query = "graph view#Intro"; AC.startPos = 0; TVE._replace = function () {}');
  const n = count();
  run(ctx, 'acInsertNew()');
  assert.equal(count(), n);
  run(ctx, 'AC.query = "Far shore#Docks"; acInsertNew()');
  assert.equal(count(), n + 1);
  assert.equal(run(ctx, 'Object.values(notes).pop().title'), 'Far shore');
});

test('renaming a note keeps the heading and shown parts of links to it', () => {
  const ctx = graphPage();
  run(ctx, 'save = function () {}');
  live(ctx, 'old', 'New');          // already renamed, as flush leaves it
  live(ctx, 'other', 'Old#kept');   // a note of its own: links to it stay
  const cases = [
    // body, after renaming Old to New
    ['[[Old#h|x]]', '[[New#h|x]]'],
    ['[[Old#h]]', '[[New#h]]'],
    ['[[Old# Two words |see]] and [[Old]] and [[Old|y]]', '[[New# Two words |see]] and [[New]] and [[New|y]]'],
    ['[[Old#kept]]', '[[Old#kept]]'],
    ['[[old#h]] [[Older#h]] [[Old #h]]', '[[old#h]] [[Older#h]] [[Old #h]]'],
    ['[[Old#unclosed', '[[Old#unclosed'],
    ['![[Old#h]] [[Old#h|]]', '![[New#h]] [[New#h|]]'],
  ];
  cases.forEach(([body], i) => live(ctx, 'n' + i, 'N' + i, { body }));
  run(ctx, 'renameWikilinksAcrossVault("Old", "New")');
  cases.forEach(([body, want], i) => assert.equal(ctx.notes['n' + i].body, want, body));
  assert.equal(ctx.notes.n3.updatedAt, 1, 'a note with nothing renamed keeps its time');
});

test('the heading a link names is found by its text, outside code, letter case aside', () => {
  const ctx = graphPage();
  const lines = ['intro', '```', '## Setup', '```', '#Setup', '### setup ##', '## Setup'];
  const kinds = [undefined, 'fence', 'code', 'fence', undefined, undefined, undefined];
  const cases = [
    // heading, line (-1: none)
    ['Setup', 5],          // the fenced one and "#Setup" (no blank) are no headings; closing marks dropped
    ['  SETUP ', 5],
    ['Intro', -1],
    ['Set', -1],
  ];
  for (const [h, want] of cases) {
    assert.equal(run(ctx, 'headingLineOf(' + JSON.stringify(lines) + ', ' + JSON.stringify(kinds) + ', slug(' + JSON.stringify(h) + '))'), want, h);
  }
});
