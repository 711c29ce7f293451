// The PDF viewer against a real vault: generated PDFs whose page k draws k bars, chosen through
// the file input; pages, annotations from the editor and the read view, replacing, a broken file,
// note switches and closing, with the note file as the oracle.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');
const { makePdf } = require('../support/pdf_gen');

// Dark runs across the canvas row through the bars, and the page text.
const shown = (v) => v.eval(() => {
  const c = document.getElementById('pdf-canvas');
  const y = Math.round(c.height * 0.65);
  const row = c.getContext('2d').getImageData(0, y, c.width, 1).data;
  let bars = 0, dark = false;
  for (let x = 0; x < c.width; x++) {
    const d = row[x * 4] < 100;
    if (d && !dark) bars++;
    dark = d;
  }
  return { bars, info: document.getElementById('pdf-page-info').textContent };
});

const visible = (v, id) => v.eval((i) => getComputedStyle(document.getElementById(i)).display !== 'none', id);
const pdfOf = (v, rel) => JSON.parse(v.read(rel).match(/tovalmere: \|\n {2}(.*)\n/)[1]).pdfData;

async function choose(v, name, buffer) {
  await v.page.setInputFiles('#pdf-file-inp', { name, mimeType: 'application/pdf', buffer });
}

// Waits until the viewer shows page `page` of `count` with its bars drawn.
async function until(v, page, count) {
  await v.page.waitForFunction(([p, c]) => document.getElementById('pdf-page-info').textContent === 'Page ' + p + ' / ' + c, [page, count], { timeout: 20000 });
  const s = await shown(v);
  assert.deepEqual(s, { bars: page, info: 'Page ' + page + ' / ' + count });
}

