'use strict';
// Table editing without a browser: the row parse against the Markdown library's own table cells,
// alignments, row text with kept cells, every row operation on fixture tables, the preview and
// its cache, and the undo entry of a stretch of cell editing. The editor runs in jsdom (a real
// DOM without layout), so cells are typed into as text areas with input events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage } = require('./render_harness.js');
const { loadPage } = require('./harness.js');

function editor(options) {
  const win = loadRenderPage(options);
  const d = win.document;
  const scroll = d.createElement('div');
  scroll.id = 'editor-scroll';
  const box = d.createElement('div');
  box.id = 'tve-container';
  for (const id of ['tve-sel-layer', 'tve-display', 'tve-cursor']) {
    const x = d.createElement('div');
    x.id = id;
    box.appendChild(x);
  }
  const sink = d.createElement('div');
  sink.id = 'tve-sink';
  sink.contentEditable = 'true';
  box.appendChild(sink);
  scroll.appendChild(box);
  d.body.appendChild(scroll);
  const menu = d.createElement('div');
  menu.id = 'table-ctx-menu';
  menu.className = 'ctx-menu';
  d.body.appendChild(menu);
  // jsdom lays nothing out: ranges have no rectangles.
  win.Range.prototype.getClientRects = () => [];
  win.Range.prototype.getBoundingClientRect = () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0 });
  win.__changes = 0;
  win.TVE.init({ onChange: () => { win.__changes++; } });
  return win;
}

const win = editor();
const T = win.TVE;

function load(text) {
  T.setValue(text);
  return T;
}
const cell = (line, col) => T.display.querySelector(`.tve-table-input[data-row-line="${line}"][data-col="${col}"]`);
function type(ta, value) {
  ta.focus();
  ta.value = value;
  ta.dispatchEvent(new win.Event('input', { bubbles: true }));
}
const lines = () => T.doc.split('\n');

test('row parse: the cells the Markdown library finds, escaped pipes kept as cell text', () => {
  const rows = ['| a | b |', 'a | b', '|a|b|c|', '| p \\| q | r |', '| x \\\\| y |', '| `c` | **b** |', '|  | e |',
    '|a\\|b\\|c|d|', ' | lead | trail | ', '| [l](http://x.test) | [[w]] |'];
  for (const row of rows) {
    const ours = win._tveParseTableRow(row);
    const toks = win.marked.lexer(row + '\n|' + '---|'.repeat(ours.length));
    assert.equal(toks[0].type, 'table', row);
    assert.deepEqual(ours.map((c) => c.replace(/\\\|/g, '|')), toks[0].header.map((h) => h.text), row);
  }
  // What the escaped pipe keeps, raw: the cell holds the backslash.
  assert.deepEqual(Array.from(win._tveParseTableRow('| p \\| q | r |')), ['p \\| q', 'r']);
});

test('alignments: read from the separator, written back as segments', () => {
  const cases = [['|:--|--:|:-:|---|', ['left', 'right', 'center', 'none']], [':---: | ---', ['center', 'none']],
    ['| -: | :- |', ['right', 'left']], ['|---|', ['none']]];
  for (const [sep, want] of cases) assert.deepEqual(Array.from(win._tveParseAlignRow(sep)), want, sep);
  const segs = { none: '---', left: ':---', right: '---:', center: ':---:' };
  for (const [al, seg] of Object.entries(segs)) {
    assert.equal(win._tveAlignSepSegment(al), seg);
    assert.equal(win._tveParseAlignRow('| ' + seg + ' | --- |')[0], al, 'round trip ' + al);
  }
});

test('line start offsets', () => {
  const ls = ['ab', '', 'cde', 'f'];
  for (const [n, want] of [[0, 0], [1, 3], [2, 4], [3, 8], [4, 10]]) assert.equal(win._tveLineStartOffset(ls, n), want, String(n));
});

