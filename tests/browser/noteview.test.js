// The note view, the right-hand panel, tabs, history, panes and shortcuts of the real page over
// a real temporary vault, through the test host in Chromium. Files are written before the page
// loads; what the page does is read back from disk.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./harness');
const { META_FRESH } = require('../page/note_fixtures.js');

// Words as the page counts them: runs between blanks, except those of Markdown punctuation alone.
const wordsOf = (s) => s.split(/\s+/).filter((w) => w && !/^[-|:*_#>+=~`[\]]+$/.test(w)).length;

// A note file; `o` may set type, tags, status, folder-free JSON parts (comments, rels).
function noteText(id, body, o = {}) {
  const json = { tplId: null, fields: o.fields || [], images: [], audios: [], rels: o.rels || [],
    comments: o.comments || [], pdfData: null, versions: [] };
  return '---\nid: ' + id + '\ntype: ' + (o.type || 'note') + '\ntags: ' + JSON.stringify(o.tags || []) +
    '\nstatus: ' + JSON.stringify(o.status || '') + '\nwordTarget: 0\ncreated: 2024-01-01T00:00:00.000Z\n' +
    'updated: ' + (o.updated || '2024-01-02T00:00:00.000Z') + '\ntovalmere: |\n  ' + JSON.stringify(json) + '\n---\n' + body;
}

async function vaultPage(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-noteview-'));
  const dir = path.join(root, 'vault');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(config, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(config, 'tovalmere', 'vaults.json'), JSON.stringify({ active: dir, recent: [] }));
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  };
  fs.mkdirSync(dir, { recursive: true });
  write('.tovalmere/meta.json', META_FRESH);
  for (const [p, text] of Object.entries(files)) write(p, text);
  const env = await openPage({ fixtures: false, env: { XDG_CONFIG_HOME: config } });
  t.after(async () => { await env.close(); fs.rmSync(root, { recursive: true, force: true }); });
  const { page } = env;
  const v = {
    page, env, dir,
    read: (rel) => fs.readFileSync(path.join(dir, rel), 'utf8'),
    exists: (rel) => fs.existsSync(path.join(dir, rel)),
    eval: (fn, arg) => page.evaluate(fn, arg),
    // Polls the disk until pred(text of rel) holds; fails with the last text.
    async file(rel, pred, what) {
      let last = null;
      for (let i = 0; i < 150; i++) {
        last = fs.existsSync(path.join(dir, rel)) ? fs.readFileSync(path.join(dir, rel), 'utf8') : null;
        if (last !== null && pred(last)) return last;
        await new Promise((r) => setTimeout(r, 40));
      }
      assert.fail((what || rel) + ': never held; last text: ' + JSON.stringify(last));
    },
    async gone(rel) {
      for (let i = 0; i < 150 && fs.existsSync(path.join(dir, rel)); i++) await new Promise((r) => setTimeout(r, 40));
      assert.equal(fs.existsSync(path.join(dir, rel)), false, rel + ' still there');
    },
    open: (id, newTab) => page.evaluate(([i, n]) => openNote(i, n), [id, !!newTab]),
    active: () => page.evaluate(() => active),
    text: (sel) => page.$eval(sel, (el) => el.textContent),
  };
  await page.evaluate(() => _booted);
  return v;
}

const bodyOf = (text) => text.slice(text.indexOf('\n---\n') + 5);

// ---- Tabs ------------------------------------------------------------------------------------
test('tabs: click, Ctrl-click, Ctrl+T, switching, closing with a title edit, middle-click', async (t) => {
  const v = await vaultPage(t, {
    'A.md': noteText('a', 'to [[B]] and [[C]]'),
    'B.md': noteText('b', 'back to [[A]]'),
    'C.md': noteText('c', 'c text'),
  });
  const { page } = v;
  const tabTitles = () => page.$$eval('#tabs-list .tab-item', (els) => els.map((e) => e.querySelector('.tab-title').textContent +
    (e.classList.contains('active') ? '*' : '')));
  await v.open('a');
  assert.deepEqual(await tabTitles(), ['A*']);
  // A click on an outgoing link opens in the shown tab.
  await page.click('#rp-out .rp-link >> text=B');
  assert.equal(await v.active(), 'b');
  assert.deepEqual(await tabTitles(), ['B*']);
  // Ctrl-click on a rendered wiki link opens a tab of its own.
  await v.open('a');
  await page.keyboard.press('Control+e');
  await page.click('#note-render .wl[data-t="C"]', { modifiers: ['Control'] });
  assert.deepEqual(await tabTitles(), ['A', 'C*']);
  // Ctrl+T: a new untitled note in a new tab, its title field focused.
  await page.focus('body');
  await page.keyboard.press('Control+t');
  assert.deepEqual(await tabTitles(), ['A', 'C', 'Untitled*']);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'note-title');
  // Switching by click.
  await page.click('#tabs-list .tab-item >> text=A');
  assert.equal(await v.active(), 'a');

  // An uncommitted title edit, then the shown tab is closed: the rename is committed.
  await page.focus('#note-title');
  await page.keyboard.press('End');
  await page.keyboard.type(' x');
  await page.click('#tabs-list .tab-item.active .tab-close');
  assert.equal(await v.active(), 'c');
  await v.file('B.md', (s) => bodyOf(s) === 'back to [[A x]]', 'closing the shown tab renames');
  // Edit again, close another tab, then the only one.
  await v.open('a', true);
  await page.focus('#note-title');
  await page.keyboard.press('End');
  await page.keyboard.type('y');
  for (const title of ['C', 'Untitled']) await page.click(`#tabs-list .tab-item:has-text("${title}") .tab-close`);
  assert.deepEqual(await tabTitles(), ['A xy*']);
  await page.click('#tabs-list .tab-item .tab-close');
  assert.deepEqual(await tabTitles(), []);
  assert.equal(await v.active(), null);
  await v.file('B.md', (s) => bodyOf(s) === 'back to [[A xy]]', 'closing the only tab renames');
  await v.file('A xy.md', (s) => s.includes('id: a'));
  await v.open('a');
  assert.equal(await page.$eval('#note-title', (e) => e.value), 'A xy');

  // Middle-click closes.
  await v.open('b', true);
  assert.equal((await tabTitles()).length, 2);
  await page.click('#tabs-list .tab-item:has-text("B")', { button: 'middle' });
  assert.deepEqual(await tabTitles(), ['A xy*']);
});

