'use strict';
// The rendering pipeline in a real DOM (jsdom): Markdown in, the exact sanitised HTML out.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage, renderInto } = require('./render_harness');
const { vault } = require('./render_fixtures');

const { CASES } = require('./render_cases');

test('md renders each construct to the exact HTML', () => {
  const page = vault(loadRenderPage());
  for (const [name, input, want] of CASES) {
    assert.equal(page.md(input), want, name);
  }
});

test('ids of headings, footnote marks and footnote items survive the sanitiser', () => {
  const page = vault(loadRenderPage());
  const el = renderInto(page, '# title\n# links\nx[^title]\n\n[^title]: t');
  const ids = [...el.querySelectorAll('[id]')].map((e) => e.tagName.toLowerCase() + '#' + e.id);
  assert.deepEqual(ids, ['h1#title', 'h1#links', 'sup#fnref-title', 'li#fn-title']);
  // Elsewhere the clobbering guard still holds.
  assert.equal(page.md('<img name="getElementById"><form name="cookie"></form>'), '<p><img></p><p></p>\n');
});

test('a page without a working sanitiser gets escaped text, never markup', () => {
  const text = '# Head\n<img src=x onerror=alert(1)>\n\n**b**';
  const want = '<h1>Head</h1><p>&lt;img src=x onerror=alert(1)&gt;</p><br><p>**b**</p>';
  const absent = loadRenderPage({ without: ['vendor/dompurify/purify.min.js'] });
  assert.equal(absent.md(text), want);
  const unsupported = loadRenderPage();
  unsupported.eval('DOMPurify.isSupported = false');
  assert.equal(unsupported.md(text), want);
});

test('without the library, or when it fails, the line renderer runs and is sanitised', () => {
  const text = '## Two\nline <b onclick="x()">b</b>\n\n#nohead';
  const want = '<h2>Two</h2><p>line <b>b</b></p><br><p>#nohead</p>';
  const noLib = loadRenderPage({ without: ['vendor/marked/marked.min.js'] });
  assert.equal(noLib.md(text), want);
  const failing = loadRenderPage();
  failing.eval('TVHighlight.tokenise = function () { throw new Error("boom"); }');
  assert.equal(failing.md('```js\nx\n```'), '<p>```js</p><p>x</p><p>```</p>');
  const logged = failing.__logs.find((l) => l.level === 'error');
  assert.equal(logged.args[0], '[Tovalmere Notes]');
  assert.equal(logged.args[1], 'marked parse error:');
  assert.match(String(logged.args[2]), /boom/);
});

test('the global marked stays the plain library', () => {
  const page = vault(loadRenderPage());
  page.md('# Heading\n\n[[Alpha]]');
  assert.equal(page.marked.parse('# Heading\n\n- [ ] t'),
    '<h1>Heading</h1>\n<ul>\n<li><input disabled="" type="checkbox"> t</li>\n</ul>\n');
});

test('code reads as plain marked reads it: nothing of the note syntax is rewritten inside', () => {
  const page = vault(loadRenderPage());
  const forms = [
    '```bash\nif [[ -f x ]]; then echo ok; fi\n```',
    '```\na == b == c\n```',
    '```js\nconst s = `${a}` + `${b}`;\n```',
    'inline `[[x]] a == b == c ${a} ${b} [@k] [^f] x^2^ ~y~`',
    '```\nH~2~O and ![[Alpha]] and [@smith 2020]\n```',
  ];
  const el = page.document.createElement('div');
  for (const text of forms) {
    el.innerHTML = page.marked.parse(text);
    const want = el.querySelector('code').textContent.replace(/\n$/, '');
    el.innerHTML = page.md(text + '\n\n[^f]: note');
    assert.equal(el.querySelector('code').textContent, want, text);
    assert.equal(el.querySelector('code .wl, code mark, code sup, code sub, code .cite-ref'), null, text);
  }
});

test('what a literal renderer lets through: a raw link target, a second checkbox', () => {
  const page = vault(loadRenderPage());
  const literal = new page.marked.Marked();
  literal.use({ renderer: {
    link(href, title, text) { return '<a href="' + href + '">' + text + '</a>'; },
    listitem(text, task, checked) {
      return task ? '<li><input type="checkbox"' + (checked ? ' checked' : '') + '>' + text + '</li>' : '<li>' + text + '</li>';
    },
  } });
  const el = page.document.createElement('div');
  el.innerHTML = literal.parse('[a](<x"onmouseover="y>)');
  assert.ok(el.querySelector('a').hasAttribute('onmouseover'));
  el.innerHTML = literal.parse('- [ ] task');
  assert.equal(el.querySelectorAll('input').length, 2);

  el.innerHTML = page.md('[a](<x"onmouseover="y>)');
  assert.equal(el.querySelector('a').getAttribute('href'), 'x"onmouseover="y');
  assert.equal(el.querySelector('a').attributes.length, 1);
  el.innerHTML = page.md('- [ ] task');
  assert.equal(el.querySelectorAll('input').length, 1);
  assert.equal(el.querySelector('input').getAttribute('onclick'), null);
});

