// The right-hand panel's local graph in a real DOM (jsdom): after every change to the vault the
// picture on show is the one its recipe gives for the open note, whether it was kept from the last
// drawing or redrawn; and nothing is written while nothing it shows changed.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage } = require('./render_harness');

function vaultPage() {
  const win = loadRenderPage();
  const box = win.document.createElement('div');
  box.id = 'rp-graph';
  win.document.body.appendChild(box);
  win.save = () => win.modelChanged();
  win.notes = Object.create(null);
  const add = (id, title, over = {}) => {
    win.notes[id] = Object.assign({ id, title, body: '', tags: [], type: 'note', tplId: null, fields: [], images: [],
      audios: [], rels: [], folder: '', status: '', comments: [], wordTarget: 0, pdfData: null, createdAt: 1, updatedAt: 1 }, over);
  };
  return { win, box, add };
}

// Coordinates are compared to 0.01: the markup holds them to two decimals.
function nearlyEqual(actual, expected, what) {
  const walk = (a, b) => (typeof b === 'number' ? typeof a === 'number' && Math.abs(a - b) <= 0.006
    : Array.isArray(b) ? Array.isArray(a) && a.length === b.length && b.every((x, i) => walk(a[i], x))
      : b && typeof b === 'object' ? a && typeof a === 'object' && Object.keys(a).length === Object.keys(b).length && Object.keys(b).every((k) => walk(a[k], b[k]))
        : a === b);
  if (!walk(actual, expected)) assert.deepEqual(actual, expected, what);
}
const hex = (x, y, r) => [0, 1, 2, 3, 4, 5].map((k) => [x + r * Math.cos(Math.PI / 3 * k), y + r * Math.sin(Math.PI / 3 * k)]);
const pointsOf = (p) => p.getAttribute('points').trim().split(/\s+/).map((xy) => xy.split(',').map((v) => +v));

// What the box shows, read back from the DOM.
function shown(box) {
  const svg = box.querySelector('svg');
  if (!svg) return { text: box.textContent };
  return {
    view: [svg.getAttribute('viewBox'), svg.getAttribute('width'), svg.getAttribute('height')],
    spokes: [...svg.querySelectorAll('line')].map((l) => [l.getAttribute('class'), ...['x1', 'y1', 'x2', 'y2'].map((a) => +l.getAttribute(a))]),
    nodes: [...svg.querySelectorAll('g.rp-lg-node')].map((g) => {
      const p = g.querySelector('polygon'), t = g.querySelector('text');
      return [g.getAttribute('data-note-id'), p.getAttribute('fill'), pointsOf(p), t.textContent, +t.getAttribute('x'), +t.getAttribute('y')];
    }),
    centre: (() => { const c = svg.querySelector('polygon.rp-lg-centre'); return [c.getAttribute('fill'), pointsOf(c)]; })(),
    order: [...svg.children].map((c) => c.tagName.toLowerCase()),
    more: box.querySelector('.rp-lg-more') ? box.querySelector('.rp-lg-more').textContent : null,
  };
}

// The recipe: neighbour i of n at the angle 2πi/n − π/2 on a circle of radius 62 about (110, 90);
// spokes first, then the neighbours (hexagon of radius 9 in the type's colour, the title's first
// 14 code points or "Untitled" 20 px below), the centre last; "+k more" past ten.
function recipe(win, centreId, ids, outbound, total) {
  const dot = (id) => win.TYPES[win.notes[id].type].dot;
  const at = ids.map((id, i) => { const a = 2 * Math.PI * i / ids.length - Math.PI / 2; return [110 + 62 * Math.cos(a), 90 + 62 * Math.sin(a)]; });
  return {
    view: ['0 0 220 180', '100%', '180'],
    spokes: at.map(([x, y], i) => [i < outbound ? 'rp-lg-spoke rp-lg-out' : 'rp-lg-spoke rp-lg-in', 110, 90, x, y]),
    nodes: ids.map((id, i) => [id, dot(id), hex(at[i][0], at[i][1], 9), Array.from(win.notes[id].title || 'Untitled').slice(0, 14).join(''), at[i][0], at[i][1] + 20]),
    centre: [dot(centreId), hex(110, 90, 13)],
    order: [...ids.map(() => 'line'), ...ids.map(() => 'g'), 'polygon'],
    more: total > 10 ? '+' + (total - 10) + ' more' : null,
  };
}

