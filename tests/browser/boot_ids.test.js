// Boot of a vault whose files carry no ids, on the real page through the test host in Chromium:
// hundreds of files are read in one millisecond and draw ids from one time prefix; every file
// must still become a note of its own.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH } = require('../page/note_fixtures.js');

const FILES = 10000;

test('a vault of 10,000 files without ids boots with one note per file, every id its own', { timeout: 300000 }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-boot-ids-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'), META_FRESH);
  for (let i = 0; i < FILES; i++) {
    const sub = path.join(dir, 'Folder ' + (i % 20));
    if (i < 20) fs.mkdirSync(sub);
    fs.writeFileSync(path.join(sub, 'Note ' + i + '.md'), '# Note ' + i + '\n\nplain text, no front matter\n');
  }
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  await env.page.evaluate(() => _booted);
  const got = await env.page.evaluate(() => {
    const all = Object.values(notes);
    return { notes: all.length, ids: new Set(all.map((n) => n.id)).size, titles: new Set(all.map((n) => n.folder + '/' + n.title)).size };
  });
  assert.deepEqual(got, { notes: FILES, ids: FILES, titles: FILES });
});
