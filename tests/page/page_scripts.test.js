// The fixture pages' script list comes from page/index.html: the order, the deferred typesetter
// left out, and a fixture without its marker refused instead of loading nothing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { MARKER, pageScripts, fillPageScripts, withPageScripts } = require('../support/page_scripts');

test('the scripts in order, absolute, without the deferred ones', () => {
  const html = '<head><script defer src="vendor/katex/katex.min.js"></script></head><body>' +
    '<script src="vendor/marked/marked.min.js"></script>\n<script src="/app/util.js"></script>' +
    '<script src="app/boot.js" ></script></body>';
  assert.deepEqual(pageScripts(html), ['/vendor/marked/marked.min.js', '/app/util.js', '/app/boot.js']);
});

test('the real page: every app script it names, util.js before the scripts that call it', () => {
  const scripts = pageScripts();
  const html = fs.readFileSync(path.join(__dirname, '..', '..', 'page', 'index.html'), 'utf8');
  const named = [...html.matchAll(/src="(app\/[^"]+\.js)"/g)].map((m) => '/' + m[1]);
  assert.deepEqual(scripts.filter((s) => s.startsWith('/app/')), named);
  assert.ok(scripts.indexOf('/app/util.js') < scripts.indexOf('/app/workspace.js'));
  assert.equal(scripts.at(-1), '/app/boot.js');
});

test('the marker is replaced once; a page without it or with two is refused', () => {
  const filled = fillPageScripts(`<body>${MARKER}\n<script src="/fixture.js"></script></body>`, ['/a.js', '/b.js']);
  assert.equal(filled, '<body><script src="/a.js"></script>\n<script src="/b.js"></script>\n<script src="/fixture.js"></script></body>');
  for (const html of ['<body></body>', `<body>${MARKER}${MARKER}</body>`]) {
    assert.throws(() => fillPageScripts(html, ['/a.js']), /marker/);
  }
});

test('both desktop fixture folders load the page\'s scripts before their own', () => {
  for (const dir of ['../browser/fixtures_desktop', '../window/fixtures_desktop']) {
    const copy = withPageScripts(path.join(__dirname, dir));
    const html = fs.readFileSync(path.join(copy, 'index.html'), 'utf8');
    const srcs = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(srcs.slice(0, -1), pageScripts(), dir);
    assert.ok(fs.existsSync(path.join(copy, srcs.at(-1).slice(1))), dir + ': its own script is copied beside it');
  }
});

// Calls of the engine's own dialogs in a script's code (not its comments or strings): they open
// windows titled with the page's address, outside the page's palette and keys.
function engineDialogCalls(src) {
  const code = src
    .replace(/\/\*[\s\S]*?\*\//g, ' ')
    .replace(/(["'`])(?:\\[\s\S]|(?!\1)[^\\\n])*\1/g, '""')
    .replace(/\/\/[^\n]*/g, ' ');
  return [...code.matchAll(/(?:^|[^.\w$])((?:window\s*\.\s*)?(?:alert|confirm|prompt))\s*\(/g)].map((m) => m[1].replace(/\s/g, ''));
}

test('the check finds the engine\'s dialogs and nothing else', () => {
  for (const [src, want] of [
    ["alert('x');", ['alert']],
    ["if (!window.confirm('Sure?')) return;", ['window.confirm']],
    ["var r = prompt('Remark:', '');", ['prompt']],
    ["showConfirm('x'); askConfirm('y'); x.confirm(); myprompt();", []],
    ["// alert('in a comment')\n/* confirm() */ var s = 'prompt(';", []],
  ]) assert.deepEqual(engineDialogCalls(src), want, src);
});

test('no page script opens the engine\'s alert, confirm or prompt', () => {
  const dir = path.join(__dirname, '..', '..', 'page', 'app');
  const found = [];
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.js'))) {
    for (const call of engineDialogCalls(fs.readFileSync(path.join(dir, f), 'utf8'))) found.push(f + ': ' + call);
  }
  assert.deepEqual(found, []);
});
