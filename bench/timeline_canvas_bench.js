// Prints, in Chromium through tovalmere-test-host on the real page, medians of 5 rounds
// interleaved with their floors (the same DOM work by the plainest means):
//   (a) openTimeline over 10,000 notes of about 3 KB with a 'Year' field, until laid out,
//       against the same rows built with createElement/textContent in one fragment;
//   (b) openCanvas on a stored board of 1,000 cards (800 note, 200 text) and 1,000 arrows,
//       against the same elements built that way;
//   (c) a card dragged by 60 moves, one per frame: mean frame, against a loop that per frame
//       sets the card's left and top, rewrites its arrows and writes the board to storage;
//   (d) a pan by 60 moves against a loop rewriting every card and arrow per frame.
// The canvas floors draw into the open overlay, as the canvas does (a closed one lays out and
// paints nothing).
// Goals: each at most 1.5 × its floor. Asserts nothing.
//   node bench/timeline_canvas_bench.js   (TOVALMERE_BUILD selects the build folder; BENCH_PAGE_DIR, a
//   copy of page/ to serve in front of the build's own, measures another version)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../tests/browser/harness');

const NOTES = 10000;

function writeVault(dir) {
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"Bench","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  const para = 'The harbour of Tovalmere keeps its old charts in the tower, and every captain signs the ledger. ';
  const body = para.repeat(31);   // about 3 KB
  for (let i = 0; i < NOTES; i++) {
    const fields = [{ label: 'Year', kind: 'text', value: 'Year ' + (1000 + ((i * 7919) % 9000)) }];
    const block = JSON.stringify({ tplId: null, fields, images: [], audios: [], rels: [], comments: [], pdfData: null, versions: [] });
    fs.writeFileSync(path.join(dir, 'Note ' + i + '.md'), '---\nid: n' + i + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\n' +
      'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  ' + block + '\n---\n' + body + i + '\n');
  }
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-tlcv-bench-'));
  const vault = path.join(root, 'vault');
  const config = path.join(root, 'config');
  writeVault(vault);
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const env = await openPage({ fixtures: process.env.BENCH_PAGE_DIR || false, env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.evaluate(() => _booted);
    await page.waitForFunction((n) => Object.keys(notes).length === n, NOTES, { timeout: 300000 });
    const load = require('node:os').loadavg().map((l) => l.toFixed(1)).join(' ');

    const timeline = await page.evaluate(() => {
      const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
      const area = document.getElementById('tl-canvas');
      // The rows' texts, computed beforehand.
      const rows = timelineItems('', '').map((it, i) => ({
        id: it.note.id, date: it.dateStr, title: it.note.title || 'Untitled', excerpt: it.note.body ? tlExcerpt(it.note.body) : null,
        color: TYPES.note.color, side: i % 2 === 0 ? 'tl-left' : 'tl-right',
      }));
      function floor() {
        const frag = document.createDocumentFragment();
        const spine = document.createElement('div'); spine.className = 'tl-spine'; frag.appendChild(spine);
        for (const r of rows) {
          const row = document.createElement('div'); row.className = 'tl-item ' + r.side;
          const card = document.createElement('div'); card.className = 'tl-item-card'; card.setAttribute('data-id', r.id);
          const d = document.createElement('div'); d.className = 'tl-item-date'; d.textContent = r.date; card.appendChild(d);
          const t = document.createElement('div'); t.className = 'tl-item-title'; t.textContent = r.title; card.appendChild(t);
          if (r.excerpt != null) { const e = document.createElement('div'); e.className = 'tl-item-excerpt'; e.textContent = r.excerpt; card.appendChild(e); }
          const node = document.createElement('div'); node.className = 'tl-node'; node.style.background = r.color;
          row.appendChild(card); row.appendChild(node); frag.appendChild(row);
        }
        area.textContent = '';
        area.appendChild(frag);
      }
      const ours = [], floors = [];
      for (let round = 0; round < 5; round++) {
        closeTimeline(); area.textContent = ''; void document.body.offsetHeight;
        let t0 = performance.now();
        openTimeline(); void area.offsetHeight;
        ours.push(performance.now() - t0);
        area.textContent = ''; void document.body.offsetHeight;
        t0 = performance.now();
        floor(); void area.offsetHeight;
        floors.push(performance.now() - t0);
      }
      closeTimeline();
      return { rows: rows.length, elements: area.getElementsByTagName('*').length, ours: median(ours), floor: median(floors) };
    });

    const canvas = await page.evaluate(async () => {
      const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
      const ids = Object.keys(notes);
      const cards = [];
      for (let i = 0; i < 1000; i++) {
        const x = (i % 40) * 240, y = Math.floor(i / 40) * 170;
        cards.push(i < 800 ? { id: 'c' + i, type: 'note', noteId: ids[i], x, y, w: 220 } : { id: 'c' + i, type: 'text', text: 'Idea ' + i, x, y });
      }
      const connections = [];
      for (let i = 0; i < 1000; i++) connections.push({ id: 'k' + i, from: 'c' + i, to: 'c' + ((i * 37 + 11) % 1000) });
      active = null;
      localStorage.setItem('tv_canvas_global', JSON.stringify({ cards, connections }));
      const stage = document.getElementById('canvas-stage');
      const ov = document.getElementById('canvas-ov');
      const NS = 'http://www.w3.org/2000/svg';
      const anchor = (c) => [c.x + cvPan.x + 90, c.y + cvPan.y + 40];
      const dOf = (a, b) => { const p = anchor(a), q = anchor(b), mx = (p[0] + q[0]) / 2; return 'M ' + p[0] + ' ' + p[1] + ' C ' + mx + ' ' + p[1] + ' ' + mx + ' ' + q[1] + ' ' + q[0] + ' ' + q[1]; };
      const byId = {}; cards.forEach((c) => { byId[c.id] = c; });
      const excerpts = cards.map((c) => (c.type === 'note' ? cvCardExcerpt(notes[c.noteId].body) : null));
      let floorEls = null;
      function floorBuild() {
        const layer = document.createElement('div'); layer.className = 'canvas-zoom-layer'; layer.style.transform = 'scale(1)';
        const svg = document.createElementNS(NS, 'svg'); svg.setAttribute('class', 'cv-links');
        const paths = [];
        for (const k of connections) {
          const p = document.createElementNS(NS, 'path'); p.setAttribute('class', 'cv-conn'); p.setAttribute('d', dOf(byId[k.from], byId[k.to]));
          p.setAttribute('stroke', '#A0722A'); p.setAttribute('stroke-width', '2'); p.setAttribute('fill', 'none');
          svg.appendChild(p); paths.push(p);
        }
        layer.appendChild(svg);
        const els = {};
        cards.forEach((c, i) => {
          const card = document.createElement('div');
          card.className = c.type === 'note' ? 'cv-card' : 'cv-text-card';
          card.style.left = c.x + 'px'; card.style.top = c.y + 'px';
          if (c.type === 'note') {
            card.style.width = '220px';
            const head = document.createElement('div'); head.className = 'cv-card-head';
            const dot = document.createElement('span'); dot.className = 'cv-card-dot'; head.appendChild(dot);
            const t = document.createElement('span'); t.className = 'cv-card-title'; t.textContent = notes[c.noteId].title; head.appendChild(t);
            const del = document.createElement('button'); del.className = 'cv-card-del'; del.textContent = '×'; head.appendChild(del);
            card.appendChild(head);
            const body = document.createElement('div'); body.className = 'cv-card-body'; body.textContent = excerpts[i]; card.appendChild(body);
            const open = document.createElement('button'); open.className = 'cv-card-open'; open.textContent = 'Open note →'; card.appendChild(open);
          } else {
            const h = document.createElement('div'); h.className = 'cv-text-handle';
            const g = document.createElement('span'); g.className = 'cv-text-grip'; g.textContent = '⠿⠿'; h.appendChild(g);
            const del = document.createElement('button'); del.className = 'cv-card-del'; del.textContent = '×'; h.appendChild(del);
            card.appendChild(h);
            const ta = document.createElement('textarea'); ta.className = 'cv-text-input'; ta.value = c.text; card.appendChild(ta);
          }
          els[c.id] = card;
          layer.appendChild(card);
        });
        stage.textContent = '';
        stage.appendChild(layer);
        floorEls = { els, paths };
      }
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // Mean frame over 60 frames, each running step(i) first.
      async function frames(step) {
        await frame();
        const t0 = performance.now();
        for (let i = 1; i <= 60; i++) { step(i); await frame(); }
        return (performance.now() - t0) / 60;
      }
      const open = [], openFloor = [], drag = [], dragFloor = [], pan = [], panFloor = [];
      const move = (type, x, y) => stage.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));
      for (let round = 0; round < 5; round++) {
        closeCanvas(); cvPan = { x: 0, y: 0 }; cvZoom = 1;
        localStorage.setItem('tv_canvas_global', JSON.stringify({ cards, connections }));
        stage.textContent = ''; void document.body.offsetHeight;
        let t0 = performance.now();
        openCanvas(); void stage.offsetHeight; void stage.lastChild.lastChild.offsetTop;
        open.push(performance.now() - t0);

        // (c) drag card c5 from its head.
        const el = stage.querySelector('.cv-card[data-id="c5"] .cv-card-body');
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 0 }));
        drag.push(await frames((i) => move('mousemove', r.left + 5 + i * 3, r.top + 5 + i * 2)));
        move('mouseup', r.left + 185, r.top + 125);
        // (d) pan from an empty spot of the stage.
        stage.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: 5, clientY: 5, button: 0 }));
        pan.push(await frames((i) => move('mousemove', 5 + i * 2, 5 + i)));
        move('mouseup', 125, 65);
        closeCanvas();

        // The floors draw into the open overlay too: in the closed one nothing is laid out or painted.
        ov.classList.add('open');
        stage.textContent = ''; void document.body.offsetHeight;
        cvPan = { x: 0, y: 0 };
        t0 = performance.now();
        floorBuild(); void stage.offsetHeight; void stage.lastChild.lastChild.offsetTop;
        openFloor.push(performance.now() - t0);
        const card = byId.c5;
        const mine = connections.map((k, i) => [k, floorEls.paths[i]]).filter(([k]) => k.from === 'c5' || k.to === 'c5');
        const x0 = card.x, y0 = card.y;
        dragFloor.push(await frames((i) => {
          card.x = x0 + i * 3; card.y = y0 + i * 2;
          floorEls.els.c5.style.left = card.x + 'px'; floorEls.els.c5.style.top = card.y + 'px';
          for (const [k, p] of mine) p.setAttribute('d', dOf(byId[k.from], byId[k.to]));
          localStorage.setItem('tv_canvas_global', JSON.stringify({ cards, connections }));
        }));
        card.x = x0; card.y = y0;
        panFloor.push(await frames((i) => {
          cvPan = { x: i * 2, y: i };
          for (const c of cards) { const e = floorEls.els[c.id]; e.style.left = (c.x + cvPan.x) + 'px'; e.style.top = (c.y + cvPan.y) + 'px'; }
          connections.forEach((k, j) => floorEls.paths[j].setAttribute('d', dOf(byId[k.from], byId[k.to])));
        }));
        cvPan = { x: 0, y: 0 };
        ov.classList.remove('open');
      }
      stage.textContent = '';
      return { open: median(open), openFloor: median(openFloor), drag: median(drag), dragFloor: median(dragFloor),
        pan: median(pan), panFloor: median(panFloor) };
    });

    const line = (name, ours, floor) => console.log(name.padEnd(44) + ours.toFixed(1).padStart(8) + ' ms  floor ' +
      floor.toFixed(1).padStart(8) + ' ms  ratio ' + (ours / floor).toFixed(2) + '  (goal ≤ 1.5)');
    console.log('timeline and canvas, Chromium, medians of 5; load average ' + load + ' on ' + os.cpus().length + ' cores');
    line('(a) openTimeline, ' + timeline.rows + ' rows (' + timeline.elements + ' elements)', timeline.ours, timeline.floor);
    line('(b) openCanvas, 1,000 cards and 1,000 arrows', canvas.open, canvas.openFloor);
    line('(c) drag by 60 moves, mean frame', canvas.drag, canvas.dragFloor);
    line('(d) pan by 60 moves, mean frame', canvas.pan, canvas.panFloor);
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
