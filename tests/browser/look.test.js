// How the workspace presents itself, in Chromium through the test host over a real vault: the
// one dialog dressed for what it asks, the page's own text field in place of the engine's
// prompt, a special-characters window that stays put, bounded media panels, a visible read
// view button, quiet tooltips and task rows drawn as Markdown.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

const VIEW = { width: 1600, height: 1000 };
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function open(t, files = { 'Harbour.md': note('h', { body: 'The quay at dawn.\nGulls.' }) }) {
  const v = await vaultPage(t, { files, viewport: VIEW });
  await v.eval(() => openNote('h'));
  return v;
}

// What the confirm dialog shows: its icon, whether Cancel is offered, the button's text.
const dialogLook = () => {
  const ov = document.getElementById('confirm-ov');
  const shown = (e) => !!e && getComputedStyle(e).display !== 'none' && e.getBoundingClientRect().width > 0;
  return { open: ov.classList.contains('open'), icon: shown(document.getElementById('confirm-icon')) ? document.getElementById('confirm-icon').textContent : '',
    cancel: shown(document.getElementById('confirm-cancel')), ok: document.getElementById('confirm-ok').textContent };
};

test('notices show one OK, deletes the bin and Cancel, other questions no bin', async (t) => {
  const v = await open(t, { 'Harbour.md': note('h', { body: 'The quay.' }), 'Other.md': note('o', { body: 'x' }) });
  const cases = [
    ['BibTeX imported', () => importBibTeX('@article{k1,\n title={Harbour log}, year={1890}}'), { icon: '', cancel: false, ok: 'OK' }],
    ['BibTeX with no entries', () => importBibTeX('nothing here'), { icon: '', cancel: false, ok: 'OK' }],
    ['PDF annotation without a selection', () => { notes.h.pdfData = { name: 'p.pdf', dataUrl: 'data:application/pdf;base64,', annotations: [] }; getSelection().removeAllRanges(); annotatePDFSelection(); },
      { icon: '', cancel: false, ok: 'OK' }],
    ['move to trash', () => deleteNote('o'), { icon: '🗑', cancel: true, ok: 'Move to trash' }],
    ['restore a version', () => { openVersions(); document.querySelector('#ver-list .ver-item').click(); document.getElementById('ver-restore').click(); },
      { icon: '', cancel: true, ok: 'Restore' }],
    ['import a backup', () => importBackupText('{"notes":{}}'), { icon: '', cancel: true, ok: 'Import' }],
    ['remove a folder', () => removeFolder('Places'), { icon: '', cancel: true, ok: 'Remove' }],
    ['move to a folder', () => showFolderInput('', () => {}), { icon: '📁', cancel: true, ok: 'Move' }],
    // After any of the others, the shared dialog is dressed afresh.
    ['move to trash again', () => deleteNote('o'), { icon: '🗑', cancel: true, ok: 'Move to trash' }],
  ];
  for (const [what, run, want] of cases) {
    await v.eval(`(${run})()`);
    assert.deepEqual(await v.eval(dialogLook), { open: true, ...want }, what);
    await v.page.keyboard.press('Escape');
    assert.equal((await v.eval(dialogLook)).open, false, what + ' closes on Escape');
    await v.eval(() => closeVersions());
  }
  assert.ok(await v.eval(() => !!notes.o), 'Escape deleted nothing');
  assert.deepEqual(v.dialogs, []);
});

test('the dialog as a promise: OK gives yes, Cancel and Escape no, and its button text stays readable', async (t) => {
  const v = await open(t);
  const ask = (how) => v.eval(async (how) => {
    const answer = askConfirm('Go on?', 'Go', '#E09D2A');
    await new Promise((r) => setTimeout(r, 0));
    if (how === 'ok') document.getElementById('confirm-ok').click();
    else if (how === 'cancel') document.getElementById('confirm-cancel').click();
    else document.dispatchEvent(new KeyboardEvent('keydown', { key: how, bubbles: true }));
    return answer;
  }, how);
  assert.deepEqual([await ask('ok'), await ask('Enter'), await ask('cancel'), await ask('Escape')], [true, true, false, false]);
  // Light buttons get dark text, dark ones white.
  const inks = await v.eval(() => ['#E09D2A', '#6aba6a', '#888', '#cc4444'].map((c) => {
    showConfirm('?', 'Go', c, () => {}, 'confirm');
    const s = getComputedStyle(document.getElementById('confirm-ok')).color;
    closeConfirm();
    return s;
  }));
  assert.deepEqual(inks, ['rgb(26, 19, 8)', 'rgb(26, 19, 8)', 'rgb(26, 19, 8)', 'rgb(255, 255, 255)']);
});

test('a PDF annotation asks for its remark in the page\'s own dialog: Enter keeps it, Escape leaves it empty', async (t) => {
  const v = await open(t);
  await v.eval(() => {
    notes.h.pdfData = { name: 'p.pdf', dataUrl: 'data:application/pdf;base64,', annotations: [] };
    pdfSelectionText = () => 'quoted words';
  });
  await v.eval(() => annotatePDFSelection());
  await v.until(() => document.activeElement === document.getElementById('confirm-input'));
  assert.deepEqual(await v.eval(dialogLook), { open: true, icon: '✦', cancel: true, ok: 'Save' });
  await v.page.keyboard.type('see page 4');
  await v.page.keyboard.press('Enter');
  await v.eval(() => annotatePDFSelection());
  await v.until(() => document.activeElement === document.getElementById('confirm-input'));
  await v.page.keyboard.type('dropped');
  await v.page.keyboard.press('Escape');
  assert.deepEqual(await v.eval(() => notes.h.pdfData.annotations.map((a) => [a.quote, a.note])),
    [['quoted words', 'see page 4'], ['quoted words', '']]);
  assert.deepEqual(v.dialogs, [], 'no engine dialog opened');
});

