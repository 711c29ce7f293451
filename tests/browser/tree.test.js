// The family-tree workspace over a real vault in Chromium: every control, the registry in
// meta.json, the Trees view, the canvas's mouse and keys, hostile names; results read from disk.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

const CREATIVE = { tv_cfg: JSON.stringify({ creativeMode: true }) };

// A note file with relationships: [kind, toId] pairs.
function person(id, rels = [], type = 'character') {
  const list = rels.map(([kind, toId], i) => ({ id: id + '-r' + i, toId, kind }));
  return note(id, { type }).replace('"rels":[]', '"rels":' + JSON.stringify(list));
}

// id -> {path, title, rels: sorted "kind>toId"} for every note file, live and trashed.
function disk(v) {
  const out = {};
  for (const p of v.list()) {
    if (!p.endsWith('.md')) continue;
    const text = v.read(p);
    const id = /^id: (.*)$/m.exec(text);
    const block = /^tovalmere: \|\n {2}(.*)$/m.exec(text);
    if (!id || !block) continue;
    const rels = JSON.parse(block[1]).rels.map((r) => r.kind + '>' + r.toId).sort();
    out[id[1]] = { path: p, rels };
  }
  return out;
}

const meta = (v) => JSON.parse(v.read('.tovalmere/meta.json'));
const isOpen = (v) => v.eval(() => document.getElementById('tree-ov').classList.contains('open'));
const box = (v, id) => v.page.locator('.tree-node[data-id="' + id + '"]');
const select = (v, id) => box(v, id).click();
const idOf = (v, title) => v.eval((t) => Object.keys(notes).filter((k) => notes[k].title === t), title);

async function saved(v) {
  await v.save();
  await v.eval(() => flushPendingSave());
}

test('adding relatives, the other-parent picker and one undo step per action, read back from the files', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: {
    'Ann.md': person('a1', [['spouse', 'b1']]),
    'Bob.md': person('b1', [['spouse', 'a1']]),
  } });
  const { page } = v;
  // From the right panel's button on the open note.
  await v.eval(() => openNote('a1'));
  await page.click('#rp-tree-btn');
  assert.equal(await isOpen(v), true);
  assert.equal(await v.eval(() => document.getElementById('ts-add-child').disabled), true);
  assert.equal(await v.eval(() => document.getElementById('ts-hint-select-add').classList.contains('hidden')), false);
  await select(v, 'a1');
  assert.deepEqual(await v.eval(() => [document.getElementById('ts-selected-name').textContent, document.getElementById('ts-rename').value,
    document.getElementById('ts-add-child').disabled, document.getElementById('ts-hint-select-add').classList.contains('hidden'),
    document.querySelector('.tree-node[data-id="a1"]').classList.contains('tree-node-selected')]), ['Ann', 'Ann', false, true, true]);

  // ＋ Parent twice: the second parent becomes the first one's spouse.
  await page.click('#ts-add-parent');
  await page.click('#ts-add-parent');
  const parents = await idOf(v, 'New Person');
  assert.equal(parents.length, 2);
  assert.equal(await v.eval(() => treeSelectedId), 'a1');
  await saved(v);
  let d = disk(v);
  assert.deepEqual(d.a1.rels, ['parent>' + parents[0], 'parent>' + parents[1], 'spouse>b1'].sort());
  assert.deepEqual(d[parents[0]].rels, ['child>a1', 'spouse>' + parents[1]]);
  assert.deepEqual(d[parents[1]].rels, ['child>a1', 'spouse>' + parents[0]].sort());
  assert.ok(v.exists('New Person.md'), JSON.stringify(v.list()));
  // The new parents are a couple on the row above Ann.
  const pos = await v.eval(() => _lastTreePos);
  assert.equal(pos[parents[0]].y, pos[parents[1]].y);
  assert.equal(pos[parents[0]].y, pos.a1.y - 142);

  // ＋ Child with a partner: the picker, then a child of both and no second spouse relationship.
  await page.click('#ts-add-child');
  assert.deepEqual(await v.eval(() => [[...document.querySelectorAll('#ts-other-parent option')].map((o) => [o.value, o.textContent]),
    document.getElementById('ts-parent-picker').classList.contains('hidden'), document.getElementById('ts-add-btns').style.opacity,
    document.getElementById('ts-add-btns').style.pointerEvents]), [[['', 'None (Ann only)'], ['b1', 'Bob']], false, '0.4', 'none']);
  await page.click('#ts-parent-pick-cancel');
  assert.equal(await v.eval(() => document.getElementById('ts-add-btns').style.opacity), '');
  await page.click('#ts-add-child');
  await page.selectOption('#ts-other-parent', 'b1');
  const before = await v.eval(() => TREE_HISTORY.length);
  await page.click('#ts-parent-pick-confirm');
  assert.equal(await v.eval(() => TREE_HISTORY.length), before + 1);
  const kid = (await idOf(v, 'New Person')).filter((id) => !parents.includes(id))[0];
  await saved(v);
  d = disk(v);
  assert.deepEqual(d[kid].rels, ['parent>a1', 'parent>b1']);
  assert.deepEqual(d.b1.rels, ['child>' + kid, 'spouse>a1']);
  assert.equal(d.a1.rels.filter((r) => r === 'spouse>b1').length, 1);

  // One Ctrl+Z takes the whole action back; the child stays, as a note without relationships.
  await page.keyboard.press('Control+z');
  await saved(v);
  d = disk(v);
  assert.deepEqual([d[kid].rels, d.b1.rels, d.a1.rels.includes('child>' + kid)], [[], ['spouse>a1'], false]);
  await page.keyboard.press('Control+Shift+Z');
  await saved(v);
  assert.deepEqual(disk(v)[kid].rels, ['parent>a1', 'parent>b1']);

  // ＋ Spouse and ＋ Sibling; each one snapshot. The sibling shares Ann's two parents.
  const extra = { spouse: [], sibling: parents.map((p) => 'parent>' + p) };
  for (const [btn, kind, inverse] of [['#ts-add-spouse', 'spouse', 'spouse'], ['#ts-add-sibling', 'sibling', 'sibling']]) {
    const n0 = await v.eval(() => TREE_HISTORY.length);
    const known = new Set(await idOf(v, 'New Person'));
    await page.click(btn);
    assert.equal(await v.eval(() => TREE_HISTORY.length), n0 + 1, btn);
    const added = (await idOf(v, 'New Person')).filter((id) => !known.has(id));
    assert.equal(added.length, 1, btn);
    await saved(v);
    d = disk(v);
    assert.ok(d.a1.rels.includes(kind + '>' + added[0]), btn);
    assert.deepEqual(d[added[0]].rels, [inverse + '>a1', ...extra[kind]].sort(), btn);
    for (const p of parents) assert.equal(d[p].rels.includes('child>' + added[0]), kind === 'sibling', btn + ' ' + p);
    assert.equal(await v.eval((id) => notes[id].type, added[0]), 'character');
  }
  // ＋ Child without a partner adds at once.
  await select(v, kid);
  await page.click('#ts-add-child');
  assert.equal(await v.eval(() => document.getElementById('ts-parent-picker').classList.contains('hidden')), true);
  await saved(v);
  assert.equal(disk(v)[kid].rels.filter((r) => r.startsWith('child>')).length, 1);
});

