// Texts from note files, meta.json and local storage that hold markup with handlers show as
// literal text everywhere in the workspace: no element of theirs appears, no handler runs.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage, note } = require('./vault_page');

const TITLE = '<img src=x onerror=alert(1)>';
const FOLDER = '<b onmouseover=alert(2)>F';
const STATUS = '<svg onload=alert(3)>';
const TEMPLATE = '<img src=y onerror=alert(4)>';
const WORLD = '<script>alert(5)</script><img src=z onerror=alert(5)>';
const ACTION = '<img src=w onerror=alert(6)>';
const DETAIL = '<svg onload=alert(7)>';
const WHO = '<b onclick=alert(8)>who</b>';
const TRASHED = '<iframe srcdoc=x onload=alert(9)>';

// Elements or attributes the payloads would have made.
function foreignMarkup() {
  const bad = [];
  for (const el of document.querySelectorAll('body *')) {
    // The page's own pictures: the logo and the relationship tree's canvas.
    const own = el.classList.contains('app-logo') || el.id === 'tree-svg';
    if (['IMG', 'SVG', 'IFRAME', 'B'].includes(el.tagName.toUpperCase()) && !own) bad.push(el.outerHTML);
    // Only the page's own script files: its scripts and the published libraries it serves itself.
    if (el.tagName === 'SCRIPT' && !/^(app|vendor)\/[\w./-]+\.js$/.test(el.getAttribute('src') || '')) bad.push(el.outerHTML);
    for (const a of el.attributes) if (/^on/i.test(a.name)) bad.push(el.tagName + ' ' + a.name);
  }
  return bad;
}

test('markup in file names, folders, status, template names, notebook name and activity entries stays text', async (t) => {
  const meta = JSON.stringify({ starred: [], world: WORLD, folders: {}, familyTrees: {}, version: 2,
    customTemplates: { x: { id: 'x', name: TEMPLATE, type: 'note', fields: [] } } });
  const v = await vaultPage(t, {
    meta,
    files: {
      [TITLE + '.md']: note('t1', { status: STATUS }),
      [FOLDER + '/Inside.md']: note('t2'),
      ['.trash/' + TRASHED + '.md']: note('t3', { extra: 'trashedAt: 2024-03-01T00:00:00.000Z\noriginalFolder: ""\n' }),
    },
    storage: { tv_activity: JSON.stringify([{ action: ACTION, noteId: 'gone', detail: DETAIL, ts: 1, who: WHO },
      { action: ACTION, noteId: 't1', ts: 2, who: WHO }]) },
  });
  const { page } = v;
  const text = (sel) => v.eval((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);

  assert.deepEqual(await text('.nt-row .nt-title'), ['Inside', TITLE]);
  assert.deepEqual(await text('.nt-badge'), [STATUS]);
  assert.deepEqual(await text('.fd-name'), [FOLDER]);
  assert.equal(await page.inputValue('#world-name'), WORLD);

  await page.click('#sb-new');
  assert.ok((await text('.tp-chip')).includes(TEMPLATE));
  await page.click('#sb-new');
  await page.click('.nt-row[data-id="t1"]', { button: 'right' });
  await page.click('#ctx-menu .ctx-item:has-text("Delete")');
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent),
    'Move "' + TITLE + '" to trash? You can restore it later from the Trash tab.');
  await page.keyboard.press('Escape');
  await page.click('.fd-row[data-folder="' + FOLDER.replace(/"/g, '\\"') + '"]', { button: 'right' });
  await page.click('#folder-ctx-menu .ctx-item:has-text("Remove folder")');
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent),
    'Remove folder "' + FOLDER + '"? Notes inside will become unfiled.');
  await page.keyboard.press('Escape');
  await page.dblclick('.fd-row[data-folder="' + FOLDER + '"]');
  assert.equal(await page.inputValue('.fd-row .rename-input'), FOLDER);
  await page.keyboard.press('Escape');
  await page.click('.nt-row[data-id="t1"]');
  assert.equal(await page.inputValue('#note-title'), TITLE);

  await page.click('.sb-tab[data-view="trash"]');
  assert.deepEqual(await text('.tr-title'), [TRASHED]);
  await page.click('.tr-row .tr-delete');
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent),
    'Permanently delete "' + TRASHED + '"? This cannot be undone.');
  await page.keyboard.press('Escape');

  await page.click('.sb-tab[data-view="activity"]');
  const rows = await text('#activity-list .act-text');
  assert.deepEqual(rows.slice(-2), [WHO + ' ' + ACTION + ' ' + DETAIL, WHO + ' ' + ACTION + ' ' + TITLE]);

  await page.click('#btn-settings');
  assert.equal(await page.inputValue('#set-worldName'), WORLD);
  await page.click('.sn-item[data-panel="appearance"]');
  await page.fill('#set-customCSS', '</style><img src=q onerror=alert(10)>');
  await page.click('#settings-close');

  assert.deepEqual(await v.eval(foreignMarkup), []);
  assert.deepEqual(v.dialogs, [], 'no handler ran');
  assert.deepEqual(v.env.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});
