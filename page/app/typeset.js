// Math and diagrams, run on a rendered element once it is in the page.

var MERMAID_SRC = 'vendor/mermaid/mermaid.min.js';
var MERMAID_KEYWORDS = /^(?:graph|sequenceDiagram|flowchart|gantt|pie|classDiagram|stateDiagram|erDiagram|journey)\b/;
var KATEX_OPTIONS = {
  delimiters: [
    { left: '$$', right: '$$', display: true },
    { left: '$', right: '$', display: false },
    { left: '\\(', right: '\\)', display: false },
    { left: '\\[', right: '\\]', display: true }
  ],
  throwOnError: false,
  output: 'html',
  // Stated even where they are the defaults: a note must not reach links, classes or styles
  // through math, nor make it expand or grow without bound.
  trust: false,
  maxExpand: 1000,
  maxSize: 100,
  ignoredClasses: ['mermaid', 'mermaid-wrap']
};

// The loader's own state: a heading "Mermaid" makes an element window.mermaid, so the global
// says nothing about whether the library is here.
var _mermaidState = 'none';   // none | loading | ready | failed
var _mermaidLib = null;
var _mermaidWaiting = [];

function ensureMermaid(cb) {
  if (_mermaidState === 'ready') { cb(); return; }
  if (_mermaidState === 'failed') return;
  _mermaidWaiting.push(cb);
  if (_mermaidState === 'loading') return;
  _mermaidState = 'loading';
  var script = document.createElement('script');
  script.src = MERMAID_SRC;
  script.addEventListener('load', function () {
    var lib = window.mermaid;
    if (!lib || typeof lib.initialize !== 'function' || typeof lib.render !== 'function') {
      _mermaidState = 'failed';
      _mermaidWaiting = [];
      return;
    }
    lib.initialize({
      startOnLoad: false,
      securityLevel: 'strict',
      theme: 'dark',
      themeVariables: {
        primaryColor: '#C8860A', primaryTextColor: '#F5E6C8', primaryBorderColor: '#6B4F18',
        lineColor: '#A0722A', background: '#1A1308'
      }
    });
    _mermaidLib = lib;
    _mermaidState = 'ready';
    var waiting = _mermaidWaiting;
    _mermaidWaiting = [];
    waiting.forEach(function (fn) { fn(); });
  });
  script.addEventListener('error', function () {
    _mermaidState = 'failed';
    _mermaidWaiting = [];
  });
  document.head.appendChild(script);
}

function mmdUntagged(code) {
  return !/(?:^|\s)(?:lang|language)-\S/.test(code.className || '');
}

function mmdError(target, text) {
  var box = document.createElement('div');
  box.className = 'mermaid-err';
  box.textContent = text;
  target.textContent = '';
  target.appendChild(box);
}

async function mmdDraw(el) {
  var wrap = el.closest('.mermaid-wrap') || el;
  var renderId = 'd' + uid();
  try {
    var out = await _mermaidLib.render(renderId, el.textContent.trim());
    el.innerHTML = out.svg;
    if (typeof out.bindFunctions === 'function') out.bindFunctions(el);
  } catch (e) {
    // A parse error leaves the library's scratch element behind in the body.
    ['d' + renderId, renderId, 'i' + renderId].forEach(function (id) {
      var stray = document.getElementById(id);
      if (stray && !wrap.contains(stray)) stray.remove();
    });
    mmdError(wrap, 'Mermaid error: ' + (e && e.message ? e.message : String(e)));
  }
}

// Math is found by the auto-render extension's own rules (the delimiters in their order, a
// backslash escapes, braces nest; text in the skipped tags and diagram blocks left alone;
// neighbouring text nodes read as one; \gdef shared within one call), but walked here so that
// a formula typeset before is cloned instead of typeset again: the split preview renders the
// whole note anew after every change.
var MATH_SKIP_TAGS = { script: 1, noscript: 1, style: 1, textarea: 1, pre: 1, code: 1, option: 1 };
var MATH_CACHE_MAX = 1000;
// (display mode, TeX) → its typeset span. Only formulas typeset while the call had no macros
// of its own go in, and are taken out only then: a \gdef changes what later formulas mean.
var _mathCache = new Map();
// Spans typeset by the last calls, copied into the cache after the next paint: copying them
// at once would make the first typesetting of a note half as slow again.
var _mathPending = [];

function mathEnd(delim, text, start) {
  var braces = 0;
  for (var i = start; i < text.length; i++) {
    var c = text[i];
    if (braces <= 0 && text.startsWith(delim, i)) return i;
    if (c === '\\') i++;
    else if (c === '{') braces++;
    else if (c === '}') braces--;
  }
  return -1;
}

var MATH_OPENER = new RegExp(KATEX_OPTIONS.delimiters.map(function (d) {
  return d.left.replace(/[-\/\\^$*+?.()|[\]{}]/g, '\\$&');
}).join('|'));

