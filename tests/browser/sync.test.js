// The sync commands and the sync-status event in Chromium through the test host, against the
// loopback sync service. Signed-in hosts run in a private session bus with their own keyring,
// holding the credential entry that secret-tool wrote, beside a written sync_account.json.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { openPage, BUILD, HOST_BINARY, CHROMIUM, CHROMIUM_FLAGS } = require('./harness');
const { waitFor } = require('./sync_devices');

const b64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

function firstLine(child, what) {
  const lines = readline.createInterface({ input: child.stdout });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing: ${stderr}`)), 15000);
    lines.once('line', (l) => { clearTimeout(timer); resolve(l.trim()); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} ended (${code}): ${stderr}`)); });
  });
}

async function startService() {
  const child = spawn(path.join(BUILD, 'tovalmere-test-sync-service'), [], { stdio: ['ignore', 'pipe', 'pipe'] });
  const url = await firstLine(child, 'the sync service');
  const call = async (method, p, body) => {
    const r = await fetch(url + p, { method, headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await r.text();
    if (r.status !== 200) throw new Error(`${method} ${p}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return { url, call, stop: () => child.kill('SIGTERM') };
}

// A verified account with one device, made over the wire with random stand-in keys.
async function makeAccount(svc, email) {
  const hex = (n) => crypto.randomBytes(n).toString('hex');
  const account = { email, account_id: hex(16), vault_id: hex(16), auth_key: b64url(crypto.randomBytes(32)) };
  await svc.call('POST', '/v1/auth/register', {
    account_id: account.account_id, vault_id: account.vault_id, email,
    kdf_params: { version: 1, alg: 'argon2id', salt: b64url(crypto.randomBytes(16)), m_kib: 32768, t: 2, p: 1 },
    auth_key: account.auth_key, key_version: 1, pw_wrap: b64url(crypto.randomBytes(73)),
    rk_wrap: b64url(crypto.randomBytes(73)), rk_proof: b64url(crypto.randomBytes(32)),
  });
  const mails = await svc.call('GET', '/_test/outbox?to=' + encodeURIComponent(email));
  await svc.call('POST', '/v1/auth/verify-email', { email, code: mails[mails.length - 1].code });
  const login = await svc.call('POST', '/v1/auth/login', { email, auth_key: account.auth_key, device_name: 'Browser test' });
  account.device_token = login.device_token;
  return account;
}

// A host signed in as `account`, with automatic sync checked every `autoMs`.
async function openSignedIn(svc, account, { autoMs = 600000, vmk = crypto.randomBytes(32) } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-sync-'));
  const dirs = { HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'), XDG_RUNTIME_DIR: path.join(home, 'runtime') };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const vault = path.join(home, 'vault');
  fs.mkdirSync(vault);
  const appData = path.join(dirs.XDG_CONFIG_HOME, 'tovalmere');
  fs.mkdirSync(appData, { recursive: true });
  fs.writeFileSync(path.join(appData, 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  fs.writeFileSync(path.join(appData, 'sync_account.json'), JSON.stringify({
    server_url: svc.url, email: account.email, account_id: account.account_id, vault_id: account.vault_id,
    key_version: 1, device_name: 'Browser test', synced_vault: vault, auto_sync: false,
  }, null, 2));
  const secret = JSON.stringify({ device_token: account.device_token, vmk: b64url(vmk) });
  const script = 'printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; ' +
    'printf %s "$TV_SECRET" | secret-tool store --label=test service "Tovalmere Notes" username "account:$TV_ACCOUNT"; ' +
    'exec "$TV_HOST"';
  const env = { ...process.env, ...dirs, TOVALMERE_SYNC_URL: svc.url, TOVALMERE_TEST_AUTO_SYNC_MS: String(autoMs),
    TV_SECRET: secret, TV_ACCOUNT: account.account_id, TV_HOST: HOST_BINARY };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn('dbus-run-session', ['--', 'sh', '-c', script], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const address = await firstLine(child, 'the signed-in test host');
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  const page = await browser.newPage();
  await page.goto(new URL('/', address).href);
  await page.waitForFunction(() => window.__TOVALMERE__);
  return {
    page, vault,
    async close() {
      await browser.close().catch(() => {});
      try { process.kill(-child.pid, 'SIGTERM'); } catch {}
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

const invoke = (page, name, args = {}) => page.evaluate(async ([n, a]) => {
  try { return { value: await window.__TOVALMERE__.core.invoke(n, a) }; } catch (e) { return { error: String(e) }; }
}, [name, args]);

test('signed out: the status object exactly, sync_now refused, a text for a boolean rejected', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  const env = await openPage({ env: { TOVALMERE_SYNC_URL: svc.url } });
  t.after(() => env.close());
  const { page } = env;
  await page.waitForFunction(() => window.__TOVALMERE__);
  const text = await page.evaluate(async () => JSON.stringify(await window.__TOVALMERE__.core.invoke('sync_status', {})));
  assert.equal(text, '{"signedIn":false,"needsLogin":false,"email":null,"pendingVerification":null,' +
    '"vaultMatches":true,"syncedVault":null,"autoSync":false,"syncing":false,"lastSyncAt":null,"lastError":null,' +
    `"lastReport":null,"secretsPersisted":false,"serverUrl":"${svc.url}"}`);
  const now = await invoke(page, 'sync_now');
  assert.equal(now.value.lastError, 'Sign in to sync.');
  const bad = await invoke(page, 'sync_set_auto', { enabled: 'yes' });
  assert.match(bad.error, /invalid args `enabled` for command `sync_set_auto`: invalid type: string "yes", expected a boolean/);
  assert.equal((await invoke(page, 'sync_status')).value.autoSync, false);
});

test('signed in: a run between two events, per-note errors, and an automatic run', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  const account = await makeAccount(svc, 'browser@example.com');
  const env = await openSignedIn(svc, account, { autoMs: 300 });
  t.after(() => env.close());
  const { page, vault } = env;

  // Each event is answered by asking for the status; the run's feed request is held a moment.
  await page.evaluate(async () => {
    window.__seen = [];
    await window.__TOVALMERE__.event.listen('sync-status', async (e) => {
      const s = await window.__TOVALMERE__.core.invoke('sync_status', {});
      window.__seen.push({ payload: e.payload, syncing: s.syncing });
    });
  });
  const status = (await invoke(page, 'sync_status')).value;
  assert.equal(status.signedIn, true);
  assert.equal(status.secretsPersisted, true);
  await svc.call('POST', '/_test/faults', { action: 'stall', ms: 2000, method: 'GET', path_prefix: '/v1/vaults/' });
  fs.writeFileSync(path.join(vault, 'one.md'), '---\nid: one\n---\nfirst note');
  const ran = (await invoke(page, 'sync_now')).value;
  assert.equal(ran.lastError, null);
  assert.equal(ran.lastReport.pushed, 1);
  await page.waitForFunction(() => window.__seen.length >= 2);
  const seen = await page.evaluate(() => window.__seen);
  assert.deepEqual(seen, [{ payload: null, syncing: true }, { payload: null, syncing: false }]);

  // Seven notes the service refuses: five errors kept, the first one shown.
  await svc.call('POST', '/_test/settings', { max_blob_bytes: 400 });
  for (let i = 1; i <= 7; i++) fs.writeFileSync(path.join(vault, `big${i}.md`), `---\nid: big${i}\n---\n` + 'x'.repeat(600));
  const errors = (await invoke(page, 'sync_now')).value;
  assert.deepEqual(errors.lastReport.errors, [1, 2, 3, 4, 5].map((i) => `big${i}.md: too large for the sync service`));
  assert.equal(errors.lastError, 'big1.md: too large for the sync service');

  // With automatic sync on, the next check runs on its own.
  await svc.call('POST', '/_test/settings', { max_blob_bytes: 33554478 });
  const before = errors.lastSyncAt;
  await page.evaluate(() => { window.__seen = []; });
  const auto = (await invoke(page, 'sync_set_auto', { enabled: true })).value;
  assert.equal(auto.autoSync, true);
  // No sync_now from here on: the report changes only through the automatic run.
  await page.waitForFunction(async () => {
    const s = await window.__TOVALMERE__.core.invoke('sync_status', {});
    return s.lastReport && s.lastReport.pushed === 7 && !s.syncing;
  }, null, { timeout: 20000, polling: 200 });
  // set_auto's event, then the automatic run's two.
  await page.waitForFunction(() => window.__seen.length >= 3, null, { timeout: 10000 });
  const after = (await invoke(page, 'sync_status')).value;
  assert.ok(after.lastSyncAt >= before);
  assert.equal(after.lastError, null);
  const config = JSON.parse(fs.readFileSync(path.join(env.vault, '..', 'config', 'tovalmere', 'sync_account.json'), 'utf8'));
  assert.equal(config.auto_sync, true);
});

test('two devices in two hosts: create, conflict, case-only rename, delete, edit beats delete, names, limits', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  const account = await makeAccount(svc, 'two@example.com');
  const vmk = crypto.randomBytes(32);
  const a = await openSignedIn(svc, account, { vmk });
  t.after(() => a.close());
  const b = await openSignedIn(svc, account, { vmk });
  t.after(() => b.close());
  const sync = async (dev) => (await invoke(dev.page, 'sync_now')).value;
  const write = (dev, rel, text) => {
    fs.mkdirSync(path.dirname(path.join(dev.vault, rel)), { recursive: true });
    fs.writeFileSync(path.join(dev.vault, rel), text);
  };
  const read = (dev, rel) => fs.readFileSync(path.join(dev.vault, rel), 'utf8');
  const list = (dev, sub = '') => fs.readdirSync(path.join(dev.vault, sub)).filter((n) => !n.startsWith('.')).sort();
  const note = (id, body) => `---\nid: ${id}\n---\n${body}`;

  write(a, 'Notes/idea.md', note('idea', 'first'));
  assert.equal((await sync(a)).lastReport.pushed, 1);
  assert.equal((await sync(b)).lastReport.pulled, 1);
  assert.equal(read(b, 'Notes/idea.md'), note('idea', 'first'));

  write(a, 'Notes/idea.md', note('idea', 'from a'));
  write(b, 'Notes/idea.md', note('idea', 'from b'));
  await sync(a);
  const conflicted = await sync(b);
  assert.equal(conflicted.lastReport.conflicts, 1);
  assert.equal(read(b, 'Notes/idea.md'), note('idea', 'from a'));
  await sync(a);
  assert.deepEqual(list(a, 'Notes'), list(b, 'Notes'));
  assert.equal(list(a, 'Notes').length, 2);

  fs.renameSync(path.join(a.vault, 'Notes/idea.md'), path.join(a.vault, 'Notes/Idea.md'));
  await sync(a);
  await sync(b);
  assert.ok(list(b, 'Notes').includes('Idea.md') && !list(b, 'Notes').includes('idea.md'));

  fs.rmSync(path.join(a.vault, 'Notes/Idea.md'));
  await sync(a);
  assert.equal((await sync(b)).lastReport.deletedLocal, 1);
  assert.ok(read(b, '.trash/Idea.md').includes('\noriginalFolder: "Notes"\n'));

  write(a, 'keep.md', note('keep', 'base'));
  await sync(a);
  await sync(b);
  write(b, 'keep.md', note('keep', 'edited on b'));
  fs.rmSync(path.join(a.vault, 'keep.md'));
  await sync(a);
  await sync(b);
  await sync(a);
  assert.equal(read(a, 'keep.md'), note('keep', 'edited on b'));

  // A pulled name holding "not signed in" signs nobody out.
  write(a, 'not signed in.md', note('nsi', 'x'));
  await sync(a);
  const named = await sync(b);
  assert.equal(named.signedIn, true);
  assert.equal(named.lastError, null);

  // The service's limits, as the user reads them.
  await svc.call('POST', '/_test/settings', { max_blob_bytes: 2000 });
  write(a, 'big.md', note('big', 'x'.repeat(3000)));
  assert.equal((await sync(a)).lastError, 'big.md: too large for the sync service');
  fs.rmSync(path.join(a.vault, 'big.md'));
  await svc.call('POST', '/_test/settings', { max_blob_bytes: 33554478, quota_bytes: 100 });
  write(a, 'full.md', note('full', 'y'.repeat(500)));
  assert.equal((await sync(a)).lastError, "Your cloud storage is full, so changes can't be uploaded.");
  await svc.call('POST', '/_test/settings', { quota_bytes: 1073741824 });

  // An emptied vault folder deletes nothing on the service.
  for (let i = 0; i < 20; i++) write(a, `g/${i}.md`, note(`g${i}`, 'x'));
  await sync(a);
  await sync(b);
  fs.rmSync(path.join(b.vault, 'g'), { recursive: true });
  for (const f of list(b)) if (f.endsWith('.md')) fs.rmSync(path.join(b.vault, f));
  const guarded = await sync(b);
  assert.match(guarded.lastError, /^refusing to delete \d+ of \d+ synced notes at once; the vault folder may be missing or empty$/);
  assert.equal(guarded.lastReport.deletedRemote, 0);
});

test('two hosts: a rename and the re-login tombstone', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  const account = await makeAccount(svc, 'race@example.com');
  const vmk = crypto.randomBytes(32);
  const a = await openSignedIn(svc, account, { vmk });
  t.after(() => a.close());
  const b = await openSignedIn(svc, account, { vmk });
  t.after(() => b.close());
  const sync = async (dev) => (await invoke(dev.page, 'sync_now')).value;
  const write = (dev, rel, text) => fs.writeFileSync(path.join(dev.vault, rel), text);
  const read = (dev, rel) => fs.readFileSync(path.join(dev.vault, rel), 'utf8');
  const list = (dev) => fs.readdirSync(dev.vault).filter((n) => !n.startsWith('.')).sort();
  const note = (id, body) => `---\nid: ${id}\n---\n${body}`;
  write(a, 'n.md', note('n', 'base'));
  await sync(a);
  await sync(b);
  fs.renameSync(path.join(a.vault, 'n.md'), path.join(a.vault, 'Renamed.md'));
  await sync(a);
  await sync(b);
  assert.deepEqual(list(b), ['Renamed.md']);

  // b signs in anew (its sync state gone) while a deletes a note b still has.
  write(a, 'd.md', note('d', 'to delete'));
  await sync(a);
  await sync(b);
  fs.rmSync(path.join(b.vault, '.tovalmere', 'sync.json'));
  fs.rmSync(path.join(a.vault, 'd.md'));
  await sync(a);
  const fresh = await sync(b);
  assert.equal(fresh.lastError, null);
  assert.equal(read(b, 'd.md'), note('d', 'to delete'));
  await sync(a);
  assert.equal(read(a, 'd.md'), note('d', 'to delete'));
});

test('two hosts: a real 409 race, and saves made while a pull is held', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  const account = await makeAccount(svc, 'held@example.com');
  const vmk = crypto.randomBytes(32);
  const a = await openSignedIn(svc, account, { vmk });
  t.after(() => a.close());
  const b = await openSignedIn(svc, account, { vmk });
  t.after(() => b.close());
  const sync = async (dev) => {
    const r = await invoke(dev.page, 'sync_now');
    assert.equal(r.error, undefined);
    return r.value;
  };
  const write = (dev, rel, text) => fs.writeFileSync(path.join(dev.vault, rel), text);
  // The app's own save: a new file renamed into place.
  const save = async (dev, rel, text) => assert.equal((await invoke(dev.page, 'write_text', { relPath: rel, contents: text })).error, undefined);
  const read = (dev, rel) => fs.readFileSync(path.join(dev.vault, rel), 'utf8');
  const list = (dev) => fs.readdirSync(dev.vault).filter((n) => !n.startsWith('.')).sort();
  const note = (id, body) => `---\nid: ${id}\n---\n${body}`;
  const copiesOf = (dev, stem) => list(dev).filter((n) => n.startsWith(`${stem} (conflict `));
  const vaultPath = `/v1/vaults/${account.vault_id}`;
  // Starts b's run with its first matching GET held for a while, and returns once the service
  // holds it (b has scanned by then); `run` settles when the run ends (wrapped, or the async
  // function would wait for it).
  const heldRun = async (where, ms = 3000) => {
    await svc.call('POST', '/_test/faults', { action: 'stall', ms, method: 'GET', ...where });
    const run = sync(b);
    await waitFor(async () => (await svc.call('GET', '/_test/faults')).length === 0, 'b to reach the held request');
    return { run };
  };

  for (const id of ['race', 'over', 'trash']) write(a, `${id}.md`, note(id, 'base'));
  assert.equal((await sync(a)).lastReport.pushed, 3);
  assert.equal((await sync(b)).lastReport.pulled, 3);

  // Race: b read the feed before a's upload, so b's upload meets a 409; its next pass pulls
  // a's text and keeps b's in a conflict copy.
  await save(b, 'race.md', note('race', 'from b'));
  await svc.call('DELETE', '/_test/log');
  const raced = await heldRun({ path: `${vaultPath}/changes` }, 6000);  // long enough for a's whole run
  await save(a, 'race.md', note('race', 'from a'));
  assert.equal((await sync(a)).lastReport.pushed, 1);
  const r = await raced.run;
  assert.equal(r.lastError, null);
  assert.equal(r.lastReport.conflicts, 1);
  const puts = (await svc.call('GET', '/_test/log')).filter((e) => e.method === 'PUT').map((e) => e.status);
  assert.deepEqual(puts.slice(0, 3), [200, 409, 200]);  // a's, b's refused one, then b's copy
  assert.equal(read(b, 'race.md'), note('race', 'from a'));
  assert.equal(copiesOf(b, 'race').length, 1);
  assert.ok(read(b, copiesOf(b, 'race')[0]).endsWith('---\nfrom b'));
  await sync(a);
  assert.deepEqual(list(a), list(b));

  // Saved after b's scan, before the pull overwrites it: kept in a conflict copy.
  await save(a, 'over.md', note('over', 'from a'));
  await sync(a);
  const overwritten = await heldRun({ path_prefix: `${vaultPath}/blobs/` });
  await save(b, 'over.md', note('over', 'saved on b'));
  const o = await overwritten.run;
  assert.equal(o.lastError, null);
  assert.equal(o.lastReport.conflicts, 1);
  assert.equal(o.lastReport.skipped, 0);  // no two files hold one id
  assert.equal(read(b, 'over.md'), note('over', 'from a'));
  assert.equal(copiesOf(b, 'over').length, 1);
  assert.ok(read(b, copiesOf(b, 'over')[0]).endsWith('---\nsaved on b'));

  // Saved after b's scan, before the pull moves it to the trash: kept and uploaded again.
  fs.rmSync(path.join(a.vault, 'trash.md'));
  assert.equal((await sync(a)).lastReport.deletedRemote, 1);
  const trashed = await heldRun({ path: `${vaultPath}/changes` });
  await save(b, 'trash.md', note('trash', 'saved on b'));
  const d = await trashed.run;
  assert.equal(d.lastError, null);
  assert.equal(d.lastReport.deletedLocal, 0);
  assert.equal(read(b, 'trash.md'), note('trash', 'saved on b'));
  assert.ok(!fs.existsSync(path.join(b.vault, '.trash', 'trash.md')));
  await sync(a);
  assert.equal(read(a, 'trash.md'), note('trash', 'saved on b'));
  assert.deepEqual(list(a), list(b));
});
