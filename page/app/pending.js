// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.


// Relationship-tree drawing.
function renderTree() {}

// Manual drag offsets of the relationship tree: note id -> {dx, dy}.
var nodeDragOffsets = {};


// Other sidebar views (until they land): family trees.
function drawTreesSidebar() {}


// Later views (until they land): PDF, relationship tree.
function updatePDFBtn() {}
function openTree(rootId) {}
