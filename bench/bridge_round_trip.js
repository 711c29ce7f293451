// Prints the time of one bridge round trip in Chromium against tovalmere-test-host:
// core.invoke('test_echo') through fetch and the host's main thread, and back. Asserts nothing.
//   node bench/bridge_round_trip.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const { openPage } = require('../tests/browser/harness');

async function main() {
  const env = await openPage();
  try {
    const figures = await env.page.evaluate(async () => {
      const { core } = window.__TOVALMERE__;
      for (let i = 0; i < 50; i++) await core.invoke('test_echo', { value: 'warm' });
      const times = [];
      for (let i = 0; i < 500; i++) {
        const t0 = performance.now();
        await core.invoke('test_echo', { value: 'Notes/Some note.md' });
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      const t0 = performance.now();
      await Promise.all(Array.from({ length: 200 }, (_, i) => core.invoke('test_echo', { value: String(i) })));
      const concurrent = performance.now() - t0;
      return {
        median: times[times.length >> 1],
        p90: times[Math.floor(times.length * 0.9)],
        mean: times.reduce((a, b) => a + b, 0) / times.length,
        concurrent,
      };
    });
    console.log(`one round trip (sequential, 500 calls): median ${figures.median.toFixed(3)} ms, ` +
      `mean ${figures.mean.toFixed(3)} ms, p90 ${figures.p90.toFixed(3)} ms`);
    console.log(`200 concurrent calls: ${figures.concurrent.toFixed(1)} ms in all`);
  } finally {
    await env.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
