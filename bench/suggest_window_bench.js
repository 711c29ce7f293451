// Prints what typing costs in the timeline's title field, in the real window (WebKitGTK under
// Xvfb), at 10,000 notes: xdotool types the same keys into the title field and into a plain
// field added to the same form (the floor), and the window's CPU (the window process and its
// web and network processes) over the typing is read from /proc, with the wall time until the
// last key reached the field. Goal: the title field's CPU per key <= 2 x the plain field's.
// SHOT_DIR, when set, keeps a screenshot of the window with the suggestions open.
// Asserts nothing. Without a display it runs itself under dbus-run-session and xvfb-run.
//   node bench/suggest_window_bench.js   (TOVALMERE_BUILD selects the build folder;
//   BENCH_PAGE_DIR, a copy of page/, measures another version of the page)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withWindowProbe, sleep } = require('./support/window_probe');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);
const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');
const NOTES = 10000;
const TYPED = 'note 42';
const KEY_WAIT_MS = 120000;

const probe = `(async () => {
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  await _booted;
  const words = ['Harbour', 'Tower', 'Ledger', 'Captain', 'Chart', 'Reef', 'Lantern', 'Tide'];
  for (let i = 0; i < ${NOTES}; i++) {
    notes['n' + i] = { id: 'n' + i, title: words[i % 8] + ' note ' + i, type: 'note', body: 'Body ' + i, tags: [], rels: [], folder: '',
      fields: [{ id: 'f' + i, label: 'Year', kind: 'text', value: String(1000 + (i * 7919) % 9000) }], createdAt: 1, updatedAt: 1 + i };
  }
  openTimeline();
  // Shown without filling its suggestions: the title field's are read when it is opened for it.
  document.getElementById('tl-add-form').classList.remove('hidden');
  const plain = document.createElement('input');
  plain.id = 'bench-plain'; plain.type = 'text'; plain.placeholder = 'plain field';
  document.getElementById('tl-add-form').appendChild(plain);
  for (const id of ['tl-add-title', 'bench-plain']) {
    document.getElementById(id).addEventListener('input', (e) => report({ kind: 'value', id, value: e.target.value }));
  }
  document.addEventListener('keydown', (e) => {
    const to = e.key === 'F7' ? 'tl-add-title' : e.key === 'F8' ? 'bench-plain' : null;
    if (!to) return;
    e.preventDefault();
    const f = document.getElementById(to);
    if (to === 'tl-add-title') openTimelineAddForm();
    f.value = ''; f.blur(); f.focus();
    report({ kind: 'focused', id: to });
  }, true);
  report({ kind: 'ready', notes: Object.keys(notes).length });
})();`;

// utime + stime, in seconds, of a process and everything below it.
function treeCpu(pid) {
  const tick = 100;
  const stats = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = fs.readFileSync('/proc/' + d + '/stat', 'utf8');
      const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
      stats.set(+d, { ppid: +f[1], cpu: (+f[11] + +f[12]) / tick });
    } catch { /* gone */ }
  }
  let total = 0;
  const walk = (p) => {
    const s = stats.get(p);
    if (!s) return;
    total += s.cpu;
    for (const [c, cs] of stats) if (cs.ppid === p) walk(c);
  };
  walk(pid);
  return total;
}

async function main() {
  const pageDir = process.env.BENCH_PAGE_DIR || path.join(root, 'page');
  await withWindowProbe({ build, pageDir, probe, runId: 'suggest-bench', size: [1280, 800] }, async ({ lines, x, win }) => {
    const appPid = +x('xdotool', 'getwindowpid', win);
    const results = {};
    // The plain field first: a window the title field hangs measures nothing after it.
    for (const [id, key] of [['bench-plain', 'F8'], ['tl-add-title', 'F7']]) {
      const seen = lines().length;
      x('xdotool', 'key', key);
      for (let i = 0; i < 200 && !lines().slice(seen).some((l) => l.kind === 'focused' && l.id === id); i++) await sleep(50);
      await sleep(300);
      const cpu0 = treeCpu(appPid), t0 = Date.now();
      x('xdotool', 'type', '--delay', '120', TYPED);
      let last = null;
      while (Date.now() - t0 < KEY_WAIT_MS) {
        last = lines().slice(seen).filter((l) => l.kind === 'value' && l.id === id).pop();
        if (last && last.value === TYPED) break;
        await sleep(50);
      }
      const wallMs = Date.now() - t0;
      await sleep(300);
      const cpu = Math.max(0, treeCpu(appPid) - cpu0);
      const arrived = last ? last.value : '';
      results[id] = { keys: TYPED.length, arrived, allArrived: arrived === TYPED, wallMs, cpuS: +cpu.toFixed(2),
        cpuMsPerKey: +(cpu * 1000 / TYPED.length).toFixed(1) };
      if (id === 'tl-add-title' && process.env.SHOT_DIR) {
        fs.mkdirSync(process.env.SHOT_DIR, { recursive: true });
        x('import', '-window', 'root', path.join(process.env.SHOT_DIR, 'timeline-10000-suggestions.png'));
      }
    }
    const title = results['tl-add-title'], plain = results['bench-plain'];
    console.log(JSON.stringify({ where: 'real window', notes: NOTES, typed: TYPED, titleField: title, plainField: plain,
      cpuRatio: +(title.cpuMsPerKey / Math.max(plain.cpuMsPerKey, 0.1)).toFixed(2), goal: 'title field CPU per key <= 2 x the plain field',
      loadavg: os.loadavg().map((l) => +l.toFixed(2)) }, null, 1));
  });
}

main().catch((e) => { console.error(e); process.exit(1); });
