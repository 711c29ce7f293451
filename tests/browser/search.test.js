// The search view and the tag browser over a real temporary vault in Chromium.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');
const { noteFile, searchRows, searchText } = require('./finder_vault');

async function query(v, q, opts = {}) {
  return v.eval(async ({ q, opts }) => {
    for (const [id, on] of Object.entries(opts)) document.getElementById(id).checked = on;
    document.getElementById('search-panel-inp').value = q;
    await runSearchPanel();
  }, { q, opts });
}

test('search: every option, literal and regex queries, messages, cuts, counts and opening a result', async (t) => {
  const long = 'x'.repeat(130);
  const v = await vaultPage(t, { files: {
    'Alpha.md': noteFile('a', { body: 'line one\nBeta here\n   ' + long + ' beta\nbeta again', tags: ['gamma', 'beta-tag'],
      fields: [{ label: 'Place', kind: 'text', value: 'delta town' }] }),
    'lore/a.b.md': noteFile('b', { body: 'a.b literal', type: 'lore' }),
    'axb.md': noteFile('c', { body: 'no dot here', type: 'bogus' }),
  } });
  await v.page.click('.sb-tab[data-view="search"]');
  assert.equal(await v.eval(searchText), 'Type to search…');

  const cases = [
    // query, options, want: ids, or a message
    ['gamma', {}, ['a']],
    ['gamma', { 'sp-tags': false }, 'No results for "gamma"'],
    ['ALPHA', {}, ['a']],
    ['ALPHA', { 'sp-case': true }, 'No results for "ALPHA"'],
    ['delta', {}, 'No results for "delta"'],
    ['delta', { 'sp-fields': true }, ['a']],
    ['here', { 'sp-body': false }, 'No results for "here"'],
    ['alpha', { 'sp-title': false }, 'No results for "alpha"'],
    ['a.b', {}, ['b']],
    ['a.b', { 'sp-regex': true }, ['b', 'c']],
    ['a[', { 'sp-regex': true }, 'Invalid regex'],
    ['a[', {}, 'No results for "a["'],
    ['   ', {}, 'Type to search…'],
    ['<b>"x"</b>', {}, 'No results for "<b>"x"</b>"'],
  ];
  const reset = { 'sp-case': false, 'sp-regex': false, 'sp-title': true, 'sp-body': true, 'sp-tags': true, 'sp-fields': false };
  for (const [q, opts, want] of cases) {
    await query(v, q, Object.assign({}, reset, opts));
    if (typeof want === 'string') assert.equal(await v.eval(searchText), want, q);
    else assert.deepEqual((await v.eval(searchRows)).map((r) => r.id), want, q + ' ' + JSON.stringify(opts));
  }
  assert.equal(await v.eval(() => document.querySelector('#search-panel-results b')), null, 'the query is text');

  // Title and tag both found, body lines cut to 120, three matches shown, the count of all.
  await query(v, 'beta', reset);
  const [row] = await v.eval(searchRows);
  assert.equal(row.title, 'Alpha');
  assert.deepEqual(row.matches, ['tag <mark>beta</mark>-tag', 'body :2 <mark>Beta</mark> here', 'body :3 ' + (long + ' beta').slice(0, 120)]);
  assert.equal(row.meta, 'Note · 4 matches');
  await query(v, 'literal', reset);
  assert.deepEqual((await v.eval(searchRows))[0].meta, 'Lore · 📁 lore · 1 match');
  await query(v, 'no dot', reset);
  assert.deepEqual((await v.eval(searchRows))[0].meta, 'Note · 1 match', 'an unknown type draws as note');
  await query(v, 'alpha', Object.assign({}, reset, { 'sp-fields': true }));
  assert.equal((await v.eval(searchRows))[0].meta, 'Note · 1 match');
  await query(v, 'one', reset);
  assert.equal((await v.eval(searchRows))[0].meta, 'Note · 1 match');
  await query(v, 'e', reset);
  assert.match((await v.eval(searchRows))[0].meta, / · \d+ matches$/);

  // A click opens the note.
  await query(v, 'literal', reset);
  await v.page.click('.sr-item[data-id="b"]');
  assert.equal(await v.eval(() => active), 'b');
  assert.equal(await v.eval(() => document.getElementById('note-title').value), 'a.b');

  // Typing and the option boxes run the search.
  await v.page.fill('#search-panel-inp', 'gamma');
  await v.until(() => document.querySelectorAll('.sr-item').length === 1);
  await v.page.click('#sp-tags');
  await v.until(() => document.getElementById('search-panel-results').textContent === 'No results for "gamma"');
  assert.deepEqual(v.env.errors, []);
});

test('search: 200 of 205 results drawn; an edit between two queries is found by the second, plain and regex', async (t) => {
  const files = {};
  for (let i = 0; i < 205; i++) files['n' + String(i).padStart(3, '0') + '.md'] = noteFile('n' + i, { body: 'common word' });
  const v = await vaultPage(t, { files });
  await v.page.click('.sb-tab[data-view="search"]');
  await query(v, 'common', {});
  assert.equal((await v.eval(searchRows)).length, 200);

  for (const regex of [false, true]) {
    const word = regex ? 'zeta' : 'omega';
    await query(v, word, { 'sp-regex': regex });
    assert.equal(await v.eval(searchText), 'No results for "' + word + '"');
    // The edit goes through the editor, as typing does.
    await v.eval(({ word }) => { openNote('n7'); TVE.setValue('now ' + word); _lpOnChange(TVE.doc); }, { word });
    await query(v, regex ? 'z.ta' : word, { 'sp-regex': regex });
    assert.deepEqual((await v.eval(searchRows)).map((r) => r.id), ['n7'], 'regex ' + regex);
  }
  // A note gone from the store is gone from the worker's answers too.
  await v.eval(() => { delete notes.n7; });
  await query(v, 'z.ta', { 'sp-regex': true });
  assert.equal(await v.eval(searchText), 'No results for "z.ta"');
});

