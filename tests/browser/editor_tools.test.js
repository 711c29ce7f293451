// The editor's tools on the real page over a real vault, through the test host in Chromium:
// every formatting action as one commit and one undo, link completion and slash commands by
// typing and by clicks, find in note, the drop-downs, menus and panels, and hostile titles.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

const SK = '|  |  |\n| --- | --- |\n|  |  |';
const BASE = 'one word two';

async function open(t) {
  const v = await vaultPage(t, {
    files: {
      'Alpha.md': note('alpha', { body: BASE, updated: '2024-01-05T00:00:00.000Z' }),
      'People/Alice.md': note('alice', { type: 'character', updated: '2024-01-04T00:00:00.000Z' }),
      'Alan.md': note('alan', { updated: '2024-01-03T00:00:00.000Z' }),
      'Bob.md': note('bob'),
    },
    viewport: { width: 1000, height: 760 },
  });
  const { page } = v;
  await page.evaluate(() => {
    window.__commits = 0;
    const real = TVE._applyChange;
    TVE._applyChange = function () { window.__commits++; return real.apply(this, arguments); };
  });
  v.load = (body, a = 0, h = a) => page.evaluate(({ body, a, h }) => {
    const id = Object.keys(notes).find((k) => notes[k].title === 'Alpha');
    if (readMode) toggleReadMode();
    notes[id].body = body;
    TVE._loadedNoteId = null;
    openNote(id);
    TVE.sink.focus();
    TVE.anchor = a;
    TVE.head = h;
    TVE._render();
    TVE._updateCursor();
    TVE._drawSelection();
    window.__commits = 0;
  }, { body, a, h });
  v.st = () => page.evaluate(() => ({ doc: TVE.doc, anchor: TVE.anchor, head: TVE.head }));
  v.commits = () => page.evaluate(() => window.__commits);
  v.focus = () => page.evaluate(() => (document.activeElement === TVE.sink ? 'sink' : document.activeElement && (document.activeElement.id || document.activeElement.className)));
  return v;
}

const wrapped = (o, c) => ({ doc: 'one ' + o + 'word' + c + ' two', anchor: 4 + o.length, head: 8 + o.length });
const prefixed = (p) => ({ doc: p + BASE, anchor: 4 + p.length, head: 4 + p.length });
const put = (s, caret = 4 + s.length) => ({ doc: 'one ' + s + ' two', anchor: caret, head: caret });
const KEYS = {
  bold: wrapped('**', '**'), italic: wrapped('*', '*'), underline: wrapped('<u>', '</u>'), strike: wrapped('~~', '~~'),
  highlight: wrapped('==', '=='), code: wrapped('`', '`'), subscript: wrapped('<sub>', '</sub>'),
  superscript: wrapped('<sup>', '</sup>'), h2: prefixed('## '), h3: prefixed('### '), quote: prefixed('> '),
  ul: prefixed('- '), ol: prefixed('1. '), task: prefixed('- [ ] '), hr: prefixed('\n---\n'), link: put('[['),
  table: put('\n' + SK + '\n', 5 + SK.length), codeblock: put('```\n\n```'), callout: put('> [!note] Title\n> '),
  footnote: { doc: 'one [^1] two\n\n[^1]: ', anchor: 20, head: 20 },
};

// Runs one action on 'word' selected; checks one commit, the text and selection, the focus, and
// that one Ctrl+Z brings back exactly the text before.
async function oneStep(v, name, act, want, start = { doc: BASE, a: 4, h: 8 }) {
  await v.load(start.doc, start.a, start.h);
  await act();
  assert.equal(await v.commits(), 1, name + ': one commit');
  assert.deepEqual(await v.st(), want, name);
  // A new table's first header cell takes the focus.
  const cellTakes = /table/.test(name);
  assert.equal(await v.focus(), cellTakes ? 'tve-table-input' : 'sink', name + ': focus stays on the editor');
  if (cellTakes) await v.page.evaluate(() => TVE.sink.focus());
  await v.page.keyboard.press('Escape');
  await v.page.keyboard.press('Control+z');
  assert.equal((await v.st()).doc, start.doc, name + ': one undo back');
}

