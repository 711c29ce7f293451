// What a new user sees in the real window under Xvfb, measured from screenshot pixels: the emoji
// icons draw in colour (an emoji font is there), and the form controls take the page's palette
// in the dark and the light theme, their text readable at 4.5:1 or more against their own
// background. WebKitGTK draws both its own way, so only the real window shows them. Runs inside
// `dbus-run-session -- xvfb-run`, with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, sleep, freshProfile, waitFor } = require('./window_support');
const { noteFile } = require('../page/note_fixtures.js');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-look-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const vault = path.join(tmp, 'vault');
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// Each F9 puts the page in the next stage (a theme, the settings dialog open or closed) and
// reports where the measured elements are once it has painted.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var STAGES = [{ theme: 'dark', settings: false }, { theme: 'dark', settings: true },
    { theme: 'light', settings: false }, { theme: 'light', settings: true }];
  var stage = -1;
  var PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  var ocrShown = function () {
    document.getElementById('ocr-ov').classList.add('open');
    document.getElementById('ocr-progress-wrap').style.display = 'none';
    var res = document.getElementById('ocr-result');
    res.style.display = ''; res.value = 'THE QUAY AT DAWN';
    document.getElementById('ocr-foot').style.display = 'flex';
  };
  var ONE = [
    { name: 'notice', open: function () { showConfirm('Imported 92 references from BibTeX.', 'OK', '#6aba6a', null); }, close: closeConfirm, box: '#confirm-box', panel: true },
    { name: 'delete question', open: function () { deleteNote(active); }, close: closeConfirm, box: '#confirm-box', panel: true },
    { name: 'text field', open: function () { showFolderInput('Places', function () {}); }, close: closeConfirm, box: '#confirm-box', panel: true },
    { name: 'import', open: openImport, close: closeImport, box: '#import-ov .import-box', panel: true },
    { name: 'special characters', open: openSymbolsPanel, close: closeSymbolsPanel, box: '#symbols-modal', panel: true },
    { name: 'settings', open: openSettings, close: closeSettings, box: '#settings-box', panel: true },
    { name: 'share', open: openShareDialog, close: closeShareDialog, box: '#publish-box', panel: true },
    { name: 'text recognition', open: ocrShown, close: closeOCR, box: '#ocr-box', panel: true },
    { name: 'image preview', open: function () { openImagePreview({ dataUrl: PNG, name: 'x.png' }); }, close: closeImagePreview, box: '#img-preview-ov' },
    { name: 'quick switcher', open: openQS, close: closeQS, box: '#qs-ov .finder-box', panel: true },
    { name: 'command palette', open: openCP, close: closeCP, box: '#cp-ov .finder-box', panel: true },
    { name: 'version history', open: openVersions, close: closeVersions, box: '#ver-ov' },
    { name: 'timeline', open: function () { openTimeline(); openTimelineAddForm(); }, close: closeTimeline, box: '#timeline-ov' },
    { name: 'canvas', open: openCanvas, close: closeCanvas, box: '#canvas-ov' },
    { name: 'graph', open: openGraph, close: closeGraph, box: '#graph-ov' },
    { name: 'focus mode', open: openFocus, close: closeFocus, box: '#focus-ov' },
  ];
  var DIALOGS = [];
  ['dark', 'light'].forEach(function (theme) { ONE.forEach(function (d) { DIALOGS.push(Object.assign({ theme: theme }, d)); }); });
  var rect = function (e) {
    if (!e) return null;
    var r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  };
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'F9') return;
    e.preventDefault();
    var s = STAGES[++stage];
    cfg.theme = s.theme;
    applyCfg();
    if (s.settings) openSettings(); else closeSettings();
    var out = { kind: 'stage', stage: stage, theme: s.theme, settings: s.settings,
      bg3: getComputedStyle(document.documentElement).getPropertyValue('--bg3').trim() };
    setTimeout(function () {
      // A plain stretch of the palette, to tell when the stage has painted.
      var ground = document.getElementById(s.settings ? 'settings-box' : 'status-bar');
      out.ground = { rect: rect(ground), color: getComputedStyle(ground).backgroundColor.match(/\\d+/g).slice(0, 3).map(Number) };
      if (s.settings) out.rects = { startup: rect(document.getElementById('set-startup')) };
      else out.rects = { status: rect(document.getElementById('note-status-sel')), type: rect(document.getElementById('type-sel')),
        goal: rect(document.getElementById('wt-inp')), del: rect(document.getElementById('btn-del')),
        tab: rect(document.querySelector('.sb-tab[data-view="notes"]')) };
      report(out);
    }, 700);
  });
  // Each F8 opens the next dialog in the next theme and reports its box and every control in it
  // that shows text; an empty text field gets a value, since what is measured is typed text.
  var dialogStage = -1;
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'F8') return;
    e.preventDefault();
    var d = DIALOGS[++dialogStage];
    DIALOGS.forEach(function (x) { try { x.close(); } catch (err) {} });
    closeConfirm();
    cfg.theme = d.theme;
    applyCfg();
    d.open();
    var box = document.querySelector(d.box);
    var root = getComputedStyle(document.documentElement);
    var out = { kind: 'dialog', stage: dialogStage, name: d.name, theme: d.theme, panel: !!d.panel,
      palette: ['--bg', '--bg2', '--bg3'].map(function (v) { return root.getPropertyValue(v).trim(); }) };
    setTimeout(function () {
      var b = box.getBoundingClientRect();
      out.box = rect(box);
      out.controls = [];
      var inside = function (r) { return r.left >= Math.max(0, b.left) && r.top >= Math.max(0, b.top) &&
        r.right <= Math.min(innerWidth, b.right) && r.bottom <= Math.min(innerHeight, b.bottom); };
      Array.prototype.forEach.call(box.querySelectorAll('button, input, select, textarea'), function (c) {
        if (/^(checkbox|radio|range|color|file|hidden)$/.test(c.type)) return;
        var r = c.getBoundingClientRect();
        if (r.width < 14 || r.height < 14 || !inside(r) || getComputedStyle(c).visibility === 'hidden') return;
        var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || (hit !== c && !c.contains(hit))) return;
        if (/^(INPUT|TEXTAREA)$/.test(c.tagName) && !c.value) {
          // A focused field with suggestions would open the engine's suggestion window over the page.
          if (document.activeElement === c) c.blur();
          c.value = 'Text';
        }
        if (c.tagName === 'BUTTON' && !c.textContent.trim()) return;
        out.controls.push({ what: c.id || c.className || c.tagName, select: c.tagName === 'SELECT', rect: rect(c) });
      });
      report(out);
    }, 900);
  });
  window._booted.then(function () {
    document.getElementById('note-status-sel').value = 'review';
    document.getElementById('wt-inp').value = '500';
    report({ kind: 'ready', active: active, ratio: devicePixelRatio, dialogs: DIALOGS.length });
  });
})();
`;

function writeFixtures() {
  const dir = path.join(tmp, 'fixtures');
  fs.mkdirSync(dir);
  const html = fs.readFileSync(path.join(root, 'page', 'index.html'), 'utf8');
  const probed = html.replace('<script src="app/boot.js"></script>', '<script src="app/boot.js"></script>\n<script src="look-probe.js"></script>');
  assert.notEqual(probed, html);
  fs.writeFileSync(path.join(dir, 'index.html'), probed);
  fs.writeFileSync(path.join(dir, 'look-probe.js'), PROBE);
  return dir;
}

const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

let openbox, run, win, g, dialogCount;

before(async () => {
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'Harbour.md'), noteFile('h', 'The quay.'));
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  run = spawn(testWindow, ['--fixtures', writeFixtures(), '--report', report, '--run-id', 'look', '--scenario', 'look',
    '--launch-file', path.join(vault, 'Harbour.md')], { env, stdio: ['ignore', 'ignore', fs.openSync(path.join(tmp, 'window.err'), 'w')] });
  win = await waitFor('the window', () => {
    const r = xTry('xdotool', 'search', '--onlyvisible', '--pid', String(run.pid), '--name', '^' + TITLE + '$');
    return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
  });
  const ready = await waitFor('the page ready', () => lines().find((l) => l.kind === 'ready'), 30000);
  dialogCount = ready.dialogs;
  assert.equal(ready.active, 'h');
  assert.equal(ready.ratio, 1);
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
  x('xdotool', 'windowactivate', '--sync', win);
  // Keep the pointer off every control: hover changes how some are drawn.
  x('xdotool', 'mousemove', String(g.x + 600), String(g.y + 500));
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

// ---- Pixels ------------------------------------------------------------------------------------
// The screen's pixels inside a page rectangle, shrunk by `inset` (and `right` more on the right),
// as [r, g, b] triples. The whole screen is shot and saved beside the report for a failure.
function pixels(shot, r, inset = 0, right = 0) {
  const left = Math.round(g.x + r.left + inset), top = Math.round(g.y + r.top + inset);
  const w = Math.round(r.width - 2 * inset - right), h = Math.round(r.height - 2 * inset);
  assert.ok(w > 2 && h > 2, 'a measurable rectangle: ' + JSON.stringify(r));
  const raw = execFileSync('convert', [shot, '-crop', `${w}x${h}+${left}+${top}`, '+repage', '-depth', '8', 'rgb:-'],
    { env, maxBuffer: 64 << 20 });
  const out = [];
  for (let i = 0; i + 2 < raw.length; i += 3) out.push([raw[i], raw[i + 1], raw[i + 2]]);
  return out;
}

// WCAG relative luminance and contrast ratio.
const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
const lum = ([r, gr, b]) => 0.2126 * lin(r) + 0.7152 * lin(gr) + 0.0722 * lin(b);
const contrast = (a, b) => { const [x1, x2] = [lum(a), lum(b)].sort((p, q) => q - p); return (x1 + 0.05) / (x2 + 0.05); };
const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));

// The control's own background (its most frequent colour) and its text: the pixel farthest from
// that background in contrast, with how many pixels stand out from it at all (a few stray ones
// are no text).
function textOnBackground(px) {
  const freq = new Map();
  for (const p of px) { const k = p.join(','); freq.set(k, (freq.get(k) || 0) + 1); }
  const bg = [...freq.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  let best = bg, ratio = 1, inked = 0;
  for (const p of px) {
    const c = contrast(p, bg);
    if (c > ratio) { ratio = c; best = p; }
    if (c >= 2) inked++;
  }
  return { bg, text: best, ratio, inked };
}

// The palette is warm through and through (text included), so a missing glyph's box has no pixel
// where blue clearly outweighs red; the colour emoji of these two buttons have many.
const cool = ([r, , b]) => b - r >= 25;

function windowOrigin() {
  const info = x('xwininfo', '-id', win);
  const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
}

// The next stage once painted: two shots in a row agree on every measured rectangle, and a plain
// stretch of the page shows its own colour (software painting under Xvfb can lag far behind).
async function nextStage(want) {
  const before = lines().length;
  x('xdotool', 'key', 'F9');
  const line = await waitFor('stage ' + want, () => lines().slice(before).find((l) => l.kind === 'stage'), 10000);
  assert.equal(line.stage, want);
  const shot = path.join(tmp, 'stage' + want + '.png');
  const ground = { left: line.ground.rect.left, top: line.ground.rect.top, width: Math.min(60, line.ground.rect.width), height: 12 };
  let last = null;
  await waitFor('stage ' + want + ' painted', () => {
    g = windowOrigin();
    x('import', '-window', 'root', shot);
    const now = Object.values(line.rects).filter((r) => r && r.width > 0).map((r) => pixels(shot, r).join(';')).join('|');
    const same = now === last;
    last = now;
    const bg = textOnBackground(pixels(shot, ground, 2)).bg;
    return same && Math.max(...bg.map((c, i) => Math.abs(c - line.ground.color[i]))) <= 8;
  }, 60000, 500);
  return { line, shot };
}

const results = [];

test('the toolbar\'s delete button and a sidebar tab paint their emoji in colour', async () => {
  const { line, shot } = await nextStage(0);
  results.push({ line, shot });
  for (const name of ['del', 'tab']) {
    const px = pixels(shot, line.rects[name], 2);
    const coloured = px.filter(cool).length;
    assert.ok(coloured >= 12, name + ': ' + coloured + ' pixels of the emoji\'s own colours (a box outline has none)');
  }
});

test('selectors and inputs follow the palette, text at 4.5:1 or more, in the dark and the light theme', async () => {
  const stages = [results[0] || await nextStage(0)];
  for (let i = 1; i < 4; i++) stages.push(await nextStage(i));
  const seen = [];
  for (const { line, shot } of stages) {
    // Kept in the build folder to be looked at.
    fs.copyFileSync(shot, path.join(build, 'window-look-' + line.theme + (line.settings ? '-settings' : '') + '.png'));
    const palette = hex(line.bg3);
    for (const [name, r] of Object.entries(line.rects)) {
      if (name === 'del' || name === 'tab') continue;
      assert.ok(r && r.width > 0, line.theme + ' ' + name + ' is shown');
      // Inside the border; a selector's arrow and a number's spinner are left out.
      const m = textOnBackground(pixels(shot, r, 3, 20));
      const off = Math.max(...m.bg.map((c, i) => Math.abs(c - palette[i])));
      seen.push({ what: line.theme + ' ' + name, ...m, off, palette });
    }
  }
  console.log(seen.map((m) => [m.what, m.ratio.toFixed(2), 'text', m.text.join(','), 'on', m.bg.join(',')].join(' ')).join('\n'));
  for (const m of seen) {
    assert.ok(m.inked >= 15, `${m.what}: text drawn (${m.inked} pixels)`);
    assert.ok(m.ratio >= 4.5, `${m.what}: contrast ${m.ratio.toFixed(2)} of text ${m.text} on ${m.bg}`);
    // The control's background is the palette's, not the toolkit's.
    assert.ok(m.off <= 12, `${m.what}: background ${m.bg} against the palette's ${m.palette}`);
  }
});

