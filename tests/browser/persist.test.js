// The real page over a real temporary vault, through the test host in Chromium: boot, save
// passes, and outside changes arriving from the core's watcher.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');

const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

function walk(dir, sub = '', out = []) {
  for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
    const rel = sub ? sub + '/' + e.name : e.name;
    if (e.isDirectory()) {
      if (e.name === '.tovalmere') continue;
      walk(dir, rel, out);
    } else if (e.name.toLowerCase().endsWith('.md')) out.push(rel);
  }
  return out.sort();
}

// A vault folder made current through the registry of a fresh configuration folder, then the page.
async function vaultPage(t, { files = {}, meta = META_FRESH, launchFile = null } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-persist-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  const v = {
    dir,
    file: (rel) => path.join(dir, rel),
    read: (rel) => fs.readFileSync(path.join(dir, rel), 'utf8'),
    write: (rel, text) => { fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true }); fs.writeFileSync(path.join(dir, rel), text); },
    exists: (rel) => fs.existsSync(path.join(dir, rel)),
    list: () => walk(dir),
  };
  fs.mkdirSync(dir, { recursive: true });
  if (meta !== null) v.write('.tovalmere/meta.json', meta);
  for (const [p, text] of Object.entries(files)) v.write(p, text);
  const args = launchFile ? ['--launch-file', path.join(dir, launchFile)] : [];
  const env = await openPage({ fixtures: false, args, env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  const { page } = env;
  v.env = env;
  v.page = page;
  v.booted = () => page.evaluate(() => _booted);
  v.eval = (fn, arg) => page.evaluate(fn, arg);
  v.save = () => page.evaluate(() => flushPendingSave());
  v.reboot = async () => { await page.reload(); await v.booted(); };
  // Waits until the page's state satisfies fn (run in the page).
  v.until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 5000 });
  await v.booted();
  return v;
}

// Until the core's watcher is part of the build, the tests of outside changes have nothing to observe.
async function needsWatcher(t, v) {
  const reply = await v.eval(() => _invoke('start_vault_watcher', {}).then(() => 'ok', (e) => String(e)));
  if (/not found/.test(reply)) { t.skip('start_vault_watcher is not in this build'); return false; }
  return true;
}

const bodies = (v) => v.eval(() => Object.values(notes).map((n) => n.body).sort());

test('boot of an uninitialised vault writes the exact meta.json and reads the files already there', async (t) => {
  const v = await vaultPage(t, { meta: null, files: { 'Sub/Old.md': 'no front matter\n' } });
  assert.equal(v.read('.tovalmere/meta.json'), META_FRESH);
  assert.deepEqual(await bodies(v), ['no front matter\n']);
  // No id in the file: the first pass writes one, and it stays across a reboot.
  const id = await v.eval(() => Object.keys(notes)[0]);
  for (let i = 0; i < 100 && !v.read('Sub/Old.md').startsWith('---'); i++) await new Promise((r) => setTimeout(r, 20));
  assert.match(v.read('Sub/Old.md'), new RegExp('^---\\nid: ' + id + '\\n'));
  await v.reboot();
  assert.deepEqual(await v.eval(() => Object.keys(notes)), [id]);
  assert.deepEqual(v.list(), ['Sub/Old.md']);
});