test('row text: typed cells in column order, the cells beyond the column count kept unchanged', () => {
  const cases = [
    // [table, row line, column, typed value, the row afterwards]
    ['| h1 | h2 |\n|---|---|\n| c | d | x |', 2, 0, 'cz', '| cz | d | x |'],
    ['| h1 | h2 |\n|---|---|\n| p \\| q | r |', 2, 1, 'rz', '| p \\| q | rz |'],
    ['| h1 | h2 |\n|---|---|\n| only |', 2, 1, 'n', '| only | n |'],
    ['| h1 | h2 |\n|---|---|\n| a | b | x | y |', 2, 1, 'B', '| a | B | x | y |'],
    ['| h1 | h2 |\n|---|---|', 0, 1, 'H', '| h1 | H |'],
  ];
  for (const [src, line, col, value, want] of cases) {
    load(src);
    type(cell(line, col), value);
    assert.equal(lines()[line], want, src);
    assert.equal(win._tveTableRowText(T.display.querySelector('.tve-table-wrap'), line), want);
    win._tveEndTableEditSession();
  }
  // A typed pipe is written as it is; the next key does not repeat the cell it split off.
  load('| h1 | h2 |\n|---|---|\n| c | d |');
  type(cell(2, 1), 'd|x');
  type(cell(2, 1), 'd|xy');
  assert.equal(lines()[2], '| c | d|xy |');
  // Line breaks become spaces: a row is one line.
  type(cell(2, 0), 'two\r\nlines\nhere');
  assert.equal(cell(2, 0).value, 'two lines here');
  assert.equal(lines()[2], '| two lines here | d|xy |');
  win._tveEndTableEditSession();
});

test('row operations on fixture tables, each one undo step', () => {
  const A = '| a | b |\n|:---|---:|\n| 1 | 2 |\n| 3 |\n| 4 | 5 | 6 |';
  const cases = [
    ['add column keeps markers, pads a short row, puts the cell before kept cells', A, () => win._tveTableAddCol(0, 4),
      '| a | b |  |\n| :--- | ---: | --- |\n| 1 | 2 |  |\n| 3 |  |  |\n| 4 | 5 |  | 6 |'],
    ['add column under a separator shorter than the header', '| a | b | c |\n|---|---|\nx', () => win._tveTableAddCol(0, 1),
      '| a | b | c |  |\n| --- | --- | --- | --- |\nx'],
    ['add row at the note\'s last line', A, () => win._tveTableAddRow(0, 4), A + '\n|  |  |'],
    ['add row counts the header\'s cells', '| a | b | c |\n|---|---|---|\n| 1 |\nafter', () => win._tveTableAddRow(0, 2),
      '| a | b | c |\n|---|---|---|\n| 1 |\n|  |  |  |\nafter'],
    ['delete a middle row', A, () => win._tveTableDeleteRow(3), '| a | b |\n|:---|---:|\n| 1 | 2 |\n| 4 | 5 | 6 |'],
    ['delete the note\'s last line', A, () => win._tveTableDeleteRow(4), '| a | b |\n|:---|---:|\n| 1 | 2 |\n| 3 |'],
    ['delete a row outside the text changes nothing', A, () => win._tveTableDeleteRow(9), A],
    ['delete column removes separator segments; short rows keep what they have', A, () => win._tveTableDeleteCol(0, 4, 1),
      '| a |\n| :--- |\n| 1 |\n| 3 |\n| 4 | 6 |'],
    ['delete the first column', A, () => win._tveTableDeleteCol(0, 4, 0), '| b |\n| ---: |\n| 2 |\n|  |\n| 5 | 6 |'],
    ['the last column is never deleted', '| a |\n|---|---|\n| 1 | 2 |', () => win._tveTableDeleteCol(0, 2, 0), '| a |\n|---|---|\n| 1 | 2 |'],
    ['set alignment center', A, () => win._tveTableSetAlign(0, 1, 'center'), '| a | b |\n| :--- | :---: |\n| 1 | 2 |\n| 3 |\n| 4 | 5 | 6 |'],
    ['set alignment none', A, () => win._tveTableSetAlign(0, 0, 'none'), '| a | b |\n| --- | ---: |\n| 1 | 2 |\n| 3 |\n| 4 | 5 | 6 |'],
    ['set alignment beyond a short separator', '| a | b | c |\n|---|---|\nx', () => win._tveTableSetAlign(0, 2, 'right'),
      '| a | b | c |\n| --- | --- | ---: |\nx'],
  ];
  for (const [name, src, op, want] of cases) {
    load('top\n' + src);
    // The fixtures are written from line 0; shift them by the line above.
    const shifted = () => op();
    T.anchor = T.head = 0;
    const before = T.history.length;
    withShift(shifted);
    assert.equal(T.doc, 'top\n' + want, name);
    if (want !== src) {
      assert.equal(T.history.length, before + 1, name + ': one undo step');
      T._undo();
      assert.equal(T.doc, 'top\n' + src, name + ': undo');
    } else assert.equal(T.history.length, before, name + ': no step');
  }
});

