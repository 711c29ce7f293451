// Text recognition on the real page with the vendored engine: generated images of known text,
// a blank image, two requests at once, missing engine files, and inserting the result.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

// Puts generated images on note n1 and draws its panel: dark text on a light ground.
async function withImages(v, texts) {
  await v.eval((texts) => {
    notes.n1.images = texts.map((t, i) => {
      const c = document.createElement('canvas');
      c.width = 700; c.height = 120;
      const g = c.getContext('2d');
      g.fillStyle = '#f4f1ea'; g.fillRect(0, 0, c.width, c.height);
      g.fillStyle = '#1a1a1a'; g.font = 'bold 56px sans-serif'; g.textBaseline = 'middle';
      g.fillText(t, 24, 60);
      return { id: 'img' + i, name: 'shot' + i + '.png', dataUrl: c.toDataURL('image/png'), wrap: 'left', size: 50, alt: '' };
    });
    openNote('n1');
    drawImages(notes.n1);
  }, texts);
}

const ocrButton = (i) => '#img-panel .img-card:nth-child(' + (i + 1) + ') .img-ocr';
const state = (v) => v.eval(() => ({
  open: document.getElementById('ocr-ov').classList.contains('open'),
  label: document.getElementById('ocr-progress-label').textContent,
  result: document.getElementById('ocr-result').value,
  resultShown: getComputedStyle(document.getElementById('ocr-result')).display !== 'none',
  placeholder: document.getElementById('ocr-result').placeholder,
}));
const resultShown = (v) => v.page.waitForFunction(() => getComputedStyle(document.getElementById('ocr-result')).display !== 'none', null, { timeout: 120000 });

test('real recognition reads the text; insert is one undo step; a blank image gets the placeholder; only the latest request shows', { timeout: 300000 }, async (t) => {
  const v = await vaultPage(t, { files: { 'N.md': note('n1', { body: 'start' }) } });
  await v.eval(() => { window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => { window.__violations.push(e.violatedDirective); }); });
  assert.equal(await v.eval(() => typeof Tesseract), 'undefined', 'no engine before its first use');
  await withImages(v, ['HELLO WORLD', '', 'QUIET RIVER']);
  await v.page.click(ocrButton(0));
  assert.deepEqual(await v.eval((b) => [document.querySelector(b).disabled, document.querySelector(b).textContent], ocrButton(0)), [true, 'Working…']);
  await resultShown(v);
  let s = await state(v);
  assert.equal(s.result, 'HELLO WORLD');
  assert.deepEqual(await v.eval((b) => [document.querySelector(b).disabled, document.querySelector(b).textContent], ocrButton(0)), [false, '🔍 Extract text']);
  assert.deepEqual(await v.eval(() => window.__violations), []);

  // The user's edit goes in at the caret as one change.
  await v.eval(() => { TVE.sink.focus(); TVE.anchor = TVE.head = 5; document.getElementById('ocr-result').value = ' HELLO'; });
  await v.page.click('#ocr-insert');
  assert.equal((await state(v)).open, false);
  assert.equal(await v.eval(() => TVE.doc), 'start HELLO');
  await v.save();
  assert.match(v.read('N.md'), /start HELLO$/);
  await v.eval(() => TVE.sink.focus());
  await v.page.keyboard.press('Control+z');
  assert.equal(await v.eval(() => TVE.doc), 'start');

  // Nothing to read: the placeholder says so; inserting a blank result only closes.
  await v.page.click(ocrButton(1));
  await resultShown(v);
  s = await state(v);
  assert.deepEqual([s.result, s.placeholder], ['', 'No text was detected in this image.']);
  await v.page.click('#ocr-insert');
  assert.equal((await state(v)).open, false);
  assert.equal(await v.eval(() => TVE.doc), 'start');

  // Two requests: the first is stale once the second starts, and never shows.
  await v.eval(() => {
    window.__labels = [];
    new MutationObserver(() => window.__labels.push(document.getElementById('ocr-progress-label').textContent))
      .observe(document.getElementById('ocr-progress-label'), { childList: true, characterData: true, subtree: true });
  });
  // The overlay covers the cards: the user closes it (the first goes on, hidden) to start another.
  await v.page.click(ocrButton(0));
  await v.page.waitForFunction(() => /Loading|Recognizing/.test(document.getElementById('ocr-progress-label').textContent), null, { timeout: 60000 });
  await v.page.click('#ocr-close');
  assert.equal((await state(v)).open, false);
  await v.page.click(ocrButton(2));
  await resultShown(v);
  assert.equal((await state(v)).result, 'QUIET RIVER');
  // Long enough for the first to have finished had it gone on writing.
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal((await state(v)).result, 'QUIET RIVER');
  assert.equal(await v.eval(() => document.querySelector('#img-panel .img-card:nth-child(1) .img-ocr').disabled), false, 'the stale request gives its button back');
});

test('missing engine files end the request as a failure with the button restored', { timeout: 300000 }, async (t) => {
  const v = await vaultPage(t, { files: { 'N.md': note('n1') } });
  await withImages(v, ['ABC']);
  const failed = async () => {
    await v.page.click(ocrButton(0));
    await v.page.waitForFunction(() => /^OCR failed — /.test(document.getElementById('ocr-progress-label').textContent), null, { timeout: 90000 });
    await v.page.waitForFunction((b) => !document.querySelector(b).disabled, ocrButton(0), { timeout: 5000 });
    const s = await state(v);
    assert.equal(s.resultShown, false);
    assert.equal(await v.eval((b) => document.querySelector(b).textContent, ocrButton(0)), '🔍 Extract text');
    await v.page.click('#ocr-close');
    return s.label;
  };
  // Each file the engine needs, missing in turn. A silent engine is given up after the stall
  // limit, shortened here.
  await v.eval(() => { OCR_STALL_MS = 8000; });
  for (const file of ['tesseract-core-simd.wasm.js', 'eng.traineddata.gz', 'worker.min.js']) {
    const pattern = '**/vendor/tesseract/**/' + file;
    await v.page.route(pattern, (r) => r.fulfill({ status: 404, body: '' }));
    const label = await failed();
    assert.match(label, /^OCR failed — .+/, file);
    await v.page.unroute(pattern);
  }
  // The engine script itself.
  await v.reboot();
  await withImages(v, ['ABC']);
  await v.page.route('**/vendor/tesseract/tesseract.min.js', (r) => r.fulfill({ status: 404, body: '' }));
  assert.equal(await failed(), 'OCR failed — The text recognition engine could not start.');
  // Escape closes the overlay too.
  await v.page.click(ocrButton(0));
  assert.equal((await state(v)).open, true);
  await v.page.keyboard.press('Escape');
  assert.equal((await state(v)).open, false);
});
