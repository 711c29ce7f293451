'use strict';
// BibTeX: the parser against pybtex, and the import (all or nothing) with its messages.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadRenderPage } = require('./render_harness');

const ORACLE = path.join(__dirname, 'oracles', 'bibtex_read.py');

function pybtex(texts) {
  return JSON.parse(execFileSync('/usr/bin/python3', [ORACLE], { input: JSON.stringify(texts) }));
}

function ours(win, text) {
  try {
    return { entries: JSON.parse(JSON.stringify(win.parseBibTeX(text).map((e) => [e.type, e.key, e.fields]))) };
  } catch (e) {
    return { error: e.message };
  }
}

const READ_ALIKE = [
  ['nesting', '@article{k1, title = {The {DNA} of {{Deep}} things}, year = {2020}}'],
  ['quotes', '@book{k2, title = "Quoted, with {"}braces{"} and commas", publisher = "Oxford UP"}'],
  ['numbers', '@article{k3, year = 2021, volume = 12, pages = {45--67}}'],
  ['@string and #', '@string{nat = "Nature"}\n@STRING{Pre = {Pre}}\n@article{k4, journal = nat # " " # pre # {print}}'],
  ['months', '@article{k5, month = jan, note = dec # "/" # Jul}'],
  ['parentheses', '@inproceedings(k6, booktitle = {Proc. (2nd)}, title = "P")'],
  ['comments and preamble', '% a line comment\n@comment{nothing here}\n@preamble{"\\newcommand"}\n@misc{k7, title = {M}}'],
  ['multi-line value', '@article{k8,\n  title = {Spread\n     over\tthree\n  lines},\n  author = "A.\n B."\n}'],
  ['commas', '@article{k9, title = {Attention, Please}, author = {Smith, J. and Jones, A.}}'],
  ['e-mail addresses', '@misc{k10, note = {mail a@b.org}, howpublished = "x@y.com"}'],
  ['text between entries', 'Some words\n\n@article{a1, title={A}}\nmore words\n@article{a2, title={B},}\n'],
  ['no fields', '@misc{bare}\n@misc{comma,}'],
  ['letter case', '@ARTICLE{MixedKey, TITLE = {T}, Year = {1999}}'],
  ['blanks around', '@ article { sp , title = { padded } , }'],
  ['empty value', '@article{e, note = {}, title = ""}'],
  ['braces from @string and later parts', '@string{m = {The {DNA}}}\n@article{k11, title = m, booktitle = m # " of " # {{RNA}}, note = "x" # {y {z}} # "w"}'],
  ['blanks of every kind', '@article{k12, title = "two  blanks", note = {no\u00a0break}, abstract = " lead and trail ", x = "one\ttab"}'],
];

const REFUSED_ALIKE = [
  ['unclosed braces', '@article{u1, title = {never closed}'],
  ['unclosed value brace', '@article{u2, title = {open {inner}}\n@article{u3, title={x}}'],
  ['unclosed quote', '@article{u4, title = "open}'],
  ['unclosed entry', '@article{u5, title = {T},'],
  ['no key', '@article{, title = {T}}'],
  ['field without =', '@article{f1, title {T}}'],
  ['field without value', '@article{f2, title = }'],
  ['junk after value', '@article{j1, title = {T} junk}'],
  ['undefined name', '@article{d1, journal = nature}'],
  ['bad number', '@article{d2, year = 12x}'],
  ['@ in text', 'mail me at someone@example.org\n@article{m1, title={T}}'],
  ['@ run at the end', '@article{r0, title={T}}\n@@@@'],
  ['lone @ at end', '@article{z1, title={T}}\n@'],
  ['brace in quotes', '@article{q1, title = "a}b"}'],
];

test('files read alike by pybtex and the parser', () => {
  const win = loadRenderPage();
  const want = pybtex(READ_ALIKE.map((c) => c[1]));
  READ_ALIKE.forEach(([name, text], i) => {
    assert.ok(want[i].entries, name + ': pybtex refused: ' + want[i].error);
    assert.deepEqual(ours(win, text), want[i], name);
  });
});

