// Prints, for a vault of 10,000 notes in 20 folders served by tovalmere-test-host to Chromium:
// from one page load, the time until the notes are in memory and until the first frame of the
// drawn workspace is painted, and their ratio (goal: at most 1.5); then drawSidebar after one
// change (title edit, star, trash move) with the style and layout it causes, median of 20
// (goal: at most 50 ms), beside the floor of sorting and grouping the same titles in a plain
// loop. Asserts nothing.
//   node bench/workspace_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../tests/browser/harness');

const NOTES = 10000;
const FOLDERS = 20;

function writeVault(dir) {
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"Bench","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  for (let f = 0; f < FOLDERS; f++) fs.mkdirSync(path.join(dir, 'Folder ' + f), { recursive: true });
  for (let i = 0; i < NOTES; i++) {
    const title = 'Note ' + ((i * 7919) % NOTES) + ' of the bench';
    const text = '---\nid: b' + i + '\ntype: note\ntags: [t' + (i % 50) + ']\nstatus: ""\nwordTarget: 0\n' +
      'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\n---\nBody of note ' + i +
      ' with a [[Note ' + (i + 1) + ' of the bench]] link.\n';
    fs.writeFileSync(path.join(dir, 'Folder ' + (i % FOLDERS), title + '.md'), text);
  }
}

// The page as shipped plus one hook script before boot.js that marks the two moments.
function writeFixtures(dir) {
  const html = fs.readFileSync(path.join(__dirname, '..', 'page', 'index.html'), 'utf8')
    .replace('<script src="app/boot.js"></script>', '<script src="app/bench-hook.js"></script>\n<script src="app/boot.js"></script>');
  fs.mkdirSync(path.join(dir, 'app'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'index.html'), html);
  fs.writeFileSync(path.join(dir, 'app', 'bench-hook.js'), `
var __benchLoad = loadVaultFromFiles;
loadVaultFromFiles = async function () {
  var r = await __benchLoad.apply(this, arguments);
  if (!performance.getEntriesByName('notes-in-memory').length) performance.mark('notes-in-memory');
  return r;
};
var __benchRedraw = redraw;
var __benchPainted = false;
redraw = function () {
  __benchRedraw.apply(this, arguments);
  if (__benchPainted || !Object.keys(notes).length) return;
  __benchPainted = true;
  requestAnimationFrame(function () { requestAnimationFrame(function () { performance.mark('workspace-painted'); }); });
};
`);
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-workspace-bench-'));
  const vault = path.join(root, 'vault');
  const config = path.join(root, 'config');
  const fixtures = path.join(root, 'fixtures');
  writeVault(vault);
  writeFixtures(fixtures);
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const env = await openPage({ fixtures, env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    await page.waitForFunction(() => performance.getEntriesByName('workspace-painted').length > 0, null, { timeout: 120000 });
    const load = await page.evaluate(() => ({
      notes: Object.keys(notes).length,
      inMemory: performance.getEntriesByName('notes-in-memory')[0].startTime,
      painted: performance.getEntriesByName('workspace-painted')[0].startTime,
    }));
    const draw = await page.evaluate(() => {
      const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
      const ids = Object.keys(notes);
      function timed(change, undo) {
        const times = [], layout = [];
        for (let i = 0; i < 21; i++) {
          change(i);
          const t0 = performance.now();
          drawSidebar();
          const t1 = performance.now();
          void document.body.offsetHeight; // the style and layout the redraw causes
          const t2 = performance.now();
          times.push(t2 - t0);
          layout.push(t2 - t1);
          // Drawn back untimed, so that every timed draw shows a real change.
          undo(i);
          drawSidebar();
          void document.body.offsetHeight;
        }
        return { all: median(times.slice(1)), layout: median(layout.slice(1)) };
      }
      const id = ids[123];
      const old = notes[id].title;
      const title = timed((i) => { notes[id].title = 'Edited ' + i; }, () => { notes[id].title = old; });
      const star = timed(() => { starred.add(id); }, () => { starred.delete(id); });
      const trash = timed(() => { _moveToTrash(id); }, () => {
        const n = trashedNotes[id]; delete trashedNotes[id]; delete n.trashedAt; notes[id] = n;
      });
      // The floor: the same sort and grouping with nothing drawn.
      const coll = new Intl.Collator();
      const floorTimes = [];
      for (let i = 0; i < 21; i++) {
        const t0 = performance.now();
        const list = Object.values(notes).map((n) => ({ t: n.title, f: n.folder.trim() }));
        list.sort((a, b) => coll.compare(a.t, b.t));
        const groups = new Map();
        for (const x of list) { if (!groups.has(x.f)) groups.set(x.f, []); groups.get(x.f).push(x); }
        Array.from(groups.keys()).sort();
        floorTimes.push(performance.now() - t0);
      }
      return { title, star, trash, floor: median(floorTimes.slice(1)) };
    });
    const f = (ms) => ms.toFixed(1) + ' ms';
    console.log('workspace, ' + load.notes + ' notes in ' + FOLDERS + ' folders (Chromium, test host)');
    console.log('  page load -> notes in memory:        ' + f(load.inMemory));
    console.log('  page load -> drawn workspace painted: ' + f(load.painted));
    console.log('  ratio painted / in memory:            ' + (load.painted / load.inMemory).toFixed(2) + ' (goal <= 1.5)');
    console.log('  drawSidebar + style/layout, median of 20 (goal <= 50 ms):');
    const d = (x) => f(x.all) + '  (style/layout alone ' + f(x.layout) + ')';
    console.log('    after a title edit: ' + d(draw.title));
    console.log('    after a star:       ' + d(draw.star));
    console.log('    after a trash move: ' + d(draw.trash));
    console.log('  floor (sort + group the same titles, plain loop): ' + f(draw.floor));
    console.log('  machine load (1, 5, 15 min): ' + os.loadavg().map((x) => x.toFixed(1)).join(', ') + ' on ' + os.cpus().length + ' cores');
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
