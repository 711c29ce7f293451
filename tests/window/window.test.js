// The real window under Xvfb: window manager state, the page bridge, persistence, the
// navigation policy and closing. Runs inside `dbus-run-session -- xvfb-run`; starts its
// own window manager (bare Xvfb never maximises) and uses fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, program, sleep, waitFor, freshProfile } = require('./window_support');

requireDisplay();

const fixtures = path.join(__dirname, 'fixtures');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-window-'));
const browserLog = path.join(tmp, 'browser.log');
const TITLE = 'Tovalmere Notes';

function freshEnv(name) {
  const dir = path.join(tmp, name);
  const env = freshProfile(dir);
  return env;
}
const profile = freshEnv('profile');

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env: profile }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env: profile });

// One run of a program; its report lines are the page's test_report calls.
function start(binary, runId, { scenario = 'main', env = profile, extraArgs = [] } = {}) {
  const report = path.join(tmp, runId + '.jsonl');
  const args = binary === testWindow
    ? ['--fixtures', fixtures, '--report', report, '--browser-log', browserLog, '--run-id', runId, '--scenario', scenario,
       ...extraArgs]
    : [];
  const stderr = fs.openSync(path.join(tmp, runId + '.err'), 'w');
  const child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', stderr] });
  const run = { child, runId, exit: null };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => { run.exit = { code, signal }; resolve(run.exit); }));
  run.lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  run.find = (kind) => run.lines().find((l) => l.kind === kind);
  run.ready = () => waitFor(runId + ' ready', () => run.find('ready') || (run.find('error') && assert.fail(JSON.stringify(run.find('error')))));
  return run;
}

function windowsOf(pid) {
  const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(pid), '--name', '^' + TITLE + '$');
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean) : [];
}
const windowOf = (run) => waitFor('window of ' + run.runId, () => windowsOf(run.child.pid)[0]);

function geometry(win) {
  const info = win === 'root' ? x('xwininfo', '-root') : x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}
const wmState = (win) => x('xprop', '-id', win, '_NET_WM_STATE');
const isMaximised = (win) => /_NET_WM_STATE_MAXIMIZED_VERT/.test(wmState(win)) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(wmState(win));

function pressOn(win, keys) {
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', keys);
}

function clickAt(win, left, top) {
  x('xdotool', 'mousemove', '--window', win, String(left), String(top));
  x('xdotool', 'click', '1');
}

// Alt+F4 through the window manager: a real close request (WM_DELETE_WINDOW).
async function closeWindow(run) {
  pressOn(await windowOf(run), 'alt+F4');
  return waitFor(run.runId + ' exit', () => run.exit, 15000);
}

