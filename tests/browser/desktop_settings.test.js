// The desktop settings sections through the test host in Chromium: updates against the
// loopback update server, the global hot key with the host's stand-in registrar, the vault
// sections over two real vaults, and the file-association panel.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, answerPageDialogs } = require('./harness');
const u = require('../support/update_server/fixture');
const { withPageScripts } = require('../support/page_scripts');

const FIXTURES = withPageScripts(path.join(__dirname, 'fixtures_desktop'));
const MANIFEST = '/updates/latest.json';
const PACKAGE = '/dl/p';
const OLD = Buffer.from('#!/bin/sh\necho old\n');
const NEW = Buffer.from('#!/bin/sh\necho new\n');

async function sectionsPage(t, { args = [], env = {} } = {}) {
  const e = await openPage({ fixtures: FIXTURES, args, env });
  t.after(() => e.close());
  let stdout = '';
  e.host.child.stdout.on('data', (d) => { stdout += d; });
  e.stdout = () => stdout;
  await e.page.waitForFunction(() => typeof _booted !== 'undefined' && _booted);
  await e.page.evaluate(() => openSettingsForTest());
  return e;
}

const text = (page, sel) => page.$eval(sel, (el) => el.textContent);

// ---- Updates -------------------------------------------------------------------------------

test('updates: each answer with its status and button', async (t) => {
  const key = u.makeKey();
  const server = await u.startUpdateServer();
  t.after(() => server.stop());
  const program = u.makeProgram(OLD);
  const sig = u.sign(key, NEW, `tovalmere 0.2.0 ${u.PLATFORM}`);
  const m = (extra = {}) => ({ [MANIFEST]: u.manifestRoute({ version: '0.2.0', notes: null, packages: { [u.PLATFORM]: { url: server.base + PACKAGE, size: NEW.length, signature: sig, ...extra } } }) });
  const pkg = (bytes = NEW) => ({ [PACKAGE]: { bodyBase64: bytes.toString('base64') } });
  const tampered = Buffer.from(NEW); tampered[3] ^= 1;
  const { page, stdout } = await sectionsPage(t, { args: ['--update-endpoint', server.base + MANIFEST, '--update-key', key.keyText,
    '--update-target', program.file, '--stall-timeout-ms', '600'] });

  // The page's calls and flushes, in order.
  const record = () => page.evaluate(() => {
    window.__calls = [];
    const invoke = window._invoke;
    window._invoke = (name, args) => { if (/update/.test(name)) window.__calls.push(name); return invoke(name, args); };
    const flush = window.flushPendingSave;
    window.flushPendingSave = () => { window.__calls.push('flush'); return flush(); };
  });
  const fresh = async () => {
    await page.reload();
    await page.waitForFunction(() => _booted);
    await page.evaluate(() => openSettingsForTest());
    await record();
  };
  const press = () => page.click('#btn-check-update');
  const settled = (status) => page.waitForFunction((s) => document.getElementById('update-status').textContent === s &&
    !document.getElementById('btn-check-update').disabled, status);

  const checks = [
    { name: 'up to date', routes: { [MANIFEST]: u.manifestRoute({ version: '0.1.0', packages: {} }) }, status: "You're up to date.", button: 'Check for updates' },
    { name: 'stalled', routes: { [MANIFEST]: { mode: 'stall-headers' } }, status: 'Could not check for updates: The update server stopped responding.', button: 'Check for updates' },
    { name: 'not JSON', routes: { [MANIFEST]: { body: 'oops' } }, status: 'Could not check for updates: The update server sent an unreadable update description.', button: 'Check for updates' },
  ];
  for (const c of checks) {
    await fresh();
    await server.routes(c.routes);
    assert.equal(await text(page, '#update-status'), 'Click to check for a newer version.');
    await press();
    await settled(c.status);
    assert.equal(await text(page, '#btn-check-update'), c.button, c.name);
  }

  // Failed installs: "Retry" installs again, without a second check.
  const installs = [
    { name: 'tampered', routes: { ...m(), ...pkg(tampered) }, status: "Update failed: The update's signature is not valid; nothing was installed." },
    { name: 'too large', routes: { ...m({ size: 300 * 1024 * 1024 }), ...pkg() }, status: 'Update failed: The update is larger than 256 MiB; nothing was installed.' },
  ];
  for (const c of installs) {
    await fresh();
    await server.routes(c.routes);
    await press();
    await settled('Version 0.2.0 is available (you have 0.1.0).');
    assert.equal(await text(page, '#btn-check-update'), 'Download & Install');
    await press();
    await settled(c.status);
    assert.equal(await text(page, '#btn-check-update'), 'Retry', c.name);
    await press();
    await settled(c.status);
    assert.deepEqual(await page.evaluate(() => window.__calls),
      ['check_for_update', 'flush', 'install_update', 'flush', 'install_update'], c.name);
    assert.deepEqual(fs.readFileSync(program.file), OLD);
  }

  // No network: the update server is gone.
  await fresh();
  server.stop();
  await press();
  await settled('Could not check for updates: Could not reach the update server.');

  // A good one, on a server of its own: one install_update after the flush, the file replaced.
  const good = await u.startUpdateServer();
  t.after(() => good.stop());
  const { page: p2, stdout: out2 } = await sectionsPage(t, { args: ['--update-endpoint', good.base + MANIFEST, '--update-key', key.keyText,
    '--update-target', program.file] });
  await good.routes({ [MANIFEST]: u.manifestRoute({ version: '0.2.0', packages: { [u.PLATFORM]: { url: good.base + PACKAGE, size: NEW.length, signature: sig } } }), ...pkg() });
  await p2.evaluate(() => {
    window.__calls = [];
    const invoke = window._invoke;
    window._invoke = (name, args) => { if (/update/.test(name)) window.__calls.push(name); return invoke(name, args); };
    const flush = window.flushPendingSave;
    window.flushPendingSave = () => { window.__calls.push('flush'); return flush(); };
  });
  await p2.click('#btn-check-update');
  await p2.waitForFunction(() => document.getElementById('btn-check-update').textContent === 'Download & Install');
  await p2.click('#btn-check-update');
  await p2.waitForFunction(() => document.getElementById('update-status').textContent === 'Installing — restarting…');
  assert.deepEqual(await p2.evaluate(() => window.__calls), ['check_for_update', 'flush', 'install_update']);
  assert.deepEqual(fs.readFileSync(program.file), NEW);
  assert.match(out2(), /restart requested/);
  assert.deepEqual(await good.log(), ['GET ' + MANIFEST, 'GET ' + MANIFEST, 'GET ' + PACKAGE]);
  assert.doesNotMatch(stdout(), /restart requested/);
  fs.rmSync(program.dir, { recursive: true, force: true });
});

