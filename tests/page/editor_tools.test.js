'use strict';
// The editor's tools without a browser: find in note, link completion, slash commands, the
// formatting actions, the character table and the popup and menu placement. The page is loaded
// without its start, so TVE has no display and every action works on the text alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

const deq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);

function page(doc = '', anchor = 0, head = anchor) {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  run(ctx, 'save = function () {}; drawSidebar = function () {};');
  set(ctx, doc, anchor, head);
  return ctx;
}

function set(ctx, doc, anchor = 0, head = anchor) {
  const T = ctx.TVE;
  T.doc = doc;
  T.anchor = anchor;
  T.head = head;
  T.history = [];
  T.future = [];
}

const state = (T) => ({ doc: T.doc, anchor: T.anchor, head: T.head });

function keyEv(k, mods = {}) {
  return { key: k, shiftKey: !!mods.shift, ctrlKey: false, metaKey: false, altKey: false, code: '', keyCode: 0,
    prevented: false, stopped: false, preventDefault() { this.prevented = true; }, stopPropagation() { this.stopped = true; } };
}

function addNotes(ctx, list) {
  let t = 1000;
  for (const n of list) {
    const id = 'n' + (t++);
    ctx.notes[id] = { id, title: n.title, type: n.type || 'note', folder: n.folder || '', updatedAt: n.updatedAt || t, body: '' };
  }
}

const textOf = (node) => (node.children && node.children.length ? node.children.map(textOf).join('') : node.textContent);

test('search: matches are offsets of the text itself, ignoring case, never overlapping', () => {
  const ctx = page();
  const cases = [
    ['abab ABAB', 'ab', [[0, 2], [2, 4], [5, 7], [7, 9]]],
    ['aaaa', 'aa', [[0, 2], [2, 4]]],
    ['abc', '', []],
    ['abc', 'x', []],
    // "İ" lowers to two characters: offsets after it still point into the text as typed.
    ['İa b', 'b', [[3, 4]]],
    ['xİy İ', 'İ', [[1, 2], [4, 5]]],
    ['İSTANBUL istanbul', 'stan', [[1, 5], [10, 14]]],
    ['😀Ab😀ab', 'ab', [[2, 4], [6, 8]]],
  ];
  for (const [doc, q, want] of cases) {
    ctx.TVE.doc = doc;
    deq(ctx._noteFindSearch(q).map((m) => [m.start, m.end]), want, doc + ' / ' + q);
  }
});

test('find: counter, no-match class, disabled arrows, wrap-around both ways, and a step after an edit searches again', () => {
  const ctx = page('abab ABAB');
  const inp = ctx.document.getElementById('note-find-inp');
  const count = ctx.document.getElementById('note-find-count');
  const prev = ctx.document.getElementById('note-find-prev');
  inp.value = 'ab';
  ctx.noteFindRerun();
  assert.equal(count.textContent, '1/4');
  deq(state(ctx.TVE), { doc: 'abab ABAB', anchor: 0, head: 2 });
  ctx._noteFindKey(keyEv('Enter', { shift: true }));
  assert.equal(count.textContent, '4/4');
  deq([ctx.TVE.anchor, ctx.TVE.head], [7, 9]);
  ctx._noteFindKey(keyEv('Enter'));
  assert.equal(count.textContent, '1/4', 'past the last match wraps to the first');
  assert.equal(ctx.TVE.history.length, 0, 'finding is no edit');

  inp.value = 'zz';
  ctx.noteFindRerun();
  assert.equal(count.textContent, '0/0');
  assert.ok(inp.classList.contains('no-match'));
  assert.equal(prev.disabled, true);
  inp.value = '';
  ctx.noteFindRerun();
  assert.equal(count.textContent, '0/0');
  assert.ok(!inp.classList.contains('no-match'), 'an empty input is not red');

  // The text changed since the search: the step finds the matches of the new text first.
  set(ctx, 'ab ab');
  inp.value = 'ab';
  ctx.noteFindRerun();
  ctx.TVE.doc = 'xx ab ab ab';
  ctx._noteFindStep(1);
  deq([ctx.TVE.anchor, ctx.TVE.head], [6, 8]);
  assert.equal(count.textContent, '2/3');
});

