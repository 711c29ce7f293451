'use strict';
// The matcher and marks of the search view, inline tags and the tag tree, the quick switcher's
// order and the palette's filter.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

const ctx = loadPage();
const deq = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);
const ALL = { title: true, body: true, tags: true, fields: true };

function rec(over) {
  return ctx.searchRecord(Object.assign({ id: 'n', title: '', body: '', tags: [], fields: [] }, over));
}

test('highlightMatch marks on the raw text and escapes every piece', () => {
  const cases = [
    // text, term, regex, case, want
    ['Q&A', 'a', false, false, 'Q&amp;<mark>A</mark>'],
    ['Q&A', '&', false, false, 'Q<mark>&amp;</mark>A'],
    ['a<b', '<', false, false, 'a<mark>&lt;</mark>b'],
    ['amp', 'amp', false, false, '<mark>amp</mark>'],
    ['x &amp; y', 'amp', false, false, 'x &amp;<mark>amp</mark>; y'],
    ['<img src=x onerror=1>', 'img', false, false, '&lt;<mark>img</mark> src=x onerror=1&gt;'],
    ['Abc abc', 'abc', false, true, 'Abc <mark>abc</mark>'],
    ['Abc abc', 'abc', false, false, '<mark>Abc</mark> <mark>abc</mark>'],
    ['a.b axb', 'a.b', false, false, '<mark>a.b</mark> axb'],
    ['a.b axb', 'a.b', true, false, '<mark>a.b</mark> <mark>axb</mark>'],
    ['aaa', 'a*', true, false, '<mark>aaa</mark>'],
    ['ab', '^', true, false, 'ab'],
    ['a b', '\\b', true, false, 'a b'],
    ['baab', 'a*', true, false, 'b<mark>aa</mark>b'],
    ['x(y', '(', true, false, 'x(y'],           // does not compile: no marks
    ['x(y', '(', false, false, 'x<mark>(</mark>y'],
    ['plain', '', false, false, 'plain'],
    ['"q"', 'q', false, false, '&quot;<mark>q</mark>&quot;'],
  ];
  for (const [text, term, rx, cs, want] of cases) {
    assert.equal(ctx.highlightMatch(text, term, rx, cs), want, JSON.stringify([text, term, rx, cs]));
  }
});

test('the matcher finds each field from its own start, with lines, cuts and options', () => {
  const long = '   ' + 'w'.repeat(130) + ' needle   ';
  const r = rec({ title: 'needle title', tags: ['needle-tag', 'other'], fields: [{ label: 'Place', value: 'a needle' }, { label: 'Empty' }],
    body: 'first\nthe needle here\nnone\n' + long + '\nNEEDLE caps' });
  const cases = [
    // options, query, want [field, text, line]
    [ALL, 'needle', [['title', 'needle title'], ['tag', 'needle-tag'], ['Place', 'a needle'],
      ['body', 'the needle here', 2], ['body', ('w'.repeat(130) + ' needle').slice(0, 120), 4], ['body', 'NEEDLE caps', 5]]],
    [Object.assign({ caseSens: true }, ALL), 'NEEDLE', [['body', 'NEEDLE caps', 5]]],
    [{ title: true }, 'needle', [['title', 'needle title']]],
    [{ body: true }, 'here', [['body', 'the needle here', 2]]],
    [{ tags: true, fields: true }, 'needle', [['tag', 'needle-tag'], ['Place', 'a needle']]],
    [{ body: true, regex: true }, '^none$', [['body', 'none', 3]]],
    [{ body: true, regex: true }, 'first\\nthe', []],   // lines are tested one by one
  ];
  for (const [opts, q, want] of cases) {
    const out = ctx.searchRecords([r], q, opts);
    const got = out.results.length ? out.results[0].matches.map((m) => m.line ? [m.field, m.text, m.line] : [m.field, m.text]) : [];
    deq(got, want, JSON.stringify([opts, q]));
  }
  assert.equal(ctx.searchRecords([r], 'needle', ALL).results[0].matches[4].text.length, 120);
});

