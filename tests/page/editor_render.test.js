'use strict';
// The editor's line renderer without a browser: tokens, the offset map, display forms, the inline
// passes, line kinds, code blocks, tables, the caret's raw line and the selection form. Markup is
// read back with a small parser, so text and attribute values are checked as a browser sees them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, run, plain } = require('./harness.js');
const { parse, text, byClass, tags, all } = require('./editor_text.js');

const ctx = loadPage({ omit: ['app/boot.js'] });
const T = ctx.TVE;
const ZW = '\u200B';

// One line rendered off the caret: its element.
function lineEl(src, n = 0, active = -1) {
  T._selFrom = -1;
  T._selTo = -1;
  const root = parse(T._buildHTML(src, active, 0, true));
  return root.children[n];
}

test('tokens: every marker kind, unclosed runs, prefixes', () => {
  const toks = (s) => plain(T._tokeniseLine(s)).map((k) => [k.type, k.start, k.end, k.open, k.content, k.close]);
  assert.deepEqual(toks('a **b** *c* ***d***'), [
    ['plain', 0, 2, '', 'a ', ''], ['bold', 2, 7, '**', 'b', '**'], ['plain', 7, 8, '', ' ', ''],
    ['italic', 8, 11, '*', 'c', '*'], ['plain', 11, 12, '', ' ', ''], ['bolditalic', 12, 19, '***', 'd', '***']]);
  assert.deepEqual(toks('~~s~~==h==`c`[[T|d]]'), [
    ['strike', 0, 5, '~~', 's', '~~'], ['highlight', 5, 10, '==', 'h', '=='], ['code', 10, 13, '`', 'c', '`'],
    ['wikilink', 13, 20, '[[', 'T|d', ']]']]);
  assert.deepEqual(toks('x **open'), [['plain', 0, 2, '', 'x ', ''], ['bold', 2, 8, '**', 'open', '']]);
  assert.deepEqual(toks('_u_ [^1] ![a](b)').map((k) => k[0]), ['plain'], 'underscores, footnotes and images are plain');
  const prefixes = [['## h', '## '], ['>> q', '>> '], ['>q', '>'], ['  - [x] t', '  - [x] '], ['* t', '* '], ['12) t', '12) '],
    ['3. t', '3. '], ['#h', null], ['-t', null]];
  for (const [line, want] of prefixes) {
    const k = plain(T._tokeniseLine(line))[0];
    assert.equal(k.type === 'prefix' ? k.content : null, want, line);
  }
});

test('offset map: hidden markers, shown list prefixes, hidden heading and quote prefixes, piped links', () => {
  const cases = [
    ['**ab** c', [0, 0, 0, 1, 2, 2, 2, 3, 4]],
    ['## Hi', [0, 0, 0, 0, 1, 2]],
    ['> q', [0, 0, 0, 1]],
    ['  - x', [0, 0, 0, 1, 2, 3]],
    ['1. x', [0, 1, 2, 3, 4]],
    ['[[T|d]]', [0, 0, 0, 0, 0, 1, 1, 1]],
    ['`c` x', [0, 0, 1, 1, 2, 3]],
    ['', [0]],
  ];
  for (const [line, map] of cases) assert.deepEqual(plain(T._buildSourceRenderedMap(line)), map, line);
});

test('pieces set aside inside other pieces render whole: no placeholder is left, attributes hold source text', () => {
  // [source, text shown, class that holds the inner piece, class of the inner piece, attribute check]
  const cases = [
    ['see [`xclip`](https://x.test/a) here', 'see xclip here', 'tve-url', 'tve-code'],
    ['[[Note|`ls` cmd]]', 'ls cmd', 'tve-link', 'tve-code', ['tve-link', 'data-target', 'Note']],
    ['[[`x`]]', 'x', 'tve-link', 'tve-code', ['tve-link', 'data-target', '`x`']],
    ['*see [[Note]] now*', 'see Note now', 'tve-italic', 'tve-link'],
    ['**[`c`](https://x.test)**', 'c', 'tve-bold', 'tve-code'],
    ['`a` and $x^2$ and `b`', 'a and $x^2$ and b', null, 'tve-code'],
    ['![`i`](tv-img:missing)', '[\uD83D\uDDBC i]', 'tve-link-missing', 'tve-code'],
    ['[a `b` [[c]]](https://x.test/"q) `d`', null, 'tve-url', 'tve-code'],
  ];
  for (const [src, shown, outer, inner, attr] of cases) {
    const html = T._inline(src);
    assert.doesNotMatch(html, /[\uE000-\uF8FF]/, 'a placeholder is left in ' + src);
    const root = parse(html);
    if (shown !== null) assert.equal(text(root), shown, src);
    if (outer) assert.ok(byClass(root, outer).some((o) => byClass(o, inner).length > 0), inner + ' inside ' + outer + ': ' + src);
    else assert.ok(byClass(root, inner).length > 0, src);
    if (attr) assert.equal(byClass(root, attr[0])[0].attrs[attr[1]], attr[2], src);
  }
});