test('find: opening takes a one-line selection, keeps the input for a selection over lines, does nothing in read mode', () => {
  const ctx = page('one two\nthree two', 4, 7);
  const bar = ctx.document.getElementById('note-find-bar');
  const inp = ctx.document.getElementById('note-find-inp');
  ctx.openNoteFind();
  assert.ok(bar.classList.contains('open'));
  assert.equal(inp.value, 'two');
  // The selected word is itself a match: it stays selected, no jump to the first match elsewhere.
  deq([ctx.TVE.anchor, ctx.TVE.head, ctx._noteFindIdx], [4, 7, 0]);
  ctx.TVE.anchor = 14; ctx.TVE.head = 17;
  ctx.openNoteFind();
  deq([ctx.TVE.anchor, ctx.TVE.head, ctx._noteFindIdx], [14, 17, 1]);
  ctx.TVE.anchor = 0; ctx.TVE.head = 12;
  ctx.openNoteFind();
  assert.equal(inp.value, 'two', 'a selection over two lines leaves the input as it was');
  ctx.closeNoteFind();
  assert.ok(!bar.classList.contains('open'));
  run(ctx, 'readMode = true');
  ctx.openNoteFind();
  assert.ok(!bar.classList.contains('open'));
});

test('link detection: back to the nearest "[[" on the caret line; "]" and "|" end it; code blocks and focused cells never', () => {
  const ctx = page();
  const cases = [
    ['[[', 2, ''],
    ['[[Ali', 5, 'Ali'],
    ['[[Ali]]', 5, 'Ali'],
    ['x [[a [[Bo', 10, 'Bo'],
    ['see [[Alice|Al', 14, null],
    ['[[Alice]] x', 11, null],
    ['[[a\nb', 5, null],
    ['no link', 7, null],
    ['```\n[[x', 7, null],
    ['```\ncode\n```\n[[x', 16, 'x'],
  ];
  for (const [doc, at, query] of cases) {
    set(ctx, doc, at);
    ctx.acClose();
    ctx.acDetect();
    assert.equal(ctx.AC.open, query !== null, doc);
    if (query !== null) { assert.equal(ctx.AC.query, query, doc); assert.equal(ctx.AC.startPos, at - query.length, doc); }
  }
  set(ctx, '[[Ali', 5);
  const cell = ctx.document.createElement('textarea');
  cell.className = 'tve-table-input';
  cell.focus();
  ctx.acDetect();
  ctx.scDetect();
  assert.equal(ctx.AC.open, false, 'a change while a cell has focus opens nothing');
});

test('ranking: position, then locale order; 12 rows; newest first when empty', () => {
  const ctx = page();
  addNotes(ctx, [{ title: 'Diana' }, { title: 'Anna' }, { title: 'Hannah' }, { title: 'Bob' }]);
  deq(ctx.acRank('an').map((n) => n.title), ['Anna', 'Hannah', 'Diana']);
  const ctx2 = page();
  addNotes(ctx2, [{ title: 'Eclipse' }, { title: 'Éclair' }, { title: 'Clan' }, { title: 'Zed' }]);
  // Code-unit order would put Eclipse before Éclair.
  deq(ctx2.acRank('cl').map((n) => n.title), ['Clan', 'Éclair', 'Eclipse']);
  const ctx3 = page();
  addNotes(ctx3, Array.from({ length: 20 }, (_, i) => ({ title: 'Note ' + String(i).padStart(2, '0'), updatedAt: 100 + ((i * 7) % 20) })));
  deq(ctx3.acRank('note').map((n) => n.title), Array.from({ length: 12 }, (_, i) => 'Note ' + String(i).padStart(2, '0')));
  const newest = ctx3.acRank('');
  assert.equal(newest.length, 12);
  deq(newest.map((n) => n.updatedAt), [119, 118, 117, 116, 115, 114, 113, 112, 111, 110, 109, 108]);
});

