'use strict';
// Vault persistence over a real temporary folder behind a stand-in bridge.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { loadPage, run } = require('./harness.js');
const { fakeVault } = require('./fakevault.js');

const { META_FRESH, noteFile } = require('./note_fixtures.js');

// A page over vault v, booted (or only loaded with boot: false).
async function page(v, { boot = true } = {}) {
  const ctx = loadPage({ bridge: v.bridge, omit: ['app/boot.js'] });
  if (boot) await ctx.boot();
  return ctx;
}

function initVault(v, files = {}, meta = META_FRESH) {
  v.write('.tovalmere/meta.json', meta);
  for (const [p, t] of Object.entries(files)) v.write(p, t);
}

// An initialised vault holding `files`, and a page booted over it; removed when the test ends.
async function bootedVault(t, files) {
  const v = fakeVault();
  t.after(v.cleanup);
  initVault(v, files);
  return { v, ctx: await page(v) };
}

const ops = (v, from = 0) => v.calls.slice(from).filter((c) => ['write_text', 'rename_path', 'delete_path'].includes(c.name))
  .map((c) => c.name + ' ' + (c.args.relPath || c.args.from + ' -> ' + c.args.to));

function mk(ctx, id, title, over = {}) {
  const n = run(ctx, 'mkNote(' + JSON.stringify(title) + ')');
  delete ctx.notes[n.id];
  n.id = id;
  Object.assign(n, over);
  ctx.notes[id] = n;
  return n;
}

function errors(ctx) {
  return ctx.__logs.filter((l) => l.level === 'error').map((l) => l.args.join(' '));
}

test('boot of an uninitialised vault writes the exact meta.json and shows the files already there', async (t) => {
  const v = fakeVault();
  t.after(v.cleanup);
  v.write('Sub/Old.md', 'plain text, no front matter\n');
  const ctx = await page(v);
  assert.equal(v.read('.tovalmere/meta.json'), META_FRESH);
  const ids = Object.keys(ctx.notes);
  assert.equal(ids.length, 1);
  assert.equal(ctx.notes[ids[0]].title, 'Old');
  assert.equal(ctx.notes[ids[0]].folder, 'Sub');
  assert.equal(v.watcherStarted, 1);
  assert.equal(v.listening('vault-files-changed'), 1);
  // The file had no id: the first pass writes the one it got, and a second boot keeps it.
  await ctx.flushPendingSave();
  assert.match(v.read('Sub/Old.md'), new RegExp('^---\\nid: ' + ids[0] + '\\n'));
  assert.ok(v.read('Sub/Old.md').endsWith('plain text, no front matter\n'));
  const again = await page(v);
  assert.deepEqual(Object.keys(again.notes), ids);
  assert.deepEqual(v.list(), ['Sub/Old.md']);
});

test('boot of an initialised vault reads notes, trash and meta.json and rewrites nothing', async (t) => {
  const v = fakeVault();
  t.after(v.cleanup);
  // A file from another tool: no tovalmere block, an unknown key, a comment.
  const foreign = '---\nid: f1\ntitle_from_tool: Kept\n# a comment\n---\nbody of f1\n';
  initVault(v, { 'A.md': noteFile('a', 'alpha'), 'Tool.md': foreign,
    '.trash/T.md': noteFile('t', 'gone', 'trashedAt: 2024-02-01T00:00:00.000Z\noriginalFolder: "X"\n') },
  '{"starred":["a"],"world":"Realm","customTemplates":{"c1":{"id":"c1","name":"C","type":"note","fields":[]}},"folders":{"X":{"collapsed":true}},"familyTrees":{},"version":2}');
  const past = new Date('2020-01-01T00:00:00Z');
  fs.utimesSync(v.file('Tool.md'), past, past);
  const ctx = await page(v);
  assert.deepEqual(Object.keys(ctx.notes).sort(), ['a', 'f1']);
  assert.deepEqual(Object.keys(ctx.trashedNotes), ['t']);
  assert.equal(ctx.trashedNotes.t.folder, 'X');
  assert.ok(ctx.starred.has('a'));
  assert.equal(ctx.worldName, 'Realm');
  assert.equal(ctx.customTemplates.c1.name, 'C');
  assert.equal(ctx.folders.X.collapsed, true);
  const from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from), ['write_text .tovalmere/meta.json']);
  assert.equal(v.read('Tool.md'), foreign);
  assert.equal(fs.statSync(v.file('Tool.md')).mtimeMs, past.getTime());
  // Edited here: written in full, its unknown lines kept.
  ctx.notes.f1.body = 'edited';
  await ctx.flushPendingSave();
  const text = v.read('Tool.md');
  assert.match(text, /\ntitle_from_tool: Kept\n# a comment\n/);
  assert.ok(text.endsWith('\nedited'));
  assert.match(text, /\ntovalmere: \|\n/);
});

test('boot reads each file\'s front matter once', async (t) => {
  const v = fakeVault();
  t.after(v.cleanup);
  initVault(v, { 'A.md': noteFile('a', 'alpha'), 'B.md': noteFile('b', 'beta'), 'Tool.md': '---\nid: f1\nkept: x\n---\nbody\n',
    'Plain.md': 'no front matter', '.trash/T.md': noteFile('t', 'gone', 'trashedAt: 2024-02-01T00:00:00.000Z\n') });
  const ctx = await page(v, { boot: false });
  let reads = 0;
  const real = ctx.readFrontMatter;
  ctx.readFrontMatter = function (block) { reads++; return real(block); };
  await ctx.boot();
  assert.equal(Object.keys(ctx.notes).length + Object.keys(ctx.trashedNotes).length, 5);
  assert.equal(reads, 5);
});

