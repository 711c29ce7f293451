// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.

// Settings object (settings store). Only what the model reads today.
var cfg = { creativeMode: false };

// Template variables ({{date}}, {{year}}, ...) in a new note's body, title and field values.
function applyTemplateToNote(note) {}

// Relationship-tree drawing.
function renderTree() {}

// Manual drag offsets of the relationship tree: note id -> {dx, dy}.
var nodeDragOffsets = {};

// Settings store: read the stored settings, apply them and the feature switches.
function loadCfg() {}
function applyCfg() {}
function applyFeatures() {}

// Trash: remove trashed notes older than the purge age.
function sweepTrashAutoPurge() {}

// Media: the image and audio inputs, and moving embedded media into attachment files.
function wireMediaInputs() {}
function migrateEmbeddedMedia() {}

// Version history timer.
function startVersionTimer() {}

// Workspace (until it lands): the explorer, the redraw order, the delete flow and the dialogs.
function drawSidebar() {}
function redraw() {
  [['drawSidebar', drawSidebar], ['drawMain', drawMain], ['drawRight', drawRight]].forEach(function (d) {
    try { d[1](); } catch (e) { logError(d[0] + ' error:', e); }
  });
}
function deleteNote(id) {}
function showFolderInput(current, onConfirm) {}
function switchSbView(name) {}
function logActivity(action, noteId, detail) {}
function timeAgo(ms) { return ''; }
function featureOn(name) { return false; }
function openSettings() {}

// Editor (until it lands): a plain text area as the input sink, loaded by lpLoad's rule, with
// the change callback and the insert operation.
var TVE = {
  doc: '', anchor: 0, head: 0, sink: null, display: null, onChange: null, _loadedNoteId: null,
  init: function (opts) {
    var wrap = document.getElementById('tv-editor-wrap');
    if (!wrap || document.getElementById('tve-sink')) return;
    var sink = document.createElement('textarea');
    sink.id = 'tve-sink';
    sink.className = 'tve-sink-standin';
    sink.spellcheck = false;
    wrap.appendChild(sink);
    TVE.sink = sink;
    TVE.display = sink;
    TVE.onChange = opts && opts.onChange || null;
    sink.addEventListener('input', function () {
      TVE.doc = sink.value;
      if (TVE.onChange) TVE.onChange(TVE.doc);
    });
  },
  setValue: function (src) {
    TVE.doc = src == null ? '' : String(src);
    TVE.anchor = TVE.head = 0;
    if (TVE.sink) TVE.sink.value = TVE.doc;
  },
  getValue: function () { return TVE.sink ? TVE.sink.value : TVE.doc; },
  _insertText: function (text) {
    var doc = TVE.getValue();
    var s = TVE.sink;
    var from = s ? Math.min(s.selectionStart, s.selectionEnd) : doc.length;
    var to = s ? Math.max(s.selectionStart, s.selectionEnd) : doc.length;
    TVE.doc = doc.slice(0, from) + text + doc.slice(to);
    if (s) { s.value = TVE.doc; s.selectionStart = s.selectionEnd = from + text.length; }
    if (TVE.onChange) TVE.onChange(TVE.doc);
  }
};
function lpInit() {
  TVE.init({ onChange: function (doc) {
    // The text belongs to the note it was loaded for, and only while that note is open.
    var n = active != null && TVE._loadedNoteId === active ? liveNote(active) : null;
    if (!n) return;
    n.body = doc;
    n.updatedAt = Date.now();
    save();
  } });
}
function lpLoad(src) {
  if (active !== TVE._loadedNoteId || !TVE.display) {
    TVE._loadedNoteId = active;
    TVE.setValue(src);
    var sc = document.getElementById('editor-scroll');
    if (sc) sc.scrollTop = 0;
  } else {
    TVE._loadedNoteId = active;
    if (TVE.getValue() !== src) TVE.setValue(src);
  }
}
function lpGetVal() { return TVE.getValue(); }
function lpSetVal(text) { TVE.setValue(text); }
function _tveWrapTableCellSelection(before, after) {}

// Rendering (until it lands): escaped paragraphs with wiki links as span.wl (span.wl.miss when
// no note has the title); the later passes do nothing.
function md(src, idx) {
  return String(src == null ? '' : src).split(/\n{2,}/).map(function (para) {
    var html = '', last = 0;
    scanWikilinks(para, function (s, e, target, disp) {
      var t = target.trim();
      var shown = disp != null && disp.trim() !== '' ? disp.trim() : t;
      var miss = !idx || idx[slug(t)] === undefined;
      html += esc(para.slice(last, s)) + '<span class="wl' + (miss ? ' miss' : '') + '" data-t="' + esc(t) + '">' +
        esc(shown) + '</span>';
      last = e;
    });
    return '<p>' + html + esc(para.slice(last)) + '</p>';
  }).join('');
}
function hydrateNoteEmbeds(root) {}
function attachCiteLinks(container) {}
function renderMathAndMermaid(el) {}
function attachDataviewLinks(container) {}

// Later views (until they land): local graph, annotations, citation panel, PDF, image and audio
// panels, find in note, quick switcher, command palette, relationship tree, the graph button.
function drawLocalGraph(note) {}
function drawAnnotations(note) {}
function highlightAnnotations(el, note) {}
function drawImages(note) {}
function drawAudios(note) {}
function updatePDFBtn() {}
function openNoteFind() {}
function openQS() {}
function openCP() {}
function openTree(rootId) {}
if (typeof document !== 'undefined' && document.body && !document.getElementById('btn-graph')) {
  (function () {
    var b = document.createElement('button');
    b.id = 'btn-graph';
    b.hidden = true;
    document.body.appendChild(b);
  })();
}
