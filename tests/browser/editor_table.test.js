// Table editing on the real page over a real vault, through the test host in Chromium, with the
// note file after flushPendingSave() as the oracle: typing in cells, Enter and Tab, growth, the
// strips, the range selection, the table menu, previews and hostile cell text, and the display
// against a full rebuild while cells, table operations, commits, undo and redo mix.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH, noteFile } = require('../page/note_fixtures.js');
const { HTML, LINKS } = require('./xss_corpus.js');

let env, page, vaultDir, root;

test.before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-table-'));
  vaultDir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vaultDir, recent: [] }));
  fs.mkdirSync(path.join(vaultDir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vaultDir, '.tovalmere', 'meta.json'), META_FRESH);
  fs.writeFileSync(path.join(vaultDir, 'Alpha.md'), noteFile('alpha', 'start'));
  env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  page = env.page;
  await page.setViewportSize({ width: 1000, height: 760 });
  await page.evaluate(() => _booted);
  await page.evaluate(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => { window.__violations.push(e.violatedDirective); });
  });
});

test.after(async () => {
  if (env) await env.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function load(body, at = 0) {
  await page.evaluate(({ body, at }) => {
    notes.alpha.body = body;
    notes.alpha.updatedAt = Date.now();
    save();
    TVE._loadedNoteId = null;
    openNote('alpha');
    TVE.sink.focus();
    TVE.anchor = TVE.head = at;
    TVE._render();
    TVE._updateCursor();
  }, { body, at });
}

// The note's body as the file holds it.
async function fileBody() {
  await page.evaluate(() => flushPendingSave());
  const text = fs.readFileSync(path.join(vaultDir, 'Alpha.md'), 'utf8');
  return text.slice(text.indexOf('\n---\n', 4) + 5);
}

const settle = () => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
const sel = (line, col) => `.tve-table-input[data-row-line="${line}"][data-col="${col}"]`;

// The centre of a cell (its preview while unfocused), or of any element by selector.
async function centre(selector) {
  const r = await page.evaluate((s) => {
    const x = document.querySelector(s);
    const b = (x.classList.contains('tve-table-input') ? x.parentNode : x).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, selector);
  return r;
}
async function clickCell(line, col) {
  const c = await centre(sel(line, col));
  await page.mouse.click(c.x, c.y);
}
async function clickBelow() {
  const c = await page.evaluate(() => {
    const b = TVE.display.lastElementChild.getBoundingClientRect();
    return { x: b.left + 30, y: b.top + b.height / 2 };
  });
  await page.mouse.click(c.x, c.y);
  await settle();
}
const active = () => page.evaluate(() => {
  const a = document.activeElement;
  return a && a.classList.contains('tve-table-input') ? [+a.getAttribute('data-row-line'), +a.getAttribute('data-col'), a.value] : a === TVE.sink ? 'sink' : a && a.tagName;
});

const T2 = 'top\n| a | b |\n|---|---|\n| 1 | 2 |\nbelow';

test('the edge cases: typing, Enter, Tab, growth, paste, pipes, add column, Ctrl+B, rendered and raw cells', async () => {
  const cases = [
    {
      name: 'type, Tab, type, click the paragraph below: one undo restores the table',
      body: T2,
      run: async () => {
        await clickCell(3, 0);
        await page.keyboard.type('x');
        await page.keyboard.press('Tab');
        await page.keyboard.type('y');
        await clickBelow();
      },
      want: 'top\n| a | b |\n|---|---|\n| 1x | y |\nbelow',
      undo: T2,
    },
    {
      name: 'Enter in the last row grows the table and focuses the same column',
      body: T2,
      run: async () => {
        await clickCell(3, 1);
        await page.keyboard.press('Enter');
        assert.deepEqual(await active(), [4, 1, '']);
        await page.keyboard.type('n');
      },
      want: 'top\n| a | b |\n|---|---|\n| 1 | 2 |\n|  | n |\nbelow',
    },
    {
      name: 'Enter on a middle row moves down and selects the text',
      body: 'top\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |',
      run: async () => {
        await clickCell(1, 1);
        await page.keyboard.press('Enter');
        await page.keyboard.press('Enter');
        assert.deepEqual(await active(), [4, 1, '4']);
        await page.keyboard.type('z');
      },
      want: 'top\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | z |',
    },
    {
      name: 'Tab in the last cell grows the table and focuses its first cell; Tab wraps rows',
      body: T2,
      run: async () => {
        await clickCell(1, 1);
        await page.keyboard.press('Tab');
        assert.deepEqual(await active(), [3, 0, '1']);
        await page.keyboard.press('Tab');
        await page.keyboard.press('Tab');
        assert.deepEqual(await active(), [4, 0, '']);
        await page.keyboard.type('m');
        await page.keyboard.press('Shift+Tab');
        assert.deepEqual(await active(), [3, 1, '2']);
      },
      want: 'top\n| a | b |\n|---|---|\n| 1 | 2 |\n| m |  |\nbelow',
    },
    {
      name: 'Shift+Tab in the first header cell does nothing',
      body: T2,
      run: async () => {
        await clickCell(1, 0);
        await page.keyboard.press('Shift+Tab');
        assert.deepEqual(await active(), [1, 0, 'a']);
      },
      want: T2,
    },
    {
      name: 'pasting two lines puts them on one row, joined by a space',
      body: T2,
      run: async () => {
        await clickCell(3, 0);
        await page.keyboard.insertText('one\ntwo');
      },
      want: 'top\n| a | b |\n|---|---|\n| 1one two | 2 |\nbelow',
    },
    {
      name: 'a typed pipe makes an extra cell appear once the table is rendered again',
      body: T2,
      run: async () => {
        await clickCell(1, 1);
        await page.keyboard.type('|c');
        await clickBelow();
        assert.equal(await page.evaluate(() => document.querySelector('.tve-table-wrap').getAttribute('data-cols')), '3');
        assert.equal(await page.evaluate((s) => document.querySelector(s).value, sel(1, 2)), 'c');
      },
      want: 'top\n| a | b|c |\n|---|---|\n| 1 | 2 |\nbelow',
    },
    {
      name: 'add column keeps the separator markers',
      body: 'top\n| a | b |\n|:---|---:|\n| 1 | 2 |',
      run: async () => {
        const c = await centre('.tve-table-add-col');
        await page.mouse.click(c.x, c.y);
      },
      want: 'top\n| a | b |  |\n| :--- | ---: | --- |\n| 1 | 2 |  |',
    },
    {
      name: 'add row appends an empty row of the header\'s width',
      body: T2,
      run: async () => {
        const c = await centre('.tve-table-add-row');
        await page.mouse.click(c.x, c.y);
      },
      want: 'top\n| a | b |\n|---|---|\n| 1 | 2 |\n|  |  |\nbelow',
    },
    {
      name: 'Ctrl+B and Ctrl+I wrap the cell\'s selection and save the row',
      body: 'top\n| a | b |\n|---|---|\n| a cat b | 2 |',
      run: async () => {
        await clickCell(3, 0);
        await page.evaluate((s) => document.querySelector(s).setSelectionRange(2, 5), sel(3, 0));
        await page.keyboard.press('Control+b');
        assert.deepEqual(await page.evaluate((s) => { const t = document.querySelector(s); return [t.selectionStart, t.selectionEnd]; }, sel(3, 0)), [4, 7]);
        await clickCell(3, 1);
        await page.keyboard.press('Control+i');
        await page.keyboard.type('e');
      },
      want: 'top\n| a | b |\n|---|---|\n| a **cat** b | 2*e* |',
    },
  ];
  for (const c of cases) {
    await load(c.body);
    await c.run();
    await settle();
    assert.equal(await fileBody(), c.want, c.name);
    if (c.undo !== undefined) {
      await page.keyboard.press('Control+z');
      assert.equal(await fileBody(), c.undo, c.name + ': undo');
    }
  }
});

test('a cell shows its Markdown rendered while unfocused and raw while focused; a preview press puts the caret at the end', async () => {
  await load('top\n| a | b |\n|---|---|\n| **bold** [l](https://x.test/) | 2 |');
  const look = () => page.evaluate((s) => {
    const t = document.querySelector(s), p = t.nextElementSibling;
    return { ta: getComputedStyle(t).opacity, taPointer: getComputedStyle(t).pointerEvents, preview: getComputedStyle(p).display,
      html: p.innerHTML, caret: [t.selectionStart, t.selectionEnd], len: t.value.length };
  }, sel(3, 0));
  const before = await look();
  assert.equal(before.ta, '0');
  assert.equal(before.taPointer, 'none');
  assert.notEqual(before.preview, 'none');
  assert.match(before.html, /^<strong>bold<\/strong> <a href="https:\/\/x.test\/"/);
  // A press right on the preview's link: the cell takes the focus, the link is not followed.
  const url = page.url();
  const pages = page.context().pages().length;
  const link = await centre('.tve-table-preview a');
  await page.mouse.click(link.x, link.y);
  await settle();
  const after = await look();
  assert.deepEqual(await active(), [3, 0, '**bold** [l](https://x.test/)']);
  assert.equal(after.ta, '1');
  assert.equal(after.preview, 'none');
  assert.deepEqual(after.caret, [after.len, after.len]);
  assert.equal(page.url(), url);
  assert.equal(page.context().pages().length, pages);
});

test('the caret stays where a click into the editor put it after typing in a cell', async () => {
  await load('top\n| a | b |\n|---|---|\n| 1 | 2 |\nbelow end here');
  await clickCell(3, 0);
  await page.keyboard.type('q');
  const at = await page.evaluate(() => {
    const off = TVE.doc.indexOf('end'), r = TVE._charToRect(off);
    return { x: r.left + 1, y: r.top + r.height / 2, off };
  });
  await page.mouse.click(at.x, at.y);
  await settle();
  assert.equal(await active(), 'sink');
  const st = await page.evaluate(() => [TVE.anchor, TVE.head]);
  assert.deepEqual(st, [at.off, at.off]);
  await page.keyboard.type('Z');
  assert.equal(await fileBody(), 'top\n| a | b |\n|---|---|\n| 1q | 2 |\nbelow Zend here');
  await page.keyboard.press('Control+z');
  assert.equal(await fileBody(), 'top\n| a | b |\n|---|---|\n| 1q | 2 |\nbelow end here');
  await page.keyboard.press('Control+z');
  assert.equal(await fileBody(), 'top\n| a | b |\n|---|---|\n| 1 | 2 |\nbelow end here');
  // Leaving to outside the editor puts the caret at the left row's start.
  await clickCell(3, 1);
  await page.keyboard.type('w');
  await page.evaluate(() => document.activeElement.blur());
  await settle();
  assert.deepEqual(await page.evaluate(() => [TVE.anchor, TVE.head, TVE._lineStarts()[3]]).then((v) => [v[0] - v[2], v[1] - v[2]]), [0, 0]);
});

test('the table menu: items in order, the current alignment ticked, disabled and danger items, the clamp, stale targets', async () => {
  await load('top\n| a | b |\n|:--:|---|\n| 1 | 2 |\n| 3 | 4 |');
  const menu = () => page.evaluate(() => {
    const m = document.getElementById('table-ctx-menu');
    return { open: m.classList.contains('open'), left: m.style.left, top: m.style.top,
      items: Array.from(m.children).map((c) => [c.className, c.textContent]) };
  });
  const rightClick = async (line, col, at) => {
    const c = at || await centre(sel(line, col));
    await page.mouse.click(c.x, c.y, { button: 'right' });
  };
  await rightClick(3, 0);
  const body = await menu();
  assert.equal(body.open, true);
  assert.deepEqual(body.items, [
    ['ctx-item', '\u2261\u00a0\u00a0No alignment'], ['ctx-item', '\u21E4\u00a0\u00a0Align left'],
    ['ctx-item', '\u21D4\u00a0\u00a0Align center \u2713'], ['ctx-item', '\u21E5\u00a0\u00a0Align right'], ['ctx-sep', ''],
    ['ctx-item', '\u2715\u00a0\u00a0Delete column'], ['ctx-item danger', '\u2715\u00a0\u00a0Delete row']]);
  // The header cell has no Delete row; the second column's alignment is none.
  await page.keyboard.press('Escape');
  assert.equal((await menu()).open, false);
  await rightClick(1, 1);
  const head = await menu();
  assert.deepEqual(head.items.map((i) => i[1]), ['\u2261\u00a0\u00a0No alignment \u2713', '\u21E4\u00a0\u00a0Align left',
    '\u21D4\u00a0\u00a0Align center', '\u21E5\u00a0\u00a0Align right', '', '\u2715\u00a0\u00a0Delete column']);
  // An action: align right on column 1, then the menu is closed.
  await page.click('#table-ctx-menu .ctx-item:nth-child(4)');
  assert.equal((await menu()).open, false);
  assert.equal(await fileBody(), 'top\n| a | b |\n| :---: | ---: |\n| 1 | 2 |\n| 3 | 4 |');
  // Delete row from a body cell's menu.
  await rightClick(4, 1);
  await page.click('#table-ctx-menu .ctx-item.danger');
  assert.equal(await fileBody(), 'top\n| a | b |\n| :---: | ---: |\n| 1 | 2 |');
  // The clamp: 190 from the right edge and 220 from the bottom.
  const vp = page.viewportSize();
  await page.evaluate(({ w, h }) => _tveOpenTableMenu(document.querySelector('.tve-table-wrap'), 3, 0, w - 5, h - 5), { w: vp.width, h: vp.height });
  const clamped = await menu();
  assert.deepEqual([clamped.left, clamped.top], [(vp.width - 190) + 'px', (vp.height - 220) + 'px']);
  // A click outside closes it.
  await clickBelow();
  assert.equal((await menu()).open, false);
  assert.equal(await page.evaluate(() => _tableCtxTarget), null);
  // A one-column table: Delete column is disabled and a click on it does nothing.
  await load('top\n| a |\n|---|---|\n| 1 | 2 |');
  await rightClick(3, 0);
  const one = await menu();
  assert.deepEqual(one.items[5], ['ctx-item disabled', '\u2715\u00a0\u00a0Delete column']);
  await page.evaluate(() => document.querySelector('#table-ctx-menu .disabled').click());
  assert.equal(await fileBody(), 'top\n| a |\n|---|---|\n| 1 | 2 |');
  assert.equal((await menu()).open, true, 'a disabled item does not act or close');
  // Another note in the editor closes the menu.
  await load('top\n| a | b |\n|---|---|\n| 1 | 2 |');
  assert.equal((await menu()).open, false);
  // A target that is no longer one table of the text: the menu only closes.
  await load('top\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |');
  await rightClick(3, 1);
  await page.evaluate(() => { const ls = TVE._lineStarts(); TVE._replace(ls[4] - 1, TVE.doc.length, ''); });
  await page.click('#table-ctx-menu .ctx-item:nth-child(6)');
  assert.equal((await menu()).open, false);
  assert.equal(await fileBody(), 'top\n| a | b |\n|---|---|\n| 1 | 2 |');
});

test('range selection: a shaky click stays a click, a drag selects a box over exactly its cells, Delete empties them', async () => {
  await load('top\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |');
  const a = await centre(sel(3, 0));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 2, a.y + 2);
  await page.mouse.up();
  assert.deepEqual(await active(), [3, 0, '1']);
  assert.equal(await page.evaluate(() => _tableSel), null);
  // From (3, 0) to (4, 1).
  const b = await centre(sel(4, 1));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
  const box = await page.evaluate(() => {
    const r = (x) => x.getBoundingClientRect();
    const bx = r(document.querySelector('.tve-table-selbox'));
    const tl = r(document.querySelector('.tve-table-input[data-row-line="3"][data-col="0"]').parentNode);
    const br = r(document.querySelector('.tve-table-input[data-row-line="4"][data-col="1"]').parentNode);
    return { box: [bx.left, bx.top, bx.right, bx.bottom], want: [tl.left, tl.top, br.right, br.bottom],
      sel: _tableSel && [_tableSel.r0, _tableSel.c0, _tableSel.r1, _tableSel.c1], shown: getComputedStyle(document.querySelector('.tve-table-selbox')).display };
  });
  assert.deepEqual(box.sel, [1, 0, 2, 1]);
  box.box.forEach((v, i) => assert.ok(Math.abs(v - box.want[i]) < 0.5, JSON.stringify(box)));
  assert.equal(box.shown, 'block');
  assert.notDeepEqual(await active(), [3, 0, '1'], 'the drag took the focus from the cell');
  // Backspace in a text entry is that entry's key, not a clear: an input, then the editor's sink.
  await page.evaluate(() => { const i = document.createElement('input'); i.id = 'probe-input'; i.value = 'abc'; document.body.appendChild(i); i.focus(); });
  await page.keyboard.press('Backspace');
  assert.equal(await page.evaluate(() => { const i = document.getElementById('probe-input'); const v = i.value; i.remove(); return v; }), 'ab');
  await page.evaluate(() => { TVE.sink.focus(); TVE.anchor = TVE.head = 3; });
  await page.keyboard.press('Backspace');
  assert.equal(await fileBody(), 'to\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |');
  await page.evaluate(() => TVE.sink.blur());
  await page.keyboard.press('Delete');
  assert.equal(await fileBody(), 'to\n| a | b | c |\n|---|---|---|\n|  |  | 3 |\n|  |  | 6 |\n| 7 | 8 | 9 |');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tve-table-selbox')).display), 'block', 'the box stays');
  await page.evaluate(() => TVE._undo());
  assert.equal(await fileBody(), 'to\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |');
  // A range whose table is gone from the display clears nothing.
  await page.evaluate(() => { _tableSel = { wrap: document.createElement('div'), r0: 0, c0: 0, r1: 0, c1: 0 }; document.body.focus(); });
  await page.keyboard.press('Delete');
  assert.equal(await fileBody(), 'to\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |');
});

test('undo and redo right after a dragged range is cleared, with no click into the text', async () => {
  const body = 'top\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |';
  const cleared = 'top\n| a | b |\n|---|---|\n|  |  |\n|  |  |';
  await load(body);
  const a = await centre(sel(3, 0)), b = await centre(sel(4, 1));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
  await page.keyboard.press('Delete');
  assert.equal(await fileBody(), cleared);
  // [key, the text after it]
  for (const [key, want] of [['Control+z', body], ['Control+y', cleared], ['Control+Shift+z', cleared], ['Control+z', body],
    ['Control+Shift+Z', cleared]]) {
    await page.keyboard.press(key);
    assert.equal(await fileBody(), want, key);
  }
});

test('find shows a match inside a table cell: that cell marked and in view, its text area holding the match', async () => {
  const filler = Array.from({ length: 120 }, (_, i) => 'filler line ' + i).join('\n');
  await load(filler + '\n| Name | Note |\n|---|---|\n| Ann | a needle here |\n| Bo | hay |\nend', 0);
  await page.evaluate(() => { document.getElementById('editor-scroll').scrollTop = 0; });
  await page.keyboard.press('Control+f');
  await page.keyboard.type('needle');
  assert.equal(await page.evaluate(() => document.getElementById('note-find-count').textContent), '1/1');
  const hit = await page.evaluate(() => {
    const cells = [...document.querySelectorAll('.tve-table-cell.tve-find-hit')];
    const ta = cells[0] && cells[0].querySelector('.tve-table-input');
    const r = cells[0] && cells[0].getBoundingClientRect(), box = document.getElementById('editor-scroll').getBoundingClientRect();
    return { n: cells.length, at: ta && [+ta.getAttribute('data-row-line'), +ta.getAttribute('data-col')],
      picked: ta && ta.value.slice(ta.selectionStart, ta.selectionEnd), inView: !!r && r.top >= box.top && r.bottom <= box.bottom,
      find: document.activeElement && document.activeElement.id };
  });
  assert.deepEqual(hit, { n: 1, at: [122, 1], picked: 'needle', inView: true, find: 'note-find-inp' });
  // Another query off the table drops the mark; closing drops it too.
  await page.keyboard.press('Control+a');
  await page.keyboard.type('filler line 7');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.tve-find-hit').length), 0);
  await page.keyboard.press('Control+a');
  await page.keyboard.type('hay');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.tve-find-hit').length), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.tve-find-hit').length), 0);
});

