// The quick switcher, the command palette, the regex worker, the history and focus mode in the
// real window under Xvfb: keys sent by xdotool, the page's own reports, screenshots kept in
// TOVALMERE_SHOTS (default: the test's temporary folder) to look at.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor, settledShot } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-finder-window-'));
const shots = process.env.TOVALMERE_SHOTS || tmp;
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// F9 reports the page's state; F7 starts the runaway regex and reports when it is drawn; F6
// picks a sound; F5 opens focus mode and F4 the history through their buttons.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var open = function (id) { var e = document.getElementById(id); return !!e && e.classList.contains('open'); };
  var state = function (kind) {
    return { kind: kind, active: active, qs: open('qs-ov'), cp: open('cp-ov'), ver: open('ver-ov'), focus: open('focus-ov'),
      tags: !document.getElementById('sb-view-tags').classList.contains('hidden'),
      search: document.getElementById('search-panel-results').textContent, focused: document.activeElement && document.activeElement.id };
  };
  window.addEventListener('error', function (e) { report({ kind: 'error', message: String(e.message) }); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F9') { setTimeout(function () { report(state('state')); }, 150); return; }
    if (e.key === 'F3') {
      // A view the compositor has not shown yet runs no frames: say so after a while instead.
      var done = false;
      var say = function (raf) { if (!done) { done = true; report({ kind: 'painted', raf: raf }); } };
      requestAnimationFrame(function () { requestAnimationFrame(function () { say(true); }); });
      setTimeout(function () { say(false); }, 5000);
      return;
    }
    if (e.key === 'F7') {
      switchSbView('search');
      document.getElementById('sp-regex').checked = true;
      // WebKit's engine gives up nested groups such as (a+)+$ at its own step limit (a few
      // seconds, no match); four plain stars it works through in polynomial time, about 19 s
      // here for a line of 200, so minutes for this one of 300. Ending the worker does not stop
      // it: the worker's thread runs on until the match ends.
      document.getElementById('search-panel-inp').value = 'x*x*x*x*y';
      // In page order: a short timer fires before the answer only if the page was not frozen.
      var order = [];
      setTimeout(function () { order.push('timer'); }, 200);
      runSearchPanel().then(function () { order.push('done'); var st = state('regex-done'); st.order = order; report(st); });
      report({ kind: 'regex-started' });
      return;
    }
    if (e.key === 'F6') {
      var sel = document.getElementById('focus-sound');
      var out = { kind: 'sound' };
      var t0 = performance.now();
      try {
        // A choice, another replacing it, then silence.
        ['rain', 'waves', ''].forEach(function (v) { sel.value = v; sel.dispatchEvent(new Event('change')); });
        out.ok = true;
      } catch (err) { out.ok = false; out.error = String(err); }
      out.ms = Math.round(performance.now() - t0);
      report(out);
      return;
    }
    if (e.key === 'F5') { document.getElementById('btn-focus-mode').click(); report({ kind: 'focus-opened' }); return; }
    if (e.key === 'F4') { document.getElementById('btn-versions').click(); report({ kind: 'history-opened' }); }
  });
  window._booted.then(function () {
    var a = mkNote('Alpha'), b = mkNote('Beta note');
    a.body = 'a'.repeat(40) + '!\\n' + 'x'.repeat(300);
    b.body = 'First line of the beta note.\\nA second line with more words in it.';
    snapshotNote(a.id, 'auto');
    a.body += '\\nand a later line';
    openNote(a.id);
    report({ kind: 'ready', a: a.id, b: b.id });
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="finder-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'finder-probe.js'), PROBE);
  return dir;
}

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  // Under load a key release can come late enough for the server to repeat the key.
  xTry('xset', 'r', 'off');
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'finder', '--scenario', 'finder'],
    { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'mousemove', '--window', win, '600', '400');
});

after(() => {
  if (run && run.exitCode === null) run.kill();
  if (openbox) openbox.kill();
  if (!process.exitCode && shots !== tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

async function next(kind, keys) {
  const before = lines().length;
  if (keys) x('xdotool', 'key', '--clearmodifiers', keys);
  return waitFor(kind, () => lines().slice(before).find((l) => l.kind === kind), 15000);
}

const state = () => next('state', 'F9');
const typeText = (text) => x('xdotool', 'type', '--delay', '40', text);

// Software painting under load lags behind the page: wait for two frames, then take pictures
// until two in a row agree.
async function shot(name) {
  await next('painted', 'F3');
  const file = path.join(shots, name);
  await settledShot(file, env);
  assert.ok(fs.statSync(file).size > 1000, name);
}

test('Ctrl+O and Ctrl+P open their overlays in WebKitGTK and Enter acts', async () => {
  const ready = lines().find((l) => l.kind === 'ready');
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+o');
  await sleep(300);
  let s = await state();
  assert.deepEqual([s.qs, s.focused], [true, 'qs-inp']);
  typeText('beta');
  await sleep(200);
  x('xdotool', 'key', 'Return');
  s = await state();
  assert.deepEqual([s.qs, s.active], [false, ready.b]);

  x('xdotool', 'key', '--clearmodifiers', 'ctrl+p');
  await sleep(300);
  s = await state();
  assert.deepEqual([s.cp, s.focused], [true, 'cp-inp']);
  await shot('palette.png');
  typeText('browse');
  await sleep(200);
  x('xdotool', 'key', 'Return');
  await sleep(300);
  s = await state();
  assert.deepEqual([s.cp, s.tags], [false, true]);
});

test('the runaway regex shows "Regex too slow" while the page still answers', async () => {
  const before = lines().length;
  await next('regex-started', 'F7');
  // The page answers while the worker is stuck.
  const s = await state();
  assert.equal(s.kind, 'state');
  const done = await waitFor('regex done', () => lines().slice(before).find((l) => l.kind === 'regex-done'), 15000);
  assert.equal(done.search, 'Regex too slow');
  assert.deepEqual(done.order, ['timer', 'done']);
});

test('history and focus mode: screenshots, a sound choice neither hangs nor throws, Escape closes focus mode', async () => {
  const ready = lines().find((l) => l.kind === 'ready');
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+o');
  await sleep(300);
  typeText('alpha');
  await sleep(200);
  x('xdotool', 'key', 'Return');
  assert.equal((await state()).active, ready.a);
  await next('history-opened', 'F4');
  await sleep(400);
  assert.equal((await state()).ver, true);
  await shot('history.png');
  x('xdotool', 'key', '--clearmodifiers', 'Escape');
  assert.equal((await state()).ver, false);

  await next('focus-opened', 'F5');
  await sleep(300);
  let s = await state();
  assert.deepEqual([s.focus, s.focused], [true, 'focus-editor']);
  typeText(' typed here');
  const before = lines().length;
  x('xdotool', 'key', '--clearmodifiers', 'F6');
  // Without a sound device the audio back end tries its devices first: slow under load, but it ends.
  const sound = await waitFor('sound', () => lines().slice(before).find((l) => l.kind === 'sound'), 90000);
  assert.deepEqual([sound.ok, sound.error], [true, undefined]);
  console.log('# three sound choices took ' + sound.ms + ' ms');
  await sleep(400);
  await shot('focus.png');
  x('xdotool', 'key', '--clearmodifiers', 'Escape');
  s = await state();
  assert.equal(s.focus, false);
  assert.deepEqual(lines().filter((l) => l.kind === 'error'), []);
});
