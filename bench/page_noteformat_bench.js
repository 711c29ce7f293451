'use strict';
// Time per note of the page's note file writer and reader over 10,000 generated notes of about
// 3 KB each. Prints figures; asserts nothing.
const { loadPage } = require('../tests/page/harness.js');

const COUNT = 10000;
const ROUNDS = 5;

function makeNotes(ctx) {
  const words = ['river', 'lantern', 'archive', 'council', 'ember', 'harbour', 'vault', 'glass', 'meridian', 'thorn'];
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (a) => a[Math.floor(rand() * a.length)];
  const out = [];
  for (let i = 0; i < COUNT; i++) {
    const lines = [];
    let size = 0;
    while (size < 2500) {
      let line = '';
      for (let w = 0; w < 12; w++) line += pick(words) + ' ';
      if (rand() < 0.3) line += '[[' + pick(words) + ' ' + i % 97 + ']] ';
      lines.push(line.trim());
      size += line.length + 1;
    }
    out.push({
      id: (1700000000000 + i * 7919).toString(36) + 'ab' + (i % 36).toString(36),
      title: 'Note ' + i, body: lines.join('\n'), tags: ['bench', pick(words)], type: pick(['note', 'character', 'lore']),
      tplId: 'basic_character',
      fields: [ctx.fld('Role', 'text', pick(words)), ctx.fld('Strength', 'number', '10'), ctx.fld('Home', 'text', pick(words))],
      images: [{ id: 'img' + i, file: 'attachments/img' + i + '.png', dataUrl: 'data:image/png;base64,AAAA', name: 'a.png' }],
      audios: [], rels: [{ id: 'r' + i, toId: 'n' + (i + 1), kind: 'ally' }, { id: 's' + i, toId: 'n' + (i + 2), kind: 'parent' }],
      folder: 'World/' + pick(words), status: 'draft', comments: [{ id: 'c' + i, author: '', body: 'Check this.', ts: 1700000000000 }],
      wordTarget: 800, pdfData: null, createdAt: 1700000000000 + i, updatedAt: 1700000500000 + i,
      versions: [],
    });
  }
  return out;
}

function time(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e3; // microseconds
}

const ctx = loadPage();
const notes = makeNotes(ctx);
const paths = notes.map((n) => ctx.notePathFor(n, new Map()));
// Written as the save pass writes them: each with its path.
let texts = notes.map((n, i) => ctx.noteToMarkdown(n, paths[i]));
const avgBytes = texts.reduce((s, t) => s + Buffer.byteLength(t), 0) / COUNT;
// Warm-up pass, then the best of several rounds.
notes.forEach((n, i) => ctx.markdownToNote(texts[i], paths[i]));
let bestWrite = Infinity, bestRead = Infinity;
for (let r = 0; r < ROUNDS; r++) {
  bestWrite = Math.min(bestWrite, time(() => { texts = notes.map((n, i) => ctx.noteToMarkdown(n, paths[i])); }));
  // The reader gets its texts as the bridge delivers them: flat strings out of JSON.parse.
  const read = JSON.parse(JSON.stringify(texts));
  bestRead = Math.min(bestRead, time(() => { for (let i = 0; i < COUNT; i++) ctx.markdownToNote(read[i], paths[i]); }));
}
console.log('page note format: ' + COUNT + ' notes, ' + Math.round(avgBytes) + ' bytes each on average (best of ' + ROUNDS + ')');
console.log('  noteToMarkdown  ' + (bestWrite / COUNT).toFixed(2) + ' us/note  (' + (bestWrite / 1e3).toFixed(1) + ' ms total)');
console.log('  markdownToNote  ' + (bestRead / COUNT).toFixed(2) + ' us/note  (' + (bestRead / 1e3).toFixed(1) + ' ms total)');
