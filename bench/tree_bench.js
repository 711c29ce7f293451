// Prints the relationship tree's figures in Chromium against tovalmere-test-host, for trees of
// 300 and 2,000 people (eight or more generations, in-laws, siblings, about 100 relationships of
// other kinds, one cycle), each beside its floor measured in the same page:
//   (a) floor: the markup renderTree made, assigned again to tree-svg, layout forced;
//   (b) renderTree plus the same forced layout (median of interleaved runs), with the share spent
//       in working out the layout and markup;
//   (c) a box dragged by 60, one render per animation frame, against a floor loop assigning two
//       captured markups alternately per frame: mean frame and frames per second.
// Prints the machine's load average. Asserts nothing.
//   node bench/tree_bench.js [count ...]   (TOVALMERE_BUILD selects the build folder; BENCH_PAGE_DIR,
//   a copy of page/ to serve in front of the build's own, measures another version)
'use strict';

const os = require('node:os');
const { openPage } = require('../tests/browser/harness');
const { treeFixture } = require('./support/tree_fixture');

// Runs in the page: builds the tree into the note store and measures.
async function measure({ people, runs }) {
  for (const p of people) {
    notes[p.id] = { id: p.id, title: p.title, type: 'character', body: '', tags: [], fields: [], rels: p.rels, folder: '', createdAt: 1, updatedAt: 1 };
  }
  const ids = people.map((p) => p.id);
  const root = ids[0];
  openTree(root);
  const svg = document.getElementById('tree-svg');
  const forceLayout = () => { void svg.getBoundingClientRect().width; void document.documentElement.offsetHeight; void svg.lastElementChild; };
  const median = (xs) => { const s = xs.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
  renderTree(); forceLayout();
  const markup = svg.innerHTML;
  const boxes = svg.querySelectorAll('.tree-node').length;

  const floor = [], full = [], layout = [];
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    svg.innerHTML = markup; forceLayout();
    floor.push(performance.now() - t);
    t = performance.now();
    renderTree(); forceLayout();
    full.push(performance.now() - t);
    t = performance.now();
    treeLayout();
    layout.push(performance.now() - t);
  }

  // Drag: the deepest box on the first row's right, moved one unit per frame.
  const id = ids[ids.length - 2];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const loop = async (step) => {
    await frame();
    const t = performance.now();
    for (let i = 1; i <= 60; i++) { step(i); forceLayout(); await frame(); }
    return (performance.now() - t) / 60;
  };
  const base = nodeDragOffsets[id] ? { ...nodeDragOffsets[id] } : { dx: 0, dy: 0 };
  nodeDragOffsets[id] = { dx: base.dx + 1, dy: base.dy };
  renderTree();
  const markup2 = svg.innerHTML;
  const floorFrame = await loop((i) => { svg.innerHTML = i % 2 ? markup : markup2; });
  const dragFrame = await loop((i) => { nodeDragOffsets[id] = { dx: base.dx + i, dy: base.dy }; renderTree(); });
  return {
    people: ids.length, boxes, markupChars: markup.length,
    floorMs: +median(floor).toFixed(2), renderMs: +median(full).toFixed(2), layoutAndMarkupMs: +median(layout).toFixed(2),
    layoutShare: +(median(layout) / median(full)).toFixed(3), renderOverFloor: +(median(full) / median(floor)).toFixed(3),
    dragFrameMs: +dragFrame.toFixed(2), floorFrameMs: +floorFrame.toFixed(2), dragOverFloor: +(dragFrame / floorFrame).toFixed(3),
    dragFps: +(1000 / dragFrame).toFixed(1), floorFps: +(1000 / floorFrame).toFixed(1), goal: 'render and drag frame each <= 1.5x their floor',
  };
}

async function main() {
  const counts = process.argv.slice(2).map(Number).filter(Boolean);
  for (const count of counts.length ? counts : [300, 2000]) {
    const env = await openPage({ fixtures: process.env.BENCH_PAGE_DIR || false });
    try {
      const { page } = env;
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.evaluate(() => _booted);
      const fixture = treeFixture(count);
      const r = await page.evaluate(measure, { people: fixture.people, runs: 9 });
      console.log(JSON.stringify({ where: 'chromium', generations: fixture.generations, ...r, loadavg: os.loadavg().map((x) => +x.toFixed(2)) }, null, 1));
    } finally {
      await env.close();
    }
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
