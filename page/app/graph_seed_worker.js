// Runs the force layout's seed off the page's thread, so laying out thousands of notes never
// holds the page. The page sends the seed's state (positions, footprints, neighbours, anchors and
// how far it got); the worker runs the same iterations and overlap passes the page would and
// sends the positions back now and then as the picture forms, and once more when it is done.
importScripts('util.js', 'graph.js', 'graph_physics.js');

var SEED_POST_MS = 100; // working time between two pictures sent back

self.onmessage = function (e) {
  var m = e.data || {};
  var S = graphSeedStateFrom(m), it = m.it | 0, pass = m.pass | 0, t0 = graphNow(), last = t0;
  var iterMs = 0, overlapMs = 0;
  var post = function (done) {
    var X = Float64Array.from(S.X), Y = Float64Array.from(S.Y);
    self.postMessage({ seq: m.seq, it: it, pass: pass, done: done, X: X, Y: Y, workMs: graphNow() - t0,
      iterMs: iterMs, overlapMs: overlapMs }, [X.buffer, Y.buffer]);
    last = graphNow();
  };
  while (it < PHYS_ITERS) {
    var a = graphNow();
    seedIteration(S, it, graphPairs);
    it++;
    iterMs += graphNow() - a;
    if (graphNow() - last >= SEED_POST_MS) post(false);
  }
  while (pass < PHYS_OVERLAP_PASSES) {
    var b = graphNow(), found = seedOverlapPass(S);
    pass++;
    overlapMs += graphNow() - b;
    // No overlap left: the passes after it would find none either.
    if (!found) break;
    if (graphNow() - last >= SEED_POST_MS) post(false);
  }
  post(true);
};
