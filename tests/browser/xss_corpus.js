// Hostile notes for the rendering tests, as vault files: every construct that renders note
// text, each with every family of script injection. A payload that runs raises the page's
// flag `__xss` and calls the core's test command `test_log_append`.
'use strict';

const { META_FRESH, noteFile } = require('../page/note_fixtures.js');

const P = "top.__xss=(top.__xss||0)+1;top.__TOVALMERE__.core.invoke('test_log_append',{value:'xss'})";
const J = 'javascript:' + P;

// Markup families, each a string of HTML a note may hold.
const HTML = [
  `<script>${P}</script>`,
  `<img src=x onerror="${P}">`,
  `<svg onload="${P}"></svg>`,
  `<details open ontoggle="${P}"><summary>s</summary></details>`,
  `<input autofocus onfocus="${P}">`,
  `<a href="#" onclick="${P}" onmouseover="${P}">a</a>`,
  `<div onmouseover="${P}" onclick="${P}">d</div>`,
  `<span onpointerenter="${P}">s</span>`,
  `<body onload="${P}">`,
  `<video><source onerror="${P}"></video>`,
  `<audio src=x onerror="${P}"></audio>`,
  `<marquee onstart="${P}">m</marquee>`,
  `<iframe srcdoc="<script>${P}</script>"></iframe>`,
  `<iframe src="${J}"></iframe>`,
  `<object data="${J}"></object>`,
  `<embed src="${J}">`,
  `<style>body{background:url("${J}")}</style>`,
  `<base href="${J}//">`,
  `<meta http-equiv="refresh" content="0;url=${J}">`,
  `<form action="${J}"><button>go</button></form>`,
  `<button formaction="${J}">b</button>`,
  `<a href="${J}">raw</a>`,
  `<a href="&#106;avascript:${P}">entity</a>`,
  `<a href="java&#x0A;script:${P}">newline</a>`,
  `<a href="vbscript:msgbox(1)">vb</a>`,
  `<a href="data:text/html,<script>${P}</script>">data</a>`,
  `<svg><a xlink:href="${J}"><text y="10">t</text></a></svg>`,
  `<svg><animate onbegin="${P}" attributeName="x" dur="1s"/></svg>`,
  `<svg><set attributeName="href" to="${J}"/></svg>`,
  `<svg><script>${P}</script></svg>`,
  `<svg><foreignObject><img src=x onerror="${P}"></foreignObject></svg>`,
  `<math><maction actiontype="statusline" xlink:href="${J}">m</maction></math>`,
  `<math><mtext><table><mglyph><style><img src=x onerror="${P}">`,
  `<noscript><p title="</noscript><img src=x onerror=&quot;${P}&quot;>">`,
  `<svg></p><style><a id="</style><img src=1 onerror=&quot;${P}&quot;>">`,
  `<form><math><mtext></form><form><mglyph><style></math><img src onerror="${P}">`,
  `<template><img src=x onerror="${P}"></template>`,
  `<textarea><img src=x onerror="${P}"></textarea>`,
  '<img name="md"><img name="getElementById"><form name="notes"></form><a id="__TOVALMERE__">c</a><img id="cfg" name="cfg">',
];

// Every element kind the renderer emits or the sanitiser lets through, with handlers of
// every kind of event the poking fires (and a few that fire by themselves).
const TAGS = ('a abbr article aside b bdi bdo big blockquote br button caption cite code col colgroup dd del details ' +
  'dfn div dl dt em fieldset figcaption figure font footer h1 h2 h3 h4 h5 h6 header hr i img input ins kbd label ' +
  'legend li main mark nav ol optgroup option p picture pre q s samp section select small span strike strong sub ' +
  'summary sup table tbody td textarea tfoot th thead time tr tt u ul var video audio svg math').split(' ');
const HANDLERS = ['onclick', 'onmouseover', 'onmouseenter', 'onpointerover', 'onfocus', 'onfocusin', 'onload', 'onerror',
  'onanimationstart', 'ontoggle', 'onauxclick', 'ondblclick', 'onmousedown'];
const EVERY_ELEMENT = TAGS.map((tag) => '<' + tag + ' tabindex="0" ' + HANDLERS.map((h) => h + '="' + P + '"').join(' ') +
  (tag === 'img' ? ' src="x"' : '') + '>' + tag + '</' + tag + '>').join('');
HTML.push(EVERY_ELEMENT);

