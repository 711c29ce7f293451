// Media in the real window under Xvfb (WebKitGTK): an image chosen in the GTK file dialog lands
// in attachments/, "🔍 Extract text" reads it with the real engine, "Choose PDF" draws page 1 of
// a generated PDF, and a WAV plays after a real click. Screenshots of the panels, the overlay and
// the viewer are left in $TOVALMERE_SHOTS when set. Runs inside `dbus-run-session -- xvfb-run`.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, testWindow, sleep, freshProfile, waitFor } = require('./window_support');
const { makePdf } = require('../support/pdf_gen');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-media-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
delete env.GTK_USE_PORTAL;
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const shots = process.env.TOVALMERE_SHOTS || '';

// The page as shipped, with a probe after the boot: it answers "where" requests with a
// control's centre and reports what the page shows.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var centre = function (sel) {
    var e = document.querySelector(sel);
    if (!e) return null;
    e.scrollIntoView({ block: 'center' });
    var r = e.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  window.__probe = { report: report, centre: centre };
  window._booted.then(function () {
    var n = mkNote('Media');
    openNote(n.id);
    report({ kind: 'ready', id: n.id });
  });
})();
`;

// A probe step: the page runs \`code\` (a function body returning a promise or value) and
// reports its result with the step's name.
let stepNo = 0;
async function step(code, timeoutMs = 120000) {
  const name = 'step' + (++stepNo);
  fs.writeFileSync(path.join(fixtures, name + '.js'),
    "Promise.resolve().then(async function () {" + code + "}).then(function (v) { __probe.report({ kind: '" + name + "', value: v === undefined ? null : v }); }," +
    " function (e) { __probe.report({ kind: '" + name + "', error: String(e && e.stack || e) }); });");
  await send('F9');
  const line = await waitFor(name, () => lines().find((l) => l.kind === name), timeoutMs);
  if (line.error) throw new Error(line.error);
  return line.value;
}

let fixtures;
function writeFixtures() {
  fixtures = path.join(tmp, 'fixtures');
  fs.mkdirSync(fixtures);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="mw-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(fixtures, 'index.html'), probed);
  // F9 loads the next step's script: the page runs it, as the page's own script.
  fs.writeFileSync(path.join(fixtures, 'mw-probe.js'), PROBE + `
