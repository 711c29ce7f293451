'use strict';
// Settings store, feature switches, ages, trash purge selection, backup import and the
// Markdown download's front matter (read back by PyYAML), in node without a browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { loadPage, plain, run } = require('./harness.js');

const deq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);
const NOW = 1700000000000;

function page(storage = {}) {
  const ctx = loadPage({ omit: ['app/boot.js'], storage });
  ctx.saves = 0;
  run(ctx, 'save = function () { saves++; }; Date.now = function () { return ' + NOW + '; };');
  return ctx;
}

const ALL_ON = { familyTree: true, graphView: true, taskItems: true, citations: true, pdfExport: true,
  templates: true, activityFeed: true, tagBrowser: true };

test('loadCfg takes a stored key only with its default type, features entry by entry', () => {
  const cases = [
    ['missing', null, {}, {}],
    ['not JSON', '{oops', {}, {}],
    ['an array', '[1,2]', {}, {}],
    ['JSON null', 'null', {}, {}],
    ['good values', '{"fontSize":18,"theme":"light","confirmDelete":false,"sort":"updated"}',
      { fontSize: 18, theme: 'light', confirmDelete: false, sort: 'updated' }, {}],
    ['wrong types', '{"fontSize":"18","confirmDelete":"no","customCSS":42,"userName":null,"hexOpacity":[3]}', {}, {}],
    ['numbers that are not finite stay default', '{"fontSize":1e999,"sidebarWidth":-1e999}', {}, {}],
    ['unknown keys dropped', '{"evil":"x","__proto__":{"polluted":1}}', {}, {}],
    ['features only graph off', '{"features":{"graphView":false}}', {}, { graphView: false }],
    ['features not an object', '{"features":"off"}', {}, {}],
    ['features an array', '{"features":[false]}', {}, {}],
    ['feature entries not boolean', '{"features":{"graphView":0,"tagBrowser":"false","citations":false}}', {},
      { citations: false }],
  ];
  for (const [name, stored, over, feat] of cases) {
    const ctx = page(stored === null ? {} : { tv_cfg: stored });
    ctx.loadCfg();
    const want = Object.assign(plain(ctx.defaultCfg()), over);
    want.features = Object.assign({}, ALL_ON, feat);
    deq(ctx.cfg, want, name);
    assert.equal(run(ctx, '({}).polluted'), undefined, name);
  }
});

test('featureOn: family tree needs creative mode; only an exact false switches off', () => {
  const cases = [
    ['graphView', {}, false, true],
    ['graphView', { graphView: false }, false, false],
    ['graphView', { graphView: 0 }, false, true],
    ['familyTree', {}, false, false],
    ['familyTree', {}, true, true],
    ['familyTree', { familyTree: false }, true, false],
    ['tagBrowser', { tagBrowser: false }, true, false],
  ];
  for (const [key, features, creative, want] of cases) {
    const ctx = page();
    ctx.cfg.creativeMode = creative;
    ctx.cfg.features = run(ctx, '(' + JSON.stringify(features) + ')');
    assert.equal(ctx.featureOn(key), want, key + ' ' + JSON.stringify(features) + ' ' + creative);
  }
  const ctx = page();
  ctx.cfg.features = null;
  assert.equal(ctx.featureOn('graphView'), true, 'no features object');
});

test('timeAgo at its boundaries', () => {
  const ctx = page();
  const cases = [[0, 'just now'], [59, 'just now'], [60, '1m ago'], [3599, '59m ago'], [3600, '1h ago'],
    [86399, '23h ago'], [86400, '1d ago'], [86400 * 40 + 5, '40d ago'], [-30, 'just now']];
  for (const [s, want] of cases) assert.equal(ctx.timeAgo(NOW - s * 1000), want, s + ' s');
  assert.equal(ctx.timeAgo(NOW - 59999), 'just now');
});

