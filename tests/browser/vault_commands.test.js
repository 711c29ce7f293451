// The vault file commands as the page calls them, through the test host's bridge, checked on
// disk in a temporary vault made current through the registry.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');

// Calls a command from inside the page; rejections (plain texts) come back as {error}.
function invoke(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { value: await window.__TOVALMERE__.core.invoke(n, a) };
    } catch (e) {
      return { error: String(e) };
    }
  }, [name, args]);
}

function tempVault() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-vault-cmds-'));
  const vault = path.join(root, 'My Vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(vault, { recursive: true });
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  const registry = { active: vault, recent: [{ path: vault, name: 'My Vault', lastOpened: 1 }] };
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify(registry, null, 2));
  return { root, vault, config };
}

test('the page writes, reads, renames, lists and deletes notes in the vault', async (t) => {
  const { root, vault, config } = tempVault();
  const env = await openPage({ env: { XDG_CONFIG_HOME: config } });
  t.after(async () => {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  });
  const { page } = env;

  assert.deepEqual(await invoke(page, 'ensure_vault_ready', {}), { value: vault });

  const text = '---\nid: n1\ntype: note\n---\n\nHéllo, wörld ✓\r\nline two\n';
  assert.deepEqual(await invoke(page, 'write_text', { relPath: 'Lore/Places/Harbour.md', contents: text }), { value: null });
  assert.equal(fs.readFileSync(path.join(vault, 'Lore', 'Places', 'Harbour.md'), 'utf8'), text);
  assert.deepEqual(await invoke(page, 'read_text', { relPath: 'Lore\\Places\\Harbour.md' }), { value: text });

  fs.writeFileSync(path.join(vault, 'Outside edit.MD'), 'written by another program');
  fs.mkdirSync(path.join(vault, 'attachments'));
  fs.writeFileSync(path.join(vault, 'attachments', 'not-a-note.md'), 'x');
  const listed = await invoke(page, 'list_markdown_files', {});
  assert.deepEqual([...listed.value].sort(), ['Lore/Places/Harbour.md', 'Outside edit.MD']);

  assert.deepEqual(await invoke(page, 'rename_path', { from: 'Lore/Places/Harbour.md', to: 'Lore/Harbour (old).md' }), { value: null });
  assert.ok(!fs.existsSync(path.join(vault, 'Lore', 'Places', 'Harbour.md')));
  assert.equal(fs.readFileSync(path.join(vault, 'Lore', 'Harbour (old).md'), 'utf8'), text);
  assert.deepEqual(await invoke(page, 'rename_path', { from: 'never/was.md', to: 'new/place.md' }), { value: null });
  assert.ok(!fs.existsSync(path.join(vault, 'new')));

  assert.deepEqual(await invoke(page, 'delete_path', { relPath: 'Lore' }), { value: null });
  assert.ok(!fs.existsSync(path.join(vault, 'Lore')));
  assert.deepEqual((await invoke(page, 'list_markdown_files', {})).value, ['Outside edit.MD']);

  // Nothing was left behind but what the page asked for: no temporary files.
  assert.deepEqual(fs.readdirSync(vault).sort(), ['Outside edit.MD', 'attachments']);
});

test('paths leaving the vault are refused and touch nothing', async (t) => {
  const { root, vault, config } = tempVault();
  fs.writeFileSync(path.join(root, 'secret.md'), 'secret');
  const env = await openPage({ env: { XDG_CONFIG_HOME: config } });
  t.after(async () => {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  });
  const { page } = env;

  for (const relPath of ['../secret.md', path.join(root, 'secret.md'), '..\\secret.md']) {
    assert.deepEqual(await invoke(page, 'read_text', { relPath }), { error: 'Invalid path: ' + relPath });
    assert.deepEqual(await invoke(page, 'write_text', { relPath, contents: 'x' }), { error: 'Invalid path: ' + relPath });
    assert.deepEqual(await invoke(page, 'delete_path', { relPath }), { error: 'Invalid path: ' + relPath });
  }
  assert.deepEqual(await invoke(page, 'rename_path', { from: '', to: 'x' }), { error: 'Invalid path: ' });
  assert.deepEqual(await invoke(page, 'read_text', {}),
    { error: 'invalid args `relPath` for command `read_text`: command read_text missing required key relPath' });
  assert.equal(fs.readFileSync(path.join(root, 'secret.md'), 'utf8'), 'secret');
  assert.deepEqual(fs.readdirSync(vault), []);
});

test('a launch file makes its vault current and is offered to the page once', async (t) => {
  const { root, config } = tempVault();
  const launched = path.join(root, 'VAULT');
  fs.mkdirSync(path.join(launched, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(launched, '.tovalmere', 'meta.json'), '{}');
  fs.mkdirSync(path.join(launched, 'Sub'));
  fs.writeFileSync(path.join(launched, 'Sub', 'Note.MD'), '# Launched\n');
  const env = await openPage({ env: { XDG_CONFIG_HOME: config }, args: ['--launch-file', path.join(launched, 'Sub', 'Note.MD')] });
  t.after(async () => {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  });
  const { page } = env;
  assert.deepEqual(await invoke(page, 'get_vault_path', {}), { value: launched });
  assert.deepEqual(await invoke(page, 'take_launch_file', {}), { value: 'Sub/Note.MD' });
  assert.deepEqual(await invoke(page, 'take_launch_file', {}), { value: null });
  assert.deepEqual(await invoke(page, 'read_text', { relPath: 'Sub/Note.MD' }), { value: '# Launched\n' });
  const registry = JSON.parse(fs.readFileSync(path.join(config, 'tovalmere', 'vaults.json'), 'utf8'));
  assert.equal(registry.active, launched);
  assert.deepEqual(registry.recent.map((e) => e.path), [launched, path.join(root, 'My Vault')]);
});
