// The native dialogs of the real window under Xvfb: the import's folder input of the real page
// answered through the view's file-chooser handler, and the vault folder picker. Runs inside
// `dbus-run-session -- xvfb-run` with its own window manager and fresh XDG folders.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, testWindow, program, sleep, waitFor, freshProfile } = require('./window_support');

requireDisplay();

const fixtures = path.join(__dirname, 'fixtures');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-dialogs-'));

function freshEnv(name) {
  const dir = path.join(tmp, name);
  const env = freshProfile(dir);
  delete env.GTK_USE_PORTAL;  // GTK's own dialog: there is no portal here
  return env;
}

const x = (env, cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();

function windowNamed(env, name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^' + name + '$'], { encoding: 'utf8', env });
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : undefined;
}

function keys(env, win, ...k) {
  x(env, 'xdotool', 'windowactivate', '--sync', win);
  x(env, 'xdotool', 'key', '--delay', '80', ...k);
}

function typeText(env, text) {
  x(env, 'xdotool', 'type', '--delay', '20', text);
}

function launch(binary, args, env, name) {
  const err = fs.openSync(path.join(tmp, name + '.err'), 'w');
  const child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', err] });
  const run = { child, exit: null };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => { run.exit = { code, signal }; resolve(run.exit); }));
  return run;
}

async function close(env, run) {
  const win = windowNamed(env, 'Tovalmere Notes');
  if (win) keys(env, win, 'alt+F4');
  await Promise.race([run.exited, sleep(10000)]);
  if (!run.exit) { run.child.kill('SIGKILL'); await run.exited; }
}

