// The read view of the real page over a real vault, through the test host in Chromium: a note's
// images above its body, and wiki links whose titles hold markup, entities or quotes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH } = require('../page/note_fixtures.js');

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function noteText(id, body, images = []) {
  const json = { tplId: null, fields: [], images, audios: [], rels: [], comments: [], pdfData: null, versions: [] };
  return '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + JSON.stringify(json) + '\n---\n' + body;
}

async function vaultPage(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-read-view-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'), META_FRESH);
  for (const [p, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, p), text);
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  await env.page.evaluate(() => _booted);
  return env;
}

test('the read view shows the note\'s images from their records, captions as text, unsafe data left out', async (t) => {
  const images = [
    { id: 'i1', name: 'one.png', dataUrl: PNG, wrap: 'left', size: 50, alt: '<b>bold</b> caption' },
    { id: 'i2', name: 'two.png', dataUrl: PNG, wrap: 'center', size: 40, alt: '' },
    { id: 'i3', name: 'bad', dataUrl: 'data:text/html,<script>parent.__hit=1</script>', wrap: 'left', size: 50, alt: '' },
  ];
  const { page } = await vaultPage(t, { 'Pics.md': noteText('pics', 'The body.', images) });
  await page.evaluate(() => openNote('pics'));
  await page.keyboard.press('Control+e');
  await page.waitForFunction(() => readMode === true &&
    Array.from(document.querySelectorAll('#note-render .nv-read-images img')).every((i) => i.complete));
  const got = await page.evaluate(() => {
    const figs = Array.from(document.querySelectorAll('#note-render .nv-read-images figure'));
    return {
      figs: figs.map((f) => ({ src: f.querySelector('img').getAttribute('src').slice(0, 22), alt: f.querySelector('img').alt,
        caption: f.querySelector('figcaption') ? f.querySelector('figcaption').textContent : null, bold: !!f.querySelector('b') })),
      loaded: Array.from(document.querySelectorAll('#note-render .nv-read-images img')).every((i) => i.complete && i.naturalWidth === 1),
    };
  });
  assert.deepEqual(got.figs, [
    { src: PNG.slice(0, 22), alt: '<b>bold</b> caption', caption: '<b>bold</b> caption', bold: false },
    { src: PNG.slice(0, 22), alt: 'two.png', caption: null, bold: false },
  ]);
  assert.equal(got.loaded, true);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
});

test('a wiki link\'s text is text: markup in a title swallows nothing, entities show as written, the link opens its note', async (t) => {
  const body = 'See [[Using <textarea> in forms]] for details.\n\n[[<iframe src=x>]] then [[a &lt; b]] and [[Target|<i>shown</i>]].\n\nSecond paragraph.';
  const env = await vaultPage(t, {
    'Source.md': noteText('src', body),
    'a &lt; b.md': noteText('lt', 'the entity note'),
    'Target.md': noteText('tgt', 'the target'),
  });
  const { page } = env;
  await page.evaluate(() => openNote('src'));
  await page.keyboard.press('Control+e');
  await page.waitForFunction(() => readMode === true);
  const view = await page.evaluate(() => {
    const r = document.getElementById('note-render');
    return {
      controls: r.querySelectorAll('textarea, iframe, i').length,
      links: Array.from(r.querySelectorAll('.wl')).map((w) => [w.getAttribute('data-t'), w.textContent, w.classList.contains('miss')]),
      paragraphs: Array.from(r.querySelectorAll('p')).map((p) => p.textContent),
    };
  });
  assert.equal(view.controls, 0);
  assert.deepEqual(view.links, [
    ['Using <textarea> in forms', 'Using <textarea> in forms', true],
    ['<iframe src=x>', '<iframe src=x>', true],
    ['a &lt; b', 'a &lt; b', false],
    ['Target', '<i>shown</i>', false],
  ]);
  assert.deepEqual(view.paragraphs, [
    'See Using <textarea> in forms for details.',
    '<iframe src=x> then a &lt; b and <i>shown</i>.',
    'Second paragraph.',
  ]);
  // The link opens by its raw title.
  await page.click('#note-render .wl:has-text("a &lt; b")');
  assert.equal(await page.evaluate(() => active), 'lt');
});
