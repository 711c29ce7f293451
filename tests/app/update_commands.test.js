// check_for_update and install_update through the test host against the loopback update
// server: one table of cases with their exact texts. After every failure the program file is
// byte-identical, nothing else is in its folder and no restart was asked for.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const net = require('node:net');
const { startHost } = require('../browser/harness');
const u = require('../support/update_server/fixture');

const OLD = Buffer.from('#!/bin/sh\necho old program\n');
const NEW = Buffer.from('#!/bin/sh\necho new program 0.2.0\n' + 'x'.repeat(4000) + '\n');
const MANIFEST = '/updates/latest.json';
const PACKAGE = '/dl/tovalmere-0.2.0';

let key, otherKey, server;

test.before(async () => {
  key = u.makeKey();
  otherKey = u.makeKey();
  server = await u.startUpdateServer();
});
test.after(() => server && server.stop());

function goodSignature(bytes = NEW, comment = `tovalmere 0.2.0 ${u.PLATFORM}`, opts = {}) {
  return u.sign(opts.key || key, bytes, comment, opts);
}

function manifest({ version = '0.2.0', notes, size = NEW.length, signature, url } = {}) {
  const m = { version, packages: { [u.PLATFORM]: { url: url || server.base + PACKAGE, size, signature: signature || goodSignature() } } };
  if (notes !== undefined) m.notes = notes;
  return m;
}

function pkgRoute(bytes = NEW, extra = {}) {
  return { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, bodyBase64: bytes.toString('base64'), ...extra };
}

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

