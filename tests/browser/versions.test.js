// Version history and focus mode over a real temporary vault in Chromium, under a fake clock
// where time matters; results are read back from the note files on disk.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { vaultPage } = require('./vault_page');
const { noteFile, appData } = require('./finder_vault');

const ver = (i, body, title = '', extra = {}) => Object.assign({ id: 'v' + i, body, title, ts: Date.UTC(2024, 0, 1, 10, i), words: body.split(/\s+/).filter(Boolean).length, label: 'auto' }, extra);

async function saved(v) {
  await v.eval(() => flushPendingSave());
}

const verRows = () => [...document.querySelectorAll('#ver-list .ver-item')].map((r) =>
  [r.getAttribute('data-idx'), r.querySelector('.ver-item-words').textContent, r.querySelector('.ver-item-auto').textContent, r.classList.contains('active')]);

async function fakeClock(v, time) {
  await v.page.clock.install({ time });
  // The boot's interval was made before the clock: start it again on the fake one.
  await v.eval(() => startVersionTimer());
}

test('versions: the timer leaves an untouched note alone; two minutes of typing add at most four', async (t) => {
  const v = await vaultPage(t, { files: { 'Still.md': noteFile('s', { body: 'untouched' }), 'Typed.md': noteFile('w', { body: '' }) } });
  const before = v.read('Still.md');
  await fakeClock(v, Date.UTC(2026, 0, 5, 9));
  await v.eval(() => openNote('s'));
  await v.page.clock.runFor(5 * 30000);
  await saved(v);
  assert.equal(v.read('Still.md'), before, 'untouched: the file is unchanged');
  assert.equal(await v.eval(() => notes.s.versions.length), 0);

  await v.eval(() => { openNote('w'); TVE.sink.focus(); });
  for (let s = 0; s < 120; s++) {
    await v.page.keyboard.type('w ');
    await v.page.clock.runFor(1000);
  }
  await saved(v);
  const vs = appData(v.read('Typed.md')).versions;
  const typed = vs.filter((x) => x.body !== '');
  assert.ok(typed.length >= 3 && typed.length <= 4, 'typed snapshots: ' + typed.length);
  assert.ok(vs.every((x) => x.label === 'auto'));
  assert.equal(v.read('Still.md'), before);
});

test('versions: a note written elsewhere keeps its text from before the first edit, whichever path edits it first', async (t) => {
  // Files another tool wrote: no id, no versions, keys of its own.
  const outside = (title, body) => '---\ntitle: ' + title + '\ncreated: 1700000000000\naliases: [x]\n---\n' + body;
  const v = await vaultPage(t, { files: {
    'Harbour.md': outside('Harbour', 'The original text.\n'),
    'Quay.md': outside('Quay', 'Quay as imported'),
    'Pier.md': outside('Pier', 'see [[Harbour]]'),
  } });
  const id = (title) => v.eval((t) => Object.keys(notes).find((k) => notes[k].title === t), title);
  const h = await id('Harbour');
  await v.eval((h) => { openNote(h); TVE.sink.focus(); }, h);
  await v.page.keyboard.press('Control+End');
  await v.page.keyboard.type(' Edited.');
  await v.page.click('#btn-versions');
  const rows = await v.eval(verRows);
  assert.deepEqual(rows.map((r) => r.slice(1, 3)), [['4 words', '📌 Manual save'], ['3 words', 'Auto snapshot']]);
  await v.page.click('.ver-item[data-idx="0"]');
  assert.equal(await v.eval(() => document.getElementById('ver-preview-body').textContent), 'The original text.\n');
  await v.page.click('#ver-restore');
  await v.page.click('#confirm-ok');
  await saved(v);
  assert.equal(v.read('Harbour.md').split('\n---\n')[1], 'The original text.\n');
  assert.match(v.read('Harbour.md'), /aliases: \[x\]/, 'its own keys stay');

  // Focus mode and the title field are first changes too; a link renamed in another note is no
  // edit of that note's text and leaves it without versions.
  const q = await id('Quay');
  await v.eval((q) => openNote(q), q);
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  await v.page.keyboard.type(' typed in focus');
  await v.page.click('#focus-exit');
  await v.eval((h) => { openNote(h); document.getElementById('note-title').focus(); }, h);
  await v.page.keyboard.press('End');
  await v.page.keyboard.type(' Town');
  await v.eval((q) => openNote(q), q);
  await saved(v);
  const firsts = await v.eval(() => Object.values(notes).map((n) => [n.title, n.versions[0] && n.versions[0].body, n.versions[0] && n.versions[0].title, n.versions[0] && n.versions[0].label]).sort());
  assert.deepEqual(firsts, [['Harbour Town', 'The original text.\n', 'Harbour', 'auto'], ['Pier', undefined, undefined, undefined], ['Quay', 'Quay as imported', 'Quay', 'auto']]);
  assert.equal(v.read('Pier.md').split('\n---\n')[1], 'see [[Harbour Town]]');
});

