'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain, run } = require('./harness.js');

const T1 = Date.UTC(2024, 4, 1, 9, 30, 12, 345); // 2024-05-01T09:30:12.345Z
const T2 = Date.UTC(2024, 5, 2, 10, 0, 0, 5);    // 2024-06-02T10:00:00.005Z

function baseNote(over = {}) {
  return Object.assign({
    id: 'lx1abc', title: 'Plan', body: 'Body\nend', tags: ['a', 'b c'], type: 'character',
    tplId: null, fields: [{ label: 'Role', kind: 'text', value: 'x' }], images: [], audios: [], rels: [],
    folder: 'Work', status: 'draft', comments: [], wordTarget: 500, pdfData: null,
    createdAt: T1, updatedAt: T2,
  }, over);
}

const APP_EMPTY = '{"tplId":null,"fields":[{"label":"Role","kind":"text","value":"x"}],"images":[],"audios":[],' +
  '"rels":[],"comments":[],"pdfData":null,"versions":[]}';

test('writer: exact canonical text', async (t) => {
  const ctx = loadPage();
  const cases = [
    {
      name: 'live note, missing versions written as [], no line end after the body',
      note: baseNote(),
      text: '---\nid: lx1abc\ntype: character\ntags: ["a","b c"]\nstatus: "draft"\nwordTarget: 500\n' +
        'created: 2024-05-01T09:30:12.345Z\nupdated: 2024-06-02T10:00:00.005Z\ntovalmere: |\n  ' + APP_EMPTY +
        '\n---\nBody\nend',
    },
    {
      name: 'note in the trash: trash lines after updated, folder as JSON',
      note: baseNote({ trashedAt: T1, folder: 'Projects/2024', tags: [], status: '', wordTarget: 0, body: '' }),
      text: '---\nid: lx1abc\ntype: character\ntags: []\nstatus: ""\nwordTarget: 0\n' +
        'created: 2024-05-01T09:30:12.345Z\nupdated: 2024-06-02T10:00:00.005Z\n' +
        'trashedAt: 2024-05-01T09:30:12.345Z\noriginalFolder: "Projects/2024"\ntovalmere: |\n  ' + APP_EMPTY +
        '\n---\n',
    },
    {
      name: 'a body that begins with a line feed gets one more',
      note: baseNote({ body: '\nafter a blank line' }),
      text: /\n---\n\n\nafter a blank line$/,
    },
    {
      name: 'missing type is note; tags that are not a list are none; non-string tags dropped',
      note: baseNote({ type: undefined, tags: 'a,b' }),
      text: /^---\nid: lx1abc\ntype: note\ntags: \[\]\n/,
    },
    {
      name: 'unknown front-matter lines go after updated and the trash lines, before the data',
      note: baseNote({ trashedAt: T1, extraFrontMatter: ['aliases:', '  - P', '# kept', 'id: not-written'] }),
      text: /\noriginalFolder: "Work"\naliases:\n  - P\n# kept\ntovalmere: \|\n/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const out = ctx.noteToMarkdown(c.note);
      if (c.text instanceof RegExp) assert.match(out, c.text);
      else assert.equal(out, c.text);
    });
  }
});

test('writer: application data members, in order, with filed attachments by reference', () => {
  const ctx = loadPage();
  const note = baseNote({
    tplId: 'meeting',
    images: [
      { id: 'k1', file: 'attachments/k1.png', dataUrl: 'data:image/png;base64,AAAA', name: 'a.png' },
      { id: 'k2', dataUrl: 'data:image/png;base64,BBBB' },
      { id: 'k3', file: '', dataUrl: 'data:image/png;base64,CCCC' },
    ],
    audios: [{ id: 'a1', file: 'attachments/a1.webm', dataUrl: 'data:audio/webm;base64,DDDD' }],
    pdfData: { name: 'x.pdf', dataUrl: 'data:application/pdf;base64,EEEE', annotations: [] },
    versions: [{ id: 'v1', body: 'old\nbody', title: 'Plan', ts: T1, words: 2, label: '' }],
  });
  const text = ctx.noteToMarkdown(note);
  const lines = text.split('\n');
  const i = lines.indexOf('tovalmere: |');
  assert.ok(lines[i + 1].startsWith('  {'), 'the data is one indented line');
  assert.equal(lines[i + 2], '---');
  const data = JSON.parse(lines[i + 1].slice(2));
  assert.deepEqual(Object.keys(data), ['tplId', 'fields', 'images', 'audios', 'rels', 'comments', 'pdfData', 'versions']);
  assert.equal(data.tplId, 'meeting');
  assert.deepEqual(data.images[0], { id: 'k1', file: 'attachments/k1.png', name: 'a.png' });
  assert.equal(data.images[1].dataUrl, 'data:image/png;base64,BBBB');
  assert.equal(data.images[2].dataUrl, 'data:image/png;base64,CCCC', 'an empty file is no file');
  assert.deepEqual(data.audios[0], { id: 'a1', file: 'attachments/a1.webm' });
  assert.equal(data.pdfData.dataUrl, 'data:application/pdf;base64,EEEE');
  assert.equal(data.versions[0].body, 'old\nbody');
  // The record itself still holds its data URLs.
  assert.equal(note.images[0].dataUrl, 'data:image/png;base64,AAAA');
});

