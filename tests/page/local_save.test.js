'use strict';
// What the page keeps in local storage, when storage will not take a write.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, run } = require('./harness.js');

function fullStorage(ctx) {
  run(ctx, 'var __realSet = localStorage.setItem.bind(localStorage); localStorage.setItem = function () {' +
    ' var e = new Error("quota"); e.name = "QuotaExceededError"; throw e; }');
  return () => run(ctx, 'localStorage.setItem = __realSet');
}

function noticeLines(ctx) {
  const b = ctx.document.getElementById('local-save-notice');
  return b ? b.children.filter((c) => c.className === 'local-save-line').map((c) => c.textContent) : [];
}

test('every store the page keeps tells the user when it was not saved, keeps it and writes it at its next change', async (t) => {
  const cases = [
    { what: 'Settings', key: 'tv_cfg',
      change: (ctx, i) => { ctx.cfg.userName = 'U' + i; ctx.saveCfg(); },
      held: (ctx) => ctx.cfg.userName, stored: (v) => JSON.parse(v).userName },
    { what: 'The activity log', key: 'tv_activity',
      change: (ctx, i) => ctx.logActivity('did ' + i, null),
      held: (ctx) => ctx.readActivity().map((e) => e.action).join(','), stored: (v) => JSON.parse(v).map((e) => e.action).join(',') },
    { what: "The activity list's collapsed state", key: 'tv_act_collapsed',
      change: (ctx) => ctx.toggleActivityCollapse(),
      held: (ctx) => String(run(ctx, '_activityCollapsed()')), stored: (v) => String(v === '1') },
    { what: 'The focus day counter', key: 'tv_streak',
      change: (ctx, i) => { run(ctx, '_unsavedStreak = _unsavedStreak && { last: "day ' + i + '", count: _unsavedStreak.count }'); ctx.countStreakDay(); },
      held: (ctx) => ctx.readStreak().count, stored: (v) => JSON.parse(v).count },
    { what: 'Your notes', key: 'tv4',
      change: (ctx, i) => { ctx.notes['n' + i] = { id: 'n' + i, title: 'N' + i, body: '' }; ctx._saveLegacyBlob(); },
      held: (ctx) => Object.keys(ctx.notes).join(','), stored: (v) => Object.keys(JSON.parse(v).notes).join(',') },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const ctx = loadPage();
      const restore = fullStorage(ctx);
      c.change(ctx, 1);
      assert.equal(ctx.localStorage.getItem(c.key), null);
      assert.deepEqual(noticeLines(ctx), [c.what + ' could not be saved: local storage is full. It is kept in this window and saved again at its next change.']);
      const held = c.held(ctx);
      restore();
      c.change(ctx, 2);
      const stored = ctx.localStorage.getItem(c.key);
      assert.notEqual(stored, null);
      assert.equal(c.stored(stored), c.held(ctx));
      if (c.what === 'The activity log') assert.equal(c.held(ctx), 'did 2,did 1', 'the entry not saved was kept');
      if (c.what === 'Settings') assert.equal(held, 'U1', 'kept while not saved');
      assert.deepEqual(noticeLines(ctx), []);
    });
  }
});

test('one notice for several things not saved; storage missing is told as such', () => {
  const ctx = loadPage();
  run(ctx, 'localStorage.setItem = function () { throw new Error("SecurityError"); }');
  ctx.saveCfg();
  ctx.logActivity('x', null);
  ctx.logActivity('y', null);
  assert.deepEqual(noticeLines(ctx), [
    'Settings could not be saved: local storage is not available. It is kept in this window and saved again at its next change.',
    'The activity log could not be saved: local storage is not available. It is kept in this window and saved again at its next change.']);
  assert.equal(ctx.readActivity().length, 2);
});