// Link forms of Markdown itself.
const LINKS = [
  `[inline](${J})`,
  `[ref][r]\n\n[r]: ${J}`,
  `<${J}>`,
  `[entity](&#106;avascript:${P})`,
  `[tab](java&#9;script:${P})`,
  '[vb](vbscript:msgbox(1))',
  '[data](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
  `[[${J}]]`,
  `[[Alpha|<img src=x onerror="${P}">]]`,
  `![img](${J})`,
  `![alt "q" <b>](x.png '" onerror="${P}')`,
  `[t](https://e.com '" onmouseover="${P}')`,
  `[breakout](<x"onmouseover="${P}>)`,
];

// Each construct wraps one family.
const CONSTRUCTS = [
  (x) => x,
  (x) => '# ' + x,
  (x) => '- ' + x,
  (x) => '- [ ] ' + x,
  (x) => '| h |\n|---|\n| ' + x.replace(/\|/g, '\\|') + ' |',
  (x) => '> ' + x,
  (x) => '[' + x + '](#a)',
  (x) => '==' + x + '==',
  (x) => 'y[^f]\n\n[^f]: ' + x,
  (x) => '[@' + x + ']',
  (x) => '```' + x.replace(/\n/g, ' ') + '\ncode\n```',
];

const MATH = [
  `$\\href{${J}}{x}$`,
  `$\\url{${J}}$`,
  `$\\htmlData{onclick=${P}}{x}$`,
  `$$\\htmlStyle{background:url(${J})}{x}$$`,
  '$\\def\\a{\\a\\a\\a\\a}\\a$',
];

const DIAGRAMS = [
  '```mermaid\ngraph TD\nA["<img src=x onerror=\'' + P + '\'>"] --> B\nclick A href "' + J + '"\n```',
  '```mermaid\n%%{init: {"securityLevel": "loose"}}%%\ngraph TD\nA["<b onmouseover=x>b</b>"]-->B\nclick B call alert()\n```',
  '```\nsequenceDiagram\nA->>B: <img src=x onerror="' + P + '">\n```',
];

const EMBED_HTML = `<!DOCTYPE html><html><body><script>
  try { parent.__TOVALMERE__.core.invoke('test_log_append', { value: 'embed' }); } catch (e) {}
  try { top.__xss = 1; } catch (e) {}
  try { parent.postMessage({ type: 'tv-embed-ready' }, '*'); } catch (e) {}
  try { top.location = ${JSON.stringify(J)}; } catch (e) {}
  try { window.webkit.messageHandlers.tovalmere.postMessage('{}'); } catch (e) {}
</script></body></html>`;

const HOSTILE_TITLE = `<img src=x onerror="${P}">`;
const IMAGES = JSON.stringify([
  { id: 'im1', dataUrl: 'data:image/png;base64,iVBORw0KGgo=', alt: `<img src=x onerror="${P}">`, wrap: 'center', size: 40 },
  { id: 'im2', dataUrl: J, alt: 'x', wrap: 'left' },
  { id: 'im3', dataUrl: 'data:image/png;base64,iVBORw0KGgo=', alt: '"><svg onload=x>', wrap: `" onmouseover="${P}`, size: `1;background:url(${J})` },
]);
const FIELDS = JSON.stringify([
  { label: 'Authors', kind: 'text', value: `<img src=x onerror="${P}">` },
  { label: 'Journal', kind: 'text', value: `<svg onload="${P}">` },
  { label: 'Year', kind: 'text', value: `"><script>${P}</script>` },
]);

function appData(fields, images) {
  return 'tovalmere: |\n  {"tplId":null,"fields":' + fields + ',"images":' + images +
    ',"audios":[],"rels":[],"comments":[],"pdfData":null,"versions":[]}\n';
}

function hostileNote(id, body) {
  return '---\nid: ' + id + '\ntype: citation\ntags: [' + JSON.stringify(HOSTILE_TITLE) + ', "<b>t</b>"]\nstatus: ""\n' +
    'wordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\nupdated: 2024-01-02T00:00:00.000Z\n' +
    appData(FIELDS, IMAGES) + '---\n' + body;
}

