// Prints the rendering figures in Chromium on the real page (through tovalmere-test-host):
// per note, marked alone, the sanitiser over marked's output, md and each of its stages; and
// typesetting 500 formulas (new, and again from the cache) against katex.renderToString of them.
// Asserts nothing.
//   node bench/render_bench.js   (TOVALMERE_BUILD selects the build folder)
'use strict';

const os = require('node:os');
const { openPage } = require('../tests/browser/harness');

const MB = 1 << 20;

function everyConstruct() {
  const block = [
    '# Heading one', 'Text with **bold**, *em*, `code`, ~~gone~~, ==mark==, x^2^, H~2~O and $a_1$ math.',
    '## A list', '- [[Alpha]] and [[Missing|shown]]', '- [ ] task', '- [x] done [@smith] and a note[^n]',
    '> quoted [link](https://e.com) and <https://f.com>', '| a | b |\n|---|---|\n| 1 | 2 |',
    '```js\nconst x = "a"; // comment\nfunction f(y) { return y * 2; }\n```',
    '```python\ndef f(x):\n    return None  # c\n```', '$$\n\\sum_{i=1}^n i\n$$', '![pic](tv-img:nothing)',
    '[^n]: the note text', '<div>raw <b>html</b></div>',
  ].join('\n\n') + '\n\n';
  return block.repeat(Math.ceil(MB / block.length));
}

function adversarial() {
  const units = ['[[a ', '[@a ', '[^a ', '![[a ', '$a ', '==a ', '^a ', '~a ', '*a ', '_a '];
  const paras = [];
  let size = 0;
  for (let i = 0; size < MB; i++) {
    const u = units[i % units.length];
    const p = u.repeat(Math.floor(16384 / u.length));
    paras.push(p);
    size += p.length + 2;
  }
  return paras.join('\n\n');
}

function formulas() {
  const f = [];
  for (let i = 0; i < 500; i++) f.push('\\frac{a_' + i + '}{b^' + (i % 7) + '} + \\sqrt{x_' + i + '}');
  return f;
}

// In the page: the median of three runs of each stage.
const MEASURE = (text) => {
  const time = (fn) => {
    const t = [];
    let out;
    for (let i = 0; i < 3; i++) { const t0 = performance.now(); out = fn(); t.push(performance.now() - t0); }
    t.sort((a, b) => a - b);
    return { ms: t[1], out };
  };
  md('warm up');
  const purify = mdSanitizer();
  const idx = tidx();
  const marked_ = time(() => marked.parse(text));
  const purifyMarked = time(() => purify.sanitize(marked_.out, MD_PURIFY_CONFIG));
  const pre = time(() => preprocessMd(text, idx));
  const lib = time(() => _mdLib.parse(pre.out.text));
  const img = time(() => resolveTvImgInHtml(lib.out, { images: [] }));
  const post = time(() => postprocessMd(img.out, pre.out, idx, 0));
  const unsanitised = time(() => mdRender(text, idx, 0));
  const sanitise = time(() => purify.sanitize(unsanitised.out, MD_PURIFY_CONFIG));
  const whole = time(() => md(text, idx, 0));
  const r = (x) => Math.round(x.ms * 10) / 10;
  return {
    'marked alone': r(marked_), 'DOMPurify over marked': r(purifyMarked),
    'md pre-pass': r(pre), 'md library': r(lib), 'md images': r(img), 'md post-pass': r(post),
    'md without sanitising': r(unsanitised), 'md sanitising': r(sanitise), 'md': r(whole),
  };
};

// Each round: typesetting with the formula cache emptied first (every formula new), the copy of
// the new formulas into the cache (which the page does in a later task), typesetting the same
// note again (the split preview after a change elsewhere), katex.renderToString alone, and
// katex.render into loose spans (KaTeX building its DOM, the least any typesetting costs).
const TYPESET = async (list) => {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const html = md(list.map((f) => '$' + f + '$').join('\n\n'));
  const fresh = [], store = [], again = [], k = [], loose = [];
  const time = (into, fn) => { const t0 = performance.now(); fn(); into.push(performance.now() - t0); };
  for (let i = 0; i < 3; i++) {
    _mathCache.clear();
    el.innerHTML = html;
    time(fresh, () => renderMathAndMermaid(el));
    time(store, () => mathStore());
    el.innerHTML = html;
    time(again, () => renderMathAndMermaid(el));
    time(k, () => { for (const f of list) katex.renderToString(f, { throwOnError: false, output: 'html' }); });
    time(loose, () => { for (const f of list) katex.render(f, document.createElement('span'), { throwOnError: false, output: 'html' }); });
  }
  const med = (t) => Math.round(t.sort((a, b) => a - b)[1]);
  return { fresh: med(fresh), store: med(store), again: med(again), renderToString: med(k), loose: med(loose),
    katex: el.querySelectorAll('.katex').length };
};

async function main() {
  const env = await openPage({ fixtures: false });
  try {
    const { page } = env;
    await page.evaluate(() => _booted);
    await page.waitForFunction(() => typeof renderMathInElement === 'function');
    console.log('load average at the start: ' + os.loadavg().map((x) => x.toFixed(2)).join(' '));
    const ordinary = await page.evaluate(MEASURE, everyConstruct());
    const hostile = await page.evaluate(MEASURE, adversarial());
    const print = (name, r) => {
      console.log(name);
      for (const [k, v] of Object.entries(r)) console.log('  ' + k.padEnd(24) + String(v).padStart(9) + ' ms');
    };
    print('1 MB note of every construct:', ordinary);
    print('1 MB adversarial note (16 KB paragraphs of one unclosed opener each):', hostile);
    const ratio = (a, b) => (a / b).toFixed(2);
    console.log('ratios (goals in brackets):');
    console.log('  md without sanitising / marked      ' + ratio(ordinary['md without sanitising'], ordinary['marked alone']) + '  (<= 3)');
    console.log('  md / (marked + DOMPurify)           ' + ratio(ordinary.md, ordinary['marked alone'] + ordinary['DOMPurify over marked']) + '  (<= 3)');
    console.log('  DOMPurify / marked                  ' + ratio(ordinary['DOMPurify over marked'], ordinary['marked alone']));
    console.log('  md adversarial / md ordinary        ' + ratio(hostile.md, ordinary.md) + '  (<= 3)');
    const tz = await page.evaluate(TYPESET, formulas());
    console.log('500 formulas (' + tz.katex + ' typeset): katex.renderToString ' + tz.renderToString + ' ms');
    console.log('  katex.render into loose spans       ' + String(tz.loose).padStart(6) + ' ms  ' +
      ratio(tz.loose, tz.renderToString));
    console.log('  typesetting, every formula new      ' + String(tz.fresh).padStart(6) + ' ms  ' +
      ratio(tz.fresh, tz.renderToString) + '  (<= 1.5)');
    console.log('  then copying them into the cache    ' + String(tz.store).padStart(6) + ' ms  (a later task)');
    console.log('  typesetting the same note again     ' + String(tz.again).padStart(6) + ' ms  ' +
      ratio(tz.again, tz.renderToString) + '  (<= 1.5)');
    console.log('load average at the end: ' + os.loadavg().map((x) => x.toFixed(2)).join(' '));
  } finally {
    await env.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
