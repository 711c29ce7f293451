// The page-side bridge shim and the test host's transport, in node with a fake window.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const SHIM = fs.readFileSync(path.join(ROOT, 'src/app/bridge_shim.js'), 'utf8');
const TRANSPORT = fs.readFileSync(path.join(ROOT, 'tests/support/test_host_transport.js'), 'utf8');

// Objects made inside the vm have the vm's prototypes; compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

// A fresh fake window with the shim installed over `transport`.
function install(transport, token = 'tok') {
  const logged = [];
  const context = vm.createContext({ console: { error: (...a) => logged.push(a.map(String).join(' ')) } });
  context.window = context;
  const shim = vm.runInContext(SHIM, context);
  shim(transport, token);
  return { window: context, logged, shim };
}

function fakeTransport(reply) {
  const sent = [];
  let dispatch = null;
  let starts = 0;
  return {
    sent,
    dispatch: (...a) => dispatch(...a),
    starts: () => starts,
    send(message) { sent.push(message); return reply(message); },
    start(d) { starts++; dispatch = d; },
  };
}

const rejectsWith = async (promise, text) => {
  let outcome;
  await promise.then((v) => { outcome = { resolved: v }; }, (e) => { outcome = { type: typeof e, e }; });
  assert.deepEqual(outcome, { type: 'string', e: text });
};

test('the shim installs one frozen global and starts the transport once', () => {
  const t = fakeTransport(async () => 'null');
  const { window, shim } = install(t);
  const api = window.__TOVALMERE__;
  assert.equal(typeof api.core.invoke, 'function');
  assert.equal(typeof api.event.listen, 'function');
  assert.ok(Object.isFrozen(api) && Object.isFrozen(api.core) && Object.isFrozen(api.event));
  assert.throws(() => { window.__TOVALMERE__ = null; }, TypeError);
  assert.equal(window.__TOVALMERE__, api, 'the page cannot replace the bridge');
  shim(fakeTransport(async () => 'null'), 'other');
  assert.equal(window.__TOVALMERE__, api, 'a second install changes nothing');
  assert.equal(t.starts(), 1);
});

test('invoke sends the name and the arguments as JSON text, {} by default', async () => {
  const t = fakeTransport(async (m) => JSON.stringify({ echoed: JSON.parse(m.args) }));
  const { window } = install(t, 'the-token');
  const { invoke } = window.__TOVALMERE__.core;
  assert.deepEqual(plain(await invoke('read_text', { relPath: 'a.md' })), { echoed: { relPath: 'a.md' } });
  assert.deepEqual(plain(await invoke('get_vault_path')), { echoed: {} });
  await invoke('x', undefined);
  assert.deepEqual(t.sent.map((m) => [m.token, m.name, m.args]), [
    ['the-token', 'read_text', '{"relPath":"a.md"}'],
    ['the-token', 'get_vault_path', '{}'],
    ['the-token', 'x', '{}'],
  ]);
});

test('invoke rejects with a plain text whatever goes wrong', async () => {
  const cases = [
    ['the core\'s failure text', () => Promise.reject('Command nope not found'), 'Command nope not found'],
    ['an Error from the transport', () => Promise.reject(new Error('socket closed')), 'socket closed'],
    ['a throwing transport', () => { throw new TypeError('no send'); }, 'no send'],
    ['a reply that is not JSON', async () => '{oops', null],
    ['no reply text at all', async () => undefined, null],
  ];
  for (const [what, reply, text] of cases) {
    const { window } = install(fakeTransport(reply));
    const settled = await window.__TOVALMERE__.core.invoke('read_text', {}).then(
      (v) => ({ resolved: v }), (e) => ({ type: typeof e, e }));
    assert.equal(settled.type, 'string', what);
    if (text !== null) assert.equal(settled.e, text, what);
    else assert.match(settled.e, /^Bad reply from the core: /, what);
  }

  const t = fakeTransport(async () => 'null');
  const { window } = install(t);
  const circular = {};
  circular.self = circular;
  const settled = await window.__TOVALMERE__.core.invoke('write_text', circular).catch((e) => e);
  assert.equal(typeof settled, 'string');
  assert.equal(t.sent.length, 0, 'arguments that cannot be sent never reach the core');
});

