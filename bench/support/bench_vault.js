// A vault of `count` note files in 20 folders, with a meta.json so boot takes the files as they
// are; noteFile(i) gives each file's text.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

function writeBenchVault(dir, count, noteFile) {
  fs.mkdirSync(path.join(dir, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"Bench","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  for (let i = 0; i < count; i++) {
    const folder = path.join(dir, 'Folder ' + (i % 20));
    if (i < 20) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'Note ' + i + '.md'), noteFile(i));
  }
}

module.exports = { writeBenchVault };
