// The bridge in Chromium: a page served by the test host calls commands and receives events
// through window.__TOVALMERE__.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./harness');

test('the page reaches the core through window.__TOVALMERE__', async (t) => {
  const env = await openPage();
  t.after(() => env.close());
  const { page } = env;

  // Calls one page-side bridge function and reports how its promise settled.
  const settle = (name, args) => page.evaluate(async ([name, args, hasArgs]) => {
    try {
      const core = window.__TOVALMERE__.core;
      const value = await (hasArgs ? core.invoke(name, args) : core.invoke(name));
      return { ok: true, value };
    } catch (e) {
      return { ok: false, type: typeof e, isError: e instanceof Error, text: String(e) };
    }
  }, [name, args, args !== undefined]);

  await t.test('the fixture page calls a command at load and shows its value', async () => {
    await page.waitForFunction(() => document.getElementById('echo').textContent !== '');
    assert.equal(await page.textContent('#bridge'), 'present');
    assert.equal(await page.textContent('#echo'), 'hello from the page');
  });

  await t.test('a command returns its value', async () => {
    const text = 'Zoë & <b>"ünïcode"</b> \u{1F600}\nline two';
    assert.deepEqual(await settle('test_echo', { value: text, extra: [1, 2] }), { ok: true, value: text });
    assert.deepEqual(await settle('test_log', {}), {
      ok: true, value: { entries: [], allOnMainThread: true, maxConcurrent: 0 },
    });
  });

  await t.test('failures reject with the plain text, a string and not an Error', async () => {
    const cases = [
      ['nope', {}, 'Command nope not found'],
      ['Test_Echo', { value: 'x' }, 'Command Test_Echo not found'],
      ['test_echo', {}, 'invalid args `value` for command `test_echo`: command test_echo missing required key value'],
      // no argument object at all counts as {}
      ['test_echo', undefined, 'invalid args `value` for command `test_echo`: command test_echo missing required key value'],
      ['test_echo', { value: 5 }, 'invalid args `value` for command `test_echo`: invalid type: integer `5`, expected a string'],
      ['test_fail', undefined, 'test failure text'],
    ];
    for (const [name, args, text] of cases) {
      assert.deepEqual(await settle(name, args), { ok: false, type: 'string', isError: false, text }, name);
    }
  });

  await t.test('listen delivers core events until unlisten is called', async () => {
    const result = await page.evaluate(async () => {
      const { core, event } = window.__TOVALMERE__;
      const seen = [];
      const unlisten = await event.listen('test-event', (e) => seen.push(e));
      const marks = [];
      let markArrived;
      const nextMark = () => new Promise((resolve) => { markArrived = resolve; });
      await event.listen('test-mark', (e) => { marks.push(e.payload); markArrived(); });

      let mark = nextMark();
      await core.invoke('test_emit', { name: 'test-event', payload: JSON.stringify({ n: 1, text: 'é\n<x>' }) });
      await core.invoke('test_emit', { name: 'test-mark', payload: '1' });
      await mark;
      const beforeUnlisten = seen.slice();

      unlisten();
      mark = nextMark();
      await core.invoke('test_emit', { name: 'test-event', payload: '{"n":2}' });
      await core.invoke('test_emit', { name: 'test-mark', payload: '2' });
      await mark;
      return { unlistenType: typeof unlisten, beforeUnlisten, after: seen.length, marks };
    });
    assert.equal(result.unlistenType, 'function');
    assert.deepEqual(result.beforeUnlisten, [{ event: 'test-event', payload: { n: 1, text: 'é\n<x>' } }]);
    assert.equal(result.after, 1, 'no delivery after unlisten');
    assert.deepEqual(result.marks, [1, 2]);
  });

  await t.test('the fixture page\'s own listener receives its event', async () => {
    await settle('test_emit', { name: 'fixture-event', payload: '{"from":"test"}' });
    await page.waitForFunction(() => document.getElementById('event').textContent !== '');
    assert.equal(await page.textContent('#event'), 'fixture-event {"from":"test"}');
  });

  await t.test('plain commands run one at a time on one thread, in the order the page sent them', async () => {
    const log = await page.evaluate(async () => {
      const { core } = window.__TOVALMERE__;
      const calls = [];
      // Sent without waiting, with bodies of very different sizes, over parallel connections.
      for (let i = 0; i < 60; i++) calls.push(core.invoke('test_log_append', { value: String(i), pad: 'x'.repeat((i * 7919) % 20000) }));
      await Promise.all(calls);
      return core.invoke('test_log');
    });
    assert.deepEqual(log.entries, Array.from({ length: 60 }, (_, i) => String(i)));
    assert.equal(log.allOnMainThread, true);
    assert.equal(log.maxConcurrent, 1);
  });

  await t.test('a reloaded page gets a fresh bridge that works as before', async () => {
    for (let i = 0; i < 3; i++) {
      await page.reload();
      await page.waitForFunction(() => document.getElementById('echo').textContent !== '');
      assert.equal(await page.textContent('#echo'), 'hello from the page');
    }
    const got = await page.evaluate(async () => {
      const { core, event } = window.__TOVALMERE__;
      const arrived = new Promise((resolve) => event.listen('after-reload', (e) => resolve(e.payload)));
      await core.invoke('test_log_append', { value: 'after reload' });
      await core.invoke('test_emit', { name: 'after-reload', payload: '"yes"' });
      return { payload: await arrived, log: (await core.invoke('test_log')).entries.at(-1) };
    });
    assert.deepEqual(got, { payload: 'yes', log: 'after reload' });
  });

  await t.test('the page saw no script errors', () => {
    assert.deepEqual(env.errors, []);
  });
});
