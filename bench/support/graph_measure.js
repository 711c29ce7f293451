// The graph benchmark's measuring code, run inside the page (Chromium through the test host, or
// the real window): builds a vault of `count` notes in memory, opens the graph, and returns
// medians and p95 of each figure next to its floor. Asserts nothing.
'use strict';

// Runs in the page. opts: {count, parts: ['build', 'tick', 'draw', 'pan', 'settle', 'right']}.
async function graphMeasure(opts) {
  const COUNT = opts.count;
  const parts = new Set(opts.parts || ['build', 'tick', 'draw', 'pan', 'settle', 'right']);
  const now = () => performance.now();
  const stats = (a) => {
    const s = a.slice().sort((x, y) => x - y);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { median: +q(0.5).toFixed(2), p95: +q(0.95).toFixed(2), n: s.length };
  };
  const time = (fn, warm, reps) => {
    for (let i = 0; i < warm; i++) fn(i);
    const out = [];
    for (let i = 0; i < reps; i++) { const t = now(); fn(i); out.push(now() - t); }
    return stats(out);
  };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  // Frame intervals while `each` runs once per frame.
  const frames = async (each, warm, reps) => {
    for (let i = 0; i < warm; i++) { each(i); await frame(); }
    const out = [];
    let last = await frame();
    for (let i = 0; i < reps; i++) { each(i); const t = await frame(); out.push(t - last); last = t; }
    return stats(out);
  };

  // The vault: bodies of about 1 KB with two wiki links, relationships on 5 %, 20 folders,
  // titles of about 20 characters, one hub that 1,000 notes link to.
  notes = Object.create(null);
  const kinds = ['ally', 'rival', 'mentor', 'friend', 'parent'];
  const pad = ' Ordinary words of a note body, kept to about a kilobyte in all.'.repeat(16);
  const title = (i) => ('Note number ' + i + ' of many').slice(0, 22);
  for (let i = 0; i < COUNT; i++) {
    const a = (i * 7 + 3) % COUNT, b = (i * 13 + 1) % COUNT;
    const to1 = i > 0 && i <= 1000 ? 0 : a;
    const body = 'Start [[' + title(to1) + ']] and [[' + title(b) + ']].' + pad;
    const rels = i % 20 === 7 ? [{ id: 'r' + i, kind: kinds[i % 5], toId: 'n' + ((i * 3 + 2) % COUNT) }] : [];
    notes['n' + i] = { id: 'n' + i, title: title(i), body, tags: [], type: ['note', 'article', 'journal', 'research', 'reference'][i % 5],
      tplId: null, fields: [], images: [], audios: [], rels, folder: 'F' + (i % 20), status: '', comments: [], wordTarget: 0,
      pdfData: null, createdAt: 1, updatedAt: 1 };
  }
  active = null;
  if (typeof modelChanged === 'function') modelChanged();
  const out = { count: COUNT };
  // The vault index reads every note once, as the page does when a vault loads (the panels, the
  // explorer and the graph all read it).
  if (typeof noteIndexSync === 'function') {
    const t = now();
    noteIndexSync();
    out.indexSync = +(now() - t).toFixed(2);
  }
  const bodies = Object.values(notes).map((n) => n.body);
  out.F_scan = time(() => { for (let i = 0; i < bodies.length; i++) links(bodies[i]); }, 1, 5);

  // Open the overlay the way the button does; the first build is timed on its own.
  graphLayout = 'hex';
  document.getElementById('graph-ov').classList.add('open');
  if (!_gInited) {
    const t = now();
    initGraph();
    out.firstOpen = +(now() - t).toFixed(2);
  }
  out.canvas = [_gW, _gH, _gDpr];
  // Build alone, as the first of a page whose vault index is current (the page keeps it for the
  // panels and the explorer): forget what the graph keeps between builds, the connections and its
  // own body scans; then once more with the label widths and footprints forgotten too.
  {
    _graphConn = null;
    _graphLinkCache = new Map();
    const t = now();
    buildGraph();
    out.firstBuild = +(now() - t).toFixed(2);
    _graphConn = null;
    _graphLinkCache = new Map();
    _graphWidths = new Map();
    _graphFpCache = new Map();
    const t2 = now();
    buildGraph();
    out.firstBuildUnmeasured = +(now() - t2).toFixed(2);
  }
  // The page's longest answer: gaps of a 5 ms timer, from the cold force build through settling.
  // The five longest gaps are kept too, for out.answerGaps.
  let longest = 0, lastTick = now(), probe = 0, gaps = [];
  const gap = (d) => { if (d > longest) longest = d; if (d > 30) { gaps.push(+d.toFixed(1)); gaps.sort((a, b) => b - a); gaps.length = Math.min(gaps.length, 5); } if (window.__spans && d > 80) { const t1 = now(), t0 = t1 - d; window.__long.push({ d: +d.toFixed(0), what: window.__spans.filter((x) => x[2] > t0 && x[1] < t1).map((x) => x[0] + ':' + (x[2] - x[1]).toFixed(0)).join(' ') }); } };
  const startProbe = () => { longest = 0; gaps = []; lastTick = now(); probe = setInterval(() => { const t = now(); gap(t - lastTick); lastTick = t; }, 5); };
  const stopProbe = () => { clearInterval(probe); const t = now(); gap(t - lastTick); (out.answerGaps = out.answerGaps || []).push(gaps); return +longest.toFixed(1); };
  // Waits while the page lays the seed out over frames (pages that seed at once never are).
  const seedDone = async () => { while (typeof graphSeedBusy === 'function' && graphSeedBusy()) await frame(); };
  // Stops the graph's loop, and a picture being drawn in pieces, which would start it again.
  const stopLoop = () => { cancelAnimationFrame(_gRaf); _gRaf = 0; if (typeof _gPieces !== 'undefined') _gPieces = null; };
  // Intervals between whole pictures put on the graph's canvas while the loop runs, `each` run at
  // every one (pages that draw a picture per frame call draw() once a frame).
  const pictures = (each, warm, reps) => new Promise((resolve) => {
    const name = typeof graphPictureShown === 'function' ? 'graphPictureShown' : 'draw';
    const real = window[name], at = [];
    window[name] = function () {
      const r = real.apply(this, arguments);
      at.push(now());
      each(at.length);
      if (at.length > warm + reps) {
        window[name] = real;
        resolve(stats(at.slice(warm).map((t, i, a) => (i ? t - a[i - 1] : null)).slice(1)));
      }
      return r;
    };
  });
  // With the 'spans' part: the page steps that ran inside each gap of the probe over 80 ms.
  let spansOn = false;
  const spans = () => {
    window.__spans = []; window.__long = window.__long || [];
    if (spansOn) return;
    spansOn = true;
    for (const k of ['physicsTick', 'graphSeedStep', '_drawEdges', '_drawDotGroups', '_drawGrid', 'graphPictureShown', '_dotGroups', 'buildGraph']) {
      const f = window[k];
      window[k] = function () { const t = now(); try { return f.apply(this, arguments); } finally { if (window.__spans) window.__spans.push([k, t, now()]); } };
    }
    const ctx = _gCtx, di = ctx.drawImage;
    ctx.drawImage = function () { const t = now(); try { return di.apply(this, arguments); } finally { if (window.__spans) window.__spans.push(['blit', t, now()]); } };
  };
  // The longest single call of each of the page's own steps while `fn` runs: where a long
  // answer comes from.
  const longestCalls = async (names, fn) => {
    const was = {}, most = {};
    for (const k of names) {
      if (typeof window[k] !== 'function') continue;
      const f = was[k] = window[k];
      most[k] = 0;
      window[k] = function () { const t = now(); try { return f.apply(this, arguments); } finally { most[k] = Math.max(most[k], now() - t); } };
    }
    try { await fn(); } finally { for (const k in was) window[k] = was[k]; }
    for (const k in most) most[k] = +most[k].toFixed(1);
    return most;
  };
  // The calls of each step while `fn` runs, their count and mean time.
  const callMeans = async (names, fn) => {
    const was = {}, sum = {}, n = {};
    for (const k of names) {
      if (typeof window[k] !== 'function') continue;
      const f = was[k] = window[k];
      sum[k] = 0; n[k] = 0;
      window[k] = function () { const t = now(); try { return f.apply(this, arguments); } finally { sum[k] += now() - t; n[k]++; } };
    }
    try { await fn(); } finally { for (const k in was) window[k] = was[k]; }
    const out = {};
    for (const k in sum) out[k] = { calls: n[k], meanMs: n[k] ? +(sum[k] / n[k]).toFixed(1) : 0 };
    return out;
  };
  // The seed from nothing, the way the overlay opens on a vault it has not placed yet: its own
  // working time (the page's part and the worker's, or the slices summed where the page runs it),
  // and the wall time until it is done; `onPage` keeps it off any worker.
  const seed = async (onPage) => {
    const r = {};
    graphLayout = 'force';
    simState = new Map();
    const hadWorker = typeof graphSeedWorkerOn === 'boolean';
    if (hadWorker) graphSeedWorkerOn = !onPage;
    if (parts.has('spans')) spans();
    startProbe();
    const t = now();
    let inBuild = 0;
    // The pictures shown while it forms: the longest wait for the next one.
    const shownName = typeof graphPictureShown === 'function' ? 'graphPictureShown' : 'draw';
    const shownReal = window[shownName];
    let shownLast = t, shownGap = 0, shownCount = 0;
    window[shownName] = function () { const x = now(); shownGap = Math.max(shownGap, x - shownLast); shownLast = x; shownCount++; return shownReal.apply(this, arguments); };
    r.longestCalls = await longestCalls(['buildGraph', 'graphSeedStep', 'draw', 'seedState'], async () => {
      r.drawParts = await callMeans(['draw', '_drawGrid', '_drawEdges', '_drawDotGroups', '_stampNode', 'drawNode'], async () => {
        buildGraph();
        inBuild = now() - t;
        startLoop();
        await seedDone();
      });
    });
    window[shownName] = shownReal;
    r.pictures = shownCount;
    r.longestPictureWait = +shownGap.toFixed(0);
    if (typeof _graphSeedStats === 'object' && _graphSeedStats) r.stats = _graphSeedStats;
    r.wall = +(now() - t).toFixed(1);
    r.build = +inBuild.toFixed(1);
    r.work = +(typeof _graphSeedWorkMs === 'number' && _graphSeedWorkMs > 0 ? _graphSeedWorkMs : inBuild).toFixed(1);
    r.longestAnswerMs = stopProbe();
    if (window.__long) { r.longGaps = window.__long; window.__long = []; }
    stopLoop();
    if (hadWorker) graphSeedWorkerOn = true;
    return r;
  };
  if (parts.has('seed')) {
    const r = await seed(false);
    out.seedWall = r.wall;
    out.seedWork = r.work;
    out.seedBuild = r.build;
    out.seedLongestCalls = r.longestCalls;
    out.seedDrawParts = r.drawParts;
    out.seedStats = r.stats;
    out.seedLongestAnswerMs = r.longestAnswerMs;
    out.seedPictures = r.pictures;
    out.seedLongestPictureWaitMs = r.longestPictureWait;
    if (r.longGaps) out.seedLongGaps = r.longGaps.slice(0, 12);
  }
  if (parts.has('seedOnPage') && typeof graphSeedWorkerOn === 'boolean') {
    const r = await seed(true);
    out.seedOnPageWall = r.wall;
    out.seedOnPageWork = r.work;
    out.seedOnPageLongestCalls = r.longestCalls;
    out.seedOnPageDrawParts = r.drawParts;
    out.seedOnPageLongestAnswerMs = r.longestAnswerMs;
  }
  if (parts.has('build')) {
    out.rebuildHex = time(() => buildGraph(), 1, 5);
    graphLayout = 'radial';
    out.rebuildRadial = time(() => buildGraph(), 1, 5);
    graphLayout = 'force';
    simState = new Map();
    const t = now();
    buildGraph();
    // A large seed goes on from the drawing loop.
    if (graphSeedBusy()) { startLoop(); await seedDone(); stopLoop(); }
    out.coldForce = +(now() - t).toFixed(2);
    out.rebuildForcePlaced = time(() => buildGraph(), 1, 5);
  } else if (!parts.has('seed')) {
    graphLayout = 'force';
    simState = new Map();
    buildGraph();
    if (graphSeedBusy()) { startLoop(); await seedDone(); stopLoop(); }
  }

  // F_pass: one plain Barnes–Hut repulsion pass, theta 0.7, the tree rebuilt, over these positions.
  const plainPass = (X, Y, N) => {
    let minx = Infinity, miny = Infinity, maxx = -Infinity, maxy = -Infinity;
    for (let i = 0; i < N; i++) { minx = Math.min(minx, X[i]); maxx = Math.max(maxx, X[i]); miny = Math.min(miny, Y[i]); maxy = Math.max(maxy, Y[i]); }
    const size = Math.max(maxx - minx, maxy - miny) + 1;
    const cap = 8 * N + 16;
    const kid = new Int32Array(cap * 4).fill(-1), m = new Float64Array(cap), mx = new Float64Array(cap), my = new Float64Array(cap);
    const cx = new Float64Array(cap), cy = new Float64Array(cap), hs = new Float64Array(cap), body = new Int32Array(cap).fill(-1);
    let n = 1; cx[0] = minx + size / 2; cy[0] = miny + size / 2; hs[0] = size / 2;
    const insert = (i) => {
      let c = 0, depth = 0;
      for (;;) {
        m[c] += 1; mx[c] += X[i]; my[c] += Y[i];
        if (kid[c * 4] === -1 && kid[c * 4 + 1] === -1 && kid[c * 4 + 2] === -1 && kid[c * 4 + 3] === -1) {
          if (body[c] === -1 && m[c] === 1) { body[c] = i; return; }
          if (depth > 40) return;
          const old = body[c]; body[c] = -1;
          if (old >= 0) { m[c] -= 1; mx[c] -= X[old]; my[c] -= Y[old]; pushDown(c, old, depth); }
        }
        const q = (X[i] >= cx[c] ? 1 : 0) + (Y[i] >= cy[c] ? 2 : 0);
        if (kid[c * 4 + q] === -1) { kid[c * 4 + q] = n; const h = hs[c] / 2; cx[n] = cx[c] + (q & 1 ? h : -h); cy[n] = cy[c] + (q & 2 ? h : -h); hs[n] = h; n++; }
        c = kid[c * 4 + q]; depth++;
      }
    };
    const pushDown = (c, i, depth) => {
      m[c] += 1; mx[c] += X[i]; my[c] += Y[i];
      const q = (X[i] >= cx[c] ? 1 : 0) + (Y[i] >= cy[c] ? 2 : 0);
      if (kid[c * 4 + q] === -1) { kid[c * 4 + q] = n; const h = hs[c] / 2; cx[n] = cx[c] + (q & 1 ? h : -h); cy[n] = cy[c] + (q & 2 ? h : -h); hs[n] = h; n++; }
      const k = kid[c * 4 + q]; m[k] += 1; mx[k] += X[i]; my[k] += Y[i]; body[k] = i;
    };
    for (let i = 0; i < N; i++) insert(i);
    const FX = new Float64Array(N), FY = new Float64Array(N), stack = new Int32Array(64 * 4 + 64);
    for (let i = 0; i < N; i++) {
      let sp = 0, fx = 0, fy = 0; stack[sp++] = 0;
      while (sp) {
        const c = stack[--sp];
        if (m[c] === 0) continue;
        const dx = X[i] - mx[c] / m[c], dy = Y[i] - my[c] / m[c], d2 = dx * dx + dy * dy + 0.01;
        const leaf = kid[c * 4] === -1 && kid[c * 4 + 1] === -1 && kid[c * 4 + 2] === -1 && kid[c * 4 + 3] === -1;
        if (leaf || (2 * hs[c]) * (2 * hs[c]) < 0.49 * d2) {
          if (leaf && body[c] === i) continue;
          const f = 2500 * m[c] / (d2 * Math.sqrt(d2)); fx += dx * f; fy += dy * f;
        } else for (let q = 0; q < 4; q++) if (kid[c * 4 + q] !== -1) stack[sp++] = kid[c * 4 + q];
      }
      FX[i] = fx; FY[i] = fy;
    }
    return FX;
  };
  const notePos = () => {
    const list = Array.from(nodes.values()).filter((nd) => !nd.isOverflow);
    const X = new Float64Array(list.length), Y = new Float64Array(list.length);
    list.forEach((nd, i) => { X[i] = nd.x; Y[i] = nd.y; });
    return [X, Y, list.length];
  };
  {
    const [X, Y, N] = notePos();
    out.F_pass = time(() => plainPass(X, Y, N), 2, 7);
  }
  if (parts.has('seedPhases') && typeof seedState === 'function') {
    // Where the seed's time goes, on the page in one go: its 200 iterations (the tree builds
    // among them) and its overlap passes, beside F_pass over the seed's own positions part way
    // and at the end.
    const list = Array.from(nodes.values()).filter((nd) => !nd.isOverflow).map((nd) => notes[nd.id]);
    const lc = new Map(list.map((n) => [n.id, graphLinkCount(n.id)]));
    const S = seedState(list, lc), ph = { iterations: 0, trees: 0, overlapPasses: [], F_passMid: null, F_passEnd: null };
    const tree = _bhTree;
    window._bhTree = function () { const t = now(); try { return tree.apply(this, arguments); } finally { ph.trees += now() - t; } };
    try {
      for (let it = 0; it < 200; it++) {
        const t = now();
        seedIteration(S, it, graphPairs);
        ph.iterations += now() - t;
        if (it === 99) ph.F_passMid = time(() => plainPass(S.X, S.Y, S.N), 1, 5);
      }
    } finally { window._bhTree = tree; }
    for (let p = 0; p < 30; p++) {
      const t = now(), found = seedOverlapPass(S);
      ph.overlapPasses.push(+(now() - t).toFixed(1));
      if (!found) break;
    }
    ph.F_passEnd = time(() => plainPass(S.X, S.Y, S.N), 1, 5);
    ph.iterations = +ph.iterations.toFixed(1);
    ph.trees = +ph.trees.toFixed(1);
    ph.overlap = +ph.overlapPasses.reduce((a, b) => a + b, 0).toFixed(1);
    ph.perIteration = +(ph.iterations / 200).toFixed(2);
    out.seedPhases = ph;
  }
  if (parts.has('tick')) {
    // The live step while settling, from the seeded picture at full temperature.
    const snap = Array.from(nodes.values(), (nd) => [nd, nd.x, nd.y]);
    const sim = Array.from(simState, ([k, v]) => [k, Object.assign({}, v)]);
    const reset = () => { snap.forEach(([nd, x, y]) => { nd.x = x; nd.y = y; }); simState = new Map(sim.map(([k, v]) => [k, Object.assign({}, v)])); physicsWake(1); };
    reset();
    out.physicsTick = time(() => physicsTick(), 3, 15);
    reset();
  }

  // Back to the fitted hex view for drawing.
  graphLayout = 'hex';
  panX = 0; panY = 0; zoom = 1; selId = null;
  buildGraph();
  out.zoom = +zoom.toFixed(3);
  const ctx = _gCtx, W = _gW, H = _gH;
  const floorDraw = () => {
    ctx.setTransform(_gDpr, 0, 0, _gDpr, 0, 0);
    ctx.clearRect(0, 0, W, H);
    ctx.translate(panX, panY); ctx.scale(zoom, zoom);
    nodes.forEach((nd) => { ctx.beginPath(); ctx.arc(nd.x, nd.y, nd.r, 0, 2 * Math.PI); ctx.fillStyle = nd.col; ctx.fill(); });
    ctx.beginPath();
    for (const e of edges) { const a = nodes.get(e.a), b = nodes.get(e.b); ctx.moveTo(a.x, a.y); ctx.lineTo(b.x, b.y); }
    ctx.strokeStyle = 'rgba(107,79,24,0.7)'; ctx.lineWidth = 1; ctx.stroke();
    ctx.font = "12px 'Source Serif 4', Georgia, serif"; ctx.fillStyle = '#fff'; ctx.textAlign = 'center';
    nodes.forEach((nd) => ctx.fillText(nd.title, nd.x, nd.y));
  };
  // The settling floor's drawing: the same circles and lines, one path per colour, no labels.
  const batchedDraw = () => {
    ctx.setTransform(_gDpr, 0, 0, _gDpr, 0, 0);
    ctx.clearRect(0, 0, W, H);
    ctx.translate(panX, panY); ctx.scale(zoom, zoom);
    ctx.beginPath();
    for (const e of edges) { const a = nodes.get(e.a), b = nodes.get(e.b); ctx.moveTo(a.x, a.y); ctx.lineTo(b.x, b.y); }
    ctx.strokeStyle = 'rgba(107,79,24,0.7)'; ctx.lineWidth = 1; ctx.stroke();
    const byCol = new Map();
    nodes.forEach((nd) => { if (!byCol.has(nd.col)) byCol.set(nd.col, []); byCol.get(nd.col).push(nd); });
    byCol.forEach((list, col) => {
      ctx.beginPath();
      for (const nd of list) { ctx.moveTo(nd.x + nd.r, nd.y); ctx.arc(nd.x, nd.y, nd.r, 0, 2 * Math.PI); }
      ctx.fillStyle = col; ctx.fill();
    });
  };
  const readBack = () => ctx.getImageData(0, 0, 1, 1);
  out.F_draw = time(() => { floorDraw(); readBack(); }, 2, 7);
  if (parts.has('draw')) {
    out.drawNoSelection = time(() => { selId = null; draw(); readBack(); }, 2, 7);
    out.drawHubSelected = time(() => { selId = 'n0'; draw(); readBack(); }, 2, 7);
    selId = null;
  }
  const blitSrc = document.createElement('canvas');
  blitSrc.width = _gCanvas.width; blitSrc.height = _gCanvas.height;
  blitSrc.getContext('2d').fillRect(0, 0, 10, 10);
  out.F_blit = time(() => { ctx.setTransform(1, 0, 0, 1, 0, 0); ctx.drawImage(blitSrc, 0, 0); readBack(); }, 2, 9);
  out.emptyFrame = await frames(() => {}, 5, 60);
  if (parts.has('pan')) {
    // Panning a calm graph the way the mouse does, from a press on empty space: each frame moves
    // the view by a pixel; then a fast pan of 24 px a frame in one direction.
    startLoop();
    const cv = _gCanvas, rect = cv.getBoundingClientRect();
    const mouse = (type, x, y) => cv.dispatchEvent(new MouseEvent(type, { clientX: rect.left + x, clientY: rect.top + y, bubbles: true }));
    out.panFromEmptySpace = !hitTest(canvasMouse({ clientX: rect.left + 4, clientY: rect.top + 4 }));
    mouse('mousedown', 4, 4);
    out.panFrame = await frames((i) => mouse('mousemove', 4 + (i % 2), 4), 5, 40);
    out.panFastFrame = await frames((i) => mouse('mousemove', 4 + 24 * (i + 1), 4), 0, 40);
    mouse('mouseup', 4 + 24 * 40, 4);
    await frame();
    stopLoop();
    out.blitFrame = await frames(() => { ctx.setTransform(1, 0, 0, 1, 0, 0); ctx.drawImage(blitSrc, 0, 0); }, 5, 40);
  }
  if (parts.has('settle')) {
    // Settling: tick and draw each frame, beside a loop of F_pass plus the batched drawing of
    // the same circles and lines each frame.
    graphLayout = 'force';
    buildGraph();
    if (graphSeedBusy()) { startLoop(); await seedDone(); stopLoop(); }
    physicsWake(1);
    if (parts.has('seed')) startProbe();
    if (parts.has('spans')) spans();
    // The tasks the loop chains between pictures (pieces of the drawing and of the live step).
    const chain = typeof _nextPiece === 'function' ? _nextPiece : null;
    let chained = 0;
    if (chain) _nextPiece = function (fn) { chained++; return chain(fn); };
    startLoop();
    out.settleFrame = await pictures(() => { physicsWake(); }, 3, 30);
    if (chain) { _nextPiece = chain; out.settleTasksPerPicture = +(chained / 34).toFixed(1); }
    // The deferred raster the drawing has learnt to count, ms per device pixel (0 where the
    // engine rasterises as it draws).
    if (typeof _gRasterRate === 'number') out.rasterMsPerPx = +_gRasterRate.toExponential(2);
    if (parts.has('seed')) {
      out.settleLongestAnswerMs = stopProbe();
      if (window.__long) { out.longGaps = window.__long.slice(0, 12); window.__spans = null; }
      out.longestAnswerMs = Math.max(out.seedLongestAnswerMs, out.settleLongestAnswerMs);
    }
    const [X, Y, N] = notePos();
    stopLoop();
    out.floorFrame = await frames(() => { plainPass(X, Y, N); batchedDraw(); }, 3, 30);
    graphLayout = 'hex';
    buildGraph();
  }
  document.getElementById('graph-ov').classList.remove('open');
  if (parts.has('right')) {
    // The right-hand panel with and without the local graph, the vault's index current.
    //   Opening a note (the goal): two notes of twelve neighbours each, eight and six of them
    //   outbound, opened in turn; every neighbour, label and colour differs between the two.
    //   Opening one of another count: the same, between ten neighbours drawn and seven.
    //   Drawn again: the hub's panel redrawn as after a save elsewhere (nothing changed).
    const extra = (id, t, body) => {
      notes[id] = Object.assign({}, notes.n1, { id, title: t, body: body + pad, rels: [], folder: 'F0', type: 'note' });
    };
    const linksTo = (from, k) => Array.from({ length: k }, (_, j) => '[[' + title(from + j) + ']]').join(' ');
    extra('lgA', 'Opening case A', 'Links ' + linksTo(100, 8) + '.');
    extra('lgB', 'Opening case B', 'Links ' + linksTo(200, 6) + '.');
    extra('lgC', 'Opening case C', 'Links ' + linksTo(300, 7) + '.');
    for (let j = 1; j <= 6; j++) extra('lgI' + j, 'Opening inbound ' + j, (j <= 4 ? '[[Opening case A]] ' : '') + '[[Opening case B]].');
    modelChanged();
    if (typeof noteIndexSync === 'function') noteIndexSync();
    const real = drawLocalGraph, none = function () {};
    const cases = {
      Open: (i) => { active = i % 2 ? 'lgA' : 'lgB'; drawRight(); },
      OpenOtherCount: (i) => { active = i % 2 ? 'lgA' : 'lgC'; drawRight(); },
      Again: () => { active = 'n0'; drawRight(); },
    };
    // With and without in turn, ten calls each (the clock's steps can be 0.1 ms), so the
    // machine's load falls on both alike; each sample is the mean of its ten calls.
    const block = (fn) => { const t = now(); for (let k = 0; k < 10; k++) fn(k); return (now() - t) / 10; };
    for (const [name, fn] of Object.entries(cases)) {
      const w = [], wo = [];
      for (let i = 0; i < 44; i++) {
        const dt = block(fn);
        drawLocalGraph = none;
        const dt2 = block(fn);
        drawLocalGraph = real;
        if (i >= 4) { w.push(dt); wo.push(dt2); }
      }
      out['drawRight' + name + 'With'] = stats(w);
      out['drawRight' + name + 'Without'] = stats(wo);
    }
  }
  return out;
}