test('every toolbar key, drop-down item, menu item and a character is one commit and one undo; the file holds the result', async (t) => {
  const v = await open(t);
  const { page } = v;
  for (const [key, want] of Object.entries(KEYS)) {
    await oneStep(v, 'toolbar ' + key, () => page.click('#fmt-toolbar [data-fmt="' + key + '"]'), want);
  }
  await oneStep(v, 'toolbar clearfmt', () => page.click('[data-fmt="clearfmt"]'),
    { doc: 'one a and b two', anchor: 4, head: 11 }, { doc: 'one **a** and *b* two', a: 4, h: 17 });
  const cases = [['upper', 'one WORD two'], ['title', 'one Word two']];
  for (const [mode, doc] of cases) {
    await oneStep(v, 'case ' + mode, async () => { await page.click('#fmt-case-btn'); await page.click('[data-case="' + mode + '"]'); },
      { doc, anchor: 4, head: 8 });
  }
  await oneStep(v, 'case lower', async () => { await page.click('#fmt-case-btn'); await page.click('[data-case="lower"]'); },
    { doc: 'one word two', anchor: 4, head: 8 }, { doc: 'one WORD two', a: 4, h: 8 });
  await oneStep(v, 'case sentence', async () => { await page.click('#fmt-case-btn'); await page.click('[data-case="sentence"]'); },
    { doc: 'one Hello. World two', anchor: 4, head: 16 }, { doc: 'one hELLO. wORLD two', a: 4, h: 16 });
  for (const px of [12, 16, 20, 28, 40]) {
    await oneStep(v, 'size ' + px, async () => { await page.click('#fmt-size-btn'); await page.click('[data-size="' + px + '"]'); },
      wrapped('<span style="font-size:' + px + 'px">', '</span>'));
  }
  await oneStep(v, 'custom size', async () => {
    await page.click('#fmt-size-btn');
    await page.fill('#fmt-size-custom', '120');
    await page.click('#fmt-size-custom-apply');
    // The custom input is the one place that took the focus.
    await page.evaluate(() => TVE.sink.focus());
  }, wrapped('<span style="font-size:120px">', '</span>'));
  assert.equal(await page.inputValue('#fmt-size-custom'), '', 'Apply empties the input');
  await oneStep(v, 'custom size by Enter', async () => {
    await page.click('#fmt-size-btn');
    await page.fill('#fmt-size-custom', '33');
    await page.press('#fmt-size-custom', 'Enter');
    await page.evaluate(() => TVE.sink.focus());
  }, wrapped('<span style="font-size:33px">', '</span>'));
  for (const c of ['#E09D2A', '#FFFFFF']) {
    await oneStep(v, 'swatch ' + c, async () => { await page.click('#fmt-color-btn'); await page.click('[data-color="' + c + '"]'); },
      wrapped('<span style="color:' + c + '">', '</span>'));
  }
  await oneStep(v, 'custom colour', () => page.evaluate(() => {
    const c = document.getElementById('fmt-color-custom');
    c.value = '#123456';
    c.dispatchEvent(new Event('input', { bubbles: true }));
    c.dispatchEvent(new Event('change', { bubbles: true }));
  }), wrapped('<span style="color:#123456">', '</span>'));
  const menu = ['bold', 'italic', 'underline', 'strike', 'highlight', 'code', 'h2', 'h3', 'quote', 'ul', 'ol', 'task', 'table', 'hr'];
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#fmt-ctx-menu [data-fmt-action]')].map((e) => e.getAttribute('data-fmt-action'))), menu);
  for (const key of menu) {
    await oneStep(v, 'menu ' + key, async () => {
      const p = await page.evaluate(() => { const r = TVE._charToRect(5); return { x: r.left, y: r.top + r.height / 2 }; });
      await page.mouse.click(p.x, p.y, { button: 'right' });
      await page.click('#fmt-ctx-menu [data-fmt-action="' + key + '"]');
    }, KEYS[key]);
  }
  await oneStep(v, 'character', async () => {
    await page.click('#fmt-symbols-btn');
    await page.click('.symtab[data-symtab="accents"]');
    await page.click('.sym-btn[title="é (U+00E9)"]');
    assert.equal(await page.evaluate(() => document.getElementById('symbols-ov').classList.contains('open')), true, 'the panel stays open');
    await page.click('#symbols-close');
  }, put('é'));

  await v.load(BASE, 4, 8);
  await page.click('[data-fmt="bold"]');
  await v.save();
  assert.ok(v.read('Alpha.md').endsWith('\none **word** two'), 'the note file holds the wrapped word');
});

