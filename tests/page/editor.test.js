'use strict';
// The editor's text model without a browser: commits, undo, the editing operations, the key
// table and the connection to the open note. The page is loaded without its start, so TVE has no
// display and every operation works on the text alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, run, plain } = require('./harness.js');

function editor(doc = '', anchor = 0, head = anchor) {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  const T = ctx.TVE;
  T.doc = doc;
  T.anchor = anchor;
  T.head = head;
  return { ctx, T };
}

const state = (T) => ({ doc: T.doc, anchor: T.anchor, head: T.head });

function key(T, k, mods = {}) {
  const ev = { key: k, code: mods.code || '', ctrlKey: !!mods.ctrl, metaKey: false, shiftKey: !!mods.shift, altKey: !!mods.alt,
    isComposing: !!mods.composing, keyCode: mods.keyCode || 0, prevented: false, stopped: false,
    preventDefault() { this.prevented = true; }, stopPropagation() { this.stopped = true; } };
  T._onKeydown(ev);
  return ev;
}

// Types text character by character through the key table, falling back to insertText as the
// browser's beforeinput would.
function type(T, s) {
  for (const ch of s) {
    const ev = key(T, ch);
    if (!ev.prevented) T._onBeforeInput({ inputType: 'insertText', data: ch, preventDefault() {} });
  }
}

test('commit: undo stack capped at 200, same text pushed once, every commit empties redo and reports', () => {
  const { T } = editor('');
  const seen = [];
  T.onChange = (d) => seen.push(d);
  for (let i = 1; i <= 201; i++) T._applyChange('x'.repeat(i), i, i);
  assert.equal(T.history.length, 200);
  // The oldest (the empty text) was dropped: 200 undos end at the text after the first change.
  for (let i = 0; i < 200; i++) T._undo();
  assert.equal(T.doc, 'x');
  T._undo();
  assert.equal(T.doc, 'x', 'nothing left to undo');
  assert.equal(T.future.length, 200);
  // A commit that leaves the text as it is still empties redo and calls back.
  const before = seen.length;
  T._applyChange(T.doc, 0, 0);
  assert.equal(T.future.length, 0);
  assert.equal(seen.length, before + 1);
  // The stack's top already holds the current text: no second entry for it.
  const { T: U } = editor('a');
  U._applyChange('a', 0, 0);
  U._applyChange('a', 1, 1);
  assert.equal(U.history.length, 1);
  U._applyChange('ab', 2, 2);
  assert.equal(U.history.length, 1, 'the top already holds "a", the text before the change');
});

test('undo and redo restore text and selection, one step per keystroke (no grouping)', () => {
  const { T } = editor('');
  type(T, 'abc');
  assert.equal(T.doc, 'abc');
  assert.equal(T.history.length, 3);
  T._undo();
  assert.deepEqual(state(T), { doc: 'ab', anchor: 2, head: 2 });
  T._undo();
  T._undo();
  assert.deepEqual(state(T), { doc: '', anchor: 0, head: 0 });
  T._redo();
  assert.deepEqual(state(T), { doc: 'a', anchor: 1, head: 1 });
  // Keys reach undo and redo in every spelling: Ctrl+Z under Caps Lock arrives as "Z".
  key(T, 'Z', { ctrl: true });
  assert.equal(T.doc, '');
  key(T, 'y', { ctrl: true });
  assert.equal(T.doc, 'a');
  key(T, 'z', { ctrl: true });
  key(T, 'Z', { ctrl: true, shift: true });
  assert.equal(T.doc, 'a');
});

test('missing anchor takes from, missing head takes the anchor', () => {
  const { T } = editor('hello', 4, 1);
  T._applyChange('hey');
  assert.deepEqual(state(T), { doc: 'hey', anchor: 1, head: 1 });
  T._applyChange('heyo', 3);
  assert.deepEqual(state(T), { doc: 'heyo', anchor: 3, head: 3 });
});

test('pairing: the key table with its partners, skip-over, wrap and the two typed-alone cases', () => {
  const cases = [
    // [doc, anchor, head, key, expected doc, anchor, head]
    ['abc', 0, 3, '(', '(abc)', 1, 4],
    ['', 0, 0, '(', '()', 1, 1],
    ['', 0, 0, '[', '[]', 1, 1],
    ['', 0, 0, '{', '{}', 1, 1],
    ['""', 1, 1, '"', '""', 2, 2],
    ['x', 0, 0, '"', '""x', 1, 1],
    ['a)', 1, 1, ')', 'a))', 2, 2],
    ['don', 3, 3, "'", "don'", 4, 4],
    ['x 7', 3, 3, "'", "x 7'", 4, 4],
    ['é', 1, 1, "'", "é'", 2, 2],
    ['a ', 2, 2, "'", "a ''", 3, 3],
    ['``', 2, 2, '`', '```', 3, 3],
    ['`', 1, 1, '`', '```', 2, 2],
  ];
  for (const [doc, a, h, k, nd, na, nh] of cases) {
    const { T } = editor(doc, a, h);
    type(T, k);
    assert.deepEqual(state(T), { doc: nd, anchor: na, head: nh }, JSON.stringify([doc, a, h, k]));
  }
  // Typed in full: don't stays one apostrophe; three backticks give a fence.
  const { T } = editor('');
  type(T, "don't");
  assert.equal(T.doc, "don't");
  const { T: U } = editor('');
  type(U, '```');
  assert.equal(U.doc, '```');
  // [[ gives [[]] with the caret in the middle.
  const { T: W } = editor('');
  type(W, '[[');
  assert.deepEqual(state(W), { doc: '[[]]', anchor: 2, head: 2 });
  // With Ctrl held (AltGr on some layouts) nothing pairs.
  const { T: C } = editor('');
  assert.equal(key(C, '(', { ctrl: true }).prevented, false);
});

