// The Sync panel's reset form and device removal in Chromium, through the test host against
// the loopback sync service, on the fixture page that provides the settings dialog's #sp-sync.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startHost, answerPageDialogs, CHROMIUM, CHROMIUM_FLAGS } = require('./harness');
const { startService, hostDevice } = require('./sync_devices');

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

// The panel page of a host signed in as `email`. Each of the page's dialogs is recorded and answered
// by `answers.shift()` (true: OK; none left: OK).
async function signedInPanel(t, email) {
  const host = await startHost({ args: ['--fixtures', FIXTURES, '--test-commands'],
    env: { TOVALMERE_SYNC_URL: service.url, COMPUTERNAME: 'Panel Device' } });
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const dialogs = [];
  const answers = [];
  await answerPageDialogs(page, [], (record) => {
    dialogs.push(record.slice(record.indexOf(': ') + 2));
    return !(answers.length && !answers.shift());
  });
  page.on('dialog', async (d) => { dialogs.push('engine: ' + d.message()); await d.dismiss(); });
  t.after(async () => { await context.close(); await host.stop(); });
  await page.goto(new URL('/syncpanel/index.html', host.address).href);
  await page.evaluate((a) => _invoke('sync_sign_up', a), { email, password: PASSWORD });
  await page.evaluate((code) => _invoke('sync_verify_email', { code }), await service.latestCode(email, 'verify'));
  await page.evaluate(() => {
    window.__calls = [];
    const real = window._invoke;
    window._invoke = (name, args) => { window.__calls.push(name); return real(name, args); };
  });
  await page.evaluate(() => refreshSyncPanel());
  await page.waitForSelector('#sp-signed:not([hidden])');
  const text = (id) => page.locator('#' + id).textContent();
  const visible = (id) => page.locator('#' + id).isVisible();
  const calls = () => page.evaluate(() => window.__calls.slice());
  return { page, errors, dialogs, answers, text, visible, calls };
}

