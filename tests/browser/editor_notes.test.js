// The editor across note switches on the real page, through the test host in Chromium: image
// lines always show the open note's own records, a composition dropped by a switch inserts
// nothing anywhere, and the caret's blink. The note files are the oracle for what was saved.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH } = require('../page/note_fixtures.js');

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// A note file whose image records are embedded (no attachment file), as older notes keep them.
function noteText(id, body, images = []) {
  const json = { tplId: null, fields: [], images, audios: [], rels: [], comments: [], pdfData: null, versions: [] };
  return '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + JSON.stringify(json) + '\n---\n' + body;
}

async function vaultPage(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-editor-notes-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'), META_FRESH);
  for (const [p, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, p), text);
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  await env.page.setViewportSize({ width: 1000, height: 700 });
  await env.page.evaluate(() => _booted);
  const bodyOf = (rel) => { const s = fs.readFileSync(path.join(dir, rel), 'utf8'); return s.slice(s.indexOf('\n---\n') + 5); };
  return { page: env.page, env, dir, bodyOf };
}

// What the editor shows of its image lines, and whether the display equals a rebuild from
// nothing: the line cache emptied and every block built again.
function imageState(page) {
  return page.evaluate(() => {
    const shown = TVE.display.innerHTML;
    const imgs = Array.from(TVE.display.querySelectorAll('img.tve-inline-img')).map((i) => ({ src: i.src.slice(0, 30), alt: i.alt }));
    const missing = TVE.display.querySelectorAll('.tve-link-missing').length;
    TVE._lineCache = new Map();
    TVE._blocksView = null;
    TVE._render();
    return { imgs, missing, equalsRebuild: TVE.display.innerHTML === shown };
  });
}

