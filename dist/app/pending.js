// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.

// Settings object (settings store). Only what the model reads today.
var cfg = { creativeMode: false };

// Debounced save pass (vault persistence).
function save() {}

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
