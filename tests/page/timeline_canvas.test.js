'use strict';
// The timeline's ordering, field choice, excerpts and date suggestions, and the canvas's board
// reading, saving, picker, card placement and Fit, in node without a browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

const deq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);

function page(storage = {}) {
  const ctx = loadPage({ omit: ['app/boot.js'], storage });
  run(ctx, 'save = function () {}; renderCanvas = function () {};');
  return ctx;
}

// Adds notes in order: [title, fields as [label, value, kind?], extra props].
function addNotes(ctx, list) {
  ctx.__list = list;
  return run(ctx, `__list.map(function (d, i) {
    var n = mkNote(d[0]);
    n.fields = (d[1] || []).map(function (f) { return f.length === 3 ? { label: f[0], value: f[1], kind: f[2] } : fld(f[0], 'text', f[1]); });
    for (var k in (d[2] || {})) n[k] = d[2][k];
    return n.id;
  })`);
}

test('date-like labels: the words anywhere, in any case', () => {
  const ctx = page();
  const cases = [
    ['Date', true], ['Birth year', true], ['Lifetime', true], ['Generation', true], ['Operation', true],
    ['WHEN', true], ['Era', true], ['Period', true], ['Population', false], ['Name', false], ['', false],
  ];
  for (const [label, want] of cases) assert.equal(ctx.tlIsDateLabel(label), want, label);
});

test('the date text follows the field choice: kind, empty value, three digits, label ignoring case', () => {
  const ctx = page();
  const cases = [
    // fields, chosen label, date text
    [[['Year', '1200']], '', '1200'],
    [[['Year', '1200']], 'year', '1200'],
    [[['Year', '1200']], 'Founded', null],
    [[['Year', '12']], '', null],                                  // two digits only
    [[['Year', 'Year 5 of the Reign']], '', null],
    [[['Year', '1 2 3']], '', null],                               // not in a row
    [[['Year', ''], ['Date', 'Spring 1043']], '', 'Spring 1043'],  // empty value skipped
    [[['Year', '1200', 'number'], ['Date', 'c. 900']], '', 'c. 900'], // only text fields
    [[['Population', '12000']], '', '12000'],                      // any label with no choice
    [[['Founded', 'AD 410'], ['Year', '1200']], 'Founded', 'AD 410'],
    [[['Name', 'Ann'], ['Year', '1200'], ['Date', '1300']], '', '1200'], // first in field order
  ];
  cases.forEach(([fields, label, want], i) => {
    const [id] = addNotes(ctx, [['n' + i, fields]]);
    assert.equal(ctx.tlDateText(ctx.notes[id], label), want, JSON.stringify([fields, label]));
  });
});

test('items sort by the first eight digits; equal keys keep the notes order; type filter', () => {
  const ctx = page();
  addNotes(ctx, [
    ['Full', [['Date', '1200-05-01']]],
    ['Year', [['Year', '1200']], { type: 'event' }],
    ['Spring', [['Date', 'Spring 1043']]],
    ['Tie A', [['Year', '2024']]],
    ['Tie B', [['Year', '2024']], { type: 'event' }],
    ['Later', [['Date', '2024-01-01']]],
    ['None', [['Date', 'soon']]],
  ]);
  const order = (label, type) => plain(ctx.timelineItems(label, type)).map((i) => [i.note.title, i.sortKey]);
  deq(order('', ''), [['Spring', 1043], ['Year', 1200], ['Tie A', 2024], ['Tie B', 2024],
    ['Full', 12000501], ['Later', 20240101]]);
  deq(order('', 'event'), [['Year', 1200], ['Tie B', 2024]]);
  deq(order('DATE', ''), [['Spring', 1043], ['Full', 12000501], ['Later', 20240101]]);
  assert.equal(ctx.tlSortKey('no digits'), 0);
  assert.equal(ctx.tlSortKey('12345678901'), 12345678);
});

test('field values that are not text take no part and never stop the drawing', () => {
  const ctx = page();
  addNotes(ctx, [
    ['Number', [['Year', 1200, 'text']]],
    ['List', [['Date', ['1200'], 'text']]],
    ['Null', [['Date', null, 'text']]],
    ['Label', [[42, '1300', 'text'], [null, '1400', 'text']]],
    ['Good', [['Year', '1500']]],
  ]);
  run(ctx, 'notes[Object.keys(notes)[0]].fields.push(null, 7, "x")');
  deq(plain(ctx.timelineItems('', '')).map((i) => i.note.title), ['Good']);
  deq(ctx.tlDateLabels(), ['Year']);
  deq(ctx.tlDateSuggestions(), ['1500']);
});

