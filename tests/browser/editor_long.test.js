// A long note in the editor, drawn around the view: wherever it is scrolled to, what shows equals
// a full render of the same text (headings of every size, code blocks, tables, images, lists,
// quotes, rules, long wrapping lines), and the caret, the selection, find, Ctrl+End, Ctrl+Home,
// arrows and paging by the scroll bar reach the parts not built yet. Chromium through the test host.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');
const { noteFile } = require('../page/note_fixtures.js');

let page, closeVault;

// A 4x3 PNG, so an image has a height of its own once decoded.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAAFElEQVR4nGP8z8DAwMDAxMDAwMAAAB0ABhK7Bv0AAAAASUVORK5CYII=';

// About 3,000 lines of every kind the editor draws.
function longBody() {
  const out = [];
  for (let s = 0; s < 60; s++) {
    out.push('#'.repeat(1 + (s % 3)) + ' Section ' + s);
    for (let i = 0; i < 30; i++) {
      const k = (s * 30 + i) % 11;
      if (k === 0) out.push('Line ' + s + '.' + i + ' ' + 'with words that wrap over several rows of the display '.repeat(4));
      else if (k === 1) out.push('- item **' + i + '** with a [[Link ' + i + ']]');
      else if (k === 2) out.push('> a quote ' + i);
      else if (k === 3) out.push('');
      else if (k === 4) out.push('1. numbered ' + i);
      else out.push('Line ' + s + '.' + i + ' has some *text*, a `code` bit and ~~struck~~ words.');
    }
    if (s % 4 === 0) out.push('```js', 'const a = ' + s + ';', '', 'function f() { return ' + s + '; }', '```');
    if (s % 5 === 1) out.push('| head ' + s + ' | second |', '|---|:---:|', '| cell ' + s + ' | **b** |', '| more | cells here |');
    if (s % 6 === 2) out.push('Before ![pic](tv-img:img' + ((s / 6 | 0) % 3) + ') after the picture', 'A line beside it.');
    if (s % 7 === 3) out.push('---');
  }
  out.push('#### Small heading near the end', 'needle-at-the-end in the last line');
  return out.join('\n');
}

// One page for the whole file, closed by the file's own after hook.
test.before(async () => {
  const v = await vaultPage({ after: (fn) => { closeVault = fn; } },
    { files: { 'Alpha.md': noteFile('alpha', 'start') }, viewport: { width: 1400, height: 1000 } });
  page = v.page;
});

test.after(async () => {
  if (closeVault) await closeVault();
});

const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

async function openLong(body, at = 0) {
  await page.evaluate(({ body, at, png }) => {
    const n = notes.alpha;
    n.body = body;
    n.images = [0, 1, 2].map((k) => ({ id: 'img' + k, name: 'p' + k + '.png', dataUrl: png, size: 30 + 20 * k,
      wrap: ['left', 'center', 'full'][k], alt: k === 1 ? 'caption ' + k : '' }));
    TVE._loadedNoteId = null;
    openNote('alpha');
    TVE.sink.focus();
    TVE.anchor = TVE.head = at;
    TVE._render();
    TVE._updateCursor();
  }, { body, at, png: PNG });
  await settle();
}

// In the page: the blocks in view, their markup and their places relative to the first of them;
// images decoded first, so both displays measure them alike.
async function shown() {
  return page.evaluate(async () => {
    await Promise.all(Array.from(TVE.display.querySelectorAll('img')).map((i) => (i.decode ? i.decode().catch(() => {}) : null)));
    await new Promise((r) => requestAnimationFrame(() => r()));
    const sr = TVE.scroll.getBoundingClientRect(), out = [];
    let spacer = false, base = null;
    for (const el of TVE.display.children) {
      const r = el.getBoundingClientRect();
      if (r.bottom <= sr.top || r.top >= sr.bottom) continue;
      if (el.classList.contains('tve-spacer')) { spacer = true; continue; }
      if (base === null) base = r.top;
      out.push({ line: el.getAttribute('data-line'), html: el.outerHTML, top: Math.round(r.top - base), h: Math.round(r.height) });
    }
    return { blocks: out, spacer, top: base, kids: TVE.display.children.length, windowed: !!TVE._win };
  });
}

