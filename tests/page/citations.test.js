'use strict';
// The citation panel and annotations in a real DOM (jsdom), and how both are stored.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRenderPage } = require('./render_harness');

function page() {
  const win = loadRenderPage();
  win.save = () => { win.__saves = (win.__saves || 0) + 1; };
  for (const id of ['citation-panel', 'rp-annotations', 'note-render']) {
    const d = win.document.createElement('div');
    d.id = id;
    win.document.body.appendChild(d);
  }
  return win;
}

test('citation text and its preview cut', () => {
  const win = page();
  const long = 'T'.repeat(200);
  const cases = [
    [{ 'cit-title': 'Only' }, 'Author. (n.d.). Only. Publisher.'],
    [{}, 'Author. (n.d.). Title. Publisher.'],
    [{ 'cit-author': 'Smith, J.', 'cit-year': '2024', 'cit-title': 'T', 'cit-journal': 'Nature', 'cit-volume': '12(3)',
      'cit-pages': '45–67', 'cit-url': 'https://x.org' }, 'Smith, J. (2024). T. Nature, 12(3), 45–67. https://x.org'],
    [{ 'cit-pages': '10.1/x', 'cit-journal': '' }, 'Author. (n.d.). Title. 10.1/x.'],
  ];
  for (const [c, want] of cases) assert.equal(win.citationText(c), want);
  const exact = 'x'.repeat(120);
  assert.equal(win.citationPreview(exact), exact);
  assert.equal(win.citationPreview(exact + 'y'), 'x'.repeat(117) + '…');
  assert.equal(win.citationPreview(win.citationText({ 'cit-title': long })).length, 118);
});

test('the panel shows only for source notes with the switch on, and keeps focus on a redraw', () => {
  const win = page();
  const panel = win.document.getElementById('citation-panel');
  const src = win.mkNote('S', 'note');
  src.type = 'source';
  for (const type of ['reference', 'citation', 'note']) {
    const n = win.mkNote(type, type);
    win.drawCitationPanel(n.id);
    assert.ok(panel.classList.contains('hidden'), type);
  }
  win.drawCitationPanel(src.id);
  assert.ok(!panel.classList.contains('hidden'));
  assert.deepEqual([...panel.querySelectorAll('label')].map((l) => l.textContent),
    ['Author(s)', 'Year', 'Title', 'Journal / Publisher', 'Vol. / Issue', 'Pages / DOI', 'URL']);
  assert.equal(panel.querySelector('.cit-head').textContent, '📚 Citation');
  const input = win.document.getElementById('cit-title');
  input.focus();
  input.value = '<img src=x onerror="window.__x=1">';
  input.setSelectionRange(3, 3);
  input.dispatchEvent(new win.Event('input'));
  assert.equal(src.citations['cit-title'], '<img src=x onerror="window.__x=1">');
  assert.equal(win.document.getElementById('cit-preview').textContent,
    'Author. (n.d.). <img src=x onerror="window.__x=1">. Publisher.');
  assert.equal(panel.querySelectorAll('img').length, 0);
  // Bare, as redraw calls it: the open note; the same inputs, focus and caret.
  win.active = src.id;
  win.drawCitationPanel();
  assert.equal(win.document.getElementById('cit-title'), input);
  assert.equal(win.document.activeElement, input);
  assert.equal(input.selectionStart, 3);
  win.cfg.features = { citations: false };
  win.drawCitationPanel();
  assert.ok(panel.classList.contains('hidden'));
});

test('Copy APA: the whole text, then its labels on success and on refusal', async () => {
  const win = page();
  const n = win.mkNote('S', 'note');
  n.type = 'source';
  n.citations = { 'cit-title': 'x'.repeat(150) };
  win.drawCitationPanel(n.id);
  const copied = [];
  win.copyText = (t) => { copied.push(t); return Promise.resolve(); };
  await win.copyCitation(n.id);
  assert.deepEqual(copied, [win.citationText(n.citations)]);
  assert.equal(win.document.getElementById('cit-copy').textContent, '✓ Copied!');
  win.copyText = () => Promise.reject(new Error('no'));
  await win.copyCitation(n.id);
  assert.equal(win.document.getElementById('cit-copy').textContent, 'Copy failed');
});

test('highlights: the first occurrence inside one text node; across formatting none', () => {
  const win = page();
  const render = win.document.getElementById('note-render');
  render.innerHTML = '<p>alpha beta alpha</p><p>across <strong>bold</strong> text</p>';
  const note = { annotations: [
    { id: 'a1', quote: 'alpha', text: '' },
    { id: 'a2', quote: 'across bold', text: 'not placed' },
    { id: 'a3', quote: 'beta', text: '<b>remark</b>' },
  ] };
  win.highlightAnnotations(render, note);
  const marks = [...render.querySelectorAll('.annot-highlight')].map((m) => [m.textContent, m.title]);
  assert.deepEqual(marks, [['alpha', 'Annotation'], ['beta', '<b>remark</b>']]);
  // The first "alpha" is the one marked, and the text reads as before.
  const p = render.querySelector('p');
  assert.deepEqual([...p.childNodes].map((c) => (c.nodeType === 1 ? '[' + c.textContent + ']' : c.nodeValue)).join(''),
    '[alpha] [beta] alpha');
  assert.equal(p.textContent, 'alpha beta alpha');
  assert.equal(render.querySelectorAll('b').length, 0);
  // Again on the same view: nothing is wrapped twice.
  win.highlightAnnotations(render, note);
  assert.equal(render.querySelectorAll('.annot-highlight').length, 2);
});

