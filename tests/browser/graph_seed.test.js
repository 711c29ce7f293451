// The force layout of many notes through the test host in Chromium: the seed runs in a real
// worker (the page itself runs none of its iterations), ends at exactly the positions the page's
// own slices give, and closing the graph ends the worker, reopening going on to the same layout.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./harness');

const COUNT = 1500;

// A vault of linked notes in memory, the graph open with its own loop stopped (the test turns
// the seed's steps itself, so nothing moves the picture after the seed), and every worker the
// page starts recorded.
async function graphPage(t) {
  const env = await openPage({ fixtures: false });
  t.after(() => env.close());
  const { page } = env;
  await page.setViewportSize({ width: 1280, height: 788 });
  await page.evaluate(async (count) => {
    await _booted;
    const Real = Worker;
    window.__workers = [];
    window.Worker = function (url) {
      const w = new Real(url), rec = { url: String(url), ended: false };
      __workers.push(rec);
      const end = w.terminate.bind(w);
      w.terminate = () => { rec.ended = true; end(); };
      return w;
    };
    window.__iterationsOnPage = 0;
    const step = _seedIterationStep;
    window._seedIterationStep = function () { __iterationsOnPage++; return step.apply(this, arguments); };
    notes = Object.create(null);
    for (let i = 0; i < count; i++) {
      const body = 'See [[Note ' + ((i * 7 + 3) % count) + ']] and [[Note ' + ((i * 13 + 1) % count) + ']]' + (i % 3 ? '' : ' [[Note 0]]');
      notes['n' + i] = { id: 'n' + i, title: 'Note ' + i, body, tags: [], type: ['note', 'article', 'journal'][i % 3], tplId: null,
        fields: [], images: [], audios: [], rels: [], folder: 'F' + (i % 5), status: '', comments: [], wordTarget: 0, pdfData: null,
        createdAt: 1, updatedAt: 1 };
    }
    active = null;
    modelChanged();
    window.__reseed = () => { let s = 7; Math.random = () => { s = (s * 16807) % 2147483647; return (s - 1) / 2147483646; }; };
    window.__positions = () => Array.from(nodes.values(), (n) => [n.id, n.x, n.y]);
    // Turns the seed's steps as the loop would, without the live step after it.
    window.__seedToEnd = async () => {
      while (graphSeedBusy()) { graphSeedStep(30); await new Promise((r) => setTimeout(r, 4)); }
      return __positions();
    };
  }, COUNT);
  await page.click('#btn-graph');
  await page.waitForFunction(() => _gInited && _gRaf);
  await page.evaluate(() => { cancelAnimationFrame(_gRaf); _gRaf = 0; _gPieces = null; });
  return env;
}

const startSeed = (page, inWorker) => page.evaluate((w) => {
  graphSeedWorkerOn = w;
  graphLayout = 'force';
  simState = new Map();
  __reseed();
  buildGraph();
}, inWorker);

test('the seed in a worker ends where the page\'s own slices end; the page runs none of it', async (t) => {
  const { page, errors } = await graphPage(t);
  await startSeed(page, true);
  const inWorker = await page.evaluate(() => __seedToEnd());
  const ran = await page.evaluate(() => ({ workers: __workers, onPage: __iterationsOnPage, count: document.getElementById('graph-node-count').textContent }));
  assert.deepEqual(ran.workers, [{ url: 'app/graph_seed_worker.js', ended: true }], 'one worker, ended once done');
  assert.equal(ran.onPage, 0, 'no iteration ran on the page');
  assert.equal(ran.count, COUNT + ' nodes');

  await startSeed(page, false);
  const onPage = await page.evaluate(() => __seedToEnd());
  assert.ok(await page.evaluate(() => __iterationsOnPage) >= 200);
  assert.equal(await page.evaluate(() => __workers.length), 1, 'the page\'s own run started no worker');
  assert.equal(inWorker.length, COUNT);
  assert.deepEqual(inWorker, onPage);
  assert.ok(inWorker.every(([, x, y]) => Number.isFinite(x) && Number.isFinite(y)));
  assert.deepEqual(errors, []);
});

test('closing the graph during a seed ends its worker; reopening goes on to the same layout', async (t) => {
  const { page, errors } = await graphPage(t);
  await startSeed(page, true);
  const want = await page.evaluate(() => __seedToEnd());

  await startSeed(page, true);
  // The first pictures arrive and are drawn; then the close button.
  await page.waitForFunction(() => { graphSeedStep(30); return _graphSeedJob && _graphSeedJob.it > 20; });
  const part = await page.evaluate(() => __positions());
  assert.notDeepEqual(part, want);
  await page.click('#graph-close');
  const closed = await page.evaluate(() => ({ workers: __workers.map((w) => w.ended), running: !!_graphSeedJob.worker, busy: graphSeedBusy(), it: _graphSeedJob.it }));
  assert.deepEqual(closed.workers, [true, true], 'no worker runs behind the closed graph');
  assert.equal(closed.running, false);
  assert.equal(closed.busy, true, 'the seed waits where it got to');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => _graphSeedJob.it), closed.it, 'and nothing works on it meanwhile');

  await page.click('#btn-graph');
  await page.waitForFunction(() => _gRaf);
  await page.evaluate(() => { cancelAnimationFrame(_gRaf); _gRaf = 0; _gPieces = null; });
  const again = await page.evaluate(() => __seedToEnd());
  assert.deepEqual(again, want);
  assert.deepEqual(await page.evaluate(() => __workers.map((w) => w.ended)), [true, true, true]);
  assert.equal(await page.evaluate(() => __iterationsOnPage), 0);
  assert.deepEqual(errors, []);
});