test('excerpts: the timeline cuts to 80 with "…", the card to 120 without "!"', () => {
  const ctx = page();
  const body = '# Head *bold* _it_ `code` [[link]] ! ' + 'x'.repeat(200);
  const stripped = ' Head bold it code link ! ' + 'x'.repeat(200);
  assert.equal(ctx.tlExcerpt(body), stripped.slice(0, 80) + '…');
  assert.equal(ctx.cvCardExcerpt(body), stripped.replace('!', '').slice(0, 120));
  assert.equal(ctx.cvCardExcerpt('Wow!'), 'Wow');
  // Long bodies whose first hundreds or thousands of characters are all stripped, or nearly so.
  const long = [
    '#'.repeat(479) + 'a'.repeat(300), '!'.repeat(480) + 'b' + '*'.repeat(2000) + 'c'.repeat(150),
    '_'.repeat(5000) + 'tail', ('x' + '#'.repeat(9)).repeat(200), 'y'.repeat(119) + '['.repeat(3000) + 'z'.repeat(9),
  ];
  for (const b of long) assert.equal(ctx.cvCardExcerpt(b), b.replace(/[#*_`[\]!]/g, '').slice(0, 120), b.slice(0, 20));
});

test('date suggestions are distinct, date-like text fields only, numbers compared by value', () => {
  const ctx = page();
  addNotes(ctx, [
    ['a', [['Era', 'Year 10'], ['Population', '500']]],
    ['b', [['Date', 'Year 2'], ['Year', '']]],
    ['c', [['Date', 'Year 10'], ['When', '1823', 'number']]],
    ['d', [['Lifetime', 'Age 1']]],
  ]);
  deq(ctx.tlDateSuggestions(), ['Age 1', 'Year 2', 'Year 10']);
});

test('adding a date fills the first date-like text field, else appends "Date"; a new title makes a note', () => {
  const ctx = page();
  const [hero, plainNote] = addNotes(ctx, [
    ['Hero', [['Name', 'H'], ['Birth year', '900'], ['Date', 'x']]],
    ['Plain', [['Name', 'P']]],
  ]);
  assert.equal(ctx.timelineAddDate('  hero ', ' 1823 '), true);
  deq(ctx.notes[hero].fields.map((f) => [f.label, f.value]), [['Name', 'H'], ['Birth year', '1823'], ['Date', 'x']]);
  ctx.timelineAddDate('Plain', '1700');
  deq(ctx.notes[plainNote].fields.map((f) => [f.label, f.kind, f.value]), [['Name', 'text', 'P'], ['Date', 'text', '1700']]);
  assert.equal(ctx.timelineAddDate('Treaty', '1823'), true);
  const treaty = Object.values(ctx.notes).find((n) => n.title === 'Treaty');
  deq(treaty.fields.map((f) => [f.label, f.value]), [['Date', '1823']]);
  const count = Object.keys(ctx.notes).length;
  for (const [t, d] of [['', '1823'], ['X', '  '], ['  ', '']]) assert.equal(ctx.timelineAddDate(t, d), false);
  assert.equal(Object.keys(ctx.notes).length, count);
});

test('the note picker: board notes left out, title filter ignoring case, newest first, at most 40', () => {
  const ctx = page();
  const list = [];
  for (let i = 0; i < 45; i++) list.push(['Note ' + i, [], { updatedAt: 1000 + i }]);
  list.push(['Harbour', [], { updatedAt: 5 }], ['harbour master', [], { updatedAt: 9 }]);
  const ids = addNotes(ctx, list);
  run(ctx, 'canvasState = { cards: [], connections: [] }');
  const titles = (q) => plain(ctx.cvPickerNotes(q)).map((n) => n.title);
  assert.equal(titles('').length, 40);
  assert.equal(titles('')[0], 'Note 44');
  deq(titles('HARBOUR'), ['Harbour', 'harbour master']);
  ctx.addNoteToCanvas(ids[46]);
  deq(titles('harbour'), ['Harbour']);
  deq(titles('nothing'), []);
});

test('the note picker ranks exact titles, then titles starting with the query, then the rest, newest first in each', () => {
  const ctx = page();
  addNotes(ctx, [
    ['harbour.topic.links.commands', [], { updatedAt: 900 }],
    ['old harbour.topic.links', [], { updatedAt: 800 }],
    ['Harbour.Topic.Links', [], { updatedAt: 100 }],
    ['harbour.topic.links', [], { updatedAt: 50 }],
    ['harbour.topic.linksmith', [], { updatedAt: 60 }],
    ['unrelated', [], { updatedAt: 1000 }],
  ]);
  run(ctx, 'canvasState = { cards: [], connections: [] }');
  const titles = (q) => plain(ctx.cvPickerNotes(q)).map((n) => n.title);
  deq(titles('harbour.topic.links'), ['Harbour.Topic.Links', 'harbour.topic.links', 'harbour.topic.links.commands',
    'harbour.topic.linksmith', 'old harbour.topic.links']);
  deq(titles('links'), ['harbour.topic.links.commands', 'old harbour.topic.links', 'Harbour.Topic.Links',
    'harbour.topic.linksmith', 'harbour.topic.links']);
  // More matches than the list holds: the exact one still comes first.
  addNotes(ctx, Array.from({ length: 45 }, (_, i) => ['harbour.topic.links.' + i, [], { updatedAt: 2000 + i }]));
  assert.equal(titles('harbour.topic.links')[0], 'Harbour.Topic.Links');
  assert.equal(titles('harbour.topic.links').length, 40);
});

test('new cards go to the first free place in reading order from the view\'s corner, once per note', () => {
  const ctx = page();
  const ids = addNotes(ctx, Array.from({ length: 12 }, (_, i) => ['N' + i]));
  run(ctx, 'canvasState = { cards: [], connections: [] }; cvPan = { x: 0, y: 0 }');
  ctx.addNoteToCanvas(ids[0]);
  ctx.addNoteToCanvas(ids[0]);
  ctx.addNoteToCanvas(ids[1]);
  deq(plain(ctx.canvasState.cards).map((c) => [c.type, c.noteId, c.x, c.y, c.w]), [['note', ids[0], 40, 40, 220], ['note', ids[1], 300, 40, 220]]);
  for (let i = 2; i < 12; i++) ctx.addNoteToCanvas(ids[i]);
  const cards = plain(ctx.canvasState.cards);
  // A 900 wide view holds three 220 wide cards a row, 40 apart; rows are 140 + 40 apart.
  deq(cards.slice(0, 7).map((c) => [c.x, c.y]), [[40, 40], [300, 40], [560, 40], [40, 220], [300, 220], [560, 220], [40, 400]]);
  const box = (c) => ({ x0: c.x, y0: c.y, x1: c.x + (c.w || 200), y1: c.y + (c.type === 'text' ? 90 : 140) });
  const overlap = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
  const check = (list) => list.forEach((c, i) => list.forEach((d, j) => {
    if (i < j) assert.equal(overlap(box(c), box(d)), false, JSON.stringify([c, d]));
  }));
  check(cards);
  // A card that stood in the way is stepped over; a hole left by a deleted card is filled first.
  run(ctx, 'removeCanvasCard(canvasState.cards[1].id)');
  ctx.addTextToCanvas();
  deq(plain(ctx.canvasState.cards).slice(-1).map((c) => [c.type, c.text, c.x, c.y]), [['text', '', 300, 40]]);
  // After a pan the view's corner moves: the places follow it.
  run(ctx, 'cvPan = { x: -2000, y: 50 }');
  ctx.addTextToCanvas();
  deq(plain(ctx.canvasState.cards).slice(-1).map((c) => [c.x, c.y]), [[2040, -10]]);
  check(plain(ctx.canvasState.cards));
});

test('an arrow runs between the two cards\' borders, on the line between their centres', () => {
  const ctx = page();
  const cases = [
    // box, towards, where it leaves
    [{ x: 0, y: 0, w: 200, h: 100 }, [500, 50], [200, 50]],      // right edge
    [{ x: 0, y: 0, w: 200, h: 100 }, [100, -400], [100, 0]],     // top edge
    [{ x: 0, y: 0, w: 200, h: 100 }, [300, 250], [150, 100]],    // bottom edge, slanted: (100,50) + (200,200) × 1/4
    [{ x: 0, y: 0, w: 200, h: 100 }, [-100, 0], [0, 25]],        // left edge
    [{ x: 10, y: 10, w: 100, h: 100 }, [60, 60], [60, 60]],      // towards its own centre: the centre
  ];
  for (const [b, [tx, ty], want] of cases) deq(plain(ctx.cvBorderPoint(b, tx, ty)), { x: want[0], y: want[1] }, JSON.stringify([b, tx, ty]));
  const d = ctx._cvConnPath({ id: 'a', type: 'note', x: 0, y: 0, w: 220 }, { id: 'b', type: 'note', x: 500, y: 0, w: 220 });
  assert.equal(d, 'M 220 70 L 500 70');
});

test('Fit: zoom at most 1.25, at least 0.1, cards centred; nothing to fit resets', () => {
  const ctx = page();
  const fit = (cards, W, H) => plain(ctx.cvFitView(cards, W, H));
  deq(fit([{ type: 'note', x: 0, y: 0, w: 220 }], 800, 600), { zoom: 1.25, pan: { x: 210, y: 170 } });
  // A text card without w is 200 wide and 90 high.
  deq(fit([{ type: 'text', x: 0, y: 0 }], 800, 600), { zoom: 1.25, pan: { x: 220, y: 195 } });
  // Several cards: a box 1220 × 590 in a 800 × 600 stage.
  const many = fit([{ type: 'note', x: -100, y: 0, w: 220 }, { type: 'text', x: 1000, y: 500, w: 120 }], 800, 600);
  assert.equal(many.zoom, Math.min(680 / 1220, 480 / 590));
  assert.ok(Math.abs(many.pan.x - (400 / many.zoom - 510)) < 1e-9);
  assert.ok(Math.abs(many.pan.y - (300 / many.zoom - 295)) < 1e-9);
  deq(fit([], 800, 600), { zoom: 1, pan: { x: 0, y: 0 } });
  // A stage without size gives the smallest zoom, not a negative or endless one.
  assert.equal(fit([{ type: 'note', x: 0, y: 0 }], 0, 0).zoom, 0.1);
  // w counts only when finite and positive.
  deq(fit([{ type: 'note', x: 0, y: 0, w: -5 }], 800, 600), fit([{ type: 'note', x: 0, y: 0 }], 800, 600));
});

test('stored boards are outside input: unreadable values are kept aside, bad entries kept but not drawn', () => {
  const cases = [
    ['not JSON', '{oops', true],
    ['null', 'null', true],
    ['a list', '[]', true],
    ['cards not a list', '{"cards":{},"connections":[]}', true],
    ['no connections', '{"cards":[]}', true],
    ['missing', null, false],
  ];
  for (const [name, raw, copied] of cases) {
    const storage = raw == null ? {} : { tv_canvas_global: raw, 'tv_canvas_global.unreadable': 'older' };
    const ctx = page(storage);
    ctx.loadCanvasState();
    deq(ctx.canvasState, { cards: [], connections: [] }, name);
    assert.equal(ctx.localStorage.getItem('tv_canvas_global.unreadable'), copied ? raw : null, name);
    ctx.addTextToCanvas();
    assert.equal(JSON.parse(ctx.localStorage.getItem('tv_canvas_global')).cards.length, 1, name);
  }

  const board = {
    cards: [
      { id: 'n1', type: 'note', noteId: 'x', x: 0, y: 0 },
      { id: 't1', type: 'text', x: 500, y: 400, text: 'hi' },
      { id: 'bad1', type: 'note', noteId: 7, x: 0, y: 0 },
      { id: 'bad2', type: 'text', x: '1', y: 0 },
      { id: 'bad3', type: 'image', x: 0, y: 0 },
      { id: 'bad4', type: 'text', x: null, y: 0 },
      null, 'card',
    ],
    connections: [{ id: 'c1', from: 'n1', to: 't1' }, { id: 'c2', from: 'n1', to: 'bad1' }, 5],
    extra: 'kept?',
  };
  const ctx = page({ tv_canvas_global: JSON.stringify(board) });
  ctx.loadCanvasState();
  deq(plain(ctx._cvDrawnCards()).map((c) => c.id), ['n1', 't1']);
  deq(plain(ctx.canvasState.connections).filter((c) => ctx._cvConnDrawable(c)).map((c) => c.id), ['c1']);
  // Fit sees only drawn cards: the box is (0,0)-(700,490), not stretched by bad entries.
  run(ctx, 'cvFitView = (function (f) { return function (c, W, H) { __fitCards = c; return f(c, W, H); }; })(cvFitView);');
  run(ctx, 'document.getElementById("canvas-stage").clientWidth = 800; document.getElementById("canvas-stage").clientHeight = 600;');
  ctx.cvFit();
  deq(plain(ctx.__fitCards).map((c) => c.id), ['n1', 't1']);
  // Written back unchanged, with the new card added.
  ctx.addTextToCanvas();
  const saved = JSON.parse(ctx.localStorage.getItem('tv_canvas_global'));
  deq(saved.cards.slice(0, 8), board.cards);
  deq(saved.connections, board.connections);
  assert.equal(saved.extra, 'kept?');
});

test('a board is saved under the key it was loaded from, even after another note opens', () => {
  const ctx = page();
  const [a, b] = addNotes(ctx, [['A'], ['B']]);
  run(ctx, `localStorage.setItem('tv_canvas_${b}', JSON.stringify({ cards: [{ id: 'bb', type: 'text', x: 1, y: 1, text: 'B board' }], connections: [] }));`);
  ctx.active = a;
  ctx.loadCanvasState();
  ctx.active = b;                       // navigation behind the overlay
  ctx.addTextToCanvas();
  assert.equal(JSON.parse(ctx.localStorage.getItem('tv_canvas_' + a)).cards.length, 1);
  deq(JSON.parse(ctx.localStorage.getItem('tv_canvas_' + b)).cards.map((c) => c.text), ['B board']);
  // The next opening takes the note open then.
  ctx.loadCanvasState();
  deq(plain(ctx.canvasState.cards).map((c) => c.text), ['B board']);
  ctx.active = null;
  ctx.loadCanvasState();
  ctx.addTextToCanvas();
  assert.ok(ctx.localStorage.getItem('tv_canvas_global'));
});

test('a board storage will not take: the user is told, it stays in this window and is written at the next change', () => {
  const ctx = page();
  run(ctx, 'var __realSet = localStorage.setItem.bind(localStorage); localStorage.setItem = function () {' +
    ' var e = new Error("quota"); e.name = "QuotaExceededError"; throw e; }');
  const notice = () => {
    const b = ctx.document.getElementById('local-save-notice');
    return b ? b.children.filter((c) => c.className === 'local-save-line').map((c) => c.textContent).join('\n') : null;
  };
  ctx.loadCanvasState();
  ctx.addTextToCanvas();
  ctx.addTextToCanvas();
  assert.equal(ctx.canvasState.cards.length, 2);
  assert.match(notice(), /The board could not be saved: local storage is full\. It is kept in this window and saved again at its next change\./);
  // Logged once, not at every change.
  assert.equal(ctx.__logs.filter((l) => l.level === 'error' && String(l.args[1]).startsWith('The board could not be saved')).length, 1);
  // Opened again in this window: the board is the one not saved, not the stored one.
  ctx.loadCanvasState();
  assert.equal(ctx.canvasState.cards.length, 2);
  // Storage takes writes again: the next change writes the whole board and the notice goes.
  run(ctx, 'localStorage.setItem = __realSet');
  ctx.addTextToCanvas();
  assert.equal(JSON.parse(ctx.localStorage.getItem(ctx.canvasKey())).cards.length, 3);
  assert.equal(notice(), null);
});

// The timeline's answers straight from the rules, over plain copies of the notes in their order.
function walkOracle(list, label, type) {
  const want = label ? label.toLowerCase() : '';
  const text = (f) => f !== null && typeof f === 'object' && f.kind === 'text' && typeof f.label === 'string' && typeof f.value === 'string';
  const items = [], labels = [];
  for (const [id, n] of list) {
    if (!n || !Array.isArray(n.fields)) continue;
    let date = null;
    for (const f of n.fields) {
      if (!text(f)) continue;
      if (/date|time|year|when|era|period/i.test(f.label) && !labels.includes(f.label)) labels.push(f.label);
      if (date === null && f.value !== '' && (!want || f.label.toLowerCase() === want) && /\d{3}/.test(f.value)) date = f.value;
    }
    if (date === null || (type && n.type !== type)) continue;
    const digits = date.replace(/\D/g, '').slice(0, 8);
    items.push([id, date, digits ? Number(digits) : 0]);
  }
  return { items: items.map((it, i) => [it, i]).sort((a, b) => a[0][2] - b[0][2] || a[1] - b[1]).map((x) => x[0]), labels };
}

// How the seeded run tells the store of its changes: one save() naming nothing per batch, as
// most of the page does; or a save naming the notes after each change, as the field and note
// edits do (the journal answers), also with a journal that keeps only a few entries.
const TELLING = [
  { mode: 'unnamed', named: false },
  { mode: 'named', named: true },
  { mode: 'named, short journal', named: true, journalMax: 6 },
];

for (const telling of TELLING) {
  test('the timeline index follows edits, deletions, date and label changes, notes read back and a replaced store, as the walk answers' +
    (telling.named ? ' (' + telling.mode + ')' : ''), () => seededIndexRun(telling));
}

function seededIndexRun(telling) {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  // Every change ends with save(), which moves the model's generation, as the store's does.
  run(ctx, 'save = function (ids) { modelChanged(ids); }; renderCanvas = function () {};');
  if (telling.journalMax) run(ctx, 'JOURNAL_MAX = ' + telling.journalMax);
  let seed = 7;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
  const pick = (a) => a[rnd(a.length)];
  const VALUES = ['1200', 'Spring 1043', '2024-01-01', '12', '', 'Year 5 of the Reign', '0900', 'c. 410 AD', '20240101123', '1200'];
  const LABELS = ['Year', 'Date', 'Name', 'Era of kings', 'Population', 'date'];
  const TYPES = ['note', 'event', 'character'];
  ctx.__seed = [];
  for (let i = 0; i < 150; i++) {
    const fields = [];
    for (let k = rnd(4); k > 0; k--) fields.push({ label: pick(LABELS), kind: rnd(5) ? 'text' : 'number', value: pick(VALUES) });
    ctx.__seed.push([(i % 17 === 5 ? '' : 'n') + i, pick(TYPES), fields]);
  }
  run(ctx, `__seed.forEach(function (s) { notes[s[0]] = { id: s[0], title: 'T' + s[0], type: s[1], body: '', tags: [], rels: [], folder: '', fields: s[2], createdAt: 1, updatedAt: 1 }; }); save();`);
  // Until the index is made for a store (once the notes stand still), the walk answers.
  assert.equal(run(ctx, '(_tlx.store === notes)'), false);
  run(ctx, 'timelineIndexSync()');
  // Each change sets __ids to the notes it touched.
  const ops = [
    // a date edited in place, as the note's fields do
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n && Array.isArray(n.fields) && n.fields.length) n.fields[0].value = ${JSON.stringify(pick(VALUES))};`,
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n && Array.isArray(n.fields) && n.fields.length) n.fields[n.fields.length - 1].label = ${JSON.stringify(pick(LABELS))};`,
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n && Array.isArray(n.fields) && n.fields.length) n.fields[0].kind = n.fields[0].kind === 'text' ? 'number' : 'text';`,
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n && Array.isArray(n.fields)) n.fields.push(fld(${JSON.stringify(pick(LABELS))}, 'text', ${JSON.stringify(pick(VALUES))}));`,
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n && Array.isArray(n.fields)) n.fields.splice(0, 1);`,
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n) n.type = ${JSON.stringify(pick(TYPES))};`,
    () => `var id = pickId(), n = notes[id]; __ids = [id]; if (n) n.fields = ${pick(['null', '"1200"', '[{ label: "Year", kind: "text", value: "1999" }]', '[null, 7, "x"]'])};`,
    // deleted, and put back (it then stands last)
    () => `var id = pickId(); __ids = [id]; if (notes[id]) { gone.push(notes[id]); delete notes[id]; }`,
    () => `__ids = []; if (gone.length) { var g = gone.shift(); notes[g.id] = g; __ids = [g.id]; }`,
    // new notes, also with ids that enumerate first
    () => `var id = ${JSON.stringify(pick(['z', '']))} + (1000 + next++); __ids = [id]; notes[id] = { id: id, title: 'New', type: 'event', fields: [fld('Date', 'text', ${JSON.stringify(pick(VALUES))})] };`,
    // read back from disk: a new object for the same note
    () => `var id = pickId(); __ids = [id]; if (notes[id]) notes[id] = JSON.parse(JSON.stringify(notes[id]));`,
  ];
  run(ctx, `var gone = [], next = 0, __r = 99, __ids = []; function pickId() { var ids = Object.keys(notes); __r = (__r * 1103515245 + 12345) & 0x7fffffff; return ids[__r % ids.length]; }`);
  const check = (what) => {
    if (!/walk/.test(what)) assert.equal(run(ctx, '(_tlx.store === notes)'), true, what + ': the index answers');
    const list = plain(run(ctx, 'Object.keys(notes).map(function (id) { return [id, notes[id]]; })'));
    for (const [label, type] of [['', ''], ['', 'event'], ['Year', ''], ['DATE', 'note']]) {
      const got = run(ctx, `timelineItems(${JSON.stringify(label)}, ${JSON.stringify(type)}).map(function (it) {
        if (it.note !== notes[it.note.id]) throw new Error('an item of a note no longer in the store: ' + it.note.id);
        return [it.note.id, it.dateStr, it.sortKey]; })`);
      assert.deepEqual(plain(got), walkOracle(list, label, type).items, telling.mode + ': ' + what + ' / ' + label + ' / ' + type);
    }
    assert.deepEqual(plain(ctx.tlDateLabels()), walkOracle(list, '', '').labels, telling.mode + ': ' + what + ': labels');
    // What an opening draws.
    const opening = plain(run(ctx, 'var __o = _tlOpening(); ({ labels: __o.labels, ids: __o.items.map(function (it) { return it.note.id; }) })'));
    assert.deepEqual(opening, { labels: walkOracle(list, '', '').labels, ids: walkOracle(list, '', '').items.map((x) => x[0]) }, telling.mode + ': ' + what + ': opened');
  };
  // Whether the last catch-up walked every note (else the journal answered).
  const walked = () => run(ctx, '_tlx.walked === modelGen');
  let byJournal = 0;
  check('at the start');
  for (let step = 0; step < 400; step++) {
    // One change at a time mostly; now and then many before the next look.
    const batch = step % 50 === 49 ? 80 : step % 7 === 6 ? 5 : 1;
    // Now and then, named, one of them also names nothing (the journal can then tell nothing).
    const blind = telling.named && step % 13 === 12;
    let code = '';
    for (let b = 0; b < batch; b++) code += pick(ops)() + '\n' + (telling.named ? 'save(__ids);\n' : '');
    run(ctx, code + (telling.named && !blind ? '' : 'save();'));
    check('step ' + step + ':\n' + code);
    if (blind) assert.equal(walked(), true, 'step ' + step + ': a change that named nothing is walked');
    if (!walked()) byJournal++;
  }
  // Most named steps are answered from the journal (a few need a walk: a note that enumerates
  // first, a label's first holder gone, a key holding nothing, a short journal run out).
  if (telling.named) assert.ok(byJournal > 200, 'answered by the journal: ' + byJournal);
  if (!telling.named) assert.equal(byJournal, 0);
  const change = (code, ids) => run(ctx, code + (telling.named ? 'save(' + JSON.stringify(ids) + ');' : 'save();'));
  // Deleted and put back before the next look: it now stands after the notes of the same date.
  change(`notes.t1 = { id: 't1', title: 'Tie 1', type: 'note', fields: [fld('Year', 'text', '1500')] };
    notes.t2 = { id: 't2', title: 'Tie 2', type: 'note', fields: [fld('Year', 'text', '1500')] };`, ['t1', 't2']);
  check('two of one date');
  // Named, each of the two changes is told: the note left, then came back.
  if (telling.named) run(ctx, 'var t = notes.t1; delete notes.t1; save(["t1"]); notes.t1 = t; save(["t1"]);');
  else run(ctx, 'var t = notes.t1; delete notes.t1; notes.t1 = t; save();');
  check('one of them put back');
  // The only note with a label goes: so does the label; its fields emptied, likewise.
  change(`notes.only = { id: 'only', title: 'Only', type: 'note', fields: [fld('Founding date', 'text', 'none')] };
    notes.also = { id: 'also', title: 'Also', type: 'note', fields: [fld('Coronation time', 'text', '1066')] };`, ['only', 'also']);
  check('labels of their own');
  change('delete notes.only;', ['only']);
  check('the only holder of a label deleted');
  change('notes.also.fields.length = 0;', ['also']);
  check('the only holder of a label emptied');
  // Where the labels' order or a tie turns on a note's place: [what, change, ids it names, how a
  // named change is answered].
  const PLACES = [
    ['three notes, two labels no note had', `notes.p1 = { id: 'p1', title: 'P1', type: 'note', fields: [] };
      notes.p2 = { id: 'p2', title: 'P2', type: 'note', fields: [fld('Harvest year', 'text', '1301')] };
      notes.p3 = { id: 'p3', title: 'P3', type: 'note', fields: [fld('Sowing date', 'text', '1302'), fld('Tide time', 'text', '1303')] };`, ['p1', 'p2', 'p3'], 'journal'],
    ['a note ahead of a label\'s first holder takes it up', `notes.p1.fields.push(fld('Sowing date', 'text', '1300'));`, ['p1'], 'walk'],
    ['a label no note had, in a note not last', `notes.p2.fields.push(fld('Moon phase time', 'text', '1304'));`, ['p2'], 'walk'],
    ['the first holder of two labels swaps them', `notes.p2.fields.reverse();`, ['p2'], 'walk'],
    ['its date edited, labels kept', `notes.p2.fields[0].value = '1299';`, ['p2'], 'journal'],
    ['a note whose id enumerates first, on a date others have', `notes['77'] = { id: '77', title: 'Early', type: 'note', fields: [fld('Year', 'text', '1500')] };`, ['77'], 'walk'],
    ['a key holding no note', `notes.nul = null;`, ['nul'], 'walk'],
    ['a note after it, on the same date', `notes.q1 = { id: 'q1', title: 'Q1', type: 'note', fields: [fld('Year', 'text', '1500')] };`, ['q1'], 'walk'],
    ['the key holds a note again, at its place', `notes.nul = { id: 'nul', title: 'Nul', type: 'note', fields: [fld('Year', 'text', '1500')] };`, ['nul'], 'walk'],
    ['a note taken out for good, and another of its date edited', `delete notes.q1; notes.t2.fields[0].value = '1500 AD';`, ['q1', 't2'], 'journal'],
  ];
  for (const [what, code, ids, how] of PLACES) {
    change(code, ids);
    check(what);
    if (telling.named) assert.equal(walked(), how === 'walk', what + ': answered by the ' + (how === 'walk' ? 'walk' : 'journal'));
  }
  // The whole store replaced (an undo of the tree, a backup read back), then edited.
  run(ctx, 'notes = JSON.parse(JSON.stringify(notes)); save();');
  check('store replaced, answered by the walk');
  run(ctx, 'timelineIndexSync()');
  check('store replaced');
  // A store put in place as boot reads the vault in: the index is made at once.
  run(ctx, 'notes = JSON.parse(JSON.stringify(notes)); notesReplaced();');
  assert.equal(run(ctx, '_tlx.store === notes && _tlx.gen === modelGen && _tlx.items !== null'), true, 'made as the store came in');
  check('store read in');
  run(ctx, 'var k = Object.keys(notes)[3]; __ids = [k]; notes[k].fields = [fld("Year", "text", "0001")];' + (telling.named ? 'save(__ids);' : 'save();'));
  check('edited after the replacement');
}

