'use strict';
// Data queries over a small vault: [query, what the result shows].

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage } = require('./render_harness');

const DAY = 86400000;

function queryVault() {
  const page = loadRenderPage();
  const add = (id, title, props) => {
    const n = page.mkNote(title, props.type || 'note');
    delete page.notes[n.id];
    Object.assign(n, { id, body: '', tags: [], folder: '', fields: [] }, props);
    page.notes[id] = n;
  };
  const field = (label, value) => ({ label, kind: 'text', value });
  add('a', 'Plan B', { type: 'research', tags: ['Draft'], folder: 'Projects', body: 'one two three',
    fields: [field('Rating', '10')], createdAt: 1 * DAY, updatedAt: 5 * DAY });
  add('b', 'alpha plan', { body: 'see #draft here', folder: 'Projects/Old', fields: [field('Rating', 'abc')],
    createdAt: 2 * DAY, updatedAt: 9 * DAY });
  add('c', 'Zeta', { type: 'character', tags: ['hero', '<b>'], body: 'x', fields: [field('Rating', '2')],
    createdAt: 3 * DAY, updatedAt: 1 * DAY });
  add('d', '', { body: '', createdAt: 4 * DAY, updatedAt: 2 * DAY });
  return page;
}

// The titles a result shows, in order.
function titles(page, html) {
  const el = page.document.createElement('div');
  el.innerHTML = html;
  return [...el.querySelectorAll('.dv-link')].map((s) => s.textContent);
}

const ORDER_CASES = [
  ['LIST', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['list', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['TABLE', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nLIMIT 0', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nLIMIT 2', ['Plan B', 'alpha plan']],
  ['LIST\nLIMIT 5\nLIMIT 1', ['Plan B']],
  ['LIST\nFROM #draft', ['Plan B', 'alpha plan']],
  ['LIST\nFROM "Projects"', ['Plan B']],
  ['LIST\nFROM "projects/old"', ['alpha plan']],
  ['LIST\nFROM Character', ['Zeta']],
  ['FROM #hero', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nWHERE rating > 3', ['Plan B', 'alpha plan']],
  ['LIST\nWHERE rating < 3', ['Zeta', 'Untitled']],
  ['LIST\nWHERE rating >= 10', ['Plan B', 'alpha plan']],
  ['LIST\nWHERE title contains PLAN', ['Plan B', 'alpha plan']],
  ['LIST\nWHERE type = RESEARCH', ['Plan B']],
  ['LIST\nWHERE type == "character"', ['Zeta']],
  ['LIST\nWHERE type != note', ['Plan B', 'Zeta']],
  ['LIST\nWHERE words > 2', ['Plan B', 'alpha plan']],
  ['LIST\nWHERE tags contains hero', ['Zeta']],
  ['LIST\nWHERE folder = projects', ['Plan B']],
  ['LIST\nWHERE rating => 3', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nWHERE no operator here', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nWHERE rating' + ' '.repeat(80000) + 'x', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nWHERE rating' + ' '.repeat(80000) + '> 3', ['Plan B', 'alpha plan']],
  ['LIST\nSORT title', ['Untitled', 'alpha plan', 'Plan B', 'Zeta']],
  ['LIST\nSORT title desc', ['Zeta', 'Plan B', 'alpha plan', 'Untitled']],
  ['LIST\nSORT updated DESC', ['alpha plan', 'Plan B', 'Untitled', 'Zeta']],
  ['LIST\nSORT created', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
  ['LIST\nSORT rating', ['Untitled', 'Zeta', 'Plan B', 'alpha plan']],
  ['LIST\nSORT words DESC\nLIMIT 1', ['Plan B']],
  ['LIST\nFROMX #hero', ['Plan B', 'alpha plan', 'Zeta', 'Untitled']],
];

test('runDataview filters, sorts and limits the live notes', () => {
  const page = queryVault();
  for (const [query, want] of ORDER_CASES) {
    assert.deepEqual(titles(page, page.runDataview(query)), want, query.slice(0, 60));
  }
});

test('runDataview result boxes', () => {
  const page = queryVault();
  const cases = [
    ['', '<div class="dv-err">Empty query</div>'],
    ['  \n \n', '<div class="dv-err">Empty query</div>'],
    ['LIST\nFROM "nowhere"', '<div class="dv-block"><div class="dv-empty">No results</div></div>'],
    ['LIST\nFROM character',
      '<div class="dv-block"><div class="dv-header">⬡ Dataview · 1 result</div><ul class="dv-list">' +
      '<li><span class="dv-link" data-id="c">Zeta</span></li></ul></div>'],
    ['LIST rating\nFROM #draft',
      '<div class="dv-block"><div class="dv-header">⬡ Dataview · 2 results</div><ul class="dv-list">' +
      '<li><span class="dv-link" data-id="a">Plan B</span> — 10</li>' +
      '<li><span class="dv-link" data-id="b">alpha plan</span> — abc</li></ul></div>'],
    ['LIST type\nFROM character',
      '<div class="dv-block"><div class="dv-header">⬡ Dataview · 1 result</div><ul class="dv-list">' +
      '<li><span class="dv-link" data-id="c">Zeta</span> — character</li></ul></div>'],
    ['LIST title\nFROM character',
      '<div class="dv-block"><div class="dv-header">⬡ Dataview · 1 result</div><ul class="dv-list">' +
      '<li><span class="dv-link" data-id="c">Zeta</span></li></ul></div>'],
    ['TABLE\nFROM character',
      '<div class="dv-block"><div class="dv-header">⬡ Dataview · 1 result</div><table class="dv-table"><thead>' +
      '<tr><th>Title</th><th>type</th><th>folder</th><th>tags</th></tr></thead><tbody>' +
      '<tr><td><span class="dv-link" data-id="c">Zeta</span></td><td><span style="color:#E09D2A">Character</span></td>' +
      '<td>—</td><td><span style="color:var(--accent, #c8860a)">#hero</span> <span style="color:var(--accent, #c8860a)">#&lt;b&gt;</span></td></tr>' +
      '</tbody></table></div>'],
    ['TABLE words, Rating, <i>x</i>,\nFROM "Projects"',
      '<div class="dv-block"><div class="dv-header">⬡ Dataview · 1 result</div><table class="dv-table"><thead>' +
      '<tr><th>Title</th><th>words</th><th>Rating</th><th>&lt;i&gt;x&lt;/i&gt;</th></tr></thead><tbody>' +
      '<tr><td><span class="dv-link" data-id="a">Plan B</span></td><td>3</td><td>10</td><td>—</td></tr>' +
      '</tbody></table></div>'],
  ];
  for (const [query, want] of cases) assert.equal(page.runDataview(query), want, query);
});

test('TABLE dates are the locale dates of the note times; an unknown type shows as note', () => {
  const page = queryVault();
  page.notes.d.type = 'gadget';
  const el = page.document.createElement('div');
  el.innerHTML = page.runDataview('TABLE created, type\nSORT created DESC\nLIMIT 1');
  const cells = [...el.querySelectorAll('tbody td')].map((td) => td.textContent);
  assert.deepEqual(cells, ['Untitled', new page.Date(4 * DAY).toLocaleDateString(), 'Note']);
});

test('a failing query says so inside the result box', () => {
  const page = queryVault();
  page.notes.a.fields = null;
  page.eval('Object.defineProperty(notes.b, "tags", { get() { throw new Error("bad <tags>"); } })');
  assert.equal(page.runDataview('LIST\nFROM #x'),
    '<div class="dv-block"><div class="dv-err">Query error: bad &lt;tags&gt;</div></div>');
});
