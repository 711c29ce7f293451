'use strict';
// Text recognition's preparation and labels, and the PDF viewer's bytes, in the node harness.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');

function page() {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  ctx.atob = atob;
  return ctx;
}

test('images narrower than 1400 px are enlarged at most twice; wider ones keep their size', () => {
  const ctx = page();
  const cases = [[700, 1400], [500, 1000], [2000, 2000], [1400, 1400], [1399, 1400], [100, 200], [1, 2]];
  for (const [w, out] of cases) assert.equal(Math.round(w * ctx.ocrScale(w)), out, String(w));
});

test('preparation: gray by luminance, contrast 1.4 about 128, whole numbers, alpha kept', () => {
  const ctx = page();
  const px = (r, g, b, a) => Array.from(ctx.ocrPrepareData(new Uint8ClampedArray([r, g, b, a])));
  const cases = [
    [[255, 255, 255, 255], [255, 255, 255, 255]],
    [[128, 128, 128, 200], [128, 128, 128, 200]],
    // 200 -> 228.8, stored as 229 (truncation would give 228).
    [[200, 200, 200, 255], [229, 229, 229, 255]],
    [[0, 0, 0, 10], [0, 0, 0, 10]],
    // 30 -> -9.2, clamped to 0; red alone weighs 0.299: 255 -> 76.245 -> 55.543 -> 56.
    [[30, 30, 30, 255], [0, 0, 0, 255]],
    [[255, 0, 0, 255], [56, 56, 56, 255]],
    [[0, 255, 0, 255], [158, 158, 158, 255]],
  ];
  for (const [inp, out] of cases) assert.deepEqual(px(...inp), out, JSON.stringify(inp));
  // A plain array of several pixels: each is prepared on its own.
  assert.deepEqual(Array.from(ctx.ocrPrepareData([255, 255, 255, 1, 200, 200, 200, 2])), [255, 255, 255, 1, 229, 229, 229, 2]);
});

test('progress labels name the stage and the rounded percentage', () => {
  const ctx = page();
  const cases = [['recognizing text', 0.456, 'Recognizing text… 46%'], ['loading tesseract core', 1, 'Loading OCR engine/language data… 100%'],
    ['loading language traineddata', 0, 'Loading OCR engine/language data… 0%'], ['loaded language traineddata', 0.5, 'Loading OCR engine/language data… 50%'],
    ['initializing api', 0.004, 'initializing api… 0%']];
  for (const [status, p, label] of cases) assert.equal(ctx.ocrProgressLabel(status, p), label, status);
});

test('engine paths are absolute, local and uncached', () => {
  const ctx = page();
  ctx.location = { href: 'tovalmere://localhost/index.html' };
  const o = ctx.tesseractLocalOptions();
  assert.equal(o.workerPath, 'tovalmere://localhost/vendor/tesseract/worker.min.js');
  assert.equal(o.corePath, 'tovalmere://localhost/vendor/tesseract/tesseract-core-simd.wasm.js');
  assert.equal(o.langPath, 'tovalmere://localhost/vendor/tesseract/lang-data');
  assert.equal(o.cacheMethod, 'none');
});

test('a PDF data URL decodes to its bytes after the first comma', () => {
  const ctx = page();
  const bytes = Buffer.from('%PDF-1.4\n\x00\xff,tail', 'latin1');
  const out = ctx.pdfBytesOf('data:application/pdf;base64,' + bytes.toString('base64'));
  assert.deepEqual(Buffer.from(out), bytes);
});