test('versions: list and preview texts, restore with its confirm, pre-restore, renamed title and links', async (t) => {
  const versions = [ver(1, 'first words here', 'Old Name'), ver(2, '', ''), ver(3, 'third', '', { label: 'manual' })];
  const v = await vaultPage(t, { files: {
    'New Name.md': noteFile('n', { body: 'current text', versions }),
    'Linker.md': noteFile('l', { body: 'see [[New Name]] and [[New Name|alias]]' }),
  } });
  // No note open.
  await v.eval(() => { active = null; redraw(); });
  await v.page.click('#btn-versions');
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), 'Open a note first.');
  assert.equal(await v.eval(() => document.getElementById('confirm-ok').textContent), 'OK');
  assert.equal(await v.eval(() => document.getElementById('ver-ov').classList.contains('open')), false);
  await v.page.click('#confirm-ok');

  await v.eval(() => openNote('n'));
  await v.page.click('#btn-versions');
  assert.equal(await v.eval(() => document.getElementById('ver-note-title').textContent), 'New Name');
  // The current text was taken as a manual snapshot, listed first and chosen.
  assert.deepEqual(await v.eval(verRows), [['3', '2 words', '📌 Manual save', true], ['2', '1 words', '📌 Manual save', false],
    ['1', '0 words', 'Auto snapshot', false], ['0', '3 words', 'Auto snapshot', false]]);
  assert.equal(await v.eval(() => document.getElementById('ver-preview-body').textContent), 'current text');
  await v.page.click('#ver-close');
  await v.page.click('#btn-versions');
  assert.equal((await v.eval(verRows)).length, 4, 'opening twice adds one manual snapshot only');

  await v.page.click('.ver-item[data-idx="1"]');
  assert.deepEqual(await v.eval(() => [document.getElementById('ver-preview-body').textContent,
    document.querySelectorAll('.ver-item.active').length, getComputedStyle(document.getElementById('ver-restore')).display !== 'none']), ['(empty)', 1, true]);
  const label = await v.eval(() => document.getElementById('ver-preview-label').textContent);
  const time = await v.eval(() => new Date(notes.n.versions[1].ts).toLocaleString());
  assert.equal(label, time + ' · 0 words');

  // Restore the oldest: its title renames the note, its file and the links to it.
  await v.page.click('.ver-item[data-idx="0"]');
  await v.page.click('#ver-restore');
  const t0 = await v.eval(() => new Date(notes.n.versions[0].ts).toLocaleString());
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent),
    'Restore this version from ' + t0 + '? Current content will become a new snapshot.');
  assert.equal(await v.eval(() => document.getElementById('confirm-ok').textContent), 'Restore');
  await v.page.click('#confirm-ok');
  assert.equal(await v.eval(() => document.getElementById('ver-ov').classList.contains('open')), false);
  await saved(v);
  await v.untilFiles(['Linker.md', 'Old Name.md']);
  assert.match(v.read('Old Name.md'), /\n---\nfirst words here$/);
  assert.equal(v.read('Linker.md').split('\n---\n')[1], 'see [[Old Name]] and [[Old Name|alias]]');
  assert.equal(await v.eval(() => TVE.doc), 'first words here', 'the editor shows the restored text');
  // Nothing to keep before it: the current text was the newest version already.
  assert.equal(appData(v.read('Old Name.md')).versions.length, 4);

  // Restoring a version with an empty title keeps the title; the text before it becomes "pre-restore".
  await v.eval(() => { TVE.setValue('edited since'); _lpOnChange(TVE.doc); });
  await v.page.click('#btn-versions');
  const rows = await v.eval(verRows);
  assert.equal(rows.length, 5);
  await v.page.click('.ver-item[data-idx="1"]');
  await v.page.click('#ver-restore');
  await v.page.click('#confirm-ok');
  await saved(v);
  const data = appData(v.read('Old Name.md'));
  assert.equal(data.versions.length, 5, 'the manual snapshot of "edited since" made the pre-restore one needless');
  assert.match(v.read('Old Name.md'), /\n---\n$/);
  await v.page.click('#btn-versions');
  assert.equal((await v.eval(verRows))[0][2], '📌 Manual save');
});

