// The Sync panel in Chromium through the test host against the loopback sync service, on a
// fixture page that provides the settings dialog's #sp-sync.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHost, answerPageDialogs, CHROMIUM, CHROMIUM_FLAGS } = require('./harness');
const { startService } = require('./sync_devices');

const PASSWORD = 'correct horse battery staple';
const NEW_PASSWORD = 'purple elephant midnight garden';
const FIXTURES = path.join(__dirname, 'fixtures');

let service;
let browser;
test.before(async () => {
  service = await startService();
  const { chromium } = require('playwright-core');
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
});
test.after(async () => {
  await browser.close();
  await service.stop();
});

// A host (optionally with files copied into its config folder first) and the panel page.
async function panelPage(t, { clipboard = true, configFrom = null } = {}) {
  const host = await startHost({ args: ['--fixtures', FIXTURES, '--test-commands'],
    env: { TOVALMERE_SYNC_URL: service.url, COMPUTERNAME: 'Panel Device' } });
  if (configFrom) {
    const dir = path.join(host.dirs.XDG_CONFIG_HOME, 'tovalmere');
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(configFrom, path.join(dir, 'sync_account.json'));
  }
  const context = await browser.newContext();
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.address });
  const page = await context.newPage();
  const errors = [];
  const consoleText = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { consoleText.push(m.text()); if (m.type() === 'error') errors.push(m.text()); });
  const dialogs = [];
  // The page's own dialog, each message kept and answered yes; no engine dialog may open.
  await answerPageDialogs(page, [], (record) => { dialogs.push(record.slice(record.indexOf(': ') + 2)); return true; });
  page.on('dialog', async (d) => { dialogs.push('engine: ' + d.message()); await d.dismiss(); });
  await page.goto(new URL('/syncpanel/index.html', host.address).href);
  // Count the commands the page sends.
  await page.evaluate(() => {
    window.__calls = [];
    const real = window._invoke;
    window._invoke = (name, args) => { window.__calls.push(name); return real(name, args); };
  });
  await page.evaluate(() => refreshSyncPanel());
  t.after(async () => { await context.close(); await host.stop(); });
  const text = (id) => page.locator('#' + id).textContent();
  const visible = (id) => page.locator('#' + id).isVisible();
  const calls = () => page.evaluate(() => window.__calls.slice());
  return { host, page, errors, consoleText, dialogs, text, visible, calls };
}