test('boot serialises no note; an edit made before the read texts settle is written, nothing else is', async (t) => {
  const v = fakeVault();
  t.after(v.cleanup);
  const foreign = '---\nid: f1\ntitle_from_tool: Kept\n---\nbody of f1\n';
  const undated = '---\nid: u1\ntype: note\n---\nno times here\n';
  initVault(v, { 'A.md': noteFile('a', 'alpha'), 'B.md': noteFile('b', 'beta'), 'Tool.md': foreign, 'Undated.md': undated,
    '.trash/T.md': noteFile('t', 'gone', 'trashedAt: 2024-02-01T00:00:00.000Z\n') });
  const ctx = await page(v, { boot: false });
  let made = 0;
  const real = ctx.noteToMarkdown;
  ctx.noteToMarkdown = function (n) { made++; return real(n); };
  await ctx.boot();
  assert.equal(made, 0);
  ctx.notes.a.body = 'alpha, edited';
  ctx.trashedNotes.t.body = 'gone, edited';
  const from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from).sort(), ['write_text .tovalmere/meta.json', 'write_text .trash/T.md', 'write_text A.md']);
  assert.ok(v.read('A.md').endsWith('\nalpha, edited'));
  assert.equal(v.read('Tool.md'), foreign);
  assert.equal(v.read('Undated.md'), undated);
  // The texts settle in idle time; then a pass with nothing changed writes no note.
  await new Promise((r) => setTimeout(r, 50));
  const again = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, again), ['write_text .tovalmere/meta.json']);
});

test('legacy tv4.json: every note becomes a file, then it moves to tv4.json.bak', async (t) => {
  const v = fakeVault();
  t.after(v.cleanup);
  const blob = { notes: { n1: { id: 'n1', title: 'One', body: 'b1', folder: 'F', createdAt: 1, updatedAt: 2 },
    n2: { title: 'Two', body: 'b2', createdAt: 1, updatedAt: 2 } },
  trashedNotes: { n3: { id: 'n3', title: 'Three', body: 'b3', trashedAt: 5, createdAt: 1, updatedAt: 2 } },
  starred: ['n1'], world: 'Old world', customTemplates: {}, folders: { F: { collapsed: false } }, familyTrees: {} };
  v.write('tv4.json', JSON.stringify(blob));
  const ctx = await page(v);
  assert.deepEqual(v.list(), ['.trash/Three.md', 'F/One.md', 'Two.md']);
  assert.ok(v.exists('tv4.json.bak') && !v.exists('tv4.json'));
  assert.deepEqual(Object.keys(ctx.notes).sort(), ['n1', 'n2']);
  assert.equal(ctx.notes.n2.body, 'b2');
  assert.deepEqual(JSON.parse(v.read('.tovalmere/meta.json')).starred, ['n1']);
  assert.equal(JSON.parse(v.read('.tovalmere/meta.json')).world, 'Old world');
});

test('legacy tv4.json stays in place when a note could not be written or a backup exists', async (t) => {
  for (const kind of ['failed write', 'backup exists', 'undecodable']) {
    const v = fakeVault();
    t.after(v.cleanup);
    v.write('tv4.json', kind === 'undecodable' ? '{"notes": {' :
      JSON.stringify({ notes: { a: { id: 'a', title: 'Ok', body: '' }, b: { id: 'b', title: 'Blocked', folder: 'F', body: '' } } }));
    if (kind === 'failed write') v.write('F', 'a file where the folder must be');
    if (kind === 'backup exists') v.write('tv4.json.bak', 'older backup');
    await page(v);
    assert.ok(v.exists('tv4.json'), kind);
    if (kind === 'backup exists') assert.equal(v.read('tv4.json.bak'), 'older backup');
  }
});

test('rename moves the file, then writes it; a path-only change only moves it', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Draft.md': noteFile('a', 'text') });
  ctx.active = 'a';
  ctx.notes.a.title = 'Final';
  ctx.prevTitle = { id: 'a', title: 'Draft' };
  ctx.notes.a.title = 'Final';
  run(ctx, 'flush()');
  let from = v.calls.length;
  await ctx.flushPendingSave();
  // Moved before it is written: cut short between the two, the note is still in one file.
  assert.deepEqual(ops(v, from), ['rename_path Draft.md -> Final.md', 'write_text Final.md', 'write_text .tovalmere/meta.json']);
  assert.deepEqual(v.list(), ['Final.md']);
  // A collision suffix that goes away: the file is moved, then its title line goes.
  mk(ctx, '0', 'Final');
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Final (2).md', 'Final.md']);
  assert.match(v.read('Final (2).md'), /^---\nid: a\ntitle: "Final"\n/);
  delete ctx.notes['0'];
  from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from).filter((o) => !o.includes('meta.json')), ['rename_path Final (2).md -> Final.md', 'write_text Final.md']);
  assert.match(v.read('Final.md'), /^---\nid: a\ntype: /);
  // Only the folder changes: the text is the same, so the file is moved.
  ctx.notes.a.folder = 'Done';
  from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from).filter((o) => !o.includes('meta.json')), ['rename_path Final.md -> Done/Final.md']);
});

test('a case-only rename leaves one file under the new name', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'plan.md': noteFile('a', 'text') });
  ctx.notes.a.title = 'Plan';
  ctx.notes.a.body = 'changed too';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Plan.md']);
  assert.ok(v.read('Plan.md').endsWith('changed too'));
});

test('a trash move puts the file into .trash with the trash lines', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Sub/N.md': noteFile('a', 'text') });
  const n = ctx.notes.a;
  delete ctx.notes.a;
  n.trashedAt = Date.now();
  ctx.trashedNotes.a = n;
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['.trash/N.md']);
  assert.match(v.read('.trash/N.md'), /\noriginalFolder: "Sub"\n/);
  // Deleted for good: the file goes.
  delete ctx.trashedNotes.a;
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), []);
});

test('a note retitled to the name of a newer note: both texts stay, each in its own file', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Draft.md': noteFile('a', 'older draft'), 'Plan.md': noteFile('b', 'newer plan') });
  ctx.notes.a.title = 'Plan';
  ctx.notes.a.updatedAt = Date.now();
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Plan (2).md', 'Plan.md']);
  assert.match(v.read('Plan.md'), /^---\nid: a\n[\s\S]*older draft$/);
  assert.match(v.read('Plan (2).md'), /^---\nid: b\n[\s\S]*newer plan$/);
  // Two notes swapping names in one pass.
  ctx.notes.a.title = 'Swap';
  ctx.notes.b.title = 'Plan (2)';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Plan (2).md', 'Swap.md']);
  ctx.notes.a.title = 'Plan (2)';
  ctx.notes.b.title = 'Swap';
  await ctx.flushPendingSave();
  assert.match(v.read('Plan (2).md'), /^---\nid: a\n/);
  assert.match(v.read('Swap.md'), /^---\nid: b\n/);
  const again = await page(v);
  assert.equal(again.notes.a.body, 'older draft');
  assert.equal(again.notes.b.body, 'newer plan');
  assert.equal(v.list().length, 2);
});