test('writer: id and type raw unless the raw text would read back differently', async (t) => {
  const ctx = loadPage();
  const cases = [
    ['lx1abc', 'lx1abc'], ['20240101', '20240101'], ['true', 'true'], ['12', '12'], ['k: |', 'k: |'],
    ['mcp1f3a-7c', 'mcp1f3a-7c'], ['a "b" c', 'a "b" c'], ['[a', '[a'], ['"x', '"x'], ['a\u2028b', 'a\u2028b'],
    ['😀', '😀'],
    ['', '""'], [' x', '" x"'], ['x ', '"x "'], ['\tx', '"\\tx"'], ['a\nb', '"a\\nb"'], ['a\r\nb', '"a\\r\\nb"'],
    ['"x"', '"\\"x\\""'], ['[a]', '"[a]"'], ['|', '"|"'], ['a\u0085b', '"a\\u0085b"'], ['a\u0000b', '"a\\u0000b"'],
    ['\u2028x', '"\\u2028x"'],
  ];
  for (const [value, written] of cases) {
    await t.test(JSON.stringify(value), () => {
      const text = ctx.noteToMarkdown(baseNote({ id: value, type: value }));
      const lines = text.split('\n');
      assert.equal(lines[1], 'id: ' + written);
      assert.equal(lines[2], 'type: ' + written);
      const back = ctx.markdownToNote(text, 'Plan.md');
      if (value !== '') assert.equal(back.id, value);
      assert.equal(back.type, value);
    });
  }
});

test('writer: a missing or invalid time is written as now and kept on the note', () => {
  const ctx = loadPage();
  for (const bad of [undefined, null, NaN, 'yesterday', 8.64e15 + 1, Infinity]) {
    const note = baseNote({ createdAt: bad, updatedAt: bad, trashedAt: bad === null ? 'x' : bad });
    if (bad === undefined) delete note.trashedAt;
    const before = Date.now();
    const text = ctx.noteToMarkdown(note);
    const after = Date.now();
    assert.ok(note.createdAt >= before && note.createdAt <= after, String(bad));
    assert.equal(note.updatedAt, note.createdAt);
    assert.ok(text.includes('\ncreated: ' + new Date(note.createdAt).toISOString() + '\n'));
    const back = ctx.markdownToNote(text, 'Work/Plan.md');
    assert.equal(back.createdAt, note.createdAt);
    assert.equal(back.updatedAt, note.updatedAt);
    if (note.trashedAt !== undefined) assert.equal(back.trashedAt, note.trashedAt);
  }
});

test('writer: never throws on records it cannot fully encode', () => {
  const ctx = loadPage();
  const cyclic = { id: 'c1' };
  cyclic.self = cyclic;
  const note = baseNote({ fields: [cyclic], comments: [{ id: 'm1', body: 'kept', ts: T1, author: '' }],
    wordTarget: 1e23, id: 42, tags: ['ok', 3, null], status: 7 });
  const text = ctx.noteToMarkdown(note);
  const back = ctx.markdownToNote(text, 'Plan.md');
  assert.deepEqual(plain(back.fields), []);
  assert.deepEqual(plain(back.comments), note.comments);
  assert.equal(back.wordTarget, 1e23);
  assert.equal(back.id, '42');
  assert.deepEqual(plain(back.tags), ['ok']);
  assert.equal(back.status, '');
});