test('boot of an initialised vault: foreign file untouched (mtime too) until edited, then its lines kept', async (t) => {
  const foreign = '---\nid: f1\nfrom_tool: yes\n# comment\n---\nforeign body\n';
  const v = await vaultPage(t, {
    files: { 'A.md': noteFile('a', 'alpha'), 'Tool.md': foreign, '.trash/T.md': noteFile('t', 'old', 'trashedAt: 2024-03-01T00:00:00.000Z\noriginalFolder: ""\n') },
    meta: '{"starred":["a"],"world":"Realm","customTemplates":{},"folders":{},"familyTrees":{},"version":2}',
  });
  const past = new Date('2020-01-01T00:00:00Z');
  fs.utimesSync(v.file('Tool.md'), past, past);
  assert.deepEqual(await v.eval(() => [Object.keys(notes).sort(), Object.keys(trashedNotes), [...starred], worldName]),
    [['a', 'f1'], ['t'], ['a'], 'Realm']);
  await v.save();
  assert.equal(v.read('Tool.md'), foreign);
  assert.equal(fs.statSync(v.file('Tool.md')).mtimeMs, past.getTime());
  await v.eval(() => { notes.f1.body = 'edited'; });
  await v.save();
  assert.match(v.read('Tool.md'), /\nfrom_tool: yes\n# comment\n[\s\S]*\n---\nedited$/);
});

test('the legacy single-file store becomes note files and tv4.json.bak', async (t) => {
  const blob = { notes: { n1: { id: 'n1', title: 'One', body: 'b1', folder: 'F' }, n2: { id: 'n2', title: 'Two', body: 'b2' } },
    trashedNotes: { n3: { id: 'n3', title: 'Three', body: 'b3', trashedAt: 5 } }, starred: ['n2'], world: 'Old' };
  const v = await vaultPage(t, { meta: null, files: { 'tv4.json': JSON.stringify(blob) } });
  assert.deepEqual(v.list(), ['.trash/Three.md', 'F/One.md', 'Two.md']);
  assert.ok(v.exists('tv4.json.bak') && !v.exists('tv4.json'));
  assert.deepEqual(JSON.parse(v.read('.tovalmere/meta.json')).starred, ['n2']);
  assert.deepEqual(await bodies(v), ['b1', 'b2']);
});

test('rename, case-only rename and trash move', async (t) => {
  const v = await vaultPage(t, { files: { 'Draft.md': noteFile('a', 'text'), 'plan.md': noteFile('p', 'plan') } });
  await v.eval(() => { notes.a.title = 'Final'; notes.a.updatedAt = Date.now(); });
  await v.save();
  assert.deepEqual(v.list(), ['Final.md', 'plan.md']);
  await v.eval(() => { notes.p.title = 'Plan'; });
  await v.save();
  assert.deepEqual(v.list(), ['Final.md', 'Plan.md']);
  await v.eval(() => { const n = notes.a; delete notes.a; n.trashedAt = Date.now(); trashedNotes.a = n; });
  await v.save();
  assert.deepEqual(v.list(), ['.trash/Final.md', 'Plan.md']);
});

test('data-loss cases of the save pass', async (t) => {
  const v = await vaultPage(t, { files: {
    'Draft.md': noteFile('a', 'older draft'), 'Plan.md': noteFile('b', 'newer plan'),
    'W.md': noteFile('w', 'old text'), 'M.md': noteFile('m', 'moved'),
  } });
  await t.test('retitled to the name of a newer note: both texts on disk', async () => {
    await v.eval(() => { notes.a.title = 'Plan'; notes.a.updatedAt = Date.now(); });
    await v.save();
    assert.match(v.read('Plan.md'), /^---\nid: a\n[\s\S]*older draft$/);
    assert.match(v.read('Plan (2).md'), /^---\nid: b\n[\s\S]*newer plan$/);
  });
  await t.test('a failed write keeps the old file and is tried again', async () => {
    v.write('Box', 'a file where a folder must be');
    await v.eval(() => { notes.w.folder = 'Box'; notes.w.body = 'new text'; });
    await v.save();
    assert.match(v.read('W.md'), /old text$/);
    fs.rmSync(v.file('Box'));
    await v.save();
    assert.match(v.read('Box/W.md'), /new text$/);
    assert.ok(!v.exists('W.md'));
  });
  await t.test('a move whose source is gone writes from memory', async () => {
    fs.rmSync(v.file('M.md'));
    await v.eval(() => { notes.m.folder = 'Elsewhere'; });
    await v.save();
    assert.match(v.read('Elsewhere/M.md'), /moved$/);
  });
  await t.test('an untracked file is never overwritten', async () => {
    fs.writeFileSync(v.file('Taken.md'), Buffer.from([0xff, 0x41]));
    await v.eval(() => { notes.b.title = 'taken'; });
    await v.save();
    assert.deepEqual([...fs.readFileSync(v.file('Taken.md'))], [0xff, 0x41]);
    assert.match(v.read('taken (2).md'), /newer plan$/);
  });
});

test('an undecodable meta.json is kept aside', async (t) => {
  const bad = '{"starred":["x"],"customTemplates":{"t":';
  const v = await vaultPage(t, { files: { 'A.md': noteFile('a', 'x') }, meta: bad });
  await v.save();
  const aside = fs.readdirSync(v.file('.tovalmere')).filter((f) => f.startsWith('meta.json.unreadable-'));
  assert.equal(aside.length, 1);
  assert.equal(v.read('.tovalmere/' + aside[0]), bad);
});

test('a save during a slowed pass runs after it', async (t) => {
  const v = await vaultPage(t, {});
  const result = await v.eval(async () => {
    const real = _invoke;
    let running = 0, most = 0;
    _invoke = async (name, args) => {
      if (name !== 'write_text') return real(name, args);
      running++; most = Math.max(most, running);
      try { await new Promise((r) => setTimeout(r, 50)); return await real(name, args); } finally { running--; }
    };
    mkNote('One'); mkNote('Two');
    const first = saveVaultAsFiles();
    await new Promise((r) => setTimeout(r, 20));
    Object.values(notes)[0].body = 'changed meanwhile';
    await Promise.all([first, flushPendingSave()]);
    _invoke = real;
    return most;
  });
  assert.equal(result, 1);
  assert.deepEqual(v.list(), ['One.md', 'Two.md']);
  assert.match(v.read('One.md'), /changed meanwhile$/);
});

test('outside changes arrive as one event and are reconciled', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': noteFile('a', 'one'), 'B.md': noteFile('b', 'two'), 'Old/C.md': noteFile('c', 'three') } });
  if (!(await needsWatcher(t, v))) return;
  await v.eval(() => {
    window.__events = [];
    window.__TOVALMERE__.event.listen('vault-files-changed', (e) => window.__events.push(e.payload));
  });
  v.write('A.md', noteFile('a', 'from an editor'));
  fs.rmSync(v.file('B.md'));
  fs.renameSync(v.file('Old'), v.file('New'));
  await v.until(() => notes.a && notes.a.body === 'from an editor' && !notes.b && notes.c && notes.c.folder === 'New');
  assert.deepEqual(await v.eval(() => window.__events), [['A.md', 'B.md', 'New/C.md', 'Old/C.md']]);
  // The moved folder plus an edit: the id in one file only.
  await v.eval(() => { notes.c.body = 'edited'; });
  await v.save();
  assert.deepEqual(v.list(), ['A.md', 'New/C.md']);
});

