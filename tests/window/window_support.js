// What every window test needs: the X server the runner starts, the built programs, fresh
// per-test XDG folders (no test sees another's settings or keyring) and polling.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const build = process.env.TOVALMERE_BUILD || path.join(root, 'build');

// ctest counts exit code 77 as skipped.
function requireDisplay() {
  if (!process.env.DISPLAY) {
    console.log('no DISPLAY: the window tests need the X server the test runner starts');
    process.exit(77);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn (which may return a promise) until it gives something truthy. The deadline is for
// what never comes: on a loaded machine a window's web process alone can take 20 s to start.
async function waitFor(what, fn, timeoutMs = 120000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(stepMs);
  }
}

// A copy of base whose home and XDG folders are fresh folders under dir.
function freshProfile(dir, base = process.env) {
  const env = { ...base };
  for (const [key, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
                            ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) {
    env[key] = path.join(dir, sub);
    fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  return env;
}

// A screenshot of the whole screen once painting has caught up: software painting under load
// lags seconds behind the page, so pictures are taken until two in a row agree.
async function settledShot(file, env, { tries = 15, stepMs = 1500 } = {}) {
  let prev = null;
  for (let i = 0; i < tries; i++) {
    await sleep(stepMs);
    execFileSync('import', ['-window', 'root', file], { env });
    const cur = fs.readFileSync(file);
    if (prev && cur.equals(prev)) return true;
    prev = cur;
  }
  return false;
}

// Starts the test window on `vault` with the page's own markup plus one probe script after boot
// (served in front of the asset table), waits for the window and the probe's "ready" report, and
// brings it to the front. Returns {run, win}. editPage, when given, changes the page's markup
// before it is served (e.g. its content-security policy).
async function openProbedWindow({ env, tmp, vault, title, probe, runId, report, lines, readyMs = 120000, editPage = null }) {
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const boot = '<script src="app/boot.js"></script>';
  if (!html.includes(boot)) throw new Error('the page no longer loads app/boot.js');
  const probed = html.replace(boot, boot + '\n<script src="' + runId + '-probe.js"></script>');
  fs.writeFileSync(path.join(dir, 'index.html'), editPage ? editPage(probed) : probed);
  fs.writeFileSync(path.join(dir, runId + '-probe.js'), probe);
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  const run = spawn(path.join(build, 'tovalmere-test-window'),
    ['--fixtures', dir, '--report', report, '--run-id', runId, '--scenario', runId], { env, stdio: ['ignore', 'ignore', stderr] });
  const win = await waitFor('the window', () => {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + title + '$'], { encoding: 'utf8', env });
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), readyMs);
  execFileSync('xdotool', ['windowactivate', '--sync', win], { env });
  execFileSync('xdotool', ['mousemove', '--window', win, '5', '5'], { env });
  return { run, win };
}

module.exports = {
  openProbedWindow,
  settledShot,
  root,
  build,
  program: path.join(build, 'tovalmere'),
  testWindow: path.join(build, 'tovalmere-test-window'),
  requireDisplay,
  sleep,
  waitFor,
  freshProfile,
};
