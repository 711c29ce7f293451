// Prints the figures of the editor's tools in Chromium against tovalmere-test-host. Asserts nothing.
//   (a) link completion over 10,000 notes: the work per keystroke (change callback to the filled,
//       placed popup, layout included) for queries typed a letter at a time, against a floor
//       measured in the same run (one for...in pass taking indexOf of the query in each lower-cased
//       title, keeping the 12 smallest positions, drawing those rows with the same elements, layout
//       included); and key event to the next frame, beside the same keys with the popup closed;
//   (b) find in a 1 MB note: _noteFindSearch against TVE.doc.toLowerCase() plus one indexOf loop
//       collecting the same list; and input event to the next frame with the first match selected
//       and shown, beside the same keys with the search off.
//   node bench/editor_tools_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const { execFileSync } = require('node:child_process');
const { openPage } = require('../tests/browser/harness');

const load = () => 'machine load: ' + execFileSync('uptime', { encoding: 'utf8' }).trim();
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95) };
};
const fmt = (x) => x.toFixed(2) + ' ms';
const REPS = 15;

// The editor bench's note, cut to 1 MB, with a unique last word.
function bigNote(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    if (i % 50 === 0) out.push('## Section ' + i);
    else if (i % 17 === 0) out.push('- item **' + i + '** with a [[Link ' + i + ']]');
    else out.push('Line ' + i + ' has some *text*, a `code` bit and https://x.test/p_' + i + ' in it.');
  }
  return out.join('\n');
}

