// Opening notes in a vault of many notes, through the test host in Chromium: an open redraws what
// it changes and reads no list of all the notes, and what the explorer and the right-hand panel
// show after opens and edits equals what a fresh page draws from the same files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

const rowSel = (id) => '.nt-row[data-id="' + id + '"]';

const COUNT = 300;
const TYPES = ['note', 'article', 'research'];

function noteText(i) {
  const block = JSON.stringify({ tplId: null, fields: [], images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] });
  const body = '# N' + i + '\nSee [[N' + ((i + 1) % COUNT) + ']] and [[N' + ((i * 7) % COUNT) + '|seven]]; research harbour n' + (i + 3) + '.\n';
  return '---\nid: n' + i + '\ntype: ' + TYPES[i % 3] + '\ntags: ' + JSON.stringify(['t' + (i % 5)]) + '\nstatus: ""\nwordTarget: 0\n' +
    'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.' + String(i % 1000).padStart(3, '0') + 'Z\n' +
    'tovalmere: |\n  ' + block + '\n---\n' + body;
}

function files() {
  const out = {};
  for (let i = 0; i < COUNT; i++) out[(i % 4 ? 'F' + (i % 6) + '/' : '') + 'N' + i + '.md'] = noteText(i);
  out['Harbour.md'] = noteText(COUNT).replace('id: n' + COUNT, 'id: harbour').replace('# N' + COUNT, '# Harbour');
  return out;
}

// What the explorer and the right-hand panel show, as markup (the explorer's rows scrolled through).
const shown = async (v) => ({ list: (await v.explorer({ html: true })).rows, ...(await v.page.evaluate(shownHere)) });
const shownHere = () => ({
  count: document.getElementById('sb-count').textContent,
  pills: document.getElementById('sb-pills').innerHTML,
  right: ['rp-out', 'rp-in', 'rp-graph', 'rp-rels', 'rp-ol', 'rp-suggested'].map((id) => document.getElementById(id).innerHTML),
  bar: ['sb-words', 'sb-backlinks', 'sb-folder-badge'].map((id) => document.getElementById(id).textContent),
  folders: Array.from(document.getElementById('folder-sel').options).map((o) => o.textContent),
});

test('an open moves the explorer\'s open mark and walks no list of all the notes', async (t) => {
  const v = await vaultPage(t, { files: files() });
  await v.booted();
  const { page } = v;
  await page.evaluate(() => {
    openNote('n1');
    // Every walk over the notes asks the store for its keys; the rows made or refilled are counted too.
    window.__walks = 0;
    notes = new Proxy(notes, { ownKeys(t) { window.__walks++; return Reflect.ownKeys(t); } });
    // Every row made or refilled passes through fillNoteRow.
    window.__rows = 0;
    for (const k of ['fillNoteRow', 'drawTypePills']) {
      const real = window[k];
      window[k] = function () { window.__rows++; return real.apply(this, arguments); };
    }
    redraw();
    openNote('n2');
  });
  const counted = (fn) => page.evaluate(async (f) => {
    const before = new Set(document.getElementById('sb-list').children);
    window.__walks = 0;
    window.__rows = 0;
    await eval(f)();
    const marked = [...document.querySelectorAll('#sb-list .nt-row.active')].map((r) => r.dataset.id);
    const arrived = [...document.getElementById('sb-list').children].filter((r) => !before.has(r)).length;
    return { walks: window.__walks, rows: window.__rows, arrived, marked };
  }, fn.toString());
  // Only rows coming into view are made or refilled (none while the opened row is on show): the
  // mark moves from the row left to the row opened, which is brought into view.
  for (const [what, fn, marked] of [
    ['open in the shown tab', () => openNote('n5'), ['n5']],
    ['open in a new tab', () => openNote('n9', true), ['n9']],
    ['switch back to the first tab', () => setActiveTab(tabs[0].id), ['n5']],
    ['back', () => navBack(), ['n2']],
    ['a note in a collapsed folder', () => openNote('n13'), []],
    ['open the open note again', () => openNote('n13'), []],
  ]) {
    if (what === 'a note in a collapsed folder') {
      // n13 is filed in F1: its folder is collapsed first, a change: the explorer draws its rows
      // again and the index catches up at the next open, one walk each.
      assert.equal((await counted(() => { toggleFolder('F1'); openNote('n6'); })).walks, 2);
    }
    const got = await counted(fn);
    assert.deepEqual([got.walks, got.marked], [0, marked], what);
    assert.ok(got.rows <= got.arrived, what + ': ' + got.rows + ' rows drawn, ' + got.arrived + ' came into view');
  }
  // What is on show equals the same note drawn from scratch by a fresh page.
  const before = await shown(v);
  await v.save();
  await v.reboot();
  await page.evaluate(() => openNote('n13'));
  assert.deepEqual(await shown(v), before);
});

