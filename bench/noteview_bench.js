// Prints the note view's figures in Chromium against tovalmere-test-host. Asserts nothing.
// First, bench/support/noteview_measure.js inside the page (vaults built in the page):
//   (a) opening a 3 KB note to the next painted frame in a 10,000-note vault against the same
//       open in a 10-note vault (goal: at most 1.5x);
//   (b) opening a 1 MB note in the page against the editor's own load of the same text
//       (goal: at most 1.5x);
// then, on a vault of 10,000 notes of about 3 KB read from disk (1,000 of them linking to one
// note) plus two 1 MB notes:
//   (c) switching between the two large notes' tabs, median and p95 of 20, with the editor's
//       lpLoad share, beside a plain text area given the same text (the earlier measurement,
//       kept as it was so its figures compare);
//   and the open of the linked note with its 1,000 backlinks drawn, against one indexOf('[[')
//   pass over every body.
//   node bench/noteview_bench.js   (TOVALMERE_BUILD selects the build folder; TOVALMERE_PAGE, a
//   folder holding another version of page/, is served in front of the built-in page, so two
//   versions of the page are measured with the same binaries)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../tests/browser/harness');
const { noteviewMeasure, noteviewLines } = require('./support/noteview_measure');

const COUNT = 10000;
const LINKING = 1000;

function noteFile(id, body) {
  return '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\n' +
    'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n' +
    '  {"tplId":null,"fields":[],"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n' +
    '---\n' + body;
}

function filler(i, size) {
  const line = 'Line of note ' + i + ' with some ordinary words in it and a little more text.\n';
  return line.repeat(Math.ceil(size / line.length)).slice(0, size);
}