// A closer typed by hand right in front of the closer the pairing put there steps over it (no
// change, no undo step); a closer that was in the text already, or one the pairing has forgotten
// (the caret left the pair, or the text changed by another way than typing), is inserted.
test('pairing: closers typed by hand are not doubled; forgotten ones are inserted', () => {
  const outside = (T) => T._insertText('x');
  const cases = [
    // [name, start doc, caret, steps, expected doc, caret, undo steps]
    ['a wiki link', '', 0, ['[[a]]'], '[[a]]', 5, 3],
    ['a wiki link typed on, nothing drifts', '', 0, ['[[Lighthouse]] item two'], '[[Lighthouse]] item two', 23, 21],
    ['parentheses', '', 0, ['(b)'], '(b)', 3, 2],
    ['braces inside math', '', 0, ['$\\sqrt{c}$'], '$\\sqrt{c}$', 10, 9],
    ['double quotes', '', 0, ['"d"'], '"d"', 3, 2],
    ['backticks', '', 0, ['`e`'], '`e`', 3, 2],
    ['an apostrophe after a letter, closing a pair', '', 0, ["'it'"], "'it'", 4, 3],
    ['nested brackets of two kinds', '', 0, ['([x])'], '([x])', 5, 3],
    ['Backspace inside the pair keeps it', '', 0, ['(ab', { key: 'Backspace' }, ')'], '(a)', 3, 4],
    ['a closer that was there already', ')', 0, ['())'], '()))', 3, 2],
    ['a closer typed where no pair was made', 'a)', 1, [')'], 'a))', 2, 1],
    ['after a caret move out of the pair and back', '', 0, ['(', { key: 'ArrowLeft' }, { key: 'ArrowRight' }, ')'], '())', 2, 2],
    ['after select-all and a move back', '', 0, ['(', { key: 'a', ctrl: true }, { key: 'ArrowRight' }, { key: 'ArrowLeft' }, ')'], '())', 2, 2],
    ['after undo', '', 0, ['(b', { key: 'z', ctrl: true }, ')'], '())', 2, 2],
    ['after undo and redo', '', 0, ['(', { key: 'z', ctrl: true }, { key: 'y', ctrl: true }, ')'], '())', 2, 2],
    ['after a change made by another way', '', 0, ['[', outside, ']'], '[x]]', 3, 3],
    ['a closer of another kind is inserted inside', '', 0, ['(]'], '(])', 2, 2],
  ];
  for (const [name, doc, caret, steps, nd, nh, undo] of cases) {
    const { T } = editor(doc, caret);
    for (const s of steps) {
      if (typeof s === 'string') type(T, s);
      else if (typeof s === 'function') s(T);
      else key(T, s.key, s);
    }
    assert.deepEqual(state(T), { doc: nd, anchor: nh, head: nh }, name);
    assert.equal(T.history.length, undo, name + ': undo steps');
  }
  // A text loaded in between forgets the pairs of the one before.
  const { T } = editor('');
  type(T, '(');
  T.setValue('()');
  T.anchor = T.head = 1;
  type(T, ')');
  assert.equal(T.doc, '())');
  // A closer arriving as text from an input method steps over the pairing's own closer as well.
  const { T: I } = editor('');
  type(I, '[');
  I._onBeforeInput({ inputType: 'insertText', data: ']', preventDefault() {} });
  assert.deepEqual(state(I), { doc: '[]', anchor: 2, head: 2 });
});

test('Backspace between a pair removes both; elsewhere one code point', () => {
  for (const pair of ['()', '[]', '{}', '""', "''", '``']) {
    const { T } = editor('a' + pair + 'b', 2);
    key(T, 'Backspace');
    assert.deepEqual(state(T), { doc: 'ab', anchor: 1, head: 1 }, pair);
  }
  const { T } = editor('a)(', 2);
  key(T, 'Backspace');
  assert.equal(T.doc, 'a(');
});