test('the local graph shows each change of a neighbour, title, type or count, and writes nothing while none changes', () => {
  const { win, box, add } = vaultPage();
  add('c', 'Centre', { body: '[[Alpha 1]] [[Alpha 2]] [[Alpha 3]]' });
  for (let i = 1; i <= 12; i++) add('a' + i, 'Alpha ' + i);
  for (let i = 1; i <= 4; i++) add('i' + i, 'In ' + i, { body: i === 1 ? 'back to [[Centre]]' : 'nothing yet' });
  add('d', 'Other', { body: '[[Alpha 5]] [[Alpha 6]] [[Alpha 7]]' });
  add('u', 'Unrelated');
  const alphas = (n) => Array.from({ length: n }, (_, i) => '[[Alpha ' + (i + 1) + ']]').join(' ');
  const a = (...k) => k.map((i) => 'a' + i);
  const N = win.notes;
  const steps = [
    // what, change, open note, drawn ids, of which outbound, neighbours in all, nothing written
    ['first drawing', () => {}, 'c', [...a(1, 2, 3), 'i1'], 3, 4, false],
    ['nothing changed', () => {}, 'c', [...a(1, 2, 3), 'i1'], 3, 4, true],
    ['a save elsewhere', () => { N.u.body = 'edited'; }, 'c', [...a(1, 2, 3), 'i1'], 3, 4, true],
    ['an inbound title', () => { N.i1.title = 'Renamed inbound'; }, 'c', [...a(1, 2, 3), 'i1'], 3, 4, false],
    ['a neighbour type', () => { N.a2.type = 'journal'; }, 'c', [...a(1, 2, 3), 'i1'], 3, 4, false],
    ['the centre type', () => { N.c.type = 'character'; }, 'c', [...a(1, 2, 3), 'i1'], 3, 4, false],
    // Same title, same type, another note: only the id a click opens differs.
    ['a neighbour replaced', () => { delete N.a3; add('a3b', 'Alpha 3'); }, 'c', ['a1', 'a2', 'a3b', 'i1'], 3, 4, false],
    ['links reordered', () => { N.c.body = '[[Alpha 2]] [[Alpha 1]] [[Alpha 3]]'; }, 'c', ['a2', 'a1', 'a3b', 'i1'], 3, 4, false],
    ['ten neighbours', () => { N.c.body = alphas(9); }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9), 'i1'], 9, 10, false],
    // The ten drawn stay the same; only the count past them changes.
    ['eleven', () => { N.i2.body = '[[Centre]]'; }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9), 'i1'], 9, 11, false],
    ['twelve', () => { N.i3.body = '[[centre]]'; }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9), 'i1'], 9, 12, false],
    ['twelve again', () => {}, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9), 'i1'], 9, 12, true],
    ['a relationship out', () => { N.c.rels = [{ id: 'r1', kind: 'ally', toId: 'a10' }]; }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9, 10)], 10, 13, false],
    ['emptied by another drawer', () => { box.textContent = ''; }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9, 10)], 10, 13, false],
    // Twelve code points in 21 code units: shown whole.
    ['a title of wide characters', () => { N.a10.title = '\u{1F30A}'.repeat(9) + 'Sea'; }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9, 10)], 10, 13, false],
    ['a blank title', () => { N.a10.title = ''; }, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9, 10)], 10, 13, false],
    ['another note opened', () => {}, 'd', a(5, 6, 7), 3, 3, false],
    ['back', () => {}, 'c', [...a(1, 2), 'a3b', ...a(4, 5, 6, 7, 8, 9, 10)], 10, 13, false],
    ['no connections', () => { N.c.body = ''; N.c.rels = []; for (const i of ['i1', 'i2', 'i3']) N[i].body = ''; }, 'c', [], 0, 0, false],
    ['connected again', () => { N.c.body = '[[Other]]'; }, 'c', ['d'], 1, 1, false],
  ];
  const writes = new win.MutationObserver(() => {});
  writes.observe(box, { subtree: true, childList: true, attributes: true, characterData: true });
  for (const [what, change, open, ids, outbound, total, kept] of steps) {
    change();
    win.modelChanged();
    win.active = open;
    writes.takeRecords();
    win.drawRight();
    const want = total ? recipe(win, open, ids, outbound, total) : { text: 'No connections yet' };
    nearlyEqual(shown(box), want, what);
    assert.equal(writes.takeRecords().length === 0, kept, what + ': nothing written');
  }
});

test('a click on a neighbour opens it, also in a kept picture; the spokes and the centre open nothing', () => {
  const { win, box, add } = vaultPage();
  add('c', 'Centre', { body: '[[B]] [[C2]]' });
  add('b', 'B');
  add('c2', 'C2');
  add('e', 'E', { body: '[[Centre]]' });
  const opened = [];
  win.openNote = (id) => opened.push(id);
  win.active = 'c';
  const click = (sel) => box.querySelector(sel).dispatchEvent(new win.MouseEvent('click', { bubbles: true }));
  win.drawRight();
  click('g.rp-lg-node:nth-of-type(3) text');
  click('g.rp-lg-node:nth-of-type(1) polygon');
  click('line');
  click('polygon.rp-lg-centre');
  win.modelChanged();
  win.drawRight();
  click('g.rp-lg-node:nth-of-type(2)');
  // The same shape with other notes in it: a click follows what is drawn now.
  win.notes.c.body = '[[C2]] [[B]]';
  win.modelChanged();
  win.drawRight();
  click('g.rp-lg-node:nth-of-type(1) text');
  assert.deepEqual(opened, ['e', 'b', 'c2', 'c2']);
});