test('link completion by typing: the pair, the query, arrows, Enter, Tab, clicks, and a created note on disk', async (t) => {
  const v = await open(t);
  const { page } = v;
  const rows = () => page.evaluate(() => [...document.querySelectorAll('#wl-ac-list > div')].map((r) => r.textContent));
  await v.load('', 0);
  await page.keyboard.type('[[');
  assert.equal((await v.st()).doc, '[[]]');
  assert.deepEqual(await rows(), ['AlphaNote', 'AliceCharacter · People', 'AlanNote', 'BobNote'], 'newest first');
  await page.keyboard.type('Al');
  assert.deepEqual((await rows()).slice(0, 3), ['AlanNote', 'AliceCharacter · People', 'AlphaNote']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.querySelector('.wl-ac-item.selected .wl-ac-title').textContent), 'Alice');
  await page.keyboard.press('Enter');
  assert.deepEqual(await v.st(), { doc: '[[Alice]]', anchor: 9, head: 9 });
  assert.equal(await page.evaluate(() => AC.open), false);
  await page.keyboard.press('Control+z');
  assert.equal((await v.st()).doc, '[[Al]]');

  await v.load('', 0);
  await page.keyboard.type('[[bo');
  // A redraw of the same note (as after a save) keeps the popup; another note closes it.
  await page.evaluate(() => redraw());
  assert.equal(await page.evaluate(() => AC.open), true, 'a redraw keeps the popup');
  await page.keyboard.press('Tab');
  assert.equal((await v.st()).doc, '[[Bob]]');

  await v.load('', 0);
  await page.keyboard.type('[[ali');
  await page.waitForFunction(() => document.getElementById('wl-autocomplete').style.top !== '');
  // The popup stands just below the caret.
  const gap = await page.evaluate(() => {
    const r = TVE._charToRect(TVE.head), box = document.getElementById('wl-autocomplete').getBoundingClientRect();
    return box.top - (r.top + r.height);
  });
  assert.ok(gap >= 0 && gap <= 8, 'popup top ' + gap + ' px below the caret');
  await page.click('.wl-ac-item[data-idx="0"]');
  assert.equal((await v.st()).doc, '[[Alice]]');
  assert.equal(await v.focus(), 'sink');

  await v.load('x ', 2);
  await page.keyboard.type('[[Zed Q');
  await page.click('.wl-ac-new');
  assert.equal((await v.st()).doc, 'x [[Zed Q]]');
  await v.save();
  await v.untilFiles(['Alan.md', 'Alpha.md', 'Bob.md', 'People/Alice.md', 'Zed Q.md']);
  assert.ok((await v.rows()).some((r) => r.trim() === 'Zed Q'), 'the explorer shows the new note');
  assert.equal(await page.evaluate(() => notes[active].title), 'Alpha', 'the open note stays open');

  // "|" ends the link being typed: Enter makes a new line, no note.
  await v.load('', 0);
  await page.keyboard.type('[[Alice|Al');
  await page.keyboard.press('Enter');
  assert.equal((await v.st()).doc, '[[Alice|Al\n]]');
  assert.equal(await page.evaluate(() => Object.keys(notes).length), 5);
});

