// The Sync panel in Chromium through sign-up, log-in and recovery: afterwards no password,
// Recovery Key text or secret, vault key, authentication key or device token is in local or
// session storage, the console, the DOM (markup and field values) or the host's output.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startHost, answerPageDialogs, CHROMIUM, CHROMIUM_FLAGS } = require('./harness');
const { startService, bodyOf, openVaultKey, recoverySecret, secretForms } = require('./sync_devices');

const PASSWORD = 'correct horse battery staple';
const NEW_PASSWORD = 'purple elephant midnight garden';

test('the panel keeps no secret of sign-up, log-in or recovery', async (t) => {
  const service = await startService();
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  const host = await startHost({ args: ['--fixtures', path.join(__dirname, 'fixtures'), '--test-commands'],
    env: { TOVALMERE_SYNC_URL: service.url, COMPUTERNAME: 'Scan Device' } });
  t.after(async () => { await browser.close(); await host.stop(); await service.stop(); });
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.address });
  const page = await context.newPage();
  // Sign-up, log-in and recovery each derive keys from a password (Argon2id, heavy by design),
  // which a loaded machine stretches past Playwright's 30 s: wait for the panel, however long.
  page.setDefaultTimeout(300000);
  const consoleText = [];
  const errors = [];
  page.on('console', (m) => consoleText.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  // Log-out asks in the page's own dialog: say yes.
  await answerPageDialogs(page, []);
  await page.goto(new URL('/syncpanel/index.html', host.address).href);
  await page.evaluate(() => refreshSyncPanel());
  const seen = [];
  const keepLog = async () => { seen.push(...await service.log()); await service.clearLog(); };

  // Sign-up, the Recovery Key shown and copied, verification.
  await page.fill('#sp-email', 'scan@example.com');
  await page.fill('#sp-password', PASSWORD);
  await page.fill('#sp-confirm', PASSWORD);
  await page.click('#sp-submit');
  await page.waitForSelector('#sp-rk:not([hidden])');
  const firstKey = await page.locator('#sp-rk-key').textContent();
  await page.click('#sp-rk-copy');
  await page.check('#sp-rk-saved');
  await page.click('#sp-rk-continue');
  await page.fill('#sp-code', await service.latestCode('scan@example.com', 'verify'));
  await page.click('#sp-verify-btn');
  await page.waitForSelector('#sp-signed:not([hidden])');
  const register = bodyOf((await service.log()).find((e) => e.path === '/v1/auth/register'));
  await keepLog();

  // Log out, log in.
  await page.click('#sp-logout');
  await page.waitForSelector('#sp-form:not([hidden])');
  await page.fill('#sp-email', 'scan@example.com');
  await page.fill('#sp-password', PASSWORD);
  await page.click('#sp-submit');
  await page.waitForSelector('#sp-signed:not([hidden])');
  await keepLog();

  // Log out, recover with the Recovery Key typed in lower case, choose a new password.
  await page.click('#sp-logout');
  await page.waitForSelector('#sp-form:not([hidden])');
  await page.fill('#sp-email', 'scan@example.com');
  await page.click('#sp-forgot');
  await page.click('#sp-rec-send');
  await page.waitForSelector('#sp-rec-code-step:not([hidden])');
  await page.fill('#sp-rec-code', await service.latestCode('scan@example.com', 'recover'));
  await page.fill('#sp-rec-key', firstKey.toLowerCase());
  await page.click('#sp-rec-continue');
  await page.waitForSelector('#sp-rec-pw-step:not([hidden])');
  await page.fill('#sp-rec-pw', NEW_PASSWORD);
  await page.fill('#sp-rec-pw2', NEW_PASSWORD);
  await page.click('#sp-rec-finish');
  await page.waitForSelector('#sp-signed:not([hidden])');
  // The sign-ins' own runs use the tokens too.
  await page.waitForTimeout(300);
  await keepLog();

  const tokens = [...new Set(seen.map((e) => e.headers.authorization).filter(Boolean).map((h) => h.replace(/^Bearer /, '')))];
  assert.ok(tokens.length >= 3, 'a token per sign-in: ' + tokens.length);
  const authKeys = seen.flatMap((e) => {
    const body = e.body_b64 ? bodyOf(e) : null;
    return body ? [body.auth_key, body.new_auth_key].filter(Boolean) : [];
  });
  assert.ok(authKeys.length >= 3);
  const vmk = Buffer.from(openVaultKey(register, firstKey), 'hex');
  const secrets = [PASSWORD, NEW_PASSWORD, firstKey, firstKey.toLowerCase(), ...tokens, ...authKeys,
    ...secretForms([vmk, recoverySecret(firstKey)])];

  const stored = await page.evaluate(() => JSON.stringify([Object.assign({}, localStorage), Object.assign({}, sessionStorage)]));
  const dom = await page.content();
  const fieldValues = await page.evaluate(() => [...document.querySelectorAll('input, textarea')].map((e) => e.value).join('\n'));
  const places = { storage: stored, console: consoleText.join('\n'), dom, fields: fieldValues,
    stdout: host.stdout(), stderr: host.stderr() };
  for (const [where, text] of Object.entries(places)) {
    for (const secret of secrets) assert.equal(text.includes(secret), false, `${where} holds a secret`);
  }
  assert.ok(dom.includes('scan@example.com'), 'the scan reads the signed-in panel');
  assert.deepEqual(errors, []);
});
