// Start-up figures of the window: time from process start to the page's first script,
// and resident memory of the UI, web and network processes. Prints figures, asserts nothing.
// Without a display it runs itself again under Xvfb with a session bus of its own.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
if (!process.env.DISPLAY) {
  const r = spawnSync('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 1920x1080x24', process.execPath, __filename],
                      { stdio: ['ignore', 'inherit', 'ignore'] });
  process.exit(r.status === null ? 1 : r.status);
}
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const build = process.env.TOVALMERE_BUILD || path.join(root, 'build');
const runs = Number(process.env.RUNS || 5);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-startup-'));
const env = { ...process.env };
for (const [k, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache']]) {
  env[k] = path.join(tmp, sub);
  fs.mkdirSync(env[k], { recursive: true });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The process and its descendants, by name.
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

async function measure(binary, args, report) {
  const t0 = Date.now();
  const child = spawn(binary, args, { env, stdio: 'ignore' });
  let firstScript = null;
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    if (report && fs.existsSync(report)) {
      const lines = fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse);
      const first = lines.find((l) => l.kind === 'first-script');
      if (first && lines.some((l) => l.kind === 'ready')) { firstScript = first.at - t0; break; }
    }
    if (!report && family(child.pid).some((p) => p.comm.startsWith('WebKitWebProces'))) break;
    await sleep(20);
  }
  await sleep(2000);
  const mem = { ui: rssKiB(child.pid), web: 0, network: 0 };
  for (const p of family(child.pid)) {
    if (p.comm.startsWith('WebKitWebProces')) mem.web += rssKiB(p.pid);
    if (p.comm.startsWith('WebKitNetworkPr')) mem.network += rssKiB(p.pid);
  }
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  return { firstScript, mem };
}

const mib = (kib) => (kib / 1024).toFixed(0) + ' MiB';

(async () => {
  const fixtures = path.join(root, 'tests', 'window', 'fixtures');
  const times = [];
  for (let i = 0; i < runs; i++) {
    const report = path.join(tmp, `run${i}.jsonl`);
    const r = await measure(path.join(build, 'tovalmere-test-window'),
      ['--fixtures', fixtures, '--report', report, '--run-id', 'r' + i, '--scenario', 'quiet'], report);
    times.push(r.firstScript);
    console.log(`test page run ${i + 1}${i === 0 ? ' (fresh profile)' : ''}: process start -> first page script ${r.firstScript} ms; ` +
      `resident: UI ${mib(r.mem.ui)}, web ${mib(r.mem.web)}, network ${mib(r.mem.network)}`);
  }
  const warm = times.slice(1).sort((a, b) => a - b);
  if (warm.length) console.log(`median of the warm runs: ${warm[Math.floor(warm.length / 2)]} ms`);
  const program = await measure(path.join(build, 'tovalmere'), [], null);
  console.log(`build/tovalmere with its own page, 2 s after the web process started: resident UI ${mib(program.mem.ui)}, ` +
    `web ${mib(program.mem.web)}, network ${mib(program.mem.network)}`);
  fs.rmSync(tmp, { recursive: true, force: true });
})();
