// The workspace over a real temporary vault in Chromium: the explorer from real files, creating,
// renaming, moving, the trash with attachment files, multi-select, the activity view, settings,
// backup and downloads, dialog keys, the narrow layout and the column handles.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { vaultPage, note } = require('./vault_page');

const DAY = 86400000;
const iso = (ms) => new Date(ms).toISOString();

async function openSettingsPanel(v, panel) {
  await v.page.click('#btn-settings');
  await v.page.click('.sn-item[data-panel="' + panel + '"]');
}

async function confirmText(v) {
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  return v.eval(() => document.getElementById('confirm-msg').textContent);
}

const rowSel = (id) => '.nt-row[data-id="' + id + '"]';

test('explorer from real files: order, sorts, pills, badges, counts, collapse kept after a reload', async (t) => {
  const v = await vaultPage(t, { files: {
    'b/One.md': note('1', { updated: '2024-03-01T00:00:00.000Z', created: '2024-01-09T00:00:00.000Z' }),
    'A/Two.md': note('2'),
    'a/Three.md': note('3', { type: 'article', status: 'Draft' }),
    'Zeta.md': note('4', { updated: '2024-05-01T00:00:00.000Z', created: '2023-01-01T00:00:00.000Z' }),
    'alpha.md': note('5', { created: '2024-02-01T00:00:00.000Z' }),
  } });
  assert.deepEqual(await v.rows(), ['📁 New folder', 'F A 1', '  Two', 'F a 1', '  Three', 'F b 1', '  One', 'alpha', 'Zeta']);
  assert.equal(await v.eval(() => document.getElementById('sb-count').textContent), '5 notes');
  assert.equal(await v.eval(() => document.querySelector('.nt-row[data-id="3"] .nt-badge').textContent), 'Draft');

  const sorts = [['updated', ['alpha', 'Zeta'], ['Zeta', 'alpha']], ['created', ['alpha', 'Zeta'], ['alpha', 'Zeta']],
    ['alpha-desc', ['Zeta', 'alpha'], ['Zeta', 'alpha']], ['alpha', ['alpha', 'Zeta'], ['alpha', 'Zeta']]];
  await openSettingsPanel(v, 'files');
  for (const [sort, , want] of sorts) {
    await v.page.selectOption('#set-sort', sort);
    assert.deepEqual((await v.rows()).slice(-2), want, sort);
    assert.equal(JSON.parse(await v.eval(() => localStorage.getItem('tv_cfg'))).sort, sort);
  }
  await v.page.click('#settings-close');

  // A filter keeps the count of every live note.
  await v.page.click('.pill[data-type="article"]');
  assert.deepEqual(await v.rows(), ['📁 New folder', 'F a 1', '  Three']);
  assert.equal(await v.eval(() => document.getElementById('sb-count').textContent), '5 notes');
  await v.page.click('.pill[data-type=""]');

  // Blanks around a folder name group under the trimmed name.
  await v.eval(() => { notes['5'].folder = ' b '; save(); drawSidebar(); });
  assert.deepEqual((await v.rows()).slice(5, 8), ['F b 2', '  alpha', '  One']);

  await v.page.click('.fd-row[data-folder="b"]');
  assert.deepEqual(await v.rows(), ['📁 New folder', 'F A 1', '  Two', 'F a 1', '  Three', 'F b 2', 'Zeta']);
  await v.save();
  assert.equal(JSON.parse(v.read('.tovalmere/meta.json')).folders.b.collapsed, true);
  await v.reboot();
  assert.deepEqual(await v.rows(), ['📁 New folder', 'F A 1', '  Two', 'F a 1', '  Three', 'F b 2', 'Zeta']);

  // Rows reused across redraws give exactly what a fresh build gives.
  const drawn = await v.eval(() => {
    const out = [];
    // Each change is saved, as the page's own code does; a new open note alone is no change.
    const moveOnly = () => { active = '4'; };
    const step = (f) => { f(); if (f !== moveOnly) save(); drawSidebar(); out.push(document.getElementById('sb-list').innerHTML); };
    const fresh = () => { _rowCache = new Map(); _sortMemo = null; _sbShown = null; document.getElementById('sb-list').textContent = ''; drawSidebar();
      return document.getElementById('sb-list').innerHTML; };
    const checks = [];
    for (const f of [() => { notes['2'].title = 'Zz'; }, () => { starred.add('3'); }, moveOnly,
      () => { folders.b.collapsed = false; }, () => { notes['3'].status = 'Done'; notes['3'].type = 'lore'; },
      () => { selectMode = true; selectedIds.add('4'); }, () => { _moveToTrash('1'); }, () => { notes['4'].folder = 'A'; },
      () => { selectMode = false; selectedIds.clear(); cfg.sort = 'alpha-desc'; },
      // Equal titles keep the notes' own order, as a fresh sort does.
      () => { notes['5'].title = 'Zz'; }, () => { notes['5'].title = 'Two'; notes['2'].title = 'Two'; cfg.sort = 'alpha'; },
      () => { notes['5'].title = 'Tw'; notes['5'].folder = ''; notes['2'].folder = ''; }, () => { notes['5'].title = 'Two'; }, () => { notes['2'].title = 'Tw'; },
      () => { notes['2'].title = 'Two'; }, () => { filterType = 'note'; }, () => { filterType = ''; notes['4'].updatedAt = 5; cfg.sort = 'updated'; },
      () => { notes['2'].updatedAt = 5; }]) {
      step(f);
      checks.push(out[out.length - 1] === fresh());
    }
    return checks;
  });
  assert.deepEqual(drawn, drawn.map(() => true));
});