test('wrap: selection kept inside the markers whatever its direction; no toggling off', () => {
  const cases = [
    ['abc', 0, 3, '**', '**', '**abc**', 2, 5],
    ['abc', 3, 0, '**', '**', '**abc**', 2, 5],
    ['', 0, 0, '**', '**', '****', 2, 2],
    ['**b**', 2, 3, '**', '**', '****b****', 4, 5],
  ];
  for (const [doc, a, h, o, c, nd, na, nh] of cases) {
    const { T } = editor(doc, a, h);
    T._wrap(o, c);
    assert.deepEqual(state(T), { doc: nd, anchor: na, head: nh });
  }
  const { T } = editor('', 0);
  key(T, 'b', { ctrl: true });
  assert.deepEqual(state(T), { doc: '****', anchor: 2, head: 2 });
  key(T, 'i', { ctrl: true });
  assert.equal(T.doc, '******');
});

test('new line: lists, tasks, quotes, code and the rest', () => {
  const cases = [
    ['- [x] done', '- [x] done\n- [ ] '],
    ['3) item', '3) item\n4. '],
    ['  * a', '  * a\n  * '],
    ['+ b', '+ b\n+ '],
    ['9. x', '9. x\n10. '],
    ['- ', '\n'],
    ['- [ ] ', '\n'],
    ['1. ', '\n'],
    ['> quoted', '> quoted\n> '],
    ['>> deep', '>> deep\n>> '],
    ['> ', '\n'],
    ['# Heading', '# Heading\n'],
    ['plain', 'plain\n'],
    ['', '\n'],
    ['```\n- a', '```\n- a\n'],
    ['```\ncode\n```\n- a', '```\ncode\n```\n- a\n- '],
    // Inside code by the renderer's walk: a tilde fence, and a longer backtick run.
    ['~~~\n- a', '~~~\n- a\n'],
    ['```\n  ```\n- a', '```\n  ```\n- a\n- '],
  ];
  for (const [doc, want] of cases) {
    const { T } = editor(doc, doc.length);
    T._onBeforeInput({ inputType: 'insertParagraph', preventDefault() {} });
    assert.equal(T.doc, want, JSON.stringify(doc));
    assert.equal(T.head, want.length);
  }
  // The caret right after the marker of '- item' ends the list and moves 'item' down.
  const { T } = editor('- item', 2);
  T._insertNewline();
  assert.deepEqual(state(T), { doc: '\nitem', anchor: 1, head: 1 });
  // A selection is removed first.
  const { T: S } = editor('- abcd', 3, 5);
  S._insertNewline();
  assert.equal(S.doc, '- a\n- d');
});

test('indent and dedent: two spaces per line, each end keeps its place', () => {
  const cases = [
    // [op, doc, anchor, head, doc after, anchor, head]
    ['indent', 'abcd', 2, 2, '  abcd', 4, 4],
    ['indent', 'aaaa\nbbbb\ncccc', 0, 11, '  aaaa\n  bbbb\n  cccc', 2, 17],
    ['indent', 'aaaa\nbbbb\ncccc', 11, 0, '  aaaa\n  bbbb\n  cccc', 17, 2],
    ['indent', 'ab\ncd', 1, 4, '  ab\n  cd', 3, 8],
    ['dedent', ' x', 2, 2, 'x', 1, 1],
    ['dedent', '\tx', 2, 2, '\tx', 2, 2],
    ['dedent', '    x', 4, 4, '  x', 2, 2],
    ['dedent', '  aaaa\n  bbbb\n  cccc', 2, 17, 'aaaa\nbbbb\ncccc', 0, 11],
    // A collapsed dedent at a line's start stays on its line.
    ['dedent', 'ab\n  cd', 3, 3, 'ab\ncd', 3, 3],
    ['dedent', 'ab\n  cd', 4, 4, 'ab\ncd', 3, 3],
    ['dedent', '  ab\n  cd', 0, 8, 'ab\ncd', 0, 4],
  ];
  for (const [op, doc, a, h, nd, na, nh] of cases) {
    const { T } = editor(doc, a, h);
    key(T, op === 'indent' ? 'Tab' : 'Unidentified', { code: 'Tab', shift: op === 'dedent' });
    assert.deepEqual(state(T), { doc: nd, anchor: na, head: nh }, JSON.stringify([op, doc, a, h]));
  }
});