// The same text drawn whole, scrolled so the block first in view stands where it stood.
async function fullRenderAt(line, top) {
  await page.evaluate(({ line, top }) => {
    TVE_WINDOW_LINES = 1e9;
    TVE._render();
    const el = TVE.display.querySelector(':scope > [data-line="' + line + '"]');
    TVE.scroll.scrollTop += el.getBoundingClientRect().top - top;
  }, { line, top });
  await settle();
  const full = await shown();
  await page.evaluate(() => { TVE_WINDOW_LINES = 1000; TVE._render(); });
  await settle();
  return full;
}

test('a long note drawn around the view equals a full render wherever it is scrolled to', async () => {
  const body = longBody();
  assert.ok(body.split('\n').length > 2000);
  await openLong(body, 0);
  const height = await page.evaluate(() => TVE.scroll.scrollHeight);
  // [what, scroll position as a share of the height, how the text is drawn]
  const cases = [['top', 0, 'caret'], ['a quarter', 0.25, 'caret'], ['the middle', 0.5, 'caret'], ['two thirds', 0.66, 'caret'],
    ['the end', 1, 'caret'], ['the middle, all selected', 0.5, 'selection'], ['a tenth, all selected', 0.1, 'selection'],
    // [what, [a line's text, px of it above the view's top]]: a left-floating image's line at the
    // top, and scrolled past so its picture hangs into the view from above; a centred one.
    ['a floating picture at the top', ['tv-img:img0', 0], 'caret'], ['a floating picture hanging in from above', ['tv-img:img0', 40], 'caret'],
    ['a centred picture with a caption', ['tv-img:img1', -200], 'caret']];
  for (const [what, at, form] of cases) {
    await page.evaluate(({ at, form }) => {
      if (form === 'selection') { TVE.anchor = 0; TVE.head = TVE.doc.length; TVE._render(false); }
      else { TVE.anchor = TVE.head = 0; TVE._render(); }
      if (typeof at === 'number') { TVE.scroll.scrollTop = at * TVE.scroll.scrollHeight; return; }
      const ln = TVE._walk(TVE.doc).lines.findIndex((l, i) => i > 1200 && l.includes(at[0]));
      const el = TVE._lineEl(ln);
      TVE.scroll.scrollTop += el.getBoundingClientRect().top - TVE.scroll.getBoundingClientRect().top + at[1];
    }, { at, form });
    await settle();
    const win = await shown();
    assert.ok(win.windowed, what + ': drawn around the view');
    assert.ok(win.blocks.length > 3, what + ': blocks in view');
    assert.equal(win.spacer, false, what + ': no spacer in view');
    assert.ok(win.kids < 400, what + ': ' + win.kids + ' elements built');
    const full = await fullRenderAt(win.blocks[0].line, win.top);
    assert.equal(full.windowed, false);
    const n = Math.min(win.blocks.length, full.blocks.length);
    assert.ok(n >= win.blocks.length - 1, what + ': as many blocks in view');
    assert.deepEqual(win.blocks.slice(0, n), full.blocks.slice(0, n), what);
  }
  assert.ok(height > 20000);
});

