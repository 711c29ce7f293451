// Prints, in the real window (WebKitGTK under Xvfb), the page's longest stall while (a) a BibTeX
// file of 100,000 entries is imported, until its message shows, and (b) the read view of a note
// with 100,000 wiki links is opened, until drawn. The stall is the longest gap between the turns
// of a timer chain the page runs meanwhile (each turn asks for the next one at once): how long
// anything the window is asked waits. With the argument `pass`, also (c) the save pass that
// writes the imported notes; with `read`, only (b). Goal: <= 200 ms each. Takes screenshots of
// the explorer after the import and of the read view when SHOT_DIR is set. Prints the machine's
// load. Asserts nothing.
//   node bench/views_window_bench.js [pass | read]   (TOVALMERE_BUILD selects the build;
//   BENCH_PAGE_DIR, a copy of page/, measures another version)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);
const { withWindowProbe, sleep } = require('./support/window_probe');
const { putManyLinksNote } = require('./support/link_note');
const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');

const probe = `(async () => {
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  await _booted;
  const realSave = save;
  // The longest gap between two turns of a timer chain while fn's work runs (done() ends it).
  const stalls = (start) => new Promise((resolve) => {
    let longest = 0, last = performance.now(), over = false, t0 = performance.now();
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (!over) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    start(() => { over = true; resolve({ ms: +(performance.now() - t0).toFixed(1), longestStallMs: +longest.toFixed(1) }); });
  });
  const settle = (done) => requestAnimationFrame(() => requestAnimationFrame(() => {
    if (typeof readViewPending === 'function' && readViewPending()) { settle(done); return; }
    setTimeout(done, 100);
  }));
  document.addEventListener('keydown', async (e) => {
    if (e.key === 'F7') {
      e.preventDefault();
      for (const id of Object.keys(notes)) delete notes[id];
      active = null;
      redraw();
      const out = [];
      for (let i = 0; i < 100000; i++) {
        out.push('@article{key' + i + ',\\n  author = {Doe, Jane and Roe, Rick},\\n  title = {On harbours ' + i + '},\\n' +
          '  journal = {Journal of Tides},\\n  year = {' + (1900 + (i % 120)) + '},\\n  doi = {10.1000/x' + i + '}\\n}\\n');
      }
      const text = out.join('\\n');
      // The save pass that follows writes 100,000 files: measured on its own (F9).
      save = function () { modelChanged(); };
      await new Promise((r) => setTimeout(r, 300));
      const r = await stalls((done) => { importBibTeX(text).then(() => settle(done)); });
      report({ kind: 'bibtex', entries: 100000, notes: Object.keys(notes).length, ...r });
    } else if (e.key === 'F8') {
      e.preventDefault();
      closeConfirm();
      (${putManyLinksNote})();
      save();
      openNote('n0');
      if (!readMode) toggleReadMode();
      await new Promise((r) => setTimeout(r, 500));
      const r = await stalls((done) => { openNote('big'); settle(done); });
      report({ kind: 'read', wikiLinks: 100000, drawnLinks: document.querySelectorAll('#note-render .wl').length, ...r });
    }
  }, true);
  document.addEventListener('keydown', async (e) => {
    if (e.key !== 'F9') return;
    e.preventDefault();
    save = realSave;
    const r = await stalls((done) => {
      const ops0 = _opCount;
      flushPendingSave().then(() => { window.__passOps = _opCount - ops0; done(); });
    });
    report({ kind: 'pass', fileCommands: window.__passOps, ...r });
  }, true);
  report({ kind: 'ready' });
})();`;

async function main() {
  const pageDir = process.env.BENCH_PAGE_DIR || path.join(root, 'page');
  const shots = process.env.SHOT_DIR;
  if (shots) fs.mkdirSync(shots, { recursive: true });
  await withWindowProbe({ build, pageDir, probe, runId: 'views-window-bench', size: [1400, 900] }, async ({ lines, x }) => {
    const parts = [['F7', 'bibtex', 'explorer-after-100000-bibtex.png'], ['F8', 'read', 'read-view-100000-links.png']];
    if (process.argv.includes('pass')) parts.splice(1, 0, ['F9', 'pass', null]);
    if (process.argv.includes('read')) parts.splice(0, parts.length - 1);
    for (const [key, kind, shot] of parts) {
      const seen = lines().length;
      const load = os.loadavg().map((l) => +l.toFixed(2));
      x('xdotool', 'key', key);
      let got = null;
      for (let i = 0; i < 18000 && !got; i++) { await sleep(100); got = lines().slice(seen).find((l) => l.kind === kind); }
      if (!got) throw new Error(kind + ' did not end in 30 minutes');
      if (shots && shot) x('import', '-window', 'root', path.join(shots, shot));
      console.log(JSON.stringify({ where: 'real window', ...got, goal: 'longest stall <= 200 ms', loadavg: load }));
    }
  });
}

main().catch((e) => { console.error(e); process.exit(1); });
