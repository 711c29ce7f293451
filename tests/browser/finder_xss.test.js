// Markup in titles, tags, folders, fields and version records shows as text in the search
// results, the tag browser, the quick switcher, the history and focus mode; none becomes an
// element or a handler.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');
const { noteFile } = require('./finder_vault');

const BAD = '<img src=x onerror=__xss=1>';
const BAD_TAG = 'zz<b>x';   // a tag cannot hold blanks

test('markup from notes is text in every list and preview', async (t) => {
  const v = await vaultPage(t, { files: {
    ['f' + BAD + '/' + BAD + ' zz.md']: noteFile('x', {
      body: 'zz body ' + BAD + '\n#' + 'zzinline',
      tags: [BAD_TAG, 'zz<script>', BAD],
      fields: [{ label: BAD, kind: 'text', value: 'zz ' + BAD }],
      versions: [{ id: 'v1', body: 'zz old ' + BAD, title: BAD, ts: 1, words: 3, label: 'auto' }],
    }),
  } });
  const noElements = () => v.eval(() => ['search-panel-results', 'tag-browser', 'qs-results', 'ver-ov', 'focus-ov']
    .map((id) => document.getElementById(id).querySelectorAll('img, script, b').length).join(',') + ' ' + typeof window.__xss);

  await v.page.click('.sb-tab[data-view="search"]');
  await v.eval(async () => {
    document.getElementById('sp-fields').checked = true;
    document.getElementById('search-panel-inp').value = 'zz';
    await runSearchPanel();
  });
  const text = await v.eval(() => document.getElementById('search-panel-results').textContent);
  for (const s of [BAD + ' zz', 'tag' + BAD_TAG, 'tagzz<script>', BAD + 'zz ' + BAD, '📁 f' + BAD]) assert.ok(text.includes(s), s + ' in ' + text);
  await v.eval(async () => { document.getElementById('sp-regex').checked = true; document.getElementById('search-panel-inp').value = 'z+'; await runSearchPanel(); });
  assert.match(await v.eval(() => document.getElementById('search-panel-results').textContent), /onerror/);
  assert.equal(await noElements(), '0,0,0,0,0 undefined');

  await v.page.click('.sb-tab[data-view="tags"]');
  await v.page.click('.tb-row[data-tag="' + BAD_TAG + '"]');
  const tags = await v.eval(() => document.getElementById('tag-browser').textContent);
  assert.ok(tags.includes('#' + BAD) && tags.includes('#zz<script>') && tags.includes(BAD + ' zz'), tags);

  await v.page.keyboard.press('Control+o');
  await v.page.keyboard.type('zz');
  assert.match(await v.eval(() => document.getElementById('qs-results').textContent), /<img src=x onerror=__xss=1> zz.*f<img/);
  await v.page.keyboard.press('Escape');

  await v.eval(() => openNote('x'));
  await v.page.click('#btn-versions');
  await v.page.click('.ver-item[data-idx="0"]');
  assert.deepEqual(await v.eval(() => [document.getElementById('ver-note-title').textContent, document.getElementById('ver-preview-body').textContent]),
    [BAD + ' zz', 'zz old ' + BAD]);
  await v.page.click('#ver-close');
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  assert.equal(await v.eval(() => document.getElementById('focus-title-area').textContent), BAD + ' zz');
  assert.equal(await noElements(), '0,0,0,0,0 undefined');
  assert.deepEqual(v.env.errors, []);
});
