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

test('a note of 20,000 links reads in pieces: the page answers between them, and all of it arrives, links working', async (t) => {
  const lines = [];
  for (let l = 0; l < 400; l++) {
    const links = [];
    for (let k = 0; k < 50; k++) links.push('[[Note ' + ((l * 50 + k) % 40) + ']]');
    lines.push((l % 50 === 0 ? '## Part ' + l + '\n\n' : '') + 'Paragraph ' + l + ' ' + links.join(' ') + '\n');
  }
  const files = { 'Big.md': noteText('big', lines.join('\n')) };
  for (let i = 0; i < 20; i++) files['Note ' + i + '.md'] = noteText('n' + i, 'body ' + i);
  const { page } = await vaultPage(t, files);
  // Opened, then one turn of the event loop: what is in the page by then.
  await page.evaluate(() => { openNote('n0'); if (!readMode) toggleReadMode(); });
  const first = await page.evaluate(() => new Promise((resolve) => {
    openNote('big');
    setTimeout(() => resolve({ links: document.querySelectorAll('#note-render .wl').length, pending: readViewPending(),
      outgoing: document.querySelectorAll('#rp-out .rp-item').length }), 0);
  }));
  assert.ok(first.pending && first.links > 0 && first.links < 20000, JSON.stringify(first));
  // The right-hand panel lists every link, repeats included, in slices too.
  assert.ok(first.outgoing > 0 && first.outgoing < 20000, JSON.stringify(first));
  await page.waitForFunction(() => !readViewPending() && document.querySelectorAll('#rp-out .rp-item').length === 20000, null, { timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#rp-out .rp-item')].slice(-2).map((r) => r.textContent)),
    ['Note 38 (missing)', 'Note 39 (missing)']);
  const all = await page.evaluate(() => ({
    links: document.querySelectorAll('#note-render .wl').length,
    missing: document.querySelectorAll('#note-render .wl.miss').length,
    paragraphs: document.querySelectorAll('#note-render .nv-read-body p').length,
    // Each heading's section holds the paragraphs up to the next heading, pieces or not.
    sections: [...document.querySelectorAll('#note-render .fold-body')].map((s) => s.querySelectorAll('p').length),
  }));
  assert.deepEqual(all, { links: 20000, missing: 10000, paragraphs: 400, sections: [50, 50, 50, 50, 50, 50, 50, 50] });
  await page.click('#note-render .wl:not(.miss) >> nth=-1');
  assert.equal(await page.evaluate(() => active), 'n19');
});

// A note long enough to be drawn in pieces (250 paragraphs under headings); its last paragraph
// holds the links the cases use, drawn by a late slice far below the view.
async function longNotePage(t, tail = []) {
  const lines = [];
  for (let l = 0; l < 250; l++) {
    const links = [];
    for (let k = 0; k < 30; k++) links.push('[[Note ' + ((l * 30 + k) % 10) + ']]');
    lines.push((l % 40 === 0 ? '## Part ' + l + '\n\n' : '') + 'Paragraph ' + l + ' ' + links.join(' ') + '\n');
  }
  lines.push(...tail, 'Last [[Note 3]] then [[Note 4|*leaning* words]] and [[Nowhere]].\n');
  const files = { 'Big.md': noteText('big', lines.join('\n')) };
  for (let i = 0; i < 10; i++) files['Note ' + i + '.md'] = noteText('n' + i, 'body of note ' + i);
  const env = await vaultPage(t, files);
  return env;
}

async function openLong(page) {
  await page.evaluate(() => { openNote('n0'); if (!readMode) toggleReadMode(); openNote('big'); });
  await page.waitForFunction(() => !readViewPending(), null, { timeout: 60000 });
}

// The last paragraph scrolled into the view, and laid out there.
async function showLast(page) {
  await page.evaluate(() => [...document.querySelectorAll('#note-render .nv-read-body p')].pop().scrollIntoView());
  await page.waitForFunction(() => {
    const p = [...document.querySelectorAll('#note-render .nv-read-body p')].pop();
    return !p.classList.contains('nv-far') && p.getBoundingClientRect().height > 0;
  });
}

test('links drawn in a late slice of a long note open, open in a tab, preview and create as a short note\'s do', async (t) => {
  const { page } = await longNotePage(t);
  const tabs = () => page.evaluate(() => [...document.querySelectorAll('#tabs-list .tab-item')].length);
  const preview = () => page.evaluate(() => {
    const pv = document.getElementById('pv');
    return pv.style.display === 'block' ? document.getElementById('pv-t').textContent : null;
  });
  const cases = [
    // what is done, then what must hold
    ['click', async () => {
      const before = await tabs();
      await page.click('#note-render .wl[data-t="Note 3"] >> nth=-1');
      assert.equal(await page.evaluate(() => active), 'n3');
      assert.equal(await tabs(), before);
    }],
    ['ctrl-click: one tab of its own', async () => {
      const before = await tabs();
      await page.click('#note-render .wl[data-t="Note 3"] >> nth=-1', { modifiers: ['Control'] });
      assert.equal(await page.evaluate(() => active), 'n3');
      assert.equal(await tabs(), before + 1);
    }],
    ['the panel\'s row for it, in a late block of the list', async () => {
      await page.waitForFunction(() => document.querySelectorAll('#rp-out .rp-item').length === 7503);
      await page.click('#rp-out a.rp-link >> nth=-1');
      assert.equal(await page.evaluate(() => active), 'n4');
    }],
    ['missing: created', async () => {
      await page.click('#note-render .wl[data-t="Nowhere"]');
      assert.equal(await page.evaluate(() => notes[active].title), 'Nowhere');
    }],
    ['hover: through the link\'s own parts, then away', async () => {
      const link = page.locator('#note-render .wl[data-t="Note 4"] >> nth=-1');
      const em = link.locator('em');
      const box = await link.boundingBox(), emBox = await em.boundingBox();
      await page.mouse.move(emBox.x + 2, emBox.y + emBox.height / 2);
      assert.equal(await preview(), 'Note 4');
      // From the emphasis to the link's plain words: still on the link.
      await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
      assert.equal(await preview(), 'Note 4');
      // Off the link, onto the paragraph's own words.
      const words = await link.evaluate((l) => l.parentElement.getBoundingClientRect().toJSON());
      await page.mouse.move(words.x + 3, words.y + 8);
      assert.equal(await preview(), null);
      // A click on the part inside opens the link's note.
      await em.click();
      assert.equal(await page.evaluate(() => active), 'n4');
      assert.equal(await preview(), null);
    }],
  ];
  for (const [name, check] of cases) {
    await openLong(page);
    await showLast(page);
    await t.test(name, check);
  }
});

test('a long note\'s blocks out of the view keep the place a full layout gives them, and are laid out once near', async (t) => {
  const { page } = await longNotePage(t);
  await openLong(page);
  const places = () => page.evaluate(() => {
    const body = document.querySelector('#note-render .nv-read-body');
    const top = body.getBoundingClientRect().top;
    return [...body.querySelectorAll('p, h2')].map((e) => { const r = e.getBoundingClientRect(); return [r.top - top, r.height]; });
  });
  const farIndexes = () => page.evaluate(() =>
    [...document.querySelectorAll('#note-render .nv-read-body p, #note-render .nv-read-body h2')]
      .map((e, i) => (e.classList.contains('nv-far') ? i : -1)).filter((i) => i >= 0));
  // Two frames: the blocks drawn last have been seen out of the view.
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
  await frames();
  const far = await farIndexes();
  assert.ok(far.length > 200, 'blocks skipped: ' + far.length);
  assert.ok(far[0] > 0, 'the blocks in view are laid out');
  // Every block where a layout of all of them puts it, to a hundredth of a pixel.
  const sameAsFull = async (what) => {
    const skipped = await places();
    await page.addStyleTag({ content: '#note-render .nv-far { content-visibility: visible !important; }' });
    const full = await places();
    await page.evaluate(() => { const s = document.querySelectorAll('style'); s[s.length - 1].remove(); });
    assert.equal(skipped.length, full.length);
    const off = skipped.map(([y, h], i) => [i, Math.abs(y - full[i][0]), Math.abs(h - full[i][1])]).filter(([, dy, dh]) => dy > 0.01 || dh > 0.01);
    assert.deepEqual(off.slice(0, 5), [], what);
  };
  await sameAsFull('as drawn');
  // Scrolled to the middle: what is there is laid out, what was at the top is skipped.
  await page.evaluate(() => {
    const ps = document.querySelectorAll('#note-render .nv-read-body p');
    ps[125].scrollIntoView();
  });
  await frames();
  const now = await page.evaluate(() => {
    const ps = [...document.querySelectorAll('#note-render .nv-read-body p')];
    return { middle: ps.slice(120, 131).filter((p) => p.classList.contains('nv-far')).length, top: ps[0].classList.contains('nv-far'),
      style: ps[125].getAttribute('style'), text: ps[125].textContent.slice(0, 14) };
  });
  assert.deepEqual(now, { middle: 0, top: true, style: null, text: 'Paragraph 125 ' });
  // A narrower view: the skipped blocks take the heights they have at its width.
  const widths = await page.evaluate(() => {
    const body = document.querySelector('#note-render .nv-read-body'), was = body.getBoundingClientRect().width;
    document.getElementById('editor-col').style.maxWidth = '520px';
    return [was, body.getBoundingClientRect().width];
  });
  assert.ok(widths[1] < widths[0] - 100, JSON.stringify(widths));
  await frames();
  await page.waitForFunction(() => _readFarJob === null);
  assert.ok((await farIndexes()).length > 200);
  await sameAsFull('at a narrower width');
  // A larger font from the settings: the same, at the heights of the new look.
  await page.evaluate(() => { cfg.fontSize = 21; applyCfg(); });
  await frames();
  await page.waitForFunction(() => _readFarJob === null);
  assert.ok((await farIndexes()).length > 200);
  await sameAsFull('with a larger font');
});

test('formulas and diagrams in the late pieces of a long note are set as in a short one', async (t) => {
  // Each in a paragraph or block of its own, between paragraphs of plain links.
  const cases = [
    // name, text, the block it is drawn in (found by its first words), what setting it leaves there
    ['dollar', 'Mass $m^2$ here.\n', 'Mass', '.katex'],
    ['parenthesis', 'Sum \\\\(a+b\\\\) here.\n', 'Sum', '.katex'],
    ['entity', 'Cost &#36;k_1&#36; here.\n', 'Cost', '.katex'],
    ['display', 'Shown\n$$\\int x$$\n', 'Shown', '.katex-display'],
    ['diagram', '```mermaid\ngraph TD; A-->B\n```\n', '', 'svg'],
  ];
  const filler = (i) => 'Between ' + i + ' ' + Array.from({ length: 30 }, (_, k) => '[[Note ' + (k % 10) + ']]').join(' ') + '\n';
  const tail = [];
  cases.forEach(([, text], i) => { tail.push(text, filler(i), filler(i + 0.5)); });
  const { page } = await longNotePage(t, tail);
  await openLong(page);
  await page.waitForFunction(() => document.querySelector('#note-render .mermaid svg'), null, { timeout: 30000 });
  const got = await page.evaluate((cs) => cs.map(([name, , first, inside]) => {
    const blocks = [...document.querySelectorAll('#note-render .nv-read-body p, #note-render .nv-read-body .mermaid-wrap')];
    const at = first ? blocks.find((b) => b.textContent.startsWith(first)) : blocks.find((b) => b.classList.contains('mermaid-wrap'));
    return [name, !!at && at.querySelector(inside) !== null];
  }), cases);
  assert.deepEqual(got, cases.map(([name]) => [name, true]));
  // The plain pieces around them are left as drawn.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#note-render .katex').length), 4);
});

test('a link inside containers wired more than once, or nested, acts once per click; one outside them not at all', async (t) => {
  const { page } = await vaultPage(t, { 'Alpha.md': noteText('alpha', 'body') });
  const got = await page.evaluate(() => {
    const calls = [];
    openWikiTarget = (title, newTab) => calls.push([title, newTab]);
    const outer = document.createElement('div'), inner = document.createElement('div'), apart = document.createElement('div');
    inner.innerHTML = '<p><span class="wl" data-t="Alpha"><em>in</em>side</span></p>';
    apart.innerHTML = '<span class="wl" data-t="Beta">apart</span>';
    outer.appendChild(inner);
    document.body.append(outer, apart);
    attachWL(inner);
    attachWL(outer);
    attachWL(outer);
    const click = (el, ctrlKey) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey }));
    const seen = [];
    click(inner.querySelector('em'), false); seen.push(calls.splice(0));
    click(inner.querySelector('.wl'), true); seen.push(calls.splice(0));
    click(inner.querySelector('p'), false); seen.push(calls.splice(0));
    click(apart.querySelector('.wl'), false); seen.push(calls.splice(0));
    outer.remove(); apart.remove();
    return seen;
  });
  assert.deepEqual(got, [[['Alpha', false]], [['Alpha', true]], [], []]);
});