test('a.b is literal without Regex and a pattern with it; a bad pattern is "Invalid regex"', () => {
  const list = [rec({ id: 'lit', title: 'a.b' }), rec({ id: 'x', title: 'axb' })];
  deq(ctx.searchRecords(list, 'a.b', { title: true }).results.map((r) => r.id), ['lit']);
  deq(ctx.searchRecords(list, 'a.b', { title: true, regex: true }).results.map((r) => r.id), ['lit', 'x']);
  deq(ctx.searchRecords(list, 'a[', { title: true, regex: true }), { error: 'Invalid regex' });
  // Every special character is literal without Regex.
  const specials = '.*+?^${}()|[]\\';
  deq(ctx.searchRecords([rec({ title: 'x' + specials + 'y' })], specials, { title: true }).results.length, 1);
});

test('results keep store order, stop at 200, and count every match', () => {
  const list = [];
  for (let i = 0; i < 205; i++) list.push(rec({ id: 'n' + i, title: 'hit ' + i, body: i === 0 ? 'hit\nhit' : '' }));
  const out = ctx.searchViews(list, 'hit', ALL);
  assert.equal(out.total, 205);
  assert.equal(out.views.length, 200);
  assert.equal(out.views[0].id, 'n0');
  assert.equal(out.views[199].id, 'n199');
  assert.equal(out.views[0].count, 3);
  deq(out.views[0].shown.map((s) => s.label), ['body :1', 'body :2']);
  assert.equal(out.views[1].count, 1);
  deq([1, 2, 0].map(ctx.matchCountText), ['1 match', '2 matches', '0 matches']);
});

test('a result row shows three matches at most, never the title one, with the query marked', () => {
  const r = rec({ title: 'T x', tags: ['x1', 'x2', 'x3', 'x4'] });
  const v = ctx.searchViews([r], 'x', ALL).views[0];
  assert.equal(v.titleHtml, 'T <mark>x</mark>');
  deq(v.shown, [{ label: 'tag', html: '<mark>x</mark>1' }, { label: 'tag', html: '<mark>x</mark>2' }, { label: 'tag', html: '<mark>x</mark>3' }]);
  assert.equal(v.count, 5);
  assert.equal(ctx.searchViews([rec({ body: 'x' })], 'x', ALL).views[0].titleHtml, 'Untitled');
});

test('inline tags: not inside a word or after a backtick; slashes kept; each once', () => {
  const cases = [
    ['#x/y and #z', ['x/y', 'z']],
    ['foo#bar', []],
    ['`#code` #real', ['real']],
    ['(#paren) #a #a', ['paren', 'a']],
    ['#_u1 #', ['_u1']],
    ['line\n#next', ['next']],
    ['#__proto__ #constructor', ['__proto__', 'constructor']],
  ];
  for (const [body, want] of cases) deq(ctx.inlineTags(body), want, body);
});

