// Prints, for 10,000 notes of about 3 KB (prose, a tag, a code span, a web address and a CSS
// block each), the time to build the tag browser's map of tags to notes: the floor is one plain
// pattern over each whole body (what reading every "#" word costs, code and addresses included);
// beside it the page's reader on notes it has not seen, and rebuilt with nothing changed (as at
// each key typed into the browser's filter). Page code in node, medians of 7. Asserts nothing.
//   node bench/tags_bench.js
'use strict';

const fs = require('node:fs');
const { loadPage, run } = require('../tests/page/harness.js');

const NOTES = 10000;

function vaultNotes(prefix) {
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor the which'.split(' ');
  const list = [];
  for (let i = 0; i < NOTES; i++) {
    let s = '', k = i;
    while (s.length < 3000) { k = (k * 1103515245 + 12345) % 2147483648; s += words[k % words.length] + (k % 17 === 0 ? '\n' : k % 97 === 0 ? '\n\n' : ' '); }
    s += '\n#tag' + (i % 40) + ' and `code #x` and https://a.org/#/b\n```css\n.a{color:#002b5c}\n```\n';
    list.push({ id: prefix + i, title: 'N' + i, tags: ['t' + (i % 50)], body: s });
  }
  return list;
}

function median(fn, rounds = 7) {
  const ts = [];
  for (let i = 0; i < rounds; i++) { const t0 = performance.now(); fn(i); ts.push(performance.now() - t0); }
  ts.sort((a, b) => a - b);
  return ts[rounds >> 1].toFixed(1) + ' ms';
}

const ctx = loadPage();
// The floor, in the page's context too: the same map, each body read by one global pattern.
run(ctx, `var __RE = /(?<![\`\\w])#([\\w/]+)/g;
function __floorMap(list) {
  var map = new Map();
  list.forEach(function (n) {
    var own = new Set(n.tags), m;
    n.tags.forEach(function (t) { (map.get(t) || map.set(t, []).get(t)).push(n); });
    __RE.lastIndex = 0;
    while ((m = __RE.exec(n.body))) if (!own.has(m[1])) { own.add(m[1]); (map.get(m[1]) || map.set(m[1], []).get(m[1])).push(n); }
  });
  return map;
}`);
const lists = Array.from({ length: 8 }, (_, r) => vaultNotes('r' + r + '-'));
ctx.tagMap(lists[7]);   // warm both once
ctx.__floorMap(lists[7]);
console.log('load: ' + fs.readFileSync('/proc/loadavg', 'utf8').trim());
console.log('tag map of ' + NOTES.toLocaleString('en') + ' notes of ~3 KB:');
console.log('  floor, one pattern over each whole body: ' + median((i) => ctx.__floorMap(lists[i])));
console.log('  the reader, notes not seen before: ' + median((i) => ctx.tagMap(lists[i])));
console.log('  the reader, rebuilt with nothing changed: ' + median(() => ctx.tagMap(lists[0])));