test('every malformed kind is refused by both, with the line where the entry starts', () => {
  const win = loadRenderPage();
  const want = pybtex(REFUSED_ALIKE.map((c) => c[1]));
  REFUSED_ALIKE.forEach(([name, text], i) => {
    assert.ok(want[i].error, name + ': pybtex read it');
    const got = ours(win, text);
    assert.ok(got.error, name + ': read as ' + JSON.stringify(got.entries));
    assert.match(got.error, /^line \d+: /, name);
  });
  assert.match(ours(win, '\n\n@article{ok, title={T}}\n\n@article{bad, title={T}').error, /^line 5: /);
  assert.match(ours(win, 'x\n@article{bad,\n title = {T}\n junk }').error, /^line 2: /);
});

test('where the reading rules differ from pybtex on purpose', () => {
  const win = loadRenderPage();
  // A later field of the same name wins (pybtex refuses the file).
  assert.deepEqual(ours(win, '@article{a, title={One}, TITLE={Two}}').entries, [['article', 'a', { title: 'Two' }]]);
  // A comment's braces are skipped whole, an "@" in them included.
  assert.deepEqual(ours(win, '@comment{write to x@y.org}\n@misc{b}').entries, [['misc', 'b', {}]]);
  // An entry type is a word: pybtex takes "@@@article" for a type.
  assert.match(ours(win, '@@@@article{r1, title={T}}').error, /^line 1: an entry type must follow "@"/);
  // A key may repeat: each entry is a note of its own.
  assert.equal(ours(win, '@misc{c, title={1}}@misc{c, title={2}}').entries.length, 2);
});

test('adversarial files are refused quickly: unclosed openers and runs of "@"', () => {
  const win = loadRenderPage();
  for (const text of ['@article{x, title = {' + '{'.repeat(200000), '@'.repeat(200000), '@a{k, t="' + '{'.repeat(100000)]) {
    assert.ok(ours(win, text).error);
  }
});

function importPage() {
  const win = loadRenderPage();
  const shown = [];
  win.save = () => { shown.push('save'); };
  win.redraw = () => {};
  win.showConfirm = (msg, label, color) => shown.push([msg, label, color]);
  return { win, shown };
}

test('an import makes one reference note per entry, skipping keys that name a note', () => {
  const { win, shown } = importPage();
  win.mkNote('SMITH2020', 'note');
  const count = win.importBibTeX(
    '@article{smith2020, title={Skipped}}\n' +
    '@article{doe21, author = {Doe, J. and Roe, R.}, title = {Deep {Things}}, journal = {Nature}, year = 2021,' +
    ' doi = {10.1/x}, url = {https://e.org/a}}\n' +
    '@book{nokey, publisher = {Oxford UP}}');
  assert.equal(count, 2);
  const made = Object.values(win.notes).filter((n) => n.type === 'reference');
  assert.deepEqual(made.map((n) => n.title), ['Deep Things', 'nokey']);
  const [doe, book] = made;
  assert.deepEqual(JSON.parse(JSON.stringify(doe.fields.map((f) => [f.label, f.value]))), [
    ['Citation key', 'doe21'], ['Authors', 'Doe, J. and Roe, R.'], ['Year', '2021'], ['Journal / Publisher', 'Nature'],
    ['DOI', '10.1/x'], ['URL', 'https://e.org/a'], ['Type', 'article']]);
  assert.deepEqual([...doe.tags], ['reference', 'article']);
  assert.equal(doe.body, '# Deep Things\n\n**Authors:** Doe, J. and Roe, R.\n**Year:** 2021\n**Source:** Nature\n' +
    '**DOI:** 10.1/x\n**URL:** https://e.org/a\n\n## Notes\n\n');
  assert.equal(book.body, '# nokey\n\n**Authors:** \n**Year:** \n**Source:** Oxford UP\n\n## Notes\n\n');
  assert.deepEqual(shown.at(-1), ['Imported 2 references from BibTeX.', 'Great', '#6aba6a']);
  const log = JSON.parse(win.localStorage.getItem(win.ACTIVITY_KEY));
  assert.equal(log[0].action, 'imported 2 references from BibTeX');
  // The same file again: the titled entries come again (their titles are not their keys).
  win.importBibTeX('@article{doe21, title = {Deep Things}}');
  assert.deepEqual(shown.at(-1), ['Imported 1 reference from BibTeX.', 'Great', '#6aba6a']);
  // Keys are compared with the titles there were before the import, not those it makes.
  assert.equal(win.importBibTeX('@misc{first, title = {Later}}\n@misc{later, title = {Other}}'), 2);
});