function writeVault(dir) {
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"Bench","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(dir, 'Target.md'), noteFile('target', '# Target\n' + filler(-1, 3000)));
  for (let i = 0; i < COUNT; i++) {
    const folder = path.join(dir, 'F' + (i % 20));
    if (i < 20) fs.mkdirSync(folder, { recursive: true });
    const link = i < LINKING ? 'See [[Target]] here.\n' : 'See [[N' + (i + 1) + ']] here.\n';
    fs.writeFileSync(path.join(folder, 'N' + i + '.md'), noteFile('n' + i, link + filler(i, 3000)));
  }
  for (const name of ['Big1', 'Big2']) {
    fs.writeFileSync(path.join(dir, name + '.md'), noteFile(name.toLowerCase(), filler(name, 1024 * 1024)));
  }
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-noteview-bench-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  writeVault(dir);
  const env = await openPage({ fixtures: process.env.TOVALMERE_PAGE || false, env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    await page.waitForFunction(() => typeof _booted !== 'undefined', null, { timeout: 120000 });
    await page.evaluate(() => _booted);
    await page.setViewportSize({ width: 1280, height: 800 });
    const r = await page.evaluate(() => {
      const ms = (fn) => { const t = performance.now(); fn(); return performance.now() - t; };
      const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const p95 = (xs) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
      const best = (k, fn) => { const xs = []; for (let i = 0; i < k; i++) xs.push(fn()); return median(xs); };
      const ids = Object.keys(notes);
      const floor = best(5, () => ms(() => {
        let hits = 0;
        for (const id of ids) if (notes[id].body.indexOf('[[') >= 0) hits++;
        window.__hits = hits;
      }));
      // Each part of a redraw, timed by a wrapper around its global name.
      const parts = {};
      const timed = (names, fn) => {
        const real = {};
        for (const k of names) {
          real[k] = window[k];
          parts[k] = parts[k] || [];
          window[k] = function () { const t = performance.now(); try { return real[k].apply(this, arguments); } finally { parts[k].push(performance.now() - t); } };
        }
        try { return fn(); } finally { for (const k of names) window[k] = real[k]; }
      };
      const PARTS = ['drawSidebar', 'drawMain', 'drawRight', 'drawTabs', 'flush'];
      // Each open starts from another note, its panel drawn.
      const reset = () => { active = null; tabs.length = 0; activeTabId = null; openNote('n5000'); };
      const open = best(5, () => { reset(); return ms(() => openNote('target')); });
      const openLaid = best(5, () => { reset(); return ms(() => { openNote('target'); document.body.offsetHeight; }); });
      for (let i = 0; i < 5; i++) { reset(); timed(PARTS, () => openNote('target')); }
      const openParts = Object.fromEntries(PARTS.map((k) => [k, median(parts[k])]));
      const drawn = document.querySelectorAll('#rp-in .rp-item').length;
      const right = best(5, () => ms(() => drawRight()));
      // A linking note's body changed since the last draw: that one note is scanned again, not the
      // vault, and its excerpt changed, so the rows are drawn anew.
      const rightAfterEdit = best(5, () => { notes.n5.body = 'x' + notes.n5.body; return ms(() => drawRight()); });
      const fullScan = best(5, () => ms(() => {
        const key = 'target';
        let k = 0;
        for (const id in notes) { const o = notes[id]; if (o.body.indexOf('[[') >= 0 && links(o.body).some((l) => slug(l.t) === key)) k++; }
        window.__k = k;
      }));
      // Tab switches between the two large notes.
      openTab('big1');
      openTab('big2');
      const t1 = tabs.find((t) => t.noteId === 'big1').id, t2 = tabs.find((t) => t.noteId === 'big2').id;
      const realLoad = lpLoad;
      let loadMs = 0;
      window.lpLoad = function (src) { const t = performance.now(); realLoad(src); loadMs += performance.now() - t; };
      for (const k of PARTS) parts[k] = [];
      const switches = [], loads = [], own = [];
      timed(PARTS, () => {
        for (let i = 0; i < 20; i++) {
          loadMs = 0;
          const sb0 = parts.drawSidebar.reduce((a, b) => a + b, 0);
          switches.push(ms(() => { setActiveTab(i % 2 ? t2 : t1); document.body.offsetHeight; }));
          loads.push(loadMs);
          // What is left once the editor's load and the explorer's redraw are taken out.
          own.push(switches[i] - loadMs - (parts.drawSidebar.reduce((a, b) => a + b, 0) - sb0));
        }
      });
      const switchParts = Object.fromEntries(PARTS.map((k) => [k, median(parts[k])]));
      window.lpLoad = realLoad;
      const ta = document.createElement('textarea');
      document.body.appendChild(ta);
      const plain = [];
      for (let i = 0; i < 20; i++) {
        const text = notes[i % 2 ? 'big2' : 'big1'].body;
        plain.push(ms(() => { ta.value = text; ta.offsetHeight; }));
      }
      ta.remove();
      return { floor, open, openLaid, openParts, drawn, right, rightAfterEdit, fullScan, switchParts,
        own: [median(own), p95(own)], sw: [median(switches), p95(switches)], load: [median(loads), p95(loads)],
        plain: [median(plain), p95(plain)], notes: ids.length };
    });
    const f = (x) => x.toFixed(2);
    console.log(`load (uptime): ${require('node:child_process').execSync('uptime').toString().trim()}`);
    console.log(`vault: ${r.notes} notes; ${r.drawn} backlinks drawn`);
    console.log(`floor, one indexOf('[[') pass over every body: ${f(r.floor)} ms`);
    console.log(`open the linked note until its backlinks are drawn: ${f(r.open)} ms = ${f(r.open / r.floor)}x floor`);
    console.log(`    the same with the layout it leaves: ${f(r.openLaid)} ms = ${f(r.openLaid / r.floor)}x floor`);
    console.log(`    parts of the open (median ms): ${Object.entries(r.openParts).map(([k, x]) => k + ' ' + f(x)).join(', ')}`);
    console.log(`    drawRight alone (nothing changed, rows kept): ${f(r.right)} ms = ${f(r.right / r.floor)}x floor`);
    console.log(`    drawRight after a linking note's excerpt changed (rows drawn anew): ${f(r.rightAfterEdit)} ms = ${f(r.rightAfterEdit / r.floor)}x floor`);
    console.log(`    for comparison, a full link scan of every body: ${f(r.fullScan)} ms = ${f(r.fullScan / r.floor)}x floor`);
    console.log(`(c) tab switch between the two 1 MB notes: median ${f(r.sw[0])} ms, p95 ${f(r.sw[1])} ms`);
    console.log(`    of which lpLoad: median ${f(r.load[0])} ms, p95 ${f(r.load[1])} ms`);
    console.log(`    the rest, without lpLoad and the explorer's drawSidebar: median ${f(r.own[0])} ms, p95 ${f(r.own[1])} ms`);
    console.log(`    parts of a switch (median ms): ${Object.entries(r.switchParts).map(([k, x]) => k + ' ' + f(x)).join(', ')}`);
    console.log(`    plain text area given the same text: median ${f(r.plain[0])} ms, p95 ${f(r.plain[1])} ms`);
    // The in-page vaults replace the one read from disk, so they come last.
    const m = await page.evaluate(`(${noteviewMeasure.toString()})({ count: ${COUNT} })`);
    for (const line of noteviewLines('Chromium through the test host', m, require('node:fs').readFileSync('/proc/loadavg', 'utf8').trim())) console.log(line);
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