test('tabs: the shown tab names the open note through every path that opens one', async (t) => {
  const rel = (toId) => [{ id: 'r-' + toId, toId, kind: 'spouse' }];
  const v = await vaultPage(t, {
    'concepts.md': noteText('c', 'see [[Aldric]]'),
    'Aldric.md': noteText('a', 'the smith', { fields: [{ id: 'f1', label: 'Year', kind: 'text', value: '1200' }], rels: rel('b') }),
    'Brenna.md': noteText('b', 'the weaver', { rels: [{ id: 'r-a', toId: 'a', kind: 'spouse' }] }),
  });
  const { page } = v;
  // The titles the bar shows on its shown tab, and the open note's own.
  const shown = () => page.evaluate(() => {
    const n = active != null ? liveNote(active) : null;
    return [[...document.querySelectorAll('#tabs-list .tab-item.active .tab-title')].map((e) => e.textContent), n ? (n.title || 'Untitled') : null];
  });
  const check = async (what, title) => {
    const [tabTitles, open] = await shown();
    assert.equal(open, title, what + ': the open note');
    assert.deepEqual(tabTitles, [title], what + ': the shown tab');
  };
  await v.open('c');
  await check('opened', 'concepts');
  const paths = [
    ['new note from the type picker', async () => { await page.click('#sb-new'); await page.click('.tp-type[data-type="note"]'); }, 'Untitled'],
    ['its title typed', async () => { await page.focus('#note-title'); await page.keyboard.type('Corwin Vane'); }, 'Corwin Vane'],
    ['palette create command', async () => {
      await page.keyboard.press('Control+p'); await page.fill('#cp-inp', 'New article'); await page.keyboard.press('Enter');
      await page.waitForFunction(() => liveNote(active).type === 'article');
    }, 'Untitled'],
    ['link click in the read view', async () => {
      await v.open('c'); await page.keyboard.press('Control+e'); await page.click('#note-render .wl[data-t="Aldric"]');
    }, 'Aldric'],
    ['back', () => page.keyboard.press('Alt+ArrowLeft'), 'concepts'],
    ['forward', () => page.keyboard.press('Alt+ArrowRight'), 'Aldric'],
    ['quick switcher', async () => {
      await page.keyboard.press('Control+o'); await page.waitForFunction(() => document.activeElement.id === 'qs-inp');
      await page.keyboard.type('Brenna'); await page.keyboard.press('Enter');
    }, 'Brenna'],
    ['search view', async () => {
      await page.keyboard.press('Control+Shift+F'); await page.waitForFunction(() => document.activeElement.id === 'search-panel-inp');
      await page.keyboard.type('concepts'); await page.click('#search-panel-results .sr-item[data-id="c"]');
    }, 'concepts'],
    ['graph', async () => {
      await page.keyboard.press('Control+g'); await page.waitForFunction(() => nodes && nodes.has('b'));
      await page.evaluate(() => selectNode('b')); await page.click('#gmp-open');
    }, 'Brenna'],
    ['tree', async () => { await page.evaluate(() => openTree('a')); await page.dblclick('.tree-node[data-id="a"]'); }, 'Aldric'],
    ['timeline', async () => { await page.evaluate(() => { openNote('c'); openTimeline(); }); await page.click('.tl-item-card[data-id="a"]'); }, 'Aldric'],
    ['canvas', async () => {
      await page.evaluate(() => { openNote('b'); openCanvas(); addNoteToCanvas('c'); }); await page.click('.cv-card-open');
    }, 'concepts'],
    ['the open note trashed', async () => { await page.click('#btn-del'); if (await page.isVisible('#confirm-ok')) await page.click('#confirm-ok'); }, null],
  ];
  for (const [what, act, title] of paths) {
    await act();
    if (title === null) {
      const [tabTitles, open] = await shown();
      assert.ok(open !== null && open !== 'concepts', what + ': another note is open');
      assert.deepEqual(tabTitles, [open], what);
    } else await check(what, title);
  }
});

// ---- History ---------------------------------------------------------------------------------
test('history: buttons, Alt+arrows, the cap, forward emptied, a trashed note skipped', async (t) => {
  const files = {};
  for (const id of ['a', 'b', 'c', 'd']) files[id.toUpperCase() + '.md'] = noteText(id, id);
  const v = await vaultPage(t, files);
  const { page } = v;
  const btns = () => page.evaluate(() => ['btn-nav-back', 'btn-nav-forward'].map((id) => {
    const b = document.getElementById(id);
    return (b.disabled ? 'off' : 'on') + ' ' + b.style.opacity;
  }));
  assert.deepEqual(await btns(), ['off 0.35', 'off 0.35']);
  for (const id of ['a', 'b', 'c']) await v.open(id);
  assert.deepEqual(await btns(), ['on 1', 'off 0.35']);
  const steps = [
    [() => page.click('#btn-nav-back'), 'b', ['on 1', 'on 1']],
    [() => page.keyboard.press('Alt+ArrowLeft'), 'a', ['off 0.35', 'on 1']],
    [() => page.keyboard.press('Alt+ArrowLeft'), 'a', ['off 0.35', 'on 1']],
    [() => page.keyboard.press('Alt+ArrowRight'), 'b', ['on 1', 'on 1']],
    [() => page.click('#btn-nav-forward'), 'c', ['on 1', 'off 0.35']],
    [() => page.click('#btn-nav-back'), 'b', ['on 1', 'on 1']],
    [() => v.open('d'), 'd', ['on 1', 'off 0.35']],
  ];
  for (const [act, want, states] of steps) {
    await act();
    assert.equal(await v.active(), want);
    assert.deepEqual(await btns(), states, 'after reaching ' + want);
  }
  // History now a, b, d-open: trash b; Back lands on a.
  await v.eval(() => { const n = notes.b; delete notes.b; trashedNotes.b = n; n.trashedAt = Date.now(); save(); redraw(); });
  await v.file('.trash/B.md', () => true);
  await page.click('#btn-nav-back');
  assert.equal(await v.active(), 'a');
  // The cap of 50.
  const len = await v.eval(() => {
    const ids = [];
    for (let i = 0; i < 60; i++) ids.push(mkNote('N' + i).id);
    ids.forEach((id) => openNote(id));
    return [_navHistory.length, _navHistory[0] === ids[9]];
  });
  assert.deepEqual(len, [50, true]);
});