test('three generations built with the toolbar: a child of one parent, a sibling under the parents, read back from the files', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: { 'Aldric.md': person('al') } });
  const { page } = v;
  await v.eval(() => openNote('al'));
  await page.click('#rp-tree-btn');
  await select(v, 'al');
  const fresh = async (act) => {
    const known = new Set(await idOf(v, 'New Person'));
    await act();
    const added = (await idOf(v, 'New Person')).filter((id) => !known.has(id));
    assert.equal(added.length, 1);
    return added[0];
  };
  const p1 = await fresh(() => page.click('#ts-add-parent'));
  const p2 = await fresh(() => page.click('#ts-add-parent'));
  const sp = await fresh(() => page.click('#ts-add-spouse'));
  const kid = await fresh(async () => {
    await page.click('#ts-add-child');
    await page.selectOption('#ts-other-parent', '');
    await page.click('#ts-parent-pick-confirm');
  });
  const steps = await v.eval(() => TREE_HISTORY.length);
  const sib = await fresh(() => page.click('#ts-add-sibling'));
  assert.equal(await v.eval(() => TREE_HISTORY.length), steps + 1, 'one undo step');
  await saved(v);
  let d = disk(v);
  assert.deepEqual(d[sib].rels, ['parent>' + p1, 'parent>' + p2, 'sibling>al'].sort());
  assert.deepEqual(d[kid].rels, ['parent>al']);
  for (const p of [p1, p2]) assert.deepEqual(d[p].rels.filter((r) => r.startsWith('child>')).sort(), ['child>al', 'child>' + sib].sort());

  // The picture: the sibling on Aldric's row under his parents, centred over the two of them;
  // Aldric's child under him alone, joined to his box and not to the couple's bar.
  const pos = await v.eval(() => _lastTreePos);
  assert.equal(pos[sib].y, pos.al.y);
  assert.equal((pos[p1].cx + pos[p2].cx) / 2, (pos.al.cx + pos[sib].cx) / 2);
  assert.equal(pos[kid].cx, pos.al.cx);
  assert.equal(pos[sp].cx, pos.al.cx + 162);
  const drops = await v.eval(() => [...document.querySelectorAll('#tree-svg line[stroke="#bbb"]')].map((l) => [l.getAttribute('x1'), l.getAttribute('y1'), l.getAttribute('x2')].map(Number)));
  const stemFrom = drops.filter(([x1, y1, x2]) => x1 === x2 && y1 === pos.al.cy).map(([x]) => x);
  assert.deepEqual(stemFrom, [pos.al.cx], 'the only stem from Aldric\'s row starts at his box');

  // One Ctrl+Z takes the sibling's parents and the sibling relationship back together.
  await page.keyboard.press('Control+z');
  await saved(v);
  d = disk(v);
  assert.deepEqual(d[sib].rels, []);
  for (const p of [p1, p2]) assert.equal(d[p].rels.includes('child>' + sib), false);
});

