'use strict';
// Loads the page's scripts into a jsdom window (a real DOM, so the sanitiser works as in the
// browser). Vendor files come from node_modules, the page's own from page/app.
//
//   const page = loadRenderPage();            // page.md('# x'), page.notes, page.mkNote(...)
//   loadRenderPage({ without: ['vendor/dompurify/purify.min.js'] })   // a page missing a library

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole } = require('jsdom');
const { pageScripts } = require('./harness');

const ROOT = path.join(__dirname, '..', '..');
const VENDOR = {
  'vendor/marked/marked.min.js': 'node_modules/marked/marked.min.js',
  'vendor/dompurify/purify.min.js': 'node_modules/dompurify/dist/purify.min.js',
  'vendor/katex/katex.min.js': 'node_modules/katex/dist/katex.min.js',
  'vendor/katex/auto-render.min.js': 'node_modules/katex/dist/contrib/auto-render.min.js',
};

function loadRenderPage(options = {}) {
  const without = new Set(['app/boot.js', ...(options.without || [])]);
  // jsdom reports the navigations that allowed link clicks would start; nothing else is dropped.
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => { if (!/navigation/.test(e.message)) console.error(e); });
  const dom = new JSDOM('<!DOCTYPE html><html><head></head><body><div id="out"></div></body></html>', {
    runScripts: 'outside-only',
    virtualConsole,
    url: 'http://localhost/index.html',
  });
  const win = dom.window;
  const logs = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    win.console[level] = (...args) => logs.push({ level, args });
  }
  win.__logs = logs;
  for (const src of pageScripts().scripts) {
    if (without.has(src)) continue;
    const file = path.join(ROOT, VENDOR[src] || path.join('page', src));
    win.eval(fs.readFileSync(file, 'utf8') + '\n//# sourceURL=' + file);
  }
  return win;
}

// Renders as the note view does: md, insert, then the wiring calls.
function renderInto(win, text) {
  const el = win.document.getElementById('out');
  el.innerHTML = win.md(text);
  win.attachCiteLinks(el);
  win.attachDataviewLinks(el);
  return el;
}

module.exports = { loadRenderPage, renderInto };
