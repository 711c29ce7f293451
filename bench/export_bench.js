// Prints the figures of the Tasks view, the shared and print pages and the BibTeX import, in
// Chromium against tovalmere-test-host with 10,000 notes of 3 KB, each next to its floor
// measured in the same page. Asserts nothing.
//   (1) Tasks view of 1,000 notes with 5 task lines: drawing (open; "Show done") vs a plain loop
//       splitting every body, one pattern per line, laying out the same rows; a tick to the
//       repainted view
//   (2) shared and print page of a 1 MB note with 1,000 links vs md of the replaced text, and
//       marked.parse plus the sanitiser over the converted text
//   (3) BibTeX of 5,000 entries and an adversarial file of the same size: parse ms per MB; their
//       import until the explorer is drawn vs the same mkNote calls in a plain loop plus redraw()
//   node bench/export_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../tests/browser/harness');

const ms = (t) => t.toFixed(1) + ' ms';

function line(name, value, floorName, floor, goal) {
  const r = value / floor;
  const verdict = goal ? (r <= goal ? '  (goal ≤ ' + goal + '×: met)' : '  (goal ≤ ' + goal + '×: NOT met)') : '';
  console.log(name.padEnd(40) + ms(value).padStart(10) + '   ' + floorName.padEnd(44) + ms(floor).padStart(10) +
    '   ' + r.toFixed(2) + '×' + verdict);
}