// ---- Global hot key ------------------------------------------------------------------------

test('global hotkey: capture, refusal, clear and the saved file', async (t) => {
  const e = await sectionsPage(t, { args: ['--hotkey-taken', 'CmdOrCtrl+Alt+T'] });
  const { page } = e;
  const file = path.join(e.host.dirs.XDG_CONFIG_HOME, 'tovalmere', 'global_hotkey.txt');
  const saved = () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);
  const inForce = () => page.evaluate(() => window.__TOVALMERE__.core.invoke('test_hotkeys_in_force', {}));
  const field = () => page.inputValue('#global-hotkey-field');
  const status = () => text(page, '#global-hotkey-status');
  const settledStatus = (s) => page.waitForFunction((x) => document.getElementById('global-hotkey-status').textContent === x, s);

  const captures = [
    { keys: ['Control+Shift+KeyH'], shortcut: 'CmdOrCtrl+Shift+H', accel: '<Ctrl><Shift>h' },
    { keys: ['Alt+Space'], shortcut: 'Alt+Space', accel: '<Alt>space' },
    { keys: ['Control+F5'], shortcut: 'CmdOrCtrl+F5', accel: '<Ctrl>F5' },
    // Shift alone and a bare letter keep the field waiting.
    { keys: ['Shift', 'KeyQ', 'F9'], shortcut: 'F9', accel: 'F9' },
  ];
  for (const c of captures) {
    await page.click('#global-hotkey-field');
    assert.equal(await field(), 'Press a key combination…');
    for (const k of c.keys.slice(0, -1)) {
      await page.keyboard.press(k);
      assert.equal(await field(), 'Press a key combination…', k);
    }
    await page.keyboard.press(c.keys[c.keys.length - 1]);
    await settledStatus('✓ Set — try it from anywhere.');
    assert.equal(await field(), c.shortcut);
    assert.equal(saved(), c.shortcut);
    assert.deepEqual(await inForce(), [c.accel]);
  }
  // No captured key reached the page's own handlers.
  assert.deepEqual(await page.evaluate(() => window.__keysSeen), []);

  // Escape ends the capture and shows the saved one again; Ctrl+S during it stars nothing.
  await page.click('#global-hotkey-field');
  await page.keyboard.press('Control+KeyS');
  await settledStatus('✓ Set — try it from anywhere.');
  assert.equal(saved(), 'CmdOrCtrl+S');
  await page.click('#global-hotkey-field');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('global-hotkey-field').value === 'CmdOrCtrl+S');
  assert.deepEqual(await page.evaluate(() => window.__keysSeen), []);

  // Reopening the dialog during a capture leaves the field alone.
  await page.click('#global-hotkey-field');
  await page.evaluate(() => openSettingsForTest());
  assert.equal(await field(), 'Press a key combination…');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('global-hotkey-field').value === 'CmdOrCtrl+S');

  // Refused: the old one stays in force and in the field.
  await page.click('#global-hotkey-field');
  await page.keyboard.press('Control+Alt+KeyT');
  await settledStatus('Could not set that combination — it may already be in use by another app.');
  assert.equal(await page.$eval('#global-hotkey-status', (el) => el.style.color), 'rgb(217, 83, 79)');
  await page.waitForFunction(() => document.getElementById('global-hotkey-field').value === 'CmdOrCtrl+S');
  assert.equal(saved(), 'CmdOrCtrl+S');
  assert.deepEqual(await inForce(), ['<Ctrl>s']);

  // Closing the dialog, or leaving the field, ends a capture.
  await page.click('#global-hotkey-field');
  await page.evaluate(() => closeSettingsForTest());
  await page.waitForFunction(() => document.getElementById('global-hotkey-field').value === 'CmdOrCtrl+S');
  await page.keyboard.press('Control+F7');
  assert.equal(saved(), 'CmdOrCtrl+S');
  assert.deepEqual(await page.evaluate(() => window.__keysSeen), ['Control', 'F7']);
  await page.evaluate(() => openSettingsForTest());
  await page.click('#global-hotkey-field');
  await page.focus('#other-field');
  await page.waitForFunction(() => document.getElementById('global-hotkey-field').value === 'CmdOrCtrl+S');

  // Clear, then a failing clear.
  await page.click('#global-hotkey-clear');
  await settledStatus('Cleared.');
  assert.equal(await field(), '');
  assert.equal(saved(), null);
  assert.deepEqual(await inForce(), []);
  await page.click('#global-hotkey-field');
  await page.keyboard.press('Alt+F2');
  await settledStatus('✓ Set — try it from anywhere.');
  await page.evaluate(() => {
    const invoke = window._invoke;
    window._invoke = (name, args) => (name === 'unregister_global_hotkey' ? Promise.reject('no way') : invoke(name, args));
  });
  const logged = [];
  page.on('console', (m) => logged.push(m.text()));
  await page.click('#global-hotkey-clear');
  await settledStatus('Could not clear the hotkey.');
  assert.equal(await field(), 'Alt+F2');
  assert.ok(logged.some((l) => l === '[Tovalmere Notes] Failed to clear hotkey: no way'), logged.join('\n'));
  assert.equal(saved(), 'Alt+F2');
});