test('versions: a pre-restore snapshot lists as "Auto snapshot"; the history belongs to its note', async (t) => {
  const v = await vaultPage(t, { files: {
    'A.md': noteFile('a', { body: 'a now', versions: [ver(1, 'a old', '')] }),
    'B.md': noteFile('b', { body: 'b text', versions: [ver(1, 'b old', '')] }),
  } });
  await v.eval(() => openNote('a'));
  await v.page.click('#btn-versions');
  // Restore takes the pre-restore snapshot when the current text is not the newest version.
  await v.eval(() => { TVE.setValue('a changed under the overlay'); _lpOnChange(TVE.doc); });
  await v.page.click('.ver-item[data-idx="0"]');
  // The open note changes under the overlay and a tick adds a snapshot there.
  await v.eval(() => { openNote('b'); TVE.setValue('b typed'); _lpOnChange(TVE.doc); versionTick(); });
  await v.page.click('#ver-restore');
  await v.page.click('#confirm-ok');
  await saved(v);
  assert.match(v.read('A.md'), /\n---\na old$/);
  assert.match(v.read('B.md'), /\n---\nb typed$/);
  const a = appData(v.read('A.md')).versions;
  assert.deepEqual(a.map((x) => [x.body, x.label]), [['a old', 'auto'], ['a now', 'manual'], ['a changed under the overlay', 'pre-restore']]);
  await v.eval(() => openNote('a'));
  await v.page.click('#btn-versions');
  assert.deepEqual((await v.eval(verRows)).map((r) => r[2]), ['📌 Manual save', 'Auto snapshot', '📌 Manual save', 'Auto snapshot']);

  // A note gone while the overlay is open: restore writes nothing.
  await v.page.click('.ver-item[data-idx="0"]');
  await v.eval(() => { delete notes.a; });
  await v.page.click('#ver-restore');
  await v.page.click('#confirm-ok');
  assert.equal(await v.eval(() => !!notes.a), false);
});

test('versions on disk: a long list is trimmed at the next snapshot only, records are texts, bytes are the writer\'s', async (t) => {
  const many = Array.from({ length: 25 }, (_, i) => ver(i, 'body ' + i, ''));
  const odd = [{ id: 'o1', body: 42, title: ['x'], ts: Date.UTC(2024, 0, 1), words: '9', label: 'auto' }];
  const v = await vaultPage(t, { files: { 'Many.md': noteFile('m', { body: 'body 24', versions: many }), 'Odd.md': noteFile('o', { body: 'odd', versions: odd }) } });
  const manyBefore = v.read('Many.md');
  await v.eval(() => openNote('m'));
  await saved(v);
  assert.equal(v.read('Many.md'), manyBefore, 'not trimmed at load');
  await v.eval(() => { TVE.setValue('body 25'); _lpOnChange(TVE.doc); versionTick(); });
  await saved(v);
  const vs = appData(v.read('Many.md')).versions;
  assert.equal(vs.length, 20);
  assert.deepEqual([vs[0].body, vs[19].body], ['body 6', 'body 25']);
  assert.equal(v.read('Many.md'), await v.eval(() => noteToMarkdown(notes.m)), 'the bytes are exactly the writer\'s');

  await v.eval(() => openNote('o'));
  await v.page.click('#btn-versions');
  assert.deepEqual((await v.eval(verRows)).map((r) => r[1]), ['1 words', '0 words']);
  await v.page.click('.ver-item[data-idx="0"]');
  assert.equal(await v.eval(() => document.getElementById('ver-preview-body').textContent), '(empty)');
  await v.page.click('#ver-restore');
  await v.page.click('#confirm-ok');
  await saved(v);
  assert.deepEqual(await v.eval(() => [typeof notes.o.body, notes.o.body, notes.o.title]), ['string', '', 'Odd']);
  assert.match(v.read('Odd.md'), /\n---\n$/);
});

