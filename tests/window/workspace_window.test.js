// The program's own window over a vault holding one note: the workspace is painted in its
// palette and the explorer shows the note's title (read back by text recognition).
// Runs inside `dbus-run-session -- xvfb-run`, with its own window manager and XDG folders.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, build, program, sleep, freshProfile, waitFor } = require('./window_support');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-workspace-window-'));
const TITLE = 'Quixotic Lanterns';

const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();

function pixel(shot, px, py) {
  const m = /(\d+),(\d+),(\d+)/.exec(x('convert', shot, '-format', `%[fx:int(255*p{${px},${py}}.r+0.5)],%[fx:int(255*p{${px},${py}}.g+0.5)],%[fx:int(255*p{${px},${py}}.b+0.5)]`, 'info:'));
  return m.slice(1).map(Number);
}
const near = (rgb, hex, tol = 14) => [0, 1, 2].every((i) => Math.abs(rgb[i] - parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16)) <= tol);

async function recognise(file) {
  const { createWorker } = require(path.join(root, 'node_modules', 'tesseract.js'));
  const worker = await createWorker('eng', 1, {
    langPath: path.join(root, 'node_modules', '@tesseract.js-data', 'eng', '4.0.0'), cacheMethod: 'none', gzip: true,
  });
  try { return (await worker.recognize(file)).data.text; } finally { await worker.terminate(); }
}

let openbox, child;
after(() => {
  if (child && child.exitCode === null) child.kill('SIGKILL');
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the window shows the workspace in its palette with the note in the explorer', async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8', env })
    .stdout.includes('window id'));
  const vault = path.join(tmp, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'),
    '{"starred":[],"world":"My Notebook","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  fs.writeFileSync(path.join(vault, TITLE + '.md'), '---\nid: q1\ntype: note\n---\nA note with a title to look for.\n');
  fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere'), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'tovalmere', 'vaults.json'), JSON.stringify({ active: vault, recent: [] }));

  child = spawn(program, [], { env, stdio: 'ignore' });
  const win = await waitFor('the window', () => {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Tovalmere Notes$'],
      { encoding: 'utf8', env });
    return r.status === 0 && r.stdout.split('\n').filter(Boolean)[0];
  });
  const shot = path.join(build, 'window-workspace-screenshot.png');
  const geo = () => {
    const info = x('xwininfo', '-id', win);
    return { w: Number(/Width:\s+(\d+)/.exec(info)[1]), h: Number(/Height:\s+(\d+)/.exec(info)[1]) };
  };
  // Painted: the sidebar's panel colour low in the explorer, the page background in the main column.
  await waitFor('the workspace painted', () => {
    x('import', '-window', win, shot);
    const { w, h } = geo();
    return near(pixel(shot, 128, Math.floor(h * 0.6)), '#211A0B') && near(pixel(shot, Math.floor(w * 0.55), Math.floor(h * 0.6)), '#1A1308', 20);
  }, 30000);
  // The explorer, enlarged for the recogniser, until the vault's note is listed.
  const crop = path.join(tmp, 'sidebar.png');
  let text = '';
  await waitFor('the title in the explorer', async () => {
    x('import', '-window', win, shot);
    x('convert', shot, '-crop', '256x400+0+0', '-resize', '200%', '-negate', crop);
    text = await recognise(crop);
    return text.replace(/\s+/g, ' ').includes(TITLE);
  }, 60000).catch(() => assert.fail('recognised: ' + JSON.stringify(text)));
  const distinct = Number(x('convert', shot, '-format', '%k', 'info:'));
  assert.ok(distinct > 50, 'not a blank picture: ' + distinct + ' colours');
  const { w, h } = geo();
  assert.ok(near(pixel(shot, 128, Math.floor(h * 0.6)), '#211A0B'), 'sidebar colour');
  assert.ok(near(pixel(shot, Math.floor(w * 0.55), Math.floor(h * 0.6)), '#1A1308', 20), 'main column colour');
  child.kill('SIGTERM');
});