// ---- Mended behaviours ---------------------------------------------------------------------------------
test('the title field follows the open note, even while focused', async (t) => {
  const v = await vaultPage(t, {
    'A.md': noteText('a', 'a'), 'B.md': noteText('b', 'b'), 'L.md': noteText('l', '[[A]] [[B]]'),
  });
  const { page } = v;
  await v.open('a');
  await v.open('b');
  await page.focus('#note-title');
  await page.keyboard.press('End');
  await page.keyboard.type('2');
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await v.active(), 'a');
  assert.equal(await page.$eval('#note-title', (e) => e.value), 'A', 'refreshed while focused');
  await page.keyboard.press('End');
  await page.keyboard.type('3');
  await v.open('l');
  assert.deepEqual(await v.eval(() => [notes.a.title, notes.b.title]), ['A3', 'B2']);
  await v.file('L.md', (s) => bodyOf(s) === '[[A3]] [[B2]]');
  await v.file('A3.md', (s) => s.includes('id: a'));
  await v.file('B2.md', (s) => s.includes('id: b'));
});

test('flush takes the editor text only when the editor holds the open note', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'alpha'), 'B.md': noteText('b', 'beta') });
  await v.open('a');
  // The open note changes without a redraw: the editor still holds A.
  const bodies = await v.eval(() => { active = 'b'; flush(); return [notes.a.body, notes.b.body]; });
  assert.deepEqual(bodies, ['alpha', 'beta']);
});

test('shortcuts never destroy typed text', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'one two'), 'B.md': noteText('b', 'b') });
  const { page } = v;
  await v.open('a');
  await v.open('b');
  await v.eval(() => { window.__del = 0; window.deleteNote = () => { window.__del++; }; });
  // Alt+Left in the editor is a word jump.
  await page.focus('#tve-sink');
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await v.active(), 'b');
  // Ctrl+Backspace in every kind of text entry leaves the note alone.
  for (const type of ['', 'text', 'search', 'number', 'email', 'password', 'url', 'tel']) {
    await v.eval((ty) => {
      const i = document.createElement('input');
      i.id = 'probe';
      if (ty) i.setAttribute('type', ty);
      document.body.appendChild(i);
      i.focus();
    }, type);
    await page.keyboard.press('Control+Backspace');
    await page.keyboard.press('Control+Delete');
    await v.eval(() => document.getElementById('probe').remove());
  }
  await page.focus('#tve-sink');
  await page.keyboard.press('Control+Backspace');
  assert.equal(await v.eval(() => window.__del), 0);
  // Held down outside a text entry: one delete flow, one new tab.
  await page.focus('body');
  await v.eval(() => document.activeElement.blur());
  await page.keyboard.down('Control');
  for (let i = 0; i < 3; i++) await page.keyboard.down('Backspace');
  await page.keyboard.up('Backspace');
  const tabsBefore = await v.eval(() => tabs.length);
  for (let i = 0; i < 3; i++) await page.keyboard.down('t');
  await page.keyboard.up('t');
  await page.keyboard.up('Control');
  assert.equal(await v.eval(() => window.__del), 1);
  assert.equal(await v.eval(() => tabs.length), tabsBefore + 1);
});

test('the Notes tab follows the open note and removes from the note it drew', async (t) => {
  const com = (id, body) => ({ id, author: 'Ann', body, ts: 1000 });
  const v = await vaultPage(t, {
    'A.md': noteText('a', 'a', { comments: [com('ca', 'on A')] }),
    'B.md': noteText('b', 'b', { comments: [com('cb', 'on B')] }),
  });
  const { page } = v;
  await v.open('a');
  await page.click('#rp-tabs [data-tab="notes"]');
  assert.match(await v.text('#rp-comments'), /on A/);
  await v.open('b');
  assert.match(await v.text('#rp-comments'), /on B/);
  assert.doesNotMatch(await v.text('#rp-comments'), /on A/);
  // Back on A's thread, the open note changes behind it: × still removes A's comment.
  await v.open('a');
  await v.eval(() => { active = 'b'; });
  await page.click('#rp-comments .rp-comment-x');
  await v.file('A.md', (s) => !s.includes('"ca"'));
  assert.match(v.read('B.md'), /"cb"/);
});

test('read mode keeps the status selector on the open note', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'a', { status: 'draft' }), 'B.md': noteText('b', 'b', { status: 'review' }) });
  const { page } = v;
  await v.open('a');
  await page.keyboard.press('Control+e');
  assert.equal(await v.eval(() => readMode), true);
  await v.open('b');
  assert.equal(await page.$eval('#note-status-sel', (s) => s.value), 'review');
  await page.selectOption('#note-status-sel', 'approved');
  await v.file('B.md', (s) => s.includes('status: "approved"'));
  assert.match(v.read('A.md'), /status: "draft"/);
});

test('the folder selector lists distinct trimmed names and a new folder is stored trimmed', async (t) => {
  const v = await vaultPage(t, {
    'A.md': noteText('a', 'a'), 'Places/P.md': noteText('p', 'p'), 'places/Q.md': noteText('q', 'q'),
  });
  const { page } = v;
  await v.eval(() => { notes.a.folder = ' Places '; save(); });
  await v.open('a');
  const opts = await page.$$eval('#folder-sel option', (os) => os.map((o) => o.textContent));
  assert.deepEqual(opts, ['📄 No folder', 'Places', 'places', '📁 New folder…']);
  assert.equal(await page.$eval('#folder-sel', (s) => s.selectedOptions[0].textContent), 'Places');
  await v.eval(() => { window.showFolderInput = (cur, cb) => cb('  Drafts  '); });
  await page.selectOption('#folder-sel', 'new');
  assert.equal(await v.eval(() => notes.a.folder), 'Drafts');
  await v.file('Drafts/A.md', (s) => s.includes('id: a'));
});

test('the split preview fills embeds and wires citation links', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'see [[B]]') });
  const { page } = v;
  await v.eval(() => {
    window.__calls = [];
    window.hydrateNoteEmbeds = (el) => __calls.push('embeds ' + el.id);
    window.attachCiteLinks = (el) => __calls.push('cites ' + el.id);
  });
  await v.open('a');
  await v.eval(() => { __calls.length = 0; });
  await v.eval(() => document.getElementById('btn-split-mode').click());
  assert.deepEqual(await v.eval(() => __calls), ['cites split-render', 'embeds split-render']);
  assert.match(await v.text('#split-render'), /see B/);
});

