'use strict';
// Note view, right-hand panel, history, tabs and the key matcher, in the node harness.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, plain } = require('./harness');

function page() {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  ctx.saves = 0;
  // Like the real one, every save announces a change to the page's indexes.
  ctx.save = () => { ctx.saves++; ctx.modelChanged(); };
  return ctx;
}

function live(ctx, id, title, extra = {}) {
  const n = { id, title, body: '', tags: [], type: 'note', fields: [], rels: [], comments: [], images: [],
    folder: '', status: '', updatedAt: 1, ...extra };
  ctx.notes[id] = n;
  ctx.modelChanged();
  return n;
}

// ---- Link scans against the pattern they replace ---------------------------------------------
const OLD_LINK = /\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;
function oldLinks(body) {
  const out = [];
  const re = new RegExp(OLD_LINK.source, 'g');
  let m;
  while ((m = re.exec(body)) !== null) {
    const t = m[1].trim();
    const d = m[2] != null ? m[2].trim() : '';
    out.push({ t, d: d !== '' ? d : t });
  }
  return out;
}
function oldRename(body, oldT, newT) {
  const re = new RegExp('\\[\\[' + oldT.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '(\\|[^\\]]*)?\\]\\]', 'g');
  return body.replace(re, (m, bar) => '[[' + newT + (bar || '') + ']]');
}

const LINK_TEXTS = [
  'plain text',
  'see [[Alpha]] and [[Beta|the second]] then [[ Gamma | g ]]',
  '[[a[[b]]', '[[]]', '[[|x]]', '[[a|]]', '[[a|b|c]]', '[[a]b]]', '[[a|b]c]]', '[[a',
  '[[a|b', '[[x]] [[y', 'nested [[[[z]]]] end', '[[Alpha]][[Alpha]]', '[[a\nb]] [[c|d\ne]]',
  '[[Old]] and [[Old|here]] and [[old]] and [[Old |x]] [[Old]', '[[Old|a]b]] [[Old|a|b]]',
  '[[Old[[Old]]', '[[a' .repeat(300) + ']]', '[[a|'.repeat(200) + ']]', '[[Old|'.repeat(50) + 'x]]',
];

test('links finds what the old wiki-link pattern found', () => {
  const ctx = page();
  for (const text of LINK_TEXTS) assert.deepEqual(plain(ctx.links(text)), oldLinks(text), JSON.stringify(text));
});

test('renameWikilinksAcrossVault rewrites exactly what the old pattern rewrote', () => {
  for (const text of LINK_TEXTS) {
    for (const [o, n] of [['Old', 'New'], ['a', '$1'], ['Old|a', 'Z'], ['[[a', 'q']]) {
      const ctx = page();
      const note = live(ctx, 'x', 'X', { body: text });
      ctx.renameWikilinksAcrossVault(o, n);
      assert.equal(note.body, oldRename(text, o, n), JSON.stringify([text, o]));
    }
  }
});

test('a long run of unclosed brackets is scanned (the old pattern takes seconds here)', () => {
  const ctx = page();
  const body = '[[a'.repeat(40000) + ' [[End]]';
  assert.equal(ctx.links(body).length, 1);
  assert.equal(ctx.links(body)[0].t.endsWith('[[End'), true);
});

// ---- History ---------------------------------------------------------------------------------
// ---- Incoming links and the title index against a full scan ----------------------------------
// The oracle reads every body with the old pattern, in the store's order.
function scanBacklinks(ctx, n) {
  const key = ctx.slug(n.title);
  if (!key) return [];
  return Object.keys(ctx.notes).filter((id) => id !== n.id && oldLinks(ctx.notes[id].body || '')
    .some((l) => ctx.slug(l.t) === key));
}