test('a path is not taken while the note holding it could not move away', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Draft.md': noteFile('a', 'older draft'), 'Plan.md': noteFile('b', 'newer plan') });
  const realInvoke = v.bridge.core.invoke;
  let fail = true;
  v.bridge.core.invoke = (name, args) => (fail && (args.to === 'Plan (2).md' || args.relPath === 'Plan (2).md')
    ? Promise.reject('disk full') : realInvoke(name, args));
  ctx.notes.a.title = 'Plan';
  ctx.notes.a.updatedAt = Date.now();
  await ctx.flushPendingSave();
  assert.match(v.read('Plan.md'), /newer plan$/);
  assert.match(v.read('Draft.md'), /older draft$/);
  fail = false;
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Plan (2).md', 'Plan.md']);
  assert.match(v.read('Plan.md'), /^---\nid: a\n[\s\S]*older draft$/);
  assert.match(v.read('Plan (2).md'), /^---\nid: b\n[\s\S]*newer plan$/);
});

test('a failed write keeps the old file and its snapshot entry and is tried again at the next pass', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'N.md': noteFile('a', 'old text'), 'M.md': noteFile('m', 'other') });
  v.write('Box', 'a file where a folder must be');
  ctx.notes.a.folder = 'Box';
  ctx.notes.a.body = 'new text';
  ctx.notes.m.body = 'other edited';
  await ctx.flushPendingSave();
  assert.ok(v.read('N.md').endsWith('old text'), 'the old file stays');
  assert.ok(v.read('M.md').endsWith('other edited'), 'the other notes are written');
  assert.equal(ctx._vaultSnapshot.get('a').path, 'N.md');
  assert.ok(errors(ctx).some((e) => e.includes('Vault write failed:') && e.includes('Box/N.md')));
  // Nothing changed, yet the next pass tries again, and then the old path goes.
  fs.rmSync(v.file('Box'));
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Box/N.md', 'M.md']);
  assert.ok(v.read('Box/N.md').endsWith('new text'));
});

test('a failed deletion is tried again, so the deleted note does not come back', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Old.md': noteFile('a', 'text'), 'Keep.md': noteFile('k', 'kept') });
  const realInvoke = v.bridge.core.invoke;
  let failDelete = true;
  v.bridge.core.invoke = (name, args) => (name === 'delete_path' && failDelete ? Promise.reject('busy') : realInvoke(name, args));
  delete ctx.notes.a;  // deleted for good
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Keep.md', 'Old.md']);
  failDelete = false;
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Keep.md']);
});

test('a retitled and edited note is never in two files, wherever the pass is cut short', async (t) => {
  // Each row stops the bridge after the named operation of the pass, as a crash would.
  const rows = [
    { stopAfter: 'rename_path', file: 'New.md', text: 'old text' },
    { stopAfter: 'write_text', file: 'New.md', text: 'new text' },
  ];
  for (const row of rows) {
    const v = fakeVault();
    t.after(v.cleanup);
    initVault(v, { 'Old.md': noteFile('a', 'old text') });
    const ctx = await page(v);
    const realInvoke = v.bridge.core.invoke;
    let dead = false;
    v.bridge.core.invoke = (name, args) => {
      if (dead) return new Promise(() => {});
      const p = realInvoke(name, args);
      if (name === row.stopAfter && args.relPath !== '.tovalmere/meta.json') dead = true;
      return p;
    };
    ctx.notes.a.title = 'New';
    ctx.notes.a.body = 'new text';
    ctx.flushPendingSave();
    for (let i = 0; i < 100 && !dead; i++) await new Promise((r) => setTimeout(r, 5));
    assert.ok(dead, row.stopAfter + ' was reached');
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(v.list(), [row.file], 'cut after ' + row.stopAfter);
    assert.ok(v.read(row.file).endsWith(row.text));
  }
});

test('a failed move keeps the snapshot on the old file; a failed write after the move on the new one', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Old.md': noteFile('a', 'old text') });
  const realInvoke = v.bridge.core.invoke;
  let fail = 'rename_path';
  v.bridge.core.invoke = (name, args) => (name === fail && args.relPath !== '.tovalmere/meta.json' ? Promise.reject('busy') : realInvoke(name, args));
  ctx.notes.a.title = 'New';
  ctx.notes.a.body = 'new text';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Old.md']);
  assert.equal(ctx._vaultSnapshot.get('a').path, 'Old.md');
  assert.equal(ctx._vaultSnapshot.get('a').content, v.read('Old.md'));
  fail = 'write_text';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['New.md']);
  assert.ok(v.read('New.md').endsWith('old text'));
  assert.equal(ctx._vaultSnapshot.get('a').path, 'New.md');
  assert.equal(ctx._vaultSnapshot.get('a').content, v.read('New.md'));
  // The next pass writes the text that is missing, and nothing else.
  fail = null;
  const from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from), ['write_text New.md', 'write_text .tovalmere/meta.json']);
  assert.ok(v.read('New.md').endsWith('new text'));
});