test('listen resolves to an unlisten function; events reach the handlers of their name', async () => {
  const t = fakeTransport(async () => 'null');
  const { window, logged } = install(t);
  const { listen } = window.__TOVALMERE__.event;
  const seen = [];
  const twice = (e) => seen.push(['twice', e]);
  const unlistenA = await listen('vault-files-changed', twice);
  const unlistenB = await listen('vault-files-changed', twice);
  await listen('vault-files-changed', () => { throw new Error('handler bug'); });
  await listen('sync-status', (e) => seen.push(['status', e]));
  assert.equal(typeof unlistenA, 'function');

  t.dispatch('vault-files-changed', '["a.md"]');
  t.dispatch('sync-status', '');
  t.dispatch('other-event', '1');
  t.dispatch('vault-files-changed', '{bad json');
  unlistenA();
  unlistenA();  // a second call removes nothing more
  t.dispatch('vault-files-changed', '["b.md"]');
  unlistenB();
  t.dispatch('vault-files-changed', '["c.md"]');

  assert.deepEqual(plain(seen), [
    ['twice', { event: 'vault-files-changed', payload: ['a.md'] }],
    ['twice', { event: 'vault-files-changed', payload: ['a.md'] }],
    ['status', { event: 'sync-status', payload: null }],
    ['twice', { event: 'vault-files-changed', payload: ['b.md'] }],
  ]);
  assert.equal(logged.filter((l) => l.includes('Event handler failed')).length, 3, 'a failing handler is logged, the others still run');
  assert.equal(logged.filter((l) => l.includes('Bad event payload')).length, 1);
  await rejectsWith(listen('sync-status', 'not a function'), 'listen needs a handler function');
});

// The transport in a fake browser: fetch and EventSource are recorded.
function loadTransport(token, fetchReply) {
  const calls = [];
  const sources = [];
  class FakeEventSource {
    constructor(url) { this.url = url; sources.push(this); }
  }
  const context = vm.createContext({
    self: { crypto: { randomUUID: () => 'page-1' } },
    console: { error() {} },
    EventSource: FakeEventSource,
    fetch: async (url, init) => { calls.push({ url, init }); return fetchReply(JSON.parse(init.body)); },
  });
  const transport = vm.runInContext(TRANSPORT, context)(token);
  return { transport, calls, sources };
}

const response = (status, body) => ({
  status,
  text: async () => (typeof body === 'string' ? body : JSON.stringify(body)),
  json: async () => body,
});

test('the transport posts with the token and numbers commands in the order sent, once events are open', async () => {
  const { transport, calls, sources } = loadTransport('abc', (b) => response(200, { ok: true, value: { name: b.name } }));
  const dispatched = [];
  transport.start((name, payload) => dispatched.push([name, payload]));
  assert.equal(sources.length, 1);
  assert.equal(sources[0].url, '/events?token=abc');

  const replies = [transport.send({ name: 'one', args: '{}' }), transport.send({ name: 'two', args: '{"a":1}' })];
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(calls.length, 0, 'no command goes out before the event stream is open');
  sources[0].onopen();
  assert.deepEqual(await Promise.all(replies), ['{"name":"one"}', '{"name":"two"}']);
  assert.deepEqual(calls.map((c) => [c.url, c.init.method, c.init.headers['X-Tovalmere-Token'], JSON.parse(c.init.body)]), [
    ['/invoke', 'POST', 'abc', { name: 'one', args: '{}', page: 'page-1', seq: 0 }],
    ['/invoke', 'POST', 'abc', { name: 'two', args: '{"a":1}', page: 'page-1', seq: 1 }],
  ]);

  sources[0].onmessage({ data: '{"event":"sync-status","payload":{"x":[1]}}' });
  sources[0].onmessage({ data: 'not json' });
  assert.deepEqual(dispatched, [['sync-status', '{"x":[1]}']]);
});

test('the transport rejects with text for failures, refusals and an unreachable host', async () => {
  const cases = [
    [() => response(200, { ok: false, error: 'Command nope not found' }), 'Command nope not found'],
    [() => response(403, 'Forbidden'), 'Forbidden'],
    [() => response(500, ''), 'The test host answered 500'],
    [() => { throw new TypeError('Failed to fetch'); }, 'The test host cannot be reached: Failed to fetch'],
  ];
  for (const [reply, text] of cases) {
    const { transport, sources } = loadTransport('abc', reply);
    transport.start(() => {});
    sources[0].onerror();  // a stream that failed does not hold commands back
    await rejectsWith(transport.send({ name: 'x', args: '{}' }), text);
  }
});