test('once the notes stand still the timeline index catches up on its own, so the next opening reads it as it is', async () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  run(ctx, 'save = function (ids) { modelChanged(ids); }; renderCanvas = function () {};');
  run(ctx, `for (var i = 0; i < 50; i++) notes['n' + i] = { id: 'n' + i, title: 'N' + i, type: 'note', fields: [fld('Year', 'text', String(1900 - i))] }; save();`);
  const current = () => run(ctx, '_tlx.store === notes && _tlx.gen === modelGen && _tlx.items !== null');
  assert.equal(current(), false);
  // Changes 60 ms apart keep it waiting; then it catches up.
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 60));
    run(ctx, `notes.n${i}.fields[0].value = '1${i}00'; save();`);
    assert.equal(current(), false, 'change ' + i);
  }
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(current(), true);
  assert.deepEqual(plain(run(ctx, '_tlx.items.slice(0, 3).map(function (it) { return it.dateStr; })')), ['1000', '1100', '1200']);
  // Most of a larger vault changed in place: an opening answers by the walk, exactly, and gives
  // up the index until the notes stand still again.
  run(ctx, `for (var i = 0; i < 400; i++) notes['m' + i] = { id: 'm' + i, title: 'M' + i, type: 'note', fields: [fld('Era', 'text', 'c. ' + (400 + i))] }; save();`);
  const list = () => plain(run(ctx, 'Object.keys(notes).map(function (id) { return [id, notes[id]]; })'));
  const opening = () => plain(run(ctx, 'var __o = _tlOpening(); [__o.labels, __o.items.map(function (it) { return [it.note.id, it.dateStr, it.sortKey]; })]'));
  const want = walkOracle(list(), '', '');
  assert.deepEqual(opening(), [want.labels, want.items]);
  assert.equal(run(ctx, '_tlx.store === notes'), false);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(current(), true);
  assert.deepEqual(opening(), [want.labels, want.items]);
  // A change that named the wrong note is read from the journal as told; once the notes stand
  // still every note is walked and the index holds what the notes hold.
  run(ctx, `notes.m5.fields[0].value = '0001'; notes.m6.fields[0].label = 'Harvest date'; save(['m7']);`);
  opening();
  await new Promise((r) => setTimeout(r, 600));
  const now = walkOracle(list(), '', '');
  assert.equal(now.items[0][0], 'm5');
  assert.deepEqual(opening(), [now.labels, now.items]);
});