test('the offset map knows every construct the rendered form hides: a word maps to where it shows', () => {
  const lines = [
    ['A <span style="color:#5BC0DE">lights</span> on', 'lights'],
    ['a [web `code` link](https://x.test/p) zed', 'zed'],
    ['see [[T|shown]] and [[Plain]] zed', 'zed'],
    ['note[^12] and <u>under</u> zed', 'zed'],
    ['<sub>a</sub><sup>b</sup> <span style="font-size:20px">big</span> zed', 'zed'],
    ['x __bold__ _it_ ~~s~~ ==h== zed', 'zed'],
    ['- [ ] task zed', 'zed'],
    ['12) item zed', 'zed'],
    ['## **Head** zed', 'zed'],
    ['> quoted `c` zed', 'zed'],
    ['![alt](tv-img:nope) zed', 'zed'],
    ['A &amp; <b> & zed', 'zed'],
  ];
  for (const [line, word] of lines) {
    const shown = text(lineEl(line));
    const s = line.indexOf(word) + 1, t = shown.indexOf(word) + 1;
    assert.ok(t > 0, line);
    assert.equal(T._srcToText(line, s, shown.length), t, 'source to text: ' + line);
    assert.equal(T._textToSrc(line, t, shown.length), s, 'text to source: ' + line);
  }
});

test('display forms: full, mapped and its reverse, mixed by proportion', () => {
  const toText = [
    // [line, source offset, characters in the element, text offset]
    ['abc', 2, 3, 2], ['abc', 2, 4, 2],
    ['**ab** c', 4, 4, 2], ['**ab** c', 8, 4, 4], ['**ab** c', 1, 4, 0],
    ['**ab** c', 3, 6, 2], ['**ab** c', 8, 6, 6],
  ];
  for (const [line, s, t, want] of toText) assert.equal(T._srcToText(line, s, t), want, JSON.stringify([line, s, t]));
  const toSrc = [
    ['**ab** c', 0, 4, 2], ['**ab** c', 2, 4, 6], ['**ab** c', 4, 4, 8],
    ['**ab** c', 3, 6, 4], ['abc', 9, 3, 3],
  ];
  for (const [line, t, n, want] of toSrc) assert.equal(T._textToSrc(line, t, n), want, JSON.stringify([line, t, n]));
});

test('inline passes one by one', () => {
  const cases = [
    ['a & b < c > d', 'a &amp; b &lt; c &gt; d'],
    ['`<b>` x', '<span class="tve-code">&lt;b&gt;</span> x'],
    ['***x***', '<span class="tve-bolditalic">x</span>'],
    ['**x** **y**', '<span class="tve-bold">x</span> <span class="tve-bold">y</span>'],
    ['__x__', '<span class="tve-bold">x</span>'],
    ['*x*', '<span class="tve-italic">x</span>'],
    ['_x_', '<span class="tve-italic">x</span>'],
    ['a snake_case_word', 'a snake<span class="tve-italic">case</span>word'],
    ['~~x~~', '<span class="tve-strike">x</span>'],
    ['==x==', '<span class="tve-highlight">x</span>'],
    ['<u>x</u>', '<span class="tve-underline">x</span>'],
    ['H<sub>2</sub>O x<sup>2</sup>', 'H<sub>2</sub>O x<sup>2</sup>'],
    ['<span style="color:#ff0000">r</span>', '<span style="color:#ff0000">r</span>'],
    ['<span style="color:#f00a">r</span>', '<span style="color:#f00a">r</span>'],
    ['<span style="color:Red">r</span>', '<span style="color:Red">r</span>'],
    ['<span style="font-size:20px">z</span>', '<span style="font-size:20px">z</span>'],
    ['[^note]', '<span class="lp-fn-ref">note</span>'],
    ['[[Note]]', '<span class="tve-link" data-target="Note">Note</span>'],
    ['[[T|shown]]', '<span class="tve-link" data-target="T">shown</span>'],
    ['[t](https://x.test/p)', '<a class="tve-url" href="https://x.test/p" target="_blank" rel="noopener noreferrer">t</a>'],
    ['go https://x.test', 'go <a class="tve-url" href="https://x.test" target="_blank" rel="noopener noreferrer">https://x.test</a>'],
    ['"https://x.test"', '"https://x.test"'],
    ['ftp://x.test', 'ftp://x.test'],
  ];
  for (const [src, want] of cases) assert.equal(T._inline(src), want, src);
});

