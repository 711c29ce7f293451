// Two devices, each a test host with its own HOME, XDG folders and COMPUTERNAME, against the
// loopback sync service: the whole account life from sign-up to deletion through the real
// command table, checking replies, files, the request log and the sync-status events.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startService, hostDevice, bodyOf, bodyKeys, waitFor, accountFileText, openVaultKey, recoverySecret,
  secretForms } = require('./sync_devices');

const PASSWORD = 'correct horse battery staple';
const NEW_PASSWORD = 'purple elephant midnight garden';

test('two devices: sign-up, log-in, password change, new key, recovery, devices, export, deletion', async (t) => {
  const service = await startService();
  const a = await hostDevice(service, 'Device A');
  const b = await hostDevice(service, 'Device B');
  t.after(async () => { await a.stop(); await b.stop(); await service.stop(); });

  // Every request the service saw, kept across the steps' log clearing.
  const seen = [];
  const clearLog = async () => { seen.push(...await service.log()); await service.clearLog(); };
  // The exact sync_account.json of each device (null: no file).
  const filesAre = (aText, bText, step) => {
    for (const [device, text] of [[a, aText], [b, bText]]) {
      if (text === null) assert.equal(fs.existsSync(device.accountFile), false, step);
      else assert.equal(fs.readFileSync(device.accountFile, 'utf8'), text, step);
    }
  };

  // A note on A, so B's first sign-in has something to pull.
  const note = '---\nid: n-from-device-a\ntitle: From A\n---\nWritten on device A.\n';
  fs.mkdirSync(a.vault, { recursive: true });
  fs.writeFileSync(path.join(a.vault, 'From A.md'), note);

  // 1. A signs up, takes the code from the outbox and verifies.
  await clearLog();
  const up = await a.invoke('sync_sign_up', { email: ' Writer@Example.com ', password: PASSWORD });
  assert.equal(up.ok, true, up.error);
  assert.deepEqual(Object.keys(up.value), ['email', 'recoveryKey']);
  assert.equal(up.value.email, 'writer@example.com');
  const firstKey = up.value.recoveryKey;
  assert.match(firstKey, /^[A-Z2-7]{5}(-[A-Z2-7]{5}){4}-[A-Z2-7]{4}$/);
  assert.equal(fs.existsSync(a.accountFile), false);
  // A sign-in starts a sync run of its own, whose requests may arrive at any moment after it.
  const accountLog = async () => (await service.log()).filter((e) => !e.path.startsWith('/v1/vaults/'));
  let log = await service.log();
  assert.deepEqual(log.map((e) => e.path), ['/v1/auth/register']);
  assert.deepEqual(bodyKeys(log[0]), ['account_id', 'auth_key', 'email', 'kdf_params', 'key_version', 'pw_wrap', 'rk_proof', 'rk_wrap', 'vault_id']);
  const registered = bodyOf(log[0]);
  const code = await service.latestCode('writer@example.com', 'verify');
  a.events.length = 0;
  const verified = await a.invoke('sync_verify_email', { code: `  ${code}\t` });
  assert.equal(verified.ok, true, verified.error);
  assert.equal(verified.value.signedIn, true);
  assert.equal(verified.value.email, 'writer@example.com');
  assert.equal(verified.value.pendingVerification, null);
  const aFile = accountFileText({
    server_url: service.url, email: 'writer@example.com', account_id: registered.account_id,
    vault_id: registered.vault_id, key_version: 1, device_name: 'Device A', synced_vault: a.vault, auto_sync: true,
  });
  filesAre(aFile, null, 'after step 1');
  log = await service.log();
  const verifyEntry = log.find((e) => e.path === '/v1/auth/verify-email');
  assert.deepEqual(bodyOf(verifyEntry), { email: 'writer@example.com', code }, 'the code goes out trimmed');
  assert.deepEqual(bodyKeys(log.find((e) => e.path === '/v1/auth/login')), ['auth_key', 'device_name', 'email']);
  assert.equal(bodyOf(log.find((e) => e.path === '/v1/auth/login')).auth_key, registered.auth_key);
  await waitFor(() => a.events.length >= 1, 'sync-status after verification');
  // The one-shot run after the sign-in uploads A's note.
  await waitFor(async () => (await service.log()).some((e) => e.method === 'PUT'), "A's first run uploads the note");

  // 2. B logs in; its first run pulls A's note without sync_now.
  await clearLog();
  const bIn = await b.invoke('sync_log_in', { email: 'writer@example.com', password: PASSWORD });
  assert.equal(bIn.ok, true, bIn.error);
  assert.equal(bIn.value.signedIn, true);
  await waitFor(() => b.events.length >= 1, 'sync-status after the log-in');
  await waitFor(() => fs.readdirSync(b.vault).some((n) => n.endsWith('.md') &&
    fs.readFileSync(path.join(b.vault, n), 'utf8').includes('Written on device A.')), "B pulls A's note");
  const bFile = accountFileText({
    server_url: service.url, email: 'writer@example.com', account_id: registered.account_id,
    vault_id: registered.vault_id, key_version: 1, device_name: 'Device B', synced_vault: b.vault, auto_sync: true,
  });
  filesAre(aFile, bFile, 'after step 2');
  log = await service.log();
  assert.deepEqual(log.slice(0, 2).map((e) => e.path), ['/v1/auth/prelogin', '/v1/auth/login']);
  assert.equal(bodyOf(log[1]).device_name, 'Device B');

  // 3. A changes the password and signs out the others: B's token stops working.
  await clearLog();
  const changed = await a.invoke('sync_change_password', { current: PASSWORD, newPassword: NEW_PASSWORD, signOutOthers: true });
  assert.equal(changed.ok, true, changed.error);
  assert.equal(changed.value, null);
  log = await service.log();
  assert.deepEqual(log.map((e) => e.path), ['/v1/auth/prelogin', '/v1/account/password']);
  assert.deepEqual(bodyKeys(log[1]), ['auth_key', 'new_auth_key', 'new_kdf_params', 'new_pw_wrap', 'revoke_other_devices']);
  assert.equal(bodyOf(log[1]).revoke_other_devices, true);
  assert.equal(bodyOf(log[1]).auth_key, registered.auth_key);
  filesAre(aFile, bFile, 'a password change rewrites no configuration');
  const bInfo = await b.invoke('sync_account_info', {});
  assert.equal(bInfo.ok, false);
  assert.equal(bInfo.error, 'The email or password is incorrect.');
  assert.equal((await service.log()).at(-1).status, 401);
  filesAre(aFile, bFile, "B's refused token leaves its configuration");
  const bOld = await b.invoke('sync_log_in', { email: 'writer@example.com', password: PASSWORD });
  assert.equal(bOld.error, 'The email or password is incorrect.');
  const bNew = await b.invoke('sync_log_in', { email: 'writer@example.com', password: NEW_PASSWORD });
  assert.equal(bNew.ok, true, bNew.error);
  filesAre(aFile, bFile, 'after step 3');

  // 4. A makes a new Recovery Key; B logs out and recovers with it.
  await clearLog();
  const newKey = await a.invoke('sync_new_recovery_key', { password: NEW_PASSWORD });
  assert.equal(newKey.ok, true, newKey.error);
  assert.equal(typeof newKey.value, 'string');
  assert.notEqual(newKey.value, firstKey);
  log = await accountLog();
  assert.deepEqual(log.map((e) => e.path), ['/v1/auth/prelogin', '/v1/account/recovery-key']);
  assert.deepEqual(bodyKeys(log[1]), ['auth_key', 'new_rk_proof', 'new_rk_wrap']);
  filesAre(aFile, bFile, 'a new Recovery Key rewrites no configuration');
  b.events.length = 0;
  const bOut = await b.invoke('sync_log_out', {});
  assert.equal(bOut.ok, true);
  assert.equal(bOut.value.signedIn, false);
  filesAre(aFile, null, 'after B logs out');
  assert.equal(fs.existsSync(path.join(b.vault, '.tovalmere', 'sync.json')), false);
  await waitFor(() => b.events.length >= 1, 'sync-status after the log-out');
  await clearLog();
  assert.equal((await b.invoke('sync_recover_start', { email: 'writer@example.com' })).ok, true);
  const recoverCode = await service.latestCode('writer@example.com', 'recover');
  const oldKeyTry = await b.invoke('sync_recover_unlock', { email: 'writer@example.com', code: recoverCode, recoveryKey: firstKey });
  assert.equal(oldKeyTry.error, "That code or Recovery Key isn't right, or the code has expired.");
  filesAre(aFile, null, 'an unlock writes no configuration');
  const typed = newKey.value.toLowerCase().replaceAll('-', ' ');
  const unlocked = await b.invoke('sync_recover_unlock', { email: 'writer@example.com', code: ` ${recoverCode} `, recoveryKey: typed });
  assert.equal(unlocked.ok, true, unlocked.error);
  const finished = await b.invoke('sync_recover_finish', { newPassword: PASSWORD });
  assert.equal(finished.ok, true, finished.error);
  assert.equal(finished.value.signedIn, true);
  filesAre(aFile, bFile, 'after step 4');
  log = await accountLog();
  assert.deepEqual(log.slice(0, 6).map((e) => e.path), ['/v1/auth/recover/start', '/v1/auth/recover/unlock',
    '/v1/auth/recover/unlock', '/v1/auth/recover', '/v1/auth/prelogin', '/v1/auth/login']);
  assert.equal(bodyOf(log[2]).code, recoverCode);
  assert.deepEqual(bodyKeys(log[3]), ['code', 'email', 'new_auth_key', 'new_kdf_params', 'new_pw_wrap', 'rk_proof']);

  // 5. A lists the devices and removes B, whose token then stops working.
  const info = await a.invoke('sync_account_info', {});
  assert.equal(info.ok, true, info.error);
  assert.deepEqual(Object.keys(info.value), ['email', 'storage', 'devices']);
  const current = info.value.devices.filter((d) => d.current);
  assert.equal(current.length, 1);
  assert.equal(current[0].name, 'Device A');
  const deviceB = info.value.devices.filter((d) => d.name === 'Device B' && !d.current).at(-1);
  assert.ok(deviceB, JSON.stringify(info.value.devices));
  assert.deepEqual(Object.keys(deviceB), ['id', 'name', 'created_at', 'last_seen_at', 'current']);
  const removed = await a.invoke('sync_remove_device', { id: deviceB.id });
  assert.equal(removed.ok, true, removed.error);
  assert.equal((await accountLog()).at(-1).path, `/v1/devices/${deviceB.id}`);
  assert.equal((await b.invoke('sync_account_info', {})).error, 'The email or password is incorrect.');
  filesAre(aFile, bFile, 'after step 5: a removed device keeps its configuration until it logs out');

  // 6. A exports: the file holds the reply body byte for byte.
  const exportText = '{"account": {"email":"writer@example.com"},\n "devices": [ 1, 2.50 ] }\n';
  await service.fault({ action: 'status', status: 200, path: '/v1/account/export', body: exportText });
  const exported = await a.invoke('sync_export_account', {});
  assert.equal(exported.ok, true, exported.error);
  assert.match(path.basename(exported.value), /^tovalmere-account-data-\d{8}-\d{6}000\.json$/);
  assert.equal(path.dirname(exported.value), path.join(a.dirs.HOME, 'Downloads'));
  assert.equal(fs.readFileSync(exported.value, 'utf8'), exportText);
  const opened = await a.invoke('test_opened_addresses', {});
  assert.deepEqual(opened.value, ['file://' + encodeURI(path.join(a.dirs.HOME, 'Downloads'))]);
  filesAre(aFile, bFile, 'after step 6');

  // 7. A deletes the account.
  a.events.length = 0;
  // The recovery set the password back to the first one.
  const deleted = await a.invoke('sync_delete_account', { password: PASSWORD });
  assert.equal(deleted.ok, true, deleted.error);
  assert.equal(deleted.value.signedIn, false);
  filesAre(null, bFile, 'after step 7');
  assert.equal(fs.existsSync(path.join(a.vault, '.tovalmere', 'sync.json')), false);
  assert.equal(fs.readFileSync(path.join(a.vault, 'From A.md'), 'utf8'), note, 'the notes stay');
  await waitFor(() => a.events.length >= 1, 'sync-status after the deletion');
  const gone = await a.invoke('sync_log_in', { email: 'writer@example.com', password: PASSWORD });
  assert.equal(gone.error, 'The email or password is incorrect.');
  filesAre(null, bFile, 'a refused log-in writes no configuration');

  seen.push(...await service.log());
  // Nothing the devices sent holds a password or a Recovery Key text.
  const sent = seen.map((e) => e.target + ' ' + JSON.stringify(e.headers) + ' ' +
    Buffer.from(e.body_b64, 'base64').toString('utf8')).join('\n');
  for (const secret of [PASSWORD, NEW_PASSWORD, firstKey, newKey.value]) assert.equal(sent.includes(secret), false);
  // Nor did any event or the hosts' standard output and error: no password, Recovery Key text
  // or secret, vault key (an independent oracle opens it from the first Recovery Key) or token.
  const tokens = [...new Set(seen.map((e) => e.headers.authorization).filter(Boolean)
    .map((h) => h.replace(/^Bearer /, '')))];
  assert.ok(tokens.length >= 4, 'the tokens of both devices were used: ' + tokens.length);
  const vmk = Buffer.from(openVaultKey(registered, firstKey), 'hex');
  const secrets = [PASSWORD, NEW_PASSWORD, firstKey, newKey.value, ...tokens,
    ...secretForms([vmk, ...[firstKey, newKey.value].map(recoverySecret)])];
  for (const device of [a, b]) {
    const out = device.output();
    assert.ok(out.stdout.startsWith('http://127.0.0.1:'), 'the address line was captured');
    for (const secret of secrets) {
      assert.equal(out.stdout.includes(secret), false, 'stdout holds a secret');
      assert.equal(out.stderr.includes(secret), false, 'stderr holds a secret');
    }
    for (const e of device.events) assert.equal(e.payload, null);
  }
});