test('incoming links and the title index stay those of a full scan through edits, renames, trash and restore', async () => {
  const ctx = page();
  const t = live(ctx, 't', 'Target');
  live(ctx, 'a', 'A', { body: 'see [[Target]]' });
  live(ctx, 'b', 'B', { body: 'x [[target |alias]] y' });
  live(ctx, 'c', 'C', { body: 'no links' });
  live(ctx, 'd', 'D', { body: '[[Other]] and [[Target|t]]' });
  const nextTask = () => new Promise((r) => setImmediate(r));
  const check = (what) => {
    for (const n of Object.values(ctx.notes)) {
      assert.deepEqual(plain(ctx.backlinkNotes(n).map((o) => o.id)), scanBacklinks(ctx, n), what + ': ' + n.id);
    }
    assert.deepEqual(plain({ ...ctx.noteTitleIndex() }), plain({ ...ctx.tidx() }), what + ': title index');
  };
  // Each change is saved, as the page's own code does after every change.
  const steps = [
    ['first pass', () => {}],
    ['a body gains a link', () => { ctx.notes.c.body = 'now [[ Target ]]'; ctx.save(); }],
    ['a body loses its link', () => { ctx.notes.a.body = 'gone'; ctx.save(); }],
    ['a body edited in place of the same length', () => { ctx.notes.d.body = '[[Othe_]] and [[Target|t]]'; ctx.save(); }],
    ['a title changes', () => { ctx.notes.c.title = 'Other'; ctx.save(); }],
    ['two notes share a title', () => { ctx.notes.a.title = 'other'; ctx.save(); }],
    ['a rename rewrites the links', () => { t.title = 'Goal'; ctx.renameWikilinksAcrossVault('Target', 'Goal'); }],
    ['a linking note trashed', () => { ctx._moveToTrash('d'); ctx.save(); }],
    ['the open note trashed', () => { ctx.active = 'b'; ctx._moveToTrash('b'); ctx.save(); }],
    ['restored, now last in the store', () => { ctx.restoreNote('d'); ctx.restoreNote('b'); }],
    ['a new note linking', () => { const n = ctx.mkNote('New'); n.body = '[[Goal]] [[New]]'; ctx.save(); }],
    ['the store replaced by a reload', () => {
      const fresh = Object.create(null);
      for (const id of Object.keys(ctx.notes)) fresh[id] = { ...ctx.notes[id] };
      ctx.notes = fresh;
    }],
  ];
  for (const [what, step] of steps) {
    step();
    check(what);
    await nextTask();
    check(what + ', next task');
  }
  // A rename in the same task as an earlier answer is seen at once: the links to a title two
  // notes share move to the other note's new title.
  const goal = ctx.notes.t;
  ctx.notes.c.title = 'Goal';
  ctx.save();
  await nextTask();
  assert.ok(ctx.backlinkNotes(goal).length >= 2);
  ctx.notes.c.title = 'Else';
  ctx.save();
  ctx.renameWikilinksAcrossVault('Goal', 'Else');
  check('renamed within one task');
  assert.deepEqual(plain(ctx.backlinkNotes(goal)), []);
});

test('an excerpt is the first 55 characters of the stripped body, however much is stripped', () => {
  const ctx = page();
  for (const body of ['', 'short', '#'.repeat(300) + ' tail text', '[['.repeat(400) + 'x'.repeat(100),
    '*_`'.repeat(90) + 'after', 'a'.repeat(1000), null]) {
    assert.equal(ctx._rpExcerpt(body), ctx._rpStrip(body).slice(0, 55), JSON.stringify(body && body.slice(0, 20)));
  }
});