test('links are set aside before emphasis: targets and addresses keep their underscores', () => {
  const link = parse(T._inline('[[snake_case_note]]'));
  assert.equal(byClass(link, 'tve-link')[0].attrs['data-target'], 'snake_case_note');
  assert.equal(text(link), 'snake_case_note');
  for (const src of ['https://x.test/a_b_c', 'see https://x.test/a_b_c.', '[x](https://x.test/a_b_c)', '[[a*b*c|d]]']) {
    const root = parse(T._inline(src));
    assert.deepEqual(byClass(root, 'tve-italic'), [], src);
  }
  const a = all(parse(T._inline('see https://x.test/a_b_c now')), (n) => n.tag === 'a')[0];
  assert.equal(a.attrs.href, 'https://x.test/a_b_c');
  assert.equal(text(a), 'https://x.test/a_b_c');
  assert.equal(byClass(parse(T._inline('a snake_case_word')), 'tve-italic').length, 1);
});

test('escaping: text shows exactly, attributes read back as their source, unknown tags stay text', () => {
  const attrs = [['[[A&B]]', 'A&B'], ['[[a"b]]', 'a"b'], ['[[x" onmouseover="alert(1)]]', 'x" onmouseover="alert(1)'],
    ["[[it's <here>]]", "it's <here>"]];
  for (const [src, target] of attrs) {
    const root = parse(T._inline(src));
    const links = byClass(root, 'tve-link');
    assert.equal(links.length, 1, src);
    assert.deepEqual(Object.keys(links[0].attrs).sort(), ['class', 'data-target'], src);
    assert.equal(links[0].attrs['data-target'], target, src);
    assert.equal(text(root), target, src);
  }
  const literal = ['<b>bold</b>', '<img src=x onerror=alert(1)>', '<span style="color:red;position:fixed">x</span>',
    '<span style="color:url(x)">x</span>', '<span style="font-size:20px;top:0">x</span>', '<span style="font-size:1e9em">x</span>',
    '<script>alert(1)</script>', '&lt;already&gt;', '\uE0000\uE001'];
  for (const src of literal) {
    const root = parse(T._inline(src));
    assert.deepEqual(tags(root), [], src);
    assert.equal(text(root), src, src);
  }
  // A link address with a quote cannot end its attribute.
  const a = all(parse(T._inline('[x](https://x.test/"onclick="alert(1))')), (n) => n.tag === 'a')[0];
  assert.deepEqual(Object.keys(a.attrs).sort(), ['class', 'href', 'rel', 'target']);
  assert.equal(a.attrs.href, 'https://x.test/"onclick="alert(1');
});