// Runs a table operation written for a table at line 0 against the same table at line 1.
function withShift(fn) {
  const names = ['_tveTableAddCol', '_tveTableAddRow', '_tveTableDeleteRow', '_tveTableDeleteCol', '_tveTableSetAlign'];
  const real = {};
  for (const n of names) {
    real[n] = win[n];
    win[n] = (a, b, ...rest) => (n === '_tveTableDeleteRow' ? real[n](a + 1) : n === '_tveTableSetAlign' ? real[n](a + 1, b, ...rest) : real[n](a + 1, b + 1, ...rest));
  }
  try { fn(); } finally { for (const n of names) win[n] = real[n]; }
}

test('row operations put the caret where they say', () => {
  const cases = [
    [() => win._tveTableAddRow(1, 3), 'x\n| a | b |\n|---|---|\n| 1 | 2 |\n|  |  |'.indexOf('|  |')],
    [() => win._tveTableDeleteRow(3), 'x\n| a | b |\n|---|---|\n'.length - 1 - '|---|---|\n'.length + 1],
    [() => win._tveTableSetAlign(1, 0, 'left'), 2],
    [() => win._tveTableAddCol(1, 3), 2],
  ];
  for (const [op, want] of cases) {
    load('x\n| a | b |\n|---|---|\n| 1 | 2 |');
    T.anchor = T.head = 0;
    op();
    assert.equal(T.head, want, String(op));
    assert.equal(T.anchor, want);
  }
});

test('preview: sanitised inline markup cached by exact text, no-break space when empty, escaped fallbacks', () => {
  assert.equal(win._tveCellPreviewHtml(''), '\u00a0');
  assert.equal(win._tveCellPreviewHtml('**b** [l](https://x.test)'), '<strong>b</strong> <a href="https://x.test" target="_blank" rel="noopener noreferrer">l</a>');
  const evil = '<img src=x onerror=alert(1)><a href="javascript:alert(2)">j</a>';
  const out = win._tveCellPreviewHtml(evil);
  assert.doesNotMatch(out, /onerror|javascript:/);
  assert.equal(win._cellPreviewCache.get(evil), out, 'the cache holds the sanitised markup');
  assert.equal(win._tveCellPreviewHtml('<!-- gone -->'), '\u00a0', 'empty output is a no-break space');
  // The cache: exact text, emptied when a new entry comes above 5,000.
  win._cellPreviewCache.clear();
  for (let i = 0; i <= 5000; i++) win._tveCellPreviewHtml('c' + i);
  assert.equal(win._cellPreviewCache.size, 5001);
  assert.equal(win._tveCellPreviewHtml('c7'), win._cellPreviewCache.get('c7'), 'a hit adds nothing');
  assert.equal(win._cellPreviewCache.size, 5001);
  win._tveCellPreviewHtml('new');
  assert.deepEqual(Array.from(win._cellPreviewCache.keys()), ['new']);
  assert.notEqual(win._tveCellPreviewHtml('a '), win._tveCellPreviewHtml('a') + 'x', 'texts are keys as they are');
  assert.ok(win._cellPreviewCache.has('a ') && win._cellPreviewCache.has('a'));
  // Fallbacks: a throwing parser, a missing sanitiser, no libraries at all.
  const realLib = win.mdLibrary, realSan = win.mdSanitizer;
  const fallbacks = [
    ['parser throws', () => ({ parseInline() { throw new Error('x'); } }), realSan],
    ['sanitiser throws', realLib, () => ({ sanitize() { throw new Error('y'); } })],
    ['no sanitiser', realLib, () => null],
    ['no library', () => null, realSan],
  ];
  for (const [name, lib, san] of fallbacks) {
    win.mdLibrary = lib;
    win.mdSanitizer = san;
    win._cellPreviewCache.clear();
    assert.equal(win._tveCellPreviewHtml('<b>x</b> & "q" **s**'), '&lt;b&gt;x&lt;/b&gt; &amp; "q" **s**', name);
  }
  win.mdLibrary = realLib;
  win.mdSanitizer = realSan;
  win._cellPreviewCache.clear();
  // Without the libraries loaded at all (the plain page harness).
  const bare = loadPage({ omit: ['app/boot.js'] });
  assert.equal(bare._tveCellPreviewHtml('a<b>&'), 'a&lt;b&gt;&amp;');
});

