// The test host killed at random moments while the real page creates, retitles and moves notes,
// then booted again on the same vault: every note stays in exactly one whole file, and the page
// shows its newest text. TOVALMERE_CRASH_SEED and TOVALMERE_CRASH_ROUNDS repeat or lengthen a run.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startHost, CHROMIUM, CHROMIUM_FLAGS } = require('./harness');

const SEED = Number(process.env.TOVALMERE_CRASH_SEED || 20261216);
const ROUNDS = Number(process.env.TOVALMERE_CRASH_ROUNDS || 12);

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function walk(dir, sub = '', out = []) {
  for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
    const rel = sub ? sub + '/' + e.name : e.name;
    if (e.isDirectory()) { if (e.name !== '.tovalmere') walk(dir, rel, out); } else if (e.name.endsWith('.md')) out.push(rel);
  }
  return out;
}

// id, updated time and body of a note file; null when the file is not a whole note.
function readNoteFile(text) {
  const m = /^---\nid: (\S+)\n[\s\S]*?\nupdated: (\S+)\n[\s\S]*?\n---\n([\s\S]*)$/.exec(text);
  if (!m) return null;
  const body = m[3].startsWith('\n') ? m[3].slice(1) : m[3];
  if (!body.endsWith('END')) return null;
  return { id: m[1], updated: Date.parse(m[2]), body };
}

// Every note file of the vault by id: [{path, updated, body}], and the files that are not whole notes.
function scan(dir) {
  const byId = new Map();
  const torn = [];
  for (const rel of walk(dir)) {
    const n = readNoteFile(fs.readFileSync(path.join(dir, rel), 'utf8'));
    if (!n) { torn.push(rel); continue; }
    if (!byId.has(n.id)) byId.set(n.id, []);
    byId.get(n.id).push({ path: rel, updated: n.updated, body: n.body });
  }
  return { byId, torn };
}

// Runs in the page: a stream of creations, retitles and moves with saves between them. Pass
// start and end times go to window.__passes so the test can tell whether a kill fell inside one.
function work({ seed, round }) {
  let a = seed >>> 0;
  const rand = () => { a = (a * 1664525 + 1013904223) >>> 0; return a / 4294967296; };
  const filler = 'lorem ipsum dolor sit amet '.repeat(100);
  window.__passes = [];
  const realPass = window._savePass;
  window._savePass = async function () {
    const entry = { start: Date.now(), end: null };
    window.__passes.push(entry);
    try { return await realPass(); } finally { entry.end = Date.now(); }
  };
  let step = 0;
  const text = (n) => n.id + ' round ' + round + ' step ' + (step++) + '\n' + filler + '\nEND';
  return (async () => {
    for (let i = 0; i < 20; i++) {
      const n = mkNote('R' + round + ' note ' + i, 'note', null, rand() < 0.3 ? 'F' + Math.floor(rand() * 3) : '');
      n.body = text(n);
      save();
      if (rand() < 0.3) await flushPendingSave();
      const ids = Object.keys(notes);
      for (let k = 0; k < 2 && ids.length; k++) {
        const other = notes[ids[Math.floor(rand() * ids.length)]];
        if (rand() < 0.5) other.title = 'R' + round + ' retitled ' + i + '-' + k + ' ' + other.id.slice(0, 4);
        else other.folder = rand() < 0.25 ? '' : 'F' + Math.floor(rand() * 3);
        other.body = text(other);
        other.updatedAt = Date.now() + step; // strictly newer than any earlier text of it
        save();
      }
      await flushPendingSave();
    }
    return 'finished';
  })();
}

test('a kill at any moment leaves each note in one whole file, and boot shows its newest text', async (t) => {
  const { chromium } = require('playwright-core');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-crash-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  t.after(async () => { await browser.close().catch(() => {}); fs.rmSync(root, { recursive: true, force: true }); });
  const rand = rng(SEED);
  let onDisk = new Set();  // ids with a file on disk when the host was last killed
  let insidePass = 0;
  let finishedBeforeKill = 0;

  for (let round = 0; round <= ROUNDS; round++) {
    const host = await startHost({ env: { XDG_CONFIG_HOME: config } });
    const page = await browser.newPage();
    try {
      await page.goto(host.address);
      await page.evaluate(() => _booted);
      // Boot may write the files it found without an id; let that pass end first.
      await page.evaluate(() => flushPendingSave());

      const { byId, torn } = scan(dir);
      const where = `round ${round} (seed ${SEED})`;
      assert.deepEqual(torn, [], `${where}: files that are not whole notes`);
      const doubled = [...byId].filter(([, files]) => files.length > 1).map(([id, files]) => id + ': ' + files.map((f) => f.path).join(', '));
      assert.deepEqual(doubled, [], `${where}: ids in two files`);
      const held = await page.evaluate(() => {
        const out = {};
        for (const c of [notes, trashedNotes]) for (const id of Object.keys(c)) out[id] = c[id].body;
        return out;
      });
      for (const id of onDisk) assert.ok(id in held, `${where}: note ${id} had a file before the kill and is gone`);
      for (const [id, files] of byId) {
        const newest = files.reduce((a, b) => (b.updated > a.updated ? b : a));
        assert.equal(held[id], newest.body, `${where}: note ${id} does not show its newest text`);
      }
      if (round === ROUNDS) break;

      const killAfter = 50 + Math.floor(rand() * 1500);
      const running = page.evaluate(work, { seed: Math.floor(rand() * 2 ** 32), round }).catch((e) => String(e));
      const outcome = await Promise.race([running, new Promise((r) => setTimeout(() => r('killed'), killAfter))]);
      const killAt = Date.now();
      host.child.kill('SIGKILL');
      await host.stop();
      if (outcome === 'finished') finishedBeforeKill++;
      const passes = await page.evaluate(() => window.__passes || []);
      if (passes.some((p) => p.start <= killAt && (p.end === null || p.end >= killAt))) insidePass++;
      onDisk = new Set(scan(dir).byId.keys());
    } finally {
      await page.close().catch(() => {});
      await host.stop();
    }
  }
  console.log(`crash test: ${ROUNDS} kills, ${insidePass} inside a save pass, ${finishedBeforeKill} after the work had ended; seed ${SEED}`);
  assert.ok(insidePass > 0, 'no kill fell inside a save pass');
});
