'use strict';
// A stand-in for the desktop bridge backed by a real temporary folder, with the vault commands'
// meaning: paths relative to the vault, folders made as needed, a missing source of a move is no
// error, listings skip `attachments` and dot-folders, and so on. Replies and failures cross as the
// real bridge's do: a promise of the value, or a rejection with plain text.
//
//   const v = fakeVault();            // v.dir is the folder, v.bridge goes to loadPage({bridge})
//   v.calls                           // [{name, args}] in order
//   v.gate = async (name, args) => {} // awaited before each command (slow a pass down)
//   v.emit(paths)                     // deliver a vault-files-changed event

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');

const digest = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

const FILE_OPS = new Set(['write_text', 'write_text_parts', 'text_digest', 'rename_path', 'delete_path', 'read_text', 'path_exists',
  'list_markdown_files', 'list_trash_files', 'read_many_text']);

function fakeVault(options = {}) {
  const dir = options.dir || fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-vault-'));
  const listeners = new Map();
  const v = { dir, calls: [], pieces: new Map(), gate: null, launchFile: options.launchFile || null, watcherStarted: 0 };

  const abs = (rel) => {
    const r = String(rel).replace(/\\/g, '/');
    if (r === '' || path.isAbsolute(r) || r.split('/').includes('..')) throw 'Invalid path: ' + rel;
    return path.join(dir, r);
  };

  function walk(sub, out) {
    let entries;
    try { entries = fs.readdirSync(path.join(dir, sub), { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      const rel = sub ? sub + '/' + e.name : e.name;
      if (e.isDirectory()) {
        if (e.name === 'attachments' || e.name.startsWith('.')) continue;
        walk(rel, out);
      } else if (e.name.toLowerCase().endsWith('.md')) out.push(rel);
    }
  }

  const commands = {
    ensure_vault_ready: () => dir,
    read_text({ relPath }) {
      const p = abs(relPath);
      if (!fs.existsSync(p)) throw 'Invalid path: ' + relPath;
      const buf = fs.readFileSync(p);
      const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
      try { return text.decode(buf); } catch (e) { throw 'Failed to read ' + relPath + ': invalid UTF-8'; }
    },
    write_text({ relPath, contents }) {
      const p = abs(relPath);
      try { fs.mkdirSync(path.dirname(p), { recursive: true }); } catch (e) { throw e.message; }
      try { fs.writeFileSync(p, contents); } catch (e) { throw 'Failed to write ' + relPath + ': ' + e.message; }
      return null;
    },
    // As the core: a part with a key and no text is the text kept under that key.
    write_text_parts({ relPath, parts, keys }) {
      if (parts.length !== keys.length) throw 'The parts and their keys do not match.';
      const missing = keys.find((k, i) => k !== '' && parts[i] === '' && !v.pieces.has(k));
      if (missing !== undefined) throw 'Unknown text piece: ' + missing;
      const text = parts.map((t, i) => (keys[i] !== '' && t === '' ? v.pieces.get(keys[i]) : t)).join('');
      keys.forEach((k, i) => { if (k !== '' && parts[i] !== '') v.pieces.set(k, parts[i]); });
      commands.write_text({ relPath, contents: text });
      return digest(text);
    },
    text_digest({ relPath }) { return digest(commands.read_text({ relPath })); },
    path_exists({ relPath }) {
      try { return fs.existsSync(abs(relPath)); } catch { return false; }
    },
    delete_path({ relPath }) {
      try { fs.rmSync(abs(relPath), { recursive: true, force: true }); } catch (e) { throw typeof e === 'string' ? e : e.message; }
      return null;
    },
    rename_path({ from, to }) {
      const a = abs(from), b = abs(to);
      if (!fs.existsSync(a)) return null;
      try { fs.mkdirSync(path.dirname(b), { recursive: true }); } catch (e) { throw e.message; }
      try { fs.renameSync(a, b); } catch (e) { throw 'Failed to rename ' + from + ' to ' + to + ': ' + e.message; }
      return null;
    },
    list_markdown_files() { const out = []; walk('', out); return out; },
    list_trash_files() {
      let entries;
      try { entries = fs.readdirSync(path.join(dir, '.trash'), { withFileTypes: true }); } catch { return []; }
      return entries.filter((e) => e.isFile() && e.name.toLowerCase().endsWith('.md')).map((e) => '.trash/' + e.name);
    },
    read_many_text({ paths }) {
      const out = [];
      for (const p of paths) {
        try { out.push([p, commands.read_text({ relPath: p })]); } catch { /* left out */ }
      }
      return out;
    },
    take_launch_file() { const f = v.launchFile; v.launchFile = null; return f; },
    start_vault_watcher() { v.watcherStarted++; return null; },
  };

  async function invoke(name, args) {
    args = JSON.parse(JSON.stringify(args === undefined ? {} : args));
    v.calls.push({ name, args });
    if (v.gate) await v.gate(name, args);
    await new Promise((r) => setImmediate(r));
    const fn = commands[name];
    if (!fn) throw 'Unknown command: ' + name;
    try {
      return JSON.parse(JSON.stringify(fn(args) ?? null));
    } catch (e) {
      throw typeof e === 'string' ? e : String(e && e.message);
    }
  }

  v.bridge = {
    core: { invoke },
    event: {
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return Promise.resolve(() => listeners.get(name).delete(handler));
      },
    },
  };
  v.listening = (name) => (listeners.get(name) || new Set()).size;
  v.emit = (paths) => {
    for (const h of listeners.get('vault-files-changed') || []) h({ event: 'vault-files-changed', payload: paths });
  };
  v.fileOps = () => v.calls.filter((c) => FILE_OPS.has(c.name));
  v.file = (rel) => path.join(dir, rel);
  v.read = (rel) => fs.readFileSync(path.join(dir, rel), 'utf8');
  v.write = (rel, text) => { fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true }); fs.writeFileSync(path.join(dir, rel), text); };
  v.exists = (rel) => fs.existsSync(path.join(dir, rel));
  v.list = () => { const out = []; walk('', out); return out.concat(commands.list_trash_files()).sort(); };
  v.cleanup = () => fs.rmSync(dir, { recursive: true, force: true });
  return v;
}

module.exports = { fakeVault };