document.addEventListener('keydown', function (e) {
  if (e.key !== 'F9') return;
  e.preventDefault();
  window.__step = (window.__step || 0) + 1;
  var s = document.createElement('script');
  s.src = 'step' + window.__step + '.js';
  document.head.appendChild(s);
});
`);
  return fixtures;
}

let run, win, openbox, vault;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
const send = async (keys) => { x('xdotool', 'windowactivate', '--sync', win); x('xdotool', 'key', '--clearmodifiers', keys); };
const click = (p) => { x('xdotool', 'windowactivate', '--sync', win); x('xdotool', 'mousemove', '--window', win, String(p.x), String(p.y)); x('xdotool', 'click', '1'); };

function windowNamed(name) {
  const r = xTry('xdotool', 'search', '--onlyvisible', '--name', '^' + name + '$');
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : undefined;
}

// Answers an open GTK file dialog with a path; the name of the filter it offered must be `filter`.
async function answerDialog(title, file, filter) {
  const dialog = await waitFor('the dialog ' + title, () => windowNamed(title), 60000);
  const seen = await waitFor('the dialog reported', () => lines().find((l) => l.kind === 'dialog' && l.title === title), 30000);
  assert.equal(seen.filter, filter, title);
  const k = (...keys) => { x('xdotool', 'windowactivate', '--sync', dialog); x('xdotool', 'key', '--delay', '80', ...keys); };
  k('alt+Home');
  await sleep(800);
  k('ctrl+l');
  x('xdotool', 'type', '--delay', '20', file);
  await sleep(600);
  k('Return');
  await waitFor('the dialog closed', () => !windowNamed(title), 20000);
}

function shot(name) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  x('import', '-window', 'root', path.join(shots, name + '.png'));
}

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const stderr = fs.openSync(path.join(tmp, 'window.err'), 'w');
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'media', '--scenario', 'media', '--watch-dialogs', '1'],
    { env, stdio: ['ignore', 'ignore', stderr] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 60000);
  x('xdotool', 'windowactivate', '--sync', win);
});

after(() => {
  if (run && run.exitCode === null) run.kill();
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('an image chosen in the GTK dialog lands in attachments/ and "Extract text" reads it', { timeout: 600000 }, async () => {
  // Dark text on a light ground, made by ImageMagick.
  const png = path.join(env.HOME, 'words.png');
  x('convert', '-size', '700x120', 'xc:#f4f1ea', '-fill', '#1a1a1a', '-font', 'DejaVu-Sans-Bold', '-pointsize', '56',
    '-gravity', 'west', '-annotate', '+24+0', 'HELLO WORLD', png);
  const at = await step("return __probe.centre('#img-drop-zone button');");
  click(at);
  await answerDialog('Choose files', png, 'Images');
  const rec = await step(`
    for (let i = 0; i < 600 && !(notes[active].images && notes[active].images[0] && notes[active].images[0].file); i++) await new Promise((r) => setTimeout(r, 50));
    const r = notes[active].images[0];
    await document.querySelector('#img-panel .img-thumb').decode();
    return { file: r.file, name: r.name };`);
  assert.match(rec.file, /^attachments\/[^/]+\.png$/);
  assert.equal(rec.name, 'words.png');
  assert.deepEqual(fs.readFileSync(path.join(vault, rec.file)), fs.readFileSync(png));
  await sleep(1000);
  shot('media-image-panel');
  const ocr = await step("return __probe.centre('#img-panel .img-ocr');");
  click(ocr);
  let text;
  try {
    text = await step(`
    const res = document.getElementById('ocr-result');
    for (let i = 0; i < 3000 && getComputedStyle(res).display === 'none' && !/failed/.test(document.getElementById('ocr-progress-label').textContent); i++) await new Promise((r) => setTimeout(r, 100));
    return { text: res.value, label: document.getElementById('ocr-progress-label').textContent };`, 400000);
    await sleep(1000);
    shot('media-ocr-overlay');
  } finally {
    await send('Escape');
  }
  assert.equal(text.text, 'HELLO WORLD', text.label);
  assert.equal(await step("return document.getElementById('ocr-ov').classList.contains('open');"), false);
});

test('"Choose PDF" draws page 1 of a chosen PDF', { timeout: 300000 }, async () => {
  const pdf = path.join(env.HOME, 'three.pdf');
  fs.writeFileSync(pdf, makePdf(3));
  const at = await step("togglePDFArea(); return __probe.centre('#pdf-pick-btn');");
  click(at);
  await answerDialog('Choose a file', pdf, 'PDF documents');
  const drawn = await step(`
    const info = document.getElementById('pdf-page-info');
    for (let i = 0; i < 1200 && !(pdfDoc && info.textContent === 'Page 1 / 3' && getComputedStyle(document.getElementById('pdf-viewer')).display !== 'none'); i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 300));
    const c = document.getElementById('pdf-canvas');
    const row = c.getContext('2d').getImageData(0, Math.round(c.height * 0.65), c.width, 1).data;
    let bars = 0, dark = false;
    for (let i = 0; i < c.width; i++) { const d = row[i * 4] < 100; if (d && !dark) bars++; dark = d; }
    document.getElementById('pdf-canvas').scrollIntoView({ block: 'center' });
    return { info: info.textContent, bars, name: notes[active].pdfData && notes[active].pdfData.name };`);
  assert.deepEqual(drawn, { info: 'Page 1 / 3', bars: 1, name: 'three.pdf' });
  await sleep(1000);
  shot('media-pdf-viewer');
});

test('a WAV plays after a real click', { timeout: 300000 }, async () => {
  const at = await step(`
    const rate = 8000, n = rate * 3, buf = new ArrayBuffer(44 + n), d = new DataView(buf);
    const s = (o, t) => { for (let i = 0; i < t.length; i++) d.setUint8(o + i, t.charCodeAt(i)); };
    s(0, 'RIFF'); d.setUint32(4, 36 + n, true); s(8, 'WAVE'); s(12, 'fmt '); d.setUint32(16, 16, true);
    d.setUint16(20, 1, true); d.setUint16(22, 1, true); d.setUint32(24, rate, true); d.setUint32(28, rate, true);
    d.setUint16(32, 1, true); d.setUint16(34, 8, true); s(36, 'data'); d.setUint32(40, n, true);
    for (let i = 0; i < n; i++) d.setUint8(44 + i, 128 + Math.round(60 * Math.sin(i / 8)));
    await handleAudioFiles([new File([buf], 'tone.wav', { type: 'audio/wav' })]);
    for (let i = 0; i < 400 && document.querySelector('#aud-panel .aud-dur').textContent !== '0:03'; i++) await new Promise((r) => setTimeout(r, 50));
    return __probe.centre('#aud-panel .aud-play');`);
  click(at);
  const played = await step(`
    const a = _audios[notes[active].audios[0].id];
    for (let i = 0; i < 600 && !(a.currentTime > 0.2); i++) await new Promise((r) => setTimeout(r, 50));
    return { t: a.currentTime, button: document.querySelector('#aud-panel .aud-play').textContent, dur: document.querySelector('#aud-panel .aud-dur').textContent,
      file: notes[active].audios[0].file };`);
  assert.ok(played.t > 0.2, JSON.stringify(played));
  assert.equal(played.dur, '0:03');
  assert.match(played.file, /^attachments\/.+\.wav$/);
  shot('media-audio-panel');
});

// A WAV of `seconds` of a tone, as a sound recorder leaves one.
function wavBytes(seconds) {
  const rate = 8000, n = rate * seconds, b = Buffer.alloc(44 + n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n, 4); b.write('WAVE', 8); b.write('fmt ', 12); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate, 28);
  b.writeUInt16LE(1, 32); b.writeUInt16LE(8, 34); b.write('data', 36); b.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i++) b[44 + i] = 128 + Math.round(60 * Math.sin(i / 8));
  return b;
}

// Drags `file` from a GTK drag source (another program, as a file manager is) onto the page
// point `to`, with the real pointer: press, leave the threshold, move over the target, release.
async function gtkDrag(file, to) {
  const source = spawn('/usr/bin/python3', [path.join(__dirname, 'drag_source.py'), file], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  source.stdout.on('data', (d) => { said += d; });
  try {
    await waitFor('the drag source', () => said.includes('ready'), 60000);
    const id = await waitFor('its window', () => windowNamed('Drag source'), 20000);
    x('xdotool', 'windowraise', id);
    const g = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
    const sx = Number(g.X) + Math.round(Number(g.WIDTH) / 2), sy = Number(g.Y) + Math.round(Number(g.HEIGHT) / 2);
    x('xdotool', 'mousemove', String(sx), String(sy));
    await sleep(300);
    x('xdotool', 'mousedown', '1');
    for (let i = 1; i <= 6; i++) { x('xdotool', 'mousemove', String(sx + 4 * i), String(sy + 4 * i)); await sleep(60); }
    for (const d of [-6, -3, 0]) { x('xdotool', 'mousemove', '--window', win, String(to.x + d), String(to.y + d)); await sleep(250); }
    x('xdotool', 'mouseup', '1');
    await waitFor('the drag to end', () => said.includes('drag-end'), 20000);
  } finally {
    source.kill();
  }
}

test('files dragged from another GTK program land in the editor, the image, PDF and audio zones', { timeout: 600000 }, async () => {
  const png = path.join(env.HOME, 'harbour photo.png');
  x('convert', '-size', '64x40', 'xc:#3366cc', png);
  const wav = path.join(env.HOME, 'voice memo.wav');
  fs.writeFileSync(wav, wavBytes(2));
  const pdf = path.join(env.HOME, 'two pages.pdf');
  fs.writeFileSync(pdf, makePdf(2));
  // A fresh note with no PDF, so the PDF area shows its drop zone; every drop is recorded as
  // WebKitGTK hands it to the page.
  await step(`
    window.__drops = [];
    document.addEventListener('drop', function (e) {
      const dt = e.dataTransfer;
      __drops.push({ types: [...dt.types], files: dt.files.length, uris: dt.getData('text/uri-list'), html: dt.getData('text/html') });
    }, true);
    const n = mkNote('Drops');
    openNote(n.id);
    if (!_pdfAreaOpen) togglePDFArea();
    return n.id;`);
  const counts = "const n = notes[active]; return { images: (n.images || []).map((r) => [r.name, r.file]), audios: (n.audios || []).map((r) => [r.name, r.file]), pdf: n.pdfData ? n.pdfData.name : null, notice: document.getElementById('confirm-ov').classList.contains('open') ? document.getElementById('confirm-msg').textContent : null };";
  const cases = [
    ['#editor-scroll', png, (s) => s.images.length === 1],
    ['#img-drop-zone', png, (s) => s.images.length === 2],
    ['#pdf-drop', pdf, (s) => s.pdf === 'two pages.pdf'],
    ['#aud-drop-zone', wav, (s) => s.audios.length === 1],
  ];
  for (const [zone, file, done] of cases) {
    const at = await step('return __probe.centre(' + JSON.stringify(zone) + ');');
    await sleep(500);
    await gtkDrag(file, at);
    let state = null;
    for (let i = 0; i < 60 && !(state && (done(state) || state.notice)); i++) {
      await sleep(500);
      state = await step(counts);
    }
    assert.ok(done(state), zone + ': ' + JSON.stringify(state) + ' drops ' + JSON.stringify(await step('return __drops;')));
  }
  const drops = await step('return __drops;');
  assert.equal(drops.length, 4, JSON.stringify(drops));
  // What WebKitGTK 2.50 gives the page for a drag from another program: no files, and of the
  // addresses only the type (its text/uri-list reads empty; the address shows as a link's text).
  for (const d of drops) {
    assert.equal(d.files, 0, JSON.stringify(d));
    assert.ok(d.types.includes('text/uri-list'), JSON.stringify(d));
  }
  const final = await step(counts + '');
  for (const [name, f] of final.images) {
    assert.equal(name, 'harbour photo.png');
    assert.deepEqual(fs.readFileSync(path.join(vault, f)), fs.readFileSync(png));
  }
  assert.deepEqual(fs.readFileSync(path.join(vault, final.audios[0][1])), fs.readFileSync(wav));
  const drawn = await step(`
    const info = document.getElementById('pdf-page-info');
    for (let i = 0; i < 600 && info.textContent !== 'Page 1 / 2'; i++) await new Promise((r) => setTimeout(r, 50));
    return [info.textContent, atob(notes[active].pdfData.dataUrl.split(',')[1]).length];`);
  assert.deepEqual(drawn, ['Page 1 / 2', fs.statSync(pdf).size]);
  // The page reads only what was dragged onto the window.
  const refused = await step(`
    try { await _invoke('read_dropped_file', { uri: 'file:///etc/passwd', mime: 'text/plain' }); return 'read'; }
    catch (e) { return errText(e); }`);
  assert.equal(refused, 'Invalid path: file:///etc/passwd');
  shot('media-gtk-drops');
});

test('Close PDF asks first; a shared page with a linked note as WebKitGTK draws it', { timeout: 300000 }, async () => {
  // The Drops note holds the PDF dropped above.
  const at = await step(`
    const info = document.getElementById('pdf-page-info');
    for (let i = 0; i < 600 && info.textContent !== 'Page 1 / 2'; i++) await new Promise((r) => setTimeout(r, 50));
    return __probe.centre('#pdf-close-btn');`);
  click(at);
  const asked = await step(`
    for (let i = 0; i < 100 && !document.getElementById('confirm-ov').classList.contains('open'); i++) await new Promise((r) => setTimeout(r, 50));
    return document.getElementById('confirm-msg').textContent;`);
  assert.equal(asked, 'Remove this PDF from the note? This cannot be undone.');
  await sleep(1500);
  shot('media-close-pdf-confirm');
  const kept = await step("closeConfirm(); await new Promise((r) => setTimeout(r, 200)); return notes[active].pdfData && notes[active].pdfData.name;");
  assert.equal(kept, 'two pages.pdf');

  // The exported page, shown whole in a frame of the window.
  const shown = await step(`
    const other = mkNote('Harbour');
    other.body = '## Their heading\\n\\n- their bullet\\n- [ ] their task\\n\\n**Tide** tables for the *quay*, see [chart](https://example.org).';
    const n = mkNote('Voyage');
    const c = document.createElement('canvas'); c.width = 120; c.height = 60;
    const g = c.getContext('2d'); g.fillStyle = '#3366cc'; g.fillRect(0, 0, 120, 60);
    n.images = [{ id: 'v1', dataUrl: c.toDataURL('image/png'), alt: 'Chart', wrap: 'center', size: 40 }];
    n.body = '# Plan\\n\\n![Chart](tv-img:v1)\\n| Place | Time |\\n|---|---|\\n| Quay | 9 |\\n\\n- [ ] pack for [[Harbour]]\\n- [ ] sail early';
    openNote(n.id);
    const f = document.createElement('iframe');
    f.id = 'shot-frame';
    f.setAttribute('sandbox', '');
    f.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:99999;background:#fff';
    f.srcdoc = buildShareHtml(n, { theme: 'dark', includeLinked: true, includeImages: true });
    document.body.appendChild(f);
    await new Promise((r) => f.addEventListener('load', r, { once: true }));
    return f.srcdoc.includes('linked-excerpt');`);
  assert.equal(shown, true);
  await sleep(1500);
  shot('share-page-linked-note');
  await step("document.getElementById('shot-frame').remove();");
});
