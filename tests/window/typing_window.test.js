// Typing as a new user does, in the real window under Xvfb, keys sent by xdotool through the
// simple GTK input method; the note files on disk are the oracle. A title, Enter and the first
// sentence give a note named by the title whose body is the sentence; brackets, braces, quotes
// and backticks typed key by key, closers included, land once each. Runs inside
// `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor } = require('./window_support');
const { noteFile } = require('../page/note_fixtures.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-typing-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const vault = path.join(tmp, 'vault');
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// The shipped page with one probe after the boot: it reports where the title field and the
// editor's text are, once the launch file is open.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var box = function (id) {
    var e = document.getElementById(id), r = e.getBoundingClientRect(), cs = getComputedStyle(e);
    return { left: r.left + parseFloat(cs.paddingLeft), top: r.top + parseFloat(cs.paddingTop) };
  };
  // F9: where the editor's text is now.
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F9') { e.preventDefault(); report({ kind: 'where', text: box('tve-display') }); }
  });
  window._booted.then(function () {
    setTimeout(function () {
      report({ kind: 'ready', active: active, title: box('note-title'), text: box('tve-display'), ratio: devicePixelRatio });
    }, 500);
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="typing-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'typing-probe.js'), PROBE);
  return dir;
}

const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
const keys = (...k) => x('xdotool', 'key', '--delay', '60', ...k);
const typeText = (s) => x('xdotool', 'type', '--delay', '40', '--', s);
const click = (px, py) => x('xdotool', 'mousemove', String(Math.round(px)), String(Math.round(py)), 'click', '1');

// The only note file of the vault, as {name, body}, once it exists.
function theNote() {
  const names = fs.readdirSync(vault).filter((f) => f.endsWith('.md'));
  if (names.length !== 1) return { name: names.join(', '), body: null };
  const t = fs.readFileSync(path.join(vault, names[0]), 'utf8');
  const i = t.indexOf('\n---\n', 4);
  return { name: names[0], body: i < 0 ? null : t.slice(i + 5) };
}
async function noteIs(name, body) {
  let last;
  try {
    await waitFor('the note ' + JSON.stringify([name, body]), () => {
      last = theNote();
      return last.name === name && last.body === body;
    }, 20000);
  } catch (e) {
    assert.deepEqual(last, { name, body });
  }
}

let openbox, run, win, g, ready;

before(async () => {
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'Untitled.md'), noteFile('n1', ''));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'typing', '--scenario', 'typing',
    '--launch-file', path.join(vault, 'Untitled.md')], { env, stdio: ['ignore', 'ignore', fs.openSync(path.join(tmp, 'window.err'), 'w')] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  ready = await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  assert.equal(ready.active, 'n1');
  assert.equal(ready.ratio, 1);
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
  x('xdotool', 'windowactivate', '--sync', win);
  // A slow machine must not turn a key into several by the server's auto-repeat.
  xTry('xset', 'r', 'off');
});

after(async () => {
  if (run && run.exitCode === null) {
    const gone = new Promise((r) => run.once('exit', r));
    run.kill('SIGTERM');
    await Promise.race([gone, sleep(5000)]);
  }
  if (openbox) openbox.kill();
  // The view's helper processes may still be writing their caches for a moment.
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('a title, Enter and the first sentence: the file is named by the title, the sentence is its body', async () => {
  click(g.x + ready.title.left + 4, g.y + ready.title.top + 14);
  await sleep(300);
  keys('ctrl+a');
  typeText('Harbour of Tovalmere');
  keys('Return');
  typeText('The harbour links to the quay.');
  await noteIs('Harbour of Tovalmere.md', 'The harbour links to the quay.');
  // Enter again at the end of the body is an ordinary new line of the body.
  keys('Return');
  typeText('item two');
  await noteIs('Harbour of Tovalmere.md', 'The harbour links to the quay.\nitem two');
});

test('brackets, braces, quotes and backticks typed key by key land once each', async () => {
  const start = theNote();
  assert.notEqual(start.body, null);
  const before = lines().length;
  keys('F9');
  const where = await waitFor('the text\'s place', () => lines().slice(before).find((l) => l.kind === 'where'), 10000);
  // At the end of the body's first line.
  click(g.x + where.text.left + 4, g.y + where.text.top + 10);
  await sleep(300);
  keys('End');
  const typed = ' [[Lighthouse]] (b) $\\sqrt{c}$ "d" `e` it\'s {done}';
  typeText(typed);
  const cut = start.body.indexOf('\n') < 0 ? start.body.length : start.body.indexOf('\n');
  const first = start.body.slice(0, cut) + typed, rest = start.body.slice(cut);
  await noteIs(start.name, first + rest);
  // A closer typed where the pairing made none is a character of its own.
  keys('Home');
  typeText(')');
  await noteIs(start.name, ')' + first + rest);
});
