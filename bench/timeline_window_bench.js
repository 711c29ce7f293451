// Prints, in the real window (WebKitGTK under Xvfb), openTimeline over 10,000 dated notes against
// the same opening over 1,000, medians of 7 interleaved rounds, until laid out: right after the
// vault came in as a new store (as boot reads it), right after one note's date was edited (the
// change naming its note, as a field's edit does), and with nothing changed. Goal: 10,000 <=
// 1.5 x 1,000. With SHOT_DIR set, takes a screenshot of the timeline of 10,000 scrolled to its
// middle. Prints the machine's load. Asserts nothing.
//   node bench/timeline_window_bench.js   (TOVALMERE_BUILD selects the build; BENCH_PAGE_DIR, a
//   copy of page/, measures another version)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);
const { withWindowProbe, sleep } = require('./support/window_probe');
const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');

const probe = `(async () => {
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  await _booted;
  active = null;
  const body = 'The harbour of Tovalmere keeps its old charts in the tower. '.repeat(8);
  const dated = (count) => {
    notes = Object.create(null);
    for (let i = 0; i < count; i++) {
      notes['n' + i] = { id: 'n' + i, title: 'Note ' + i, type: 'note', body: body + i, tags: [], folder: '', rels: [],
        fields: [{ id: 'f' + i, label: 'Year', kind: 'text', value: 'Year ' + (1000 + ((i * 7919) % 9000)) }],
        createdAt: 1, updatedAt: 1 + i };
    }
  };
  // As boot tells of the vault it read in (the old page knew no such call).
  const storeIn = typeof notesReplaced === 'function' ? notesReplaced : modelChanged;
  const area = document.getElementById('tl-canvas');
  const openOnce = () => {
    closeTimeline(); area.textContent = ''; void document.body.offsetHeight;
    const t0 = performance.now();
    openTimeline(); void area.offsetHeight; void area.getBoundingClientRect();
    return performance.now() - t0;
  };
  const still = () => new Promise((r) => setTimeout(r, 500));
  const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  document.addEventListener('keydown', async (e) => {
    if (e.key !== 'F7') return;
    e.preventDefault();
    const kinds = ['firstAfterLoad', 'afterOneEdit', 'unchanged'];
    const ms = { 1000: {}, 10000: {} };
    for (const n in ms) for (const k of kinds) ms[n][k] = [];
    for (let round = 0; round < 7; round++) {
      for (const count of [1000, 10000]) {
        dated(count); storeIn();
        ms[count].firstAfterLoad.push(openOnce());
        const id = 'n' + ((round * 37) % count);
        notes[id].fields[0].value = 'Year ' + (1500 + round); modelChanged([id]);
        ms[count].afterOneEdit.push(openOnce());
        ms[count].unchanged.push(openOnce());
        await still();
      }
    }
    const out = { kind: 'timeline' };
    for (const k of kinds) {
      const a = median(ms[1000][k]), b = median(ms[10000][k]);
      out[k] = { at1000Ms: +a.toFixed(1), at10000Ms: +b.toFixed(1), ratio: +(b / a).toFixed(2) };
    }
    // Left open on the 10,000, in the middle, for the screenshot.
    dated(10000); storeIn();
    openTimeline();
    const scroller = area.parentElement;
    scroller.scrollTop = scroller.scrollHeight / 2;
    await still();
    out.rowsInPage = area.querySelectorAll('.tl-item').length;
    out.items = _tlShown.items.length;
    report(out);
  }, true);
  report({ kind: 'ready' });
})();`;

async function main() {
  const pageDir = process.env.BENCH_PAGE_DIR || path.join(root, 'page');
  const shots = process.env.SHOT_DIR;
  if (shots) fs.mkdirSync(shots, { recursive: true });
  await withWindowProbe({ build, pageDir, probe, runId: 'timeline-window-bench', size: [1400, 900] }, async ({ lines, x }) => {
    const load = os.loadavg().map((l) => +l.toFixed(2));
    x('xdotool', 'key', 'F7');
    let got = null;
    for (let i = 0; i < 3000 && !got; i++) { await sleep(100); got = lines().find((l) => l.kind === 'timeline'); }
    if (!got) throw new Error('the openings did not end in 5 minutes');
    if (shots) x('import', '-window', 'root', path.join(shots, 'timeline-10000.png'));
    console.log(JSON.stringify({ where: 'real window', ...got, goal: '10,000 <= 1.5 x 1,000', loadavg: load }));
  });
}

main().catch((e) => { console.error(e); process.exit(1); });
