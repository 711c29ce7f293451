// The settings dialog of the real page with the sections other pieces draw into it: opening the
// dialog fills the desktop sections and the Sync panel, and choosing Sync asks for the status again.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./harness');

test('opening the settings and choosing Sync refresh the sections drawn into the dialog', async (t) => {
  const env = await openPage({ fixtures: false });
  t.after(() => env.close());
  const { page } = env;
  await page.waitForFunction(() => typeof _booted !== 'undefined');
  await page.evaluate(() => _booted);
  await page.evaluate(() => {
    window.__statusAsks = 0;
    const invoke = window._invoke;
    window._invoke = (name, args) => { if (name === 'sync_status') window.__statusAsks++; return invoke(name, args); };
  });
  await page.click('#btn-settings');
  await page.waitForFunction(() => document.getElementById('sp-sync').children.length > 0 &&
    document.getElementById('update-section').children.length > 0 &&
    document.getElementById('global-hotkey-section').children.length > 0 &&
    document.getElementById('vault-switcher-section').children.length > 0);
  const afterOpen = await page.evaluate(() => window.__statusAsks);
  assert.ok(afterOpen >= 1, 'opening asks for the sync status');
  await page.click('.sn-item[data-panel="sync"]');
  await page.waitForFunction((n) => window.__statusAsks > n, afterOpen);
  assert.equal(await page.evaluate(() => document.getElementById('sp-sync').classList.contains('hidden')), false);
  assert.deepEqual(env.errors, []);
});
