'use strict';
// A small vault for the rendering tests: notes with fixed ids, citation fields and images.

// Self-contained, so the browser tests can run it in the page as it is written here.
function vault(win) {
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';
  const add = (id, title, props = {}) => {
    const n = win.mkNote(title, props.type || 'note');
    delete win.notes[n.id];
    n.id = id;
    Object.assign(n, props);
    win.notes[id] = n;
    return n;
  };
  add('n-alpha', 'Alpha', { body: 'Alpha *body*' });
  add('n-self', 'Self', { body: 'top\n\n![[Self]]' });
  add('n-empty', 'Empty', { body: '' });
  add('n-deep', 'Heads', { body: '# Inner\ntext' });
  add('n-smith', 'Smith 2020', {
    type: 'citation',
    fields: [
      { label: 'Authors', kind: 'text', value: 'J. <Smith>' },
      { label: 'Journal', kind: 'text', value: 'Nature' },
      { label: 'Year', kind: 'text', value: '2020' },
    ],
  });
  add('n-pics', 'Pics', {
    images: [
      { id: 'right', dataUrl: PNG, alt: 'cap "q"', size: 30, wrap: 'right' },
      { id: 'plain', dataUrl: PNG },
      { id: 'center', dataUrl: PNG, alt: 'c', wrap: 'center' },
      { id: 'full', dataUrl: PNG, wrap: 'full', size: 5 },
      { id: 'inline', dataUrl: PNG, alt: 'x', wrap: 'inline' },
      { id: 'huge', dataUrl: PNG, size: 500, wrap: 'sideways' },
      { id: 'nan', dataUrl: PNG, size: NaN },
      { id: 'text', dataUrl: PNG, size: '40' },
      { id: 'script', dataUrl: 'javascript:alert(1)' },
      { id: 'svgtext', dataUrl: 'data:image/svg+xml,<svg onload=alert(1)>' },
      { id: 'html', dataUrl: 'data:text/html;base64,PHNjcmlwdD4=' },
      { id: 'quote', dataUrl: PNG + '" onerror="alert(1)' },
      { id: 'badcap', dataUrl: PNG, alt: '<img src=x onerror=alert(1)>' },
    ],
  });
  win.active = 'n-pics';
  return win;
}

module.exports = { vault };