// Runs one command on a fresh host; the value is {ok, raw, value|error, restarted}.
async function run(command, { endpoint, keyText = key.keyText, program, stallMs = 3000, prefix } = {}) {
  const args = ['--test-commands', '--update-target', program.file, '--stall-timeout-ms', String(stallMs),
    '--update-endpoint', endpoint || server.base + MANIFEST];
  if (keyText !== null) args.push('--update-key', keyText);
  const host = await startHost({ args, prefix });
  let out = '';
  host.child.stdout.on('data', (d) => { out += d; });
  try {
    const token = await host.token();
    const res = await fetch(new URL('/invoke', host.address), {
      method: 'POST',
      headers: { 'X-Tovalmere-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: command, args: '{}' }),
    });
    const raw = await res.text();
    const reply = JSON.parse(raw);
    await new Promise((r) => setImmediate(r));
    return { ...reply, raw: reply.ok ? raw.slice('{"ok":true,"value":'.length, -1) : null, restarted: out.includes('restart requested') };
  } finally {
    await host.stop();
  }
}

function assertUntouched(program, reply) {
  assert.deepEqual(fs.readFileSync(program.file), OLD, 'program file changed');
  assert.deepEqual(fs.readdirSync(program.dir), ['tovalmere'], 'something left beside the program');
  assert.equal(reply.restarted, false, 'a restart was asked for');
}

const M = (m) => ({ [MANIFEST]: u.manifestRoute(m) });
const S = 'Download request failed with status: ';

// Each case: routes (a function, run once the server exists), the command, the expected
// reply ({value} or {error}), and the requests the server must have seen.
const cases = [
  { name: 'same version: no update', routes: () => M(manifest({ version: '0.1.0' })), command: 'check_for_update', value: null, log: [MANIFEST] },
  { name: 'same version: install has nothing', routes: () => M(manifest({ version: '0.1.0' })), command: 'install_update', error: 'No update available', log: [MANIFEST] },
  { name: 'older version', routes: () => M(manifest({ version: '0.0.9' })), command: 'check_for_update', value: null, log: [MANIFEST] },
  { name: 'older version: install', routes: () => M(manifest({ version: '0.0.9' })), command: 'install_update', error: 'No update available', log: [MANIFEST] },
  { name: 'newer without notes', routes: () => M(manifest()), command: 'check_for_update', raw: '{"version":"0.2.0","currentVersion":"0.1.0","notes":null}', log: [MANIFEST] },
  { name: 'newer with null notes', routes: () => M(manifest({ notes: null })), command: 'check_for_update', raw: '{"version":"0.2.0","currentVersion":"0.1.0","notes":null}', log: [MANIFEST] },
  { name: 'newer with notes', routes: () => M(manifest({ notes: 'Faster <b>graph</b>' })), command: 'check_for_update', raw: '{"version":"0.2.0","currentVersion":"0.1.0","notes":"Faster <b>graph</b>"}', log: [MANIFEST] },
  { name: 'install: replaced and restarted', routes: () => ({ ...M(manifest()), [PACKAGE]: pkgRoute() }), command: 'install_update', value: null, installed: true, log: [MANIFEST, PACKAGE] },
  { name: 'install: legacy signature form', routes: () => ({ ...M(manifest({ signature: goodSignature(NEW, undefined, { legacy: true }) })), [PACKAGE]: pkgRoute() }), command: 'install_update', value: null, installed: true, log: [MANIFEST, PACKAGE] },
  { name: 'tampered package', routes: () => { const bad = Buffer.from(NEW); bad[20] ^= 1; return { ...M(manifest()), [PACKAGE]: pkgRoute(bad) }; }, command: 'install_update', error: "The update's signature is not valid; nothing was installed.", log: [MANIFEST, PACKAGE] },
  { name: 'signed with another key', routes: () => ({ ...M(manifest({ signature: goodSignature(NEW, undefined, { key: otherKey }) })), [PACKAGE]: pkgRoute() }), command: 'install_update', error: "The update's signature is not valid; nothing was installed.", log: [MANIFEST, PACKAGE] },
  { name: 'trusted comment of another version', routes: () => ({ ...M(manifest({ signature: goodSignature(NEW, `tovalmere 0.1.5 ${u.PLATFORM}`) })), [PACKAGE]: pkgRoute() }), command: 'install_update', error: "The update's signature is not valid; nothing was installed.", log: [MANIFEST, PACKAGE] },
  { name: 'trusted comment of another platform', routes: () => ({ ...M(manifest({ signature: goodSignature(NEW, 'tovalmere 0.2.0 windows-x86_64') })), [PACKAGE]: pkgRoute() }), command: 'install_update', error: "The update's signature is not valid; nothing was installed.", log: [MANIFEST, PACKAGE] },
  { name: 'signature not base64', routes: () => ({ ...M(manifest({ signature: 'not a signature' })), [PACKAGE]: pkgRoute() }), command: 'install_update', error: "The update's signature is not valid; nothing was installed.", log: [MANIFEST, PACKAGE] },
  { name: 'too large by size: no package request', routes: () => ({ ...M(manifest({ size: 300 * 1024 * 1024 })), [PACKAGE]: pkgRoute() }), command: 'install_update', error: 'The update is larger than 256 MiB; nothing was installed.', log: [MANIFEST] },
  { name: 'too large by declared length', routes: () => ({ ...M(manifest()), [PACKAGE]: pkgRoute(NEW, { mode: 'declare', length: 300 * 1024 * 1024 }) }), command: 'install_update', error: 'The update is larger than 256 MiB; nothing was installed.', log: [MANIFEST, PACKAGE] },
  { name: 'endless body', routes: () => ({ ...M(manifest()), [PACKAGE]: pkgRoute(NEW, { mode: 'endless' }) }), command: 'install_update', error: 'The update is larger than 256 MiB; nothing was installed.', log: [MANIFEST, PACKAGE] },
  { name: 'cut short', routes: () => ({ ...M(manifest()), [PACKAGE]: pkgRoute(NEW, { mode: 'cut' }) }), command: 'install_update', error: 'The update download did not match its announced size; nothing was installed.', log: [MANIFEST, PACKAGE] },
  { name: 'longer than announced', routes: () => ({ ...M(manifest({ size: NEW.length - 1 })), [PACKAGE]: pkgRoute() }), command: 'install_update', error: 'The update download did not match its announced size; nothing was installed.', log: [MANIFEST, PACKAGE] },
  { name: 'manifest stalls before its headers', routes: () => ({ [MANIFEST]: { mode: 'stall-headers' } }), command: 'check_for_update', stallMs: 500, error: 'The update server stopped responding.', log: [MANIFEST] },
  { name: 'package stalls in its body', routes: () => ({ ...M(manifest()), [PACKAGE]: pkgRoute(NEW, { mode: 'stall-body' }) }), command: 'install_update', stallMs: 500, error: 'The update server stopped responding.', log: [MANIFEST, PACKAGE] },
  { name: 'not JSON', routes: () => ({ [MANIFEST]: { body: '<html>maintenance</html>' } }), command: 'check_for_update', error: 'The update server sent an unreadable update description.', log: [MANIFEST] },
  { name: 'version of the wrong type', routes: () => M({ ...manifest(), version: 2 }), command: 'check_for_update', error: 'The update server sent an unreadable update description.', log: [MANIFEST] },
  { name: 'size of the wrong type', routes: () => { const m = manifest(); m.packages[u.PLATFORM].size = String(NEW.length); return M(m); }, command: 'check_for_update', error: 'The update server sent an unreadable update description.', log: [MANIFEST] },
  { name: 'manifest over 64 KiB', routes: () => M({ ...manifest(), notes: 'n'.repeat(70 * 1024) }), command: 'check_for_update', error: 'The update server sent an unreadable update description.', log: [MANIFEST] },
  { name: 'no package for this system', routes: () => M({ version: '0.2.0', packages: { 'plan9-mips': { url: server.base + PACKAGE, size: 1, signature: 'x' } } }), command: 'check_for_update', error: 'This update has no package for this system.', log: [MANIFEST] },
  { name: '404 manifest', routes: () => ({}), command: 'check_for_update', error: 'The update server answered with status: 404 Not Found', log: [MANIFEST] },
  { name: '404 package', routes: () => M(manifest()), command: 'install_update', error: S + '404 Not Found', log: [MANIFEST, PACKAGE] },
  { name: 'redirects followed', routes: () => ({ [MANIFEST]: { status: 302, headers: { Location: '/m2.json' } }, '/m2.json': u.manifestRoute(manifest({ url: server.base + '/r1' })), '/r1': { status: 301, headers: { Location: server.base + PACKAGE } }, [PACKAGE]: pkgRoute() }), command: 'install_update', value: null, installed: true, log: [MANIFEST, '/m2.json', '/r1', PACKAGE] },
  { name: 'redirect to plain http refused before connecting', routes: () => ({ [MANIFEST]: { status: 302, headers: { Location: 'http://updates.example.invalid/latest.json' } } }), command: 'check_for_update', error: 'The update server gave an address that is not HTTPS.', log: [MANIFEST] },
  { name: 'package address plain http', routes: () => M(manifest({ url: 'http://downloads.example.invalid/p' })), command: 'install_update', error: 'The update server gave an address that is not HTTPS.', log: [MANIFEST] },
  { name: 'redirect loop', routes: () => ({ [MANIFEST]: { status: 307, headers: { Location: MANIFEST } } }), command: 'check_for_update', error: 'The update server redirected too many times.', log: Array(6).fill(MANIFEST) },
  { name: 'not set up: nothing asked', routes: () => M(manifest()), command: 'install_update', keyText: null, error: 'Updates are not set up in this build.', log: [] },
  { name: 'not set up: check', routes: () => M(manifest()), command: 'check_for_update', keyText: null, error: 'Updates are not set up in this build.', log: [] },
  { name: 'a failing write', routes: () => ({ ...M(manifest()), [PACKAGE]: pkgRoute() }), command: 'install_update', prefix: ['prlimit', '--fsize=1024', '--'], error: 'Tovalmere Notes cannot replace its program file: File too large', log: [MANIFEST, PACKAGE] },
];

for (const c of cases) {
  test(`update: ${c.name}`, async () => {
    const program = u.makeProgram(OLD);
    try {
      await server.routes(c.routes());
      const reply = await run(c.command, { program, stallMs: c.stallMs, keyText: c.keyText === undefined ? key.keyText : c.keyText, prefix: c.prefix });
      if (c.error !== undefined) {
        assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: false, error: c.error });
      } else {
        assert.equal(reply.ok, true, reply.error);
        if (c.raw !== undefined) assert.equal(reply.raw, c.raw);
        else assert.deepEqual(reply.value, c.value);
      }
      if (c.installed) {
        assert.deepEqual(fs.readFileSync(program.file), NEW);
        assert.equal(fs.statSync(program.file).mode & 0o777, 0o755);
        assert.deepEqual(fs.readdirSync(program.dir), ['tovalmere']);
        assert.equal(reply.restarted, true);
      } else {
        assertUntouched(program, reply);
      }
      assert.deepEqual(await server.log(), c.log.map((p) => 'GET ' + p));
    } finally {
      fs.rmSync(program.dir, { recursive: true, force: true });
    }
  });
}

