// The Markdown folder import in the real page: a real folder chosen through the page's file
// input, the notes it makes, the files the save writes, and a second import of the same folder.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

function mdFiles(dir, sub = '', out = []) {
  for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
    const rel = sub ? sub + '/' + e.name : e.name;
    if (e.isDirectory()) { if (e.name !== '.tovalmere') mdFiles(dir, rel, out); } else if (rel.endsWith('.md')) out.push(rel);
  }
  return out.sort();
}

function setUp() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-import-'));
  const vault = path.join(root, 'vault');
  const src = path.join(root, 'Import Me');
  const config = path.join(root, 'config');
  const put = (file, bytes) => { fs.mkdirSync(path.dirname(file), { recursive: true }); fs.writeFileSync(file, bytes); };
  put(path.join(vault, '.tovalmere', 'meta.json'), META_FRESH);
  put(path.join(vault, 'plan.md'), noteFile('p1', 'the vault note'));
  put(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');
  const photo = Buffer.concat([png, Buffer.from('photo')]);
  put(path.join(src, 'diagram.png'), png);
  put(path.join(src, 'pics', 'photo.png'), photo);
  put(path.join(src, 'unused.png'), Buffer.from('never read'));
  put(path.join(src, 'Top.md'), '---\ntags: [lore]\nrating: 4.5\n---\nSee ![[diagram.png|the diagram]] and ![p](pics/photo.png)\r\n' +
    '![w](https://example.org/w.png) ![[Other note]] #world\n\n\n\nend');
  put(path.join(src, 'Other note.txt'), 'not a note file');
  put(path.join(src, 'Sub1', 'Twin.md'), 'one');
  put(path.join(src, 'Sub2', 'Twin.md'), 'two');
  put(path.join(src, 'Sub1', 'Plan.md'), 'x');
  put(path.join(src, 'Sub2', 'Plan.md'), 'y');
  put(path.join(src, 'Cast', 'Heroes', 'Hero.md'), 'a hero');
  put(path.join(src, 'latin1.md'), Buffer.from([0x63, 0x61, 0x66, 0xe9]));
  put(path.join(src, 'huge.md'), Buffer.alloc(16777217, 0x61));
  // Titles a file name cannot hold, in files named as the program names them.
  put(path.join(src, '_b_Bold__b_ & _q_ end.md'), '---\ntitle: <b>Bold</b> & "q" end\n---\nbody');
  put(path.join(src, 'A_B.md'), '---\ntitle: A/B\n---\n');
  put(path.join(src, 'A_B (2).md'), '---\ntitle: A:B\n---\n');
  put(path.join(src, 'attachments', 'Inside.md'), 'in a folder named attachments');
  return { root, vault, src, config, png, photo };
}

test('importing a folder makes notes, the save writes them, and a second import skips them all', async (t) => {
  const s = setUp();
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: s.config } });
  t.after(async () => { await env.close(); fs.rmSync(s.root, { recursive: true, force: true }); });
  const { page } = env;
  await page.evaluate(() => _booted);

  const importOnce = async () => {
    await page.click('#btn-import');
    assert.equal(await page.evaluate(() => document.getElementById('import-ov').classList.contains('open')), true);
    assert.equal(await page.isVisible('#import-pick'), true);
    assert.equal(await page.evaluate(() => document.getElementById('import-files').files.length), 0);
    await page.setInputFiles('#import-files', s.src);
    await page.waitForFunction(() => !document.getElementById('import-done').hidden, null, { timeout: 20000 });
    return page.evaluate(async () => ({
      counts: await _importRun,
      title: document.getElementById('import-done-title').textContent,
      sub: document.getElementById('import-done-sub').textContent,
      log: Array.from(document.getElementById('import-log').children).map((c) => c.textContent),
      markupInLog: document.querySelector('#import-log b') !== null,
    }));
  };

  const first = await importOnce();
  assert.equal(first.title, 'Imported 7 notes');
  assert.equal(first.sub, '7 notes imported successfully. 2 images embedded. 5 skipped (duplicates or errors). 2 unique tags found.');
  assert.equal(first.markupInLog, false);
  for (const line of ['✓ <b>Bold</b> & "q" end', '⚠ Skipped "Twin" (already exists)', '⚠ Skipped "Plan" (already exists)',
    '✗ latin1.md: not UTF-8 text', '✗ huge.md: too large to import', '✓ A/B', '✓ A:B']) {
    assert.ok(first.log.includes(line), line + ' in ' + JSON.stringify(first.log));
  }

  const top = await page.evaluate(() => {
    const n = Object.values(notes).find((x) => x.title === 'Top');
    return { body: n.body, tags: n.tags, type: n.type, folder: n.folder, fields: n.fields };
  });
  const url = (b) => 'data:image/png;base64,' + b.toString('base64');
  assert.equal(top.body, 'See ![the diagram](' + url(s.png) + ') and ![p](' + url(s.photo) + ')\n' +
    '![w](https://example.org/w.png) _(embedded: Other note)_ #world\n\nend');
  assert.deepEqual(top.tags, ['lore', 'world']);
  assert.deepEqual(top.fields, [{ label: 'rating', kind: 'number', value: '4.5' }]);
  assert.equal(top.folder, '');
  assert.equal(await page.evaluate(() => Object.values(notes).find((x) => x.title === 'Hero').folder), 'Heroes');

  await page.evaluate(() => flushPendingSave());
  const files = mdFiles(s.vault);
  const twin = files.filter((f) => /^Sub[12]\/Twin\.md$/.test(f));
  assert.equal(twin.length, 1);
  const markupFile = await page.evaluate(() => sanitizeFilename('<b>Bold</b> & "q" end') + '.md');
  assert.deepEqual(files, ['A_B (2).md', 'A_B.md', 'Heroes/Hero.md', 'Top.md', 'attachments_/Inside.md', markupFile, 'plan.md',
    twin[0]].sort());
  assert.match(fs.readFileSync(path.join(s.vault, 'plan.md'), 'utf8'), /the vault note$/);
  assert.ok(fs.readFileSync(path.join(s.vault, 'Top.md'), 'utf8').includes(url(s.photo)));

  await page.click('#import-finish');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('import-ov')).display), 'none');
  const second = await importOnce();
  assert.equal(second.title, 'Imported 0 notes');
  assert.equal(second.sub, '0 notes imported successfully. 12 skipped (duplicates or errors).');
  assert.ok(second.log.length > first.log.length);  // the earlier lines are kept
  await page.evaluate(() => flushPendingSave());
  assert.deepEqual(mdFiles(s.vault), files);
  // Chromium asks for /favicon.ico, which the page does not have.
  assert.deepEqual(env.errors.filter((e) => !/^Failed to load resource: .*404/.test(e)), []);
});