test('the annotations list: empty hint, a 121-character quote, remarks as text, delete', () => {
  const win = page();
  const n = win.mkNote('N', 'note');
  win.active = n.id;
  const box = win.document.getElementById('rp-annotations');
  win.drawAnnotations(n);
  assert.equal(box.textContent, 'No annotations yet.Switch to Read view and select text.');
  n.annotations = [
    { id: 'a', quote: 'q'.repeat(121), text: '<i>why</i>', createdAt: Date.UTC(2024, 0, 2) },
    { id: 'b', quote: 'short', text: '', createdAt: Date.UTC(2024, 0, 3) },
  ];
  win.drawAnnotations(n);
  const cards = [...box.querySelectorAll('.annot-card')];
  assert.equal(cards[0].querySelector('.annot-quote').textContent, 'q'.repeat(120) + '…');
  assert.equal(cards[0].querySelector('.annot-text').textContent, '<i>why</i>');
  assert.equal(cards[1].querySelector('.annot-text'), null);
  assert.equal(cards[0].querySelector('.annot-date').textContent, new win.Date(Date.UTC(2024, 0, 2)).toLocaleDateString());
  assert.equal(box.querySelectorAll('i').length, 0);
  const saves = win.__saves || 0;
  cards[0].querySelector('.annot-del').click();
  assert.deepEqual(n.annotations.map((a) => a.id), ['b']);
  assert.equal(win.__saves, saves + 1);
  assert.equal(box.querySelectorAll('.annot-card').length, 1);
});

test('the tooltip sits above the selection, kept inside the window', () => {
  const win = page();
  const cases = [
    [{ left: 100, width: 60, top: 300 }, 1000, { left: 90, top: 258 }],
    [{ left: 950, width: 40, top: 50 }, 1000, { left: 900, top: 8 }],
  ];
  for (const [rect, w, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(win.annotTipPlace(rect, w))), want);
});

test('annotations and citation values are stored in the note file and read back', () => {
  const win = page();
  const n = win.mkNote('Stored', 'note');
  n.type = 'source';
  const plainText = win.noteToMarkdown(n);
  assert.doesNotMatch(plainText, /annotations|citations/);
  n.annotations = [{ id: 'a', quote: 'q "x"', text: 'r', createdAt: 5 }];
  n.citations = { 'cit-title': 'T', 'cit-year': '2024' };
  const text = win.noteToMarkdown(n);
  const back = win.markdownToNote(text, 'Stored.md');
  assert.deepEqual(JSON.parse(JSON.stringify(back.annotations)), n.annotations);
  assert.deepEqual(JSON.parse(JSON.stringify(back.citations)), n.citations);
  // The version list stays the data line's last key.
  assert.match(text, /"citations":\{[^}]*\},"versions":\[\]\}/);
  // Values of another shape read as none, and never stop the read.
  const shapes = [
    ['"annotations":"x","citations":[1]', undefined, undefined],
    ['"annotations":[1,{"quote":3},{"quote":"ok"}],"citations":{"cit-year":2024,"cit-title":"T"}', [{ quote: 'ok' }], { 'cit-title': 'T' }],
    ['"annotations":null,"citations":null', undefined, undefined],
  ];
  for (const [json, annotations, citations] of shapes) {
    const file = '---\nid: s1\ntype: source\ntovalmere: |\n  {"fields":[],' + json + '}\n---\nbody';
    const read = win.markdownToNote(file, 'S.md');
    assert.deepEqual(read.annotations === undefined ? undefined : JSON.parse(JSON.stringify(read.annotations)), annotations, json);
    assert.deepEqual(read.citations === undefined ? undefined : JSON.parse(JSON.stringify(read.citations)), citations, json);
    assert.equal(read.body, 'body');
  }
});

test('one period after a part that already ends a sentence, in the preview and in Copy', async () => {
  const cases = [
    [{ 'cit-author': 'Smith, J.', 'cit-year': '1890', 'cit-title': 'Harbour log of the port.' },
      'Smith, J. (1890). Harbour log of the port. Publisher.'],
    [{ 'cit-author': 'Smith, J', 'cit-title': 'Harbour log' }, 'Smith, J. (n.d.). Harbour log. Publisher.'],
    [{ 'cit-author': 'Doe, A. & Roe, B.', 'cit-title': 'Why ports?', 'cit-journal': 'Sea Rev.' },
      'Doe, A. & Roe, B. (n.d.). Why ports? Sea Rev.'],
    [{ 'cit-title': 'Stop!', 'cit-journal': 'J. Ports', 'cit-pages': '4–5', 'cit-url': 'https://x.org/a.' },
      'Author. (n.d.). Stop! J. Ports, 4–5. https://x.org/a.'],
    [{ 'cit-author': 'Smith, J..' }, 'Smith, J.. (n.d.). Title. Publisher.'],
  ];
  const win = page();
  for (const [c, want] of cases) {
    assert.equal(win.citationText(c), want);
    const n = win.mkNote('S', 'note');
    n.type = 'source';
    n.citations = c;
    win.drawCitationPanel(n.id);
    assert.equal(win.document.getElementById('cit-preview').textContent, want);
    const copied = [];
    win.copyText = (t) => { copied.push(t); return Promise.resolve(); };
    await win.copyCitation(n.id);
    assert.deepEqual(copied, [want]);
  }
});