test('create, inline rename, move by menu, by drag, by a drop on the list and in bulk: files on disk', async (t) => {
  const v = await vaultPage(t, { files: { 'Places/P.md': note('p'), 'N1.md': note('n1'), 'N2.md': note('n2') } });
  const { page } = v;
  await page.click('#sb-new');
  await page.click('.tp-type[data-type="journal"]');
  const id = await v.eval(() => active);
  assert.equal(await v.eval((i) => notes[i].type, id), 'journal');
  assert.equal(await v.eval(() => document.getElementById('type-picker').classList.contains('open')), false);
  await v.until(() => document.activeElement === document.getElementById('note-title'));

  await page.dblclick(rowSel(id));
  await page.fill(rowSel(id) + ' .rename-input', '  Created  ');
  // A redraw meanwhile (as an outside change makes) keeps the open input and its text.
  await v.eval(() => drawSidebar());
  assert.equal(await page.inputValue(rowSel(id) + ' .rename-input'), '  Created  ');
  // So does a redraw driven by the watcher.
  v.write('Outside.md', note('ext'));
  await v.until(() => !!notes.ext);
  assert.equal(await page.inputValue(rowSel(id) + ' .rename-input'), '  Created  ');
  assert.equal(await v.eval(() => document.activeElement.className), 'rename-input');
  fs.rmSync(v.file('Outside.md'));
  await v.until(() => !notes.ext);
  await page.press(rowSel(id) + ' .rename-input', 'Enter');
  assert.equal(await v.eval((i) => notes[i].title, id), 'Created');
  assert.equal(await page.inputValue('#note-title'), 'Created', 'the open note\'s title field follows');
  // Escape leaves the input too, keeping the typed title.
  await page.dblclick(rowSel('n1'));
  await page.fill(rowSel('n1') + ' .rename-input', 'Renamed');
  await page.press(rowSel('n1') + ' .rename-input', 'Escape');
  await v.save();
  await v.untilFiles(['Created.md', 'N2.md', 'Places/P.md', 'Renamed.md']);

  await page.click(rowSel('n2'), { button: 'right' });
  await page.click('#ctx-menu .ctx-item:has-text("Move to folder")');
  assert.equal(await confirmText(v), 'Enter folder name (leave blank to remove from folder):');
  await page.fill('#confirm-input', ' Places ');
  await page.keyboard.press('Enter');
  await page.dragAndDrop(rowSel('n1'), '.fd-row[data-folder="Places"]');
  await v.save();
  await v.untilFiles(['Created.md', 'Places/N2.md', 'Places/P.md', 'Places/Renamed.md']);

  // A drop on the list itself (below the rows) makes the note unfiled; one on a note row does nothing.
  await page.dragAndDrop(rowSel('n2'), rowSel(id));
  const box = await page.locator('#sb-list').boundingBox();
  await page.dragAndDrop(rowSel('p'), '#sb-list', { targetPosition: { x: 40, y: box.height - 10 } });
  await v.save();
  await v.untilFiles(['Created.md', 'P.md', 'Places/N2.md', 'Places/Renamed.md']);

  await page.click('#sb-select-toggle');
  await page.click(rowSel('p'));
  await page.click(rowSel(id));
  assert.equal(await v.eval(() => document.getElementById('sb-bulk-count').textContent), '2 selected');
  await page.click('#sb-bulk-folder');
  await page.fill('#confirm-input', 'Bulk');
  await page.click('#confirm-ok');
  assert.equal(await v.eval(() => selectMode), false);
  await v.save();
  await v.untilFiles(['Bulk/Created.md', 'Bulk/P.md', 'Places/N2.md', 'Places/Renamed.md']);
  assert.deepEqual(JSON.parse(v.read('.tovalmere/meta.json')).folders.Bulk, { collapsed: false });
});