test('choose, pages at both ends and rapid steps, replace keeping annotations, a broken file, note switches, close', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a1', { body: 'alpha quote here' }), 'B.md': note('b1', { body: 'bravo' }) } });
  assert.equal(await v.eval(() => typeof pdfjsLib), 'undefined', 'no library before its first use');
  await v.eval(() => openNote('a1'));
  await v.eval(() => document.getElementById('btn-pdf-toggle').click());
  assert.equal(await visible(v, 'pdf-zone'), true);
  assert.equal(await visible(v, 'pdf-drop'), true, 'a note without a PDF shows the drop zone');
  assert.equal(await visible(v, 'pdf-viewer'), false);
  assert.equal(await v.eval(() => document.getElementById('btn-pdf-toggle').classList.contains('on')), true);

  const five = makePdf(5);
  await choose(v, 'five.pdf', five);
  await until(v, 1, 5);
  assert.equal(await visible(v, 'pdf-drop'), false);
  await v.save();
  let stored = pdfOf(v, 'A.md');
  assert.equal(stored.name, 'five.pdf');
  assert.deepEqual(Buffer.from(stored.dataUrl.split(',')[1], 'base64'), five);
  assert.deepEqual(stored.annotations, []);

  // Both ends hold; five rapid steps end on the last page asked for.
  await v.page.click('#pdf-prev');
  await until(v, 1, 5);
  await v.page.click('#pdf-next');
  await until(v, 2, 5);
  await v.page.click('#pdf-prev');
  await until(v, 1, 5);
  await v.eval(() => { for (let i = 0; i < 5; i++) document.getElementById('pdf-next').click(); });
  await until(v, 5, 5);
  await v.eval(() => { for (let i = 0; i < 3; i++) document.getElementById('pdf-prev').click(); });
  await until(v, 2, 5);
  await v.eval(() => { document.getElementById('pdf-next').click(); document.getElementById('pdf-next').click(); document.getElementById('pdf-next').click(); document.getElementById('pdf-next').click(); });
  await until(v, 5, 5);
  await v.page.click('#pdf-next');
  await until(v, 5, 5);

  // Annotating from the editor: the editor draws its own selection, the page holds none. The
  // page's remark dialog is cancelled: the remark is ''.
  await v.eval(() => { TVE.sink.focus(); TVE.anchor = 6; TVE.head = 11; TVE._render(); });
  await v.page.click('#pdf-ann-btn');
  await v.until(() => notes.a1.pdfData.annotations.length === 1);
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), 'Add a note to this annotation (optional):');
  await v.page.click('#confirm-cancel');
  assert.deepEqual(v.dialogs, [], 'no engine dialog');
  assert.deepEqual(await v.eval(() => [TVE.anchor, TVE.head]), [6, 11], 'pressing the button keeps the editor selection');
  let anns = await v.eval(() => notes.a1.pdfData.annotations.map((a) => [a.page, a.quote, a.note]));
  assert.deepEqual(anns, [[5, 'quote', '']]);

  // From the read view, the page's own selection, with a remark.
  await v.eval(() => { toggleReadMode(); });
  await v.eval(() => {
    const body = document.querySelector('#note-render .nv-read-body');
    const r = document.createRange();
    r.selectNodeContents(body);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
  await v.page.click('#pdf-ann-btn');
  await v.until(() => notes.a1.pdfData.annotations.length === 2);
  assert.equal(await v.eval(() => String(getSelection()).trim()), 'alpha quote here', 'the page selection stays');
  await v.eval(() => { document.getElementById('confirm-input').value = 'my remark'; document.getElementById('confirm-ok').click(); });
  anns = await v.eval(() => notes.a1.pdfData.annotations.map((a) => [a.page, a.quote, a.note]));
  assert.deepEqual(anns[1], [5, 'alpha quote here', 'my remark']);
  const cards = await v.eval(() => [...document.querySelectorAll('#pdf-annots .pdf-annot')].map((c) => c.textContent));
  assert.equal(await v.eval(() => document.querySelector('#pdf-annots .pdf-annots-head').textContent), 'PDF Annotations');
  assert.deepEqual(cards, ['×p.5 · just nowquote', '×p.5 · just nowalpha quote heremy remark']);

  // Nothing selected: the notice, nothing added.
  await v.eval(() => { getSelection().removeAllRanges(); toggleReadMode(); TVE.anchor = TVE.head = 0; TVE._render(); });
  await v.page.click('#pdf-ann-btn');
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), 'Select some text from the PDF first.');
  assert.equal(await v.eval(() => notes.a1.pdfData.annotations.length), 2);
  await v.eval(() => { closeConfirm(); });

  // Replacing the PDF keeps the annotations.
  const three = makePdf(3);
  await choose(v, 'three.pdf', three);
  await until(v, 1, 3);
  await v.save();
  stored = pdfOf(v, 'A.md');
  assert.equal(stored.name, 'three.pdf');
  assert.deepEqual(Buffer.from(stored.dataUrl.split(',')[1], 'base64'), three);
  assert.deepEqual(stored.annotations.map((a) => a.quote), ['quote', 'alpha quote here']);

  // A broken file changes nothing: the note keeps its PDF, the viewer its document.
  await v.page.click('#pdf-next');
  await until(v, 2, 3);
  const before = v.read('A.md');
  await choose(v, 'broken.pdf', Buffer.from('%PDF-1.4 this is not a PDF at all'));
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), '"broken.pdf" could not be opened as a PDF.');
  await v.eval(() => closeConfirm());
  await v.save();
  assert.equal(v.read('A.md'), before);
  assert.deepEqual(await shown(v), { bars: 2, info: 'Page 2 / 3' });

  // The viewer follows the open note: B has none, A its own from page 1.
  await v.eval(() => openNote('b1'));
  await v.until(() => getComputedStyle(document.getElementById('pdf-drop')).display !== 'none');
  assert.equal(await visible(v, 'pdf-viewer'), false);
  assert.equal(await v.eval(() => document.getElementById('pdf-annots').children.length), 0);
  await v.eval(() => openNote('a1'));
  await until(v, 1, 3);
  assert.equal(await v.eval(() => document.querySelectorAll('#pdf-annots .pdf-annot').length), 2);

  // × removes one annotation; Close PDF removes the PDF from the note.
  await v.eval(() => document.querySelector('#pdf-annots .pdf-annot-del').click());
  await v.save();
  assert.deepEqual(pdfOf(v, 'A.md').annotations.map((a) => a.quote), ['alpha quote here']);
  // Close PDF asks first, naming what goes: no keeps the PDF and its annotations.
  const kept = v.read('A.md');
  await v.page.click('#pdf-close-btn');
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent),
    'Remove this PDF and its 1 annotation from the note? This cannot be undone.');
  await v.page.click('#confirm-cancel');
  await v.save();
  assert.equal(v.read('A.md'), kept);
  assert.equal(await visible(v, 'pdf-viewer'), true);
  assert.deepEqual(await shown(v), { bars: 1, info: 'Page 1 / 3' });
  await v.page.click('#pdf-close-btn');
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  await v.page.click('#confirm-ok');
  await v.save();
  assert.equal(pdfOf(v, 'A.md'), null);
  assert.equal(await visible(v, 'pdf-drop'), true);
  assert.equal(await visible(v, 'pdf-viewer'), false);
  assert.equal(await v.eval(() => pdfDoc), null);
});

