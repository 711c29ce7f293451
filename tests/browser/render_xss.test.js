// The hostile corpus in Chromium: every note rendered, math and diagrams done, everything
// hovered and clicked; no payload may run, call the core, open a dialog, or survive as markup.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { corpusFiles, RENDER_ALL, SETTLED, POKE_ALL, LEFTOVERS } = require('./xss_corpus.js');

test('no payload of the corpus runs in the real page', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-xss-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  for (const [rel, text] of Object.entries(corpusFiles())) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
  const env = await openPage({ fixtures: false, args: ['--test-commands'], env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  const { page } = env;
  const dialogs = [];
  const popups = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.context().on('page', (p) => { popups.push(p.url()); p.close().catch(() => {}); });
  // External links are routed away from the network.
  const host = new URL(env.address).host;
  const routedAway = [];
  await page.context().route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.host === host) return route.continue();
    routedAway.push(u.href);
    return route.abort();
  });
  const url = page.url();
  await page.evaluate(() => _booted);
  await page.waitForFunction(() => typeof renderMathInElement === 'function');
  const count = await page.evaluate(RENDER_ALL);
  assert.ok(count >= 13, 'notes read from the vault: ' + count);
  // Math typeset, diagrams drawn (or refused), the embed frame filled.
  await page.waitForFunction(SETTLED, null, { timeout: 30000 });
  await new Promise((r) => setTimeout(r, 1000));
  const poked = await page.evaluate(POKE_ALL);
  assert.ok(poked > 500, 'elements poked: ' + poked);
  // Real pointer moves and clicks over links, images, wiki links and drawings as well (a sample:
  // the synthetic events above reach every element).
  const handles = await page.$$('#render-out a, #render-out img, #render-out .wl, #render-out svg');
  for (const handle of handles.filter((h, i) => i % Math.ceil(handles.length / 300) === 0)) {
    await handle.hover({ timeout: 500, force: true }).catch(() => {});
    await handle.click({ timeout: 500, force: true, noWaitAfter: true }).catch(() => {});
  }
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(page.url().split('#')[0], url.split('#')[0]);
  const state = await page.evaluate(() => ({
    flag: typeof window.__xss,
    md: typeof md, notes: typeof notes, getById: typeof document.getElementById,
    bridge: typeof (window.__TOVALMERE__ && window.__TOVALMERE__.core && window.__TOVALMERE__.core.invoke),
  }));
  assert.deepEqual(state, { flag: 'undefined', md: 'function', notes: 'object', getById: 'function', bridge: 'function' });
  const log = await page.evaluate(() => window.__TOVALMERE__.core.invoke('test_log'));
  assert.deepEqual(log.entries, []);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(await page.evaluate(LEFTOVERS), []);
  // Web links may open (their loads are routed away and end on the browser's error page);
  // nothing else may.
  assert.deepEqual(popups.filter((u) => !/^(?:https?:|about:blank|chrome-error:)/.test(u)), []);
  assert.deepEqual(routedAway.filter((u) => !/^https?:/.test(u)), []);
});