test('delete with and without confirmation, delete forever and empty trash with own, shared and outside attachments, restore onto a taken name', async (t) => {
  const files = {
    'Own.md': note('own', { images: [{ id: 'i1', file: 'attachments/own.png' }] }),
    'Shared1.md': note('s1', { images: [{ id: 'i2', file: 'attachments/shared.png' }] }),
    'Shared2.md': note('s2', { audios: [{ id: 'a1', file: 'attachments/shared.png' }] }),
    'Out.md': note('out', { images: [{ id: 'i3', file: 'Notes/outside.png' }], audios: [{ id: 'a2', file: 'attachments/sub/deep.mp3' }] }),
    'Keep.md': note('keep'),
    'attachments/own.png': 'o', 'attachments/shared.png': 's', 'Notes/outside.png': 'x', 'attachments/sub/deep.mp3': 'd',
  };
  const v = await vaultPage(t, { files });
  const { page } = v;
  await page.click(rowSel('own'), { button: 'right' });
  await page.click('#ctx-menu .ctx-item:has-text("Delete")');
  assert.equal(await confirmText(v), 'Move "Own" to trash? You can restore it later from the Trash tab.');
  await page.click('#confirm-ok');
  await v.save();
  assert.ok(v.exists('.trash/Own.md') && !v.exists('Own.md'));

  await openSettingsPanel(v, 'general');
  await page.uncheck('#set-confirmDelete');
  await page.click('#settings-close');
  await page.click(rowSel('s1'), { button: 'right' });
  await page.click('#ctx-menu .ctx-item:has-text("Delete")');
  assert.equal(await v.eval(() => document.getElementById('confirm-ov').classList.contains('open')), false);
  await v.save();
  assert.ok(v.exists('.trash/Shared1.md'));

  await page.click('.sb-tab[data-view="trash"]');
  await page.click('.tr-row[data-id="own"] .tr-delete');
  assert.equal(await confirmText(v), 'Permanently delete "Own"? This cannot be undone.');
  await page.click('#confirm-ok');
  await page.click('.tr-row[data-id="s1"] .tr-delete');
  await page.click('#confirm-ok');
  await v.until(() => !trashedNotes.s1);
  await v.save();
  // Shared2 still uses shared.png: it stays.
  await v.untilFiles(['Keep.md', 'Notes/outside.png', 'Out.md', 'Shared2.md', 'attachments/shared.png', 'attachments/sub/deep.mp3']);

  await v.eval(() => { doDeleteNote('out'); doDeleteNote('s2'); });
  await page.click('#trash-empty-btn');
  assert.equal(await confirmText(v), 'Permanently delete all 2 notes in trash? This cannot be undone.');
  await page.click('#confirm-ok');
  await v.until(() => Object.keys(trashedNotes).length === 0);
  await v.save();
  // Nothing outside attachments/ nor below a sub-folder of it is ever deleted.
  await v.untilFiles(['Keep.md', 'Notes/outside.png', 'attachments/sub/deep.mp3']);
  assert.equal(await v.eval(() => document.getElementById('trash-list').textContent), 'Trash is empty');

  // Restore onto a name taken meanwhile: the smaller id keeps the plain name.
  await v.eval(() => doDeleteNote('keep'));
  await v.eval(() => { const n = mkNote('Keep'); redraw(); return n.id; });
  await v.save();
  await v.untilFiles(['.trash/Keep.md', 'Keep.md', 'Notes/outside.png', 'attachments/sub/deep.mp3']);
  await page.click('.sb-tab[data-view="trash"]');
  await page.click('.tr-row[data-id="keep"] .tr-restore');
  await v.save();
  await v.untilFiles(['Keep (2).md', 'Keep.md', 'Notes/outside.png', 'attachments/sub/deep.mp3']);
  assert.match(v.read('Keep.md'), /^---\nid: keep\n/);
});

test('deleting the open note keeps its typed title and the next note its own; auto-purge never at first sight', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a', { body: 'A body' }), 'B.md': note('b', { body: 'B body' }) } });
  const { page } = v;
  await page.click(rowSel('a'));
  await page.fill('#note-title', 'A edited');
  await page.click(rowSel('a'), { button: 'right' });
  await page.click('#ctx-menu .ctx-item:has-text("Delete")');
  await page.click('#confirm-ok');
  assert.deepEqual(await v.eval(() => [trashedNotes.a.title, active, notes.b.title, document.getElementById('note-title').value]),
    ['A edited', 'b', 'B', 'B']);
  await v.save();
  await v.untilFiles(['.trash/A edited.md', 'B.md']);
  await v.eval(() => doDeleteNote('b'));
  assert.equal(await v.eval(() => active), null);
  assert.equal(await v.eval(() => document.getElementById('welcome').classList.contains('hidden')), false);

  const p = await vaultPage(t, { files: {
    '.trash/Old.md': note('old', { images: [{ id: 'i', file: 'attachments/old.png' }], extra: 'trashedAt: ' + iso(Date.now() - 31 * DAY) + '\noriginalFolder: ""\n' }),
    '.trash/Recent.md': note('recent', { extra: 'trashedAt: ' + iso(Date.now() - 29 * DAY) + '\noriginalFolder: ""\n' }),
    '.trash/NoTime.md': note('nt', { extra: 'originalFolder: ""\n' }),
    'attachments/old.png': 'o',
  }, storage: { tv_cfg: '{"trashAutoPurgeDays":30}' } });
  await p.save();
  await p.untilFiles(['.trash/NoTime.md', '.trash/Recent.md']);
  assert.match(p.read('.trash/NoTime.md'), /\ntrashedAt: \d{4}-/);
  await p.reboot();
  assert.deepEqual(await p.eval(() => Object.keys(trashedNotes).sort()), ['nt', 'recent']);
});

