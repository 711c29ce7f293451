// The real page over a real temporary vault, through the test host in Chromium: a vault
// folder made current through the registry of a fresh configuration folder.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH } = require('../page/note_fixtures.js');

function walk(dir, sub = '', out = []) {
  if (!fs.existsSync(path.join(dir, sub))) return out;
  for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
    const rel = sub ? sub + '/' + e.name : e.name;
    if (e.isDirectory()) {
      if (e.name === '.tovalmere') continue;
      walk(dir, rel, out);
    } else out.push(rel);
  }
  return out.sort();
}

// A note file with the fields the workspace tests vary.
function note(id, { body = '', type = 'note', status = '', updated = '2024-01-02T00:00:00.000Z',
  created = '2024-01-01T00:00:00.000Z', images = [], audios = [], extra = '' } = {}) {
  const block = JSON.stringify({ tplId: null, fields: [], images, audios, rels: [], comments: [], pdfData: null, versions: [] });
  return '---\nid: ' + id + '\ntype: ' + type + '\ntags: []\nstatus: ' + JSON.stringify(status) + '\nwordTarget: 0\n' +
    'created: ' + created + '\nupdated: ' + updated + '\n' + extra + 'tovalmere: |\n  ' + block + '\n---\n' + body;
}

// options: files (vault-relative path -> text), meta (meta.json text or null), storage (local
// storage entries set before the first boot), viewport, args (for the host).
async function vaultPage(t, { files = {}, meta = META_FRESH, storage = null, viewport = null, args = [] } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-workspace-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  const v = {
    dir,
    file: (rel) => path.join(dir, rel),
    read: (rel) => fs.readFileSync(path.join(dir, rel), 'utf8'),
    write: (rel, text) => { fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true }); fs.writeFileSync(path.join(dir, rel), text); },
    exists: (rel) => fs.existsSync(path.join(dir, rel)),
    list: () => walk(dir),
  };
  fs.mkdirSync(dir, { recursive: true });
  if (meta !== null) v.write('.tovalmere/meta.json', meta);
  for (const [p, text] of Object.entries(files)) v.write(p, text);
  const env = await openPage({ fixtures: false, args, env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  const { page } = env;
  v.root = root;
  v.env = env;
  v.page = page;
  v.dialogs = [];
  page.on('dialog', (d) => { v.dialogs.push(d.type() + ': ' + d.message()); d.dismiss().catch(() => {}); });
  if (viewport) await page.setViewportSize(viewport);
  // The page's own dialog: its message while it is open, else null; and answering it.
  v.shownDialog = () => page.evaluate(() => (document.getElementById('confirm-ov').classList.contains('open') ?
    document.getElementById('confirm-msg').textContent : null));
  v.untilDialog = () => page.waitForFunction(() => document.getElementById('confirm-ov').classList.contains('open'), null, { timeout: 5000 })
    .then(() => v.shownDialog());
  v.answerDialog = (yes) => page.click(yes ? '#confirm-ok' : '#confirm-cancel');
  v.booted = () => page.evaluate(() => _booted);
  v.eval = (fn, arg) => page.evaluate(fn, arg);
  v.save = () => page.evaluate(() => flushPendingSave());
  v.reboot = async () => { await page.reload(); await v.booted(); };
  v.until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 5000 });
  // Waits until the vault's file list is `want`.
  v.untilFiles = async (want) => {
    for (let i = 0; i < 200; i++) {
      if (JSON.stringify(v.list()) === JSON.stringify(want)) return;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error('vault files ' + JSON.stringify(v.list()) + ', want ' + JSON.stringify(want));
  };
  // The explorer as text rows: "F name count" for folders, "  title" for filed notes.
  v.rows = () => page.evaluate(() => [...document.querySelectorAll('#sb-list > div')].map((r) => {
    if (r.classList.contains('fd-row')) return 'F ' + r.querySelector('.fd-name').textContent + ' ' + r.querySelector('.fd-count').textContent;
    if (r.classList.contains('nt-row')) return (r.classList.contains('indent') ? '  ' : '') + r.querySelector('.nt-title').textContent;
    return r.textContent;
  }));
  // Every row of the explorer, scrolled through a view at a time (the page holds only the rows
  // in view): each row by its place, as v.rows gives it or (html) as markup, and the most row
  // elements the page held at once. A row missing from its place, or two rows in one, throws.
  v.explorer = ({ html = false } = {}) => page.evaluate(walkExplorer, html);
  if (storage) {
    await page.evaluate((s) => { for (const [k, val] of Object.entries(s)) localStorage.setItem(k, val); }, storage);
    await v.reboot();
  } else {
    await v.booted();
  }
  return v;
}

// Runs in the page.
async function walkExplorer(html) {
  // A scroll event comes before the frame's callbacks.
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const list = document.getElementById('sb-list');
  const text = (r) => {
    if (html) return r.outerHTML;
    if (r.classList.contains('fd-row')) return 'F ' + r.querySelector('.fd-name').textContent + ' ' + r.querySelector('.fd-count').textContent;
    if (r.classList.contains('nt-row')) return (r.classList.contains('indent') ? '  ' : '') + r.querySelector('.nt-title').textContent;
    return r.textContent;
  };
  const start = list.scrollTop;
  const rows = [];
  let most = 0;
  for (let top = 0; ; top += list.clientHeight) {
    list.scrollTop = top;
    await frame();
    const box = list.getBoundingClientRect(), seen = list.scrollTop;
    most = Math.max(most, list.children.length);
    for (const r of list.children) {
      const b = r.getBoundingClientRect();
      if (b.bottom <= box.top || b.top >= box.top + list.clientHeight) continue;
      const at = (b.top - box.top + seen) / b.height;
      if (at !== Math.round(at)) throw new Error('a row between places: ' + at + ' ' + r.outerHTML);
      if (rows[at] !== undefined && rows[at] !== text(r)) throw new Error('two rows at ' + at);
      rows[at] = text(r);
    }
    if (seen + list.clientHeight >= list.scrollHeight - 1 || seen < top) break;
  }
  for (let i = 0; i < rows.length; i++) if (rows[i] === undefined) throw new Error('no row at ' + i);
  list.scrollTop = start;
  await frame();
  return { rows, most, height: list.scrollHeight };
}

module.exports = { vaultPage, note, walk };
