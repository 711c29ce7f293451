// Prints, in Chromium through tovalmere-test-host on the real page, how the views meet vaults of
// real size, each beside its floor measured in the same page, with the page's longest answer
// time while the work runs (a `page.evaluate(() => …)` round trip polled from here):
//   (a) openTimeline over 10,000 dated notes, until laid out, against the same opening over
//       1,000 (medians of 9 interleaved rounds; goal: 10,000 <= 1.5 x 1,000): the first opening
//       after the vault came in, one after one note's date was edited, one with nothing changed;
//       beside them the store's taking in of the vault, and an opening after an edit that named
//       no note (every note is then walked);
//   (b) openTree on the middle and on the first of a 10,000-deep chain of parent and child, until drawn, against a
//       floor assigning one screenful's boxes as markup; longest answer (goal: <= 200 ms);
//   (c) importBibTeX of 100,000 entries until its message shows, against a floor splitting the
//       same text with two regular expressions and making the same 100,000 note objects; longest
//       answer (goal: <= 200 ms), then the same during the save pass that writes them;
//   (d) the read view of a note with 100,000 wiki links (opened in read mode) until drawn, against a floor assigning
//       the same links as spans with innerHTML; longest answer (goal: <= 200 ms).
// Prints the machine's load average. Asserts nothing.
//   node bench/views_scale_bench.js [timeline|tree|bibtex|read ...]   (TOVALMERE_BUILD selects the build;
//   BENCH_PAGE_DIR, a copy of page/ to serve in front of the build's own, measures another version)
'use strict';

const os = require('node:os');
const { openPage } = require('../tests/browser/harness');
const { putManyLinksNote } = require('./support/link_note');

const load = () => os.loadavg().map((l) => +l.toFixed(2));

// Runs `start` in the page (it sets window.__benchDone when its work has ended) and polls the
// page until then; returns the longest round trip and what the page put in window.__benchOut.
async function whileAnswering(page, start, arg) {
  await page.evaluate(start, arg);
  let longest = 0, polls = 0;
  const t0 = Date.now();
  for (;;) {
    const t = Date.now();
    const done = await page.evaluate(() => !!window.__benchDone);
    longest = Math.max(longest, Date.now() - t);
    polls++;
    if (done) break;
    if (Date.now() - t0 > 600000) throw new Error('the work did not end in 10 minutes');
    await new Promise((r) => setTimeout(r, 5));
  }
  const out = await page.evaluate(() => window.__benchOut);
  return { ...out, longestAnswerMs: longest, polls };
}

// In the page: a new store of `count` notes, each with a 'Year' field, as boot reads a vault in.
function datedNotes(count) {
  notes = Object.create(null);
  const body = 'The harbour of Tovalmere keeps its old charts in the tower. '.repeat(8);
  for (let i = 0; i < count; i++) {
    notes['n' + i] = { id: 'n' + i, title: 'Note ' + i, type: 'note', body: body + i, tags: [], folder: '', rels: [],
      fields: [{ id: 'f' + i, label: 'Year', kind: 'text', value: 'Year ' + (1000 + ((i * 7919) % 9000)) }],
      createdAt: 1, updatedAt: 1 + i };
  }
}

async function timeline(page) {
  await page.evaluate('window.datedNotes = ' + datedNotes.toString());
  // Every change to the notes ends with save(), which moves modelGen (the store's own path);
  // here modelChanged() does that part, naming the note as a field's edit does; a vault comes in
  // as a new store, told as boot tells it. Openings per size and round: the first right after
  // the whole vault came in; right after one note's date was edited; after such an edit once the
  // page stood still for 500 ms (as before a click on the view's button); with nothing changed;
  // right after an edit that named no note.
  const r = await page.evaluate(async () => {
    const still = () => new Promise((res) => setTimeout(res, 500));
    const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    const area = document.getElementById('tl-canvas');
    const openOnce = () => {
      closeTimeline(); area.textContent = ''; void document.body.offsetHeight;
      const t0 = performance.now();
      openTimeline(); void area.offsetHeight; void area.getBoundingClientRect();
      return performance.now() - t0;
    };
    const kinds = ['storeTakesVaultIn', 'firstAfterLoad', 'afterOneEdit', 'afterOneEditStill', 'unchanged', 'afterUnnamedEdit'];
    const ms = { 1000: {}, 10000: {} };
    for (const n in ms) for (const k of kinds) ms[n][k] = [];
    const elements = {};
    // As boot tells of the vault it read in (the old page knew no such call).
    const storeIn = typeof notesReplaced === 'function' ? notesReplaced : modelChanged;
    const edit = (id, value) => { notes[id].fields[0].value = value; modelChanged([id]); };
    for (let round = 0; round < 9; round++) {
      for (const count of [1000, 10000]) {
        window.datedNotes(count);
        const t0 = performance.now();
        storeIn();
        ms[count].storeTakesVaultIn.push(performance.now() - t0);
        ms[count].firstAfterLoad.push(openOnce());
        edit('n' + ((round * 37) % count), 'Year ' + (1500 + round));
        ms[count].afterOneEdit.push(openOnce());
        edit('n' + ((round * 41 + 3) % count), 'Year ' + (1600 + round));
        await still();
        ms[count].afterOneEditStill.push(openOnce());
        ms[count].unchanged.push(openOnce());
        elements['at' + count] = area.getElementsByTagName('*').length;
        notes['n' + ((round * 43 + 5) % count)].fields[0].value = 'Year ' + (1700 + round); modelChanged();
        ms[count].afterUnnamedEdit.push(openOnce());
        await still();
      }
    }
    closeTimeline();
    const out = { elements, goal: '10,000 <= 1.5 x 1,000' };
    for (const k of kinds) {
      const a = median(ms[1000][k]), b = median(ms[10000][k]);
      out[k] = { at1000Ms: +a.toFixed(1), at10000Ms: +b.toFixed(1), ratio: +(b / a).toFixed(2) };
    }
    return out;
  });
  // Longest answer while the timeline of 10,000 opens (the first time after they came in) and
  // is scrolled to its middle and end.
  await page.evaluate(() => { window.datedNotes(10000); (typeof notesReplaced === 'function' ? notesReplaced : modelChanged)(); });
  const answer = await whileAnswering(page, () => {
    window.__benchDone = false;
    setTimeout(() => {
      const t0 = performance.now();
      openTimeline();
      const body = document.getElementById('tl-canvas').parentElement;
      void body.offsetHeight;
      body.scrollTop = body.scrollHeight / 2; void body.offsetHeight;
      body.scrollTop = body.scrollHeight; void body.offsetHeight;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        window.__benchOut = { openAndScrollMs: +(performance.now() - t0).toFixed(1) };
        closeTimeline();
        window.__benchDone = true;
      }));
    }, 0);
  });
  return { ...r, whileOpening: answer };
}

