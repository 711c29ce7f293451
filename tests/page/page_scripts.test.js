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
