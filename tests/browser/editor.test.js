// The editor on the real page over a real vault, through the test host in Chromium: typing and
// the other keys, composition, paste, mouse selection, rows up and down, scrolling, links, the
// display after random edits, the note file as the oracle, and hostile note text.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

let env, page, vaultDir, root;

test.before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-editor-'));
  vaultDir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vaultDir, recent: [] }));
  fs.mkdirSync(path.join(vaultDir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vaultDir, '.tovalmere', 'meta.json'), META_FRESH);
  fs.writeFileSync(path.join(vaultDir, 'Alpha.md'), noteFile('alpha', 'start'));
  fs.writeFileSync(path.join(vaultDir, 'Beta.md'), noteFile('beta', 'beta body'));
  env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  page = env.page;
  await page.setViewportSize({ width: 900, height: 700 });
  await page.evaluate(() => _booted);
  await page.evaluate(() => {
    window.__violations = 0;
    document.addEventListener('securitypolicyviolation', () => { window.__violations++; });
  });
});

test.after(async () => {
  if (env) await env.close();
  fs.rmSync(root, { recursive: true, force: true });
});

// Opens note `id` with `body` in the editor, the caret at `at`, the sink focused.
async function load(id, body, at = 0) {
  await page.evaluate(({ id, body, at }) => {
    notes[id].body = body;
    TVE._loadedNoteId = null;
    openNote(id);
    TVE.sink.focus();
    TVE.anchor = TVE.head = at;
    TVE._render();
    TVE._updateCursor();
    TVE._drawSelection();
  }, { id, body, at });
}

const st = () => page.evaluate(() => ({ doc: TVE.doc, anchor: TVE.anchor, head: TVE.head }));
const focusedSink = () => page.evaluate(() => document.activeElement === TVE.sink);

// The screen point of a source offset (a collapsed range's last rectangle), from the page.
function pointOf(offset) {
  return page.evaluate((o) => { const r = TVE._charToRect(o); return r && { x: r.left, y: r.top + r.height / 2, top: r.top, h: r.height }; }, offset);
}

test('typing, Enter continuation, Backspace and Delete plain and by word; the note file after flushPendingSave', async () => {
  await load('alpha', '', 0);
  await page.keyboard.type('- one');
  await page.keyboard.press('Enter');
  await page.keyboard.type('two words');
  assert.equal((await st()).doc, '- one\n- two words');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Control+Backspace');
  assert.equal((await st()).doc, '- one\n- two ');
  await page.keyboard.press('Home');
  await page.keyboard.press('Delete');
  assert.deepEqual(await st(), { doc: '- one\n two ', anchor: 6, head: 6 });
  await page.keyboard.press('Control+Delete');
  assert.deepEqual(await st(), { doc: '- one\n ', anchor: 6, head: 6 });
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  assert.equal((await st()).doc, '- one\n- two ');
  await page.keyboard.press('Control+y');
  await page.keyboard.press('Control+Shift+Z');
  assert.equal((await st()).doc, '- one\n ');
  await page.keyboard.press('Control+Shift+Z');
  assert.equal((await st()).doc, '- one\n ', 'nothing left to redo');
  await page.keyboard.type('(x');
  assert.equal((await st()).doc, '- one\n(x) ');
  await page.evaluate(() => flushPendingSave());
  assert.ok(fs.readFileSync(path.join(vaultDir, 'Alpha.md'), 'utf8').endsWith('\n---\n- one\n(x) '));
});

test('Tab and Shift+Tab indent and dedent and keep the focus', async () => {
  await load('alpha', 'aaaa\nbbbb\ncccc', 0);
  await page.evaluate(() => { TVE.anchor = 0; TVE.head = 11; });
  await page.keyboard.press('Tab');
  assert.deepEqual(await st(), { doc: '  aaaa\n  bbbb\n  cccc', anchor: 2, head: 17 });
  assert.equal(await focusedSink(), true);
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await st(), { doc: 'aaaa\nbbbb\ncccc', anchor: 0, head: 11 });
  assert.equal(await focusedSink(), true);
});