test('Enter and comma while composing are not tag input', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'a') });
  const { page } = v;
  await v.open('a');
  const press = (init) => v.eval((i) => {
    const inp = document.getElementById('tag-inp');
    inp.focus();
    inp.value = 'kanji';
    inp.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i }));
    return notes.a.tags.slice();
  }, init);
  assert.deepEqual(await press({ key: 'Enter', isComposing: true }), []);
  assert.deepEqual(await press({ key: ',', isComposing: true }), []);
  assert.deepEqual(await press({ key: 'Enter', keyCode: 229 }), []);
  assert.deepEqual(await press({ key: 'Enter' }), ['kanji']);
  // Typed for real: a comma ends a tag, Enter the next.
  await page.fill('#tag-inp', '');
  await page.type('#tag-inp', 'one,two');
  await page.keyboard.press('Enter');
  await v.file('A.md', (s) => s.includes('tags: ["kanji","one","two"]'));
});

// ---- Panes -----------------------------------------------------------------------------------
test('split and reference panes with notes A and B', async (t) => {
  const files = { 'A.md': noteText('a', 'alpha'), 'B.md': noteText('b', 'beta') };
  for (let i = 0; i < 34; i++) files['N' + i + '.md'] = noteText('n' + i, 'n');
  const v = await vaultPage(t, files);
  const { page } = v;
  await page.setViewportSize({ width: 1400, height: 900 });
  await v.open('a');
  await page.focus('body');
  await page.keyboard.press('Control+\\');
  assert.deepEqual(await v.eval(() => [splitMode, document.getElementById('ref-pane').style.display,
    document.getElementById('ref-picker').style.display]), [true, 'flex', 'block']);
  const picks = await page.$$eval('#ref-pick-list .ref-pick-item', (els) => els.map((e) => e.dataset.noteId));
  assert.equal(picks.length, 30);
  assert.ok(!picks.includes('a'));
  // Typing in A reaches the preview and the file.
  await page.focus('#tve-sink');
  await page.keyboard.press('End');
  // The editor closes the brackets it opens.
  await page.keyboard.type(' and [[B');
  await page.waitForFunction(() => document.getElementById('split-render').textContent.includes('alpha and B'));
  await v.file('A.md', (s) => bodyOf(s) === 'alpha and [[B]]');
  // B into the reference pane.
  await v.eval(() => hideRefPicker());
  await page.click('#ref-pane-pick');
  await page.fill('#ref-pick-inp', 'b');
  await page.click('#ref-pick-list .ref-pick-item[data-note-id="b"]');
  assert.match(await v.text('#ref-pane-body'), /beta/);
  assert.equal(await v.text('#ref-pane-title'), 'B');
  // ↗ Open and an edit to B.
  await page.click('#ref-pane-open');
  assert.equal(await v.active(), 'b');
  await page.focus('#tve-sink');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await v.file('B.md', (s) => bodyOf(s) === 'beta!');
  // Re-picking A shows its new text.
  await page.click('#ref-pane-pick');
  await page.click('#ref-pick-list .ref-pick-item[data-note-id="a"]');
  assert.match(await v.text('#ref-pane-body'), /alpha and B/);
  // B trashed: re-rendering its pane says so; ↗ Open of a stale pane opens nothing.
  await v.open('a');
  await page.click('#ref-pane-pick');
  await page.click('#ref-pick-list .ref-pick-item[data-note-id="b"]');
  await v.eval(() => { const n = notes.b; delete notes.b; trashedNotes.b = n; save(); renderRefPane(refNoteId); });
  assert.equal(await v.text('#ref-pane-body'), 'Note not found.');
  await page.click('#ref-pane-open');
  assert.equal(await v.active(), 'a');
  // Both dividers stop at 200 px.
  const drag = async (sel, dx) => {
    const box = await page.locator(sel).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + dx, box.y + 10, { steps: 4 });
    await page.mouse.up();
  };
  await drag('#split-divider', -2000);
  assert.equal(await page.$eval('#tv-editor-wrap', (e) => e.getBoundingClientRect().width), 200);
  await drag('#ref-pane-divider', 2000);
  assert.equal(await page.$eval('#ref-pane', (e) => e.getBoundingClientRect().width), 200);
  // The next press turns both off.
  await page.focus('body');
  await page.keyboard.press('Control+\\');
  assert.deepEqual(await v.eval(() => [splitMode, document.getElementById('ref-pane').style.display]), [false, 'none']);
});