test('boot reads a note from the file with the newest updated time, whatever the walk order', async (t) => {
  const older = (body) => noteFile('a', body);
  const newer = (body) => noteFile('a', body).replace('updated: 2024-01-02T00:00:00.000Z', 'updated: 2024-03-01T00:00:00.000Z');
  const rows = [
    // [files in the vault, the body the page shows, the path the snapshot holds]
    [{ 'A.md': newer('newest'), 'Z.md': older('stale, listed last') }, 'newest', 'A.md'],
    [{ 'A.md': older('stale, listed first'), 'Z.md': newer('newest') }, 'newest', 'Z.md'],
    [{ 'A.md': older('first of a tie'), 'Z.md': older('second of a tie') }, 'first of a tie', 'A.md'],
    [{ 'A.md': older('live'), '.trash/A.md': older('trashed, same time') }, 'live', 'A.md'],
    [{ 'A.md': older('live, older'), '.trash/A.md': newer('trashed, newer') }, 'trashed, newer', '.trash/A.md'],
  ];
  for (const [files, body, path] of rows) {
    const { v, ctx } = await bootedVault(t, files);
    const n = ctx.notes.a || ctx.trashedNotes.a;
    assert.equal(n.body, body);
    assert.equal(Object.keys(ctx.notes).length + Object.keys(ctx.trashedNotes).length, 1);
    assert.equal(ctx._vaultSnapshot.get('a').path, path);
    assert.ok(ctx.__logs.some((l) => l.level === 'warn' && l.args.join(' ').includes('Several files hold note a')));
    // The other file stays on disk as it was.
    await ctx.flushPendingSave();
    for (const [p, text] of Object.entries(files)) if (p !== path) assert.equal(v.read(p), text);
  }
});

// Every id-less file read at boot draws its id in the same millisecond; the random source here
// repeats, so every draw but the first collides with one given before or with a file's own id.
test('boot gives id-less files ids unique among themselves and against every id a file holds', async (t) => {
  const v = fakeVault();
  t.after(v.cleanup);
  const FIXED = 1700000000000, T = FIXED.toString(36);
  const files = {};
  for (let i = 0; i < 40; i++) files['Plain ' + String(i).padStart(2, '0') + '.md'] = 'text ' + i + '\n';
  // Ids a stubbed draw gives (0.5 is 0.i, 0.25 is 0.9 in base 36), held by files of their own.
  files['Has i.md'] = noteFile(T + 'i', 'owns the first draw');
  files['Zz has 9.md'] = noteFile(T + '9', 'owns the second draw');
  initVault(v, files);
  const ctx = await page(v, { boot: false });
  run(ctx, 'Date').now = () => FIXED;
  run(ctx, 'window.__c = 0; Math.random = function () { return [0.5, 0.25][window.__c++ % 2]; };');
  await ctx.boot();
  const read = Object.values(ctx.notes);
  assert.equal(read.length, Object.keys(files).length);
  assert.equal(new Set(read.map((n) => n.id)).size, read.length);
  assert.deepEqual(read.map((n) => n.title).sort(), Object.keys(files).map((f) => f.slice(0, -3)).sort());
  assert.equal(ctx.notes[T + 'i'].title, 'Has i');
  assert.equal(ctx.notes[T + '9'].title, 'Zz has 9');
  // Load order is the walk's order, id-less files in their places.
  assert.deepEqual(read.map((n) => n.title), Object.keys(files).sort().map((f) => f.slice(0, -3)));
  assert.ok(!ctx.__logs.some((l) => l.args.join(' ').includes('Several files hold')));
  // The given ids are written, and a second boot reads the same notes under them.
  await ctx.flushPendingSave();
  const again = await page(v);
  assert.deepEqual(Object.keys(again.notes).sort(), Object.keys(ctx.notes).sort());
});

test('a move whose source is gone writes the note from memory', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Final.md': noteFile('a', 'one'), 'Other.md': noteFile('b', 'two') });
  fs.rmSync(v.file('Other.md')); // gone without the page having heard of it yet
  ctx.notes.b.folder = 'Moved';  // a path-only change: a move
  await ctx.flushPendingSave();
  assert.ok(v.read('Moved/Other.md').endsWith('two'));
  // The same for a change of letter case only.
  fs.rmSync(v.file('Final.md'));
  ctx.notes.a.title = 'FINAL';
  await ctx.flushPendingSave();
  assert.ok(v.read('FINAL.md').endsWith('one'));
});

test('names avoid files the page does not track, whatever their case', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'mine') });
  // Appear after the read: a duplicate id, a file that is not UTF-8.
  v.write('plan.md', noteFile('a', 'duplicate of a'));
  fs.writeFileSync(v.file('Notes.md'), Buffer.from([0xff, 0xfe, 0x41]));
  ctx.notes.a.title = 'Plan';
  mk(ctx, 'z', 'notes', { body: 'new note' });
  await ctx.flushPendingSave();
  assert.ok(v.read('plan.md').endsWith('duplicate of a'));
  assert.deepEqual([...fs.readFileSync(v.file('Notes.md'))], [0xff, 0xfe, 0x41]);
  assert.ok(v.read('Plan (2).md').endsWith('mine'));
  assert.ok(v.read('notes (2).md').endsWith('new note'));
  assert.ok(!v.exists('A.md'));
});

test('opening and committing a note without an edit does not rewrite it', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'text') });
  ctx.active = 'a';
  const before = ctx.notes.a.updatedAt;
  run(ctx, 'flush()');
  assert.equal(ctx.notes.a.updatedAt, before);
  const from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from), ['write_text .tovalmere/meta.json']);
});

test('an undecodable meta.json changes nothing and is kept aside before the next write', async (t) => {
  for (const meta of ['{"starred":["a"],"world":"W",', '{"starred":"a","customTemplates":{"c":{}}}']) {
    const v = fakeVault();
    t.after(v.cleanup);
    initVault(v, { 'A.md': noteFile('a', 'x') }, meta);
    const ctx = await page(v);
    assert.equal(ctx.starred.size, 0);
    assert.equal(Object.keys(ctx.customTemplates).length, 0);
    assert.ok(ctx.notes.a, 'the notes are still read');
    assert.ok(errors(ctx).some((e) => e.includes('Failed to read meta.json:')));
    await ctx.flushPendingSave();
    const aside = fs.readdirSync(v.file('.tovalmere')).filter((f) => f.startsWith('meta.json.unreadable-'));
    assert.equal(aside.length, 1);
    assert.equal(v.read('.tovalmere/' + aside[0]), meta);
    assert.equal(v.read('.tovalmere/meta.json'), META_FRESH);
  }
});