test('deletions: selection, code units and points, words, line start, the ends of the text', () => {
  const cases = [
    // [op, doc, anchor, head, doc after, caret]
    ['_deleteBackward', 'abc', 1, 3, 'a', 1],
    ['_deleteBackward', 'abc', 2, 2, 'ac', 1],
    ['_deleteBackward', 'abc', 0, 0, 'abc', 0],
    ['_deleteBackward', 'a\uD83D\uDE00b', 3, 3, 'ab', 1],
    ['_deleteForward', 'abc', 1, 1, 'ac', 1],
    ['_deleteForward', 'abc', 3, 3, 'abc', 3],
    ['_deleteForward', 'a\uD83D\uDE00b', 1, 1, 'ab', 1],
    ['_deleteWordBackward', 'one two  ', 9, 9, 'one ', 4],
    ['_deleteWordBackward', 'one two', 7, 2, 'e two', 0],
    ['_deleteWordBackward', '   ', 3, 3, '', 0],
    ['_deleteWordForward', 'one two', 3, 3, 'one', 3],
    ['_deleteWordForward', 'one   ', 3, 3, 'one', 3],
    ['_deleteToLineStart', 'ab\ncdef', 5, 5, 'ab\nef', 3],
  ];
  for (const [op, doc, a, h, nd, c] of cases) {
    const { T } = editor(doc, a, h);
    T[op]();
    assert.deepEqual(state(T), { doc: nd, anchor: c, head: c }, JSON.stringify([op, doc, a, h]));
  }
  // Word deletion at offset 0 changes nothing yet commits.
  const { T } = editor('x', 0);
  T.future.push({ doc: 'y', anchor: 0, head: 0 });
  let called = 0;
  T.onChange = () => called++;
  T._deleteWordBackward();
  assert.equal(T.future.length, 0);
  assert.equal(called, 1);
  // Keys: Backspace and Delete and their Ctrl forms are handled on keydown.
  const keys = [['Backspace', false, 'one tw'], ['Backspace', true, 'one '], ['Delete', false, 'one two'], ['Delete', true, 'one two']];
  for (const [k, ctrl, want] of keys) {
    const { T: K } = editor('one two', 7);
    const ev = key(K, k, { ctrl });
    assert.equal(ev.prevented, true);
    assert.equal(K.doc, want, k + (ctrl ? ' with Ctrl' : ''));
  }
});

test('word boundaries and the word at an offset', () => {
  const { T } = editor('foo  bar_baz, qux');
  const left = [[0, 0], [3, 0], [5, 0], [8, 5], [17, 14], [14, 5]];
  for (const [p, want] of left) assert.equal(T._wordBoundaryLeft(p), want, 'left of ' + p);
  const right = [[0, 3], [3, 13], [13, 17], [17, 17]];
  for (const [p, want] of right) assert.equal(T._wordBoundaryRight(p), want, 'right of ' + p);
  const at = [[1, [0, 3]], [3, [0, 3]], [4, [4, 4]], [7, [5, 12]], [12, [5, 12]]];
  for (const [p, [s, e]] of at) assert.deepEqual({ ...T._wordAt(p) }, { start: s, end: e }, 'word at ' + p);
});

test('code points: one arrow step, one Backspace, one Delete never split a surrogate pair', () => {
  const s = 'a\uD83D\uDE00b';
  const cases = [['ArrowRight', 1, 3], ['ArrowRight', 3, 4], ['ArrowLeft', 3, 1], ['ArrowLeft', 4, 3]];
  for (const [k, from, to] of cases) {
    const { T } = editor(s, from);
    key(T, k);
    assert.deepEqual([T.anchor, T.head], [to, to], k + ' from ' + from);
  }
  const { T } = editor(s, 1);
  key(T, 'ArrowRight', { shift: true });
  assert.deepEqual([T.anchor, T.head], [1, 3]);
  // An offset handed in inside a pair lands at its end.
  const { T: U } = editor(s);
  U._applyChange(s, 2, 2);
  assert.equal(U.head, 3);
  assert.equal(U._snap(2, -1), 1);
});

test('arrows, Home, End: selections collapse to their ends, Shift moves the head, Alt jumps words', () => {
  const cases = [
    // [key, mods, doc, anchor, head, anchor after, head after]
    ['ArrowLeft', {}, 'abcd', 1, 3, 1, 1],
    ['ArrowRight', {}, 'abcd', 3, 1, 3, 3],
    ['ArrowLeft', { shift: true }, 'abcd', 1, 3, 1, 2],
    ['ArrowLeft', {}, 'abcd', 0, 0, 0, 0],
    ['ArrowRight', {}, 'ab', 2, 2, 2, 2],
    ['ArrowLeft', { alt: true }, 'one two', 7, 7, 4, 4],
    ['ArrowRight', { alt: true }, 'one two', 0, 0, 3, 3],
    ['ArrowLeft', { ctrl: true }, 'one two', 7, 7, 6, 6],
    ['Home', {}, 'ab\ncdef', 5, 5, 3, 3],
    ['End', {}, 'ab\ncdef\ng', 4, 4, 7, 7],
    ['End', { shift: true }, 'ab\ncdef\ng', 4, 4, 4, 7],
  ];
  for (const [k, mods, doc, a, h, na, nh] of cases) {
    const { T } = editor(doc, a, h);
    const ev = key(T, k, mods);
    assert.deepEqual([T.anchor, T.head], [na, nh], JSON.stringify([k, mods, doc, a, h]));
    assert.equal(T.doc, doc);
    assert.equal(T.history.length, 0, 'a caret move is no change');
    // A key the editor handles goes no further than the sink.
    assert.equal(ev.stopped, true);
  }
  const { T } = editor('abc', 1);
  key(T, 'a', { ctrl: true });
  assert.deepEqual([T.anchor, T.head], [0, 3]);
});

test('keys of the input method and unknown keys are left alone', () => {
  const { T } = editor('abc', 3);
  assert.equal(key(T, 'Backspace', { composing: true }).prevented, false);
  assert.equal(key(T, 'Process', { keyCode: 229 }).prevented, false);
  assert.equal(key(T, 'Backspace', { keyCode: 229 }).prevented, false);
  assert.equal(T.doc, 'abc');
  assert.equal(key(T, 'F5').prevented, false);
  assert.equal(key(T, 'x').prevented, false);
});

