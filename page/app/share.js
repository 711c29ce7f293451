// The share dialog (a standalone HTML page of the open note, saved or copied) and the print
// export. Both documents are built here as text; neither carries script.

// The product's web site: the same origin as the legal pages the core opens.
var SITE_ORIGIN = 'https://tovalmere.app';

var SHARE_THEMES = {
  dark: { bg: '#1A1308', ink: '#F5E6C8', ink2: '#C8A86A', accent: '#E09D2A' },
  light: { bg: '#FBF5E6', ink: '#1E160A', ink2: '#5A4A2E', accent: '#E09D2A' },
  plain: { bg: '#ffffff', ink: '#222222', ink2: '#555', accent: '#333' }
};

// The exported page may show images and styles of its own, never run anything.
var SHARE_CSP = "script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

var SHARE_LINKED_RE = /\[\[([^\]|]+)(?:\|([^\]]+))?\]\]/g;

function shareTheme(name) {
  return hasOwn(SHARE_THEMES, name) ? SHARE_THEMES[name] : SHARE_THEMES.dark;
}

function _shareCss(t) {
  return '*{box-sizing:border-box;margin:0;padding:0}' +
    'body{background:' + t.bg + ';color:' + t.ink + ';font-family:Georgia,serif;font-size:17px;line-height:1.8}' +
    '.wrap{max-width:700px;margin:0 auto;padding:48px 28px 80px}' +
    'h1{font-size:32px;font-weight:700;margin-bottom:8px;line-height:1.2}' +
    '.meta{font-size:12px;color:' + t.ink2 + ';margin-bottom:28px;display:flex;flex-wrap:wrap;gap:12px}' +
    '.badge{padding:2px 10px;border-radius:10px;background:rgba(128,128,128,.15);font-size:11px}' +
    'h2{font-size:22px;margin:1.2em 0 .5em}h3{font-size:18px;margin:1em 0 .4em}' +
    'p{margin:0 0 .9em}ul,ol{padding-left:22px;margin:.4em 0 .8em}li{margin-bottom:4px}' +
    'strong{font-weight:700}em{font-style:italic}' +
    'code{background:rgba(128,128,128,.15);padding:1px 5px;border-radius:3px;font-size:.86em}' +
    'pre{background:rgba(0,0,0,.3);border-radius:6px;padding:14px;overflow-x:auto;margin:.9em 0}' +
    'blockquote{border-left:3px solid ' + t.accent + ';padding:3px 14px;margin:.8em 0;opacity:.85}' +
    'img{max-width:100%;border-radius:6px}' +
    'table{width:100%;border-collapse:collapse;margin:1em 0;font-size:15px}' +
    'table:not(.fields) th,table:not(.fields) td{border:1px solid rgba(128,128,128,.35);padding:6px 10px;text-align:left}' +
    'table:not(.fields) th{background:rgba(128,128,128,.12)}' +
    '.fields{background:rgba(128,128,128,.08);border-radius:8px;margin-bottom:24px;overflow:hidden}' +
    '.footer{margin-top:48px;padding-top:16px;border-top:1px solid rgba(128,128,128,.2);font-size:11px;color:' + t.ink2 +
    ';text-align:center}' +
    'a{color:' + t.accent + '}';
}

var SHARE_EXCERPT_CHARS = 100;
// Where an excerpt goes once the body is rendered: private-use marks no Markdown step touches.
var SHARE_EXCERPT_MARK_RE = /\uE000tvx(\d+)\uE001/g;
var SHARE_TV_IMG_RE = /!\[[^\]]*\]\(\s*tv-img:([^)\s]+)/g;