test('history over a table of navigations', () => {
  const cases = [
    { ops: ['A', 'B', 'C'], hist: ['A', 'B'], fut: [], open: 'C' },
    { ops: ['A', 'A', 'A'], hist: [], fut: [], open: 'A' },
    { ops: ['A', 'B', 'C', 'back'], hist: ['A'], fut: ['C'], open: 'B' },
    { ops: ['A', 'B', 'C', 'back', 'back'], hist: [], fut: ['C', 'B'], open: 'A' },
    { ops: ['A', 'B', 'C', 'back', 'back', 'back'], hist: [], fut: ['C', 'B'], open: 'A' },
    { ops: ['A', 'B', 'C', 'back', 'back', 'forward'], hist: ['A'], fut: ['C'], open: 'B' },
    { ops: ['A', 'B', 'C', 'back', 'D'], hist: ['A', 'B'], fut: [], open: 'D' },
    { ops: ['A', 'B', 'forward'], hist: ['A'], fut: [], open: 'B' },
    // The one before a trashed note.
    { ops: ['A', 'B', 'C', 'trash B', 'back'], hist: [], fut: ['C'], open: 'A' },
    { ops: ['A', 'B', 'trash A', 'back'], hist: [], fut: [], open: 'B' },
    // Nothing is pushed while no note is open; stale ids open nothing.
    { ops: ['close', 'A', 'B'], hist: ['A'], fut: [], open: 'B' },
    { ops: ['A', 'gone'], hist: [], fut: [], open: 'A' },
  ];
  for (const c of cases) {
    const ctx = page();
    for (const id of ['A', 'B', 'C', 'D']) live(ctx, id, id);
    for (const op of c.ops) {
      if (op === 'back') ctx.navBack();
      else if (op === 'forward') ctx.navForward();
      else if (op === 'close') ctx.active = null;
      else if (op.startsWith('trash ')) {
        const id = op.slice(6);
        ctx.trashedNotes[id] = ctx.notes[id];
        delete ctx.notes[id];
      } else ctx.openNote(op);
    }
    const label = c.ops.join(',');
    assert.deepEqual(plain(ctx._navHistory).filter((id) => id in ctx.notes), c.hist, label);
    assert.deepEqual(plain(ctx._navFuture).filter((id) => id in ctx.notes), c.fut, label);
    assert.equal(ctx.active, c.open, label);
  }
});

test('history keeps the newest 50 and the buttons count only live ids', () => {
  const ctx = page();
  for (let i = 0; i < 60; i++) live(ctx, 'n' + i, 'N' + i);
  for (let i = 0; i < 60; i++) ctx.openNote('n' + i);
  assert.equal(ctx._navHistory.length, 50);
  assert.equal(ctx._navHistory[0], 'n9');
  const back = ctx.document.getElementById('btn-nav-back');
  const fwd = ctx.document.getElementById('btn-nav-forward');
  assert.equal(back.disabled, false);
  assert.equal(fwd.disabled, true);
  assert.equal(fwd.style.opacity, '0.35');
  // Every earlier note trashed: back has nothing live left.
  for (let i = 0; i < 59; i++) delete ctx.notes['n' + i];
  ctx._updateNavBtns();
  assert.equal(back.disabled, true);
  assert.equal(back.style.opacity, '0.35');
  ctx.navBack();
  assert.equal(ctx.active, 'n59');
});

// ---- Tabs ------------------------------------------------------------------------------------
test('the tab shown after closing the shown one', () => {
  const ctx = page();
  const list = [{ id: 't1' }, { id: 't2' }, { id: 't3' }];
  for (const [index, want] of [[0, 't2'], [1, 't3'], [2, 't2']]) {
    assert.equal(ctx.tabAfterClose(list, index).id, want, 'closing ' + index);
  }
  assert.equal(ctx.tabAfterClose([{ id: 'only' }], 0), null);
});

test('tabs: open, replace, new-tab reuse and closing the only tab', () => {
  const ctx = page();
  for (const id of ['A', 'B', 'C']) live(ctx, id, id);
  ctx.openNote('A');
  assert.deepEqual(plain(ctx.tabs.map((t) => t.noteId)), ['A']);
  ctx.openNote('B');
  assert.deepEqual(plain(ctx.tabs.map((t) => t.noteId)), ['B'], 'replaces the shown tab');
  ctx.openNote('C', true);
  ctx.openNote('B', true);
  assert.deepEqual(plain(ctx.tabs.map((t) => t.noteId)), ['B', 'C']);
  assert.equal(ctx.active, 'B', 'ctrl-open shows the tab that holds the note');
  ctx.closeTab(ctx.tabs[0].id);
  assert.equal(ctx.active, 'C');
  ctx.closeTab(ctx.tabs[0].id);
  assert.equal(ctx.active, null);
  assert.equal(ctx.activeTabId, null);
  ctx.closeTab('tab-none');
});