test('composition by the input method: inserted once, one undo step', async () => {
  await load('alpha', 'ab', 1);
  const cdp = await page.context().newCDPSession(page);
  const before = await page.evaluate(() => TVE.history.length);
  await cdp.send('Input.imeSetComposition', { text: '\u00b4', selectionStart: 1, selectionEnd: 1 });
  assert.equal(await page.evaluate(() => TVE.composing), true);
  await cdp.send('Input.imeSetComposition', { text: 'é', selectionStart: 1, selectionEnd: 1 });
  assert.equal(await page.evaluate(() => TVE.display.textContent.includes('é')), true, 'the preview shows');
  await cdp.send('Input.insertText', { text: 'é' });
  assert.deepEqual(await st(), { doc: 'aéb', anchor: 2, head: 2 });
  assert.equal(await page.evaluate(() => TVE.history.length), before + 1);
  assert.equal(await page.evaluate(() => TVE.sink.textContent), '');
  await page.keyboard.press('Control+z');
  assert.equal((await st()).doc, 'ab');
  await cdp.detach();
});

test('paste inserts the plain text with LF line ends', async () => {
  await load('alpha', 'ab', 1);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', 'x\r\ny\rz');
    dt.setData('text/html', '<b>x</b>');
    TVE.sink.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await st(), { doc: 'ax\ny\nzb', anchor: 6, head: 6 });
});

test('Shift+arrows, mouse drag, double and triple click select', async () => {
  await load('alpha', 'alpha beta_gamma delta\nsecond line', 0);
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  assert.deepEqual(await st(), { doc: 'alpha beta_gamma delta\nsecond line', anchor: 0, head: 2 });
  assert.equal(await page.evaluate(() => TVE.selLayer.children.length), 1);
  const a = await pointOf(1), b = await pointOf(8);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 4 });
  await page.mouse.up();
  const s = await st();
  assert.deepEqual([s.anchor, s.head], [1, 8]);
  const w = await pointOf(12);
  await page.mouse.dblclick(w.x, w.y);
  assert.deepEqual([(await st()).anchor, (await st()).head], [6, 16]);
  const l = await pointOf(26);
  await page.mouse.click(l.x, l.y, { clickCount: 3 });
  assert.deepEqual([(await st()).anchor, (await st()).head], [23, 34]);
  assert.equal(await focusedSink(), true);
  // A secondary-button press keeps the selection and the focus.
  await page.mouse.click(w.x, w.y, { button: 'right' });
  assert.deepEqual([(await st()).anchor, (await st()).head], [23, 34]);
  assert.equal(await focusedSink(), true);
});

test('Ctrl+C and Ctrl+X put the selected text on the clipboard; Ctrl+X removes it as one step', async () => {
  await load('alpha', 'keep **cut** me', 5);
  await page.evaluate(() => {
    window.__copied = [];
    document.addEventListener('copy', (e) => window.__copied.push(e.clipboardData.getData('text/plain')));
    document.addEventListener('cut', (e) => window.__copied.push('cut event ' + e.clipboardData.getData('text/plain')));
    TVE.anchor = 5;
    TVE.head = 12;
  });
  await page.keyboard.press('Control+c');
  assert.equal((await st()).doc, 'keep **cut** me');
  await page.keyboard.press('Control+x');
  assert.deepEqual(await st(), { doc: 'keep  me', anchor: 5, head: 5 });
  assert.deepEqual(await page.evaluate(() => window.__copied), ['**cut**', '**cut**']);
  await page.keyboard.press('Control+z');
  assert.equal((await st()).doc, 'keep **cut** me');
});

