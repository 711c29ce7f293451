// The hostile corpus in the real WebKitGTK window under Xvfb: the real page files (page/, with
// the vendor files the build copies there) plus a driver script, served by the test window.
// The driver renders every corpus note, waits for math, diagrams and the embed frame, pokes
// every element and reports through test_report.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, freshProfile } = require('./window_support');
const { corpusFiles, RENDER_ALL, SETTLED, POKE_ALL, LEFTOVERS } = require('../browser/xss_corpus.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-window-xss-'));
after(() => { if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true }); });

const DRIVER = `'use strict';
(async function () {
  var invoke = function (n, a) { return window.__TOVALMERE__.core.invoke(n, a); };
  var report = function (o) { return invoke('test_report', { line: JSON.stringify(o) }); };
  var sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  async function until(fn, ms) {
    var end = Date.now() + ms;
    while (!fn()) { if (Date.now() > end) throw new Error('timed out: ' + fn); await sleep(100); }
  }
  try {
    await _booted;
    await until(function () { return typeof renderMathInElement === 'function'; }, 10000);
    var count = await (${RENDER_ALL.toString()})();
    await until(${SETTLED.toString()}, 90000);
    await sleep(1000);
    var poked = (${POKE_ALL.toString()})();
    await sleep(2000);
    report({ kind: 'xss', count: count, poked: poked, flag: typeof window.__xss, records: await invoke('test_records'),
      leftovers: (${LEFTOVERS.toString()})(), href: location.href, md: typeof md, notes: typeof notes });
  } catch (e) {
    report({ kind: 'error', message: String(e && e.message) + ' | ' + String(e && e.stack), state: document.getElementById('render-out') ? { svg: document.querySelectorAll('.mermaid svg').length, err: document.querySelectorAll('.mermaid-err').length, pending: document.querySelectorAll('div.mermaid:not([data-processed])').length, katex: document.querySelectorAll('.katex').length, frames: document.querySelectorAll('iframe.tv-embed-frame').length, embeds: [...document.querySelectorAll('.tv-embed')].map(function (e) { return e.textContent; }) } : null });
  }
})();
`;

function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, e.name), b = path.join(to, e.name);
    if (e.isDirectory()) copyTree(a, b); else fs.copyFileSync(a, b);
  }
}

test('no payload of the corpus runs in the WebKitGTK window', async () => {
  const site = path.join(tmp, 'site');
  copyTree(path.join(root, 'page'), site);
  copyTree(path.join(build, 'vendor'), path.join(site, 'vendor'));
  assert.ok(fs.existsSync(path.join(site, 'vendor', 'dompurify', 'purify.min.js')), 'the build copies the vendor files into <build>/vendor');
  fs.writeFileSync(path.join(site, 'xss_driver.js'), DRIVER);
  const index = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
  fs.writeFileSync(path.join(site, 'index.html'), index.replace('</body>', '<script src="xss_driver.js"></script>\n</body>'));

  const env = freshProfile(tmp);
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  for (const [rel, text] of Object.entries(corpusFiles('test_record'))) {
    fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
    fs.writeFileSync(path.join(vault, rel), text);
  }

  const report = path.join(tmp, 'report.jsonl');
  const browserLog = path.join(tmp, 'browser.log');
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  const child = spawn(testWindow, ['--fixtures', site, '--report', report, '--browser-log', browserLog,
    '--run-id', 'xss', '--scenario', 'xss'], { env, stdio: ['ignore', 'ignore', stderr] });
  let line = null;
  try {
    const end = Date.now() + 180000;
    while (!line && Date.now() < end) {
      await sleep(250);
      if (fs.existsSync(report)) {
        line = fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse)
          .find((l) => l.kind === 'xss' || l.kind === 'error') || null;
      }
    }
  } finally {
    child.kill();
  }
  assert.ok(line, 'the driver reported; stderr: ' + fs.readFileSync(path.join(tmp, 'window.err'), 'utf8').slice(-2000));
  assert.notEqual(line.kind, 'error', line.message + ' ' + JSON.stringify(line.state));
  assert.ok(line.count >= 13 && line.poked > 500, JSON.stringify({ count: line.count, poked: line.poked }));
  assert.deepEqual({ flag: line.flag, records: line.records, leftovers: line.leftovers, md: line.md, notes: line.notes },
    { flag: 'undefined', records: [], leftovers: [], md: 'function', notes: 'object' });
  assert.equal(line.href.split('#')[0], 'tovalmere://localhost/index.html');
  const opened = fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8').split('\n').filter(Boolean) : [];
  assert.deepEqual(opened, []);
});
