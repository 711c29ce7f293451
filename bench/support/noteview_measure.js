// The note view's open figures, measured inside the page (Chromium through the test host, or the
// real window): it builds a vault of `count` notes and one of 10 notes in the page, of 3 KB notes
// that link on to the next, with five types, seven tags and twenty folders, and swaps between
// them round by round, so both are measured by the same build in the same run.
//   (a) opening a 3 KB note (n5, linking to n6, linked from n4) to the next painted frame;
//   (b) opening a 1 MB note to the next painted frame, and with its layout forced, beside the
//       editor's own load of the same text (lpLoad with layout forced), in the 10-note vault;
//   (c) switching tabs between two different 1 MB notes, layout forced, in the large vault;
//   (b) and (c) beside their floors in the same run: a text area and a pre-wrap block as wide as
//   the editor's display given the same texts, layout forced.
// The function is turned into text and run in the page: it may use only the page's globals.
async function noteviewMeasure(opts) {
  const count = opts.count || 10000, rounds = opts.rounds || 5, per = opts.per || 6;
  const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const p95 = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]; };
  // The time after the next frame has been painted: a message posted from the frame's callback
  // runs once the frame is out.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  }));
  const settle = async () => { await painted(); await painted(); };
  const TYPES_USED = ['note', 'article', 'journal', 'research', 'reference'];
  const filler = (i, size) => {
    const line = 'Line of note ' + i + ' with some ordinary words in it and a little more text.\n';
    return line.repeat(Math.ceil(size / line.length)).slice(0, size);
  };
  const mk = (id, title, body, i) => ({
    id, title, body, tags: ['t' + (i % 7)], type: TYPES_USED[i % 5], tplId: null, fields: [], images: [], audios: [],
    rels: [], folder: 'F' + (i % 20), status: '', comments: [], wordTarget: 0, pdfData: null,
    createdAt: 1.6e12 + i, updatedAt: 1.6e12 + i
  });
  const big = filler('big', 1024 * 1024), big2 = filler('other', 1024 * 1024);
  // The floors: the same text given to a text area and to a pre-wrap block as wide as the editor's
  // display, layout forced, each in the same run.
  const floorEls = () => {
    const w = (TVE.display && TVE.display.getBoundingClientRect().width) || 900;
    const ta = document.createElement('textarea'), div = document.createElement('div');
    ta.style.cssText = 'position:fixed;left:0;top:0;height:600px;width:' + w + 'px;opacity:0;pointer-events:none';
    div.style.cssText = 'position:fixed;left:0;top:0;white-space:pre-wrap;overflow-wrap:anywhere;font:16px system-ui,sans-serif;opacity:0;pointer-events:none;width:' + w + 'px';
    document.body.appendChild(ta);
    document.body.appendChild(div);
    return { ta, div };
  };
  const floorTimes = (texts, k) => {
    const { ta, div } = floorEls(), out = { textarea: [], div: [] };
    for (let i = 0; i < k; i++) {
      const t = texts[i % texts.length];
      let t0 = performance.now(); ta.value = t; void ta.scrollHeight; out.textarea.push(performance.now() - t0);
      t0 = performance.now(); div.textContent = t; void div.offsetHeight; out.div.push(performance.now() - t0);
    }
    ta.remove();
    div.remove();
    return out;
  };
  const vault = (n) => {
    const store = Object.create(null);
    for (let i = 0; i < n; i++) store['n' + i] = mk('n' + i, 'N' + i, 'See [[N' + (i + 1) + ']] here.\n' + filler(i, 3000), i);
    store.big1 = mk('big1', 'Big1', big, 1);
    store.big2 = mk('big2', 'Big2', big2, 2);
    return store;
  };
  const large = vault(count), small = vault(10);
  const use = async (store) => {
    flush();
    active = null;
    tabs.length = 0;
    activeTabId = null;
    notes = store;
    if (typeof modelChanged === 'function') modelChanged();
    redraw();
    drawTabs();
    openNote('n3');
    await settle();
    for (let i = 0; i < 3; i++) { openNote(i % 2 ? 'n3' : 'n5'); await settle(); }
  };
  // Each part of an open, timed by a wrapper around its global name.
  const PARTS = ['drawSidebar', 'drawMain', 'drawRight', 'drawTabs', 'lpLoad', 'updateStatusBar',
    'drawLocalGraph', 'computeSuggestedLinks', 'drawIncoming', 'drawOutgoing'];
  const timed = async (parts, fn) => {
    const real = {};
    for (const k of PARTS) {
      if (typeof window[k] !== 'function') continue;
      real[k] = window[k];
      parts[k] = parts[k] || [];
      window[k] = function () { const t = performance.now(); try { return real[k].apply(this, arguments); } finally { parts[k].push(performance.now() - t); } };
    }
    try { return await fn(); } finally { for (const k in real) window[k] = real[k]; }
  };
  const openTimes = async (id, from, k, parts, laid) => {
    const out = [];
    for (let i = 0; i < k; i++) {
      openNote(from);
      await settle();
      const t0 = performance.now();
      if (laid) { openNote(id); void document.body.offsetHeight; out.push(performance.now() - t0); }
      else if (parts) out.push(await timed(parts, async () => { openNote(id); return (await painted()) - t0; }));
      else { openNote(id); out.push((await painted()) - t0); }
      await settle();
    }
    return out;
  };
  const r = { count, a: { large: [], small: [] }, partsLarge: {}, partsSmall: {}, b: { page: [], pageLaid: [], editor: [], textarea: [], div: [] },
    c: [], cFloor: { textarea: [], div: [] } };
  const progress = (what) => { if (typeof window.__progress === 'function') window.__progress(what); };
  for (let round = 0; round < rounds; round++) {
    progress('round ' + round);
    await use(large);
    r.a.large.push(...await openTimes('n5', 'n3', per, round === rounds - 1 ? r.partsLarge : null, false));
    r.b.page.push(...await openTimes('big1', 'n3', 1, null, false));
    r.b.pageLaid.push(...await openTimes('big1', 'n3', 1, null, true));
    if (round === rounds - 1) {
      openTab('big1');
      openTab('big2');
      await settle();
      const t1 = tabs.find((t) => t.noteId === 'big1').id, t2 = tabs.find((t) => t.noteId === 'big2').id;
      for (let i = 0; i < 10; i++) {
        const t0 = performance.now();
        setActiveTab(i % 2 ? t2 : t1);
        void document.body.offsetHeight;
        r.c.push(performance.now() - t0);
        await settle();
      }
      const f = floorTimes([big2, big], 10);
      r.cFloor.textarea.push(...f.textarea);
      r.cFloor.div.push(...f.div);
    }
    progress('small vault');
    await use(small);
    r.a.small.push(...await openTimes('n5', 'n3', per, round === rounds - 1 ? r.partsSmall : null, false));
    openNote('n3');
    await settle();
    TVE._loadedNoteId = null;
    TVE._lineCache = null;
    const t0 = performance.now();
    lpLoad(big);
    void document.body.offsetHeight;
    r.b.editor.push(performance.now() - t0);
    const f = floorTimes([big], 1);
    r.b.textarea.push(...f.textarea);
    r.b.div.push(...f.div);
    TVE._loadedNoteId = null;
    TVE._lineCache = null;
    openNote('n5');
    await settle();
  }
  const sum = (o) => Object.fromEntries(Object.entries(o).map(([k, xs]) => [k, median(xs)]));
  return {
    count,
    a: { large: [median(r.a.large), p95(r.a.large)], small: [median(r.a.small), p95(r.a.small)],
      partsLarge: sum(r.partsLarge), partsSmall: sum(r.partsSmall) },
    b: { page: median(r.b.page), pageLaid: median(r.b.pageLaid), editor: median(r.b.editor), textarea: median(r.b.textarea), div: median(r.b.div) },
    c: [median(r.c), p95(r.c)], cFloor: { textarea: median(r.cFloor.textarea), div: median(r.cFloor.div) }
  };
}

