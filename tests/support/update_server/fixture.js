// Test helpers around the loopback update server: minisign keys and signatures made with
// Debian's minisign at test time, a program file to replace, and the server's routes and log.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const SERVER = path.join(__dirname, 'update_server.py');
const PLATFORM = 'linux-' + (process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch);

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A key pair: {dir, pub, key, keyText} with keyText the base64 of the public-key file.
function makeKey() {
  const dir = tempDir('tovalmere-key-');
  const pub = path.join(dir, 'k.pub');
  const key = path.join(dir, 'k.key');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  return { dir, pub, key, keyText: fs.readFileSync(pub).toString('base64') };
}

// The standard-base64 text of the signature file minisign writes for `bytes`.
function sign(keyPair, bytes, trustedComment, { legacy = false } = {}) {
  const file = path.join(keyPair.dir, 'package-' + Math.random().toString(16).slice(2));
  fs.writeFileSync(file, bytes);
  const args = ['-S', '-s', keyPair.key, '-m', file, '-x', file + '.minisig', '-t', trustedComment];
  if (legacy) args.push('-l');
  execFileSync('minisign', args, { stdio: 'ignore' });
  return fs.readFileSync(file + '.minisig').toString('base64');
}

// A self-signed certificate for 127.0.0.1: {cert, key}.
function selfSignedCertificate() {
  const dir = tempDir('tovalmere-cert-');
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  return { cert, key };
}

async function startUpdateServer({ tls } = {}) {
  const args = [SERVER, ...(tls ? ['--tls', tls.cert, tls.key] : [])];
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const base = await new Promise((resolve, reject) => {
    lines.once('line', (l) => resolve(l.trim()));
    child.once('exit', (code) => reject(new Error('update server ended with ' + code)));
  });
  const control = (p, init) => {
    // Controls always go over plain loopback fetch; with TLS the test never needs them.
    return fetch(base + p, init);
  };
  return {
    base,
    async routes(table) {
      await control('/_test/routes', { method: 'PUT', body: JSON.stringify(table) });
      await control('/_test/reset', { method: 'POST' });
    },
    async log() {
      return (await control('/_test/log')).json();
    },
    stop() {
      lines.close();
      child.kill('SIGKILL');
    },
  };
}

// A folder holding only the program file `tovalmere` with `bytes`, mode 0755.
function makeProgram(bytes, folder) {
  const dir = folder || tempDir('tovalmere-program-');
  const file = path.join(dir, 'tovalmere');
  fs.writeFileSync(file, bytes, { mode: 0o755 });
  return { dir, file };
}

function manifestRoute(manifest) {
  return { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(manifest) };
}

module.exports = { PLATFORM, makeKey, sign, selfSignedCertificate, startUpdateServer, makeProgram, manifestRoute, tempDir };