test('ranking while typing: every key ranks as a fresh pass would; a note added or renamed between keys is found', () => {
  const ctx = page();
  run(ctx, 'save = function () { modelChanged(); };');
  const words = ['amber', 'ambit', 'camel', 'dam', 'Amy', 'Zed', 'ram', 'Ambrose', 'lamb'];
  addNotes(ctx, Array.from({ length: 40 }, (_, i) => ({ title: words[i % words.length] + ' ' + words[(i * 5) % words.length] + ' ' + i })));
  const open = ctx.mkNote('Open');
  ctx.active = open.id;
  ctx.TVE._loadedNoteId = open.id;
  const all = () => Object.keys(ctx.notes).map((id) => ctx.notes[id]);
  const fresh = (q) => ctx.switcherNotes(all(), q).slice(0, 12).map((n) => n.title);
  // The editor's change callback runs the popup: each typed query after "[[", as the keys make it.
  const type = (q) => {
    set(ctx, '[[' + q, 2 + q.length);
    ctx._lpOnChange(ctx.TVE.doc);
    return ctx.AC.results.map((n) => n.title);
  };
  for (const q of ['a', 'am', 'amb', 'am', 'a', 'Am', 'AMB', 'ambx', 'amb', 'mb', 'b']) deq(type(q), fresh(q), q);
  // Other notes change between two keys, each ending with save() as every change does.
  type('amb');
  ctx.notes.n1000.title = 'Zamboni';
  ctx.save();
  deq(type('ambo'), ['Zamboni'], 'renamed');
  const id = ctx.mkNote('Amboseli').id;
  deq(type('ambo'), ['Amboseli', 'Zamboni'], 'added');
  ctx.notes[id].title = 'Gone';
  ctx.save();
  deq(type('ambo'), ['Zamboni'], 'renamed away');
});

test('popup rows: text nodes only, marks cut from the raw title, unknown type as a note, the create row', () => {
  const ctx = page('[[amp', 5);
  addNotes(ctx, [{ title: 'Camp & Co', type: 'weird', folder: 'Places' }, { title: '<img src=x onerror=alert(1)> amp', type: 'character' }]);
  const list = ctx.document.getElementById('wl-ac-list');
  list.children = [];
  ctx.acDetect();
  const rows = list.children;
  assert.equal(rows.length, 3);
  const [dot, title, meta] = rows[0].children;
  deq(title.children.map((c) => [c.tagName || 'text', c.textContent]), [['text', 'C'], ['MARK', 'amp'], ['text', ' & Co']]);
  assert.equal(meta.textContent, 'Note · Places');
  assert.equal(dot.style.background, ctx.TYPES.note.dot);
  assert.equal(textOf(rows[1].children[1]), '<img src=x onerror=alert(1)> amp');
  assert.equal(rows[1].children[2].textContent, 'Character');
  for (const r of rows) assert.equal(r.innerHTML, '', 'nothing is set as markup');
  assert.equal(rows[2].className, 'wl-ac-new');
  assert.equal(rows[2].textContent, '✦ Create note "  amp"');
});

test('completion keys: arrows stay in the rows, Enter completes in one commit, Enter with nothing goes on to the editor', () => {
  const ctx = page('[[Al]]', 4);
  addNotes(ctx, [{ title: 'Alice' }, { title: 'Alan' }]);
  ctx.acDetect();
  const up = keyEv('ArrowUp');
  assert.equal(ctx.acHandleKey(up), true);
  assert.equal(ctx.AC.sel, 0);
  assert.ok(up.prevented && up.stopped);
  ctx.acHandleKey(keyEv('ArrowDown'));
  ctx.acHandleKey(keyEv('ArrowDown'));
  assert.equal(ctx.AC.sel, 1, 'not past the last row');
  assert.equal(ctx.AC.results[1].title, 'Alice');
  ctx.acHandleKey(keyEv('Enter'));
  deq(state(ctx.TVE), { doc: '[[Alice]]', anchor: 9, head: 9 });
  assert.equal(ctx.AC.open, false);
  ctx.TVE._undo();
  assert.equal(ctx.TVE.doc, '[[Al]]');

  const empty = page('[[', 2);
  empty.acDetect();
  const ev = keyEv('Enter');
  assert.equal(empty.acHandleKey(ev), false, 'no note and no query: the key is the editor\'s');
  assert.equal(ev.prevented, false);
  const esc = keyEv('Escape');
  assert.equal(empty.acHandleKey(esc), true);
  assert.equal(empty.AC.open, false);
});

