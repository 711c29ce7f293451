'use strict';
// Version snapshots: their bounds, the timer's rule for untouched notes, records read from files,
// the written bytes; and the focus mode's day counter and goal.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

const deq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);

function page() {
  const ctx = loadPage();
  ctx.saves = 0;
  run(ctx, 'save = function () { saves++; }');
  return ctx;
}

function live(ctx, id, over = {}) {
  const n = Object.assign({ id, title: 'T', body: '', tags: [], type: 'note', tplId: null, fields: [], images: [],
    audios: [], rels: [], folder: '', status: '', comments: [], wordTarget: 0, pdfData: null,
    createdAt: 1, updatedAt: 1 }, over);
  ctx.notes[id] = n;
  return n;
}

const ver = (i, body, title = 't') => ({ id: 'v' + i, body, title, ts: i, words: 1, label: 'auto' });

test('snapshots are bounded by count and by bytes, and the newest always stays', () => {
  const MiB2 = 2097152;
  const cases = [
    // name, versions before, new body, want: kept ids (new one as 'new')
    ['19 + 1 keeps 20', Array.from({ length: 19 }, (_, i) => ver(i, 'b' + i)), 'x', [...Array.from({ length: 19 }, (_, i) => 'v' + i), 'new']],
    ['20 + 1 drops the oldest', Array.from({ length: 20 }, (_, i) => ver(i, 'b' + i)), 'x', [...Array.from({ length: 19 }, (_, i) => 'v' + (i + 1)), 'new']],
    ['a 25-long list from a file is trimmed to 20', Array.from({ length: 25 }, (_, i) => ver(i, 'b' + i)), 'x', [...Array.from({ length: 19 }, (_, i) => 'v' + (i + 6)), 'new']],
    // 2 MiB exactly with title '' stays; one byte more drops the oldest.
    ['exactly 2 MiB stays', [ver(0, 'a'.repeat(MiB2 - 2), '')], 'xy', ['v0', 'new']],
    ['one byte past 2 MiB drops the oldest', [ver(0, 'a'.repeat(MiB2 - 1), '')], 'xy', ['new']],
    ['UTF-8 bytes count, not code units', [ver(0, 'é'.repeat(MiB2 / 2 - 1), '')], 'abc', ['new']],
    ['the newest stays even past the bound', [ver(0, 'a')], 'z'.repeat(MiB2 + 10), ['new']],
  ];
  for (const [name, before, body, want] of cases) {
    const ctx = page();
    const n = live(ctx, 'n', { body, title: '' });
    n.versions = before;
    assert.equal(ctx.snapshotNote('n', 'manual'), true, name);
    deq(n.versions.map((v) => (v.id.startsWith('v') && /^v\d+$/.test(v.id) ? v.id : 'new')), want, name);
    assert.equal(n.versions[n.versions.length - 1].label, 'manual', name);
  }
});

test('a list longer than 20 read from a file is kept whole until its next snapshot', () => {
  const ctx = page();
  const text = ctx.noteToMarkdown(Object.assign(live(ctx, 'x', { body: 'b24' }), { versions: Array.from({ length: 25 }, (_, i) => ver(i, 'b' + i)) }));
  const n = ctx.markdownToNote(text, 'T.md');
  assert.equal(n.versions.length, 25);
  ctx.notes[n.id] = n;
  assert.equal(ctx.snapshotNote(n.id), false, 'same body as the newest: nothing');
  assert.equal(n.versions.length, 25);
});

test('identical bodies are never stored twice; the snapshot takes the note\'s texts', () => {
  const ctx = page();
  const n = live(ctx, 'n', { body: 'one two', title: 'Tt' });
  assert.equal(ctx.snapshotNote('n', 'manual'), true);
  assert.equal(ctx.snapshotNote('n', 'auto'), false);
  const v = n.versions[0];
  deq({ body: v.body, title: v.title, words: v.words, label: v.label }, { body: 'one two', title: 'Tt', words: 2, label: 'manual' });
  assert.equal(ctx.saves, 1);
  assert.equal(ctx.snapshotNote('missing'), false);
});

test('records from a file: texts only count as texts, words only as whole numbers', () => {
  const ctx = page();
  const cases = [
    [{ body: 'a b c', title: 'T', words: 3 }, 'a b c', 'T', 3],
    [{ body: 42, title: null, words: '5' }, '', '', 0],
    [{ body: ['x'], title: { a: 1 }, words: 2.5 }, '', '', 0],
    [{ body: 'x y', words: -1 }, 'x y', '', 2],
    [{ body: 'x y', words: null }, 'x y', '', 2],
  ];
  for (const [v, body, title, words] of cases) {
    deq([ctx.versionBody(v), ctx.versionTitle(v), ctx.versionWords(v)], [body, title, words], JSON.stringify(v));
  }
  // A note whose newest record holds a number as body: a real body still differs from it.
  const n = live(ctx, 'n', { body: '', versions: [{ id: 'v', body: 7, title: 7, ts: 1, words: 'x', label: 'auto' }] });
  assert.equal(ctx.snapshotNote('n'), false, "'' equals a non-string body counted as ''");
  n.body = '7';
  assert.equal(ctx.snapshotNote('n'), true);
});

