// Prints the note view's open figures in the real window (WebKitGTK under Xvfb): the page's own
// files plus a probe that runs bench/support/noteview_measure.js are served by
// tovalmere-test-window. (a) a 3 KB note opened in a 10,000-note vault against a 10-note vault,
// (b) the 1 MB note opened in the page against the editor's own load, (c) tab switches between
// two 1 MB notes. Asserts nothing. Without a display it runs itself under dbus-run-session and
// xvfb-run.
//   node bench/noteview_window_bench.js [count]   (TOVALMERE_BUILD selects the build folder;
//   TOVALMERE_PAGE another version of page/ to serve instead)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { noteviewMeasure, noteviewLines } = require('./support/noteview_measure');
const { withWindowProbe, sleep } = require('./support/window_probe');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename);

const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');
const count = Number(process.argv[2]) || 10000;

const probe = `(async () => {
  const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
  await _booted;
  window.__progress = (what) => report({ kind: 'progress', what, at: Math.round(performance.now()) });
  report({ kind: 'ready' });
  await new Promise((r) => { document.addEventListener('keydown', (e) => { if (e.key === 'F9') r(); }); });
  try {
    const noteviewMeasure = ${noteviewMeasure.toString()};
    report({ kind: 'figures', r: await noteviewMeasure({ count: ${count}, rounds: 3 }) });
  } catch (e) { report({ kind: 'error', error: String(e && e.stack || e) }); }
})();`;

withWindowProbe({ build, pageDir: process.env.TOVALMERE_PAGE || path.join(root, 'page'), probe, runId: 'noteview-bench',
  size: [1280, 800] }, async ({ lines, x }) => {
  x('xdotool', 'key', 'F9');
  let got = null;
  for (let i = 0; i < 18000 && !got; i++) {
    await sleep(100);
    got = lines().find((l) => l.kind === 'figures' || l.kind === 'error');
    if (i % 300 === 0) console.error('progress: ' + JSON.stringify(lines().filter((l) => l.kind === 'progress').pop() || null));
  }
  if (!got) throw new Error('no figures reported');
  if (got.kind === 'error') throw new Error(got.error);
  for (const line of noteviewLines('real window (WebKitGTK)', got.r, fs.readFileSync('/proc/loadavg', 'utf8').trim())) console.log(line);
}).catch((e) => { console.error(e); process.exit(1); });
