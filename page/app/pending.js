// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.


// Template variables ({{date}}, {{year}}, ...) in a new note's body, title and field values.
function applyTemplateToNote(note) {}

// Relationship-tree drawing.
function renderTree() {}

// Manual drag offsets of the relationship tree: note id -> {dx, dy}.
var nodeDragOffsets = {};



// Version history timer.
function startVersionTimer() {}


// Citation fields (until they land).
function drawCitationPanel() {}

// Other sidebar views (until they land): search, tags, family trees, tasks.
function runSearchPanel() {}
function buildTagBrowser() {}
function drawTreesSidebar() {}
function buildTaskList() {}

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

// Editor (until table editing lands): wrapping a cell's selection does nothing.
function _tveWrapTableCellSelection(before, after) {}

// Later views (until they land): local graph, annotations, PDF, find in note, quick switcher,
// command palette, relationship tree.
function drawLocalGraph(note) {}
function drawAnnotations(note) {}
function highlightAnnotations(el, note) {}
function updatePDFBtn() {}
function openNoteFind() {}
function openQS() {}
function openCP() {}
function openTree(rootId) {}