test('sign-up, the Recovery Key, verification and the signed-in screen', async (t) => {
  await service.reset();
  const { page, errors, consoleText, dialogs, text, visible, calls, host } = await panelPage(t);
  assert.equal(await visible('sp-form'), true);
  assert.equal(await page.locator('label[for="sp-email"]').count(), 1);
  assert.equal(await page.locator('#sp-email').getAttribute('type'), 'email');
  assert.equal(await page.locator('#sp-password').getAttribute('type'), 'password');

  // Validation happens before any command.
  await page.click('#sp-submit');
  assert.equal(await text('sp-form-msg'), 'Enter your email and password.');
  await page.fill('#sp-email', '  panel@example.com ');
  await page.fill('#sp-password', PASSWORD);
  await page.fill('#sp-confirm', PASSWORD + 'x');
  await page.press('#sp-confirm', 'Enter');
  assert.equal(await text('sp-form-msg'), "The two passwords don't match.");
  assert.deepEqual(await calls(), ['sync_status']);
  assert.equal((await service.log()).length, 0);

  // The sign-up: a second press while it runs does nothing.
  await page.fill('#sp-confirm', PASSWORD);
  await page.evaluate(() => { document.getElementById('sp-submit').click(); document.getElementById('sp-submit').click(); });
  assert.equal(await text('sp-submit'), 'Creating account…');
  await page.waitForSelector('#sp-rk:not([hidden])');
  assert.equal((await calls()).filter((c) => c === 'sync_sign_up').length, 1);
  assert.equal(await page.inputValue('#sp-password'), '');
  const key = await text('sp-rk-key');
  assert.match(key, /^[A-Z2-7]{5}(-[A-Z2-7]{5}){4}-[A-Z2-7]{4}$/);
  assert.equal(await page.locator('#sp-rk-continue').isDisabled(), true);
  await page.click('#sp-rk-copy');
  await page.waitForFunction(() => document.getElementById('sp-rk-copy').textContent === 'Copied ✓');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);
  await page.check('#sp-rk-saved');
  await page.click('#sp-rk-continue');
  assert.equal((await page.content()).includes(key), false, 'the key is gone from the page');
  assert.equal(await visible('sp-verify'), true);
  assert.equal(await text('sp-verify-line'), 'We sent a 6-digit code to panel@example.com. Enter it below to finish.');

  // A code of five digits, or six characters with a letter, is refused without a command.
  const before = (await calls()).length;
  for (const bad of ['12345', '12a456']) {
    await page.fill('#sp-code', bad);
    await page.click('#sp-verify-btn');
    assert.equal(await text('sp-verify-msg'), 'Enter the 6-digit code from the email.');
  }
  assert.equal((await calls()).length, before);
  await page.click('#sp-resend');
  await page.waitForFunction(() => document.getElementById('sp-verify-msg').textContent === 'A new code is on its way.');
  await page.fill('#sp-code', await service.latestCode('panel@example.com', 'verify'));
  await page.click('#sp-verify-btn');
  await page.waitForSelector('#sp-signed:not([hidden])');
  assert.equal(await text('sp-acct-email'), 'panel@example.com');
  assert.equal(await visible('sp-keychain-note'), true, 'no keychain in this test');
  await page.waitForFunction(() => document.getElementById('sp-storage').textContent.endsWith(' used'));
  assert.equal(await text('sp-storage'), '0.0 MB of 1.0 GB used');
  assert.equal(await text('sp-devices'), 'Panel Device (this device)');
  assert.equal(await page.locator('#sp-devices button').count(), 0, 'no Remove for this device');

  // Security group: forms open one at a time; change password with its texts.
  await page.click('#sp-open-change');
  assert.equal(await visible('sp-change-form'), true);
  await page.click('#sp-open-newkey');
  assert.equal(await visible('sp-change-form'), false);
  assert.equal(await visible('sp-newkey-form'), true);
  await page.click('#sp-newkey-btn');
  assert.equal(await text('sp-sec-msg'), 'Enter your password.');
  await page.fill('#sp-newkey-pw', PASSWORD);
  await page.click('#sp-newkey-btn');
  await page.waitForSelector('#sp-newkey-box:not([hidden])');
  const newKey = await text('sp-newkey-key');
  assert.notEqual(newKey, key);
  assert.equal(await page.locator('#sp-newkey-done').isDisabled(), true);
  await page.check('#sp-newkey-saved');
  await page.click('#sp-newkey-done');
  assert.equal(await text('sp-sec-msg'), 'Your new recovery key is active.');
  assert.equal((await page.content()).includes(newKey), false);

  await page.click('#sp-open-change');
  await page.fill('#sp-cur-pw', PASSWORD);
  await page.fill('#sp-new-pw', NEW_PASSWORD);
  await page.fill('#sp-new-pw2', NEW_PASSWORD + '!');
  await page.click('#sp-change-btn');
  assert.equal(await text('sp-sec-msg'), "The two new passwords don't match.");
  await page.fill('#sp-new-pw2', NEW_PASSWORD);
  await page.click('#sp-change-btn');
  await page.waitForFunction(() => document.getElementById('sp-sec-msg').textContent.startsWith('Password changed.'));
  assert.equal(await text('sp-sec-msg'), 'Password changed. Your other devices were signed out.');

  // Export.
  await page.click('#sp-download');
  await page.waitForFunction(() => document.getElementById('sp-acct-msg').textContent.startsWith('Saved to '));
  assert.match(await text('sp-acct-msg'), /^Saved to .*tovalmere-account-data-\d{8}-\d{6}000\.json\. Your Downloads folder was opened\.$/);

  // Deletion: the password and the box are checked first, then the confirm text.
  await page.click('#sp-open-delete');
  await page.click('#sp-delete-btn');
  assert.equal(await text('sp-acct-msg'), 'Enter your password.');
  await page.fill('#sp-delete-pw', NEW_PASSWORD);
  await page.click('#sp-delete-btn');
  assert.equal(await text('sp-acct-msg'), 'Tick the box to confirm.');
  await page.check('#sp-delete-ok');
  await page.click('#sp-delete-btn');
  await page.waitForSelector('#sp-form:not([hidden])');
  assert.deepEqual(dialogs, ['Permanently delete your account and your cloud copy of your notes?\n\n' +
    'This cannot be undone. Notes on your devices are not deleted.']);
  assert.equal(await text('sp-form-msg'), 'Your account and cloud copy were deleted. Your notes on this device are untouched.');
  assert.equal(await text('sp-submit'), 'Create account');

  // No secret in local storage, the console or the DOM; no page error.
  const storage = await page.evaluate(() => JSON.stringify(Object.assign({}, localStorage)));
  const dom = await page.content();
  for (const secret of [PASSWORD, NEW_PASSWORD, key, newKey]) {
    assert.equal(storage.includes(secret), false);
    assert.equal(consoleText.join('\n').includes(secret), false);
    assert.equal(dom.includes(secret), false);
  }
  assert.equal(host.stderr().includes(PASSWORD), false);
  assert.deepEqual(errors, []);
});

