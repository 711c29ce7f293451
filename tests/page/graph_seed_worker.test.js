'use strict';
// The seed of a large force layout in a worker, in node: the worker's own script runs in a context
// of its own behind a stand-in Worker whose messages the test delivers, so the order of the page's
// events and the worker's pictures is the test's to choose.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { plain } = require('./harness.js');
const { graphPage, live, linkedVault, run } = require('./graph_fixtures.js');

const APP = path.join(__dirname, '..', '..', 'page', 'app');

// A Worker for the page context: the worker's script in a context of its own; what it posts waits
// in `inbox` until deliver() hands it to the page, as a copy. `fail` makes the script fail to load.
function withWorkers(ctx, { fail = false, postMs = 0 } = {}) {
  const made = [];
  ctx.Worker = function (url) {
    const page = this;
    const me = { url, terminated: false, inbox: [], sent: 0, page };
    made.push(me);
    const wctx = vm.createContext({ console, Math, setTimeout, clearTimeout });
    vm.runInContext('var self = globalThis;', wctx);
    wctx.importScripts = (...names) => {
      for (const n of names) vm.runInContext(fs.readFileSync(path.join(APP, n), 'utf8'), wctx, { filename: n });
    };
    // The page's stand-in for the text measure is no concern of the worker: it only gets footprints.
    wctx.postMessage = (m) => { if (!me.terminated) me.inbox.push(structuredClone(m)); };
    page.terminate = () => { me.terminated = true; me.inbox.length = 0; };
    page.postMessage = (m) => {
      me.sent++;
      if (fail) {
        me.inbox.push({ error: true });
        return;
      }
      vm.runInContext(fs.readFileSync(path.join(APP, path.basename(url)), 'utf8'), wctx, { filename: url });
      vm.runInContext('SEED_POST_MS = ' + postMs, wctx);
      wctx.onmessage({ data: structuredClone(m) });
    };
    me.deliver = (k = 1) => {
      for (let i = 0; i < k && me.inbox.length && !me.terminated; i++) {
        const m = me.inbox.shift();
        if (m.error) page.onerror({ message: 'failed to load', preventDefault() {} });
        else page.onmessage({ data: m });
      }
    };
  };
  return made;
}

// The build's own task ends: the seed's state is made at a later turn of the loop.
const nextTask = () => new Promise((r) => setTimeout(r, 0));
const positions = (ctx) => plain(run(ctx, 'Array.from(nodes.values(), (n) => [n.id, n.x, n.y])'));
const live_ = (made) => made.filter((w) => !w.terminated);

function seededPage(n = 300) {
  const ctx = graphPage();
  linkedVault(ctx, n);
  for (let i = 0; i < 12; i++) live(ctx, 'o' + i, 'Orphan ' + i, { folder: 'f' + (i % 3) });
  run(ctx, 'graphLayout = "force"; GRAPH_SEED_SLICE_MIN = 200; document.getElementById("graph-ov").classList.add("open")');
  return ctx;
}

// Runs the seed on the page, slice by slice, to its end.
async function seedOnPage(ctx) {
  await nextTask();
  let k = 0;
  while (run(ctx, 'graphSeedBusy()')) { run(ctx, 'graphSeedStep(5)'); assert.ok(++k < 1e5); }
}

// Hands over the worker's pictures one at a time, the loop taking each in, to the seed's end.
async function seedInWorker(ctx, made, each = () => {}) {
  await nextTask();
  let k = 0;
  while (run(ctx, 'graphSeedBusy()')) {
    const w = live_(made)[0];
    if (w) w.deliver();
    run(ctx, 'graphSeedStep(5)');
    each(k);
    assert.ok(++k < 1e4);
  }
  return k;
}

test('the worker and the page lay a seeded graph out at exactly the same positions, folders and orphans too', async () => {
  for (const [folders, orphans] of [[false, false], [true, true]]) {
    const flags = `groupByFolder = ${folders}; showOrphans = ${orphans};`;
    const onPage = seededPage();
    run(onPage, flags + 'graphSeedWorkerOn = false; __seed = 1; buildGraph()');
    await seedOnPage(onPage);
    const want = positions(onPage);

    const ctx = seededPage();
    const made = withWorkers(ctx);
    run(ctx, flags + '__seed = 1; buildGraph()');
    assert.equal(made.length, 0, 'the build itself only puts the notes on the ring');
    assert.equal(run(ctx, 'graphSeedStep(5)'), false, 'a turn in the build\'s own task does nothing');
    assert.equal(made.length, 0);
    await nextTask();
    assert.equal(run(ctx, 'graphSeedStep(5)'), false, 'the first turn after it makes the seed\'s state and starts its worker');
    assert.equal(made.length, 1, 'one worker');
    assert.equal(made[0].url, 'app/graph_seed_worker.js');
    assert.ok(made[0].inbox.length > 2, 'pictures are sent as the layout forms');
    // Pictures as it forms: the count tells how far, the live step waits.
    run(ctx, 'graphSeedStep(5)');
    assert.equal(run(ctx, 'graphSeedStep(5)'), false, 'nothing new: nothing moved');
    made[0].deliver();
    assert.equal(run(ctx, 'graphSeedStep(5)'), true);
    assert.match(run(ctx, 'document.getElementById("graph-node-count").textContent'), /^\d+ nodes · laying out \d+%$/);
    assert.equal(run(ctx, 'physicsTick()'), false);
    const mid = positions(ctx);
    assert.notDeepEqual(mid, want);
    await seedInWorker(ctx, made);
    assert.deepEqual(positions(ctx), want, `folders ${folders}, orphans ${orphans}`);
    assert.equal(live_(made).length, 0, 'the finished worker is ended');
    assert.deepEqual(plain(run(ctx, '[alpha, asleep, simState.get("n5").x === nodes.get("n5").x]')), [1, false, true]);
    assert.equal(run(ctx, 'document.getElementById("graph-node-count").textContent'), run(ctx, '_noteNodes().length') + ' nodes');
  }
});