function readCases(now) {
  return [
    {
      name: 'a closing line of five dashes: what follows its first three starts the body',
      text: '---\nid: n1\n-----\nbody line', expect: { id: 'n1', body: '--\nbody line' },
    },
    {
      name: 'two --- lines in a row: no front matter',
      text: '---\n---\nbody line', expect: { body: '---\n---\nbody line', type: 'note' },
    },
    {
      name: 'an empty block between --- lines with a blank line',
      text: '---\n\n---\nbody', expect: { body: 'body', type: 'note' },
    },
    {
      name: 'a byte-order mark before the first --- : no front matter',
      text: '\ufeff---\nid: n1\n---\nx', expect: { body: '\ufeff---\nid: n1\n---\nx' },
    },
    {
      name: 'a blank line before the first --- : no front matter',
      text: '\n---\nid: n1\n---\nx', expect: { body: '---\nid: n1\n---\nx' },
    },
    {
      name: 'no closing line: the whole text is the body',
      text: '---\nid: n1\ntype: lore', expect: { body: '---\nid: n1\ntype: lore', type: 'note' },
    },
    {
      name: 'carriage-return line ends',
      text: '---\r\nid: n1\r\ntype: lore\r\ntags: ["a"]\r\n---\r\nline one\r\nline two',
      expect: { id: 'n1', type: 'lore', tags: ['a'], body: 'line one\r\nline two' },
    },
    {
      name: 'tags: a JSON array of two strings, bare words, numbers, a YAML list',
      text: '---\ntags: ["x","y z"]\n---\n', expect: { tags: ['x', 'y z'] },
    },
    { name: 'tags in brackets without quotes', text: '---\ntags: [x, y]\n---\n', expect: { tags: ['x', 'y'] } },
    { name: 'tags that are numbers', text: '---\ntags: [1, 2]\n---\n', expect: { tags: [] } },
    { name: 'tags as a YAML list', text: '---\ntags:\n  - x\n  - y\n---\n', expect: { tags: ['x', 'y'], extraFrontMatter: undefined } },
    { name: 'tags as one string', text: '---\ntags: "x"\n---\n', expect: { tags: [] } },
    { name: 'an id of digits stays text', text: '---\nid: 20240101\n---\n', expect: { id: '20240101' } },
    { name: 'an id in JSON quotes is decoded', text: '---\nid: "a \\"q\\" b"\n---\n', expect: { id: 'a "q" b' } },
    { name: 'an id of true stays text', text: '---\nid: true\n---\n', expect: { id: 'true' } },
    { name: 'a later key line wins', text: '---\ntype: lore\ntype: event\n---\n', expect: { type: 'event' } },
    { name: 'type and status that decode to other things stay text',
      text: '---\ntype: true\nstatus: 12\n---\n', expect: { type: 'true', status: '12' } },
    { name: 'type, status and folder that look like numbers keep their text',
      text: '---\ntype: 007\nstatus: 1.50\noriginalFolder: 2024\n---\n', expect: { type: '007', status: '1.50', folder: '2024' } },
    { name: 'status without quotes', text: '---\nstatus: review\n---\n', expect: { status: 'review' } },
    { name: 'an empty type is kept', text: '---\ntype: ""\n---\n', expect: { type: '' } },
    { name: 'wordTarget that is not a number', text: '---\nwordTarget: lots\n---\n', expect: { wordTarget: 0 } },
    { name: 'wordTarget with a fraction', text: '---\nwordTarget: 1.50\n---\n', expect: { wordTarget: 1.5 } },
    {
      name: 'times with .000Z, a bare date, and one that is not a date',
      text: '---\ncreated: 2024-01-02T03:04:05.000Z\nupdated: yesterday\n---\n',
      expect: { createdAt: Date.UTC(2024, 0, 2, 3, 4, 5), updatedAt: now },
    },
    {
      name: 'a body that begins with a blank line loses one line feed',
      text: '---\nid: n1\n---\n\n\ntext', expect: { body: '\ntext' },
    },
    {
      name: 'the data in a block of several lines',
      text: '---\ntovalmere: |\n  {"tplId": "daily",\n   "rels": [{"id":"r1","toId":"n2","kind":"ally"}]}\n---\n',
      expect: { tplId: 'daily', rels: [{ id: 'r1', toId: 'n2', kind: 'ally' }] },
    },
    {
      name: 'data of the wrong shapes never breaks the note',
      text: '---\ntovalmere: |\n  {"tplId":5,"rels":{},"fields":[1,null,"x",{"label":"L"}],"images":"no",' +
        '"pdfData":[1],"versions":{"a":1},"comments":[[]]}\n---\n',
      expect: { tplId: null, rels: [], fields: [{ label: 'L' }], images: [], pdfData: null, versions: [], comments: [] },
    },
    {
      name: 'data that is not JSON gives empty lists',
      text: '---\ntovalmere: |\n  {not json\n---\n',
      expect: { tplId: null, fields: [], images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] },
    },
    {
      name: 'data that is an array is no data', text: '---\ntovalmere: [1]\n---\n', expect: { fields: [], tplId: null },
    },
    {
      name: 'the MCP server\'s new-note form',
      text: '---\nid: mcp17d1f2a3b4c5d6e7f-1a2b\ntype: note\ntags: ["idea"]\nstatus: ""\nwordTarget: 0\n' +
        'created: 2024-03-04T05:06:07.000Z\nupdated: 2024-03-04T05:06:07.000Z\ntovalmere: |\n  {}\n---\nHello',
      expect: { id: 'mcp17d1f2a3b4c5d6e7f-1a2b', tags: ['idea'], createdAt: Date.UTC(2024, 2, 4, 5, 6, 7),
        fields: [], rels: [], pdfData: null, versions: [], body: 'Hello' },
    },
    {
      name: 'the MCP server\'s new-note form with the title its file name cannot hold',
      path: 'Tides_ spring_.md',
      text: '---\nid: mcp17d1f2a3b4c5d6e7f-1a2b\ntitle: "Tides: spring?"\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\n' +
        'created: 2024-03-04T05:06:07.000Z\nupdated: 2024-03-04T05:06:07.000Z\ntovalmere: |\n  {}\n---\nHello',
      expect: { title: 'Tides: spring?', extraFrontMatter: undefined, frontMatterOrder: undefined, body: 'Hello' },
    },
    {
      name: 'the sync engine\'s trash lines after the data line',
      path: '.trash/Plan.md',
      text: '---\nid: s1\ntovalmere: |\n  {}\ntrashedAt: 2024-03-04T05:06:07.000Z\noriginalFolder: "Projects/2024"\n---\nx',
      expect: { id: 's1', trashedAt: Date.UTC(2024, 2, 4, 5, 6, 7), folder: 'Projects/2024', title: 'Plan' },
    },
    {
      name: 'a file put into the trash by hand', path: '.trash/Old.md',
      text: '---\nid: s2\n---\nx', expect: { folder: '.trash', trashedAt: undefined },
    },
    { name: 'a file without front matter', path: 'a/b/Loose.MD', text: 'just text',
      expect: { title: 'Loose', folder: 'a/b', body: 'just text', type: 'note', tags: [], status: '', wordTarget: 0 } },
    { name: 'the title keeps an ending other than .md', path: 'x.md.txt', text: '', expect: { title: 'x.md.txt' } },
    {
      name: 'key lines with no space after the colon, tabs about the opener, quoted values with and without escapes',
      text: '---\nid:n7\nstatus: "a\\tb"\ntype: "plain"\ntovalmere:\t|\t\n  {"tplId":"t"}\n---\n',
      expect: { id: 'n7', status: 'a\tb', type: 'plain', tplId: 't', extraFrontMatter: undefined },
    },
    {
      name: 'a key of other letters is no key: its line and the indented one under it are kept',
      text: '---\nid: n8\nn\u00f6tig: ja\n\tmehr\ntype: lore\n\tdropped\n---\n',
      expect: { id: 'n8', type: 'lore', extraFrontMatter: ['n\u00f6tig: ja', '\tmehr'] },
    },
    {
      name: 'an opener followed by other text is a plain value',
      text: '---\nid: n9\nstatus: | x\ntype: |\n  lore\n---\n',
      expect: { id: 'n9', status: '| x', type: 'lore' },
    },
  ];
}

