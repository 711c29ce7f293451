'use strict';
// The Tasks view: which lines are tasks, the rows drawn, and ticks that find their line again.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage } = require('./render_harness');

function page() {
  const win = loadRenderPage();
  win.save = () => {};
  const box = win.document.createElement('div');
  box.id = 'task-list';
  const done = win.document.createElement('input');
  done.type = 'checkbox';
  done.id = 'task-show-done';
  win.document.body.append(done, box);
  return win;
}

function note(win, title, body) {
  const n = win.mkNote(title, 'note');
  n.body = body;
  return n;
}

function rows(win) {
  return [...win.document.querySelectorAll('#task-list .task-row')].map((r) =>
    [r.querySelector('input').checked, r.querySelector('.task-row-text').textContent, r.querySelector('.task-row-note').textContent]);
}

test('which lines are tasks', () => {
  const win = page();
  const cases = [
    ['- [ ] open', [[false, 'open']]],
    ['* [x] done', [[true, 'done']]],
    ['- [ ]   padded  ', [[false, 'padded']]],
    ['- [X] upper', []],
    ['  - [ ] indented', []],
    ['+ [ ] plus', []],
    ['- [ ]', []],
    ['- [ ] ', []],
    ['-  [ ] two blanks', []],
    ['- [] empty mark', []],
    ['- [ ]x no blank', []],
    ['- [ ] <b>markup</b>', [[false, '<b>markup</b>']]],
  ];
  for (const [line, want] of cases) {
    win.notes = Object.create(null);
    note(win, 'N', 'before\n' + line + '\nafter');
    assert.deepEqual(JSON.parse(JSON.stringify(win.collectTasks(true).map((t) => [t.done, t.text]))), want, line);
  }
});

test('open tasks only, unless "Show done"; rows in store order, task text sanitised as the read view, titles as text', () => {
  const win = page();
  note(win, '', '- [ ] a <img src=x onerror="window.__x=1">\n- [x] b');
  note(win, 'Second <i>', '* [ ] c');
  win.buildTaskList();
  assert.deepEqual(rows(win), [[false, 'a ', 'Untitled'], [false, 'c', 'Second <i>']]);
  assert.equal(win.document.querySelectorAll('#task-list [onerror], #task-list .task-row-note *').length, 0);
  win.document.getElementById('task-show-done').checked = true;
  win.buildTaskList();
  assert.deepEqual(rows(win).map((r) => r[1].slice(0, 1)), ['a', 'b', 'c']);
  assert.ok(win.document.querySelectorAll('#task-list .task-row')[1].classList.contains('done'));
});

test('no task: the hint', () => {
  const win = page();
  note(win, 'N', 'nothing\n- [X] upper');
  win.buildTaskList();
  assert.equal(win.document.getElementById('task-list').textContent, 'No tasks found.Type - [ ] Task text in any note.');
  assert.equal(win.document.querySelector('#task-list code').textContent, '- [ ] Task text');
});

test('a tick changes the first mark of the task it shows, even after the note moved its lines', () => {
  const cases = [
    // [body when drawn, body when ticked, the drawn task ticked, body after]
    ['- [ ] a [x]\n- [ ] b', null, 0, '- [x] a [x]\n- [ ] b'],
    // A line put before the task: the index alone would rewrite the code line.
    ['- [ ] first\nnext', 'arr[ ] = 0\n- [ ] first\nnext', 0, 'arr[ ] = 0\n- [x] first\nnext'],
    // The same text on two lines: the drawn index while it still reads as drawn.
    ['- [ ] same\n- [ ] same', null, 1, '- [ ] same\n- [x] same'],
    // The task's line is gone: nothing changes.
    ['- [ ] gone\nx', 'x\ny', 0, 'x\ny'],
  ];
  for (const [drawn, edited, which, want] of cases) {
    const win = page();
    const n = note(win, 'N', drawn);
    let saved = 0;
    win.save = () => { saved++; };
    win.buildTaskList();
    if (edited != null) n.body = edited;
    const box = win.document.querySelectorAll('#task-list .task-row input')[which];
    const before = n.updatedAt;
    box.checked = true;
    box.dispatchEvent(new win.Event('change'));
    assert.equal(n.body, want, drawn);
    assert.equal(saved, want === (edited == null ? drawn : edited) ? 0 : 1, drawn);
    if (saved) assert.ok(n.updatedAt >= before);
  }
});

