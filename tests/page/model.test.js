'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, addElement, plain, run } = require('./harness.js');

// Objects from the page's context compared by value (their prototypes are the context's).
const deq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);

// A page with save() counted and a few live notes.
function page() {
  const ctx = loadPage();
  ctx.saves = 0;
  run(ctx, 'save = function () { saves++; }');
  return ctx;
}

function live(ctx, id, title, over = {}) {
  const n = Object.assign({ id, title, body: '', tags: [], type: 'note', tplId: null, fields: [], images: [],
    audios: [], rels: [], folder: '', status: '', comments: [], wordTarget: 0, pdfData: null,
    createdAt: 1, updatedAt: 1 }, over);
  ctx.notes[id] = n;
  return n;
}

test('globals are reachable from window and stay live after wholesale replacement', () => {
  const ctx = loadPage();
  assert.equal(run(ctx, 'window === globalThis && self === window'), true);
  run(ctx, 'notes = Object.create(null); notes.x = {id: "x", title: "T"};');
  assert.equal(ctx.window.notes.x.title, 'T');
  assert.equal(ctx.window.notes, ctx.notes);
  assert.equal(run(ctx, 'tidx()').t, 'x');
  for (const name of ['notes', 'trashedNotes', 'active', 'starred', 'folders', 'customTemplates', 'familyTrees',
    'TREE_HISTORY', 'TREE_FUTURE', 'TYPES', 'REL_DEFS', 'REL_GROUPS', 'BUILTIN_TEMPLATES', 'uid', 'mkNote', 'flush',
    'noteToMarkdown', 'markdownToNote', 'notePathFor', 'trashPathFor', '$', 'on', 'esc', 'selectedIds']) {
    assert.ok(name in ctx, name);
  }
});

test('tables', () => {
  const ctx = loadPage();
  assert.equal(Object.keys(ctx.TYPES).length, 11);
  assert.equal(Object.keys(ctx.REL_DEFS).length, 24);
  assert.equal(ctx.BUILTIN_TEMPLATES.length, 17);
  for (const [k, d] of Object.entries(ctx.REL_DEFS)) {
    assert.equal(ctx.REL_DEFS[d.inverse].inverse, k, 'inverse of the inverse of ' + k);
    assert.ok(d.group in ctx.REL_GROUPS);
  }
  const fantasy = ctx.BUILTIN_TEMPLATES.find((t) => t.id === 'fantasy_char');
  assert.equal(fantasy.fields.length, 11);
  deq(plain(fantasy.fields[3]), { label: 'Strength', kind: 'number', value: '10' });
  assert.equal(ctx.REL_GROUPS.work.label, 'Professional');
});

test('uid: time in base 36 and up to four random characters, never a taken id', () => {
  const ctx = loadPage();
  const before = Date.now();
  const id = ctx.uid();
  const m = /^([0-9a-z]+?)([0-9a-z]{0,4})$/.exec(id);
  assert.ok(m);
  const t = parseInt(id.slice(0, before.toString(36).length), 36);
  assert.ok(Math.abs(t - before) < 5000);
  // Two draws in one millisecond that give a taken id: the second draw is used.
  const PageDate = run(ctx, 'Date');
  const fixed = PageDate.now();
  PageDate.now = () => fixed;
  run(ctx, 'window.__c = 0; Math.random = function () { return [0.5, 0.25][Math.min(window.__c++, 1)]; };');
  ctx.notes[fixed.toString(36) + 'i'] = { id: 'taken' }; // 0.5 in base 36 is 0.i
  assert.equal(ctx.uid(), fixed.toString(36) + '9'); // 0.25 is 0.9
  // A random source that repeats for good: still a free id, never a hang.
  run(ctx, 'Math.random = function () { return 0.5; };');
  const taken = new Set([fixed.toString(36) + 'i1']);
  const seen = new Set(Object.keys(ctx.notes));
  for (let i = 0; i < 5; i++) {
    const id = ctx.uid(taken);
    assert.ok(!seen.has(id) && !taken.has(id), id);
    seen.add(id);
    ctx.notes[id] = { id };
  }
});

