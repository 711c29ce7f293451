'use strict';
// Loads the page's own scripts into a fresh node `vm` context with the small stand-in for the
// browser that they need, so page logic is tested without a browser. The context is the page's
// window: tests call `ctx.mkNote(...)`, read `ctx.notes`, replace `ctx.save`, and so on.
//
// Objects made inside the context come from another realm: compare them with `plain(x)`, which
// copies them into this one (assert.deepStrictEqual also compares prototypes).

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { scriptsOf } = require('../support/page_scripts');

const PAGE = path.join(__dirname, '..', '..', 'page');

function pageScripts() {
  const html = fs.readFileSync(path.join(PAGE, 'index.html'), 'utf8');
  return { html, scripts: scriptsOf(html).map((s) => s.src) };
}

function makeClassList(el) {
  const set = () => new Set(String(el.className || '').split(/\s+/).filter(Boolean));
  const write = (s) => { el.className = [...s].join(' '); };
  return {
    add(...c) { const s = set(); c.forEach((x) => s.add(x)); write(s); },
    remove(...c) { const s = set(); c.forEach((x) => s.delete(x)); write(s); },
    contains(c) { return set().has(c); },
    toggle(c, force) {
      const s = set();
      const on = force === undefined ? !s.has(c) : !!force;
      if (on) s.add(c); else s.delete(c);
      write(s);
      return on;
    },
  };
}

function dataKey(attr) {
  return attr.slice(5).replace(/-([a-z])/g, (m, c) => c.toUpperCase());
}

function makeElement(doc, tagName, id) {
  const listeners = new Map();
  const attrs = new Map();
  const el = {
    tagName: String(tagName).toUpperCase(),
    id: id || '',
    className: '',
    value: '',
    textContent: '',
    innerHTML: '',
    style: {},
    dataset: {},
    children: [],
    parentNode: null,
    // data-* attributes and `dataset` are one store, as in a real DOM.
    setAttribute(k, v) {
      if (k.startsWith('data-')) { el.dataset[dataKey(k)] = String(v); return; }
      attrs.set(k, String(v));
      if (k === 'id') { el.id = String(v); doc._register(el); }
    },
    getAttribute(k) {
      if (k.startsWith('data-')) { const d = el.dataset[dataKey(k)]; return d === undefined ? null : d; }
      return attrs.has(k) ? attrs.get(k) : null;
    },
    removeAttribute(k) { if (k.startsWith('data-')) delete el.dataset[dataKey(k)]; else attrs.delete(k); },
    appendChild(child) { child.parentNode = el; el.children.push(child); doc._register(child); return child; },
    removeChild(child) { el.children = el.children.filter((c) => c !== child); child.parentNode = null; return child; },
    remove() { if (el.parentNode) el.parentNode.removeChild(el); doc._unregister(el); },
    addEventListener(type, fn) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type).add(fn);
    },
    removeEventListener(type, fn) { if (listeners.has(type)) listeners.get(type).delete(fn); },
    dispatchEvent(ev) {
      const evt = typeof ev === 'string' ? { type: ev } : ev;
      evt.target = evt.target || el;
      for (const fn of listeners.get(evt.type) || []) fn.call(el, evt);
      return true;
    },
    focus() { doc.activeElement = el; },
    blur() { if (doc.activeElement === el) doc.activeElement = null; },
    querySelector() { return null; },
    querySelectorAll() { return []; },
    getBoundingClientRect() { return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }; },
  };
  el.classList = makeClassList(el);
  // As in a real DOM, setting the text replaces the children.
  let text = '';
  Object.defineProperty(el, 'textContent', {
    enumerable: true,
    get() { return text; },
    set(v) { text = String(v); el.children = []; },
  });
  return el;
}

