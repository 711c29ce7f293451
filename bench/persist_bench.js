// Prints the page's vault figures in Chromium against tovalmere-test-host: the boot of a vault of
// N notes (from page load to the notes in memory, and to the end of boot), then one save pass
// after one note changed, with the number of file commands that pass sent, and another 3 s
// later after another note changed. Asserts nothing.
//   node bench/persist_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeBenchVault } = require('./support/bench_vault');
const { openPage } = require('../tests/browser/harness');

function noteFile(i) {
  return '---\nid: n' + i + '\ntype: note\ntags: ["t' + (i % 7) + '"]\nstatus: ""\nwordTarget: 0\n' +
    'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n' +
    '  {"tplId":null,"fields":[],"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n' +
    '---\n# Note ' + i + '\n\nSome text of note ' + i + ' with a [[Note ' + (i + 1) + ']] link.\n' + 'word '.repeat(60) + '\n';
}

async function run(count) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-persist-bench-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  writeBenchVault(dir, count, noteFile);
  // Opened on a page that does not exist, so the clock starts with the real page's load.
  const env = await openPage({ fixtures: false, pagePath: '/not-the-page', env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    const t0 = Date.now();
    await page.goto(new URL('/', env.address).href);
    await page.waitForFunction((n) => typeof notes !== 'undefined' && Object.keys(notes).length === n, count,
      { polling: 5, timeout: 120000 });
    const inMemory = Date.now() - t0;
    await page.evaluate(() => _booted);
    const booted = Date.now() - t0;
    const pass = await page.evaluate(async () => {
      const n = notes.n5;
      n.body += '\none more line';
      n.updatedAt = Date.now();
      const ops0 = _opCount;
      const t = performance.now();
      await flushPendingSave();
      const first = { ms: performance.now() - t, ops: _opCount - ops0 };
      // And once the page has settled: another note changed, another pass.
      await new Promise((r) => setTimeout(r, 3000));
      const m = notes.n7;
      m.body += '\none more line';
      m.updatedAt = Date.now();
      const ops1 = _opCount;
      const t1 = performance.now();
      await flushPendingSave();
      return { ...first, later: { ms: performance.now() - t1, ops: _opCount - ops1 } };
    });
    return { count, inMemory, booted, pass };
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

async function main() {
  for (const count of [1000, 10000]) {
    const r = await run(count);
    console.log(`vault of ${r.count} notes: boot to notes in memory ${r.inMemory} ms, boot finished ${r.booted} ms; ` +
      `save pass after one change ${r.pass.ms.toFixed(1)} ms, ${r.pass.ops} file commands; ` +
      `3 s later, after another change ${r.pass.later.ms.toFixed(1)} ms, ${r.pass.later.ops} file commands; load ${os.loadavg()[0].toFixed(2)}`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