test('a save during a slowed pass runs after it, never interleaved', async (t) => {
  const { v, ctx } = await bootedVault(t, {});
  mk(ctx, 'a', 'A');
  mk(ctx, 'b', 'B');
  let active = 0, most = 0;
  v.gate = async (name) => {
    if (name !== 'write_text') return;
    active++;
    most = Math.max(most, active);
    await new Promise((r) => setTimeout(r, 30));
    active--;
  };
  const first = ctx.saveVaultAsFiles();
  await new Promise((r) => setTimeout(r, 10));
  ctx.notes.a.body = 'during the pass';
  ctx.notes.a.updatedAt = Date.now() + 1000;
  const second = ctx.flushPendingSave();
  await Promise.all([first, second]);
  assert.equal(most, 1);
  assert.ok(v.read('A.md').endsWith('during the pass'));
  assert.deepEqual(v.list(), ['A.md', 'B.md']);
});

test('outside changes: echoes are dropped only when the file holds the page\'s own text', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one'), 'B.md': noteFile('b', 'two') });
  ctx.notes.a.body = 'page edit';
  await ctx.flushPendingSave();
  // The page's own write comes back: nothing happens.
  const obj = ctx.notes.a;
  await ctx.handleExternalFileChange(['A.md']);
  assert.equal(ctx.notes.a, obj);
  // An assistant appends a second later, while the self-write mark is still fresh.
  v.write('A.md', v.read('A.md') + '\nappended');
  await ctx.handleExternalFileChange(['A.md']);
  assert.ok(ctx.notes.a.body.endsWith('appended'));
  const from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from), ['write_text .tovalmere/meta.json'], 'the outside text is not written back');
  assert.ok(v.read('A.md').endsWith('appended'));
  // rm and a copy elsewhere.
  fs.rmSync(v.file('B.md'));
  v.write('New/C.md', noteFile('c', 'created outside'));
  await ctx.handleExternalFileChange(['B.md', 'New/C.md']);
  assert.deepEqual(Object.keys(ctx.notes).sort(), ['a', 'c']);
  assert.equal(ctx.notes.c.folder, 'New');
});

test('outside changes arrive through the watcher event', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one') });
  v.write('A.md', noteFile('a', 'from an editor'));
  v.emit(['A.md']);
  for (let i = 0; i < 50 && ctx.notes.a.body !== 'from an editor'; i++) await new Promise((r) => setTimeout(r, 5));
  assert.equal(ctx.notes.a.body, 'from an editor');
});

test('a folder moved outside plus an edit leaves the id in one file', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Old/N.md': noteFile('a', 'text') });
  fs.renameSync(v.file('Old'), v.file('New'));
  await ctx.handleExternalFileChange(['New/N.md', 'Old/N.md']);
  ctx.notes.a.body = 'edited';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['New/N.md']);
  assert.ok(v.read('New/N.md').endsWith('edited'));
});

test('the open note: reloaded in place when unchanged here, a conflict copy when edited', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one') });
  ctx.active = 'a';
  v.write('A.md', noteFile('a', 'pulled'));
  await ctx.handleExternalFileChange(['A.md']);
  assert.equal(ctx.notes.a.body, 'pulled');
  assert.equal(ctx.active, 'a');
  // Now with an edit not yet saved, made in the editor that holds the note (its change callback
  // also sets the body).
  run(ctx, 'TVE._applyChange("my edit", 7, 7)');
  ctx.notes.a.body = 'my edit';
  v.write('A.md', noteFile('a', 'their edit'));
  await ctx.handleExternalFileChange(['A.md']);
  assert.equal(ctx.notes.a.body, 'my edit');
  const copy = Object.values(ctx.notes).find((n) => n.id !== 'a');
  assert.match(copy.title, /^A \(conflict \d{4}-\d\d-\d\d\)$/);
  assert.equal(copy.body, 'their edit');
  await ctx.flushPendingSave();
  const again = await page(v);
  const bodies = Object.values(again.notes).map((n) => n.body).sort();
  assert.deepEqual(bodies, ['my edit', 'their edit']);
  assert.equal(new Set(Object.keys(again.notes)).size, 2);
  assert.equal(v.list().length, 2);
});

test('an outside deletion of the open note with an unsaved edit keeps the edit', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one'), 'B.md': noteFile('b', 'two') });
  ctx.active = 'a';
  ctx.notes.a.body = 'unsaved';
  fs.rmSync(v.file('A.md'));
  await ctx.handleExternalFileChange(['A.md']);
  assert.equal(ctx.notes.a.body, 'unsaved');
  await ctx.flushPendingSave();
  assert.ok(v.read('A.md').endsWith('unsaved'));
  // Without an edit the note goes and the next one opens.
  fs.rmSync(v.file('A.md'));
  await ctx.handleExternalFileChange(['A.md']);
  assert.equal(ctx.notes.a, undefined);
  assert.equal(ctx.active, 'b');
});

test('the launch file opens its note; an unknown one is logged', async (t) => {
  const v = fakeVault({ launchFile: 'Sub/Note.md' });
  t.after(v.cleanup);
  initVault(v, { 'Sub/Note.md': noteFile('s', 'x'), 'Other.md': noteFile('o', 'y') });
  const ctx = await page(v);
  assert.equal(ctx.active, 's');
  const w = fakeVault({ launchFile: 'Missing.md' });
  t.after(w.cleanup);
  initVault(w, {});
  const ctx2 = await page(w);
  assert.equal(ctx2.active, null);
  assert.ok(ctx2.__logs.some((l) => l.args.join(' ').includes('Launched with a file that could not be matched to a note: Missing.md')));
});

test('defaults are filled and old relationship fields removed', async (t) => {
  const { v, ctx } = await bootedVault(t, {});
  ctx.notes.x = { id: 'x', title: 'X', fields: [{ kind: 'relationship', label: 'r' }, { kind: 'text', label: 't' }] };
  run(ctx, '_normalizeNoteDefaults()');
  const n = ctx.notes.x;
  assert.deepEqual([n.images.length, n.tags.length, n.fields.length, n.folder, n.type, n.status, n.wordTarget, n.pdfData],
    [0, 0, 1, '', 'note', '', 0, null]);
  assert.ok(ctx.__logs.some((l) => l.args.join(' ').includes('Cleaned up leftover broken relationship-field entries.')));
});

