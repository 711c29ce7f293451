// The Sync panel of the real page in the real window under Xvfb: "Copy to clipboard" puts the
// Recovery Key on the X clipboard (read back by xclip, another program), and the confirm of
// "Log out" is the page's own dialog, never the engine's: Escape answers no and nothing is sent,
// Return answers yes and the log-out runs. The status is a signed-in stand-in (no service needed);
// the log-out goes to the real core. Runs inside `dbus-run-session -- xvfb-run`, with its own
// window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, freshProfile, waitFor } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-syncpanel-window-'));
const KEY = 'ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z234';

const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// Before the boot's end: a signed-in stand-in status and account details; every command the
// panel sends and every confirm (message and answer) is reported. F9 focuses "Copy to
// clipboard" of a new-key box holding KEY, F8 focuses "Log out".
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var signedIn = { signedIn: true, needsLogin: false, email: 'window@example.com', pendingVerification: null,
    vaultMatches: true, syncedVault: '', autoSync: true, syncing: false, lastSyncAt: null, lastError: null,
    lastReport: null, secretsPersisted: true, serverUrl: 'https://sync.invalid' };
  // An engine dialog would block the page: any is reported.
  window.confirm = window.alert = window.prompt = function (message) { report({ kind: 'engine-dialog', message: message }); };
  var realAsk = window.askConfirm;
  window.askConfirm = function (message) {
    var asked = realAsk.apply(window, arguments);
    report({ kind: 'confirm-open', message: message, shown: document.getElementById('confirm-ov').classList.contains('open') });
    asked.then(function (answer) { report({ kind: 'confirm', message: message, answer: answer }); });
    return asked;
  };
  window._booted.then(function () {
    var realInvoke = window._invoke;
    window._invoke = function (name, args) {
      report({ kind: 'command', name: name });
      if (name === 'sync_status') return Promise.resolve(signedIn);
      if (name === 'sync_account_info') {
        return Promise.resolve({ email: 'window@example.com', storage: { used_bytes: 0, cap_bytes: 1073741824 },
          devices: [{ id: 'a1', name: 'This one', created_at: null, last_seen_at: null, current: true }] });
      }
      return realInvoke(name, args).then(function (v) {
        if (name === 'sync_log_out') { signedIn = v; report({ kind: 'logged-out', status: v }); }
        return v;
      });
    };
    openSettings();
    showSettingsPanel('sync');
    var copy = null;
    var waitSigned = setInterval(function () {
      var screen = document.getElementById('sp-signed');
      if (!screen || screen.hidden) return;
      clearInterval(waitSigned);
      spShowNewKey(${JSON.stringify(KEY)});
      copy = document.getElementById('sp-newkey-copy');
      new MutationObserver(function () { report({ kind: 'copy-label', text: copy.textContent }); })
        .observe(copy, { childList: true, characterData: true, subtree: true });
      report({ kind: 'ready' });
    }, 50);
    document.addEventListener('keydown', function (e) {
      if (e.key === 'F9') { copy.focus(); report({ kind: 'focus', id: document.activeElement.id }); }
      if (e.key === 'F8') { document.getElementById('sp-logout').focus(); report({ kind: 'focus', id: document.activeElement.id }); }
    });
    var lastForm = '';
    setInterval(function () {
      var form = document.getElementById('sp-form');
      var now = form && !form.hidden ? document.getElementById('sp-submit').textContent : '';
      if (now && now !== lastForm) report({ kind: 'form-shown', submit: now });
      lastForm = now;
    }, 100);
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="sp-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'sp-probe.js'), PROBE);
  return dir;
}

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
const key = (k) => x('xdotool', 'key', '--clearmodifiers', k);

async function focus(fkey, id) {
  const before = lines().length;
  key(fkey);
  const line = await waitFor('focus on ' + id, () => lines().slice(before).find((l) => l.kind === 'focus'));
  assert.equal(line.id, id);
}

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'syncpanel', '--scenario', 'syncpanel'],
    { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^Tovalmere Notes$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the panel ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  x('xdotool', 'windowactivate', '--sync', win);
});

after(() => {
  if (run && run.exitCode === null) run.kill();
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('"Copy to clipboard" puts the Recovery Key on the clipboard another program reads', async () => {
  await focus('F9', 'sp-newkey-copy');
  key('Return');
  await waitFor('"Copied ✓"', () => lines().find((l) => l.kind === 'copy-label' && l.text === 'Copied ✓'));
  assert.equal(x('xclip', '-selection', 'clipboard', '-o'), KEY);
  // The label comes back after its two seconds.
  await waitFor('the label back', () => lines().find((l) => l.kind === 'copy-label' && l.text === 'Copy to clipboard'));
});

test('the "Log out" confirm is the page\'s own dialog: Escape declines, Return accepts', async () => {
  const message = 'Log out of sync on this device?\n\nYour notes stay on this device. They just stop syncing.';
  const confirms = () => lines().filter((l) => l.kind === 'confirm');
  const logOuts = () => lines().filter((l) => l.kind === 'command' && l.name === 'sync_log_out');
  // The key goes to the page once its dialog is open.
  async function answer(k, count) {
    await waitFor('the dialog open', () => lines().filter((l) => l.kind === 'confirm-open').length === count);
    key(k);
    await waitFor('the dialog answered', () => confirms().length === count);
    return confirms()[count - 1];
  }

  await focus('F8', 'sp-logout');
  key('Return');
  assert.deepEqual(await answer('Escape', 1), { kind: 'confirm', message, answer: false });
  assert.deepEqual(lines().filter((l) => l.kind === 'confirm-open').map((l) => [l.message, l.shown]), [[message, true]]);
  assert.equal(logOuts().length, 0, 'declined: nothing sent');
  assert.equal(lines().some((l) => l.kind === 'form-shown'), false, 'still signed in');

  await focus('F8', 'sp-logout');
  key('Return');
  assert.deepEqual(await answer('Return', 2), { kind: 'confirm', message, answer: true });
  const done = await waitFor('the log-out reply', () => lines().find((l) => l.kind === 'logged-out'));
  assert.equal(done.status.signedIn, false);
  assert.equal(logOuts().length, 1);
  // The log-out's own status event may draw the form once before its reply sets log-in mode.
  await waitFor('the form in log-in mode', () => lines().find((l) => l.kind === 'form-shown' && l.submit === 'Log in'));
  await sleep(300);
  assert.equal(lines().filter((l) => l.kind === 'form-shown').at(-1).submit, 'Log in');
  assert.equal(lines().some((l) => l.kind === 'engine-dialog'), false);
});