// Markdown as the words a reader sees: marks, link targets, markup and line structure gone.
function markdownPlainText(text) {
  return String(text == null ? '' : text)
    .replace(/^\s*(?:```|~~~).*$/gm, ' ')
    .replace(/^\s*\|?\s*:?-{2,}:?\s*(?:\|\s*:?-{2,}:?\s*)*\|?\s*$/gm, ' ')
    .replace(/!?\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, function (all, target, shown) { return shown || target; })
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[\^[^\]]*\]:?/g, '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/^\s*(?:#{1,6}\s+|>\s*|(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s+)?)+/gm, '')
    .replace(/\*+|`+|~~|==|(^|[^\w])_+|_+(?![\w])/g, '$1')
    .replace(/\|/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

// The first characters of a note as plain text, cut between code points. Only as much of a long
// body is read as the excerpt needs.
function shareExcerpt(body) {
  var text = typeof body === 'string' ? body : '';
  var plain = '';
  for (var len = 2000; ; len *= 4) {
    plain = markdownPlainText(text.slice(0, len));
    if (len >= text.length || Array.from(plain.slice(0, SHARE_EXCERPT_CHARS * 2)).length > SHARE_EXCERPT_CHARS) break;
  }
  var end = codePointEnd(plain, SHARE_EXCERPT_CHARS);
  return end < plain.length ? plain.slice(0, end).replace(/\s+$/, '') + '…' : plain;
}

// Links to existing notes become the linked text in bold; each note's excerpt is kept apart and
// put in as text once the body is rendered. → {body, excerpts}
function _shareInlineLinks(body, idx) {
  var excerpts = [];
  body = body.replace(SHARE_LINKED_RE, function (all, target, shown) {
    var id = resolveLink(target, idx);
    var linked = id !== undefined ? liveNote(id) : null;
    if (!linked) return all;
    excerpts.push((linked.title || 'Untitled') + ': ' + shareExcerpt(linked.body));
    return '**' + (shown || target) + '**\uE000tvx' + (excerpts.length - 1) + '\uE001';
  });
  return { body: body, excerpts: excerpts };
}

function _shareExcerptsIn(html, excerpts, t) {
  return html.replace(SHARE_EXCERPT_MARK_RE, function (all, i) {
    var text = excerpts[Number(i)];
    if (text == null) return '';
    return '<span class="linked-excerpt" style="display:block;margin:.2em 0 .6em;padding:2px 12px;border-left:2px solid ' +
      t.ink2 + ';color:' + t.ink2 + ';font-size:.88em;font-style:italic">' + esc(text) + '</span>';
  });
}

// The exported images carry none of the editor's hooks (its id attribute, tooltip and cursor).
function _shareWithoutEditorHooks(html) {
  if (html.indexOf('data-tvimg') < 0 || typeof document === 'undefined') return html;
  var box = document.createElement('template');
  box.innerHTML = html;
  box.content.querySelectorAll('img[data-tvimg]').forEach(function (img) {
    img.removeAttribute('data-tvimg');
    img.removeAttribute('title');
    img.style.removeProperty('cursor');
  });
  return box.innerHTML;
}

// The note's images the body does not place itself.
function _shareUnplacedImages(note, body) {
  var placed = new Set();
  String(body).replace(SHARE_TV_IMG_RE, function (all, id) { placed.add(id.trim()); return all; });
  var images = Array.isArray(note.images) ? note.images : [];
  return images.filter(function (img) { return img && !placed.has(String(img.id)); });
}

function _shareFieldsTable(note, t) {
  var rows = (Array.isArray(note.fields) ? note.fields : []).filter(function (f) {
    return f && f.value != null && String(f.value) !== '';
  });
  if (!rows.length) return '';
  var line = 'border-bottom:1px solid rgba(128,128,128,.2)';
  return '<table class="fields">' + rows.map(function (f) {
    return '<tr><td style="padding:5px 10px;color:' + t.ink2 + ';font-size:12px;' + line + '">' + esc(f.label) +
      '</td><td style="padding:5px 10px;font-size:13px;' + line + '">' + esc(f.value) + '</td></tr>';
  }).join('') + '</table>';
}

function buildShareHtml(note, opts) {
  opts = opts || {};
  var t = shareTheme(opts.theme);
  var idx = tidx();
  var title = esc(note.title || 'Untitled');
  var body = typeof note.body === 'string' ? note.body : '';
  var linked = opts.includeLinked ? _shareInlineLinks(body, idx) : { body: body, excerpts: [] };
  var html = mdLinksStyled(linked.body, idx, 'color:' + t.accent + ';text-decoration:underline');
  html = _shareExcerptsIn(_shareWithoutEditorHooks(html), linked.excerpts, t);
  var figures = opts.includeImages ? renderImages({ images: _shareUnplacedImages(note, body) }) : '';
  var type = typeof note.type === 'string' && hasOwn(TYPES, note.type) ? TYPES[note.type] : TYPES.note;
  var tags = (Array.isArray(note.tags) ? note.tags : []).map(function (tag) {
    return '<span class="badge">#' + esc(tag) + '</span>';
  }).join('');
  return '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="UTF-8">\n' +
    '<meta http-equiv="Content-Security-Policy" content="' + SHARE_CSP + '">\n' +
    '<link rel="icon" type="image/png" href="' + APP_ICON_64 + '">\n' +
    '<link rel="apple-touch-icon" href="' + APP_ICON_256 + '">\n' +
    '<meta name="viewport" content="width=device-width,initial-scale=1">\n' +
    '<title>' + title + ' — Tovalmere Notes</title>\n<style>' + _shareCss(t) + '</style>\n</head>\n<body>\n' +
    '<div class="wrap">\n<h1>' + title + '</h1>\n' +
    '<div class="meta"><span class="badge">' + esc(type.label) + '</span>' + tags +
    '<span>Published with Tovalmere Notes</span></div>\n' +
    _shareFieldsTable(note, t) +
    figures +
    html +
    '\n<div class="footer">Created with <a href="' + esc(SITE_ORIGIN) + '" style="color:' + t.accent +
    '">Tovalmere Notes</a> · ' + esc(new Date().toLocaleDateString()) + '</div>\n</div>\n</body>\n</html>\n';
}

// ---- Share dialog --------------------------------------------------------------------------

function shareOptions() {
  var theme = _byId('pub-theme'), linked = _byId('pub-include-linked'), images = _byId('pub-include-images');
  return {
    theme: theme ? theme.value : 'dark',
    includeLinked: !!(linked && linked.checked),
    includeImages: !images || !!images.checked
  };
}

function openShareDialog() {
  var n = openNoteOrNull();
  if (!n) { showNotice('Open a note first.'); return; }
  _byId('pub-note-title').textContent = n.title || 'Untitled';
  _byId('publish-ov').classList.add('open');
}

function closeShareDialog() {
  var ov = _byId('publish-ov');
  if (ov) ov.classList.remove('open');
}

function shareFileName(note) {
  return (note.title || 'note').replace(/[^A-Za-z0-9]/g, '_') + '.html';
}

// The page of the open note once its images are loaded, or null without one.
function _sharePageOfOpenNote() {
  if (typeof flush === 'function') flush();
  var n = openNoteOrNull();
  if (!n) return Promise.resolve(null);
  var opts = shareOptions();
  return Promise.resolve(hydrateNoteImages(n)).catch(function (e) {
    logError('Image load failed:', errText(e));
  }).then(function () { return { note: n, html: buildShareHtml(n, opts) }; });
}

function _shareFlash(button, text, ms) {
  var label = button.getAttribute('data-label') || button.textContent;
  button.setAttribute('data-label', label);
  button.textContent = text;
  setTimeout(function () {
    button.textContent = label;
    closeShareDialog();
  }, ms);
}

function shareDownload() {
  var button = _byId('pub-download');
  return _sharePageOfOpenNote().then(function (page) {
    if (!page) return;
    var name = shareFileName(page.note);
    if (!IS_DESKTOP) {
      downloadText(name, page.html, 'text/html;charset=utf-8');
      _shareFlash(button, '✓ Downloaded!', 1200);
      return;
    }
    return _invoke('save_file_dialog', { defaultName: name, contents: page.html }).then(function (path) {
      if (path == null) return;
      _shareFlash(button, '✓ Saved to ' + String(path).split(/[\\/]/).pop(), 1800);
    }, function (e) {
      showNotice('Could not save the file: ' + errText(e));
    });
  });
}

// Copies text through the system clipboard, else a hidden text area and the copy command.
// Resolves on success, rejects on a refusal.
function copyText(text) {
  var clip = typeof navigator !== 'undefined' ? navigator.clipboard : null;
  if (clip && typeof clip.writeText === 'function') return clip.writeText(text);
  return new Promise(function (resolve, reject) {
    var area = el('textarea', { 'aria-hidden': 'true' });
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    area.remove();
    if (ok) resolve(); else reject(new Error('copy refused'));
  });
}

function shareCopy() {
  return _sharePageOfOpenNote().then(function (page) {
    if (!page) return;
    return copyText(page.html).then(function () {
      showNotice('HTML copied to clipboard!');
    }, function () {
      showNotice('Copy failed — try Download instead.');
    });
  });
}

// ---- Print export --------------------------------------------------------------------------

var PRINT_CSS = "body{font-family:Georgia,'Source Serif 4',serif;max-width:700px;margin:40px auto;padding:0 24px;" +
  'color:#1a1a1a;font-size:16px;line-height:1.8}h1{font-size:28px;margin-bottom:4px}' +
  '.meta{font-size:12px;color:#888;margin-bottom:32px}h2,h3{margin-top:28px}' +
  'pre{background:#f5f5f5;padding:12px;border-radius:4px;overflow-x:auto;font-size:13px}' +
  'code{background:#f5f5f5;padding:2px 5px;border-radius:3px;font-size:13px}' +
  'blockquote{border-left:3px solid #ccc;margin:0;padding-left:16px;color:#555}' +
  'table{border-collapse:collapse;width:100%}td,th{border:1px solid #ddd;padding:6px 10px}th{background:#f5f5f5}' +
  '@media print{body{margin:0}}';

var PRINT_WRAP_STYLE = {
  full: 'width:100%',
  center: 'display:block;margin:auto;width:{size}%',
  inline: 'height:1.2em;vertical-align:middle'
};

// One image reference as a figure; only a checked record gives one (as md's images).
function _printFigure(alt, rawId, note) {
  var id = rawId.trim();
  var images = Array.isArray(note.images) ? note.images : [];
  var rec = null;
  for (var i = 0; i < images.length && !rec; i++) if (images[i] && String(images[i].id) === id) rec = images[i];
  var checked = mdCheckedImage(rec);
  if (!checked) return esc('[Image: ' + (alt || id) + ']');
  var caption = typeof rec.alt === 'string' && rec.alt ? rec.alt : alt || '';
  var size = checked.size, wrap = checked.wrap;
  var style = hasOwn(PRINT_WRAP_STYLE, wrap) ? PRINT_WRAP_STYLE[wrap].replace('{size}', String(size))
    : 'float:' + wrap + ';width:' + size + '%;margin:' + (wrap === 'left' ? '0 1em 0.5em 0' : '0 0 0.5em 1em');
  return '<figure style="margin:0"><img src="' + esc(rec.dataUrl) + '" alt="' + esc(caption) + '" style="' + style +
    ';border-radius:4px">' +
    (caption && wrap !== 'inline' ? '<figcaption style="font-size:.8em;font-style:italic">' + esc(caption) + '</figcaption>' : '') +
    '</figure>' + (wrap === 'left' || wrap === 'right' ? '<div style="clear:both"></div>' : '');
}

// The library's images of "tv-img:" references: alone in a paragraph, or within a line.
var PRINT_REF_HTML = '<img src="tv-img:([^"<>]*)" alt="([^"<>]*)"(?: title="[^"<>]*")?>';
var PRINT_REF_ALONE_RE = new RegExp('<p>' + PRINT_REF_HTML + '</p>\\n?', 'g');
var PRINT_REF_RE = new RegExp(PRINT_REF_HTML, 'g');

// Figures go in after the library ran: raw HTML put into the Markdown would open an HTML block
// that swallows the table or list on the lines after it.
function _printFigures(html, note) {
  var figure = function (all, id, alt) { return _printFigure(mdDecodeEntities(alt), mdDecodeEntities(id), note); };
  return html.replace(PRINT_REF_ALONE_RE, figure).replace(PRINT_REF_RE, figure);
}

// The plain library's conversion passes raw HTML: its output goes through md's sanitiser.
function _printBody(text, note) {
  var purify = mdSanitizer();
  if (typeof marked === 'undefined' || !marked || typeof marked.parse !== 'function' || !purify) {
    return '<pre style="white-space:pre-wrap;background:none;font:inherit">' + esc(text) + '</pre>';
  }
  return purify.sanitize(_printFigures(marked.parse(text), note), MD_PURIFY_CONFIG);
}

// The print document of a note whose images are loaded. It holds no script: the page that
// shows it starts the printing.
function buildPrintHtml(note) {
  var title = esc(note.title || 'Untitled');
  var body = typeof note.body === 'string' ? note.body : '';
  var when = typeof note.updatedAt === 'number' && isFinite(note.updatedAt) ? note.updatedAt : Date.now();
  return '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    '<meta http-equiv="Content-Security-Policy" content="' + SHARE_CSP + '">' +
    '<title>' + title + '</title><style>' + PRINT_CSS + '</style></head><body>' +
    '<h1>' + title + '</h1><div class="meta">' + esc(note.type || 'note') + ' &middot; ' +
    esc(new Date(when).toLocaleDateString()) + '</div>' + _printBody(body, note) + '</body></html>';
}

// The window opens no new windows: the document prints from a hidden frame of this page.
function exportNotePdf() {
  if (typeof flush === 'function') flush();
  var n = openNoteOrNull();
  if (!n) return Promise.resolve();
  return Promise.resolve(hydrateNoteImages(n)).catch(function (e) {
    logError('Image load failed:', errText(e));
  }).then(function () {
    var frame = document.createElement('iframe');
    frame.id = 'print-frame';
    frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
    frame.setAttribute('aria-hidden', 'true');
    frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden';
    return new Promise(function (resolve) {
      // WebKit defers a print() asked for while the load event runs; from the next task it
      // prints at once, and returns when the print dialog is done.
      frame.addEventListener('load', function () {
        setTimeout(function () {
          try { frame.contentWindow.print(); } catch (e) { logError('Print failed:', errText(e)); }
          frame.remove();
          resolve();
        }, 0);
      }, { once: true });
      frame.srcdoc = buildPrintHtml(n);
      document.body.appendChild(frame);
    });
  });
}

function initShare() {
  if (!_byId('publish-ov')) return;
  on('btn-publish', 'click', openShareDialog);
  on('pub-close', 'click', closeShareDialog);
  on('pub-download', 'click', shareDownload);
  on('pub-copy', 'click', shareCopy);
  // The toolbar is rebuilt at times: one listener for its PDF button, wherever it is.
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (t && typeof t.closest === 'function' && t.closest('#note-pdf-btn')) exportNotePdf();
  });
  document.addEventListener('keydown', function (e) {
    var ov = _byId('publish-ov');
    if (e.key === 'Escape' && ov && ov.classList.contains('open')) closeShareDialog();
  });
}

if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') initShare();