test('the stretch\'s undo entry: none when unchanged, the commit\'s history path, a change and not a copy', () => {
  const src = 'above\n| a | b |\n|---|---|\n| 1 | 2 |\nbelow';
  load(src);
  // Focus and leave without a change: no entry.
  cell(1, 0).focus();
  assert.ok(win._tableEditSnapshot);
  win._tveEndTableEditSession();
  assert.equal(T.history.length, 0);
  assert.equal(win._tableEditSnapshot, null);
  // A change and back: no entry either.
  type(cell(3, 0), '1x');
  type(cell(3, 0), '1');
  win._tveEndTableEditSession();
  assert.equal(T.history.length, 0);
  // A real change: one entry holding only the change; redo emptied.
  T.future.push({ anchor: 0, head: 0, at: 0, cut: 0, text: '' });
  type(cell(3, 1), '2y');
  type(cell(1, 1), 'bz');
  win._tveEndTableEditSession();
  assert.equal(T.history.length, 1);
  assert.deepEqual(T.future.length, 0);
  const e = T.history[0];
  assert.equal(e.doc, undefined);
  assert.ok(e.text.length < 40, 'the entry holds the change: ' + JSON.stringify(e));
  T._undo();
  assert.equal(T.doc, src);
  T._redo();
  assert.equal(lines()[1], '| a | bz |');
  assert.equal(lines()[3], '| 1 | 2y |');
  // Same-text check: an entry that holds the text above it takes the stretch's change.
  load(src);
  T._applyChange(T.doc, 0, 0);
  assert.equal(T.history.length, 1);
  type(cell(3, 0), 'q');
  win._tveEndTableEditSession();
  assert.equal(T.history.length, 1);
  T._undo();
  assert.equal(T.doc, src);
  // The 200 cap.
  load(src);
  for (let i = 0; i < 205; i++) {
    type(cell(3, 0), 'v' + i);
    win._tveEndTableEditSession();
  }
  assert.equal(T.history.length, 200);
  for (let i = 0; i < 200; i++) T._undo();
  assert.equal(lines()[3], '| v4 | 2 |');
});

test('a commit while a cell is edited closes the stretch first: each undo gives the text before it', () => {
  const src = 'para\n| a | b |\n|---|---|\n| 1 | 2 |';
  load(src);
  T.anchor = T.head = 4;
  type(cell(3, 0), '1X');
  const withX = T.doc;
  T._insertText('!');
  assert.equal(T.doc, 'para!\n| a | b |\n|---|---|\n| 1X | 2 |');
  T._undo();
  assert.equal(T.doc, withX);
  T._undo();
  assert.equal(T.doc, src);
  // Typing on in the same cell after the commit is a stretch of its own.
  load(src);
  type(cell(3, 0), '1X');
  T._insertText('!');
  type(cell(3, 0), '1XY');
  const last = T.doc;
  win._tveEndTableEditSession();
  T._undo();
  assert.equal(T.doc, last.replace('1XY', '1X'));
  T._undo();
  T._undo();
  assert.equal(T.doc, src);
  // Undo itself closes it too.
  load(src);
  T._insertText('#');
  type(cell(3, 1), '2Z');
  T._undo();
  assert.equal(T.doc, '#' + src);
  T._undo();
  assert.equal(T.doc, src);
});

