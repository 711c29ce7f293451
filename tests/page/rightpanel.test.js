// The right panel's outline and empty states go through the shared element maker: a heading per
// row at its level's indent, and the empty text when there is none.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');

test('the outline: one row per heading at its level, or "No headings"', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  const box = ctx.document.getElementById('rp-ol');
  ctx.drawOutline('# One\n\ntext\n\n### Three\n');
  const rows = box.children.map((r) => [r.className, r.textContent, r.style.paddingLeft, r.style.fontSize]);
  assert.deepEqual(rows, [['rp-ol-item', 'One', '0px', '12px'], ['rp-ol-item', 'Three', '20px', '10px']]);
  const empty = loadPage({ omit: ['app/boot.js'] });
  empty.drawOutline('no headings here');
  const rest = empty.document.getElementById('rp-ol').children;
  assert.deepEqual(rest.map((r) => [r.className, r.textContent]), [['rp-empty', 'No headings']]);
});