function load() { return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '); }

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-export-bench-'));
  const vault = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"version":2}');
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    await page.evaluate(() => _booted);
    await page.evaluate(() => {
      // The figures are of the page's work, not of the disk; the model is still told of every
      // change, as save() does, or no view would know it has something to draw.
      save = function () { modelChanged(); };
      for (let i = 0; i < 10000; i++) {
        const n = mkNote('Bench ' + i, 'note');
        let body = '# Bench ' + i + '\n\n';
        // 3 open and 2 done: 3,000 open rows, 5,000 with "Show done".
        if (i % 10 === 0) for (let k = 0; k < 5; k++) body += (k >= 3 ? '- [x] ' : '- [ ] ') + 'task ' + k + ' of ' + i + '\n';
        while (body.length < 3000) body += 'Lorem ipsum dolor sit amet, consectetur adipiscing elit ' + i + '. ';
        n.body = body;
      }
      switchSbView('tasks');
    });
    console.log('10,000 notes of 3 KB; load ' + load());

    // (1) Tasks view.
    const tasks = await page.evaluate(() => {
      const box = document.getElementById('task-list');
      const done = document.getElementById('task-show-done');
      const time = (fn) => { const t = performance.now(); fn(); void box.offsetHeight; return performance.now() - t; };
      const floor = (showDone) => time(() => {
        box.textContent = '';
        const frag = document.createDocumentFragment();
        for (const id in notes) {
          const n = notes[id];
          const lines = n.body.split('\n');
          for (let i = 0; i < lines.length; i++) {
            const m = /^[-*] \[( |x)\] (.+)$/.exec(lines[i]);
            if (!m || (m[1] === 'x' && !showDone)) continue;
            const row = document.createElement('div');
            row.className = 'task-row';
            const c = document.createElement('input');
            c.type = 'checkbox';
            const t = document.createElement('span');
            t.textContent = m[2];
            const s = document.createElement('span');
            s.textContent = n.title;
            row.append(c, t, s);
            frag.appendChild(row);
          }
        }
        box.appendChild(frag);
      });
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const out = { open: [], openFloor: [], all: [], allFloor: [] };
      for (let r = 0; r < 5; r++) {
        done.checked = false;
        out.openFloor.push(floor(false));
        _taskRows = new Map();
        out.open.push(time(buildTaskList));
        done.checked = true;
        out.allFloor.push(floor(true));
        _taskRows = new Map();
        out.all.push(time(buildTaskList));
      }
      done.checked = false;
      _taskRows = new Map();
      buildTaskList();
      const rows = box.querySelectorAll('.task-row').length;
      const ticks = [];
      for (let r = 0; r < 5; r++) {
        const check = box.querySelectorAll('.task-row input')[r * 37];
        ticks.push(time(() => { check.checked = true; check.dispatchEvent(new Event('change')); }));
      }
      return { rows, open: median(out.open), openFloor: median(out.openFloor), all: median(out.all), allFloor: median(out.allFloor), tick: median(ticks) };
    });
    console.log('(1) Tasks view, ' + tasks.rows + ' open rows; load ' + load());
    line('    draw, open tasks (median of 5)', tasks.open, 'plain loop, same rows laid out', tasks.openFloor, 1.5);
    line('    draw, "Show done" (median of 5)', tasks.all, 'plain loop, same rows laid out', tasks.allFloor, 1.5);
    console.log('    a tick to the repainted view (median of 5): ' + ms(tasks.tick) + '  (goal ≤ 100 ms: ' + (tasks.tick <= 100 ? 'met' : 'NOT met') + ')');

    // (2) Shared and print page of a 1 MB note with 1,000 links.
    const pages = await page.evaluate(() => {
      // 1,000 sections of 1,000 characters, one link each.
      let body = '';
      for (let i = 0; i < 1000; i++) {
        let part = '## Part ' + i + '\n\nText with **bold** and `code`, see [[Bench ' + i + ']] and more words';
        while (part.length < 998) part += ' to fill the line with prose that reads like a note.';
        body += part.slice(0, 998) + '\n\n';
      }
      const n = mkNote('Big', 'note');
      n.body = body;
      const wasActive = active;
      active = n.id;  // md takes the images of the open note
      const links = (body.match(/\[\[/g) || []).length;
      // Each page and its floor taken in turn, 5 times, so a busy machine slows both alike.
      const medians = (f, g) => {
        const xs = [], ys = [];
        for (let r = 0; r < 5; r++) {
          let t = performance.now(); f(); xs.push(performance.now() - t);
          t = performance.now(); g(); ys.push(performance.now() - t);
        }
        const mid = (a) => a.sort((p, q) => p - q)[2];
        return [mid(xs), mid(ys)];
      };
      const idx = tidx();
      const opts = { theme: 'dark', includeLinked: true, includeImages: true };
      const [share, shareFloor] = medians(() => buildShareHtml(n, opts), () => md(_shareInlineLinks(body, idx), idx));
      const converted = body.replace(PRINT_IMG_RE, '');
      const [print, printFloor] = medians(() => buildPrintHtml(n), () => mdSanitizer().sanitize(marked.parse(converted), MD_PURIFY_CONFIG));
      // Gone again, or the next draw would load this note into the editor within the import's time.
      delete notes[n.id];
      active = wasActive;
      return { size: body.length, links, share, shareFloor, print, printFloor };
    });
    console.log('(2) a note of ' + (pages.size / 1e6).toFixed(2) + ' MB with ' + pages.links + ' links; load ' + load());
    line('    shared page (median of 5)', pages.share, 'md of the replaced text', pages.shareFloor, 1.25);
    line('    print page (median of 5)', pages.print, 'marked.parse + sanitiser', pages.printFloor, 1.25);

    // (3) BibTeX.
    const bib = await page.evaluate(() => {
      // Both the import and its floor start from the drawn explorer.
      switchSbView('notes');
      redraw();
      void document.getElementById('sb-list').offsetHeight;
      let text = '@string{j = "Journal of Benchmarks"}\n';
      for (let i = 0; i < 5000; i++) {
        text += '@article{key' + i + ',\n  author = {Author, A. and Writer, B. and Third, C.},\n  title = {A {Study} of things, number ' + i +
          '},\n  journal = j # " " # {Series},\n  year = ' + (1990 + i % 30) + ',\n  month = jan,\n  doi = {10.1000/bench.' + i +
          '},\n  abstract = "' + 'Words of the abstract go on here. '.repeat(11) + '"\n}\n\n';
      }
      let bad = '';
      while (bad.length < text.length) bad += '@@@@ @article{x, t = {{{{{{{{ @misc(y, t = "{{{{ ';
      bad = bad.slice(0, text.length);
      const mb = text.length / 1048576;
      const timeParse = (t) => { const xs = []; for (let r = 0; r < 3; r++) { const t0 = performance.now(); try { parseBibTeX(t); } catch (e) { /* refused */ } xs.push(performance.now() - t0); } return xs.sort((a, b) => a - b)[1]; };
      const parse = timeParse(text) / mb, adversarial = timeParse(bad) / mb;
      // Every adversarial prefix of the file, so the refusal cannot come early by luck.
      let worst = 0;
      for (const cut of [0.25, 0.5, 0.75, 1]) worst = Math.max(worst, timeParse(bad.slice(Math.floor(bad.length * (1 - cut))) + ' ') / mb);
      // The import until the explorer is drawn, against the same notes made in a plain loop.
      showConfirm = function () {};
      logActivity = function () {};
      const entries = parseBibTeX(text);
      // Each round starts from the same state: the imported notes gone, the explorer drawn.
      const reset = () => {
        for (const id in notes) if (notes[id].type === 'reference') delete notes[id];
        modelChanged();
        redraw();
        void document.getElementById('sb-list').offsetHeight;
      };
      const imports = [], floors = [];
      for (let r = 0; r < 3; r++) {
        let t0 = performance.now();
        importBibTeX(text);
        void document.getElementById('sb-list').offsetHeight;
        imports.push(performance.now() - t0);
        reset();
        t0 = performance.now();
        for (const e of entries) {
          const n = mkNote(e.fields.title + ' floor', 'reference');
          n.fields = [fld('Citation key', 'text', e.key), fld('Authors', 'text', e.fields.author), fld('Year', 'text', e.fields.year),
            fld('Journal / Publisher', 'text', e.fields.journal), fld('DOI', 'text', e.fields.doi), fld('Type', 'text', e.type)];
          n.tags = ['reference', e.type];
          n.body = '# ' + e.fields.title + '\n\n**Authors:** ' + e.fields.author + '\n**Year:** ' + e.fields.year + '\n**Source:** ' +
            e.fields.journal + '\n**DOI:** ' + e.fields.doi + '\n\n## Notes\n\n';
        }
        redraw();
        void document.getElementById('sb-list').offsetHeight;
        floors.push(performance.now() - t0);
        reset();
      }
      const imported = imports.sort((a, b) => a - b)[1], floor = floors.sort((a, b) => a - b)[1];
      return { mb, parse, adversarial: Math.max(adversarial, worst), imported, floor, entries: entries.length };
    });
    console.log('(3) BibTeX of ' + bib.entries + ' entries, ' + bib.mb.toFixed(2) + ' MB; load ' + load());
    console.log('    parse: ' + bib.parse.toFixed(1) + ' ms/MB; adversarial (worst of its suffixes): ' + bib.adversarial.toFixed(1) +
      ' ms/MB; ratio ' + (bib.adversarial / bib.parse).toFixed(2) + '×  (goal ≤ 3×: ' + (bib.adversarial / bib.parse <= 3 ? 'met' : 'NOT met') + ')');
    line('    import until the explorer is drawn (median of 3)', bib.imported, 'same mkNote calls in a loop + redraw()', bib.floor, 1.5);
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