test('scrolling through the whole note keeps the view built, the element count bounded and the caret in place', async () => {
  await openLong(longBody(), 40);
  const caretTop = () => page.evaluate(() => TVE.cursor.getBoundingClientRect().top - TVE._lineEl(TVE._activeLineOf(TVE.head)).getBoundingClientRect().top);
  const before = await caretTop();
  let most = 0;
  for (let step = 0; step < 60; step++) {
    await page.mouse.move(500, 400);
    await page.mouse.wheel(0, 900);
    await settle();
    const s = await shown();
    assert.equal(s.spacer, false, 'step ' + step + ': no spacer in view');
    most = Math.max(most, s.kids);
  }
  // Back up, into blocks measured on the way down and blocks never shown.
  await page.evaluate(() => { TVE.scroll.scrollTop = TVE.scroll.scrollHeight * 0.8; });
  await settle();
  for (let step = 0; step < 30; step++) {
    await page.mouse.wheel(0, -700);
    await settle();
    const s = await shown();
    assert.equal(s.spacer, false, 'up ' + step + ': no spacer in view');
    most = Math.max(most, s.kids);
  }
  assert.ok(most < 400, most + ' elements at most');
  // The caret's block stays built, and the caret on it.
  assert.equal(await caretTop(), before);
});

test('the caret, the selection, find, Ctrl+End, Ctrl+Home, arrows and paging reach the parts not built', async () => {
  const body = longBody();
  await openLong(body, 0);
  const caret = () => page.evaluate(() => {
    const c = TVE.cursor.getBoundingClientRect(), s = TVE.scroll.getBoundingClientRect();
    return { line: TVE._activeLineOf(TVE.head), inView: getComputedStyle(TVE.cursor).display !== 'none' && c.top >= s.top && c.bottom <= s.bottom };
  });
  const last = body.split('\n').length - 1;
  await page.keyboard.press('Control+End');
  await settle();
  assert.deepEqual(await caret(), { line: last, inView: true }, 'Ctrl+End');
  await page.keyboard.type('Z');
  assert.ok((await page.evaluate(() => TVE.doc)).endsWith('last lineZ'));
  assert.ok((await page.evaluate((l) => TVE._lineEl(l).textContent, last)).endsWith('last lineZ'));
  await page.keyboard.press('Control+Home');
  await settle();
  assert.deepEqual(await caret(), { line: 0, inView: true }, 'Ctrl+Home');
  // Down from the caret's block when the view is elsewhere: the next line, then back in view.
  await page.evaluate(() => { TVE.scroll.scrollTop = TVE.scroll.scrollHeight / 2; });
  await settle();
  await page.keyboard.press('ArrowDown');
  await settle();
  assert.deepEqual(await caret(), { line: 1, inView: true }, 'ArrowDown');
  // Paging down by the scroll bar: what comes into view is built.
  const s0 = await page.evaluate(() => TVE.scroll.scrollTop);
  for (let i = 0; i < 8; i++) await page.evaluate(() => { TVE.scroll.scrollTop += TVE.scroll.clientHeight * 0.9; });
  await settle();
  assert.ok((await page.evaluate(() => TVE.scroll.scrollTop)) > s0);
  assert.equal((await shown()).spacer, false, 'after paging down');

  // Find: a match far below is selected, drawn and brought into view; one in a far table's cell is marked.
  await page.evaluate(() => { TVE.scroll.scrollTop = 0; });
  await settle();
  await page.keyboard.press('Control+f');
  await page.keyboard.type('needle-at-the-end');
  await settle();
  const hit = await page.evaluate(() => {
    const s = TVE.scroll.getBoundingClientRect(), rects = Array.from(document.querySelectorAll('.tve-sel-rect')).map((r) => r.getBoundingClientRect());
    return { sel: TVE.doc.slice(TVE.from, TVE.to), count: document.getElementById('note-find-count').textContent,
      painted: rects.length > 0 && rects.every((r) => r.top >= s.top && r.bottom <= s.bottom) };
  });
  assert.deepEqual(hit, { sel: 'needle-at-the-end', count: '1/1', painted: true });
  await page.evaluate(() => { TVE.scroll.scrollTop = 0; });
  await page.fill('#note-find-inp', 'cell 51');
  await settle();
  const cell = await page.evaluate(() => {
    const c = document.querySelector('.tve-find-hit'), s = TVE.scroll.getBoundingClientRect(), r = c && c.getBoundingClientRect();
    return { marked: !!c, text: c && c.querySelector('textarea').value, inView: !!r && r.top >= s.top && r.bottom <= s.bottom };
  });
  assert.deepEqual(cell, { marked: true, text: 'cell 51', inView: true });
  await page.keyboard.press('Escape');

  // A selection over the whole text acts on the whole text; undo brings it all back.
  await page.evaluate(() => TVE.sink.focus());
  await page.keyboard.press('Control+a');
  await page.keyboard.type('x');
  assert.equal(await page.evaluate(() => TVE.doc), 'x');
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => TVE.doc), body + 'Z');
});