test('an outside write a second after the page\'s own write survives', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': noteFile('a', 'one') } });
  if (!(await needsWatcher(t, v))) return;
  await v.eval(() => { notes.a.body = 'page edit'; });
  await v.save();
  await new Promise((r) => setTimeout(r, 1000));
  v.write('A.md', v.read('A.md') + '\nappended');
  await v.until(() => notes.a.body.endsWith('appended'));
  await v.save();
  assert.match(v.read('A.md'), /page edit\nappended$/);
});

test('the open note: conflict copy when edited here, both notes survive a reboot', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': noteFile('a', 'one') } });
  if (!(await needsWatcher(t, v))) return;
  // An edit made in the editor that holds the note: in its text and, by its change callback, in
  // the body; the debounced save has not run yet.
  await v.eval(() => { openNote('a'); TVE.doc = 'mine'; notes.a.body = 'mine'; });
  v.write('A.md', noteFile('a', 'theirs'));
  await v.until(() => Object.keys(notes).length === 2);
  assert.deepEqual(await bodies(v), ['mine', 'theirs']);
  await v.save();
  await v.reboot();
  assert.deepEqual(await bodies(v), ['mine', 'theirs']);
  assert.equal(v.list().length, 2);
});

test('the launch file is open after boot', async (t) => {
  const v = await vaultPage(t, { files: { 'Sub/Note.md': noteFile('s', 'x'), 'Other.md': noteFile('o', 'y') }, launchFile: 'Sub/Note.md' });
  assert.equal(await v.eval(() => active), 's');
});

test('a note another tool wrote with times in milliseconds keeps its creation time when edited once', async (t) => {
  const foreign = '---\nid: x1\ncreated: 1616983302480\nupdated: 1636510026672\n---\nWritten elsewhere.';
  const v = await vaultPage(t, { files: { 'Elsewhere.md': foreign } });
  await v.save();
  assert.equal(v.read('Elsewhere.md'), foreign, 'untouched until edited');
  await v.eval(() => { openNote('x1'); TVE.sink.focus(); TVE.anchor = TVE.head = TVE.doc.length; TVE._insertText(' Edited here.'); });
  await v.save();
  const text = v.read('Elsewhere.md');
  // Both times stay milliseconds, the form the other tool reads.
  assert.match(text, /\ncreated: 1616983302480\n/);
  assert.match(text, /\nupdated: \d{13}\n/);
  assert.doesNotMatch(text, /\nupdated: 1636510026672\n/, 'the edit moved the modification time');
  assert.ok(text.endsWith('\n---\nWritten elsewhere. Edited here.'), text);
  await v.reboot();
  assert.equal(await v.eval(() => notes.x1.createdAt), Date.UTC(2021, 2, 29, 2, 1, 42, 480));
});

test('a plain Markdown file gets its front matter and id at the first save, as the README tells users', async (t) => {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8').replace(/\s+/g, ' ');
  assert.ok(readme.includes('notes without a front-matter block get one, with their id, the first time the program saves the vault'),
    'the README says what opening a folder of plain Markdown does to it');
  assert.match(readme, /without touching the originals, use the import/, 'and names the import as the way to leave them alone');
  const v = await vaultPage(t, { files: { 'Plain.md': '# Plain\n\nJust Markdown.\n' } });
  const id = await v.eval(() => Object.keys(notes)[0]);
  await v.save();
  assert.ok(v.read('Plain.md').startsWith('---\nid: ' + id + '\n'), v.read('Plain.md'));
  assert.ok(v.read('Plain.md').endsWith('\n---\n# Plain\n\nJust Markdown.\n'));
});
