// Rendering in the real page through the test host in Chromium: the md table, typesetting,
// diagrams, a vault file embedded in its frame, and the click rules.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');
const { CASES } = require('../page/render_cases.js');
const { MATH_CASES } = require('../page/typeset_cases.js');
const { vault } = require('../page/render_fixtures.js');

// The embedded file reports what it could reach to the page through postMessage.
const PROBE_HTML = `<!DOCTYPE html><html><body><p id="p">embedded</p><script>
  var r = { ran: true, origin: String(self.origin) };
  try { r.parentDoc = !!parent.document.body; } catch (e) { r.parentDoc = 'blocked'; }
  try { r.parentBridge = typeof parent.__TOVALMERE__; } catch (e) { r.parentBridge = 'blocked'; }
  r.ownBridge = typeof window.__TOVALMERE__;
  try { r.top = typeof top.md; } catch (e) { r.top = 'blocked'; }
  r.evalWorks = eval('1 + 1') === 2;
  fetch('/__tovalmere__/bridge.js').then(function () { r.fetch = 'ok'; }, function () { r.fetch = 'blocked'; })
    .then(function () { parent.postMessage({ probe: r }, '*'); });
</script></body></html>`;

async function renderPage(t, files = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-render-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  };
  write('.tovalmere/meta.json', META_FRESH);
  for (const [rel, text] of Object.entries(files)) write(rel, text);
  const env = await openPage({ fixtures: false, args: ['--test-commands'], env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  await env.page.evaluate(() => _booted);
  await env.page.evaluate(() => {
    const el = document.createElement('div');
    el.id = 'render-out';
    document.body.appendChild(el);
    window.__probes = [];
    window.addEventListener('message', (ev) => { if (ev.data && ev.data.probe) window.__probes.push(ev.data.probe); });
  });
  return env;
}

// Renders in the note view's order into the test's own element.
function show(page, text) {
  return page.evaluate((md_) => {
    const el = document.getElementById('render-out');
    el.innerHTML = md(md_);
    attachCiteLinks(el);
    attachDataviewLinks(el);
    hydrateNoteEmbeds(el);
    renderMathAndMermaid(el);
    return el.innerHTML;
  }, text);
}

test('md gives the same HTML in Chromium as in the node table', async (t) => {
  const { page } = await renderPage(t);
  await page.evaluate('(' + vault.toString() + ')(window)');
  // Both sides through Chromium's own serialiser (it writes < and > in attribute values as entities).
  const got = await page.evaluate((cases) => cases.map(([, input, want]) => {
    const norm = (h) => { const t = document.createElement('template'); t.innerHTML = h; return t.innerHTML; };
    return [norm(md(input)), norm(want)];
  }), CASES);
  CASES.forEach(([name], i) => assert.equal(got[i][0], got[i][1], name));
});

test('typesetting fills math and leaves code alone', async (t) => {
  const { page, errors } = await renderPage(t);
  const missing = [];
  page.on('response', (r) => { if (r.status() >= 400) missing.push(r.url()); });
  await page.waitForFunction(() => typeof renderMathInElement === 'function');
  await show(page, '$a_1$ and $b_2$ and $$\\sum_i x$$\n\n`$x$`\n\n```js\nconst y = "$z$";\n```');
  const r = await page.evaluate(() => {
    const el = document.getElementById('render-out');
    return {
      katex: el.querySelectorAll('.katex').length,
      display: el.querySelectorAll('.katex-display').length,
      code: [...el.querySelectorAll('code')].map((c) => c.textContent),
    };
  });
  assert.deepEqual(r, { katex: 3, display: 1, code: ['$x$', 'const y = "$z$";'] });
  // The page's own load may miss only the site icon; math fonts and styles are all served.
  await new Promise((res) => setTimeout(res, 500));
  assert.deepEqual(missing, []);
  assert.deepEqual(errors.filter((e) => !/status of 404/.test(e)), []);
});

test('typesetting gives the DOM the extension gives, the first time and from the cache', async (t) => {
  const { page } = await renderPage(t);
  await page.waitForFunction(() => typeof renderMathInElement === 'function');
  const got = await page.evaluate(async (cases) => {
    const out = [];
    for (const [, input] of cases) {
      const fill = () => {
        const el = document.createElement('div');
        document.body.appendChild(el);
        if (input.md !== undefined) el.innerHTML = md(input.md);
        else if (input.html !== undefined) el.innerHTML = input.html;
        else el.append(...input.texts);
        return el;
      };
      const before = fill();
      renderMathInElement(before, KATEX_OPTIONS);
      const first = fill();
      renderMathAndMermaid(first);
      // The cache takes new formulas after the next paint.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const again = fill();
      renderMathAndMermaid(again);
      out.push([before.querySelectorAll('.katex, .katex-error').length, before.innerHTML, first.innerHTML, again.innerHTML]);
    }
    return { out, cached: _mathCache.size };
  }, MATH_CASES);
  assert.ok(got.cached > 0, 'the second runs had a cache to draw on');
  MATH_CASES.forEach(([name, , count], i) => {
    assert.equal(got.out[i][0], count, name);
    assert.equal(got.out[i][2], got.out[i][1], name + ': first time');
    assert.equal(got.out[i][3], got.out[i][1], name + ': again');
  });
});

test('diagrams: tagged, untagged and sequence drawn; a broken one shows its error and leaves nothing behind', async (t) => {
  const { page } = await renderPage(t);
  const scripts = () => page.evaluate(() => document.querySelectorAll('script[src*="mermaid"]').length);
  await show(page, '# Mermaid\n\n```python\ngraph = build()\n```\n\n```\ngraphql { x }\n```');
  assert.equal(await scripts(), 0);
  assert.equal(await page.evaluate(() => document.querySelector('#render-out pre code.lang-python') !== null), true);

  // Elements the page had before the drawing are not strays.
  await page.evaluate(() => { window.__bodyKids = new Set(document.body.children); });
  await show(page, '# Mermaid\n\n```mermaid\ngraph TD; A-->B\n```\n\n```\ngraph LR; C-->D\n```\n\n' +
    '```\nsequenceDiagram\n  A->>B: hi\n```\n\n```mermaid\ngraph TD; A-->\n```\n\n```python\ngraph = build()\n```');
  await page.waitForFunction(() => {
    const el = document.getElementById('render-out');
    return el.querySelectorAll('.mermaid svg').length + el.querySelectorAll('.mermaid-err').length >= 4;
  }, null, { timeout: 20000 });
  const r = await page.evaluate(() => {
    const el = document.getElementById('render-out');
    return {
      svgs: el.querySelectorAll('.mermaid svg').length,
      errors: [...el.querySelectorAll('.mermaid-err')].map((e) => e.textContent.slice(0, 15)),
      stray: [...document.body.children].filter((c) => /^d/.test(c.id) && !window.__bodyKids.has(c)).length,
      python: el.querySelector('pre code.lang-python') !== null,
      scripts: document.querySelectorAll('script[src*="mermaid"]').length,
    };
  });
  assert.deepEqual(r, { svgs: 3, errors: ['Mermaid error: '], stray: 0, python: true, scripts: 1 });
});

test('a vault file embedded in its frame runs its script and reaches neither the page nor the core', async (t) => {
  const { page, errors } = await renderPage(t, { 'pages/demo.html': PROBE_HTML });
  await show(page, '![[embed:pages/demo.html]]\n\n![[embed:pages/missing.html]]\n\n![[embed:../x.html]]');
  // The frame's probe and the missing file's answer come back in either order.
  await page.waitForFunction(() => window.__probes.length > 0 &&
    ![...document.querySelectorAll('#render-out .tv-embed-note')].some((n) => n.textContent.startsWith('⬡ Loading embed')),
  null, { timeout: 120000 });
  const r = await page.evaluate(() => {
    const el = document.getElementById('render-out');
    const f = el.querySelector('iframe');
    return {
      frame: { sandbox: f.getAttribute('sandbox'), className: f.className, title: f.title, src: f.getAttribute('src'),
        srcdoc: f.hasAttribute('srcdoc') },
      notes: [...el.querySelectorAll('.tv-embed-note, .tv-embed-blocked')].map((n) => n.textContent),
      probe: window.__probes[0],
      log: null,
    };
  });
  r.log = (await page.evaluate(() => window.__TOVALMERE__.core.invoke('test_log'))).entries;
  assert.deepEqual(r.frame, { sandbox: 'allow-scripts', className: 'tv-embed-frame', title: 'pages/demo.html',
    src: 'embed.html', srcdoc: false });
  assert.deepEqual(r.notes, ['Embed file not found: pages/missing.html',
    '⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not "../x.html"']);
  assert.deepEqual(r.probe, { ran: true, origin: 'null', parentDoc: 'blocked', parentBridge: 'blocked',
    ownBridge: 'undefined', top: 'blocked', evalWorks: true, fetch: 'blocked' });
  assert.deepEqual(r.log, []);
  // Expected refusals: the frame's fetch (its policy), the host's bridge script for a frame of
  // another origin (403), the site icon (404).
  assert.deepEqual(errors.filter((e) => !/Content Security Policy|Refused to connect|Failed to fetch|status of 40[34]/.test(e)), []);
});

test('citation, bibliography and query clicks open notes; the checkbox stays; a relative link goes nowhere', async (t) => {
  const { page } = await renderPage(t, {
    'Smith 2020.md': noteFile('smith-id', 'A paper'),
  });
  await page.evaluate(() => { window.__opened = []; window.openNote = (id) => window.__opened.push(id); });
  await show(page, '[@Smith 2020]\n\n```dataview\nLIST\n```\n\n- [ ] task\n\n[away](other.md) [frag](#render-out)');
  const before = page.url();
  await page.click('#render-out .cite-ref');
  await page.click('#render-out .bib-entry');
  await page.click('#render-out .dv-link');
  await page.click('#render-out input.task-check');
  await page.click('#render-out a[href="other.md"]');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(page.url(), before);
  const r = await page.evaluate(() => ({
    opened: window.__opened,
    checked: document.querySelector('#render-out input.task-check').checked,
    still: typeof md === 'function',
  }));
  assert.deepEqual(r, { opened: ['smith-id', 'smith-id', 'smith-id'], checked: false, still: true });
});
