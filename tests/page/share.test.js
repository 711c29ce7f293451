'use strict';
// The shared page and the print document, built in a real DOM (jsdom) with the page's scripts.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { loadRenderPage } = require('./render_harness');

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

function page(opts) {
  const win = loadRenderPage(opts);
  win.save = () => {};
  return win;
}

function note(win, title, props = {}) {
  const n = win.mkNote(title, props.type || 'note');
  Object.assign(n, props);
  return n;
}

function parse(html) {
  return new JSDOM(html).window.document;
}

// The width and height in a PNG data address's header.
function pngSize(dataUrl) {
  const bytes = Buffer.from(dataUrl.split(',')[1], 'base64');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('each theme fills in its colours; an unknown theme is dark', () => {
  const win = page();
  const n = note(win, 'T', { body: '> quote' });
  const cases = [
    ['dark', '#1A1308', '#F5E6C8', '#C8A86A', '#E09D2A'],
    ['light', '#FBF5E6', '#1E160A', '#5A4A2E', '#E09D2A'],
    ['plain', '#ffffff', '#222222', '#555', '#333'],
    ['neon', '#1A1308', '#F5E6C8', '#C8A86A', '#E09D2A'],
    [undefined, '#1A1308', '#F5E6C8', '#C8A86A', '#E09D2A'],
  ];
  for (const [theme, bg, ink, ink2, accent] of cases) {
    const html = win.buildShareHtml(n, { theme, includeImages: true });
    const css = parse(html).querySelector('style').textContent;
    assert.match(css, new RegExp('body\\{background:' + bg + ';color:' + ink + ';'), String(theme));
    assert.match(css, new RegExp('\\.meta\\{[^}]*color:' + ink2), String(theme));
    assert.match(css, new RegExp('blockquote\\{border-left:3px solid ' + accent), String(theme));
    assert.match(css, new RegExp('a\\{color:' + accent + '\\}'), String(theme));
  }
});

test('the head: charset, then the policy, icons of 64 and 256 px, viewport and escaped title', () => {
  const win = page();
  const html = win.buildShareHtml(note(win, 'a < b & "c"'), { theme: 'dark' });
  assert.ok(html.startsWith('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="UTF-8">\n' +
    '<meta http-equiv="Content-Security-Policy" content="script-src \'none\'; object-src \'none\'; base-uri \'none\'; form-action \'none\'">'));
  const doc = parse(html);
  assert.equal(doc.title, 'a < b & "c" — Tovalmere Notes');
  assert.equal(doc.querySelector('h1').textContent, 'a < b & "c"');
  assert.match(html, /<title>a &lt; b &amp; &quot;c&quot; — Tovalmere Notes<\/title>/);
  assert.deepEqual(pngSize(doc.querySelector('link[rel="icon"]').getAttribute('href')), [64, 64]);
  assert.deepEqual(pngSize(doc.querySelector('link[rel="apple-touch-icon"]').getAttribute('href')), [256, 256]);
  assert.equal(doc.querySelector('meta[name="viewport"]').content, 'width=device-width,initial-scale=1');
  assert.equal(win.buildShareHtml(note(win, ''), {}).includes('<title>Untitled — Tovalmere Notes</title>'), true);
});

test('labels, values, tags and the type label go in as text', () => {
  const win = page();
  win.TYPES.note.label = 'Note<i>';
  const bad = '<img src=x onerror="window.__x=1">';
  const n = note(win, 'F', {
    tags: [bad, 'plain'],
    fields: [{ label: bad, kind: 'text', value: bad }, { label: 'Empty', kind: 'text', value: '' }],
  });
  const doc = parse(win.buildShareHtml(n, { theme: 'light' }));
  assert.equal(doc.querySelectorAll('img').length, 0);
  assert.equal(doc.querySelectorAll('i').length, 0);
  const badges = [...doc.querySelectorAll('.meta .badge')].map((b) => b.textContent);
  assert.deepEqual(badges, ['Note<i>', '#' + bad, '#plain']);
  const cells = [...doc.querySelectorAll('table.fields td')].map((c) => c.textContent);
  assert.deepEqual(cells, [bad, bad]);
  assert.equal(doc.querySelector('table.fields td').getAttribute('style'),
    'padding:5px 10px;color:#5A4A2E;font-size:12px;border-bottom:1px solid rgba(128,128,128,.2)');
  assert.equal(doc.querySelector('.meta span:last-child').textContent, 'Published with Tovalmere Notes');
});

test('an unknown type shows the Note label; fields all empty give no table', () => {
  const win = page();
  const n = note(win, 'U', { type: 'nonsense', fields: [{ label: 'A', kind: 'text', value: '' }] });
  const doc = parse(win.buildShareHtml(n, {}));
  assert.equal(doc.querySelector('.meta .badge').textContent, 'Note');
  assert.equal(doc.querySelector('table.fields'), null);
});

test('the body holds no script and wiki links are restyled on the parsed output only', () => {
  const win = page();
  note(win, 'Target', { body: 'target body' });
  const n = note(win, 'S', {
    body: 'See [[Target]] and [[Nowhere]].\n\nThe text class="wl" stays.\n\n<script>window.__x=1</script>' +
      '<img src=x onerror="window.__x=1"><a href="javascript:alert(1)">j</a>',
  });
  const html = win.buildShareHtml(n, { theme: 'plain' });
  const doc = parse(html);
  assert.equal(doc.querySelectorAll('script').length, 0);
  assert.doesNotMatch(html, /onerror|javascript:/i);
  assert.equal(doc.querySelectorAll('[class^="wl"]').length, 0);
  const links = [...doc.querySelectorAll('.wrap span[style]')].map((s) => [s.textContent, s.getAttribute('style')]);
  assert.deepEqual(links, [['Target', 'color:#333;text-decoration:underline'], ['Nowhere', 'color:#333;text-decoration:underline']]);
  assert.ok([...doc.querySelectorAll('p')].some((p) => p.textContent === 'The text class="wl" stays.'));
  // The restyle is the shared page's alone: the app's own views keep their link classes.
  assert.match(win.md('See [[Target]].'), /<span class="wl" data-t="Target">/);
});

test('with linked notes, links to notes become the text and an excerpt; missing ones stay links', () => {
  const win = page();
  note(win, 'Alpha', { body: 'x'.repeat(150) });
  const n = note(win, 'L', { body: '[[Alpha|shown]] then [[alpha]] then [[Gone]]' });
  const off = parse(win.buildShareHtml(n, { includeLinked: false }));
  assert.equal(off.querySelectorAll('strong').length, 0);
  const doc = parse(win.buildShareHtml(n, { includeLinked: true }));
  const p = doc.querySelector('.wrap p');
  assert.deepEqual([...p.querySelectorAll('strong')].map((s) => s.textContent), ['shown', 'alpha']);
  assert.deepEqual([...p.querySelectorAll('.linked-excerpt')].map((s) => s.textContent),
    ['Alpha: ' + 'x'.repeat(100) + '…', 'Alpha: ' + 'x'.repeat(100) + '…']);
  assert.equal(p.querySelector('span[style]:not(.linked-excerpt)').textContent, 'Gone');
});

test('images follow the option; the footer links the site with the date', () => {
  const win = page();
  const n = note(win, 'I', { images: [{ id: 'a', dataUrl: PNG, alt: 'cap' }] });
  assert.equal(parse(win.buildShareHtml(n, { includeImages: true })).querySelectorAll('figure img').length, 1);
  assert.equal(parse(win.buildShareHtml(n, { includeImages: false })).querySelectorAll('img').length, 0);
  const foot = parse(win.buildShareHtml(n, { theme: 'light' })).querySelector('.footer');
  assert.equal(foot.textContent, 'Created with Tovalmere Notes · ' + new win.Date().toLocaleDateString());
  assert.equal(foot.querySelector('a').getAttribute('href'), 'https://tovalmere.app');
  assert.equal(foot.querySelector('a').getAttribute('style'), 'color:#E09D2A');
});

test('the offered file name keeps only ASCII letters and digits', () => {
  const win = page();
  const cases = [['a: b/c', 'a__b_c.html'], ['', 'note.html'], ['Été 2024', '_t__2024.html'], ['x.html', 'x_html.html']];
  for (const [title, want] of cases) assert.equal(win.shareFileName({ title }), want, title);
});

test('print: title and type escaped, the meta line, no script, raw HTML sanitised', () => {
  const win = page();
  const n = note(win, 'Q <b>1</b>', {
    type: 'x<i>y', updatedAt: Date.UTC(2024, 2, 7, 12),
    body: '## Head\n\n<img src=x onerror="window.__x=1"><script>window.__x=1</script>\n\n[[wiki]] $x$',
  });
  const html = win.buildPrintHtml(n);
  assert.ok(html.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8">'));
  assert.doesNotMatch(html, /<script|onerror/i);
  const doc = parse(html);
  assert.equal(doc.title, 'Q <b>1</b>');
  assert.equal(doc.querySelector('h1').textContent, 'Q <b>1</b>');
  assert.equal(doc.querySelector('.meta').textContent, 'x<i>y · ' + new win.Date(n.updatedAt).toLocaleDateString());
  assert.equal(doc.querySelector('h2').textContent, 'Head');
  // The plain library: wiki links and math stay as text.
  assert.ok(doc.body.textContent.includes('[[wiki]] $x$'));
  assert.match(doc.querySelector('style').textContent, /@media print\{body\{margin:0\}\}/);
});

test('print figures come only from checked records', () => {
  const win = page();
  const imgs = [
    { id: 'full', dataUrl: PNG, wrap: 'full', alt: 'F' },
    { id: 'center', dataUrl: PNG, wrap: 'center', size: 5 },
    { id: 'inline', dataUrl: PNG, wrap: 'inline', alt: 'I' },
    { id: 'left', dataUrl: PNG, size: 500, alt: '<b>cap</b>' },
    { id: 'right', dataUrl: PNG, wrap: 'right', size: NaN },
    { id: 'odd', dataUrl: PNG, wrap: 'sideways', size: 30 },
    { id: 'script', dataUrl: 'javascript:alert(1)' },
    { id: 'html', dataUrl: 'data:text/html;base64,PHNjcmlwdD4=' },
    { id: 'svg', dataUrl: 'data:image/svg+xml,<svg onload=alert(1)>' },
  ];
  const body = imgs.map((i) => '![ref ' + i.id + '](tv-img:' + i.id + ')').join('\n\n') +
    '\n\n![lost alt](tv-img:missing)\n\n![](tv-img:nameless)';
  const doc = parse(win.buildPrintHtml(note(win, 'P', { images: imgs, body })));
  const figures = [...doc.querySelectorAll('figure')].map((f) => {
    const img = f.querySelector('img');
    const cap = f.querySelector('figcaption');
    return [img.getAttribute('alt'), img.getAttribute('style'), cap ? cap.textContent : null];
  });
  assert.deepEqual(figures, [
    ['F', 'width:100%;border-radius:4px', 'F'],
    ['ref center', 'display:block;margin:auto;width:15%;border-radius:4px', 'ref center'],
    ['I', 'height:1.2em;vertical-align:middle;border-radius:4px', null],
    ['<b>cap</b>', 'float:left;width:80%;margin:0 1em 0.5em 0;border-radius:4px', '<b>cap</b>'],
    ['ref right', 'float:right;width:50%;margin:0 0 0.5em 1em;border-radius:4px', 'ref right'],
    ['ref odd', 'float:left;width:30%;margin:0 1em 0.5em 0;border-radius:4px', 'ref odd'],
  ]);
  assert.equal(doc.querySelectorAll('b').length, 0);
  const text = doc.body.textContent;
  for (const placeholder of ['[Image: ref script]', '[Image: ref html]', '[Image: ref svg]', '[Image: lost alt]', '[Image: nameless]']) {
    assert.ok(text.includes(placeholder), placeholder);
  }
  // The floats are cleared after left and right figures only.
  assert.equal(doc.querySelectorAll('div[style="clear:both"]').length, 3);
});

test('print without the Markdown library is the escaped text', () => {
  const win = page({ without: ['vendor/marked/marked.min.js'] });
  const html = win.buildPrintHtml(note(win, 'N', { body: '**b** <img src=x onerror=alert(1)>' }));
  assert.doesNotMatch(html, /<img/);
  assert.ok(parse(html).body.textContent.includes('**b** <img src=x onerror=alert(1)>'));
});

test('an image on its own line stands as a block: the table, list and emphasis after it still render', () => {
  const win = page();
  const imgs = [{ id: 'map', dataUrl: PNG, wrap: 'left', alt: 'Map' }, { id: 'pic', dataUrl: PNG, wrap: 'full', alt: '' }];
  const bodies = [
    'Intro\n![Map](tv-img:map)\n| Place | Time |\n|---|---|\n| Quay | *9* |',
    '![Map](tv-img:map)\n- one\n- **two**\n\nend',
    'Before ![x](tv-img:pic) and *after*\n\n| A | B |\n|---|---|\n| 1 | 2 |',
    '![Lost](tv-img:nope)\n| Place | Time |\n|---|---|\n| Quay | 9 |',
  ];
  for (const body of bodies) {
    const n = note(win, 'P', { images: imgs, body });
    win.active = n.id;
    for (const [name, html] of [['print', win.buildPrintHtml(n)], ['share', win.buildShareHtml(n, { theme: 'plain', includeImages: false })]]) {
      const doc = parse(html);
      const text = doc.body.textContent;
      assert.doesNotMatch(text, /\||\*\*|\*9\*|\*after\*|^- /m, name + ': ' + body);
      for (const f of doc.querySelectorAll('figure')) assert.equal(f.closest('p'), null, name + ': a figure inside a paragraph');
      if (body.includes('|')) assert.ok(doc.querySelector('table td'), name + ': no table for ' + body);
      if (body.includes('- one')) assert.equal(doc.querySelectorAll('li').length, 2, name);
    }
  }
});

test('the excerpt of a linked note is its plain text, folded, cut between code points, in a block of its own', () => {
  const win = page();
  const foreign = '# Foreign heading\n\n- bullet *one*\n- [ ] their task\n\n**bold** [a link](https://x.org) `code` ![[pic.png]]' +
    ' [[Other|shown]]\n\n| a | b |\n|---|---|\n| c | d |\n\n> quoted <b>html</b> snake_case __under__';
  note(win, 'Alpha', { body: foreign });
  note(win, 'Emoji', { body: 'e'.repeat(99) + '😀😀 tail' });
  note(win, 'Short', { body: '## Only\n\nthis' });
  const n = note(win, 'L', { body: '- [ ] my task [[Alpha]]\n- [ ] second [[Emoji|smile]]\n\nSee [[Short]].' });
  const html = win.buildShareHtml(n, { includeLinked: true });
  const doc = parse(html);
  const excerpts = [...doc.querySelectorAll('.linked-excerpt')].map((s) => s.textContent);
  assert.deepEqual(excerpts, [
    'Alpha: Foreign heading bullet one their task bold a link code pic.png shown a b c d quoted html snake_case…',
    'Emoji: ' + 'e'.repeat(99) + '😀…',
    'Short: Only this',
  ]);
  // The user's own list keeps its two items; nothing of the linked note's Markdown is rendered.
  assert.equal(doc.querySelectorAll('.wrap li').length, 2);
  assert.equal(doc.querySelectorAll('.wrap h1').length, 1);
  assert.equal(doc.querySelectorAll('.wrap h2, .wrap blockquote, .wrap code, .wrap td').length, 0);
  assert.deepEqual([...doc.querySelectorAll('.wrap li strong')].map((s) => s.textContent), ['Alpha', 'smile']);
  for (const s of doc.querySelectorAll('.linked-excerpt')) assert.equal(s.children.length, 0, 'text only');
  assert.doesNotMatch(html, /\uE000|\uE001/);
});

test('the shared page: a placed image once where the body puts it, unplaced ones above, no editor hooks, table borders', () => {
  const win = page();
  const imgs = [{ id: 'placed', dataUrl: PNG, alt: 'Harbour', wrap: 'center' }, { id: 'loose', dataUrl: PNG, alt: 'Loose', name: 'l.png' }];
  const n = note(win, 'S', { images: imgs, body: 'Intro\n\n![Harbour](tv-img:placed)\n\n| Place | Time |\n|---|---|\n| Quay | 9 |' });
  win.active = n.id;
  for (const includeImages of [true, false]) {
    const html = win.buildShareHtml(n, { theme: 'light', includeImages });
    const doc = parse(html);
    const alts = [...doc.querySelectorAll('.wrap img')].map((i) => i.getAttribute('alt'));
    assert.deepEqual(alts, includeImages ? ['Loose', 'Harbour'] : ['Harbour'], String(includeImages));
    assert.doesNotMatch(html, /data-tvimg|Click to edit image settings|cursor:pointer/);
    const css = doc.querySelector('style').textContent;
    const td = doc.querySelector('.wrap > table:not(.fields) td');
    assert.ok(td, 'the body table');
    assert.match(css, /table:not\(\.fields\) th,table:not\(\.fields\) td\{border:1px solid/);
  }
});