test('a render while typing keeps the cell; one that must rebuild it ends the stretch and gives the focus back', () => {
  const src = 'x\n| a | b |\n|---|---|\n| 1 | 2 |';
  load(src);
  const ta = cell(3, 0);
  type(ta, '1 ');
  win.lpSync();
  assert.equal(cell(3, 0), ta, 'the same element');
  assert.equal(win.document.activeElement, ta);
  type(ta, '1 k');
  win.lpSync();
  assert.equal(lines()[3], '| 1 k | 2 |', 'no key lost');
  // A pipe typed into a header cell changes the column count: the table is built again.
  const head = cell(1, 1);
  type(head, 'b|c');
  head.setSelectionRange(1, 2);
  const entries = T.history.length;
  win.lpSync();
  assert.notEqual(cell(1, 1), head);
  assert.equal(T.history.length, entries + 1, 'the stretch became an entry');
  assert.equal(win.document.activeElement, cell(1, 1));
  assert.deepEqual([cell(1, 1).value, cell(1, 1).selectionStart, cell(1, 1).selectionEnd], ['b', 1, 1]);
  assert.equal(cell(1, 2).value, 'c');
  assert.ok(win._tableEditSnapshot, 'the refocused cell opened a new stretch');
  win._tveEndTableEditSession();
  T._undo();
  assert.equal(T.doc, src);
});

test('a line shift renumbers the table in place; typing and leaving rebuild none of it', () => {
  const rows = Array.from({ length: 20 }, (_, i) => `| r${i} | **b${i}** |`).join('\n');
  load('p1\np2\n| h | k |\n|---|---|\n' + rows + '\nend');
  const first = cell(4, 0);
  const count = T.display.querySelectorAll('textarea').length;
  T.anchor = T.head = 2;
  T._insertNewline();
  assert.equal(cell(5, 0), first, 'the same element, renumbered');
  assert.equal(first.closest('.tve-table-wrap').getAttribute('data-table-start'), '3');
  assert.equal(first.closest('.tve-table-outer').getAttribute('data-line'), '3');
  assert.equal(T.display.querySelector('.tve-table-add-row').getAttribute('data-table-end'), String(3 + 1 + 20));
  T._deleteBackward();
  assert.equal(cell(4, 0), first);
  // Typing, Tab to the next cell, leaving: the table's elements stay.
  const all = Array.from(T.display.querySelectorAll('textarea'));
  type(cell(10, 1), '**b6** more');
  win._tveLeaveSettled(cell(10, 1));
  assert.deepEqual(Array.from(T.display.querySelectorAll('textarea')), all);
  assert.equal(T.display.querySelectorAll('textarea').length, count);
  assert.equal(cell(10, 1).nextElementSibling.innerHTML, '<strong>b6</strong> more');
});