test('input types: each one its operation; unknown types swallowed', () => {
  const cases = [
    ['insertText', 'xy', 'abxy', 4],
    ['insertLineBreak', null, 'ab\n', 3],
    ['deleteContentBackward', null, 'a', 1],
    ['deleteWordBackward', null, '', 0],
    ['deleteSoftLineBackward', null, '', 0],
    ['insertFromPaste', 'p\r\nq\rr', 'abp\nq\nr', 7],
    ['insertText', 'a\r\nb', 'aba\nb', 5],
    ['formatBold', null, 'ab', 2],
    ['insertCompositionText', 'zz', 'ab', 2],
  ];
  for (const [type, data, want, caret] of cases) {
    const { T } = editor('ab', 2);
    let prevented = false;
    T._onBeforeInput({ inputType: type, data, preventDefault() { prevented = true; } });
    assert.equal(prevented, true, type);
    assert.deepEqual([T.doc, T.head], [want, caret], type);
  }
  // While composing the browser proceeds.
  const { T } = editor('ab', 2);
  T.composing = true;
  let prevented = false;
  T._onBeforeInput({ inputType: 'insertText', data: 'x', preventDefault() { prevented = true; } });
  assert.equal(prevented, false);
  assert.equal(T.doc, 'ab');
});

test('paste: plain text only, line ends made LF, one commit', () => {
  const { T } = editor('ab', 1);
  let prevented = false;
  T._onPaste({ preventDefault() { prevented = true; }, clipboardData: { getData: (t) => (t === 'text/plain' ? 'x\r\ny\rz' : '<b>x</b>') } });
  assert.equal(prevented, true);
  assert.deepEqual(state(T), { doc: 'ax\ny\nzb', anchor: 6, head: 6 });
  assert.equal(T.history.length, 1);
});

// The composition's ends, as each engine sends them.
const COMPOSITIONS = {
  'one end with the text': (T) => {
    T._onCompositionStart({});
    T._onCompositionUpdate({ data: 'é' });
    T._onCompositionEnd({ data: 'é' });
  },
  'an empty end, the cancelable insert, then an end with the text': (T) => {
    T._onCompositionStart({});
    T._onCompositionUpdate({ data: '\u00b4' });
    T._onCompositionEnd({ data: '' });
    T._onBeforeInput({ inputType: 'insertFromComposition', data: 'é', preventDefault() {} });
    T._onCompositionEnd({ data: 'é' });
  },
};

test('composition: inserted exactly once, one undo step, in both engines\' event orders', () => {
  for (const [name, run] of Object.entries(COMPOSITIONS)) {
    const { T } = editor('ab', 1);
    run(T);
    assert.deepEqual(state(T), { doc: 'aéb', anchor: 2, head: 2 }, name);
    assert.equal(T.composing, false);
    assert.equal(T.compositionText, '');
    assert.equal(T.history.length, 1, name);
    // The same text composed again is inserted again.
    run(T);
    assert.equal(T.doc, 'aééb', name);
  }
});

test('loading another note drops the table state and ends a composition, whose end inserts nothing', () => {
  const { ctx, T } = editor('first', 5);
  ctx.active = 'n2';
  run(ctx, '_tableEditSnapshot = {doc: "x"}; _tableSel = {}; _tableDrag = {}; _tableCtxTarget = {};');
  T._onCompositionStart({});
  T._onCompositionUpdate({ data: 'é' });
  ctx.lpLoad('second');
  assert.deepEqual(plain(run(ctx, '[_tableEditSnapshot, _tableSel, _tableDrag, _tableCtxTarget]')), [null, null, null, null]);
  assert.equal(T.composing, false);
  T._onCompositionEnd({ data: '' });
  T._onBeforeInput({ inputType: 'insertFromComposition', data: 'é', preventDefault() {} });
  T._onCompositionEnd({ data: 'é' });
  assert.deepEqual(state(T), { doc: 'second', anchor: 0, head: 0 });
  assert.equal(T.history.length, 0);
  key(T, 'z', { ctrl: true });
  assert.equal(T.doc, 'second', 'undo never crosses into the note before');
});

// A page with two notes, the editor connected (no display: the markup is not a real document).
function connected() {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  const saves = [];
  ctx.save = () => saves.push(run(ctx, 'active'));
  const a = run(ctx, 'mkNote("A")');
  const b = run(ctx, 'mkNote("B")');
  a.body = 'body of A';
  b.body = 'body of B';
  a.updatedAt = b.updatedAt = 1;
  saves.length = 0;
  run(ctx, 'lpInit()');
  return { ctx, T: ctx.TVE, a, b, saves };
}

