// Audio clips kept in the vault play in the real window (WebKitGTK through GStreamer): an m4a and
// an ADTS aac clip, generated with GStreamer itself, each start after a real click. The same page
// with the `media-src` directive taken out of its content-security policy refuses both clips
// (the page loads them as data: URLs, which `default-src 'self'` does not allow) and nothing
// plays. Screenshots in $TOVALMERE_SHOTS when set. Runs inside `dbus-run-session -- xvfb-run`.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { requireDisplay, root, sleep, freshProfile, waitFor, openProbedWindow } = require('./window_support');
const { note } = require('../browser/vault_page');

requireDisplay();

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-audio-window-'));
const TITLE = 'Tovalmere Notes';
const env = freshProfile(tmp);
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env }).trim();
const xTry = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', env });
const shots = process.env.TOVALMERE_SHOTS || '';

const CLIPS = [
  { id: 'clipm4a', name: 'tone.m4a', mime: 'audio/mp4' },
  { id: 'clipaac', name: 'tone.aac', mime: 'audio/aac' },
];

// After the boot: opens the note, keeps every policy refusal, and on F9 reports each clip's
// element (state, position, error) with its play button's centre in window coordinates.
const PROBE = `'use strict';
(function () {
  var refused = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    refused.push({ directive: e.effectiveDirective, blocked: String(e.blockedURI).slice(0, 5) });
  });
  var report = function (o) { return window.__TOVALMERE__.core.invoke('test_report', { line: JSON.stringify(o) }); };
  var state = function (kind) {
    var clips = (notes.clips.audios || []).map(function (r) {
      var a = _audios[r.id], card = document.querySelector('#aud-panel .aud-card[data-aud="' + r.id + '"]');
      var b = card && card.querySelector('.aud-play'), box = b && b.getBoundingClientRect();
      return {
        id: r.id, data: typeof r.dataUrl === 'string' ? r.dataUrl.slice(0, r.dataUrl.indexOf(',') + 1) : null,
        readyState: a ? a.readyState : -1, error: a && a.error ? a.error.code : 0,
        paused: a ? a.paused : true, t: a ? a.currentTime : 0, duration: a && isFinite(a.duration) ? a.duration : null,
        dur: card ? card.querySelector('.aud-dur').textContent : null, button: b ? b.textContent : null,
        at: box ? { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) } : null,
      };
    });
    return report({ kind: kind, clips: clips, refused: refused.slice() });
  };
  var n = 0;
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F9') { e.preventDefault(); state('state' + (++n)); }
  });
  window._booted.then(function () {
    openNote('clips');
    report({ kind: 'ready' });
  });
})();
`;