test('clicks and a drag in a part scrolled to: the caret where clicked, a double click its word, a drag across the edge', async () => {
  await openLong(longBody(), 0);
  await page.evaluate(() => { TVE.scroll.scrollTop = TVE.scroll.scrollHeight * 0.6; });
  await settle();
  // A plain line in view, its word "some".
  const at = await page.evaluate(() => {
    const s = TVE.scroll.getBoundingClientRect();
    for (const el of TVE.display.querySelectorAll(':scope > .tve-line')) {
      const r = el.getBoundingClientRect(), line = +el.getAttribute('data-line'), text = TVE._lineText(line);
      if (r.top > s.top + 100 && r.bottom < s.bottom - 200 && text.includes(' has some ')) {
        const off = TVE._lineStarts()[line] + text.indexOf('some') + 1, p = TVE._charToRect(off);
        return { line, off, x: p.left + 2, y: p.top + p.height / 2 };
      }
    }
    return null;
  });
  assert.ok(at);
  await page.mouse.dblclick(at.x, at.y);
  assert.equal(await page.evaluate(() => TVE.doc.slice(TVE.from, TVE.to)), 'some');
  const again = await page.evaluate((o) => { const p = TVE._charToRect(o); return { x: p.left + 2, y: p.top + p.height / 2 }; }, at.off);
  await page.mouse.click(again.x, again.y);
  assert.deepEqual(await page.evaluate(() => [TVE.anchor, TVE.head]), [at.off, at.off]);
  // A drag below the view's bottom edge scrolls on, into blocks built as they come.
  const box = await page.evaluate(() => { const b = TVE.scroll.getBoundingClientRect(); return { x: b.left + 300, bottom: b.bottom }; });
  await page.mouse.move(again.x, again.y);
  await page.mouse.down();
  await page.mouse.move(box.x, box.bottom - 5, { steps: 4 });
  await page.waitForTimeout(900);
  await page.mouse.up();
  await settle();
  const sel = await page.evaluate(() => {
    const s = TVE.scroll.getBoundingClientRect(), rects = Array.from(document.querySelectorAll('.tve-sel-rect')).map((r) => r.getBoundingClientRect());
    const end = TVE._lineEl(TVE._activeLineOf(TVE.to)).getBoundingClientRect();
    return { from: TVE.from, lines: TVE._activeLineOf(TVE.to) - TVE._activeLineOf(TVE.from),
      covered: rects.some((r) => r.bottom > end.top && r.top < end.bottom), scrolled: s.top };
  });
  assert.equal(sel.from, at.off);
  assert.ok(sel.lines > 20, sel.lines + ' lines selected');
  assert.ok(sel.covered, 'the selection is painted on its last line');
  assert.equal((await shown()).spacer, false);
});

