// tovalmere-test-host from node, without a browser: the token guard, the asset service,
// loopback-only listening and the command line.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const os = require('node:os');
const { spawnSync } = require('node:child_process');
const { startHost, FIXTURES, HOST_BINARY } = require('./harness');

// A raw request, so tests can set any header (fetch refuses to set Host).
function request(address, { method = 'GET', path = '/', headers = {}, body } = {}) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname, port: url.port, method, path, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const invokeBody = (name, args) => JSON.stringify({ name, args: JSON.stringify(args) });

test('command and event requests need the per-run token', async (t) => {
  const host = await startHost({ args: ['--fixtures', FIXTURES] });
  t.after(() => host.stop());
  const token = await host.token();
  const post = (headers, name, args) => request(host.address, {
    method: 'POST', path: '/invoke', headers: { 'Content-Type': 'application/json', ...headers }, body: invokeBody(name, args),
  });

  const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const refused = [
    ['no token', {}],
    ['a wrong token', { 'X-Tovalmere-Token': wrong }],
    ['the token in upper case', { 'X-Tovalmere-Token': token.toUpperCase() }],
    ['a longer token', { 'X-Tovalmere-Token': token + '0' }],
  ];
  for (const [what, headers] of refused) {
    const res = await post(headers, 'test_log_append', { value: what });
    assert.equal(res.status, 403, what);
  }
  // The token only counts in the header for commands.
  const inQuery = await request(host.address, { method: 'POST', path: '/invoke?token=' + token, body: invokeBody('test_log_append', { value: 'query' }) });
  assert.equal(inQuery.status, 403);
  // Other methods on the guarded paths are refused too.
  assert.equal((await request(host.address, { path: '/invoke' })).status, 403);

  for (const path of ['/events', '/events?token=', '/events?token=' + wrong, '/events?token=' + token + 'x']) {
    assert.equal((await request(host.address, { path })).status, 403, path);
  }

  const ok = await post({ 'X-Tovalmere-Token': token }, 'test_log', {});
  assert.equal(ok.status, 200);
  assert.deepEqual(JSON.parse(ok.text), { ok: true, value: { entries: [], allOnMainThread: true, maxConcurrent: 0 } },
    'no refused request ran');

  const failed = await post({ 'X-Tovalmere-Token': token }, 'nope', {});
  assert.deepEqual(JSON.parse(failed.text), { ok: false, error: 'Command nope not found' });

  const bad = await request(host.address, { method: 'POST', path: '/invoke', headers: { 'X-Tovalmere-Token': token }, body: '{"args":"{}"}' });
  assert.equal(bad.status, 400);
});

test('assets are served without the token; other host names are refused', async (t) => {
  const host = await startHost({ args: ['--fixtures', FIXTURES] });
  t.after(() => host.stop());

  const index = await request(host.address, { path: '/' });
  assert.equal(index.status, 200);
  assert.match(index.headers['content-type'], /^text\/html/);
  assert.match(index.text, /<head>\s*<script src="\/__tovalmere__\/bridge.js"><\/script>/);
  assert.equal((await request(host.address, { path: '/index.html?x=1#y' })).text, index.text, 'the query is ignored');

  const script = await request(host.address, { path: '/page.js' });
  assert.equal(script.status, 200);
  assert.match(script.headers['content-type'], /^text\/javascript/);
  assert.doesNotMatch(script.text, /__tovalmere__\/bridge/, 'only HTML gets the bridge');

  for (const path of ['/missing.html', '/../harness.js', '/%2e%2e/harness.js', '/fixtures/../harness.js']) {
    assert.equal((await request(host.address, { path })).status, 404, path);
  }
  assert.equal((await request(host.address, { method: 'POST', path: '/index.html' })).status, 404);

  for (const name of ['evil.example', 'evil.example:' + new URL(host.address).port, '127.0.0.1', '127.0.0.1:1']) {
    assert.equal((await request(host.address, { path: '/', headers: { Host: name } })).status, 403, name);
  }
  // The bridge script carries the token: only our own pages may load it.
  for (const [site, status] of [['cross-site', 403], ['same-site', 403], ['none', 403], ['same-origin', 200], [null, 200]]) {
    const headers = site ? { 'Sec-Fetch-Site': site } : {};
    assert.equal((await request(host.address, { path: '/__tovalmere__/bridge.js', headers })).status, status, String(site));
  }
  const asLocalhost = await request(host.address, { path: '/', headers: { Host: 'localhost:' + new URL(host.address).port } });
  assert.equal(asLocalhost.status, 200);
});