test('Delete clears the range only outside text entries and only while its table is shown; menu actions only on the same table', () => {
  const src = 'x\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |';
  const press = (target, key) => {
    const e = new win.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const input = win.document.createElement('input');
  win.document.body.appendChild(input);
  const clearedText = 'x\n| a | b | c |\n|---|---|---|\n| 1 |  |  |\n| 4 |  |  |';
  const cases = [
    // [where the key goes, the range's wrapper is the shown one, the text afterwards]
    ['body', true, clearedText],
    ['input', true, src],
    ['sink', true, src.slice(1)],   // the editor's own Delete
    ['cell', true, src],
    ['body', false, src],
  ];
  for (const [where, shown, want] of cases) {
    load(src);
    const wrap = T.display.querySelector('.tve-table-wrap');
    win._tveSelectRange(shown ? wrap : wrap.cloneNode(true), 1, 1, 2, 2);
    const target = { body: win.document.body, input, sink: T.sink, cell: cell(3, 0) }[where];
    if (where === 'cell') target.focus();
    press(target, 'Delete');
    assert.equal(T.doc, want, where + (shown ? '' : ', range off the display'));
    win._tveClearTableSel();
  }
  // A menu whose table changed under it only closes.
  load(src);
  const wrap = T.display.querySelector('.tve-table-wrap');
  win._tveOpenTableMenu(wrap, 4, 1, 10, 10);
  // A blank line splits it: lines 1 to 4 are no longer one table.
  T._replace(T._lineStarts()[4], T._lineStarts()[4], '\n');
  const split = T.doc;
  const menu = win.document.getElementById('table-ctx-menu');
  menu.querySelectorAll('.ctx-item')[4].click();
  assert.equal(T.doc, split);
  assert.equal(menu.classList.contains('open'), false);
  assert.equal(win._tableCtxTarget, null);
  // The same action on the table as it stands deletes the column.
  win._tveOpenTableMenu(T.display.querySelector('.tve-table-wrap'), 3, 1, 10, 10);
  menu.querySelectorAll('.ctx-item')[4].click();
  assert.equal(T.doc, 'x\n| a | c |\n| --- | --- |\n| 1 | 3 |\n\n| 4 | 5 | 6 |');
});

test('a press on a preview\'s link focuses the cell, caret at the end, and follows nothing', () => {
  load('x\n| a | b |\n|---|---|\n| [l](https://x.test/) | 2 |');
  const a = T.display.querySelector('.tve-table-preview a');
  assert.ok(a);
  const down = new win.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 });
  a.dispatchEvent(down);
  assert.equal(down.defaultPrevented, true);
  const ta = cell(3, 0);
  assert.equal(win.document.activeElement, ta);
  assert.deepEqual([ta.selectionStart, ta.selectionEnd], [ta.value.length, ta.value.length]);
  const click = new win.MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
  a.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
  win._tveEndTableEditSession();
});

test('an undo that gives back the text of the last render still shows the cell as it was', () => {
  const src = 'x\n| a | b |\n|---|---|\n| 1 | 2 |';
  load(src);
  type(cell(3, 0), '1q');
  T._undo();
  assert.equal(T.doc, src);
  assert.equal(cell(3, 0).value, '1');
  assert.equal(cell(3, 0).nextElementSibling.innerHTML, '1');
});

// The display against a full rebuild of the current text (sizes aside: jsdom lays nothing out).
function rebuilt() {
  const fresh = Object.create(T);
  fresh._walkCache = null;
  fresh._lineCache = new Map();
  fresh._ls = null;
  const line = T._activeLineOf(T.head), col = T.head - T._lineStarts()[line];
  const box = win.document.createElement('div');
  box.innerHTML = fresh._buildHTML(T.doc, line, col, true);
  return box.innerHTML;
}

test('Enter and Backspace beside a table keep its elements, renumbered, and the display equals a rebuild', () => {
  const src = 'p1\n| h | k |\n|---|---|\n| 1 | **2** |\n| 3 | 4 |\nafter\nlast';
  const cases = [
    // [what, caret offset in src, key]
    ['Enter at the start of the line after', src.indexOf('after'), '_insertNewline'],
    ['Enter at the end of the line before', 2, '_insertNewline'],
    ['Backspace rejoining the line after', src.indexOf('after'), 'join'],
  ];
  for (const [what, at, key] of cases) {
    load(src);
    const els = Array.from(T.display.querySelectorAll('textarea'));
    T.anchor = T.head = at;
    if (key === 'join') {
      T._insertNewline();
      T._deleteBackward();
    } else T._insertNewline();
    assert.deepEqual(Array.from(T.display.querySelectorAll('textarea')), els, what + ': the same cells');
    assert.equal(T.display.innerHTML, rebuilt(), what);
    const start = T.doc.split('\n').findIndex((l) => l === '| h | k |');
    assert.equal(els[0].closest('.tve-table-wrap').getAttribute('data-table-start'), String(start), what);
    assert.equal(els[els.length - 1].getAttribute('data-row-line'), String(start + 3), what);
  }
});

