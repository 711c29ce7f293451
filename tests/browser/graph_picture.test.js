// The graph's picture held to a plain drawing of its recipe: a fixed graph with selected,
// connected, unrelated, hub, orphan and overflow nodes and a labelled relationship edge, drawn by
// the page's draw() and by the straightforward recipe below, one element at a time, at several
// zooms and device pixel ratios; every 8 × 8 block's mean must agree within 16 per channel, the
// colours as seen over the overlay's background.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page.js');

const withRels = (id, body, rels) => note(id, { body }).replace('"rels":[]', '"rels":' + JSON.stringify(rels));

function files() {
  const f = {
    'Hub.md': note('h', { body: 'hub' }),
    'Sel.md': withRels('s', '[[C1]] [[T1]] [[T2]] [[T3]] [[T4]] [[T5]] [[T6]]', [{ id: 'r', kind: 'ally', toId: 'c2' }]),
    'C1.md': note('c1', { body: '[[Hub]]', type: 'journal' }),
    'C2.md': note('c2', { body: 'c2 [[Hub]]', type: 'research' }),
    'Orphan.md': note('o', { body: 'alone' }),
  };
  for (let i = 1; i <= 6; i++) f['T' + i + '.md'] = note('t' + i, { body: i < 6 ? '[[Hub]]' : 'end', type: i % 2 ? 'article' : 'note' });
  f['Unrelated long title here.md'] = note('u', { body: '[[Hub]] [[C1]]', type: 'reference' });
  return f;
}