test('auto-purge: past the limit only; a note without a time waits from now and is saved', () => {
  const day = 86400000;
  const ctx = page();
  const trash = {
    old: { id: 'old', title: 'Old', trashedAt: NOW - 31 * day, images: [] },
    edge: { id: 'edge', title: 'Edge', trashedAt: NOW - 30 * day },
    fresh: { id: 'fresh', title: 'Fresh', trashedAt: NOW - day },
    none: { id: 'none', title: 'None' },
    text: { id: 'text', title: 'Text', trashedAt: 'yesterday' },
    nan: { id: 'nan', title: 'NaN', trashedAt: NaN },
  };
  for (const [id, n] of Object.entries(trash)) ctx.trashedNotes[id] = n;
  const cases = [[0, [], []], [undefined, [], []], [-3, [], []], [30, ['old'], ['none', 'text', 'nan']],
    [1, ['old', 'edge'], ['none', 'text', 'nan']]];
  for (const [days, purge, stamped] of cases) {
    const sel = ctx.trashToPurge(days, NOW);
    deq(sel.purge, purge, 'purge ' + days);
    deq(sel.stamped, stamped, 'stamped ' + days);
  }
  ctx.cfg.trashAutoPurgeDays = 30;
  ctx.sweepTrashAutoPurge();
  deq(Object.keys(ctx.trashedNotes).sort(), ['edge', 'fresh', 'nan', 'none', 'text']);
  assert.equal(ctx.trashedNotes.none.trashedAt, NOW);
  assert.equal(ctx.trashedNotes.text.trashedAt, NOW);
  assert.equal(ctx.saves, 1);
  const logs = ctx.__logs.filter((l) => l.level === 'log').map((l) => l.args.join(' '));
  deq(logs, ['[Tovalmere Notes] Auto-purged 1 trashed note(s) older than 30 day(s).']);
  // The next boot a day later: nothing new is past the limit, nothing is stamped again.
  ctx.saves = 0;
  ctx.sweepTrashAutoPurge();
  assert.equal(ctx.saves, 0);
});

test('attachment paths the purge may delete', () => {
  const ctx = page();
  const cases = [['attachments/a.png', true], ['attachments/x y.mp3', true], ['attachments/', false],
    ['attachments/sub/a.png', false], ['attachments\\a.png', false], ['attachments/.hidden', false],
    ['attachments/..', false], ['notes/a.png', false], ['../attachments/a.png', false], ['/attachments/a.png', false],
    [42, false], ['x/attachments/a.png', false]];
  for (const [p, want] of cases) assert.equal(ctx.isAttachmentPath(p), want, String(p));
});

test('backup import: checks, the question, and the merge into null-prototype collections', () => {
  const bad = [['{', null], ['[]', 'Invalid backup file'], ['{"notes":[]}', 'Invalid backup file'],
    ['{"notes":null}', 'Invalid backup file'], ['{"notes":"x"}', 'Invalid backup file'], ['{}', 'Invalid backup file'],
    ['"text"', 'Invalid backup file']];
  for (const [text, msg] of bad) {
    const ctx = page();
    const r = ctx.parseBackup(text);
    assert.ok(r.error, text);
    if (msg) assert.equal(r.error, msg, text);
  }
  const ctx = page();
  ctx.notes.a = { id: 'a', title: 'Mine', body: 'mine' };
  ctx.notes.keep = { id: 'keep', title: 'Keep' };
  ctx.trashedNotes.t = { id: 't', title: 'Trashed', trashedAt: 5 };
  const text = JSON.stringify({
    notes: { a: { title: 'Theirs', id: 'other' }, t: { title: 'Back', trashedAt: 9 }, n: { body: 'b' },
      skip: 'not an object', nul: null, constructor: { title: 'Ctor' } },
    customTemplates: { c1: { id: 'c1', name: 'C' }, bad: 3 },
    folders: { F: { collapsed: true }, G: 'x' },
    world: 'Realm', starred: ['n'],
  }).replace('"n":{', '"__proto__":{"title":"Proto"},"n":{');
  const b = ctx.parseBackup(text);
  deq(Object.keys(b.notes), ['a', 't', '__proto__', 'n', 'constructor']);
  assert.equal(ctx.importQuestion(b),
    'Import 5 notes? They will be merged with your current notebook. 2 of them will replace existing notes with the same id.');
  ctx.mergeBackup(b);
  deq(Object.keys(ctx.notes).sort(), ['__proto__', 'a', 'constructor', 'keep', 'n', 't']);
  assert.equal(Object.getPrototypeOf(ctx.notes), null);
  assert.equal(ctx.notes.__proto__.title, 'Proto');
  assert.equal(ctx.notes.a.title, 'Theirs');
  assert.equal(ctx.notes.a.id, 'a', 'the id is the key');
  assert.equal(ctx.notes.keep.title, 'Keep');
  assert.ok(!('t' in ctx.trashedNotes), 'an imported id leaves the trash');
  assert.equal(ctx.notes.t.trashedAt, undefined);
  for (const k of ['images', 'audios', 'rels', 'fields', 'tags']) deq(ctx.notes.n[k], [], k);
  assert.equal(ctx.notes.n.folder, '');
  assert.equal(ctx.notes.n.type, 'note');
  deq(Object.keys(ctx.customTemplates), ['c1']);
  deq(Object.keys(ctx.folders), ['F']);
  assert.equal(ctx.getWorldName(), 'Realm');
  assert.equal(run(ctx, '({}).title'), undefined);
  assert.equal(ctx.starred.size, 0, 'the backup\'s stars are not used');
  // One replaced note takes the singular.
  const one = page();
  one.notes.a = { id: 'a' };
  assert.equal(one.importQuestion(one.parseBackup('{"notes":{"a":{},"b":{}}}')),
    'Import 2 notes? They will be merged with your current notebook. 1 of them will replace an existing note with the same id.');
  assert.equal(one.importQuestion(one.parseBackup('{"notes":{"c":{}}}')),
    'Import 1 notes? They will be merged with your current notebook.');
});

