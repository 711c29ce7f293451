// The timeline and the canvas over a real vault in Chromium: files and local storage read back.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');

// A note file with custom fields (label, value, kind) and a type.
function noteWith(id, { fields = [], type = 'note', body = '' } = {}) {
  const list = fields.map(([label, value, kind]) => ({ label, kind: kind || 'text', value }));
  const block = JSON.stringify({ tplId: null, fields: list, images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] });
  return '---\nid: ' + id + '\ntype: ' + type + '\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + block + '\n---\n' + body;
}

// Both views open from the note toolbar's More Views drop-down.
async function fromMoreViews(v, id) {
  await v.page.click('#btn-more-views');
  await v.page.click('#' + id);
}

const timelineRows = (v) => v.eval(() => [...document.querySelectorAll('#tl-canvas .tl-item')].map((r) =>
  (r.classList.contains('tl-left') ? 'L ' : 'R ') + r.querySelector('.tl-item-date').textContent + ' ' +
  r.querySelector('.tl-item-title').textContent));

test('timeline: order, sides, choices, empty state, a card opens its note; hostile texts stay text', async (t) => {
  const v = await vaultPage(t, { files: {
    'Castle.md': noteWith('c1', { fields: [['Year', '1200']], type: 'location', body: '# The *keep* [[Wall]]' }),
    'Battle.md': noteWith('b1', { fields: [['Date', 'Spring 1043']], type: 'event' }),
    'Reign.md': noteWith('r1', { fields: [['Date', 'Year 5 of the Reign']] }),
    'Town.md': noteWith('t1', { fields: [['Population', '12000']] }),
    'Guild.md': noteWith('g1', { fields: [['Founded', 'AD 410'], ['Year', '900']] }),
    'Hand edited.md': noteWith('h1', { fields: [['Year', 1500], [7, '1600'], ['Era', null]] }),
    'Hostile.md': noteWith('x1', { fields: [['<b>Era</b>', '<img src=y onerror=window.__pwned=2> 1777']], body: '<script>window.__pwned=3</script>' }),
  } });
  await v.eval(() => { notes.x1.title = '<img src=x onerror=window.__pwned=1>'; });
  await fromMoreViews(v, 'btn-timeline');
  assert.equal(await v.eval(() => document.getElementById('timeline-ov').classList.contains('open')), true);
  // Keys 410, 1043, 1200, 12000 and 21777 (every digit counts, the 2 of "=2" too).
  assert.deepEqual(await timelineRows(v), ['L AD 410 Guild', 'R Spring 1043 Battle', 'L 1200 Castle', 'R 12000 Town',
    'L <img src=y onerror=window.__pwned=2> 1777 <img src=x onerror=window.__pwned=1>']);
  const choices = await v.eval(() => ({
    fields: [...document.querySelectorAll('#tl-date-field option')].map((o) => [o.value, o.textContent]),
    types: [...document.querySelectorAll('#tl-filter-type option')].map((o) => o.value),
  }));
  // Labels in the order first met (notes in file-read order), no field that is not text.
  assert.deepEqual(choices.fields.slice(0, 1), [['', 'Any date field…']]);
  assert.deepEqual(choices.fields.slice(1).map((f) => f[0]).sort(), ['<b>Era</b>', 'Date', 'Year']);
  assert.ok(choices.fields.every((f) => f[0] === f[1] || f[0] === ''), JSON.stringify(choices.fields));
  assert.ok(choices.types[0] === '' && choices.types.includes('note') && choices.types.includes('article'));
  assert.equal(await v.eval(() => document.querySelector('.tl-item-excerpt').textContent), ' The keep Wall…');

  await v.page.selectOption('#tl-date-field', 'Year');
  assert.deepEqual(await timelineRows(v), ['L 900 Guild', 'R 1200 Castle']);
  await v.page.selectOption('#tl-date-field', 'Date');
  await v.page.selectOption('#tl-filter-type', 'note');
  assert.equal(await v.eval(() => document.getElementById('tl-canvas').textContent),
    'No notes with date fields found.Add a "Date" or "Year" field to your notes to see them here.+ Add your first date');
  await v.page.click('#tl-empty-cta');
  assert.equal(await v.eval(() => !document.getElementById('tl-add-form').classList.contains('hidden') && document.activeElement.id), 'tl-add-title');
  await v.page.click('#tl-add-cancel');

  // Each opening resets the choices.
  await v.page.click('#tl-close');
  await fromMoreViews(v, 'btn-timeline');
  assert.deepEqual(await v.eval(() => [document.getElementById('tl-date-field').value, document.getElementById('tl-filter-type').value]), ['', '']);
  // Escape leaves the timeline open.
  await v.page.keyboard.press('Escape');
  assert.equal(await v.eval(() => document.getElementById('timeline-ov').classList.contains('open')), true);
  await v.page.click('.tl-item-card[data-id="b1"]');
  assert.deepEqual(await v.eval(() => [document.getElementById('timeline-ov').classList.contains('open'), active]), [false, 'b1']);
  assert.equal(await v.eval(() => window.__pwned), undefined);
});

