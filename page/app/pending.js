// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.

// Template variables ({{date}}, {{year}}, ...) in a new note's body, title and field values.
function applyTemplateToNote(note) {}

// Relationship-tree drawing.
function renderTree() {}

// Manual drag offsets of the relationship tree: note id -> {dx, dy}.
var nodeDragOffsets = {};

// Citation fields (until they land).
function drawCitationPanel() {}

// Other sidebar views (until they land): family trees, tasks.
function drawTreesSidebar() {}
function buildTaskList() {}

// Later views (until they land): annotations, relationship tree.
function drawAnnotations(note) {}
function highlightAnnotations(el, note) {}
function openTree(rootId) {}
