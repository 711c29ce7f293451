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

// The title the open note had before the first keystroke in its title field, kept by the note
// view until the next commit: {id, title} or null.
var prevTitle = null;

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

// Workspace drawing: explorer, tab bar, the whole workspace.
function drawSidebar() {}
function drawTabs() {}

// Tabs and the note view.
function openTab(id) {}

// Editor (until the note view and workspace land): opening a note commits the one before and
// draws the new one; drawing the open note loads its body into the editor.
function openNote(id) {
  flush();
  active = id;
  redraw();
}
function redraw() {
  drawMain();
  lpSync();
}
function drawMain() {
  var n = active != null ? liveNote(active) : null;
  lpLoad(n ? n.body : '');
}
// Editor (until link completion and slash commands land): no popup ever opens.
function acDetect() {}
function scDetect() {}
function acClose() {}
function scClose() {}
function acHandleKey(e) { return false; }
function scHandleKey(e) { return false; }
// Editor (until table editing lands): previews show the cell's text; text areas keep their size.
function _tveCellPreviewHtml(text) { return text ? esc(text) : '\u00a0'; }
function _tveAutosizeTableInput(el) {}