test('a created note is the link target: trimmed, exact title even where a template would fill it, blank makes nothing', () => {
  const ctx = page('[[{{date}}', 10);
  // As template variables fill a new note's title.
  run(ctx, "applyTemplateToNote = function (n) { n.title = n.title.replace('{{date}}', '2026-12-16'); };");
  ctx.acDetect();
  ctx.acHandleKey(keyEv('Enter'));
  const titles = Object.values(ctx.notes).map((n) => n.title);
  deq(titles, ['{{date}}']);
  assert.equal(ctx.TVE.doc, '[[{{date}}]]');

  set(ctx, '[[  Bob  ', 9);
  ctx.acDetect();
  ctx.acInsertNew();
  assert.equal(ctx.TVE.doc, '[[Bob]]');
  assert.ok(Object.values(ctx.notes).some((n) => n.title === 'Bob'));
  const before = Object.keys(ctx.notes).length;
  set(ctx, '[[   ', 5);
  ctx.acDetect();
  ctx.acInsertNew();
  assert.equal(ctx.TVE.doc, '[[   ');
  assert.equal(Object.keys(ctx.notes).length, before);
  // A note of that title (by slug) already exists: the link is made, no second note.
  set(ctx, '[[bob', 5);
  ctx.acDetect();
  ctx.acInsertNew();
  assert.equal(Object.keys(ctx.notes).length, before);
});

test('slash detection and filter: only "/" and word characters from the line start', () => {
  const ctx = page();
  const all = ctx.SLASH_COMMANDS.map((c) => c.label);
  const cases = [
    ['/ta', ['Task list', 'Table']],
    ['/x', []],
    ['/', all],
    ['/HEAD', ['Heading 2', 'Heading 3']],
    ['/h2', []],
    ['/foot', ['Footnote']],
    ['a/b', null],
    [' /ta', null],
    ['/ta b', null],
    ['x\n/li', ['Bullet list', 'Numbered list', 'Task list', 'Link to note']],
    ['```\n/ta', null],
  ];
  for (const [doc, want] of cases) {
    set(ctx, doc, doc.length);
    ctx.scClose();
    ctx.scDetect();
    assert.equal(ctx.SC.open, want !== null, doc);
    if (want) deq(ctx.SC.results.map((c) => c.label), want, doc);
  }
});

test('slash commands: each replaces "/query" by its text in one commit; one undo brings the query back', () => {
  const SK = '|  |  |\n| --- | --- |\n|  |  |';
  const cases = [
    ['Heading 2', 'x\n## y'], ['Heading 3', 'x\n### y'], ['Bullet list', 'x\n- y'], ['Numbered list', 'x\n1. y'],
    ['Task list', 'x\n- [ ] y'], ['Quote', 'x\n> y'], ['Divider', 'x\n\n---\ny'], ['Table', 'x\n' + SK + '\ny'],
    ['Code block', 'x\n```\n\n```y'], ['Callout', 'x\n> [!note] Title\n> y'], ['Footnote', 'x\n[^1]y\n\n[^1]: '],
    ['Link to note', 'x\n[[y'],
  ];
  for (const [label, want] of cases) {
    const ctx = page('x\n/' + '\ny', 3);
    ctx.TVE.doc = 'x\n/y'; // the caret is right after the "/"
    ctx.scDetect();
    assert.equal(ctx.SC.open, true, label);
    ctx.SC.sel = ctx.SC.results.findIndex((c) => c.label === label);
    const ev = keyEv('Enter');
    assert.equal(ctx.scHandleKey(ev), true);
    assert.ok(ev.prevented && ev.stopped);
    assert.equal(ctx.TVE.doc, want, label);
    assert.equal(ctx.TVE.history.length, 1, label + ': one undo step');
    assert.equal(ctx.AC.open, label === 'Link to note', label);
    ctx.TVE._undo();
    assert.equal(ctx.TVE.doc, 'x\n/y', label);
  }
  const ctx = page('/head', 5);
  ctx.scDetect();
  ctx.scHandleKey(keyEv('Enter'));
  deq(state(ctx.TVE), { doc: '## ', anchor: 3, head: 3 });
  ctx.TVE._undo();
  assert.equal(ctx.TVE.doc, '/head');
  set(ctx, '/foot', 5);
  ctx.scDetect();
  ctx.scHandleKey(keyEv('Enter'));
  deq(state(ctx.TVE), { doc: '[^1]\n\n[^1]: ', anchor: 12, head: 12 });
  // Nothing matches: Enter is the editor's, the menu only closes on Escape.
  set(ctx, '/etc', 4);
  ctx.scDetect();
  const ev = keyEv('Enter');
  assert.equal(ctx.scHandleKey(ev), false);
  assert.equal(ev.prevented, false);
  assert.equal(ctx.SC.open, true);
  assert.equal(ctx.scHandleKey(keyEv('Escape')), true);
  assert.equal(ctx.SC.open, false);
});