test('the debounced save: one pass 400 ms after the last call', async (t) => {
  const { v, ctx } = await bootedVault(t, {});
  const from = v.calls.length;
  for (let i = 0; i < 5; i++) { ctx.save(); await new Promise((r) => setTimeout(r, 100)); }
  assert.equal(ops(v, from).length, 0);
  await new Promise((r) => setTimeout(r, 450));
  assert.deepEqual(ops(v, from), ['write_text .tovalmere/meta.json']);
});

test('a note deleted for good whose name another note takes in other letter case leaves no file', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'Plan.md': noteFile('a', 'deleted for good'), 'Other.md': noteFile('b', 'kept') });
  delete ctx.notes.a;
  ctx.notes.b.title = 'plan';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['plan.md']);
  const again = await page(v);
  assert.deepEqual(Object.keys(again.notes), ['b']);
});

test('the page\'s own move seen while its pass still runs does not drop the note', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one') });
  ctx.notes.a.folder = 'Sub';
  let seen = null;
  v.gate = async (name, args) => {
    if (name === 'rename_path' && !seen) {
      // The move happens and its event is handled before the pass has replaced its snapshot.
      fs.mkdirSync(v.file('Sub'));
      fs.renameSync(v.file(args.from), v.file(args.to));
      seen = ctx.handleExternalFileChange(['A.md', 'Sub/A.md']);
      await seen;
    }
  };
  await ctx.flushPendingSave();
  assert.ok(ctx.notes.a);
  assert.equal(ctx._vaultSnapshot.get('a').path, 'Sub/A.md');
  assert.deepEqual(v.list(), ['Sub/A.md']);
});

test('the page\'s own write seen late, while its pass still runs, is no outside change', async (t) => {
  const { v, ctx } = await bootedVault(t, {});
  mk(ctx, 'a', 'Print <me> & you', { body: 'new text' });
  mk(ctx, 'b', 'Second', { body: 'written after it' });
  ctx.active = 'a';
  let seen = null;
  v.gate = async (name, args) => {
    if (seen || name !== 'write_text' || args.relPath !== 'Second.md') return;
    // The note's file is written; its event comes in before the pass has replaced its snapshot,
    // and later than the self-write mark lasts (a loaded machine).
    ctx.SELF_WRITE_IGNORE_MS = -1;
    seen = ctx.handleExternalFileChange(['Print _me_ & you.md']);
    await seen;
  };
  await ctx.flushPendingSave();
  assert.ok(seen, 'the event was delivered during the pass');
  assert.deepEqual(Object.values(ctx.notes).map((n) => n.title), ['Print <me> & you', 'Second']);
  ctx.SELF_WRITE_IGNORE_MS = 2000;
  v.gate = null;
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Print _me_ & you.md', 'Second.md']);
});

test('the open note moved and rewritten by its pass, its report read between the two: no conflict copy', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one') });
  ctx.active = 'a';
  // Moved to a folder as the explorer does, with a new time: the pass moves the file, then writes it.
  ctx.notes.a.folder = 'Sub';
  ctx.notes.a.updatedAt += 1000;
  // The report comes before the move's reply; the file is read before the write lands, and that
  // reply comes once the write is on its way. The mark has run out (a loaded machine).
  const real = ctx._invoke;
  let seen = null, wasReadOnce = false, read, writing;
  const wasRead = new Promise((r) => { read = r; });
  const written = new Promise((r) => { writing = r; });
  ctx._invoke = async (name, args) => {
    if (name === 'write_text' && args.relPath === 'Sub/A.md') writing();
    if (name === 'read_text' && args.relPath === 'Sub/A.md' && !wasReadOnce) {
      const reply = await real(name, args);
      wasReadOnce = true;
      read();
      await written;
      return reply;
    }
    const reply = await real(name, args);
    if (name === 'rename_path' && args.to === 'Sub/A.md' && !seen) {
      ctx.SELF_WRITE_IGNORE_MS = -1;
      seen = ctx.handleExternalFileChange(['Sub/A.md']);
      await wasRead;
    }
    return reply;
  };
  await ctx.flushPendingSave();
  await seen;
  ctx._invoke = real;
  ctx.SELF_WRITE_IGNORE_MS = 2000;
  assert.ok(wasReadOnce, 'the report was read between the move and the write');
  assert.deepEqual(Object.values(ctx.notes).map((n) => [n.title, n.folder, n.body]), [['A', 'Sub', 'one']]);
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['Sub/A.md']);
  assert.equal(v.read('Sub/A.md'), ctx.noteToMarkdown(ctx.notes.a));
});

// Another program writes the open note's file in the moment between the pass's move of it and
// its write: the pass's text stays the note's file, the other text goes to a copy of its own.
test('an outside write between the pass\'s move and its write: both texts end on disk', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one') });
  ctx.active = 'a';
  ctx.notes.a.folder = 'Sub';
  ctx.notes.a.body = 'mine';
  ctx.notes.a.updatedAt += 1000;
  const theirs = noteFile('a', 'theirs');
  const real = ctx._invoke;
  let seen = null;
  ctx._invoke = async (name, args) => {
    const reply = await real(name, args);
    if (name === 'rename_path' && args.to === 'Sub/A.md' && !seen) {
      // Moved, not yet written: the other program's write lands, and its report is handled.
      v.write('Sub/A.md', theirs);
      seen = ctx.handleExternalFileChange(['Sub/A.md']);
      await seen;
    }
    return reply;
  };
  await ctx.flushPendingSave();
  ctx._invoke = real;
  assert.ok(seen, 'the outside write came between the move and the write');
  await ctx.flushPendingSave();
  const files = v.list().sort();
  assert.equal(files.length, 2, files.join(', '));
  assert.ok(files.includes('Sub/A.md'));
  const copyPath = files.find((f) => f !== 'Sub/A.md');
  assert.match(copyPath, /^Sub\/A \(conflict \d{4}-\d\d-\d\d\)\.md$/);
  assert.ok(v.read('Sub/A.md').endsWith('---\nmine'), v.read('Sub/A.md'));
  assert.ok(v.read(copyPath).endsWith('---\ntheirs'), v.read(copyPath));
  // A restart finds both.
  const again = await page(v);
  assert.deepEqual(Object.values(again.notes).map((n) => n.body).sort(), ['mine', 'theirs']);
});