test('the page\'s own edits name their notes: the next opening reads only those, as the walk answers', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  run(ctx, 'save = function (ids) { modelChanged(ids); }; renderCanvas = function () {}; redraw = function () {}; drawMain = function () {}; drawTrashView = function () {};');
  run(ctx, `notes = Object.create(null);
    for (var i = 0; i < 30; i++) notes['n' + i] = { id: 'n' + i, title: 'N' + i, type: 'note', body: '', tags: [], rels: [], folder: '',
      fields: [fld('Year', 'text', String(1900 + (i % 7)))], createdAt: 1, updatedAt: 1 };
    notesReplaced();`);
  const list = () => plain(run(ctx, 'Object.keys(notes).map(function (id) { return [id, notes[id]]; })'));
  const opened = () => plain(run(ctx, 'var __o = _tlOpening(); [__o.labels, __o.items.map(function (it) { return [it.note.id, it.dateStr, it.sortKey]; })]'));
  assert.equal(run(ctx, '_tlx.store === notes && _tlx.gen === modelGen'), true, 'made as the store came in');
  // [what, the edit, how the opening after it is answered]: a label no note had, in a note
  // that is not last, moves the labels' order as only a walk can tell.
  for (const [what, code, how] of [
    ['a field\'s value typed', `setField('n3', 0, 'value', '1902')`, 'journal'],
    ['a field\'s label typed, one no note had', `setField('n4', 0, 'label', 'Date of birth')`, 'walk'],
    ['a field\'s label typed, one an earlier note has', `setField('n8', 0, 'label', 'Date of birth')`, 'journal'],
    ['a field added', `addField('n5', 'text')`, 'journal'],
    ['its label and value typed', `setField('n5', 1, 'label', 'Year'); setField('n5', 1, 'value', '1100')`, 'journal'],
    ['a field removed', `removeField('n5', 0)`, 'journal'],
    ['a date added to a note by its title', `timelineAddDate('N6', '1066')`, 'journal'],
    ['a date added under a new title', `timelineAddDate('Treaty', '1902')`, 'journal'],
    ['a note made', `mkNote('Plain')`, 'journal'],
    ['a note moved to the trash', `doDeleteNote('n2')`, 'journal'],
    ['and restored (it now stands last)', `restoreNote('n2')`, 'journal'],
  ]) {
    run(ctx, code);
    const want = walkOracle(list(), '', '');
    assert.deepEqual(opened(), [want.labels, want.items], what);
    assert.equal(run(ctx, '_tlx.walked === modelGen'), how === 'walk', what + ': answered by the ' + how);
  }
});