test('clear formatting, pass by pass', () => {
  const ctx = page();
  const cases = [
    ['**a** and *b*', 'a and b'],
    ['__a__ _b_', 'a b'],
    ['***x***', 'x'],
    ['~~s~~ ==h== `c`', 's h c'],
    ['<u>u</u><sub>2</sub><sup>3</sup>', 'u23'],
    ['<span style="color:#D9534F">red</span> <span style="font-size:20px">big</span>', 'red big'],
    ['*a\nb*', '*a\nb*'],
    ['**a\nb**', 'a\nb'],
    ['2 * 3 * 4', '2  3  4'],
    ['plain', 'plain'],
  ];
  for (const [src, want] of cases) assert.equal(ctx._fmtClearText(src), want, src);
});

test('case modes, with any Unicode letter as a letter', () => {
  const ctx = page();
  const cases = [
    ['upper', 'élan vital', 'ÉLAN VITAL'],
    ['lower', 'ÉLAN Vital', 'élan vital'],
    ['title', 'élan vital', 'Élan Vital'],
    ['title', 'hELLO wORLD (again) 3rd_place', 'Hello World (Again) 3rd_place'],
    ['title', 'ölçü ñandú', 'Ölçü Ñandú'],
    ['sentence', 'HELLO. WORLD? yes', 'Hello. World? Yes'],
    ['sentence', '  élan! über alles', '  Élan! Über alles'],
  ];
  for (const [mode, src, want] of cases) assert.equal(ctx._fmtCaseText(src, mode), want, mode + ' ' + src);
  set(ctx, 'say élan now', 4, 8);
  ctx.applyCaseTransform('title');
  deq(state(ctx.TVE), { doc: 'say Élan now', anchor: 4, head: 8 });
  assert.equal(ctx.TVE.history.length, 1);
  set(ctx, 'abc', 1);
  ctx.applyCaseTransform('upper');
  assert.equal(ctx.TVE.history.length, 0, 'no selection: nothing');
});

test('footnote numbers: one past the largest numbered definition; named ones and mid-line ones do not count', () => {
  const ctx = page();
  const cases = [['', 1], ['[^1]: a\n[^3]: b', 4], ['[^note]: x', 1], ['x [^7]: y', 1], ['[^2]: a\n[^10]: b\n[^x]: c', 11]];
  for (const [doc, n] of cases) assert.equal(ctx._fmtNextFootnote(doc), n, doc);
  set(ctx, 'See here.\n\n[^1]: a\n[^3]: b', 8);
  ctx.fmtAction('footnote');
  deq(state(ctx.TVE), { doc: 'See here[^4].\n\n[^1]: a\n[^3]: b\n\n[^4]: ', anchor: 38, head: 38 });
});

test('sizes: a positive whole number wraps, anything else applies nothing', () => {
  const cases = [['120', '<span style="font-size:120px">w</span>'], ['0', 'w'], ['', 'w'], ['-5', 'w'], ['abc', 'w'], [' 16 ', '<span style="font-size:16px">w</span>']];
  for (const [v, want] of cases) {
    const ctx = page('w', 0, 1);
    ctx.applyFontSize(v);
    assert.equal(ctx.TVE.doc, want, JSON.stringify(v));
    assert.equal(ctx.TVE.history.length, want === 'w' ? 0 : 1);
  }
});