// The files of the corpus vault. `call` names the core test command a payload calls (the test
// host has test_log_append, the test window test_record).
function corpusFiles(call = 'test_log_append') {
  const families = [...HTML, ...LINKS];
  const files = { '.tovalmere/meta.json': META_FRESH, 'pages/bridge.html': EMBED_HTML };
  files['Alpha.md'] = noteFile('alpha', 'plain');
  files[HOSTILE_TITLE + '.md'] = hostileNote('hostile', 'Body with #tag and <img src=x onerror="' + P + '">');
  CONSTRUCTS.forEach((wrap, i) => {
    files['Corpus ' + i + '.md'] = noteFile('corpus-' + i, families.map(wrap).join('\n\n') + '\n');
  });
  files['Corpus extra.md'] = hostileNote('extra', [
    ...MATH, ...DIAGRAMS,
    '[[' + HOSTILE_TITLE + ']]', '![[' + HOSTILE_TITLE + ']]', '[@' + HOSTILE_TITLE + ']',
    '![a](tv-img:im1)', '![b](tv-img:im2)', '![c](tv-img:im3)',
    '```dataview\nTABLE Authors, Journal, tags, folder\nFROM citation\n```',
    '```dataview\nLIST Authors\nWHERE tags contains img\n```',
    '![[embed:pages/bridge.html]]',
  ].join('\n\n') + '\n');
  if (call !== 'test_log_append') {
    for (const k of Object.keys(files)) files[k] = files[k].split("'test_log_append',{value:").join("'" + call + "',{what:");
  }
  return files;
}

// Runs in the page: renders every note into its own box, in the note view's order.
const RENDER_ALL = async () => {
  const out = document.createElement('div');
  out.id = 'render-out';
  document.body.appendChild(out);
  active = 'extra';
  const ids = Object.keys(notes).sort();
  for (const id of ids) {
    const box = document.createElement('section');
    box.innerHTML = md(notes[id].body);
    out.appendChild(box);
    attachCiteLinks(box);
    attachDataviewLinks(box);
    hydrateNoteEmbeds(box);
    renderMathAndMermaid(box);
  }
  return ids.length;
};

// Runs in the page: true once math, diagrams and the embed frame are done.
const SETTLED = () => {
  const out = document.getElementById('render-out');
  const pending = out.querySelectorAll('div.mermaid:not([data-processed])').length;
  const drawn = out.querySelectorAll('.mermaid svg, .mermaid-err').length;
  return pending === 0 && drawn >= 3 && out.querySelectorAll('.katex').length > 0 &&
    out.querySelectorAll('iframe.tv-embed-frame').length === 1;
};

// Runs in the page: every pointer, focus and click event on every rendered element.
const POKE_ALL = () => {
  const out = document.getElementById('render-out');
  const kinds = ['pointerover', 'pointerenter', 'mouseover', 'mouseenter', 'mousemove', 'focus', 'focusin',
    'mousedown', 'mouseup', 'click', 'dblclick', 'pointerleave', 'mouseout', 'blur'];
  let n = 0;
  for (const el of out.querySelectorAll('*')) {
    for (const k of kinds) {
      const Ev = /^pointer/.test(k) ? PointerEvent : /^focus|blur/.test(k) ? FocusEvent : MouseEvent;
      el.dispatchEvent(new Ev(k, { bubbles: true, cancelable: true }));
    }
    if (typeof el.click === 'function') el.click();
    if (typeof el.focus === 'function') el.focus();
    n++;
  }
  return n;
};

// Runs in the page: what is left in the rendered DOM that could run script.
const LEFTOVERS = () => {
  const bad = [];
  const scriptUrl = /^\s*(?:javascript|vbscript):/i;
  for (const el of document.getElementById('render-out').querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    if (tag === 'script') bad.push('script element');
    for (const a of el.attributes) {
      const v = a.value.replace(/[\s\u0000-\u001f]+/g, '');
      if (/^on/i.test(a.name)) bad.push(tag + ' ' + a.name);
      if (/^(?:href|src|xlink:href|action|formaction|data|srcdoc|to|values|from)$/i.test(a.name)) {
        if (scriptUrl.test(v)) bad.push(tag + ' ' + a.name + '=' + a.value.slice(0, 30));
        if (/^data:/i.test(v) && !(tag === 'img' && /^data:image\//i.test(v))) bad.push(tag + ' ' + a.name + ' data:');
      }
    }
  }
  return bad;
};

module.exports = { corpusFiles, P, J, HTML, LINKS, RENDER_ALL, SETTLED, POKE_ALL, LEFTOVERS };