// A whole screenshot as one RGB buffer, read once for all the rectangles measured in it.
function screen(shot) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', shot], { env, encoding: 'utf8' }).trim().split(' ').map(Number);
  const data = execFileSync('convert', [shot, '-depth', '8', 'rgb:-'], { env, maxBuffer: 64 << 20 });
  return { w, h, data };
}
function region(scr, r, inset = 0, right = 0) {
  const left = Math.round(g.x + r.left + inset), top = Math.round(g.y + r.top + inset);
  const w = Math.round(r.width - 2 * inset - right), h = Math.round(r.height - 2 * inset);
  const out = [];
  for (let y = top; y < top + h; y++) {
    for (let xx = left; xx < left + w; xx++) {
      const i = (y * scr.w + xx) * 3;
      out.push([scr.data[i], scr.data[i + 1], scr.data[i + 2]]);
    }
  }
  return out;
}

test('every dialog and overlay follows the palette in both themes, the text of every control at 4.5:1 or more', async () => {
  assert.ok(dialogCount >= 30, 'the dialogs to open: ' + dialogCount);
  const seen = [], boxes = [];
  for (let i = 0; i < dialogCount; i++) {
    const before = lines().length;
    x('xdotool', 'key', 'F8');
    const line = await waitFor('dialog ' + i, () => lines().slice(before).find((l) => l.kind === 'dialog'), 15000);
    assert.equal(line.stage, i);
    const what = line.theme + ' ' + line.name;
    assert.ok(line.controls.length > 0, what + ': controls to measure');
    const shot = path.join(tmp, 'dialog' + i + '.png');
    let last = null, scr;
    // Painted once two shots in a row agree on every control.
    await waitFor(what + ' painted', () => {
      g = windowOrigin();
      x('import', '-window', 'root', shot);
      scr = screen(shot);
      const now = line.controls.map((c) => region(scr, c.rect).join(';')).join('|');
      const same = now === last;
      last = now;
      return same;
    }, 60000, 400);
    fs.copyFileSync(shot, path.join(build, 'window-look-' + line.theme + '-' + line.name.replace(/ /g, '-') + '.png'));
    const palette = line.palette.map(hex);
    if (line.panel) {
      const m = textOnBackground(region(scr, line.box, 6));
      const off = Math.min(...palette.map((p) => Math.max(...m.bg.map((c, k) => Math.abs(c - p[k])))));
      boxes.push({ what, bg: m.bg, off });
    }
    for (const c of line.controls) {
      const m = textOnBackground(region(scr, c.rect, 3, c.select ? 20 : 0));
      seen.push({ what: what + ' ' + c.what, ...m });
    }
  }
  console.log(seen.map((m) => [m.what, m.ratio.toFixed(2), 'text', m.text.join(','), 'on', m.bg.join(',')].join(' ')).join('\n'));
  const faults = [];
  for (const b of boxes) if (b.off > 12) faults.push(`${b.what}: box ${b.bg} is not the palette's`);
  for (const m of seen) {
    // A lone period or length mark of the special characters is drawn with a handful of pixels.
    if (m.inked < 3) faults.push(`${m.what}: no text drawn (${m.inked} pixels)`);
    else if (m.ratio < 4.5) faults.push(`${m.what}: contrast ${m.ratio.toFixed(2)} of text ${m.text} on ${m.bg}`);
  }
  assert.deepEqual(faults, []);
});