test('a log-in before verification sends the code with the address and password', async (t) => {
  await service.reset();
  const { page, text, host } = await panelPage(t, { clipboard: false });
  await page.evaluate((pw) => _invoke('sync_sign_up', { email: 'late@example.com', password: pw }), PASSWORD);
  await page.evaluate(() => _invoke('sync_cancel_signup', {}));
  await page.evaluate(() => refreshSyncPanel());
  await page.click('#sp-mode-login');
  assert.equal(await page.locator('#sp-confirm-row').isVisible(), false);
  assert.equal(await text('sp-hint'), 'Log in with the email and password you created.');
  await page.fill('#sp-email', 'late@example.com');
  await page.fill('#sp-password', PASSWORD);
  await page.click('#sp-submit');
  await page.waitForSelector('#sp-verify:not([hidden])');
  assert.equal(await page.inputValue('#sp-password'), '');
  assert.equal(await text('sp-verify-msg'), '', 'not shown as an error');
  await service.clearLog();
  await page.fill('#sp-code', await service.latestCode('late@example.com', 'verify'));
  await page.click('#sp-verify-btn');
  await page.waitForSelector('#sp-signed:not([hidden])');
  const paths = (await service.log()).map((e) => e.path);
  assert.deepEqual(paths.slice(0, 3), ['/v1/auth/verify-email', '/v1/auth/prelogin', '/v1/auth/login']);
  assert.equal(await page.evaluate(() => syncPanel.ui.pw), '', 'the kept password is gone after verification');

  // The clipboard refused: the key text is selected instead.
  await page.click('#sp-open-newkey');
  await page.fill('#sp-newkey-pw', PASSWORD);
  await page.click('#sp-newkey-btn');
  await page.waitForSelector('#sp-newkey-box:not([hidden])');
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  await page.click('#sp-newkey-copy');
  await page.waitForFunction(() => document.getElementById('sp-newkey-copy').textContent === 'Press Ctrl+C to copy');
  assert.equal(await page.evaluate(() => String(window.getSelection())), await text('sp-newkey-key'));
  void host;
});

