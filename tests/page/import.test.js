'use strict';
// The steps of the Markdown folder import, each on its own, by tables; then one import of
// stand-in File objects through the page's own function.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

const ctx = loadPage();
const fm = (text) => ctx.splitImportFrontMatter(text);
const fields = (text) => Object.fromEntries(plain([...fm(text).fields]));

test('front matter of other tools', () => {
  const cases = [
    ['no front matter', 'Hello\n---\n', {}, 'Hello\n---\n'],
    ['inline list', '---\ntags: [a, b, , c ]\n---\nbody', { tags: ['a', 'b', 'c'] }, 'body'],
    ['block list ends at another line', '---\naliases:\n  - One\n-Two\nrating: 4.5\n---\nx',
      { aliases: ['One', 'Two'], rating: '4.5' }, 'x'],
    ['quotes lose one mark each side', '---\ntitle: "It\'s"\nq: \'"x"\'\n---\n', { title: "It's", q: '"x"' }, ''],
    ['keys with blanks and hyphens, later wins', '---\nmy key-2: v\nmy key-2: w\n  indented: no\n---\n',
      { 'my key-2': 'w' }, ''],
    ['closing line trimmed', ' --- \nstatus: done\n  ---  \nbody\n', { status: 'done' }, 'body\n'],
    ['empty value with no items is an empty list', '---\ntags:\n---\n', { tags: [] }, ''],
    // No closing line: no front matter at all, the whole text is the body.
    ['unclosed', '---\ntitle: T\nbody line', {}, '---\ntitle: T\nbody line'],
  ];
  for (const [name, text, want, body] of cases) {
    assert.deepEqual(fields(text), want, name);
    assert.equal(fm(text).body, body, name);
  }
});

test('titles', () => {
  const cases = [
    [{ title: ' Given ' }, 'Given.md', 'Given'],
    [{ title: 'Tides: spring/neap? "notes"' }, 'Tides_ spring_neap_ _notes_.md', 'Tides: spring/neap? "notes"'],
    [{ title: 'Plan' }, 'Plan (2).md', 'Plan'],
    // Another tool's title unrelated to the name: the name.
    [{ title: 'Roadmap' }, 'project.roadmap.md', 'project.roadmap'],
    [{ title: 'Given' }, 'file.md', 'file'],
    [{}, ' Spaced name .md', 'Spaced name'],
    [{ title: '' }, 'Fallback.md', 'Fallback'],
    [{}, '.md', ''],
    [{}, 'x.md.md', 'x.md'],
  ];
  for (const [f, name, want] of cases) assert.equal(ctx.importTitle(new Map(Object.entries(f)), name), want, name);
});

test('tags from the front matter and the cleaned body', () => {
  const cases = [
    ['---\ntags: [a, b]\n---\n#c and #a/b and #a', ['a', 'b', 'c', 'a/b']],
    ['---\ntag: solo\n---\n', ['solo']],
    ['---\ntags: one\ntag: [x]\n---\n', ['x']],
    ['`#code` x#no (#yes) #also_this-not', ['yes', 'also_this']],
    ['%% #hidden %% #shown', ['shown']],
    ['line\n#start', ['start']],
  ];
  for (const [text, want] of cases) {
    const parts = fm(text);
    const body = ctx.cleanImportBody(parts.body);
    assert.deepEqual(plain(ctx.importTags(parts.fields, body)), want, text);
  }
});

test('type guess', () => {
  const cases = [
    [{}, 'V/places/Town.md', 'Town', 'location'],
    [{ tags: ['character', 'location'] }, 'V/Hero.md', 'Hero', 'character'],
    [{}, 'V/Notes.md', 'Main Character', 'character'],
    [{ tag: 'Big Event' }, 'V/x.md', 'x', 'event'],
    [{}, 'V/History/War.md', 'War', 'event'],
    [{}, 'V/orgs/Guild.md', 'Guild', 'faction'],
    [{}, 'V/World/Map.md', 'Map', 'location'],
    [{}, 'V/Plain.md', 'Plain', 'note'],
  ];
  for (const [f, p, title, want] of cases) {
    assert.equal(ctx.guessImportType(new Map(Object.entries(f)), p, title), want, p + ' ' + title);
  }
});

test('custom fields', () => {
  const got = plain(ctx.importFields(fm('---\nrating: 4.5\nstars: 5 stars\nv: 3.0\nstatus: done\ndate: 2024\n' +
    'Aliases: [x]\nlist: [a, b]\nneg: -2x\nblank: " "\n---\n').fields));
  assert.deepEqual(got, [
    { label: 'rating', kind: 'number', value: '4.5' },
    { label: 'stars', kind: 'number', value: '5' },
    { label: 'v', kind: 'number', value: '3' },
    { label: 'status', kind: 'text', value: 'done' },
    { label: 'list', kind: 'text', value: 'a, b' },
    { label: 'neg', kind: 'number', value: '-2' },
    { label: 'blank', kind: 'text', value: ' ' },
  ]);
});

