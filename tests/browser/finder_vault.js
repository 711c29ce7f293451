// Note files with tags, fields and versions for the search, tag, switcher, palette, history and
// focus tests, and readers of what those views draw.
'use strict';

function noteFile(id, { body = '', type = 'note', tags = [], fields = [], versions = [],
  updated = '2024-01-02T00:00:00.000Z' } = {}) {
  const block = JSON.stringify({ tplId: null, fields, images: [], audios: [], rels: [], comments: [], pdfData: null, versions });
  return '---\nid: ' + id + '\ntype: ' + type + '\ntags: ' + JSON.stringify(tags) + '\nstatus: ""\nwordTarget: 0\n' +
    'created: 2024-01-01T00:00:00.000Z\nupdated: ' + updated + '\ntovalmere: |\n  ' + block + '\n---\n' + body;
}

// The tovalmere: line of a note file, decoded.
function appData(text) {
  const m = /\ntovalmere: \|\n {2}(.*)\n/.exec(text);
  return m ? JSON.parse(m[1]) : null;
}

const searchRows = () => [...document.querySelectorAll('#search-panel-results .sr-item')].map((r) => ({
  id: r.getAttribute('data-id'),
  title: r.querySelector('.sr-title').innerHTML,
  matches: [...r.querySelectorAll('.sr-match')].map((m) => m.querySelector('.sr-field').textContent + ' ' + m.querySelector('.sr-text').innerHTML),
  meta: r.querySelector('.sr-meta').textContent,
}));

const searchText = () => document.getElementById('search-panel-results').textContent;

module.exports = { noteFile, appData, searchRows, searchText };
