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

// Typing redraws the panel at each pause: the rows stay the same elements while what they show
// is the same, and are drawn again when a heading, a link or its target changes, or when someone
// else changed the list in between.
test('the outline and outgoing links keep their rows while what they show stays the same', () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  ctx.save = () => ctx.modelChanged();
  const n = ctx.mkNote('Open');
  ctx.active = n.id;
  const ol = ctx.document.getElementById('rp-ol'), out = ctx.document.getElementById('rp-out');
  const texts = (box) => box.children.map((r) => r.children.length ? r.children.map((c) => c.textContent).join('') : r.textContent);
  let was = { ol: [], out: [] };
  const cases = [
    // body, outline kept, links kept, outline text, links text
    ['# One\ntext [[Alpha]]', false, false, ['One'], ['Alpha (missing)']],
    ['# One\ntext! [[Alpha]]', true, true, ['One'], ['Alpha (missing)']],
    ['# One\n## Two\ntext! [[Alpha]]', false, true, ['One', 'Two'], ['Alpha (missing)']],
    ['# One\n## Two\ntext! [[Alpha]] [[Beta|B]]', true, false, ['One', 'Two'], ['Alpha (missing)', 'B (missing)']],
    ['# One\n## Two\ntext! [[Alpha]] [[Beta|b]]', true, false, ['One', 'Two'], ['Alpha (missing)', 'b (missing)']],
    ['', false, false, ['No headings'], ['No [[links]] yet']],
    [' ', true, true, ['No headings'], ['No [[links]] yet']],
  ];
  for (const [body, olKept, outKept, olText, outText] of cases) {
    n.body = body;
    ctx.save();
    ctx.drawOutline(n.body, n.id);
    ctx.drawOutgoing(n);
    assert.deepEqual(texts(ol), olText, body);
    assert.deepEqual(texts(out), outText, body);
    assert.equal(ol.children.every((r, i) => r === was.ol[i]), olKept, 'outline rows kept: ' + JSON.stringify(body));
    assert.equal(out.children.every((r, i) => r === was.out[i]), outKept, 'link rows kept: ' + JSON.stringify(body));
    was = { ol: ol.children.slice(), out: out.children.slice() };
  }
  n.body = '# One\n[[Alpha]]';
  ctx.drawOutgoing(n);
  // The target comes into being: the same link now leads somewhere.
  ctx.mkNote('Alpha');
  ctx.drawOutgoing(n);
  assert.deepEqual(texts(out), ['Alpha']);
  // Another drawer emptied the list: drawn again though the rows would be the same.
  ctx.drawOutline(n.body, n.id);
  out.textContent = '';
  ol.removeChild(ol.children[0]);
  ctx.drawOutgoing(n);
  ctx.drawOutline(n.body, n.id);
  assert.deepEqual(texts(out), ['Alpha']);
  assert.deepEqual(texts(ol), ['One']);
});