test('values read back as written', () => {
  const page = vault(loadRenderPage());
  const el = renderInto(page, "[[A&B]] [@o'brien & <co>] ```x``` \n\n```a&b\ncode\n```");
  assert.equal(el.querySelector('.wl').getAttribute('data-t'), 'A&B');
  const cite = el.querySelector('.cite-ref');
  assert.equal(cite.getAttribute('data-key'), "o'brien & <co>");
  assert.equal(cite.getAttribute('title'), "[@o'brien & <co>]");
  assert.equal(cite.textContent, '[1]');
  assert.equal(el.querySelector('pre code').className, 'lang-a&b');
});

test('unmatched emphasis and strikethrough openers never reach the library scan', () => {
  const page = vault(loadRenderPage());
  const calls = { emStrong: 0, del: 0 };
  page.eval(`(function () {
    var p = marked.Tokenizer.prototype, e = p.emStrong, d = p.del;
    p.emStrong = function (src) { if (/^[*_]/.test(src)) window.__calls.emStrong++; return e.apply(this, arguments); };
    p.del = function (src) { if (src[0] === '~') window.__calls.del++; return d.apply(this, arguments); };
  })()`.replace(/window.__calls/g, '__calls'));
  page.__calls = calls;
  for (const unit of ['*a ', '_a ', '~~a ']) {
    const text = 'x ' + unit.repeat(2000) + 'end';
    assert.ok(page.md(text) === '<p>' + text + '</p>\n', unit);
  }
  assert.deepEqual({ ...calls }, { emStrong: 0, del: 0 });
  // With a closer the library still decides.
  assert.equal(page.md('*a* and ~~b~~'), '<p><em>a</em> and <del>b</del></p>\n');
  assert.ok(calls.emStrong > 0 && calls.del > 0);
});

test('backtick runs that close nothing are plain text, matched ones are code', () => {
  const page = vault(loadRenderPage());
  const ticks = Array.from({ length: 40 }, (_, i) => '`'.repeat(i + 1)).join(' a ');
  assert.equal(page.md(ticks), '<p>' + ticks + '</p>\n');
  assert.equal(page.md('a ``b`` c ``` d'), '<p>a <code>b</code> c ``` d</p>\n');
  assert.equal(page.md('```\nfenced ` tick\n```'), '<pre class="tv-read-pre"><code class="lang-">fenced ` tick</code></pre>\n');
});