function noteviewLines(where, r, load) {
  const f = (x) => x.toFixed(2);
  const parts = (o) => Object.entries(o).map(([k, x]) => k + ' ' + f(x)).join(', ');
  return [
    `${where}; load: ${load}`,
    `(a) open a 3 KB note to the next painted frame: ${r.count}-note vault median ${f(r.a.large[0])} ms (p95 ${f(r.a.large[1])}), ` +
      `10-note vault median ${f(r.a.small[0])} ms (p95 ${f(r.a.small[1])}) = ${f(r.a.large[0] / r.a.small[0])}x (goal <= 1.5x)`,
    `    parts in the ${r.count}-note vault (median ms): ${parts(r.a.partsLarge)}`,
    `    parts in the 10-note vault (median ms): ${parts(r.a.partsSmall)}`,
    `(b) open the 1 MB note in the page: ${f(r.b.page)} ms to the next painted frame, ${f(r.b.pageLaid)} ms with layout forced; ` +
      `the editor's own load of the same text with layout forced: ${f(r.b.editor)} ms`,
    `    floors, the same text with layout forced: text area ${f(r.b.textarea)} ms, pre-wrap block ${f(r.b.div)} ms; ` +
      `open = ${f(r.b.pageLaid / Math.min(r.b.textarea, r.b.div))}x the faster floor (goal <= 1.2x)`,
    `(c) in-page tab switch between two different 1 MB notes in the ${r.count}-note vault, layout forced: median ${f(r.c[0])} ms, p95 ${f(r.c[1])} ms`,
    `    floors, the two texts in turn with layout forced: text area ${f(r.cFloor.textarea)} ms, pre-wrap block ${f(r.cFloor.div)} ms; ` +
      `switch = ${f(r.c[0] / Math.min(r.cFloor.textarea, r.cFloor.div))}x the faster floor (goal <= 1.5x)`,
  ];
}

module.exports = { noteviewMeasure, noteviewLines };