test('global hotkey: a desktop without global hot keys', async (t) => {
  const { page } = await sectionsPage(t, { args: ['--hotkey-unavailable'] });
  await page.click('#global-hotkey-field');
  await page.keyboard.press('Control+Alt+KeyK');
  await page.waitForFunction(() => document.getElementById('global-hotkey-status').textContent ===
    'Global hotkeys are not available on this desktop.');
  await page.waitForFunction(() => document.getElementById('global-hotkey-field').value === '');
});

// ---- File association ----------------------------------------------------------------------

test('file association: shown only with the bridge', async (t) => {
  const { page } = await sectionsPage(t);
  assert.equal(await page.$eval('#sn-fileassoc', (el) => el.classList.contains('hidden')), false);
  assert.equal(await text(page, '#fileassoc-section h2'), 'Open .md files with Tovalmere Notes');
  assert.match(await text(page, '#fileassoc-section'), /"Open with"/);
  // Without the bridge the page is a plain web page: no desktop section at all.
  await page.route('**/__tovalmere__/bridge.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  await page.reload();
  await page.waitForFunction(() => typeof refreshFileAssocNav === 'function' && typeof _booted !== 'undefined' && _booted);
  await page.evaluate(() => openSettingsForTest());
  assert.equal(await page.$eval('#sn-fileassoc', (el) => el.classList.contains('hidden')), true);
  for (const id of ['#fileassoc-section', '#global-hotkey-section', '#update-section', '#vault-section', '#vault-switcher-section'])
    assert.equal(await page.$eval(id, (el) => el.childElementCount), 0, id);
});

// ---- Vaults --------------------------------------------------------------------------------

const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

// Vaults A (current) and B, both in the registry; B's name carries markup.
function twoVaults() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-sections-'));
  const A = path.join(root, 'Vault A');
  const B = path.join(root, 'Vault B');
  const C = path.join(root, 'Fresh');
  const config = path.join(root, 'config');
  const put = (file, t) => { fs.mkdirSync(path.dirname(file), { recursive: true }); fs.writeFileSync(file, t); };
  put(path.join(A, '.tovalmere', 'meta.json'), META_FRESH);
  put(path.join(A, 'Alpha.md'), noteFile('a1', 'alpha body'));
  put(path.join(B, '.tovalmere', 'meta.json'), META_FRESH.replace('My Notebook', 'B book'));
  put(path.join(B, 'Beta.md'), noteFile('b1', 'beta body'));
  fs.mkdirSync(C);
  put(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: A, recent: [
    { path: A, name: 'Vault A', lastOpened: 2000 },
    { path: B, name: '<img src=x>B & co', lastOpened: 1000 },
    { path: A.toUpperCase(), name: 'Shouting A', lastOpened: 500 },
  ] }));
  return { root, A, B, C, config };
}

