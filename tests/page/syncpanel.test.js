'use strict';
// The sync panel's texts for sizes, times and run reports.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, run } = require('./harness.js');

const ctx = loadPage();

test('sizes: GB from 1 GiB, MB with one decimal below 10 MiB and none from there', () => {
  const cases = [
    [0, '0.0 MB'],
    [5242880, '5.0 MB'],
    [10485759, '10.0 MB'],
    [10485760, '10 MB'],
    [52428800, '50 MB'],
    [1073741823, '1024 MB'],
    [1073741824, '1.0 GB'],
    [5368709120, '5.0 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(ctx.syncFormatSize(bytes), text, String(bytes));
});

test('storage bar: rounded per cent, capped at 100, 0 without a cap', () => {
  const cases = [[0, 0, 0], [5, 0, 0], [1, 3, 33], [2, 3, 67], [5, 4, 100], [1, 1000, 0], [5, 1000, 1]];
  for (const [used, cap, pct] of cases) assert.equal(ctx.syncStoragePercent(used, cap), pct, `${used}/${cap}`);
});

test('last sync time: just now, minutes, then the date', () => {
  const now = 1_800_000_000_000;
  const at = (agoSeconds) => now / 1000 - agoSeconds;
  assert.equal(ctx.syncTimeText(at(0), now), 'Just now');
  assert.equal(ctx.syncTimeText(at(44), now), 'Just now');
  assert.equal(ctx.syncTimeText(at(45), now), '1 min ago');
  assert.equal(ctx.syncTimeText(at(150), now), '3 min ago');
  assert.equal(ctx.syncTimeText(at(3599), now), '60 min ago');
  assert.equal(ctx.syncTimeText(at(3600), now), new Date((now / 1000 - 3600) * 1000).toLocaleString());
});

test('report texts', () => {
  const zero = { pulled: 0, pushed: 0, deletedLocal: 0, deletedRemote: 0, conflicts: 0, skipped: 0, errors: [] };
  const cases = [
    [{}, 'everything is up to date'],
    [{ conflicts: 1 }, '1 conflict copy saved next to the original'],
    [{ conflicts: 2 }, '2 conflict copies saved next to the original'],
    [{ pushed: 2, pulled: 3, deletedLocal: 1, deletedRemote: 4, conflicts: 1 },
      '2 uploaded, 3 downloaded, 1 conflict copy saved next to the original, 1 moved to trash, 4 deleted'],
    [{ skipped: 7 }, 'everything is up to date'],
  ];
  for (const [over, text] of cases) assert.equal(ctx.syncReportText({ ...zero, ...over }), text);
  const now = Date.now();
  assert.equal(ctx.syncLastSyncText({ lastSyncAt: null, lastReport: null }, now), 'Not yet');
  assert.equal(ctx.syncLastSyncText({ lastSyncAt: now / 1000, lastReport: { ...zero, pushed: 1 } }, now), 'Just now · 1 uploaded');
  assert.equal(ctx.syncLastSyncText({ lastSyncAt: now / 1000, lastReport: null }, now), 'Just now');
});

test('error text of a failed command', () => {
  assert.equal(ctx.syncErrorText('plain'), 'plain');
  assert.equal(run(ctx, 'syncErrorText(new Error("boom"))'), 'boom');
  assert.equal(ctx.syncErrorText({}), 'Something went wrong.');
  assert.equal(ctx.syncErrorText(null), 'Something went wrong.');
});