test('a wrapped paragraph: click at a row start, rows up and down; a long code line scrolls sideways', async () => {
  const para = Array.from({ length: 60 }, (_, i) => 'word' + i).join(' ');
  const code = '```\n' + 'x'.repeat(400) + 'END\n```';
  await load('alpha', para + '\n' + code, 0);
  // The first character of the second row.
  const k = await page.evaluate(() => {
    const el = TVE.display.children[0], node = el.firstChild;
    const r = document.createRange();
    r.setStart(node, 0); r.setEnd(node, 1);
    const top = r.getClientRects()[0].top;
    for (let i = 1; i < node.data.length; i++) {
      r.setStart(node, i); r.setEnd(node, i + 1);
      const rc = r.getClientRects()[0];
      if (rc && rc.top > top + 5) return i;
    }
    return -1;
  });
  assert.ok(k > 0, 'the paragraph wraps');
  const row2 = await page.evaluate((k) => {
    const node = TVE.display.children[0].firstChild, r = document.createRange();
    r.setStart(node, k); r.setEnd(node, k + 1);
    const rc = r.getClientRects()[0];
    return { x: rc.left, y: rc.top + rc.height / 2 };
  }, k);
  await page.mouse.click(row2.x - 3, row2.y);
  assert.equal((await st()).head, k);
  // Up from the second row lands on the first, down again on the second.
  await page.keyboard.press('End');
  await load('alpha', para + '\n' + code, 2);
  await page.keyboard.press('ArrowDown');
  const down = (await st()).head;
  assert.ok(down >= k && down < para.length, 'down: the second row of the same line, got ' + down);
  await page.keyboard.press('ArrowUp');
  assert.ok((await st()).head < k, 'up: back on the first row');
  // Into the long code line, then to its end: the line scrolls so the caret shows.
  const codeLine = para.length + 1 + 4;
  await page.evaluate((o) => { TVE.anchor = TVE.head = o; }, codeLine);
  await page.keyboard.press('End');
  assert.equal((await st()).head, codeLine + 403);
  const view = await page.evaluate(() => {
    const el = TVE.display.querySelector('.tve-code-line'), eb = el.getBoundingClientRect(), cb = TVE.cursor.getBoundingClientRect();
    return { scrolled: el.scrollLeft, caret: cb.left, left: eb.left, right: eb.right, shown: TVE.cursor.style.display };
  });
  assert.ok(view.scrolled > 0, 'scrolled sideways');
  assert.ok(view.caret >= view.left && view.caret <= view.right, JSON.stringify(view));
  await page.keyboard.press('ArrowUp');
  assert.ok((await st()).head < codeLine, 'up out of the code line');
});

test('scrolling: typing, arrows and undo bring the caret into view; a drag past the bottom edge scrolls', async () => {
  const lines = Array.from({ length: 200 }, (_, i) => 'line ' + i).join('\n');
  await load('alpha', lines, 0);
  const inView = () => page.evaluate(() => {
    const c = TVE.cursor.getBoundingClientRect(), s = TVE.scroll.getBoundingClientRect();
    return c.top >= s.top && c.bottom <= s.bottom && TVE.cursor.style.display !== 'none';
  });
  const end = lines.length;
  await page.evaluate((e) => { TVE.anchor = TVE.head = e; TVE.scroll.scrollTop = 0; }, end);
  await page.keyboard.type('x');
  assert.ok(await page.evaluate(() => TVE.scroll.scrollTop > 0));
  assert.equal(await inView(), true, 'after typing');
  await page.evaluate(() => { TVE.scroll.scrollTop = 0; });
  await page.keyboard.press('ArrowLeft');
  assert.equal(await inView(), true, 'after an arrow');
  await page.evaluate(() => { TVE.scroll.scrollTop = 0; });
  await page.keyboard.press('Control+z');
  assert.equal(await inView(), true, 'after undo');
  // Typing with the caret already in view, the view scrolled well down: nothing moves.
  const still = await page.evaluate(() => {
    const ls = TVE._lineStarts();
    TVE.scroll.scrollTop = 0;
    const el = TVE.display.children[120];
    TVE.scroll.scrollTop = el.getBoundingClientRect().top - TVE.scroll.getBoundingClientRect().top - TVE.scroll.clientHeight / 2;
    TVE.anchor = TVE.head = ls[120] + 2;
    TVE._render();
    TVE._updateCursor();
    return TVE.scroll.scrollTop;
  });
  await page.keyboard.type('y');
  assert.equal(await page.evaluate(() => TVE.scroll.scrollTop), still);
  assert.equal(await inView(), true, 'typing in view');
  // Drag from the top line to past the bottom edge of a shorter scroll container and hold there.
  // The top line is scrolled to the container's top first: how tall the note view's header is
  // (its rows wrap with the column's width) is no part of this.
  const start = await page.evaluate(() => {
    TVE.scroll.style.maxHeight = '400px';
    TVE.scroll.scrollTop = 0;
    TVE.anchor = TVE.head = 0;
    TVE._render();
    TVE._updateCursor();
    TVE.scroll.scrollTop = Math.max(0, TVE._charToRect(2).top - TVE.scroll.getBoundingClientRect().top - 20);
    return TVE.scroll.scrollTop;
  });
  try {
    const a = await pointOf(2);
    const box = await page.evaluate(() => { const r = TVE.scroll.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; });
    assert.ok(a.y > box.top && a.y < box.bottom, 'the top line is in view');
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(a.x, box.bottom + 40, { steps: 3 });
    // A whole view further down, so the drag has left the lines that were in view when it started.
    await page.waitForFunction((s0) => TVE.scroll.scrollTop > s0 + 500, start, { timeout: 10000 });
  } finally {
    // A failure here must not leave the button held and the view short for the tests after it.
    await page.mouse.up();
    await page.evaluate(() => { TVE.scroll.style.maxHeight = ''; });
  }
  const s = await st();
  assert.equal(s.anchor, 2);
  assert.ok(s.head > 200, 'the selection followed the scroll, head ' + s.head);
});

