// Runs a probe in the real window (WebKitGTK): a copy of a page folder with the probe's script
// after the page's last one, served by tovalmere-test-window in a throwaway home, under openbox.
// The probe reports through test_report; `run` receives {lines, x, win} once the probe has
// reported {kind: 'ready'}. The caller provides the display (xvfb-run).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A bench started without a display runs itself again under a session bus and Xvfb, with the
// same arguments; the first process only waits for it and leaves with its status.
function underDisplay(file, screen = '1920x1080x24') {
  if (process.env.DISPLAY) return;
  const { spawnSync } = require('node:child_process');
  const r = spawnSync('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 ' + screen, process.execPath, file,
    ...process.argv.slice(2)], { stdio: 'inherit', env: process.env });
  process.exit(r.status === null ? 1 : r.status);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function withWindowProbe({ build, pageDir, probe, runId, size }, run) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-' + runId + '-'));
  const env = { ...process.env };
  for (const [key, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
                            ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) {
    env[key] = path.join(tmp, sub);
    fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(pageDir, fixtures, { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_probe.js'), probe);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);
  const report = path.join(tmp, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  const app = spawn(path.join(build, 'tovalmere-test-window'), ['--fixtures', fixtures, '--report', report, '--run-id', runId],
    { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 600 && !lines().some((l) => l.kind === 'ready'); i++) await sleep(100);
    if (!lines().some((l) => l.kind === 'ready')) throw new Error('the page never became ready');
    const win = x('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$').split('\n')[0];
    if (size) x('xdotool', 'windowsize', '--sync', win, String(size[0]), String(size[1]));
    x('xdotool', 'windowactivate', '--sync', win);
    await sleep(500);
    return await run({ lines, x, win });
  } finally {
    const gone = new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
    app.kill('SIGTERM');
    await Promise.race([gone, sleep(5000)]);
    openbox.kill();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

module.exports = { withWindowProbe, sleep, underDisplay };