test('note images: the record fixture in each wrap; safe source, size and wrap; the missing form', () => {
  const images = [
    { id: 'k1', name: 'k1.png', dataUrl: 'data:image/png;base64,AAAA', alt: 'Cap', size: 30, wrap: 'right' },
    { id: 'k2', name: 'two.png', dataUrl: 'data:image/png;base64,BBBB', alt: '', size: 40, wrap: 'inline' },
    { id: 'k3', name: 'x', dataUrl: 'javascript:alert(1)', alt: '', size: 50, wrap: 'left' },
    { id: 'k4', name: 'n"a', dataUrl: 'data:image/png;base64,CC"DD', alt: 'a"><img src=x onerror=alert(1)>', size: '10%;position:fixed', wrap: 'left;position:fixed' },
    { id: 'k5', name: 'five', dataUrl: 'data:image/gif;base64,R0', alt: 'C', size: Infinity, wrap: 'center' },
  ];
  const n = run(ctx, 'mkNote("Pictures")');
  n.images = images;
  ctx.active = n.id;
  const img = (src) => parse(T._inline(src));
  // The data URL stays out of the markup; the drawn elements get it from their records.
  const filled = (root) => {
    const pics = all(root, (x) => x.tag === 'img').map((p) => ({ getAttribute: (k) => (k in p.attrs ? p.attrs[k] : null), src: '' }));
    T._fillImages([{ querySelectorAll: (sel) => (sel === 'img[data-tve-img]' ? pics : []) }]);
    return pics.map((p) => p.src);
  };
  let root = img('![md alt](tv-img:k1)');
  let wrap = byClass(root, 'tve-img-wrap')[0];
  assert.equal(wrap.attrs.style, 'float:right;width:30%');
  let pic = all(root, (x) => x.tag === 'img')[0];
  assert.deepEqual([pic.attrs.src, pic.attrs.alt, pic.attrs.title, pic.attrs.class], [undefined, 'Cap', 'Cap', 'tve-inline-img']);
  assert.deepEqual(filled(root), ['data:image/png;base64,AAAA']);
  // Another data URL on the record draws the line again; the same one gives the same markup.
  const before = T._inline('![md alt](tv-img:k1)');
  assert.equal(T._inline('![md alt](tv-img:k1)'), before, 'same data, same markup');
  images[0].dataUrl = 'data:image/png;base64,AAAB';
  assert.notEqual(T._inline('![md alt](tv-img:k1)'), before, 'new data, new markup');
  assert.deepEqual(filled(img('![md alt](tv-img:k1)')), ['data:image/png;base64,AAAB']);
  images[0].dataUrl = 'data:image/png;base64,AAAA';
  assert.equal(text(root), 'Cap', 'the caption line');
  root = img('![md alt](tv-img:k2)');
  pic = all(root, (x) => x.tag === 'img')[0];
  assert.deepEqual([pic.attrs.alt, pic.attrs.title], ['md alt', 'md alt']);
  assert.equal(byClass(root, 'tve-img-wrap').length, 0, 'inline: the bare image');
  for (const [src, shown] of [['![alt](tv-img:nope)', '[\u{1F5BC} alt]'], ['![](tv-img:nope)', '[\u{1F5BC} nope]'], ['![a](tv-img:k3)', '[\u{1F5BC} a]']]) {
    root = img(src);
    const miss = byClass(root, 'tve-link-missing');
    assert.equal(miss.length, 1, src);
    assert.equal(miss[0].attrs.title, 'Image not found');
    assert.equal(text(root), shown);
    assert.equal(all(root, (x) => x.tag === 'img').length, 0, src);
  }
  root = img('![q](tv-img:k4)');
  const pics = all(root, (x) => x.tag === 'img');
  assert.equal(pics.length, 1);
  assert.equal(pics[0].attrs.alt, 'a"><img src=x onerror=alert(1)>');
  assert.deepEqual(filled(root), ['data:image/png;base64,CC"DD']);
  assert.equal(byClass(root, 'tve-img-wrap')[0].attrs.style, 'float:left;width:50%');
  root = img('![](tv-img:k5)');
  assert.equal(byClass(root, 'tve-img-wrap')[0].attrs.style, 'display:block;margin:0 auto;width:50%');
  ctx.active = null;
});

test('line kinds, with what each element shows', () => {
  const cases = [
    ['# H', 'tve-h1', 'H'], ['###### H', 'tve-h6', 'H'], ['####### H', 'tve-line', '####### H'],
    ['---', 'tve-hr', ''], ['* * *', 'tve-hr', ''], ['__ _', 'tve-hr', ''],
    ['> q', 'tve-blockquote', 'q'], ['>q **b**', 'tve-blockquote', 'q b'],
    ['- [x] done', 'tve-list-item', '\u2022 done'], ['  * [ ] open', 'tve-list-item', '\u2022 open'], ['1. [X] t', 'tve-list-item', '\u2022 t'],
    ['- item', 'tve-list-item', '\u2022 item'], ['+ item', 'tve-list-item', '\u2022 item'],
    ['7. seven', 'tve-list-item', '7. seven'], ['2) two', 'tve-list-item', '2. two'],
    ['   ', 'tve-blank', ZW], ['', 'tve-blank', ZW], ['plain *x*', 'tve-line', 'plain x'],
    ['```js', 'tve-code-fence', '```js'], ['~~~', 'tve-code-fence', '~~~'],
  ];
  for (const [src, cls, shows] of cases) {
    const el = lineEl(src);
    assert.equal(el.attrs.class, cls, src);
    assert.equal(el.attrs['data-line'], '0');
    assert.equal(text(el), shows, src);
  }
  assert.equal(byClass(lineEl('- [x] done'), 'tve-task-done').length, 1);
  assert.equal(byClass(lineEl('- [ ] open'), 'tve-task-done').length, 0);
  assert.equal(lineEl('>>> q').attrs.style, 'margin-left:28px');
  assert.equal(lineEl('    - x').attrs.style, 'padding-left:46px;text-indent:-14px');
  assert.equal(lineEl('1. x').attrs.style, 'padding-left:18px;text-indent:-18px');
  assert.equal(lineEl('- [ ] x').attrs.style, 'padding-left:20px;text-indent:-20px');
  // Code lines are raw, never inline-rendered; an empty one holds one zero-width space.
  const root = parse(T._buildHTML('```\n**a** <b>\n\n```', -1, 0, true));
  assert.deepEqual(root.children.map((c) => [c.attrs.class, text(c)]),
    [['tve-code-fence', '```'], ['tve-code-line', '**a** <b>'], ['tve-code-line', ZW], ['tve-code-fence', '```']]);
});