test('slug, wc, links, esc, fld, getStats', () => {
  const ctx = loadPage();
  assert.equal(ctx.slug('  Plan  B '), 'plan  b');
  assert.equal(ctx.wc('  two   words  '), 2);
  assert.equal(ctx.wc(''), 0);
  deq(plain(ctx.links('See [[ Old ]] and [[Old| see here ]], [[x|]], [[a]b]], [[|x]] [[c|d]e]]')),
    [{ t: 'Old', d: 'Old' }, { t: 'Old', d: 'see here' }, { t: 'x', d: 'x' }]);
  assert.equal(ctx.esc('<a href="x">&</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  assert.equal(ctx.esc(undefined), '');
  deq(plain(ctx.fld('Age')), { label: 'Age', kind: 'text', value: '' });
  const n = { fields: [ctx.fld('A', 'number', '5'), ctx.fld('B', 'number', ''), ctx.fld('C', 'number', 'x'),
    ctx.fld('D', 'text', '3'), ctx.fld('E', 'number', '-1.5'), ctx.fld('F', 'number', ' ')] };
  deq(plain(ctx.getStats(n)).map((f) => f.label), ['A', 'E']);
});

test('$ and on warn about missing elements', () => {
  const ctx = loadPage();
  assert.equal(ctx.$('nope'), null);
  ctx.on('nope2', 'click', () => {});
  const warned = ctx.__logs.filter((l) => l.level === 'warn').map((l) => l.args.join(' '));
  deq(warned, ['[Tovalmere Notes] Missing element: #nope', '[Tovalmere Notes] on(): missing #nope2']);
  const el = addElement(ctx, 'btn');
  let clicks = 0;
  ctx.on('btn', 'click', () => clicks++);
  el.dispatchEvent({ type: 'click' });
  assert.equal(clicks, 1);
  assert.equal(ctx.$('main').id, 'main');
});

test('tidx: later note wins a shared slug; untitled notes are left out', () => {
  const ctx = loadPage();
  live(ctx, 'a', ' Plan ');
  live(ctx, 'b', 'plan');
  live(ctx, 'c', '');
  live(ctx, 'constructor', '__proto__');
  const idx = ctx.tidx();
  assert.equal(idx.plan, 'b');
  assert.equal(idx.__proto__, 'constructor');
  assert.equal(Object.keys(idx).length, 2);
});

test('mkNote: template choice and type', async (t) => {
  const ctx = page();
  const cases = [
    { args: ['A', 'article'], type: 'article', tplId: 'basic_note', fields: [] },
    { args: ['C', 'character'], type: 'character', tplId: 'basic_character', fields: ['Role', 'Affiliation', 'Status'] },
    { args: ['F', 'note', 'fantasy_char'], type: 'character', tplId: 'fantasy_char', fieldCount: 11 },
    { args: [], type: 'note', tplId: 'basic_note', fields: [] },
    { args: ['X', 'lore', 'no_such'], type: 'lore', tplId: null, fields: [] },
    { args: ['Cu', 'note', 'mine'], type: 'event', tplId: 'mine', fields: ['Era'] },
  ];
  ctx.customTemplates.mine = { id: 'mine', name: 'Mine', type: 'event', fields: [ctx.fld('Era')], group: 'creative' };
  for (const c of cases) {
    await t.test(JSON.stringify(c.args), () => {
      const saves = ctx.saves;
      const n = ctx.mkNote(...c.args);
      assert.equal(n.type, c.type);
      assert.equal(n.tplId, c.tplId);
      if (c.fields) deq(n.fields.map((f) => f.label), c.fields);
      if (c.fieldCount) assert.equal(n.fields.length, c.fieldCount);
      assert.equal(ctx.saves, saves + 1);
      assert.equal(Object.keys(ctx.notes).at(-1), n.id, 'last in order');
      assert.equal(n.title, c.args[0] || '');
      assert.equal(ctx.active, null, 'not opened');
    });
  }
  const m = ctx.mkNote('M', 'note', 'meeting');
  m.fields[0].value = 'changed';
  assert.equal(ctx.BUILTIN_TEMPLATES.find((x) => x.id === 'meeting').fields[0].value, '', 'template untouched');
  const n = ctx.mkNote('N', 'note', undefined, 'Work/Sub');
  deq(Object.keys(n), ['id', 'title', 'body', 'tags', 'type', 'tplId', 'fields', 'images', 'audios',
    'rels', 'folder', 'status', 'comments', 'wordTarget', 'pdfData', 'createdAt', 'updatedAt']);
  assert.equal(n.folder, 'Work/Sub');
});

test('visibleTypes and allTpls follow creative mode', () => {
  const ctx = loadPage();
  ctx.customTemplates.c1 = { id: 'c1', name: 'Mine', type: 'character', fields: [], group: 'creative' };
  deq(Object.keys(ctx.visibleTypes()), ['note', 'article', 'journal', 'research', 'reference', 'citation']);
  deq(ctx.allTpls('character').map((t) => t.id), ['c1']);
  ctx.cfg.creativeMode = true;
  assert.equal(Object.keys(ctx.visibleTypes()).length, 11);
  deq(ctx.allTpls('character').map((t) => t.id),
    ['basic_character', 'fantasy_char', 'scifi_char', 'modern_char', 'horror_char', 'c1']);
  deq(ctx.allTpls('note').map((t) => t.id), ['basic_note', 'meeting', 'interview']);
  assert.equal(ctx.defaultTpl('lore').id, 'basic_note');
  assert.equal(ctx.defaultTpl('location').id, 'basic_location');
});

test('flush: commits the open note and renames links from the kept previous title', () => {
  const ctx = page();
  const titleEl = addElement(ctx, 'note-title', { tagName: 'textarea', value: 'New' });
  titleEl.setAttribute('data-note-id', 'o');
  const open = live(ctx, 'o', 'Old', { body: 'own [[Old]]' });
  const other = live(ctx, 'x', 'X', { body: 'see [[Old]] and [[Old|here]] and [[old]]' });
  const untouched = live(ctx, 'y', 'Y', { body: 'no links to it [[Z]]' });
  ctx.active = 'o';
  ctx.prevTitle = { id: 'o', title: 'Old' };
  open.title = 'New'; // the title field already set it on each keystroke
  run(ctx, 'lpGetVal = function () { return "edited [[Old]]"; }');
  ctx.TVE._loadedNoteId = 'o'; // the editor holds this note's text
  ctx.flush();
  assert.equal(open.title, 'New');
  assert.equal(open.body, 'edited [[Old]]', 'the open note\'s own links stay');
  assert.ok(open.updatedAt > 1);
  assert.equal(other.body, 'see [[New]] and [[New|here]] and [[old]]');
  assert.ok(other.updatedAt > 1);
  assert.equal(untouched.updatedAt, 1);
  assert.equal(ctx.prevTitle, null);
  assert.ok(ctx.saves >= 1);
  // Clearing the title renames nothing.
  titleEl.value = '';
  ctx.prevTitle = { id: 'o', title: 'New' };
  ctx.flush();
  assert.equal(other.body, 'see [[New]] and [[New|here]] and [[old]]');
  // No open note: nothing happens.
  ctx.active = 'gone';
  const saves = ctx.saves;
  ctx.flush();
  assert.equal(ctx.saves, saves);
});

test('flush without an editor keeps the body', () => {
  const ctx = page();
  addElement(ctx, 'note-title', { value: 'T' });
  const n = live(ctx, 'o', 'T', { body: 'kept' });
  ctx.active = 'o';
  ctx.flush();
  assert.equal(n.body, 'kept');
});

test('renameWikilinksAcrossVault treats titles literally', () => {
  const ctx = page();
  const a = live(ctx, 'a', 'A', { body: 'x [[C++ (v2)]] y [[C++ (v2)|alias]] z [[C++ v2]] [[C++ (v2)]]' });
  const tr = { id: 't', title: 'T', body: '[[C++ (v2)]]', updatedAt: 1 };
  ctx.trashedNotes.t = tr;
  ctx.renameWikilinksAcrossVault('C++ (v2)', '$1');
  assert.equal(a.body, 'x [[$1]] y [[$1|alias]] z [[C++ v2]] [[$1]]');
  ctx.renameWikilinksAcrossVault('$1', '$&-$\'');
  assert.equal(a.body, "x [[$&-$']] y [[$&-$'|alias]] z [[C++ v2]] [[$&-$']]");
  assert.equal(tr.body, '[[C++ (v2)]]', 'trash untouched');
});

test('addRel and removeRel keep inverses', () => {
  const ctx = page();
  const A = live(ctx, 'A', 'A');
  const B = live(ctx, 'B', 'B', { rels: undefined });
  const C = live(ctx, 'C', 'C');
  ctx.addRel('A', 'parent', 'B');
  deq(A.rels.map((r) => [r.kind, r.toId]), [['parent', 'B']]);
  deq(B.rels.map((r) => [r.kind, r.toId]), [['child', 'A']]);
  assert.notEqual(A.rels[0].id, B.rels[0].id);
  const saves = ctx.saves;
  ctx.addRel('A', 'parent', 'B');
  assert.equal(A.rels.length, 1, 'again adds nothing');
  assert.equal(ctx.saves, saves + 1, 'but still saves');
  ctx.addRel('A', 'sibling', 'A');
  ctx.addRel('A', 'nonsense', 'B');
  ctx.addRel('A', 'ally', 'missing');
  assert.equal(A.rels.length, 1);
  ctx.addRel('B', 'child', 'C');
  ctx.addRel('B', 'ally', 'C');
  deq(C.rels.map((r) => r.kind), ['parent', 'ally']);
  // Removing A's parent relationship removes B's child link back to A, not B's child link to C... (B child C)
  ctx.removeRel('A', A.rels[0].id);
  deq(A.rels, []);
  deq(B.rels.map((r) => [r.kind, r.toId]), [['child', 'C'], ['ally', 'C']]);
  ctx.removeRel('A', 'no-such-rel');
  ctx.removeRel('missing', 'x');
  // getRels leaves out notes in the trash and unknown kinds; the trashed note keeps its records.
  ctx.trashedNotes.C = C;
  delete ctx.notes.C;
  deq(ctx.getRels('B').map((r) => r.kind), []);
  assert.equal(C.rels.length, 2);
  B.rels.push({ id: 'r9', toId: 'A', kind: 'ally' }, { id: 'r10', toId: 'A', kind: 'weird' });
  const rels = ctx.getRels('B');
  assert.equal(rels.length, 1);
  assert.equal(rels[0].toNote, A);
  assert.equal(rels[0].def, ctx.REL_DEFS.ally);
  deq(plain(ctx.getRels('nobody')), []);
});

test('addRel forgets drag offsets as the tree needs', () => {
  const ctx = page();
  for (const id of ['P', 'K1', 'K2', 'K3', 'Q']) live(ctx, id, id);
  ctx.addRel('P', 'child', 'K1');
  ctx.addRel('P', 'ally', 'K3');
  Object.assign(ctx.nodeDragOffsets, { K1: { dx: 1, dy: 1 }, K3: { dx: 3, dy: 3 }, P: { dx: 5, dy: 5 }, Q: { dx: 6, dy: 6 } });
  ctx.addRel('P', 'ward', 'K2');
  deq(Object.keys(ctx.nodeDragOffsets).sort(), ['K3', 'P', 'Q'], 'other children spread again');
  ctx.nodeDragOffsets.K2 = { dx: 2, dy: 2 };
  ctx.addRel('P', 'guardian', 'Q');
  deq(Object.keys(ctx.nodeDragOffsets).sort(), ['K2', 'K3', 'Q'], 'a parent kind forgets the note itself');
  ctx.addRel('Q', 'ally', 'K3');
  deq(Object.keys(ctx.nodeDragOffsets).sort(), ['K2', 'K3', 'Q']);
});

function relsOf(ctx) {
  const out = {};
  for (const [id, n] of Object.entries(ctx.notes)) out[id] = n.rels.map((r) => r.kind + '>' + r.toId).sort();
  return out;
}

test('tree undo and redo restore relationships only, on notes live then and now', () => {
  const ctx = page();
  let drawn = 0;
  ctx.renderTree = () => drawn++;
  const A = live(ctx, 'A', 'A'), B = live(ctx, 'B', 'B');
  live(ctx, 'C', 'C');
  ctx.addRel('A', 'parent', 'B');           // snapshot 1: no relationships
  const afterFirst = relsOf(ctx);
  ctx.addRel('A', 'ally', 'C');             // snapshot 2
  const afterSecond = relsOf(ctx);
  A.body = 'edited after the snapshot';
  const D = ctx.mkNote('D');                // made since
  ctx.addRel(D.id, 'friend', 'B');          // snapshot 3 (knows D)
  // C goes to the trash.
  ctx.trashedNotes.C = ctx.notes.C;
  delete ctx.notes.C;
  ctx.nodeDragOffsets.A = { dx: 1, dy: 2 };

  ctx.treeUndo();                           // back to snapshot 3: D's friendship gone
  deq(D.rels, []);
  deq(B.rels.map((r) => r.kind), ['child']);
  deq(Object.keys(ctx.nodeDragOffsets), []);
  assert.ok(drawn >= 1);
  ctx.treeUndo();                           // snapshot 2: D not live then, so left as it is
  deq(relsOf(ctx).A, afterFirst.A);
  assert.ok(D.id in ctx.notes, 'a note made since is never deleted');
  assert.ok(!('C' in ctx.notes), 'a note trashed since stays in the trash only');
  assert.ok('C' in ctx.trashedNotes);
  assert.equal(A.body, 'edited after the snapshot', 'other edits stay');
  ctx.treeUndo();                           // snapshot 1
  deq(A.rels, []);
  deq(B.rels, []);
  ctx.treeUndo();                           // nothing left: no change
  deq(A.rels, []);

  ctx.treeRedo();
  deq(relsOf(ctx).A, afterFirst.A);
  ctx.treeRedo();
  deq(relsOf(ctx).A, afterSecond.A);
  ctx.treeRedo();
  deq(D.rels.map((r) => r.kind + '>' + r.toId), ['friend>B']);
  ctx.treeRedo();
  deq(D.rels.map((r) => r.kind + '>' + r.toId), ['friend>B']);
  for (const id of Object.keys(ctx.notes)) assert.ok(!(id in ctx.trashedNotes), id);
  // Restored lists are copies: changing one in place never changes a snapshot.
  ctx.treeUndo();
  A.rels.push({ id: 'z', toId: 'B', kind: 'rival' });
  ctx.treeRedo();
  assert.ok(!A.rels.some((r) => r.kind === 'rival'));
});

test('tree history: 50 snapshots at most, small beside a 5 MB body', () => {
  const ctx = page();
  const big = live(ctx, 'big', 'Big', { body: 'x'.repeat(5 * 1024 * 1024) });
  for (let i = 0; i < 30; i++) live(ctx, 'n' + i, 'N' + i);
  // 60 distinct relationship changes, each taking a snapshot.
  const kinds = ['ally', 'rival', 'friend', 'enemy'];
  for (let i = 0; i < 60; i++) {
    const before = ctx.TREE_HISTORY.length;
    ctx.addRel('n' + (i % 30), kinds[Math.floor(i / 30)], i % 2 ? 'big' : 'n' + ((i + 7) % 30));
    assert.ok(ctx.TREE_HISTORY.length === before + 1 || before === 50, 'change ' + i + ' took a snapshot');
  }
  assert.equal(ctx.TREE_HISTORY.length, 50);
  for (let i = 0; i < 10; i++) ctx.treeUndo();
  assert.equal(ctx.TREE_FUTURE.length, 10);
  const held = new Set();
  let size = 0;
  for (const s of [...ctx.TREE_HISTORY, ...ctx.TREE_FUTURE]) {
    size += s.rels.length;
    if (!held.has(s.ids)) { held.add(s.ids); size += s.ids.length; }
  }
  assert.ok(size < 200 * 1024, 'history holds ' + size + ' characters');
  assert.equal(big.body.length, 5 * 1024 * 1024);
  // A new snapshot empties the redo list.
  ctx.addRel('n1', 'enemy', 'n2');
  assert.equal(ctx.TREE_FUTURE.length, 0);
});

test('wc counts the words of Markdown, not its syntax: table pipes and alignment rows, markers and rules', () => {
  const ctx = loadPage();
  const cases = [
    ['|  |  |\n| --- | --- |\n|  |  |', 0],
    ['| Name | Age |\n| :--- | ---: |\n| Ann Lee | 42 |', 5],
    ['- item one\n* two\n+ three', 4],
    ['- [ ] task\n- [x] done', 3],
    ['## Heading\n> quoted words\n---\n***\n___', 3],
    ['**bold** and `code` and ==mark==', 5],
    ['a - b : c = d', 4],
    ['C++ and C# and e-mail', 5],
    ['[[Note]] and [^1]', 3],
  ];
  for (const [text, want] of cases) assert.equal(ctx.wc(text), want, JSON.stringify(text));
  // The count that follows typing agrees: a table inserted into an 11-word note leaves 11.
  const before = 'one two three four five six seven eight nine ten eleven\n';
  const table = '|  |  |\n| --- | --- |\n|  |  |';
  const after = before + table;
  assert.equal(ctx.wordsAfterChange(ctx.wc(before), before, after, { at: before.length, cut: 0, len: table.length }), 11);
  assert.equal(ctx.wc(after), 11);
});

test('wc and the suggestion words count and read as the splitting patterns do, on every kind of blank', () => {
  const ctx = page();
  let seed = 11;
  const r = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  // Every \s character, letters either side of the ASCII ranges, an uppercase letter that lower-cases
  // to ASCII (the Kelvin sign), one that lengthens (İ), a digit, an underscore and astral text.
  const parts = ['\t', '\n', '\v', '\f', '\r', ' ', '\u0085', '\u00a0', '\u1680', '\u2000', '\u200a', '\u200b', '\u2028',
    '\u2029', '\u202f', '\u205f', '\u3000', '\ufeff', 'a', 'Z', '\u212a', '\u0130', '9', '_', '-', 'é', '\ud83d\ude00', 'word'];
  const words = (body) => [...new Set(String(body).toLowerCase().split(/[^a-z0-9_]+/).filter((w) => w.length > 4))].sort();
  for (let k = 0; k < 400; k++) {
    const text = Array.from({ length: Math.floor(r() * 40) }, () => parts[Math.floor(r() * parts.length)]).join('');
    assert.equal(ctx.wc(text), text.split(/\s+/).filter((w) => w !== '' && !/^[-|:*_#>+=~`[\]]+$/.test(w)).length, JSON.stringify(text));
    assert.deepEqual([...ctx._suggestionWords(text).words].sort(), words(text), JSON.stringify(text));
  }
  assert.equal(ctx.wc(null), 0);
  assert.equal(ctx.wc(12345), 1);
});
