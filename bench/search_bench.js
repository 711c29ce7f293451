// Prints, for 10,000 notes of about 3 KB in a real vault served by tovalmere-test-host to
// Chromium: (a) the floor, one plain indexOf pass of the query over every body; (b) search from
// query to drawn results (a term in 5 notes, in every note, a regex, Fields on, the first query
// after load) and the tag browser built and filtered; (c) the quick switcher and the palette,
// keystroke to next frame, median and p95, beside the switcher's floor (one lower-cased title
// pass and 12 rows drawn); (d) versions: keystroke to next frame and the next save pass's page
// main-thread time (CDP TaskDuration; the thread's CPU time beside it) in a 3 KB note with 20
// versions and a 1 MB note at the size bound, each against the same note without versions, the
// pass in a vault where 1,000 notes hold 20 versions against it without (each also with every file
// sent whole, the version lists' texts included), and one timer tick. Asserts nothing.
//   node bench/search_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage } = require('../tests/browser/harness');

const NOTES = 10000;

function writeVault(dir) {
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"Bench","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore'.split(' ');
  for (let i = 0; i < NOTES; i++) {
    const lines = [];
    let len = 0, k = i;
    while (len < 3000) {
      let line = '';
      for (let w = 0; w < 12; w++) { k = (k * 1103515245 + 12345) % 2147483648; line += words[k % words.length] + ' '; }
      if (lines.length === 3 && i % 2000 === 0) line += 'rarefind ';
      if (lines.length === 5) line += '#tag' + (i % 40) + ' everynote ';
      lines.push(line.trim());
      len += line.length;
    }
    const body = lines.join('\n');
    const fields = JSON.stringify([{ label: 'Place', kind: 'text', value: 'Place ' + (i % 97) }]);
    const text = '---\nid: b' + i + '\ntype: note\ntags: ["t' + (i % 50) + '"]\nstatus: ""\nwordTarget: 0\n' +
      'created: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\ntovalmere: |\n  {"tplId":null,"fields":' + fields +
      ',"images":[],"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n---\n' + body;
    fs.writeFileSync(path.join(dir, 'Note ' + i + ' ' + words[i % words.length] + '.md'), text);
  }
}

const stats = (a) => {
  const s = a.slice().sort((x, y) => x - y);
  return { median: +s[s.length >> 1].toFixed(2), p95: +s[Math.min(s.length - 1, Math.floor(s.length * 0.95))].toFixed(2) };
};