function yamlRead(docs) {
  const py = 'import sys, json, yaml\nout = []\nfor d in json.load(sys.stdin):\n    out.append(yaml.safe_load(d))\n' +
    'print(json.dumps(out, default=str))\n';
  return JSON.parse(execFileSync('python3', ['-c', py], { input: JSON.stringify(docs) }).toString());
}

test('Markdown download: values a YAML reader reads back as written; plain ones stay bare', () => {
  const ctx = page();
  const titles = ['My Note', 'Act 1: Arrival', 'yes', 'No', 'on', '12', '0x1F', '1_000', '3.5', '.inf', '1e3',
    '2024-01-02', 'null', '~', '', ' padded ', '- dash', '#hash', 'a #b', 'a: b', 'ends:', '[x]', '{y}', '*star',
    '&anchor', '!tag', '|pipe', '>fold', '"quoted"', "'single'", '%pct', '@at', '`tick`', 'tab\there', 'line\nbreak',
    'Ünïcødé ✓', 'emoji 🎲', 'C++ (v2)', 'x,y', 'a, b', '<<', '=', '?q', '12:30', '1:20:30', 'y', 'n', 'é:é',
    'a\u00a0b', 'ok-name_1.2'];
  const tags = ['plain', 'a, b', '[x]', 'yes', 'x}', '12', 'two words'];
  const notes = titles.map((t, i) => ({ title: t, type: i % 2 ? 'note' : 'yes', tags, folder: t === '' ? 'F' : t, body: 'B' }));
  const docs = notes.map((n) => {
    const text = ctx.markdownDownloadText(n, true);
    const m = /^---\n([\s\S]*?)\n---\n\n/.exec(text);
    assert.ok(m, JSON.stringify(n.title));
    assert.ok(text.endsWith('\nB'));
    return m[1];
  });
  const back = yamlRead(docs);
  notes.forEach((n, i) => {
    assert.equal(back[i].title, n.title, JSON.stringify(n.title));
    assert.equal(back[i].type, n.type);
    assert.deepEqual(back[i].tags, tags);
    assert.equal(back[i].folder, n.folder, 'folder ' + JSON.stringify(n.folder));
  });
  // Plain values keep their bytes.
  assert.equal(ctx.markdownDownloadText({ title: 'My Note', type: 'note', tags: ['x', 'two words'], folder: 'Places', body: 'b' }, true),
    '---\ntitle: My Note\ntype: note\ntags: [x, two words]\nfolder: Places\n---\n\nb');
  assert.equal(ctx.markdownDownloadText({ title: 'T', type: 'note', tags: ['x'], folder: 'F', body: 'b' }, false),
    '---\ntitle: T\ntype: note\n---\n\nb');
  assert.equal(ctx.markdownFileName('Act 1: Arrival'), 'Act_1__Arrival.md');
  assert.equal(ctx.markdownFileName(''), 'untitled.md');
});

test('activity log: newest first, capped at 200; an unreadable or long stored log is mended at start', () => {
  const ctx = page();
  ctx.cfg.userName = '';
  for (let i = 0; i < 201; i++) ctx.logActivity('opened', 'n' + i, 'T' + i);
  const list = JSON.parse(ctx.localStorage.getItem('tv_activity'));
  assert.equal(list.length, 200);
  deq(list[0], { action: 'opened', noteId: 'n200', detail: 'T200', ts: NOW, who: 'You' });
  assert.equal(list[199].noteId, 'n1', 'the oldest went');
  ctx.cfg.userName = 'Ada';
  ctx.logActivity('starred', null);
  deq(JSON.parse(ctx.localStorage.getItem('tv_activity'))[0], { action: 'starred', noteId: null, ts: NOW, who: 'Ada' });
  const cases = [['{bad', '[]'], ['{"a":1}', '[]'], ['"text"', '[]'],
    [JSON.stringify(Array.from({ length: 250 }, (_, i) => ({ action: 'x' + i }))), 200], ['[1,2]', '[1,2]']];
  for (const [stored, want] of cases) {
    const p = page({ tv_activity: stored, tv_aikey: 'secret' });
    const now = p.localStorage.getItem('tv_activity');
    if (typeof want === 'number') {
      assert.equal(JSON.parse(now).length, want);
      assert.equal(JSON.parse(now)[0].action, 'x0');
    } else assert.equal(now, want, stored);
    assert.equal(p.localStorage.getItem('tv_aikey'), null, 'the old key is removed at start');
  }
});