// The recipe, drawn element by element with no batching, culling or caching.
function recipe(args) {
  const { W, H, dpr } = args;
  const c = document.createElement('canvas');
  c.width = Math.round(W * dpr); c.height = Math.round(H * dpr);
  const ctx = c.getContext('2d');
  ctx.scale(dpr, dpr);
  const hex = (r) => { ctx.beginPath(); for (let k = 0; k < 6; k++) { const a = Math.PI / 3 * k; if (k) ctx.lineTo(r * Math.cos(a), r * Math.sin(a)); else ctx.moveTo(r, 0); } ctx.closePath(); };
  const step = 70, rowH = 70 * 0.866;
  const ox = ((panX % step) + step) % step, oy = ((panY % rowH) + rowH) % rowH;
  for (let row = -1; row <= Math.ceil(H / rowH) + 1; row++) {
    for (let col = -1; col <= Math.ceil(W / step) + 1; col++) {
      ctx.save();
      ctx.translate(ox + col * step + (row % 2 ? step / 2 : 0), oy + row * rowH);
      hex(29.44);
      ctx.strokeStyle = 'rgba(224,157,42,0.06)'; ctx.lineWidth = 1; ctx.stroke();
      ctx.restore();
    }
  }
  ctx.translate(panX, panY);
  ctx.scale(zoom, zoom);
  const sel = selId, conn = new Set();
  edges.forEach((e) => { if (e.a === sel) conn.add(e.b); if (e.b === sel) conn.add(e.a); });
  edges.forEach((e) => {
    const a = nodes.get(e.a), b = nodes.get(e.b);
    const touch = sel != null && (e.a === sel || e.b === sel), off = touch ? 14 : 5;
    const mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    ctx.beginPath(); ctx.moveTo(a.x, a.y); ctx.quadraticCurveTo(mx + off, my - off, b.x, b.y);
    if (touch) { ctx.strokeStyle = 'rgba(74,154,238,0.95)'; ctx.lineWidth = 2.5; ctx.setLineDash([]); }
    else if (sel != null) { ctx.strokeStyle = 'rgba(107,79,24,0.45)'; ctx.lineWidth = 0.8; ctx.setLineDash([]); }
    else { ctx.strokeStyle = e.col; ctx.lineWidth = e.dashed ? 1.2 : 1; ctx.setLineDash(e.dashed ? [4, 3] : []); }
    ctx.stroke();
    ctx.setLineDash([]);
    if (touch && e.label) {
      ctx.font = 'bold 9px Inter'; ctx.fillStyle = 'rgba(74,154,238,0.9)'; ctx.textAlign = 'center'; ctx.textBaseline = 'alphabetic';
      ctx.fillText(e.label, mx + off / 2, my - off / 2 - 4);
    }
  });
  nodes.forEach((n) => {
    if (!n.isOverflow) return;
    const s = nodes.get(n.sourceId);
    ctx.beginPath(); ctx.moveTo(s.x, s.y); ctx.lineTo(n.x, n.y); ctx.setLineDash([3, 3]);
    ctx.strokeStyle = s.id === sel ? 'rgba(74,154,238,0.7)' : 'rgba(107,79,24,0.35)'; ctx.lineWidth = s.id === sel ? 1.8 : 0.8;
    ctx.stroke(); ctx.setLineDash([]);
  });
  const light = (col, a) => {
    const v = [1, 3, 5].map((i) => parseInt(col.slice(i, i + 2), 16));
    return 'rgb(' + Math.min(255, v[0] + Math.round(80 * a)) + ',' + Math.min(255, v[1] + Math.round(70 * a)) + ',' + Math.min(255, v[2] + Math.round(40 * a)) + ')';
  };
  const list = [...nodes.values()].filter((n) => n.id !== sel).concat([...nodes.values()].filter((n) => n.id === sel));
  list.forEach((n) => {
    const r = n.r, isSel = n.id === sel, isConn = conn.has(n.id), unrel = sel != null && !isSel && !isConn;
    ctx.save(); ctx.translate(n.x, n.y);
    if (n.isOverflow) {
      hex(r); ctx.fillStyle = unrel ? 'rgba(107,79,24,0.2)' : 'rgba(107,79,24,0.6)'; ctx.fill();
      ctx.strokeStyle = unrel ? 'rgba(107,79,24,0.2)' : '#6B4F18'; ctx.lineWidth = 1; ctx.stroke();
      ctx.font = 'bold 9px Inter'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
      ctx.fillStyle = unrel ? 'rgba(160,136,106,0.3)' : '#A0886A'; ctx.fillText(n.title, 0, 0);
      ctx.restore(); return;
    }
    const open = sel == null && n.id === active;
    if (isSel) { ctx.shadowColor = '#4a9aee'; ctx.shadowBlur = 22; }
    else if (isConn) { ctx.shadowColor = 'rgba(74,154,238,0.5)'; ctx.shadowBlur = 12; }
    else if (open) { ctx.shadowColor = '#F0B840'; ctx.shadowBlur = 16; }
    if (n.isHub && !isSel && !unrel) { hex(r + 5); ctx.strokeStyle = n.col + '33'; ctx.lineWidth = 2; ctx.stroke(); }
    hex(r);
    const g = ctx.createRadialGradient(0, -0.2 * r, 0.1 * r, 0, 0, r);
    if (isSel) { g.addColorStop(0, 'rgba(100,180,255,0.9)'); g.addColorStop(1, 'rgba(40,120,220,0.85)'); }
    else { g.addColorStop(0, light(n.col, isConn ? 0.25 : 0.3)); g.addColorStop(1, n.col); }
    ctx.fillStyle = g;
    ctx.globalAlpha = isSel || isConn ? 1 : unrel ? 0.55 : n.isOrphan ? 0.45 : 1;
    ctx.fill(); ctx.globalAlpha = 1;
    if (isSel) { ctx.strokeStyle = '#7ac0ff'; ctx.lineWidth = 3; }
    else if (isConn) { ctx.strokeStyle = 'rgba(74,154,238,0.8)'; ctx.lineWidth = 2; }
    else if (open) { ctx.strokeStyle = '#E09D2A'; ctx.lineWidth = 2; }
    else if (unrel) { ctx.strokeStyle = 'rgba(0,0,0,0.1)'; ctx.lineWidth = 0.5; }
    else { ctx.strokeStyle = 'rgba(0,0,0,0.3)'; ctx.lineWidth = 1; }
    ctx.stroke();
    ctx.shadowBlur = 0; ctx.shadowColor = 'transparent';
    if (n.isOrphan && !unrel) { hex(r + 3); ctx.setLineDash([3, 3]); ctx.strokeStyle = 'rgba(160,136,106,0.3)'; ctx.lineWidth = 1; ctx.stroke(); ctx.setLineDash([]); }
    const t = Array.from(n.title).length > 16 ? Array.from(n.title).slice(0, 14).join('') + '…' : n.title;
    const font = (isSel ? 'bold ' : '') + Math.round(9 + 0.15 * r) + "px 'Source Serif 4', Georgia, serif";
    ctx.font = font; ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; ctx.globalAlpha = unrel ? 0.45 : 1;
    if (ctx.measureText(t).width < 1.6 * r) {
      ctx.fillStyle = isSel ? '#ffffff' : isConn ? 'rgba(180,220,255,0.95)' : 'rgba(245,230,200,0.92)';
      ctx.fillText(t, 0, 0);
    } else {
      ctx.font = (isSel ? 'bold ' : '') + '10px Inter';
      ctx.fillStyle = isSel ? '#7ac0ff' : isConn ? 'rgba(74,154,238,0.9)' : '#C8A86A';
      ctx.fillText(t, 0, -r - 8);
    }
    ctx.globalAlpha = 1;
    if (open) { hex(r + 4); ctx.strokeStyle = 'rgba(224,157,42,0.4)'; ctx.lineWidth = 1.5; ctx.stroke(); }
    ctx.restore();
  });
  window.__recipe = ctx.getImageData(0, 0, c.width, c.height);
}

