// Prints the note view's open figures in the real window (WebKitGTK under Xvfb): the page's own
// files plus a probe that runs bench/support/noteview_measure.js are served by
// tovalmere-test-window. (a) a 3 KB note opened in a 10,000-note vault against a 10-note vault,
// (b) the 1 MB note opened in the page against the editor's own load, (c) tab switches between
// two 1 MB notes. Asserts nothing. Without a display it runs itself under dbus-run-session and
// xvfb-run.
//   node bench/noteview_window_bench.js [count]   (TOVALMERE_BUILD selects the build folder;
//   TOVALMERE_PAGE another version of page/ to serve instead)
'use strict';

const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { noteviewMeasure, noteviewLines } = require('./support/noteview_measure');

const root = path.resolve(__dirname, '..');
if (!process.env.DISPLAY) {
  const r = spawnSync('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 1920x1080x24', process.execPath, __filename,
    ...process.argv.slice(2)], { stdio: 'inherit', env: process.env });
  process.exit(r.status === null ? 1 : r.status);
}

const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');
const count = Number(process.argv[2]) || 10000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-noteview-window-bench-'));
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
    await new Promise((r) => { document.addEventListener('keydown', (e) => { if (e.key === 'F9') r(); }); });
    try {
      const noteviewMeasure = ${noteviewMeasure.toString()};
      report({ kind: 'figures', r: await noteviewMeasure({ count: ${count} }) });
    } catch (e) { report({ kind: 'error', error: String(e && e.stack || e) }); }
  })();`;
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(process.env.TOVALMERE_PAGE || path.join(root, 'page'), fixtures, { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_noteview_probe.js'), probe);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_noteview_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);
  const report = path.join(tmp, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  const app = spawn(path.join(build, 'tovalmere-test-window'), ['--fixtures', fixtures, '--report', report, '--run-id', 'noteview-bench'],
    { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 300 && !lines().some((l) => l.kind === 'ready'); i++) await sleep(100);
    if (!lines().some((l) => l.kind === 'ready')) throw new Error('the page never became ready');
    const win = x('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$').split('\n')[0];
    x('xdotool', 'windowsize', '--sync', win, '1280', '800');
    x('xdotool', 'windowactivate', '--sync', win);
    await sleep(500);
    x('xdotool', 'key', 'F9');
    let got = null;
    for (let i = 0; i < 9000 && !got; i++) {
      await sleep(100);
      got = lines().find((l) => l.kind === 'figures' || l.kind === 'error');
    }
    if (!got) throw new Error('no figures reported');
    if (got.kind === 'error') throw new Error(got.error);
    for (const line of noteviewLines('real window (WebKitGTK)', got.r, fs.readFileSync('/proc/loadavg', 'utf8').trim())) console.log(line);
  } finally {
    const gone = new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
    app.kill('SIGTERM');
    await Promise.race([gone, sleep(5000)]);
    openbox.kill();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