test('connect mode, link search, standalone people and Escape', async (t) => {
  const files = {
    'Ann.md': person('a1'), 'Cal.md': person('c1'),
  };
  for (let i = 1; i <= 12; i++) files['Lk ' + i + '.md'] = person('l' + i, [], 'note');
  const v = await vaultPage(t, { storage: CREATIVE, files });
  const { page } = v;
  await v.eval(() => openTree('a1'));
  // A standalone person with a root: one more unit on the root's row; Enter creates too.
  await page.fill('#ts-new-name', '  Dee  ');
  await page.selectOption('#ts-new-type', 'person');
  await page.press('#ts-new-name', 'Enter');
  const [dee] = await idOf(v, 'Dee');
  assert.deepEqual(await v.eval((id) => [treeExtraNodes, notes[id].type, _lastTreePos[id].y === _lastTreePos.a1.y,
    document.getElementById('ts-new-name').value, treeSelectedId], dee), [[dee], 'person', true, '', null]);
  await page.fill('#ts-new-name', '   ');
  await page.click('#ts-new-confirm');
  assert.equal(await v.eval(() => Object.keys(notes).length), 15);

  await select(v, 'a1');
  await page.click('#ts-connect-start');
  const state = await v.eval(() => ({
    body: document.getElementById('tree-body').classList.contains('connect-mode'),
    connectable: [...document.querySelectorAll('.tree-node-connectable')].map((g) => g.getAttribute('data-id')).sort(),
    kinds: [...document.querySelectorAll('#ts-connect-kind option')].map((o) => o.textContent),
    add: document.getElementById('ts-connect-confirm').disabled,
    idle: document.getElementById('ts-connect-idle').classList.contains('hidden'),
  }));
  assert.deepEqual([state.body, state.connectable, state.add, state.idle], [true, [dee].sort(), true, true]);
  assert.equal(state.kinds.length, 24);
  assert.deepEqual([state.kinds[0], state.kinds[10], state.kinds[15]], ['Parent (Family)', 'Ally (Social)', 'Mentor (Professional)']);
  // Escape hides the overlay but keeps connect mode.
  await page.keyboard.press('Escape');
  assert.deepEqual(await v.eval(() => [document.getElementById('tree-ov').classList.contains('open'), treeConnectMode]), [false, true]);
  await v.eval(() => openTree('a1'));
  await v.eval(() => { treeSelectNode('a1'); enterConnectMode(); });
  await select(v, dee);
  assert.deepEqual(await v.eval((id) => [document.getElementById('ts-connect-target-name').textContent, document.getElementById('ts-connect-confirm').disabled,
    document.querySelector('.tree-node[data-id="' + id + '"]').classList.contains('tree-node-selected')], dee), ['→ Dee', false, true]);
  await page.selectOption('#ts-connect-kind', 'mentor');
  await page.click('#ts-connect-confirm');
  assert.deepEqual(await v.eval(() => [treeConnectMode, treeExtraNodes, treeSelectedId, document.getElementById('tree-body').classList.contains('connect-mode'),
    document.querySelectorAll('.tree-node-connectable').length]), [false, [], 'a1', false, 0]);
  await saved(v);
  assert.deepEqual([disk(v).a1.rels, disk(v)[dee].rels], [['mentor>' + dee], ['student>a1']]);

  // ✕ leaves connect mode.
  await page.click('#ts-connect-start');
  await page.click('#tree-close');
  assert.deepEqual(await v.eval(() => [treeConnectMode, document.getElementById('tree-ov').classList.contains('open')]), [false, false]);

  // Link search: the first ten matches in store order, never the selected person.
  await v.eval(() => openTree('a1'));
  await select(v, 'a1');
  await page.fill('#ts-link-search', 'LK');
  const results = await v.eval(() => [...document.querySelectorAll('#ts-link-results .ts-link-result')].map((r) => r.textContent));
  const storeOrder = await v.eval(() => Object.keys(notes).map((k) => notes[k].title).filter((x) => x.startsWith('Lk ')));
  assert.equal(storeOrder.length, 12);
  assert.deepEqual(results, storeOrder.slice(0, 10));
  await page.fill('#ts-link-search', 'ann');
  assert.equal(await v.eval(() => document.getElementById('ts-link-results').children.length), 0);
  await page.fill('#ts-link-search', 'lk 3');
  await page.click('.ts-link-result');
  assert.deepEqual(await v.eval(() => [treeLinkPicked, document.getElementById('ts-link-target-name').textContent,
    document.getElementById('ts-link-row').classList.contains('hidden'), document.querySelectorAll('#ts-link-kind option').length]), ['l3', '→ Lk 3', false, 24]);
  await page.selectOption('#ts-link-kind', 'friend');
  await page.click('#ts-link-confirm');
  assert.deepEqual(await v.eval(() => [treeLinkPicked, document.getElementById('ts-link-search').value, document.getElementById('ts-link-results').children.length,
    document.getElementById('ts-link-row').classList.contains('hidden'), 'l3' in _lastTreePos]), [null, '', 0, true, true]);
  await saved(v);
  assert.deepEqual(disk(v).l3.rels, ['friend>a1']);
  // The Social filter hides the friend; the file keeps the relationship.
  await page.click('#ts-filter-social');
  assert.equal(await v.eval(() => 'l3' in _lastTreePos), false);
  await page.click('#ts-filter-social');
  assert.equal(await v.eval(() => 'l3' in _lastTreePos), true);
});