test('a caret always reaches the end of a note that ends in a table: click below it, Ctrl+End, Down from its last row', async () => {
  const body = 'intro\n| a | b |\n|---|---|\n| c | d |';
  const ways = {
    'click below': async () => {
      const p = await page.evaluate(() => { const b = TVE.display.lastElementChild.getBoundingClientRect(); return { x: b.left + 40, y: b.bottom + 30 }; });
      await page.mouse.click(p.x, p.y);
    },
    'Ctrl+End': async () => { await page.keyboard.press('Control+End'); },
    'Down from the last row': async () => { await clickCell(3, 1); await page.keyboard.press('End'); await page.keyboard.press('ArrowDown'); },
  };
  for (const [how, go] of Object.entries(ways)) {
    await load(body, 2);
    await go();
    await settle();
    const caret = await page.evaluate(() => {
      const c = TVE.cursor.getBoundingClientRect(), t = TVE.display.lastElementChild.getBoundingClientRect();
      return { shown: getComputedStyle(TVE.cursor).display !== 'none', below: c.top >= t.bottom - 1, sink: document.activeElement === TVE.sink };
    });
    assert.deepEqual(caret, { shown: true, below: true, sink: true }, how);
    await page.keyboard.type('X');
    assert.equal(await fileBody(), body + '\nX', how);
    await page.keyboard.press('Enter');
    await page.keyboard.type('Y');
    assert.equal(await fileBody(), body + '\nX\nY', how);
    // The line feed that made the line and the first text are one step.
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    assert.equal(await fileBody(), body, how);
  }
  // A click below a note that ends in text stays on its last line.
  await load('one\ntwo', 0);
  const p = await page.evaluate(() => { const b = TVE.display.lastElementChild.getBoundingClientRect(); return { x: b.left + 400, y: b.bottom + 30 }; });
  await page.mouse.click(p.x, p.y);
  await page.keyboard.type('Z');
  assert.equal(await fileBody(), 'one\ntwoZ');
});

