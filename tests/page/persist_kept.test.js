'use strict';
// The save pass keeps each note's file text while the note's data is unchanged, and works out
// its plan a slice at a time. Its file commands must be the ones a pass that serialises every
// note gives, after every kind of change.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, run } = require('./harness.js');
const { fakeVault } = require('./fakevault.js');
const { META_FRESH, noteFile } = require('./note_fixtures.js');

// The note files' commands (meta.json is written by every pass).
const ops = (v, from = 0) => v.calls.slice(from).filter((c) => ['write_text', 'write_text_parts', 'rename_path', 'delete_path'].includes(c.name))
  .filter((c) => c.args.relPath !== '.tovalmere/meta.json').map((c) => c.name + ' ' + (c.args.relPath || c.args.from + ' -> ' + c.args.to));

async function booted(t, files, { fullCompare = false } = {}) {
  const v = fakeVault();
  t.after(v.cleanup);
  v.write('.tovalmere/meta.json', META_FRESH);
  for (const [p, text] of Object.entries(files)) v.write(p, text);
  const ctx = loadPage({ bridge: v.bridge, omit: ['app/boot.js'] });
  // The pass as it was: every note serialised every time.
  if (fullCompare) run(ctx, '_keptText = function (n, p) { return noteToMarkdown(n, p); }');
  await ctx.boot();
  return { v, ctx };
}

const FILES = {
  'Alpha.md': noteFile('a', 'alpha body\n'),
  'Beta.md': noteFile('b', 'beta body\n'),
  'Gamma.md': noteFile('c', 'gamma body\n'),
  'Delta.md': noteFile('d', 'delta body\n'),
};

// Each step changes the notes of one page (`ctx`, `v` its vault); `outside` steps write a file
// as another program would and report it.
// Page code runs in the page's own realm, so the records it makes are the page's plain objects.
const STEPS = [
  ['nothing', ''],
  ['a field added', "notes.a.fields.push({ id: 'f1', label: 'Year', kind: 'text', value: '1900' })"],
  ['the same field changed in place', "notes.a.fields[0].value = '1901'"],
  ['a tag pushed', "notes.b.tags.push('harbour')"],
  ['a field record rebuilt with its keys in another order',
    'var f = notes.a.fields[0]; notes.a.fields[0] = { value: f.value, kind: f.kind, label: f.label, id: f.id }'],
  ['a key renamed in its place, its value kept',
    "var f = notes.a.fields[0], g = {}; Object.keys(f).forEach(function (k) { g[k === 'value' ? 'text' : k] = f[k]; }); notes.a.fields[0] = g"],
  ['a nested value changed deep down', "notes.c.rels.push({ id: 'r1', toId: 'a', kind: 'friend', meta: { note: 'x' } })"],
  ['...and deeper still', "notes.c.rels[0].meta.note = 'y'"],
  ['a number that prints the same', 'notes.c.wordTarget = 0; notes.c.rels[0].meta.n = 0'],
  ['...set to its digits as text', "notes.c.rels[0].meta.n = '0'"],
  ['a version taken', "notes.d.versions.push({ ts: 5, body: 'delta body\\n', title: 'Delta' })"],
  ['a comment posted', "notes.b.comments.push({ id: 'c1', author: 'You', body: 'hi', ts: 7 })"],
  ['a retitle', "notes.a.title = 'Alpha renamed'"],
  ['a retitle back, body edited', "notes.a.title = 'Alpha'; notes.a.body += 'more\\n'"],
  ['a note replaced by an equal copy', 'notes.b = JSON.parse(JSON.stringify(notes.b))'],
  ['an outside change read back', async (ctx, v) => {
    v.write('Gamma.md', noteFile('c', 'gamma written elsewhere\n'));
    await ctx.handleExternalFileChange(['Gamma.md']);
  }],
  ['the note changed outside then edited here', "notes.c.body += 'and here\\n'"],
  ['a file without an id read back', async (ctx, v) => {
    v.write('Plain.md', 'no front matter\n');
    await ctx.handleExternalFileChange(['Plain.md']);
  }],
  ['a trash move', "var n = notes.d; delete notes.d; n.trashedAt = Date.parse('2024-03-01T00:00:00Z'); trashedNotes.d = n"],
  ['a deletion for good', 'delete trashedNotes.d'],
  ['a folder set', "notes.b.folder = 'Places'"],
];

