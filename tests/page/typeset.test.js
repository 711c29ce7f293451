'use strict';
// Math and diagram finishing on a rendered element (jsdom; the diagram library itself is only
// loaded in the browser tests).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadRenderPage } = require('./render_harness');
const { MATH_CASES } = require('./typeset_cases');

function rendered(page, text) {
  const el = page.document.getElementById('out');
  el.innerHTML = page.md(text);
  page.renderMathAndMermaid(el);
  return el;
}

const mermaidScripts = (page) =>
  [...page.document.querySelectorAll('script')].filter((s) => /mermaid/.test(s.getAttribute('src') || '')).length;

test('math is typeset outside code and inside nothing else', () => {
  const page = loadRenderPage();
  // Markdown reads a single backslash before a bracket as an escape, so the note writes two.
  const el = rendered(page, '$a_1$ and $$b^2$$ and \\\\(c\\\\) \\\\[d\\\\]\n\n`$x$`\n\n```\n$y$\n```');
  assert.equal(el.querySelectorAll('.katex').length, 4);
  assert.equal(el.querySelectorAll('.katex-display').length, 2);
  assert.deepEqual([...el.querySelectorAll('code')].map((c) => c.textContent), ['$x$', '$y$']);
});

test('math cannot make links, expand without bound or grow without bound', () => {
  const page = loadRenderPage();
  const el = rendered(page, [
    '$\\href{javascript:alert(1)}{a}$',
    '$\\url{https://e.com}$',
    '$\\htmlData{x=1}{b}$',
    '$\\def\\a{\\a\\a}\\a$',
    '$\\rule{5000em}{1em}$',
  ].join('\n\n'));
  assert.equal(el.querySelectorAll('a').length, 0);
  assert.equal(el.querySelectorAll('[data-x]').length, 0);
  // Untrusted commands show as their own names in the error colour; the bomb as an error.
  const text = el.textContent;
  for (const cmd of ['\\href', '\\url', '\\htmlData']) assert.ok(text.includes(cmd), cmd);
  assert.match(el.querySelector('.katex-error').getAttribute('title'), /Too many expansions/);
  const rule = [...el.querySelectorAll('.rule')].map((r) => r.getAttribute('style')).join(' ');
  assert.doesNotMatch(rule, /5000em/);
});

test('typesetting gives the DOM the extension gives, the first time and from the cache', async () => {
  const page = loadRenderPage();
  const fill = (input) => {
    const el = page.document.createElement('div');
    page.document.body.appendChild(el);
    if (input.md !== undefined) el.innerHTML = page.md(input.md);
    else if (input.html !== undefined) el.innerHTML = input.html;
    else el.append(...input.texts);
    return el;
  };
  for (const [name, input, count] of MATH_CASES) {
    const before = fill(input);
    page.renderMathInElement(before, page.KATEX_OPTIONS);
    const first = fill(input);
    page.renderMathAndMermaid(first);
    // The cache takes new formulas in a task of its own.
    await new Promise((resolve) => page.setTimeout(resolve, 0));
    const again = fill(input);
    page.renderMathAndMermaid(again);
    assert.equal(before.querySelectorAll('.katex, .katex-error').length, count, name);
    assert.equal(first.innerHTML, before.innerHTML, name + ': first time');
    assert.equal(again.innerHTML, before.innerHTML, name + ': again');
  }
  assert.equal(page.__logs.filter((l) => l.level === 'error').length, 0);
});

test('a failing typesetter only logs a warning', () => {
  const page = loadRenderPage();
  page.katex.render = () => { throw new Error('broken'); };
  rendered(page, '$x$');
  // Other scripts may warn about elements this bare page lacks; the typesetter's warning is there.
  const warn = page.__logs.find((l) => l.level === 'warn' && l.args[1] === 'KaTeX error:');
  assert.ok(warn, 'the failure is logged as a warning');
  assert.equal(page.__logs.filter((l) => l.level === 'error').length, 0);
});

test('only untagged blocks that begin with a diagram keyword ask for the diagram library', () => {
  const cases = [
    ['```\ngraph TD; A-->B\n```', 1],
    ['```\nstateDiagram-v2\n  [*] --> S\n```', 1],
    ['```\nsequenceDiagram\n  A->>B: hi\n```', 1],
    ['```mermaid\npie\n"a": 1\n```', 1],
    ['```\ngraphql { x }\n```', 0],
    ['```python\ngraph = build()\n```', 0],
    ['```\n pie chart later\n```', 1],
    ['text graph TD', 0],
    ['`graph TD`', 0],
  ];
  for (const [text, want] of cases) {
    const page = loadRenderPage();
    rendered(page, text);
    assert.equal(mermaidScripts(page), want, text);
  }
});

test('the loader asks once, whatever window.mermaid holds', () => {
  const page = loadRenderPage();
  const el = rendered(page, '# Mermaid\n\n```mermaid\ngraph TD; A-->B\n```');
  page.renderMathAndMermaid(el);
  assert.equal(mermaidScripts(page), 1);
  const script = page.document.querySelector('script[src*="mermaid"]');
  assert.equal(script.getAttribute('src'), 'vendor/mermaid/mermaid.min.js');
  // Before it has loaded, nothing is drawn and the callbacks wait.
  let called = 0;
  page.ensureMermaid(() => called++);
  assert.equal(called, 0);
  assert.equal(el.querySelector('.mermaid').textContent, 'graph TD; A--&gt;B'.replace('&gt;', '>'));
});

test('the page policy keeps frames to our own files and forbids form submission', () => {
  const html = fs.readFileSync(path.join(__dirname, '..', '..', 'page', 'index.html'), 'utf8');
  const csp = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)[1];
  const dirs = Object.fromEntries(csp.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v.join(' ')]));
  assert.deepEqual(dirs, {
    'default-src': "'self'",
    // The text recognition engine is WebAssembly; without this it never starts.
    'script-src': "'self' 'wasm-unsafe-eval'",
    'style-src': "'self' 'unsafe-inline'",
    'img-src': "'self' data: blob:",
    'font-src': "'self' data:",
    // Clips play from data URLs; the default would refuse them.
    'media-src': "'self' data:",
    'connect-src': "'self'",
    'worker-src': "'self' blob:",
    'frame-src': "'self'",
    'object-src': "'none'",
    'base-uri': "'none'",
    'form-action': "'none'",
  });
  const embed = fs.readFileSync(path.join(__dirname, '..', '..', 'page', 'embed.html'), 'utf8');
  const ecsp = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(embed)[1];
  assert.match(ecsp, /default-src 'none'/);
  assert.doesNotMatch(ecsp, /'self'|https?:|connect-src/);
});