async function vaultSections(t, v, pick) {
  const e = await sectionsPage(t, { args: pick ? ['--pick-folder', pick] : [], env: { XDG_CONFIG_HOME: v.config } });
  t.after(() => fs.rmSync(v.root, { recursive: true, force: true }));
  const dialogs = [];
  e.answer = true;
  await answerPageDialogs(e.page, dialogs, (record) => e.answer || record.startsWith('notice: '));
  e.page.on('dialog', (d) => { dialogs.push('engine ' + d.type() + ': ' + d.message()); d.dismiss(); });
  await e.page.reload();
  await e.page.waitForFunction(() => typeof _booted !== 'undefined' && _booted);
  await e.page.evaluate(() => openSettingsForTest());
  e.dialogs = dialogs;
  return e;
}

const rows = (page) => page.$$eval('#vault-list .vault-row', (rs) => rs.map((r) => ({
  name: r.querySelector('strong').textContent,
  current: r.querySelector('.vault-current') ? r.querySelector('.vault-current').textContent : null,
  path: r.querySelector('.vault-row-path').textContent,
  title: r.querySelector('.vault-row-path').title,
  switch: !!r.querySelector('.vault-switch'),
  images: r.querySelectorAll('img').length,
})));

test('vaults: rows, switching with its confirm, removal', async (t) => {
  const v = twoVaults();
  const e = await vaultSections(t, v);
  const { page } = e;
  await page.waitForFunction(() => document.querySelectorAll('#vault-list .vault-row').length === 3);
  assert.deepEqual(await rows(page), [
    { name: 'Vault A', current: '(current)', path: v.A, title: v.A, switch: false, images: 0 },
    { name: '<img src=x>B & co', current: null, path: v.B, title: v.B, switch: true, images: 0 },
    // Differs only in letter case: not the current one.
    { name: 'Shouting A', current: null, path: v.A.toUpperCase(), title: v.A.toUpperCase(), switch: true, images: 0 },
  ]);
  assert.equal(await text(page, '#vault-path'), v.A);
  assert.equal(await text(page, '#vault-local-desc'), 'All your notes are saved automatically as real files on this device. No account required.');

  // ✕ removes a row from the list only.
  await page.click('#vault-list .vault-row:nth-child(3) .vault-remove');
  await page.waitForFunction(() => document.querySelectorAll('#vault-list .vault-row').length === 2);
  assert.ok(fs.existsSync(v.A));

  // Switch: cancelled asks and changes nothing; accepted reloads into B.
  const switchText = `confirm: Switch to vault at:\n${v.B}\n\nTovalmere Notes will reload. This vault's notes are completely separate from your current one.`;
  e.answer = false;
  await page.click('#vault-list .vault-row:nth-child(2) .vault-switch');
  for (let i = 0; i < 250 && !e.dialogs.length; i++) await new Promise((r) => setTimeout(r, 20));
  await page.waitForFunction(() => !document.getElementById('confirm-ov').classList.contains('open'));
  assert.deepEqual(e.dialogs, [switchText]);
  assert.equal(await page.evaluate(() => window.__TOVALMERE__.core.invoke('get_vault_path', {})), v.A);
  e.answer = true;
  await Promise.all([page.waitForNavigation(), page.click('#vault-list .vault-row:nth-child(2) .vault-switch')]);
  await page.waitForFunction(() => typeof _booted !== 'undefined' && _booted);
  assert.equal(await page.evaluate(() => window.__TOVALMERE__.core.invoke('get_vault_path', {})), v.B);
  assert.deepEqual(await page.evaluate(() => Object.values(notes).map((n) => n.title)), ['Beta']);
});