test('versions on disk: a long list crosses to the core once, and the core writes the writer\'s bytes from it', async (t) => {
  const long = Array.from({ length: 4 }, (_, i) => ver(i, ('caf\u00e9 \ud83d\ude00 line\u2028' + i + '\n').repeat(400), 'T'));
  const v = await vaultPage(t, { files: { 'Long.md': noteFile('g', { body: 'start', versions: long }) } });
  await v.eval(() => {
    window.__writes = [];
    const real = _invoke;
    window._invoke = (name, args) => {
      if (/^write_text/.test(name) && args.relPath === 'Long.md') __writes.push(name + (name === 'write_text_parts' ? (args.parts[1] === '' ? ' named' : ' sent') : ''));
      return real(name, args);
    };
    openNote('g');
  });
  for (const body of ['edited once', 'edited twice']) {
    await v.eval((b) => { TVE.setValue(b); _lpOnChange(TVE.doc); }, body);
    await saved(v);
    assert.equal(v.read('Long.md'), await v.eval(() => noteToMarkdown(notes.g)), 'the bytes are exactly the writer\'s');
  }
  assert.deepEqual(await v.eval(() => __writes), ['write_text_parts sent', 'write_text_parts named']);
  assert.deepEqual(appData(v.read('Long.md')).versions.map((x) => x.body), long.map((x) => x.body));
});

test('focus mode: counts, goal, stopwatch, day counter over fake days, Escape', async (t) => {
  const v = await vaultPage(t, { files: { 'Focus.md': noteFile('f', { body: 'one two three' }) } });
  await fakeClock(v, new Date(2026, 11, 14, 10).getTime()); // a Monday
  await v.eval(() => openNote('f'));
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  const stats = () => v.eval(() => [document.getElementById('focus-title-area').textContent, document.getElementById('focus-title-display').textContent,
    document.getElementById('focus-stats-display').textContent, document.getElementById('focus-goal-pct').textContent,
    document.getElementById('focus-progress-fill').style.width]);
  assert.deepEqual(await stats(), ['Focus', 'Focus', '3 words · 13 chars', '', '0%']);
  assert.equal(await v.eval(() => document.activeElement.id), 'focus-editor');
  await v.page.fill('#focus-goal-inp', '500');
  await v.eval(() => { const e = document.getElementById('focus-editor'); e.value = Array(137).fill('w').join(' '); e.dispatchEvent(new Event('input')); });
  assert.deepEqual((await stats()).slice(2), ['137 words · 273 chars', '27%', '27%']);
  await v.page.fill('#focus-goal-inp', '100');
  assert.deepEqual((await stats()).slice(3), ['100%', '100%']);
  await v.eval(() => { const e = document.getElementById('focus-editor'); e.value = Array(1234).fill('w').join(' '); e.dispatchEvent(new Event('input')); });
  assert.equal((await stats())[2], '1,234 words · 2,467 chars');
  assert.equal(await v.eval(() => document.getElementById('focus-streak-num').textContent), '1');

  // Stopwatch: 1:10, stopped, closed, reopened, started: 1:11 after a second.
  assert.equal(await v.eval(() => document.getElementById('focus-timer-display').textContent), '0:00');
  // The stopwatch counts the clock: hold it still while it runs, so only runFor moves it.
  const pause = async () => v.page.clock.pauseAt(await v.eval(() => Date.now()) + 1000);
  await pause();
  await v.page.click('#focus-timer-btn');
  assert.equal(await v.eval(() => document.getElementById('focus-timer-btn').textContent), '⏸');
  await v.page.clock.runFor(70000);
  assert.equal(await v.eval(() => document.getElementById('focus-timer-display').textContent), '1:10');
  await v.page.click('#focus-timer-btn');
  assert.equal(await v.eval(() => document.getElementById('focus-timer-btn').textContent), '▶');
  await v.page.clock.resume();
  await v.page.keyboard.press('Escape');
  assert.equal(await v.eval(() => document.getElementById('focus-ov').classList.contains('open')), false);
  await saved(v);
  assert.match(v.read('Focus.md'), /\n---\n(w ){1233}w$/, 'closing wrote the surface text');
  assert.equal(await v.eval(() => TVE.doc.length), 2467, 'the editor reloaded at close');
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  assert.equal(await v.eval(() => document.getElementById('focus-goal-inp').value), '100', 'the goal stays');
  await pause();
  await v.page.click('#focus-timer-btn');
  await v.page.clock.runFor(1000);
  assert.equal(await v.eval(() => document.getElementById('focus-timer-display').textContent), '1:11');
  // A throttled window fires few ticks: the stopwatch counts the clock, not the ticks.
  await v.page.clock.setSystemTime(await v.eval(() => Date.now()) + 60000);
  await v.page.clock.runFor(1000);
  assert.equal(await v.eval(() => document.getElementById('focus-timer-display').textContent), '2:12');
  await v.page.click('#focus-exit');
  await v.page.clock.resume();

  // Day counter: Monday counted, Tuesday skipped, Wednesday counted.
  for (const [day, want] of [[14, '1'], [16, '2'], [16, '2']]) {
    await v.page.clock.setSystemTime(new Date(2026, 11, day, 12).getTime());
    await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
    await v.page.keyboard.type('x');
    assert.equal(await v.eval(() => document.getElementById('focus-streak-num').textContent), want, 'day ' + day);
    await v.page.click('#focus-exit');
  }
  assert.deepEqual(JSON.parse(await v.eval(() => localStorage.getItem('tv_streak'))), { last: 'Wed Dec 16 2026', count: 2 });
  await v.reboot();
  assert.equal(await v.eval(() => document.getElementById('focus-streak-num').textContent), '2');
});

