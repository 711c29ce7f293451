'use strict';
// Code colouring, one line at a time: [language, line, HTML].

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage } = require('./render_harness');

const CASES = [
  ["javascript", "const x = 'a'; // c",
   "<span style=\"color:var(--hl-kw)\">const</span> x <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-str)\">'a'</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-cmt);font-style:italic\">// c</span>"],
  ["js", "let r = /a\\/b/gi.test(s) / 2 / 3;",
   "<span style=\"color:var(--hl-kw)\">let</span> r <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-regex)\">/a\\/b/gi</span><span style=\"color:var(--hl-op)\">.</span><span style=\"color:var(--hl-fn)\">test</span><span style=\"color:var(--hl-op)\">(</span>s<span style=\"color:var(--hl-op)\">)</span> <span style=\"color:var(--hl-op)\">/</span> <span style=\"color:var(--hl-num)\">2</span> <span style=\"color:var(--hl-op)\">/</span> <span style=\"color:var(--hl-num)\">3</span><span style=\"color:var(--hl-op)\">;</span>"],
  ["ts", "class Foo extends Bar { static get x() { return 0x1F + 1.5e3; } }",
   "<span style=\"color:var(--hl-kw)\">class</span> <span style=\"color:var(--hl-type)\">Foo</span> <span style=\"color:var(--hl-kw)\">extends</span> <span style=\"color:var(--hl-type)\">Bar</span> <span style=\"color:var(--hl-op)\">{</span> <span style=\"color:var(--hl-kw)\">static</span> <span style=\"color:var(--hl-kw)\">get</span> <span style=\"color:var(--hl-fn)\">x</span><span style=\"color:var(--hl-op)\">(</span><span style=\"color:var(--hl-op)\">)</span> <span style=\"color:var(--hl-op)\">{</span> <span style=\"color:var(--hl-kw)\">return</span> <span style=\"color:var(--hl-num)\">0x1F</span> <span style=\"color:var(--hl-op)\">+</span> <span style=\"color:var(--hl-num)\">1.5e3</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-op)\">}</span> <span style=\"color:var(--hl-op)\">}</span>"],
  ["jsx", "a /* open",
   "a <span style=\"color:var(--hl-op)\">/*</span> open"],
  ["javascript", "\"unclosed \\\" string",
   "\"unclosed \\\" string"],
  ["javascript", "x = `t ${a}` ? null : undefined",
   "x <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-str)\">`t ${a}`</span> <span style=\"color:var(--hl-op)\">?</span> <span style=\"color:var(--hl-const)\">null</span> <span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-const)\">undefined</span>"],
  ["python", "def f(a): return \"\"\"doc\"\"\" # c",
   "<span style=\"color:var(--hl-kw)\">def</span> <span style=\"color:var(--hl-fn)\">f</span><span style=\"color:var(--hl-op)\">(</span>a<span style=\"color:var(--hl-op)\">)</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-kw)\">return</span> <span style=\"color:var(--hl-str)\">\"\"\"doc\"\"\"</span> <span style=\"color:var(--hl-cmt);font-style:italic\"># c</span>"],
  ["py", "x = 'a' if True else None",
   "x <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-str)\">'a'</span> <span style=\"color:var(--hl-kw)\">if</span> <span style=\"color:var(--hl-const)\">True</span> <span style=\"color:var(--hl-kw)\">else</span> <span style=\"color:var(--hl-const)\">None</span>"],
  ["css", ".a #b { color: #fff; margin: 1.5em 10px; }",
   ".a <span style=\"color:var(--hl-tag)\">#b </span><span style=\"color:var(--hl-op)\">{</span> <span style=\"color:var(--hl-prop)\">color</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-num)\">#fff</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-prop)\">margin</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-num)\">1.5em</span> <span style=\"color:var(--hl-num)\">10px</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-op)\">}</span>"],
  ["css", "background: linear-gradient(red, blue);",
   "<span style=\"color:var(--hl-prop)\">background</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-fn)\">linear-gradient</span><span style=\"color:var(--hl-op)\">(</span>red<span style=\"color:var(--hl-op)\">,</span> blue<span style=\"color:var(--hl-op)\">)</span><span style=\"color:var(--hl-op)\">;</span>"],
  ["html", "<div class=\"x\" data-a='y'>&amp; <!-- c --></div>",
   "<span style=\"color:var(--hl-tag)\">&lt;div</span> <span style=\"color:var(--hl-attr)\">class</span><span style=\"color:var(--hl-op)\">=</span><span style=\"color:var(--hl-str)\">\"x\"</span> <span style=\"color:var(--hl-attr)\">data-a</span><span style=\"color:var(--hl-op)\">=</span><span style=\"color:var(--hl-str)\">'y'</span><span style=\"color:var(--hl-op)\">&gt;</span><span style=\"color:var(--hl-const)\">&amp;amp;</span> <span style=\"color:var(--hl-cmt);font-style:italic\">&lt;!-- c --&gt;</span><span style=\"color:var(--hl-tag)\">&lt;/div</span><span style=\"color:var(--hl-op)\">&gt;</span>"],
  ["xml", "<a:b/>",
   "<span style=\"color:var(--hl-tag)\">&lt;a:b</span><span style=\"color:var(--hl-op)\">/</span><span style=\"color:var(--hl-op)\">&gt;</span>"],
  ["json", "{\"k\": [-1.5e2, true, null, \"s\"]}",
   "<span style=\"color:var(--hl-op)\">{</span><span style=\"color:var(--hl-prop)\">\"k\"</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-op)\">[</span><span style=\"color:var(--hl-num)\">-1.5e2</span><span style=\"color:var(--hl-op)\">,</span> <span style=\"color:var(--hl-const)\">true</span><span style=\"color:var(--hl-op)\">,</span> <span style=\"color:var(--hl-const)\">null</span><span style=\"color:var(--hl-op)\">,</span> <span style=\"color:var(--hl-str)\">\"s\"</span><span style=\"color:var(--hl-op)\">]</span><span style=\"color:var(--hl-op)\">}</span>"],
  ["rust", "fn main() -> Option<u8> { let mut v = Some(5u8); v? }",
   "<span style=\"color:var(--hl-kw)\">fn</span> <span style=\"color:var(--hl-fn)\">main</span><span style=\"color:var(--hl-op)\">(</span><span style=\"color:var(--hl-op)\">)</span> <span style=\"color:var(--hl-op)\">-&gt;</span> <span style=\"color:var(--hl-type)\">Option</span><span style=\"color:var(--hl-op)\">&lt;</span>u8<span style=\"color:var(--hl-op)\">&gt;</span> <span style=\"color:var(--hl-op)\">{</span> <span style=\"color:var(--hl-kw)\">let</span> <span style=\"color:var(--hl-kw)\">mut</span> v <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-const)\">Some</span><span style=\"color:var(--hl-op)\">(</span><span style=\"color:var(--hl-num)\">5u8</span><span style=\"color:var(--hl-op)\">)</span><span style=\"color:var(--hl-op)\">;</span> v<span style=\"color:var(--hl-op)\">?</span> <span style=\"color:var(--hl-op)\">}</span>"],
  ["bash", "export A=${HOME}/x; echo \"$A\" | grep 42 # c",
   "<span style=\"color:var(--hl-kw)\">export</span> A=<span style=\"color:var(--hl-prop)\">${HOME}/x;</span> <span style=\"color:var(--hl-kw)\">echo</span> <span style=\"color:var(--hl-str)\">\"$A\"</span> <span style=\"color:var(--hl-op)\">|</span> grep <span style=\"color:var(--hl-num)\">42</span> <span style=\"color:var(--hl-cmt);font-style:italic\"># c</span>"],
  ["sh", "for f in *; do done",
   "<span style=\"color:var(--hl-kw)\">for</span> f <span style=\"color:var(--hl-kw)\">in</span> *<span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-kw)\">do</span> <span style=\"color:var(--hl-kw)\">done</span>"],
  ["sql", "select count(*) from t where a is not null group by b -- c",
   "<span style=\"color:var(--hl-kw)\">select</span> <span style=\"color:var(--hl-kw)\">count</span><span style=\"color:var(--hl-op)\">(</span><span style=\"color:var(--hl-op)\">*</span><span style=\"color:var(--hl-op)\">)</span> <span style=\"color:var(--hl-kw)\">from</span> t <span style=\"color:var(--hl-kw)\">where</span> a <span style=\"color:var(--hl-kw)\">is</span> <span style=\"color:var(--hl-kw)\">not null</span> <span style=\"color:var(--hl-kw)\">group by</span> b <span style=\"color:var(--hl-cmt);font-style:italic\">-- c</span>"],
  ["sql", "SELECT `a` FROM t GROUP  BY x",
   "<span style=\"color:var(--hl-kw)\">SELECT</span> <span style=\"color:var(--hl-str)\">`a`</span> <span style=\"color:var(--hl-kw)\">FROM</span> t GROUP  BY x"],
  ["ts-node", "const a = 1",
   "<span style=\"color:var(--hl-kw)\">const</span> a <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-num)\">1</span>"],
  ["bash script", "echo x",
   "<span style=\"color:var(--hl-kw)\">echo</span> x"],
  ["cobol", "MOVE A TO B. <x> & y",
   "MOVE A TO B. &lt;x&gt; &amp; y"],
  ["", "plain <b>",
   "plain &lt;b&gt;"],
];

test('TVHighlight.tokenise colours each language by its rules', () => {
  const page = loadRenderPage();
  for (const [lang, line, want] of CASES) assert.equal(page.TVHighlight.tokenise(line, lang), want, lang + ': ' + line);
});

test('an unclosed quote or comment stays plain and the rest of the line is still read', () => {
  const page = loadRenderPage();
  const line = '"\\"'.repeat(3) + ' x = 1';
  const html = page.TVHighlight.tokenise(line, 'js');
  assert.ok(html.endsWith('<span style="color:var(--hl-op)">=</span> <span style="color:var(--hl-num)">1</span>'), html);
  // Tokens put back together give the line, whatever the rules.
  const el = page.document.createElement('div');
  for (const [lang, text] of CASES) {
    el.innerHTML = page.TVHighlight.tokenise(text, lang);
    assert.equal(el.textContent, text, lang);
  }
});