test('deleting the open note right after typing into its body: the typing goes to the trash with it and comes back on restore', async (t) => {
  const files = { 'A.md': note('a', { body: 'A body' }), 'B.md': note('b', { body: 'B body' }) };
  const v = await vaultPage(t, { files });
  const { page } = v;
  const editor = () => v.eval(() => [TVE._loadedNoteId, TVE.doc]);
  const typeAtEnd = async (text) => {
    await page.click('#tve-container');
    await page.keyboard.press('Control+End');
    await page.keyboard.type(text);
  };
  await page.click(rowSel('a'));
  await v.until(() => TVE._loadedNoteId === 'a');
  await typeAtEnd(' and typed');
  assert.deepEqual(await editor(), ['a', 'A body and typed']);
  // Deleted at once, before the debounced save wrote anything, from the note view's own button.
  await page.click('#btn-del');
  assert.equal(await confirmText(v), 'Move "A" to trash? You can restore it later from the Trash tab.');
  await page.click('#confirm-ok');
  assert.deepEqual(await v.eval(() => [active, trashedNotes.a.body, notes.b.body, document.getElementById('note-title').value]),
    ['b', 'A body and typed', 'B body', 'B']);
  assert.deepEqual(await editor(), ['b', 'B body']);
  // What is typed next lands in the note now open, never in the trashed one.
  await typeAtEnd('!');
  assert.deepEqual(await v.eval(() => [notes.b.body, trashedNotes.a.body]), ['B body!', 'A body and typed']);
  await v.save();
  await v.untilFiles(['.trash/A.md', 'B.md']);
  assert.ok(v.read('.trash/A.md').endsWith('\n---\nA body and typed'));
  assert.ok(v.read('B.md').endsWith('\n---\nB body!'));

  await page.click('.sb-tab[data-view="trash"]');
  await page.click('.tr-row[data-id="a"] .tr-restore');
  await v.save();
  await v.untilFiles(['A.md', 'B.md']);
  assert.ok(v.read('A.md').endsWith('\n---\nA body and typed'));
  assert.doesNotMatch(v.read('A.md'), /trashedAt|originalFolder/);
  await page.click('.sb-tab[data-view="notes"]');
  await page.click(rowSel('a'));
  await v.until(() => TVE._loadedNoteId === 'a');
  assert.deepEqual(await editor(), ['a', 'A body and typed']);
});

test('multi-select: shift range, bulk star and unstar, bulk delete; the Activity view', async (t) => {
  const files = {};
  for (let i = 1; i <= 8; i++) files['Note ' + i + '.md'] = note('n' + i);
  const v = await vaultPage(t, { files });
  const { page } = v;
  await page.click('#sb-select-toggle');
  assert.equal(await v.eval(() => document.getElementById('sb-bulk-count').textContent), 'Select notes…');
  await page.click(rowSel('n3'));
  await page.click(rowSel('n7'), { modifiers: ['Shift'] });
  assert.deepEqual(await v.eval(() => [...selectedIds].sort()), ['n3', 'n4', 'n5', 'n6', 'n7']);
  assert.equal(await v.eval(() => document.getElementById('sb-bulk-count').textContent), '5 selected');
  await page.click('#sb-bulk-star');
  assert.deepEqual(await v.eval(() => [[...starred].sort(), selectMode]), [['n3', 'n4', 'n5', 'n6', 'n7'], false]);
  assert.equal(await v.eval(() => document.getElementById('sb-bulk-bar').classList.contains('hidden')), true);
  // Mixed selection stars all; an all-starred one unstars all.
  await page.click('#sb-select-toggle');
  await page.click(rowSel('n7'));
  await page.click(rowSel('n8'));
  await page.click('#sb-bulk-star');
  assert.ok(await v.eval(() => starred.has('n8') && starred.has('n7')));
  await page.click('#sb-select-toggle');
  await page.click(rowSel('n7'));
  await page.click(rowSel('n8'));
  await page.click('#sb-bulk-star');
  assert.ok(await v.eval(() => !starred.has('n8') && !starred.has('n7')));
  await page.click('#sb-select-toggle');
  await page.click(rowSel('n1'));
  await page.click(rowSel('n2'));
  await page.click('#sb-bulk-delete');
  assert.equal(await confirmText(v), 'Move 2 notes to trash? You can restore them later from the Trash tab.');
  await page.click('#confirm-ok');
  await v.save();
  assert.ok(v.exists('.trash/Note 1.md') && v.exists('.trash/Note 2.md'));
  assert.deepEqual(JSON.parse(v.read('.tovalmere/meta.json')).starred.sort(), ['n3', 'n4', 'n5', 'n6']);

  await page.click(rowSel('n5'));
  await v.eval(() => logActivity('opened', 'n1', 'Note 1'));
  await v.eval(() => { notes.n5.title = 'Five'; });
  await page.click('.sb-tab[data-view="activity"]');
  const rows = await v.eval(() => [...document.querySelectorAll('#activity-list .act-row')].map((r) => r.querySelector('.act-text').textContent));
  assert.deepEqual(rows, ['You opened Note 1', 'You opened Five']);
  await page.click('#activity-list .act-row.live');
  assert.equal(await v.eval(() => active), 'n5');
  await page.click('#activity-collapse');
  await v.reboot();
  assert.deepEqual(await v.eval(() => [document.getElementById('activity-list').classList.contains('hidden'),
    document.getElementById('activity-collapse').textContent]), [true, '▸']);
  await page.click('.sb-tab[data-view="activity"]');
  await page.click('#activity-clear');
  assert.equal(await v.eval(() => document.getElementById('activity-list').textContent), 'No activity yet');
});

