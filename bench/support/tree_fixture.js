// A family tree of `count` people for the tree's benchmark and window test: couples with two
// children each, in-laws, siblings, about 100 relationships of other kinds and one cycle, over
// about ten generations. Deterministic. Returns [{id, title, rels: [{id, toId, kind}]}], root first.
'use strict';

const INVERSE = { child: 'parent', spouse: 'spouse', sibling: 'sibling', ally: 'ally', rival: 'rival', mentor: 'student',
  friend: 'friend', employer: 'employee' };

function treeFixture(count) {
  let seed = 12345;
  const rnd = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed / 0x7fffffff; };
  const people = [];
  const byId = new Map();
  const make = (title) => {
    const p = { id: 't' + people.length, title, rels: [] };
    people.push(p);
    byId.set(p.id, p);
    return p.id;
  };
  let n = 0;
  const rel = (a, kind, b) => {
    byId.get(a).rels.push({ id: 'r' + (n++), toId: b, kind });
    byId.get(b).rels.push({ id: 'r' + (n++), toId: a, kind: INVERSE[kind] });
  };
  // The first child always marries; the second with the chance that fills the count in about ten generations.
  const q = Math.min(1, Math.max(0, Math.pow(count / 3, 0.1) - 1));
  const root = make('Root');
  let couples = [[root, make('Lady Root')]];
  rel(root, 'spouse', couples[0][1]);
  let generations = 1;
  while (people.length < count && couples.length) {
    const next = [];
    for (const [a, b] of couples) {
      if (people.length >= count) break;
      const kids = [];
      for (let k = 0; k < 2 && people.length < count; k++) {
        const c = make('Child ' + people.length);
        rel(a, 'child', c);
        rel(b, 'child', c);
        kids.push(c);
        if (people.length < count && (k === 0 || rnd() < q)) {
          const s = make('Lady In-law ' + people.length);
          rel(c, 'spouse', s);
          next.push([c, s]);
        }
      }
      if (kids.length === 2) rel(kids[0], 'sibling', kids[1]);
    }
    couples = next;
    generations++;
  }
  const OTHER = ['ally', 'rival', 'mentor', 'friend', 'employer'];
  for (let i = 0; i < 100; i++) {
    const a = people[Math.floor(rnd() * people.length)].id, b = people[Math.floor(rnd() * people.length)].id;
    if (a !== b) rel(a, OTHER[i % OTHER.length], b);
  }
  // One cycle: the last person is also a parent of the root.
  rel(people[people.length - 1].id, 'child', root);
  return { people, generations };
}

module.exports = { treeFixture };