test('timeline add form: Enter moves then confirms, a new title makes Treaty.md, the workspace follows', async (t) => {
  const v = await vaultPage(t, { files: {
    'Hero.md': noteWith('h1', { fields: [['Name', 'Ann'], ['Birth year', '900']] }),
    'Other.md': noteWith('o1', { fields: [['Date', 'Year 10']] }),
    'Plain.md': noteWith('p1', { fields: [['Date', 'Year 2']] }),
  } });
  await v.eval(() => openNote('h1'));
  await fromMoreViews(v, 'btn-timeline');
  await v.page.click('#tl-add-btn');
  // Suggestions for what is typed, drawn by the page: titles, and dates numbers compared by value.
  const suggested = () => v.eval(() => [...document.querySelectorAll('.suggest-list:not(.hidden) .suggest-row')].map((r) => r.textContent));
  assert.equal(await v.eval(() => document.querySelectorAll('datalist').length <= 1 && !document.getElementById('tl-add-title').hasAttribute('list')), true);
  await v.page.keyboard.type('e');
  assert.deepEqual(await suggested(), ['Hero', 'Other']);
  await v.page.keyboard.press('Escape');
  assert.deepEqual(await suggested(), []);
  await v.page.fill('#tl-add-title', '');
  await v.page.click('#tl-add-date');
  await v.page.keyboard.type('ear');
  assert.deepEqual(await suggested(), ['Year 2', 'Year 10']);
  await v.page.fill('#tl-add-date', '');

  // Blank inputs do nothing.
  await v.page.click('#tl-add-confirm');
  assert.equal(await v.eval(() => !document.getElementById('tl-add-form').classList.contains('hidden')), true);
  await v.page.click('#tl-add-title');

  await v.page.keyboard.type('Treaty');
  await v.page.keyboard.press('Enter');
  assert.equal(await v.eval(() => document.activeElement.id), 'tl-add-date');
  await v.page.keyboard.type('1823');
  await v.page.keyboard.press('Enter');
  assert.equal(await v.eval(() => document.getElementById('tl-add-form').classList.contains('hidden')), true);
  assert.ok((await timelineRows(v)).includes('R 1823 Treaty') || (await timelineRows(v)).includes('L 1823 Treaty'));
  await v.save();
  await v.untilFiles(['Hero.md', 'Other.md', 'Plain.md', 'Treaty.md']);
  assert.match(v.read('Treaty.md'), /"label":"Date","kind":"text","value":"1823"/);
  // The explorer shows the new note without another redraw.
  assert.ok((await v.rows()).includes('Treaty'));

  // An existing note's date field is overwritten, and the open note's field shows it at once.
  await v.page.click('#tl-add-btn');
  await v.page.fill('#tl-add-title', 'hero');
  await v.page.fill('#tl-add-date', '1001');
  await v.page.click('#tl-add-confirm');
  const shown = await v.eval(() => [...document.querySelectorAll('#main input, #main textarea')].map((i) => i.value));
  assert.ok(shown.includes('1001'), 'the open note shows the new date: ' + JSON.stringify(shown));
  await v.save();
  assert.match(v.read('Hero.md'), /"label":"Birth year","kind":"text","value":"1001"/);
  assert.doesNotMatch(v.read('Hero.md'), /"label":"Date"/);
});

