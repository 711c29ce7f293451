// The Tasks view: every "- [ ]" line of every live note, ticked off from the sidebar.

var TASK_LINE_RE = /^[-*] \[( |x)\] (.+)$/;

// Every task of the live notes, in store order; done ones only with `showDone`.
function collectTasks(showDone) {
  var out = [];
  for (var id in notes) {
    var n = notes[id];
    if (!n || typeof n.body !== 'string' || n.body.indexOf('] ') < 0) continue;
    var lines = n.body.split('\n');
    for (var i = 0; i < lines.length; i++) {
      var m = TASK_LINE_RE.exec(lines[i]);
      if (!m || (m[1] === 'x' && !showDone)) continue;
      out.push({ noteId: n.id, title: n.title || 'Untitled', line: i, lineText: lines[i], text: m[2].trim(), done: m[1] === 'x' });
    }
  }
  return out;
}

function _taskShowDone() {
  var box = _byId('task-show-done');
  return !!(box && box.checked);
}

function _taskRow(t) {
  var check = el('input', { type: 'checkbox', className: 'task-row-check', checked: t.done });
  check.addEventListener('change', function () { toggleTask(t, check.checked); });
  var row = el('div', t.done ? 'task-row done' : 'task-row', [
    check, el('span', 'task-row-text', t.text), el('span', 'task-row-note', t.title)]);
  row.addEventListener('click', function (e) {
    if (e.target !== check) openNote(t.noteId);
  });
  return row;
}

// The rows drawn last, by what they show: a redraw reuses every row whose task reads the same,
// so a tick repaints without building thousands of rows again.
var _taskRows = new Map();

function _taskKey(t) {
  return t.noteId + '\u0000' + t.line + '\u0000' + t.lineText + '\u0000' + t.title;
}

function buildTaskList() {
  var box = _byId('task-list');
  if (!box) return;
  var tasks = collectTasks(_taskShowDone());
  box.textContent = '';
  if (!tasks.length) {
    _taskRows = new Map();
    box.appendChild(el('div', 'task-empty', [el('div', null, 'No tasks found.'),
      el('div', null, [document.createTextNode('Type '), el('code', null, '- [ ] Task text'), document.createTextNode(' in any note.')])]));
    return;
  }
  var rows = new Map();
  var frag = document.createDocumentFragment();
  tasks.forEach(function (t) {
    var key = _taskKey(t);
    var row = _taskRows.get(key);
    if (!row || rows.has(key)) row = _taskRow(t);
    else row.firstChild.checked = t.done;  // a tick that found no line leaves its box as drawn
    rows.set(key, row);
    frag.appendChild(row);
  });
  _taskRows = rows;
  box.appendChild(frag);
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