test('the open note trashed outside with an unsaved edit goes to the trash with the edit', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one'), 'B.md': noteFile('b', 'two') });
  ctx.active = 'a';
  ctx.notes.a.body = 'unsaved';
  fs.rmSync(v.file('A.md'));
  v.write('.trash/A.md', noteFile('a', 'one', 'trashedAt: 2024-05-01T00:00:00.000Z\noriginalFolder: ""\n'));
  await ctx.handleExternalFileChange(['.trash/A.md', 'A.md']);
  assert.equal(ctx.notes.a, undefined);
  assert.equal(ctx.trashedNotes.a.body, 'unsaved');
  assert.equal(ctx.active, 'b');
  await ctx.flushPendingSave();
  assert.deepEqual(v.list(), ['.trash/A.md', 'B.md']);
  assert.ok(v.read('.trash/A.md').endsWith('unsaved'));
});

test('an outside copy carrying the open note\'s id becomes the conflict copy and leaves no second file with that id', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'A.md': noteFile('a', 'one') });
  ctx.active = 'a';
  ctx.notes.a.body = 'mine';
  v.write('Pulled/A.md', noteFile('a', 'theirs'));
  await ctx.handleExternalFileChange(['Pulled/A.md']);
  await ctx.flushPendingSave();
  const again = await page(v);
  assert.deepEqual(Object.values(again.notes).map((n) => n.body).sort(), ['mine', 'theirs']);
  assert.equal(v.list().length, 2);
});

test('without the desktop bridge the single-file store in host storage is read and written', async () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  ctx.localStorage.setItem('tv4', JSON.stringify({ notes: { a: { id: 'a', title: 'A', body: 'x' } }, world: 'W',
    starred: ['a'] }));
  await ctx.boot();
  assert.equal(ctx.IS_DESKTOP, false);
  assert.equal(ctx.notes.a.body, 'x');
  assert.equal(ctx.notes.a.type, 'note');
  ctx.notes.a.images = [{ file: 'attachments/i.png', dataUrl: 'data:image/png;base64,AAAA' }];
  await ctx.flushPendingSave();
  const stored = JSON.parse(ctx.localStorage.getItem('tv4'));
  assert.equal(stored.world, 'W');
  assert.deepEqual(stored.starred, ['a']);
  assert.deepEqual(stored.notes.a.images, [{ file: 'attachments/i.png' }]);
});

test('a long version list crosses to the core once per list; the file stays noteToMarkdown\'s bytes', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'N.md': noteFile('a', 'start'), 'S.md': noteFile('s', 'short') });
  const n = ctx.notes.a;
  const old = 'line é\n'.repeat(3000);
  n.versions = [0, 1].map((i) => ({ id: 'v' + i, body: old + i, title: 'N', ts: i, words: 2, label: 'auto' }));
  ctx.notes.s.versions = [{ id: 's0', body: 'tiny', title: 'S', ts: 1, words: 1, label: 'auto' }];
  ctx.notes.s.body = 'short edited';
  const passes = [];
  async function pass(edit) {
    edit();
    const from = v.calls.length;
    await ctx.flushPendingSave();
    assert.equal(v.read('N.md'), ctx.noteToMarkdown(n), 'the file holds exactly the writer\'s text');
    const calls = v.calls.slice(from).filter((c) => /^write_text/.test(c.name) && c.args.relPath === 'N.md');
    passes.push(calls.map((c) => c.name + (c.name === 'write_text_parts' ? (c.args.parts[1] === '' ? ' reused' : ' sent') : '')));
  }
  await pass(() => { n.body = 'one'; });
  assert.ok(v.read('S.md').endsWith('short edited'));
  assert.ok(v.calls.some((c) => c.name === 'write_text' && c.args.relPath === 'S.md'), 'a short list goes whole');
  await pass(() => { n.body = 'two'; });
  await pass(() => { n.body = 'three'; ctx.snapshotNote('a', 'manual'); });
  await pass(() => { n.body = 'four'; });
  await pass(() => { n.body = 'five'; v.pieces.clear(); });  // the core's bounded store let it go
  assert.deepEqual(passes, [
    ['write_text_parts sent'], ['write_text_parts reused'],
    ['write_text_parts sent'], ['write_text_parts reused'],
    ['write_text_parts reused', 'write_text_parts sent'],
  ]);
  assert.deepEqual(errors(ctx).filter((e) => e.includes('Vault')), []);
  const back = ctx.markdownToNote(v.read('N.md'), 'N.md');
  assert.deepEqual([...back.versions].map((x) => x.body.length), [old.length + 1, old.length + 1, 5]);

  // The watcher's echo of that write is told by digest, without reading the file back; another
  // program's text at the path is still read and taken.
  const reads = (from) => v.calls.slice(from).filter((c) => ['read_text', 'text_digest'].includes(c.name)).map((c) => c.name);
  let from = v.calls.length;
  await ctx.handleExternalFileChange(['N.md']);
  assert.deepEqual(reads(from), ['text_digest']);
  assert.equal(n.body, 'five');
  v.write('N.md', noteFile('a', 'outside text'));
  from = v.calls.length;
  await ctx.handleExternalFileChange(['N.md']);
  assert.deepEqual(reads(from), ['text_digest', 'read_text']);
  assert.equal(ctx.notes.a.body, 'outside text');
});