test('reader: tolerances', async (t) => {
  const ctx = loadPage();
  const PageDate = run(ctx, 'Date');
  const realNow = PageDate.now;
  const NOW = Date.UTC(2030, 0, 1);
  PageDate.now = () => NOW;
  try {
    for (const c of readCases(NOW)) {
      await t.test(c.name, () => {
        const n = plain(ctx.markdownToNote(c.text, c.path || 'Notes/Plan.md'));
        for (const [k, v] of Object.entries(c.expect)) assert.deepEqual(n[k], v, k);
        assert.equal(typeof n.id, 'string');
        assert.ok(n.id !== '');
      });
    }
  } finally {
    PageDate.now = realNow;
  }
});

// Times as other tools write them: milliseconds since 1970 as a bare number, ISO text with an
// offset, a bare date; anything else as before (a date where Date.parse reads one, else now).
test('reader: created and updated as other tools write them', async (t) => {
  const ctx = loadPage();
  const PageDate = run(ctx, 'Date');
  const realNow = PageDate.now;
  const NOW = Date.UTC(2030, 0, 1);
  PageDate.now = () => NOW;
  const cases = [
    ['milliseconds', '1616983302480', Date.UTC(2021, 2, 29, 2, 1, 42, 480)],
    ['other milliseconds', '1636510026672', Date.UTC(2021, 10, 10, 2, 7, 6, 672)],
    ['zero', '0', 0],
    ['before 1970', '-86400000', Date.UTC(1969, 11, 31)],
    ['a fraction of a millisecond is cut off', '1616983302480.75', Date.UTC(2021, 2, 29, 2, 1, 42, 480)],
    ['beyond the dates a Date holds', '8640000000000001', NOW],
    ['ISO with an offset', '2021-03-29T10:00:00+02:00', Date.UTC(2021, 2, 29, 8)],
    ['ISO in UTC with milliseconds', '2021-03-29T02:01:42.480Z', Date.UTC(2021, 2, 29, 2, 1, 42, 480)],
    ['a bare date', '2021-03-29', Date.UTC(2021, 2, 29)],
    ['a date in JSON quotes', '"2021-03-29"', Date.UTC(2021, 2, 29)],
    ['digits in JSON quotes are text, not milliseconds', '"1616983302480"', NOW],
    ['not a date', 'yesterday', NOW],
    ['empty', '', NOW],
    ['true', 'true', NOW],
  ];
  try {
    for (const [name, raw, want] of cases) {
      await t.test(name, () => {
        const n = ctx.markdownToNote('---\nid: n1\ncreated: ' + raw + '\nupdated: ' + raw + '\ntrashedAt: ' + raw + '\n---\nx', '.trash/A.md');
        assert.equal(n.createdAt, want, 'created');
        assert.equal(n.updatedAt, want, 'updated');
        assert.equal(n.trashedAt, want === NOW ? undefined : want, 'trashedAt');
      });
    }
    await t.test('written back as the same instant, each in the form it was read in', () => {
      const cases = [
        ['both milliseconds', 'created: 1616983302480\nupdated: 1636510026672', '\ncreated: 1616983302480\nupdated: 1636510026672\n'],
        ['a fraction is cut', 'created: 1616983302480.75\nupdated: 1636510026672', '\ncreated: 1616983302480\nupdated: 1636510026672\n'],
        ['milliseconds and ISO', 'created: 1616983302480\nupdated: 2021-11-10T02:07:06.672Z', '\ncreated: 1616983302480\nupdated: 2021-11-10T02:07:06.672Z\n'],
        ['ISO with an offset is ISO', 'created: 2021-03-29T10:00:00+02:00\nupdated: 1636510026672', '\ncreated: 2021-03-29T08:00:00.000Z\nupdated: 1636510026672\n'],
        ['digits in quotes are no time: now, as ISO', 'created: "1616983302480"\nupdated: 1636510026672', '\ncreated: 2030-01-01T00:00:00.000Z\nupdated: 1636510026672\n'],
        ['missing: now, as ISO', 'updated: 1636510026672', '\ncreated: 2030-01-01T00:00:00.000Z\nupdated: 1636510026672\n'],
      ];
      for (const [name, lines, want] of cases) {
        const n = ctx.markdownToNote('---\nid: n1\n' + lines + '\n---\nx', 'A.md');
        assert.ok(ctx.noteToMarkdown(n).includes(want), name + ': ' + ctx.noteToMarkdown(n));
        // An edit moves the time on in the same form, for as long as the note lives.
        n.updatedAt = Date.UTC(2031, 0, 1);
        const again = ctx.markdownToNote(ctx.noteToMarkdown(n), 'A.md');
        again.updatedAt = Date.UTC(2032, 0, 1);
        const t2 = ctx.noteToMarkdown(again);
        assert.ok(t2.includes(lines.includes('updated: 1636510026672') ? '\nupdated: ' + Date.UTC(2032, 0, 1) + '\n' : '\nupdated: 2032-01-01T00:00:00.000Z\n'), name + ': ' + t2);
      }
      // A note the program made writes ISO.
      assert.match(ctx.noteToMarkdown({ id: 'x', title: 'A', body: '', createdAt: 0, updatedAt: 5 }), /\ncreated: 1970-01-01T00:00:00\.000Z\nupdated: 1970-01-01T00:00:00\.005Z\n/);
    });
  } finally {
    PageDate.now = realNow;
  }
});