test('edits in a long note keep what shows equal to a full render: new lines, joined lines, a table made and unmade, undo', async () => {
  await openLong(longBody(), 0);
  // The caret into a plain line in the middle of a view near the note's middle.
  let line = -1;
  for (const at of [0.45, 0.5, 0.55, 0.6]) {
    await page.evaluate((at) => { TVE.scroll.scrollTop = TVE.scroll.scrollHeight * at; }, at);
    await settle();
    line = await page.evaluate(() => {
      const s = TVE.scroll.getBoundingClientRect();
      for (const el of TVE.display.querySelectorAll(':scope > .tve-line')) {
        const r = el.getBoundingClientRect();
        if (r.top > s.top + 100 && r.bottom < s.bottom - 250 && r.height < 30) {
          const n = +el.getAttribute('data-line');
          TVE.anchor = TVE.head = TVE._lineStarts()[n] + 4;
          TVE._caretMoved(true);
          return n;
        }
      }
      return -1;
    });
    if (line > 0) break;
  }
  assert.ok(line > 0);
  await page.evaluate(() => TVE.sink.focus());
  // [what, keys]
  const steps = [['Enter', ['Enter']], ['typing', ['x', 'y']], ['Backspace at a line start', ['Home', 'Backspace']],
    ['a table head and separator', ['End', 'Enter', '|', ' ', 'a', ' ', '|', ' ', 'b', ' ', '|', 'Enter', '|', '-', '-', '-', '|', '-', '-', '-', '|']],
    ['the separator undone', ['Control+z', 'Control+z', 'Control+z']], ['all undone', Array(40).fill('Control+z')]];
  for (const [what, keys] of steps) {
    for (const k of keys) await page.keyboard.press(k);
    await settle();
    const win = await shown();
    assert.equal(win.spacer, false, what);
    const full = await fullRenderAt(win.blocks[0].line, win.top);
    assert.deepEqual(win.blocks, full.blocks.slice(0, win.blocks.length), what);
    await page.evaluate(() => TVE.sink.focus());
  }
  assert.equal(await page.evaluate(() => TVE.doc), longBody());
});

test('composition in a long note, with the view scrolled away from the caret: the preview on the caret\'s line, the text inserted once', async () => {
  const body = longBody();
  await openLong(body, 0);
  const at = body.indexOf('Line 40.5 has some') + 4;
  await page.evaluate((at) => { TVE.anchor = TVE.head = at; TVE._caretMoved(true, true); }, at);
  await settle();
  await page.evaluate(() => { TVE.scroll.scrollTop = 0; });
  await settle();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.imeSetComposition', { text: '\u00b4', selectionStart: 1, selectionEnd: 1 });
  await cdp.send('Input.imeSetComposition', { text: 'é', selectionStart: 1, selectionEnd: 1 });
  const preview = await page.evaluate(() => {
    const el = TVE._lineEl(TVE._activeLineOf(TVE.head));
    return { composing: TVE.composing, shown: !!el && !!el.querySelector('.tve-compose') && el.textContent.includes('é') };
  });
  assert.deepEqual(preview, { composing: true, shown: true });
  await cdp.send('Input.insertText', { text: 'é' });
  await cdp.detach();
  assert.equal(await page.evaluate(() => TVE.doc), body.slice(0, at) + 'é' + body.slice(at));
  const line = await page.evaluate(() => { const el = TVE._lineEl(TVE._activeLineOf(TVE.head)); return el.textContent; });
  assert.ok(line.startsWith('Lineé 40.5 has some'), line);
});

test('a new width, and the read view and back: what shows is built and still equals a full render', async () => {
  await openLong(longBody(), 0);
  await page.evaluate(() => { TVE.scroll.scrollTop = TVE.scroll.scrollHeight * 0.4; });
  await settle();
  // [what, how]
  const steps = [
    ['a narrower window', () => page.setViewportSize({ width: 1000, height: 900 })],
    ['a wider window', () => page.setViewportSize({ width: 1400, height: 1000 })],
    ['to the read view and back, scrolled in between', async () => {
      await page.evaluate(() => document.getElementById('btn-read-mode').click());
      await settle();
      await page.evaluate(() => { TVE.scroll.scrollTop = TVE.scroll.scrollHeight * 0.7; });
      await page.evaluate(() => document.getElementById('btn-read-mode').click());
    }],
  ];
  for (const [what, how] of steps) {
    await how();
    await settle();
    await settle();
    const win = await shown();
    assert.equal(win.windowed, true, what);
    assert.equal(win.spacer, false, what + ': no spacer in view');
    assert.ok(win.blocks.length > 3, what);
    const full = await fullRenderAt(win.blocks[0].line, win.top);
    assert.deepEqual(win.blocks, full.blocks.slice(0, win.blocks.length), what);
  }
  assert.equal(await page.evaluate(() => readMode), false);
});