// ---- Panel, from real notes ------------------------------------------------------------------
test('panel: links, backlinks, outline, suggestions, relationships, comments, status bar', async (t) => {
  const HUB = '# Top\n## Second\n#### Fourth\n##### Deep\nsee [[Alpha]], [[Alpha|again]] and [[Gone]]; dragon lore';
  const ALPHA = '**Bold** _text_ linking [[Hub]] back, with `code` and [more] words beyond fifty-five chars';
  const v = await vaultPage(t, {
    'Hub.md': noteText('hub', HUB, { tags: ['x', 'y'], type: 'character', status: 'review' }),
    'Alpha.md': noteText('alpha', ALPHA),
    'Dragon.md': noteText('dragon', ''),
    'Tagged.md': noteText('tagged', '', { tags: ['y', 'x'] }),
    'Hero.md': noteText('hero', '', { type: 'character' }),
    'Other.md': noteText('other', 'also [[hub]]'),
  });
  const { page } = v;
  await v.open('hub');
  const rows = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  assert.deepEqual(await rows('#rp-out .rp-item'), ['Alpha', 'again', 'Gone (missing)']);
  const strip = (b) => b.replace(/[#*_`[\]]/g, '').slice(0, 55);
  const inc = await page.$$eval('#rp-in .rp-item', (els) => els.map((e) => [e.querySelector('.rp-link').textContent,
    e.querySelector('.rp-excerpt').textContent]));
  assert.deepEqual(inc.sort(), [['Alpha', strip(ALPHA)], ['Other', 'also hub']]);
  const ol = await page.$$eval('#rp-ol .rp-ol-item', (els) => els.map((e) => [e.textContent, e.style.paddingLeft, e.style.fontSize]));
  assert.deepEqual(ol, [['Top', '0px', '12px'], ['Second', '10px', '11px'], ['Fourth', '30px', '9px']]);
  const sugg = await page.$$eval('#rp-suggested .rp-sugg', (els) => els.map((e) => e.querySelector('.rp-link').textContent + ': ' +
    e.querySelector('.rp-sugg-why').textContent));
  assert.deepEqual(sugg.sort(), ['Dragon: title match', 'Hero: same type: character', 'Tagged: shared tag: x']);
  // Missing targets do nothing; existing ones open.
  await page.click('#rp-out .rp-miss');
  assert.equal(await v.active(), 'hub');
  // Status bar.
  assert.deepEqual(await rows('#status-bar span[id]'),
    [wordsOf(HUB) + ' words', HUB.length + ' characters', '2 backlinks', '']);
  assert.equal(await page.$eval('#note-status-sel', (s) => s.value), 'review');

  // A relationship to a new name: the note is made and both sides are on disk.
  await page.fill('#rel-add-who', 'Newcomer');
  await page.selectOption('#rel-add-kind', 'mentor');
  await page.click('#rel-add-btn');
  assert.match(await v.text('#rp-rels'), /Professional.*Mentor.*Newcomer/s);
  const newId = await v.eval(() => Object.values(notes).find((n) => n.title === 'Newcomer').id);
  await v.file('Hub.md', (s) => s.includes('"kind":"mentor"') && s.includes(newId));
  await v.file('Newcomer.md', (s) => s.includes('"kind":"student"') && s.includes('"toId":"hub"'));
  // The Tree button follows the feature switch.
  assert.equal(await page.$('#rp-tree-btn'), null);
  await v.eval(() => { window.featureOn = (k) => k === 'familyTree'; window.__tree = null; window.openTree = (id) => { __tree = id; }; drawRight(); });
  await page.click('#rp-tree-btn');
  assert.equal(await v.eval(() => __tree), 'hub');

  // Comments posted (button and Ctrl+Enter) and removed, on disk.
  await page.click('#rp-tabs [data-tab="notes"]');
  assert.equal(await v.text('#rp-comments'), 'No comments yet');
  await page.fill('#comment-inp', '   ');
  await page.click('#comment-post');
  assert.equal(await v.text('#rp-comments'), 'No comments yet');
  await page.fill('#comment-inp', 'first remark');
  await page.click('#comment-post');
  await page.fill('#comment-inp', 'second remark');
  await page.focus('#comment-inp');
  await page.keyboard.press('Control+Enter');
  await v.file('Hub.md', (s) => s.includes('first remark') && s.includes('second remark'));
  await page.click('#rp-comments .rp-comment:has-text("first remark") .rp-comment-x');
  await v.file('Hub.md', (s) => !s.includes('first remark') && s.includes('second remark'));

  // Folder badge: set, shown, cleared by a click.
  await v.eval(() => { notes.hub.folder = 'Lore'; updateStatusBar(notes.hub); });
  assert.equal(await v.text('#sb-folder-badge'), '📁 Lore');
  assert.equal(await page.$eval('#sb-folder-badge', (e) => e.title), 'Click to remove from folder');
  await page.click('#sb-folder-badge');
  assert.equal(await v.eval(() => notes.hub.folder), '');
  await v.eval(() => { notes.other.body = '[[Hub]] once'; notes.alpha.body = ''; save(); updateStatusBar(notes.hub); });
  assert.equal(await v.text('#sb-backlinks'), '1 backlink');

  // Read view: an existing link opens its note, a missing one creates it.
  await page.keyboard.press('Control+e');
  await page.click('#note-render .wl[data-t="Alpha"] >> nth=0');
  assert.equal(await v.active(), 'alpha');
  await v.open('hub');
  await page.click('#note-render .wl[data-t="Gone"]');
  const gone = await v.eval(() => notes[active].title);
  assert.equal(gone, 'Gone');
  await v.file('Gone.md', (s) => s.includes('id: '));
});

// The panel keeps the incoming rows it drew while they are the same; any change shows at once.
test('incoming rows follow title, body, trash and restore changes of the linking notes', async (t) => {
  const v = await vaultPage(t, {
    'Hub.md': noteText('hub', 'hub'), 'One.md': noteText('one', 'to [[Hub]] one'),
    'Two.md': noteText('two', 'to [[hub|h]] two'), 'Far.md': noteText('far', 'nothing'),
  });
  const { page } = v;
  await v.open('hub');
  const rows = () => page.$$eval('#rp-in .rp-item', (els) => els.map((e) => [e.querySelector('.rp-link').dataset.noteId,
    e.querySelector('.rp-link').textContent, e.querySelector('.rp-excerpt').textContent]));
  const steps = [
    [() => {}, [['one', 'One', 'to Hub one'], ['two', 'Two', 'to hub|h two']]],
    [() => { notes.one.title = 'Uno'; }, [['one', 'Uno', 'to Hub one'], ['two', 'Two', 'to hub|h two']]],
    [() => { notes.two.body = 'to [[hub]] 2'; }, [['one', 'Uno', 'to Hub one'], ['two', 'Two', 'to hub 2']]],
    [() => { notes.far.body = '[[Hub]]'; }, [['one', 'Uno', 'to Hub one'], ['two', 'Two', 'to hub 2'], ['far', 'Far', 'Hub']]],
    [() => { _moveToTrash('one'); }, [['two', 'Two', 'to hub 2'], ['far', 'Far', 'Hub']]],
    [() => { restoreNote('one'); }, [['two', 'Two', 'to hub 2'], ['far', 'Far', 'Hub'], ['one', 'Uno', 'to Hub one']]],
    [() => { notes.two.body = 'unlinked'; notes.far.body = 'unlinked'; notes.one.body = 'x'; }, []],
  ];
  // Each change is saved, as the page's own code does after every change.
  for (const [step, rowsOf] of steps) {
    await v.eval(`(${step})(); save(); drawRight();`);
    // Rows come in the store's order.
    const order = await v.eval(() => Object.keys(notes));
    const want = rowsOf.slice().sort((a, b) => order.indexOf(a[0]) - order.indexOf(b[0]));
    assert.deepEqual(await rows(), want, String(step));
    // A second draw in a later task shows the same.
    await v.eval('drawRight()');
    assert.deepEqual(await rows(), want, 'again: ' + String(step));
  }
  assert.equal(await v.text('#rp-in'), 'Nothing links here');
  // A row opens its note.
  await v.eval(() => { notes.two.body = '[[Hub]]'; save(); drawRight(); });
  await page.click('#rp-in .rp-link[data-note-id="two"]');
  assert.equal(await v.active(), 'two');
});

// ---- Keyboard --------------------------------------------------------------------------------
test('keyboard: every row, from the body and from a text field', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'a'), 'B.md': noteText('b', 'b') });
  const { page } = v;
  await v.open('b');
  await v.open('a');
  await v.eval(() => {
    window.__log = [];
    const spy = (name) => (...args) => { __log.push(name); };
    for (const f of ['openQS', 'openCP', 'openSettings', 'openNoteFind', 'deleteNote', '_tveWrapTableCellSelection', 'closeCtxMenu']) {
      window[f] = spy(f);
    }
    window.switchSbView = (v) => __log.push('switchSbView ' + v);
    if (!document.getElementById('sb-new')) {
      const b = document.createElement('button');
      b.id = 'sb-new';
      document.body.appendChild(b);
    }
    for (const id of ['sb-new', 'btn-read-mode', 'btn-split-mode', 'btn-ref-pane', 'btn-graph', 'btn-star', 'tab-new']) {
      // A spy in front of the element's own action.
      document.getElementById(id).addEventListener('click', (e) => { __log.push('click ' + id); e.stopImmediatePropagation(); }, true);
    }
    const ov = document.createElement('div');
    ov.id = 'graph-ov';
    ov.className = 'open';
    document.body.appendChild(ov);
    window.addEventListener('keydown', (e) => { if (e.defaultPrevented) __log.push('prevented'); });
  });
  const rows = [
    ['Control+n', ['click sb-new', 'prevented']],
    ['Control+o', ['openQS', 'prevented']],
    ['Control+p', ['openCP', 'prevented']],
    ['Control+e', ['click btn-read-mode', 'prevented']],
    ['Control+\\', ['click btn-split-mode', 'click btn-ref-pane', 'prevented']],
    ['Control+Shift+F', ['switchSbView search', 'prevented']],
    ['Control+f', ['openNoteFind', 'prevented']],
    ['Control+g', ['click btn-graph', 'prevented']],
    ['Control+s', ['click btn-star', 'prevented']],
    ['Control+,', ['openSettings', 'prevented']],
    ['Control+t', ['click tab-new', 'prevented']],
    // The explorer's menu listener closes the note menu first, then the page's own Escape row.
    ['Escape', ['closeCtxMenu', 'closeCtxMenu']],
    ['Meta+n', []], ['Meta+t', []], ['Meta+e', []],
  ];
  for (const where of ['body', '#note-title']) {
    for (const [keys, want] of rows) {
      await page.focus(where);
      if (where === 'body') await v.eval(() => document.activeElement && document.activeElement.blur());
      await v.eval(() => { __log.length = 0; });
      await page.keyboard.press(keys);
      assert.deepEqual(await v.eval(() => __log), want, keys + ' in ' + where);
    }
  }
  assert.equal(await v.eval(() => document.getElementById('graph-ov').classList.contains('open')), false);
  // Delete: only outside a text entry.
  for (const [where, want] of [['body', ['deleteNote', 'prevented']], ['#note-title', []]]) {
    await page.focus(where);
    if (where === 'body') await v.eval(() => document.activeElement && document.activeElement.blur());
    for (const key of ['Control+Backspace', 'Control+Delete']) {
      await v.eval(() => { __log.length = 0; });
      await page.keyboard.press(key);
      assert.deepEqual(await v.eval(() => __log), want, key + ' in ' + where);
    }
  }
  // Alt+arrows, from the title field too.
  await page.focus('#note-title');
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await v.active(), 'b');
  await page.keyboard.press('Alt+ArrowRight');
  assert.equal(await v.active(), 'a');
  // Ctrl+B / Ctrl+I in a table cell.
  await v.eval(() => {
    const ta = document.createElement('textarea');
    ta.className = 'tve-table-input';
    ta.id = 'cell';
    ta.style.display = 'block';  // the editor shows its cells only inside its grid
    document.body.appendChild(ta);
  });
  for (const [key, want] of [['Control+b', ['_tveWrapTableCellSelection', 'prevented']], ['Control+i', ['_tveWrapTableCellSelection', 'prevented']]]) {
    await page.focus('#cell');
    await v.eval(() => { __log.length = 0; });
    await page.keyboard.press(key);
    assert.deepEqual(await v.eval(() => __log), want, key);
  }
  // Caps Lock: Ctrl+F arrives as "F" without Shift and is find; with Shift, lower case is search.
  const synth = (init) => v.eval((i) => {
    __log.length = 0;
    document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ctrlKey: true, ...i }));
    return __log.slice();
  }, init);
  assert.deepEqual(await synth({ key: 'F', code: 'KeyF' }), ['openNoteFind', 'prevented']);
  assert.deepEqual(await synth({ key: 'f', code: 'KeyF', shiftKey: true }), ['switchSbView search', 'prevented']);
  // A Cyrillic layout.
  assert.deepEqual(await synth({ key: 'т', code: 'KeyN' }), ['click sb-new', 'prevented']);
  // No note open: Ctrl+F is the sidebar search; Ctrl+S and Ctrl+Backspace do nothing.
  await v.eval(() => { active = null; });
  assert.deepEqual(await synth({ key: 'f', code: 'KeyF' }), ['switchSbView search', 'prevented']);
  assert.deepEqual(await synth({ key: 's', code: 'KeyS' }), ['prevented']);
  assert.deepEqual(await synth({ key: 'Backspace', code: 'Backspace' }), ['prevented']);
});