test('reader: a file without an id gets a new one each read', () => {
  const ctx = loadPage();
  const a = ctx.markdownToNote('---\ntype: lore\n---\nx', 'A.md');
  const b = ctx.markdownToNote('---\nid:\n---\nx', 'A.md');
  assert.match(a.id, /^[0-9a-z]{9,}$/);
  assert.match(b.id, /^[0-9a-z]{9,}$/);
  assert.notEqual(a.id, b.id);
});

test('reader: unknown front-matter lines are kept with their indented lines, in order', () => {
  const ctx = loadPage();
  const text = '---\nid: n1\naliases:\n  - One\n\n  - Two\ntitle: Shown\n\ntags:\n  - t\n' +
    'notes: |\n  line a\n\n  line b\n# comment\n  continued\n- stray\ntovalmere: |\n  {}\n---\nbody';
  const n = ctx.markdownToNote(text, 'Plan.md');
  assert.deepEqual(plain(n.extraFrontMatter),
    ['aliases:', '  - One', '', '  - Two', 'title: Shown', 'notes: |', '  line a', '', '  line b',
      '# comment', '  continued', '- stray']);
  const again = ctx.noteToMarkdown(n);
  // Every line where the file had it; the program's keys the file lacked after the one before
  // them in the program's order (type after id; status to updated after tags).
  assert.match(again, /^---\nid: n1\ntype: note\naliases:\n  - One\n\n  - Two\ntitle: Shown\ntags: \["t"\]\nstatus: ""\nwordTarget: 0\n/);
  assert.match(again, /\nupdated: [^\n]+\nnotes: \|\n  line a\n\n  line b\n# comment\n  continued\n- stray\ntovalmere: \|\n/);
  const fields = (x) => { const p = plain(x); delete p.frontMatterOrder; return p; };
  assert.deepEqual(fields(ctx.markdownToNote(again, 'Plan.md')), fields(n));
  assert.equal(ctx.noteToMarkdown(ctx.markdownToNote(again, 'Plan.md')), again);
});

test('paths: safe names, folders and collision suffixes by id order', async (t) => {
  const ctx = loadPage();
  const pass = (list) => {
    const live = {}, trash = {};
    for (const n of list) (n.trashedAt ? trash : live)[n.id] = n;
    return Object.fromEntries(ctx.assignNotePaths(live, trash));
  };
  const cases = [
    { name: 'unsafe characters and a climbing folder', notes: [{ id: 'a', title: 'A/B: C?', folder: 'x/../y' }],
      paths: { a: 'x/y/A_B_ C_.md' } },
    { name: 'empty titles: the smaller id keeps the plain name',
      notes: [{ id: 'n2', title: '', folder: '' }, { id: 'n1', title: '', folder: '' }, { id: 'n3', title: '   ', folder: '' }],
      paths: { n1: 'Untitled.md', n2: 'Untitled (2).md', n3: 'Untitled (3).md' } },
    { name: 'letter case: Plan and plan never share a file',
      notes: [{ id: 'p2', title: 'Plan', folder: 'W' }, { id: 'p1', title: 'plan', folder: 'W' }],
      paths: { p1: 'W/plan.md', p2: 'W/Plan (2).md' } },
    { name: 'ids compared by character codes: B1 before a1',
      notes: [{ id: 'a1', title: 'Same', folder: '' }, { id: 'B1', title: 'Same', folder: '' }],
      paths: { B1: 'Same.md', a1: 'Same (2).md' } },
    { name: 'case folding beyond ASCII', notes: [{ id: '1', title: 'Ärger' }, { id: '2', title: 'äRGER' }],
      paths: { 1: 'Ärger.md', 2: 'äRGER (2).md' } },
    { name: 'same names in different folders do not collide',
      notes: [{ id: '1', title: 'X', folder: 'a' }, { id: '2', title: 'X', folder: 'b' }, { id: '3', title: 'X' }],
      paths: { 1: 'a/X.md', 2: 'b/X.md', 3: 'X.md' } },
    { name: 'a leading dot, dot-only names, control characters',
      notes: [{ id: '1', title: '.hidden' }, { id: '2', title: '..', folder: './../.git/ok/' },
        { id: '3', title: 'tab\there\u0007\u0085', folder: 'a\u0001b' }],
      paths: { 1: 'hidden.md', 2: 'git/ok/Untitled.md', 3: 'a_b/tab_here__.md' } },
    { name: 'a folder named attachments is never skipped by the note walk',
      notes: [{ id: '1', title: 'Pic notes', folder: 'attachments' }, { id: '2', title: 'x', folder: 'p/attachments/q' },
        { id: '3', title: 'y', folder: 'Attachments' }],
      paths: { 1: 'attachments_/Pic notes.md', 2: 'p/attachments_/q/x.md', 3: 'Attachments/y.md' } },
    { name: 'trash: its own map, directly in .trash whatever the folder',
      notes: [{ id: 't2', title: 'Plan', folder: 'Projects/2024', trashedAt: 1 }, { id: 't1', title: 'plan', folder: 'Z', trashedAt: 1 },
        { id: 'l1', title: 'Plan', folder: '' }],
      paths: { t1: '.trash/plan.md', t2: '.trash/Plan (2).md', l1: 'Plan.md' } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(pass(c.notes), c.paths));
  }
});

test('paths: a note asked twice in one pass keeps its own path', () => {
  const ctx = loadPage();
  const used = new Map();
  const n = { id: 'x', title: 'A', folder: '' };
  assert.equal(ctx.notePathFor(n, used), 'A.md');
  assert.equal(ctx.notePathFor(n, used), 'A.md');
  assert.equal(ctx.notePathFor({ id: 'y', title: 'a', folder: '' }, used), 'a (2).md');
  assert.equal(used.get('a (2).md'), 'y');
  const plainMap = {};
  assert.equal(ctx.trashPathFor(n, plainMap), '.trash/A.md');
  assert.equal(ctx.trashPathFor({ id: 'z', title: 'A' }, plainMap), '.trash/A (2).md');
});

test('paths: each component at most 255 UTF-8 bytes, cut at a character boundary', () => {
  const ctx = loadPage();
  const bytes = (s) => Buffer.byteLength(s, 'utf8');
  const title = 'a' + '€'.repeat(100); // 301 bytes
  const used = new Map();
  const p1 = ctx.notePathFor({ id: '1', title, folder: 'é'.repeat(150) }, used);
  const p2 = ctx.notePathFor({ id: '2', title, folder: 'é'.repeat(150) }, used);
  const [f1, n1] = p1.split('/');
  const n2 = p2.split('/')[1];
  assert.equal(f1, 'é'.repeat(127));
  assert.equal(n1, 'a' + '€'.repeat(83) + '.md');
  assert.equal(n2, 'a' + '€'.repeat(82) + ' (2).md');
  for (const part of [f1, n1, n2]) assert.ok(bytes(part) <= 255 && bytes(part) > 245, part);
  const emoji = ctx.sanitizeFilename('😀'.repeat(80)); // 320 bytes
  assert.equal(emoji, '😀'.repeat(63));
  assert.equal(Buffer.from(emoji + '.md', 'utf8').toString('utf8'), emoji + '.md', 'no broken pair');
  // The title read back is the whole title, from its own line; the cut name and a cut name
  // with a suffix both fit it.
  const back = ctx.markdownToNote(ctx.noteToMarkdown({ id: '1', title, body: '' }, p1), p1);
  assert.equal(back.title, title);
  assert.equal(ctx.markdownToNote(ctx.noteToMarkdown({ id: '2', title, body: '' }, p2), p2).title, title);
});

// Titles a file name cannot hold come back as typed: through write, read and write again the
// text is the same byte for byte and the paths stay.
test('titles: write, read, write gives the same files and the titles as typed', async (t) => {
  const ctx = loadPage();
  const fixed = (n) => Object.assign({ body: 'b', folder: '', createdAt: T1, updatedAt: T2 }, n);
  const cases = [
    { name: 'every character the name cleaner replaces',
      notes: [{ id: 'a', title: 'Tides: spring/neap? "notes"' }, { id: 'b', title: 'a\\b*c<d>e|f' },
        { id: 'c', title: 'tab\there\u0007\u0085' }, { id: 'd', title: '  padded  ' }] },
    { name: 'leading dots and dot-only titles', notes: [{ id: 'a', title: '.hidden' }, { id: 'b', title: '..' }, { id: 'c', title: '.' }] },
    { name: 'an empty title and one named Untitled', notes: [{ id: 'a', title: '' }, { id: 'b', title: 'Untitled' }] },
    { name: 'collisions, smaller id first', notes: [{ id: 'a', title: 'Plan' }, { id: 'b', title: 'Plan' }, { id: 'c', title: 'plan' }] },
    { name: 'collisions, smaller id second', notes: [{ id: 'z', title: 'Plan' }, { id: 'y', title: 'PLAN' }] },
    { name: 'a title that looks like a suffixed name', notes: [{ id: 'a', title: 'Plan (2)' }, { id: 'b', title: 'Plan' }, { id: 'c', title: 'Plan' }] },
    { name: 'quotes, a colon and a hash stay one YAML string', notes: [{ id: 'a', title: "It's: #1 \"x\"" }] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const live = Object.fromEntries(c.notes.map((n) => [n.id, fixed(n)]));
      const paths = ctx.assignNotePaths(live, {});
      const first = new Map([...paths].map(([id, p]) => [id, ctx.noteToMarkdown(live[id], p)]));
      const back = {};
      for (const [id, p] of paths) {
        const n = ctx.markdownToNote(first.get(id), p);
        assert.equal(n.title, live[id].title, p);
        back[id] = n;
      }
      const paths2 = ctx.assignNotePaths(back, {});
      assert.deepEqual([...paths2], [...paths]);
      for (const [id, p] of paths2) assert.equal(ctx.noteToMarkdown(back[id], p), first.get(id), p);
      // A title line only where the name is not the title itself.
      for (const [id, p] of paths) {
        const stem = p.slice(0, -3);
        assert.equal(/\ntitle: /.test(first.get(id)), stem !== live[id].title, p);
      }
    });
  }
});