test('update: no network (a closed loopback port)', async () => {
  const program = u.makeProgram(OLD);
  const port = await freePort();
  for (const command of ['check_for_update', 'install_update']) {
    const reply = await run(command, { program, endpoint: `http://127.0.0.1:${port}${MANIFEST}` });
    assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: false, error: 'Could not reach the update server.' });
    assertUntouched(program, reply);
  }
});

test('update: a self-signed HTTPS server is not reached', async () => {
  const tlsServer = await u.startUpdateServer({ tls: u.selfSignedCertificate() });
  const program = u.makeProgram(OLD);
  try {
    const reply = await run('install_update', { program, endpoint: tlsServer.base + MANIFEST });
    assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: false, error: 'Could not reach the update server.' });
    assertUntouched(program, reply);
  } finally {
    tlsServer.stop();
  }
});

// A folder of our own under /usr/ (never a system file): the package manager's ground.
test('update: a program under /usr/ is left to the package manager', async (t) => {
  let dir;
  try {
    dir = fs.mkdtempSync('/usr/lib/tovalmere-update-test-');
  } catch {
    return t.skip('cannot make a folder under /usr/lib here');
  }
  try {
    const program = u.makeProgram(OLD, dir);
    await server.routes({ ...M(manifest()), [PACKAGE]: pkgRoute() });
    const reply = await run('install_update', { program });
    assert.deepEqual({ ok: reply.ok, error: reply.error },
      { ok: false, error: "Tovalmere Notes was installed by the system's package manager; update it there." });
    assertUntouched(program, reply);
    // Refused before the download.
    assert.deepEqual(await server.log(), ['GET ' + MANIFEST]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('update: a plain command answers while a check stalls', async () => {
  const program = u.makeProgram(OLD);
  await server.routes({ [MANIFEST]: { mode: 'stall-headers' } });
  const host = await startHost({ args: ['--update-endpoint', server.base + MANIFEST, '--update-key', key.keyText,
    '--update-target', program.file, '--stall-timeout-ms', '1500'] });
  try {
    const token = await host.token();
    const call = (name) => fetch(new URL('/invoke', host.address), {
      method: 'POST', headers: { 'X-Tovalmere-Token': token }, body: JSON.stringify({ name, args: '{}' }),
    }).then((r) => r.json());
    const order = [];
    const check = call('check_for_update').then((r) => { order.push('check'); return r; });
    // Sent once the stalled request has reached the server.
    while (!(await server.log()).length) await new Promise((r) => setTimeout(r, 20));
    const plain = await call('get_global_hotkey');
    order.push('plain');
    assert.deepEqual(plain, { ok: true, value: null });
    const checked = await check;
    assert.deepEqual(order, ['plain', 'check']);
    assert.equal(checked.error, 'The update server stopped responding.');
  } finally {
    await host.stop();
    fs.rmSync(program.dir, { recursive: true, force: true });
  }
});
