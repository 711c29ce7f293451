// The Tasks view: every "- [ ]" line of every live note, ticked off from the sidebar.

var TASK_LINE_RE = /^[-*] \[( |x)\] (.+)$/;

// Each note's tasks as last read, by note id: a body or title that is the same string as then
// is not split again, so a tick re-reads only the note it changed.
var _taskCache = new Map();
var _NO_TASKS = [];

function _noteTasks(n) {
  var title = n.title || 'Untitled';
  var hit = _taskCache.get(n.id);
  if (hit && hit.body === n.body && hit.title === title) return hit.tasks;
  var tasks = _NO_TASKS;
  if (n.body.indexOf('] ') >= 0) {
    tasks = [];
    var lines = n.body.split('\n');
    for (var i = 0; i < lines.length; i++) {
      var m = TASK_LINE_RE.exec(lines[i]);
      if (m) tasks.push({ noteId: n.id, title: title, line: i, lineText: lines[i], text: m[2].trim(), done: m[1] === 'x' });
    }
  }
  _taskCache.set(n.id, { body: n.body, title: title, tasks: tasks });
  return tasks;
}

// Every task of the live notes, in store order; done ones only with `showDone`.
function collectTasks(showDone) {
  var out = [];
  var seen = new Set();
  for (var id in notes) {
    var n = notes[id];
    if (!n || typeof n.body !== 'string') continue;
    seen.add(n.id);
    var tasks = _noteTasks(n);
    for (var i = 0; i < tasks.length; i++) if (showDone || !tasks[i].done) out.push(tasks[i]);
  }
  // Notes gone since: their entries go too.
  if (seen.size < _taskCache.size) _taskCache.forEach(function (v, key) { if (!seen.has(key)) _taskCache.delete(key); });
  return out;
}

function _taskShowDone() {
  var box = _byId('task-show-done');
  return !!(box && box.checked);
}

// The task each drawn row stands for, as of the last draw. The list handles its rows' events
// itself: thousands of rows then cost no listener of their own.
var _taskOfRow = new Map();

function _taskRow(t, idx) {
  var check = document.createElement('input');
  check.type = 'checkbox';
  check.className = 'task-row-check';
  if (t.done) check.checked = true;
  var text = el('span', 'task-row-text');
  text.innerHTML = mdInline(t.text, idx);  // sanitised as the read view is
  return el('div', t.done ? 'task-row done' : 'task-row', [check, text, el('span', 'task-row-note', t.title)]);
}

// The drawn row a target inside the list belongs to, or null.
function _taskRowOf(box, node) {
  for (; node && node !== box; node = node.parentNode) if (node.parentNode === box) return _taskOfRow.has(node) ? node : null;
  return null;
}

function _taskListEvents(box) {
  // Caught on the way down: a change sent by script does not bubble.
  box.addEventListener('change', function (e) {
    var row = _taskRowOf(box, e.target);
    if (row && e.target === row.firstChild) toggleTask(_taskOfRow.get(row), e.target.checked);
  }, true);
  box.addEventListener('click', function (e) {
    var row = _taskRowOf(box, e.target);
    if (row && e.target !== row.firstChild) openNote(_taskOfRow.get(row).noteId);
  });
}

var _taskBoxes = new WeakSet();

// The rows drawn last, by what they show: a redraw reuses every row whose task reads the same
// and touches only the rows that come or go, so a tick repaints without laying out thousands.
var _taskRows = new Map();

function _taskKey(t) {
  return t.noteId + '\u0000' + t.line + '\u0000' + t.lineText + '\u0000' + t.title;
}

function buildTaskList() {
  var box = _byId('task-list');
  if (!box) return;
  if (!_taskBoxes.has(box)) { _taskBoxes.add(box); _taskListEvents(box); }
  var tasks = collectTasks(_taskShowDone());
  if (!tasks.length) {
    _taskRows = new Map();
    _taskOfRow = new Map();
    box.textContent = '';
    box.appendChild(el('div', 'task-empty', [el('div', null, 'No tasks found.'),
      el('div', null, [document.createTextNode('Type '), el('code', null, '- [ ] Task text'), document.createTextNode(' in any note.')])]));
    return;
  }
  var rows = new Map(), of = new Map(), idx = null;
  var order = new Array(tasks.length);
  var kept = new Set();
  for (var i = 0; i < tasks.length; i++) {
    var t = tasks[i];
    var key = _taskKey(t);  // one line of one note: no two tasks share it
    var row = _taskRows.get(key);
    if (row && row.parentNode === box) {
      kept.add(row);
      row.firstChild.checked = t.done;  // a tick that found no line leaves its box as drawn
    } else {
      row = _taskRow(t, idx || (idx = tidx()));
    }
    rows.set(key, row);
    of.set(row, t);
    order[i] = row;
  }
  _taskRows = rows;
  _taskOfRow = of;
  // Whatever else the box holds goes (rows of tasks gone, the hint); the kept rows stay in
  // place and the new ones go in between them, in store order.
  if (!kept.size) box.textContent = '';
  for (var c = box.firstChild; c;) {
    var next = c.nextSibling;
    if (!kept.has(c)) box.removeChild(c);
    c = next;
  }
  if (!box.firstChild) {
    var frag = document.createDocumentFragment();
    for (var k = 0; k < order.length; k++) frag.appendChild(order[k]);
    box.appendChild(frag);
    return;
  }
  var cur = box.firstChild;
  for (var j = 0; j < order.length; j++) {
    if (order[j] === cur) cur = cur.nextSibling;
    else box.insertBefore(order[j], cur);
  }
}

// The line a drawn task stands for now: its index while that line still reads as drawn, else
// the note's first line that does; -1 when none does.
function findTaskLine(lines, task) {
  if (task.line < lines.length && lines[task.line] === task.lineText) return task.line;
  return lines.indexOf(task.lineText);
}

function _taskMarked(line, done) {
  return line.replace(/\[( |x)\]/, done ? '[x]' : '[ ]');
}

function toggleTask(task, done) {
  var n = liveNote(task.noteId);
  if (!n) return;
  var inEditor = typeof TVE !== 'undefined' && TVE && TVE._loadedNoteId === n.id && typeof TVE._replace === 'function';
  var text = inEditor ? TVE.doc : n.body;
  var lines = String(text).split('\n');
  var at = findTaskLine(lines, task);
  if (at >= 0) {
    var changed = _taskMarked(lines[at], done);
    if (inEditor) {
      // Through the editor, as one undo step: its next flush would otherwise restore the old text.
      var start = 0;
      for (var i = 0; i < at; i++) start += lines[i].length + 1;
      TVE._replace(start, start + lines[at].length, changed, TVE.anchor, TVE.head);
      if (typeof flush === 'function') flush();
    } else {
      lines[at] = changed;
      keepFirstVersion(n);
      n.body = lines.join('\n');
    }
    n.updatedAt = Date.now();
    save();
  }
  buildTaskList();
}

function initTasks() {
  var box = _byId('task-show-done');
  if (box) box.addEventListener('change', buildTaskList);
}

if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') initTasks();
