'use strict';
// A small reader for the editor's own markup (well-formed, every text escaped), so the page tests
// can check what a line shows and what an attribute reads back as without a browser.

const VOID = new Set(['img', 'br', 'input']);

function decode(s) {
  return s.replace(/&(#x[0-9a-f]+|#[0-9]+|amp|lt|gt|quot|apos);/gi, (m, e) => {
    const k = e.toLowerCase();
    if (k === 'amp') return '&';
    if (k === 'lt') return '<';
    if (k === 'gt') return '>';
    if (k === 'quot') return '"';
    if (k === 'apos') return "'";
    return String.fromCodePoint(k[1] === 'x' ? parseInt(k.slice(2), 16) : parseInt(k.slice(1), 10));
  });
}

// Parses markup into {tag, attrs, children} / {text}; throws on a stray "<" or a bad nesting.
function parse(html) {
  const root = { tag: '#root', attrs: {}, children: [] };
  const stack = [root];
  const re = /<\/([a-z0-9]+)>|<([a-z0-9]+)((?:\s+[a-z-]+(?:="[^"]*")?)*)\s*>|([^<]+)/giy;
  let m, last = 0;
  while ((m = re.exec(html)) !== null) {
    last = re.lastIndex;
    const top = stack[stack.length - 1];
    if (m[1]) {
      if (top.tag !== m[1].toLowerCase()) throw new Error('bad nesting: </' + m[1] + '> in ' + top.tag);
      stack.pop();
    } else if (m[2]) {
      const attrs = {};
      const ar = /([a-z-]+)(?:="([^"]*)")?/gi;
      let a;
      while ((a = ar.exec(m[3])) !== null) attrs[a[1]] = a[2] === undefined ? '' : decode(a[2]);
      const el = { tag: m[2].toLowerCase(), attrs, children: [] };
      top.children.push(el);
      if (!VOID.has(el.tag)) stack.push(el);
    } else {
      top.children.push({ text: decode(m[4]) });
    }
  }
  if (last !== html.length) throw new Error('unparsed markup at ' + last + ': ' + html.slice(last, last + 40));
  if (stack.length !== 1) throw new Error('unclosed ' + stack[stack.length - 1].tag);
  return root;
}

function text(node) {
  if (node.text !== undefined) return node.text;
  return node.children.map(text).join('');
}

function all(node, pred, out = []) {
  if (node.children) {
    for (const c of node.children) {
      if (c.tag && pred(c)) out.push(c);
      all(c, pred, out);
    }
  }
  return out;
}

const byClass = (node, cls) => all(node, (n) => (n.attrs.class || '').split(/\s+/).includes(cls));
const tags = (node) => all(node, () => true).map((n) => n.tag);

module.exports = { parse, text, all, byClass, tags };