// ---- Outline, suggestions, chart -------------------------------------------------------------
test('outline lines', () => {
  const ctx = page();
  const cases = [
    ['# Top', [[1, 'Top']]],
    ['##### Deep', []],
    ['#NoBlank', []],
    ['#### Four\n### Three\n## Two', [[4, 'Four'], [3, 'Three'], [2, 'Two']]],
    ['```\n# in code\n```', [[1, 'in code']]],
    [' # indented', []],
    ['#\tTabbed  ', [[1, 'Tabbed  ']]],
    ['# Win\r\nbody', [[1, 'Win']]],
  ];
  for (const [body, want] of cases) {
    assert.deepEqual(plain(ctx.outlineOf(body)).map((h) => [h.level, h.text]), want, JSON.stringify(body));
  }
});

test('suggested links and their reasons', () => {
  const ctx = page();
  const me = live(ctx, 'me', 'Me', { body: 'dragons and a dragon; also [[Linked]] and tiny', tags: ['t2', 't1'], type: 'character' });
  live(ctx, 'dragon', 'Dragon');
  live(ctx, 'drag', 'Dragons Lair');
  live(ctx, 'tiny', 'Tiny');
  live(ctx, 'linked', 'Linked', { tags: ['t1'] });
  live(ctx, 'tag', 'Tagged', { tags: ['t1', 't2'] });
  live(ctx, 'type', 'Hero', { type: 'character' });
  live(ctx, 'plain', 'Plain');
  const got = plain(ctx.computeSuggestedLinks(me).map((s) => [s.note.id, s.reason]));
  assert.deepEqual(got, [['dragon', 'title match'], ['tag', 'shared tag: t2'], ['type', 'same type: character']]);
  // At most 8.
  for (let i = 0; i < 12; i++) live(ctx, 'x' + i, 'X' + i, { tags: ['t1'] });
  assert.equal(ctx.computeSuggestedLinks(me).length, 8);
  // Type "note" is never a reason.
  const n = live(ctx, 'n', 'N');
  assert.deepEqual(plain(ctx.computeSuggestedLinks(n).map((s) => s.reason).filter((r) => r.startsWith('same type'))), []);
});

test('chart geometry', () => {
  const ctx = page();
  const f = (vals) => vals.map((v, i) => ({ label: 'Label' + i + 'xyz', kind: 'number', value: String(v) }));
  assert.equal(ctx.statsBars(f([5])), null);
  const two = plain(ctx.statsBars(f([10, 5])));
  assert.deepEqual(two.map((b) => [b.x, b.w, b.h, b.y, b.cx, b.valueY, b.labelY, b.label]), [
    [5, 24, 70, 0, 17, -2, 84, 'Label0'],
    [32, 24, 35, 35, 44, 33, 84, 'Label1'],
  ]);
  const many = plain(ctx.statsBars(f(Array.from({ length: 20 }, (_, i) => i))));
  assert.equal(many[0].w, 10);
  assert.equal(many[3].x, 5 + 3 * 13);
  // Values below 1: the maximum is at least 1.
  const small = plain(ctx.statsBars(f([0.5, 0.25])));
  assert.deepEqual(small.map((b) => b.h), [35, 18]);
});