test('image lines show the open note\'s own records, across note switches and after lpSync', async (t) => {
  const line = '![photo](tv-img:im1)';
  const { page } = await vaultPage(t, {
    'A.md': noteText('a', 'top\n' + line + '\nend', [{ id: 'im1', name: 'p.png', dataUrl: PNG, wrap: 'left', size: 50, alt: 'a caption' }]),
    'B.md': noteText('b', 'beta'),
  });
  await page.evaluate(() => { openNote('a'); TVE.sink.focus(); });
  assert.deepEqual(await imageState(page), { imgs: [{ src: PNG.slice(0, 30), alt: 'a caption' }], missing: 0, equalsRebuild: true });

  // The same line pasted into B, which holds no such record: missing there, in the editor as in the read view.
  await page.evaluate(() => { openNote('b'); TVE.sink.focus(); TVE.anchor = TVE.head = 0; });
  await page.evaluate((text) => {
    const dt = new DataTransfer();
    dt.setData('text/plain', text);
    TVE.sink.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, line + '\n');
  assert.equal(await page.evaluate(() => TVE.doc), line + '\nbeta');
  assert.deepEqual(await imageState(page), { imgs: [], missing: 1, equalsRebuild: true });
  assert.equal(await page.evaluate(() => notes.b.images.length), 0);

  // Back in A, a change of the record shows after lpSync, the caret's line or not.
  await page.evaluate(() => { openNote('a'); TVE.sink.focus(); });
  const rows = [
    ['a new caption', (im) => { im.alt = 'a new caption'; }, { alt: 'a new caption', missing: 0 }],
    ['the record gone', (im) => { im.dataUrl = ''; }, { alt: null, missing: 1 }],
  ];
  for (const [what, change, want] of rows) {
    await page.evaluate((src) => { const im = notes.a.images[0]; (0, eval)('(' + src + ')')(im); lpSync(); }, change.toString());
    const got = await imageState(page);
    assert.equal(got.missing, want.missing, what);
    assert.deepEqual(got.imgs.map((i) => i.alt), want.alt === null ? [] : [want.alt], what);
    assert.equal(got.equalsRebuild, true, what);
  }
  // Data that arrives later (an attachment loaded after the first draw) shows after lpSync too.
  await page.evaluate((png) => { notes.a.images[0].dataUrl = png; lpSync(); }, PNG);
  assert.deepEqual((await imageState(page)).imgs.map((i) => i.alt), ['a new caption']);
});

test('a composition dropped by a note switch inserts nothing anywhere; the next typing lands once', async (t) => {
  const { page, bodyOf } = await vaultPage(t, { 'A.md': noteText('a', 'alpha'), 'B.md': noteText('b', '') });
  const cdp = await page.context().newCDPSession(page);
  t.after(() => cdp.detach().catch(() => {}));
  await page.evaluate(() => {
    window.__events = [];
    for (const type of ['compositionstart', 'compositionupdate', 'compositionend', 'beforeinput']) {
      TVE.sink.addEventListener(type, (e) => window.__events.push(type + (e.inputType ? ':' + e.inputType : '') + ' ' + (e.data || '')), true);
    }
    openNote('a');
    TVE.sink.focus();
    TVE.anchor = TVE.head = 5;
    TVE._updateCursor();
  });
  await cdp.send('Input.imeSetComposition', { text: '日本', selectionStart: 2, selectionEnd: 2 });
  assert.equal(await page.evaluate(() => TVE.composing), true);
  await page.evaluate(() => { openNote('b'); TVE.sink.focus(); });
  await cdp.send('Input.insertText', { text: '日本' });
  await page.keyboard.type('beta');
  await page.evaluate(() => flushPendingSave());
  const events = await page.evaluate(() => window.__events);
  assert.equal(await page.evaluate(() => TVE.doc), 'beta', JSON.stringify(events));
  assert.equal(bodyOf('B.md'), 'beta');
  assert.equal(bodyOf('A.md'), 'alpha');
  assert.equal(await page.evaluate(() => notes.a.body + '|' + notes.b.body), 'alpha|beta');
  // A composition after that is the editor's again.
  await cdp.send('Input.imeSetComposition', { text: 'é', selectionStart: 1, selectionEnd: 1 });
  await cdp.send('Input.insertText', { text: 'é' });
  assert.equal(await page.evaluate(() => TVE.doc), 'betaé');
});

test('caret blink: solid after each placement, then shown and hidden by turns of 550 ms; hidden and still on blur', async (t) => {
  const { page } = await vaultPage(t, { 'A.md': noteText('a', 'abc') });
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
  await page.evaluate(() => { openNote('a'); TVE.sink.focus(); TVE.anchor = TVE.head = 1; TVE._updateCursor(); });
  const opacity = () => page.evaluate(() => getComputedStyle(TVE.cursor).opacity);
  const seen = [await opacity()];
  for (const step of [599, 2, 548, 2, 548, 2, 548, 2]) {
    await page.clock.runFor(step);
    seen.push(await opacity());
  }
  // Placed at 0: solid to 600, shown to 1150, hidden to 1700, shown to 2250, hidden after.
  assert.deepEqual(seen, ['1', '1', '1', '1', '0', '0', '1', '1', '0']);
  assert.equal(await page.evaluate(() => TVE.cursor.getAnimations().length), 0, 'no animation for the engine to serve');
  // A keystroke places the caret: solid again, whatever half it was in.
  await page.keyboard.type('x');
  assert.equal(await opacity(), '1');
  await page.clock.runFor(1200);
  assert.equal(await opacity(), '0');
  await page.keyboard.type('y');
  assert.equal(await opacity(), '1');
  // Blurred: hidden, with no turns left pending.
  await page.evaluate(() => TVE.sink.blur());
  assert.equal(await opacity(), '0');
  assert.deepEqual(await page.evaluate(() => [...TVE.cursor.classList].sort()), ['blink', 'hidden']);
  await page.clock.runFor(5000);
  assert.deepEqual(await page.evaluate(() => [...TVE.cursor.classList].sort()), ['blink', 'hidden']);
  assert.equal(await page.evaluate(() => TVE._blinkTimer), null);
});