test('every bulk action over five notes draws the explorer once and the note view at most once', async (t) => {
  const files = {};
  for (let i = 1; i <= 7; i++) files['Note ' + i + '.md'] = note('n' + i);
  const v = await vaultPage(t, { files });
  const { page } = v;
  await v.eval(() => {
    window.__draws = { sidebar: 0, main: 0 };
    const sb = drawSidebar, dm = drawMain;
    drawSidebar = function () { window.__draws.sidebar++; return sb.apply(this, arguments); };
    drawMain = function () { window.__draws.main++; return dm.apply(this, arguments); };
  });
  await page.click(rowSel('n3'));
  const selected = ['n1', 'n2', 'n3', 'n4', 'n5'];
  // Each action runs from its button to the end of its confirmation in one task, so only the
  // drawing it causes itself is counted.
  const cases = [
    ['star', 'sb-bulk-star', null, () => [...starred].sort().join()],
    ['unstar', 'sb-bulk-star', null, () => [...starred].sort().join()],
    ['move to a folder', 'sb-bulk-folder', 'Bulk', () => Object.keys(notes).sort().map((id) => notes[id].folder).join()],
    ['move to the top level', 'sb-bulk-folder', '', () => Object.keys(notes).sort().map((id) => notes[id].folder).join()],
    ['cancel', 'sb-bulk-cancel', null, () => String(selectMode)],
    ['delete', 'sb-bulk-delete', undefined, () => Object.keys(trashedNotes).sort().join() + ' open live: ' + !!liveNote(active)],
  ];
  const want = {
    star: 'n1,n2,n3,n4,n5', unstar: '', 'move to a folder': 'Bulk,Bulk,Bulk,Bulk,Bulk,,', 'move to the top level': ',,,,,,',
    cancel: 'false', delete: 'n1,n2,n3,n4,n5 open live: true',
  };
  for (const [name, button, folderText, state] of cases) {
    await page.click('#sb-select-toggle');
    for (const id of selected) await page.click(rowSel(id));
    const got = await v.eval(([button, folderText]) => {
      window.__draws.sidebar = 0;
      window.__draws.main = 0;
      document.getElementById(button).click();
      if (folderText !== null) {
        if (typeof folderText === 'string') document.getElementById('confirm-input').value = folderText;
        document.getElementById('confirm-ok').click();
      }
      return Object.assign({}, window.__draws);
    }, [button, folderText]);
    assert.equal(got.sidebar, 1, name + ': explorer drawn ' + got.sidebar + ' times');
    assert.ok(got.main <= 1, name + ': note view drawn ' + got.main + ' times');
    assert.equal(await v.eval(state), want[name], name);
    assert.equal(await v.eval(() => selectMode), false, name);
  }
  await v.save();
  await v.untilFiles(['.trash/Note 1.md', '.trash/Note 2.md', '.trash/Note 3.md', '.trash/Note 4.md', '.trash/Note 5.md',
    'Note 6.md', 'Note 7.md']);
});

