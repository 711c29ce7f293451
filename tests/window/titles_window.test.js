// A title a file name cannot hold, typed with xdotool into the real WebKitGTK window: after a
// restart on the same vault the note's title, its explorer row and a link to it read as typed.
// Screenshots of both starts are kept in the build folder (and in TOVALMERE_SHOTS when set).
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, freshProfile, waitFor, settledShot } = require('./window_support');

requireDisplay();

const TITLE = 'Tides: spring/neap? "notes"';
const FILE = 'Tides_ spring_neap_ _notes_.md';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-titles-window-'));
const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const shots = process.env.TOVALMERE_SHOTS || build;

// Reports the boxes the test clicks and what the page shows; on the first start it opens a new
// empty note, on the second the note titled as typed; a click on Moon's row shows it read.
const PROBE = `
(function () {
  function box(e) { if (!e) return null; var r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; }
  function report() {
    var moon = document.querySelector('.nt-row[data-id="m00n"]');
    var out = { kind: 'state', title: box(document.getElementById('note-title')), editor: box(document.getElementById('tve-container')),
      moon: box(moon), titleText: document.getElementById('note-title').value, active: active, readMode: readMode,
      titles: Object.values(notes).map(function (n) { return n.title; }).sort(),
      rows: Array.from(document.querySelectorAll('.nt-row .nt-title'), function (e) { return e.textContent; }),
      links: Array.from(document.querySelectorAll('#note-render .wl'), function (w) { return [w.getAttribute('data-t'), w.classList.contains('miss')]; }) };
    window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(out) });
    if (active === 'm00n' && !readMode) toggleReadMode();
  }
  _booted.then(function () {
    var typed = Object.values(notes).filter(function (n) { return n.id !== 'm00n'; })[0];
    if (typed) openNote(typed.id);
    else { var n = mkNote(''); openNote(n.id); }
    setInterval(report, 200);
  });
})();
`;

let openbox, app;
after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

const report = path.join(tmp, 'report.jsonl');
const state = () => {
  if (!fs.existsSync(report)) return null;
  const lines = fs.readFileSync(report, 'utf8').split('\n').filter(Boolean);
  for (let i = lines.length - 1; i >= 0; i--) {
    try { const l = JSON.parse(lines[i]); if (l.kind === 'state') return l; } catch (e) { /* a line being written */ }
  }
  return null;
};

async function startWindow(fixtures) {
  fs.rmSync(report, { force: true });
  app = spawn(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', 'titles'],
    { env, stdio: ['ignore', 'ignore', fs.openSync(path.join(tmp, 'window.err'), 'a')] });
  const win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Tovalmere Notes$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  }, 60000);
  await waitFor('the page reporting', () => state(), 60000);
  x('xdotool', 'windowactivate', '--sync', win);
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  return { win, ox: num('Absolute upper-left X'), oy: num('Absolute upper-left Y') };
}

async function stopWindow() {
  const gone = new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
  app.kill('SIGTERM');
  await Promise.race([gone, sleep(10000)]);
}

const click = (w, b) => x('xdotool', 'mousemove', String(Math.round(w.ox + b.x + b.w / 2)), String(Math.round(w.oy + b.y + b.h / 2)), 'click', '1');

test('a title typed in the real window, and a link to it, read as typed after a restart', async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'Moon.md'), '---\nid: m00n\n---\nThe moon pulls the sea: see [[' + TITLE + ']].\n');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(path.join(root, 'page'), fixtures, { recursive: true });
  fs.cpSync(path.join(build, 'vendor'), path.join(fixtures, 'vendor'), { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_titles_probe.js'), PROBE);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_titles_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);

  let w = await startWindow(fixtures);
  const first = await waitFor('the new note open', () => { const s = state(); return s && s.active && s.active !== 'm00n' && s.title && s.title.w > 0 ? s : null; });
  click(w, first.title);
  await sleep(300);
  x('xdotool', 'type', '--delay', '40', '--', TITLE);
  // The keys reach the page later than xdotool sends them on a loaded machine: a click sent
  // before they all land would take the rest into the editor.
  await waitFor('the title typed', () => state().titleText === TITLE);
  click(w, first.editor);
  await sleep(300);
  x('xdotool', 'type', '--delay', '40', '--', 'Spring and neap tides.');
  const file = path.join(vault, FILE);
  try {
    await waitFor('the note written under its safe name', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8').endsWith('neap tides.'), 60000);
  } catch (e) {
    await settledShot(path.join(shots, 'window-title-failed.png'), env, { tries: 2 });
    throw new Error(e.message + '; vault holds ' + fs.readdirSync(vault).map((f) => f + (f.endsWith('.md') ? ': ' + JSON.stringify(fs.readFileSync(path.join(vault, f), 'utf8').slice(-80)) : '')).join(', ') +
      '; page shows ' + JSON.stringify(state()));
  }
  assert.match(fs.readFileSync(file, 'utf8'), /^---\nid: [^\n]+\ntitle: "Tides: spring\/neap\? \\"notes\\""\n/);
  await settledShot(path.join(shots, 'window-title-typed.png'), env);
  await stopWindow();

  w = await startWindow(fixtures);
  const back = await waitFor('the note open again', () => { const s = state(); return s && s.active && s.active !== 'm00n' && s.titleText ? s : null; });
  assert.equal(back.titleText, TITLE);
  assert.deepEqual(back.titles, ['Moon', TITLE]);
  assert.ok(back.rows.includes(TITLE), JSON.stringify(back.rows));
  await settledShot(path.join(shots, 'window-title-after-restart.png'), env);
  click(w, back.moon);
  const moon = await waitFor('Moon read', () => { const s = state(); return s.active === 'm00n' && s.readMode && s.links.length ? s : null; });
  assert.deepEqual(moon.links, [[TITLE, false]]);
  await settledShot(path.join(shots, 'window-link-after-restart.png'), env);
  await stopWindow();
  assert.deepEqual(fs.readdirSync(vault).filter((f) => f.endsWith('.md')).sort(), ['Moon.md', FILE]);
});
