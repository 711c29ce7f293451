// Starts tovalmere-test-host and headless Chromium for the browser tests.
//
//   const { startHost, openPage } = require('./harness');
//   const host = await startHost({ args: ['--test-commands'] });   // node-only tests
//   const env = await openPage({ fixtures: FIXTURES });             // + Chromium on the page
//   ... await env.close();                                          // always: kills both
//
// Each host gets a fresh HOME and XDG folders, so no test sees another's vault or settings.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(ROOT, process.env.TOVALMERE_BUILD || 'build');
const HOST_BINARY = path.join(BUILD, 'tovalmere-test-host');
const FIXTURES = path.join(__dirname, 'fixtures');
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovalmere-browser-'));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  return dirs;
}

// Starts the host; resolves when it has printed its address.
// options: args (extra arguments), env (extra variables), timeoutMs, prefix (a command the
// host runs under, e.g. ['prlimit', '--fsize=4096', '--']).
async function startHost(options = {}) {
  const dirs = freshHome();
  const env = { ...process.env, ...dirs, ...(options.env || {}) };
  const argv = [...(options.prefix || []), HOST_BINARY, ...(options.args || [])];
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  let stdout = '';
  child.stdout.on('data', (d) => { stdout += d; });
  const lines = readline.createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    // Only for a host that hangs: a start costs half a second of CPU in the dynamic loader alone
    // (the host links WebKitGTK), which a loaded machine stretches to many seconds.
    const timer = setTimeout(() => reject(new Error('the test host printed no address in time; stderr: ' + stderr)),
      options.timeoutMs || 120000);
    lines.once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended (code ${code}, signal ${signal}) before printing its address: ${stderr}`));
    });
    child.once('error', (e) => { clearTimeout(timer); reject(e); });
  });

  let stopped = false;
  return {
    address,
    child,
    dirs,
    stderr: () => stderr,
    stdout: () => stdout,
    // The token as the page receives it: inside the bridge script the host serves.
    async token() {
      const script = await (await fetch(new URL('/__tovalmere__/bridge.js', address))).text();
      const m = /const token = '([0-9a-f]{32})'/.exec(script);
      if (!m) throw new Error('no token in the bridge script');
      return m[1];
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      lines.close();
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(dirs.HOME, { recursive: true, force: true });
    },
  };
}

// Starts a host and opens `pagePath` (default "/") in Chromium. options: fixtures (a folder
// served in front of the asset table; default tests/browser/fixtures; false for the asset
// table alone), args and env for the host. Page and console errors are collected in `errors`.
// Each page holds one of Chromium's six connections to the host for its event stream.
async function openPage(options = {}) {
  const { chromium } = require('playwright-core');
  const fixtures = options.fixtures === false ? [] : ['--fixtures', options.fixtures || FIXTURES];
  const host = await startHost({ args: [...fixtures, ...(options.args || [])], env: options.env });
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.goto(new URL(options.pagePath || '/', host.address).href);
    return {
      page, browser, host, address: host.address, errors,
      async close() {
        await browser.close().catch(() => {});
        await host.stop();
      },
    };
  } catch (e) {
    if (browser) await browser.close().catch(() => {});
    await host.stop();
    throw e;
  }
}

// Answers the page's own dialog (`confirm-ov`) as it opens, on every page load: each one is
// recorded in `dialogs` as its kind ("notice", "confirm" or "delete"), ": " and its message, and
// answered with yes unless answer(record) returns false. Call before the page loads.
async function answerPageDialogs(page, dialogs, answer = () => true) {
  await page.exposeFunction('__pageDialogOpened', (record) => {
    dialogs.push(record);
    return answer(record) !== false;
  });
  await page.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => {
      const ov = document.getElementById('confirm-ov');
      if (!ov) return;
      let asked = false;
      new MutationObserver(async () => {
        if (asked || !ov.classList.contains('open')) return;
        asked = true;
        const kind = ov.getAttribute('data-kind') || 'delete';
        const yes = await window.__pageDialogOpened(kind + ': ' + document.getElementById('confirm-msg').textContent);
        asked = false;
        document.getElementById(yes ? 'confirm-ok' : 'confirm-cancel').click();
      }).observe(ov, { attributes: true, attributeFilter: ['class'] });
    });
  });
}

module.exports = { startHost, openPage, answerPageDialogs, FIXTURES, HOST_BINARY, BUILD, CHROMIUM, CHROMIUM_FLAGS };