// ---- Keys ------------------------------------------------------------------------------------
test('key matcher', () => {
  const ctx = page();
  const k = (key, mods = {}, code = '') => ctx.shortcutFor({ key, code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  const C = { ctrlKey: true };
  const cases = [
    [['n', C], 'new-note'], [['N', C], 'new-note'], [['т', C, 'KeyN'], 'new-note'],
    [['o', C], 'quick'], [['p', C], 'palette'], [['e', C], 'read'], [['\\', C], 'split'],
    [['\\', { ctrlKey: true, altKey: true }, 'Minus'], 'split'],
    [['f', C], 'find'], [['F', C], 'find'], [['F', { ctrlKey: true, shiftKey: true }], 'search'],
    [['f', { ctrlKey: true, shiftKey: true }], 'search'], [['а', C, 'KeyF'], 'find'],
    [['g', C], 'graph'], [['s', C], 'star'], [[',', C], 'settings'],
    [['Backspace', C], 'delete'], [['Delete', C], 'delete'], [['b', C], 'bold'], [['i', C], 'italic'],
    [['t', C], 'tab'], [['Escape'], 'escape'],
    [['ArrowLeft', { altKey: true }], 'back'], [['ArrowRight', { altKey: true }], 'forward'],
    [['ArrowLeft', { altKey: true, ctrlKey: true }], null],
    // Super is the desktop's; metaKey alone never matches.
    [['n', { metaKey: true }], null], [['t', { metaKey: true }], null],
    [['n'], null], [['x', C], null], [['ArrowLeft'], null],
    // A Latin key wins over the physical code (Dvorak).
    [['o', C, 'KeyS'], 'quick'],
  ];
  for (const [[key, mods, code], want] of cases) assert.equal(k(key, mods, code), want, JSON.stringify([key, mods, code]));
});

test('text-entry elements', () => {
  const ctx = page();
  const el = (tag, type, extra = {}) => {
    const e = ctx.document.createElement(tag);
    if (type !== undefined) e.setAttribute('type', type);
    if (type !== undefined) e.type = type;
    return Object.assign(e, extra);
  };
  const yes = [el('textarea'), el('input'), el('input', 'text'), el('input', 'search'), el('input', 'number'),
    el('input', 'email'), el('input', 'password'), el('input', 'url'), el('input', 'tel'), el('input', 'TEXT'),
    el('div', undefined, { isContentEditable: true }), el('div', undefined, { id: 'tve-sink' })];
  const no = [el('input', 'checkbox'), el('input', 'button'), el('input', 'range'), el('select'), el('button'),
    el('div'), null];
  yes.forEach((e, i) => assert.equal(ctx.isTextEntry(e), true, 'yes ' + i));
  no.forEach((e, i) => assert.equal(ctx.isTextEntry(e), false, 'no ' + i));
});

// ---- Texts stay text -------------------------------------------------------------------------
test('status badges and image figures carry no markup from notes', () => {
  const ctx = page();
  assert.equal(ctx.statusBadgeHtml('<img src=x onerror=alert(1)>'), '');
  assert.equal(ctx.statusBadgeHtml('constructor'), '');
  assert.equal(ctx.statusBadgeHtml(''), '');
  assert.match(ctx.statusBadgeHtml('draft'), /📝 Draft/);
  // The records as the note format reads them from a file.
  const images = [
    { id: 'i1', name: 'a.png', dataUrl: 'data:image/png;base64,AAAA', wrap: 'left', size: 50, alt: '<b onmouseover=x>"cap"</b>' },
    { id: 'i2', name: 'bad', dataUrl: 'javascript:alert(1)', wrap: 'left', size: 50, alt: '' },
    { id: 'i3', name: 'html', dataUrl: 'data:text/html,<script>', wrap: 'left', size: 50, alt: '' },
    { id: 'i4', name: '"q', dataUrl: 'data:image/svg+xml,x" onerror="y', wrap: 'center', size: 40, alt: '' },
    { id: 'i5', name: 'b.webp', file: 'attachments/i5.webp', wrap: 'full', size: 50, alt: 'not loaded yet' },
  ];
  const file = '---\nid: n1\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + JSON.stringify({ tplId: null, fields: [], images, audios: [],
    rels: [], comments: [], pdfData: null, versions: [] }) + '\n---\nbody';
  const note = ctx.markdownToNote(file, 'N.md');
  assert.equal(note.images.length, 5);
  const html = ctx.renderImages(note);
  // Only base64 image data URLs are drawn: the svg text source is left out with the others.
  assert.equal((html.match(/<img /g) || []).length, 1);
  assert.equal(html, '<figure style="margin:0;padding:0;float:left;width:50%;margin:0 16px 12px 0;clear:left;">' +
    '<img src="data:image/png;base64,AAAA" alt="&lt;b onmouseover=x&gt;&quot;cap&quot;&lt;/b&gt;" style="width:100%;border-radius:6px;display:block">' +
    '<figcaption style="font-size:12px;color:var(--ink3);text-align:center;margin-top:4px">&lt;b onmouseover=x&gt;&quot;cap&quot;&lt;/b&gt;</figcaption>' +
    '</figure><div style="clear:both"></div>');
  // No caption: the name is the alt text and no caption shows; the size goes through wrapStyle.
  const plain = ctx.renderImages({ images: [{ id: 'c', name: '"q', dataUrl: 'data:image/gif;base64,R0lG', wrap: 'center', size: '40%;position:fixed', alt: '' }] });
  assert.equal(plain, '<figure style="margin:0;padding:0;display:block;margin:0 auto 14px;width:50%;clear:both;">' +
    '<img src="data:image/gif;base64,R0lG" alt="&quot;q" style="width:100%;border-radius:6px;display:block"></figure><div style="clear:both"></div>');
  assert.doesNotMatch(html, /javascript:|text\/html|svg|<b |" onerror|not loaded yet/);
});

// ---- Counts that follow typing ----------------------------------------------------------------
// An independent count: runs of characters that are not white space.
const words = (t) => (t.match(/\S+/g) || []).length;

test('the word count after a change equals a fresh count of the whole text', () => {
  const ctx = page();
  const cases = [
    // [text before, at, cut, inserted]
    ['', 0, 0, 'a'], ['a', 1, 0, ' '], ['a ', 2, 0, 'b'], ['ab', 1, 0, ' '], ['a b', 1, 1, ''],
    ['one two', 3, 1, 'x'], ['one  two', 3, 2, ''], ['x', 0, 1, ''], ['a b c', 0, 5, 'd e'],
    ['tab\there', 3, 1, ''], ['line\nnext', 4, 0, '\n\n'], ['nbsp\u00a0here', 4, 1, ''],
    ['wide\u3000gap', 4, 1, 'x'], ['end ', 4, 0, '  '], [' lead', 0, 1, ''], ['[[Lighthouse]]', 7, 0, ' '],
  ];
  for (const [from, at, cut, ins] of cases) {
    const to = from.slice(0, at) + ins + from.slice(at + cut);
    const got = ctx.wordsAfterChange(words(from), from, to, { at, cut, len: ins.length });
    assert.equal(got, words(to), JSON.stringify([from, at, cut, ins]));
  }
  // Seeded edits of every size in a text of words, blanks and line ends.
  let seed = 26;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const alphabet = ['a', 'b', ' ', '\n', '\t', 'é', '  '];
  let text = 'the harbour links to the lighthouse';
  let count = words(text);
  for (let i = 0; i < 2000; i++) {
    const at = rnd(text.length + 1), cut = Math.min(text.length - at, rnd(4));
    let ins = '';
    for (let k = rnd(4); k > 0; k--) ins += alphabet[rnd(alphabet.length)];
    const to = text.slice(0, at) + ins + text.slice(at + cut);
    count = ctx.wordsAfterChange(count, text, to, { at, cut, len: ins.length });
    assert.equal(count, words(to), 'edit ' + i);
    text = to;
  }
});

test('what the view keeps per body: one body per note while it is typed in, other notes kept for the way back', () => {
  const ctx = page();
  let computed = 0;
  const count = (b) => { computed++; return b.length; };
  const held = () => ctx._bodyMemos.wc.map((e) => e.body);
  ctx.perBody('wc', 'other note', count, 'b');
  // Successive bodies of note a, as typing makes them.
  for (const body of ['x', 'xy', 'xyz', 'xyz!', 'xyz!?']) assert.equal(ctx.perBody('wc', body, count, 'a'), body.length);
  assert.deepEqual(plain(held()), ['xyz!?', 'other note'], 'the older bodies of a are gone');
  const before = computed;
  assert.equal(ctx.perBody('wc', 'other note', count, 'b'), 10);
  assert.equal(ctx.perBody('wc', 'xyz!?', count, 'a'), 5);
  assert.equal(computed, before, 'switching back recomputes nothing');
  // A body given without its note still shares the bounded list.
  for (const body of ['p', 'q', 'r', 's']) ctx.perBody('wc', body, count);
  assert.deepEqual(plain(held()), ['s', 'r', 'q', 'p']);
});
