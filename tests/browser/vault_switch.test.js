// Switching and moving the vault from the real page through the test host, with two real
// vaults on disk: what the page saves first, what it never writes afterwards, and the registry.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, startHost } = require('./harness');
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

// Every file below `dir` (links not followed) with its bytes, for "byte-identical" checks.
function tree(dir, sub = '', out = {}) {
  if (!fs.existsSync(dir)) return out;
  for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
    const rel = sub ? sub + '/' + e.name : e.name;
    if (e.isDirectory()) tree(dir, rel, out);
    else out[rel] = fs.readFileSync(path.join(dir, rel)).toString('base64');
  }
  return out;
}

function twoVaults() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-switch-'));
  const A = path.join(root, 'Vault A');
  const B = path.join(root, 'Vault B');
  const config = path.join(root, 'config');
  const put = (file, text) => { fs.mkdirSync(path.dirname(file), { recursive: true }); fs.writeFileSync(file, text); };
  put(path.join(A, '.tovalmere', 'meta.json'), META_FRESH);
  put(path.join(A, 'Alpha.md'), noteFile('a1', 'alpha body'));
  put(path.join(B, '.tovalmere', 'meta.json'), META_FRESH.replace('My Notebook', 'B book'));
  put(path.join(B, 'Beta.md'), noteFile('b1', 'beta body'));
  put(path.join(B, 'Deep', 'Gamma.md'), noteFile('b2', 'gamma body'));
  put(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: A, recent: [] }));
  return { root, A, B, config, registry: () => JSON.parse(fs.readFileSync(path.join(config, 'tovalmere', 'vaults.json'), 'utf8')) };
}

async function vaultPage(t, vaults, args = []) {
  const env = await openPage({ fixtures: false, args, env: { XDG_CONFIG_HOME: vaults.config } });
  t.after(async () => { await env.close(); fs.rmSync(vaults.root, { recursive: true, force: true }); });
  await env.page.evaluate(() => _booted);
  return env.page;
}

const titles = (page) => page.evaluate(() => Object.values(notes).map((n) => n.title).sort());

// The explorer as drawn: "F name count" for a folder row, "  title" for a filed note, with the
// id of every note row, so a stale row of the old vault shows even under a reused title.
const explorer = (page) => page.evaluate(() => [...document.querySelectorAll('#sb-list > div')].map((r) => {
  if (r.classList.contains('fd-row')) return 'F ' + r.querySelector('.fd-name').textContent + ' ' + r.querySelector('.fd-count').textContent;
  if (r.classList.contains('nt-row')) return (r.classList.contains('indent') ? '  ' : '') + r.querySelector('.nt-title').textContent + ' #' + r.dataset.id;
  return r.textContent;
}));

// Runs changeVault in the page; a rejection comes back as {error}.
const change = (page, command, args) => page.evaluate(async ([c, a]) => {
  try { return { value: await changeVault(c, a) }; } catch (e) { return { error: errText(e) }; }
}, [command, args]);

