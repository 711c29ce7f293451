// Helpers for tests that run devices (test hosts) against the loopback sync service.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { startHost, BUILD } = require('./harness');

const SERVICE_BINARY = path.join(BUILD, 'tovalmere-test-sync-service');

// Starts the service; `url` is its base address.
async function startService() {
  const child = spawn(SERVICE_BINARY, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    lines.once('line', (l) => resolve(l.trim()));
    child.once('exit', (code) => reject(new Error('the sync service ended with ' + code)));
  });
  async function api(method, p, body) {
    const r = await fetch(url + p, {
      method, headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (r.status !== 200) throw new Error(`${method} ${p}: ${r.status} ${await r.text()}`);
    const text = await r.text();
    return text ? JSON.parse(text) : null;
  }
  return {
    url,
    log: () => api('GET', '/_test/log'),
    clearLog: () => api('DELETE', '/_test/log'),
    reset: () => api('POST', '/_test/reset'),
    settings: (patch) => api('POST', '/_test/settings', patch),
    fault: (f) => api('POST', '/_test/faults', f),
    async latestCode(email, purpose) {
      const mails = (await api('GET', '/_test/outbox?to=' + encodeURIComponent(email))).filter((m) => m.purpose === purpose);
      if (!mails.length) throw new Error(`no ${purpose} mail to ${email}`);
      return mails.at(-1).code;
    },
    async stop() {
      lines.close();
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
    },
  };
}

// One device: a test host with the sync commands, its events and its folders.
async function hostDevice(service, computerName, extraEnv = {}) {
  const host = await startHost({
    args: ['--test-commands'],
    env: { TOVALMERE_SYNC_URL: service.url, COMPUTERNAME: computerName, ...extraEnv },
  });
  const token = await host.token();
  const events = [];
  const controller = new AbortController();
  const stream = await fetch(new URL('/events?token=' + token, host.address), { signal: controller.signal });
  (async () => {
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      for await (const chunk of stream.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let at;
        while ((at = buffer.indexOf('\n\n')) >= 0) {
          const frame = buffer.slice(0, at);
          buffer = buffer.slice(at + 2);
          for (const line of frame.split('\n')) {
            if (line.startsWith('data: ')) events.push(JSON.parse(line.slice(6)));
          }
        }
      }
    } catch { /* aborted at the end */ }
  })();
  return {
    host,
    dirs: host.dirs,
    events,
    vault: path.join(host.dirs.HOME, 'Documents', 'Tovalmere Notes'),
    accountFile: path.join(host.dirs.XDG_CONFIG_HOME, 'tovalmere', 'sync_account.json'),
    output: () => ({ stdout: host.stdout(), stderr: host.stderr() }),
    async invoke(name, args) {
      const r = await fetch(new URL('/invoke', host.address), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tovalmere-Token': token },
        body: JSON.stringify({ name, args: JSON.stringify(args) }),
      });
      const reply = await r.json();
      return reply.ok ? { ok: true, value: reply.value } : { ok: false, error: reply.error };
    },
    async stop() {
      controller.abort();
      await host.stop();
    },
  };
}

function bodyOf(entry) {
  const text = Buffer.from(entry.body_b64, 'base64').toString('utf8');
  return text ? JSON.parse(text) : null;
}

function bodyKeys(entry) { return Object.keys(bodyOf(entry) || {}).sort(); }

async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error('timed out waiting: ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The exact text of sync_account.json: two-space indented JSON, keys in the fixed order.
function accountFileText(c) {
  return JSON.stringify({
    server_url: c.server_url, email: c.email, account_id: c.account_id, vault_id: c.vault_id,
    key_version: c.key_version, device_name: c.device_name, synced_vault: c.synced_vault, auto_sync: c.auto_sync,
  }, null, 2);
}

// The vault key, found by the independent oracle (Python) from the registration body and the
// Recovery Key text shown at sign-up.
function openVaultKey(register, recoveryKey) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-oracle-'));
  try {
    const input = { account_id: register.account_id, vault_id: register.vault_id, key_version: register.key_version,
      checks: [{ name: 'register', prefix: '', recovery_key: recoveryKey, body: register }] };
    fs.writeFileSync(path.join(dir, 'in.json'), JSON.stringify(input));
    execFileSync('/usr/bin/python3', [path.join(__dirname, '..', 'crypto', 'interop.py'), 'account',
      path.join(dir, 'in.json'), path.join(dir, 'out.json')]);
    const [found] = JSON.parse(fs.readFileSync(path.join(dir, 'out.json'), 'utf8'));
    assert.equal(found.rk_proof_matches, true);
    return found.vmks[0];
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The 16 secret bytes of a Recovery Key text (base32 groups; the last two bytes are a check).
function recoverySecret(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0, value = 0;
  const out = [];
  for (const c of text.replaceAll('-', '')) {
    value = (value << 5) | alphabet.indexOf(c);
    bits += 5;
    if (bits >= 8) { bits -= 8; out.push((value >> bits) & 0xff); }
  }
  return Buffer.from(out.slice(0, 16));
}

// The texts a key's bytes could show up as: hexadecimal, base64url, padded-free base64.
function secretForms(keys) {
  return keys.flatMap((bytes) => [bytes.toString('hex'), bytes.toString('base64url'), bytes.toString('base64').replace(/=+$/, '')]);
}

module.exports = { startService, hostDevice, bodyOf, bodyKeys, waitFor, accountFileText, openVaultKey, recoverySecret,
  secretForms };