test('a key pressed right after a note opens, before its first frame, keeps the caret in view', async () => {
  const lines = Array.from({ length: 200 }, (_, i) => 'line ' + i).join('\n');
  // Opening and the key in one turn: the opening's own frame comes after the key.
  await page.evaluate((body) => {
    notes.alpha.body = body;
    TVE._loadedNoteId = null;
    openNote('alpha');
    TVE.sink.focus();
    TVE.anchor = TVE.head = body.length;
    TVE._caretMoved(true);
    TVE.sink.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true }));
  }, lines);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const v = await page.evaluate(() => {
    const c = TVE.cursor.getBoundingClientRect(), s = TVE.scroll.getBoundingClientRect();
    return { top: TVE.scroll.scrollTop, inView: c.top >= s.top && c.bottom <= s.bottom && TVE.cursor.style.display !== 'none' };
  });
  assert.ok(v.top > 0 && v.inView, JSON.stringify(v));
  // A note opened with no key after it still starts at its top.
  await page.evaluate(() => { TVE.scroll.scrollTop = 500; TVE._loadedNoteId = null; openNote('alpha'); });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => TVE.scroll.scrollTop), 0);
});

test('the caret shows a run\'s markers; a wiki link press opens its note; undo stays with its note', async () => {
  await load('alpha', '**bold** x\n[[Beta]] and [[beta|shown]]', 4);
  const activeText = () => page.evaluate(() => TVE.display.querySelector('.tve-active').textContent);
  assert.equal(await activeText(), '**bold** x');
  await page.keyboard.press('End');
  assert.equal(await activeText(), 'bold x');
  await page.keyboard.type('!');
  const link = await page.evaluate(() => {
    const el = TVE.display.querySelectorAll('.tve-link')[1], r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, target: el.getAttribute('data-target'), text: el.textContent };
  });
  assert.deepEqual([link.target, link.text], ['beta', 'shown']);
  await page.mouse.click(link.x, link.y);
  assert.equal(await page.evaluate(() => active), 'beta');
  assert.equal((await st()).doc, 'beta body');
  await page.keyboard.press('Control+z');
  assert.equal((await st()).doc, 'beta body', 'undo never reaches into the note before');
  assert.equal(await page.evaluate(() => notes.alpha.body), '**bold** x!\n[[Beta]] and [[beta|shown]]');
});

test('the caret sits at its character on a line whose other runs hide their markers', async () => {
  await load('alpha', '**a** b **cd** and *e*', 11);
  const gap = await page.evaluate(() => {
    TVE._render();
    TVE._updateCursor();
    // The caret stands before "d": measure that character in the display.
    const el = TVE.display.children[0];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode())) {
      const i = node.data.indexOf('d');
      if (i >= 0) {
        const r = document.createRange();
        r.setStart(node, i);
        r.collapse(true);
        const rc = r.getClientRects()[0];
        return Math.abs(TVE.cursor.getBoundingClientRect().left - rc.left);
      }
    }
    return null;
  });
  assert.ok(gap !== null && gap < 2, 'caret ' + gap + ' px from its character');
  // And a click on that character lands in front of it.
  const at = await page.evaluate(() => {
    const el = TVE.display.children[0], t = el.textContent, node = [...el.querySelectorAll('*')].map((e) => e.firstChild).find((n) => n && n.data && n.data.includes('cd'));
    const r = document.createRange();
    r.setStart(node, node.data.indexOf('d'));
    r.collapse(true);
    const rc = r.getClientRects()[0];
    void t;
    return { x: rc.left + 1, y: rc.top + rc.height / 2 };
  });
  await page.mouse.click(at.x, at.y);
  assert.equal((await st()).head, 11);
});

// The screen point of the middle of `word` as line `n`'s element shows it, from the page.
function wordPoint(n, word) {
  return page.evaluate(({ n, word }) => {
    const el = TVE._lineEl(n), walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const i = t.data.indexOf(word);
      if (i < 0) continue;
      const k = i + Math.floor(word.length / 2), r = document.createRange();
      r.setStart(t, k); r.setEnd(t, k + 1);
      const b = r.getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    }
    return null;
  }, { n, word });
}

