// Prints the graph's frame figures in the real window (WebKitGTK under Xvfb): the live step while
// settling, full redraws, panning a calm graph and settling frames, each beside its floor measured
// in the same page, for 1,000, 2,000 and 10,000 notes. The page's own files plus a probe that runs
// the measuring code of bench/support/graph_measure.js are served by tovalmere-test-window.
// Asserts nothing. Without a display it runs itself under dbus-run-session and xvfb-run.
//   node bench/graph_window_bench.js [count ...]   (TOVALMERE_BUILD selects the build folder,
//   TOVALMERE_PAGE the page folder: another checkout's page measured by this same code)
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { graphMeasure, graphRatios } = require('./support/graph_measure');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);

const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// TOVALMERE_GRAPH_PARTS (comma-separated) measures only those parts.
const parts = process.env.TOVALMERE_GRAPH_PARTS ? process.env.TOVALMERE_GRAPH_PARTS.split(',')
  : ['seed', 'seedOnPage', 'tick', 'draw', 'pan', 'settle'];

async function one(count) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-graph-window-bench-'));
  const env = { ...process.env };
  for (const [key, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
                            ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) {
    env[key] = path.join(tmp, sub);
    fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
  const probe = `(async () => {
    const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
    await _booted;
    report({ kind: 'ready' });
    await new Promise((r) => { window.__go = r; document.addEventListener('keydown', (e) => { if (e.key === 'F9') r(); }); });
    try {
      const graphMeasure = ${graphMeasure.toString()};
      report({ kind: 'figures', r: await graphMeasure({ count: ${count}, parts: ${JSON.stringify(parts)} }) });
    } catch (e) { report({ kind: 'error', error: String(e && e.stack || e) }); }
  })();`;
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(process.env.TOVALMERE_PAGE ? path.resolve(process.env.TOVALMERE_PAGE) : path.join(root, 'page'), fixtures, { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_graph_probe.js'), probe);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_graph_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);
  const report = path.join(tmp, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  const app = spawn(path.join(build, 'tovalmere-test-window'), ['--fixtures', fixtures, '--report', report, '--run-id', 'graph-bench'],
    { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 300 && !lines().some((l) => l.kind === 'ready'); i++) await sleep(100);
    if (!lines().some((l) => l.kind === 'ready')) throw new Error('the page never became ready');
    const win = x('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$').split('\n')[0];
    // 1280 wide; the canvas is the window less the overlay's head.
    x('xdotool', 'windowsize', '--sync', win, '1280', '788');
    x('xdotool', 'windowactivate', '--sync', win);
    await sleep(500);
    const loadBefore = fs.readFileSync('/proc/loadavg', 'utf8').trim();
    x('xdotool', 'key', 'F9');
    let got = null;
    for (let i = 0; i < 18000 && !got; i++) {
      await sleep(100);
      got = lines().find((l) => l.kind === 'figures' || l.kind === 'error');
    }
    if (!got) throw new Error('no figures reported');
    if (got.kind === 'error') throw new Error(got.error);
    console.log(JSON.stringify({ where: 'real window', page: process.env.TOVALMERE_PAGE || 'page', ...got.r, ratios: graphRatios(got.r),
      loadavgBefore: loadBefore, loadavg: fs.readFileSync('/proc/loadavg', 'utf8').trim() }, null, 1));
  } finally {
    const gone = new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
    app.kill('SIGTERM');
    await Promise.race([gone, sleep(5000)]);
    openbox.kill();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

async function main() {
  const counts = process.argv.slice(2).map(Number).filter(Boolean);
  for (const count of counts.length ? counts : [1000, 2000, 10000]) await one(count);
}

main().catch((e) => { console.error(e); process.exit(1); });