test('titles: a title line is taken only when the file name is what the writer gives that title', async (t) => {
  const ctx = loadPage();
  const cases = [
    // [path, title line, title read, title line kept with the other tool's lines]
    ['Tides_ spring_neap_ _notes_.md', 'title: "Tides: spring/neap? \\"notes\\""', 'Tides: spring/neap? "notes"', false],
    ['Plan (2).md', 'title: "Plan"', 'Plan', false],
    ['plan (13).md', 'title: Plan', 'Plan', false],
    ['Untitled.md', 'title: ""', '', false],
    ['Untitled (3).md', "title: ''", '', false],
    ['hidden.md', "title: '.hidden'", '.hidden', false],
    ["It's_ a.md", "title: 'It''s: a'", "It's: a", false],
    // Another tool's title that has nothing to do with the name: the name wins, the line stays.
    ['project.roadmap.md', 'title: Roadmap', 'project.roadmap', true],
    ['Plan (1).md', 'title: Plan', 'Plan (1)', true],
    ['Plan (02).md', 'title: Plan', 'Plan (02)', true],
    ['Plan 2.md', 'title: Plan', 'Plan 2', true],
    ['Notes/Roadmap.md', 'title: Roadmap', 'Roadmap', true],
    ['Other.md', 'title: "Tides: x"', 'Other', true],
    ['x.md', 'title: |', 'x', true],
  ];
  for (const [path, line, title, kept] of cases) {
    await t.test(path + ' ' + line, () => {
      const n = ctx.markdownToNote('---\nid: n1\n' + line + '\ndesc: d\n---\nbody', path);
      assert.equal(n.title, title);
      assert.equal((n.extraFrontMatter || []).includes(line), kept);
      // Written back to the same path, it reads the same title.
      assert.equal(ctx.markdownToNote(ctx.noteToMarkdown(n, path), path).title, title);
    });
  }
});

