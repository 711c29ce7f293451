// Outside changes to the vault reach the page as vault-files-changed events.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage } = require('./harness');

test('the watcher reports outside changes to note files in batches', async (t) => {
  const env = await openPage();
  t.after(() => env.close());
  const { page } = env;

  const vault = await page.evaluate(async () => {
    const { core, event } = window.__TOVALMERE__;
    window.__changes = [];
    await event.listen('vault-files-changed', (e) => window.__changes.push(e.payload));
    const folder = await core.invoke('ensure_vault_ready');
    await core.invoke('start_vault_watcher');
    return folder;
  });
  const events = async (count) => {
    await page.waitForFunction((n) => window.__changes.length >= n, count, { timeout: 10000 });
    return page.evaluate(() => window.__changes.splice(0));
  };
  // Every path reported until all of `want` arrived (a slow machine may split a burst).
  const pathsUntil = async (want) => {
    await page.waitForFunction((w) => w.every((p) => window.__changes.flat().includes(p)), want, { timeout: 10000 });
    return [...new Set(await page.evaluate(() => window.__changes.splice(0).flat()))].sort();
  };

  // An editor writing files, one of them in a new folder, plus files the walk never lists.
  fs.mkdirSync(path.join(vault, 'Sub'));
  fs.mkdirSync(path.join(vault, 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(vault, 'a.md'), '---\nid: a\n---\nA');
  fs.writeFileSync(path.join(vault, 'Sub', 'b.MD'), 'B');
  fs.writeFileSync(path.join(vault, 'attachments', 'x.md'), 'X');
  fs.writeFileSync(path.join(vault, 'notes.txt'), 'T');
  assert.deepEqual(await pathsUntil(['Sub/b.MD', 'a.md']), ['Sub/b.MD', 'a.md']);

  fs.renameSync(path.join(vault, 'a.md'), path.join(vault, 'c.md'));
  assert.deepEqual(await events(1), [['a.md', 'c.md']]);

  fs.rmSync(path.join(vault, 'Sub'), { recursive: true });
  assert.deepEqual(await events(1), [['Sub/b.MD']]);

  // Starting it again replaces the watcher: still one event per change.
  await page.evaluate(() => window.__TOVALMERE__.core.invoke('start_vault_watcher'));
  fs.writeFileSync(path.join(vault, 'c.md'), 'changed');
  assert.deepEqual(await events(1), [['c.md']]);
  await new Promise((r) => setTimeout(r, 800));
  assert.deepEqual(await page.evaluate(() => window.__changes), []);
});