test('after edits, renames, tags, trash and restore, opens show what a fresh page shows', async (t) => {
  const v = await vaultPage(t, { files: files() });
  await v.booted();
  const { page } = v;
  const steps = [
    ['edit a body in the editor', async () => {
      await page.evaluate(() => openNote('n4'));
      await page.evaluate(() => { TVE.sink.focus(); TVE.anchor = TVE.head = TVE.doc.length; });
      await page.keyboard.type(' now [[Harbour]] too');
    }],
    ['rename a note in its title field', async () => {
      await page.evaluate(() => openNote('harbour'));
      await page.focus('#note-title');
      await page.keyboard.press('End');
      await page.keyboard.type(' Town');
      await page.evaluate(() => openNote('n6'));
    }],
    ['a tag and a folder', async () => {
      await page.evaluate(() => openNote('n8'));
      await page.fill('#tag-inp', 'fresh');
      await page.press('#tag-inp', 'Enter');
      await page.evaluate(() => chooseFolder('n8', 'f:F5'));
    }],
    ['trash a linking note', () => page.evaluate(() => { cfg.confirmDelete = false; deleteNote('n3'); })],
    ['restore it', () => page.evaluate(() => restoreNote('n3'))],
    ['star and a status', () => page.evaluate(() => { toggleStar('n5'); openNote('n5'); const s = _byId('note-status-sel'); s.value = 'draft'; s.dispatchEvent(new Event('change')); })],
  ];
  const IDS = ['n4', 'harbour', 'n3', 'n2', 'n8'];
  for (const [what, step] of steps) {
    await step();
    const now = [];
    for (const id of IDS) {
      await page.evaluate((i) => openNote(i), id);
      now.push(await shown(v));
    }
    await v.save();
    await v.reboot();
    for (let k = 0; k < IDS.length; k++) {
      await page.evaluate((i) => openNote(i), IDS[k]);
      assert.deepEqual(await shown(v), now[k], what + ', then ' + IDS[k]);
    }
  }
});

// 10,000 notes N00000… on disk: 9,500 in folders F0…F9 (F3 collapsed), 500 unfiled.
const MANY = 10000;
const pad = (i) => String(i).padStart(5, '0');
const folderOf = (i) => (i < 9500 ? 'F' + (i % 10) : '');