test('a switch saves the edit into A first, writes nothing afterwards, and B boots after the reload', async (t) => {
  const v = twoVaults();
  const page = await vaultPage(t, v);
  const beforeB = tree(v.B);
  assert.deepEqual(await explorer(page), ['📁 New folder', 'Alpha #a1']);
  // An edit still inside the save debounce when the switch is asked for.
  await page.evaluate(() => {
    const n = Object.values(notes).find((x) => x.title === 'Alpha');
    n.body = 'edited just before the switch';
    save();
  });
  assert.deepEqual(await change(page, 'switch_vault', { path: v.B }), { value: v.B });
  assert.match(fs.readFileSync(path.join(v.A, 'Alpha.md'), 'utf8'), /edited just before the switch$/);
  assert.deepEqual(tree(v.B), beforeB);
  assert.equal(v.registry().active, v.B);

  // Between the reply and the reload nothing reaches either folder.
  const beforeA = tree(v.A);
  await page.evaluate(async () => {
    const n = Object.values(notes).find((x) => x.title === 'Alpha');
    n.body = 'must never be written';
    mkNote('Written nowhere');
    save();
    await flushPendingSave();
    await new Promise((r) => setTimeout(r, 700));  // past the save delay
  });
  assert.deepEqual(tree(v.B), beforeB);
  assert.deepEqual(tree(v.A), beforeA);

  await page.reload();
  await page.evaluate(() => _booted);
  assert.deepEqual(await titles(page), ['Beta', 'Gamma']);
  assert.deepEqual(await explorer(page), ['📁 New folder', 'F Deep 1', '  Gamma #b2', 'Beta #b1']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#sb-list [data-id="a1"]').length), 0);
  assert.equal(await page.evaluate(() => document.getElementById('sb-count').textContent), '2 notes');
  assert.equal(await page.evaluate(() => getWorldName()), 'B book');
});

test('a flush that fails keeps A current, sends nothing, and releases the page', async (t) => {
  const v = twoVaults();
  fs.writeFileSync(path.join(v.A, 'Blocked'), 'a file where the note folder must be');
  const page = await vaultPage(t, v);
  const registry = fs.readFileSync(path.join(v.config, 'tovalmere', 'vaults.json'), 'utf8');
  await page.evaluate(() => { mkNote('Stuck', 'note', null, 'Blocked'); });
  assert.deepEqual(await change(page, 'switch_vault', { path: v.B }),
    { error: 'Unsaved changes could not be written to the current vault.' });
  assert.equal(fs.readFileSync(path.join(v.config, 'tovalmere', 'vaults.json'), 'utf8'), registry);
  assert.equal(await page.evaluate(() => _invoke('get_vault_path')), v.A);
  assert.ok(!fs.existsSync(path.join(v.B, 'Stuck.md')));
  // The page saves again as before.
  await page.evaluate(async () => { mkNote('Free'); await flushPendingSave(); });
  assert.ok(fs.existsSync(path.join(v.A, 'Free.md')));

  // A command that fails releases the page too, and a save asked for meanwhile runs.
  await page.evaluate(() => { Object.values(notes).find((n) => n.title === 'Stuck').folder = ''; });
  const refused = await page.evaluate(async () => {
    const send = _invoke;
    _invoke = (name, args) => {
      if (name === 'switch_vault') mkNote('Asked during the hold');  // its save() waits for the answer
      return send(name, args);
    };
    try { return await changeVault('switch_vault', { path: 'relative/folder' }); } catch (e) { return errText(e); } finally { _invoke = send; }
  });
  assert.equal(refused, 'The vault folder must be an absolute path: relative/folder');
  const asked = path.join(v.A, 'Asked during the hold.md');
  for (let i = 0; i < 50 && !fs.existsSync(asked); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(fs.existsSync(asked));
  await page.evaluate(async () => { mkNote('After refusal'); await flushPendingSave(); });
  assert.ok(fs.existsSync(path.join(v.A, 'After refusal.md')));
});

test('set_vault_folder through changeVault copies the vault, and the page boots from the copy', async (t) => {
  const v = twoVaults();
  const page = await vaultPage(t, v);
  const C = path.join(v.root, 'Moved', 'Vault C');
  assert.deepEqual(await change(page, 'set_vault_folder', { newPath: C }), { value: C });
  assert.deepEqual(tree(C), tree(v.A));
  assert.ok(fs.existsSync(path.join(v.A, 'Alpha.md')));  // the old folder keeps everything
  await page.reload();
  await page.evaluate(() => _booted);
  assert.equal(await page.evaluate(() => _invoke('get_vault_path')), C);
  assert.deepEqual(await titles(page), ['Alpha']);
  // Moving into the vault itself is refused before anything is created.
  const inner = path.join(C, 'inner');
  assert.deepEqual(await change(page, 'set_vault_folder', { newPath: inner }), { error: 'The new folder is inside the current vault.' });
  assert.ok(!fs.existsSync(inner));
});

test('recent vaults: eleven switches keep the ten newest; removing the active entry leaves active', async (t) => {
  const v = twoVaults();
  const page = await vaultPage(t, v);
  const folders = Array.from({ length: 11 }, (_, i) => path.join(v.root, 'many', 'V' + i));
  for (const f of folders) await page.evaluate((p) => _invoke('switch_vault', { path: p }), f);
  const listed = await page.evaluate(() => _invoke('list_recent_vaults'));
  assert.deepEqual(listed, v.registry().recent);
  assert.deepEqual(listed.map((e) => e.path), folders.slice(1).reverse());
  assert.deepEqual(listed.map((e) => e.name), folders.slice(1).reverse().map((f) => path.basename(f)));
  const last = folders[10];
  assert.equal(await page.evaluate((p) => _invoke('remove_recent_vault', { path: p }), last), null);
  assert.equal(v.registry().active, last);
  assert.ok(!v.registry().recent.some((e) => e.path === last));
  assert.equal(await page.evaluate(() => _invoke('get_vault_path')), last);
});

async function invokeHost(host, name, args = {}) {
  const res = await fetch(new URL('/invoke', host.address), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tovalmere-Token': await host.token() },
    body: JSON.stringify({ name, args: JSON.stringify(args) }),
  });
  return res.json();
}

test('pick_vault_folder answers the test host\'s chosen folder, or null without one', async (t) => {
  const chosen = path.join(os.tmpdir(), 'chosen folder ✓');
  for (const [args, want] of [[['--pick-folder', chosen], chosen], [[], null]]) {
    const host = await startHost({ args });
    t.after(() => host.stop());
    assert.deepEqual(await invokeHost(host, 'pick_vault_folder'), { ok: true, value: want });
  }
});
