// Prints the editor's figures in Chromium against tovalmere-test-host. Asserts nothing.
//   keystroke to repaint (key event to the next frame, layout included; median and p95) at the
//   start, middle and end of a 5,000-line note, with two floors measured in the same run: one
//   line's render (_inline, one element replaced, layout) and a keystroke into a plain text area
//   holding the same text; and the same keys in a 50-line note;
//   opening a 1 MB note against setting the same text into a text area;
//   the JavaScript heap after 200 keystrokes in the large note.
//   node bench/editor_bench.js   (TOVALMERE_BUILD selects the build folder; TOVALMERE_PAGE, a folder
//   holding another version of page/, is served in front of the built-in page)
'use strict';

const { execFileSync } = require('node:child_process');
const { openPage } = require('../tests/browser/harness');

const load = () => 'machine load: ' + execFileSync('uptime', { encoding: 'utf8' }).trim() + (process.env.TOVALMERE_PAGE ? ' (page: ' + process.env.TOVALMERE_PAGE + ')' : '');

const KEYS = 120;

function bigNote(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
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
const fmt = (x) => x.toFixed(2) + ' ms';

// Installs a recorder: each keydown's time stamp to the first frame after it, layout forced.
async function recorder(page, selector) {
  await page.evaluate((sel) => {
    window.__lat = [];
    const el = sel ? document.querySelector(sel) : TVE.sink;
    el.addEventListener('keydown', (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => {
        void document.body.offsetHeight;
        window.__lat.push(performance.now() - t0);
      });
    }, true);
  }, selector);
}

async function typeKeys(page, n) {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(i % 10 === 9 ? 'Backspace' : 'KeyA');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  return page.evaluate(() => window.__lat.splice(0));
}