test('custom colour: a new pick over the span the last one made recolours it, one undo step each', () => {
  const ctx = page('a word b', 2, 6);
  ctx._fmtCustomColor('#111111');
  ctx._fmtCustomColor('#222222');
  deq(state(ctx.TVE), { doc: 'a <span style="color:#222222">word</span> b', anchor: 30, head: 34 });
  ctx.TVE._undo();
  assert.equal(ctx.TVE.doc, 'a <span style="color:#111111">word</span> b');
  ctx.TVE._undo();
  assert.equal(ctx.TVE.doc, 'a word b');
  // The selection moved: the next pick wraps afresh.
  set(ctx, 'a word b', 2, 6);
  ctx._fmtCustomColor('#111111');
  ctx.TVE.anchor = 0; ctx.TVE.head = 1;
  ctx._fmtCustomColor('#333333');
  assert.equal(ctx.TVE.doc, '<span style="color:#333333">a</span> <span style="color:#111111">word</span> b');
});

test('toolbar actions: the exact text and caret, one commit each, one undo back', () => {
  const cases = [
    ['bold', 'a word b', 2, 6, 'a **word** b', 4, 8],
    ['italic', 'ab', 1, 1, 'a**b', 2, 2],
    ['underline', 'w', 0, 1, '<u>w</u>', 3, 4],
    ['superscript', 'w', 0, 1, '<sup>w</sup>', 5, 6],
    ['h2', 'one\ntwo three', 8, 8, 'one\n## two three', 11, 11],
    ['h2', '## x', 3, 3, '## ## x', 6, 6],
    ['hr', 'a\nb', 3, 3, 'a\n\n---\nb', 8, 8],
    ['task', 'x', 0, 0, '- [ ] x', 6, 6],
    ['table', 'ab', 1, 1, 'a\n|  |  |\n| --- | --- |\n|  |  |\nb', 31, 31],
    ['table', '', 0, 0, '|  |  |\n| --- | --- |\n|  |  |', 29, 29],
    ['codeblock', 'x', 1, 1, 'x```\n\n```', 9, 9],
    ['callout', '', 0, 0, '> [!note] Title\n> ', 18, 18],
    ['link', 'a ', 2, 2, 'a [[', 4, 4],
    ['clearfmt', '**a** and *b*', 0, 13, 'a and b', 0, 7],
  ];
  for (const [key, doc, a, h, want, wa, wh] of cases) {
    const ctx = page(doc, a, h);
    ctx.fmtAction(key);
    deq(state(ctx.TVE), { doc: want, anchor: wa, head: wh }, key);
    assert.equal(ctx.TVE.history.length, 1, key);
    ctx.TVE._undo();
    assert.equal(ctx.TVE.doc, doc, key);
  }
});

test('nothing lands in a table source; read mode does nothing; wraps go to a focused cell', () => {
  const TB = 'x\n| a | b |\n| --- | --- |\n| 1 | 2 |\ny';
  for (const key of ['bold', 'h2', 'table', 'footnote', 'clearfmt']) {
    const ctx = page(TB, 4, 5);
    ctx.fmtAction(key);
    assert.equal(ctx.TVE.doc, TB, key);
  }
  const ctx = page(TB, 4, 5);
  ctx.insertSymbol('é');
  ctx.applyFontSize('20');
  assert.equal(ctx.TVE.doc, TB);
  const ro = page('word', 0, 4);
  run(ro, 'readMode = true');
  ro.fmtAction('bold');
  ro.insertSymbol('é');
  assert.equal(ro.TVE.doc, 'word');
  const cellCtx = page('word', 0, 4);
  const cell = cellCtx.document.createElement('textarea');
  cell.className = 'tve-table-input';
  cell.focus();
  const calls = [];
  cellCtx._tveWrapTableCellSelection = (...a) => calls.push(a.slice(1));
  cellCtx.fmtAction('italic');
  cellCtx.fmtAction('h2');
  cellCtx.applyCaseTransform('upper');
  deq(calls, [['*', '*']]);
  assert.equal(cellCtx.TVE.doc, 'word', 'the editor\'s text is untouched while a cell has focus');
});