test('code-block walk: fences of either kind, closing lines, unclosed blocks', () => {
  const cases = [
    ['```\na\n```\nb', ['fence', 'code', 'fence', 'text']],
    ['~~~\na\n```\nb', ['fence', 'code', 'code', 'code']],
    ['~~~\na\n~~~~\nb', ['fence', 'code', 'fence', 'text']],
    ['```\na\n```js\nb', ['fence', 'code', 'fence', 'text']],
    ['```\na\n```abcdef\nb', ['fence', 'code', 'code', 'code']],
    ['```\na\n  ```\nb', ['fence', 'code', 'fence', 'text']],
    ['````\n```\nb', ['fence', 'fence', 'text']],
    ['``\nb', ['text', 'text']],
    [' ```\nb', ['text', 'text']],
  ];
  for (const [src, kinds] of cases) assert.deepEqual(plain(T._walk(src).kinds), kinds, JSON.stringify(src));
});

test('table recognition, cells and alignments', () => {
  const cases = [
    ['a|b\n---|---\n1|2\n\nx', [[0, 2]]],
    ['|a|b|\n|:--|--:|\n|1|2|\n|3|4|\nafter', [[0, 3]]],
    ['a|b\n--|--', [[0, 1]]],
    ['a|b\n|---|', []],
    ['a|b\n| - | - |', []],
    ['ab\n---|---', []],
    ['x\na | b\n :--: | --- \nc|d\nno pipe', [[1, 3]]],
    ['x\na | b\n :-: | --- ', []],
  ];
  for (const [src, want] of cases) assert.deepEqual(plain(T._walk(src).tables).map((t) => [t.start, t.end]), want, JSON.stringify(src));
  assert.deepEqual(plain(ctx._tveParseTableRow('| a | b |c|')), ['a', 'b', 'c']);
  assert.deepEqual(plain(ctx._tveParseTableRow('a||b')), ['a', '', 'b']);
  assert.deepEqual(plain(ctx._tveParseAlignRow('|:--|--:|:-:|---|')), ['left', 'right', 'center', 'none']);
  assert.deepEqual(plain(ctx._tveParseAlignRow(undefined)), []);
  // The grid: header first, the separator not shown, extra cells dropped, short rows padded.
  const root = parse(T._buildHTML('h1|h2\n:--|--:\n1|2|3\nonly|\nafter', -1, 0, true));
  const outer = root.children[0];
  assert.equal(outer.attrs.class, 'tve-table-outer');
  assert.equal(root.children[1].attrs['data-line'], '4');
  const wrap = byClass(outer, 'tve-table-wrap')[0];
  assert.deepEqual([wrap.attrs['data-table-start'], wrap.attrs['data-table-end'], wrap.attrs['data-cols']], ['0', '3', '2']);
  const inputs = byClass(outer, 'tve-table-input').map((x) => [x.attrs['data-row-line'], x.attrs['data-col'], text(x), x.attrs.style || '']);
  assert.deepEqual(inputs, [['0', '0', 'h1', 'text-align:left'], ['0', '1', 'h2', 'text-align:right'], ['2', '0', '1', 'text-align:left'],
    ['2', '1', '2', 'text-align:right'], ['3', '0', 'only', 'text-align:left'], ['3', '1', '', 'text-align:right']]);
  assert.equal(byClass(outer, 'tve-table-head').length, 1);
  assert.deepEqual(byClass(outer, 'tve-table-colgrip').map((g) => g.attrs.title), ['Select column', 'Select column']);
  assert.deepEqual(byClass(outer, 'tve-table-rowgrip').map((g) => g.attrs['data-row-line']), ['0', '2', '3']);
  assert.equal(byClass(outer, 'tve-table-add-col')[0].attrs.title, 'Add column');
  assert.equal(byClass(outer, 'tve-table-add-row')[0].attrs.title, 'Add row');
  // A cell's text area holds its raw text, a closing tag included.
  const evil = parse(T._buildHTML('a|b\n--|--\n</textarea><img src=x onerror=alert(1)>|&amp;', -1, 0, true));
  const cells = byClass(evil, 'tve-table-input').map(text);
  assert.deepEqual(cells.slice(2), ['</textarea><img src=x onerror=alert(1)>', '&amp;']);
  assert.equal(all(evil, (x) => x.tag === 'img').length, 0);
  assert.deepEqual(byClass(evil, 'tve-table-preview').map(text).slice(2), ['</textarea><img src=x onerror=alert(1)>', '&amp;']);
});