test('recovery steps, then a restart that needs a log-in', async (t) => {
  await service.reset();
  const first = await panelPage(t);
  const { page, text, dialogs } = first;
  await page.evaluate((pw) => _invoke('sync_sign_up', { email: 'rec@example.com', password: pw }), PASSWORD);
  await page.evaluate((code) => _invoke('sync_verify_email', { code }), await service.latestCode('rec@example.com', 'verify'));
  const key = await page.evaluate((pw) => _invoke('sync_new_recovery_key', { password: pw }), PASSWORD);
  await page.evaluate(() => refreshSyncPanel());
  await page.waitForSelector('#sp-signed:not([hidden])');
  await page.click('#sp-logout');
  await page.waitForSelector('#sp-form:not([hidden])');
  assert.equal(dialogs[0], 'Log out of sync on this device?\n\nYour notes stay on this device. They just stop syncing.');
  assert.equal(await text('sp-submit'), 'Log in');

  await page.fill('#sp-email', 'rec@example.com');
  await page.click('#sp-forgot');
  assert.equal(await page.inputValue('#sp-rec-email'), 'rec@example.com');
  await page.click('#sp-rec-send');
  await page.waitForSelector('#sp-rec-code-step:not([hidden])');
  assert.equal(await text('sp-rec-msg'), "If an account exists for rec@example.com, we've emailed a 6-digit code. It expires in 10 minutes.");
  await page.fill('#sp-rec-code', await service.latestCode('rec@example.com', 'recover'));
  await page.click('#sp-rec-continue');
  assert.equal(await text('sp-rec-msg'), 'Enter your recovery key.');
  await page.fill('#sp-rec-key', key.toLowerCase());
  await page.click('#sp-rec-continue');
  await page.waitForSelector('#sp-rec-pw-step:not([hidden])');
  assert.equal(await page.inputValue('#sp-rec-key'), '');
  await page.click('#sp-rec-finish');
  assert.equal(await text('sp-rec-msg'), 'Choose a new password.');
  await page.fill('#sp-rec-pw', NEW_PASSWORD);
  await page.fill('#sp-rec-pw2', NEW_PASSWORD);
  await page.click('#sp-rec-finish');
  await page.waitForSelector('#sp-signed:not([hidden])');

  // A restart of the program: the configuration stays, the secrets were never persisted.
  const accountFile = path.join(first.host.dirs.XDG_CONFIG_HOME, 'tovalmere', 'sync_account.json');
  const second = await panelPage(t, { configFrom: accountFile });
  await second.page.waitForSelector('#sp-form:not([hidden])');
  assert.equal(await second.text('sp-submit'), 'Log in');
  assert.equal(await second.page.inputValue('#sp-email'), 'rec@example.com');
  assert.equal(await second.text('sp-hint'), 'Please log in again to resume syncing. (No system keychain was found, so this is needed each time the app starts.)');
  // With a keychain that merely lost the entry, only the first sentence.
  await second.page.evaluate(() => { syncPanel.ui.status.secretsPersisted = true; renderSyncPanel(); });
  assert.equal(await second.text('sp-hint'), 'Please log in again to resume syncing.');
});

test('states the service cannot produce: syncing, reports, sizes and the other vault', async (t) => {
  await service.reset();
  const { page, text } = await panelPage(t);
  await page.evaluate(() => {
    const now = Math.floor(Date.now() / 1000);
    window._invoke = async (name) => {
      if (name === 'sync_account_info') {
        return { email: 'x@example.com', storage: { used_bytes: 10485760, cap_bytes: 5368709120 },
          devices: [{ id: 'dev1', name: 'Laptop', created_at: null, last_seen_at: null, current: true },
            { id: 'dev2', name: '', created_at: null, last_seen_at: null, current: false },
            { id: '', name: 'Ghost', created_at: null, last_seen_at: null, current: false }] };
      }
      return null;
    };
    syncPanel.ui.status = { signedIn: true, needsLogin: false, email: 'x@example.com', pendingVerification: null,
      vaultMatches: false, syncedVault: '/home/x/Other', autoSync: true, syncing: true, lastSyncAt: now - 120,
      lastError: 'Your cloud storage is full, so changes can\'t be uploaded.',
      lastReport: { pulled: 0, pushed: 3, deletedLocal: 0, deletedRemote: 0, conflicts: 1, skipped: 0, errors: [] },
      secretsPersisted: true, serverUrl: 'https://x' };
    renderSyncPanel();
  });
  assert.equal(await text('sp-badge'), 'Syncing…');
  assert.equal(await page.locator('#sp-sync-now').isDisabled(), true);
  assert.equal(await text('sp-vault-warn'), 'Sync is set up for a different vault (/home/x/Other). Switch back to that vault to keep syncing, or log out and log in again to sync this one.');
  assert.equal(await text('sp-error-row'), "Your cloud storage is full, so changes can't be uploaded.");
  assert.equal(await text('sp-last-sync'), '2 min ago · 3 uploaded, 1 conflict copy saved next to the original');
  await page.waitForFunction(() => document.getElementById('sp-storage').textContent !== '');
  assert.equal(await text('sp-storage'), '10 MB of 5.0 GB used');
  assert.equal(await page.evaluate(() => document.getElementById('sp-storage-fill').style.width), '0%');
  assert.equal(await text('sp-devices'), 'Laptop (this device)DeviceRemoveGhost');
  assert.equal(await page.locator('#sp-devices button').count(), 1, 'only the device with an id can be removed');
  assert.equal(await page.locator('#sp-keychain-note').isVisible(), false);
});