test('settings: stored types, preview then save, a reload, Custom CSS Reset, features', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a') } });
  const { page } = v;
  const stored = () => v.eval(() => JSON.parse(localStorage.getItem('tv_cfg') || '{}'));
  // Eleven panels hidden by a class, one shown; every control carries a label.
  await openSettingsPanel(v, 'general');
  assert.deepEqual(await v.eval(() => [...document.querySelectorAll('.s-panel')].map((p) => p.id + (p.classList.contains('hidden') ? '' : '*'))),
    ['sp-general*', 'sp-editor', 'sp-appearance', 'sp-files', 'sp-hotkeys', 'sp-fileassoc', 'sp-features', 'sp-sync', 'sp-backup',
      'sp-export', 'sp-about']);
  assert.deepEqual(await v.eval(() => SETTING_CONTROLS.filter((c) => !document.querySelector('label[for="' + c[1] + '"]')).map((c) => c[1])), []);
  // About: the figures of the live notes; storage is the size of the note files as written.
  await v.eval(() => { notes.a.body = 'three little words'; });
  await v.save();
  await page.click('#settings-close');
  await openSettingsPanel(v, 'about');
  const size = (fs.statSync(v.file('A.md')).size / 1024).toFixed(1) + ' KB';
  assert.deepEqual(await v.eval(() => ['about-notes', 'about-words', 'about-storage'].map((i) => document.getElementById(i).textContent)),
    ['1', '3', size]);
  await page.click('#settings-close');
  await v.eval(() => { active = null; redraw(); });
  await page.click('#btn-random');
  assert.equal(await v.eval(() => active), 'a');
  await openSettingsPanel(v, 'appearance');
  // Dragging previews without saving; letting go saves.
  await v.eval(() => { const r = document.getElementById('set-hexOpacity'); r.value = '20'; r.dispatchEvent(new Event('input')); });
  assert.equal(await v.eval(() => document.getElementById('hex-dyn').textContent), 'body::before{opacity:0.200}');
  assert.equal(await v.eval(() => document.getElementById('set-hexOpacity-val').textContent), '20%');
  assert.equal((await stored()).hexOpacity, undefined);
  await v.eval(() => document.getElementById('set-hexOpacity').dispatchEvent(new Event('change')));
  assert.equal((await stored()).hexOpacity, 20);
  await v.eval(() => { const r = document.getElementById('set-sidebarWidth'); r.value = '300'; r.dispatchEvent(new Event('change')); });
  assert.equal(await v.eval(() => document.getElementById('sidebar').getBoundingClientRect().width), 300);
  await page.selectOption('#set-theme', 'light');
  assert.equal(await v.eval(() => getComputedStyle(document.body).backgroundColor), 'rgb(251, 245, 230)');
  await page.click('.sn-item[data-panel="general"]');
  await page.selectOption('#set-trashAutoPurgeDays', '7');
  await page.fill('#set-userName', 'Ada');
  await page.press('#set-userName', 'Tab');
  await page.uncheck('#set-confirmDelete');
  await page.click('.sn-item[data-panel="editor"]');
  await page.selectOption('#set-lineHeight', '2.1');
  const s = await stored();
  assert.deepEqual([s.hexOpacity, s.sidebarWidth, s.theme, s.trashAutoPurgeDays, s.userName, s.confirmDelete, s.lineHeight],
    [20, 300, 'light', 7, 'Ada', false, 2.1]);

  await page.click('.sn-item[data-panel="appearance"]');
  await page.fill('#set-customCSS', '#sb-count { color: rgb(1, 2, 3) }');
  assert.equal(await v.eval(() => document.getElementById('custom-css-status').textContent), 'Applying…');
  assert.equal(await v.eval(() => getComputedStyle(document.getElementById('sb-count')).color), 'rgb(1, 2, 3)');
  await v.until(() => document.getElementById('custom-css-status').textContent === 'Saved');
  assert.equal((await stored()).customCSS, '#sb-count { color: rgb(1, 2, 3) }');

  await page.click('.sn-item[data-panel="features"]');
  assert.equal(await v.eval(() => document.getElementById('feat-familyTree').disabled), true);
  assert.equal(await v.eval(() => document.getElementById('feat-familyTree').checked), false);
  await page.uncheck('#feat-graphView');
  assert.equal(await page.isVisible('#btn-graph'), false);
  await page.uncheck('#feat-activityFeed');
  assert.equal(await page.isVisible('.sb-tab[data-view="activity"]'), false);

  await v.reboot();
  assert.equal(await v.eval(() => document.getElementById('hex-dyn').textContent), 'body::before{opacity:0.200}');
  assert.equal(await v.eval(() => document.getElementById('sidebar').getBoundingClientRect().width), 300);
  assert.equal(await page.isVisible('#btn-graph'), false);
  assert.equal(await v.eval(() => getComputedStyle(document.getElementById('sb-count')).color), 'rgb(1, 2, 3)');
  await openSettingsPanel(v, 'appearance');
  assert.equal(await page.inputValue('#set-customCSS'), '#sb-count { color: rgb(1, 2, 3) }');
  await page.click('#custom-css-reset');
  assert.equal(await confirmText(v), 'Clear all custom CSS? This cannot be undone.');
  await page.click('#confirm-ok');
  assert.deepEqual(await v.eval(() => [document.getElementById('set-customCSS').value, document.getElementById('custom-css-style').textContent,
    document.getElementById('custom-css-status').textContent]), ['', '', 'Reset']);
  assert.equal((await stored()).customCSS, '');
  // Reset with nothing to clear asks nothing.
  await page.click('#custom-css-reset');
  assert.equal(await v.eval(() => document.getElementById('confirm-ov').classList.contains('open')), false);
  assert.deepEqual(v.env.errors, []);
});

test('a broken or mistyped stored tv_cfg never stops boot', async (t) => {
  for (const text of ['{not json', '{"fontSize":"huge","features":"x","sidebarWidth":null,"theme":7,"sort":["alpha"],"customCSS":{"a":1}}',
    '"just text"', '{"features":{"graphView":"no","tagBrowser":false},"hexOpacity":1e999}']) {
    const v = await vaultPage(t, { files: { 'A.md': note('a') }, storage: { tv_cfg: text } });
    assert.equal(await v.eval(() => document.getElementById('sb-count').textContent), '1 notes', text);
    assert.deepEqual(await v.eval(() => [cfg.fontSize, cfg.sidebarWidth, cfg.theme, cfg.sort, cfg.customCSS, cfg.hexOpacity]),
      [16, 256, 'dark', 'alpha', '', 9], text);
    assert.equal(await v.page.isVisible('#btn-graph'), true);
    assert.equal(await v.page.isVisible('.sb-tab[data-view="tags"]'), !text.includes('tagBrowser'));
    assert.deepEqual(v.env.errors, [], text);
  }
});