test('the caret line shows the markers of the run holding the caret', () => {
  const shows = (line, col) => text(parse(T._buildHTML(line, 0, col, true)).children[0]);
  const bold = [[0, 'bold x'], [1, 'bold x'], [2, '**bold** x'], [5, '**bold** x'], [6, 'bold x'], [8, 'bold x']];
  for (const [col, want] of bold) assert.equal(shows('**bold** x', col), want, 'caret at ' + col);
  assert.equal(shows('`c` **b**', 9), '`c` b', 'other code keeps its backticks');
  assert.equal(shows('[[T|d]] x', 9), 'd x');
  assert.equal(shows('[[T|d]] x', 3), '[[T|d]] x');
  const h = parse(T._buildHTML('## Title', 0, 8, true)).children[0];
  assert.equal(h.attrs.class, 'tve-active');
  assert.equal(text(h), '## Title');
  assert.equal(byClass(h, 'tve-syntax').map(text)[0], '## ');
  const task = parse(T._buildHTML('- [ ] task', 0, 10, true)).children[0];
  assert.equal(task.attrs.class, 'tve-list-item tve-active');
  assert.equal(text(task), '\u2022 [ ] task');
  assert.equal(shows('3. *x*', 4), '3. *x*');
  // The composition preview sits at the end of the caret's line, escaped; also on a blank line.
  T.composing = true;
  T.compositionText = '<b>&';
  const el = parse(T._buildHTML('ab\n', 1, 0, true)).children[1];
  assert.equal(text(el), ZW + '<b>&');
  assert.equal(byClass(el, 'tve-compose').length, 1);
  assert.equal(text(parse(T._buildHTML('xy', 0, 1, true)).children[0]), 'xy<b>&');
  T.composing = false;
  T.compositionText = '';
});

test('selection form: touched lines reveal the markers of covered runs, headings their prefix', () => {
  T._selFrom = 4;
  T._selTo = 5;
  const root = parse(T._buildHTML('# **b** *i*\n**c**', -1, 0, false));
  assert.equal(text(root.children[0]), '# **b** i');
  assert.equal(root.children[0].attrs.class, 'tve-h1');
  assert.equal(text(root.children[1]), 'c');
  T._selFrom = 0;
  T._selTo = 13;
  const links = parse(T._buildHTML('[[T|d]] x', -1, 0, false));
  assert.equal(text(links), '[[T|d]] x');
  assert.equal(byClass(links, 'tve-link')[0].attrs['data-target'], 'T');
  T._selFrom = -1;
  T._selTo = -1;
});

test('the caret line has its own offset map: each run shows or hides its markers by the caret', () => {
  const cases = [
    ['**a** b **c**', 10, [0, 0, 0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['**a** b **c**', 0, [0, 0, 0, 1, 1, 1, 2, 3, 4, 4, 4, 5, 5, 5]],
    ['- x **b**', 0, [0, 1, 2, 3, 4, 4, 4, 5, 5, 5]],
    ['  12. `c`', 9, [0, 0, 0, 1, 2, 3, 4, 5, 6, 7]],
    ['[[T|d]] x', 9, [0, 0, 0, 0, 0, 1, 1, 1, 2, 3]],
  ];
  for (const [line, col, map] of cases) {
    assert.deepEqual(plain(T._activeLineMap(line, col)), map, JSON.stringify([line, col]));
    // The map's end is exactly what the raw line shows.
    const shown = text(parse(T._buildHTML(line, 0, col, true)).children[0]);
    assert.equal(shown.length, map[map.length - 1], line);
  }
});
