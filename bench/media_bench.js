// Prints, in Chromium over a real vault served by tovalmere-test-host, medians of 5 rounds, each
// on a fresh page and alternating with its floor:
//  (a) a generated ~5 MB PNG taken in by handleImageFiles until its file is on disk, `file` set
//      and the thumbnail decoded, against readAsDataURL + write_text of that data URL + one
//      <img> decode(); with the longest main-thread task of the intake;
//  (b) opening a note with 50 file-backed 1200 x 800 JPEGs (each referenced once in the body)
//      until every thumbnail and editor image is decoded, against 50 concurrent read_text of
//      files holding the same data URLs + 100 <img> decoded (50 at 90 x 60, 50 at half the
//      column); with the time to the note's text;
//  (c) page 1 of a generated 100-page PDF by "Choose PDF": cold against script load +
//      readAsDataURL + decode + getDocument + render at 1.4; warm (library and worker loaded)
//      against the same on one shared worker; ▶ against render of page 2.
// Asserts nothing.   node bench/media_bench.js [a] [b] [c]   (the parts to run, default all;
// TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../tests/browser/harness');
const { note } = require('../tests/browser/vault_page');
const { makePdf } = require('../tests/support/pdf_gen');

const ROUNDS = 5;
const PARTS = process.argv.slice(2).length ? new Set(process.argv.slice(2)) : new Set(['a', 'b', 'c']);
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const ms = (x) => x.toFixed(1) + ' ms';

async function fresh(page) {
  await page.reload();
  await page.evaluate(() => _booted);
  await page.evaluate(() => {
    window.__longest = 0;
    try {
      new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longest = Math.max(window.__longest, e.duration); })
        .observe({ type: 'longtask', buffered: false });
    } catch (e) { /* no long-task timing */ }
    window.__noise = (w, h, type, q, seed) => new Promise((resolve) => {
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const g = c.getContext('2d'), d = g.createImageData(w, h);
      let s = seed || 12345;
      // Only the top byte of each step: the lower bytes of this generator repeat within a few
      // rows (period 2^16 for bits 8-15), which PNG's filters and deflate squeeze to 40 %.
      const next = () => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return s >>> 24; };
      for (let i = 0; i < d.data.length; i += 4) {
        d.data[i] = next(); d.data[i + 1] = next(); d.data[i + 2] = next(); d.data[i + 3] = 255;
      }
      g.putImageData(d, 0, 0);
      c.toBlob(resolve, type, q);
    });
    window.__decodeAll = (imgs) => Promise.all(imgs.map((i) => i.decode().catch(() => {})));
  });
}