test('image references', () => {
  const map = { 'diagram.png': 'data:D', 'a.png': 'data:A', 'v/pics/b.png': 'data:B' };
  const lookup = (ref) => {
    const segs = ref.split(/[/\\]/);
    return map[segs[segs.length - 1].toLowerCase()] || map[ref.toLowerCase()] || null;
  };
  const cases = [
    ['![[Diagram.PNG]]', '![Diagram.PNG](data:D)'],
    ['![[diagram.png|A drawing]]', '![A drawing](data:D)'],
    ['![[missing.png|alt]]', '![[missing.png]]'],
    ['![x](pics/a.png)', '![x](data:A)'],
    ['![x](pics\\a.png)', '![x](data:A)'],
    ['![x](http://e.org/a.png) ![y](//e.org/a.png) ![z](data:image/png;base64,AA)',
      '![x](http://e.org/a.png) ![y](//e.org/a.png) ![z](data:image/png;base64,AA)'],
    ['![x](nowhere.png)', '![x](nowhere.png)'],
  ];
  for (const [body, want] of cases) assert.equal(ctx.resolveImportImages(body, lookup), want, body);
  assert.deepEqual(plain(ctx.importImageRefs('![[a.png|x]] ![b](c/d.png) ![e](https://x/y.png)')), ['a.png', 'c/d.png']);
});

test('cleaning the body', () => {
  const cases = [
    ['![[Other note]]', '_(embedded: Other note)_'],
    ['a %%one\ntwo%% b', 'a  b'],
    ['p1\r\n\r\n\r\n\r\np2\rp3', 'p1\n\np2\np3'],
    ['  \n text \n\n', 'text'],
  ];
  for (const [body, want] of cases) assert.equal(ctx.cleanImportBody(body), want, body);
});

test('folders and done texts', () => {
  for (const [p, want] of [['V/Hero.md', ''], ['V/Heroes/Hero.md', 'Heroes'], ['V/Cast/Heroes/Hero.md', 'Heroes'],
    ['Hero.md', '']]) assert.equal(ctx.importFolderOf(p), want, p);
  assert.deepEqual(plain(ctx.importDoneTexts(3, 0, 0, 0)), { title: 'Imported 3 notes', sub: '3 notes imported successfully.' });
  assert.deepEqual(plain(ctx.importDoneTexts(2, 1, 4, 5)), {
    title: 'Imported 2 notes',
    sub: '2 notes imported successfully. 1 images embedded. 4 skipped (duplicates or errors). 5 unique tags found.',
  });
});

// Stand-ins for the browser's File objects: bytes, a name and a relative path.
function file(relPath, bytes) {
  const buf = Buffer.from(bytes);
  const name = relPath.split('/').pop();
  return {
    name, webkitRelativePath: relPath, size: buf.length, reads: 0,
    arrayBuffer() { this.reads++; return Promise.resolve(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length)); },
    _dataUrl: 'data:image/png;base64,' + buf.toString('base64'),
  };
}

test('one import: skips, images read once and only when referenced, counts', async () => {
  const page = loadPage();
  page.FileReader = function () {
    this.readAsDataURL = (f) => { f.reads++; setTimeout(() => { this.result = f._dataUrl; this.onload(); }, 0); };
  };
  run(page, 'var FileReader = globalThis.FileReader;');
  page.save = () => { page.__saved = (page.__saved || 0) + 1; };
  run(page, 'mkNote("plan")');
  const pic = file('V/img/pic.png', 'PNG1');
  const unused = file('V/img/unused.png', 'PNG2');
  const files = [
    file('V/A.md', '---\ntags: [x]\n---\n![[pic.png]] and ![again](img/pic.png) #y'),
    file('V/Sub/Plan.md', 'taken by the vault note'),
    file('V/Bad.md', Buffer.from([0x61, 0xff, 0x62])),
    file('V/.md', 'no title'),
    file('V/Upper.MD', 'not a note file'),
    pic, unused,
  ];
  const big = file('V/Big.md', 'x');
  big.size = 16777217;
  files.push(big);
  const counts = plain(await page.runImport(files));
  assert.deepEqual(counts, { k: 1, m: 1, s: 4, t: 2 });
  assert.equal(pic.reads, 1);
  assert.equal(unused.reads, 0);
  const a = Object.values(page.notes).find((n) => n.title === 'A');
  assert.equal(a.body, '![pic.png](' + pic._dataUrl + ') and ![again](' + pic._dataUrl + ') #y');
  assert.deepEqual(plain(a.tags), ['x', 'y']);
  assert.equal(page.document.getElementById('import-done-sub').textContent,
    '1 notes imported successfully. 1 images embedded. 4 skipped (duplicates or errors). 2 unique tags found.');
  const log = page.document.getElementById('import-log').children.map((c) => c.textContent);
  assert.deepEqual(log, ['✓ A', '⚠ Skipped "Plan" (already exists)', '✗ Bad.md: not UTF-8 text',
    '⚠ Skipped .md (no title)', '✗ Big.md: too large to import']);
  assert.ok(page.__saved >= 1);
});
