// The canvas in the real WebKitGTK window under Xvfb: a text card is added, typed into and
// dragged with xdotool; after the window restarts on the same data folder the board is back
// with its text and position. Screenshots of both overlays are kept in the build folder.
// The page is the real one plus a probe that reports element boxes and the stored board.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, freshProfile, waitFor } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-canvas-window-'));
const env = freshProfile(tmp, { ...process.env, GTK_IM_MODULE: 'gtk-im-context-simple' });
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

const PROBE = `
(function () {
  var boxes = ['btn-more-views', 'btn-canvas', 'btn-timeline', 'cv-add-text', 'canvas-close', 'tl-close', 'canvas-stage'];
  function box(e) { if (!e) return null; var r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; }
  function report() {
    var out = { kind: 'state', boxes: {} };
    boxes.forEach(function (id) { out.boxes[id] = box(document.getElementById(id)); });
    out.grip = box(document.querySelector('.cv-text-card .cv-text-grip'));
    out.text = box(document.querySelector('.cv-text-card textarea'));
    out.canvasOpen = document.getElementById('canvas-ov').classList.contains('open');
    out.timelineOpen = document.getElementById('timeline-ov').classList.contains('open');
    out.timelineRows = document.querySelectorAll('#tl-canvas .tl-item').length;
    out.board = localStorage.getItem('tv_canvas_global');
    window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(out) });
  }
  _booted.then(function () { active = null; setInterval(report, 150); });
})();
`;

let openbox, app;
after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

function noteText(id, fields) {
  const block = JSON.stringify({ tplId: null, fields, images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] });
  return '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + block + '\n---\nA body.\n';
}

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
  app = spawn(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', 'canvas'],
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

const centre = (w, b) => [String(Math.round(w.ox + b.x + b.w / 2)), String(Math.round(w.oy + b.y + b.h / 2))];
const click = (w, b) => x('xdotool', 'mousemove', ...centre(w, b), 'click', '1');

test('a text card typed into and dragged in WebKitGTK is back after a restart', async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'Harbour.md'), noteText('h1', [{ label: 'Year', kind: 'text', value: '1823' }]));
  fs.writeFileSync(path.join(vault, 'Lighthouse.md'), noteText('l1', [{ label: 'Date', kind: 'text', value: 'Spring 1043' }]));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const fixtures = path.join(tmp, 'page');
  fs.cpSync(path.join(root, 'page'), fixtures, { recursive: true });
  fs.cpSync(path.join(build, 'vendor'), path.join(fixtures, 'vendor'), { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'app', 'zz_canvas_probe.js'), PROBE);
  const html = fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="app/zz_canvas_probe.js"></script>');
  fs.writeFileSync(path.join(fixtures, 'index.html'), html);

  let w = await startWindow(fixtures);
  // The timeline first: both notes drawn, a screenshot of it.
  click(w, state().boxes['btn-more-views']);
  await waitFor('the drop-down', () => state().boxes['btn-timeline'] && state().boxes['btn-timeline'].w > 0);
  click(w, state().boxes['btn-timeline']);
  await waitFor('the timeline', () => { const s = state(); return s && s.timelineOpen && s.timelineRows === 2; });
  await sleep(400);
  x('import', '-window', w.win, path.join(build, 'window-timeline-screenshot.png'));
  click(w, state().boxes['tl-close']);
  await waitFor('the timeline closed', () => !state().timelineOpen);

  click(w, state().boxes['btn-more-views']);
  await waitFor('the drop-down', () => state().boxes['btn-canvas'] && state().boxes['btn-canvas'].w > 0);
  click(w, state().boxes['btn-canvas']);
  await waitFor('the canvas', () => state().canvasOpen);
  click(w, state().boxes['cv-add-text']);
  const first = await waitFor('a text card', () => state().grip && state().text && state());
  click(w, first.text);
  await sleep(300);
  x('xdotool', 'type', '--delay', '40', '--', 'Harbour idea');
  await waitFor('the text stored', () => { const b = JSON.parse(state().board || 'null'); return b && b.cards[0].text === 'Harbour idea'; });

  // Drag by the grip, in steps, by (+150, +80).
  const [gx, gy] = centre(w, first.grip).map(Number);
  x('xdotool', 'mousemove', String(gx), String(gy));
  x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 10; i++) { x('xdotool', 'mousemove', String(gx + 15 * i), String(gy + 8 * i)); await sleep(30); }
  x('xdotool', 'mouseup', '1');
  const moved = await waitFor('the card moved', () => {
    const b = JSON.parse(state().board || 'null');
    return b && b.cards[0].x === 40 + 150 && b.cards[0].y === 40 + 80 ? b : null;
  });
  await sleep(300);
  x('import', '-window', w.win, path.join(build, 'window-canvas-screenshot.png'));
  const shownBefore = state().grip;
  await stopWindow();

  w = await startWindow(fixtures);
  click(w, state().boxes['btn-more-views']);
  await waitFor('the drop-down', () => state().boxes['btn-canvas'] && state().boxes['btn-canvas'].w > 0);
  click(w, state().boxes['btn-canvas']);
  const back = await waitFor('the board back', () => { const s = state(); return s.canvasOpen && s.grip ? s : null; });
  const board = JSON.parse(back.board);
  assert.deepEqual(board.cards.map((c) => [c.type, c.text, c.x, c.y]), moved.cards.map((c) => [c.type, c.text, c.x, c.y]));
  assert.deepEqual([back.grip.x, back.grip.y], [shownBefore.x, shownBefore.y]);

  // A pan from empty space near the stage's far corner by (−100, −50): the card moves on screen
  // with it, and the board (which does not keep the pan) is unchanged.
  const st = back.boxes['canvas-stage'];
  const px = Math.round(w.ox + st.x + st.w - 60), py = Math.round(w.oy + st.y + st.h - 60);
  x('xdotool', 'mousemove', String(px), String(py));
  x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 10; i++) { x('xdotool', 'mousemove', String(px - 10 * i), String(py - 5 * i)); await sleep(30); }
  x('xdotool', 'mouseup', '1');
  const panned = await waitFor('the card panned', () => {
    const g = state().grip;
    return g && Math.abs(g.x - (back.grip.x - 100)) < 0.5 && Math.abs(g.y - (back.grip.y - 50)) < 0.5 ? state() : null;
  });
  assert.equal(panned.board, back.board);
  await stopWindow();
});