test('backup export and import over live and trashed ids, Markdown downloads, Delete all notes', async (t) => {
  const v = await vaultPage(t, { files: { 'Live.md': note('live', { body: 'old live' }), 'Other.md': note('other'),
    '.trash/Gone.md': note('gone', { extra: 'trashedAt: 2024-03-01T00:00:00.000Z\noriginalFolder: ""\n' }), 'Act 1: Arrival.md': note('act') } });
  const { page } = v;
  await openSettingsPanel(v, 'backup');
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#btn-backup-download')]);
  assert.match(dl.suggestedFilename(), /^tovalmere-backup-\d+\.json$/);
  assert.match(dl.url(), /^blob:/);
  const backup = JSON.parse(fs.readFileSync(await dl.path(), 'utf8'));
  assert.deepEqual(Object.keys(backup), ['notes', 'starred', 'world', 'customTemplates', 'folders', 'exportedAt']);
  assert.deepEqual(Object.keys(backup.notes).sort(), ['act', 'live', 'other']);

  const file = { notes: { live: { title: 'Live', body: 'from backup' }, gone: { title: 'Gone', body: 'back again' },
    fresh: { title: 'Fresh' }, constructor: { title: 'Ctor', type: 'constructor' } }, folders: { F: { collapsed: true } }, world: 'Imported' };
  await page.setInputFiles('#backup-file', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(file)) });
  assert.equal(await confirmText(v), 'Import 4 notes? They will be merged with your current notebook. 2 of them will replace existing notes with the same id.');
  await page.click('#confirm-ok');
  await v.save();
  // A name written elsewhere stays as it is while its note keeps its title.
  await v.untilFiles(['Act 1: Arrival.md', 'Ctor.md', 'Fresh.md', 'Gone.md', 'Live.md', 'Other.md']);
  assert.ok(v.read('Live.md').endsWith('from backup'));
  assert.ok(v.read('Gone.md').endsWith('back again'));
  assert.equal(JSON.parse(v.read('.tovalmere/meta.json')).world, 'Imported');
  assert.equal(await v.eval(() => document.getElementById('world-name').value), 'Imported');
  // A type "constructor" draws as a plain note.
  assert.equal(await v.eval(() => document.querySelector('.nt-row[data-id="constructor"] .hexdot').style.background), 'rgb(160, 136, 106)');

  await page.setInputFiles('#backup-file', { name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{"notes":[1]}') });
  assert.equal(await confirmText(v), 'Could not import: Invalid backup file');
  await page.click('#confirm-ok');

  await page.click('.sn-item[data-panel="export"]');
  const names = [];
  page.on('download', (d) => names.push(d.suggestedFilename()));
  await page.click('#btn-export-md');
  for (let i = 0; i < 100 && names.length < 6; i++) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(names.sort(), ['Act_1__Arrival.md', 'Ctor.md', 'Fresh.md', 'Gone.md', 'Live.md', 'Other.md']);
  await page.click('#btn-export-note');
  assert.equal(await v.untilDialog(), 'No note open.');
  await v.answerDialog(true);

  await page.click('.sn-item[data-panel="files"]');
  await page.click('#btn-delete-all');
  assert.equal(await confirmText(v), 'Delete ALL notes? This cannot be undone.');
  await page.click('#confirm-ok');
  assert.equal(await page.isVisible('#settings-ov'), false);
  await v.save();
  await v.untilFiles([]);
  await v.reboot();
  assert.equal(await v.eval(() => Object.keys(notes).length), 0);
});