test('focus mode writes only its note, only changes, and no commit takes the editor\'s older text', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': noteFile('a', { body: 'before focus' }), 'B.md': noteFile('b', { body: 'b' }) } });
  await v.eval(() => openNote('a'));
  const before = v.read('A.md');
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  await v.page.click('#focus-exit');
  await saved(v);
  assert.equal(v.read('A.md'), before, 'closing without typing changes nothing');

  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  await v.page.keyboard.press('End');
  await v.page.keyboard.type(' and during');
  // Ctrl+T reaches the page while focus mode is open: its commit must not put the old text back.
  await v.page.keyboard.press('Control+t');
  await v.page.focus('#focus-editor');
  await v.page.keyboard.press('End');
  await v.page.keyboard.type(' more');
  await saved(v);
  assert.match(v.read('A.md'), /\n---\nbefore focus and during more$/);
  await v.eval(() => { openNote('b'); openNote('a'); flush(); });
  await saved(v);
  assert.match(v.read('A.md'), /\n---\nbefore focus and during more$/);
  await v.page.keyboard.press('Escape');
  await saved(v);
  assert.match(v.read('A.md'), /\n---\nbefore focus and during more$/);
  assert.match(v.read('B.md'), /\n---\nb$/);
  assert.equal(await v.eval(() => TVE.doc), 'before focus and during more');
});

test('while focus mode is open its shortcuts do nothing: no note opens and nothing takes the focus', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': noteFile('a', { body: 'text' }), 'B.md': noteFile('b', { body: 'b' }) } });
  await v.eval(() => { openNote('b'); openNote('a'); });
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  const count = await v.eval(() => Object.keys(notes).length);
  // [keys, what would have happened behind the overlay]
  for (const key of ['Control+t', 'Alt+ArrowLeft', 'Control+Shift+f']) {
    await v.page.focus('#focus-editor');
    await v.page.keyboard.press(key);
    // Longer than any timer behind the overlay that would focus something.
    await v.page.waitForTimeout(150);
    const st = await v.eval(() => ({ focus: document.activeElement && document.activeElement.id, active, n: Object.keys(notes).length }));
    assert.deepEqual(st, { focus: 'focus-editor', active: 'a', n: count }, key);
  }
  await v.page.keyboard.type('!');
  assert.equal(await v.eval(() => document.getElementById('focus-editor').value), 'text!');
  // Closed, the editor holds the note focus mode wrote, and the shortcuts act again.
  await v.page.keyboard.press('Escape');
  assert.equal(await v.eval(() => TVE.doc), 'text!');
  assert.equal(await v.eval(() => Object.keys(notes).length), count);
  await v.page.keyboard.press('Control+t');
  await v.page.waitForFunction((n) => Object.keys(notes).length === n + 1, count);
});