let openbox;
before(async () => {
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor('the window manager', () => xTry('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout.includes('window id'));
});

after(() => {
  if (openbox) openbox.kill();
  if (!process.exitCode) fs.rmSync(tmp, { recursive: true, force: true });
});

// A vault holding one note with both clips as attachment files, and a window on it.
async function openWindow(name, editPage) {
  const dir = path.join(tmp, name);
  const vault = path.join(dir, 'vault');
  fs.mkdirSync(path.join(vault, '.tovalmere'), { recursive: true });
  fs.mkdirSync(path.join(vault, 'attachments'));
  fs.writeFileSync(path.join(vault, '.tovalmere', 'meta.json'), '{"starred":[],"world":"W","customTemplates":{},"folders":{},"familyTrees":{},"version":2}');
  const audios = CLIPS.map((c) => {
    const file = 'attachments/' + c.id + path.extname(c.name);
    execFileSync('python3', [path.join(root, 'tests', 'support', 'audio_gen.py'), path.join(vault, file), '3']);
    return { id: c.id, name: c.name, file, label: '' };
  });
  fs.writeFileSync(path.join(vault, 'Clips.md'), note('clips', { body: 'Two clips.', audios }));
  const before = fs.readFileSync(path.join(vault, 'Clips.md'));
  const report = path.join(dir, 'report.jsonl');
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  const { run, win } = await openProbedWindow({ env, tmp: dir, vault, title: TITLE, probe: PROBE, runId: name, report, lines, editPage });
  let asked = 0;
  const w = {
    vault, before,
    // The clips' state, asked by F9 until `ok` holds (or once when no `ok` is given).
    state: async (what, ok) => waitFor(what, async () => {
      const kind = 'state' + (++asked);
      x('xdotool', 'windowactivate', '--sync', win);
      x('xdotool', 'key', '--clearmodifiers', 'F9');
      const s = await waitFor('the report ' + kind, () => lines().find((l) => l.kind === kind), 60000);
      return !ok || ok(s) ? s : null;
    }, 120000, 500),
    click: (p) => {
      x('xdotool', 'windowactivate', '--sync', win);
      x('xdotool', 'mousemove', '--window', win, String(p.x), String(p.y));
      x('xdotool', 'click', '1');
    },
    close: async () => {
      if (run.exitCode !== null) return;
      const gone = new Promise((r) => run.once('exit', r));
      run.kill();
      await Promise.race([gone, sleep(5000)]);
    },
  };
  return w;
}

function shot(name) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  x('import', '-window', 'root', path.join(shots, name + '.png'));
}

const clip = (s, id) => s.clips.find((c) => c.id === id);

test('m4a and aac clips from the vault load as their types and play after a real click', { timeout: 600000 }, async () => {
  const w = await openWindow('shipped', null);
  try {
    // The player's own label is written by its listener of the same event the probe reports on.
  const loaded = await w.state('both clips loaded', (s) => s.clips.length === 2 &&
    s.clips.every((c) => (c.readyState >= 1 && c.dur !== '0:00') || c.error));
    for (const c of CLIPS) {
      const got = clip(loaded, c.id);
      assert.equal(got.data, 'data:' + c.mime + ';base64,', c.name);
      assert.equal(got.error, 0, c.name + ' refused or not decoded: ' + JSON.stringify(got));
      assert.ok(got.duration > 2.5 && got.duration < 3.5, c.name + ' lasts ' + got.duration);
      assert.equal(got.dur, '0:03', c.name);
    }
    assert.deepEqual(loaded.refused, []);
    // One after the other: the second click also pauses the first clip.
    for (const c of CLIPS) {
      w.click(clip(loaded, c.id).at);
      const s = await w.state(c.name + ' playing', (st) => clip(st, c.id).t > 0.3);
      assert.equal(clip(s, c.id).paused, false, c.name);
      assert.equal(clip(s, c.id).button, '⏸', c.name);
      for (const o of CLIPS) if (o !== c) assert.equal(clip(s, o.id).paused, true, o.name + ' still playing beside ' + c.name);
      shot('audio-playing-' + c.id);
    }
    assert.deepEqual(fs.readFileSync(path.join(w.vault, 'Clips.md')), w.before, 'playing leaves the note file as it was');
  } finally {
    await w.close();
  }
});

test('without the media-src directive the same clips are refused and nothing plays', { timeout: 600000 }, async () => {
  const directive = " media-src 'self' data:;";
  const w = await openWindow('no-media-src', (html) => {
    assert.ok(html.includes(directive), 'the page policy holds ' + directive);
    return html.replace(directive, '');
  });
  try {
    const loaded = await w.state('both clips refused', (s) => s.clips.length === 2 && s.clips.every((c) => c.error || c.readyState >= 1) &&
      s.refused.length >= 2);
    for (const c of CLIPS) {
      const got = clip(loaded, c.id);
      assert.equal(got.data, 'data:' + c.mime + ';base64,', c.name + ' was read from the vault');
      assert.equal(got.readyState, 0, c.name);
      assert.ok(got.error > 0, c.name + ' has no load error: ' + JSON.stringify(got));
      assert.equal(got.dur, '0:00', c.name);
    }
    assert.ok(loaded.refused.every((r) => r.directive === 'media-src' && r.blocked === 'data'), JSON.stringify(loaded.refused));
    w.click(clip(loaded, CLIPS[0].id).at);
    // Long enough for the shipped page's clip to be well under way (it starts within a second
    // when the machine is idle).
    await sleep(5000);
    const s = await w.state('after the click');
    for (const c of CLIPS) assert.deepEqual([clip(s, c.id).t, clip(s, c.id).paused], [0, true], c.name);
    shot('audio-refused');
  } finally {
    await w.close();
  }
});