test('timeline of 1,000 dated notes: only the rows around the view are in the page, in order, and follow the scroll', async (t) => {
  const v = await vaultPage(t, { viewport: { width: 1200, height: 800 } });
  await v.eval(() => {
    for (let i = 0; i < 1000; i++) {
      notes['d' + i] = { id: 'd' + i, title: 'Event ' + i, type: 'note', body: i % 3 ? 'Body ' + i : '', tags: [], rels: [], folder: '',
        fields: [{ id: 'f' + i, label: 'Year', kind: 'text', value: String(1000 + i) }], createdAt: 1, updatedAt: 1 };
    }
    // Told as every change to the store is (save() does this part and writes the files).
    modelChanged();
    openTimeline();
  });
  const shown = () => v.eval(() => {
    const body = document.getElementById('tl-canvas').parentElement;
    return {
      rows: [...document.querySelectorAll('#tl-canvas .tl-item')].map((r) => [r.classList.contains('tl-left') ? 'L' : 'R',
        r.querySelector('.tl-item-title').textContent, r.querySelector('.tl-item-date').textContent]),
      // Rows whose box lies in the visible part of the scrolling body.
      seen: [...document.querySelectorAll('#tl-canvas .tl-item')].filter((r) => {
        const a = r.getBoundingClientRect(), b = body.getBoundingClientRect();
        return a.bottom > b.top && a.top < b.bottom;
      }).map((r) => r.querySelector('.tl-item-title').textContent),
      height: document.getElementById('tl-canvas').scrollHeight,
    };
  });
  let s = await shown();
  assert.ok(s.rows.length < 60, 'rows in the page: ' + s.rows.length);
  assert.deepEqual(s.rows.slice(0, 3), [['L', 'Event 0', '1000'], ['R', 'Event 1', '1001'], ['L', 'Event 2', '1002']]);
  assert.ok(s.seen.length >= 5 && s.seen[0] === 'Event 0', JSON.stringify(s.seen));
  // As tall as every row, so the scroll bar spans the whole timeline.
  assert.ok(s.height > 1000 * 90, String(s.height));
  await v.eval(() => { const b = document.getElementById('tl-canvas').parentElement; b.scrollTop = b.scrollHeight; });
  await v.page.waitForFunction(() => [...document.querySelectorAll('#tl-canvas .tl-item-title')].some((e) => e.textContent === 'Event 999'));
  s = await shown();
  assert.ok(s.rows.length < 60, 'rows in the page: ' + s.rows.length);
  assert.equal(s.seen[s.seen.length - 1], 'Event 999');
  assert.deepEqual(s.rows[s.rows.length - 1], ['R', 'Event 999', '1999']);
  const titles = s.rows.map((r) => +r[1].split(' ')[1]);
  assert.deepEqual(titles, titles.slice().sort((a, b) => a - b));
  // A row drawn after the scroll opens its note.
  await v.page.click('.tl-item-card[data-id="d999"]');
  assert.equal(await v.eval(() => active), 'd999');
});

test('fields that suggest titles offer a few dozen best matches over 10,000 notes, chosen with the keys or a click', async (t) => {
  const v = await vaultPage(t, { viewport: { width: 1200, height: 800 } });
  await v.eval(() => {
    for (let i = 0; i < 10000; i++) {
      notes['n' + i] = { id: 'n' + i, title: 'Harbour note ' + i, type: 'note', body: '', tags: [], rels: [], folder: '', fields: [], createdAt: 1, updatedAt: 1 };
    }
    notes.x = { id: 'x', title: 'note 7', type: 'note', body: '', tags: [], rels: [], folder: '', fields: [], createdAt: 1, updatedAt: 1 };
    notes.y = { id: 'y', title: 'Note 77 of the <b>bay</b>', type: 'note', body: '', tags: [], rels: [], folder: '', fields: [], createdAt: 1, updatedAt: 1 };
  });
  const suggested = () => v.eval(() => [...document.querySelectorAll('.suggest-list:not(.hidden) .suggest-row')].map((r) => r.textContent));
  await v.eval(() => openTimeline());
  await v.page.click('#tl-add-btn');
  await v.page.keyboard.type('note 7');
  let rows = await suggested();
  assert.ok(rows.length >= 20 && rows.length <= 40, String(rows.length));
  // Equal first, then starting with it, then holding it; markup in a title stays text.
  assert.deepEqual(rows.slice(0, 3), ['note 7', 'Note 77 of the <b>bay</b>', 'Harbour note 7']);
  assert.equal(await v.eval(() => document.querySelector('.suggest-row b')), null);
  await v.page.keyboard.press('ArrowDown');
  await v.page.keyboard.press('ArrowDown');
  await v.page.keyboard.press('Enter');
  assert.deepEqual([await v.eval(() => document.getElementById('tl-add-title').value), await v.eval(() => document.activeElement.id)],
    ['Note 77 of the <b>bay</b>', 'tl-add-title']);
  assert.deepEqual(await suggested(), []);
  // The next Enter is the field's own: on to the date.
  await v.page.keyboard.press('Enter');
  assert.equal(await v.eval(() => document.activeElement.id), 'tl-add-date');
  await v.page.click('#tl-add-cancel');
  await v.page.click('#tl-close');

  // The relationship name field of the right-hand panel: the open note is not offered.
  await v.eval(() => openNote('x'));
  await v.page.click('#rel-add-who');
  await v.page.keyboard.type('note 7');
  rows = await suggested();
  assert.ok(rows.length >= 20 && rows.length <= 40 && !rows.includes('note 7'), JSON.stringify(rows.slice(0, 3)));
  assert.equal(rows[0], 'Note 77 of the <b>bay</b>');
  await v.page.click('.suggest-list .suggest-row >> nth=1');
  assert.equal(await v.eval(() => document.getElementById('rel-add-who').value), 'Harbour note 7');
  assert.equal(await v.eval(() => document.activeElement.id), 'rel-add-who');
  assert.equal(await v.eval(() => !!document.querySelector('#rel-add-list, #rel-add-who[list]')), false);
});