test('a 10,000-note explorer holds a few dozen rows; scrolling, opening, range selection, rename and drag reach every row', async (t) => {
  const many = {};
  for (let i = 0; i < MANY; i++) {
    many[(folderOf(i) ? folderOf(i) + '/' : '') + 'N' + pad(i) + '.md'] = note('n' + pad(i), { body: 'Body ' + i + '\n' });
  }
  const v = await vaultPage(t, { files: many,
    meta: '{"starred":[],"world":"Many","customTemplates":{},"folders":{"F3":{"collapsed":true}},"familyTrees":{},"version":2}' });
  const { page } = v;
  // The rows as a fresh reading of the list would give them.
  const want = ['📁 New folder'];
  for (let f = 0; f < 10; f++) {
    const inF = [];
    for (let i = 0; i < 9500; i++) if (i % 10 === f) inF.push('  N' + pad(i));
    want.push('F F' + f + ' ' + inF.length);
    if (f !== 3) want.push(...inF);
  }
  for (let i = 9500; i < MANY; i++) want.push('N' + pad(i));

  const all = await v.explorer();
  assert.equal(all.rows.length, want.length);
  assert.deepEqual(all.rows, want);
  assert.equal(all.height, want.length * 28 + 12, 'the list scrolls as far as all its rows');
  assert.ok(all.most <= 100, 'row elements held at once: ' + all.most);

  // Opening a note far down brings its row into view, marked; one in a collapsed folder moves nothing.
  const inView = (id) => v.eval((i) => {
    const list = document.getElementById('sb-list'), r = list.querySelector('.nt-row[data-id="' + i + '"]');
    if (!r) return null;
    const a = list.getBoundingClientRect(), b = r.getBoundingClientRect();
    return { shown: b.top >= a.top && b.bottom <= a.top + list.clientHeight, active: r.classList.contains('active') };
  }, id);
  const frames = () => v.eval(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await v.eval(() => openNote('n09871'));
  await frames();
  assert.deepEqual(await inView('n09871'), { shown: true, active: true });
  // The note above it, its row on show: no row is made or refilled, nothing scrolls.
  const top = await v.eval(() => document.getElementById('sb-list').scrollTop);
  const near = await v.eval(() => {
    let drawn = 0;
    const spy = (k) => { const real = window[k]; window[k] = function () { drawn++; return real.apply(this, arguments); }; return () => { window[k] = real; }; };
    const undo = ['fillNoteRow'].map(spy);
    const next = document.querySelector('#sb-list .nt-row.active').previousElementSibling.dataset.id;
    openNote(next);
    undo.forEach((u) => u());
    return { next, drawn };
  });
  await frames();
  assert.deepEqual(near, { next: 'n09870', drawn: 0 });
  assert.deepEqual(await inView('n09870'), { shown: true, active: true });
  assert.equal(await v.eval(() => document.getElementById('sb-list').scrollTop), top);
  await v.eval(() => openNote('n00013'));
  await frames();
  assert.equal(await v.eval(() => document.getElementById('sb-list').scrollTop), top);
  assert.equal(await inView('n00013'), null);

  // Shift-click selects the range in list order, its anchor scrolled away meanwhile.
  await v.eval(() => { document.getElementById('sb-list').scrollTop = 0; });
  await frames();
  await page.click('#sb-select-toggle');
  await page.click(rowSel('n00020'));
  await v.eval(() => { document.getElementById('sb-list').scrollTop = 400 * 28; });
  await frames();
  assert.equal(await v.eval(() => !!document.querySelector('.nt-row[data-id="n00020"]')), false);
  await page.click(rowSel('n04000'), { modifiers: ['Shift'] });
  const picked = await v.eval(() => [...selectedIds].sort());
  const range = [];
  for (let i = 20; i <= 4000; i += 10) range.push('n' + pad(i));
  assert.deepEqual(picked, range);
  await page.click('#sb-select-toggle');

  // An inline rename keeps its input and focus while its row is scrolled away.
  await v.eval(() => { document.getElementById('sb-list').scrollTop = 0; });
  await frames();
  await page.dblclick(rowSel('n00030'));
  await page.fill(rowSel('n00030') + ' .rename-input', 'Renamed far');
  await v.eval(() => { document.getElementById('sb-list').scrollTop = 9000 * 28; });
  await frames();
  assert.equal(await v.eval(() => document.activeElement.className), 'rename-input');
  await page.keyboard.press('Enter');
  assert.equal(await v.eval(() => notes.n00030.title), 'Renamed far');

  // A dragged row stays in the page while scrolled away, so its drag end is heard.
  await v.eval(() => { document.getElementById('sb-list').scrollTop = 0; });
  await frames();
  await v.eval(() => document.querySelector('.nt-row[data-id="n00040"]').dispatchEvent(new DragEvent('dragstart', { bubbles: true })));
  await v.eval(() => { document.getElementById('sb-list').scrollTop = 9000 * 28; });
  await frames();
  assert.equal(await v.eval(() => dragSrc), 'n00040');
  await v.eval(() => document.querySelector('.nt-row[data-id="n00040"]').dispatchEvent(new DragEvent('dragend', { bubbles: true })));
  assert.equal(await v.eval(() => dragSrc), null);
});