test('rendered links only leave for the web or mail; task boxes do not change', () => {
  const page = vault(loadRenderPage());
  const el = renderInto(page, '[a](other.md) [b](#sec) [c](https://e.com) <a href="notes/x.md">d</a> <a href="x.md" download>e</a>\n\n- [ ] task');
  const clickOn = (node) => {
    const ev = new page.MouseEvent('click', { bubbles: true, cancelable: true });
    node.dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  const anchors = [...el.querySelectorAll('a')];
  assert.deepEqual(anchors.map((a) => [a.textContent, clickOn(a)]),
    [['a', true], ['b', false], ['c', false], ['d', true], ['e', false]]);
  const box = el.querySelector('input.task-check');
  box.click();
  assert.equal(box.checked, false);
});

test('citation and query links open their notes', () => {
  const page = vault(loadRenderPage());
  const opened = [];
  page.openNote = (id) => opened.push(id);
  const el = renderInto(page, '[@Smith 2020] [@nobody]\n\n```dataview\nLIST\nFROM citation\n```');
  el.querySelectorAll('.cite-ref').forEach((a) => a.click());
  el.querySelector('.bib-entry[data-id]').click();
  el.querySelector('.dv-link').click();
  assert.deepEqual(opened, ['n-smith', 'n-smith', 'n-smith']);
  assert.equal(el.querySelector('.bib-entry[data-id]').style.cursor, 'pointer');
});

test('embeds are checked again, then read through the core; each failure says so', async () => {
  const page = vault(loadRenderPage());
  const el = page.document.getElementById('out');
  const texts = () => [...el.querySelectorAll('.tv-embed')].map((h) => h.textContent);
  el.innerHTML = page.md('![[embed:a.html]]') + '<div class="tv-embed" data-embed-path="../up.html"></div>';
  await page.hydrateNoteEmbeds(el);
  assert.deepEqual(texts(), ['HTML embeds only work in the desktop app.', 'Blocked: invalid embed path.']);

  const calls = [];
  page.IS_DESKTOP = true;
  page._invoke = async (name, args) => {
    if (name !== 'path_exists' && name !== 'read_text') return name === 'list_markdown_files' ? [] : null;
    calls.push(name + ' ' + args.relPath);
    if (args.relPath === 'gone.html') return name === 'path_exists' ? false : '';
    if (args.relPath === 'bad.html' && name === 'read_text') throw new Error('unreadable');
    return name === 'path_exists' ? true : '<p>x</p>';
  };
  page.EMBED_ANSWER_MS = 20;   // jsdom loads no frame, so the frame never answers
  page.EMBED_LOAD_MS = 40;
  el.innerHTML = page.md('![[embed:gone.html]]\n\n![[embed:bad.html]]\n\n![[embed:quiet.html]]');
  await page.hydrateNoteEmbeds(el);
  assert.deepEqual(texts(), ['Embed file not found: gone.html', "Couldn't load embed: bad.html", "Couldn't load embed: quiet.html"]);
  assert.deepEqual(calls, ['path_exists gone.html', 'path_exists bad.html', 'read_text bad.html',
    'path_exists quiet.html', 'read_text quiet.html']);
  const logged = page.__logs.filter((l) => l.level === 'error').map((l) => l.args.slice(0, 3).map(String));
  assert.deepEqual(logged, [
    ['[Tovalmere Notes]', 'Failed to load embed:', 'bad.html'],
    ['[Tovalmere Notes]', 'Failed to load embed:', 'quiet.html'],
  ]);
});

test('sanitizeEmbedPath', () => {
  const page = loadRenderPage();
  const cases = [
    ['pages/demo.html', 'pages/demo.html'], ['  a.HTM ', 'a.HTM'], ['a\\b.html', 'a/b.html'],
    ['', null], ['   ', null], ['../secret.html', null], ['a/../b.html', null], ['a/./b.html', null],
    ['./a.html', null], ['a//b.html', null], ['/x.html', null], ['\\x.html', null], ['C:/x.html', null],
    ['c:x.html', null], ['javascript:x.html', null], ['x.txt', null], ['html', null], ['a.html/', null],
  ];
  for (const [raw, want] of cases) assert.equal(page.sanitizeEmbedPath(raw), want, raw);
});

// A long note rendered in pieces, each piece's nodes added as the read view adds them, against the
// whole text rendered at once.
test('a long note cut into pieces renders as the whole text does; texts that number across it are never cut', () => {
  const win = loadRenderPage();
  win.notes.a = { id: 'a', title: 'Alpha', body: '', tags: [], fields: [], rels: [], folder: '', createdAt: 1, updatedAt: 1 };
  const long = (block) => { let s = ''; for (let i = 0; s.length < 90000; i++) s += block(i); return s; };
  const cases = [
    ['paragraphs of links under headings', long((i) => (i % 7 === 0 ? '## Part ' + i + '\n\n' : '') +
      'Line ' + i + ' [[Alpha]] and [[Missing ' + i + '|shown]] ==mark== H~2~O\n\n')],
    ['fences holding blank lines and heading marks', long((i) => 'Text ' + i + '\n\n```js\nlet a = ' + i + ';\n\n# not a heading\n\n```\n\n')],
    ['loose lists and ordered lists across blank lines', long((i) => 'Intro ' + i + '\n\n- one\n\n- two\n\n  more of two\n\n1. first\n\n2. second\n\n')],
    ['display math over blank lines', long((i) => 'See\n\n$$\na_' + i + '\n\nb\n$$\n\nafter ' + i + '\n\n')],
    ['quotes and tables', long((i) => '> quoted ' + i + '\n\n> more\n\n| a | b |\n|---|---|\n| ' + i + ' | x |\n\nplain\n\n')],
  ];
  for (const [name, text] of cases) {
    const pieces = win.mdPieces(text);
    assert.ok(pieces && pieces.length > 5, name + ': cut into pieces');
    assert.equal(pieces.join('\n'), text, name + ': the pieces hold the whole text');
    const whole = win.document.createElement('div');
    whole.innerHTML = win.md(text);
    const pieced = win.document.createElement('div');
    for (const p of pieces) {
      const holder = win.document.createElement('div');
      holder.innerHTML = win.md(p);
      win.mdAppendPiece(pieced, holder);
    }
    assert.equal(pieced.innerHTML.replace(/>\s+</g, '><'), whole.innerHTML.replace(/>\s+</g, '><'), name);
  }
  for (const tail of ['A note[^1].\n\n[^1]: its footnote\n', 'As [@smith] says.\n', '[ref]: https://example.org\n', 'short']) {
    const text = tail === 'short' ? 'x\n\n'.repeat(100) : long((i) => 'Line ' + i + '\n\n') + tail;
    assert.equal(win.mdPieces(text), null, tail);
  }
});
