// BibTeX import, the citation panel, annotations, the Tasks view and template variables over a
// real temporary vault, through the test host in Chromium, with the files read back from disk.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { vaultPage, note } = require('./vault_page');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const P = "top.__xss=(top.__xss||0)+1";
const HOSTILE = '<img src=x onerror="' + P + '">';

// The confirm dialog's message once it is open, and closes it.
async function confirmText(v) {
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  const text = await v.eval(() => [document.getElementById('confirm-msg').textContent, document.getElementById('confirm-ok').textContent,
    document.getElementById('confirm-ok').style.background]);
  await v.eval(() => closeConfirm());
  return text;
}

async function chooseBib(v, name, bytes) {
  await v.eval(() => openImport());
  const [chooser] = await Promise.all([v.page.waitForEvent('filechooser'), v.page.click('#import-bib')]);
  await chooser.setFiles({ name, mimeType: 'text/x-bibtex', buffer: Buffer.from(bytes) });
}

const BIB = '@article{vaswani17, author = {Vaswani, A. and Shazeer, N.}, title = {Attention, Please},\n' +
  ' journal = {NeurIPS}, year = 2017, url = {https://e.org/p}}\n' +
  '@book{hostile, title = {' + HOSTILE + '}, publisher = "' + HOSTILE.replace(/"/g, "'") + '"}\n';

test('BibTeX by the button: notes on disk, the message, the activity entry, and the cited source', async (t) => {
  const v = await vaultPage(t, { files: { 'Paper.md': note('paper', { body: 'As shown [@Attention, Please].' }) } });
  assert.equal(await v.eval(() => document.getElementById('import-bib').textContent), '📚 Import BibTeX (.bib)');
  await chooseBib(v, 'refs.bib', BIB);
  // A notice: one OK whatever the caller named it.
  assert.deepEqual(await confirmText(v), ['Imported 2 references from BibTeX.', 'OK', 'rgb(106, 186, 106)']);
  await v.save();
  const files = v.list();
  assert.ok(files.includes('Attention, Please.md'), JSON.stringify(files));
  const text = v.read('Attention, Please.md');
  assert.match(text, /^type: reference$/m);
  assert.match(text, /"label":"Journal \/ Publisher","kind":"text","value":"NeurIPS"/);
  assert.match(text, /\*\*Authors:\*\* Vaswani, A\. and Shazeer, N\.\n\*\*Year:\*\* 2017\n\*\*Source:\*\* NeurIPS\n\*\*URL:\*\* https:\/\/e\.org\/p\n\n## Notes\n\n$/);
  const activity = await v.eval(() => JSON.parse(localStorage.getItem(ACTIVITY_KEY))[0].action);
  assert.equal(activity, 'imported 2 references from BibTeX');
  // The citing note lists the source and opens the reference on click.
  await v.eval(() => { openNote('paper'); if (!readMode) toggleReadMode(); });
  await v.until(() => document.querySelector('#note-render .bib-entry'));
  assert.equal(await v.eval(() => document.querySelector('#note-render .bib-entry').textContent),
    '[1] Vaswani, A. and Shazeer, N.. Attention, Please. NeurIPS, 2017.');
  await v.page.click('#note-render .bib-entry');
  assert.equal(await v.eval(() => notes[active].title), 'Attention, Please');
  // The hostile entry's fields and title went in as text.
  await v.eval(() => { const n = Object.values(notes).find((x) => x.tags.includes('book')); openNote(n.id); if (!readMode) toggleReadMode(); });
  await sleep(300);
  assert.equal(await v.eval(() => window.__xss), undefined);
  // The same file again: the keys differ from the titles, so both come again.
  await chooseBib(v, 'refs.bib', BIB);
  assert.equal((await confirmText(v))[0], 'Imported 2 references from BibTeX.');
});

test('BibTeX refusals leave the vault as it was', async (t) => {
  const v = await vaultPage(t, { files: { 'Vaswani17.md': note('k', { body: 'mine' }) } });
  const before = v.list();
  const cases = [
    ['@article{VASWANI17, title={Skipped}}', 'Imported 0 references from BibTeX.'],
    ['no entries at all', 'No BibTeX entries found in this file.'],
    [Buffer.from([0x40, 0x6d, 0x69, 0x73, 0x63, 0x7b, 0x6b, 0x2c, 0x74, 0x3d, 0x7b, 0xe9, 0x7d, 0x7d]),
      'Could not import this BibTeX file: the file is not UTF-8 text. Nothing was imported.'],
    ['@misc{ok, title={Fine}}\n@misc{bad, title={open', 'Could not import this BibTeX file: line 2: unclosed braces. Nothing was imported.'],
  ];
  for (const [bytes, message] of cases) {
    await chooseBib(v, 'x.bib', bytes);
    const [msg, button] = await confirmText(v);
    assert.equal(msg, message);
    assert.equal(button, 'OK');
  }
  await v.save();
  await sleep(300);
  assert.deepEqual(v.list(), before);
  assert.equal(await v.eval(() => Object.keys(notes).length), 1);
  // The chooser was reset: the same file can be chosen again.
  assert.equal(await v.eval(() => document.getElementById('bib-file').value), '');
});

test('citation panel: a source note only; typed values on disk and back after a reload', async (t) => {
  const v = await vaultPage(t, { files: {
    'Src.md': note('src', { type: 'source' }), 'Ref.md': note('ref', { type: 'reference' }) } });
  await v.eval(() => openNote('ref'));
  assert.equal(await v.eval(() => document.getElementById('citation-panel').classList.contains('hidden')), true);
  await v.eval(() => openNote('src'));
  assert.equal(await v.eval(() => document.getElementById('citation-panel').classList.contains('hidden')), false);
  await v.page.fill('#cit-author', 'Smith, J.');
  await v.page.fill('#cit-title', HOSTILE);
  await v.page.click('#cit-year');
  await v.page.keyboard.type('20');
  await v.eval(() => redraw());
  await v.page.keyboard.type('24');
  assert.equal(await v.eval(() => document.activeElement.id), 'cit-year');
  assert.equal(await v.eval(() => document.getElementById('cit-preview').textContent),
    'Smith, J. (2024). ' + HOSTILE + '. Publisher.');
  await v.save();
  assert.match(v.read('Src.md'), /"citations":\{"cit-author":"Smith, J\.","cit-title":"<img src=x onerror=\\"top/);
  await v.reboot();
  await v.eval(() => openNote('src'));
  assert.equal(await v.eval(() => document.getElementById('cit-year').value), '2024');
  assert.equal(await v.eval(() => window.__xss), undefined);
});

test('annotations: select, annotate, remark, highlight, across bold, edit view, reload', async (t) => {
  const v = await vaultPage(t, { files: { 'Read.md': note('read', { body: 'Plain words to keep here.\n\nA **bold** word and ' + HOSTILE + ' too.' }) } });
  await v.eval(() => { openNote('read'); if (!readMode) toggleReadMode(); });
  await v.until(() => document.querySelector('#note-render .nv-read-body p'));
  // Select "words to keep" with the mouse.
  const box = await v.eval(() => {
    const p = document.querySelector('#note-render .nv-read-body p');
    const r = document.createRange();
    r.setStart(p.firstChild, 6);
    r.setEnd(p.firstChild, 19);
    const b = r.getBoundingClientRect();
    return { x0: b.left + 1, x1: b.right - 1, y: b.top + b.height / 2, left: b.left, width: b.width, top: b.top };
  });
  await v.page.mouse.move(box.x0, box.y);
  await v.page.mouse.down();
  await v.page.mouse.move(box.x1, box.y, { steps: 5 });
  await v.page.mouse.up();
  await v.until(() => document.getElementById('annot-tooltip').classList.contains('show'));
  const tip = await v.eval(() => ({ left: parseFloat(document.getElementById('annot-tooltip').style.left),
    top: parseFloat(document.getElementById('annot-tooltip').style.top), text: document.getElementById('annot-btn').textContent }));
  assert.equal(tip.text, '✦ Annotate');
  assert.ok(Math.abs(tip.top - (box.top - 42)) < 2, JSON.stringify([tip, box]));
  await v.page.click('#annot-btn');
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.deepEqual(await v.eval(() => [document.getElementById('confirm-icon').textContent, document.getElementById('confirm-msg').textContent,
    document.getElementById('confirm-ok').textContent, document.getElementById('confirm-input').placeholder]),
  ['✦', 'Add a note to this annotation (optional):', 'Save', 'Your annotation…']);
  await v.page.fill('#confirm-input', 'my <b>remark</b>');
  await v.page.keyboard.press('Enter');
  assert.equal(await v.eval(() => document.querySelector('#rp-annotations .annot-quote').textContent), 'words to keep');
  assert.equal(await v.eval(() => document.querySelector('#rp-annotations .annot-text').textContent), 'my <b>remark</b>');
  const mark = await v.eval(() => { const m = document.querySelector('#note-render .annot-highlight'); return m && [m.textContent, m.title]; });
  assert.deepEqual(mark, ['words to keep', 'my <b>remark</b>']);
  // One across the bold word: listed, not highlighted; a selection in the edit view: no tooltip.
  await v.eval(() => { notes.read.annotations.push({ id: 'x', quote: 'A bold word', text: '', createdAt: Date.now() }); save(); });
  await v.save();
  assert.match(v.read('Read.md'), /"annotations":\[\{"id":"[^"]+","quote":"words to keep","text":"my <b>remark<\/b>"/);
  await v.reboot();
  await v.eval(() => { openNote('read'); if (!readMode) toggleReadMode(); showRightTab('notes'); });
  await v.until(() => document.querySelectorAll('#rp-annotations .annot-card').length === 2);
  assert.equal(await v.eval(() => document.querySelectorAll('#note-render .annot-highlight').length), 1);
  await v.eval(() => { openNote('read'); if (readMode) toggleReadMode(); });
  await v.page.mouse.move(200, 300);
  await v.page.mouse.down();
  await v.page.mouse.move(400, 300, { steps: 5 });
  await v.page.mouse.up();
  await sleep(100);
  assert.equal(await v.eval(() => document.getElementById('annot-tooltip').classList.contains('show')), false);
  assert.equal(await v.eval(() => window.__xss), undefined);
});

test('Tasks: open and done, ticks on disk, in the editor as one undo step, a deleted note', async (t) => {
  const v = await vaultPage(t, { files: {
    'A.md': note('a', { body: '- [ ] first\n- [x] done one\n* [ ] ' + HOSTILE }),
    'B.md': note('b', { body: 'arr[ ] = 0\n- [ ] in b' }),
  } });
  await v.eval(() => switchSbView('tasks'));
  // Rows in store order; compared sorted, found by their text.
  const rows = () => v.eval(() => [...document.querySelectorAll('#task-list .task-row')].map((r) =>
    (r.querySelector('input').checked ? 'x ' : '  ') + r.querySelector('.task-row-text').textContent).sort());
  const row = (text) => v.page.locator('#task-list .task-row', { hasText: text });
  // The hostile line's text is Markdown, sanitised: the image stays, its handler goes.
  assert.deepEqual(await rows(), ['  ', '  first', '  in b']);
  assert.equal(await v.eval(() => document.querySelectorAll('#task-list [onerror]').length), 0);
  await v.page.click('#task-show-done');
  assert.deepEqual(await rows(), ['  ', '  first', '  in b', 'x done one']);
  // A tick in a note that is not open: on disk.
  await row('in b').locator('input').click();
  await v.save();
  assert.match(v.read('B.md'), /\narr\[ \] = 0\n- \[x\] in b$/);
  // A tick in the note loaded in the editor goes through it: one undo step, kept by the next flush.
  await v.eval(() => { openNote('a'); if (readMode) toggleReadMode(); });
  await v.until(() => TVE._loadedNoteId === 'a');
  await v.eval(() => { TVE._replace(0, 0, 'top line\n', 9, 9); flush(); });
  await row('first').locator('input').click();
  assert.equal(await v.eval(() => TVE.doc.split('\n')[1]), '- [x] first');
  await v.eval(() => flush());
  await v.save();
  assert.match(v.read('A.md'), /\ntop line\n- \[x\] first\n/);
  await v.eval(() => TVE._undo());
  assert.equal(await v.eval(() => TVE.doc.split('\n')[1]), '- [ ] first');
  // A row of a note deleted since: nothing happens.
  await v.eval(() => { delete notes.b; });
  await row('in b').locator('input').click();
  assert.equal(await v.eval(() => TVE.doc.includes('in b')), false);
  assert.equal(await v.eval(() => window.__xss), undefined);
  // Clicking a row opens its note.
  await v.eval(() => openNote('b2' in notes ? 'b2' : Object.keys(notes)[0]));
  await row('done one').locator('.task-row-text').click();
  assert.equal(await v.eval(() => active), 'a');
});

test('a note from a template titled "{{date}}" is titled with today', async (t) => {
  const v = await vaultPage(t);
  const [title, today] = await v.eval(() => {
    customTemplates['my-day'] = { id: 'my-day', name: 'Daily', type: 'journal', fields: [{ label: 'Made', kind: 'text', value: '{{date:long}} {{title}}' }] };
    const n = mkNote('{{date}}', 'journal', 'my-day');
    const d = new Date();
    return [n.title + '|' + n.fields[0].value, d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0')];
  });
  assert.equal(title.split('|')[0], today);
  assert.match(title.split('|')[1], new RegExp(', \\d{4} ' + today + '$'));
});