test('unlink, delete with the confirmation, reset and snap; the trash keeps the relationships', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: {
    'Ann.md': person('a1', [['spouse', 'b1'], ['child', 'c1']]),
    'Bob.md': person('b1', [['spouse', 'a1']]),
    'Cal.md': person('c1', [['parent', 'a1'], ['friend', 'e1']]),
    'Eve.md': person('e1', [['friend', 'c1']]),
  } });
  const { page } = v;
  await v.eval(() => openTree('a1'));
  // Unlink Bob: both sides go, he is reachable no more, his offset goes with him.
  await v.eval(() => { nodeDragOffsets.b1 = { dx: 5, dy: 5 }; });
  await select(v, 'b1');
  await page.click('#ts-unlink');
  await saved(v);
  assert.deepEqual([disk(v).a1.rels, disk(v).b1.rels], [['child>c1'], []]);
  assert.deepEqual(await v.eval(() => ['b1' in _lastTreePos, 'b1' in nodeDragOffsets, treeSelectedId]), [false, false, null]);
  // Unlink Cal: he is still reached through nobody else, so he leaves the tree; Eve with him.
  await select(v, 'c1');
  await page.click('#ts-unlink');
  assert.deepEqual(await v.eval(() => Object.keys(_lastTreePos)), ['a1']);
  await page.keyboard.press('Control+z');
  assert.deepEqual(await v.eval(() => Object.keys(_lastTreePos).sort()), ['a1', 'c1', 'e1']);

  // Delete: dismissed does nothing; accepted moves the note to the trash, relationships kept, no undo step.
  await select(v, 'c1');
  await page.click('#ts-delete');
  assert.equal(await v.untilDialog(), 'Move "Cal" to trash? You can restore it later from the Trash tab.');
  await v.answerDialog(false);
  assert.equal(await v.eval(() => 'c1' in notes), true);
  const steps = await v.eval(() => TREE_HISTORY.length);
  await page.click('#ts-delete');
  await v.untilDialog();
  await v.answerDialog(true);
  await saved(v);
  const d = disk(v);
  assert.ok(d.c1.path.startsWith('.trash/'), d.c1.path);
  assert.deepEqual([d.c1.rels, d.a1.rels, d.e1.rels], [['friend>e1', 'parent>a1'], ['child>c1'], ['friend>c1']]);
  assert.deepEqual(await v.eval(() => [TREE_HISTORY.length, Object.keys(_lastTreePos), treeSelectedId]), [steps, ['a1'], null]);

  // Reset and snap.
  await v.eval(() => { nodeDragOffsets.a1 = { dx: 30, dy: 40 }; treeZoom = 2; treePanX = 7; renderTree(); });
  await page.click('#ts-snap-level');
  assert.deepEqual(await v.eval(() => [nodeDragOffsets.a1, _lastTreePos.a1.y]), [{ dx: 30, dy: 0 }, 90]);
  await page.click('#ts-reset-layout');
  assert.deepEqual(await v.eval(() => [Object.keys(nodeDragOffsets).length, treeZoom, treePanX, treePanY, _lastTreePos.a1.cx]), [0, 1, 0, 0, 450]);

  // Deleting the root leaves a blank tree with the prompt.
  await select(v, 'a1');
  await page.click('#ts-delete');
  await v.untilDialog();
  await v.answerDialog(true);
  assert.deepEqual(await v.eval(() => [treeRoot, document.getElementById('tree-svg').textContent]), [null, 'Use the sidebar to create your first person']);
  await saved(v);
  assert.ok(disk(v).a1.path.startsWith('.trash/'));
  assert.deepEqual(disk(v).a1.rels, ['child>c1']);
});

