// Note file texts shared by the page tests and the browser tests.
'use strict';

// meta.json as a freshly initialised vault has it.
const META_FRESH = '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}';

// A note file in canonical form with fixed times; `extra` goes after `updated`.
function noteFile(id, body, extra = '') {
  return '---\nid: ' + id + '\ntype: note\ntags: []\nstatus: ""\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: 2024-01-02T00:00:00.000Z\n' + extra + 'tovalmere: |\n  {"tplId":null,"fields":[],"images":[],"audios":[],' +
    '"rels":[],"comments":[],"pdfData":null,"versions":[]}\n---\n' + body;
}

module.exports = { META_FRESH, noteFile };
