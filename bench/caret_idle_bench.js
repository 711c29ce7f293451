// Prints what an idle editor costs in the real window (WebKitGTK under Xvfb): the web process's
// CPU time over 10 s with the caret blinking in a focused editor, beside the same 10 s with the
// editor blurred (goal while blinking: at most 5 % of one core). The page's own files plus a
// probe script are served by tovalmere-test-window. Asserts nothing. Without a display it runs
// itself under dbus-run-session and xvfb-run.
//   node bench/caret_idle_bench.js   (TOVALMERE_BUILD selects the build folder; SECONDS=N)
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);

const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');
const SPAN_S = Number(process.env.SECONDS) > 0 ? Number(process.env.SECONDS) : 10;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-caret-idle-bench-'));
const env = { ...process.env };
for (const [key, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
                          ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) {
  env[key] = path.join(tmp, sub);
  fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// The page as it ships, with a probe: a note with some text open, the caret in it; F8 blurs the
// editor, F9 focuses it again. Each reports the caret's state.
const PROBE = `
(async () => {
  await _booted;
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  const n = mkNote('Idle');
  const lines = [];
  for (let i = 0; i < 40; i++) lines.push('Line ' + i + ' of an idle note with *some* text in it.');
  n.body = lines.join('\\n');
  openNote(n.id);
  const caret = () => ({ focused: document.activeElement === TVE.sink, cls: TVE.cursor.className,
    animations: TVE.cursor.getAnimations().length });
  const place = () => {
    TVE.sink.focus();
    TVE.anchor = TVE.head = TVE._lineStarts()[20] + 5;
    TVE._render(); TVE._updateCursor();
  };
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F8') { e.preventDefault(); TVE.sink.blur(); document.body.focus(); report({ kind: 'blurred', caret: caret() }); }
    if (e.key === 'F9') { e.preventDefault(); place(); setTimeout(() => report({ kind: 'focused', caret: caret() }), 1500); }
  }, true);
  place();
  report({ kind: 'ready' });
})();
`;

// The process and its descendants.
function family(pid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      return { pid: Number(d), ppid: Number(stat.slice(close + 2).split(' ')[1]), comm: stat.slice(stat.indexOf('(') + 1, close) };
    } catch { return null; }
  }).filter(Boolean);
  const out = [];
  const walk = (p) => { for (const c of all.filter((q) => q.ppid === p)) { out.push(c); walk(c.pid); } };
  walk(pid);
  return out;
}

// User plus system time of a process, in seconds.
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / TICKS;
}

async function span(pid) {
  const c0 = cpuSeconds(pid), t0 = process.hrtime.bigint();
  await sleep(SPAN_S * 1000);
  const c1 = cpuSeconds(pid), wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return { cpu: c1 - c0, wall };
}

async function main() {
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(path.join(root, 'page'), fixtures, { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_idle_probe.js'), PROBE);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_idle_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);
  const report = path.join(tmp, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const waitLine = async (kind, after = 0) => {
    for (let i = 0; i < 300; i++) {
      const l = lines().slice(after).find((o) => o.kind === kind);
      if (l) return l;
      await sleep(100);
    }
    throw new Error('no ' + kind + ' report');
  };
  const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  const app = spawn(path.join(build, 'tovalmere-test-window'), ['--fixtures', fixtures, '--report', report, '--run-id', 'idle'],
    { env, stdio: 'ignore' });
  try {
    await waitLine('ready');
    const win = x('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$').split('\n')[0];
    x('xdotool', 'windowactivate', '--sync', win);
    const web = family(app.pid).find((p) => p.comm.startsWith('WebKitWebProces'));
    if (!web) throw new Error('no web process found');
    let n = lines().length;
    x('xdotool', 'key', 'F9');
    const focused = await waitLine('focused', n);
    await sleep(1000);
    const blinking = await span(web.pid);
    n = lines().length;
    x('xdotool', 'key', 'F8');
    const blurred = await waitLine('blurred', n);
    await sleep(1000);
    const idle = await span(web.pid);
    const pct = (s) => (100 * s.cpu / s.wall).toFixed(1);
    console.log('machine load: ' + x('uptime'));
    console.log('caret while blinking: ' + JSON.stringify(focused.caret) + '; blurred: ' + JSON.stringify(blurred.caret));
    console.log('real window, web process CPU over ' + SPAN_S + ' s, caret blinking in a focused editor: ' +
      blinking.cpu.toFixed(2) + ' s = ' + pct(blinking) + ' % of one core (goal <= 5 %)');
    console.log('real window, web process CPU over ' + SPAN_S + ' s, editor blurred: ' +
      idle.cpu.toFixed(2) + ' s = ' + pct(idle) + ' % of one core');
  } finally {
    const gone = new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
    app.kill('SIGTERM');
    await Promise.race([gone, sleep(5000)]);
    openbox.kill();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