test('the timer never rewrites a note merely opened; once typed, the first-seen body goes in with its time', () => {
  const ctx = page();
  let now = 1000000;
  run(ctx, 'Date.now');
  ctx.__now = () => now;
  run(ctx, 'Date.now = function () { return __now(); }');
  const n = live(ctx, 'n', { body: 'original' });
  ctx.active = 'n';
  run(ctx, 'active = "n"');
  for (let i = 0; i < 5; i++) { now += 30000; ctx.versionTick(); }
  assert.equal(n.versions, undefined, 'untouched: no list, nothing saved');
  assert.equal(ctx.saves, 0);
  const seenAt = 1000000 + 30000;
  n.body = 'original typed';
  now += 30000;
  ctx.versionTick();
  deq(n.versions.map((v) => [v.body, v.ts]), [['original', seenAt], ['original typed', now]]);
  assert.equal(ctx.saves, 1);
  now += 30000;
  ctx.versionTick();
  assert.equal(n.versions.length, 2, 'unchanged since the last snapshot');
  n.body = 'more';
  now += 30000;
  ctx.versionTick();
  assert.equal(n.versions.length, 3);
});

test('two minutes of typing add at most four snapshots of typed text', () => {
  const ctx = page();
  let now = 0;
  ctx.__now = () => now;
  run(ctx, 'Date.now = function () { return __now(); }');
  const n = live(ctx, 'n', { body: '' });
  run(ctx, 'active = "n"');
  for (let s = 1; s <= 120; s++) {
    now = s * 1000;
    n.body += 'w ';
    if (s % 30 === 0) ctx.versionTick();
  }
  const typed = n.versions.filter((v) => v.body !== '');
  assert.ok(typed.length <= 4 && typed.length >= 3, 'typed snapshots: ' + typed.length);
});

test('an unchanged version list is not serialised again, and the bytes stay the same', () => {
  const ctx = page();
  const n = live(ctx, 'n', { body: 'b', versions: [ver(1, 'x\u2028y'), ver(2, 'z')] });
  const first = ctx.noteToMarkdown(n);
  // The reference: the whole data object stringified at once.
  const data = JSON.parse(first.split('\ntovalmere: |\n  ')[1].split('\n---\n')[0]);
  assert.equal(first.includes('\\u2028'), true);
  deq(data.versions.map((v) => v.body), ['x\u2028y', 'z']);
  let calls = 0;
  ctx.__count = (v) => { if (Array.isArray(v) && v.length && v[0] && v[0].label) calls++; };
  run(ctx, 'var _realStringify = JSON.stringify; JSON.stringify = function (v, r) { __count(v); return _realStringify.call(JSON, v, r); };');
  assert.equal(ctx.noteToMarkdown(n), first);
  assert.equal(calls, 0, 'the cached list text is reused');
  n.versions = n.versions.concat([ver(3, 'new')]);
  const third = ctx.noteToMarkdown(n);
  assert.equal(calls, 1, 'a changed list is written again');
  run(ctx, 'JSON.stringify = _realStringify;');
  // Byte for byte what stringifying the whole record gives.
  const whole = JSON.stringify({ tplId: null, fields: [], images: [], audios: [], rels: [], comments: [], pdfData: null,
    versions: plain(n.versions) }).replace(/[\u007f-\u009f\u2028\u2029]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  assert.equal(third.split('\ntovalmere: |\n  ')[1].split('\n---\n')[0], whole);
});

test('the day counter is read by type: anything else is no day yet', () => {
  const cases = [
    [null, { last: '', count: 0 }],
    ['{"last":"Mon Dec 14 2026","count":5}', { last: 'Mon Dec 14 2026', count: 5 }],
    ['{"last":"Mon Dec 14 2026","count":"5"}', { last: '', count: 0 }],
    ['{"last":"x","count":-1}', { last: '', count: 0 }],
    ['{"last":"x","count":1.5}', { last: '', count: 0 }],
    ['{"last":3,"count":2}', { last: '', count: 0 }],
    ['not json', { last: '', count: 0 }],
    ['[1,2]', { last: '', count: 0 }],
    ['null', { last: '', count: 0 }],
  ];
  for (const [stored, want] of cases) {
    const ctx = loadPage({ storage: stored === null ? {} : { tv_streak: stored } });
    deq(ctx.readStreak(), want, String(stored));
  }
});

test('the day counter grows once per calendar day written, never back', () => {
  const ctx = loadPage({ storage: { tv_streak: '{"last":"x","count":"5"}' } });
  let now = new Date(2026, 11, 14, 10).getTime(); // a Monday
  ctx.__now = () => now;
  run(ctx, 'var _RealDate = Date; Date = function (a) { return arguments.length ? new _RealDate(a) : new _RealDate(__now()); }; Date.now = function () { return __now(); };');
  ctx.countStreakDay();
  ctx.countStreakDay();
  assert.equal(ctx.readStreak().count, 1, 'a stored "5" is no count');
  now += 2 * 86400000; // Wednesday
  ctx.countStreakDay();
  deq(ctx.readStreak(), { last: 'Wed Dec 16 2026', count: 2 });
  assert.equal(ctx.document.getElementById('focus-streak-num').textContent, '2');
});

test('goal percentages and the stopwatch text', () => {
  const ctx = loadPage();
  const cases = [[137, '500', 27], [600, '500', 100], [0, '500', 0], [10, '', null], [10, 'abc', null], [10, '0', null], [10, '-5', null]];
  for (const [words, goal, want] of cases) assert.equal(ctx.focusGoalPercent(words, goal), want, words + '/' + goal);
  deq([0, 5, 70, 71, 725, 6000].map(ctx.formatStopwatch), ['0:00', '0:05', '1:10', '1:11', '12:05', '100:00']);
});
