// The read view's scale case, run in the page: 500 short notes and "Many links" (id `big`), 1,000
// paragraphs of 100 wiki links each, 100,000 in all. Both engines' benches put it in through this
// one function (the window's probe holds its source).
'use strict';

function putManyLinksNote() {
  for (const id of Object.keys(notes)) delete notes[id];
  for (let i = 0; i < 500; i++) notes['n' + i] = { id: 'n' + i, title: 'Note ' + i, type: 'note', body: 'x', tags: [], fields: [], rels: [], folder: '', createdAt: 1, updatedAt: 1 };
  const lines = [];
  for (let l = 0; l < 1000; l++) {
    const links = [];
    for (let k = 0; k < 100; k++) links.push('[[Note ' + ((l * 100 + k) % 1000) + ']]');
    lines.push('Paragraph ' + l + ' ' + links.join(' ') + '\n');
  }
  notes.big = { id: 'big', title: 'Many links', type: 'note', body: lines.join('\n'), tags: [], fields: [], rels: [], folder: '', createdAt: 1, updatedAt: 1 };
}

module.exports = { putManyLinksNote };