test('the change callback writes only the loaded note, and only when its text differs', () => {
  const { ctx, T, a, b, saves } = connected();
  ctx.openNote(a.id);
  assert.equal(T.doc, 'body of A');
  assert.equal(T._loadedNoteId, a.id);
  // The same text again: neither the time nor a save.
  T._applyChange('body of A', 0, 0);
  assert.equal(a.updatedAt, 1);
  assert.equal(saves.length, 0);
  T._insertText('X');
  assert.equal(a.body, 'Xbody of A');
  assert.ok(a.updatedAt > 1);
  assert.equal(saves.length, 1);
  // The hidden legacy text area holds each commit's text at once.
  const legacy = ctx.document.getElementById('note-body');
  assert.equal(legacy.value, 'Xbody of A');
  T._insertText('Z');
  assert.equal(legacy.value, 'XZbody of A');
  T._undo();
  assert.equal(legacy.value, 'Xbody of A');
  // The open note changes without the editor loading it: a commit neither writes B nor blanks it.
  ctx.active = b.id;
  T._insertText('Y');
  assert.equal(b.body, 'body of B');
  assert.equal(a.body, 'XYbody of A');
  assert.equal(ctx.lpGetVal(), 'body of B');
  ctx.flush();
  assert.equal(b.body, 'body of B');
  assert.equal(b.updatedAt, 1);
});

test('flushPendingSave commits the editor\'s text into the open note', async () => {
  const { ctx, T, a } = connected();
  ctx.openNote(a.id);
  T.doc = 'typed, not yet called back';
  await ctx.flushPendingSave();
  assert.equal(a.body, 'typed, not yet called back');
});

test('a wiki link opens the first live note of that title, by slug', () => {
  const { ctx, T, a, b } = connected();
  ctx.openNote(a.id);
  T.onLink('  b ');
  assert.equal(ctx.active, b.id);
  T.onLink('nobody');
  assert.equal(ctx.active, b.id);
});

test('an editor without its elements reports them, throws nothing and still keeps a loaded text', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  for (const id of ['tve-sink', 'editor-scroll']) ctx.document.getElementById(id).remove();
  run(ctx, 'lpInit()');
  const errors = ctx.__logs.filter((l) => l.level === 'error').map((l) => l.args.join(' '));
  assert.deepEqual(errors, ['TVEditor v2: missing DOM elements: #tve-sink, #editor-scroll']);
  assert.equal(ctx.TVE.display, null);
  const n = run(ctx, 'mkNote("N")');
  n.body = 'kept';
  ctx.openNote(n.id);
  assert.equal(ctx.TVE.doc, 'kept');
  assert.equal(ctx.lpGetVal(), 'kept');
  ctx.TVE._insertText('more ');
  assert.equal(ctx.lpGetVal(), 'more kept');
});

test('caret moves without a change close both popups; so does loading a note', () => {
  const moves = [
    (T) => key(T, 'ArrowLeft'), (T) => key(T, 'End'), (T) => key(T, 'a', { ctrl: true }),
    (T) => T._selectByClicks(1, 2), (T) => T._selectByClicks(1, 3), (T) => type(T, '"'),
    (T, ctx) => ctx.lpLoad('other'),
  ];
  for (const move of moves) {
    const { ctx, T } = editor('ab"', 2);
    let closed = 0;
    ctx.acClose = () => { closed += 1; };
    ctx.scClose = () => { closed += 10; };
    move(T, ctx);
    assert.equal(closed, 11, move.toString());
  }
});

test('every edit goes through the one commit; loading is no commit', () => {
  const edits = [
    (T) => T._insertText('x'), (T) => T._wrap('*', '*'), (T) => T._insertNewline(), (T) => T._deleteBackward(),
    (T) => T._deleteForward(), (T) => T._indent(), (T) => T._dedent(), (T) => T._autoPair('(', ')'), (T) => T._cut(),
    (T) => T._deleteWordBackward(), (T) => T._deleteToLineStart(),
  ];
  for (const edit of edits) {
    const { T } = editor(' ab cd', 2, 4);
    let commits = 0;
    const real = T._applyChange;
    T._applyChange = function (...args) { commits++; return real.apply(this, args); };
    edit(T);
    assert.equal(commits, 1, edit.toString());
  }
  const { T } = editor('x');
  let commits = 0;
  T._applyChange = () => commits++;
  T.setValue('loaded');
  assert.equal(commits, 0);
  assert.deepEqual(state(T), { doc: 'loaded', anchor: 0, head: 0 });
});

test('the auto-scroll step grows from 1 px at 60 px from an edge to 14 px at it and beyond', () => {
  const { ctx } = editor('');
  const cases = [
    // [distance to top, distance to bottom, px]
    [300, 30, 7], [300, 0, 14], [300, -25, 14], [300, 59, 1], [300, 60, 0],
    [30, 300, -7], [-5, 300, -14], [100, 100, 0], [10, 10, 14 * (1 - 10 / 60)],
  ];
  for (const [dt, db, want] of cases) assert.ok(Math.abs(ctx._tveAutoScrollAmount(dt, db) - want) < 1e-9, JSON.stringify([dt, db]));
});

