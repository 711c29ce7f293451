'use strict';
// The page's scripts share one global scope, so a name declared at the top of two of them is a
// fault: a second `let`/`const` stops that whole script with a SyntaxError, a second `function`
// silently replaces the first. Likewise a second element with one id hides itself from _byId.
// Branches that each add page code are merged side by side; this catches what a merge doubled.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const PAGE = path.join(__dirname, '..', '..', 'page');

// Names declared at the top level of one script: declarations that start a line.
function topLevelNames(source) {
  const names = [];
  source.split('\n').forEach((line, i) => {
    const m = /^(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)/.exec(line) ||
      /^class\s+([A-Za-z_$][\w$]*)/.exec(line) ||
      /^(?:var|let|const)\s+([A-Za-z_$][\w$]*)/.exec(line);
    if (m) names.push({ name: m[1], line: i + 1 });
  });
  return names;
}

// Every name declared in more than one place over the given {file: source} scripts.
function doubled(scripts) {
  const first = new Map();
  const out = [];
  for (const [file, source] of Object.entries(scripts)) {
    for (const { name, line } of topLevelNames(source)) {
      const where = file + ':' + line;
      if (first.has(name)) out.push(name + ' at ' + first.get(name) + ' and ' + where);
      else first.set(name, where);
    }
  }
  return out;
}

function pageScriptSources() {
  const html = fs.readFileSync(path.join(PAGE, 'index.html'), 'utf8');
  const out = {};
  for (const m of html.matchAll(/<script\b[^>]*\bsrc="(app\/[^"]+\.js)"/g)) {
    out[m[1]] = fs.readFileSync(path.join(PAGE, m[1]), 'utf8');
  }
  return out;
}

test('no top-level name is declared by two of the page\'s scripts', () => {
  const scripts = pageScriptSources();
  assert.ok(Object.keys(scripts).length >= 20);
  assert.deepEqual(doubled(scripts), []);
});

test('no element id stands twice in the page\'s markup', () => {
  const html = fs.readFileSync(path.join(PAGE, 'index.html'), 'utf8').replace(/<!--[\s\S]*?-->/g, '');
  const seen = new Set();
  const twice = [];
  for (const m of html.matchAll(/<[a-zA-Z][^>]*?\sid="([^"]+)"/g)) {
    if (seen.has(m[1])) twice.push(m[1]);
    seen.add(m[1]);
  }
  assert.ok(seen.size >= 100);
  assert.deepEqual(twice, []);
});

test('the check sees a stand-in left beside the real function and a doubled let', () => {
  const found = doubled({
    'pending.js': 'function openTree() {}\nconst SOME = 1;\n',
    'tree.js': '  function inner() {}\nfunction openTree(id) {\n}\nlet SOME = 2;\nasync function other() {}\n',
  });
  assert.deepEqual(found, ['openTree at pending.js:1 and tree.js:2', 'SOME at pending.js:2 and tree.js:4']);
});