// In the page: a chain t0 → child → t1 → … of `count` people.
function chainNotes(count) {
  for (const id of Object.keys(notes)) delete notes[id];
  for (let i = 0; i < count; i++) {
    const rels = [];
    if (i + 1 < count) rels.push({ id: 'c' + i, toId: 't' + (i + 1), kind: 'child' });
    if (i > 0) rels.push({ id: 'p' + i, toId: 't' + (i - 1), kind: 'parent' });
    notes['t' + i] = { id: 't' + i, title: 'Person ' + i, type: 'character', body: '', tags: [], fields: [], rels,
      folder: '', createdAt: 1, updatedAt: 1 };
  }
}

async function tree(page) {
  await page.evaluate('(' + chainNotes.toString() + ')(10000)');
  const open = (root) => whileAnswering(page, (rootId) => {
    window.__benchDone = false;
    setTimeout(() => {
      const t0 = performance.now();
      openTree(rootId);
      const svg = document.getElementById('tree-svg');
      const settle = () => requestAnimationFrame(() => requestAnimationFrame(() => {
        if (typeof treeDrawPending === 'function' && treeDrawPending()) { settle(); return; }
        void svg.getBoundingClientRect();
        window.__benchOut = { openMs: +(performance.now() - t0).toFixed(1), boxesDrawn: svg.querySelectorAll('.tree-node').length };
        window.__benchDone = true;
      }));
      settle();
    }, 0);
  }, root);
  // The middle of the chain stands far from the canvas's start: the opening scrolls there.
  const middle = await open('t5000');
  const answer = await open('t0');
  // Floor: one screenful of boxes (as many as the view shows) assigned as markup.
  const floor = await page.evaluate(() => {
    const body = document.getElementById('tree-body');
    const perView = Math.ceil((body.clientHeight || 800) / 142) + 1;
    const svg = document.getElementById('tree-svg');
    const nodes = [...svg.querySelectorAll('.tree-node')].slice(0, perView).map((g) => g.outerHTML).join('');
    svg.textContent = ''; void svg.getBoundingClientRect();
    const t0 = performance.now();
    svg.innerHTML = nodes; void svg.getBoundingClientRect();
    const ms = performance.now() - t0;
    closeTree && closeTree();
    return { floorMs: +ms.toFixed(1), floorBoxes: perView };
  });
  return { people: 10000, ...answer, openedOnMiddle: middle, ...floor, goal: 'longest answer <= 200 ms' };
}

function bibText(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    out.push('@article{key' + i + ',\n  author = {Doe, Jane and Roe, Rick},\n  title = {On harbours ' + i + '},\n' +
      '  journal = {Journal of Tides},\n  year = {' + (1900 + (i % 120)) + '},\n  doi = {10.1000/x' + i + '}\n}\n');
  }
  return out.join('\n');
}

