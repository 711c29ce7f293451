'use strict';
// The rendering pipeline in a real DOM (jsdom): Markdown in, the exact sanitised HTML out.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage, renderInto } = require('./render_harness');
const { vault } = require('./render_fixtures');

// [construct, Markdown, HTML md returns]. The vault is render_fixtures.js; the open note is "Pics".
const CASES = [
  ["blank text",
   "  \n\t",
   ""],
  ["wiki link to a title",
   "[[Alpha]]",
   "<p><span class=\"wl\" data-t=\"Alpha\">Alpha</span></p>\n"],
  ["wiki link, other letter case",
   "[[alpha]]",
   "<p><span class=\"wl\" data-t=\"alpha\">alpha</span></p>\n"],
  ["wiki link to a missing title",
   "[[Nowhere]]",
   "<p><span class=\"wl miss\" data-t=\"Nowhere\">Nowhere</span></p>\n"],
  ["wiki link with display text",
   "[[Alpha|the first]]",
   "<p><span class=\"wl\" data-t=\"Alpha\">the first</span></p>\n"],
  ["wiki link display keeps inline marks",
   "[[Alpha|*em* text]]",
   "<p><span class=\"wl\" data-t=\"Alpha\"><em>em</em> text</span></p>\n"],
  ["wiki link value with & and quote",
   "[[A&B]] [[x\"y]]",
   "<p><span class=\"wl miss\" data-t=\"A&amp;B\">A&amp;B</span> <span class=\"wl miss\" data-t=\"x&quot;y\">x\"y</span></p>\n"],
  ["wiki link with markup as target",
   "[[<b>x</b>]]",
   "<p><span class=\"wl miss\" data-t=\"<b>x</b>\"><b>x</b></span></p>\n"],
  ["embed in a line is a wiki link",
   "see ![[Alpha]] inline",
   "<p>see !<span class=\"wl\" data-t=\"Alpha\">Alpha</span> inline</p>\n"],
  ["highlight",
   "==marked==",
   "<p><mark class=\"md-highlight\">marked</mark></p>\n"],
  ["superscript and subscript",
   "x^2^ H~2~O",
   "<p>x<sup>2</sup> H<sub>2</sub>O</p>\n"],
  ["double tilde is strikethrough",
   "~~gone~~",
   "<p><del>gone</del></p>\n"],
  ["inline marks inside code stay",
   "`==a== ^b^ ~c~ [[d]]`",
   "<p><code>==a== ^b^ ~c~ [[d]]</code></p>\n"],
  ["math with underscores keeps both spans",
   "$a_1$ and $b_2$ text",
   "<p>$a_1$ and $b_2$ text</p>\n"],
  ["math is escaped back",
   "$a<b$ rest of **paragraph**",
   "<p>$a&lt;b$ rest of <strong>paragraph</strong></p>\n"],
  ["display math across lines",
   "$$\na<b\n$$",
   "<p>$$\na&lt;b\n$$</p>\n"],
  ["math inside code stays code",
   "`$x$`",
   "<p><code>$x$</code></p>\n"],
  ["transclusion of a note",
   "![[Alpha]]",
   "<div class=\"transclude-block\"><div class=\"transclude-title\" data-id=\"n-alpha\">Alpha</div><div class=\"transclude-body\"><p>Alpha <em>body</em></p>\n</div></div>"],
  ["transclusion of itself stops at max depth",
   "![[Self]]",
   "<div class=\"transclude-block\"><div class=\"transclude-title\" data-id=\"n-self\">Self</div><div class=\"transclude-body\"><p>top</p>\n<div class=\"transclude-block\"><div class=\"transclude-title\" data-id=\"n-self\">Self</div><div class=\"transclude-body\"><p>top</p>\n<div class=\"transclude-block\"><div class=\"transclude-title\" data-id=\"n-self\">Self</div><div class=\"transclude-body\"><p>top</p>\n<div class=\"transclude-block transclude-missing\">⬡ [[Self]] — max depth</div></div></div></div></div></div></div>"],
  ["transclusion of an empty note",
   "![[Empty]]",
   "<div class=\"transclude-block\"><div class=\"transclude-title\" data-id=\"n-empty\">Empty</div><div class=\"transclude-body\"><em style=\"color:var(--ink3)\">Empty note</em></div></div>"],
  ["transclusion of a missing note",
   "![[Nope]]",
   "<div class=\"transclude-block transclude-missing\">⬡ [[Nope]] — not found</div>"],
  ["transclusion keeps its headings in its block",
   "# Outer\n\n![[Heads]]\n\nafter",
   "<h1 id=\"outer\" class=\"fold-toggle\">Outer</h1><div class=\"fold-body\">\n<div class=\"transclude-block\"><div class=\"transclude-title\" data-id=\"n-deep\">Heads</div><div class=\"transclude-body\"><h1 id=\"inner\" class=\"fold-toggle\">Inner</h1><div class=\"fold-body\">\n<p>text</p>\n</div>\n</div></div><p>after</p>\n</div>\n"],
  ["embed accepted",
   "![[embed:pages/demo.html]]",
   "<div class=\"tv-embed\" data-embed-path=\"pages/demo.html\"><div class=\"tv-embed-note\">⬡ Loading embed: pages/demo.html…</div></div>"],
  ["embed climbing out",
   "![[embed:../secret.html]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"../secret.html\"</div>"],
  ["embed with a drive letter",
   "![[embed:C:/x.html]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"C:/x.html\"</div>"],
  ["embed absolute",
   "![[embed:/x.html]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"/x.html\"</div>"],
  ["embed with a dot segment",
   "![[embed:a/./b.html]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"a/./b.html\"</div>"],
  ["embed with an empty segment",
   "![[embed:a//b.html]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"a//b.html\"</div>"],
  ["embed of a text file",
   "![[embed:x.txt]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"x.txt\"</div>"],
  ["embed with a scheme",
   "![[embed:javascript:alert(1).html]]",
   "<div class=\"tv-embed-blocked\">⬡ Blocked embed — must be a plain relative .html/.htm path inside the vault, not \"javascript:alert(1).html\"</div>"],
  ["embed with markup in the target",
   "![[embed:<img src=x onerror=alert(1)>.html]]",
   "<div class=\"tv-embed\" data-embed-path=\"<img src=x onerror=alert(1)>.html\"><div class=\"tv-embed-note\">⬡ Loading embed: &lt;img src=x onerror=alert(1)&gt;.html…</div></div>"],
  ["citations numbered by first use",
   "[@smith 2020] then [@jones] then [@Smith 2020]",
   "<p><a class=\"cite-ref\" data-key=\"smith 2020\" data-refid=\"n-smith\" title=\"[@smith 2020]\">[1]</a> then <a class=\"cite-ref\" data-key=\"jones\" data-refid=\"\" title=\"[@jones]\">[2]</a> then <a class=\"cite-ref\" data-key=\"Smith 2020\" data-refid=\"n-smith\" title=\"[@Smith 2020]\">[3]</a></p>\n<div class=\"bibliography\"><strong style=\"font-size:12px;text-transform:uppercase;letter-spacing:.06em;color:var(--ink3)\">References</strong><div class=\"bib-entry\" data-id=\"n-smith\">[1] J. &lt;Smith&gt;. <em>Smith 2020</em>. Nature, 2020.</div><div class=\"bib-entry\">[2] <em>jones</em>.</div><div class=\"bib-entry\" data-id=\"n-smith\">[3] J. &lt;Smith&gt;. <em>Smith 2020</em>. Nature, 2020.</div></div>"],
  ["citation key with a quote",
   "[@o'brien]",
   "<p><a class=\"cite-ref\" data-key=\"o'brien\" data-refid=\"\" title=\"[@o'brien]\">[1]</a></p>\n<div class=\"bibliography\"><strong style=\"font-size:12px;text-transform:uppercase;letter-spacing:.06em;color:var(--ink3)\">References</strong><div class=\"bib-entry\">[1] <em>o'brien</em>.</div></div>"],
  ["citation key with markup",
   "[@<b>k</b>]",
   "<p><a class=\"cite-ref\" data-key=\"<b>k</b>\" data-refid=\"\" title=\"[@<b>k</b>]\">[1]</a></p>\n<div class=\"bibliography\"><strong style=\"font-size:12px;text-transform:uppercase;letter-spacing:.06em;color:var(--ink3)\">References</strong><div class=\"bib-entry\">[1] <em>&lt;b&gt;k&lt;/b&gt;</em>.</div></div>"],
  ["footnotes",
   "a[^x] b[^y] c[^x]\n\n[^y]: second\n[^x]: first <b>t</b>",
   "<p>a<sup id=\"fnref-x\"><a href=\"#fn-x\" class=\"fn-ref\">1</a></sup> b<sup id=\"fnref-y\"><a href=\"#fn-y\" class=\"fn-ref\">2</a></sup> c<sup id=\"fnref-x\"><a href=\"#fn-x\" class=\"fn-ref\">1</a></sup></p>\n<div class=\"footnotes\"><hr><ol><li id=\"fn-x\">first &lt;b&gt;t&lt;/b&gt; <a href=\"#fnref-x\" class=\"fn-back\">↩</a></li><li id=\"fn-y\">second <a href=\"#fnref-y\" class=\"fn-back\">↩</a></li></ol></div>"],
  ["footnote without definition stays as written",
   "x[^a] y[^b]",
   "<p>x[^a] y[^b]</p>\n"],
  ["later footnote definition wins",
   "a[^n]\n\n[^n]: one\n[^n]: two",
   "<p>a<sup id=\"fnref-n\"><a href=\"#fn-n\" class=\"fn-ref\">1</a></sup></p>\n<div class=\"footnotes\"><hr><ol><li id=\"fn-n\">two <a href=\"#fnref-n\" class=\"fn-back\">↩</a></li></ol></div>"],
  ["heading anchors and sections",
   "# Hello, World!\ntext\n## Next\nmore",
   "<h1 id=\"hello-world-\" class=\"fold-toggle\">Hello, World!</h1><div class=\"fold-body\">\n<p>text</p>\n</div>\n<h2 id=\"next\" class=\"fold-toggle\">Next</h2><div class=\"fold-body\">\n<p>more</p>\n</div>\n"],
  ["heading in a quote closes inside it",
   "# A\n> ## Q\n> quoted\n\nafter",
   "<h1 id=\"a\" class=\"fold-toggle\">A</h1><div class=\"fold-body\">\n<blockquote>\n<h2 id=\"q\" class=\"fold-toggle\">Q</h2><div class=\"fold-body\">\n<p>quoted</p>\n</div>\n</blockquote>\n<p>after</p>\n</div>\n"],
  ["heading in a list item closes inside it",
   "- # In item\n  text\n- other",
   "<ul>\n<li><h1 id=\"in-item\" class=\"fold-toggle\">In item</h1><div class=\"fold-body\">\ntext</div>\n</li>\n<li>other</li>\n</ul>\n"],
  ["task items",
   "- [ ] open\n- [x] done\n- plain",
   "<ul>\n<li class=\"task-open\"><input type=\"checkbox\" class=\"task-check\"> open</li>\n<li class=\"task-done\"><input type=\"checkbox\" class=\"task-check\" checked=\"\"> done</li>\n<li>plain</li>\n</ul>\n"],
  ["loose task item",
   "- [ ] one\n\n- [x] two",
   "<ul>\n<li class=\"task-open\"><input type=\"checkbox\" class=\"task-check\"> <p> \none</p>\n</li>\n<li class=\"task-done\"><input type=\"checkbox\" class=\"task-check\" checked=\"\"> <p> \ntwo</p>\n</li>\n</ul>\n"],
  ["code javascript",
   "```js\nconst x = \"a\"; // note\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">js</span><code class=\"lang-js\"><span style=\"color:var(--hl-kw)\">const</span> x <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-str)\">\"a\"</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-cmt);font-style:italic\">// note</span></code></pre>\n"],
  ["code python alias",
   "```py\ndef f(x): return None # c\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">py</span><code class=\"lang-py\"><span style=\"color:var(--hl-kw)\">def</span> <span style=\"color:var(--hl-fn)\">f</span><span style=\"color:var(--hl-op)\">(</span>x<span style=\"color:var(--hl-op)\">)</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-kw)\">return</span> <span style=\"color:var(--hl-const)\">None</span> <span style=\"color:var(--hl-cmt);font-style:italic\"># c</span></code></pre>\n"],
  ["code css",
   "```css\na { color: #fff; }\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">css</span><code class=\"lang-css\"><span style=\"color:var(--hl-tag)\">a </span><span style=\"color:var(--hl-op)\">{</span> <span style=\"color:var(--hl-prop)\">color</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-num)\">#fff</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-op)\">}</span></code></pre>\n"],
  ["code html alias svg",
   "```svg\n<a href=\"x\">&amp;</a>\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">svg</span><code class=\"lang-svg\"><span style=\"color:var(--hl-tag)\">&lt;a</span> <span style=\"color:var(--hl-attr)\">href</span><span style=\"color:var(--hl-op)\">=</span><span style=\"color:var(--hl-str)\">\"x\"</span><span style=\"color:var(--hl-op)\">&gt;</span><span style=\"color:var(--hl-const)\">&amp;amp;</span><span style=\"color:var(--hl-tag)\">&lt;/a</span><span style=\"color:var(--hl-op)\">&gt;</span></code></pre>\n"],
  ["code json",
   "```json\n{\"a\": [1, true]}\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">json</span><code class=\"lang-json\"><span style=\"color:var(--hl-op)\">{</span><span style=\"color:var(--hl-prop)\">\"a\"</span><span style=\"color:var(--hl-op)\">:</span> <span style=\"color:var(--hl-op)\">[</span><span style=\"color:var(--hl-num)\">1</span><span style=\"color:var(--hl-op)\">,</span> <span style=\"color:var(--hl-const)\">true</span><span style=\"color:var(--hl-op)\">]</span><span style=\"color:var(--hl-op)\">}</span></code></pre>\n"],
  ["code rust",
   "```rust\nfn main() { let x: u8 = 5u8; }\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">rust</span><code class=\"lang-rust\"><span style=\"color:var(--hl-kw)\">fn</span> <span style=\"color:var(--hl-fn)\">main</span><span style=\"color:var(--hl-op)\">(</span><span style=\"color:var(--hl-op)\">)</span> <span style=\"color:var(--hl-op)\">{</span> <span style=\"color:var(--hl-kw)\">let</span> x<span style=\"color:var(--hl-op)\">:</span> u8 <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-num)\">5u8</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-op)\">}</span></code></pre>\n"],
  ["code bash keeps brackets",
   "```bash\nif [[ -f x ]]; then echo \"a == b\"; fi\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">bash</span><code class=\"lang-bash\"><span style=\"color:var(--hl-kw)\">if</span> [[ -f x ]]<span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-kw)\">then</span> <span style=\"color:var(--hl-kw)\">echo</span> <span style=\"color:var(--hl-str)\">\"a == b\"</span><span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-kw)\">fi</span></code></pre>\n"],
  ["code sql",
   "```sql\nSELECT a FROM t ORDER BY a; -- c\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">sql</span><code class=\"lang-sql\"><span style=\"color:var(--hl-kw)\">SELECT</span> a <span style=\"color:var(--hl-kw)\">FROM</span> t <span style=\"color:var(--hl-kw)\">ORDER BY</span> a<span style=\"color:var(--hl-op)\">;</span> <span style=\"color:var(--hl-cmt);font-style:italic\">-- c</span></code></pre>\n"],
  ["code ts-node uses ts",
   "```ts-node\nlet a = 1\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">ts-node</span><code class=\"lang-ts-node\"><span style=\"color:var(--hl-kw)\">let</span> a <span style=\"color:var(--hl-op)\">=</span> <span style=\"color:var(--hl-num)\">1</span></code></pre>\n"],
  ["code unknown language only escaped",
   "```Brainfk\n<++>\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">brainfk</span><code class=\"lang-brainfk\">&lt;++&gt;</code></pre>\n"],
  ["code without language",
   "```\na <b> ${x} ${y}\n```",
   "<pre class=\"tv-read-pre\"><code class=\"lang-\">a &lt;b&gt; ${x} ${y}</code></pre>\n"],
  ["code language with markup",
   "```\"><img src=x onerror=alert(1)>\nx\n```",
   "<pre class=\"tv-read-pre\"><span class=\"code-lang-label\">\"&gt;&lt;img</span><code class=\"lang-&quot;><img\">x</code></pre>\n"],
  ["diagram block",
   "```mermaid\ngraph TD; A~T~-->B\n```",
   "<div class=\"mermaid-wrap\"><div class=\"mermaid\">graph TD; A~T~--&gt;B</div></div>\n"],
  ["query block",
   "```dataview\nLIST\nFROM \"nothing\"\n```",
   "<div class=\"dv-block\"><div class=\"dv-empty\">No results</div></div>\n"],
  ["links of each scheme",
   "[a](http://e.com) [b](https://e.com) [c](mailto:a@b.c) [d](#sec) [e](other.md) [f](//h.com/p) [g](javascript:alert(1)) [h](vbscript:x) [i](data:text/html,x) [j](tovalmere://localhost/x)",
   "<p><a href=\"http://e.com\" target=\"_blank\" rel=\"noopener noreferrer\">a</a> <a href=\"https://e.com\" target=\"_blank\" rel=\"noopener noreferrer\">b</a> <a href=\"mailto:a@b.c\">c</a> <a href=\"#sec\">d</a> <a href=\"other.md\">e</a> <a href=\"//h.com/p\" target=\"_blank\" rel=\"noopener noreferrer\">f</a> <a>g</a> <a>h</a> <a>i</a> <a>j</a></p>\n"],
  ["link href cannot break out",
   "[a](<x\"onmouseover=\"y>)",
   "<p><a href=\"x&quot;onmouseover=&quot;y\">a</a></p>\n"],
  ["link title cannot break out",
   "[a](http://e.com 'a\" onmouseover=\"y')",
   "<p><a href=\"http://e.com\" target=\"_blank\" rel=\"noopener noreferrer\" title=\"a&quot; onmouseover=&quot;y\">a</a></p>\n"],
  ["entity-obfuscated schemes",
   "[a](&#106;avascript:alert(1)) [b](java&#x09;script:x) [c](javascript&colon;x) [d]( JAVASCRIPT:x)",
   "<p><a>a</a> <a>b</a> <a>c</a> <a>d</a></p>\n"],
  ["reference and auto links",
   "<https://a.com> www.b.com [r1][r]\n\n[r]: javascript:alert(1)",
   "<p><a href=\"https://a.com\" target=\"_blank\" rel=\"noopener noreferrer\">https://a.com</a> <a href=\"http://www.b.com\" target=\"_blank\" rel=\"noopener noreferrer\">www.b.com</a> <a>r1</a></p>\n"],
  ["raw html: script, handlers, frames",
   "<img src=x onerror=alert(1)><script>alert(1)</script><iframe srcdoc=\"<script>x</script>\"></iframe><object data=\"x\"></object><embed src=\"x\">",
   "<p><img src=\"x\"></p>\n"],
  ["raw html: style, form, base, meta",
   "<style>body{display:none}</style><form action=\"https://e.com\"><input name=\"q\"></form><base href=\"https://e.com/\"><meta http-equiv=\"refresh\" content=\"0;url=https://e.com\">",
   "<input name=\"q\">"],
  ["raw html: targets",
   "<a href=\"https://e.com\" target=\"_top\">t</a> <a href=\"https://e.com\" target=\"_blank\">b</a>",
   "<p><a href=\"https://e.com\">t</a> <a href=\"https://e.com\" target=\"_blank\" rel=\"noopener noreferrer\">b</a></p>\n"],
  ["raw html: data only in images",
   "<img src=\"data:image/png;base64,AA\"><a href=\"data:text/html,x\">d</a><video src=\"data:video/mp4,x\"></video>",
   "<p><img src=\"data:image/png;base64,AA\"><a>d</a><video></video></p>\n"],
  ["raw html: clobbering names",
   "<img name=\"getElementById\"><form name=\"x\"></form><img id=\"cookie\">",
   "<p><img></p><img><p></p>\n"],
  ["raw html: svg and mathml",
   "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a><animate onbegin=\"alert(1)\"/></svg><math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
   "<p><svg><a><text>x</text></a></svg><math><mtext><table></table></mtext></math></p>"],
  ["image of each wrap",
   "![a](tv-img:right)\n\n![b](tv-img:plain)\n\n![c](tv-img:center)\n\n![d](tv-img:full)\n\ntext ![e](tv-img:inline) text",
   "<figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"cap &quot;q&quot;\" data-tvimg=\"right\" style=\"border-radius:4px;cursor:pointer;max-width:100%;float:right;width:30%;margin:0 0 0.8em 1.2em;\" title=\"Click to edit image settings\"><figcaption style=\"font-size:.8em;color:var(--ink3);text-align:left;margin-top:2px;font-style:italic\">cap \"q\"</figcaption></figure><div style=\"clear:both\"></div><figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"\" data-tvimg=\"plain\" style=\"border-radius:4px;cursor:pointer;max-width:100%;float:left;width:50%;margin:0 1.2em 0.8em 0;\" title=\"Click to edit image settings\"></figure><div style=\"clear:both\"></div><figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"c\" data-tvimg=\"center\" style=\"border-radius:4px;cursor:pointer;max-width:100%;display:block;margin:.6em auto;width:50%;\" title=\"Click to edit image settings\"><figcaption style=\"font-size:.8em;color:var(--ink3);text-align:center;margin-top:2px;font-style:italic\">c</figcaption></figure><figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"\" data-tvimg=\"full\" style=\"border-radius:4px;cursor:pointer;max-width:100%;width:100%;display:block;margin:.6em 0;\" title=\"Click to edit image settings\"></figure><p>text <img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"x\" data-tvimg=\"inline\" style=\"border-radius:4px;cursor:pointer;max-width:100%;height:1.2em;vertical-align:middle;\" title=\"Click to edit image settings\"> text</p>\n"],
  ["image size clamped, wrap unknown",
   "![a](tv-img:huge)",
   "<figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"\" data-tvimg=\"huge\" style=\"border-radius:4px;cursor:pointer;max-width:100%;float:left;width:80%;margin:0 1.2em 0.8em 0;\" title=\"Click to edit image settings\"></figure><div style=\"clear:both\"></div>"],
  ["image size not a number",
   "![a](tv-img:nan) ![b](tv-img:text)",
   "<p></p><figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"\" data-tvimg=\"nan\" style=\"border-radius:4px;cursor:pointer;max-width:100%;float:left;width:50%;margin:0 1.2em 0.8em 0;\" title=\"Click to edit image settings\"></figure><div style=\"clear:both\"></div> <figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"\" data-tvimg=\"text\" style=\"border-radius:4px;cursor:pointer;max-width:100%;float:left;width:50%;margin:0 1.2em 0.8em 0;\" title=\"Click to edit image settings\"></figure><div style=\"clear:both\"></div><p></p>\n"],
  ["image records refused",
   "![a](tv-img:script) ![b](tv-img:svgtext) ![c](tv-img:html) ![d](tv-img:quote)",
   "<p><img src=\"tv-img:script\" alt=\"a\"> <img src=\"tv-img:svgtext\" alt=\"b\"> <img src=\"tv-img:html\" alt=\"c\"> <img src=\"tv-img:quote\" alt=\"d\"></p>\n"],
  ["image caption escaped",
   "![a](tv-img:badcap)",
   "<figure style=\"display:block;margin:0\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"<img src=x onerror=alert(1)>\" data-tvimg=\"badcap\" style=\"border-radius:4px;cursor:pointer;max-width:100%;float:left;width:50%;margin:0 1.2em 0.8em 0;\" title=\"Click to edit image settings\"><figcaption style=\"font-size:.8em;color:var(--ink3);text-align:left;margin-top:2px;font-style:italic\">&lt;img src=x onerror=alert(1)&gt;</figcaption></figure><div style=\"clear:both\"></div>"],
  ["image unknown id stays",
   "![a](tv-img:zz)",
   "<p><img src=\"tv-img:zz\" alt=\"a\"></p>\n"],
  ["NUL cannot forge a placeholder",
   "a\u0000MATH0\u0000 b $x$",
   "<p>a�MATH0� b $x$</p>\n"],  ["heading ids the sanitiser would drop as clobbering stay",
   "# title\n# links\nx[^title]\n\n[^title]: t",
   null],
];

test('md renders each construct to the exact HTML', () => {
  const page = vault(loadRenderPage());
  for (const [name, input, want] of CASES) {
    if (want === null) continue;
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