test('search: a runaway regex ends as "Regex too slow" while the page answers; a newer query supersedes it', async (t) => {
  const v = await vaultPage(t, { files: { 'Run.md': noteFile('r', { body: 'a'.repeat(40) + '!' }), 'Other.md': noteFile('o', { body: 'fine' }) } });
  await v.page.click('.sb-tab[data-view="search"]');
  await v.eval(() => {
    document.getElementById('sp-regex').checked = true;
    document.getElementById('search-panel-inp').value = '(a+)+$';
    window.__slow = runSearchPanel().then(() => document.getElementById('search-panel-results').textContent);
  });
  // The page keeps answering while the worker is stuck.
  assert.equal(await v.eval(() => 1 + 1), 2);
  assert.equal(await v.eval(() => window.__slow), 'Regex too slow');
  // The next query gets a fresh worker.
  await query(v, 'f.ne', { 'sp-regex': true });
  assert.deepEqual((await v.eval(searchRows)).map((r) => r.id), ['o']);

  // Superseded: the runaway query's message never shows, the newer answer stays.
  const shown = await v.eval(async () => {
    const seen = [];
    const box = document.getElementById('search-panel-results');
    new MutationObserver(() => seen.push(box.textContent)).observe(box, { childList: true, subtree: true });
    document.getElementById('search-panel-inp').value = '(a+)+$';
    const first = runSearchPanel();
    document.getElementById('search-panel-inp').value = 'fine';
    await runSearchPanel();
    await first;
    await new Promise((r) => setTimeout(r, 2600));
    return { seen, final: box.textContent };
  });
  assert.ok(!shown.seen.includes('Regex too slow'), JSON.stringify(shown.seen));
  assert.match(shown.final, /Other/);
});

test('tags: note and inline tags, counts, indents, filter, toggling, 20 listed, "No tags yet"', async (t) => {
  const files = {
    'One.md': noteFile('1', { tags: ['a/b', 'Beta'], body: 'see #x/y and foo#bar and `#code` #Beta' }),
    'Two.md': noteFile('2', { tags: ['__proto__'], body: '#constructor #_notes', type: 'character' }),
  };
  for (let i = 0; i < 25; i++) files['m' + String(i).padStart(2, '0') + '.md'] = noteFile('m' + i, { body: '#many' });
  const v = await vaultPage(t, { files });
  await v.page.click('.sb-tab[data-view="tags"]');
  const rows = () => v.eval(() => [...document.querySelectorAll('#tag-browser > div')].map((r) =>
    r.classList.contains('tb-row')
      ? r.style.paddingLeft + ' ' + r.querySelector('.tb-name').textContent + ' ' + r.querySelector('.tb-count').textContent + (r.classList.contains('active') ? ' *' : '')
      : '- ' + r.textContent));
  assert.deepEqual(await rows(), ['12px #Beta 1', '12px #__proto__ 1', '12px #_notes 1', '12px ▸ #a 0', '26px #b 1',
    '12px #constructor 1', '12px #many 25', '12px ▸ #x 0', '26px #y 1']);

  await v.page.fill('#tag-browser-filter', 'B');
  assert.deepEqual(await rows(), ['12px #Beta 1', '12px ▸ #a 0', '26px #b 1']);
  await v.page.click('.tb-row[data-tag="a/b"]');
  assert.deepEqual(await rows(), ['12px #Beta 1', '12px ▸ #a 0', '26px #b 1 *', '- ⬡One']);
  await v.page.click('.tb-row[data-tag="a/b"]');
  assert.deepEqual(await rows(), ['12px #Beta 1', '12px ▸ #a 0', '26px #b 1']);

  await v.page.fill('#tag-browser-filter', 'many');
  await v.page.click('.tb-row[data-tag="many"]');
  assert.equal((await rows()).length, 21);
  await v.page.fill('#tag-browser-filter', '__proto__');
  await v.page.click('.tb-row[data-tag="__proto__"]');
  assert.deepEqual(await rows(), ['12px #__proto__ 1 *', '- ⬡Two']);
  assert.equal(await v.eval(() => document.querySelector('.tb-hex').style.color), 'rgb(224, 157, 42)');
  await v.page.click('.tb-note[data-id="2"]');
  assert.equal(await v.eval(() => active), '2');
  await v.page.fill('#tag-browser-filter', 'nothing-like-it');
  assert.deepEqual(await rows(), ['- No tags yet']);
});

test('tags: a vault without tags says "No tags yet"', async (t) => {
  const v = await vaultPage(t, { files: { 'Plain.md': noteFile('p', { body: 'no tags # here' }) } });
  await v.page.click('.sb-tab[data-view="tags"]');
  assert.equal(await v.eval(() => document.getElementById('tag-browser').textContent), 'No tags yet');
});