test('caret blink: solid while placed, blinking 600 ms after the last placement, only with the sink focused', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { ctx, T } = editor('abc');
  const c = ctx.document.createElement('div'), sink = ctx.document.createElement('div');
  T.cursor = c;
  T.sink = sink;
  const cls = () => ['blink', 'hidden'].filter((k) => c.classList.contains(k)).join(' ');
  const off = () => c.classList.contains('blink-off');
  // Until its first placement the caret is not shown at all.
  c.classList.add('blink');
  T._startCursorBlink();
  assert.equal(c.style.display, 'none');
  sink.focus();
  T._resetBlink();
  assert.equal(cls(), '', 'a placement shows the caret solid');
  t.mock.timers.tick(599);
  assert.equal(cls(), '');
  t.mock.timers.tick(1);
  assert.equal(cls(), 'blink');
  // Each placement (a keystroke) restarts the 600 ms, so typing keeps the caret solid.
  T._resetBlink();
  t.mock.timers.tick(400);
  T._resetBlink();
  t.mock.timers.tick(599);
  assert.equal(cls(), '', 'the first timer was replaced, not kept');
  t.mock.timers.tick(1);
  assert.equal(cls(), 'blink');
  // Shown for 550 ms, hidden for 550 ms, by turns.
  const halves = [];
  for (const step of [549, 1, 549, 1, 550, 550]) { t.mock.timers.tick(step); halves.push(off()); }
  assert.deepEqual(halves, [false, true, true, false, true, false]);
  // Blur hides it without animating; focus shows it solid and blinks 600 ms later.
  T._hideCursor();
  assert.equal(cls(), 'blink hidden');
  t.mock.timers.tick(5000);
  assert.equal(off(), false, 'no turns while hidden');
  T._showCursor();
  assert.equal(cls(), '');
  t.mock.timers.tick(600);
  assert.equal(cls(), 'blink');
  // A placement while the sink has no focus (loading a note) stays solid, however long.
  sink.blur();
  T._resetBlink();
  t.mock.timers.tick(10000);
  assert.equal(cls(), '');
});

test('a programmatic insert (the way an image reference or recognised text comes in) is one undo step that reaches the note', () => {
  const { ctx, T, a, saves } = connected();
  ctx.openNote(a.id);
  T.anchor = T.head = T.doc.length;
  type(T, '!');
  let commits = 0;
  const real = T._applyChange;
  T._applyChange = function (...args) { commits++; return real.apply(this, args); };
  const ref = '\n![photo](tv-img:k1)\n';
  T._insertText(ref);
  assert.equal(commits, 1);
  assert.equal(a.body, 'body of A!' + ref, 'the note holds the insert at once, not at the next commit');
  assert.equal(saves.length, 2);
  // One step back removes the insert alone; the typing before it is still there to undo.
  T._undo();
  assert.deepEqual(state(T), { doc: 'body of A!', anchor: 10, head: 10 });
  assert.equal(a.body, 'body of A!');
  T._undo();
  assert.equal(T.doc, 'body of A');
  T._redo();
  T._redo();
  assert.equal(T.doc, 'body of A!' + ref);
  // Loading is no edit: no commit, no undo step, no call back to the note.
  const before = saves.length;
  T.setValue('loaded text');
  assert.equal(commits, 1, 'loading committed nothing');
  assert.equal(T.history.length, 0);
  T._undo();
  assert.equal(T.doc, 'loaded text');
  assert.equal(saves.length, before);
  assert.equal(a.body, 'body of A!' + ref);
});

// The undo stacks keep changes, not whole texts; this model keeps the whole-text snapshots
// {doc, anchor, head} of the plain record, and both must agree after every step.
test('undo and redo by stored changes behave exactly as whole-text snapshots, cap and same-text check included', () => {
  const { T } = editor('seed text\nsecond line');
  const model = { doc: T.doc, anchor: 0, head: 0, history: [], future: [] };
  const commit = (nd, a, h) => {
    const top = model.history[model.history.length - 1];
    if (!top || top.doc !== model.doc) {
      model.history.push({ doc: model.doc, anchor: model.anchor, head: model.head });
      if (model.history.length > 200) model.history.shift();
    }
    model.future = [];
    Object.assign(model, { doc: nd, anchor: a, head: h });
  };
  const restore = (from, to) => {
    if (!from.length) return;
    to.push({ doc: model.doc, anchor: model.anchor, head: model.head });
    Object.assign(model, from.pop());
  };
  let seed = 11;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const bits = ['a', 'bc', '\n', '', 'seed', 'line\nline'];
  for (let i = 0; i < 1500; i++) {
    const r = rnd(10), len = T.doc.length;
    if (r < 6) {
      // A commit: a replaced range (sometimes by the same text, sometimes no change at all).
      const at = rnd(len + 1), end = Math.min(len, at + rnd(4));
      const text = r === 5 ? T.doc.slice(at, end) : bits[rnd(bits.length)];
      const nd = T.doc.slice(0, at) + text + T.doc.slice(end), c = at + text.length;
      T.anchor = model.anchor = rnd(len + 1);
      T.head = model.head = T.anchor;
      if (rnd(2)) T._applyChange(nd, c, c); else T._replace(at, end, text, c, c);
      commit(nd, c, c);
    } else if (r < 8) { T._undo(); restore(model.history, model.future); }
    else { T._redo(); restore(model.future, model.history); }
    assert.deepEqual(state(T), { doc: model.doc, anchor: model.anchor, head: model.head }, 'step ' + i);
    assert.deepEqual([T.history.length, T.future.length], [model.history.length, model.future.length], 'step ' + i);
  }
  // The full stack: 200 single-key commits, then 200 undos end at the text after the first.
  const { T: U } = editor('');
  for (let i = 0; i < 250; i++) U._insertText('k');
  for (let i = 0; i < 250; i++) U._undo();
  assert.equal(U.doc, 'k'.repeat(50));
});