const stageHtml = (v) => v.eval(() => document.getElementById('canvas-stage').innerHTML);
const freshHtml = (v) => v.eval(() => {
  const before = document.getElementById('canvas-stage').innerHTML;
  renderCanvas();
  const after = document.getElementById('canvas-stage').innerHTML;
  return [before, after];
});
const board = (v, key) => v.eval((k) => JSON.parse(localStorage.getItem(k)), key);

async function cardCentre(v, sel) {
  return v.eval((s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: r.left + 40, y: r.top + 10 }; }, sel);
}

test('canvas: cards, drag at zoom 1 and after Fit, pan, connect, arrows, delete, clear, boards per note', async (t) => {
  const v = await vaultPage(t, { files: {
    'A.md': noteWith('a1', { body: 'Alpha body!' }),
    'B.md': noteWith('b1', { body: '**Beta**' }),
    'C.md': noteWith('c1'),
  }, viewport: { width: 1200, height: 800 } });
  await v.eval(() => openNote('a1'));
  await fromMoreViews(v, 'btn-canvas');
  // The picker: a click toggles it, rows add cards and leave the list.
  await v.page.click('#cv-add-note');
  assert.equal(await v.eval(() => document.activeElement.id), 'cv-note-picker-inp');
  await v.page.click('.cv-pick-row[data-id="b1"]');
  assert.equal(await v.eval(() => document.getElementById('cv-note-picker').classList.contains('open')), false);
  await v.page.click('#cv-add-note');
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('.cv-pick-row')].map((r) => r.dataset.id).sort()), ['a1', 'c1']);
  await v.page.fill('#cv-note-picker-inp', 'zzz');
  assert.equal(await v.eval(() => document.getElementById('cv-note-picker-list').textContent), 'No matching notes');
  await v.page.fill('#cv-note-picker-inp', 'a');
  await v.page.click('.cv-pick-row[data-id="a1"]');
  await v.page.click('#cv-add-note');
  await v.page.click('.cv-pick-row[data-id="c1"]');
  await v.page.click('#cv-add-note');
  assert.equal(await v.eval(() => document.getElementById('cv-note-picker-list').textContent), 'All notes are already on the canvas');
  await v.page.click('#canvas-stage', { position: { x: 900, y: 600 } });   // outside closes it
  assert.equal(await v.eval(() => document.getElementById('cv-note-picker').classList.contains('open')), false);

  let b = await board(v, 'tv_canvas_a1');
  assert.deepEqual(b.cards.map((c) => [c.noteId, c.x, c.y, c.w]), [['b1', 40, 40, 220], ['a1', 300, 40, 220], ['c1', 560, 40, 220]]);
  // Spread them so that no card covers another.
  await v.eval(() => { [[40, 40], [500, 40], [40, 400]].forEach((p, i) => { canvasState.cards[i].x = p[0]; canvasState.cards[i].y = p[1]; }); saveCanvasState(); renderCanvas(); });
  b = await board(v, 'tv_canvas_a1');
  assert.equal(await v.eval(() => document.querySelector('.cv-card[data-id] .cv-card-body').textContent), 'Beta');

  // Drag at zoom 1: pointer differences move the card; the markup equals a fresh draw.
  const cardB = '.cv-card[data-id="' + b.cards[0].id + '"]';
  let p = await cardCentre(v, cardB + ' .cv-card-title');
  await v.page.mouse.move(p.x, p.y);
  await v.page.mouse.down();
  for (let i = 1; i <= 5; i++) await v.page.mouse.move(p.x + 30 * i, p.y + 10 * i);
  await v.page.mouse.up();
  b = await board(v, 'tv_canvas_a1');
  assert.deepEqual([b.cards[0].x, b.cards[0].y], [190, 90]);
  let [before, after] = await freshHtml(v);
  assert.equal(before, after);

  // Connect: 1 then 2 draws an arrow and returns to select; a card twice adds nothing.
  await v.page.click('#cv-tool-connect');
  await v.page.click(cardB + ' .cv-card-title');
  await v.page.click('.cv-card[data-id="' + b.cards[1].id + '"] .cv-card-title');
  assert.equal(await v.eval(() => [cvTool, document.querySelector('.cv-tool.active-tool').id].join()), 'select,cv-tool-select');
  await v.page.click('#cv-tool-connect');
  await v.page.click(cardB + ' .cv-card-title');
  await v.page.click(cardB + ' .cv-card-title');
  await v.page.click('#cv-tool-connect');
  await v.page.click('.cv-card[data-id="' + b.cards[2].id + '"] .cv-card-title');
  await v.page.click(cardB + ' .cv-card-title');
  b = await board(v, 'tv_canvas_a1');
  assert.deepEqual(b.connections.map((c) => [c.from, c.to]), [[b.cards[0].id, b.cards[1].id], [b.cards[2].id, b.cards[0].id]]);
  assert.equal(await v.eval(() => document.querySelectorAll('path.cv-conn').length), 2);

  // Drag with arrows attached, then pan: still the markup of a fresh draw.
  p = await cardCentre(v, cardB + ' .cv-card-title');
  await v.page.mouse.move(p.x, p.y);
  await v.page.mouse.down();
  await v.page.mouse.move(p.x - 50, p.y + 40, { steps: 4 });
  [before, after] = await freshHtml(v);
  assert.equal(before, after);
  await v.page.mouse.up();
  await v.page.mouse.move(1000, 650);
  await v.page.mouse.down();
  await v.page.mouse.move(900, 600, { steps: 3 });
  await v.page.mouse.up();
  assert.deepEqual(await v.eval(() => cvPan), { x: -100, y: -50 });
  [before, after] = await freshHtml(v);
  assert.equal(before, after);

  // Fit, then a drag divides the pointer difference by the zoom.
  await v.page.click('#cv-fit');
  const zoom = await v.eval(() => cvZoom);
  assert.ok(zoom > 0.1 && zoom <= 1.25);
  const x0 = (await board(v, 'tv_canvas_a1')).cards[1].x;
  p = await cardCentre(v, '.cv-card[data-id="' + b.cards[1].id + '"] .cv-card-title');
  await v.page.mouse.move(p.x, p.y);
  await v.page.mouse.down();
  await v.page.mouse.move(p.x + 60, p.y, { steps: 3 });
  await v.page.mouse.up();
  const x1 = (await board(v, 'tv_canvas_a1')).cards[1].x;
  assert.ok(Math.abs(x1 - x0 - 60 / zoom) < 0.02, x1 - x0 + ' vs ' + 60 / zoom);

  // Removing an arrow through the confirm dialog; deleting a card removes its arrows.
  await v.eval(() => document.querySelector('path.cv-conn').dispatchEvent(new MouseEvent('click', { bubbles: true })));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), 'Remove this connection?');
  await v.page.click('#confirm-ok');
  assert.equal((await board(v, 'tv_canvas_a1')).connections.length, 1);
  await v.page.click(cardB + ' .cv-card-del');
  b = await board(v, 'tv_canvas_a1');
  assert.deepEqual([b.cards.length, b.connections.length], [2, 0]);

  // A text card: typed text is stored without redrawing.
  await v.page.click('#cv-add-text');
  await v.page.click('.cv-text-card textarea');
  await v.page.keyboard.type('<b>loose</b> idea');
  b = await board(v, 'tv_canvas_a1');
  assert.equal(b.cards[2].text, '<b>loose</b> idea');
  assert.equal(await v.eval(() => document.querySelectorAll('.cv-text-card b').length), 0);

  // Another note and no note open each have their own board; Escape closes the canvas.
  await v.page.keyboard.press('Escape');
  assert.equal(await v.eval(() => document.getElementById('canvas-ov').classList.contains('open')), false);
  await v.eval(() => openNote('b1'));
  await fromMoreViews(v, 'btn-canvas');
  assert.equal(await v.eval(() => document.querySelectorAll('#canvas-stage .cv-card, #canvas-stage .cv-text-card').length), 0);
  await v.page.click('#cv-add-text');
  await v.page.click('#canvas-close');
  await v.eval(() => { active = null; });
  await fromMoreViews(v, 'btn-canvas');
  await v.page.click('#cv-add-text');
  assert.equal((await board(v, 'tv_canvas_global')).cards.length, 1);
  assert.equal((await board(v, 'tv_canvas_b1')).cards.length, 1);
  assert.equal((await board(v, 'tv_canvas_a1')).cards.length, 3);

  // Clear through the confirm dialog.
  await v.page.click('#cv-clear');
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), 'Clear all cards from this canvas?');
  await v.page.click('#confirm-ok');
  assert.deepEqual(await board(v, 'tv_canvas_global'), { cards: [], connections: [] });
});