// Runs in the page: the largest gap of any 8 × 8 block's mean, any channel, between two pictures
// of width w. Colours are compared as seen over the overlay's background (the colour of an almost
// transparent pixel does not show, and reads back as anything from 0 to 255), alpha as drawn.
function blockGap(a, b, w) {
  const m = /(\d+), (\d+), (\d+)/.exec(getComputedStyle(document.getElementById('graph-ov')).backgroundColor);
  const bg = [+m[1], +m[2], +m[3]];
  const seen = (d, i, ch) => (ch === 3 ? d[i] : (d[i] * d[i + 3 - ch] + bg[ch] * (255 - d[i + 3 - ch])) / 255);
  const h = a.length / 4 / w;
  let worst = 0;
  for (let by = 0; by + 8 <= h; by += 8) {
    for (let bx = 0; bx + 8 <= w; bx += 8) {
      for (let ch = 0; ch < 4; ch++) {
        let sa = 0, sb = 0;
        for (let y = by; y < by + 8; y++) for (let x = bx; x < bx + 8; x++) { const i = (y * w + x) * 4 + ch; sa += seen(a, i, ch); sb += seen(b, i, ch); }
        const gap = Math.abs(sa - sb) / 64;
        if (gap > worst) worst = gap;
      }
    }
  }
  return worst;
}

async function withBlockGap(page) {
  await page.evaluate('window.__blockGap = ' + blockGap.toString());
}

// The largest block gap between the page's picture and the recipe's.
async function worstBlock(page, setup) {
  const view = await page.evaluate((st) => {
    zoom = st.zoom;
    // Centre the view on the selected node's neighbourhood at this zoom.
    const s = nodes.get('s');
    panX = _gW / 2 - s.x * zoom; panY = _gH / 2 - s.y * zoom;
    selId = st.sel;
    draw();
    return { W: _gW, H: _gH, dpr: _gDpr };
  }, setup);
  await page.evaluate(recipe, view);
  await withBlockGap(page);
  return page.evaluate(() => {
    const cv = document.getElementById('graph-canvas');
    const a = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    return { worst: window.__blockGap(a, window.__recipe.data, cv.width), dpr: _gDpr };
  });
}