async function main() {
  console.log('load: ' + execFileSync('uptime', { encoding: 'utf8' }).trim());
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-search-bench-'));
  const vault = path.join(root, 'vault');
  const config = path.join(root, 'config');
  writeVault(vault);
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    await page.evaluate(() => _booted);
    await page.waitForFunction((n) => Object.keys(notes).length >= n, NOTES, { timeout: 300000 });
    await page.evaluate(() => {
      window.__frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      window.__median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    });

    // (b) first: the first query after load.
    const first = await page.evaluate(async () => {
      switchSbView('search');
      const inp = document.getElementById('search-panel-inp');
      inp.value = 'rarefind';
      const t0 = performance.now();
      await runSearchPanel();
      await __frame();
      return performance.now() - t0;
    });

    const a = await page.evaluate(() => {
      const ids = Object.keys(notes), times = [];
      let hits = 0;
      for (let r = 0; r < 15; r++) {
        const t0 = performance.now();
        for (let i = 0; i < ids.length; i++) if (notes[ids[i]].body.indexOf('rarefind') >= 0) hits++;
        times.push(performance.now() - t0);
      }
      return { ms: __median(times), hits: hits / 15 };
    });
    console.log('(a) floor, one indexOf pass over ' + NOTES + ' bodies: ' + a.ms.toFixed(2) + ' ms (' + a.hits + ' hits)');

    const b = await page.evaluate(async () => {
      const set = (id, on) => { document.getElementById(id).checked = on; };
      async function timed(q, opts, runs) {
        Object.entries(opts).forEach(([k, v]) => set(k, v));
        const times = [];
        for (let r = 0; r < runs; r++) {
          document.getElementById('search-panel-inp').value = q;
          const t0 = performance.now();
          await runSearchPanel();
          await __frame();
          times.push(performance.now() - t0);
        }
        return { ms: __median(times), rows: document.querySelectorAll('.sr-item').length };
      }
      const off = { 'sp-regex': false, 'sp-fields': false };
      const out = {};
      out.five = await timed('rarefind', off, 11);
      out.every = await timed('everynote', off, 5);
      out.regex = await timed('rare.ind', { 'sp-regex': true, 'sp-fields': false }, 5);
      out.fields = await timed('rarefind', { 'sp-regex': false, 'sp-fields': true }, 11);
      set('sp-fields', false);
      const tb = [];
      for (let r = 0; r < 5; r++) {
        const t0 = performance.now();
        switchSbView('tags');
        await __frame();
        tb.push(performance.now() - t0);
      }
      const tf = [];
      for (let r = 0; r < 5; r++) {
        document.getElementById('tag-browser-filter').value = 'tag1';
        const t0 = performance.now();
        buildTagBrowser();
        await __frame();
        tf.push(performance.now() - t0);
      }
      document.getElementById('tag-browser-filter').value = '';
      out.tagsBuilt = __median(tb);
      out.tagsFiltered = __median(tf);
      return out;
    });
    console.log('(b) search, query to drawn results:');
    console.log('    a term in 5 notes: ' + b.five.ms.toFixed(2) + ' ms (' + b.five.rows + ' rows), ' + (b.five.ms / a.ms).toFixed(2) + 'x the floor (goal <= 3x)');
    console.log('    a term in every note: ' + b.every.ms.toFixed(2) + ' ms (' + b.every.rows + ' rows drawn)');
    console.log('    a regex (worker, notes loaded once): ' + b.regex.ms.toFixed(2) + ' ms (' + b.regex.rows + ' rows)');
    console.log('    Fields on: ' + b.fields.ms.toFixed(2) + ' ms');
    console.log('    the first query after load: ' + first.toFixed(2) + ' ms');
    console.log('    tag browser built: ' + b.tagsBuilt.toFixed(2) + ' ms, filtered: ' + b.tagsFiltered.toFixed(2) + ' ms');

    // (c) keystroke to next frame, through real key presses.
    async function keystrokes(openFn, inpId, text, rounds) {
      const times = [];
      for (let r = 0; r < rounds; r++) {
        await page.evaluate(openFn);
        await page.waitForFunction((id) => document.activeElement && document.activeElement.id === id, inpId);
        await page.evaluate((id) => {
          window.__keyTimes = [];
          const inp = document.getElementById(id);
          inp.onkeydown = () => {
            const t0 = performance.now();
            requestAnimationFrame(() => setTimeout(() => { void document.body.offsetHeight; __keyTimes.push(performance.now() - t0); }, 0));
          };
        }, inpId);
        for (const ch of text) { await page.keyboard.type(ch); await page.evaluate(() => __frame()); }
        times.push(...await page.evaluate(() => __keyTimes));
        await page.keyboard.press('Escape');
      }
      return stats(times);
    }
    const qs = await keystrokes(() => openQS(), 'qs-inp', 'note 1', 6);
    const cp = await keystrokes(() => openCP(), 'cp-inp', 'open', 8);
    const floor = await page.evaluate(async () => {
      const list = Object.keys(notes).map((id) => notes[id]), times = [];
      const box = document.getElementById('qs-results');
      for (let r = 0; r < 15; r++) {
        const t0 = performance.now();
        const hits = [];
        for (let i = 0; i < list.length; i++) if (list[i].title.toLowerCase().indexOf('a') >= 0 && hits.length < 12) hits.push(list[i]);
        box.textContent = '';
        hits.forEach((n) => box.appendChild(el('div', 'qs-item', n.title)));
        await __frame();
        times.push(performance.now() - t0);
      }
      return __median(times);
    });
    console.log('(c) keystroke to next frame: switcher median ' + qs.median + ' ms, p95 ' + qs.p95 + ' ms; palette median ' + cp.median +
      ' ms, p95 ' + cp.p95 + ' ms; switcher floor ' + floor.toFixed(2) + ' ms (goal <= 16 ms while the floor < 8 ms, else <= 2x floor)');

    // (d) versions.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    // TaskDuration is wall time of the main thread's tasks, which a loaded machine stretches;
    // ThreadTime is the CPU time that thread spent, printed beside it.
    const metrics = async () => {
      const m = (await cdp.send('Performance.getMetrics')).metrics;
      const get = (name) => m.find((x) => x.name === name).value;
      return { task: get('TaskDuration'), cpu: get('ThreadTime') };
    };
    await page.evaluate(() => flushPendingSave());
    async function editAndPass(id) {
      await page.evaluate((id) => { if (active !== id) openNote(id); TVE.sink.focus(); }, id);
      await page.evaluate(() => flushPendingSave());
      await page.evaluate(() => {
        window.__keyTimes = [];
        TVE.sink.onkeydown = () => { const t0 = performance.now(); requestAnimationFrame(() => setTimeout(() => __keyTimes.push(performance.now() - t0), 0)); };
      });
      const keys = [];
      const passes = [], cpus = [];
      for (let r = 0; r < 7; r++) {
        await page.keyboard.type('x');
        await page.evaluate(() => __frame());
        const t0 = await metrics();
        await page.evaluate(() => flushPendingSave());
        const t1 = await metrics();
        passes.push((t1.task - t0.task) * 1000);
        cpus.push((t1.cpu - t0.cpu) * 1000);
      }
      keys.push(...await page.evaluate(() => __keyTimes));
      return { key: stats(keys).median, pass: stats(passes).median, cpu: stats(cpus).median };
    }
    const make = await page.evaluate(() => {
      const body3k = notes.b1.body;
      const mb = 'm'.repeat(999) + '\n';
      const big = mb.repeat(1000);
      const mk = (title, body, versions) => {
        const n = mkNote(title, 'note');
        n.body = body;
        n.versions = versions;
        return n.id;
      };
      const v20 = [];
      for (let i = 0; i < 20; i++) v20.push({ id: 'v' + i, body: body3k + i, title: 'With', ts: i, words: 500, label: 'auto' });
      const vBig = [0, 1].map((i) => ({ id: 'w' + i, body: big.slice(0, -2) + i, title: 'Big', ts: i, words: 1000, label: 'auto' }));
      return { small: mk('Small none', body3k, []), small20: mk('Small with', body3k, v20), big: mk('Big none', big, []), bigV: mk('Big with', big, vBig) };
    });
    const r3 = await editAndPass(make.small), r3v = await editAndPass(make.small20);
    const r1 = await editAndPass(make.big), r1v = await editAndPass(make.bigV);
    // The same passes with every note file sent whole (version lists included), as before the
    // core kept long lists' texts: what the pieces save, in the same run.
    const whole = async (id) => {
      await page.evaluate(() => { window.__piecedMin = PIECED_VERSIONS_MIN_CHARS; PIECED_VERSIONS_MIN_CHARS = Infinity; });
      try { return await editAndPass(id); } finally { await page.evaluate(() => { PIECED_VERSIONS_MIN_CHARS = window.__piecedMin; }); }
    };
    const r1w = await whole(make.bigV);
    console.log('(d) 3 KB note: keystroke ' + r3.key.toFixed(2) + ' ms / ' + r3v.key.toFixed(2) + ' ms with 20 versions (' + (r3v.key / r3.key).toFixed(2) +
      'x, goal <= 1.1x); save pass ' + r3.pass.toFixed(2) + ' ms / ' + r3v.pass.toFixed(2) + ' ms (' + (r3v.pass / r3.pass).toFixed(2) + 'x, goal <= 1.25x)');
    console.log('    1 MB note: keystroke ' + r1.key.toFixed(2) + ' ms / ' + r1v.key.toFixed(2) + ' ms at the size bound (' + (r1v.key / r1.key).toFixed(2) +
      'x); save pass ' + r1.pass.toFixed(2) + ' ms / ' + r1v.pass.toFixed(2) + ' ms (' + (r1v.pass / r1.pass).toFixed(2) + 'x)');
    const cpuLine = (a, b) => a.cpu.toFixed(2) + ' ms / ' + b.cpu.toFixed(2) + ' ms (' + (b.cpu / a.cpu).toFixed(2) + 'x)';
    console.log('    save pass, main-thread CPU time: 3 KB ' + cpuLine(r3, r3v) + '; 1 MB ' + cpuLine(r1, r1v));
    console.log('    1 MB note at the size bound, its file sent whole: save pass ' + r1w.pass.toFixed(2) + ' ms (' + (r1w.pass / r1.pass).toFixed(2) +
      'x the note without versions), CPU ' + cpuLine(r1, r1w));

    const plain = await editAndPass('b5');
    await page.evaluate(() => {
      const ids = Object.keys(notes).filter((id) => /^b\d+$/.test(id)).slice(0, 1000);
      ids.forEach((id) => {
        const n = notes[id];
        const vs = [];
        for (let i = 0; i < 20; i++) vs.push({ id: id + 'v' + i, body: n.body + ' ' + i, title: n.title, ts: i, words: wc(n.body), label: 'auto' });
        n.versions = vs;
      });
      save();
    });
    await page.evaluate(() => flushPendingSave());
    // The watcher reports those 1,000 writes back and the page checks each one; that is not the
    // pass measured here: wait until the page has sent no command for a second.
    await page.evaluate(async () => {
      const real = _invoke;
      let last = performance.now();
      window._invoke = (name, args) => { last = performance.now(); return real(name, args); };
      try { while (performance.now() - last < 1000) await new Promise((r) => setTimeout(r, 200)); } finally { window._invoke = real; }
    });
    const withV = await editAndPass('b5');
    const withVWhole = await whole('b5');
    console.log('    vault pass, 1,000 notes with 20 versions: ' + withV.pass.toFixed(2) + ' ms against ' + plain.pass.toFixed(2) +
      ' ms without (' + (withV.pass / plain.pass).toFixed(2) + 'x, goal <= 1.5x); main-thread CPU ' + cpuLine(plain, withV));
    console.log('    the same, its files sent whole: ' + withVWhole.pass.toFixed(2) + ' ms (' + (withVWhole.pass / plain.pass).toFixed(2) +
      'x); main-thread CPU ' + cpuLine(plain, withVWhole));
    const tick = await page.evaluate(() => {
      openNote('b5');
      const times = [];
      for (let i = 0; i < 9; i++) {
        notes.b5.body += ' t' + i;
        const t0 = performance.now();
        versionTick();
        times.push(performance.now() - t0);
      }
      return __median(times);
    });
    console.log('    one timer tick (a snapshot taken): ' + tick.toFixed(3) + ' ms');
    console.log('load: ' + execFileSync('uptime', { encoding: 'utf8' }).trim());
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