test('the registry in meta.json and the Trees view: once per root, named, removed, hostile entries kept', async (t) => {
  const hostileMeta = JSON.stringify({ starred: [], world: 'W', customTemplates: {}, folders: {}, version: 2, familyTrees: {
    bad: 5, worse: { rootId: 7, name: 'x' }, list: ['a1'],
    old: { rootId: 'gone', name: '<img src=x onerror="window.__pwned=1">' },
  } });
  const v = await vaultPage(t, { storage: CREATIVE, meta: hostileMeta, files: {
    'Ann.md': person('a1'), 'Bob.md': person('b1'), 'Cy.md': person('c1'),
  } });
  const { page } = v;
  await page.click('.sb-tab[data-view="trees"]');
  const rows = () => v.eval(() => [...document.querySelectorAll('#trees-list .tree-row')].map((r) => r.querySelector('.tree-row-name').textContent));
  assert.deepEqual(await rows(), ['<img src=x onerror="window.__pwned=1">']);
  assert.equal(await v.eval(() => document.querySelector('#trees-list .tree-row-del').title), 'Remove tree');

  await v.eval(() => openTree('a1'));
  await v.eval(() => openTree('a1'));
  await v.eval(() => { closeTree(); openTree('a1'); });
  await saved(v);
  let trees = meta(v).familyTrees;
  const mine = Object.keys(trees).filter((k) => trees[k] && trees[k].rootId === 'a1');
  assert.equal(mine.length, 1);
  assert.match(mine[0], /^tree_\d+$/);
  assert.deepEqual(trees[mine[0]], { rootId: 'a1', name: '' });
  // What the page cannot read is written back unchanged.
  assert.deepEqual([trees.bad, trees.worse, trees.list], [5, { rootId: 7, name: 'x' }, ['a1']]);
  assert.deepEqual(await rows(), ['<img src=x onerror="window.__pwned=1">', 'Ann — Family Tree']);

  // The name field names the registered tree.
  await page.fill('#tree-title-input', 'House <b>Ann</b>');
  await saved(v);
  assert.equal(meta(v).familyTrees[mine[0]].name, 'House <b>Ann</b>');
  assert.deepEqual((await rows())[1], 'House <b>Ann</b>');

  // Two registrations in one millisecond keep two ids.
  await v.eval(() => { const real = Date.now; Date.now = () => 1700000000000; try { registerTree('b1'); registerTree('c1'); } finally { Date.now = real; } });
  await saved(v);
  trees = meta(v).familyTrees;
  assert.deepEqual([trees.tree_1700000000000, trees.tree_1700000000001], [{ rootId: 'b1', name: '' }, { rootId: 'c1', name: '' }]);

  // A root that is gone opens blank; "Create person" there roots the tree at the new person.
  await page.click('#tree-close');
  await page.click('#trees-list .tree-row >> nth=0');
  assert.deepEqual(await v.eval(() => [treeRoot, document.getElementById('tree-svg').textContent]), ['gone', 'Use the sidebar to create your first person']);
  await v.eval(() => { treeSelectNode(null); });
  await page.click('#ts-unlink');
  await page.fill('#ts-new-name', 'Founder');
  await page.click('#ts-new-confirm');
  const [founder] = await idOf(v, 'Founder');
  assert.deepEqual(await v.eval(() => [treeRoot, treeExtraNodes, Object.keys(_lastTreePos)]), [founder, [], [founder]]);
  await saved(v);
  assert.ok(Object.values(meta(v).familyTrees).some((e) => e && e.rootId === founder));

  // ✕ in the view removes the entry only; the notes stay.
  await page.click('#tree-close');
  const n = await v.eval(() => document.querySelectorAll('#trees-list .tree-row').length);
  await page.click('#trees-list .tree-row[data-tree-id="' + mine[0] + '"] .tree-row-del');
  assert.equal(await v.eval(() => [document.querySelectorAll('#trees-list .tree-row').length, document.getElementById('tree-ov').classList.contains('open')].join()), [n - 1, false].join());
  await saved(v);
  assert.equal(meta(v).familyTrees[mine[0]], undefined);
  assert.ok(v.exists('Ann.md'));
  // No trees: the empty text; the new-tree button opens a blank tree.
  await v.eval(() => { for (const k in familyTrees) delete familyTrees[k]; drawTreesSidebar(); });
  assert.equal(await v.eval(() => document.getElementById('trees-list').innerText), 'No family trees yet.\nOpen a note and click 🌳 Tree to create one.');
  await page.click('#trees-new-btn');
  assert.deepEqual(await v.eval(() => [treeRoot, document.getElementById('tree-ov').classList.contains('open'), document.getElementById('tree-title-input').value]), [null, true, 'Family Tree']);
  assert.equal(await v.eval(() => window.__pwned), undefined);
});