test('canvas: ten cards added in a row cover none of the others; arrows end on the target\'s border with their heads in sight', async (t) => {
  const files = {};
  for (let i = 0; i < 10; i++) files['Card ' + i + '.md'] = noteWith('k' + i, { body: i % 2 ? 'short' : 'a longer body that wraps over a few lines of the card '.repeat(3) });
  const v = await vaultPage(t, { files, viewport: { width: 1200, height: 800 } });
  await v.eval(() => openNote('k0'));
  await fromMoreViews(v, 'btn-canvas');
  for (let i = 0; i < 10; i++) {
    await v.page.click('#cv-add-note');
    await v.page.click('.cv-pick-row[data-id="k' + i + '"]');
  }
  await v.page.click('#cv-add-text');
  const rects = await v.eval(() => [...document.querySelectorAll('#canvas-stage .cv-card, #canvas-stage .cv-text-card')].map((e) => {
    const r = e.getBoundingClientRect();
    return { id: e.dataset.id, l: r.left, t: r.top, r: r.right, b: r.bottom };
  }));
  assert.equal(rects.length, 11);
  for (const a of rects) {
    for (const b of rects) {
      if (a !== b) assert.ok(a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t, 'overlap ' + JSON.stringify([a, b]));
    }
  }
  // The first row starts at the view's corner and reads left to right.
  const tops = rects.slice(0, 4).map((r) => Math.round(r.t));
  assert.equal(new Set(tops.slice(0, 3)).size, 1);
  assert.ok(rects[0].l < rects[1].l && rects[1].l < rects[2].l);

  // Three connected cards: 0 → 1 (side by side), 0 → 4 (below, slanted), 4 → 1.
  const ids = await v.eval(() => canvasState.cards.map((c) => c.id));
  for (const [from, to] of [[0, 1], [0, 4], [4, 1]]) {
    await v.page.click('#cv-tool-connect');
    await v.page.click('[data-id="' + ids[from] + '"] .cv-card-title');
    await v.page.click('[data-id="' + ids[to] + '"] .cv-card-title');
  }
  const ends = await v.eval(() => [...document.querySelectorAll('path.cv-conn')].map((p) => {
    const m = p.getScreenCTM(), len = p.getTotalLength();
    const pt = (l) => { const q = p.getPointAtLength(l).matrixTransform(m); return { x: q.x, y: q.y }; };
    const conn = canvasState.connections.find((c) => c.id === p.dataset.id);
    const box = (id) => { const r = document.querySelector('#canvas-stage [data-id="' + id + '"]').getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
    // What is drawn where the head is: 4 units back from its tip.
    const head = pt(len - 4);
    const top = document.elementFromPoint(head.x, head.y);
    return { start: pt(0), end: pt(len), from: box(conn.from), to: box(conn.to), headSeen: !!top && !top.closest('.cv-card, .cv-text-card') };
  }));
  const onBorder = (p, r) => {
    const inX = p.x >= r.l - 0.5 && p.x <= r.r + 0.5, inY = p.y >= r.t - 0.5 && p.y <= r.b + 0.5;
    const edge = Math.min(Math.abs(p.x - r.l), Math.abs(p.x - r.r), Math.abs(p.y - r.t), Math.abs(p.y - r.b));
    return inX && inY && edge < 0.5;
  };
  assert.equal(ends.length, 3);
  for (const e of ends) {
    assert.ok(onBorder(e.end, e.to), 'end on the target border ' + JSON.stringify(e));
    assert.ok(onBorder(e.start, e.from), 'start on the source border ' + JSON.stringify(e));
    assert.ok(e.headSeen, 'the head is not under a card ' + JSON.stringify(e));
  }
  const [html, fresh] = await freshHtml(v);
  assert.equal(html, fresh);
});

test('canvas: a drag changes only the dragged card and its arrows, a pan only the layer that carries the pan', async (t) => {
  const stored = {
    cards: [
      { id: 'n1', type: 'note', noteId: 'a1', x: 40, y: 40, w: 220 }, { id: 'n2', type: 'note', noteId: 'b1', x: 460, y: 40, w: 220 },
      { id: 't1', type: 'text', text: 'one', x: 40, y: 320 }, { id: 't2', type: 'text', text: 'two', x: 460, y: 320 },
    ],
    connections: [{ id: 'k1', from: 'n1', to: 'n2' }, { id: 'k2', from: 't1', to: 'n1' }, { id: 'k3', from: 'n2', to: 't2' }],
  };
  const v = await vaultPage(t, { files: { 'A.md': noteWith('a1'), 'B.md': noteWith('b1') },
    storage: { tv_canvas_a1: JSON.stringify(stored) }, viewport: { width: 1200, height: 800 } });
  await v.eval(() => openNote('a1'));
  await fromMoreViews(v, 'btn-canvas');
  // Every change under the stage, as "data-id or class: attribute" (childList for a rebuild).
  await v.eval(() => {
    const stage = document.getElementById('canvas-stage');
    window.__changes = [];
    new MutationObserver((list) => list.forEach((m) => {
      if (m.target === stage && m.type === 'attributes') return;
      const who = (m.target.getAttribute && (m.target.getAttribute('data-id') || m.target.getAttribute('class'))) || m.target.nodeName;
      window.__changes.push(who + ': ' + (m.attributeName || m.type));
    })).observe(stage, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const changes = () => v.eval(() => [...new Set(window.__changes.splice(0))].sort());
  const rects = () => v.eval(() => Object.fromEntries([...document.querySelectorAll('#canvas-stage [data-id]')]
    .filter((e) => !e.closest('svg')).map((e) => { const r = e.getBoundingClientRect(); return [e.dataset.id, [r.left, r.top]]; })));

  let before = await rects();
  const p = await cardCentre(v, '.cv-card[data-id="n1"] .cv-card-title');
  await v.page.mouse.move(p.x, p.y);
  await v.page.mouse.down();
  await v.page.mouse.move(p.x + 60, p.y + 30, { steps: 4 });
  await v.page.mouse.up();
  assert.deepEqual(await changes(), ['k1: d', 'k2: d', 'n1: class', 'n1: style']);
  let after = await rects();
  for (const id of Object.keys(before)) {
    const d = id === 'n1' ? [60, 30] : [0, 0];
    assert.deepEqual([after[id][0] - before[id][0], after[id][1] - before[id][1]], d, id);
  }
  let [html, fresh] = await freshHtml(v);
  assert.equal(html, fresh);
  await changes();

  // A pan from empty space: the cards keep their markup and all move on screen by the pan.
  before = await rects();
  await v.page.mouse.move(1000, 650);
  await v.page.mouse.down();
  await v.page.mouse.move(900, 600, { steps: 3 });
  await v.page.mouse.up();
  assert.deepEqual(await changes(), ['canvas-pan-layer: style']);
  after = await rects();
  for (const id of Object.keys(before)) assert.deepEqual([after[id][0] - before[id][0], after[id][1] - before[id][1]], [-100, -50], id);
  [html, fresh] = await freshHtml(v);
  assert.equal(html, fresh);

  // A real click on an arrow after the pan still reaches it.
  const mid = await v.eval(() => {
    const path = document.querySelector('path.cv-conn[data-id="k3"]');
    const pt = path.getPointAtLength(path.getTotalLength() / 2).matrixTransform(path.getScreenCTM());
    return { x: pt.x, y: pt.y };
  });
  await v.page.mouse.click(mid.x, mid.y);
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), 'Remove this connection?');
  await v.page.click('#confirm-cancel');

  // A connection started and then given up by the tool button leaves no mark behind.
  await v.page.click('#cv-tool-connect');
  await v.page.click('.cv-text-card[data-id="t2"] .cv-text-grip');
  assert.notEqual(await v.eval(() => document.querySelector('[data-id="t2"]').style.borderColor), '');
  await v.page.click('#cv-tool-select');
  [html, fresh] = await freshHtml(v);
  assert.equal(html, fresh);
});

test('canvas: "Open note →", a trashed note shows "Untitled", the board stays with the note it was opened for', async (t) => {
  const v = await vaultPage(t, { files: {
    'A.md': noteWith('a1'),
    'B.md': noteWith('b1', { body: 'gone soon' }),
    'C.md': noteWith('c1', { body: '<img src=z onerror=window.__pwned=1>' }),
  } });
  await v.eval(() => { notes.c1.title = '<i>C</i>'; save(); openNote('a1'); openNote('b1'); openNote('a1'); });
  await fromMoreViews(v, 'btn-canvas');
  await v.eval(() => { addNoteToCanvas('b1'); addNoteToCanvas('c1'); });
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('.cv-card-title')].map((e) => e.textContent)), ['B', '<i>C</i>']);
  assert.equal(await v.eval(() => window.__pwned), undefined);

  // Navigation behind the overlay: the next change still writes A's board.
  await v.page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await v.eval(() => active), 'b1');
  await v.page.click('#cv-add-text');
  assert.equal((await board(v, 'tv_canvas_a1')).cards.length, 3);
  await v.eval(() => { canvasState.cards[1].x = 400; canvasState.cards[2].x = 700; renderCanvas(); });
  assert.equal(await board(v, 'tv_canvas_b1'), null);

  await v.page.click('.cv-card:nth-of-type(1) .cv-card-open');
  assert.deepEqual(await v.eval(() => [document.getElementById('canvas-ov').classList.contains('open'), active]), [false, 'b1']);
  await v.eval(() => doDeleteNote('b1'));
  await v.eval(() => openNote('a1'));
  await fromMoreViews(v, 'btn-canvas');
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('.cv-card')].map((e) => [
    e.querySelector('.cv-card-title').textContent, e.querySelector('.cv-card-body').textContent])), [['Untitled', ''], ['<i>C</i>', '<img src=z onerror=window.pwned=1>']]);
});

