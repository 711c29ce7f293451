// The right panel's outline and empty states go through the shared element maker: a heading per
// row at its level's indent, and the empty text when there is none.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, run } = require('./harness');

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

// A long body's outgoing links and suggestions are drawn in turns after the one that opens it,
// the links in blocks; the rows are the ones the panel draws at once for a short body.
test('a long note\'s links and suggestions, drawn over later turns, are the rows drawn at once', async () => {
  const rowsOf = (box) => {
    const out = [];
    const walk = (e) => e.children.forEach((c) => { if (c.className === 'rp-item') out.push(c.children.map((x) => x.textContent).join('')); else walk(c); });
    walk(box);
    return out;
  };
  const drawn = async (later) => {
    const ctx = loadPage({ omit: ['app/boot.js'] });
    ctx.save = () => ctx.modelChanged();
    if (!later) run(ctx, 'RP_LATER_CHARS = Infinity');
    run(ctx, 'RP_OUT_SLICE = 700');
    for (const [title, type, tags] of [['Harbour', 'location', ['sea']], ['Lighthouse', 'location', []], ['Tides', 'note', ['sea']], ['Keeper', 'character', []]]) {
      const n = ctx.mkNote(title, type);
      n.tags = tags;
    }
    const links = [];
    for (let i = 0; i < 2500; i++) links.push(['[[Harbour]]', '[[lighthouse|the light]]', '[[Nowhere ' + (i % 7) + ']]', '[[Tides#Spring]]'][i % 4]);
    const open = ctx.mkNote('Log', 'location');
    open.tags = ['sea'];
    open.body = 'The harbour and the keeper. ' + links.join(' ') + '\n\n' + 'words of the harbour keeper '.repeat(2500);
    ctx.active = open.id;
    ctx.drawRight();
    const out = ctx.document.getElementById('rp-out'), sugg = ctx.document.getElementById('rp-suggested');
    const atOnce = rowsOf(out).length;
    for (let i = 0; i < 200 && rowsOf(out).length < 2500; i++) await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 10));
    return { atOnce, rows: rowsOf(out), sugg: sugg.children.map((r) => r.textContent) };
  };
  const now = await drawn(false), later = await drawn(true);
  assert.ok(later.rows.length === 2500 && now.rows.length === 2500);
  assert.equal(later.atOnce, 0);
  assert.deepEqual(later.rows, now.rows);
  assert.deepEqual(later.sugg, now.sugg);
  assert.ok(now.sugg.length > 0);
});

// The later turns of a long note's panel each ask for the next: queued all at once, they ran back
// to back and whatever the page asked for meanwhile (the read view's next slice) waited behind
// all three.
test('work asked for as a long note opens runs between the panel\'s later turns', async () => {
  const ctx = loadPage({ omit: ['app/boot.js'] });
  ctx.save = () => ctx.modelChanged();
  for (const t of ['Harbour', 'Tides']) ctx.mkNote(t).tags = ['sea'];
  const open = ctx.mkNote('Log');
  open.tags = ['sea'];
  open.body = '[[Harbour]] the harbour and the tides. '.repeat(2000);
  ctx.active = open.id;
  ctx.drawRight();
  const sugg = ctx.document.getElementById('rp-suggested');
  const seen = await new Promise((resolve) => ctx.setTimeout(() => resolve(sugg.children.length), 0));
  for (let i = 0; i < 50; i++) await new Promise((r) => setTimeout(r, 0));
  assert.equal(seen, 0);
  assert.ok(sugg.children.length > 0);
});
