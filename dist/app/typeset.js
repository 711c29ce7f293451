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

function renderMathAndMermaid(container) {
  if (!container) return;
  if (typeof renderMathInElement === 'function') {
    try {
      renderMathInElement(container, KATEX_OPTIONS);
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