test('clicks on lines with hidden markup: a click lands on the character under it, a double click its word, a triple click its line', async () => {
  const lines = [
    ['Turn <span style="color:#5BC0DE">lights</span> on and off', 'lights'],
    ['A [web `xclip` link](https://x.test/p) then zebra words', 'zebra'],
    ['Note[^12] and <u>under</u> then zebra', 'zebra'],
    ['Go [[Target|shown text]] and zebra', 'zebra'],
    ['![pic](tv-img:none) then zebra', 'zebra'],
    ['- [ ] a task with <sup>2</sup> zebra', 'zebra'],
    ['## **Heading** with zebra', 'zebra'],
  ];
  for (const [line, word] of lines) {
    const body = 'top\n' + line + '\nend';
    const at = 4 + line.indexOf(word), mid = at + Math.floor(word.length / 2);
    await load('alpha', body, 0);
    const p = await wordPoint(1, word);
    assert.ok(p, line);
    await page.mouse.click(p.x, p.y);
    const h = (await st()).head;
    assert.ok(h === mid || h === mid + 1, 'a click on ' + word + ' lands at ' + (h - 4) + ', not ' + (mid - 4) + ': ' + line);
    await load('alpha', body, 0);
    await page.mouse.dblclick(p.x, p.y);
    let s = await st();
    assert.equal(s.doc.slice(Math.min(s.anchor, s.head), Math.max(s.anchor, s.head)), word, 'double click: ' + line);
    await load('alpha', body, 0);
    await page.mouse.click(p.x, p.y, { clickCount: 3 });
    s = await st();
    assert.deepEqual([s.anchor, s.head], [4, 4 + line.length], 'triple click: ' + line);
  }
  // The double-clicked word is what Ctrl+B wraps.
  await load('alpha', 'top\nTurn <span style="color:#5BC0DE">lights</span> on\nend', 0);
  const p = await wordPoint(1, 'lights');
  await page.mouse.dblclick(p.x, p.y);
  await page.keyboard.press('Control+b');
  assert.equal((await st()).doc, 'top\nTurn <span style="color:#5BC0DE">**lights**</span> on\nend');
});

test('a handled key goes no further than the sink: Alt+Left is a word jump, not history', async () => {
  await load('alpha', 'one two', 7);
  await page.evaluate(() => { window.__seen = []; window.addEventListener('keydown', (e) => window.__seen.push(e.key)); });
  const url = page.url();
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal((await st()).head, 4);
  assert.equal(page.url(), url);
  await page.keyboard.press('x');
  assert.deepEqual(await page.evaluate(() => window.__seen), ['Alt', 'x']);
});

test('table lines have no element: the caret hides there and a click never lands in them', async () => {
  await load('alpha', 'above\n| a | b |\n|---|---|\n| 1 | 2 |\nbelow', 0);
  await page.evaluate(() => { TVE.anchor = TVE.head = 8; TVE._render(); TVE._updateCursor(); });
  assert.equal(await page.evaluate(() => TVE.cursor.style.display), 'none');
  const cell = await page.evaluate(() => {
    const r = TVE.display.querySelector('.tve-table-outer').getBoundingClientRect();
    return { x: r.left + 5, y: r.top + r.height / 2 };
  });
  const off = await page.evaluate(({ x, y }) => TVE._pixelToChar(x, y), cell);
  const doc = (await st()).doc;
  const tableFrom = doc.indexOf('|'), tableTo = doc.indexOf('below') - 1;
  assert.ok(off < tableFrom || off > tableTo, 'offset ' + off + ' lies in the table');
});