test('canvas: wheel zoom about the pointer with clamping, panning, the drag threshold, double-click, keys', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, viewport: { width: 1400, height: 900 }, files: {
    'Ann.md': person('a1', [['child', 'c1']]), 'Cal.md': person('c1', [['parent', 'a1']]),
    'Linker.md': note('l1', { body: 'see [[Ann]]' }),
  } });
  const { page } = v;
  // The editor has the focus; the tree takes it.
  await v.eval(() => openNote('a1'));
  await v.eval(() => { const s = document.getElementById('tve-sink'); if (s) s.focus(); });
  await page.click('#rp-tree-btn');
  assert.notEqual(await v.eval(() => document.activeElement && document.activeElement.id), 'tve-sink');
  assert.notEqual(await v.eval(() => document.activeElement && document.activeElement.id), 'note-title');

  const svgBox = await page.locator('#tree-svg').boundingBox();
  // Wheel up at a point: the world point under it stays put.
  const px = 300, py = 200;
  const world = () => v.eval(([x, y]) => [x / treeZoom - treePanX, y / treeZoom - treePanY], [px, py]);
  const w0 = await world();
  await page.mouse.move(svgBox.x + px, svgBox.y + py);
  await page.mouse.wheel(0, -100);
  assert.equal(await v.eval(() => treeZoom), 1.1);
  const w1 = await world();
  assert.ok(Math.abs(w1[0] - w0[0]) < 1e-9 && Math.abs(w1[1] - w0[1]) < 1e-9, JSON.stringify([w0, w1]));
  assert.match(await v.eval(() => document.getElementById('tree-vp').getAttribute('transform')), /^scale\(1\.1/);
  for (let i = 0; i < 30; i++) await page.mouse.wheel(0, -100);
  assert.equal(await v.eval(() => treeZoom), 4);
  for (let i = 0; i < 60; i++) await page.mouse.wheel(0, 100);
  assert.equal(await v.eval(() => treeZoom), 0.15);
  await page.click('#ts-reset-layout');

  // Pan: background drag moves the view by movement / zoom; the selection stays after it.
  await select(v, 'a1');
  await page.mouse.move(svgBox.x + 50, svgBox.y + 400);
  await page.mouse.down();
  await page.mouse.move(svgBox.x + 90, svgBox.y + 420, { steps: 4 });
  assert.equal(await v.eval(() => document.getElementById('tree-body').classList.contains('tree-panning')), true);
  await page.mouse.up();
  assert.deepEqual(await v.eval(() => [treePanX, treePanY, treeSelectedId, document.getElementById('tree-body').classList.contains('tree-panning')]), [40, 20, 'a1', false]);
  // A plain click on the background clears the selection.
  await page.mouse.click(svgBox.x + 50, svgBox.y + 500);
  assert.equal(await v.eval(() => treeSelectedId), null);
  await page.click('#ts-reset-layout');

  // Drag threshold: 3 units is a click, more is a drag; the click after a drag is ignored.
  const c = await box(v, 'c1').boundingBox();
  const cx = c.x + c.width / 2, cy = c.y + c.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 3, cy + 3);
  await page.mouse.up();
  assert.deepEqual(await v.eval(() => [nodeDragOffsets.c1, treeSelectedId]), [undefined, 'c1']);
  await select(v, 'a1');
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 30, cy + 10, { steps: 5 });
  await page.mouse.move(cx + 60, cy + 20, { steps: 5 });
  await page.mouse.up();
  assert.deepEqual(await v.eval(() => [nodeDragOffsets.c1, treeSelectedId, _lastTreePos.c1.cx - _lastTreePos.a1.cx]), [{ dx: 60, dy: 20 }, 'a1', 60]);

  // Keys: Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z with and without Caps Lock, a non-Latin layout.
  await select(v, 'a1');
  await page.click('#ts-add-sibling');
  const sib = () => v.eval(() => notes.a1.rels.some((r) => r.kind === 'sibling'));
  const key = (init) => v.eval((i) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ctrlKey: true, ...i })), init);
  const cases = [
    [{ key: 'z', code: 'KeyZ' }, false, 'Ctrl+Z'], [{ key: 'y', code: 'KeyY' }, true, 'Ctrl+Y'],
    [{ key: 'я', code: 'KeyZ' }, false, 'Ctrl+Z, Cyrillic'], [{ key: 'Z', code: 'KeyZ', shiftKey: true }, true, 'Ctrl+Shift+Z'],
    [{ key: 'Z', code: 'KeyZ' }, false, 'Ctrl+Z with Caps Lock'], [{ key: 'z', code: 'KeyZ', shiftKey: true }, true, 'Ctrl+Shift+Z with Caps Lock'],
  ];
  for (const [init, want, name] of cases) {
    const notPrevented = await key(init);
    assert.equal(notPrevented, false, name + ' prevents the default');
    assert.equal(await sib(), want, name);
  }
  // Super is not Ctrl.
  await v.eval(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, metaKey: true, key: 'z', code: 'KeyZ' })));
  assert.equal(await sib(), true);
  await page.keyboard.press('Control+z');
  assert.equal(await sib(), false);
  await page.keyboard.press('Control+Shift+KeyZ');
  assert.equal(await sib(), true);

  // Renaming the open note: the bound title field follows, no links are renamed, closing redraws.
  await select(v, 'a1');
  await page.fill('#ts-rename', 'Anna <i>x</i>');
  assert.deepEqual(await v.eval(() => [document.getElementById('ts-selected-name').textContent,
    document.querySelector('.tree-node[data-id="a1"] .tree-title').textContent, document.getElementById('note-title').value]),
  ['Anna <i>x</i>', 'Anna <i>x</i>', 'Anna <i>x</i>']);
  assert.equal(await v.eval(() => [...document.querySelectorAll('#sb-list .nt-title')].some((e) => e.textContent === 'Anna <i>x</i>')), false);
  // Double-click opens the person's note and the workspace follows the tree.
  await box(v, 'c1').dblclick();
  assert.deepEqual(await v.eval(() => [document.getElementById('tree-ov').classList.contains('open'), active]), [false, 'c1']);
  assert.equal(await v.eval(() => [...document.querySelectorAll('#sb-list .nt-title')].some((e) => e.textContent === 'Anna <i>x</i>')), true);
  await saved(v);
  assert.equal(await v.eval(() => notes.a1.title), 'Anna <i>x</i>');
  assert.equal(v.read('Linker.md').split('\n---\n')[1], 'see [[Ann]]');
  assert.ok(!v.exists('Ann.md'));
});

