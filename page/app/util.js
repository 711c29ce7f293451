// Small page utilities every other script uses.

var LOG_PREFIX = '[Tovalmere Notes]';

function logWarn() {
  var args = Array.prototype.slice.call(arguments);
  console.warn.apply(console, [LOG_PREFIX].concat(args));
}

function logError() {
  var args = Array.prototype.slice.call(arguments);
  console.error.apply(console, [LOG_PREFIX].concat(args));
}

// Own-property test that also works on objects without a prototype and on ids such as
// "constructor" or "__proto__", which plain lookups would misread.
function hasOwn(obj, key) {
  return obj != null && Object.prototype.hasOwnProperty.call(obj, key);
}

// The index just past the first n code points of text from index `from` (a pair of surrogates
// is one; a lone one is one too), or the text's length when it has fewer.
function codePointEnd(text, n, from) {
  var i = from || 0;
  for (var k = 0; k < n && i < text.length; k++) {
    var c = text.charCodeAt(i++);
    if (c >= 0xd800 && c <= 0xdbff && i < text.length) {
      var d = text.charCodeAt(i);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
  }
  return i;
}

function $(id) {
  var el = document.getElementById(id);
  if (!el) logWarn('Missing element: #' + id);
  return el;
}

// The element with this id, or null; quiet, and null where there is no document.
function _byId(id) {
  return typeof document !== 'undefined' ? document.getElementById(id) : null;
}

// A new element: a class name (or an attribute object: `className`/`class`, `text` and
// `checked` as properties, the rest as attributes) and a text, or an array of children.
// Texts go in as text, never markup.
function el(tag, cls, text) {
  var node = document.createElement(tag);
  if (cls && typeof cls === 'object') {
    for (var k in cls) {
      if (!hasOwn(cls, k)) continue;
      if (k === 'text') node.textContent = cls[k];
      else if (k === 'className') node.className = cls[k];
      else if (k === 'checked') node.checked = !!cls[k];
      else node.setAttribute(k, cls[k]);
    }
  } else if (cls) {
    node.className = cls;
  }
  if (Array.isArray(text)) text.forEach(function (c) { node.appendChild(c); });
  else if (text != null) node.textContent = String(text);
  return node;
}

var SVG_NS = 'http://www.w3.org/2000/svg';

// A new SVG element with these attributes.
function svgEl(tag, attrs) {
  var node = document.createElementNS(SVG_NS, tag);
  for (var k in attrs) if (hasOwn(attrs, k)) node.setAttribute(k, String(attrs[k]));
  return node;
}

function on(id, eventName, handler) {
  var el = document.getElementById(id);
  if (!el) {
    logWarn('on(): missing #' + id);
    return;
  }
  el.addEventListener(eventName, handler);
}

function esc(s) {
  if (s == null) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Loads one of the page's own scripts once; every caller's cb runs once `present()` holds, or
// its fail (if any) hears that the script did not load.
var _scriptLoads = {};
function loadScriptOnce(src, present, cb, fail) {
  if (present()) { cb(); return; }
  if (hasOwn(_scriptLoads, src)) { _scriptLoads[src].push([cb, fail]); return; }
  var waiters = _scriptLoads[src] = [[cb, fail]];
  var s = document.createElement('script');
  s.src = src;
  var settle = function (ok) {
    delete _scriptLoads[src];
    if (!ok) s.remove();
    waiters.forEach(function (w) {
      if (ok) w[0]();
      else if (typeof w[1] === 'function') w[1](new Error('Could not load ' + src));
    });
  };
  s.onload = function () { settle(present()); };
  s.onerror = function () { settle(false); };
  document.head.appendChild(s);
}

// ---- Local storage writes ----------------------------------------------------------------------
// A write to local storage can fail (a full store): the user is told what was not saved, the
// caller keeps it in memory and writes it again at its next change. One line per thing not
// saved, in a notice that goes once every one of them has been saved again.
var _localSaveFailures = new Map(); // what -> the line shown for it

function saveLocal(key, text, what) {
  try {
    localStorage.setItem(key, text);
  } catch (e) {
    var full = e && (e.name === 'QuotaExceededError' || e.code === 22);
    var line = what + ' could not be saved: ' + (full ? 'local storage is full' : 'local storage is not available') +
      '. It is kept in this window and saved again at its next change.';
    if (_localSaveFailures.get(what) !== line) logError(what + ' could not be saved:', e && e.message);
    _localSaveFailures.set(what, line);
    _drawLocalSaveNotice();
    return false;
  }
  if (_localSaveFailures.delete(what)) _drawLocalSaveNotice();
  return true;
}

function _drawLocalSaveNotice() {
  if (typeof document === 'undefined' || !document.body) return;
  var box = document.getElementById('local-save-notice');
  if (_localSaveFailures.size === 0) { if (box) box.remove(); return; }
  if (!box) {
    box = el('div', 'local-save-notice');
    box.id = 'local-save-notice';
    box.setAttribute('role', 'alert');
    document.body.appendChild(box);
  }
  box.textContent = '';
  _localSaveFailures.forEach(function (line) { box.appendChild(el('div', 'local-save-line', line)); });
  var close = el('button', 'local-save-close', '✕');
  close.title = 'Hide';
  close.addEventListener('click', function () { box.remove(); });
  box.appendChild(close);
}