test('focus sounds through a spy on the audio graph: each choice, replaced, silenced, "Audio unavailable"', async (t) => {
  const v = await vaultPage(t, { files: { 'S.md': noteFile('s', { body: 'x' }) } });
  const warnings = [];
  v.page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  await v.eval(() => {
    window.__audio = [];
    class Param { constructor() { this.value = null; } }
    class FakeCtx {
      constructor() { this.sampleRate = 8000; this.destination = { kind: 'out' }; this.log = { closed: false }; __audio.push(this.log); }
      createBuffer(ch, len, rate) { const d = new Float32Array(len); this.log.buffer = { ch, len, rate, d }; return { getChannelData: () => d }; }
      createBufferSource() { const log = this.log; const s = { connect: (n) => { log.chain = ['source', n.kind]; return n; }, start: () => { log.started = true; }, stop: () => { log.stopped = true; } };
        Object.defineProperty(s, 'loop', { set: (x) => { log.loop = x; } }); return s; }
      createBiquadFilter() { const log = this.log; const f = { kind: 'filter', frequency: new Param(), Q: new Param(), connect: (n) => { log.chain.push(n.kind); return n; } };
        Object.defineProperty(f, 'type', { set: (x) => { log.filterType = x; } }); log.filter = f; return f; }
      createGain() { const log = this.log; const g = { kind: 'gain', gain: new Param(), connect: (n) => { log.chain.push(n.kind); return n; } }; log.gain = g; return g; }
      close() { this.log.closed = true; return Promise.resolve(); }
    }
    window.AudioContext = FakeCtx;
  });
  await v.eval(() => openNote('s'));
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  const table = [['rain', 0.08, 'bandpass', 1200, null, 0.6], ['fire', 0.05, 'lowpass', 300, null, 0.4],
    ['cafe', 0.04, 'bandpass', 800, 0.5, 0.35], ['forest', 0.04, 'bandpass', 400, 0.5, 0.35], ['waves', 0.15, 'lowpass', 600, null, 0.6]];
  for (let i = 0; i < table.length; i++) {
    const [value, amp, type, freq, q, gain] = table[i];
    await v.page.selectOption('#focus-sound', value);
    const g = await v.eval((i) => { const l = __audio[i]; const d = l.buffer.d; let lo = 0, hi = 0; for (const x of d) { lo = Math.min(lo, x); hi = Math.max(hi, x); }
      return { ch: l.buffer.ch, len: l.buffer.len, rate: l.buffer.rate, lo, hi, loop: l.loop, started: !!l.started, chain: l.chain,
        type: l.filterType, freq: l.filter.frequency.value, q: l.filter.Q.value, gain: l.gain.gain.value, count: __audio.length,
        prevStopped: i > 0 ? [!!__audio[i - 1].stopped, __audio[i - 1].closed] : null }; }, i);
    assert.deepEqual([g.ch, g.len, g.rate, g.loop, g.started, g.chain], [1, 16000, 8000, true, true, ['source', 'filter', 'gain', 'out']], value);
    assert.ok(g.lo >= -amp && g.hi < amp && g.hi - g.lo > amp, value + ' samples within ±' + amp);
    assert.deepEqual([g.type, g.freq, g.q, g.gain, g.count], [type, freq, q, gain, i + 1], value);
    if (i > 0) assert.deepEqual(g.prevStopped, [true, true], value + ' replaced the previous sound');
  }
  await v.page.selectOption('#focus-sound', '');
  assert.deepEqual(await v.eval(() => [__audio.length, !!__audio[4].stopped, __audio[4].closed]), [5, true, true]);
  await v.page.selectOption('#focus-sound', 'rain');
  await v.page.click('#focus-exit');
  assert.deepEqual(await v.eval(() => [!!__audio[5].stopped, __audio[5].closed]), [true, true], 'closing stops the sound');

  await v.eval(() => { window.AudioContext = function () { throw new Error('no device'); }; });
  await v.page.click('#btn-more-views'); await v.page.click('#btn-focus-mode');
  await v.page.selectOption('#focus-sound', 'waves');
  for (let i = 0; i < 100 && !warnings.some((w) => w.includes('Audio unavailable')); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(warnings.some((w) => w.includes('Audio unavailable')), JSON.stringify(warnings));
  await v.page.keyboard.type('still works');
  assert.match(await v.eval(() => document.getElementById('focus-stats-display').textContent), /words/);
  assert.equal(await v.eval(() => document.getElementById('focus-ov').classList.contains('open')), true);
});