let openbox;
before(async () => {
  const env = freshEnv('wm');
  const rc = path.join(tmp, 'rc.xml');
  fs.writeFileSync(rc, `<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>
`);
  openbox = spawn('openbox', ['--config-file', rc], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8', env }).stdout.includes('window id'));
});

after(() => {
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('"Choose Folder" of the real page opens the folder dialog; the chosen folder\'s notes land in the vault', async () => {
  const env = freshEnv('import');
  const vault = path.join(env.HOME, 'Vault');
  fs.mkdirSync(vault, { recursive: true });
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));
  const source = path.join(env.HOME, 'From another tool');
  fs.mkdirSync(path.join(source, 'Places'), { recursive: true });
  fs.writeFileSync(path.join(source, 'First.md'), '---\ntags: [a]\n---\nfirst note');
  fs.writeFileSync(path.join(source, 'Places', 'Harbour.md'), 'a place');

  const run = launch(program, [], env, 'import');
  try {
    const win = await waitFor('the window', () => windowNamed(env, 'Tovalmere Notes'));
    // The page has booted once it has initialised the new vault.
    await waitFor('the page booted', () => fs.existsSync(path.join(vault, '.tovalmere', 'meta.json')), 30000);
    // On a fresh vault "Import ⬡" is the 17th control in the focus order (the notebook name, six
    // sidebar tabs, "+ New note", select, seven type pills); from it, fifteen more reach "Choose
    // Folder" (the footer, the toolbar's More Views, read, status, history, share, star and delete,
    // the tab bar and panel tabs, the overlay's close button). Keys are a user gesture, so the view
    // lets the input open its chooser.
    keys(env, win, ...Array(17).fill('Tab'), 'Return');
    await sleep(300);
    keys(env, win, ...Array(15).fill('Tab'), 'Return');
    const dialog = await waitFor('the import folder dialog', () => windowNamed(env, 'Choose a folder to import'));
    // Out of the recent-files view (which ignores a typed path), then the path; Delete drops the
    // "/" the entry completes, so Return chooses the folder instead of entering it.
    keys(env, dialog, 'alt+Home');
    await sleep(800);
    keys(env, dialog, 'ctrl+l');
    typeText(env, source);
    await sleep(800);
    keys(env, dialog, 'Delete');
    await sleep(300);
    keys(env, dialog, 'Return');
    await waitFor('the imported notes on disk', () =>
      fs.existsSync(path.join(vault, 'First.md')) && fs.existsSync(path.join(vault, 'Places', 'Harbour.md')), 20000);
    assert.match(fs.readFileSync(path.join(vault, 'First.md'), 'utf8'), /first note$/);
  } finally {
    await close(env, run);
  }
});

test('pick_vault_folder shows its titled dialog; Escape answers null', async () => {
  const env = freshEnv('pick');
  const report = path.join(tmp, 'pick.jsonl');
  const run = launch(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', 'pick', '--scenario', 'pick-folder'], env, 'pick');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  try {
    await waitFor('the pick request', () => lines().some((l) => l.kind === 'picking'));
    const dialog = await waitFor('the vault folder dialog', () => windowNamed(env, 'Choose a folder for your Tovalmere Notes vault'));
    keys(env, dialog, 'Escape');
    const picked = await waitFor('the answer', () => lines().find((l) => l.kind === 'picked'));
    assert.deepEqual(picked, { kind: 'picked', value: null });
    assert.equal(windowNamed(env, 'Choose a folder for your Tovalmere Notes vault'), undefined);
  } finally {
    await close(env, run);
  }
});

test('an input that names its types gets a file dialog and the chosen file', async () => {
  const env = freshEnv('file');
  const file = path.join(env.HOME, 'chosen note.txt');
  fs.writeFileSync(file, 'twelve bytes');
  const report = path.join(tmp, 'file.jsonl');
  const run = launch(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', 'file', '--scenario', 'file-input'], env, 'file');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  try {
    await waitFor('the focused input', () => lines().some((l) => l.kind === 'file-input-ready'));
    const win = await waitFor('the window', () => windowNamed(env, 'Tovalmere Notes'));
    keys(env, win, 'space');
    const dialog = await waitFor('the file dialog', () => windowNamed(env, 'Choose a file'));
    assert.equal(windowNamed(env, 'Choose a folder to import'), undefined);
    keys(env, dialog, 'alt+Home');
    await sleep(800);
    keys(env, dialog, 'ctrl+l');
    typeText(env, file);
    await sleep(500);
    keys(env, dialog, 'Return');
    const chosen = await waitFor('the chosen file', () => lines().find((l) => l.kind === 'file-chosen'));
    assert.deepEqual(chosen.files, [['chosen note.txt', '', 12]]);
  } finally {
    await close(env, run);
  }
});

// The dialog an `accept=".md"` input gets lists what `accept` allows and nothing else; the test
// window reports the rows of the GTK dialog's own list, the ones the user sees. Its filter bears
// the name the page gives it, else what the input accepts (GTK would show "Untitled filter").
test('an input accepting .md gets a dialog whose list shows only .md files, with its multiple flag and a named filter', async () => {
  for (const [scenario, title, multiple, filter] of [['md-input', 'Choose a file', false, '.md'],
    ['md-input-multiple', 'Choose files', true, 'Markdown files']]) {
    const env = freshEnv(scenario);
    const folder = path.join(env.HOME, 'Mixed');
    fs.mkdirSync(path.join(folder, 'sub'), { recursive: true });
    for (const name of ['a.md', 'D.MD', 'b.png', 'c.txt', 'e.markdown', 'f.md.txt']) fs.writeFileSync(path.join(folder, name), name);
    const report = path.join(tmp, scenario + '.jsonl');
    const run = launch(testWindow, ['--fixtures', fixtures, '--report', report, '--run-id', scenario, '--scenario', scenario,
      '--watch-dialogs', '1'], env, scenario);
    const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
    const shown = () => lines().filter((l) => l.kind === 'dialog' && l.folder === folder);
    try {
      await waitFor('the focused input', () => lines().some((l) => l.kind === 'file-input-ready'));
      const win = await waitFor('the window', () => windowNamed(env, 'Tovalmere Notes'));
      keys(env, win, 'space');
      const dialog = await waitFor('the file dialog', () => windowNamed(env, title));
      keys(env, dialog, 'alt+Home');
      await sleep(800);
      keys(env, dialog, 'ctrl+l');
      typeText(env, folder + '/');
      await sleep(500);
      keys(env, dialog, 'Return');
      await waitFor('the folder in the dialog', () => shown().length > 0);
      await sleep(1500);  // the list fills in batches
      const last = shown().at(-1);
      assert.equal(last.title, title, scenario);
      assert.equal(last.multiple, multiple, scenario);
      assert.equal(last.filter, filter, scenario);
      assert.deepEqual(last.listed, ['D.MD', 'a.md', 'sub'], scenario);  // extensions match ignoring case
      keys(env, dialog, 'Escape');
    } finally {
      await close(env, run);
    }
  }
});