// ---- The order of the key handlers -----------------------------------------------------------
// A key reaches the focused element's own handler first (the editor's sink), then the page's
// four in turn: Alt-arrows, the main table, the reference pane, the new tab. Each step is a key
// that the handler before it and the one after it would both take: the earlier one acts first,
// and where it owns the key, the later one never sees it.
test('key handler order: the editor, then Alt-arrows, the main table, the reference pane, the new tab', async (t) => {
  const v = await vaultPage(t, { 'A.md': noteText('a', 'one two three'), 'Bee sting.md': noteText('b', 'b') });
  const { page } = v;
  await v.open('a');
  await v.open('b');
  await v.open('a');
  await v.eval(() => {
    window.__log = [];
    window.deleteNote = () => __log.push('deleteNote');
    for (const f of ['navBack', 'navForward']) {
      const real = window[f];
      window[f] = function () { __log.push(f); return real.apply(this, arguments); };
    }
    // Clicks reach the buttons' listeners, bound to the functions when the page started.
    for (const [id, f] of [['btn-split-mode', 'onSplitButton'], ['btn-ref-pane', 'onRefPaneButton'], ['tab-new', 'newTab']]) {
      document.getElementById(id).addEventListener('click', () => __log.push(f), true);
    }
    window.addEventListener('keydown', (e) => { if (e.defaultPrevented) __log.push('prevented'); });
  });
  const press = async (keys) => {
    await v.eval(() => { __log.length = 0; });
    await page.keyboard.press(keys);
    return v.eval(() => __log.slice());
  };
  const state = () => v.eval(() => ({ doc: TVE.doc, head: TVE.head, active, back: _navHistory.slice(),
    split: splitMode, ref: document.getElementById('ref-pane').style.display, tabs: tabs.length,
    focus: document.activeElement && document.activeElement.id }));

  // The note body: the editor before the Alt-arrow handler, a word jump instead of Back.
  await page.focus('#tve-sink');
  await page.keyboard.press('End');
  assert.deepEqual(await press('Alt+ArrowLeft'), []);
  let s = await state();
  assert.deepEqual([s.head, s.active, s.back], [8, 'a', ['a', 'b']]);
  // The editor before the main handler: a word deleted, no delete flow; a word made bold once.
  assert.deepEqual(await press('Control+Backspace'), []);
  assert.equal((await state()).doc, 'one three');
  await page.keyboard.press('Shift+Alt+ArrowRight');
  assert.deepEqual(await press('Control+b'), []);
  assert.equal((await state()).doc, 'one **three**');
  await v.file('A.md', (text) => bodyOf(text) === 'one **three**');
  assert.ok(await v.eval(() => !!liveNote('a')));
  // Keys the editor leaves go on to the page: the main handler before the reference pane's,
  // each once, and the picker, shown last, keeps the focus.
  assert.deepEqual(await press('Control+\\'), ['onSplitButton', 'onRefPaneButton', 'prevented']);
  s = await state();
  assert.deepEqual([s.split, s.ref, s.focus], [true, 'flex', 'ref-pick-inp']);
  // The reference pane's handler before the new tab's: Ctrl+T from the picker field is one new
  // tab and leaves the pane alone.
  assert.deepEqual(await press('Control+t'), ['newTab', 'prevented']);
  s = await state();
  assert.deepEqual([s.tabs, s.ref], [2, 'flex']);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'note-title');
  await v.eval(() => closeRefPane());

  // A text field: the browser's word deletion and no delete flow; Alt+Left is Back, taken by the
  // Alt-arrow handler alone.
  await v.eval(() => setActiveTab(tabs[0].id));
  await v.open('b');
  assert.equal(await v.active(), 'b');
  await page.focus('#note-title');
  await page.keyboard.press('End');
  assert.deepEqual(await press('Control+Backspace'), []);
  assert.equal(await v.eval(() => document.getElementById('note-title').value), 'Bee ');
  assert.ok(await v.eval(() => !!liveNote('b')));
  assert.deepEqual(await press('Alt+ArrowLeft'), ['navBack', 'prevented']);
  assert.equal(await v.active(), 'a');
  assert.deepEqual(await press('Alt+ArrowRight'), ['navForward', 'prevented']);
  assert.equal(await v.active(), 'b');
  // The title edit was committed on leaving and kept.
  await v.file('Bee.md', (text) => bodyOf(text) === 'b');
  // From the text field too: split then reference pane, then one new tab.
  await page.focus('#note-title');
  assert.deepEqual(await press('Control+\\'), ['onSplitButton', 'onRefPaneButton', 'prevented']);
  s = await state();
  assert.deepEqual([s.split, s.ref, s.focus], [true, 'flex', 'ref-pick-inp']);
  await page.focus('#note-title');
  const before = (await state()).tabs;
  assert.deepEqual(await press('Control+t'), ['newTab', 'prevented']);
  assert.equal((await state()).tabs, before + 1);
});

