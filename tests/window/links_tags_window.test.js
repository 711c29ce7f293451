// A vault shaped like one written by other tools, in the real window under Xvfb (WebKitGTK):
// a heading link is drawn as a link, not as missing, and a real click on it opens its note at
// the heading; the tag browser lists the prose tags only, none from CSS colours in code blocks,
// web addresses or embeds. Screenshots kept in TOVALMERE_SHOTS (default: the test's temporary
// folder) to look at. Runs inside `dbus-run-session -- xvfb-run`.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, sleep, freshProfile, waitFor, openProbedWindow, settledShot } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-links-tags-window-'));
const shots = process.env.TOVALMERE_SHOTS || tmp;
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });

// F9 reports the open note, the heading link's place and look (read view and editor), the
// heading's offset in the view and the tag browser's rows. F7 opens the linking note in read
// mode, F6 in the editor; F8 opens the note with the CSS block beside the tag browser.
const PROBE = `'use strict';
(function () {
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F7') { openNote('src'); if (!readMode) document.getElementById('btn-read-mode').click(); report({ kind: 'read' }); return; }
    if (e.key === 'F6') { openNote('src'); if (readMode) document.getElementById('btn-edit-mode').click(); report({ kind: 'edit' }); return; }
    if (e.key === 'F8') { openNote('styles'); switchSbView('tags'); report({ kind: 'tags' }); return; }
    if (e.key !== 'F9') return;
    var wl = document.querySelector('#note-render .wl'), sc = document.getElementById('editor-scroll');
    var h = Array.prototype.find.call(document.querySelectorAll('#note-render h2'), function (e) { return e.textContent === 'Show note graph'; });
    var r = wl ? wl.getBoundingClientRect() : null;
    var tl = !readMode && TVE.display ? TVE.display.querySelector('.tve-link') : null, tr = tl ? tl.getBoundingClientRect() : null;
    var line = !readMode && TVE.display ? Array.prototype.find.call(TVE.display.children, function (e) { return e.textContent.indexOf('Show note graph') >= 0; }) : null;
    report({ kind: 'state', active: active, readMode: readMode,
      link: r ? { x: r.left + r.width / 2, y: r.top + r.height / 2, miss: wl.classList.contains('miss'), colour: getComputedStyle(wl).color } : null,
      out: Array.prototype.map.call(document.querySelectorAll('#rp-out .rp-item'), function (e) { return e.textContent; }),
      preview: document.getElementById('pv').style.display,
      editorLink: tr ? { x: tr.left + tr.width / 2, y: tr.top + tr.height / 2 } : null, loaded: TVE._loadedNoteId,
      editorHeading: line ? Math.round(line.getBoundingClientRect().top - sc.getBoundingClientRect().top) : null,
      heading: h ? Math.round(h.getBoundingClientRect().top - sc.getBoundingClientRect().top) : null, scrollTop: sc.scrollTop,
      tags: Array.prototype.map.call(document.querySelectorAll('#tag-browser .tb-row'), function (e) { return e.textContent; }) });
  });
  window._booted.then(function () { report({ kind: 'ready', notes: Object.keys(notes).length }); });
})();
`;

function noteFile(id, body, tags = []) {
  const block = JSON.stringify({ tplId: null, fields: [], images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] });
  return '---\nid: ' + id + '\ntype: note\ntags: ' + JSON.stringify(tags) + '\nstatus: ""\nwordTarget: 0\n' +
    'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + block + '\n---\n' + body;
}

