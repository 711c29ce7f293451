// Opening notes in a vault of many notes, through the test host in Chromium: an open redraws what
// it changes and reads no list of all the notes, and what the explorer and the right-hand panel
// show after opens and edits equals what a fresh page draws from the same files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');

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

// What the explorer and the right-hand panel show, as markup.
const shown = () => ({
  list: document.getElementById('sb-list').innerHTML,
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
    window.__rows = 0;
    for (const k of ['noteRow', 'fillNoteRow', 'drawTypePills']) {
      const real = window[k];
      window[k] = function () { window.__rows++; return real.apply(this, arguments); };
    }
    redraw();
    openNote('n2');
  });
  const counted = (fn) => page.evaluate(async (f) => {
    window.__walks = 0;
    window.__rows = 0;
    await eval(f)();
    const marked = [...document.querySelectorAll('#sb-list .nt-row.active')].map((r) => r.dataset.id);
    return { walks: window.__walks, rows: window.__rows, marked };
  }, fn.toString());
  // No row is made or refilled: the mark moves from the row left to the row opened, when on show.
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
    assert.deepEqual(got, { walks: 0, rows: 0, marked }, what);
  }
  // What is on show equals the same note drawn from scratch by a fresh page.
  const before = await page.evaluate(shown);
  await v.save();
  await v.reboot();
  await page.evaluate(() => openNote('n13'));
  assert.deepEqual(await page.evaluate(shown), before);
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
      now.push(await page.evaluate(shown));
    }
    await v.save();
    await v.reboot();
    for (let k = 0; k < IDS.length; k++) {
      await page.evaluate((i) => openNote(i), IDS[k]);
      assert.deepEqual(await page.evaluate(shown), now[k], what + ', then ' + IDS[k]);
    }
  }
});
