// Trees whose layouts were recorded from the layout as it stood before it could pause between
// steps (tree_layouts.json): chains, wide trees and family trees with couples, in-laws, cycles,
// drag offsets, extra people, hidden groups and a drawn part. Each case is page code that fills
// `notes` and the tree's state; `view` (optional) is the part of the world to draw.
'use strict';

const { treeFixture } = require('../../bench/support/tree_fixture');

const INVERSE = { child: 'parent', parent: 'child', spouse: 'spouse', sibling: 'sibling', ally: 'ally', mentor: 'student', friend: 'friend' };

// People [id, title, type] and relationships [a, kind, b], each with its inverse.
function people(list, rels) {
  const notes = {};
  for (const [id, title, type] of list) notes[id] = { id, title, type: type || 'character', body: '', tags: [], fields: [], rels: [], folder: '', createdAt: 1, updatedAt: 1 };
  let n = 0;
  for (const [a, kind, b] of rels) {
    notes[a].rels.push({ id: 'r' + n++, toId: b, kind });
    if (INVERSE[kind]) notes[b].rels.push({ id: 'r' + n++, toId: a, kind: INVERSE[kind] });
  }
  return notes;
}

function fixtureNotes(count) {
  const notes = {};
  for (const p of treeFixture(count).people) notes[p.id] = { id: p.id, title: p.title, type: 'character', body: '', tags: [], fields: [], rels: p.rels, folder: '', createdAt: 1, updatedAt: 1 };
  return notes;
}

function chain(count, cycle) {
  const list = [], rels = [];
  for (let i = 0; i < count; i++) list.push(['p' + i, 'P' + i]);
  for (let i = 0; i + 1 < count; i++) rels.push(['p' + i, 'child', 'p' + (i + 1)]);
  if (cycle) rels.push(['p0', 'parent', 'p' + (count - 1)]);
  return people(list, rels);
}

// One couple, 12 children, each with 0 to 3 children of their own; a step-child on each side.
function wide() {
  const list = [['a', 'Aldo'], ['b', 'Lady Bea'], ['sa', 'Step of Aldo'], ['sb', 'Step of Bea']], rels = [['a', 'spouse', 'b']];
  for (let i = 0; i < 12; i++) {
    list.push(['k' + i, 'Kid ' + i]);
    rels.push(['a', 'child', 'k' + i], ['b', 'child', 'k' + i]);
    for (let j = 0; j < i % 4; j++) { list.push(['g' + i + '_' + j, 'Grand ' + i + '.' + j]); rels.push(['k' + i, 'child', 'g' + i + '_' + j]); }
  }
  rels.push(['a', 'child', 'sa'], ['b', 'child', 'sb'], ['k1', 'sibling', 'sa'], ['k2', 'ally', 'g3_1'], ['g5_0', 'mentor', 'k7']);
  return people(list, rels);
}

// Two spouses, in-laws with parents of their own, a lady leader, a friend-only person.
function family() {
  return people([['m', 'Marco'], ['w1', 'Queen Ada'], ['w2', 'Mrs Bell'], ['f1', 'Father of Ada'], ['f2', 'Mother of Ada', 'mother'],
    ['c1', 'Child one'], ['c2', 'Child two'], ['c3', 'Child three'], ['x', 'Friend'], ['y', 'Sibling of Marco'], ['z', 'Loner']], [
    ['m', 'spouse', 'w1'], ['m', 'spouse', 'w2'], ['f1', 'spouse', 'f2'], ['f1', 'child', 'w1'], ['f2', 'child', 'w1'],
    ['m', 'child', 'c1'], ['w1', 'child', 'c1'], ['m', 'child', 'c2'], ['w2', 'child', 'c3'], ['m', 'friend', 'x'], ['m', 'sibling', 'y']]);
}

const CASES = [
  { name: 'fixture of 60 from its root', notes: () => fixtureNotes(60), root: 't0' },
  { name: 'fixture of 60 from a person in the middle', notes: () => fixtureNotes(60), root: 't31' },
  { name: 'fixture of 400, social hidden, offsets', notes: () => fixtureNotes(400), root: 't0',
    state: { filters: ['family', 'work', 'story'], offsets: { t3: { dx: 40, dy: -300 }, t10: { dx: -25, dy: 12 } } } },
  { name: 'chain of 40 with a cycle, from its middle', notes: () => chain(40, true), root: 'p20' },
  { name: 'wide tree from the couple', notes: wide, root: 'a' },
  { name: 'wide tree from a grandchild, an extra person', notes: () => { const n = wide(); n.lone = { id: 'lone', title: 'Lone', type: 'note', rels: [] }; return n; },
    root: 'g3_2', state: { extra: ['lone', 'missing'] } },
  { name: 'family with two spouses and in-laws', notes: family, root: 'm' },
  { name: 'family from the in-laws, a box dragged above its parents', notes: family, root: 'f2', state: { offsets: { c1: { dx: 0, dy: -500 } } } },
  { name: 'chain of 3500 drawn around a view', notes: () => chain(3500, false), root: 'p1700', view: { x0: 0, y0: 240000, x1: 1400, y1: 243000 } },
];

module.exports = { CASES };
