'use strict';
// Seeded property test of the note file format. Besides reading its own output back, every
// written text is read with small re-implementations of the two other readers in the system:
// the core's note reader (first line of a key wins, the block closes only at a line that is
// exactly "---") and the sync engine's scan (the note id is the first qualifying "id:" line,
// taken raw). Set PAGE_PROPERTY_SEED to replay a run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('./harness.js');

const SEED = Number(process.env.PAGE_PROPERTY_SEED || 0x7a11e);
const ROUNDS = 400;

function mulberry32(a) {
  return function () {
    a |= 0; a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const HOSTILE = ['\n---\n', '\r\n', ' ', '\t', '"x"', '[a]', 'true', '12', 'k: |', '\u2028', '😀', '|', '---',
  '\u0085', '\u0000', 'id: z', 'tovalmere: |', '\\', '{"a":1}', '\ufeff', '"', '[', '\n', '\r', 'é', '  - item',
  '-----', '\n\n', '\u00a0', '$&', 'type: lore', '\u2029', '\u007f', '\ud83d'];
const WORDS = ['plan', 'Alpha', 'note', 'x1', 'mcp-3f', 'Tovalmere', 'a b', 'Ärger', '2024'];
const REL_KINDS = ['parent', 'child', 'ally', 'creator', 'ward'];

function gen(rand) {
  const pick = (a) => a[Math.floor(rand() * a.length)];
  const int = (n) => Math.floor(rand() * n);
  const str = (parts = 3) => {
    let s = '';
    for (let i = int(parts + 1); i > 0; i--) s += rand() < 0.5 ? pick(HOSTILE) : pick(WORDS);
    return s;
  };
  const ordinary = () => pick(WORDS).replace(' ', '-') + int(1000);
  return { pick, int, str, ordinary, rand };
}

function genNote(g, i) {
  const { pick, int, str, ordinary, rand } = g;
  let id = rand() < 0.4 ? ordinary() : str(3);
  if (id === '') id = 'id' + i;
  const attachment = (kind) => {
    const a = { id: ordinary(), name: str(2), dataUrl: 'data:' + kind + ';base64,' + str(2) };
    const r = rand();
    if (r < 0.4) a.file = 'attachments/' + a.id + '.bin';
    else if (r < 0.5) a.file = '';
    return a;
  };
  const n = {
    id,
    title: str(2),
    body: (rand() < 0.2 ? '\n' : '') + str(8),
    tags: Array.from({ length: int(4) }, () => str(2)),
    type: rand() < 0.3 ? pick(['note', 'character', 'lore']) : str(2),
    tplId: rand() < 0.5 ? null : str(2),
    fields: Array.from({ length: int(3) }, () => ({ label: str(2), kind: pick(['text', 'number']), value: str(2) })),
    images: Array.from({ length: int(3) }, () => attachment('image/png')),
    audios: Array.from({ length: int(2) }, () => attachment('audio/webm')),
    rels: Array.from({ length: int(3) }, () => ({ id: ordinary(), toId: str(2), kind: pick(REL_KINDS) })),
    folder: Array.from({ length: int(3) }, () => str(2)).join('/'),
    status: rand() < 0.3 ? pick(['', 'draft', 'review']) : str(2),
    comments: Array.from({ length: int(2) }, () => ({ id: ordinary(), author: str(1), body: str(4), ts: int(4e12) })),
    wordTarget: pick([0, int(5000), int(100) + 0.5, 0 - int(50)]),
    pdfData: rand() < 0.7 ? null : { name: str(2), dataUrl: 'data:application/pdf;base64,' + str(3), annotations: [{ page: 1, text: str(2) }] },
    createdAt: int(4e12),
    updatedAt: int(4e12),
  };
  if (rand() < 0.8) n.versions = Array.from({ length: int(3) }, () => ({ id: ordinary(), body: str(4), title: str(2), ts: int(4e12), words: int(99), label: str(1) }));
  if (rand() < 0.3) n.trashedAt = int(4e12);
  return n;
}

// ---- The core's note reader ----------------------------------------------------------------
const asciiTrim = (s) => s.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, '');

function coreSplit(text) {
  let first;
  if (text.startsWith('---\n')) first = 4;
  else if (text.startsWith('---\r\n')) first = 5;
  else return { fm: null, body: text };
  for (let pos = first; pos < text.length;) {
    const nl = text.indexOf('\n', pos);
    const end = nl < 0 ? text.length : nl + 1;
    if (text.slice(pos, end).replace(/[\r\n]+$/, '') === '---') {
      const body = text.slice(end);
      return { fm: text.slice(first, pos), body: body.startsWith('\n') ? body.slice(1) : body };
    }
    pos = end;
  }
  return { fm: null, body: text };
}

function coreField(fm, key) {
  if (fm === null) return undefined;
  for (let line of fm.split('\n')) {
    if (line.endsWith('\r')) line = line.slice(0, -1);
    if (line === '') continue;
    if (line.startsWith(key + ':')) return asciiTrim(line.slice(key.length + 1));
  }
  return undefined;
}

function coreRead(text) {
  const { fm, body } = coreSplit(text);
  const type = coreField(fm, 'type');
  const tagsText = coreField(fm, 'tags');
  let tags = [];
  try {
    const v = JSON.parse(tagsText);
    if (Array.isArray(v) && v.every((t) => typeof t === 'string')) tags = v;
  } catch { /* no tags */ }
  const statusText = coreField(fm, 'status');
  let status = statusText === undefined ? '' : statusText;
  if (statusText && statusText.length >= 2 && statusText.startsWith('"') && statusText.endsWith('"')) {
    try { status = JSON.parse(statusText); } catch { /* raw */ }
  }
  return { type: type === undefined ? 'note' : type, tags, status, updated: coreField(fm, 'updated') ?? '', body };
}

// ---- The sync engine's scan ------------------------------------------------------------------
function scanId(text) {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  if (lines[0] !== '---' || lines.length < 2) return null;
  for (const line of lines.slice(1)) {
    if (line === '---') break;
    if (!line.startsWith('id:')) continue;
    const v = asciiTrim(line.slice(3));
    const bytes = Buffer.byteLength(v, 'utf8');
    if (bytes >= 1 && bytes <= 200 && !/[\u0000-\u001f\u007f-\u009f]/.test(v)) return v;
  }
  return null;
}

// A value the rulings say is written raw.
function ordinaryValue(v) {
  return v !== '' && v === v.trim() && !/[\u0000-\u001f\u007f-\u009f]/.test(v) && v !== '|' &&
    !(v.startsWith('"') && v.endsWith('"')) && !(v.startsWith('[') && v.endsWith(']'));
}

function decodesTo(raw, value) {
  if (raw === value) return true;
  try { return JSON.parse(raw) === value; } catch { return false; }
}

// The core's and the scan's view of a written text agree with the note it was written from.
function checkOtherReaders(text, n, where) {
  const core = coreRead(text);
  assert.equal(core.body, n.body, where + ': core body');
  assert.ok(decodesTo(core.type, n.type), where + ': core type ' + JSON.stringify(core.type));
  if (ordinaryValue(n.type)) assert.equal(core.type, n.type, where + ': an ordinary type is raw');
  assert.deepEqual(core.tags, plain(n.tags), where + ': core tags');
  assert.equal(core.status, n.status, where + ': core status');
  assert.equal(Date.parse(core.updated), n.updatedAt, where + ': core updated');
  const sid = scanId(text);
  // Another tool's file keeps its own id line where it stood; the writer puts its own first.
  const idLine = text.split('\n').find((l) => l.startsWith('id:'));
  assert.ok(idLine.startsWith('id: '), where);
  if (Buffer.byteLength(idLine.slice(4), 'utf8') <= 200) {
    assert.notEqual(sid, null, where + ': scan finds the id');
    assert.ok(decodesTo(sid, n.id), where + ': scan id ' + JSON.stringify(sid));
    if (ordinaryValue(n.id)) assert.equal(sid, n.id, where + ': an ordinary id is raw');
  }
}

function expectedBack(n) {
  const e = structuredClone(n);
  delete e.title;
  if (e.trashedAt === undefined) delete e.folder;
  for (const a of [...e.images, ...e.audios]) if (typeof a.file === 'string' && a.file !== '') delete a.dataUrl;
  if (!e.versions) e.versions = [];
  return e;
}

test('property: hostile notes read back field by field, and the other readers agree', () => {
  const ctx = loadPage();
  const g = gen(mulberry32(SEED));
  for (let i = 0; i < ROUNDS; i++) {
    const n = genNote(g, i);
    const where = 'seed ' + SEED + ' round ' + i;
    const before = structuredClone(n);
    const text = ctx.noteToMarkdown(n);
    assert.deepEqual(n, before, where + ': the writer leaves a valid record as it is');
    assert.ok(!text.endsWith('\n') || n.body.endsWith('\n') || n.body === '', where);
    const path = n.trashedAt === undefined ? ctx.notePathFor(n, new Map()) : ctx.trashPathFor(n, new Map());
    const back = plain(ctx.markdownToNote(text, path));
    // The title comes back as typed, whatever its file is named.
    assert.equal(back.title, typeof n.title === 'string' ? n.title : '', where);
    if (n.trashedAt === undefined) assert.equal(back.folder, ctx._sanitizeFolderPath(n.folder), where);
    delete back.title;
    if (n.trashedAt === undefined) delete back.folder;
    assert.deepEqual(back, expectedBack(n), where);
    checkOtherReaders(text, n, where);
  }
});

// ---- Foreign front matter ------------------------------------------------------------------------
function genForeign(g) {
  const { pick, int, str, ordinary, rand } = g;
  const line1 = () => str(3).replace(/[\r\n]/g, ' ');
  const entries = []; // {lines, kept}
  if (rand() < 0.2) entries.push({ lines: ['  orphan at the top'], kept: [] });
  const known = () => pick([
    () => ['id: ' + pick([ordinary(), line1(), '"' + ordinary() + '"', '', '20240101'])],
    () => ['type: ' + pick([line1(), 'character', '"x"', 'true'])],
    () => ['tags: ' + pick(['["a","b c"]', '[a, b]', '[1]', line1(), '"x"'])],
    () => ['tags:', '  - a', '  - b'],
    () => ['status: ' + pick(['"draft"', 'review', line1(), '12'])],
    () => ['wordTarget: ' + pick(['12', '007', '1.50', 'lots', '99999999999999999999999', '-0', '-3'])],
    () => ['created: ' + pick(['2024-01-02T03:04:05.000Z', '2024-05-01', 'yesterday', '1714555812345'])],
    () => ['updated: ' + pick(['2024-01-02T03:04:05.123Z', 'not a date'])],
    () => ['tovalmere: |', '  {"tplId":"daily","rels":[{"id":"r1","toId":"x","kind":"ally"}],', '   "fields":[{"label":"L","kind":"text","value":"v"}]}'],
    () => ['tovalmere: ' + pick(['{}', '{not json', '[1]'])],
    () => ['trashedAt: 2024-03-04T05:06:07.000Z', 'originalFolder: ' + pick(['"Projects/2024"', 'plain/folder', '""'])],
    () => ['trashedAt: 2024-03-04T05:06:07.000Z'],
    () => ['id: |', '  from-a-block'],
  ])();
  const unknown = () => pick([
    () => ['aliases:', '  - ' + line1(), '', '  - second'],
    () => ['title: ' + line1()],
    () => ['custom_' + int(99) + ': ' + line1()],
    () => ['notes: |', '  line a', '', '  line b\rwith a lone carriage return'],
    () => ['# a comment with id: inside'],
    () => ['- stray item'],
    () => ['key with space: x'],
    () => ['X: "[1]"'],
    () => ['ID: upper-case keys are other keys'],
  ])();
  for (let k = int(9); k > 0; k--) {
    const r = rand();
    if (r < 0.45) {
      const lines = known();
      if (rand() < 0.2) lines.push('   indented under a known key');
      entries.push({ lines, kept: [] });
    } else if (r < 0.85) {
      const lines = unknown();
      entries.push({ lines, kept: lines.slice() });
    } else {
      entries.push({ lines: [''], kept: [] });
    }
  }
  const eol = rand() < 0.3 ? '\r\n' : '\n';
  const block = entries.flatMap((e) => e.lines);
  const text = '---' + eol + block.join(eol) + eol + '---' + eol + (rand() < 0.3 ? eol : '') + g.str(5);
  return { text, kept: entries.flatMap((e) => e.kept) };
}

test('property: foreign front matter keeps unknown lines in order; read, write, read is stable', () => {
  const ctx = loadPage();
  const g = gen(mulberry32(SEED ^ 0x5eed));
  for (let i = 0; i < ROUNDS; i++) {
    const { text, kept } = genForeign(g);
    const where = 'seed ' + SEED + ' round ' + i + ' ' + JSON.stringify(text);
    const path = 'Notes/Foreign.md';
    const first = ctx.markdownToNote(text, path);
    assert.deepEqual(plain(first.extraFrontMatter || []), kept, where + ': kept lines');
    const written = ctx.noteToMarkdown(first);
    const second = ctx.markdownToNote(written, path);
    // Where the file's lines stood is told anew by each read (the second sees the keys the
    // writer added); the text written from either read is the same.
    const fields = (n) => { const p = plain(n); delete p.frontMatterOrder; return p; };
    assert.deepEqual(fields(second), fields(first), where + ': read, write, read');
    assert.equal(ctx.noteToMarkdown(second), written, where + ': written the same again');
    checkOtherReaders(written, first, where);
  }
});