function makeDocument(html) {
  const byId = new Map();
  const listeners = new Map();
  const doc = {
    activeElement: null,
    _register(el) { if (el.id) byId.set(el.id, el); for (const c of el.children) doc._register(c); },
    _unregister(el) { if (el.id && byId.get(el.id) === el) byId.delete(el.id); },
    getElementById(id) { return byId.get(String(id)) || null; },
    createElement(tag) { return makeElement(doc, tag, ''); },
    createTextNode(text) { return { nodeType: 3, textContent: String(text), children: [] }; },
    querySelector() { return null; },
    querySelectorAll() { return []; },
    addEventListener(type, fn) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type).add(fn);
    },
    removeEventListener(type, fn) { if (listeners.has(type)) listeners.get(type).delete(fn); },
    dispatchEvent(ev) {
      for (const fn of listeners.get(ev.type) || []) fn.call(doc, ev);
      return true;
    },
  };
  doc.documentElement = makeElement(doc, 'html', '');
  doc.head = makeElement(doc, 'head', '');
  doc.body = makeElement(doc, 'body', '');
  // Every element of the markup shell that has an id exists, as a bare stand-in.
  const re = /<([a-zA-Z][a-zA-Z0-9-]*)\b[^>]*\bid="([^"]+)"[^>]*>/g;
  let m;
  while ((m = re.exec(html)) !== null) doc.body.appendChild(makeElement(doc, m[1], m[2]));
  return doc;
}

function makeStorage() {
  const data = new Map();
  return {
    get length() { return data.size; },
    key(i) { return [...data.keys()][i] ?? null; },
    getItem(k) { return data.has(String(k)) ? data.get(String(k)) : null; },
    setItem(k, v) { data.set(String(k), String(v)); },
    removeItem(k) { data.delete(String(k)); },
    clear() { data.clear(); },
  };
}

// Options: console (default: a silent one that records what was logged, in ctx.__logs),
// bridge (set as window.__TOVALMERE__ before the scripts run), omit (scripts to leave out,
// e.g. ['app/boot.js'] to call boot() by hand), storage (local storage entries present before the
// scripts run).
function loadPage(options = {}) {
  const { html, scripts } = pageScripts();
  const logs = [];
  const recorder = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    recorder[level] = (...args) => logs.push({ level, args });
  }
  const document = makeDocument(html);
  const sandbox = {
    console: options.console || recorder,
    document,
    localStorage: makeStorage(),
    sessionStorage: makeStorage(),
    setTimeout, clearTimeout, clearInterval, queueMicrotask,
    // The page's intervals run for its whole life; here they must not keep the test process alive.
    setInterval: (fn, ms, ...args) => { const h = setInterval(fn, ms, ...args); if (h.unref) h.unref(); return h; },
    TextEncoder, TextDecoder, URL, structuredClone,
    navigator: { userAgent: 'node', platform: 'Linux' },
    location: { href: 'tovalmere://localhost/index.html', protocol: 'tovalmere:', hash: '', search: '' },
    addEventListener() {}, removeEventListener() {},
    requestAnimationFrame: (fn) => setTimeout(() => fn(Date.now()), 0),
    cancelAnimationFrame: (h) => clearTimeout(h),
  };
  for (const [k, v] of Object.entries(options.storage || {})) sandbox.localStorage.setItem(k, v);
  const ctx = vm.createContext(sandbox);
  vm.runInContext('var window = globalThis; var self = globalThis;', ctx);
  if (options.bridge) ctx.__TOVALMERE__ = options.bridge;
  ctx.__logs = logs;
  for (const src of scripts) {
    if (options.omit && options.omit.includes(src)) continue;
    // The published libraries need a real DOM: render_harness.js loads them into jsdom.
    if (src.startsWith('vendor/')) continue;
    const file = path.join(PAGE, src);
    vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  }
  return ctx;
}

// Adds (or replaces) an element with this id, as the markup of a later piece would.
function addElement(ctx, id, props = {}) {
  const el = ctx.document.createElement(props.tagName || 'div');
  Object.assign(el, props);
  el.id = id;
  ctx.document.body.appendChild(el);
  return el;
}

// Evaluates code in the page's context, e.g. run(ctx, 'Date') for the page's own Date.
function run(ctx, code) {
  return vm.runInContext(code, ctx);
}

function plain(x) {
  return structuredClone(x);
}

module.exports = { loadPage, addElement, plain, run, pageScripts };