test('the title field counts only for the note it is bound to', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  run(ctx, 'save = function () {};');
  const { addElement } = require('./harness.js');
  const field = addElement(ctx, 'note-title', { tagName: 'input', value: 'typed for A' });
  field.setAttribute('data-note-id', 'a');
  ctx.notes.a = { id: 'a', title: 'A', body: 'x', updatedAt: 1 };
  ctx.notes.b = { id: 'b', title: 'B', body: 'y', updatedAt: 1 };
  ctx.active = 'b';
  assert.equal(ctx._hasUnsavedEdit('b'), true, 'b has never been written');
  ctx._vaultSnapshot.set('b', { path: 'B.md', content: ctx.noteToMarkdown(ctx.notes.b) });
  assert.equal(ctx._hasUnsavedEdit('b'), false, 'A\'s text is not an edit of B');
  ctx.flush();
  assert.equal(ctx.notes.b.title, 'B');
  assert.equal(ctx.notes.b.updatedAt, 1);
  ctx.active = 'a';
  assert.equal(ctx._hasUnsavedEdit('a'), true);
  ctx.flush();
  assert.equal(ctx.notes.a.title, 'typed for A');
});

test('folder rename and removal act on the trimmed folder of each note', () => {
  const ctx = page();
  run(ctx, 'redraw = function () {}; drawSidebar = function () {}; showConfirm = function (m, l, c, cb) { lastConfirm = m; cb(); };');
  const mk = (id, folder) => { ctx.notes[id] = { id, title: id, folder, updatedAt: 1 }; };
  mk('a', ' Places '); mk('b', 'Places'); mk('c', 'Places2'); mk('d', '');
  ctx.folders.Places = { collapsed: true };
  ctx.commitFolderRename('Places', '  Towns ');
  deq(['a', 'b', 'c', 'd'].map((id) => ctx.notes[id].folder), ['Towns', 'Towns', 'Places2', '']);
  assert.ok(ctx.notes.a.updatedAt > 1 && ctx.notes.c.updatedAt === 1);
  deq(Object.keys(ctx.folders), ['Towns']);
  assert.equal(ctx.folders.Towns.collapsed, true, 'the entry moves with its state');
  // An empty or unchanged name does nothing.
  for (const name of ['   ', 'Towns']) {
    ctx.commitFolderRename('Towns', name);
    deq(Object.keys(ctx.folders), ['Towns'], JSON.stringify(name));
  }
  ctx.notes.a.folder = ' Towns';
  ctx.removeFolder('Towns');
  assert.equal(ctx.lastConfirm, 'Remove folder "Towns"? Notes inside will become unfiled.');
  deq(['a', 'b', 'c'].map((id) => ctx.notes[id].folder), ['', '', 'Places2']);
  deq(Object.keys(ctx.folders), []);
  deq(plain(ctx.explorerGroups().folders.map((g) => [g.name, g.notes.length])), [['Places2', 1]]);
});