// Text → its pieces ({math, display} or {text}), or null when it holds no formula.
function mathSplit(text) {
  var parts = [];
  var found = false;
  for (;;) {
    var at = text.search(MATH_OPENER);
    if (at < 0) break;
    if (at > 0) { parts.push({ text: text.slice(0, at) }); text = text.slice(at); }
    var d = null;
    for (var k = 0; k < KATEX_OPTIONS.delimiters.length && !d; k++) {
      if (text.startsWith(KATEX_OPTIONS.delimiters[k].left)) d = KATEX_OPTIONS.delimiters[k];
    }
    var end = mathEnd(d.right, text, d.left.length);
    if (end < 0) break;
    var raw = text.slice(0, end + d.right.length);
    parts.push({ math: /^\\begin{/.test(raw) ? raw : text.slice(d.left.length, end), display: d.display });
    found = true;
    text = text.slice(end + d.right.length);
  }
  if (text !== '') parts.push({ text: text });
  return found ? parts : null;
}

function mathCollect(elem, jobs) {
  for (var i = 0; i < elem.childNodes.length; i++) {
    var node = elem.childNodes[i];
    if (node.nodeType === 3) {
      var text = node.textContent || '';
      var extra = 0;
      for (var sib = node.nextSibling; sib && sib.nodeType === 3; sib = sib.nextSibling) {
        text += sib.textContent || '';
        extra++;
      }
      var parts = mathSplit(text);
      if (parts) jobs.push({ node: node, extra: extra, parts: parts });
      i += extra;
    } else if (node.nodeType === 1) {
      var cls = ' ' + node.className + ' ';
      if (MATH_SKIP_TAGS[node.nodeName.toLowerCase()] === 1) continue;
      if (KATEX_OPTIONS.ignoredClasses.some(function (c) { return cls.includes(' ' + c + ' '); })) continue;
      mathCollect(node, jobs);
    }
  }
}

function mathNoMacros(macros) {
  for (var k in macros) if (Object.prototype.hasOwnProperty.call(macros, k)) return false;
  return true;
}

function mathSpan(part, opts) {
  var key = (part.display ? 'D' : 'I') + part.math;
  var plain = mathNoMacros(opts.macros);
  var hit = plain ? _mathCache.get(key) : undefined;
  if (hit) return hit.cloneNode(true);
  var span = document.createElement('span');
  opts.displayMode = part.display;
  katex.render(part.math, span, opts);
  if (plain && mathNoMacros(opts.macros) && _mathPending.length < MATH_CACHE_MAX) {
    if (!_mathPending.length) {
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(function () { setTimeout(mathStore, 0); });
      else setTimeout(mathStore, 0);
    }
    _mathPending.push([key, span]);
  }
  return span;
}

function mathStore() {
  var pending = _mathPending;
  _mathPending = [];
  pending.forEach(function (p) {
    if (_mathCache.has(p[0])) return;
    if (_mathCache.size >= MATH_CACHE_MAX) _mathCache.delete(_mathCache.keys().next().value);
    _mathCache.set(p[0], p[1].cloneNode(true));
  });
}

// One KaTeX call per new formula; one DOM write per text node that holds math.
function typesetMath(container) {
  var opts = Object.assign({}, KATEX_OPTIONS, { macros: {} });
  var jobs = [];
  mathCollect(container, jobs);
  jobs.forEach(function (job) {
    var frag = document.createDocumentFragment();
    job.parts.forEach(function (part) {
      frag.appendChild(part.text !== undefined ? document.createTextNode(part.text) : mathSpan(part, opts));
    });
    for (var j = 0; j < job.extra; j++) job.node.nextSibling.remove();
    job.node.parentNode.replaceChild(frag, job.node);
  });
}

function renderMathAndMermaid(container) {
  if (!container) return;
  if (typeof renderMathInElement === 'function') {
    try {
      typesetMath(container);
    } catch (e) {
      logWarn('KaTeX error:', e);
    }
  }
  var pres = [];
  container.querySelectorAll('pre > code').forEach(function (code) {
    if (mmdUntagged(code) && MERMAID_KEYWORDS.test(code.textContent.trim())) pres.push(code.parentNode);
  });
  var hasDivs = container.querySelector('div.mermaid:not([data-processed])') !== null;
  if (!pres.length && !hasDivs) return;
  ensureMermaid(async function () {
    try {
      pres.forEach(function (pre) {
        if (!pre.isConnected) return;
        var wrap = document.createElement('div');
        wrap.className = 'mermaid-wrap';
        var div = document.createElement('div');
        div.className = 'mermaid';
        div.id = 'mmd-' + uid();
        div.textContent = pre.textContent.trim();
        wrap.appendChild(div);
        pre.replaceWith(wrap);
      });
    } catch (e) {
      pres.forEach(function (pre) { if (pre.isConnected) mmdError(pre, e && e.message ? e.message : String(e)); });
      return;
    }
    var divs = Array.prototype.slice.call(container.querySelectorAll('div.mermaid:not([data-processed])'));
    for (var i = 0; i < divs.length; i++) {
      var el = divs[i];
      if (!el.isConnected || el.hasAttribute('data-processed')) continue;
      el.setAttribute('data-processed', 'true');
      await mmdDraw(el);
    }
  });
}