test('each slash command by Enter and by click', async (t) => {
  const v = await open(t);
  const { page } = v;
  const want = {
    'Heading 2': '## ', 'Heading 3': '### ', 'Bullet list': '- ', 'Numbered list': '1. ', 'Task list': '- [ ] ', Quote: '> ',
    Divider: '\n---\n', Table: SK, 'Code block': '```\n\n```', Callout: '> [!note] Title\n> ', Footnote: '[^1]\n\n[^1]: ', 'Link to note': '[[',
  };
  const labels = await page.evaluate(() => SLASH_COMMANDS.map((c) => c.label));
  assert.deepEqual(labels, Object.keys(want));
  for (const [i, label] of labels.entries()) {
    for (const how of ['Enter', 'click']) {
      await v.load('', 0);
      await page.keyboard.type('/');
      if (how === 'Enter') {
        for (let k = 0; k < i; k++) await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
      } else {
        await page.click('.sc-item[data-i="' + i + '"]');
      }
      assert.equal((await v.st()).doc, want[label], label + ' by ' + how);
      assert.equal(await page.evaluate(() => SC.open), false);
      assert.equal(await page.evaluate(() => AC.open), label === 'Link to note', label);
      if (label === 'Table') {
        // The new table's first header cell takes the focus; the undo is the editor's.
        assert.equal(await page.evaluate(() => document.activeElement.classList.contains('tve-table-input')), true, 'Table: a cell focused');
        await page.evaluate(() => TVE.sink.focus());
      }
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+z');
      assert.equal((await v.st()).doc, '/', label + ': one undo brings back the "/"');
    }
  }
  await v.load('', 0);
  await page.keyboard.type('/etc');
  assert.equal(await page.evaluate(() => document.querySelector('#sc-list').textContent), 'No matching command');
  await page.keyboard.press('Enter');
  assert.equal((await v.st()).doc, '/etc\n');
  await page.keyboard.type('a/b');
  assert.equal(await page.evaluate(() => SC.open), false);
});

test('find in note: counter, keys, buttons, selection, no scroll on open, deep and table matches shown, sticky bar', async (t) => {
  const v = await open(t);
  const { page } = v;
  const count = () => page.evaluate(() => document.getElementById('note-find-count').textContent);
  await v.load('abab ABAB', 0);
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'note-find-inp');
  await page.keyboard.type('ab');
  assert.equal(await count(), '1/4');
  await page.keyboard.press('Shift+Enter');
  assert.equal(await count(), '4/4');
  assert.deepEqual(await v.st(), { doc: 'abab ABAB', anchor: 7, head: 9 });
  await page.keyboard.press('Enter');
  assert.equal(await count(), '1/4');
  await page.click('#note-find-next');
  assert.equal(await count(), '2/4');
  await page.click('#note-find-prev');
  await page.click('#note-find-prev');
  assert.equal(await count(), '4/4');
  await page.keyboard.type('x');
  assert.equal(await count(), '0/0');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('note-find-inp').classList.contains('no-match'),
    document.getElementById('note-find-prev').disabled, document.getElementById('note-find-next').disabled]), [true, true, true]);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('note-find-bar').classList.contains('open')), false);
  assert.equal(await v.commits(), 0, 'finding never commits');

  const lines = Array.from({ length: 400 }, (_, i) => 'line ' + i + ' filler text');
  lines[300] = 'the deepword lives here';
  lines[350] = '| head | cellword |';
  lines[351] = '| --- | --- |';
  lines[352] = '| a | b |';
  const long = lines.join('\n');
  const at = long.indexOf('line 150 ');
  await v.load(long, at + 5, at + 8);
  await page.evaluate(() => TVE._scrollToCursor());
  const before = await page.evaluate(() => TVE.scroll.scrollTop);
  assert.ok(before > 1000);
  await page.keyboard.press('Control+f');
  assert.equal(await page.inputValue('#note-find-inp'), '150');
  assert.equal(await page.evaluate(() => TVE.scroll.scrollTop), before, 'opening does not scroll the note');
  const barBox = await page.evaluate(() => {
    const b = document.getElementById('note-find-bar').getBoundingClientRect(), s = TVE.scroll.getBoundingClientRect();
    return { top: b.top - s.top, right: s.right - b.right };
  });
  assert.ok(barBox.top >= 0 && barBox.top < 40, 'the bar stays at the top of the scrolled view: ' + JSON.stringify(barBox));
  await page.fill('#note-find-inp', 'deepword');
  const shown = await page.evaluate(() => {
    const r = TVE._charToRect(TVE.head), s = TVE.scroll.getBoundingClientRect();
    return r.top >= s.top && r.top + r.height <= s.bottom;
  });
  assert.equal(shown, true, 'the deep match is in view');
  assert.deepEqual(await v.st(), { doc: long, anchor: long.indexOf('deepword'), head: long.indexOf('deepword') + 8 });
  await page.fill('#note-find-inp', 'cellword');
  const table = await page.evaluate(() => {
    const w = document.querySelector('.tve-table-wrap').getBoundingClientRect(), s = TVE.scroll.getBoundingClientRect();
    return w.top >= s.top && w.bottom <= s.bottom;
  });
  assert.equal(table, true, 'the table holding the match is in view');

  // An edit after the search: Enter finds the matches of the new text first.
  await v.load('ab ab', 0);
  await page.keyboard.press('Control+f');
  await page.fill('#note-find-inp', 'ab');
  await page.evaluate(() => { TVE.anchor = TVE.head = 0; TVE._insertText('ab '); });
  await page.press('#note-find-inp', 'Enter');
  assert.equal(await count(), '2/3');
  assert.deepEqual(await v.st(), { doc: 'ab ab ab', anchor: 3, head: 5 });
});

