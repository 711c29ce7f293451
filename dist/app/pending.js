// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.

// Settings object (settings store). Only what the model reads today.
var cfg = { creativeMode: false };

// The editor's current text (editor core). Until the editor exists, committing the open note
// must not blank its body, so hand back the body it already has.
function lpGetVal() {
  var n = active != null && Object.prototype.hasOwnProperty.call(notes, active) ? notes[active] : null;
  return n && typeof n.body === 'string' ? n.body : '';
}

// Template variables ({{date}}, {{year}}, ...) in a new note's body, title and field values.
function applyTemplateToNote(note) {}

// Relationship-tree drawing.
function renderTree() {}

// Manual drag offsets of the relationship tree: note id -> {dx, dy}.
var nodeDragOffsets = {};

// The title the open note had before the first keystroke in its title field, kept by the note
// view until the next commit: {id, title} or null.
var prevTitle = null;

// Puts a text into the editor (editor core).
function lpSetVal(text) {}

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
function redraw() {}

// Tabs and the note view: opening a note makes it the open note.
function openTab(id) {}
function openNote(id) {
  active = id;
}