test('a malformed or empty file makes nothing and says why', () => {
  const cases = [
    ['@article{good, title={Fine}}\n\n@article{bad, title={open}',
      'Could not import this BibTeX file: line 3: the entry "bad" is not closed. Nothing was imported.'],
    ['@article{good, title={Fine}}\n@article{bad, title={open', 'Could not import this BibTeX file: line 2: unclosed braces. Nothing was imported.'],
    ['@article{good, title={Fine}}\n@article{bad, title = nature}',
      'Could not import this BibTeX file: line 2: undefined name "nature". Nothing was imported.'],
    ['just text', 'No BibTeX entries found in this file.'],
    ['', 'No BibTeX entries found in this file.'],
  ];
  for (const [text, message] of cases) {
    const { win, shown } = importPage();
    const before = Object.keys(win.notes).length;
    assert.equal(win.importBibTeX(text), 0);
    assert.deepEqual(shown, [[message, 'OK', '#888']], text);
    assert.equal(Object.keys(win.notes).length, before);
    assert.equal(win.localStorage.getItem(win.ACTIVITY_KEY), null);
  }
});

test('the file is read as UTF-8, strictly, without its BOM', async () => {
  const { win, shown } = importPage();
  win.TextDecoder = win.TextDecoder || TextDecoder;  // jsdom has none; the browser's is the same API
  const file = (bytes) => ({ arrayBuffer: () => Promise.resolve(Uint8Array.from(bytes).buffer) });
  const utf8 = [...Buffer.from('\ufeff@misc{k, title={Caf\u00e9}}')];
  const text = await win.readBibFile(file(utf8));
  assert.equal(text, '@misc{k, title={Caf\u00e9}}');
  assert.equal(await win.readBibFile(file([0x40, 0x6d, 0xe9, 0x7b])), null);
  assert.equal(await win.readBibFile({ arrayBuffer: () => Promise.reject(new Error('gone')) }), null);
  assert.deepEqual(shown, [
    ['Could not import this BibTeX file: the file is not UTF-8 text. Nothing was imported.', 'OK', '#888'],
    ['Could not import this BibTeX file: the file could not be read. Nothing was imported.', 'OK', '#888'],
  ]);
});

const BIBLATEX_LIKE = require('node:fs').readFileSync(path.join(__dirname, 'fixtures', 'biblatex_like.bib'), 'utf8');

test('a biblatex-shaped file imports whole: every key, title and year as pybtex reads it', () => {
  const [want] = pybtex([BIBLATEX_LIKE]);
  assert.ok(want.entries, 'pybtex refused the fixture: ' + want.error);
  assert.equal(want.entries.length, 92);
  const { win, shown } = importPage();
  assert.equal(win.importBibTeX(BIBLATEX_LIKE), 92);
  assert.deepEqual(shown.at(-1), ['Imported 92 references from BibTeX.', 'Great', '#6aba6a']);
  const field = (n, label) => (n.fields.find((f) => f.label === label) || { value: '' }).value;
  const made = Object.values(win.notes).filter((n) => n.type === 'reference')
    .map((n) => [field(n, 'Citation key'), n.title, field(n, 'Year')]);
  // pybtex keeps biblatex's date as it is; the note's year is its leading four digits.
  const expected = want.entries.map(([, key, f]) => [key, f.title || key, f.year || (/^\d{4}/.exec(f.date || '') || [''])[0]]);
  assert.deepEqual(made, expected);
  const yearless = expected.filter((e) => e[2] === '').map((e) => e[0]);
  assert.deepEqual(yearless, want.entries.filter(([, , f]) => !f.year && !f.date).map((e) => e[1]));
  assert.ok(want.entries.filter(([, , f]) => !f.year).length > 70, 'most entries carry a date, not a year');
});