// Ratios of the figures to their floors, for the report.
function graphRatios(r) {
  const q = (a, b) => (a && b ? +(a.median / b.median).toFixed(2) : null);
  return {
    // The seed's floor is its 200 repulsion passes alone.
    'coldForce / (200 × F_pass)': r.coldForce && r.F_pass ? +(r.coldForce / (200 * r.F_pass.median)).toFixed(2) : null,
    'seed work / (200 × F_pass)': r.seedWork && r.F_pass ? +(r.seedWork / (200 * r.F_pass.median)).toFixed(2) : null,
    'seed on the page, work / (200 × F_pass)': r.seedOnPageWork && r.F_pass ? +(r.seedOnPageWork / (200 * r.F_pass.median)).toFixed(2) : null,
    'physicsTick / F_pass': q(r.physicsTick, r.F_pass),
    'draw / F_draw (none selected)': q(r.drawNoSelection, r.F_draw),
    'draw / F_draw (hub selected)': q(r.drawHubSelected, r.F_draw),
    'pan frame / empty frame': q(r.panFrame, r.emptyFrame),
    'pan frame / blit frame': q(r.panFrame, r.blitFrame),
    'settle frame / floor frame': q(r.settleFrame, r.floorFrame),
    'drawRight with / without local graph, opening a note': q(r.drawRightOpenWith, r.drawRightOpenWithout),
    'drawRight with / without local graph, opening a note of another count': q(r.drawRightOpenOtherCountWith, r.drawRightOpenOtherCountWithout),
    'drawRight with / without local graph, same note again': q(r.drawRightAgainWith, r.drawRightAgainWithout),
  };
}

module.exports = { graphMeasure, graphRatios };