test('canvas: an unreadable stored board is kept aside, bad entries survive, a failed write is logged once', async (t) => {
  const bad = { cards: [{ id: 'ok', type: 'text', x: 10, y: 10, text: 'kept' }, { id: 'odd', type: 'note', noteId: 5, x: 0, y: 0 }, 'junk'],
    connections: [{ id: 'k1', from: 'ok', to: 'odd' }], extra: 1 };
  const v = await vaultPage(t, { files: { 'A.md': noteWith('a1') },
    storage: { tv_canvas_a1: '{"cards": [', tv_canvas_global: JSON.stringify(bad) } });
  const logs = [];
  v.page.on('console', (m) => logs.push(m.text()));
  await v.eval(() => openNote('a1'));
  await fromMoreViews(v, 'btn-canvas');
  assert.equal(await v.eval(() => document.querySelectorAll('.cv-card, .cv-text-card').length), 0);
  assert.equal(await v.eval(() => localStorage.getItem('tv_canvas_a1.unreadable')), '{"cards": [');
  await v.page.click('#cv-add-text');
  assert.equal((await board(v, 'tv_canvas_a1')).cards.length, 1);
  await v.page.click('#canvas-close');

  // The global board: only the well-formed card is drawn, the rest is written back unchanged.
  await v.eval(() => { active = null; });
  await fromMoreViews(v, 'btn-canvas');
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('#canvas-stage [data-id]')].map((e) => e.dataset.id)), ['ok']);
  await v.page.click('#cv-add-text');
  const saved = await board(v, 'tv_canvas_global');
  assert.deepEqual(saved.cards.slice(0, 3), bad.cards);
  assert.deepEqual([saved.connections, saved.extra], [bad.connections, 1]);

  // A full storage: the user is told, the board on screen stays and survives closing and
  // opening it again; once storage takes writes, the next change saves it and the notice goes.
  await v.eval(() => {
    window.__realSetItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function () { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
  });
  await v.page.click('#cv-add-text');
  await v.page.click('#cv-add-text');
  assert.equal(await v.eval(() => document.querySelectorAll('.cv-text-card').length), 4);
  assert.equal(await v.eval(() => document.getElementById('local-save-notice').innerText.split('\n')[0]),
    'The board could not be saved: local storage is full. It is kept in this window and saved again at its next change.');
  assert.ok(await v.eval(() => document.getElementById('local-save-notice').getBoundingClientRect().height > 0), 'the notice shows');
  assert.equal(logs.filter((l) => l.includes('[Tovalmere Notes] The board could not be saved:')).length, 1);
  await v.page.click('#canvas-close');
  await fromMoreViews(v, 'btn-canvas');
  assert.equal(await v.eval(() => document.querySelectorAll('.cv-text-card').length), 4);
  await v.eval(() => { Storage.prototype.setItem = window.__realSetItem; });
  await v.page.click('#cv-add-text');
  assert.equal((await board(v, 'tv_canvas_global')).cards.length, saved.cards.length + 3);
  assert.equal(await v.eval(() => document.getElementById('local-save-notice')), null);
});

// Selects draw their own arrow at the right end; a padding that leaves no room for it covers the
// widest option's text ("Any date field…" under the arrow in WebKitGTK).
test('every drop-down select on the page leaves room for its arrow', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': noteWith('a1', { fields: [['Year', '1200']] }) } });
  await v.eval(() => openNote('a1'));
  await fromMoreViews(v, 'btn-timeline');
  const tight = await v.eval(() => [...document.querySelectorAll('select:not([multiple])')]
    .filter((s) => s.getBoundingClientRect().width > 0 && parseFloat(getComputedStyle(s).paddingRight) < 16)
    .map((s) => s.id + ' ' + getComputedStyle(s).paddingRight));
  assert.deepEqual(tight, []);
});
