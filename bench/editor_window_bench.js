// Prints the editor's keystroke-to-repaint figure in the real window (WebKitGTK under Xvfb):
// the page's own files plus a probe script are served by tovalmere-test-window; xdotool types
// into a 5,000-line note and the probe reports each key event's time to the next frame, layout
// included; keys come 250 ms apart so none waits behind another. Asserts nothing. Without a display it runs itself under dbus-run-session and xvfb-run.
//   node bench/editor_window_bench.js   (TOVALMERE_BUILD selects the build folder; TOVALMERE_PAGE
//   another version of page/ to serve instead)
'use strict';

const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);

const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');
const KEYS = 100;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-editor-window-bench-'));
const env = { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' };
for (const [key, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
                          ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) {
  env[key] = path.join(tmp, sub);
  fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();

// The page as it ships, with the probe after its last script.
const PROBE = `
(async () => {
  await _booted;
  const lines = [];
  for (let i = 0; i < 5000; i++) lines.push('Line ' + i + ' has some *text*, a \`code\` bit and https://x.test/p_' + i + ' in it.');
  const n = mkNote('Bench');
  n.body = lines.join('\\n');
  openNote(n.id);
  TVE.sink.focus();
  const ls = TVE._lineStarts();
  TVE.anchor = TVE.head = ls[2500] + 5;
  TVE._render(); TVE._updateCursor(); TVE._scrollToCursor();
  const lat = [], com = [];
  // The editor's own share: one commit with layout, timed inside the view.
  const insert = TVE._insertText;
  TVE._insertText = function (t) {
    const s = performance.now();
    insert.call(this, t);
    void document.body.offsetHeight;
    com.push(performance.now() - s);
  };
  // After the large note, the same keys in a 50-line note: the window's own floor in this run.
  const small = [];
  let phase = 1;
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  TVE.sink.addEventListener('keydown', (e) => {
    // From the handler's start: the engine's event time stamps use another clock.
    const t0 = performance.now(), into = phase === 1 ? lat : small;
    requestAnimationFrame(() => {
      void document.body.offsetHeight;
      into.push(performance.now() - t0);
      if (into === lat && lat.length % 10 === 0) report({ kind: 'lat', lat, com });
      if (into === small && small.length % 10 === 0) report({ kind: 'small', lat: small });
      if (phase === 1 && lat.length >= ${KEYS}) {
        phase = 2;
        const m = mkNote('Small');
        m.body = lines.slice(0, 50).join('\\n');
        openNote(m.id);
        TVE.sink.focus();
        TVE.anchor = TVE.head = TVE._lineStarts()[25] + 5;
        TVE._render(); TVE._updateCursor();
        report({ kind: 'small-ready' });
      }
    });
  }, true);
  window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify({ kind: 'ready' }) });
})();
`;

async function main() {
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(process.env.TOVALMERE_PAGE || path.join(root, 'page'), fixtures, { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_bench_probe.js'), PROBE);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_bench_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);
  const report = path.join(tmp, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  const app = spawn(path.join(build, 'tovalmere-test-window'), ['--fixtures', fixtures, '--report', report, '--run-id', 'bench'],
    { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 300 && !lines().some((l) => l.kind === 'ready'); i++) await sleep(100);
    if (!lines().some((l) => l.kind === 'ready')) throw new Error('the page never became ready');
    const win = x('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$').split('\n')[0];
    x('xdotool', 'windowactivate', '--sync', win);
    spawnSync('xset', ['r', 'off'], { env });
    await sleep(500);
    // A click in the text gives the view the keyboard (the caret moves into the note's middle rows).
    const info = x('xwininfo', '-id', win);
    const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
    x('xdotool', 'mousemove', String(num('Absolute upper-left X') + (num('Width') >> 1)),
      String(num('Absolute upper-left Y') + (num('Height') >> 1)), 'click', '1');
    await sleep(500);
    x('xdotool', 'type', '--delay', '250', '--', 'a'.repeat(KEYS + 5));
    const count = () => lines().filter((l) => l.kind === 'lat').length;
    for (let i = 0; i < 300 && count() < KEYS / 10; i++) await sleep(100);
    const got = lines().filter((l) => l.kind === 'lat').pop();
    if (!got) throw new Error('no figures reported (did the keys reach the editor?)');
    console.log('machine load: ' + x('uptime'));
    for (let i = 0; i < 300 && !lines().some((l) => l.kind === 'small-ready'); i++) await sleep(100);
    x('xdotool', 'type', '--delay', '250', '--', 'a'.repeat(KEYS));
    const smalls = () => lines().filter((l) => l.kind === 'small');
    for (let i = 0; i < 300 && smalls().length < KEYS / 10; i++) await sleep(100);
    const q = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(2); };
    console.log('real window, keystroke to repaint, middle of a 5,000-line note: median ' + q(got.lat, 0.5) + ' ms, p95 ' +
      q(got.lat, 0.95) + ' ms (goal <= 16 ms)');
    const sm = smalls().pop();
    if (sm) console.log('real window floor, the same keys in a 50-line note: median ' + q(sm.lat, 0.5) + ' ms, p95 ' + q(sm.lat, 0.95) + ' ms');
    if (got.com && got.com.length) {
      console.log('real window, one commit with layout inside the view: median ' + q(got.com, 0.5) + ' ms, p95 ' + q(got.com, 0.95) + ' ms');
    }
  } finally {
    const gone = new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
    app.kill('SIGTERM');
    await Promise.race([gone, sleep(5000)]);
    openbox.kill();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
