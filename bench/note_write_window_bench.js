// Prints what writing a large note costs the page through each bridge: the real window
// (WebKitGTK under Xvfb, tovalmere-test-window) and Chromium against tovalmere-test-host.
// (a) one write_text of a 1 MB and of a 3 MB text, to a file the watcher does not report: the
// page's time until it can run again (the arguments' JSON and the hand-over) and the round trip;
// (b) the save pass of a 1 MB note without versions against the same note with two 1 MB versions
// (a 3 MB file), its list sent once and then named (as the page does) and its file sent whole
// each time. Wall times, medians. Prints the load. Asserts nothing. Without a display it runs
// itself under dbus-run-session and xvfb-run.
//   node bench/note_write_window_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { withWindowProbe, sleep } = require('./support/window_probe');
const { openPage } = require('../tests/browser/harness');

const root = path.resolve(__dirname, '..');
require('./support/window_probe').underDisplay(__filename, '1280x800x24');
const build = path.resolve(root, process.env.TOVALMERE_BUILD || 'build');

// Runs in the page.
async function noteWriteMeasure({ rounds }) {
  const idle = () => new Promise((r) => setTimeout(r, 0));
  const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  const line = 'm'.repeat(999) + '\n';
  const big = line.repeat(1000);
  async function raw(contents) {
    const busy = [], trip = [];
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      const done = _invoke('write_text', { relPath: 'bench-raw.txt', contents: contents + r });
      await idle();
      const t1 = performance.now();
      await done;
      busy.push(t1 - t0);
      trip.push(performance.now() - t0);
    }
    return { busyMs: +median(busy).toFixed(2), roundTripMs: +median(trip).toFixed(2) };
  }
  const out = { raw1MB: await raw(big), raw3MB: await raw(big + big + big) };
  const mk = (title, versions) => {
    const n = mkNote(title, 'note');
    n.body = big;
    n.versions = versions;
    return n.id;
  };
  const none = mk('Write none', []);
  const withV = mk('Write with', [0, 1].map((i) => ({ id: 'wv' + i, body: big.slice(0, -2) + i, title: 'W', ts: i, words: 1000, label: 'auto' })));
  await flushPendingSave();
  async function passes(id, whole) {
    const keep = PIECED_VERSIONS_MIN_CHARS;
    if (whole) PIECED_VERSIONS_MIN_CHARS = Infinity;
    const times = [];
    try {
      for (let r = 0; r < rounds; r++) {
        notes[id].body += 'x';
        notes[id].updatedAt = Date.now();
        const t0 = performance.now();
        await flushPendingSave();
        times.push(performance.now() - t0);
        await new Promise((res) => setTimeout(res, 300));  // the echo of the write, read back
      }
    } finally { PIECED_VERSIONS_MIN_CHARS = keep; }
    return +median(times).toFixed(2);
  }
  out.passNone = await passes(none, false);
  out.passPieced = await passes(withV, false);
  out.passWhole = await passes(withV, true);
  out.passNone2 = await passes(none, false);
  return out;
}

function print(where, r, load) {
  console.log(where + ' (load ' + load + '):');
  console.log('  write_text 1 MB: page busy ' + r.raw1MB.busyMs + ' ms, round trip ' + r.raw1MB.roundTripMs + ' ms; 3 MB: busy ' +
    r.raw3MB.busyMs + ' ms, round trip ' + r.raw3MB.roundTripMs + ' ms');
  const none = Math.min(r.passNone, r.passNone2);
  console.log('  save pass, 1 MB note: without versions ' + r.passNone + ' / ' + r.passNone2 + ' ms; with two 1 MB versions, list named: ' +
    r.passPieced + ' ms (' + (r.passPieced / none).toFixed(2) + 'x); file sent whole: ' + r.passWhole + ' ms (' +
    (r.passWhole / none).toFixed(2) + 'x)');
}

const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').trim();
const rounds = 9;

async function main() {
  const probe = `(async () => {
    const report = (o) => window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) });
    await _booted;
    report({ kind: 'ready' });
    try {
      const noteWriteMeasure = ${noteWriteMeasure.toString()};
      report({ kind: 'figures', r: await noteWriteMeasure({ rounds: ${rounds} }) });
    } catch (e) { report({ kind: 'error', error: String(e && e.stack || e) }); }
  })();`;
  await withWindowProbe({ build, pageDir: path.join(root, 'page'), probe, runId: 'note-write-bench', size: [1280, 800] }, async ({ lines }) => {
    let got = null;
    for (let i = 0; i < 6000 && !got; i++) {
      await sleep(100);
      got = lines().find((l) => l.kind === 'figures' || l.kind === 'error');
    }
    if (!got) throw new Error('no figures reported');
    if (got.kind === 'error') throw new Error(got.error);
    print('real window (WebKitGTK)', got.r, loadavg());
  });
  const env = await openPage({ fixtures: false });
  try {
    await env.page.evaluate(() => _booted);
    print('Chromium through tovalmere-test-host', await env.page.evaluate(noteWriteMeasure, { rounds }), loadavg());
  } finally {
    await env.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