test('dialog keys: Enter from anywhere, Enter on Cancel, Escape, over the settings; menus; folder input', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a'), 'B.md': note('b'), 'C.md': note('c') } });
  const { page } = v;
  const open = () => v.eval(() => document.getElementById('confirm-ov').classList.contains('open'));
  await v.eval(() => deleteNote('a'));
  await page.focus('#world-name');
  await page.keyboard.press('Enter');
  assert.equal(await v.eval(() => !!trashedNotes.a), true, 'Enter with the focus elsewhere confirms');
  await v.eval(() => deleteNote('b'));
  await page.focus('#confirm-cancel');
  await page.keyboard.press('Enter');
  assert.deepEqual([await open(), await v.eval(() => !!notes.b)], [false, true], 'Enter on Cancel cancels');
  await v.eval(() => deleteNote('b'));
  await page.keyboard.press('Escape');
  assert.deepEqual([await open(), await v.eval(() => !!notes.b)], [false, true]);
  // Closing resets the dialog.
  assert.deepEqual(await v.eval(() => [document.getElementById('confirm-ok').textContent, document.getElementById('confirm-icon').textContent]),
    ['Delete', '🗑']);

  await openSettingsPanel(v, 'files');
  await page.click('#btn-delete-all');
  await page.keyboard.press('Escape');
  assert.deepEqual([await open(), await page.isVisible('#settings-ov')], [false, true], 'Escape closes the confirm alone');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#settings-ov'), false);

  await page.click(rowSel('c'), { button: 'right' });
  assert.equal(await page.isVisible('#ctx-menu'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#ctx-menu'), false);
  await v.eval(() => { notes.c.folder = 'F'; save(); drawSidebar(); });
  await page.click('.fd-row[data-folder="F"]', { button: 'right' });
  assert.equal(await page.isVisible('#folder-ctx-menu'), true);
  await page.click('#world-name');
  assert.equal(await page.isVisible('#folder-ctx-menu'), false, 'a click outside closes it');

  // Folder rename: Escape abandons, Enter commits to every note of the folder, on disk too.
  await page.dblclick('.fd-row[data-folder="F"]');
  await page.fill('.fd-row .rename-input', 'G');
  await page.keyboard.press('Escape');
  assert.equal(await v.eval(() => notes.c.folder), 'F');
  await page.hover('.fd-row[data-folder="F"]');
  await page.click('.fd-row[data-folder="F"] button[title="Rename folder"]');
  await page.fill('.fd-row .rename-input', ' Renamed ');
  await page.keyboard.press('Enter');
  assert.equal(await v.eval(() => notes.c.folder), 'Renamed');
  await v.save();
  assert.ok(v.exists('Renamed/C.md'));
  await v.eval(() => { notes.c.folder = 'F'; save(); drawSidebar(); });

  // Menus open at the pointer, kept inside the window near its edges.
  const vp = page.viewportSize();
  const place = async (sel, menu) => {
    await page.click(sel, { button: 'right', position: { x: 5, y: 5 } });
    return v.eval((m) => { const s = document.getElementById(m).style; return [parseFloat(s.left), parseFloat(s.top)]; }, menu);
  };
  await v.eval(() => { document.getElementById('sidebar').style.width = '100vw'; });
  const farRight = await v.eval(([w, h]) => { showCtxMenu(w - 3, h - 3, 'c'); const s = document.getElementById('ctx-menu').style;
    return [parseFloat(s.left), parseFloat(s.top)]; }, [vp.width, vp.height]);
  assert.deepEqual(farRight, [vp.width - 180, vp.height - 160]);
  const folderFar = await v.eval(([w, h]) => { showFolderCtxMenu(w - 3, h - 3, 'F'); const s = document.getElementById('folder-ctx-menu').style;
    return [parseFloat(s.left), parseFloat(s.top), document.getElementById('ctx-menu').classList.contains('open')]; }, [vp.width, vp.height]);
  assert.deepEqual(folderFar, [vp.width - 180, vp.height - 130, false], 'opening one menu closes the other');
  await page.keyboard.press('Escape');
  await v.eval(() => { document.getElementById('sidebar').style.width = ''; });
  const at = await place(rowSel('b'), 'ctx-menu');
  const row = await page.locator(rowSel('b')).boundingBox();
  assert.ok(Math.abs(at[0] - row.x - 5) < 1 && Math.abs(at[1] - row.y - 5) < 1, JSON.stringify([at, row]));
  await page.keyboard.press('Escape');

  await page.click('.new-folder-row');
  assert.equal(await confirmText(v), 'New folder name:');
  assert.deepEqual(await v.eval(() => [document.getElementById('confirm-ok').textContent, document.getElementById('confirm-input').placeholder,
    document.getElementById('confirm-icon').textContent]), ['Create', 'Characters, Locations…', '📁']);
  await v.until(() => document.activeElement === document.getElementById('confirm-input'));
  await page.keyboard.type('  Places ');
  await page.keyboard.press('Enter');
  assert.deepEqual(await v.eval(() => folders.Places), { collapsed: false });
  assert.ok(!(await v.rows()).some((r) => r.startsWith('F Places')), 'an empty folder is not listed');
  // Removing a folder leaves its notes unfiled.
  await page.hover('.fd-row[data-folder="F"]');
  await page.click('.fd-row[data-folder="F"] button[title="Remove folder (notes become unfiled)"]');
  assert.equal(await confirmText(v), 'Remove folder "F"? Notes inside will become unfiled.');
  await page.keyboard.press('Enter');
  assert.equal(await v.eval(() => notes.c.folder), '');
});

test('narrow layout and the limits of both column handles', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a') }, viewport: { width: 1200, height: 800 } });
  const { page } = v;
  const width = (id) => v.eval((i) => document.getElementById(i).getBoundingClientRect().width, id);
  const drag = async (id, dx) => {
    const b = await page.locator('#' + id).boundingBox();
    await page.mouse.move(b.x + 2, b.y + 100);
    await page.mouse.down();
    await page.mouse.move(b.x + 2 + dx, b.y + 100, { steps: 4 });
    await page.mouse.up();
  };
  await drag('resizer-left', -1000);
  assert.equal(await width('sidebar'), 140);
  await drag('resizer-left', 3000);
  assert.equal(await width('main'), 300);
  await drag('resizer-right', -3000);
  assert.equal(await width('main'), 300);
  await drag('resizer-right', 3000);
  assert.equal(await width('right'), 140);

  await page.setViewportSize({ width: 600, height: 800 });
  assert.deepEqual(await v.eval(() => [getComputedStyle(document.getElementById('right')).display,
    getComputedStyle(document.getElementById('resizer-left')).display, getComputedStyle(document.getElementById('bottom-bar')).display]),
  ['none', 'none', 'flex']);
  await v.until(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
  await page.click('#nb-notes');
  await v.until(() => document.getElementById('sidebar').getBoundingClientRect().left === 0);
  assert.equal(await width('sidebar'), 480);
  assert.equal(await v.eval(() => document.getElementById('nb-notes').classList.contains('active')), true);
  await page.mouse.click(560, 300);
  await v.until(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
  await page.click('#nb-search');
  await v.until(() => document.activeElement === document.getElementById('search-panel-inp'));
  assert.equal(await page.isVisible('.sb-tab[data-view="search"]'), false);
  await page.click('.sb-tab[data-view="notes"]');
  await page.click(rowSel('a'));
  await v.until(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
  assert.equal(await v.eval(() => active), 'a');
  await page.click('#nb-more');
  assert.equal(await page.isVisible('#settings-ov'), true);
});