test('unticking in "Show done", and a tick on a deleted note does nothing', () => {
  const win = page();
  win.document.getElementById('task-show-done').checked = true;
  const n = note(win, 'N', '* [x] done');
  win.buildTaskList();
  const box = win.document.querySelector('#task-list .task-row input');
  box.checked = false;
  box.dispatchEvent(new win.Event('change'));
  assert.equal(n.body, '* [ ] done');
  assert.deepEqual(rows(win), [[false, 'done', 'N']]);
  const row = win.document.querySelector('#task-list .task-row input');
  delete win.notes[n.id];
  row.checked = true;
  row.dispatchEvent(new win.Event('change'));
  assert.equal(n.body, '* [ ] done');
});

test('clicking a row opens its note; a redraw keeps rows whose task is unchanged', () => {
  const win = page();
  const a = note(win, 'A', '- [ ] one\n- [ ] two');
  const opened = [];
  win.openNote = (id) => opened.push(id);
  win.buildTaskList();
  const [first, second] = win.document.querySelectorAll('#task-list .task-row');
  first.querySelector('.task-row-text').click();
  assert.deepEqual(opened, [a.id]);
  second.querySelector('input').click();
  assert.equal(a.body, '- [ ] one\n- [x] two');
  assert.deepEqual(opened, [a.id]);
  assert.equal(win.document.querySelectorAll('#task-list .task-row')[0], first);
  assert.deepEqual(rows(win), [[false, 'one', 'A']]);
  // The kept row still stands for its task: a click on it opens the note, its box ticks the line.
  first.querySelector('.task-row-note').click();
  assert.deepEqual(opened, [a.id, a.id]);
  first.querySelector('input').click();
  assert.equal(a.body, '- [x] one\n- [x] two');
  assert.deepEqual(opened, [a.id, a.id]);
});

test('a redraw after each change shows what a fresh build shows, and keeps every row it can', () => {
  const win = page();
  const a = note(win, 'A', '- [ ] a1\n- [ ] a2\n- [x] a3');
  const b = note(win, 'B', '- [ ] b1');
  const c = note(win, 'C', 'text\n* [ ] c1\n- [ ] c2');
  const steps = [
    // [what, change, rows that must be the very nodes drawn before (by text)]
    ['a tick', () => { a.body = '- [x] a1\n- [ ] a2\n- [x] a3'; }, ['a2', 'b1', 'c1', 'c2']],
    ['a line put before a task', () => { c.body = 'new\n' + c.body; }, ['a2', 'b1']],
    ['a task added in the middle', () => { b.body = '- [ ] b0\n- [ ] b1'; }, ['a2', 'c1', 'c2']],
    ['a renamed note', () => { b.title = 'B2'; }, ['a2', 'c1', 'c2']],
    ['a note deleted', () => { delete win.notes[b.id]; }, ['a2', 'c1', 'c2']],
    ['a note back, now last', () => { delete win.notes[a.id]; win.notes[a.id] = a; }, ['a2', 'c1', 'c2']],
    ['"Show done"', () => { win.document.getElementById('task-show-done').checked = true; }, ['c1', 'c2', 'a2']],
    ['no task left', () => { for (const n of [a, c]) n.body = 'none'; }, []],
    ['tasks again', () => { c.body = '- [ ] c9'; }, []],
  ];
  win.buildTaskList();
  for (const [what, change, keptTexts] of steps) {
    const before = new Map([...win.document.querySelectorAll('#task-list .task-row')].map((r) => [r.querySelector('.task-row-text').textContent, r]));
    change();
    win.buildTaskList();
    const drawn = rows(win);
    const html = win.document.getElementById('task-list').innerHTML;
    const after = [...win.document.querySelectorAll('#task-list .task-row')];
    for (const text of keptTexts) {
      assert.equal(after.find((r) => r.querySelector('.task-row-text').textContent === text), before.get(text), what + ': ' + text);
    }
    // The same view built from nothing.
    win._taskRows = new Map();
    win._taskCache = new Map();
    win.document.getElementById('task-list').textContent = '';
    win.buildTaskList();
    assert.deepEqual(drawn, rows(win), what);
    assert.equal(html, win.document.getElementById('task-list').innerHTML, what);
  }
});