test('the code-block and table walk follows edits line by line and always equals a fresh walk', () => {
  const { T } = editor('');
  const fresh = (doc) => { const o = Object.create(T); o._walkCache = null; o._ls = null; return [o._walk(doc), o._lineStarts.call(Object.assign(Object.create(T), { doc, _ls: null }))]; };
  const view = (w) => JSON.stringify([w.lines, w.kinds, w.opens.map((x) => !!x), w.tables, w.st]);
  const start = ['intro', '```', 'code | x', '|---|---|', '```', '| a | b |', '|---|---|', '| 1 | 2 |', '', '~~~~', 'tilde', '~~~~', 'end'].join('\n');
  // [at, cut, text]: each applied to the text before it; the comment says what it breaks.
  const cases = [
    [0, 0, '```\n'],                       // opens a block that runs to the next fence
    [0, 4, ''],                            // and closes it again
    [start.indexOf('| a |'), 0, 'x\n'],    // a line above the table's head
    [start.indexOf('|---|---|\n| 1'), 0, '| new | row |\n'], // the separator moves down a line
    [start.indexOf('tilde'), 0, '~~~\n'],  // a shorter fence inside a longer block
    [start.length, 0, '\n| p | q |\n|---|---|'], // a table at the very end
    [6, 20, ''],                           // a multi-line cut through a block and its fence
    [start.indexOf('intro'), 5, 'a | b\n|---|---|\n| c | d'], // the first line becomes a table
  ];
  let doc = start;
  T.doc = doc;
  T._lineStarts();
  T._walk(doc);
  let seed = 3;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const pieces = ['\n', '```\n', '~~~', '|', '|---|---|\n', '| a | b |\n', 'x', '\n\n', '   ```'];
  for (let i = 0; i < 400; i++) {
    let at, cut, text;
    if (i < cases.length) [at, cut, text] = cases[i];
    else { at = rnd(doc.length + 1); cut = Math.min(doc.length - at, rnd(3) === 0 ? rnd(30) : rnd(2)); text = pieces[rnd(pieces.length)]; }
    at = Math.min(at, doc.length);
    cut = Math.min(cut, doc.length - at);
    doc = doc.slice(0, at) + text + doc.slice(at + cut);
    T.anchor = T.head = 0;
    T._replace(at, at + cut, text, 0, 0);
    assert.equal(T.doc, doc);
    const [w, ls] = fresh(doc);
    assert.equal(view(T._walk(doc)), view(w), 'walk after step ' + i + ' ' + JSON.stringify([at, cut, text]));
    assert.deepEqual(plain(T._lineStarts()), plain(ls), 'line starts after step ' + i);
  }
});

test('the heights a long note keeps per line follow edits: a line walked again loses its own, the others keep theirs', () => {
  const { T } = editor('');
  const lines = ['intro', '```', 'code', '```', '| a | b |', '|---|---|', '| 1 | 2 |', 'after', 'tail one', 'tail two'];
  // [what, at (line, column), text inserted, heights after: k its own, s:N moved from line N, - gone]
  // The walk starts again at the line before an edit (it may have become a table's head), or at
  // the head of the table holding it, and goes on until it meets the old walk.
  const cases = [
    ['a letter in a plain line', [8, 4], 'x', 'k k k k k k k - - k'],
    ['a line inserted after the table', [7, 0], 'new\n', 'k k k k - - - - - s:8 s:9'],
    ['a cell typed in: the table walked again', [6, 2], '9', 'k k k k - - - k k k'],
    ['a fence opened in the first line: nothing after it meets the old walk', [0, 5], '\n```', '- - - - - - - - - - -'],
  ];
  for (const [what, [ln, col], text, want] of cases) {
    T.doc = lines.join('\n');
    T._ls = null;
    T._walkCache = null;
    const walk = T._walk(T.doc);
    for (let i = 0; i < walk.lines.length; i++) walk.hs[i] = 10 * i;
    const at = T._lineStarts()[ln] + col;
    T.anchor = T.head = at;
    T._replace(at, at, text, at, at);
    const now = T._walk(T.doc);
    assert.equal(now, walk, what + ': the walk followed the edit');
    assert.equal(now.hs.length, now.lines.length, what);
    assert.equal(now.hs.map((h, i) => (h === undefined ? '-' : h === 10 * i ? 'k' : 's:' + h / 10)).join(' '), want, what);
  }
});