const browserLines = () => (fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8').split('\n').filter(Boolean) : []);

let openbox;
before(async () => {
  // Our own window-manager configuration: Alt+F4 closes, Alt+F5 restores.
  const rc = path.join(tmp, 'rc.xml');
  fs.writeFileSync(rc, `<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
    <keybind key="A-F5"><action name="Unmaximize"/></keybind>
  </keyboard>
</openbox_config>
`);
  openbox = spawn('openbox', ['--config-file', rc], { env: profile, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
});

after(() => {
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

let first;

test('first start: a maximised "Tovalmere Notes" window showing the page', async () => {
  first = start(testWindow, 'first');
  const win = await windowOf(first);
  await first.ready();
  assert.equal(x('xdotool', 'getwindowname', win), TITLE);
  assert.match(x('xprop', '-id', win, 'WM_CLASS'), /"tovalmere", "Tovalmere"/);
  assert.match(x('xprop', '-id', win, '_NET_WM_ICON').slice(0, 200), /Icon \(128 x 128\)/);
  await waitFor('maximised state', () => isMaximised(win));
  const g = geometry(win);
  const screen = geometry('root');
  assert.ok(g.width >= screen.width - 10, `maximised width ${g.width} of ${screen.width}`);

  const shot = path.join(build, 'window-test-screenshot.png');
  x('import', '-window', 'root', shot);
  // The test page's background colour in the middle of the window shows the page rendered.
  const pixel = x('convert', shot, '-format', `%[pixel:p{${g.x + Math.floor(g.width / 2)},${g.y + Math.floor(g.height / 2)}}]`, 'info:');
  assert.match(pixel, /^(srgb\(59,122,87\)|#3B7A57)/i, 'colour in the middle of the window');
});

test('the page reaches the core: commands, tasks, events, assets, refusals', () => {
  const checks = first.lines().filter((l) => l.kind === 'check');
  const names = checks.map((c) => c.name);
  for (const expected of ['bridgeShape', 'echo', 'manyAtOnce', 'rejectionsAreStrings', 'taskReply', 'eventFromWorkerThread',
                          'wasmCompileStreaming', 'wasmFromTheAssetTable', 'assetStatus', 'sandboxedFrameCannotUseBridge', 'navigationsAreRefused',
                          'downloadsKeepThePage', 'underThePagesPolicy'])
    assert.ok(names.includes(expected), 'check ' + expected + ' ran');
  for (const c of checks) assert.ok(c.ok, `${c.name}: ${JSON.stringify(c.detail)}`);
  assert.equal(first.find('storage').old, null, 'fresh profile');
  // The text recognition engine needs WebAssembly under the page's own policy.
  assert.equal(checks.find((c) => c.name === 'underThePagesPolicy').detail.wasm, 'compiles');
  const frame = checks.find((c) => c.name === 'sandboxedFrameCannotUseBridge').detail;
  if (frame.handler) assert.deepEqual(frame.replies, ['rejected Not allowed', 'rejected Not allowed', 'rejected Not allowed']);
  assert.equal(checks.find((c) => c.name === 'navigationsAreRefused').detail.popupOpened, false);
});

test('the page\'s <a download> export lands in the Downloads folder', async () => {
  const file = path.join(profile.HOME, 'Downloads', 'tv-export-test.md');
  await waitFor('the download', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === '# Exported\n');
  await sleep(300);
  // The page's blob shown by address is a download too; the refused data: address is not.
  assert.deepEqual(fs.readdirSync(path.dirname(file)).sort(), ['download', 'tv-export-test.md']);
});

test('restores to 1400 × 900 and cannot be made smaller than 900 × 600', async () => {
  const win = await windowOf(first);
  pressOn(win, 'alt+F5');
  await waitFor('restored', () => !isMaximised(win));
  await waitFor('1400 × 900', () => { const g = geometry(win); return g.width === 1400 && g.height === 900; });
  assert.match(x('xprop', '-id', win, 'WM_NORMAL_HINTS'), /minimum size: 900 by 600/);
  // The window manager answers the request with the smallest size allowed: wait for that answer.
  x('xdotool', 'windowsize', win, '400', '300');
  const g = await waitFor('an answer to 400 × 300', () => { const now = geometry(win); return now.width !== 1400 && now; });
  assert.ok(g.width >= 900 && g.height >= 600, `shrunk to ${g.width} × ${g.height}`);
  x('xdotool', 'windowsize', win, '1400', '900');
  await waitFor('back to 1400 × 900', () => geometry(win).width === 1400);
});

test('links the user clicks go to the system browser; the view and its window stay', async () => {
  const win = await windowOf(first);
  x('xdotool', 'windowactivate', '--sync', win);
  clickAt(win, 180, 45);   // https link
  clickAt(win, 180, 115);  // https link with target=_blank
  clickAt(win, 180, 185);  // window.open of an app page from a click
  await waitFor('both links in the browser', () => browserLines().length >= 2);
  await waitFor('the button click', () => first.find('clicked'));
  await sleep(500);
  assert.deepEqual(browserLines(), ['https://example.com/clicked', 'https://example.org/blank']);
  assert.equal(windowsOf(first.child.pid).length, 1, 'no second window');
});

test('the browser view has no zoom keys', async () => {
  const win = await windowOf(first);
  const width = geometry(win).width;
  x('xdotool', 'mousemove', '--window', win, '700', '500');
  x('xdotool', 'key', 'ctrl+plus');
  x('xdotool', 'key', 'ctrl+equal');
  x('xdotool', 'keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl');
  await waitFor('three probes', () => first.lines().filter((l) => l.kind === 'zoom-probe').length >= 3);
  for (const probe of first.lines().filter((l) => l.kind === 'zoom-probe')) assert.equal(probe.innerWidth, width);
});

test('closing runs the page\'s pending save first, on the app page', async () => {
  const exit = await closeWindow(first);
  assert.deepEqual(exit, { code: 0, signal: null });
  const flush = first.find('flush');
  assert.ok(flush, 'flushPendingSave ran before the window closed');
  assert.match(flush.href, /^tovalmere:\/\/localhost\//);
});

test('local storage survives a restart and kill -9; two processes run at once', async () => {
  const second = start(testWindow, 'second', { scenario: 'quiet' });
  await second.ready();
  assert.equal(second.find('storage').old, 'first');
  await sleep(1000);
  second.child.kill('SIGKILL');
  await second.exited;

  const third = start(testWindow, 'third', { scenario: 'quiet' });
  await third.ready();
  const fourth = start(testWindow, 'fourth', { scenario: 'quiet' });
  await fourth.ready();
  assert.equal(third.find('storage').old, 'second', 'after kill -9');
  await windowOf(third);
  await windowOf(fourth);
  assert.equal(third.exit, null);
  assert.equal(fourth.exit, null);
  assert.deepEqual(await closeWindow(third), { code: 0, signal: null });
  assert.deepEqual(await closeWindow(fourth), { code: 0, signal: null });
});

test('a pending save that never settles delays closing by at most a few seconds', async () => {
  const run = start(testWindow, 'hang', { scenario: 'hang-flush' });
  await run.ready();
  const exit = await closeWindow(run);
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.ok(run.find('flush-started'));
});

test('a launch file opens in its vault: the vault is recorded, made current and the file offered once', async () => {
  const env = freshEnv('launch');
  const vault = path.join(env.HOME, 'VAULT');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{}');
  fs.mkdirSync(path.join(vault, 'Sub'));
  fs.writeFileSync(path.join(vault, 'Sub', 'Note.MD'), '# Launched\n');
  const run = start(testWindow, 'launch', { scenario: 'launch-file', env, extraArgs: ['--launch-file', path.join(vault, 'Sub', 'Note.MD')] });
  await run.ready();
  assert.deepEqual(run.find('launch'), { kind: 'launch', vault, first: 'Sub/Note.MD', second: null, text: '# Launched\n' });
  const registry = JSON.parse(fs.readFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), 'utf8'));
  assert.equal(registry.active, vault);
  assert.equal(registry.recent[0].path, vault);
  assert.equal(registry.recent[0].name, 'VAULT');
  assert.deepEqual(await closeWindow(run), { code: 0, signal: null });
});

test('the program itself opens its window', async () => {
  const run = start(program, 'program', { env: freshEnv('program') });
  const win = await windowOf(run);
  assert.equal(x('xdotool', 'getwindowname', win), TITLE);
  await waitFor('maximised state', () => isMaximised(win));
  // The view has painted once the middle of the window is no longer the bare GTK background.
  const shot = path.join(build, 'window-program-screenshot.png');
  const g = geometry(win);
  await waitFor('the page painted', () => {
    x('import', '-window', 'root', shot);
    const pixel = x('convert', shot, '-format', `%[pixel:p{${g.x + Math.floor(g.width / 2)},${g.y + Math.floor(g.height / 2)}}]`, 'info:');
    return !/^srgb\(246,245,244\)/.test(pixel);
  }, 15000);
  assert.deepEqual(await closeWindow(run), { code: 0, signal: null });
});

test('without a display the program says so and exits non-zero', () => {
  const env = { ...freshEnv('nodisplay') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(program, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /^error while running Tovalmere Notes: /m);
});
