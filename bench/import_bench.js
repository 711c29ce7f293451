// Prints the figures of the Markdown folder import and of moving a vault, in Chromium against
// tovalmere-test-host, each next to its floor measured in the same run. Asserts nothing.
//   (1) chosen files to the done state        vs reading the same File objects' text in a loop
//   (2) the save pass writing the new notes   vs the same write_text calls in a plain loop
//   (3) choosing to every file on disk        vs cp -r of the folder (one bridge trip per note)
//   (4) set_vault_folder of the vault         vs cp -a of it
//   node bench/import_bench.js [notes]   (TOVALMERE_BUILD selects the build folder)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage } = require('../tests/browser/harness');

const COUNT = Number(process.argv[2] || 2000);
const FOLDERS = 20;

function sourceNote(i) {
  const head = '---\ntags: [t' + (i % 13) + ', bench]\nrating: ' + (i % 5) + '\nstatus: draft\n---\n';
  let body = '# Imported ' + i + '\n\nSee [[Imported ' + (i + 1) + ']] and #inline' + (i % 17) + '.\n\n';
  while (body.length < 3000) body += 'Lorem ipsum dolor sit amet, consectetur adipiscing elit ' + i + '. ';
  return head + body + '\n%% a comment %%\n';
}

const ms = (t) => t.toFixed(0) + ' ms';
const ratio = (a, b) => (a / b).toFixed(2) + '×';

function line(name, value, floorName, floor, goal) {
  const r = value / floor;
  const verdict = goal ? (r <= goal ? '  (goal ≤ ' + goal + '×: met)' : '  (goal ≤ ' + goal + '×: NOT met)') : '';
  console.log(name.padEnd(36) + ms(value).padStart(9) + '   ' + floorName.padEnd(32) + ms(floor).padStart(9) +
    '   ' + ratio(value, floor) + verdict);
  return r;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-import-bench-'));
  const src = path.join(root, 'Import source');
  const vault = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"version":2}');
  for (let i = 0; i < COUNT; i++) {
    const folder = path.join(src, 'Folder ' + (i % FOLDERS));
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'Imported ' + i + '.md'), sourceNote(i));
  }
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  try {
    const { page } = env;
    await page.evaluate(() => _booted);

    // Choose the folder; the import starts from the input's change event. The debounced save is
    // held back so that the pass can be timed on its own.
    await page.evaluate(() => {
      window.__realSave = save;
      save = function () {};
      openImport();
      document.getElementById('import-files').addEventListener('change', () => { window.__chosenAt = performance.now(); }, true);
    });
    const chosenAt = Date.now();
    await page.setInputFiles('#import-files', src);
    await page.waitForFunction(() => !document.getElementById('import-done').hidden, null, { timeout: 600000, polling: 20 });
    const importInPage = await page.evaluate(async () => { await _importRun; return performance.now() - window.__chosenAt; });
    const pass = await page.evaluate(async () => {
      save = window.__realSave;
      const t = performance.now();
      await flushPendingSave();
      return performance.now() - t;
    });
    const onDiskAt = Date.now();
    const written = execFileSync('sh', ['-c', 'find "$1" -name "*.md" | wc -l', 'sh', vault], { encoding: 'utf8' }).trim();

    // The floors, on the same File objects and the same bridge (written under names no listing
    // takes for notes).
    const floors = await page.evaluate(async () => {
      const files = Array.from(document.getElementById('import-files').files).filter((f) => f.name.endsWith('.md'));
      let t = performance.now();
      let chars = 0;
      for (const f of files) chars += (await f.text()).length;
      const read = performance.now() - t;
      const texts = Object.values(notes).map((n) => noteToMarkdown(n));
      t = performance.now();
      for (let i = 0; i < texts.length; i++) await _invoke('write_text', { relPath: 'floor/' + i + '.txt', contents: texts[i] });
      const writes = performance.now() - t;
      return { read, writes, chars, files: files.length };
    });
    fs.rmSync(path.join(vault, 'floor'), { recursive: true, force: true });
    const cpTarget = path.join(root, 'cp-r');
    let t = process.hrtime.bigint();
    execFileSync('cp', ['-r', src, cpTarget]);
    const cpR = Number(process.hrtime.bigint() - t) / 1e6;

    // Moving the vault that now holds the imported notes. The move ends with one syncfs, so the
    // dirty pages of the copies above are written back first (`sync`), or the move would pay
    // for them; five rounds each, alternating, and the medians compared.
    const moves = [], cps = [];
    for (let round = 0; round < 5; round++) {
      execFileSync('sync');
      const moved = path.join(root, 'moved vault ' + round);
      moves.push(await page.evaluate(async (p) => {
        const t0 = performance.now();
        await _invoke('set_vault_folder', { newPath: p });
        return performance.now() - t0;
      }, moved));
      execFileSync('sync');
      t = process.hrtime.bigint();
      execFileSync('cp', ['-a', vault, path.join(root, 'cp-a ' + round)]);
      cps.push(Number(process.hrtime.bigint() - t) / 1e6);
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const move = median(moves), cpA = median(cps);

    console.log('Import of ' + floors.files + ' notes (' + Math.round(floors.chars / floors.files) + ' characters each) in ' +
      FOLDERS + ' folders; ' + written + ' note files written');
    line('(1) chosen files -> done state', importInPage, 'read the File texts in a loop', floors.read, 3);
    line('(2) save pass of the new notes', pass, 'same write_text calls in a loop', floors.writes, 1.5);
    line('(3) choose -> every file on disk', onDiskAt - chosenAt, 'cp -r of the folder', cpR, null);
    line('(4) set_vault_folder (median of 5)', move, 'cp -a of the vault (median of 5)', cpA, 3);
    console.log('    rounds: set_vault_folder ' + moves.map(ms).join(', ') + '; cp -a ' + cps.map(ms).join(', '));
  } finally {
    await env.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