// ---- Texts stay text -------------------------------------------------------------------------
test('markup in names, folders, headings, tags, links, comments and statuses stays text', async (t) => {
  const X = '<img src=x onerror=window.__xss=1>';
  const E = '&lt;b&gt;';
  const v = await vaultPage(t, {
    [X + '.md']: noteText('x', '# ' + X + '\n## ' + E + '\nsee [[' + X + ']] and [[' + E + '|' + X + ']]', {
      tags: [X, E], status: X,
      comments: [{ id: 'c1', author: X, body: E + X, ts: 1 }],
    }),
    [E + '/Plain.md']: noteText('p', 'links [[' + X + ']]'),
  });
  const { page } = v;
  // The page's own logo images aside, no image or bold element may appear.
  const made = () => v.eval(() => [document.querySelectorAll('img:not(.app-logo), b').length, window.__xss === undefined]);
  await v.open('p');
  await v.open('x');
  const check = async (label) => {
    assert.deepEqual(await made(), [0, true], label);
    assert.equal(await v.text('#tabs-list .tab-item.active .tab-title'), X, label);
    assert.equal(await page.$eval('#tabs-list .tab-item.active', (e) => e.title), X);
    assert.equal(await page.$eval('#note-title', (e) => e.value), X);
    assert.deepEqual(await page.$$eval('#rp-out .rp-item', (els) => els.map((e) => e.textContent)), [X, X + ' (missing)']);
    assert.deepEqual(await page.$$eval('#rp-ol .rp-ol-item', (els) => els.map((e) => e.textContent)), [X, E]);
    assert.deepEqual(await page.$$eval('#tag-chips .tag-chip', (els) => els.map((e) => e.firstChild.textContent)), [X, E]);
    assert.equal(await page.$eval('#note-status-sel', (s) => s.value), '');
  };
  await check('opened');
  assert.deepEqual(await page.$$eval('#folder-sel option', (os) => os.map((o) => o.textContent)), ['📄 No folder', E, '📁 New folder…']);
  await page.click('#btn-nav-back');
  assert.equal(await v.active(), 'p');
  assert.equal(await v.text('#rp-out .rp-item'), X);
  assert.equal(await page.$eval('#folder-sel', (s) => s.selectedOptions[0].textContent), E);
  await page.click('#btn-nav-forward');
  await check('after back and forward');
  // Preview, comments, read view, split preview, picker and reference pane.
  await page.click('#rp-tabs [data-tab="notes"]');
  // Author, age and body, each as text.
  const card = await v.text('#rp-comments');
  assert.ok(card.startsWith('×' + X) && card.endsWith(E + X), card);
  await page.keyboard.press('Control+e');
  assert.match(await v.text('#note-render h1'), /^<img src=x/);
  await page.hover('#note-render .wl >> nth=0');
  assert.equal(await v.text('#pv-t'), X);
  await page.keyboard.press('Control+e');
  await v.eval(() => document.getElementById('btn-split-mode').click());
  assert.match(await v.text('#split-render'), /<img src=x/);
  await v.eval(() => document.getElementById('btn-ref-pane').click());
  await v.open('p');
  await v.eval(() => hideRefPicker());
  await page.click('#ref-pane-pick');
  assert.deepEqual(await page.$$eval('#ref-pick-list .ref-pick-item', (els) => els.map((e) => e.textContent)), [X]);
  await page.click('#ref-pick-list .ref-pick-item');
  assert.equal(await v.text('#ref-pane-title'), X);
  assert.match(await v.text('#ref-pane-body'), /<img src=x/);
  assert.deepEqual(await made(), [0, true], 'at the end');
  assert.deepEqual(v.env.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});

// ---- What follows typing, the title field and read mode ----------------------------------------
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

test('typing: the counts and the word target follow within a frame, the panel once typing pauses', async (t) => {
  const v = await vaultPage(t, {
    'Draft.md': noteText('d', ''),
    'Lighthouse.md': noteText('l', 'the light'),
    'Harbour.md': noteText('h', ''),
  });
  const { page } = v;
  await v.eval(() => { notes.d.wordTarget = 40; });
  await v.open('d');
  assert.equal(await v.text('#rp-out'), 'No [[links]] yet');
  assert.equal(await v.text('#sb-words'), '0 words');
  await page.focus('#tve-sink');
  const typed = [];
  const steps = ['The harbour links to [[Lighthouse]] and', '# Dock', 'then the first twelve words of the note are here for all to read'];
  for (let i = 0; i < steps.length; i++) {
    if (i) await page.keyboard.press('Enter');
    await page.keyboard.type(steps[i]);
    typed.push(steps[i]);
    const body = typed.join('\n');
    assert.equal(await v.eval(() => TVE.doc), body);
    await nextFrame(page);
    const words = wordsOf(body);
    assert.equal(await v.text('#sb-words'), words + ' words', 'after step ' + i);
    assert.equal(await v.text('#sb-chars'), body.length + ' characters');
    assert.equal(await v.text('#wc'), words + ' words');
    assert.equal(await v.text('#wt-label'), words + ' / 40 words');
    assert.equal(await v.text('#wt-pct'), Math.round(words / 40 * 100) + '%');
  }
  assert.equal(await v.text('#sb-words'), '21 words');
  // Once typing pauses: the outgoing link, the heading and the title match.
  await page.waitForFunction(() => document.getElementById('rp-out').textContent === 'Lighthouse' &&
    document.getElementById('rp-ol').textContent === 'Dock' &&
    /Harbour.*title match/.test(document.getElementById('rp-suggested').textContent), null, { timeout: 5000 });
  assert.deepEqual(v.env.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});

test('Enter in the title field goes to the start of the body; no line break ever enters a title', async (t) => {
  const v = await vaultPage(t, { 'Old.md': noteText('o', 'The first line.') });
  const { page } = v;
  await v.open('o');
  await page.click('#note-title');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('Harbour of Tovalmere');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Now ');
  assert.equal(await page.$eval('#note-title', (e) => e.value), 'Harbour of Tovalmere');
  assert.deepEqual(await v.eval(() => [document.activeElement.id, TVE.doc, TVE.head]), ['tve-sink', 'Now The first line.', 4]);
  await v.file('Harbour of Tovalmere.md', (s) => bodyOf(s) === 'Now The first line.');
  assert.equal(v.exists('Old.md'), false);
  // Shift+Enter inserts nothing either; pasted or dropped line breaks become spaces.
  await page.click('#note-title');
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+Enter');
  assert.equal(await page.$eval('#note-title', (e) => e.value), 'Harbour of Tovalmere');
  await page.click('#note-title');
  await page.keyboard.press('End');
  await v.eval(() => {
    const f = document.getElementById('note-title');
    f.setRangeText(' links\r\nto the\nlighthouse\r', f.selectionStart, f.selectionEnd, 'end');
    f.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  });
  assert.deepEqual(await page.$eval('#note-title', (e) => [e.value, e.selectionStart]),
    ['Harbour of Tovalmere links to the lighthouse ', 45]);
  assert.equal(await v.eval(() => notes.o.title), 'Harbour of Tovalmere links to the lighthouse ');
  assert.deepEqual(v.env.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});

test('read mode shows the title once, as the read view\'s heading', async (t) => {
  const v = await vaultPage(t, { 'Harbour.md': noteText('h', 'The quay.') });
  const { page } = v;
  await v.open('h');
  assert.equal(await page.isVisible('#note-title'), true);
  await page.keyboard.press('Control+e');
  const shown = await page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.getElementById('note-view'), NodeFilter.SHOW_ELEMENT);
    for (let e = walk.currentNode; e; e = walk.nextNode()) {
      const r = e.getBoundingClientRect();
      const own = e.tagName === 'TEXTAREA' || e.tagName === 'INPUT' ? e.value : [...e.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join('');
      if (own.trim() === 'Harbour' && r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden') out.push(e.id || e.tagName);
    }
    return out;
  });
  assert.deepEqual(shown, ['H1']);
  assert.equal(await v.text('#note-render h1'), 'Harbour');
  await page.keyboard.press('Control+e');
  assert.equal(await page.isVisible('#note-title'), true);
  assert.equal(await page.$eval('#note-title', (e) => e.readOnly), false);
});
