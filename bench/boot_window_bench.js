// Boot of a large vault in the real window (WebKitGTK under Xvfb), beside its floor in the same
// run: a vault of N notes with ids (default 7,400) against a vault of 40 notes plus reading the
// large vault's files again once it is warm (the listing and one read_many_text of every file,
// timed in the page). Boot is from the page's navigation start to `_booted`. Runs both vaults in
// turn, RUNS times each (default 3), and prints medians and the load; beside them, the reader's
// time over the same texts in the page (`parse`, part of the boot). Asserts nothing.
//   node bench/boot_window_bench.js [notes]   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeBenchVault } = require('./support/bench_vault');

require('./support/window_probe').underDisplay(__filename);

const { spawn } = require('node:child_process');
const { freshProfile, waitFor } = require('../tests/window/window_support');

const root = path.resolve(__dirname, '..');
const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');

const COUNT = Number(process.argv[2]) || 7400;
const RUNS = Number(process.env.RUNS || 3);

// Canonical note files, as the page writes them, with a body of about 1 KB and two links.
function noteFile(i) {
  return '---\nid: n' + i + '\ntype: note\ntags: ["t' + (i % 7) + '"]\nstatus: ""\nwordTarget: 0\n' +
    'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n' +
    '  {"tplId":null,"fields":[],"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n' +
    '---\n# Note ' + i + '\n\nSome text of note ' + i + ' with a [[Note ' + (i + 1) + ']] link and [[Note ' + (i * 7 % 997) + ']].\n' +
    'Ordinary words of a note body. '.repeat(30) + '\n';
}

function makeVault(dir, count) {
  writeBenchVault(dir, count, noteFile);
}

const probe = `(async () => {
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  await _booted;
  const booted = performance.now();
  const count = Object.keys(notes).length;
  // The large vault's files once more, now warm: what any boot must at least do with them.
  const t = performance.now();
  const live = await _invoke('list_markdown_files', {});
  const trash = await _invoke('list_trash_files', {});
  const pairs = await _invoke('read_many_text', { paths: live.concat(trash) });
  const readWarm = performance.now() - t;
  // The reader alone over the same texts, to show what of the boot is the parse.
  const p0 = performance.now();
  for (const pair of pairs) readNoteFile(pair[1], pair[0]);
  const parse = performance.now() - p0;
  report({ kind: 'ready' });
  report({ kind: 'figures', booted, count, readWarm, parse, read: pairs.length });
})();`;

async function bootOnce(vault, n) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-boot-bench-'));
  const env = freshProfile(tmp);
  const report = path.join(tmp, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  let run = null;
  try {
    // This tree's page files, served in front of the program's own.
    fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
    const fixtures = path.join(tmp, 'page');
    fs.cpSync(path.join(root, 'page'), fixtures, { recursive: true });
    fs.writeFileSync(path.join(fixtures, 'app', 'zz_boot_probe.js'), probe);
    const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8');
    fs.writeFileSync(path.join(fixtures, 'index.html'),
      html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_boot_probe.js"></script>'));
    run = spawn(path.join(build, 'tovalmere-test-window'), ['--fixtures', fixtures, '--report', report, '--run-id', 'boot-bench'],
      { env, stdio: 'ignore' });
    const got = await waitFor('the figures', () => lines().find((l) => l.kind === 'figures'), 300000);
    if (got.count !== n) throw new Error('booted ' + got.count + ' notes of ' + n);
    return got;
  } finally {
    if (run) {
      const gone = new Promise((r) => (run.exitCode !== null ? r() : run.once('exit', r)));
      run.kill('SIGTERM');
      await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
    }
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

const median = (a) => { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-boot-vaults-'));
  try {
    const big = path.join(root, 'big'), small = path.join(root, 'small');
    makeVault(big, COUNT);
    makeVault(small, 40);
    const bigBoot = [], smallBoot = [], readWarm = [], parse = [];
    await bootOnce(big, COUNT); // warms the page cache and the program's own files
    for (let r = 0; r < RUNS; r++) {
      const b = await bootOnce(big, COUNT);
      bigBoot.push(b.booted); readWarm.push(b.readWarm); parse.push(b.parse);
      smallBoot.push((await bootOnce(small, 40)).booted);
    }
    const floor = median(smallBoot) + median(readWarm);
    console.log(JSON.stringify({
      where: 'real window', notes: COUNT, runs: RUNS,
      bootMs: +median(bigBoot).toFixed(1), boot40Ms: +median(smallBoot).toFixed(1), readWarmMs: +median(readWarm).toFixed(1),
      parseMs: +median(parse).toFixed(1), floorMs: +floor.toFixed(1), ratio: +(median(bigBoot) / floor).toFixed(2),
      samples: { bigBoot: bigBoot.map(Math.round), smallBoot: smallBoot.map(Math.round), readWarm: readWarm.map(Math.round), parse: parse.map(Math.round) },
      loadavg: fs.readFileSync('/proc/loadavg', 'utf8').trim(),
    }, null, 1));
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