// The fixture's graph open in a page at device pixel ratio dpr (1: the vault's own page).
async function graphAt(v, dpr) {
  let page = v.page;
  if (dpr === 2) {
    page = await v.env.browser.newPage({ deviceScaleFactor: 2, viewport: { width: 900, height: 640 } });
    await page.goto(v.env.address);
    await page.evaluate(() => _booted);
  }
  await page.evaluate(() => { showOrphans = true; depthLimit = 5; openNote('t6'); });
  await page.click('#btn-graph');
  await page.waitForFunction(() => _gInited && nodes.size > 0 && !dirty);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

test('draw() agrees with the plain recipe at zoom 0.1, 0.5, 1, 2 and device pixel ratio 1 and 2', async (t) => {
  const v = await vaultPage(t, { files: files(), viewport: { width: 900, height: 640 } });
  for (const dpr of [1, 2]) {
    const page = await graphAt(v, dpr);
    const kinds = await page.evaluate(() => ({
      hub: nodes.get('h').isHub, orphan: nodes.get('o').isOrphan, overflow: nodes.has('__ov__s'),
      rel: edges.some((e) => e.dashed && e.label === 'Ally'),
    }));
    assert.deepEqual(kinds, { hub: true, orphan: true, overflow: true, rel: true });
    for (const zoom of [0.1, 0.5, 1, 2]) {
      for (const sel of [null, 's']) {
        const r = await worstBlock(page, { zoom, sel });
        assert.equal(r.dpr, dpr);
        assert.ok(r.worst <= 16, `zoom ${zoom}, dpr ${dpr}, selection ${sel}: a block differs by ${r.worst.toFixed(1)}`);
      }
    }
  }
  assert.deepEqual(v.env.errors, []);
});

// Frames of a mouse pan are copied from a picture of the calm view; each must match a fresh
// drawing of the view at that pan, also across a grid row, past the picture's margin, after a
// selection made while the button is held, and at device pixel ratio 2.
test('a pan shows what a fresh drawing of the view shows, frame by frame and once it rests', async (t) => {
  const v = await vaultPage(t, { files: files(), viewport: { width: 900, height: 640 } });
  for (const dpr of [1, 2]) {
    const page = await graphAt(v, dpr);
    const start = await page.evaluate(() => {
      zoom = 0.7; selId = 's';
      const s = nodes.get('s'), r = _gCanvas.getBoundingClientRect();
      panX = _gW / 2 - s.x * zoom; panY = _gH / 2 - s.y * zoom;
      draw();
      // A press on empty space near the top left.
      for (let y = 10; y < _gH; y += 10) for (let x = 10; x < _gW; x += 10) {
        const p = { clientX: r.left + x, clientY: r.top + y };
        if (!hitTest(canvasMouse(p))) return { x: p.clientX, y: p.clientY };
      }
      return null;
    });
    assert.ok(start, 'an empty point to press on');
    await withBlockGap(page);
    // No rest redraw while a frame is read back.
    await page.evaluate(() => { GRAPH_PAN_REST_MS = 1e9; });
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    // Moves from the press point; `select` picks a node while the button is held.
    const steps = [{ dx: 3, dy: 2 }, { dx: 3, dy: 2 + 61 }, { dx: 40, dy: 70 }, { dx: 300, dy: 20 }, { dx: 305, dy: 24, select: 'c1' }];
    for (const s of steps) {
      if (s.select) await page.evaluate((id) => selectNode(id), s.select);
      await page.evaluate(() => { _gPanSettle = 0; });
      await page.mouse.move(start.x + s.dx, start.y + s.dy);
      await page.waitForFunction(() => !_gPanned && !dirty);
      const copied = await page.evaluate(() => _gPanSettle > 0);
      if (!s.select) assert.ok(copied, `step ${JSON.stringify(s)}: the frame was copied from the picture`);
      const worst = await page.evaluate(() => {
        const shown = _gCtx.getImageData(0, 0, _gCanvas.width, _gCanvas.height).data;
        const keep = _gPanPic;
        _paintView();
        _gPanPic = keep;
        return window.__blockGap(shown, _gCtx.getImageData(0, 0, _gCanvas.width, _gCanvas.height).data, _gCanvas.width);
      });
      assert.ok(worst <= 2, `dpr ${dpr}, step ${JSON.stringify(s)}: a block differs by ${worst.toFixed(1)}`);
    }
    // Held still, the view is drawn afresh from the model.
    await page.mouse.move(start.x + 306, start.y + 24);
    await page.waitForFunction(() => !_gPanned && !dirty);
    assert.ok(await page.evaluate(() => _gPanSettle > 0));
    await page.evaluate(() => { GRAPH_PAN_REST_MS = 150; });
    await page.waitForFunction(() => _gPanSettle === 0 && !dirty);
    await page.mouse.up();
  }
  assert.deepEqual(v.env.errors, []);
});

// A large graph's picture is drawn in pieces on a canvas of its own and copied when whole. With
// pieces of no time (so the edges, the dots and the nodes are cut into pieces of 256 edges and 64
// nodes), the copy must be exactly what draw() makes, at zoom 1 and 2, with and without a selection,
// at device pixel ratio 1 and 2.
test('a picture drawn in pieces is exactly the one draw() makes', async (t) => {
  const f = {};
  for (let i = 0; i < 160; i++) {
    f['P' + i + '.md'] = note('p' + i, { body: '[[P' + ((i * 7 + 3) % 160) + ']] [[P' + ((i * 13 + 1) % 160) + ']] [[P' + ((i + 1) % 160) + ']]', type: ['note', 'journal', 'article'][i % 3] });
  }
  const v = await vaultPage(t, { files: f, viewport: { width: 900, height: 640 } });
  for (const dpr of [1, 2]) {
    let page = v.page;
    if (dpr === 2) {
      page = await v.env.browser.newPage({ deviceScaleFactor: 2, viewport: { width: 900, height: 640 } });
      await page.goto(v.env.address);
      await page.evaluate(() => _booted);
    }
    await page.click('#btn-graph');
    await page.waitForFunction(() => _gInited && nodes.size > 0 && !dirty && !_gPieces);
    await page.evaluate(() => document.fonts.ready);
    for (const [z, sel] of [[1, null], [1, 'p5'], [2, 'p9']]) {
      const r = await page.evaluate(async ([z, sel]) => {
        cancelAnimationFrame(_gRaf); _gRaf = 0; _gPieces = null;
        const n = nodes.get('p5');
        zoom = z; selId = sel; panX = _gW / 2 - n.x * zoom; panY = _gH / 2 - n.y * zoom;
        const read = () => _gCtx.getImageData(0, 0, _gCanvas.width, _gCanvas.height).data;
        draw();
        const want = read();
        _gCtx.setTransform(1, 0, 0, 1, 0, 0);
        _gCtx.clearRect(0, 0, _gCanvas.width, _gCanvas.height);
        GRAPH_PIECES_MIN = 0; GRAPH_PIECE_MS = 0;
        let pieces = 0;
        const next = _nextPiece;
        _nextPiece = (fn) => { pieces++; next(fn); };
        const shown = new Promise((res) => { const real = graphPictureShown; graphPictureShown = () => { graphPictureShown = real; res(); }; });
        markGraph();
        startLoop();
        await shown;
        cancelAnimationFrame(_gRaf); _gRaf = 0;
        _nextPiece = next;
        GRAPH_PIECES_MIN = 4000; GRAPH_PIECE_MS = 25;
        const got = read();
        let diff = 0;
        for (let i = 0; i < got.length; i++) if (got[i] !== want[i]) diff++;
        return { pieces, diff, edges: edges.length, nodes: nodes.size, drawn: want.some((x) => x !== 0) };
      }, [z, sel]);
      assert.ok(r.edges > 256 && r.nodes > 64, JSON.stringify(r));
      assert.ok(r.drawn);
      assert.ok(r.pieces >= 4, `zoom ${z}, dpr ${dpr}: ${r.pieces} pieces`);
      assert.equal(r.diff, 0, `zoom ${z}, selection ${sel}, dpr ${dpr}`);
    }
  }
  assert.deepEqual(v.env.errors, []);
});
