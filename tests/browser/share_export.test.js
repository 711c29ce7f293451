// The share dialog and the print export over a real temporary vault, through the test host in
// Chromium: what is saved where, what is copied, what the print frame holds, and hostile notes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { vaultPage, note } = require('./vault_page');
const { corpusFiles } = require('./xss_corpus');

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const FILES = {
  'Trip.md': note('trip', { body: '# Plan\n\nSee [[Other]].', images: [{ id: 'i1', dataUrl: PNG, alt: 'Map' }] }),
  'Other.md': note('other', { body: 'other body' }),
};

async function openShare(v, id) {
  // A title with a colon, a blank and a slash (the last cannot be in a file name).
  await v.eval(() => { if (notes.trip) notes.trip.title = 'Trip: day 1/2'; });
  await v.eval((nid) => openNote(nid), id);
  await v.page.click('#btn-publish');
  await v.until(() => document.getElementById('publish-ov').classList.contains('open'));
}

test('without an open note the dialog stays shut with its message', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  await v.eval(() => { active = null; });
  await v.page.evaluate(() => openShareDialog());
  assert.equal(await v.untilDialog(), 'Open a note first.');
  assert.deepEqual(v.dialogs, []);
  assert.equal(await v.eval(() => document.getElementById('publish-ov').classList.contains('open')), false);
});

test('Download saves through the save dialog and closes after the label', async (t) => {
  const saveDir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tovalmere-save-'));
  t.after(() => fs.rmSync(saveDir, { recursive: true, force: true }));
  const v = await vaultPage(t, { files: FILES, args: ['--save-dir', saveDir] });
  await openShare(v, 'trip');
  assert.equal(await v.eval(() => document.getElementById('pub-note-title').textContent), 'Trip: day 1/2');
  await v.page.selectOption('#pub-theme', 'light');
  await v.page.click('#pub-download');
  await v.until(() => /^✓ Saved to /.test(document.getElementById('pub-download').textContent));
  assert.equal(await v.eval(() => document.getElementById('pub-download').textContent), '✓ Saved to Trip__day_1_2.html');
  const saved = fs.readFileSync(path.join(saveDir, 'Trip__day_1_2.html'), 'utf8');
  assert.equal(saved, await v.eval(() => buildShareHtml(notes.trip, shareOptions())));
  assert.match(saved, /body\{background:#FBF5E6;/);
  await sleep(1000);
  assert.equal(await v.eval(() => document.getElementById('publish-ov').classList.contains('open')), true);
  await v.until(() => !document.getElementById('publish-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('pub-download').textContent), '⬇ Download HTML page');

  // The saved file opened from disk: the theme's colours, its image, and no script.
  const view = await v.env.browser.newPage();
  await view.goto('file://' + path.join(saveDir, 'Trip__day_1_2.html'));
  const look = await view.evaluate(() => ({
    bg: getComputedStyle(document.body).backgroundColor, ink: getComputedStyle(document.body).color,
    link: getComputedStyle(document.querySelector('.wrap span[style]')).color, figures: document.querySelectorAll('figure img').length,
    title: document.title,
  }));
  assert.deepEqual(look, { bg: 'rgb(251, 245, 230)', ink: 'rgb(30, 22, 10)', link: 'rgb(224, 157, 42)', figures: 1,
    title: 'Trip: day 1/2 — Tovalmere Notes' });
  await view.close();
  assert.deepEqual(v.dialogs, []);
});

test('a cancelled dialog leaves the share dialog open; an unwritable folder is an alert', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  await openShare(v, 'trip');
  await v.page.click('#pub-download');
  await sleep(500);
  assert.equal(await v.eval(() => document.getElementById('publish-ov').classList.contains('open')), true);
  assert.equal(await v.eval(() => document.getElementById('pub-download').textContent), '⬇ Download HTML page');
  assert.deepEqual(v.dialogs, []);

  const w = await vaultPage(t, { files: FILES, args: ['--save-dir', '/nonexistent/folder'] });
  await openShare(w, 'trip');
  await w.page.click('#pub-download');
  assert.equal(await w.untilDialog(), 'Could not save the file: No such file or directory');
  await w.answerDialog(true);
  assert.equal(await w.eval(() => document.getElementById('publish-ov').classList.contains('open')), true);
});

test('without the bridge Download offers a Blob, and its label comes back after 1200 ms', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  await openShare(v, 'trip');
  await v.eval(() => { IS_DESKTOP = false; });
  const [download] = await Promise.all([v.page.waitForEvent('download'), v.page.click('#pub-download')]);
  assert.equal(download.suggestedFilename(), 'Trip__day_1_2.html');
  assert.match(download.url(), /^blob:/);
  const text = fs.readFileSync(await download.path(), 'utf8');
  assert.equal(text, await v.eval(() => buildShareHtml(notes.trip, shareOptions())));
  assert.equal(await v.eval(() => document.getElementById('pub-download').textContent), '✓ Downloaded!');
  await v.until(() => !document.getElementById('publish-ov').classList.contains('open'));
});

test('Copy writes the page to the clipboard; a refusal says so', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  await v.env.page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: v.env.address });
  await openShare(v, 'trip');
  await v.page.click('#pub-include-images');
  await v.page.click('#pub-copy');
  assert.equal(await v.untilDialog(), 'HTML copied to clipboard!');
  await v.answerDialog(true);
  const copied = await v.eval(() => navigator.clipboard.readText());
  assert.equal(copied, await v.eval(() => buildShareHtml(notes.trip, { theme: 'dark', includeLinked: false, includeImages: false })));
  assert.doesNotMatch(copied, /<figure/);
  await v.eval(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  await v.page.click('#pub-copy');
  assert.equal(await v.untilDialog(), 'Copy failed — try Download instead.');
  assert.deepEqual(v.dialogs, []);
});