// Tags as other tools write them: kept through the first edit, then written as a JSON array.
test('tags other tools write survive an edit and come back as a JSON array', async (t) => {
  const ctx = loadPage();
  const cases = [
    { name: 'bare words in brackets', tags: 'tags: [draft, world building]', want: ['draft', 'world building'] },
    { name: 'quoted words in brackets', tags: 'tags: [ "a, b" , \'it\'\'s\', "q\\"x" ]', want: ['a, b', "it's", 'q"x'] },
    { name: 'a word with a quote inside, an empty item', tags: "tags: [don't, , x]", want: ["don't", 'x'] },
    { name: 'a leading # is part of the tag as written', tags: 'tags: ["#a", b]', want: ['#a', 'b'] },
    { name: 'a block list, indented', tags: 'tags:\n  - alpha\n  - "beta gamma"\n  - \'d\'', want: ['alpha', 'beta gamma', 'd'] },
    { name: 'a block list, not indented, with an empty item', tags: 'tags:\n- one\n-\n- two', want: ['one', 'two'] },
    { name: 'an empty key with nothing after', tags: 'tags:', want: [] },
    { name: 'a JSON string is one text, not a list', tags: 'tags: "[a]"', want: [] },
    { name: 'a nested list is not read as tags', tags: 'tags: [a, [b]]', want: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const text = '---\nid: t1\naliases:\n  - Other\n' + c.tags + '\ncssclass: wide\n---\nBody\n';
      const n = ctx.markdownToNote(text, 'Tagged.md');
      assert.deepEqual(plain(n.tags), c.want, 'read');
      n.body += 'Edited.\n';
      const out = ctx.noteToMarkdown(n, 'Tagged.md');
      // The list's item lines are gone with its key; the other tool's lines stay as they were.
      assert.ok(out.includes('\naliases:\n  - Other\ntags: ' + JSON.stringify(c.want) + '\nstatus:'), out);
      assert.deepEqual(out.split('\n').filter((l) => /^[ \t]*-/.test(l) && l !== '---'), ['  - Other']);
      assert.match(out, /\ncssclass: wide\n/);
      assert.deepEqual(plain(n.extraFrontMatter), ['aliases:', '  - Other', 'cssclass: wide']);
      const back = ctx.markdownToNote(out, 'Tagged.md');
      assert.deepEqual(plain(back.tags), c.want, 'read again');
      assert.equal(ctx.noteToMarkdown(back, 'Tagged.md'), out);
    });
  }
});