test('grips, the column button and its menu; strips and the column button keep the focus', async () => {
  await load('top\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |');
  const grip = await page.evaluate(() => {
    const g = document.querySelectorAll('.tve-table-colgrip')[1].getBoundingClientRect();
    return { x: g.left + g.width / 2, y: g.top + 2 };
  });
  await page.mouse.click(grip.x, grip.y);
  assert.deepEqual(await page.evaluate(() => [_tableSel.r0, _tableSel.c0, _tableSel.r1, _tableSel.c1]), [0, 1, 2, 1]);
  const btn = await page.evaluate(() => {
    const b = document.querySelector('.tve-table-colbtn'), r = b.getBoundingClientRect();
    const box = document.querySelector('.tve-table-selbox').getBoundingClientRect();
    return { text: b.textContent, title: b.title, bottom: r.bottom, centre: r.left + r.width / 2, boxTop: box.top, boxCentre: box.left + box.width / 2,
      x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left };
  });
  assert.deepEqual([btn.text, btn.title], ['\u22EF', 'Column options']);
  assert.ok(Math.abs(btn.bottom - (btn.boxTop - 6)) < 1 && Math.abs(btn.centre - btn.boxCentre) < 1, JSON.stringify(btn));
  // The row grip selects the row over all columns and drops the column button.
  const rg = await page.evaluate(() => {
    const g = document.querySelector('.tve-table-rowgrip[data-row-line="4"]').getBoundingClientRect();
    return { x: g.left + 2, y: g.top + g.height / 2 };
  });
  await page.mouse.click(rg.x, rg.y);
  assert.deepEqual(await page.evaluate(() => [_tableSel.r0, _tableSel.c0, _tableSel.r1, _tableSel.c1, !!document.querySelector('.tve-table-colbtn')]), [2, 0, 2, 1, false]);
  // Back to the column; a cell focused meanwhile keeps the focus through a press on the button.
  await page.mouse.click(grip.x, grip.y);
  await page.evaluate(() => document.querySelector('.tve-table-input[data-row-line="3"][data-col="0"]').focus());
  await page.mouse.move(btn.x, btn.y);
  await page.mouse.down();
  assert.deepEqual(await active(), [3, 0, '1']);
  await page.mouse.up();
  const items = await page.evaluate(() => {
    const m = document.getElementById('table-ctx-menu');
    return { open: m.classList.contains('open'), items: Array.from(m.querySelectorAll('.ctx-item')).map((c) => c.textContent), left: parseFloat(m.style.left), top: parseFloat(m.style.top) };
  });
  assert.equal(items.open, true);
  assert.deepEqual(items.items, ['\u2261\u00a0\u00a0No alignment \u2713', '\u21E4\u00a0\u00a0Align left', '\u21D4\u00a0\u00a0Align center',
    '\u21E5\u00a0\u00a0Align right', '\u2715\u00a0\u00a0Delete column']);
  assert.ok(Math.abs(items.left - btn.left) < 1 && Math.abs(items.top - (btn.bottom + 6)) < 1);
  await page.click('#table-ctx-menu .ctx-item:nth-child(6)');
  assert.equal(await fileBody(), 'top\n| a |\n| --- |\n| 1 |\n| 3 |');
  // The strips: a press keeps the focused cell, the click adds.
  await load('top\n| a | b |\n|---|---|\n| 1 | 2 |');
  await clickCell(3, 1);
  await page.keyboard.type('k');
  for (const strip of ['.tve-table-add-row', '.tve-table-add-col']) {
    const c = await centre(strip);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    assert.deepEqual(await active(), [3, 1, '2k'], strip);
    await page.mouse.up();
  }
  assert.equal(await fileBody(), 'top\n| a | b |  |\n| --- | --- | --- |\n| 1 | 2k |  |\n|  |  |  |');
  // Three undo steps: the column, the row, the typing.
  await page.evaluate(() => { for (let i = 0; i < 3; i++) TVE._undo(); });
  assert.equal(await fileBody(), 'top\n| a | b |\n|---|---|\n| 1 | 2 |');
});