test('inline tags are read from prose only, and hold a letter', () => {
  const fence = (lang, code, f = '```') => f + lang + '\n' + code + '\n' + f;
  const cases = [
    // body, tags
    [fence('css', '.a { color: #002b5c; background: #fff; }') + '\n#after', ['after']],
    [fence('', '#inside', '~~~~') + '\n#after', ['after']],
    ['```js\n#open to the end\n#still', []],
    ['- item\n  ```\n  #listcode\n  ```\n- #listed', ['listed']],
    ['> ```\n> #quoted\n> ```\n> #prose', ['prose']],
    ['text\n\n    #indented code\n\t#tabbed\n\n#back', ['back']],
    ['text\n    #continued paragraph', ['continued']],
    ['- item\n\n    #in the list item', ['in']],
    ['`#span` ``a ` #double`` #real', ['real']],
    ['`unclosed #tag', ['tag']],
    ['[#shown](https://x.org/#/code-chunk) [t](page.md#part) #ok', ['shown', 'ok']],
    ['[t](a(b)#c) #ok', ['ok']],
    ['<https://x.org/#frag> <span style="color:#fff"> #ok', ['ok']],
    ['a < b #lt > c', ['lt']],
    ['see https://x.org/#/code and HTTP://Y.ORG/a#b #ok', ['ok']],
    ['[[note#anchor]] ![[pic#anchor]] [[x|#shown]] #ok', ['ok']],
    ['#000000 #2024 #1 #11 #___ #_1/2 # #y2024 #a_b #1/x', ['y2024', 'a_b', '1/x']],
    ['#a#b c#d', ['a']],
    ['it&#x27;s a &#x2014; dash &#39; #ok', ['ok']],
    ['crlf\r\n```\r\n#code\r\n```\r\n#after\r\n', ['after']],
    ['```not `a fence``` #inline', ['inline']],
  ];
  for (const [body, want] of cases) deq(ctx.inlineTags(body), want, JSON.stringify(body));
});

test('the tag browser, the data queries and import read inline tags alike; listed tags stay', () => {
  const body = '```css\n.x { color: #002b5c }\n```\nSee https://x.org/#/code-chunk and #draft/one';
  const n = { id: 'n', title: 'N', tags: ['002b5c', '2024'], body, type: 'note', folder: '' };
  deq([...ctx.tagMap([n]).keys()], ['002b5c', '2024', 'draft/one']);
  const from = (q) => plain(ctx.dvFrom([n], q).map((o) => o.id));
  deq([from('#draft'), from('#code'), from('#2024'), from('#002b5c')], [['n'], [], ['n'], ['n']]);
  const other = { id: 'o', title: 'O', tags: [], body, type: 'note', folder: '' };
  deq([from('#draft'), plain(ctx.dvFrom([other], '#002b5c'))], [['n'], []]);
  deq(ctx.importTags(new Map([['tags', ['listed']]]), body), ['listed', 'draft/one']);
});

test('the tag map lists each note once per tag; prototype names are ordinary tags', () => {
  const a = { id: 'a', title: 'A', tags: ['__proto__', 'x'], body: '#x #constructor #_notes' };
  const b = { id: 'b', title: 'B', tags: ['_children'], body: '' };
  const map = ctx.tagMap([a, b]);
  deq([...map.keys()].sort(), ['__proto__', '_children', '_notes', 'constructor', 'x']);
  assert.equal(map.get('x').length, 1);
  const tree = ctx.tagTree(map, ctx.filteredTags(map, ''));
  assert.equal(tree._children.get('__proto__')._notes[0].id, 'a');
  assert.equal(tree._children.get('_children')._notes[0].id, 'b');
  assert.equal(tree._children.get('_notes')._notes.length, 1);
});

test('the tag tree has a node per segment; the filter ignores letter case', () => {
  const n = { id: 'n', tags: ['a/b', 'c', 'Zed'], body: '' };
  const map = ctx.tagMap([n]);
  deq(ctx.filteredTags(map, ''), ['Zed', 'a/b', 'c']);      // by code unit
  deq(ctx.filteredTags(map, 'B'), ['a/b']);
  deq(ctx.filteredTags(map, 'zed'), ['Zed']);
  const tree = ctx.tagTree(map, ['a/b']);
  const a = tree._children.get('a');
  assert.equal(a._notes.length, 0);
  assert.equal(a._children.get('b')._notes.length, 1);
});