test('the year comes from the year field, else from the date', () => {
  const cases = [
    ['date = {2004-05}', '2004'],
    ['date = {1988/1992}', '1988'],
    ['date = "2001-03-14"', '2001'],
    ['year = {1999}, date = {2004-05}', '1999'],
    ['year = {}, date = {2004}', '2004'],
    ['date = {circa 1900}', ''],
    ['date = {95-05}', ''],
    ['note = {none}', ''],
  ];
  for (const [fields, year] of cases) {
    const { win } = importPage();
    win.importBibTeX('@book{k, title = {T}, ' + fields + '}');
    const n = Object.values(win.notes).find((x) => x.type === 'reference');
    const got = (n.fields.find((f) => f.label === 'Year') || { value: '' }).value;
    assert.equal(got, year, fields);
    assert.ok(n.body.includes('\n**Year:** ' + year + '\n'), fields);
  }
});

test('a macro chain that doubles past 1 MiB is refused with a message, and any other failure is told', () => {
  let chain = '@string{m0 = "xxxxxxxxxxxxxxxx"}\n';
  for (let i = 1; i <= 30; i++) chain += '@string{m' + i + ' = m' + (i - 1) + ' # m' + (i - 1) + '}\n';
  const { win, shown } = importPage();
  assert.equal(win.importBibTeX(chain + '@misc{k, title = m30}'), 0);
  assert.equal(shown.length, 1);
  assert.match(shown[0][0], /^Could not import this BibTeX file: line 18: "m17" is longer than 1 MiB\. Nothing was imported\.$/);
  assert.equal(Object.values(win.notes).filter((n) => n.type === 'reference').length, 0);
  // Up to the cap a value is read whole.
  const big = 'y'.repeat(1024 * 1024);
  assert.equal(win.parseBibTeX('@misc{b, note = {' + big + '}}')[0].fields.note.length, big.length);
  assert.match(ours(win, '@misc{b, note = {' + big + 'y}}').error, /^line 1: the field "note" is longer than 1 MiB$/);
  // A failure of another kind than a malformed file is told the same way, and makes nothing.
  win.parseBibTeX = () => { throw new RangeError('Invalid string length'); };
  shown.length = 0;
  assert.equal(win.importBibTeX('@misc{k, title = {T}}'), 0);
  assert.deepEqual(shown, [['Could not import this BibTeX file: Invalid string length. Nothing was imported.', 'OK', '#888']]);
});

test('a file chosen in the chooser whose import fails says so', async () => {
  const { win, shown } = importPage();
  win.TextDecoder = win.TextDecoder || TextDecoder;
  const doc = win.document;
  for (const [tag, id] of [['button', 'import-bib'], ['input', 'bib-file']]) {
    const e = doc.createElement(tag);
    e.id = id;
    doc.body.appendChild(e);
  }
  win.initBibImport();
  win.importBibTeX = () => { throw new TypeError('boom'); };
  const input = doc.getElementById('bib-file');
  const file = { arrayBuffer: () => Promise.resolve(Buffer.from('@misc{k}')) };
  Object.defineProperty(input, 'files', { value: [file] });
  input.dispatchEvent(new win.Event('change'));
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(shown, [['Could not import this BibTeX file: boom. Nothing was imported.', 'OK', '#888']]);
});
