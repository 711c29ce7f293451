// Export and research features in the real window under Xvfb: print to a PDF through WebKit's
// print dialog (read back with pdftotext), the native save dialog driven by xdotool, Copy HTML
// and Copy APA read back with xclip, an annotation made by a real mouse drag, and screenshots.
// Runs inside `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor, settledShot } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-share-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
delete env.GTK_USE_PORTAL;
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const pdf = path.join(tmp, 'printed.pdf');
const shots = process.env.TOVALMERE_SHOTS || tmp;

// A 2 x 2 red PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

// The shipped page with one probe after the boot: it makes the notes and runs each step on
// an F key (a user gesture, as print, clipboard and save need).
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  window.__report = report;
  var steps = {
    F3: function () { cfg.theme = cfg.theme === 'light' ? 'dark' : 'light'; applyCfg(); },
    F4: function () { report({ kind: 'annots', list: notes[window.__ids.r].annotations || [] }); },
    F5: function () { switchSbView('tasks'); },
    F6: function () { return exportNotePdf().then(function () { report({ kind: 'printed', frames: document.querySelectorAll('iframe#print-frame').length }); }); },
    F7: function () { openNote(window.__ids.p); openShareDialog(); },
    F8: function () { document.getElementById('pub-download').click(); },
    F9: function () { shareCopy().then(function () {
      var open = document.getElementById('confirm-ov').classList.contains('open');
      report({ kind: 'notice', text: open ? document.getElementById('confirm-msg').textContent : null });
      closeConfirm();
    }); },
    F10: function () { closeShareDialog(); openNote(window.__ids.s); },
    F11: function () { copyCitation(window.__ids.s).then(function () { report({ kind: 'cit', label: document.getElementById('cit-copy').textContent }); }); },
    F12: function () { closeShareDialog(); openNote(window.__ids.r); if (!readMode) toggleReadMode();
      var p = document.querySelector('#note-render .nv-read-body p');
      var r = document.createRange(); r.setStart(p.firstChild, 0); r.setEnd(p.firstChild, 12);
      var b = r.getBoundingClientRect();
      report({ kind: 'read', x0: b.left + 1, x1: b.right - 1, y: b.top + b.height / 2, h: b.height }); }
  };
  document.addEventListener('keydown', function (e) {
    if (!steps[e.key]) return;
    e.preventDefault();
    Promise.resolve(steps[e.key]()).then(function () { report({ kind: 'done', key: e.key }); },
      function (err) { report({ kind: 'done', key: e.key, error: String(err) }); });
  });
  document.addEventListener('click', function (e) {
    if (e.target && e.target.id === 'annot-btn') setTimeout(function () {
      report({ kind: 'annotating', dialog: document.getElementById('confirm-ov').classList.contains('open') });
    }, 100);
  });
  var saved = window.closeConfirm;
  window._booted.then(function () {
    var p = mkNote('Print <me> & you', 'note');
    p.body = 'The printed body line.\\n\\n![Harbour at dawn](tv-img:img1)\\n| Berth | Hour |\\n|---|---|\\n| Quay | *nine* |\\n\\n![Lost picture](tv-img:gone)\\n\\n- [ ] pack the bags\\n- [x] book the ferry';
    p.images = [{ id: 'img1', dataUrl: ${JSON.stringify(PNG)}, alt: 'Harbour at dawn', wrap: 'center', size: 40 }];
    var s = mkNote('A source', 'note');
    s.type = 'source';
    s.citations = { 'cit-author': 'Smith, J.', 'cit-year': '2024', 'cit-title': 'On harbours', 'cit-journal': 'Sea Journal' };
    var r = mkNote('Reading', 'note');
    r.body = 'Harbour light falls on the water every evening.';
    var t = mkNote('Chores', 'note');
    t.body = '- [ ] water the plants\\n* [ ] write the letter';
    window.__ids = { p: p.id, s: s.id, r: r.id };
    openNote(p.id);
    redraw();
    report({ kind: 'ready' });
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="share-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'share-probe.js'), PROBE);
  return dir;
}

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
const windowNamed = (name) => {
  const r = xTry('xdotool', 'search', '--onlyvisible', '--name', '^' + name + '$');
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : undefined;
};

async function step(key) {
  const n = lines().length;
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', '--clearmodifiers', key);
  return waitFor('step ' + key, () => lines().slice(n).find((l) => l.kind === 'done' && l.key === key), 60000);
}

function shot(name) {
  x('import', '-window', 'root', path.join(shots, name + '.png'));
}

before(async () => {
  const rc = path.join(tmp, 'rc.xml');
  fs.writeFileSync(rc, '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"></openbox_config>\n');
  openbox = spawn('openbox', ['--config-file', rc], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'share', '--scenario', 'share',
    '--print-to', pdf, '--watch-dialogs', '1'], { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 60000);
  x('xdotool', 'windowsize', win, '1280', '800');
  x('xdotool', 'windowmove', win, '0', '0');
  await sleep(500);
});

after(() => {
  if (run && run.exitCode === null) run.kill();
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('print: the frame\'s dialog prints the note alone to a PDF', async () => {
  const n = lines().length;
  x('xdotool', 'windowactivate', '--sync', win);
  x('xdotool', 'key', '--clearmodifiers', 'F6');
  await waitFor('the print signal', () => lines().slice(n).some((l) => l.kind === 'print'), 60000);
  const dialog = await waitFor('the print dialog', () => windowNamed('Print'), 60000);
  await sleep(1500);
  x('xdotool', 'windowactivate', '--sync', dialog);
  x('xdotool', 'key', '--clearmodifiers', 'alt+p');
  await waitFor('the PDF', () => fs.existsSync(pdf) && fs.statSync(pdf).size > 0 && xTry('pdftotext', pdf, '-').status === 0, 60000);
  await waitFor('the frame removed', () => lines().slice(n).find((l) => l.kind === 'printed'), 60000);
  const text = x('pdftotext', pdf, '-');
  assert.match(text, /Print <me> & you/);
  assert.match(text, /The printed body line\./);
  assert.match(text, /Harbour at dawn/);
  assert.match(text, /\[Image: Lost picture\]/);
  // The table right after the image prints as a table, not as its Markdown.
  assert.match(text, /Berth/);
  assert.match(text, /Quay/);
  assert.doesNotMatch(text, /\||\*nine\*|---/);
  x('pdftoppm', '-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(shots, 'printed-image-then-table'));
  assert.doesNotMatch(text, /New note|Share|Chores|water the plants/);
  assert.equal(lines().slice(n).find((l) => l.kind === 'printed').frames, 0);
});

test('the save dialog: title, proposed name, save, the replace question, Escape', async () => {
  const target = path.join(tmp, 'Saved page.html');
  await step('F7');
  // Painting lags behind the page under load: these two are taken once the screen is still.
  await settledShot(path.join(shots, 'share-dialog.png'), env, { stepMs: 700 });
  // The same dialog in the light theme, then back.
  await step('F3');
  await settledShot(path.join(shots, 'share-dialog-light.png'), env, { stepMs: 700 });
  await step('F3');
  for (const round of ['save', 'replace', 'escape']) {
    const n = lines().length;
    await step('F8');
    const dialog = await waitFor('the save dialog', () => windowNamed('Save HTML page'), 60000);
    const seen = await waitFor('the proposed name', () => lines().slice(n).find((l) => l.kind === 'dialog' && l.title === 'Save HTML page'), 30000);
    assert.equal(seen.name, 'Print__me____you.html');
    x('xdotool', 'windowactivate', '--sync', dialog);
    if (round === 'escape') {
      x('xdotool', 'key', '--clearmodifiers', 'Escape');
      await waitFor('the dialog gone', () => !windowNamed('Save HTML page'));
      await sleep(1000);
      assert.equal(lines().slice(n).some((l) => l.kind === 'notice'), false);
      continue;
    }
    x('xdotool', 'key', '--clearmodifiers', 'ctrl+a');
    x('xdotool', 'type', '--delay', '20', target);
    x('xdotool', 'key', '--clearmodifiers', 'Return');
    if (round === 'replace') {
      // GTK asks before replacing; the file is untouched until the answer.
      await sleep(1500);
      shot('save-replace-question');
      assert.equal(fs.readFileSync(target, 'utf8'), 'older');
      x('xdotool', 'key', '--clearmodifiers', 'alt+r');
    }
    await waitFor('the saved file', () => fs.existsSync(target) && fs.readFileSync(target, 'utf8').includes('Print &lt;me&gt; &amp; you'), 30000);
    if (round === 'save') fs.writeFileSync(target, 'older');
    await sleep(2500);
    await step('F7');
  }
  assert.match(fs.readFileSync(target, 'utf8'), /^<!DOCTYPE html>/);
});

test('Copy HTML and Copy APA reach the system clipboard', async () => {
  const n = lines().length;
  await step('F7');
  await step('F9');
  const notice = await waitFor('the copy notice', () => lines().slice(n).find((l) => l.kind === 'notice'), 30000);
  assert.equal(notice.text, 'HTML copied to clipboard!');
  const html = x('xclip', '-o', '-selection', 'clipboard');
  assert.match(html, /^<!DOCTYPE html>/);
  assert.match(html, /<h1>Print &lt;me&gt; &amp; you<\/h1>/);
  await step('F10');
  await sleep(500);
  shot('citation-panel');
  await step('F11');
  assert.equal(lines().filter((l) => l.kind === 'cit').at(-1).label, '✓ Copied!');
  assert.equal(x('xclip', '-o', '-selection', 'clipboard'), 'Smith, J. (2024). On harbours. Sea Journal.');
});

test('an annotation made by a real mouse drag, and the Tasks view', async () => {
  await step('F12');
  await sleep(800);
  const at = lines().filter((l) => l.kind === 'read').at(-1);
  // Page coordinates are the window's: the view fills it.
  const move = (px, py) => x('xdotool', 'mousemove', '--window', win, String(Math.round(px)), String(Math.round(py)));
  move(at.x0, at.y);
  x('xdotool', 'mousedown', '1');
  move((at.x0 + at.x1) / 2, at.y);
  await sleep(100);
  move(at.x1, at.y);
  x('xdotool', 'mouseup', '1');
  await sleep(800);
  shot('annotate-tooltip');
  const n = lines().length;
  // The button sits 42 px above the selection's top, from its centre less 40 px.
  move((at.x0 + at.x1) / 2 - 40 + 20, at.y - at.h / 2 - 42 + 12);
  x('xdotool', 'click', '1');
  const ann = await waitFor('the annotation dialog', () => lines().slice(n).find((l) => l.kind === 'annotating'), 30000);
  assert.equal(ann.dialog, true);
  x('xdotool', 'type', '--delay', '20', 'a remark');
  x('xdotool', 'key', '--clearmodifiers', 'Return');
  await sleep(800);
  shot('annotation-list');
  await step('F4');
  const [a] = lines().filter((l) => l.kind === 'annots').at(-1).list;
  assert.match(a.quote, /^Harbour/);
  assert.equal(a.text, 'a remark');
  await step('F5');
  await sleep(800);
  shot('tasks-view');
});
