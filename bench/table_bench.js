// Prints the figures of table editing in Chromium against tovalmere-test-host. Asserts nothing.
// The note of editor_bench.js (5,000 lines) with a 200 x 8 table (bold, links, plain cells) at
// line 2,400. A second tab, the floor, holds the same display markup and style sheets without
// the page's scripts; its listeners do the least the same key must do. Each tab is brought to
// the front before it is measured (a background tab's frames are throttled).
//   node bench/table_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const { execFileSync } = require('node:child_process');
const { openPage } = require('../tests/browser/harness');

const load = () => 'machine load: ' + execFileSync('uptime', { encoding: 'utf8' }).trim();
const TABLE_AT = 2400, ROWS = 200, COLS = 8;

function bigNote() {
  const out = [];
  for (let i = 0; i < 5000; i++) {
    if (i === TABLE_AT) {
      out.push('| ' + Array.from({ length: COLS }, (_, c) => 'Col ' + c).join(' | ') + ' |');
      out.push('|' + '---|'.repeat(COLS));
      for (let r = 0; r < ROWS; r++) {
        out.push('| ' + Array.from({ length: COLS }, (_, c) =>
          (c % 3 === 0 ? '**b' + r + '**' : c % 3 === 1 ? '[l' + r + '](https://x.test/' + r + ')' : 'plain ' + r + ' ' + c)).join(' | ') + ' |');
      }
    }
    if (i % 50 === 0) out.push('## Section ' + i);
    else if (i % 17 === 0) out.push('- item **' + i + '** with a [[Link ' + i + ']]');
    else out.push('Line ' + i + ' has some *text*, a `code` bit and https://x.test/p_' + i + ' in it.');
  }
  return out.join('\n');
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95) };
};
const fmt = (x) => x.toFixed(1) + ' ms';
const line = (name, s, extra = '') => console.log(name + ': median ' + fmt(s.median) + ', p95 ' + fmt(s.p95) + extra);
const ratio = (a, b) => ' (' + (a / b).toFixed(2) + 'x)';

// Each keydown (or press) from its time stamp to the first frame after it, layout forced.
const RECORDER = () => {
  window.__lat = [];
  const rec = (e) => {
    const t0 = e.timeStamp;
    // The leave handling of a cell runs one task after the press; wait for it, then a frame.
    setTimeout(() => setTimeout(() => requestAnimationFrame(() => {
      void document.body.offsetHeight;
      window.__lat.push(performance.now() - t0);
    }), 0), 0);
  };
  document.addEventListener('keydown', rec, true);
  document.addEventListener('mousedown', rec, true);
};
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
const take = (page) => page.evaluate(() => window.__lat.splice(0));

async function keyRun(page, n, key) {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(typeof key === 'function' ? key(i) : key);
    await settle(page);
  }
  return take(page);
}