async function main() {
  console.log('load at start: ' + load());
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-media-bench-'));
  const vault = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"Bench","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, 'Intake.md'), note('intake', { body: 'intake' }));
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  const { page } = env;
  await page.setViewportSize({ width: 1400, height: 900 });
  try {
    await page.evaluate(() => _booted);

    // (a) intake of a 5 MB PNG.
    if (PARTS.has('a')) {
      const a = { product: [], floor: [], longest: [] };
      let pngBytes = 0;
      for (let r = 0; r < ROUNDS; r++) {
        await fresh(page);
        const got = await page.evaluate(async () => {
          openNote('intake');
          notes.intake.images = [];
          const blob = await __noise(1300, 1300, 'image/png');
          const f = new File([blob], 'big.png', { type: 'image/png' });
          window.__longest = 0;
          const t0 = performance.now();
          await handleImageFiles([f]);
          const rec = notes.intake.images[0];
          const thumb = document.querySelector('#img-panel .img-thumb');
          await thumb.decode();
          const t = performance.now() - t0;
          await new Promise((res) => setTimeout(res, 50));
          return { t, file: rec.file, size: blob.size, longest: window.__longest };
        });
        if (!fs.existsSync(path.join(vault, got.file))) throw new Error('no attachment file');
        a.product.push(got.t); a.longest.push(got.longest); pngBytes = got.size;
        await fresh(page);
        a.floor.push(await page.evaluate(async () => {
          const blob = await __noise(1300, 1300, 'image/png');
          const t0 = performance.now();
          const url = await new Promise((res) => { const fr = new FileReader(); fr.onload = () => res(fr.result); fr.readAsDataURL(blob); });
          await window.__TOVALMERE__.core.invoke('write_text', { relPath: 'floor.txt', contents: url });
          const im = new Image(); im.src = url; await im.decode();
          return performance.now() - t0;
        }));
    }
    const ra = median(a.product) / median(a.floor);
    console.log('(a) ' + (pngBytes / 1e6).toFixed(2) + ' MB PNG intake ' + ms(median(a.product)) + ', floor ' + ms(median(a.floor)) +
      ', ratio ' + ra.toFixed(2) + ' (goal <= 1.5), longest main-thread task ' + ms(median(a.longest)) + '; load ' + load());

    }

    // (b) a note with 50 file-backed JPEGs.
    if (PARTS.has('b')) {
      await fresh(page);
      const made = await page.evaluate(async () => {
        const imgs = [], refs = [];
        let bytes = 0;
        // The JPEG quality that gives about 150 KB for this content.
        let q = 0.9;
        while (q > 0.02 && (await __noise(1200, 800, 'image/jpeg', q)).size > 160000) q *= 0.8;
        for (let i = 0; i < 50; i++) {
          const blob = await __noise(1200, 800, 'image/jpeg', q, 1000 + i);
          bytes += blob.size;
          const url = await new Promise((res) => { const fr = new FileReader(); fr.onload = () => res(fr.result); fr.readAsDataURL(blob); });
          const id = 'j' + i;
          const file = await window.__TOVALMERE__.core.invoke('write_attachment', { filename: id + '.jpg', base64Data: url });
          await window.__TOVALMERE__.core.invoke('write_text', { relPath: 'floor/' + id + '.txt', contents: url });
          imgs.push({ id, name: id + '.jpg', file, wrap: 'left', size: 50, alt: '' });
          refs.push('Paragraph ' + i + '\n![' + id + '](tv-img:' + id + ')');
        }
        return { imgs, body: refs.join('\n'), avg: bytes / 50 };
      });
      fs.writeFileSync(path.join(vault, 'Gallery.md'), note('gallery', { body: made.body, images: made.imgs }));
      const b = { product: [], floor: [], text: [] };
      for (let r = 0; r < ROUNDS; r++) {
        await fresh(page);
        await page.waitForFunction(() => notes.gallery && notes.gallery.images.length === 50);
        const got = await page.evaluate(async () => {
          const t0 = performance.now();
          openNote('gallery');
          const text = performance.now() - t0;
          const all = () => {
            const thumbs = [...document.querySelectorAll('#img-panel .img-thumb')].filter((i) => i.src.startsWith('data:'));
            const inEditor = [...TVE.display.querySelectorAll('img')].filter((i) => i.getAttribute('src') && i.src.startsWith('data:'));
            return thumbs.length === 50 && inEditor.length >= 50 ? thumbs.concat(inEditor) : null;
          };
          let imgs;
          while (!(imgs = all())) await new Promise((res) => setTimeout(res, 5));
          await __decodeAll(imgs);
          return { t: performance.now() - t0, text };
        });
        b.product.push(got.t); b.text.push(got.text);
        await fresh(page);
        b.floor.push(await page.evaluate(async () => {
          const col = document.getElementById('tve-display').getBoundingClientRect().width / 2;
          const t0 = performance.now();
          const urls = await Promise.all(Array.from({ length: 50 }, (_, i) =>
            window.__TOVALMERE__.core.invoke('read_text', { relPath: 'floor/j' + i + '.txt' })));
          const box = document.createElement('div');
          document.body.appendChild(box);
          const imgs = [];
          for (const u of urls) {
            const s = document.createElement('img'); s.src = u; s.style.cssText = 'width:90px;height:60px;object-fit:cover'; box.appendChild(s); imgs.push(s);
            const l = document.createElement('img'); l.src = u; l.style.width = col + 'px'; box.appendChild(l); imgs.push(l);
          }
          await __decodeAll(imgs);
          const t = performance.now() - t0;
          box.remove();
          return t;
        }));
    }
    const rb = median(b.product) / median(b.floor);
    console.log('(b) 50 JPEGs of ' + (made.avg / 1e3).toFixed(0) + ' KB: opening ' + ms(median(b.product)) + ', floor ' + ms(median(b.floor)) +
      ', ratio ' + rb.toFixed(2) + ' (goal <= 1.5), time to the note\'s text ' + ms(median(b.text)) + '; load ' + load());

    }

    // (c) a 100-page PDF.
    if (PARTS.has('c')) {
      const pdf = makePdf(100);
      const pdfB64 = pdf.toString('base64');
      const c = { cold: [], coldFloor: [], warm: [], warmFloor: [], next: [], nextFloor: [] };
      // Times "Choose PDF" from the input's change to page 1 drawn.
      const choose = async () => {
        await page.evaluate(() => {
          window.__drawn = new Promise((res) => {
            const inp = document.getElementById('pdf-file-inp');
            inp.addEventListener('change', () => {
              const t0 = performance.now();
              const info = document.getElementById('pdf-page-info');
              const mo = new MutationObserver(() => { if (/^Page 1 \//.test(info.textContent) && pdfDoc) { mo.disconnect(); res(performance.now() - t0); } });
              info.textContent = '';
              mo.observe(info, { childList: true, characterData: true, subtree: true });
            }, { once: true, capture: true });
          });
        });
        await page.setInputFiles('#pdf-file-inp', { name: 'hundred.pdf', mimeType: 'application/pdf', buffer: pdf });
        return page.evaluate(() => window.__drawn);
      };
      const floorPdf = (b64, warm) => page.evaluate(async ([b64, warm]) => {
        const bytes = Uint8Array.from(atob(b64), (x) => x.charCodeAt(0));
        const file = new File([bytes], 'hundred.pdf', { type: 'application/pdf' });
        const run = async (worker) => {
          const t0 = performance.now();
          if (typeof pdfjsLib === 'undefined') {
            await new Promise((res) => { const s = document.createElement('script'); s.src = 'vendor/pdfjs/pdf.min.js'; s.onload = res; document.head.appendChild(s); });
            pdfjsLib.GlobalWorkerOptions.workerSrc = new URL('vendor/pdfjs/pdf.worker.min.js', location.href).href;
          }
          const url = await new Promise((res) => { const fr = new FileReader(); fr.onload = () => res(fr.result); fr.readAsDataURL(file); });
          const bin = atob(url.slice(url.indexOf(',') + 1));
          const data = new Uint8Array(bin.length);
          for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
          const w = worker || (window.__floorWorker = window.__floorWorker || new pdfjsLib.PDFWorker());
          const doc = await pdfjsLib.getDocument({ data, worker: w, isEvalSupported: false }).promise;
          const pg = await doc.getPage(1);
          const vp = pg.getViewport({ scale: 1.4 });
          const cv = document.createElement('canvas'); cv.width = vp.width; cv.height = vp.height;
          await pg.render({ canvasContext: cv.getContext('2d'), viewport: vp }).promise;
          const t = performance.now() - t0;
          window.__floorDoc = doc;
          return t;
        };
        if (!warm) return run(null);
        await run(null);
        await window.__floorDoc.destroy();
        return run(null);
      }, [b64, warm]);
      for (let r = 0; r < ROUNDS; r++) {
        await fresh(page);
        await page.evaluate(() => { openNote('intake'); if (!_pdfAreaOpen) togglePDFArea(); });
        c.cold.push(await choose());
        c.warm.push(await choose());
        c.next.push(await page.evaluate(() => new Promise((res) => {
          const info = document.getElementById('pdf-page-info');
          const t0 = performance.now();
          const mo = new MutationObserver(() => { if (info.textContent === 'Page 2 / 100') { mo.disconnect(); res(performance.now() - t0); } });
          mo.observe(info, { childList: true, characterData: true, subtree: true });
          document.getElementById('pdf-next').click();
        })));
        await page.evaluate(() => { closePDF(); });
        await fresh(page);
        c.coldFloor.push(await floorPdf(pdfB64, false));
        await fresh(page);
        c.warmFloor.push(await floorPdf(pdfB64, true));
        c.nextFloor.push(await page.evaluate(async () => {
          const t0 = performance.now();
          const pg = await window.__floorDoc.getPage(2);
          const vp = pg.getViewport({ scale: 1.4 });
          const cv = document.createElement('canvas'); cv.width = vp.width; cv.height = vp.height;
          await pg.render({ canvasContext: cv.getContext('2d'), viewport: vp }).promise;
          return performance.now() - t0;
        }));
    }
    const line = (name, p, f, goal) => console.log('(c) ' + name + ' ' + ms(median(p)) + ', floor ' + ms(median(f)) + ', ratio ' +
      (median(p) / median(f)).toFixed(2) + ' (goal <= ' + goal + '); load ' + load());
    line('cold page 1 of 100 pages (' + (pdf.length / 1e3).toFixed(0) + ' KB)', c.cold, c.coldFloor, 1.3);
    line('warm page 1', c.warm, c.warmFloor, 1.5);
    line('▶ to page 2', c.next, c.nextFloor, 1.5);
    }
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