test('drop-downs and More Views close, the menu stays in the window, symbol tabs, read mode', async (t) => {
  const v = await open(t);
  const { page } = v;
  const opened = () => page.evaluate(() => ['fmt-case-dd', 'fmt-size-dd', 'fmt-color-dd', 'more-views-dd', 'fmt-ctx-menu', 'symbols-ov']
    .filter((id) => document.getElementById(id).classList.contains('open')));
  await v.load(BASE, 4, 8);
  await page.click('#fmt-case-btn');
  assert.deepEqual(await opened(), ['fmt-case-dd']);
  await page.click('#fmt-size-btn');
  assert.deepEqual(await opened(), ['fmt-size-dd']);
  await page.click('#fmt-size-custom');
  assert.deepEqual(await opened(), ['fmt-size-dd'], 'the custom input keeps it open');
  await page.click('#fmt-size-btn');
  assert.deepEqual(await opened(), []);
  await page.click('#fmt-color-btn');
  await page.click('#note-title');
  assert.deepEqual(await opened(), [], 'a click elsewhere closes it');

  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#more-views-dd > button')].map((b) => b.id)),
    ['btn-ref-pane', 'btn-focus-mode', 'btn-timeline', 'btn-canvas', 'btn-pdf-toggle']);
  await page.click('#btn-more-views');
  assert.deepEqual(await opened(), ['more-views-dd']);
  await page.click('#btn-timeline');
  assert.deepEqual(await opened(), []);
  // Both views open from the drop-down.
  assert.equal(await page.evaluate(() => document.getElementById('timeline-ov').classList.contains('open')), true);
  await page.click('#tl-close');
  await page.click('#btn-more-views');
  await page.click('#btn-canvas');
  assert.equal(await page.evaluate(() => document.getElementById('canvas-ov').classList.contains('open')), true);
  await page.click('#canvas-close');
  await page.click('#btn-more-views');
  await page.click('#tab-bar');
  assert.deepEqual(await opened(), []);

  await v.load(Array.from({ length: 80 }, () => 'filler line of text to fill the editor').join('\n'), 0);
  // A real right-click low in the editor's visible part.
  const low = await page.evaluate(() => {
    const c = TVE.container.getBoundingClientRect(), s = TVE.scroll.getBoundingClientRect();
    const p = { x: Math.min(c.right, s.right) - 30, y: Math.min(c.bottom, s.bottom) - 10 };
    return { ...p, inside: TVE.container.contains(document.elementFromPoint(p.x, p.y)) };
  });
  assert.ok(low.inside);
  // Bounded: a right-click that never reaches the document fails here instead of hanging the file.
  // The listener is in place before the click is sent: input and script reach the page by
  // different paths, so a click sent beside the script can arrive first under load.
  await page.evaluate(() => {
    window.__ctxPrevented = new Promise((res) => {
      document.addEventListener('contextmenu', (e) => res(e.defaultPrevented), { once: true });
      setTimeout(() => res('no contextmenu event'), 20000);
    });
  });
  await page.mouse.click(low.x, low.y, { button: 'right' });
  assert.equal(await page.evaluate(() => window.__ctxPrevented), true, 'the browser menu is cancelled');
  assert.deepEqual(await opened(), ['fmt-ctx-menu']);
  // At the window's very corner the menu is kept 8 px inside.
  await page.evaluate(() => TVE.container.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2 })));
  const m = await page.evaluate(() => { const r = document.getElementById('fmt-ctx-menu').getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom, w: innerWidth, h: innerHeight }; });
  assert.ok(Math.abs(m.r - (m.w - 8)) <= 1 && Math.abs(m.b - (m.h - 8)) <= 1, 'menu 8 px inside the corner: ' + JSON.stringify(m));
  assert.ok(m.r - m.l >= 180);
  // The labels start in one column whatever their faces' widths ("B", "</>", "H2").
  const lefts = await page.evaluate(() => [...document.querySelectorAll('#fmt-ctx-menu .ctx-item')].map((row) => {
    const r = document.createRange();
    r.setStart(row.lastChild, 2);
    r.setEnd(row.lastChild, 3);
    return Math.round(r.getBoundingClientRect().left);
  }));
  assert.equal(new Set(lefts).size, 1, 'label starts: ' + lefts);
  assert.deepEqual(await v.st(), { doc: (await v.st()).doc, anchor: 0, head: 0 }, 'the right-click did not move the caret');
  await page.keyboard.press('Escape');
  assert.deepEqual(await opened(), []);

  await page.click('#fmt-symbols-btn');
  const drawn = () => page.evaluate(() => ({
    on: [...document.querySelectorAll('.symtab.on')].map((b) => b.getAttribute('data-symtab')),
    sections: document.querySelectorAll('#symbols-body .sym-section-title').length,
    buttons: document.querySelectorAll('#symbols-body .sym-btn').length,
  }));
  assert.deepEqual(await drawn(), { on: ['ipa'], sections: 3, buttons: 91 });
  await page.click('.symtab[data-symtab="accents"]');
  assert.deepEqual(await drawn(), { on: ['accents'], sections: 5, buttons: 102 });
  await page.click('.symtab[data-symtab="math"]');
  assert.deepEqual(await drawn(), { on: ['math'], sections: 6, buttons: 96 });
  await page.mouse.click(5, 5);
  assert.deepEqual(await opened(), [], 'a click on the backdrop closes the panel');

  await v.load(BASE, 4, 8);
  await page.evaluate(() => toggleReadMode());
  await page.evaluate(() => { document.querySelector('[data-fmt="bold"]').click(); fmtAction('h2'); insertSymbol('é'); openNoteFind(); });
  assert.equal((await v.st()).doc, BASE, 'read mode: the toolbar does nothing');
  assert.equal(await page.evaluate(() => document.getElementById('note-find-bar').classList.contains('open')), false);
});