test('an image record changed while its line is in view: what shows follows it and equals a full render', async () => {
  await openLong(longBody(), 0);
  // [what, the change to the note's image records]
  const steps = [
    ['every picture resized', () => { notes.alpha.images.forEach((im) => { im.size = 60; }); lpSync(); }],
    ['a picture made to float right', () => { notes.alpha.images[0].wrap = 'right'; lpSync('img0'); }],
    ['the same picture made full width', () => { notes.alpha.images[0].wrap = 'full'; lpSync('img0'); }],
  ];
  for (const [what, how] of steps) {
    // The first picture's line 100 px into the view.
    await page.evaluate(() => {
      const ln = TVE._walk(TVE.doc).lines.findIndex((l, i) => i > 1200 && l.includes('tv-img:img0'));
      const el = TVE._lineEl(ln);
      TVE.scroll.scrollTop += el.getBoundingClientRect().top - TVE.scroll.getBoundingClientRect().top - 100;
    });
    await settle();
    const before = await shown();
    await page.evaluate(how);
    await settle();
    const win = await shown();
    assert.equal(win.windowed, true, what);
    assert.notDeepEqual(win.blocks, before.blocks, what + ': the view changed');
    const full = await fullRenderAt(win.blocks[0].line, win.top);
    const n = Math.min(win.blocks.length, full.blocks.length);
    assert.ok(n >= win.blocks.length - 1, what + ': as many blocks in view');
    assert.deepEqual(win.blocks.slice(0, n), full.blocks.slice(0, n), what);
  }
});

test('a heading link to a part not built shows that heading at the top, built, with the caret on it', async () => {
  await openLong(longBody(), 0);
  // [heading, its level's text]
  for (const [heading, line] of [['Section 47', '### Section 47'], ['Small heading near the end', '#### Small heading near the end'], ['Section 9', '# Section 9']]) {
    const at = await page.evaluate((h) => revealHeading(h), heading);
    assert.equal(at, true, heading);
    await settle();
    const got = await page.evaluate((line) => {
      const ln = TVE._walk(TVE.doc).lines.indexOf(line);
      const el = TVE._lineElBuilt(ln);
      const sr = TVE.scroll.getBoundingClientRect();
      return { built: !!el, top: el ? Math.round(el.getBoundingClientRect().top - sr.top) : null, view: Math.round(sr.height),
        bottom: TVE.scroll.scrollTop + TVE.scroll.clientHeight >= TVE.scroll.scrollHeight - 4, caret: TVE.head === TVE._lineStarts()[ln], text: el ? el.textContent : '' };
    }, line);
    assert.equal(got.built, true, heading);
    // At the top, or, near the note's end, in view with the note scrolled to its end (within a few
    // px: the blocks built there once shown may be a little taller than their estimates).
    assert.ok(Math.abs(got.top - 16) <= 2 || (got.bottom && got.top > 0 && got.top < got.view), heading + ': at the top, ' + JSON.stringify(got));
    assert.equal(got.caret, true, heading);
    assert.ok(got.text.includes(heading), heading);
    const win = await shown();
    assert.equal(win.spacer, false, heading + ': no spacer in view');
    const full = await fullRenderAt(win.blocks[0].line, win.top);
    assert.deepEqual(win.blocks, full.blocks.slice(0, win.blocks.length), heading);
  }
});