test('events arrive as server-sent events', async (t) => {
  const host = await startHost({ args: ['--test-commands'] });
  t.after(() => host.stop());
  const token = await host.token();
  const url = new URL(host.address);

  // Collects the stream's text; `until(pattern)` waits for it to appear.
  let text = '';
  let wake = () => {};
  const req = http.get({ host: url.hostname, port: url.port, path: '/events?token=' + token, agent: false });
  t.after(() => req.destroy());
  const res = await new Promise((resolve, reject) => { req.on('response', resolve); req.on('error', reject); });
  assert.equal(res.statusCode, 200);
  assert.match(res.headers['content-type'], /^text\/event-stream/);
  res.setEncoding('utf8');
  res.on('data', (d) => { text += d; wake(); });
  const until = (pattern) => new Promise((resolve) => {
    const check = () => { const m = pattern.exec(text); if (m) resolve(m); else wake = check; };
    check();
  });

  await until(/: ready\n\n/);
  const emitted = await fetch(new URL('/invoke', host.address), {
    method: 'POST', headers: { 'X-Tovalmere-Token': token },
    body: invokeBody('test_emit', { name: 'vault-files-changed', payload: '["a.md","b/c.md"]' }),
  });
  assert.deepEqual(await emitted.json(), { ok: true, value: null });
  const received = JSON.parse((await until(/data: (.*)\n\n/))[1]);
  assert.deepEqual(received, { event: 'vault-files-changed', payload: ['a.md', 'b/c.md'] });
});

test('the host listens on loopback only', async (t) => {
  const host = await startHost();
  t.after(() => host.stop());
  assert.match(host.address, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  const port = Number(new URL(host.address).port);
  const others = Object.values(os.networkInterfaces()).flat().filter((a) => !a.internal);
  if (others.length === 0) {
    t.skip('this machine has no address besides loopback');
    return;
  }
  for (const a of others) {
    const outcome = await new Promise((resolve) => {
      const s = net.connect({ host: a.address, port, family: a.family === 'IPv6' ? 6 : 4 });
      s.setTimeout(3000, () => { s.destroy(); resolve('timeout'); });
      s.on('connect', () => { s.destroy(); resolve('connected'); });
      s.on('error', (e) => resolve(e.code));
    });
    assert.notEqual(outcome, 'connected', a.address);
  }
});

test('the command line: port, plain host without test commands, bad options', async (t) => {
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const host = await startHost({ args: ['--port', String(port), '--pick-folder', '/tmp', '--save-dir=/tmp', '--launch-file', '/tmp/x.md'] });
  t.after(() => host.stop());
  assert.equal(host.address, `http://127.0.0.1:${port}/`);

  // Without --fixtures or --test-commands only the real table answers.
  const token = await host.token();
  const res = await fetch(new URL('/invoke', host.address), {
    method: 'POST', headers: { 'X-Tovalmere-Token': token }, body: invokeBody('test_echo', { value: 'x' }),
  });
  assert.deepEqual(await res.json(), { ok: false, error: 'Command test_echo not found' });
  // The asset table serves the page folder; its index gets the bridge like any HTML page.
  const index = await request(host.address, { path: '/' });
  if (fs.existsSync(path.join(__dirname, '..', '..', 'page', 'index.html'))) {
    assert.equal(index.status, 200);
    assert.match(index.text, /<script src="\/__tovalmere__\/bridge.js"><\/script>/);
  } else {
    assert.equal(index.status, 404);
  }
  assert.equal((await request(host.address, { path: '/no-such-asset.js' })).status, 404);

  const cases = [
    [['--port', 'x'], '--port needs a number from 0 to 65535, not "x"'],
    [['--frobnicate'], 'unknown option "--frobnicate"'],
    [['--fixtures', '/nonexistent-folder'], '--fixtures: "/nonexistent-folder" is not a folder'],
    [['--port', String(port)], 'cannot listen on 127.0.0.1 port ' + port],
  ];
  for (const [args, message] of cases) {
    // The deadline is for a host that hangs: a loaded machine takes seconds to start one.
    const r = spawnSync(HOST_BINARY, args, { encoding: 'utf8', timeout: 120000 });
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `tovalmere-test-host: ${message}\n`);
  }
});

test('the embedded asset table is served as the program serves it', async (t) => {
  const host = await startHost();
  t.after(() => host.stop());
  const key = 'vendor/katex/fonts/KaTeX_Main-Regular.woff2';
  const res = await fetch(new URL(key + '?v=1', host.address));
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'font/woff2');
  const want = fs.readFileSync(path.join(__dirname, '..', '..', 'node_modules', 'katex', 'dist', 'fonts', 'KaTeX_Main-Regular.woff2'));
  assert.ok(Buffer.from(await res.arrayBuffer()).equals(want), 'the same bytes as the published font');
  assert.equal((await fetch(new URL('vendor/katex/fonts/KaTeX_Main-Regular.woff3', host.address))).status, 404);
});