async function bibtex(page) {
  await page.evaluate(() => { for (const id of Object.keys(notes)) delete notes[id]; });
  const text = bibText(100000);
  await page.evaluate((t) => { window.__bib = t; }, text);
  const answer = await whileAnswering(page, () => {
    window.__benchDone = false;
    const before = Object.keys(notes).length;
    setTimeout(() => {
      const t0 = performance.now();
      const seen = [];
      const box = document.getElementById('confirm-msg') || document.body;
      const watch = setInterval(() => {
        const t = (document.getElementById('bib-progress') || {}).textContent;
        if (t && seen[seen.length - 1] !== t) seen.push(t);
      }, 20);
      Promise.resolve(importBibTeX(window.__bib)).then((count) => {
        clearInterval(watch);
        window.__benchOut = { importMs: +(performance.now() - t0).toFixed(1), count, notesAdded: Object.keys(notes).length - before,
          message: box.textContent, progressSeen: seen.slice(0, 3).concat(seen.length > 3 ? ['… ' + seen.length + ' in all'] : []) };
        if (typeof closeConfirm === 'function') closeConfirm();
        window.__benchDone = true;
      });
    }, 0);
  });
  // Then the save pass that writes the new notes, as the import's save() runs it.
  const saving = await whileAnswering(page, () => {
    window.__benchDone = false;
    setTimeout(() => {
      const t0 = performance.now(), ops0 = _opCount;
      flushPendingSave().then(() => {
        window.__benchOut = { passMs: +(performance.now() - t0).toFixed(1), fileCommands: _opCount - ops0 };
        window.__benchDone = true;
      });
    }, 0);
  });
  // Floor: the same entries split out of the same text by two regular expressions, and the same
  // 100,000 note objects made from them.
  const floor = await page.evaluate(() => {
    const t0 = performance.now();
    const rows = [];
    const entry = /@(\w+)\{([^,]+),([^@]*)/g, field = /(\w+)\s*=\s*\{([^}]*)\}/g;
    for (let m; (m = entry.exec(window.__bib));) {
      const f = {};
      for (let g; (g = field.exec(m[3]));) f[g[1].toLowerCase()] = g[2];
      rows.push([m[2], (f.author || '').split(',')[0], f.title || m[2], f.journal || '', f.year || '', f.doi || '']);
    }
    const made = {};
    for (const [key, authors, title, source, year, doi] of rows) {
      const id = 'b' + key;
      made[id] = { id, title, type: 'reference', tags: ['reference', 'article'], folder: '', rels: [], images: [], audios: [], comments: [],
        fields: [{ label: 'Citation key', kind: 'text', value: key }, { label: 'Authors', kind: 'text', value: authors },
          { label: 'Year', kind: 'text', value: year }, { label: 'Journal / Publisher', kind: 'text', value: source },
          { label: 'DOI', kind: 'text', value: doi }, { label: 'Type', kind: 'text', value: 'article' }],
        body: '# ' + title + '\n\n**Authors:** ' + authors + '\n**Year:** ' + year + '\n**Source:** ' + source + '\n**DOI:** ' + doi + '\n\n## Notes\n\n',
        createdAt: 1, updatedAt: 1 };
    }
    return { floorMs: +(performance.now() - t0).toFixed(1), floorNotes: Object.keys(made).length };
  });
  return { entries: 100000, bibChars: text.length, ...answer, ...floor, whileSaving: saving, goal: 'longest answer <= 200 ms' };
}

async function readView(page) {
  await page.evaluate(putManyLinksNote);
  await page.evaluate(() => {
    openNote('n0');
    if (!readMode) toggleReadMode();
  });
  const answer = await whileAnswering(page, () => {
    window.__benchDone = false;
    setTimeout(() => {
      const t0 = performance.now();
      openNote('big');
      const render = document.getElementById('note-render');
      const settle = () => requestAnimationFrame(() => requestAnimationFrame(() => {
        if (typeof readViewPending === 'function' && readViewPending()) { settle(); return; }
        void render.getBoundingClientRect();
        window.__benchOut = { readMs: +(performance.now() - t0).toFixed(1), links: render.querySelectorAll('.wl').length,
          missing: render.querySelectorAll('.wl.miss').length };
        window.__benchDone = true;
      }));
      settle();
    }, 0);
  });
  const floor = await page.evaluate(() => {
    const body = notes.big.body;
    const t0 = performance.now();
    const html = body.split('\n\n').map((p) => '<p>' + p.replace(/\[\[([^\]]+)\]\]/g, '<span class="wl" data-t="$1">$1</span>') + '</p>').join('');
    const box = document.createElement('div');
    document.getElementById('note-render').replaceChildren(box);
    box.innerHTML = html; void box.getBoundingClientRect();
    const ms = performance.now() - t0;
    return { floorMs: +ms.toFixed(1), floorLinks: box.querySelectorAll('.wl').length };
  });
  return { wikiLinks: 100000, ...answer, ...floor, goal: 'longest answer <= 200 ms' };
}

const PARTS = { timeline, tree, bibtex, read: readView };

async function main() {
  const want = process.argv.slice(2).filter((a) => PARTS[a]);
  for (const name of want.length ? want : Object.keys(PARTS)) {
    const env = await openPage({ fixtures: process.env.BENCH_PAGE_DIR || false });
    try {
      const { page } = env;
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.evaluate(() => _booted);
      const before = load();
      const r = await PARTS[name](page);
      console.log(JSON.stringify({ where: 'chromium', part: name, ...r, loadavg: before }, null, 1));
    } finally {
      await env.close();
    }
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
