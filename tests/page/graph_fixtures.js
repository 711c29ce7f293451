'use strict';
// Graph test pages: the page in a node context with text measuring and Math.random stubbed, and
// vaults of linked notes.
const { loadPage, run } = require('./harness.js');

// Widths: half the font size per code point, so a label's width is known in advance.
function graphPage() {
  const ctx = loadPage();
  run(ctx, `save = function () {};
    graphMeasure = function (font, text) { return Array.from(text).length * parseFloat(/(\\d+(?:\\.\\d+)?)px/.exec(font)[1]) * 0.5; };
    var __seed = 1;
    Math.random = function () { __seed = (__seed * 16807) % 2147483647; return (__seed - 1) / 2147483646; };`);
  return ctx;
}

function live(ctx, id, title, over = {}) {
  const n = Object.assign({ id, title, body: '', tags: [], type: 'note', tplId: null, fields: [], images: [],
    audios: [], rels: [], folder: '', status: '', comments: [], wordTarget: 0, pdfData: null,
    createdAt: 1, updatedAt: 1 }, over);
  ctx.notes[id] = n;
  return n;
}

// n notes "Note i", each linking to two others, relationships on every 20th, 20 folders,
// and (when n > 50) one hub most notes link to.
function linkedVault(ctx, n, { hub = true } = {}) {
  const kinds = ['ally', 'rival', 'mentor', 'friend'];
  for (let i = 0; i < n; i++) {
    const a = (i * 7 + 3) % n, b = (i * 13 + 1) % n;
    let body = 'Text of ' + i + ' with [[Note ' + a + ']] and [[Note ' + b + ']].';
    if (hub && n > 50 && i % 2 === 0 && i !== 0) body += ' See [[Note 0]].';
    const rels = i % 20 === 5 ? [{ id: 'r' + i, kind: kinds[i % 4], toId: 'n' + ((i * 3 + 2) % n) }] : [];
    live(ctx, 'n' + i, 'Note ' + i, { body, rels, folder: 'f' + (i % 20) });
  }
}

module.exports = { graphPage, live, linkedVault, run };
