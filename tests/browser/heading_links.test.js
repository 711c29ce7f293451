// Links into a note ("[[Note#Heading]]") in the real page over a real vault, through the test
// host in Chromium: a click opens the note at that heading, in the read view and in the editor;
// a heading the note lacks shows its top; a rename writes the heading part back to the file.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

const filler = Array.from({ length: 80 }, (_, i) => 'Paragraph ' + i + ' of the graph notes.').join('\n\n');
const FILES = {
  'Graph view.md': note('graph', { body: '# Graph view\n\n' + filler + '\n\n## Show note graph\n\nThe part linked to.\n\n' + filler }),
  'Source.md': note('src', { body: 'See [[Graph view#Show note graph|the graph part]] or [[Graph view#Nothing like it]].' }),
};

// Where the heading stands in the scrolled view: its top against the view's top, in px.
function headingOffset() {
  const sc = document.getElementById('editor-scroll');
  const h = readMode
    ? [...document.querySelectorAll('#note-render .nv-read-body h2')].find((e) => e.textContent === 'Show note graph')
    : [...TVE.display.children].find((e) => e.textContent.includes('Show note graph'));
  return { scrollTop: sc.scrollTop, offset: h ? Math.round(h.getBoundingClientRect().top - sc.getBoundingClientRect().top) : null };
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('a heading link opens its note at the heading in the read view and in the editor', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  const { page } = v;
  await v.eval(() => openNote('src'));
  await page.keyboard.press('Control+e');
  await v.until(() => readMode === true && document.querySelectorAll('#note-render .wl').length === 2);
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('#note-render .wl')].map((w) => w.classList.contains('miss'))),
    [false, false]);
  await page.click('#note-render .wl >> nth=0');
  await v.until(() => active === 'graph');
  await frames(page);
  let at = await v.eval(headingOffset);
  assert.ok(at.scrollTop > 500, 'scrolled down to the heading: ' + JSON.stringify(at));
  assert.ok(at.offset >= 0 && at.offset < 60, 'the heading stands at the top: ' + JSON.stringify(at));

  // The same link pressed in the editor.
  await v.eval(() => openNote('src'));
  await page.keyboard.press('Control+e');
  await v.until(() => readMode === false && TVE._loadedNoteId === 'src' && TVE.display.querySelectorAll('.tve-link').length === 2);
  const box = await v.eval(() => {
    const r = TVE.display.querySelectorAll('.tve-link')[0].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(box.x, box.y);
  await v.until(() => active === 'graph' && TVE._loadedNoteId === 'graph');
  await frames(page);
  at = await v.eval(headingOffset);
  assert.ok(at.scrollTop > 500 && at.offset >= 0 && at.offset < 60, 'the editor shows the heading at the top: ' + JSON.stringify(at));
  assert.equal(await v.eval(() => TVE.doc.slice(TVE.head, TVE.head + 20)), '## Show note graph\n\n');

  // A heading the note does not have: the note opens at its top.
  await v.eval(() => { document.getElementById('editor-scroll').scrollTop = 900; openNote('src'); });
  await v.until(() => TVE._loadedNoteId === 'src');
  await frames(page);
  const second = await v.eval(() => {
    const r = TVE.display.querySelectorAll('.tve-link')[1].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(second.x, second.y);
  await v.until(() => active === 'graph');
  await frames(page);
  assert.equal((await v.eval(headingOffset)).scrollTop, 0);
});

test('renaming a note writes its heading links back with the new title and the heading kept', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  const { page } = v;
  await v.eval(() => openNote('graph'));
  await page.focus('#note-title');
  await page.keyboard.press('End');
  await page.keyboard.type(' map');
  await v.eval(() => { flush(); });
  await v.save();
  const body = () => v.read('Source.md').split('\n---\n').slice(1).join('\n---\n');
  for (let i = 0; i < 100 && !body().includes('Graph view map'); i++) await new Promise((r) => setTimeout(r, 25));
  assert.equal(body(), 'See [[Graph view map#Show note graph|the graph part]] or [[Graph view map#Nothing like it]].');
});
