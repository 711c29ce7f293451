// The graph overlay and the local graph of the real page over a real temporary vault, through
// the test host in Chromium: opening, the controls, the mouse, drag-to-link and the panels, with
// what the page writes read back from disk.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page.js');

const withRels = (id, body, rels, type = 'note') => note(id, { body, type }).replace('"rels":[]', '"rels":' + JSON.stringify(rels));
const bodyOf = (text) => text.slice(text.indexOf('\n---\n') + 5);

async function openGraph(v, how = 'button') {
  const { page } = v;
  if (how === 'button') await page.click('#btn-graph');
  else if (how === 'key') await page.keyboard.press('Control+g');
  else await page.evaluate(() => document.getElementById('nb-graph').click());
  await v.until(() => document.getElementById('graph-ov').classList.contains('open') && _gInited && !dirty && nodes.size > 0);
}

// The node's centre on the screen.
function at(v, id) {
  return v.eval((i) => {
    const r = document.getElementById('graph-canvas').getBoundingClientRect();
    const n = nodes.get(i);
    return { x: r.left + panX + n.x * zoom, y: r.top + panY + n.y * zoom };
  }, id);
}

async function drag(page, from, to, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

const FIVE = {
  'A.md': note('a', { body: 'Alpha links [[B]] and [[C]].' }),
  'B.md': note('b', { body: 'Beta [[C]]', type: 'journal' }),
  'C.md': note('c', { body: 'Gamma' }),
  'D.md': note('d', { body: 'Delta [[A]]' }),
  'Lone.md': note('lone', { body: 'nothing' }),
};

test('opening by the button, Ctrl+G and the bottom bar; closing by Escape and the close button', async (t) => {
  const v = await vaultPage(t, { files: FIVE });
  for (const how of ['button', 'key', 'bar']) {
    await openGraph(v, how);
    assert.equal(await v.eval(() => document.getElementById('graph-node-count').textContent), '4 nodes', how);
    assert.deepEqual(await v.eval(() => Array.from(nodes.keys()).sort()), ['a', 'b', 'c', 'd']);
    const size = await v.eval(() => { const c = document.getElementById('graph-canvas'); return [c.width, c.height, _gW, _gH]; });
    assert.ok(size[2] > 100 && size[3] > 100 && size[0] === Math.round(size[2] * (await v.eval(() => devicePixelRatio))), JSON.stringify(size));
    if (how === 'key') await v.page.keyboard.press('Escape');
    else await v.page.click('#graph-close');
    assert.equal(await v.eval(() => document.getElementById('graph-ov').classList.contains('open')), false);
  }
  // Closed, the loop stops asking for frames.
  await v.page.waitForTimeout(100);
  assert.equal(await v.eval(() => _gRaf), 0);
  assert.deepEqual(v.env.errors, []);
});

test('every control: layout, depth, type filter, orphans, group by folder, reset', async (t) => {
  const v = await vaultPage(t, { files: FIVE });
  const { page } = v;
  await v.eval(() => openNote('a'));
  await openGraph(v);
  // Depth 3 from A reaches everything linked; the orphan stays out until the box is ticked.
  assert.deepEqual(await v.eval(() => Array.from(nodes.keys()).sort()), ['a', 'b', 'c', 'd']);
  assert.deepEqual(await v.eval(() => Array.from(document.querySelectorAll('#gc-type-filter option'), (o) => o.textContent)),
    ['All types', 'Note', 'Article', 'Journal', 'Research', 'Reference', 'Citation']);
  await page.selectOption('#gc-type-filter', 'journal');
  assert.deepEqual(await v.eval(() => Array.from(nodes.keys()).sort()), ['b']);
  assert.equal(await v.eval(() => document.getElementById('graph-node-count').textContent), '1 node');
  await page.selectOption('#gc-type-filter', '');
  await page.$eval('#gc-depth', (e) => { e.value = '1'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await v.eval(() => document.getElementById('gc-depth-val').textContent), '1');
  assert.deepEqual(await v.eval(() => Array.from(nodes.keys()).sort()), ['a', 'b', 'c', 'd']);
  await v.eval(() => openNote('d'));
  await page.$eval('#gc-depth', (e) => { e.value = '1'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.deepEqual(await v.eval(() => Array.from(nodes.keys()).sort()), ['a', 'd']);
  await page.$eval('#gc-depth', (e) => { e.value = '5'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.check('#gc-orphans');
  assert.deepEqual(await v.eval(() => Array.from(nodes.keys()).sort()), ['a', 'b', 'c', 'd', 'lone']);
  await page.selectOption('#gc-layout', 'complete');
  assert.equal(await v.eval(() => getComputedStyle(document.getElementById('gc-depth-wrap')).display), 'none');
  assert.deepEqual(await v.eval(() => [graphLayout, simState.size]), ['complete', 5]);
  await page.check('#gc-clusters');
  assert.equal(await v.eval(() => groupByFolder), true);
  await page.selectOption('#gc-layout', 'radial');
  assert.notEqual(await v.eval(() => getComputedStyle(document.getElementById('gc-depth-wrap')).display), 'none');
  // Reset: the view back to its start, refitted by the next build.
  await v.eval(() => { panX = 5; panY = 7; zoom = 3; selectNode('a'); });
  await page.click('#gc-reset');
  assert.deepEqual(await v.eval(() => [panX, panY, zoom, selId, document.getElementById('graph-mini-panel').classList.contains('show')]),
    [0, 0, 1, null, false]);
  await page.selectOption('#gc-layout', 'hex');
  assert.notDeepEqual(await v.eval(() => [panX, panY]), [0, 0]);
  assert.deepEqual(v.env.errors, []);
});

test('mouse: 5 px of jitter selects without waking, 6 px drags; pan, empty click, wheel about the pointer', async (t) => {
  const v = await vaultPage(t, { files: FIVE });
  const { page } = v;
  await openGraph(v);
  await page.selectOption('#gc-layout', 'force');
  await page.waitForFunction(() => asleep && !dirty, null, { timeout: 30000 });
  const b = await at(v, 'b');
  const before = await v.eval(() => [nodes.get('b').x, nodes.get('b').y]);
  await page.mouse.move(b.x, b.y);
  await page.mouse.down();
  await page.mouse.move(b.x + 3, b.y + 4);
  await page.mouse.up();
  assert.deepEqual(await v.eval(() => [selId, asleep, nodes.get('b').x, nodes.get('b').y]), ['b', true, before[0], before[1]]);
  assert.equal(await v.eval(() => document.getElementById('gmp-title').textContent), 'B');
  assert.equal(await v.eval(() => document.getElementById('gmp-stats').textContent), '1 links out · 1 backlinks');
  // 6 px: a drag, which wakes the step without warming it.
  const alphaBefore = await v.eval(() => alpha);
  await page.mouse.move(b.x, b.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y + 6);
  assert.deepEqual(await v.eval(() => [dragStarted, asleep, alpha]), [true, false, alphaBefore]);
  await page.mouse.move(b.x + 40, b.y + 40, { steps: 4 });
  const moved = await v.eval(() => [nodes.get('b').x, nodes.get('b').y, zoom]);
  assert.ok(Math.abs(moved[0] - (before[0] + 40 / moved[2])) < 1e-6, JSON.stringify([before, moved]));
  await page.mouse.up();
  // Pan on empty space, then a click there clears the selection.
  const box = await page.$eval('#graph-canvas', (c) => { const r = c.getBoundingClientRect(); return { x: r.left + 5, y: r.bottom - 5 }; });
  const pan0 = await v.eval(() => [panX, panY]);
  await drag(page, box, { x: box.x + 30, y: box.y - 20 });
  const pan1 = await v.eval(() => [panX, panY]);
  assert.deepEqual([Math.round((pan1[0] - pan0[0]) * 1e6) / 1e6, Math.round((pan1[1] - pan0[1]) * 1e6) / 1e6], [30, -20]);
  assert.equal(await v.eval(() => selId), null);
  // The wheel: ×1.1 up, ×0.9 down, the world point under the pointer kept.
  const p = { x: box.x + 200, y: box.y - 100 };
  const world = () => v.eval((q) => { const r = document.getElementById('graph-canvas').getBoundingClientRect(); return [(q.x - r.left - panX) / zoom, (q.y - r.top - panY) / zoom, zoom]; }, p);
  const w0 = await world();
  await page.mouse.move(p.x, p.y);
  await page.mouse.wheel(0, -100);
  await v.until((z) => zoom !== z, w0[2]);
  const w1 = await world();
  assert.ok(Math.abs(w1[2] - w0[2] * 1.1) < 1e-9 && Math.abs(w1[0] - w0[0]) < 1e-6 && Math.abs(w1[1] - w0[1]) < 1e-6, JSON.stringify([w0, w1]));
  await page.mouse.wheel(0, 100);
  await v.until((z) => zoom !== z, w1[2]);
  assert.ok(Math.abs((await world())[2] - w1[2] * 0.9) < 1e-9);
  for (let i = 0; i < 40; i++) await page.mouse.wheel(0, -100);
  await v.until(() => zoom === 4);
  assert.deepEqual(v.env.errors, []);
});

test('drag-to-link asks with the exact text and writes the line; a drop onto an earlier node is offered', async (t) => {
  const v = await vaultPage(t, { files: FIVE });
  const { page } = v;
  await v.eval(() => openNote('d'));
  await openGraph(v);
  // c comes after b in the order: drag c onto b (earlier, beneath it).
  const c = await at(v, 'c'), b = await at(v, 'b');
  await drag(page, c, b, 10);
  assert.equal(await v.eval(() => document.getElementById('confirm-ov').classList.contains('open')), true);
  assert.equal(await page.textContent('#confirm-msg'), 'Create a link from "D" to "B"?');
  assert.equal(await page.textContent('#confirm-ok'), 'Create link');
  assert.equal(await v.eval(() => document.getElementById('confirm-ok').style.background), 'rgb(224, 157, 42)');
  await page.keyboard.press('Enter');
  await v.eval(() => { if (document.getElementById('confirm-ov').classList.contains('open')) document.getElementById('confirm-ok').click(); });
  await v.save();
  assert.equal(bodyOf(v.read('D.md')), 'Delta [[A]]\n[[B]]');
  assert.ok(await v.eval(() => edges.some((e) => e.a === 'd' && e.b === 'b' && !e.dashed)));
  // The open note dropped onto another, or any node onto the open note: a link from it to
  // itself is never offered. A drop on empty space makes nothing.
  const d = await at(v, 'd'), a = await at(v, 'a');
  await v.eval(() => closeConfirm());
  await drag(page, a, d, 10);
  assert.equal(await v.eval(() => document.getElementById('confirm-ov').classList.contains('open')), false);
  const box = await page.$eval('#graph-canvas', (cv) => { const r = cv.getBoundingClientRect(); return { x: r.left + 8, y: r.top + 8 }; });
  await drag(page, await at(v, 'c'), box, 10);
  assert.equal(await v.eval(() => document.getElementById('confirm-ov').classList.contains('open')), false);
  assert.deepEqual(v.env.errors, []);
});

test('links made in the graph stay: through the editor, one undo step, kept by the next commit', async (t) => {
  const v = await vaultPage(t, { files: FIVE });
  const { page } = v;
  await v.eval(() => openNote('a'));
  await v.until(() => TVE._loadedNoteId === 'a');
  await v.eval(() => { TVE.anchor = 3; TVE.head = 7; });
  await openGraph(v);
  await v.eval(() => selectNode('d'));
  assert.equal(await v.eval(() => getComputedStyle(document.getElementById('gmp-link')).display !== 'none'), true);
  await page.click('#gmp-link');
  assert.deepEqual(await v.eval(() => [TVE.doc, TVE.anchor, TVE.head, notes.a.body]),
    ['Alpha links [[B]] and [[C]].\n[[D]]', 3, 7, 'Alpha links [[B]] and [[C]].\n[[D]]']);
  // One undo step takes the line out and redo puts it back.
  await v.eval(() => TVE._undo());
  assert.equal(await v.eval(() => TVE.doc), 'Alpha links [[B]] and [[C]].');
  await v.eval(() => TVE._redo());
  // "Open note" commits the editor's text: the line is in it, so it stays, in memory and on disk.
  await page.click('#gmp-open');
  await v.save();
  assert.equal(bodyOf(v.read('A.md')), 'Alpha links [[B]] and [[C]].\n[[D]]');
  assert.equal(await v.eval(() => notes.a.body), 'Alpha links [[B]] and [[C]].\n[[D]]');
  // With the open note selected, or a note with a blank title, the button is hidden.
  await openGraph(v);
  await v.eval(() => selectNode('d'));
  assert.equal(await v.eval(() => getComputedStyle(document.getElementById('gmp-link')).display), 'none');
  assert.deepEqual(v.env.errors, []);
});

test('without the editor on the note the line goes to the body, the read view shows it', async (t) => {
  const v = await vaultPage(t, { files: FIVE });
  const { page } = v;
  await v.eval(() => { openNote('b'); toggleReadMode(); });
  await v.eval(() => { TVE._loadedNoteId = null; });
  await openGraph(v);
  await v.eval(() => selectNode('a'));
  await page.click('#gmp-link');
  await v.save();
  assert.equal(bodyOf(v.read('B.md')), 'Beta [[C]]\n[[A]]');
  await v.eval(() => hideGraph());
  assert.match(await page.textContent('#note-render'), /A/);
  assert.deepEqual(await v.eval(() => Array.from(document.querySelectorAll('#note-render .wl'), (a) => a.dataset.t)), ['C', 'A']);
});

test('the overflow node and its panel; the mini panel buttons', async (t) => {
  const files = { 'Hub.md': note('hub', { body: [1, 2, 3, 4, 5, 6, 7, 8].map((i) => '[[T' + i + ']]').join(' ') }) };
  for (let i = 1; i <= 8; i++) files['T' + i + '.md'] = note('t' + i, { body: 'target ' + i });
  const v = await vaultPage(t, { files });
  const { page } = v;
  await openGraph(v);
  const ov = await at(v, '__ov__hub');
  await page.mouse.click(ov.x, ov.y);
  assert.equal(await v.eval(() => document.getElementById('graph-overflow-panel').classList.contains('show')), true);
  assert.equal(await page.textContent('#gop-title'), 'Hub — hidden links');
  assert.deepEqual(await page.$$eval('#gop-links .gop-item', (els) => els.map((e) => e.textContent)), ['T7', 'T8']);
  await page.click('#gop-links .gop-item >> nth=1');
  assert.equal(await v.eval(() => selId), 't8');
  await page.click('#gop-close');
  assert.equal(await v.eval(() => document.getElementById('graph-overflow-panel').classList.contains('show')), false);
  // An overflow node follows its source during a drag in the hex layout too.
  const hub = await at(v, 'hub');
  await drag(page, hub, { x: hub.x + 50, y: hub.y + 30 });
  assert.ok(await v.eval(() => { const o = nodes.get('__ov__hub'), h = nodes.get('hub'); return Math.abs(o.x - h.x - o.dx) < 1e-9 && Math.abs(o.y - h.y - o.dy) < 1e-9; }));
  await v.eval(() => selectNode('t3'));
  await page.click('#gmp-open');
  assert.deepEqual(await v.eval(() => [active, document.getElementById('graph-ov').classList.contains('open')]), ['t3', false]);
  await openGraph(v);
  await v.eval(() => { window.__tree = null; openTree = (id) => { window.__tree = id; }; selectNode('t5'); });
  await page.click('#gmp-tree');
  assert.deepEqual(await v.eval(() => [window.__tree, document.getElementById('graph-ov').classList.contains('open')]), ['t5', false]);
});

test('local graph: twelve neighbours draw ten and "+2 more"; a click opens the neighbour', async (t) => {
  const files = { 'Centre.md': note('centre', { body: [1, 2, 3, 4, 5, 6, 7, 8].map((i) => '[[N' + i + ']]').join(' ') }) };
  for (let i = 1; i <= 8; i++) files['N' + i + '.md'] = note('n' + i, { body: i === 1 ? '[[Centre]]' : 'x', type: i === 2 ? 'journal' : 'note' });
  for (let i = 9; i <= 12; i++) files['N' + i + '.md'] = note('n' + i, { body: 'back to [[centre]]' });
  files['Rel.md'] = withRels('rel', 'r', []);
  const v = await vaultPage(t, { files });
  const { page } = v;
  await v.eval(() => openNote('centre'));
  const texts = await page.$$eval('#rp-graph svg .rp-lg-node text', (els) => els.map((e) => e.textContent));
  // Outbound in body order, then inbound in the store's order.
  const inbound = await v.eval(() => Object.keys(notes).filter((id) => ['n9', 'n10', 'n11', 'n12'].includes(id)).map((id) => notes[id].title));
  assert.deepEqual(texts, ['N1', 'N2', 'N3', 'N4', 'N5', 'N6', 'N7', 'N8', ...inbound.slice(0, 2)]);
  assert.equal(await page.textContent('#rp-graph .rp-lg-more'), '+2 more');
  assert.equal(await page.$$eval('#rp-graph svg line', (els) => els.length), 10);
  const fills = await page.$$eval('#rp-graph svg .rp-lg-node polygon', (els) => els.slice(0, 2).map((e) => getComputedStyle(e).fill));
  assert.deepEqual(fills, ['rgb(160, 136, 106)', 'rgb(106, 170, 138)']);
  const spokes = await page.$$eval('#rp-graph svg line', (els) => [els[0], els[9]].map((e) => [getComputedStyle(e).stroke, getComputedStyle(e).opacity]));
  assert.deepEqual(spokes, [['rgb(224, 157, 42)', '0.55'], ['rgb(122, 96, 64)', '0.35']]);
  await page.click('#rp-graph svg .rp-lg-node >> nth=4');
  assert.equal(await v.eval(() => active), 'n5');
  await v.eval(() => openNote('rel'));
  assert.equal(await page.textContent('#rp-graph'), 'No connections yet');
  assert.deepEqual(v.env.errors, []);
});

test('titles, kinds and excerpts with markup are shown as text in panels, legend and local graph', async (t) => {
  const evil = '<img src=x onerror="window.__hit=1">';
  const files = {
    'E.md': note('e', { body: '# ' + evil + ' [[Other]] <script>window.__hit=2</script>' }),
    'Other.md': withRels('o', '[[E]]', [{ id: 'r1', kind: '<b onmouseover=window.__hit=3>x</b>', toId: 'e' }]),
  };
  const v = await vaultPage(t, { files });
  const { page } = v;
  // A title with markup.
  await v.eval((title) => { notes.o.title = title; save(); redraw(); }, evil);
  await v.eval(() => openNote('e'));
  await openGraph(v);
  await v.eval(() => selectNode('o'));
  assert.equal(await page.textContent('#gmp-title'), evil);
  await v.eval(() => selectNode('e'));
  const excerpt = await page.textContent('#gmp-excerpt');
  assert.ok(excerpt.includes('<img src=x onerror="window.hit=1">'), excerpt);
  assert.ok(await v.eval(() => edges.some((e) => e.label === '<b onmouseover=window.__hit=3>x</b>' && e.col === '#8a7aee')));
  await v.eval(() => selectNode('o'));
  await v.eval(() => { draw(); });
  const made = await v.eval(() => ['graph-ov', 'rp-graph'].map((id) => document.getElementById(id).querySelectorAll('img, script, b').length));
  assert.deepEqual(made, [0, 0]);
  assert.deepEqual(await page.$$eval('#rp-graph svg text', (els) => els.map((e) => e.textContent)), [Array.from(evil).slice(0, 14).join('')]);
  await v.eval(() => hideGraph());
  await page.waitForTimeout(50);
  assert.equal(await v.eval(() => window.__hit), undefined);
});

test('a vault of unlinked notes: the empty graph says how many orphans it hides and shows them on one click', async (t) => {
  const files = {};
  for (let i = 0; i < 7; i++) files['Plain ' + i + '.md'] = note('p' + i, { body: 'no links here ' + i, type: i < 2 ? 'journal' : 'note' });
  const v = await vaultPage(t, { files });
  const { page } = v;
  await page.click('#btn-graph');
  await v.until(() => _gInited && !dirty);
  const notice = () => v.eval(() => {
    const box = document.getElementById('graph-orphans-note');
    return [getComputedStyle(box).display !== 'none', box.textContent, document.getElementById('graph-node-count').textContent];
  });
  assert.deepEqual(await notice(), [true, '7 notes without links are hidden — show orphans', '0 nodes']);
  // The count follows the other filters.
  await page.selectOption('#gc-type-filter', 'journal');
  assert.deepEqual(await notice(), [true, '2 notes without links are hidden — show orphans', '0 nodes']);
  await page.selectOption('#gc-type-filter', '');
  await page.click('#graph-orphans-show');
  await v.until(() => !dirty);
  assert.deepEqual((await notice()).filter((x, i) => i !== 1), [false, '7 nodes']);
  assert.equal(await v.eval(() => document.getElementById('gc-orphans').checked), true);
  // Every node lies inside the canvas.
  const inside = await v.eval(() => [...nodes.values()].every((n) => {
    const x = panX + n.x * zoom, y = panY + n.y * zoom;
    return x > 0 && y > 0 && x < _gW && y < _gH;
  }));
  assert.equal(inside, true);
  // Turned off again by the box, the notice is back; a graph with a link drawn needs none.
  await page.click('#gc-orphans');
  assert.deepEqual((await notice())[0], true);
  await v.eval(() => { notes.p0.body = '[[Plain 1]]'; save(); buildGraph(); });
  assert.deepEqual((await notice()).filter((x, i) => i !== 1), [false, '2 nodes']);
});