test('the character table: 3 tabs, 14 sections, 289 characters, as listed', () => {
  const ctx = page();
  const S = ctx.SYMBOL_SETS;
  deq(Object.keys(S), ['ipa', 'accents', 'math']);
  deq(Object.values(S).map((secs) => secs.map((s) => [s.title, s.chars.length])), [
    [['Vowels', 26], ['Consonants', 48], ['Suprasegmentals & diacritics', 17]],
    [['A / E', 19], ['I / O / U', 23], ['C / G / N / S / Z', 17], ['Other', 11], ['Uppercase', 32]],
    [['Operators', 20], ['Set theory & logic', 16], ['Arrows', 10], ['Other', 17], ['Greek (lowercase)', 23], ['Greek (uppercase)', 10]],
  ]);
  const all = Object.values(S).flatMap((secs) => secs.flatMap((s) => s.chars));
  assert.equal(all.length, 289);
  for (const ch of all) assert.equal([...ch].length, 1, 'one character: ' + ch);
  const [, cons, supra] = S.ipa;
  assert.equal(cons.chars[5], '\u0261');
  assert.ok(!cons.chars.includes('g'));
  deq(supra.chars.map((c) => c.codePointAt(0).toString(16)), ['2c8', '2cc', '2d0', '2d1', '306', '7c', '2016', '2e', '203f', '325', '32c', '2b0', '303', '329', '32f', '2de', '308']);
  assert.equal(S.math[5].chars[9], 'Ω');
  const tips = [['é', 'é (U+00E9)'], ['|', '| (U+007C)'], ['\u0306', '\u0306 (U+0306)'], ['ℂ', 'ℂ (U+2102)'], ['⟶', '⟶ (U+27F6)']];
  for (const [ch, want] of tips) assert.equal(ctx._symTooltip(ch), want);
});

test('placement: popups below the caret and inside the container, the menu inside the window', () => {
  const ctx = page();
  const cont = { top: 100, left: 50, width: 700 };
  const cases = [
    [{ top: 300, left: 200, height: 20 }, 260, 260, 900, { top: 224, left: 150, maxHeight: 260 }],
    [{ top: 300, left: 700, height: 20 }, 260, 260, 900, { top: 224, left: 440, maxHeight: 260 }],
    [{ top: 300, left: 20, height: 20 }, 220, 280, 900, { top: 224, left: 0, maxHeight: 280 }],
    [{ top: 800, left: 200, height: 20 }, 220, 280, 900, { top: 724, left: 150, maxHeight: 70 }],
  ];
  for (const [rect, allow, cap, winH, want] of cases) deq(ctx._popupPlace(rect, cont, winH, allow, cap), want);
  const menu = [
    [[100, 100, 200, 300, 1000, 800], { left: 100, top: 100 }],
    [[990, 790, 200, 300, 1000, 800], { left: 792, top: 492 }],
    [[990, 790, 0, 0, 1000, 800], { left: 812, top: 412 }],
  ];
  for (const [args, want] of menu) deq(ctx._fmtCtxPlace(...args), want);
  // More Views: under its button, right edges aligned, kept inside the window.
  const views = [
    [[{ right: 900, bottom: 40 }, 160, 180, 1000, 800], { left: 740, top: 44 }],
    [[{ right: 1200, bottom: 40 }, 160, 180, 1000, 800], { left: 832, top: 44 }],
    [[{ right: 100, bottom: 40 }, 160, 180, 1000, 800], { left: 8, top: 44 }],
    [[{ right: 900, bottom: 700 }, 160, 180, 1000, 800], { left: 740, top: 612 }],
    [[{ right: 900, bottom: 40 }, 160, 400, 1000, 300], { left: 740, top: 8 }],
  ];
  for (const [args, want] of views) deq(ctx._moreViewsPlace(...args), want);
});