test('the reset form: a code by e-mail, every check before a command, a refused code, the new key', async (t) => {
  await service.reset();
  const { page, errors, text, visible, calls } = await signedInPanel(t, 'reset@example.com');
  const secMsgIsError = () => page.evaluate(() => document.getElementById('sp-sec-msg').classList.contains('sp-error'));
  assert.equal(await visible('sp-reset-form'), false);

  // Opening the reset form closes the other form and empties the group's fields and message.
  await page.click('#sp-open-change');
  await page.fill('#sp-cur-pw', 'typed before');
  await page.click('#sp-change-btn');
  assert.equal(await text('sp-sec-msg'), 'Enter your current and new password.');
  await page.click('#sp-open-reset');
  assert.equal(await visible('sp-change-form'), false);
  assert.equal(await visible('sp-reset-form'), true);
  assert.equal(await page.inputValue('#sp-cur-pw'), '');
  assert.equal(await text('sp-sec-msg'), '');
  assert.equal(await visible('sp-reset-fields'), false, 'only "Email me a code" until the code is sent');
  assert.equal(await visible('sp-reset-send'), true);
  for (const id of ['sp-reset-code', 'sp-reset-pw', 'sp-reset-pw2']) {
    assert.equal(await page.locator(`label[for="${id}"]`).count(), 1, id);
  }
  assert.equal(await page.locator('#sp-reset-pw').getAttribute('type'), 'password');
  assert.equal(await page.locator('#sp-reset-pw2').getAttribute('type'), 'password');

  // "Email me a code": a second press while it runs does nothing.
  await service.clearLog();
  const whileSending = await page.evaluate(() => {
    const b = document.getElementById('sp-reset-send');
    b.click();
    b.click();
    return [b.textContent, document.getElementById('sp-reset-btn').disabled, document.getElementById('sp-logout').disabled];
  });
  assert.deepEqual(whileSending, ['Sending…', true, true]);
  await page.waitForSelector('#sp-reset-fields:not([hidden])');
  assert.equal(await text('sp-reset-send'), 'Email me a code');
  assert.equal(await text('sp-sec-msg'), "We've emailed a 6-digit code to your account address. It expires in 10 minutes.");
  assert.equal(await secMsgIsError(), false);
  assert.equal((await calls()).filter((c) => c === 'sync_reset_start').length, 1);
  let log = await service.log();
  assert.deepEqual(log.map((e) => e.method + ' ' + e.path), ['POST /v1/account/reset/start']);
  assert.equal(log[0].body_b64, '');
  const code = await service.latestCode('reset@example.com', 'reset');

  // Each check answers in the page; nothing is sent.
  const before = (await calls()).length;
  await service.clearLog();
  const cases = [
    ['', NEW_PASSWORD, NEW_PASSWORD, 'Enter the 6-digit code from the email.'],
    ['12345', NEW_PASSWORD, NEW_PASSWORD, 'Enter the 6-digit code from the email.'],
    ['12a456', NEW_PASSWORD, NEW_PASSWORD, 'Enter the 6-digit code from the email.'],
    ['1234567', NEW_PASSWORD, NEW_PASSWORD, 'Enter the 6-digit code from the email.'],
    [code, '', '', 'Choose a new password.'],
    [code, NEW_PASSWORD, NEW_PASSWORD + ' ', "The two passwords don't match."],
  ];
  for (const [c, pw, pw2, message] of cases) {
    await page.fill('#sp-reset-code', c);
    await page.fill('#sp-reset-pw', pw);
    await page.fill('#sp-reset-pw2', pw2);
    await page.click('#sp-reset-btn');
    assert.equal(await text('sp-sec-msg'), message, JSON.stringify([c, pw, pw2]));
    assert.equal(await secMsgIsError(), true);
  }
  assert.equal((await calls()).length, before);
  assert.equal((await service.log()).length, 0);

  // A wrong code: the service's refusal shows, the fields stay as typed.
  const wrong = String((Number(code) + 1) % 1000000).padStart(6, '0');
  await page.fill('#sp-reset-code', wrong);
  await page.fill('#sp-reset-pw', NEW_PASSWORD);
  await page.fill('#sp-reset-pw2', NEW_PASSWORD);
  await page.click('#sp-reset-btn');
  assert.equal(await text('sp-reset-btn'), 'Resetting…');
  await page.waitForFunction(() => document.getElementById('sp-reset-btn').textContent === 'Reset password');
  assert.equal(await text('sp-sec-msg'), "That code isn't right, or it has expired.");
  assert.equal(await secMsgIsError(), true);
  assert.equal(await page.inputValue('#sp-reset-code'), wrong);
  assert.equal(await page.inputValue('#sp-reset-pw'), NEW_PASSWORD);
  assert.equal(await visible('sp-newkey-box'), false);

  // The right code, typed with blanks around it, goes out trimmed; the new key box shows.
  await service.clearLog();
  await page.fill('#sp-reset-code', ` ${code} `);
  await page.click('#sp-reset-btn');
  await page.waitForSelector('#sp-newkey-box:not([hidden])');
  log = await service.log();
  assert.deepEqual(log.map((e) => e.method + ' ' + e.path), ['POST /v1/account/reset']);
  const body = JSON.parse(Buffer.from(log[0].body_b64, 'base64').toString('utf8'));
  assert.equal(body.code, code);
  assert.equal(await visible('sp-reset-form'), false);
  for (const id of ['sp-reset-code', 'sp-reset-pw', 'sp-reset-pw2']) assert.equal(await page.inputValue('#' + id), '', id);
  assert.equal(await text('sp-sec-msg'), '');
  const key = await text('sp-newkey-key');
  assert.match(key, /^[A-Z2-7]{5}(-[A-Z2-7]{5}){4}-[A-Z2-7]{4}$/);
  assert.equal(await page.locator('#sp-newkey-done').isDisabled(), true);
  await page.check('#sp-newkey-saved');
  await page.click('#sp-newkey-done');
  assert.equal(await visible('sp-newkey-box'), false);
  assert.equal(await text('sp-sec-msg'), 'Your new recovery key is active.');
  assert.equal((await page.content()).includes(key), false, 'the key is gone from the page');

  // The reset took: the new password logs in. "Reset…" pressed twice closes its form again.
  const relogin = await page.evaluate((pw) => _invoke('sync_log_in', { email: 'reset@example.com', password: pw })
    .then((s) => s.signedIn, (e) => String(e)), NEW_PASSWORD);
  assert.equal(relogin, true);
  await page.click('#sp-open-reset');
  assert.equal(await visible('sp-reset-form'), true);
  await page.click('#sp-open-reset');
  assert.equal(await visible('sp-reset-form'), false);
  assert.deepEqual(errors, []);
});