test('after typing in a cell and leaving, the display equals a rebuild: pipes, escapes, a header that becomes a separator', () => {
  const cases = [
    // [what, text, row line, column, typed value]
    ['plain text', 'x\n| a | b |\n|---|---|\n| 1 | 2 |\nend', 3, 1, '2 more'],
    ['a typed pipe makes a kept cell', 'x\n| a | b |\n|---|---|\n| 1 | 2 |\nend', 3, 0, '1 | 9'],
    ['an escaped pipe stays cell text', 'x\n| a | b |\n|---|---|\n| 1 | 2 |\nend', 3, 0, 'p \\| q'],
    ['a pipe in the header adds a column', 'x\n| a | b |\n|---|---|\n| 1 | 2 |\nend', 1, 1, 'b | c'],
    ['a short row gets its missing cell', 'x\n| a | b | c |\n|---|---|---|\n| 1 |\nend', 3, 2, 'z'],
    ['kept cells stay', 'x\n| a | b |\n|---|---|\n| 1 | 2 | 3 |\nend', 3, 1, '2z'],
  ];
  for (const [what, text, line, col, value] of cases) {
    load(text);
    const ta = cell(line, col);
    type(ta, value);
    ta.blur();
    win._tveLeaveSettled(ta);
    assert.equal(T.display.innerHTML, rebuilt(), what);
  }
  // Header cells typed into a separator: the line above becomes the table's header.
  load('a | b\n| h | k |\n|---|---|\n| 1 | 2 |');
  type(cell(1, 0), '---');
  type(cell(1, 1), '---');
  const left = cell(1, 1);
  left.blur();
  win._tveLeaveSettled(left);
  assert.equal(T.display.querySelector('.tve-table-wrap').getAttribute('data-table-start'), '0');
  assert.equal(T.display.innerHTML, rebuilt());
});

test('another text of as many lines, mostly different, is drawn by one rebuild that equals a full render', () => {
  const a = Array.from({ length: 400 }, (_, i) => 'alpha ' + i + (i === 7 ? '\n| h | k |\n|---|---|\n| 1 | 2 |' : '')).join('\n');
  const b = Array.from({ length: 400 }, (_, i) => 'beta **' + i + '**' + (i === 7 ? '\n| h | k |\n|---|---|\n| 1 | 2 |' : '')).join('\n');
  // [what, first text, second text, elements replaced one by one at most]
  const longer = b + '\n' + Array.from({ length: 50 }, (_, i) => 'more ' + i).join('\n');
  const cases = [['mostly different', a, b, 0], ['mostly different, more lines', a, longer, 0],
    ['one line different', a, a.replace('alpha 300', 'alpha 3000'), 1], ['one line more', a, a.replace('alpha 300', 'alpha 300\nnew'), 1]];
  for (const [what, first, second, most] of cases) {
    load(first);
    const kept = T.display.querySelector('textarea');
    let patched = 0;
    const real = T._replaceBlocks;
    T._replaceBlocks = function () { patched++; return real.apply(this, arguments); };
    try { T.setValue(second); } finally { T._replaceBlocks = real; }
    assert.ok(patched <= most, what + ': ' + patched + ' blocks patched');
    assert.equal(T.display.innerHTML, rebuilt(), what);
    assert.equal(T.display.querySelector('textarea') === kept, most > 0, what + ': the table element is kept only by a patch');
  }
});

// Cells as the layout gives them: the text's height and the box's height without a set height.
test('sizing: a cell gets a height only when its text needs more than the box it has without one', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  const cell = (set, text, box) => ({ style: { height: set }, get scrollHeight() { return Math.max(text, box); }, clientHeight: box });
  const cases = [
    // set height before, text height, box height without a set height, height after
    ['', 24, 36, ''],
    ['', 36, 36, ''],
    ['', 60, 36, '60px'],
    ['60px', 24, 36, 'auto'],
    ['60px', 84, 36, '84px'],
    ['', 0, 0, ''],
  ];
  const cells = cases.map(([set, text, box]) => cell(set, text, box));
  ctx._tveSizeCells(cells);
  assert.deepEqual(cells.map((c) => c.style.height), cases.map((c) => c[3]));
});