test('vaults: open or create, change folder, and a refusal', async (t) => {
  const v = twoVaults();
  const e = await vaultSections(t, v, null);
  const { page } = e;
  await page.waitForFunction(() => document.querySelectorAll('#vault-list .vault-row').length === 3);
  // Cancelled picker: nothing asked.
  await page.click('#btn-open-vault');
  await page.click('#btn-change-vault');
  await page.waitForFunction(() => !document.getElementById('btn-change-vault').disabled);
  assert.deepEqual(e.dialogs, []);
});

test('vaults: "Open or create a vault…" reloads into the new folder', async (t) => {
  const v = twoVaults();
  const e = await vaultSections(t, v, null);
  await e.close();
  const e2 = await vaultSections(t, v, v.C);
  const { page } = e2;
  await page.waitForFunction(() => document.querySelectorAll('#vault-list .vault-row').length === 3);
  await Promise.all([page.waitForNavigation(), page.click('#btn-open-vault')]);
  assert.deepEqual(e2.dialogs, [`confirm: Open vault at:\n${v.C}\n\nIf this folder is empty, a fresh new vault will be created there. Tovalmere Notes will reload.`]);
  await page.waitForFunction(() => typeof _booted !== 'undefined' && _booted);
  assert.equal(await page.evaluate(() => window.__TOVALMERE__.core.invoke('get_vault_path', {})), v.C);
});

test('vaults: "Change folder…" moves with its alert; a refused move shows its lead-in', async (t) => {
  const v = twoVaults();
  const inside = path.join(v.A, 'Sub');
  fs.mkdirSync(inside);
  const e = await vaultSections(t, v, inside);
  const { page } = e;
  await page.click('#btn-change-vault');
  while (e.dialogs.length < 1) await new Promise((r) => setTimeout(r, 20));
  await page.waitForFunction(() => document.getElementById('btn-change-vault').textContent === 'Change folder…' &&
    !document.getElementById('btn-change-vault').disabled);
  assert.equal(e.dialogs.length, 1);
  assert.match(e.dialogs[0], /^notice: Could not change vault folder: ./);
  await e.close();

  const target = path.join(v.root, 'Moved');
  fs.mkdirSync(target);
  const e2 = await vaultSections(t, v, target);
  await Promise.all([e2.page.waitForNavigation(), e2.page.click('#btn-change-vault')]);
  assert.equal(e2.dialogs.length, 1);
  assert.match(e2.dialogs[0], /^notice: Vault moved to:\n.+\n\nTovalmere Notes will now reload to load your notes from the new location\.$/);
  await e2.page.waitForFunction(() => typeof _booted !== 'undefined' && _booted);
  const now = await e2.page.evaluate(() => window.__TOVALMERE__.core.invoke('get_vault_path', {}));
  assert.ok(e2.dialogs[0].includes('\n' + now + '\n'), e2.dialogs[0]);
  assert.ok(fs.existsSync(path.join(now, 'Alpha.md')));
});