test('hostile cell text: no element or attribute from it, no javascript: address, no policy violation', async () => {
  const cells = [...HTML, ...LINKS, '[x](javascript:alert(1))', '<a href="javascript:alert(1)">j</a>'].map((x) => x.replace(/\n/g, ' ').replace(/\|/g, '\\|'));
  const body = '| h | k |\n|---|---|\n' + cells.map((c) => '| ' + c + ' | ' + c + ' |').join('\n');
  await load(body);
  const check = () => page.evaluate(() => {
    const problems = [];
    const bad = new Set(['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'BASE', 'STYLE', 'FORM', 'BODY', 'META', 'LINK', 'FRAME']);
    for (const x of document.querySelectorAll('.tve-table-preview *')) {
      if (bad.has(x.tagName.toUpperCase())) problems.push('tag ' + x.tagName);
      for (const a of x.attributes) {
        if (/^on/i.test(a.name) || a.name === 'srcdoc' || a.name === 'style') problems.push('attr ' + a.name + ' on ' + x.tagName);
        if (/^\s*(javascript|vbscript|data):/i.test(a.value)) problems.push(a.name + ' ' + a.value);
      }
    }
    // Chromium reports every inline handler it parses, in the sanitiser's inert documents too,
    // as blocked; anything else would be a policy that let something through or tried to load.
    const other = window.__violations.filter((v) => v !== 'script-src-attr');
    return { problems, xss: window.__xss, violations: other };
  });
  assert.deepEqual(await check(), { problems: [], xss: undefined, violations: [] });
  // Raw while focused; the text areas hold the cell text as it is.
  await clickCell(3, 0);
  const raw = await page.evaluate(() => document.activeElement.value);
  assert.equal(raw, cells[1].trim());
  // Poke every preview: hover and click through them.
  const n = cells.length;
  for (let i = 0; i < n; i += 7) {
    await clickCell(i + 2, 1);
  }
  await clickBelow();
  assert.deepEqual(await check(), { problems: [], xss: undefined, violations: [] });
});

// The second run puts its commits at tables' edges: Enter and Backspace at the start of the line
// after a table and at the end of the line before one, which keep the table's elements.
for (const run of [{ seed: 11, edges: false }, { seed: 7, edges: true }]) test('the display equals a full rebuild while cells, table operations, commits, undo and redo mix' + (run.edges ? ', commits beside tables' : ''), async () => {
  const result = await page.evaluate(async (run) => {
    let seed = run.seed;
    const rnd = (n) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % n; };
    openNote('alpha');
    TVE.setValue(['intro', '| a | b | c |', '|:--|---|--:|', '| 1 | **2** | 3 |', '| 4 | 5 |', '| 7 | 8 | 9 | x |', 'mid', '',
      '| p | q |', '|---|---|', '| r | s |', 'end'].join('\n'));
    const words = ['z', ' ', '**w**', '|', '[[N]]', 'é', '`c`', ''];
    const norm = (root) => {
      const c = root.cloneNode(true);
      // Sizes aside: a text area's style is its alignment alone. What a cell shows is its value;
      // a focused cell may hold spaces a render trims.
      const live = root.querySelectorAll('textarea'), copies = c.querySelectorAll('textarea');
      copies.forEach((t, i) => {
        const al = t.style.textAlign;
        if (al) t.setAttribute('style', 'text-align:' + al); else t.removeAttribute('style');
        t.textContent = live[i].value.trim();
      });
      for (const x of c.querySelectorAll('.tve-table-selbox, .tve-table-colbtn')) x.remove();
      return c;
    };
    const commitAt = () => {
      const ws = run.edges ? wraps() : [];
      if (ws.length && rnd(4)) {
        const w = ws[rnd(ws.length)], ls = TVE._lineStarts(), s = +w.getAttribute('data-table-start'), e = +w.getAttribute('data-table-end');
        if (rnd(2) && e + 1 < ls.length) return ls[e + 1];
        if (s > 0) return ls[s] - 1;
      }
      return TVE._snap(rnd(TVE.doc.length + 1), 1);
    };
    const bad = [];
    // The oracle: the whole text seen last at each history length with no edit pending; an
    // undo or redo must give the text of the length it lands on.
    const atLen = [TVE.doc];
    const wraps = () => Array.from(TVE.display.querySelectorAll('.tve-table-wrap'));
    const seen = { typed: 0, ops: 0, undo: 0, left: 0 };
    // A step that renders nothing (Backspace at the very start) leaves the display as it was.
    let renders = 0;
    const real = TVE._render;
    TVE._render = function (f) { renders++; return real.call(this, f); };
    for (let i = 0; i < 300; i++) {
      const r = rnd(12), pre = TVE.doc, hl = TVE.history.length, open0 = !!_tableEditSnapshot, was = renders;
      const ws = wraps();
      const w = ws.length ? ws[rnd(ws.length)] : null;
      const info = w && _tveTableRowLines(w), cols = w && +w.getAttribute('data-cols');
      let kind = 'other';
      if (r < 4 && w) {
        const line = info.rows[rnd(info.rows.length)], ta = _tveTableCellEl(w, line, rnd(cols));
        if (document.activeElement !== ta) ta.focus();
        ta.value = ta.value + words[rnd(words.length)];
        ta.dispatchEvent(new Event('input', { bubbles: true }));
        kind = 'type';
        seen.typed++;
      } else if (r === 4 && w) {
        const a = document.activeElement;
        if (a && a.classList.contains('tve-table-input')) {
          const tab = !!rnd(2);
          a.dispatchEvent(new KeyboardEvent('keydown', { key: tab ? 'Tab' : 'Enter', code: tab ? 'Tab' : 'Enter', shiftKey: !!rnd(2), bubbles: true, cancelable: true }));
          kind = 'key';
        }
      } else if (r === 5) {
        const a = document.activeElement;
        if (a && a.classList.contains('tve-table-input')) { a.blur(); await new Promise((res) => setTimeout(res, 0)); seen.left++; }
        kind = 'leave';
      } else if (r === 6 && w) {
        const op = rnd(5), col = rnd(cols);
        if (op === 0) _tveTableAddCol(info.tableStart, info.tableEnd);
        else if (op === 1) _tveTableAddRow(info.tableStart, info.tableEnd);
        else if (op === 2) _tveTableDeleteRow(info.rows[1 + rnd(Math.max(1, info.rows.length - 1))] || info.tableEnd);
        else if (op === 3) _tveTableDeleteCol(info.tableStart, info.tableEnd, col);
        else _tveTableSetAlign(info.tableStart, col, ['none', 'left', 'right', 'center'][rnd(4)]);
        kind = 'op';
        seen.ops++;
      } else if (r === 7) {
        TVE.anchor = TVE.head = commitAt();
        TVE._insertText(['x', '\n', '| n | m |\n|---|---|\n', '\n\n'][rnd(4)]);
        kind = 'commit';
      } else if (r === 8) {
        TVE.anchor = TVE.head = commitAt();
        TVE._deleteBackward();
        kind = 'commit';
      } else if (r === 9 || r === 10) {
        kind = 'undo';
        TVE._undo();
        seen.undo++;
      } else {
        kind = 'redo';
        TVE._redo();
      }
      const len = TVE.history.length;
      if ((kind === 'undo' && (len < hl || open0)) || (kind === 'redo' && !open0 && len > hl)) {
        if (TVE.doc !== atLen[len]) { bad.push({ step: i, kind, len, want: atLen[len], got: TVE.doc }); break; }
      }
      // A step that closed a stretch and committed its own change: the text between the two.
      if (len - hl === 2) atLen[hl + 1] = pre;
      if (!_tableEditSnapshot || _tableEditSnapshot.doc === TVE.doc) atLen[len] = TVE.doc;
      // Display against a full rebuild, outside an open stretch (cells being typed in show their raw values).
      if (_tableEditSnapshot || renders === was) continue;
      const line = TVE._activeLineOf(TVE.head), col = TVE.head - TVE._lineStarts()[line];
      const fresh = Object.create(TVE);
      fresh._walkCache = null;
      fresh._lineCache = new Map();
      fresh._ls = null;
      const full = document.createElement('div');
      full.innerHTML = fresh._buildHTML(TVE.doc, line, col, TVE._selFrom >= 0 ? false : true);
      const got = norm(TVE.display), want = norm(full);
      const liveVals = Array.from(TVE.display.querySelectorAll('textarea')).map((t) => (t === document.activeElement ? t.value.trim() : t.value));
      const wantVals = Array.from(full.querySelectorAll('textarea')).map((t) => t.value);
      if (want.innerHTML !== got.innerHTML || JSON.stringify(liveVals) !== JSON.stringify(wantVals)) {
        const a = Array.from(want.children).map((c) => c.outerHTML), b = Array.from(got.children).map((c) => c.outerHTML);
        let k = 0;
        while (k < a.length && a[k] === b[k]) k++;
        bad.push({ step: i, kind, at: k, want: a[k], got: b[k], vals: [liveVals, wantVals] });
        break;
      }
    }
    TVE._render = real;
    return { bad, seen };
  }, run);
  assert.deepEqual(result.bad, []);
  assert.ok(result.seen.typed > 40 && result.seen.ops > 10 && result.seen.undo > 20 && result.seen.left > 5, JSON.stringify(result.seen));
});