async function main() {
  const env = await openPage({ fixtures: process.env.TOVALMERE_PAGE || false });
  try {
    const { page } = env;
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.evaluate(() => _booted);
    const text = bigNote(5000);
    await page.evaluate((t) => {
      const n = mkNote('Bench');
      n.body = t;
      openNote(n.id);
      TVE.sink.focus();
    }, text);
    await recorder(page, null);
    console.log(load());
    console.log('note: 5,000 lines, ' + (text.length / 1024).toFixed(0) + ' KB');
    for (const [name, where] of [['start', 0.0], ['middle', 0.5], ['end', 1.0]]) {
      await page.evaluate((w) => {
        const ls = TVE._lineStarts(), line = Math.min(ls.length - 1, Math.floor(w * (ls.length - 1)));
        TVE.anchor = TVE.head = ls[line] + 5;
        TVE._render();
        TVE._updateCursor();
        TVE._scrollToCursor();
      }, where);
      await typeKeys(page, 10);
      const s = stats(await typeKeys(page, KEYS));
      console.log('keystroke to repaint, ' + name + ': median ' + fmt(s.median) + ', p95 ' + fmt(s.p95) + ' (goal <= 16 ms)');
    }
    // The same keys in a 50-line note (the editor's own floor: a long note should cost what a
    // short one does), then back to the long note.
    const longId = await page.evaluate(() => TVE._loadedNoteId);
    await page.evaluate(() => {
      const n = mkNote('Short');
      n.body = Array.from({ length: 50 }, (_, i) => 'Line ' + i + ' has some *text*, a `code` bit and https://x.test/p_' + i + ' in it.').join('\n');
      openNote(n.id);
      TVE.sink.focus();
      TVE.anchor = TVE.head = TVE._lineStarts()[25] + 5;
      TVE._render();
      TVE._updateCursor();
    });
    await typeKeys(page, 10);
    const short = stats(await typeKeys(page, KEYS));
    console.log('floor, the same keys in the middle of a 50-line note: median ' + fmt(short.median) + ', p95 ' + fmt(short.p95));
    await page.evaluate((id) => { openNote(id); TVE.sink.focus(); const ls = TVE._lineStarts(); TVE.anchor = TVE.head = ls[2500] + 5; TVE._render(); }, longId);
    // The editor's own share of a keystroke: one commit (text, undo entry, display patch, caret).
    const commit = await page.evaluate(() => {
      const times = [];
      for (let i = 0; i < 100; i++) {
        const t = performance.now();
        if (i % 2) TVE._deleteBackward(); else TVE._insertText('a');
        void document.body.offsetHeight;
        times.push(performance.now() - t);
      }
      return times;
    });
    const cs = stats(commit);
    console.log('one commit with layout (insert or Backspace): median ' + fmt(cs.median) + ', p95 ' + fmt(cs.p95));
    // Floor 1: one line's render alone.
    // (The line's element in the display as it stands: a long note's display holds the blocks
    // around the view.)
    const lineFloor = await page.evaluate(() => {
      const times = [], line = TVE._lineText(2500);
      let cur = TVE._lineEl(2500);
      for (let i = 0; i < 200; i++) {
        const t = performance.now();
        const html = '<div data-line="2500"' + TVE._textLineRest.call({ __proto__: TVE, _lineCache: new Map() }, line + i, null);
        const tpl = document.createElement('template');
        tpl.innerHTML = html;
        const next = tpl.content.firstChild;
        cur.parentNode.replaceChild(next, cur);
        cur = next;
        void TVE.display.offsetHeight;
        times.push(performance.now() - t);
      }
      TVE._blocks = null;
      TVE._render();
      return times;
    });
    const lf = stats(lineFloor);
    console.log('floor, one line rendered and laid out: median ' + fmt(lf.median) + ', p95 ' + fmt(lf.p95));
    // Floor 2: a plain text area holding the same text.
    await page.evaluate((t) => {
      const ta = document.createElement('textarea');
      ta.id = 'bench-ta';
      ta.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:600px;z-index:10';
      document.body.appendChild(ta);
      ta.value = t;
      ta.focus();
      ta.setSelectionRange(t.length >> 1, t.length >> 1);
    }, text);
    await recorder(page, '#bench-ta');
    await typeKeys(page, 10);
    const ta = stats(await typeKeys(page, KEYS));
    console.log('floor, keystroke into a text area with the same text: median ' + fmt(ta.median) + ', p95 ' + fmt(ta.p95));
    // Opening a 1 MB note against a text area.
    const mb = bigNote(16000).slice(0, 1024 * 1024);
    const open = await page.evaluate((t) => {
      const ta = document.getElementById('bench-ta');
      const n = mkNote('Megabyte');
      n.body = t;
      const out = { editor: [], textarea: [] };
      for (let i = 0; i < 3; i++) {
        let s = performance.now();
        ta.value = '';
        ta.value = t + i;
        void ta.scrollHeight;
        out.textarea.push(performance.now() - s);
        TVE._loadedNoteId = null;
        TVE._lineCache = null;
        s = performance.now();
        lpLoad(t);
        void document.body.offsetHeight;
        out.editor.push(performance.now() - s);
      }
      ta.remove();
      return out;
    }, mb);
    const oe = stats(open.editor).median, ot = stats(open.textarea).median;
    console.log('open 1 MB note: editor ' + fmt(oe) + ', text area ' + fmt(ot) + ', ratio ' + (oe / ot).toFixed(1) + 'x (goal <= 3x)');
    // Heap after 200 keystrokes in the large note.
    await page.evaluate((t) => {
      const n = mkNote('Heap');
      n.body = t;
      openNote(n.id);
      TVE.sink.focus();
      TVE.anchor = TVE.head = t.length >> 1;
      TVE._render();
    }, text);
    await recorder(page, null);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    const h0 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    await typeKeys(page, 200);
    await cdp.send('HeapProfiler.collectGarbage');
    const h1 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    console.log('heap: ' + (h0 / 1048576).toFixed(1) + ' MB before, ' + (h1 / 1048576).toFixed(1) + ' MB after 200 keystrokes (undo stack included)');
    console.log(load());
  } finally {
    await env.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
