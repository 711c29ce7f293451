// The command palette (Ctrl+P): named actions found by typing.

var CP_RUN_DELAY_MS = 50;

function _cpClick(id) {
  return function () { var b = _byId(id); if (b) b.click(); };
}

function _cpWhenOpen(fn) {
  return function () { if (_openIsLive()) fn(); };
}

var COMMANDS = [
  { icon: '📄', label: 'New note', kbd: 'Ctrl+N', group: 'Notes', action: _cpClick('sb-new') },
  { icon: '📄', label: 'New article', kbd: '', group: 'Notes', action: function () { createAndOpen('article'); } },
  { icon: '📓', label: 'New journal entry', kbd: '', group: 'Notes', action: function () { createAndOpen('journal'); } },
  { icon: '🔬', label: 'New research note', kbd: '', group: 'Notes', action: function () { createAndOpen('research'); } },
  { icon: '✏', label: 'Toggle Edit mode', kbd: 'Ctrl+E', group: 'View', action: _cpClick('btn-edit-mode') },
  { icon: '👁', label: 'Toggle Read mode', kbd: 'Ctrl+E', group: 'View', action: _cpClick('btn-read-mode') },
  { icon: '⊙', label: 'Enter Focus mode', kbd: '', group: 'View', action: _cpClick('btn-focus-mode') },
  { icon: '⬡', label: 'Open Graph view', kbd: 'Ctrl+G', group: 'View', action: _cpClick('btn-graph') },
  { icon: '📅', label: 'Open Timeline', kbd: '', group: 'View', action: _cpClick('btn-timeline') },
  { icon: '🔗', label: 'Share / Export note', kbd: '', group: 'Note', action: _cpClick('btn-publish') },
  { icon: '☆', label: 'Star current note', kbd: 'Ctrl+S', group: 'Note', action: _cpWhenOpen(_cpClick('btn-star')) },
  { icon: '🗑', label: 'Delete current note', kbd: 'Ctrl+Backspace', group: 'Note', action: _cpWhenOpen(function () { deleteNote(active); }) },
  { icon: '🎲', label: 'Open random note', kbd: '', group: 'Note', action: _cpClick('btn-random') },
  { icon: '🌳', label: 'Open relationship tree', kbd: '', group: 'Note', action: _cpWhenOpen(function () { openTree(active); }) },
  { icon: '⬡', label: 'Open Canvas', kbd: '', group: 'Note', action: _cpClick('btn-canvas') },
  { icon: '🕐', label: 'Version history', kbd: '', group: 'Note', action: function () { openVersions(); } },
  { icon: '📂', label: 'Import notes', kbd: '', group: 'File', action: _cpClick('btn-import') },
  { icon: '⬇', label: 'Export as Markdown', kbd: '', group: 'File', action: _cpClick('btn-export-md') },
  { icon: '💾', label: 'Download JSON backup', kbd: '', group: 'File', action: _cpClick('btn-backup-download') },
  { icon: '⚙', label: 'Open settings', kbd: 'Ctrl+,', group: 'App', action: function () { openSettings(); } },
  { icon: '🔍', label: 'Search notes', kbd: 'Ctrl+Shift+F', group: 'App', action: function () { switchSbView('search'); } },
  { icon: '🏷', label: 'Browse tags', kbd: '', group: 'App', action: function () { switchSbView('tags'); } },
  { icon: '🌙', label: 'Toggle dark/light', kbd: '', group: 'App', action: function () { toggleTheme(); } }
];

var cpFiltered = COMMANDS.slice();
var cpSel = 0;

// The rows whose label or group contains q (letter case ignored), in table order.
function paletteRows(q) {
  var want = String(q == null ? '' : q).toLowerCase();
  if (!want) return COMMANDS.slice();
  return COMMANDS.filter(function (c) {
    return c.label.toLowerCase().indexOf(want) >= 0 || c.group.toLowerCase().indexOf(want) >= 0;
  });
}

function openCP() {
  var ov = _byId('cp-ov'), inp = _byId('cp-inp');
  if (!ov || !inp) return;
  ov.classList.add('open');
  inp.value = '';
  cpSel = 0;
  cpFiltered = COMMANDS.slice();
  renderCP('');
  // At once: keys typed right after the shortcut must reach the field, not the note behind it.
  inp.focus();
}

function closeCP() {
  var ov = _byId('cp-ov');
  if (ov) ov.classList.remove('open');
}

function renderCP(q) {
  var box = _byId('cp-results');
  if (!box) return;
  q = q == null ? '' : String(q);
  cpFiltered = paletteRows(q);
  if (cpSel >= cpFiltered.length) cpSel = Math.max(0, cpFiltered.length - 1);
  var frag = document.createDocumentFragment();
  if (!cpFiltered.length) frag.appendChild(el('div', 'cp-empty', 'No commands found'));
  var group = null;
  cpFiltered.forEach(function (c, i) {
    if (c.group !== group) { group = c.group; frag.appendChild(el('div', 'cp-group', group)); }
    var label = el('span', 'cp-label');
    label.innerHTML = highlightMatch(c.label, q, false, false);
    var parts = [el('span', 'cp-icon', c.icon), label];
    if (c.kbd) parts.push(el('span', 'cp-kbd', c.kbd));
    var row = el('div', { className: 'cp-item' + (i === cpSel ? ' sel' : ''), 'data-idx': i }, parts);
    row.addEventListener('mousemove', function () { _cpSelect(i); });
    row.addEventListener('click', function () { runPaletteRow(c); });
    frag.appendChild(row);
  });
  box.textContent = '';
  box.appendChild(frag);
}

function _cpSelect(i, byKey) {
  if (i === cpSel) return;
  cpSel = i;
  _markSelectedRow('cp-results', '.cp-item', i, byKey);
}

// The action runs once the palette is gone, so it sees the page without the overlay.
function runPaletteRow(c) {
  closeCP();
  if (!c) return;
  setTimeout(function () {
    try { c.action(); } catch (e) { logError('Command failed:', c.label, e && e.message); }
  }, CP_RUN_DELAY_MS);
}

function onCPKey(e) {
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    var next = e.key === 'ArrowDown' ? Math.min(cpSel + 1, cpFiltered.length - 1) : Math.max(cpSel - 1, 0);
    _cpSelect(Math.max(0, next), true);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    runPaletteRow(cpFiltered[cpSel]);
  } else if (e.key === 'Escape') {
    closeCP();
  }
}

// Creates an empty note of the type and shows it; tabs and history stay as they are.
function createAndOpen(type) {
  flush();
  var n = mkNote('', type);
  active = n.id;
  redraw();
  setTimeout(function () { var t = _byId('note-title'); if (t) t.focus(); }, 20);
}

function toggleTheme() {
  cfg.theme = cfg.theme === 'dark' ? 'light' : 'dark';
  saveCfg();
  applyCfg();
}

function wireCP() {
  on('cp-inp', 'keydown', onCPKey);
  on('cp-inp', 'input', function () { cpSel = 0; renderCP(_byId('cp-inp').value); });
  on('cp-ov', 'click', function (e) { if (e.target === _byId('cp-ov')) closeCP(); });
}

wireCP();