const filler = Array.from({ length: 60 }, (_, i) => 'Paragraph ' + i + ' about drawing the graph.').join('\n\n');
const FILES = {
  'Graph view.md': noteFile('graph', filler + '\n\n## Show note graph\n\nThe heading the link points to.\n\n' + filler),
  'Source.md': noteFile('src', 'How to see it: [[Graph view#Show note graph]].\n\nAnd a link to [[Nowhere#at all]].'),
  'Styles.md': noteFile('styles', [
    'Colours of the theme, #design/colour:',
    '',
    '```css',
    '.header { color: #002b5c; background: #000000; border-color: #fff; }',
    '```',
    '',
    'Docs at https://example.org/docs/#/code-chunk and <https://example.org/#/diagrams>, see ![[Graph view#anchor]].',
    'Issue #11 and #2024 are numbers; `#inline-code` is code; #___ is nothing; #review is a tag.',
  ].join('\n'), ['palette']),
};

let run, win, openbox;
const report = path.join(tmp, 'report.jsonl');
const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  for (const [name, text] of Object.entries(FILES)) fs.writeFileSync(path.join(vault, name), text);
  ({ run, win } = await openProbedWindow({ env, tmp, vault, title: TITLE, probe: PROBE, runId: 'links', report, lines }));
});

after(async () => {
  if (run && run.exitCode === null) {
    const gone = new Promise((r) => run.once('exit', r));
    run.kill();
    await Promise.race([gone, sleep(5000)]);
  }
  if (openbox) openbox.kill();
  if (!process.exitCode && shots === tmp) {
    try { fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }); } catch (e) { /* left in /tmp */ }
  }
});

async function key(name, kind) {
  const before = lines().length;
  x('xdotool', 'key', '--clearmodifiers', name);
  return waitFor(kind, () => lines().slice(before).find((l) => l.kind === kind), 20000);
}

function shot(name) {
  fs.mkdirSync(shots, { recursive: true });
  return settledShot(path.join(shots, name + '.png'), env);
}

test('a heading link is a link, and a click opens its note at the heading', async () => {
  assert.equal(lines().find((l) => l.kind === 'ready').notes, 3);
  await key('F7', 'read');
  const s = await waitFor('the read view', async () => { const st = await key('F9', 'state'); return st.link && st; });
  assert.equal(s.link.miss, false);
  assert.deepEqual(s.out, ['Graph view#Show note graph', 'Nowhere#at all (missing)']);
  await shot('heading-link-read-view');
  x('xdotool', 'mousemove', '--window', win, String(Math.round(s.link.x)), String(Math.round(s.link.y)));
  await sleep(200);
  x('xdotool', 'click', '1');
  const opened = await waitFor('the note at its heading', async () => {
    const st = await key('F9', 'state');
    return st.active === 'graph' && st.heading !== null && st.scrollTop > 0 && st;
  }, 30000);
  assert.ok(opened.heading >= 0 && opened.heading < 60, JSON.stringify(opened));
  // The hover preview of the link clicked does not stay over the note it opened.
  assert.equal(opened.preview, 'none');
  await shot('heading-link-opened');

  // The same link pressed in the editor.
  await key('F6', 'edit');
  const ed = await waitFor('the editor', async () => { const st = await key('F9', 'state'); return st.loaded === 'src' && st.editorLink && st; });
  x('xdotool', 'mousemove', '--window', win, String(Math.round(ed.editorLink.x)), String(Math.round(ed.editorLink.y)));
  await sleep(200);
  x('xdotool', 'click', '1');
  const inEditor = await waitFor('the editor at the heading', async () => {
    const st = await key('F9', 'state');
    return st.loaded === 'graph' && st.editorHeading !== null && st.scrollTop > 0 && st;
  }, 30000);
  assert.ok(inEditor.editorHeading >= 0 && inEditor.editorHeading < 60, JSON.stringify(inEditor));
  await shot('heading-link-opened-editor');
});

test('the tag browser lists prose tags only: no colours, numbers, addresses or embeds', async () => {
  await key('F8', 'tags');
  const s = await waitFor('the tag rows', async () => { const st = await key('F9', 'state'); return st.tags.length && st; });
  assert.deepEqual(s.tags, ['▸ #design0', '#colour1', '#palette1', '#review1']);
  await shot('tag-browser-css-vault');
});