async function main() {
  const env = await openPage({ fixtures: false });
  try {
    const { page } = env;
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.evaluate(() => _booted);
    console.log(load());

    // ---- (a) completion ----
    await page.evaluate(() => {
      const words = ['amber', 'river', 'stone', 'night', 'crown', 'lantern', 'harbor', 'velvet', 'ash', 'meadow', 'iron',
        'willow', 'ember', 'tide', 'glass', 'falcon', 'thorn', 'quill', 'orchid', 'cinder'];
      const types = Object.keys(TYPES);
      let seed = 7;
      const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
      save = function () {};
      for (let i = 0; i < 10000; i++) {
        const k = 1 + rnd(4), t = [];
        for (let j = 0; j < k; j++) t.push(words[rnd(words.length)]);
        const id = 'b' + i;
        notes[id] = { id, title: t.join(' ') + ' ' + i, type: types[rnd(types.length)], folder: rnd(5) === 0 ? 'Folder ' + rnd(9) : '',
          body: '', tags: [], updatedAt: 1e12 + rnd(1e9), createdAt: 1e12 };
      }
      const n = mkNote('Open note');
      n.body = 'A short open note.\n\n';
      openNote(n.id);
      TVE.sink.focus();
      TVE.anchor = TVE.head = TVE.doc.length;
      TVE._render();
      TVE._updateCursor();
    });
    const queries = ['a', 'am', 'amb', 'ambe', 'amber', 'zqxjk'];
    console.log('(a) completion, 10,000 notes; per keystroke: change callback to the filled, placed popup, layout included');
    for (const q of queries) {
      const r = await page.evaluate(async ({ q, reps }) => {
        const tool = [], floor = [];
        const list = document.getElementById('wl-ac-list');
        const base = TVE.doc;
        const frame = () => new Promise((res) => setTimeout(res, 0));
        for (let i = 0; i < reps; i++) {
          TVE.doc = base + '[[' + q.slice(0, -1);
          TVE.anchor = TVE.head = TVE.doc.length;
          const t0 = performance.now();
          TVE._applyChange(base + '[[' + q, base.length + 2 + q.length, base.length + 2 + q.length);
          acPositionTVE();
          void list.offsetHeight;
          tool.push(performance.now() - t0);
          await frame();
          // Floor: one pass keeping the 12 smallest positions, the same rows drawn.
          const f0 = performance.now();
          const best = [];
          for (const id in notes) {
            const p = notes[id].title.toLowerCase().indexOf(q);
            if (p < 0) continue;
            if (best.length === 12 && p >= best[11].p) continue;
            let j = best.length;
            while (j > 0 && best[j - 1].p > p) j--;
            best.splice(j, 0, { p, n: notes[id] });
            if (best.length > 12) best.pop();
          }
          list.textContent = '';
          best.forEach((b, k) => {
            const t = b.n.title;
            list.appendChild(el('div', { className: 'wl-ac-item', 'data-idx': String(k) }, [el('span', 'wl-ac-dot'),
              el('span', 'wl-ac-title', [document.createTextNode(t.slice(0, b.p)), el('mark', null, t.slice(b.p, b.p + q.length)), document.createTextNode(t.slice(b.p + q.length))]),
              el('span', 'wl-ac-meta', 'Note')]));
          });
          list.appendChild(el('div', 'wl-ac-new', '✦ Create note "  ' + q + '"'));
          void list.offsetHeight;
          floor.push(performance.now() - f0);
          acClose();
          await frame();
        }
        return { tool, floor, rows: AC.results.length };
      }, { q, reps: REPS });
      const a = stats(r.tool), b = stats(r.floor);
      console.log('  "' + q + '": completion median ' + fmt(a.median) + ', p95 ' + fmt(a.p95) + '; floor median ' + fmt(b.median) +
        ', p95 ' + fmt(b.p95) + '; ratio ' + (a.median / b.median).toFixed(2) + 'x (goal <= 2x)');
    }
    // Key event to the next frame, typing a query with the popup, and the same keys with it closed.
    const keysToFrame = async (withPopup) => {
      await page.evaluate((w) => {
        const n = notes[active];
        n.body = 'A short open note.\n\n' + (w ? '[[' : '');
        TVE._loadedNoteId = null;
        openNote(n.id);
        TVE.sink.focus();
        TVE.anchor = TVE.head = TVE.doc.length;
        TVE._render();
        TVE._updateCursor();
        if (w) acDetect();
        window.__lat = [];
        if (!window.__latOn) {
          window.__latOn = true;
          TVE.sink.addEventListener('keydown', (e) => {
            const t0 = e.timeStamp;
            requestAnimationFrame(() => { void document.body.offsetHeight; window.__lat.push(performance.now() - t0); });
          }, true);
        }
      }, withPopup);
      for (const ch of 'amber') {
        for (let r = 0; r < 4; r++) {
          await page.keyboard.press(ch === 'a' ? 'KeyA' : 'Key' + ch.toUpperCase());
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
          await page.keyboard.press('Backspace');
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
        }
        await page.keyboard.press(ch === 'a' ? 'KeyA' : 'Key' + ch.toUpperCase());
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      }
      return page.evaluate(() => window.__lat.splice(0));
    };
    const on = stats(await keysToFrame(true)), off = stats(await keysToFrame(false));
    console.log('  key event to next frame: popup open median ' + fmt(on.median) + ', p95 ' + fmt(on.p95) + '; popup closed median ' +
      fmt(off.median) + ', p95 ' + fmt(off.p95) + ' (goal <= 16 ms)');

    // ---- (b) find in a 1 MB note ----
    const mb = bigNote(16000).slice(0, 1024 * 1024 - 12) + ' zebrafinch';
    await page.evaluate((t) => {
      const n = mkNote('Big');
      n.body = t;
      openNote(n.id);
      TVE.sink.focus();
    }, mb);
    console.log('(b) find in a 1 MB note (' + (mb.length / 1024).toFixed(0) + ' KB)');
    for (const q of ['e', 'has some', 'zebrafinch', 'qqqqq']) {
      const r = await page.evaluate(({ q, reps }) => {
        const tool = [], floor = [];
        let count = 0;
        for (let i = 0; i < reps; i++) {
          const t0 = performance.now();
          count = _noteFindSearch(q).length;
          tool.push(performance.now() - t0);
          const f0 = performance.now();
          const low = TVE.doc.toLowerCase(), ql = q.toLowerCase(), out = [];
          let k = low.indexOf(ql);
          while (k >= 0) { out.push({ start: k, end: k + ql.length }); k = low.indexOf(ql, k + ql.length); }
          floor.push(performance.now() - f0);
        }
        return { tool, floor, count };
      }, { q, reps: REPS });
      const a = stats(r.tool), b = stats(r.floor);
      console.log('  "' + q + '" (' + r.count + ' matches): search median ' + fmt(a.median) + ', p95 ' + fmt(a.p95) + '; floor median ' +
        fmt(b.median) + '; ratio ' + (a.median / b.median).toFixed(2) + 'x (goal <= 1.5x)');
    }
    const inputToFrame = async (searching) => {
      await page.evaluate((s) => {
        openNoteFind();
        const inp = document.getElementById('note-find-inp');
        inp.value = '';
        noteFindRerun();
        if (!s) inp.removeEventListener('input', noteFindRerun);
        window.__lat = [];
        if (!window.__inpOn) {
          window.__inpOn = true;
          inp.addEventListener('input', (e) => {
            const t0 = e.timeStamp;
            requestAnimationFrame(() => { void document.body.offsetHeight; window.__lat.push(performance.now() - t0); });
          }, true);
        }
      }, searching);
      for (let r = 0; r < 3; r++) {
        for (const ch of ['e', 'h', 'a', 's', 'z']) {
          await page.keyboard.press('Key' + ch.toUpperCase());
          await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0))));
        }
        for (let k = 0; k < 5; k++) {
          await page.keyboard.press('Backspace');
          await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0))));
        }
      }
      const lat = await page.evaluate(() => window.__lat.splice(0));
      await page.evaluate(() => document.getElementById('note-find-inp').addEventListener('input', noteFindRerun));
      return lat;
    };
    const fon = stats(await inputToFrame(true)), foff = stats(await inputToFrame(false));
    console.log('  input event to next frame: search on median ' + fmt(fon.median) + ', p95 ' + fmt(fon.p95) + '; search off median ' +
      fmt(foff.median) + ', p95 ' + fmt(foff.p95) + ' (goal <= 16 ms)');
    console.log(load());
  } finally {
    await env.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