test('hostile trees: the markup parses as strict XML and every title reads back cut to 16 code points', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: { 'Seed.md': person('seed') } });
  const result = await v.eval(() => {
    const people = [
      ['x"<&\'1', '<script>window.__pwned=1</script>'], ['__proto__', 'A & B "quoted" \'single\''], ['constructor', 'abcdefghijklmno😀tail'],
      ['id<img src=x onerror=window.__pwned=2>', '👨‍👩‍👧‍👦 family emoji at the cut'], ['amp&amp;', ']]> <![CDATA[ x'], ['ctl', 'bell\u0007and\u0000nul'],
    ];
    for (const [id, title] of people) notes[id] = { id, title, type: id === 'constructor' ? 'constructor' : 'character', body: '', tags: [], fields: [], rels: [], folder: '', createdAt: 1, updatedAt: 1 };
    for (let i = 1; i < people.length; i++) addRel(people[0][0], i % 2 ? 'child' : 'rival', people[i][0]);
    openTree(people[0][0]);
    const svg = document.getElementById('tree-svg');
    const text = '<svg xmlns="http://www.w3.org/2000/svg">' + svg.innerHTML + '</svg>';
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    const error = doc.getElementsByTagName('parsererror').length;
    const read = [...doc.querySelectorAll('g.tree-node')].map((g) => [g.getAttribute('data-id'), g.querySelector('.tree-title').textContent]);
    const want = people.map(([id, title]) => [id, Array.from(title.replace(/[\u0000-\u0008]/g, '')).slice(0, 16).join('')]);
    return { error, read, want, pwned: window.__pwned, scripts: svg.querySelectorAll('script, img').length };
  });
  assert.equal(result.error, 0);
  assert.deepEqual(result.read.slice().sort(), result.want.slice().sort());
  assert.deepEqual([result.pwned, result.scripts], [undefined, 0]);
});