// The toolbar scrolls sideways, so a drop-down inside it would be clipped to the bar: each of
// its buttons must be what a real pointer at its centre hits, wide window or narrow.
test('More Views opens inside the window, its buttons on top, in a wide and a narrow window', async (t) => {
  const v = await open(t);
  const { page } = v;
  for (const width of [1000, 560]) {
    await page.setViewportSize({ width, height: 500 });
    await page.evaluate(() => document.getElementById('btn-more-views').scrollIntoView());
    await page.evaluate(() => document.getElementById('btn-more-views').click());
    const seen = await page.evaluate(() => [...document.querySelectorAll('#more-views-dd > button')].map((b) => {
      const r = b.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      return { id: b.id, onTop: hit === b || b.contains(hit), inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
    }));
    assert.deepEqual(seen.filter((s) => !s.onTop || !s.inside), [], 'at width ' + width + ': ' + JSON.stringify(seen));
    // A real click on the first button, by the pointer at its centre.
    const b = await page.evaluate(() => { const r = document.getElementById('btn-timeline').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.click(b.x, b.y);
    assert.equal(await page.evaluate(() => document.getElementById('timeline-ov').classList.contains('open')), true, 'at width ' + width);
    assert.equal(await page.evaluate(() => document.getElementById('more-views-dd').classList.contains('open')), false);
    await page.click('#tl-close');
  }
});

test('hostile titles, folders and queries show literally in both popups; nothing from them becomes markup', async (t) => {
  const { HTML } = { HTML: [`<img src=x onerror="top.__xss=1">`, `<svg onload="top.__xss=1"></svg>`, `"><script>top.__xss=1</script>`,
    `<a href="javascript:top.__xss=1">x</a>`, `&lt;b&gt;amp;`] };
  const v = await open(t);
  const { page } = v;
  await page.evaluate((list) => {
    list.forEach((s, i) => { const n = mkNote('q ' + s); n.folder = s; });
  }, HTML);
  await v.load('', 0);
  await page.keyboard.type('[[q ');
  const check = () => page.evaluate(() => {
    const bad = [];
    for (const box of ['wl-ac-list', 'sc-list']) {
      for (const e of document.getElementById(box).querySelectorAll('*')) {
        if (!['DIV', 'SPAN', 'MARK'].includes(e.tagName)) bad.push(e.tagName);
        for (const a of e.attributes) if (!['class', 'data-idx', 'data-i', 'style'].includes(a.name)) bad.push(a.name);
      }
    }
    return { bad, xss: window.__xss || 0 };
  });
  const titles = await page.evaluate(() => [...document.querySelectorAll('.wl-ac-item .wl-ac-title')].map((e) => e.textContent));
  for (const s of HTML) assert.ok(titles.includes('q ' + s), 'shown literally: ' + s);
  const metas = await page.evaluate(() => [...document.querySelectorAll('.wl-ac-item .wl-ac-meta')].map((e) => e.textContent));
  for (const s of HTML) assert.ok(metas.includes('Note · ' + s), 'folder shown literally: ' + s);
  assert.deepEqual(await check(), { bad: [], xss: 0 });
  for (const s of HTML) {
    await v.load('', 0);
    await page.keyboard.type('[[' + s.replace(/[\]|]/g, ''));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await check(), { bad: [], xss: 0 }, s);
    const q = await page.evaluate(() => AC.query);
    assert.equal(await page.evaluate(() => document.querySelector('.wl-ac-new').textContent), '✦ Create note "  ' + q + '"');
    await v.load('', 0);
    await page.keyboard.type('/' + s);
    assert.deepEqual(await check(), { bad: [], xss: 0 }, '/' + s);
  }
});

test('with table editing: Italic on part of a cell, a character into a cell, H2 doing nothing, the new table focused', async (t) => {
  const v = await open(t);
  const { page } = v;
  await v.load('x', 1);
  await page.click('[data-fmt="table"]');
  const cellFocused = await page.evaluate(() => !!(document.activeElement && document.activeElement.classList.contains('tve-table-input')));
  assert.ok(cellFocused, "the new table's first header cell takes the focus");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-col')), '0');
  await page.keyboard.type('Name');
  assert.ok((await v.st()).doc.startsWith('x\n| Name |'), 'typing goes into the first header cell');
  await page.evaluate(() => { const c = document.activeElement; c.setSelectionRange(1, 3); });
  await page.click('[data-fmt="italic"]');
  assert.ok((await v.st()).doc.startsWith('x\n| N*am*e |'));
  await page.click('#fmt-symbols-btn');
  await page.click('.sym-btn[title="ə (U+0259)"]');
  await page.click('#symbols-close');
  assert.ok((await v.st()).doc.includes('ə'), 'the character went into the cell');
  const before = (await v.st()).doc;
  await page.click('[data-fmt="h2"]');
  assert.equal((await v.st()).doc, before, 'H2 with a cell focused does nothing');
});