test('the switcher orders by first occurrence, then title; its first 12 equal a full sort', () => {
  const titles = ['Bar', 'Cart', 'Ark', 'Arc', 'zzz'];
  const list = titles.map((t, i) => ({ id: 'n' + i, title: t, updatedAt: i }));
  deq(ctx.switcherNotes(list, 'ar').map((n) => n.title), ['Arc', 'Ark', 'Bar', 'Cart']);
  deq(ctx.switcherNotes(list, 'AR').map((n) => n.title), ['Arc', 'Ark', 'Bar', 'Cart']);
  deq(ctx.switcherNotes(list, '').map((n) => n.title), ['zzz', 'Arc', 'Ark', 'Cart', 'Bar']);

  // Many notes in a fixed pseudo-random order against a full sort.
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; };
  const many = [];
  for (let i = 0; i < 500; i++) {
    const w = 'abcdeAB'.split('').map(() => 'abcde'[rnd() % 5]).join('').slice(0, 1 + rnd() % 7);
    many.push({ id: 'm' + i, title: w, updatedAt: rnd() % 50 });
  }
  const coll = new Intl.Collator();
  for (const q of ['a', 'b', 'ab', 'e', 'zz']) {
    const full = many.filter((n) => n.title.toLowerCase().includes(q))
      .map((n, i) => ({ n, at: n.title.toLowerCase().indexOf(q), i }))
      .sort((x, y) => x.at - y.at || coll.compare(x.n.title, y.n.title) || x.i - y.i).slice(0, 12).map((x) => x.n.id);
    deq(ctx.switcherNotes(many, q).map((n) => n.id), full, q);
  }
  const recent = many.map((n, i) => ({ n, i })).sort((x, y) => y.n.updatedAt - x.n.updatedAt || x.i - y.i).slice(0, 12).map((x) => x.n.id);
  deq(ctx.switcherNotes(many, '').map((n) => n.id), recent);

  // A title the rank table has not seen turns up mid-pass: the rows kept before it are ranked again.
  const fresh = loadPage();
  fresh.switcherNotes([{ id: 'b', title: 'xb' }, { id: 'c', title: 'xc' }], 'x');
  deq(fresh.switcherNotes([{ id: 'c', title: 'xc' }, { id: 'a', title: 'xa' }, { id: 'b', title: 'xb' }], 'x').map((n) => n.id), ['a', 'b', 'c']);
  // A time that is not a number counts as none.
  deq(fresh.switcherNotes([{ id: 's', title: 's', updatedAt: '9999' }, { id: 'n', title: 'n', updatedAt: 5 }], '').map((n) => n.id), ['n', 's']);
});

test('the palette filter matches label or group, in table order', () => {
  assert.equal(ctx.COMMANDS.length, 23);
  const labels = (q) => plain(ctx.paletteRows(q).map((c) => c.label));
  deq(labels('file'), ['Import notes', 'Export as Markdown', 'Download JSON backup']);
  deq(labels('note'), ['New note', 'New article', 'New journal entry', 'New research note', 'Share / Export note',
    'Star current note', 'Delete current note', 'Open random note', 'Open relationship tree', 'Open Canvas',
    'Version history', 'Import notes', 'Search notes']);
  deq(labels('TOGGLE'), ['Toggle Edit mode', 'Toggle Read mode', 'Toggle dark/light']);
  deq(labels('xyz'), []);
  assert.equal(labels('').length, 23);
  deq(plain(ctx.COMMANDS.filter((c) => c.kbd).map((c) => c.kbd)),
    ['Ctrl+N', 'Ctrl+E', 'Ctrl+E', 'Ctrl+G', 'Ctrl+S', 'Ctrl+Backspace', 'Ctrl+,', 'Ctrl+Shift+F']);
});

test('smallestN never sorts what it does not keep', () => {
  let calls = 0;
  const list = Array.from({ length: 1000 }, (_, i) => 1000 - i);
  const got = ctx.smallestN(list, 3, (a, b) => { calls++; return a < b; });
  deq(got, [1, 2, 3]);
  assert.ok(calls < 4000, 'comparisons: ' + calls);
  assert.equal(run(ctx, 'typeof highlightMatch'), 'function');
});
