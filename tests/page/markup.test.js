'use strict';
// The page's markup shell: every element closes in order and every overlay sits directly in the
// body, so a merge that drops a closing tag cannot hide one overlay inside another.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const VOID = new Set(['meta', 'link', 'input', 'br', 'img', 'hr', 'source', 'col', 'wbr', 'area', 'base', 'embed', 'track']);

function parse(html) {
  const text = html.replace(/<!--[\s\S]*?-->/g, '').replace(/<script\b[\s\S]*?<\/script>/g, '');
  const stack = [];
  const problems = [];
  const overlays = [];
  const re = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)\b([^>]*)>/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    const [, close, name, attrs] = m;
    const tag = name.toLowerCase();
    if (VOID.has(tag)) continue;
    if (close) {
      const top = stack.pop();
      if (!top || top.tag !== tag) problems.push('</' + tag + '> closes ' + (top ? '<' + top.tag + (top.id ? '#' + top.id : '') + '>' : 'nothing'));
      continue;
    }
    if (/\/\s*$/.test(attrs)) continue;
    const id = (/\bid="([^"]+)"/.exec(attrs) || [])[1] || '';
    if (/-ov$/.test(id)) overlays.push({ id, parents: stack.map((e) => e.tag + (e.id ? '#' + e.id : '')) });
    stack.push({ tag, id });
  }
  stack.forEach((e) => problems.push('<' + e.tag + (e.id ? '#' + e.id : '') + '> never closes'));
  return { problems, overlays };
}

test('index.html closes every element in order and keeps every overlay in the body', () => {
  const { problems, overlays } = parse(fs.readFileSync(path.join(__dirname, '..', '..', 'page', 'index.html'), 'utf8'));
  assert.deepEqual(problems, []);
  assert.ok(overlays.length >= 5);
  for (const o of overlays) assert.deepEqual(o.parents, ['html', 'body'], o.id);
});

test('the check itself sees a dropped closing tag', () => {
  const broken = parse('<html><body><div id="a-ov"><div></div>\n<div id="b-ov"></div></body></html>');
  assert.ok(broken.problems.length > 0);
  assert.deepEqual(broken.overlays.map((o) => o.parents.length), [2, 3]);
});