test('the graph\'s "View tree" and the palette\'s "Open relationship tree" open the tree on their note', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: {
    'Ann.md': person('a1', [['child', 'b1']]), 'Bob.md': person('b1', [['parent', 'a1']]),
  } });
  const { page } = v;
  await page.click('#btn-graph');
  await v.until(() => document.getElementById('graph-ov').classList.contains('open') && _gInited && nodes.size > 0);
  await v.eval(() => selectNode('b1'));
  await page.click('#gmp-tree');
  assert.deepEqual(await v.eval(() => [document.getElementById('graph-ov').classList.contains('open'), document.getElementById('tree-ov').classList.contains('open'),
    treeRoot, Object.keys(_lastTreePos).sort()]), [false, true, 'b1', ['a1', 'b1']]);
  await page.click('#tree-close');
  await v.eval(() => openNote('a1'));
  await page.keyboard.press('Control+p');
  await v.until(() => document.activeElement.id === 'cp-inp');
  await page.keyboard.type('relationship tree');
  await page.keyboard.press('Enter');
  await v.until(() => document.getElementById('tree-ov').classList.contains('open'));
  assert.equal(await v.eval(() => treeRoot), 'a1');
  await saved(v);
  assert.deepEqual(Object.values(meta(v).familyTrees).map((e) => e.rootId).sort(), ['a1', 'b1']);
});

test('a line of 10,000 generations and cycles render in the browser', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: { 'Seed.md': person('seed') } });
  await v.eval(() => {
    for (let i = 0; i < 10000; i++) notes['p' + i] = { id: 'p' + i, title: 'P' + i, type: 'character', rels: [] };
    for (let i = 0; i < 9999; i++) {
      notes['p' + i].rels.push({ id: 'r' + i, toId: 'p' + (i + 1), kind: 'child' });
      notes['p' + (i + 1)].rels.push({ id: 'q' + i, toId: 'p' + i, kind: 'parent' });
    }
    notes.p0.rels.push({ id: 'cyc', toId: 'p9999', kind: 'parent' });
    openTree('p0');
  });
  // Laid out over several turns.
  await v.until(() => !treeDrawPending());
  const r = await v.eval(() => [Object.keys(_lastTreePos).length, document.querySelectorAll('#tree-svg .tree-node').length]);
  // All laid out; drawn, the boxes around the view.
  assert.equal(r[0], 10000);
  assert.ok(r[1] > 0 && r[1] < 60, String(r[1]));
});

test('a large tree opened on a root far from the canvas\'s start is laid out once and drawn around its root', async (t) => {
  const v = await vaultPage(t, { storage: CREATIVE, files: { 'Seed.md': person('seed') } });
  await v.eval(() => {
    for (let i = 0; i < 6000; i++) notes['p' + i] = { id: 'p' + i, title: 'P' + i, type: 'character', rels: [] };
    for (let i = 0; i < 5999; i++) {
      notes['p' + i].rels.push({ id: 'r' + i, toId: 'p' + (i + 1), kind: 'child' });
      notes['p' + (i + 1)].rels.push({ id: 'q' + i, toId: 'p' + i, kind: 'parent' });
    }
    // Every layout, whole or in turns, goes through its steps.
    const steps = _treeLayoutSteps;
    window.__layouts = 0;
    window._treeLayoutSteps = function (view) { window.__layouts++; return steps(view); };
    openTree('p3000');
  });
  await v.until(() => !treeDrawPending());
  const r = await v.eval(() => {
    const layouts = window.__layouts;
    const body = document.getElementById('tree-body');
    const root = document.querySelector('#tree-svg .tree-node[data-id="p3000"]');
    const b = root ? root.getBoundingClientRect() : null, view = body.getBoundingClientRect();
    return { layouts, scrollTop: body.scrollTop, drawn: document.querySelectorAll('#tree-svg .tree-node').length,
      rootInView: !!b && b.top >= view.top && b.bottom <= view.bottom && b.left >= view.left && b.right <= view.right };
  });
  assert.equal(r.layouts, 1);
  assert.ok(r.scrollTop > 100000, String(r.scrollTop));
  assert.ok(r.rootInView, JSON.stringify(r));
  assert.ok(r.drawn > 0 && r.drawn < 60, String(r.drawn));
});