test('Download and Copy wait for the images to load', async (t) => {
  const v = await vaultPage(t, { files: FILES, args: ['--save-dir', fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tv-s-'))] });
  await openShare(v, 'trip');
  // Images that arrive only once loaded, as attachment files do.
  const html = await v.eval(() => {
    const img = notes.trip.images[0];
    const url = img.dataUrl;
    img.dataUrl = null;
    hydrateNoteImages = (n) => new Promise((r) => setTimeout(() => { n.images[0].dataUrl = url; r(); }, 200));
    let copied = null;
    copyText = (text) => { copied = text; return Promise.resolve(); };
    return shareCopy().then(() => copied);
  });
  assert.match(html, /<figure[^>]*><img src="data:image\/png;base64,/);
});

test('print: a hidden sandboxed frame with the document, print() called, then removed', async (t) => {
  const v = await vaultPage(t, { files: {
    ...FILES, 'Print.md': note('print', { body: 'Body <b>bold</b> ![Map](tv-img:i1) ![Lost](tv-img:none)\n\n<img src=x onerror="top.__xss=1">',
      images: [{ id: 'i1', dataUrl: PNG, alt: 'Cap' }] }) } });
  await v.eval(() => openNote('print'));
  await v.eval(() => {
    window.__printed = [];
    new MutationObserver((list) => {
      for (const m of list) for (const node of m.addedNodes) {
        if (node.tagName !== 'IFRAME') continue;
        node.addEventListener('load', () => {
          node.contentWindow.print = () => window.__printed.push({
            sandbox: node.getAttribute('sandbox'), hidden: getComputedStyle(node).visibility,
            title: node.contentDocument.title, text: node.contentDocument.body.innerText,
            figures: node.contentDocument.querySelectorAll('figure img').length, scripts: node.contentDocument.querySelectorAll('script').length,
          });
        }, { capture: true, once: true });
      }
    }).observe(document.body, { childList: true });
  });
  await v.page.click('#note-pdf-btn');
  await v.until(() => window.__printed.length === 1);
  const [printed] = await v.eval(() => window.__printed);
  assert.equal(printed.sandbox, 'allow-same-origin allow-modals');
  assert.equal(printed.hidden, 'hidden');
  assert.equal(printed.title, 'Print');
  assert.equal(printed.figures, 1);
  assert.equal(printed.scripts, 0);
  assert.match(printed.text, /Body bold/);
  assert.match(printed.text, /\[Image: Lost\]/);
  await v.until(() => !document.querySelector('iframe#print-frame'));
  assert.equal(await v.eval(() => window.__xss), undefined);
});

test('hostile notes through the exported file, the print frame and the share dialog run nothing', async (t) => {
  const v = await vaultPage(t, { files: corpusFiles(), args: ['--test-commands'] });
  const ids = await v.eval(() => Object.keys(notes));
  const out = fs.mkdtempSync(path.join(v.root, 'out-'));
  const view = await v.env.browser.newPage();
  let dialogs = 0;
  view.on('dialog', (d) => { dialogs++; d.dismiss().catch(() => {}); });
  for (const id of ids) {
    const pages = await v.eval((nid) => {
      active = nid;
      return [buildShareHtml(notes[nid], { theme: 'dark', includeLinked: true, includeImages: true }), buildPrintHtml(notes[nid])];
    }, id);
    for (const [i, html] of pages.entries()) {
      assert.doesNotMatch(html, /<script/i, id);
      const file = path.join(out, id + '-' + i + '.html');
      fs.writeFileSync(file, html);
      await view.goto('file://' + file);
      await view.evaluate(() => {
        for (const el of document.querySelectorAll('*')) {
          // Clicks would follow the page's (checked) links away: pointer and focus events only.
          for (const k of ['mouseover', 'mouseenter', 'focus', 'mousedown']) el.dispatchEvent(new MouseEvent(k, { bubbles: true }));
        }
      });
      const left = await view.evaluate(() => [...document.querySelectorAll('*')].flatMap((el) =>
        [...el.attributes].filter((a) => /^on/i.test(a.name) ||
          (/^(?:href|src|action|formaction|xlink:href|data)$/i.test(a.name) && /^\s*(?:javascript|vbscript):/i.test(a.value))).map((a) => el.tagName + ' ' + a.name)));
      assert.deepEqual(left, [], id);
      assert.equal(await view.evaluate(() => window.__xss), undefined, id);
    }
  }
  // The print frame of the hostile note, in the page itself.
  await v.eval(() => { active = 'extra'; return exportNotePdf(); });
  await sleep(300);
  assert.equal(await v.eval(() => window.__xss), undefined);
  assert.equal(dialogs, 0);
  assert.deepEqual((await v.eval(() => window.__TOVALMERE__.core.invoke('test_log'))).entries, []);
});

test('the command palette\'s "Share / Export note" opens the share dialog of the open note', async (t) => {
  const v = await vaultPage(t, { files: FILES });
  await v.eval(() => openNote('other'));
  await v.eval(() => COMMANDS.find((c) => c.label === 'Share / Export note').action());
  assert.equal(await v.eval(() => document.getElementById('publish-ov').classList.contains('open')), true);
  assert.equal(await v.eval(() => document.getElementById('pub-note-title').textContent), 'Other');
});

test('images kept as attachment files are loaded into the shared page and the print document', async (t) => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
  const v = await vaultPage(t, { files: {
    'Filed.md': note('filed', { body: 'Look: ![Harbour](tv-img:f1)', images: [{ id: 'f1', file: 'attachments/harbour.png', name: 'harbour.png', alt: 'Harbour' }] }),
  } });
  fs.mkdirSync(path.join(v.dir, 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(v.dir, 'attachments', 'harbour.png'), Buffer.from(png, 'base64'));
  await v.eval(() => { openNote('filed'); notes.filed.images[0].dataUrl = null; });
  const [shared, printed] = await v.eval(async () => {
    let copied = null;
    copyText = (text) => { copied = text; return Promise.resolve(); };
    await shareCopy();
    let doc = null;
    const frames = new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) if (n.tagName === 'IFRAME') doc = n.getAttribute('srcdoc');
    });
    frames.observe(document.body, { childList: true });
    const done = exportNotePdf();
    await new Promise((r) => setTimeout(r, 0));
    await done;
    return [copied, doc];
  });
  assert.ok(shared.includes('src="data:image/png;base64,' + png + '"'), 'shared page');
  assert.ok(printed.includes('<img src="data:image/png;base64,' + png + '" alt="Harbour"'), 'print document');
  assert.doesNotMatch(printed, /\[Image: /);
});

test('the exported page: linked notes as plain excerpts, a placed image once without editor hooks, bordered tables', async (t) => {
  const saveDir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tovalmere-save-'));
  t.after(() => fs.rmSync(saveDir, { recursive: true, force: true }));
  const files = {
    'Trip.md': note('trip', {
      body: '# Plan\n\n![Map](tv-img:i1)\n| Place | Time |\n|---|---|\n| Quay | 9 |\n\n- [ ] pack for [[Harbour]]\n- [ ] sail *early*',
      images: [{ id: 'i1', dataUrl: PNG, alt: 'Map', wrap: 'center' }, { id: 'i2', dataUrl: PNG, alt: 'Loose', name: 'loose.png' }],
    }),
    'Harbour.md': note('harbour', { body: '## Their heading\n\n- their bullet\n- [x] their task\n\n**Bold** words and [a link](https://x.org).' }),
  };
  const v = await vaultPage(t, { files, args: ['--save-dir', saveDir] });
  await v.eval(() => openNote('trip'));
  await v.page.click('#btn-publish');
  await v.until(() => document.getElementById('publish-ov').classList.contains('open'));
  await v.page.click('#pub-include-linked');
  await v.page.click('#pub-download');
  await v.until(() => /^✓ Saved to /.test(document.getElementById('pub-download').textContent));
  const view = await v.env.browser.newPage();
  t.after(() => view.close());
  await view.goto('file://' + path.join(saveDir, 'Trip.html'));
  const got = await view.evaluate(() => {
    const wrap = document.querySelector('.wrap');
    const td = wrap.querySelector('table:not(.fields) td');
    const ex = wrap.querySelector('.linked-excerpt');
    return {
      images: [...wrap.querySelectorAll('img')].map((i) => [i.alt, i.title, i.hasAttribute('data-tvimg')]),
      tdBorder: td ? getComputedStyle(td).borderTopWidth + ' ' + getComputedStyle(td).borderTopStyle : null,
      items: [...wrap.querySelectorAll('li')].map((li) => li.textContent.trim()),
      headings: [...wrap.querySelectorAll('h1,h2,h3')].map((h) => h.textContent),
      excerpt: ex ? [ex.textContent, getComputedStyle(ex).display, ex.children.length] : null,
      raw: /\|\s*Place|\*\*|\[x\]/.test(wrap.textContent),
    };
  });
  assert.deepEqual(got.images, [['Loose', '', false], ['Map', '', false]]);
  assert.equal(got.tdBorder, '1px solid');
  assert.deepEqual(got.items, ['pack for HarbourHarbour: Their heading their bullet their task Bold words and a link.', 'sail early']);
  assert.deepEqual(got.headings, ['Trip', 'Plan']);
  assert.deepEqual(got.excerpt, ['Harbour: Their heading their bullet their task Bold words and a link.', 'block', 0]);
  assert.equal(got.raw, false);
});