test('after every kind of change the pass sends the file commands of a pass that serialises every note', async (t) => {
  const kept = await booted(t, FILES);
  const full = await booted(t, FILES, { fullCompare: true });
  for (const [what, step] of STEPS) {
    const from = [kept.v.calls.length, full.v.calls.length];
    for (const p of [kept, full]) {
      if (typeof step === 'string') run(p.ctx, step); else await step(p.ctx, p.v);
      await p.ctx.flushPendingSave();
    }
    assert.deepEqual(ops(kept.v, from[0]), ops(full.v, from[1]), what);
    // And what is on disk is each note as it is now.
    for (const coll of ['notes', 'trashedNotes']) {
      for (const [id, n] of Object.entries(kept.ctx[coll])) {
        const s = kept.ctx._vaultSnapshot.get(id);
        assert.equal(kept.v.read(s.path), kept.ctx.noteToMarkdown(n, s.path), what + ': ' + id);
      }
    }
  }
  assert.deepEqual(kept.v.list(), full.v.list());
  // The file read without an id got a new id and times of its own in each vault.
  const same = (text) => text.replace(/^(id|created|updated): .*\n/gm, '');
  for (const p of kept.v.list()) if (p.endsWith('.md')) assert.equal(same(kept.v.read(p)), same(full.v.read(p)), p);
});

test('a note whose data a copy cannot vouch for is serialised at every pass', async (t) => {
  // [what, a record put into a field, then a change inside it that its own keys do not show]
  const cases = [
    // A record with a prototype of its own.
    ['a record of its own class', "function Extra() { this.value = 1; } notes.a.fields.push(Object.assign(new Extra(), { label: 'L', kind: 'text' }))",
      'notes.a.fields[notes.a.fields.length - 1].value = 2'],
    // A date holds its time in no key: a copy by keys would see nothing change.
    ['a date', "notes.a.fields.push({ label: 'D', kind: 'text', value: new Date(0) })",
      'notes.a.fields[notes.a.fields.length - 1].value.setTime(1e12)'],
  ];
  for (const [what, put, change] of cases) {
    const { v, ctx } = await booted(t, FILES);
    run(ctx, put);
    await ctx.flushPendingSave();
    const before = v.read('Alpha.md');
    run(ctx, change);
    const from = v.calls.length;
    await ctx.flushPendingSave();
    assert.deepEqual(ops(v, from), ['write_text Alpha.md'], what);
    assert.notEqual(v.read('Alpha.md'), before, what);
  }
});

// A pass of many notes gives the page turns while it works out its plan. An outside change
// reconciled in one of them replaces a note and its snapshot entry together: the plan is then
// made again, or the pass would write the note as it was over the other program's text.
test('an outside change reconciled while the pass works out its plan is not written over', async (t) => {
  const files = {};
  for (let i = 0; i < 300; i++) files['N' + i + '.md'] = noteFile('n' + i, 'body ' + i + '\n');
  const { v, ctx } = await booted(t, files);
  ctx.notes.n0.body = 'edited here\n';
  const outside = noteFile('n150', 'written elsewhere\n');
  let reconciled = null;
  // The first turn the pass gives the page is taken by the watcher's report.
  const slicer = ctx._passSlicer;
  ctx._passSlicer = () => {
    const pause = slicer();
    return async () => {
      if (!reconciled) {
        v.write('N150.md', outside);
        reconciled = ctx.handleExternalFileChange(['N150.md']);
        await reconciled;
      }
      return pause();
    };
  };
  run(ctx, 'PASS_SLICE_MS = 0');
  await ctx.flushPendingSave();
  assert.ok(reconciled, 'the pass gave the page a turn');
  assert.equal(ctx.notes.n150.body, 'written elsewhere\n');
  assert.equal(v.read('N150.md'), outside);
  assert.match(v.read('N0.md'), /edited here\n$/);
  // Nothing is left to write.
  const from = v.calls.length;
  await ctx.flushPendingSave();
  assert.deepEqual(ops(v, from), []);
});
