// Prints the graph's figures in Chromium against tovalmere-test-host, for vaults of 1,000, 2,000
// and 10,000 notes on a 1280 × 740 canvas in the fitted hex view: builds, the live step, full
// redraws, panning and settling frames, and the right-hand panel with its local graph, each beside
// its floor measured in the same page (F_scan, F_pass, F_draw, F_blit). Medians and p95 after a
// warm-up, and the machine's load average. Asserts nothing.
// The seed's figures: its working time beside 200 × F_pass, and the page's longest answer (the
// longest gap of a 5 ms timer) while it runs, in a worker and on the page.
//   node bench/graph_bench.js [count ...]   (TOVALMERE_BUILD selects the build folder)
'use strict';

const os = require('node:os');
const { openPage } = require('../tests/browser/harness');
const { graphMeasure, graphRatios } = require('./support/graph_measure');

async function main() {
  const counts = process.argv.slice(2).map(Number).filter(Boolean);
  for (const count of counts.length ? counts : [1000, 2000, 10000]) {
    const env = await openPage({ fixtures: false });
    try {
      const { page } = env;
      // The canvas is the window less the overlay's head.
      await page.setViewportSize({ width: 1280, height: 788 });
      await page.evaluate(() => _booted);
      const loadBefore = os.loadavg()[0];
      const r = await page.evaluate(graphMeasure, { count, parts: ['seed', 'seedOnPage', 'build', 'tick', 'draw', 'pan', 'settle', 'right'] });
      r.loadavgBefore = +loadBefore.toFixed(2);
      console.log(JSON.stringify({ where: 'chromium', ...r, ratios: graphRatios(r), loadavg: os.loadavg().map((x) => +x.toFixed(2)) }, null, 1));
    } finally {
      await env.close();
    }
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