test('a drop on the zone takes the first PDF; other files get the notice', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a1') } });
  await v.eval(() => { openNote('a1'); togglePDFArea(); });
  const b64 = makePdf(2).toString('base64');
  const drop = (files) => v.eval(([files]) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const z = document.getElementById('pdf-drop');
    z.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return !z.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [files]);
  assert.equal(await drop([{ name: 'notes.txt', type: 'text/plain', b64: 'eA==' }]), true);
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), '"notes.txt" could not be opened as a PDF.');
  await v.eval(() => closeConfirm());
  assert.equal(await drop([{ name: 'Paper.PDF', type: '', b64 }]), true);
  await until(v, 1, 2);
  assert.equal(await v.eval(() => notes.a1.pdfData.name), 'Paper.PDF');
  // One worker for the page: a second document reuses it.
  const worker = await v.eval(() => _pdfWorker);
  assert.ok(worker);
  assert.equal(await v.eval(() => _pdfWorker === _sharedPDFWorker()), true);
});

test('hostile annotations and names in a note file show as text and run nothing', async (t) => {
  const bad = '<img src=x onerror="window.__pwned=1">';
  const pdfData = { name: bad, dataUrl: 'data:application/pdf;base64,' + makePdf(1).toString('base64'),
    annotations: [{ id: 'x', page: '<b>1</b>', quote: bad, note: 'javascript:window.__pwned=2', ts: 'soon' }, 'junk', null] };
  const file = note('a1').replace('"pdfData":null', '"pdfData":' + JSON.stringify(pdfData));
  const v = await vaultPage(t, { files: { 'A.md': file } });
  await v.eval(() => { window.__violations = 0; document.addEventListener('securitypolicyviolation', () => { window.__violations++; }); });
  await v.eval(() => { openNote('a1'); togglePDFArea(); });
  await until(v, 1, 1);
  const seen = await v.eval(() => ({
    text: document.getElementById('pdf-annots').textContent,
    elements: document.querySelectorAll('#pdf-annots img, #pdf-annots b, #pdf-annots a').length,
  }));
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await v.eval(() => window.__pwned), undefined);
  assert.equal(await v.eval(() => window.__violations), 0);
  assert.equal(seen.elements, 0);
  assert.ok(seen.text.includes(bad.slice(0, 40)) && seen.text.includes('javascript:window.__pwned=2') && seen.text.includes('p.<b>1</b>'), seen.text);
});

test('the area opens in view; a damaged stored PDF says so there and the note keeps it', async (t) => {
  const long = Array.from({ length: 120 }, (_, i) => 'Line ' + i + ' of a long note.').join('\n\n');
  const broken = { name: 'damaged.pdf', dataUrl: 'data:application/pdf;base64,' + Buffer.from('%PDF-1.4 truncated nonsense').toString('base64'),
    annotations: [{ id: 'a', page: 2, quote: 'kept', note: '', ts: 1 }] };
  const damaged = note('d1', { body: long }).replace('"pdfData":null', '"pdfData":' + JSON.stringify(broken));
  const v = await vaultPage(t, { files: { 'Long.md': note('l1', { body: long }), 'Damaged.md': damaged }, viewport: { width: 1280, height: 720 } });
  const inView = () => v.eval(() => {
    const r = document.getElementById('pdf-zone').getBoundingClientRect();
    return r.top >= 0 && r.top < innerHeight - 40;
  });
  await v.eval(() => openNote('l1'));
  assert.equal(await v.eval(() => document.getElementById('editor-scroll').scrollHeight > 2 * innerHeight), true,
    'the area sits below a long note');
  await v.eval(() => document.getElementById('btn-pdf-toggle').click());
  await v.until(() => { const r = document.getElementById('pdf-zone').getBoundingClientRect(); return r.top >= 0 && r.top < innerHeight; });
  assert.equal(await inView(), true);
  assert.equal(await visible(v, 'pdf-error'), false);

  const before = v.read('Damaged.md');
  await v.eval(() => openNote('d1'));
  await v.until(() => getComputedStyle(document.getElementById('pdf-error')).display !== 'none', null);
  assert.match(await v.eval(() => document.getElementById('pdf-error').textContent), /^This PDF could not be opened: \S/);
  assert.equal(await visible(v, 'pdf-viewer'), false);
  await v.save();
  assert.equal(v.read('Damaged.md'), before);
  assert.deepEqual(await v.eval(() => notes.d1.pdfData.annotations.map((a) => a.quote)), ['kept']);
  // Another note: the message goes with the PDF it was about.
  await v.eval(() => openNote('l1'));
  await v.until(() => getComputedStyle(document.getElementById('pdf-error')).display === 'none');
});