test('closing the graph ends the worker; opening it again goes on from there to the same layout', async () => {
  const onPage = seededPage();
  run(onPage, 'graphSeedWorkerOn = false; __seed = 1; buildGraph()');
  await seedOnPage(onPage);
  const want = positions(onPage);

  const ctx = seededPage();
  const made = withWorkers(ctx);
  run(ctx, '__seed = 1; buildGraph()');
  await nextTask();
  run(ctx, 'graphSeedStep(5)');
  made[0].deliver(3);
  run(ctx, 'graphSeedStep(5)');
  const at = plain(run(ctx, '[_graphSeedJob.it, _graphSeedJob.pass]'));
  assert.ok(at[0] > 0 && at[0] < 200, String(at));
  run(ctx, 'closeGraph()');
  assert.equal(live_(made).length, 0, 'no worker runs behind a closed graph');
  assert.equal(run(ctx, 'graphSeedBusy()'), true);
  run(ctx, 'loop()');
  assert.equal(made.length, 1, 'closed: the loop does not run, no worker starts');
  // Reopened: the next turn starts a worker from the last picture, not from the ring.
  run(ctx, 'document.getElementById("graph-ov").classList.add("open"); buildGraph()');
  assert.equal(made.length, 1, 'every note is placed: the rebuild starts no seed of its own');
  run(ctx, 'graphSeedStep(5)');
  assert.equal(made.length, 2);
  await seedInWorker(ctx, made);
  assert.deepEqual(positions(ctx), want);
  assert.equal(live_(made).length, 0);
});

test('during a seed in a worker: filters, views and drags neither stop it nor leave a worker behind', async () => {
  const ctx = seededPage();
  const made = withWorkers(ctx);
  run(ctx, '__seed = 1; buildGraph()');
  await nextTask();
  run(ctx, 'graphSeedStep(5)');
  made[0].deliver(2);
  run(ctx, 'graphSeedStep(5)');
  // A type filter and a switch to the hex view and back rebuild; the seed goes on in its worker.
  run(ctx, 'typeFilter = "journal"; buildGraph(); typeFilter = ""; buildGraph()');
  run(ctx, 'graphLayout = "hex"; buildGraph()');
  const hex = positions(ctx);
  made[0].deliver();
  assert.equal(run(ctx, 'graphSeedStep(5)'), false, 'the hex view is not moved by the seed');
  assert.deepEqual(positions(ctx), hex);
  run(ctx, 'graphLayout = "force"; buildGraph()');
  assert.equal(made.length, 1);
  // A node held by the mouse stays under it while pictures arrive.
  run(ctx, 'dragNode = nodes.get("n3"); dragStarted = true; graphMoveNode(dragNode, 12345, 678)');
  made[0].deliver();
  run(ctx, 'graphSeedStep(5)');
  assert.deepEqual(plain(run(ctx, '[nodes.get("n3").x, nodes.get("n3").y]')), [12345, 678]);
  run(ctx, '_graphForgetMouse()');
  // A note gone from the vault while pictures arrive is not placed again.
  assert.equal(run(ctx, 'simState.has("n7")'), true);
  run(ctx, 'delete notes.n7; simState.delete("n7")');
  made[0].deliver();
  run(ctx, 'graphSeedStep(5)');
  assert.equal(run(ctx, 'simState.has("n7")'), false, 'a note gone from the vault is placed again');
  // Showing the orphans adds notes the seed never placed: a new seed, the old worker ended.
  run(ctx, 'setShowOrphans(true)');
  await nextTask();
  run(ctx, 'graphSeedStep(5)');
  assert.equal(made.length, 2);
  assert.equal(made[0].terminated, true);
  assert.equal(live_(made).length, 1);
  await seedInWorker(ctx, made);
  assert.equal(live_(made).length, 0);
  const pts = plain(run(ctx, 'Array.from(nodes.values(), (n) => [n.x, n.y])'));
  assert.ok(pts.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y)));
  assert.equal(run(ctx, 'physicsTick()'), true, 'then the live step runs');
});

test('a worker that cannot start or fails: the page lays it out in slices to the same positions', async () => {
  const onPage = seededPage();
  run(onPage, 'graphSeedWorkerOn = false; __seed = 1; buildGraph()');
  await seedOnPage(onPage);
  const want = positions(onPage);
  // The constructor throws; the script fails to load; the worker fails part way.
  const cases = {
    throws: (ctx) => { ctx.Worker = function () { throw new Error('no workers here'); }; return []; },
    fails: (ctx) => withWorkers(ctx, { fail: true }),
    partWay: (ctx) => withWorkers(ctx),
  };
  for (const [name, setup] of Object.entries(cases)) {
    const ctx = seededPage();
    const made = setup(ctx);
    run(ctx, '__seed = 1; buildGraph()');
  await nextTask();
  run(ctx, 'graphSeedStep(5)');
    if (name === 'fails') made[0].deliver();
    if (name === 'partWay') {
      made[0].deliver(2);
      run(ctx, 'graphSeedStep(5)');
      made[0].page.onerror({ message: 'out of memory', preventDefault() {} });
      assert.equal(made[0].terminated, true, name);
    }
    await seedOnPage(ctx);
    assert.deepEqual(positions(ctx), want, name);
    assert.equal(live_(made).length, 0, name);
  }
});