test('the display equals a full rebuild after random edits', async () => {
  const result = await page.evaluate(() => {
    let seed = 7;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    const bits = ['a', ' ', '\n', '**', '*', '`', '```\n', '~~~', '| x | y |\n|---|---|\n', '- ', '# ', '> ', '[[N]]', '_', 'https://x.test/a_b ', '\u00e9', '\n\n',
      '```js\ncode\n```\n', '\n| 1 | 2 |', '|', '|---|---|', '\n~~~\nx\n', '\uD83D\uDE00'];
    openNote('alpha');
    TVE.setValue(Array.from({ length: 30 }, (_, i) => 'seed line ' + i + (i % 5 === 0 ? ' **b**' : '') + (i % 7 === 3 ? ' | c |' : '')).join('\n'));
    const bad = [];
    // An operation that changes nothing (undo with an empty stack) leaves the display as it was.
    let renders = 0;
    const real = TVE._render;
    TVE._render = function (f) { renders++; return real.call(this, f); };
    const seen = { tables: 0, code: 0, lineCount: 0 };
    let lastCount = 30;
    const plainWalk = (w) => JSON.stringify([w.lines, w.kinds, w.opens.map((o) => !!o), w.tables, w.st]);
    for (let i = 0; i < 400; i++) {
      const was = renders;
      const r = rnd(14), len = TVE.doc.length;
      TVE.anchor = TVE._snap(rnd(len + 1), 1);
      TVE.head = rnd(3) === 0 ? TVE._snap(rnd(len + 1), 1) : TVE.anchor;
      if (r < 5) TVE._insertText(bits[rnd(bits.length)]);
      else if (r < 7) TVE._deleteBackward();
      else if (r === 7) TVE._undo();
      else if (r === 8) TVE._redo();
      else if (r === 9) TVE._insertNewline();
      else if (r === 10) (rnd(2) ? TVE._indent() : TVE._dedent());
      else if (r === 11) TVE._deleteWordForward();
      else TVE._render(rnd(2) === 0);
      if (renders === was) continue;
      const w = TVE._walk(TVE.doc);
      if (w.tables.length) seen.tables++;
      if (w.kinds.includes('code')) seen.code++;
      if (w.lines.length !== lastCount) seen.lineCount++;
      lastCount = w.lines.length;
      const line = TVE._activeLineOf(TVE.head), col = TVE.head - TVE._lineStarts()[line];
      const form = TVE._selFrom >= 0 ? false : true;
      // The oracle walks and renders the whole text afresh, with no state kept from earlier edits.
      const fresh = Object.create(TVE);
      fresh._walkCache = null;
      fresh._lineCache = new Map();
      fresh._ls = null;
      const full = document.createElement('div');
      full.innerHTML = fresh._buildHTML(TVE.doc, line, col, form);
      // Text area sizes aside: the render sets each cell's height from its laid-out text.
      const live = TVE.display.cloneNode(true);
      for (const t of [...live.querySelectorAll('textarea'), ...full.querySelectorAll('textarea')]) {
        const al = t.style.textAlign;
        if (al) t.setAttribute('style', 'text-align:' + al); else t.removeAttribute('style');
      }
      const wantWalk = plainWalk(fresh._walk(TVE.doc)), gotWalk = plainWalk(TVE._walk(TVE.doc));
      const wantLs = JSON.stringify(fresh._lineStarts()), gotLs = JSON.stringify(TVE._lineStarts());
      if (full.innerHTML !== live.innerHTML || wantWalk !== gotWalk || wantLs !== gotLs) {
        const a = Array.from(full.children).map((c) => c.outerHTML), b = Array.from(live.children).map((c) => c.outerHTML);
        let k = 0;
        while (k < a.length && a[k] === b[k]) k++;
        bad.push({ step: i, r, at: k, want: a[k], got: b[k], lens: [a.length, b.length], walk: wantWalk === gotWalk, starts: wantLs === gotLs });
        break;
      }
    }
    TVE._render = real;
    return { bad, seen };
  });
  assert.deepEqual(result.bad, []);
  // The edits reached the cases that matter: tables, code blocks and line counts that change.
  assert.ok(result.seen.tables > 20 && result.seen.code > 20 && result.seen.lineCount > 20, JSON.stringify(result.seen));
});

