// Test pages that load the real page's scripts take them from page/index.html, so a script added
// to the page reaches them too. A fixture folder's index.html holds the marker below where the
// scripts go; withPageScripts copies the folder with the marker replaced.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const PAGE = path.resolve(__dirname, '..', '..', 'page', 'index.html');
const MARKER = '<!-- the page\'s scripts -->';

// Every script tag of html in its order: {src (as written), defer}.
function scriptsOf(html) {
  const out = [];
  for (const m of html.matchAll(/<script\b([^>]*)>/g)) {
    const src = /\bsrc="([^"]+)"/.exec(m[1]);
    if (!src) throw new Error('a script of the page has no src: ' + m[0]);
    out.push({ src: src[1], defer: /\bdefer\b/.test(m[1]) });
  }
  return out;
}

// The page's scripts that run in order at the end of its body, as absolute paths
// ("/app/util.js"); the deferred typesetter is left out.
function pageScripts(html = fs.readFileSync(PAGE, 'utf8')) {
  const out = scriptsOf(html).filter((s) => !s.defer).map((s) => '/' + s.src.replace(/^\//, ''));
  if (!out.length) throw new Error('no scripts found in ' + PAGE);
  return out;
}

// Replaces the marker in html with one script tag per page script.
function fillPageScripts(html, scripts = pageScripts()) {
  const at = html.indexOf(MARKER);
  if (at < 0 || html.indexOf(MARKER, at + 1) >= 0) throw new Error('a fixture page needs the marker ' + MARKER + ' once');
  const tags = scripts.map((s) => `<script src="${s}"></script>`).join('\n');
  return html.slice(0, at) + tags + html.slice(at + MARKER.length);
}

// A copy of the fixture folder dir (in a fresh temp folder, removed at exit) whose index.html
// loads the page's scripts; returns the copy's path.
function withPageScripts(dir) {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-fixture-' + path.basename(dir) + '-'));
  fs.cpSync(dir, copy, { recursive: true });
  const index = path.join(copy, 'index.html');
  fs.writeFileSync(index, fillPageScripts(fs.readFileSync(index, 'utf8')));
  process.once('exit', () => { try { fs.rmSync(copy, { recursive: true, force: true }); } catch {} });
  return copy;
}

module.exports = { PAGE, MARKER, scriptsOf, pageScripts, fillPageScripts, withPageScripts };