test('the explorer order kept between draws equals a fresh stable sort after every kind of change', () => {
  const ctx = page();
  const coll = new Intl.Collator();
  const titles = ['Alpha', 'beta', 'Beta', '', 'Gamma', 'alpha'];
  let seed = 7;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const trash = [];
  let next = 0;
  const add = () => { const id = 'k' + (next++); ctx.notes[id] = { id, title: titles[rnd(6)], updatedAt: rnd(4), createdAt: rnd(4) }; };
  for (let i = 0; i < 40; i++) add();
  // The oracle: the notes in their own order, sorted stably by the rule of each sort.
  const fresh = (sort) => {
    const list = Object.values(ctx.notes);
    const t = (n) => n.title;
    const cmp = { updated: (a, b) => b.updatedAt - a.updatedAt, created: (a, b) => b.createdAt - a.createdAt,
      'alpha-desc': (a, b) => coll.compare(t(b), t(a)), alpha: (a, b) => coll.compare(t(a), t(b)) }[sort];
    return list.sort(cmp).map((n) => n.id);
  };
  const steps = [
    () => { const ids = Object.keys(ctx.notes); ctx.notes[ids[rnd(ids.length)]].title = titles[rnd(6)]; },
    () => { const ids = Object.keys(ctx.notes); ctx.notes[ids[rnd(ids.length)]].updatedAt = rnd(4); },
    () => { const ids = Object.keys(ctx.notes); const id = ids[rnd(ids.length)]; trash.push(ctx.notes[id]); delete ctx.notes[id]; },
    // Restored notes come last in the notes' own order, which decides ties.
    () => { if (trash.length) { const n = trash.splice(rnd(trash.length), 1)[0]; ctx.notes[n.id] = n; } },
    // Trashed and restored between two draws: the same note, now last in the notes' own order.
    () => { const ids = Object.keys(ctx.notes); const n = ctx.notes[ids[rnd(ids.length)]]; delete ctx.notes[n.id]; ctx.notes[n.id] = n; },
    () => add(),
    () => { const ids = Object.keys(ctx.notes); const id = ids[rnd(ids.length)]; ctx.notes[id] = Object.assign({}, ctx.notes[id]); },
  ];
  const sorts = ['alpha', 'alpha', 'updated', 'alpha-desc', 'created'];
  for (let i = 0; i < 400; i++) {
    const sort = sorts[Math.floor(i / 80)];
    const changes = 1 + rnd(3);
    for (let c = 0; c < changes; c++) steps[rnd(steps.length)]();
    const got = ctx.sortedForExplorer(Object.values(ctx.notes), sort).map((n) => n.id);
    deq(got, fresh(sort), 'step ' + i + ' (' + sort + ')');
    // The objects drawn are the notes as they are now.
    assert.ok(ctx.sortedForExplorer(Object.values(ctx.notes), sort).every((n) => ctx.notes[n.id] === n));
  }
});

// An import puts its notes in the explorer's order beforehand (explorerPresort), and the next
// draw only checks that order and merges it with the notes already listed. Whatever happened
// in between (a title changed, a note gone, notes of another import), the order is a fresh
// sort's.
test('notes put in order before they join are listed as a fresh sort lists them', async () => {
  const coll = new Intl.Collator();
  const titles = ['Alpha', 'beta', 'Beta', '', 'Gamma', 'alpha', 'Éclair', 'eclair', '10 ships', '9 ships', 'a-b', 'ab'];
  let seed = 11;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const cmps = { updated: (a, b) => b.updatedAt - a.updatedAt, created: (a, b) => b.createdAt - a.createdAt,
    'alpha-desc': (a, b) => coll.compare(b.title, a.title), alpha: (a, b) => coll.compare(a.title, b.title) };
  const cases = [
    // sort, notes already listed, what happens between the presort and the join
    ['alpha', 0, null],
    ['alpha', 300, null],
    ['alpha-desc', 300, null],
    ['updated', 300, null],
    ['created', 0, null],
    ['alpha', 300, (made) => { made[17].title = 'Zed'; }],
    ['alpha', 300, (made) => { made.splice(40, 1); }],
    ['alpha', 300, (made, ctx) => { ctx.notes.old3.title = 'Aardvark'; }],
  ];
  for (const [sort, old, between] of cases) {
    const ctx = page();
    ctx.cfg.sort = sort;
    let next = 0;
    const mk = (prefix) => { const id = prefix + (next++); return { id, title: titles[rnd(titles.length)], updatedAt: rnd(5), createdAt: rnd(5) }; };
    for (let i = 0; i < old; i++) { const n = mk('old'); ctx.notes[n.id] = n; }
    ctx.sortedForExplorer(Object.values(ctx.notes), sort);
    const made = [];
    for (let i = 0; i < 500; i++) made.push(mk('new'));
    await ctx.explorerPresort(made);
    if (between) between(made, ctx);
    for (const n of made) ctx.notes[n.id] = n;
    const hinted = ctx._hintedOrder;
    let used = 0;
    ctx._hintedOrder = function () { const r = hinted.apply(this, arguments); if (r) used++; return r; };
    const got = ctx.sortedForExplorer(Object.values(ctx.notes), sort).map((n) => n.id);
    ctx._hintedOrder = hinted;
    const fresh = Object.values(ctx.notes).sort(cmps[sort]).map((n) => n.id);
    const what = sort + ', ' + old + ' listed' + (between ? ', ' + between.toString() : '');
    deq(got, fresh, what);
    // Nothing changed in between: the order made beforehand is the one merged in.
    if (!between) assert.equal(used, 1, what + ': the order made beforehand was used');
  }
});
