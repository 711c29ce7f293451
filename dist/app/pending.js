// Stand-ins for page pieces that are not built yet. Each keeps the name the rest of the page
// calls and does nothing, or the least that keeps the model safe; the file that really owns a
// name replaces its stand-in here.


// Template variables ({{date}}, {{year}}, ...) in a new note's body, title and field values.
function applyTemplateToNote(note) {}

// Relationship-tree drawing.
function renderTree() {}

// Manual drag offsets of the relationship tree: note id -> {dx, dy}.
var nodeDragOffsets = {};

// The title the open note had before the first keystroke in its title field, kept by the note
// view until the next commit: {id, title} or null.
var prevTitle = null;


// Media: the image and audio inputs, and moving embedded media into attachment files.
function wireMediaInputs() {}
function migrateEmbeddedMedia() {}

// Version history timer.
function startVersionTimer() {}


// Tabs and page keys (until they land): opening commits the open note, makes the note the
// open one, logs it and redraws; the tab bar draws nothing.
function openNote(id) {
  if (!Object.prototype.hasOwnProperty.call(notes, id)) return;
  flush();
  active = id;
  logActivity('opened', id, notes[id].title);
  redraw();
}
function openTab(id) { openNote(id); }
function drawTabs() {}
// Escape closes the settings dialog and the type picker.
if (typeof window !== 'undefined' && window.addEventListener) {
  window.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    var ov = document.getElementById('settings-ov');
    if (ov) ov.classList.remove('open');
    var tp = document.getElementById('type-picker');
    if (tp) tp.classList.remove('open');
  });
}

// Note view (until it lands): the welcome screen, or a bare note view holding the title field
// `note-title`, bound to the note it shows by its data-note-id attribute.
function drawMain() {
  var welcome = document.getElementById('welcome');
  var view = document.getElementById('note-view');
  if (!welcome || !view) return;
  var n = active != null && Object.prototype.hasOwnProperty.call(notes, active) ? notes[active] : null;
  welcome.classList.toggle('hidden', !!n);
  view.classList.toggle('hidden', !n);
  if (!n) return;
  var t = document.getElementById('note-title');
  if (!t) {
    t = document.createElement('input');
    t.id = 'note-title';
    t.type = 'text';
    t.placeholder = 'Untitled';
    view.appendChild(t);
  }
  t.spellcheck = !!cfg.spellcheck;
  if (t.getAttribute('data-note-id') !== n.id) {
    t.value = typeof n.title === 'string' ? n.title : '';
    t.setAttribute('data-note-id', n.id);
  }
  lpLoad(n.body);
}

// Right-hand panel (until it lands).
function drawRight() {}

// Citation fields, media hydration and the media panels (until they land).
function drawCitationPanel() {}
function hydrateNoteImages(note) { return Promise.resolve(); }
function hydrateNoteAudios(note) { return Promise.resolve(); }
function drawImages(note) {}
function drawAudios(note) {}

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