test('hostile note text shows literally in all three forms: no element, attribute or policy violation from it', async () => {
  const body = [
    '',
    '<img src=x onerror="window.xss=1"> <script>window.xss=2</script> <b onclick="window.xss=3">b</b>',
    '[[x" onmouseover="window.xss=4]] [t](https://x.test/"onclick="window.xss=5) https://x.test/"onfocus="window.xss=6',
    '![a"><img src=x onerror=window.xss=7>](tv-img:k1) ![b](tv-img:k2)',
    '<span style="color:red;position:fixed;top:0;left:0">fixed</span> <span style="font-size:99px;position:fixed">big</span>',
    '`<img src=x onerror=window.xss=8>` **<svg onload=window.xss=9>**',
    '| a | b |',
    '|---|---|',
    '| </textarea><img src=x onerror=window.xss=10> | c" onclick="window.xss=11 |',
  ].join('\n');
  await page.evaluate(() => {
    notes.alpha.images = [
      { id: 'k1', name: 'n', dataUrl: 'javascript:window.xss=12', alt: '"><img src=x onerror=window.xss=13>', size: 50, wrap: 'left' },
      { id: 'k2', name: '"><b>', dataUrl: 'data:image/png;base64,iVBORw0KGgo=" onerror="window.xss=14', alt: '', size: '1;position:fixed', wrap: 'x;position:fixed' },
    ];
  });
  await load('alpha', body, 0);
  const check = () => page.evaluate(() => {
    const allowedTags = new Set(['DIV', 'SPAN', 'A', 'TEXTAREA', 'BUTTON', 'SUB', 'SUP', 'IMG']);
    const allowedAttrs = new Set(['class', 'data-line', 'data-target', 'href', 'target', 'rel', 'style', 'title', 'data-table-start',
      'data-table-end', 'data-cols', 'data-col', 'data-row-line', 'rows', 'readonly', 'type', 'src', 'alt',
      'data-tve-img', 'data-tve-img-key']);
    const problems = [];
    for (const el of TVE.display.querySelectorAll('*')) {
      if (!allowedTags.has(el.tagName)) problems.push('tag ' + el.tagName);
      if (el.tagName === 'IMG' && !/^data:image\//.test(el.getAttribute('src') || '')) problems.push('img src ' + el.getAttribute('src'));
      for (const a of el.attributes) {
        if (!allowedAttrs.has(a.name)) problems.push('attr ' + a.name + ' on ' + el.tagName);
        if (a.name === 'style' && /position|url|expression/i.test(a.value)) problems.push('style ' + a.value);
        if (a.name === 'href' && !/^https?:\/\//.test(a.value)) problems.push('href ' + a.value);
      }
    }
    const cells = Array.from(TVE.display.querySelectorAll('.tve-table-input')).map((t) => t.value);
    return { problems, xss: window.xss, violations: window.__violations, text: TVE.display.textContent, cells };
  });
  const forms = {
    rendered: async () => {},
    'caret on each line': null,
    selection: () => page.evaluate(() => { TVE.anchor = 0; TVE.head = TVE.doc.length; TVE._render(false); }),
  };
  for (const [name, apply] of Object.entries(forms)) {
    const runs = apply ? [apply] : [1, 2, 3, 4, 5].map((n) => () => page.evaluate((n) => {
      TVE.anchor = TVE.head = TVE._lineStarts()[n] + 3;
      TVE._render();
    }, n));
    for (const r of runs) {
      await r();
      await page.waitForTimeout(50);
      const c = await check();
      assert.deepEqual(c.problems, [], name);
      assert.equal(c.xss, undefined, name);
      assert.equal(c.violations, 0, name);
      assert.ok(c.text.includes('<script>window.xss=2</script>'), name + ': tags show as text');
      assert.ok(c.text.includes('fixed'), name);
      assert.deepEqual(c.cells.slice(2), ['</textarea><img src=x onerror=window.xss=10>', 'c" onclick="window.xss=11'], name);
    }
  }
  // Links keep their whole target.
  const target = await page.evaluate(() => TVE.display.querySelector('.tve-link').getAttribute('data-target'));
  assert.equal(target, 'x" onmouseover="window.xss=4');
  await page.evaluate(() => { notes.alpha.images = []; });
});

test('a mouse press and every drag move close both popups', async () => {
  await load('alpha', 'first line of text\nsecond line of text\nthird line', 0);
  await page.evaluate(() => {
    window.__closed = [];
    window.__realClose = [acClose, scClose];
    acClose = () => window.__closed.push('ac');
    scClose = () => window.__closed.push('sc');
  });
  try {
    const a = await pointOf(3), b = await pointOf(25), c = await pointOf(40);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    assert.deepEqual(await page.evaluate(() => window.__closed.splice(0)), ['ac', 'sc'], 'the press');
    await page.mouse.move(b.x, b.y);
    assert.deepEqual(await page.evaluate(() => window.__closed.splice(0)), ['ac', 'sc'], 'the first move');
    await page.mouse.move(c.x, c.y);
    assert.deepEqual(await page.evaluate(() => window.__closed.splice(0)), ['ac', 'sc'], 'the next move');
    await page.mouse.up();
    assert.equal((await st()).doc, 'first line of text\nsecond line of text\nthird line', 'no change');
  } finally {
    await page.evaluate(() => { [acClose, scClose] = window.__realClose; });
  }
});

test('selection painting: an empty line a 2 px sliver, a line with hidden markers through its map, the fallbacks', async () => {
  // Line 0 shows its caret form elsewhere; lines are measured as displayed.
  await load('alpha', 'top\n\n**bold** x\na _b_ c', 0);
  const rects = () => page.evaluate(() => Array.from(TVE.selLayer.children).map((d) => ({
    top: parseFloat(d.style.top), left: parseFloat(d.style.left), width: parseFloat(d.style.width), height: parseFloat(d.style.height) })));
  const geo = () => page.evaluate(() => {
    const cr = TVE.container.getBoundingClientRect(), out = {};
    for (const n of [1, 2, 3]) {
      const el = TVE._lineEl(n), b = el.getBoundingClientRect(), r = document.createRange();
      r.selectNodeContents(el);
      const text = r.getBoundingClientRect();
      const first = document.createRange(), node = el.firstChild.nodeType === 3 ? el.firstChild : el.firstChild.firstChild;
      first.setStart(node, 0); first.setEnd(node, 1);
      out[n] = { top: b.top - cr.top, left: b.left - cr.left, width: b.width, height: b.height, textWidth: text.width, textLeft: text.left - cr.left,
        firstWidth: first.getBoundingClientRect().width, shown: el.textContent };
    }
    return out;
  });
  // Select lines 1-3 whole without re-rendering (as a drag does): the lines keep their rendered form.
  await page.evaluate(() => { TVE.anchor = 4; TVE.head = TVE.doc.length; TVE._drawSelection(); });
  const g = await geo(), r = await rects();
  assert.equal(g[2].shown, 'bold x');
  assert.equal(g[3].shown, 'a b c');
  const near = (a, b) => Math.abs(a - b) < 1.5;
  const on = (n) => r.filter((x) => x.top >= g[n].top - 1 && x.top < g[n].top + g[n].height - 1);
  // The empty line: one 2 px sliver at its element's corner, as high as the element.
  assert.equal(on(1).length, 1);
  assert.ok(near(on(1)[0].width, 2) && near(on(1)[0].left, g[1].left) && near(on(1)[0].height, g[1].height), JSON.stringify([on(1), g[1]]));
  // Hidden markers: the source range goes through the line's map, covering exactly the shown text.
  const two = on(2), span = Math.max(...two.map((x) => x.left + x.width)) - Math.min(...two.map((x) => x.left));
  assert.ok(two.length >= 1 && near(span, g[2].textWidth) && near(Math.min(...two.map((x) => x.left)), g[2].textLeft), JSON.stringify([two, g[2]]));
  // Underscores, which the tokeniser does not know, are known to the map of the rendered form:
  // exactly the shown text is covered here too.
  const three = on(3), span3 = Math.max(...three.map((x) => x.left + x.width)) - Math.min(...three.map((x) => x.left));
  assert.ok(three.length >= 1 && near(span3, g[3].textWidth) && near(Math.min(...three.map((x) => x.left)), g[3].textLeft), JSON.stringify([three, g[3]]));
  // A map whose end lies past the element's text: one character from its first text is painted.
  const past = await page.evaluate(() => {
    const real = TVE._mapFor;
    TVE._mapFor = (text, line) => (line === 3 ? Array.from({ length: text.length + 1 }, (_, i) => i + 9) : real.call(TVE, text, line));
    try { TVE._drawSelection(); } finally { TVE._mapFor = real; }
    return Array.from(TVE.selLayer.children).map((d) => ({ top: parseFloat(d.style.top), width: parseFloat(d.style.width) }));
  });
  const past3 = past.filter((x) => x.top >= g[3].top - 1 && x.top < g[3].top + g[3].height - 1);
  assert.equal(past3.length, 1);
  assert.ok(near(past3[0].width, g[3].firstWidth), JSON.stringify([past3, g[3]]));
  // Measuring fails: one rectangle over each element, 100 px wide where the element has none.
  const failed = await page.evaluate(() => {
    const real = document.createRange, el = TVE._lineEl(3), box = el.getBoundingClientRect();
    document.createRange = () => { throw new Error('no ranges'); };
    el.getBoundingClientRect = () => ({ top: box.top, left: box.left, width: 0, height: box.height, right: box.left, bottom: box.bottom });
    try { TVE._drawSelection(); } finally { document.createRange = real; delete el.getBoundingClientRect; }
    return Array.from(TVE.selLayer.children).map((d) => parseFloat(d.style.width));
  });
  assert.equal(failed.length, 3);
  assert.ok(near(failed[0], g[1].width) && near(failed[1], g[2].width), JSON.stringify([failed, g]));
  assert.equal(failed[2], 100);
  await page.evaluate(() => { TVE.anchor = TVE.head = 0; TVE._drawSelection(); });
});