async function main() {
  const env = await openPage({ fixtures: false });
  try {
    const { page, address, browser } = env;
    page.on('crash', () => console.log('the page crashed'));
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.evaluate(() => _booted);
    const text = bigNote();
    console.log(load());
    console.log('note: 5,000 lines and a ' + ROWS + ' x ' + COLS + ' table at line ' + TABLE_AT + ', ' + (text.length / 1024).toFixed(0) + ' KB');

    // Opening the note, against the floor taking the same markup.
    await page.bringToFront();
    const opens = await page.evaluate((t) => {
      const n = mkNote('Bench');
      n.body = t;
      const times = [];
      for (let i = 0; i < 3; i++) {
        TVE._loadedNoteId = null;
        TVE._blocks = null;
        TVE._lineCache = null;
        _cellPreviewCache.clear();
        const s = performance.now();
        active = n.id;
        lpLoad(t + (i ? '\n' + i : ''));
        void document.body.offsetHeight;
        times.push(performance.now() - s);
      }
      openNote(n.id);
      return times;
    }, text);
    await page.evaluate((t) => { lpLoad(t); TVE.sink.focus(); }, text);
    await page.evaluate(RECORDER);
    const markup = await page.evaluate(() => TVE.display.innerHTML);
    const sheets = await page.evaluate(() => Array.from(document.querySelectorAll('link[rel=stylesheet]')).map((l) => l.href));

    // The floor tab.
    const floor = await (await browser.newContext()).newPage();
    await floor.setViewportSize({ width: 1200, height: 800 });
    await floor.goto(new URL('/app/editor.css', address).href);
    await floor.setContent('<!DOCTYPE html><html><head>' + sheets.map((h) => '<link rel="stylesheet" href="' + h + '">').join('') +
      '</head><body><div id="editor-scroll" style="height:800px"><div id="tv-editor-wrap"><div id="tve-container"><div id="tve-display"></div></div></div></div></body></html>');
    await floor.addScriptTag({ url: new URL('/vendor/marked/marked.min.js', address).href });
    await floor.addScriptTag({ url: new URL('/vendor/dompurify/purify.min.js', address).href });
    await floor.bringToFront();
    const floorOpen = await floor.evaluate((m) => {
      const d = document.getElementById('tve-display'), times = [];
      for (let i = 0; i < 3; i++) {
        d.innerHTML = '';
        void d.offsetHeight;
        const s = performance.now();
        d.innerHTML = m;
        void document.body.offsetHeight;
        times.push(performance.now() - s);
      }
      return times;
    }, markup);
    const o = stats(opens), of = stats(floorOpen);
    line('goal 6, opening the note (lpLoad until laid out)', o, ratio(o.median, of.median) + ' of the floor');
    line('  floor, the same markup set and laid out', of);

    // The floor's listeners: the preview by the same library calls, the row into a copy of the text.
    await floor.evaluate((t) => {
      window.__text = t;
      const lines = t.split('\n');
      const starts = [0];
      for (let i = 0; i < lines.length - 1; i++) starts.push(starts[i] + lines[i].length + 1);
      document.addEventListener('input', (e) => {
        const ta = e.target;
        if (!ta.classList || !ta.classList.contains('tve-table-input')) return;
        const pv = ta.nextElementSibling;
        pv.innerHTML = DOMPurify.sanitize(marked.parseInline(ta.value), {});
        const n = +ta.getAttribute('data-row-line');
        const cells = Array.from(ta.parentNode.parentNode.querySelectorAll('textarea')).map((x) => x.value);
        const row = '| ' + cells.join(' | ') + ' |';
        const end = n + 1 < starts.length ? starts[n + 1] - 1 : window.__text.length;
        window.__text = window.__text.slice(0, starts[n]) + row + window.__text.slice(end);
      });
    }, text);
    await floor.evaluate(RECORDER);

    const mid = TABLE_AT + 2 + ROWS / 2;
    const focusCell = (p, l, c) => p.evaluate(({ l, c }) => {
      const ta = document.querySelector('.tve-table-input[data-row-line="' + l + '"][data-col="' + c + '"]');
      ta.scrollIntoView({ block: 'center' });
      ta.focus();
      ta.setSelectionRange(ta.value.length, ta.value.length);
    }, { l, c });

    // Goal 1: a key in a middle-row cell.
    await page.bringToFront();
    await focusCell(page, mid, 2);
    await keyRun(page, 10, 'KeyA');
    const k = stats(await keyRun(page, 100, (i) => (i % 10 === 9 ? 'Backspace' : 'KeyA')));
    await floor.bringToFront();
    await focusCell(floor, mid, 2);
    await keyRun(floor, 10, 'KeyA');
    const kf = stats(await keyRun(floor, 100, (i) => (i % 10 === 9 ? 'Backspace' : 'KeyA')));
    line('goal 1, a key in a middle-row cell', k, ratio(k.median, kf.median) + ' of the floor; goal <= max(16 ms, 1.25x)');
    line('  floor, the same key with the preview and the row written', kf);

    // Goal 2: Tab and Enter to an existing cell, against a native Tab in the floor.
    await page.bringToFront();
    await focusCell(page, mid, 0);
    const tab = stats(await keyRun(page, 40, (i) => (i % 8 === 7 ? 'Enter' : 'Tab')));
    await floor.bringToFront();
    await focusCell(floor, mid, 0);
    const tabf = stats(await keyRun(floor, 40, 'Tab'));
    line('goal 2, Tab and Enter to an existing cell', tab, ratio(tab.median, tabf.median) + ' of a native Tab; goal <= max(16 ms, 2x)');
    line('  floor, a native Tab', tabf);

    // Goal 3: leaving after typing (a click below) against the same click with no cell edited.
    await page.bringToFront();
    const below = TABLE_AT + ROWS + 40;
    const clickBelow = async () => {
      const p = await page.evaluate((l) => {
        const el = TVE.display.querySelector('[data-line="' + l + '"]');
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return { x: r.left + 20, y: r.top + r.height / 2 };
      }, below);
      await page.mouse.click(p.x, p.y);
      await settle(page);
    };
    const leave = [], plain = [];
    for (let i = 0; i < 12; i++) {
      await focusCell(page, mid + (i % 5), 2);
      await page.keyboard.press('KeyB');
      await settle(page);
      await take(page);
      await clickBelow();
      leave.push(...(await take(page)).slice(-1));
      await focusCell(page, mid + (i % 5), 2);
      await settle(page);
      await take(page);
      await clickBelow();
      plain.push(...(await take(page)).slice(-1));
    }
    const lv = stats(leave), pl = stats(plain);
    line('goal 3, leaving after typing (press to frame)', lv, ratio(lv.median, pl.median) + ' of the click with no cell edited; goal <= 1.5x');
    line('  the same click with no cell edited', pl);

    // Goal 4: Enter and the Backspace that rejoins, just above and below the table, against 1,000 lines away.
    const nearKeys = async (l, atEnd) => {
      await page.evaluate(({ l, atEnd }) => {
        const ls = TVE._lineStarts(), end = l + 1 < ls.length ? ls[l + 1] - 1 : TVE.doc.length;
        TVE.sink.focus();
        TVE.anchor = TVE.head = atEnd ? end : ls[l];
        TVE._render();
        TVE._updateCursor();
        TVE._scrollToCursor();
      }, { l, atEnd });
      await settle(page);
      await take(page);
      return keyRun(page, 30, (i) => (i % 2 ? 'Backspace' : 'Enter'));
    };
    await page.bringToFront();
    const above = stats(await nearKeys(TABLE_AT - 1, true));
    const under = stats(await nearKeys(TABLE_AT + ROWS + 2, false));
    const far = stats(await nearKeys(TABLE_AT - 1000, true));
    line('goal 4, Enter and Backspace just above the table', above, ratio(above.median, far.median) + ' of 1,000 lines away; goal <= 1.5x');
    line('goal 4, Enter and Backspace just below the table', under, ratio(under.median, far.median) + ' of 1,000 lines away');
    line('  the same keys 1,000 lines away', far);

    // Goal 5: growth by Enter on the last row, Tab in the last cell, and Add row.
    await page.bringToFront();
    const grow = [];
    for (let i = 0; i < 12; i++) {
      const end = await page.evaluate(() => +document.querySelector('.tve-table-wrap').getAttribute('data-table-end'));
      await focusCell(page, end, i % 2 ? COLS - 1 : 3);
      await settle(page);
      await take(page);
      if (i % 3 === 2) {
        const b = await page.evaluate(() => {
          const r = document.querySelector('.tve-table-add-row').getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        });
        await page.mouse.click(b.x, b.y);
      } else await page.keyboard.press(i % 2 ? 'Tab' : 'Enter');
      await settle(page);
      grow.push(...(await take(page)).slice(-1));
    }
    await floor.bringToFront();
    const rowFloor = await floor.evaluate((cols) => {
      const wrap = document.querySelector('.tve-table-wrap'), rows = wrap.querySelectorAll('.tve-table-row');
      const times = [];
      for (let i = 0; i < 12; i++) {
        const s = performance.now();
        const tpl = document.createElement('template');
        tpl.innerHTML = rows[rows.length - 1].outerHTML;
        wrap.appendChild(tpl.content);
        void document.body.offsetHeight;
        times.push(performance.now() - s);
      }
      void cols;
      return times;
    }, COLS);
    const gr = stats(grow), rf = stats(rowFloor);
    line('goal 5, growth (Enter, Tab, Add row)', gr, ' (' + (gr.median / (far.median + rf.median)).toFixed(2) + 'x of goal 4\'s floor plus one row appended; goal <= 1.5x)');
    line('  floor, one row appended with layout', rf);

    // Goal 7: the heap after 50 stretches (type in a cell, leave).
    await page.bringToFront();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    const h0 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    for (let i = 0; i < 50; i++) {
      await focusCell(page, mid + (i % 20), 4);
      await page.keyboard.press('KeyC');
      await page.evaluate(() => { TVE.sink.focus(); return new Promise((r) => setTimeout(r, 5)); });
    }
    await cdp.send('HeapProfiler.collectGarbage');
    const h1 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    console.log('goal 7, heap after 50 stretches: ' + ((h1 - h0) / 1048576).toFixed(2) + ' MB more (' + (h0 / 1048576).toFixed(1) +
      ' MB before; goal <= +5 MB)');
    console.log(load());
  } finally {
    await env.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