test('the special-characters window keeps its place while its tabs are switched', async (t) => {
  const v = await open(t);
  await v.page.click('#fmt-symbols-btn');
  const places = [];
  for (const tab of ['ipa', 'accents', 'math', 'ipa']) {
    await v.page.click('.symtab[data-symtab="' + tab + '"]');
    places.push(await v.eval(() => {
      const r = document.getElementById('symbols-tabs').getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top)];
    }));
  }
  assert.deepEqual(places, [places[0], places[0], places[0], places[0]]);
});

test('with up to five attachments the title and the body start in the upper half of the window', async (t) => {
  const img = (id) => ({ id, name: id + '.png', dataUrl: PNG, wrap: 'left', size: 50, alt: '' });
  const aud = (id) => ({ id, name: id + '.wav', dataUrl: '', label: '' });
  const v = await open(t);
  for (const [what, images, audios] of [['two images and a clip', [img('i1'), img('i2')], [aud('a1')]],
    ['five images', ['i1', 'i2', 'i3', 'i4', 'i5'].map(img), []], ['three images and two clips', [img('i1'), img('i2'), img('i3')], [aud('a1'), aud('a2')]]]) {
    const at = await v.eval(async ([images, audios]) => {
      notes.h.images = images;
      notes.h.audios = audios;
      redraw();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { title: document.getElementById('note-title').getBoundingClientRect().top,
        body: document.getElementById('tve-display').getBoundingClientRect().top, half: innerHeight / 2,
        cards: document.querySelectorAll('#img-panel .img-card, #aud-panel .aud-card').length };
    }, [images, audios]);
    assert.equal(at.cards, images.length + audios.length, what);
    assert.ok(at.title < at.half && at.body + 40 < at.half, what + ': title at ' + at.title + ', body at ' + at.body + ' of ' + 2 * at.half);
  }
  // Every card is still reachable: the panels scroll.
  assert.ok(await v.eval(() => { const b = document.getElementById('media-panels'); return b.scrollHeight > b.clientHeight; }));
});

test('the read view has a visible toolbar button that switches to it and back', async (t) => {
  const v = await open(t);
  const btn = () => v.eval(() => {
    const b = document.getElementById('btn-read-mode');
    const r = b.getBoundingClientRect();
    return { shown: r.width > 0 && r.height > 0 && r.right <= innerWidth, text: b.textContent, readMode };
  });
  assert.deepEqual(await btn(), { shown: true, text: '📖 Read', readMode: false });
  await v.page.click('#btn-read-mode');
  assert.deepEqual(await btn(), { shown: true, text: '✏ Edit', readMode: true });
  assert.ok(await v.eval(() => document.getElementById('note-render').textContent.includes('The quay at dawn.')));
  await v.page.click('#btn-read-mode');
  assert.deepEqual(await btn(), { shown: true, text: '📖 Read', readMode: false });
});

test('a pressed control keeps its tooltip off what it opened until the pointer leaves it; swatches carry none', async (t) => {
  const v = await open(t);
  await v.page.hover('#fmt-color-btn');
  await v.page.mouse.down();
  await v.page.mouse.up();
  const open1 = await v.eval(() => ({ dd: document.getElementById('fmt-color-dd').classList.contains('open'),
    title: document.getElementById('fmt-color-btn').getAttribute('title'),
    swatchTitles: [...document.querySelectorAll('.fmt-swatch')].filter((s) => s.hasAttribute('title')).length }));
  assert.deepEqual(open1, { dd: true, title: null, swatchTitles: 0 });
  await v.page.mouse.move(5, 5);
  assert.equal(await v.eval(() => document.getElementById('fmt-color-btn').getAttribute('title')), 'Text color');
});

test('task rows draw their text as inline Markdown, sanitised, at the explorer\'s row height', async (t) => {
  const body = 'Tasks\n- [ ] Call **Ann** about [[Harbour]] and `the manifest`\n- [ ] <img src=x onerror="window.__bad=1">Plain *tide*';
  const v = await open(t, { 'Harbour.md': note('h', { body: 'x' }), 'Todo.md': note('t', { body }) });
  await v.eval(() => switchSbView('tasks'));
  const rows = await v.eval(() => [...document.querySelectorAll('#task-list .task-row')].map((r) => {
    const text = r.querySelector('.task-row-text');
    return { strong: [...text.querySelectorAll('strong')].map((e) => e.textContent), em: [...text.querySelectorAll('em')].map((e) => e.textContent),
      code: [...text.querySelectorAll('code')].map((e) => e.textContent), link: [...text.querySelectorAll('.wl')].map((e) => e.textContent),
      text: text.textContent, handler: !!text.querySelector('[onerror]'), height: Math.round(r.getBoundingClientRect().height) };
  }));
  assert.deepEqual(rows.map(({ height, ...r }) => r), [
    { strong: ['Ann'], em: [], code: ['the manifest'], link: ['Harbour'], text: 'Call Ann about Harbour and the manifest', handler: false },
    { strong: [], em: ['tide'], code: [], link: [], text: 'Plain tide', handler: false },
  ]);
  for (const r of rows) assert.ok(r.height >= 28, 'row height ' + r.height);
  assert.equal(await v.eval(() => window.__bad), undefined);
});
