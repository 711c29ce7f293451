// The drawn suggestion list's choice of rows: a few dozen, best first.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('./harness');

test('suggestions: equal first, then starting with the text, then holding it (shortest, then earliest); ties keep the given order', () => {
  const win = loadPage();
  const values = ['The Ark', 'Arkady', 'ark', 'Bark', 'Ark', 'Embark on', 'Parking lot', 'arcade', 'Market', 'Dark'];
  const lowered = values.map((v) => v.toLowerCase());
  const cases = [
    ['ark', ['ark', 'Ark', 'Arkady', 'Bark', 'Dark', 'Market', 'The Ark', 'Embark on', 'Parking lot']],
    ['  ARK ', ['ark', 'Ark', 'Arkady', 'Bark', 'Dark', 'Market', 'The Ark', 'Embark on', 'Parking lot']],
    ['ar', ['Arkady', 'ark', 'Ark', 'arcade', 'Bark', 'Dark', 'Market', 'The Ark', 'Embark on', 'Parking lot']],
    ['zz', []],
    ['', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(plain(win.suggestMatches(q, values, lowered)), want, q);
  assert.deepEqual(plain(win.suggestMatches('ark', values, lowered, 3)), ['ark', 'Ark', 'Arkady']);
});

test('suggestions over 10,000 titles stop at the limit and still find the exact title and the prefixes', () => {
  const win = loadPage();
  const values = [];
  for (let i = 0; i < 10000; i++) values.push('Harbour note ' + i);
  values.push('note 42');
  const lowered = values.map((v) => v.toLowerCase());
  const got = plain(win.suggestMatches('note 42', values, lowered));
  assert.equal(got.length, win.SUGGEST_MAX);
  assert.ok(win.SUGGEST_MAX <= 40);
  assert.equal(got[0], 'note 42');
  // Then titles holding it, shortest first: 42, then 420…429, 4200…
  assert.deepEqual(got.slice(1, 4), ['Harbour note 42', 'Harbour note 420', 'Harbour note 421']);
  assert.equal(got[got.length - 1], 'Harbour note 4217');
});