test('device removal: the list, the confirm text, declined, accepted, refused, and the list after', async (t) => {
  await service.reset();
  const { page, errors, dialogs, answers, text, calls } = await signedInPanel(t, 'devices@example.com');
  const other = await hostDevice(service, 'Other "Laptop"');
  const third = await hostDevice(service, 'Old Phone');
  t.after(async () => { await other.stop(); await third.stop(); });
  for (const d of [other, third]) {
    const r = await d.invoke('sync_log_in', { email: 'devices@example.com', password: PASSWORD });
    assert.equal(r.ok, true, r.error);
  }
  await page.evaluate(() => refreshSyncPanel());
  await page.waitForFunction(() => document.querySelectorAll('#sp-devices li').length === 3);
  const rows = () => page.evaluate(() => Array.from(document.querySelectorAll('#sp-devices li'), (li) => ({
    name: li.querySelector('span').textContent, remove: !!li.querySelector('button'),
  })).sort((a, b) => a.name.localeCompare(b.name)));
  assert.deepEqual(await rows(), [
    { name: 'Old Phone', remove: true },
    { name: 'Other "Laptop"', remove: true },
    { name: 'Panel Device (this device)', remove: false },
  ]);
  const removeButton = (name) => page.locator('#sp-devices li', { hasText: name }).locator('button');
  const confirmText = (name) => `Sign out "${name}"?\n\nThat device stops syncing until it logs in again. Its notes stay on it.`;

  // Declined: nothing is sent and the device keeps working.
  answers.push(false);
  await service.clearLog();
  await removeButton('Other').click();
  assert.deepEqual(dialogs, [confirmText('Other "Laptop"')]);
  assert.equal((await calls()).includes('sync_remove_device'), false);
  assert.equal((await service.log()).length, 0);
  assert.equal(await removeButton('Other').isDisabled(), false);
  assert.equal((await other.invoke('sync_account_info', {})).ok, true);

  // Accepted: the button is disabled, the device is removed, the list is read again.
  const listed = await page.evaluate(() => _invoke('sync_account_info', {}).then((i) => i.devices));
  const otherId = listed.find((d) => d.name === 'Other "Laptop"').id;
  await page.evaluate(() => {
    const real = window._invoke;
    window._invoke = (name, args) => {
      if (name === 'sync_remove_device') {
        window.__disabledWhileRemoving = Array.from(document.querySelectorAll('#sp-devices button'), (b) => b.disabled);
      }
      return real(name, args);
    };
  });
  await removeButton('Other').click();
  await page.waitForFunction(() => document.getElementById('sp-acct-msg').textContent !== '');
  assert.equal(dialogs[1], confirmText('Other "Laptop"'));
  assert.equal(await text('sp-acct-msg'), 'Signed out "Other "Laptop"".');
  assert.equal(await page.evaluate(() => document.getElementById('sp-acct-msg').classList.contains('sp-error')), false);
  assert.ok((await page.evaluate(() => window.__disabledWhileRemoving)).includes(true), 'the pressed button is disabled');
  const removal = (await service.log()).filter((e) => e.method === 'DELETE');
  assert.equal(removal.length, 1);
  assert.equal(removal[0].path, '/v1/devices/' + otherId);
  assert.equal(removal[0].status, 200);
  await page.waitForFunction(() => document.querySelectorAll('#sp-devices li').length === 2);
  assert.deepEqual(await rows(), [{ name: 'Old Phone', remove: true }, { name: 'Panel Device (this device)', remove: false }]);
  const gone = await other.invoke('sync_account_info', {});
  assert.deepEqual(gone, { ok: false, error: 'The email or password is incorrect.' }, 'its token stopped working');

  // Refused: the phone signed itself out meanwhile; the service's answer shows as an error and
  // the list is read again without it.
  assert.equal((await third.invoke('sync_log_out', {})).ok, true);
  await removeButton('Old Phone').click();
  await page.waitForFunction(() => document.getElementById('sp-acct-msg').textContent !== 'Signed out "Other "Laptop"".');
  assert.equal(dialogs[2], confirmText('Old Phone'));
  assert.equal(await text('sp-acct-msg'), 'No such device.');
  assert.equal(await page.evaluate(() => document.getElementById('sp-acct-msg').classList.contains('sp-error')), true);
  await page.waitForFunction(() => document.querySelectorAll('#sp-devices li').length === 1);
  assert.equal(await text('sp-devices'), 'Panel Device (this device)');
  assert.deepEqual(errors, []);
});

// The log-out's own status event can redraw the form while the log-out still runs; the form
// must still end in log-in mode with the "Log in" label (seen in WebKitGTK, where the event
// comes first). The event is made to come first here by the stand-in for the core.
test('a redraw during the log-out leaves the form labelled for log-in', async (t) => {
  const host = await startHost({ args: ['--fixtures', FIXTURES, '--test-commands'] });
  const context = await browser.newContext();
  t.after(async () => { await context.close(); await host.stop(); });
  const page = await context.newPage();
  await answerPageDialogs(page, []);
  await page.goto(new URL('/syncpanel/index.html', host.address).href);
  await page.evaluate(() => {
    let status = { signedIn: true, needsLogin: false, email: 'out@example.com', pendingVerification: null,
      vaultMatches: true, syncedVault: '', autoSync: true, syncing: false, lastSyncAt: null, lastError: null,
      lastReport: null, secretsPersisted: true, serverUrl: 'https://x' };
    window._invoke = async (name) => {
      if (name === 'sync_status') return status;
      if (name === 'sync_account_info') return { email: 'out@example.com', storage: { used_bytes: 0, cap_bytes: 0 }, devices: [] };
      if (name === 'sync_log_out') {
        status = { ...status, signedIn: false, email: null, secretsPersisted: false };
        await refreshSyncPanel();  // what the sync-status listener does when the event arrives first
        return status;
      }
      throw new Error('unexpected ' + name);
    };
  });
  await page.evaluate(() => refreshSyncPanel());
  await page.waitForSelector('#sp-signed:not([hidden])');
  await page.click('#sp-logout');
  await page.waitForSelector('#sp-form:not([hidden])');
  await page.waitForFunction(() => !syncPanel.busy);
  assert.equal(await page.locator('#sp-submit').textContent(), 'Log in');
  assert.equal(await page.locator('#sp-hint').textContent(), 'Log in with the email and password you created.');
  assert.equal(await page.locator('#sp-forgot').isVisible(), true);
});