test('a long file\'s late watcher report is told by digest; an outside text there is still read, also the page\'s old one', async (t) => {
  const long = 'long line é\n'.repeat(2000);
  const cases = [
    ['a long text without versions', (n) => { n.body = long; }],
    ['a long version list', (n) => { n.body = 'short'; n.versions = [{ id: 'v0', body: long, title: 'N', ts: 1, words: 2, label: 'auto' }]; }],
  ];
  for (const [name, shape] of cases) {
    const { v, ctx } = await bootedVault(t, { 'N.md': noteFile('a', 'start') });
    const reads = (from) => v.calls.slice(from).filter((c) => ['read_text', 'text_digest'].includes(c.name)).map((c) => c.name);
    shape(ctx.notes.a);
    await ctx.flushPendingSave();
    const mine = v.read('N.md');
    assert.equal(mine, ctx.noteToMarkdown(ctx.notes.a), name);
    ctx.SELF_WRITE_IGNORE_MS = -1;  // the report comes after every mark of the write has lapsed
    let from = v.calls.length;
    await ctx.handleExternalFileChange(['N.md']);
    assert.deepEqual(reads(from), ['text_digest'], name + ': the page\'s own text is not read back');
    v.write('N.md', noteFile('a', 'outside text'));
    from = v.calls.length;
    await ctx.handleExternalFileChange(['N.md']);
    assert.equal(ctx.notes.a.body, 'outside text', name);
    // Another program puts the page's earlier text back: that is a change too.
    v.write('N.md', mine);
    await ctx.handleExternalFileChange(['N.md']);
    assert.equal(ctx.notes.a.body, ctx.markdownToNote(mine, 'N.md').body, name + ': the page\'s old text counts as an outside change');
  }
  // A short text is written without a digest: its report is read once, no digest asked.
  const { v, ctx } = await bootedVault(t, { 'S.md': noteFile('s', 'start') });
  ctx.notes.s.body = 'short edit';
  await ctx.flushPendingSave();
  const from = v.calls.length;
  await ctx.handleExternalFileChange(['S.md']);
  assert.deepEqual(v.calls.slice(from).filter((c) => ['read_text', 'text_digest'].includes(c.name)).map((c) => c.name), ['read_text']);
  assert.equal(ctx.notes.s.body, 'short edit');
});

test('the report of one write that comes while the next write of that file is on its way is told by digest', async (t) => {
  const { v, ctx } = await bootedVault(t, { 'N.md': noteFile('a', 'start') });
  const n = ctx.notes.a;
  n.body = 'first ' + 'x'.repeat(20000);
  await ctx.flushPendingSave();
  ctx.SELF_WRITE_IGNORE_MS = -1;  // only the running pass vouches for its writes
  // The second write lands on disk, and its reply is held back while the report is handled.
  const real = ctx._invoke;
  let landed, release;
  const onDisk = new Promise((r) => { landed = r; });
  const held = new Promise((r) => { release = r; });
  ctx._invoke = async (name, args) => {
    const reply = await real(name, args);
    if (name === 'write_text_parts' && args.relPath === 'N.md') { landed(); await held; }
    return reply;
  };
  n.body = 'second ' + 'y'.repeat(20000);
  const pass = ctx.flushPendingSave();
  await onDisk;
  const from = v.calls.length;
  const report = ctx.handleExternalFileChange(['N.md']);
  await new Promise((r) => setTimeout(r, 20));
  release();
  await Promise.all([pass, report]);
  ctx._invoke = real;
  assert.deepEqual(v.calls.slice(from).filter((c) => ['read_text', 'text_digest'].includes(c.name)).map((c) => c.name), ['text_digest']);
  assert.equal(n.body, 'second ' + 'y'.repeat(20000));
  assert.equal(v.read('N.md'), ctx.noteToMarkdown(n));
});

// Names the writer would spell otherwise stay as they are until their note's title or folder
// changes; then the note moves by the writer's rule.
test('files named otherwise than the writer names them are not moved by a save that did not retitle them', async (t) => {
  const files = {
    '..md': noteFile('d1', 'dots'), '.hidden.md': noteFile('d2', 'hidden'), 'a..b.md': noteFile('d3', 'ab'),
    '.bashrc.md': noteFile('d4', 'rc'), 'W: x/odd?.md': noteFile('d5', 'odd'), 'Edited.md': noteFile('e1', 'text'),
  };
  const { v, ctx } = await bootedVault(t, files);
  assert.deepEqual(Object.values(ctx.notes).map((n) => n.title).sort(), ['.', '.bashrc', '.hidden', 'Edited', 'a..b', 'odd?']);
  const before = Object.fromEntries(v.list().map((p) => [p, v.read(p)]));
  // Another note edited, the vault saved: nothing else moves or changes.
  ctx.notes.e1.body = 'edited';
  ctx.notes.e1.updatedAt = Date.UTC(2025, 0, 1);
  let from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from).filter((o) => !o.includes('meta.json')), ['write_text Edited.md']);
  for (const p of Object.keys(before)) if (p !== 'Edited.md') assert.equal(v.read(p), before[p], p);
  // The odd ones edited too: written in place.
  for (const id of ['d1', 'd2', 'd4']) { ctx.notes[id].body += '!'; ctx.notes[id].updatedAt = Date.UTC(2025, 0, 2); }
  from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from).filter((o) => !o.includes('meta.json')).sort(), ['write_text ..md', 'write_text .bashrc.md', 'write_text .hidden.md']);
  // Retitled or moved to a folder: by the writer's rule.
  ctx.notes.d1.title = 'Dots';
  ctx.notes.d2.folder = 'Sub';
  ctx.notes.d5.title = 'odd?!';
  await ctx.flushPendingSave();
  assert.deepEqual(v.list().sort(), ['.bashrc.md', 'Dots.md', 'Edited.md', 'Sub/hidden.md', 'W_ x/odd_!.md', 'a..b.md'].sort());
  assert.match(v.read('Sub/hidden.md'), /^---\nid: d2\ntitle: "\.hidden"\n/);
  // And the titles hold over a restart.
  const again = await page(v);
  assert.deepEqual(Object.values(again.notes).map((n) => n.title).sort(), ['.bashrc', '.hidden', 'Dots', 'Edited', 'a..b', 'odd?!']);
});
