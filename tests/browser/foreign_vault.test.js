// A folder of notes other tools wrote, opened in the real page: nothing the user did not edit
// changes on disk, an edited note changes only in the lines the edit and the program's own
// keys need, and titles a file name cannot hold come back as typed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');

const rowSel = (id) => '.nt-row[data-id="' + id + '"]';

// Lines only in `a` and lines only in `b`, by the longest common run of lines.
function lineDiff(a, b) {
  const x = a.split('\n'), y = b.split('\n');
  const m = x.map(() => new Array(y.length + 1).fill(0));
  m.push(new Array(y.length + 1).fill(0));
  for (let i = x.length - 1; i >= 0; i--) for (let j = y.length - 1; j >= 0; j--) {
    m[i][j] = x[i] === y[j] ? m[i + 1][j + 1] + 1 : Math.max(m[i + 1][j], m[i][j + 1]);
  }
  const removed = [], added = [];
  let i = 0, j = 0;
  while (i < x.length && j < y.length) {
    if (x[i] === y[j]) { i++; j++; } else if (m[i + 1][j] >= m[i][j + 1]) removed.push(x[i++]); else added.push(y[j++]);
  }
  return { removed: removed.concat(x.slice(i)), added: added.concat(y.slice(j)) };
}

const FILES = {
  // A hierarchical name with a title of its own, times as milliseconds, a blank line after the block.
  'project.roadmap.md': "---\nid: r0adm4p\ntitle: Roadmap\ndesc: ''\nupdated: 1636510026672\ncreated: 1616983302480\n---\n\n# Roadmap\n\nSee [[daily.journal]].\n",
  'daily.journal.md': "---\nid: j0urn4l\ntitle: Journal\ndesc: ''\nupdated: 1636510026672\ncreated: 1616983302480\n---\n\nFirst line.\n",
  // Names the program would spell otherwise.
  '..md': '---\nid: d0ts\n---\ndots\n',
  '.hidden.md': '---\nid: h1dden\ncreated: 1616983302480\nupdated: 1636510026672\n---\nhidden\n',
  'a..b.md': '---\nid: a0b\n---\nab\n',
  'Sub/.bashrc.md': '---\nid: rc1\ntitle: Shell setup\n---\nrc\n',
};

test('a folder other tools wrote: opened, one note edited, restarted: only that note changed, in the lines needed', async (t) => {
  const v = await vaultPage(t, { files: FILES, meta: null });
  const { page } = v;
  await page.setViewportSize({ width: 1100, height: 750 });
  await v.booted();
  await v.save();
  const unchanged = () => { for (const [p, text] of Object.entries(FILES)) if (p !== 'daily.journal.md') assert.equal(v.read(p), text, p); };
  assert.deepEqual(v.list(), Object.keys(FILES).sort());
  unchanged();
  assert.equal(v.read('daily.journal.md'), FILES['daily.journal.md'], 'opening wrote nothing');
  const titles = () => v.eval(() => Object.values(notes).map((n) => n.id + ' ' + n.title).sort());
  const want = ['a0b a..b', 'd0ts .', 'h1dden .hidden', 'j0urn4l daily.journal', 'r0adm4p project.roadmap', 'rc1 .bashrc'];
  assert.deepEqual(await titles(), want);

  // One edit, typed into the note.
  await page.click(rowSel('j0urn4l'));
  await v.until(() => TVE._loadedNoteId === 'j0urn4l');
  await page.click('#tve-container');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('Edited.');
  await v.save();
  await v.reboot();
  await v.save();

  assert.deepEqual(v.list(), Object.keys(FILES).sort());
  unchanged();
  const after = v.read('daily.journal.md');
  const d = lineDiff(FILES['daily.journal.md'], after);
  assert.deepEqual(d.removed, ['updated: 1636510026672', ''], after);
  assert.equal(d.added.length, 8, after);
  const [type, tags, status, target, updated, data, json, edited] = d.added;
  assert.deepEqual([type, tags, status, target], ['type: note', 'tags: []', 'status: ""', 'wordTarget: 0']);
  assert.match(updated, /^updated: \d{13}$/, 'still milliseconds');
  assert.ok(Number(updated.slice(9)) > 1636510026672);
  assert.equal(data, 'tovalmere: |');
  assert.match(json, /^  \{"tplId":null,/);
  assert.equal(edited, 'Edited.');
  assert.ok(after.includes("\ntitle: Journal\ndesc: ''\nupdated: "), 'the other tool\'s lines where they stood');
  assert.ok(after.includes('\ncreated: 1616983302480\n'), after);
  assert.ok(after.includes('\n---\n\nFirst line.\nEdited.'), after);
  assert.deepEqual(await titles(), want);
});

test('a title a file name cannot hold, typed, and a link to it: as typed after a restart', async (t) => {
  const title = 'Tides: spring/neap? "notes"';
  const files = { 'Moon.md': '---\nid: m00n\n---\nSee [[' + title + ']] and [[Plan]].\n', 'Plan.md': '---\nid: p1an\n---\nplan\n' };
  const v = await vaultPage(t, { files });
  const { page } = v;
  await v.booted();
  await v.eval(() => { const n = mkNote(''); openNote(n.id); });
  await page.click('#note-title');
  await page.keyboard.type(title);
  await page.click('#tve-container');
  await page.keyboard.type('Spring tides.');
  await v.save();
  // A second note of the same name as another: a suffix on disk, the title as typed.
  await v.eval(() => { const n = mkNote('Plan'); });
  await v.save();
  assert.ok(v.exists('Tides_ spring_neap_ _notes_.md'), v.list().join(', '));
  assert.ok(v.exists('Plan (2).md') || v.exists('Plan.md'));
  await v.reboot();
  const shown = await v.eval(() => Object.values(notes).map((n) => n.title).sort());
  assert.deepEqual(shown, ['Moon', 'Plan', 'Plan', title]);
  await v.eval(() => { openNote('m00n'); if (!readMode) toggleReadMode(); });
  const links = await v.eval(() => Array.from(document.querySelectorAll('#note-render .wl'), (w) => [w.dataset.t, w.classList.contains('miss')]));
  assert.deepEqual(links, [[title, false], ['Plan', false]]);
  // Files unchanged by the restart.
  const before = v.read('Tides_ spring_neap_ _notes_.md');
  await v.save();
  assert.equal(v.read('Tides_ spring_neap_ _notes_.md'), before);
  assert.match(before, /^---\nid: [^\n]+\ntitle: "Tides: spring\/neap\? \\"notes\\""\n/);
});