// Another tool's file, edited once: only the lines the edit and the program's own keys need.
test('another tool\'s file edited once: its lines stay where they stood, in their own form', () => {
  const ctx = loadPage();
  const cases = [
    { name: 'hierarchical name, unrelated title, times as milliseconds, a blank line before the body',
      path: 'project.roadmap.md',
      text: "---\nid: r0adm4p\ntitle: Roadmap\ndesc: ''\nupdated: 1636510026672\ncreated: 1616983302480\n---\n\n# Roadmap\n\nFirst.\n",
      want: "---\nid: r0adm4p\ntype: note\ntags: []\nstatus: \"\"\nwordTarget: 0\ntitle: Roadmap\ndesc: ''\nupdated: 1700000000000\n" +
        "created: 1616983302480\ntovalmere: |\n  {APP}\n---\n\n# Roadmap\n\nFirst.\nEdited.\n" },
    { name: 'no id, keys of its own first, ISO times',
      path: 'Notes/Plain.md',
      text: '---\naliases: [p]\ncreated: 2021-03-29T02:01:42.480Z\ntags: ["a"]\n---\nBody\n',
      want: '---\nid: {ID}\ntype: note\naliases: [p]\ncreated: 2021-03-29T02:01:42.480Z\nupdated: 2023-11-14T22:13:20.000Z\ntags: ["a"]\n' +
        'status: ""\nwordTarget: 0\ntovalmere: |\n  {APP}\n---\nBody\nEdited.\n' },
  ];
  const APP = '{"tplId":null,"fields":[],"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}';
  for (const c of cases) {
    const n = ctx.markdownToNote(c.text, c.path);
    n.body += 'Edited.\n';
    n.updatedAt = 1700000000000;
    const out = ctx.noteToMarkdown(n, c.path);
    assert.equal(out, c.want.replace('{APP}', APP).replace('{ID}', n.id), c.name);
    // Read and written again, the file stays as it is now.
    assert.equal(ctx.noteToMarkdown(ctx.markdownToNote(out, c.path), c.path), out, c.name);
  }
});
