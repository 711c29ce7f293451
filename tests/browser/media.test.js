// Images and audio clips against a real vault: intake by drop and chooser, attachment files on
// disk, loading back after a restart, the boot migration, removal and hostile records.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { vaultPage, note } = require('./vault_page');

// Page helpers: a generated PNG of one colour, a 3 s silent WAV, and a drop of files.
async function install(v) {
  await v.eval(() => {
    window.__png = (w, h, colour) => new Promise((resolve) => {
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const g = c.getContext('2d');
      g.fillStyle = colour; g.fillRect(0, 0, w, h);
      c.toBlob(resolve, 'image/png');
    });
    window.__wav = (seconds) => {
      const rate = 8000, n = rate * seconds, buf = new ArrayBuffer(44 + n), d = new DataView(buf);
      const s = (o, t) => { for (let i = 0; i < t.length; i++) d.setUint8(o + i, t.charCodeAt(i)); };
      s(0, 'RIFF'); d.setUint32(4, 36 + n, true); s(8, 'WAVE'); s(12, 'fmt '); d.setUint32(16, 16, true);
      d.setUint16(20, 1, true); d.setUint16(22, 1, true); d.setUint32(24, rate, true); d.setUint32(28, rate, true);
      d.setUint16(32, 1, true); d.setUint16(34, 8, true); s(36, 'data'); d.setUint32(40, n, true);
      for (let i = 0; i < n; i++) d.setUint8(44 + i, 128);
      return new Blob([buf], { type: 'audio/wav' });
    };
    window.__drop = (id, files) => {
      const dt = new DataTransfer();
      files.forEach((f) => dt.items.add(f));
      const target = document.getElementById(id);
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    };
    window.__b64 = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      bytes.forEach((b) => { s += String.fromCharCode(b); });
      return btoa(s);
    };
  });
}

const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

// A 3 s clip through the panel's chooser, waited for until its card shows its length.
async function chooseClip(v) {
  await v.page.setInputFiles('#aud-file-inp', { name: 'clip.wav', mimeType: 'audio/wav',
    buffer: Buffer.from(await v.eval(async () => __b64(__wav(3))), 'base64') });
  await v.until(() => document.querySelector('#aud-panel .aud-dur') && document.querySelector('#aud-panel .aud-dur').textContent === '0:03');
}

test('two images dropped on the editor become two attachment files and one save', async (t) => {
  const v = await vaultPage(t, { files: { 'N.md': note('n1', { body: 'text' }) } });
  await install(v);
  await v.eval(() => openNote('n1'));
  const sent = await v.eval(async () => {
    const a = new File([await __png(30, 20, '#f00')], 'red.PNG', { type: 'image/png' });
    const b = new File([await __png(40, 10, '#00f')], 'blue.png', { type: 'image/png' });
    let saves = 0;
    const real = window.save;
    window.save = () => { saves++; real(); };
    const cancelled = !__drop('editor-scroll', [a, b, new File(['x'], 'notes.txt', { type: 'text/plain' })]);
    await new Promise((r) => { const w = () => (notes.n1.images.length === 2 && saves ? r() : setTimeout(w, 20)); w(); });
    await new Promise((r) => setTimeout(r, 100));
    window.save = real;
    return { cancelled, saves, a: await __b64(a), b: await __b64(b), notice: document.getElementById('confirm-ov').classList.contains('open') };
  });
  assert.equal(sent.cancelled, true);
  assert.equal(sent.saves, 1);
  assert.equal(sent.notice, false, 'the editor area ignores other files silently');
  await v.save();
  const recs = await v.eval(() => notes.n1.images.map((r) => ({ id: r.id, file: r.file, name: r.name, wrap: r.wrap, size: r.size, alt: r.alt })));
  assert.deepEqual(recs.map((r) => r.file).sort(), recs.map((r) => 'attachments/' + r.id + '.png').sort());
  const byName = Object.fromEntries(recs.map((r) => [r.name, r]));
  assert.equal(sha(require('node:fs').readFileSync(v.file(byName['red.PNG'].file))), sha(Buffer.from(sent.a, 'base64')));
  assert.equal(sha(require('node:fs').readFileSync(v.file(byName['blue.png'].file))), sha(Buffer.from(sent.b, 'base64')));
  assert.deepEqual([byName['red.PNG'].wrap, byName['red.PNG'].size, byName['red.PNG'].alt], ['left', 50, '']);
  const text = v.read('N.md');
  assert.ok(text.includes(byName['red.PNG'].file));
  assert.ok(!text.includes('data:image'), 'file-backed records leave their data out of the note');

  // After a restart the thumbnails show once loaded, and the note file is not rewritten.
  await v.reboot();
  await v.eval(() => openNote('n1'));
  await v.until(() => [...document.querySelectorAll('#img-panel .img-thumb')].filter((i) => i.src.startsWith('data:image/png;base64,')).length === 2);
  await v.save();
  assert.equal(v.read('N.md'), text);

  // Removing one record deletes its file; a file another note shares stays.
  v.write('M.md', note('m1', { images: [{ id: 'shared', name: 'blue.png', file: byName['blue.png'].file, wrap: 'left', size: 50, alt: '' }] }));
  await v.reboot();
  await v.eval(() => openNote('n1'));
  await v.until(() => document.querySelectorAll('#img-panel .img-remove').length === 2);
  await v.eval((id) => removeImage(notes.n1, id), byName['blue.png'].id);
  await v.eval((id) => removeImage(notes.n1, id), byName['red.PNG'].id);
  await v.save();
  await v.untilFiles(['M.md', 'N.md', byName['blue.png'].file]);
});

test('zones and choosers: notices for what cannot be kept; audio shows its length', async (t) => {
  const v = await vaultPage(t, { files: { 'N.md': note('n1') } });
  await install(v);
  await v.eval(() => openNote('n1'));
  const notice = await v.eval(async () => {
    __drop('img-drop-zone', [new File(['plain'], 'a.txt', { type: 'text/plain' }), new File(['nope'], 'fake.png', { type: 'image/png' })]);
    await new Promise((r) => { const w = () => (document.getElementById('confirm-ov').classList.contains('open') ? r() : setTimeout(w, 20)); w(); });
    return document.getElementById('confirm-msg').textContent;
  });
  assert.equal(notice, '"a.txt" is not an image this app can show.\n"fake.png" is not an image this app can show.');
  assert.deepEqual(await v.eval(() => notes.n1.images || []), []);
  await v.eval(() => document.getElementById('confirm-ov').classList.remove('open'));

  // The chooser takes the same path as the zone.
  await v.page.setInputFiles('#aud-file-inp', { name: 'clip.wav', mimeType: 'audio/wav',
    buffer: Buffer.from(await v.eval(async () => __b64(__wav(3))), 'base64') });
  await v.until(() => notes.n1.audios && notes.n1.audios.length === 1 && notes.n1.audios[0].file);
  await v.until(() => document.querySelector('#aud-panel .aud-dur') && document.querySelector('#aud-panel .aud-dur').textContent === '0:03');
  const aud = await v.eval(() => notes.n1.audios[0]);
  assert.equal(aud.file, 'attachments/' + aud.id + '.wav');
  assert.equal(require('node:fs').statSync(v.file(aud.file)).size, 44 + 24000);
  // Forward stops at the end; back stops at 0.
  const ends = await v.eval(async () => {
    const a = _audios[notes.n1.audios[0].id];
    const card = document.querySelector('#aud-panel .aud-card');
    card.querySelector('.aud-fwd').click();
    const fwd = a.currentTime;
    card.querySelector('.aud-back').click();
    card.querySelector('.aud-back').click();
    return [fwd, a.currentTime, card.querySelector('.aud-time').textContent];
  });
  assert.equal(ends[0], 3);
  assert.equal(ends[1], 0);
  assert.equal(ends[2], '0:00 / 0:03');
  // The label is saved with the note.
  await v.eval(() => { const i = document.querySelector('#aud-panel .aud-label'); i.value = 'Interview'; i.dispatchEvent(new Event('input')); });
  await v.save();
  assert.match(v.read('N.md'), /"label":"Interview"/);
});

test('a failed attachment write keeps the image in the note file', async (t) => {
  const v = await vaultPage(t, { files: { 'N.md': note('n1'), attachments: 'not a folder' } });
  await install(v);
  await v.eval(() => openNote('n1'));
  const b64 = await v.eval(async () => {
    const f = new File([await __png(8, 8, '#0f0')], 'g.png', { type: 'image/png' });
    __drop('img-drop-zone', [f]);
    await new Promise((r) => { const w = () => (notes.n1.images && notes.n1.images.length === 1 ? r() : setTimeout(w, 20)); w(); });
    return __b64(f);
  });
  await v.save();
  assert.equal(v.read('attachments'), 'not a folder');
  assert.ok(v.read('N.md').includes('data:image/png;base64,' + b64));
});

test('boot migration moves embedded media of live notes into files, once', async (t) => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const img = { id: 'old1', name: 'Old.PNG', dataUrl: 'data:image/png;base64,' + png, wrap: 'left', size: 50, alt: '' };
  const aud = { id: 'old2', name: 'sound', dataUrl: 'data:audio/mpeg;base64,SUQz', label: '' };
  const trashed = note('t1', { images: [{ ...img, id: 'old3' }], extra: 'trashedAt: 2024-01-03T00:00:00.000Z\n' });
  const v = await vaultPage(t, { files: { 'N.md': note('n1', { images: [img], audios: [aud] }), '.trash/T.md': trashed } });
  // A name without a dot has no extension: the audio's own, mp3.
  await v.until(() => notes.n1.images[0].file === 'attachments/old1.png' && notes.n1.audios[0].file === 'attachments/old2.mp3');
  await v.save();
  assert.deepEqual(require('node:fs').readFileSync(v.file('attachments/old1.png')), Buffer.from(png, 'base64'));
  assert.deepEqual(require('node:fs').readFileSync(v.file('attachments/old2.mp3')), Buffer.from('SUQz', 'base64'));
  const text = v.read('N.md');
  assert.ok(!text.includes('base64,'));
  assert.equal(v.read('.trash/T.md'), trashed);
  await v.reboot();
  await v.save();
  assert.equal(v.read('N.md'), text);
  assert.ok(!v.exists('attachments/old3.png'));
  // After the restart both load back from their files, with the types their names give.
  await v.eval(() => openNote('n1'));
  await v.until(() => /^data:image\/png;base64,/.test(notes.n1.images[0].dataUrl || '') && /^data:audio\/mpeg;base64,SUQz/.test(notes.n1.audios[0].dataUrl || ''));
});

test('hostile records draw as text and run nothing', async (t) => {
  const bad = '<img src=x onerror="window.__pwned=1">';
  const v = await vaultPage(t, { files: { 'N.md': note('n1', {
    images: [{ id: 'h1', name: bad, dataUrl: 'javascript:window.__pwned=2', wrap: 'left;position:fixed', size: '50%;position:fixed', alt: bad }],
    audios: [{ id: 'h2', name: bad, dataUrl: 'javascript:window.__pwned=3', label: bad }] }) } });
  await v.eval(() => openNote('n1'));
  const seen = await v.eval(() => ({
    name: document.querySelector('#img-panel .img-name').textContent,
    alt: document.querySelector('#img-panel .img-alt').value,
    src: document.querySelector('#img-panel .img-thumb').getAttribute('src'),
    imgs: document.querySelectorAll('#img-panel img:not(.img-thumb), #aud-panel img').length,
    audName: document.querySelector('#aud-panel .aud-name').textContent,
    audSrc: _audios.h2.getAttribute('src'),
    active: [...document.querySelectorAll('#img-panel .img-wrap-btn.active')].map((b) => b.dataset.wrap),
    mini: document.querySelector('#img-mini-0 .mini-img').getAttribute('style'),
  }));
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await v.eval(() => window.__pwned), undefined);
  assert.deepEqual(seen, { name: bad, alt: bad, src: null, imgs: 0, audName: bad, audSrc: null, active: ['left'],
    mini: 'float:left;width:25%;height:32px' });
});

test('one clip plays at a time across notes, and opening a note pauses it', async (t) => {
  const v = await vaultPage(t, { files: { 'A.md': note('a1'), 'B.md': note('b1') } });
  await install(v);
  const wav = Buffer.from(await v.eval(async () => __b64(__wav(3))), 'base64');
  for (const id of ['a1', 'b1']) {
    await v.eval((nid) => openNote(nid), id);
    await v.page.setInputFiles('#aud-file-inp', { name: id + '.wav', mimeType: 'audio/wav', buffer: wav });
    await v.until((nid) => notes[nid].audios && notes[nid].audios.length === 1, id);
  }
  const playing = () => v.eval(() => Object.keys(_audios).filter((k) => !_audios[k].paused)
    .map((k) => Object.values(notes).find((n) => (n.audios || []).some((r) => r.id === k)).id));
  await v.eval(() => openNote('a1'));
  await v.page.click('#aud-panel .aud-play');
  await v.until(() => document.querySelector('#aud-panel .aud-play').textContent === '⏸');
  assert.deepEqual(await playing(), ['a1']);
  await v.eval(() => openNote('b1'));
  assert.deepEqual(await playing(), []);
  await v.eval(() => _audios[notes.a1.audios[0].id].play());
  await v.page.click('#aud-panel .aud-play');
  await v.until(() => !_audios[notes.a1.audios[0].id].paused === false && !_audios[notes.b1.audios[0].id].paused);
  assert.deepEqual(await playing(), ['b1']);
  await v.page.click('#aud-panel .aud-stop');
  assert.deepEqual(await v.eval(() => [_audios[notes.b1.audios[0].id].currentTime, document.querySelector('#aud-panel .aud-play').textContent]), [0, '▶']);
});

test('image panel: each control changes the editor and the read view; insert at caret positions is one undo step', async (t) => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const img = { id: 'p1', name: 'dot.png', dataUrl: 'data:image/png;base64,' + png, wrap: 'left', size: 50, alt: '' };
  const v = await vaultPage(t, { files: { 'N.md': note('n1', { body: 'top\n![x](tv-img:p1)', images: [img] }) } });
  await v.eval(() => openNote('n1'));
  await v.until(() => document.querySelector('#img-panel .img-card') && TVE.display.querySelector('.tve-img-wrap'));
  const editorStyle = () => v.eval(() => { TVE._render(); const w = TVE.display.querySelector('.tve-img-wrap'); return w ? w.getAttribute('style') : TVE.display.querySelector('.tve-inline-img').getAttribute('style'); });
  const wrapBtn = (w) => v.page.click('#img-panel .img-wrap-btn[data-wrap="' + w + '"]');
  const panel = () => v.eval(() => ({
    active: [...document.querySelectorAll('#img-panel .img-wrap-btn.active')].map((b) => b.dataset.wrap),
    size: !!document.querySelector('#img-panel .img-size'),
    inlineThumb: document.querySelector('#img-panel .img-thumb').classList.contains('inline'),
    mini: document.querySelector('#img-mini-0 .mini-img').getAttribute('style'),
  }));
  const cases = [
    ['right', { active: ['right'], size: true, inlineThumb: false, mini: 'float:right;width:25%;height:32px' }, /^float:right;width:50%/],
    ['center', { active: ['center'], size: true, inlineThumb: false, mini: 'width:30%;height:22px;margin:0 auto' }, /^display:block;margin:0 auto;width:50%/],
    ['full', { active: ['full'], size: false, inlineThumb: false, mini: 'width:100%;height:28px' }, /^display:block$/],
    ['inline', { active: ['inline'], size: false, inlineThumb: true, mini: 'display:inline-block;height:12px;width:12px' }, /^height:1\.1em/],
    ['left', { active: ['left'], size: true, inlineThumb: false, mini: 'float:left;width:25%;height:32px' }, /^float:left;width:50%/],
  ];
  for (const [w, want, style] of cases) {
    await wrapBtn(w);
    assert.deepEqual(await panel(), want, w);
    assert.match(await editorStyle(), style, w);
    assert.equal(await v.eval(() => notes.n1.images[0].wrap), w);
  }
  // The size slider: value text, preview, editor, the note file.
  await v.eval(() => { const s = document.querySelector('#img-panel .img-size'); s.value = '30'; s.dispatchEvent(new Event('input')); });
  assert.equal(await v.eval(() => document.querySelector('#img-panel .img-size-val').textContent), '30%');
  assert.equal((await panel()).mini, 'float:left;width:15%;height:32px');
  assert.match(await editorStyle(), /^float:left;width:30%/);
  // The alt text: the editor's caption and the read view's figure.
  await v.eval(() => { const i = document.querySelector('#img-panel .img-alt'); i.value = 'A <b>dot</b>'; i.dispatchEvent(new Event('input')); });
  assert.equal(await v.eval(() => { TVE._render(); return TVE.display.querySelector('.tve-img-caption').textContent; }), 'A <b>dot</b>');
  await v.save();
  assert.match(v.read('N.md'), /"size":30/);
  await v.eval(() => toggleReadMode());
  const read = await v.eval(() => {
    const f = document.querySelector('#note-render .nv-read-images figure');
    return { style: f.getAttribute('style'), cap: f.querySelector('figcaption').textContent, alt: f.querySelector('img').alt };
  });
  assert.deepEqual(read, { style: 'margin:0;padding:0;float:left;width:30%;margin:0 16px 12px 0;clear:left;', cap: 'A <b>dot</b>', alt: 'A <b>dot</b>' });
  await v.eval(() => toggleReadMode());

  // The thumbnail opens the in-page preview; Escape closes it.
  await v.page.click('#img-panel .img-thumb');
  assert.equal(await v.eval(() => document.getElementById('img-preview-ov').classList.contains('open')), true);
  await v.page.keyboard.press('Escape');
  assert.equal(await v.eval(() => document.getElementById('img-preview-ov').classList.contains('open')), false);

  // Insert at caret positions: a line of its own, one undo step, the body at once.
  const ref = '![A <b>dot</b>](tv-img:p1)';
  const rows = [[0, 'ab\ncd', ref + '\nab\ncd'], [1, 'ab\ncd', 'a\n' + ref + '\nb\ncd'], [2, 'ab\ncd', 'ab\n' + ref + '\ncd'],
    [3, 'ab\ncd', 'ab\n' + ref + '\ncd'], [5, 'ab\ncd', 'ab\ncd\n' + ref]];
  for (const [at, body, want] of rows) {
    await v.eval(([at, body]) => { TVE.setValue(body); notes.n1.body = body; TVE.sink.focus(); TVE.anchor = TVE.head = at; }, [at, body]);
    // The label's every text is kept: on a slow machine it may be back to its rest before it is read.
    await v.eval(() => {
      window.__insLabels = [];
      const b = document.querySelector('#img-panel .img-insert');
      new MutationObserver(() => window.__insLabels.push(b.textContent)).observe(b, { childList: true, characterData: true, subtree: true });
    });
    await v.page.click('#img-panel .img-insert');
    assert.deepEqual(await v.eval(() => [TVE.doc, notes.n1.body, window.__insLabels[0]]), [want, want, '✓ Inserted!'], String(at));
    await v.eval(() => TVE.sink.focus());
    await v.page.keyboard.press('Control+z');
    assert.equal(await v.eval(() => TVE.doc), body, 'one undo step at ' + at);
  }
});

test('audio seek bar: a click and a drag set the position; the volume slider sets the volume', async (t) => {
  const v = await vaultPage(t, { files: { 'N.md': note('n1') } });
  await install(v);
  await v.eval(() => openNote('n1'));
  await chooseClip(v);
  const box = await v.eval(() => { const r = document.querySelector('#aud-panel .aud-seek').getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2, w: r.width }; });
  const pos = () => v.eval(() => _audios[notes.n1.audios[0].id].currentTime);
  await v.page.mouse.click(box.x + box.w * 0.5, box.y);
  assert.ok(Math.abs(await pos() - 1.5) < 0.05, String(await pos()));
  await v.page.mouse.move(box.x + box.w * 0.1, box.y);
  await v.page.mouse.down();
  await v.page.mouse.move(box.x + box.w * 0.9, box.y + 80, { steps: 4 });
  assert.ok(Math.abs(await pos() - 2.7) < 0.05, 'the drag follows the mouse off the bar ' + await pos());
  await v.page.mouse.move(box.x + box.w * 2, box.y, { steps: 2 });
  assert.equal(await pos(), 3, 'clamped to the bar');
  // A seek onto the end may fire "ended" (when, and how often, is the engine's affair: the moves
  // past the end above were two seeks): the position stays where the bar put it; an end reached by
  // playing rewinds.
  for (const n of [1, 2]) {
    await v.eval(() => _audios[notes.n1.audios[0].id].dispatchEvent(new Event('ended')));
    assert.equal(await pos(), 3, 'a sought end is kept after "ended" ' + n);
  }
  await v.page.mouse.up();
  await v.page.mouse.move(box.x + box.w * 0.2, box.y, { steps: 2 });
  assert.equal(await pos(), 3, 'released: moves no longer seek');
  await v.page.mouse.click(box.x + box.w * 0.5, box.y);
  await v.eval(() => _audios[notes.n1.audios[0].id].dispatchEvent(new Event('ended')));
  assert.equal(await pos(), 0, 'an end not sought rewinds');
  await v.eval(() => { const s = document.querySelector('#aud-panel .aud-vol'); s.value = '0.3'; s.dispatchEvent(new Event('input')); });
  assert.equal(await v.eval(() => _audios[notes.n1.audios[0].id].volume), 0.3);
});

test('each file-backed image shows as soon as its own file is read; the read view and split preview once all are', async (t) => {
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  const rec = (id, file) => ({ id, name: id + '.png', file, wrap: 'left', size: 50, alt: '' });
  const v = await vaultPage(t, { files: {
    'N.md': note('n1', { body: 'Intro\n\nOne ![A](tv-img:ia)\n\nTwo ![B](tv-img:ib)', images: [rec('ia', 'attachments/a.png'), rec('ib', 'attachments/b.png')] }),
    'O.md': note('o1', { body: 'other' }),
    'attachments/a.png': png, 'attachments/b.png': png,
  } });
  // Reads of the files named in `held` wait until __release(): the page's own command call is
  // the one replaced, so the test sees the order in which the views take the data.
  const hold = (held) => v.eval((h) => {
    const real = window.__realInvoke || (window.__realInvoke = _invoke);
    let release;
    const gate = new Promise((r) => { release = r; });
    window.__release = release;
    window._invoke = (name, args) => (args && h.includes(args.relPath) ? gate.then(() => real(name, args)) : real(name, args));
  }, held);
  const shows = () => v.eval(() => ({
    thumbs: [...document.querySelectorAll('#img-panel .img-thumb')].map((i) => i.src.startsWith('data:image/png;base64,')),
    editor: [...TVE.display.querySelectorAll('img.tve-inline-img')].map((i) => i.alt + (i.src.startsWith('data:image/png;base64,') ? ' shown' : '')),
    missing: TVE.display.querySelectorAll('.tve-link-missing').length,
  }));

  await hold(['attachments/b.png']);
  await v.eval(() => openNote('n1'));
  await v.until(() => TVE.display.querySelectorAll('img.tve-inline-img').length === 1);
  assert.deepEqual(await shows(), { thumbs: [true, false], editor: ['A shown'], missing: 1 }, 'A shows while B is still being read');
  await v.eval(() => __release());
  await v.until(() => TVE.display.querySelectorAll('img.tve-inline-img').length === 2);
  assert.deepEqual(await shows(), { thumbs: [true, true], editor: ['A shown', 'B shown'], missing: 0 });

  // The read view and the split preview are drawn from the whole note: again once both are in.
  const previewImages = (id) => v.eval((i) => [...document.querySelectorAll('#' + i + ' img')].filter((m) => m.src.startsWith('data:image/png;base64,')).length, id);
  for (const [mode, id] of [['read', 'note-render'], ['split', 'split-render']]) {
    await v.reboot();
    await hold(['attachments/a.png', 'attachments/b.png']);
    await v.eval(() => openNote('n1'));
    await v.eval((m) => (m === 'read' ? toggleReadMode() : onSplitButton()), mode);
    assert.equal(await previewImages(id), 0, mode + ': nothing loaded yet');
    await v.eval(() => __release());
    // Two figures above the text and the two references in it.
    await v.until((i) => [...document.querySelectorAll('#' + i + ' img')].filter((m) => m.src.startsWith('data:image/png;base64,')).length === 4, id);
  }

  // A file read after a switch to another note gives the record its data but draws nothing there.
  await v.reboot();
  await hold(['attachments/b.png']);
  await v.eval(() => openNote('n1'));
  await v.until(() => TVE.display.querySelectorAll('img.tve-inline-img').length === 1);
  await v.eval(() => { openNote('o1'); __release(); });
  await v.until(() => typeof notes.n1.images[1].dataUrl === 'string' && notes.n1.images[1].dataUrl.startsWith('data:image/png;base64,'));
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await shows(), { thumbs: [], editor: [], missing: 0 });
  assert.equal(await v.eval(() => TVE.getValue()), 'other');
});

test('editor images show their own record\'s data through every kind of redraw; new data on a record draws its lines again', async (t) => {
  const pngA = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGNgYPgPRAAFAgH/wSuWnwAAAABJRU5ErkJggg==', 'base64');
  const pngB = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAADCAIAAADdv/LVAAAADklEQVR4nGNgOMHAAMUADhwCWe2oB0YAAAAASUVORK5CYII=', 'base64');
  const rec = (id, file) => ({ id, name: id + '.png', file, wrap: 'left', size: 30, alt: '' });
  const body = 'Intro\n\nOne ![A](tv-img:ia)\n\nTwo ![B](tv-img:ib)\n\nAgain ![A](tv-img:ia)\n\nEnd';
  const v = await vaultPage(t, { files: {
    'N.md': note('n1', { body, images: [rec('ia', 'attachments/a.png'), rec('ib', 'attachments/b.png')] }),
    'O.md': note('o1', { body: 'other' }),
    'attachments/a.png': pngA, 'attachments/b.png': pngB,
  } });
  // Each editor image as [alt, whether it shows its record's data URL]; null until all three show.
  const shown = () => v.eval(() => {
    const byId = new Map(notes.n1.images.map((r) => [r.id, r.dataUrl]));
    const pics = [...TVE.display.querySelectorAll('img.tve-inline-img')];
    if (pics.length !== 3 || pics.some((p) => !p.src.startsWith('data:image/png;base64,'))) return null;
    return pics.map((p) => [p.alt, p.src === byId.get(p.alt === 'A' ? 'ia' : 'ib')]);
  });
  const all = [['A', true], ['B', true], ['A', true]];
  const settled = async (what) => {
    await v.until(() => TVE.display.querySelectorAll('img.tve-inline-img[src^="data:image/png"]').length === 3);
    assert.deepEqual(await shown(), all, what);
  };

  await v.eval(() => openNote('n1'));
  await settled('after loading');
  assert.notEqual(await v.eval(() => notes.n1.images[0].dataUrl), await v.eval(() => notes.n1.images[1].dataUrl));
  assert.equal(await v.eval(() => TVE._blocks.some((b) => typeof b.rest === 'string' && b.rest.includes('data:'))), false,
    'the lines\' markup holds no data URL');

  // The caret on an image line shows its source; leaving it draws the image again.
  await v.eval(() => { TVE.anchor = TVE.head = TVE.doc.indexOf('Two') + 1; TVE._render(); });
  assert.equal(await v.eval(() => TVE.display.querySelectorAll('img.tve-inline-img').length), 2, 'the caret line shows its source');
  await v.eval(() => { TVE.anchor = TVE.head = TVE.doc.length; TVE._render(); });
  await settled('after the caret left the line');
  // An edit above the images, then a note switch and back.
  await v.eval(() => { const d = TVE.doc; TVE._applyChange('X' + d, 1, 1); });
  await settled('after an edit');
  await v.eval(() => { openNote('o1'); openNote('n1'); });
  await settled('after a note switch');

  // New data on record B: its line is drawn again, the lines of A keep their elements.
  const png2 = Buffer.from(pngA).toString('base64');
  const kept = await v.eval((data) => {
    const pics = [...TVE.display.querySelectorAll('img.tve-inline-img')];
    pics.forEach((p, i) => { p.__was = i; });
    notes.n1.images[1].dataUrl = 'data:image/png;base64,' + data;
    lpSync();
    return [...TVE.display.querySelectorAll('img.tve-inline-img')].map((p) => (p.__was === undefined ? 'new' : p.__was));
  }, png2);
  assert.deepEqual(kept, [0, 'new', 2]);
  assert.deepEqual(await shown(), all, 'B shows its new data');
});

test('the 🗑 of an image and of a clip asks first, naming the file: no keeps all, yes removes', async (t) => {
  const fs = require('node:fs');
  const images = [{ id: 'i1', name: 'harbour photo.png', file: 'attachments/i1.png', wrap: 'left', size: 50, alt: '' }];
  const audios = [{ id: 'c1', name: 'voice memo.wav', file: 'attachments/c1.wav', label: '' }];
  const v = await vaultPage(t, { files: { 'N.md': note('n1', { body: 'text', images, audios }) } });
  fs.mkdirSync(v.file('attachments'), { recursive: true });
  fs.writeFileSync(v.file('attachments/i1.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
  fs.writeFileSync(v.file('attachments/c1.wav'), Buffer.from('RIFF'));
  await v.eval(() => openNote('n1'));
  await v.until(() => document.querySelector('#img-panel .img-remove') && document.querySelector('#aud-panel .aud-remove'));
  const cases = [
    ['#img-panel .img-remove', 'Remove the image "harbour photo.png" from the note and delete its file attachments/i1.png? This cannot be undone.',
      'images', 'attachments/i1.png'],
    ['#aud-panel .aud-remove', 'Remove the clip "voice memo.wav" from the note and delete its file attachments/c1.wav? This cannot be undone.',
      'audios', 'attachments/c1.wav'],
  ];
  for (const [button, message, key, file] of cases) {
    const before = v.read('N.md');
    await v.page.click(button);
    await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
    assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent), message);
    assert.equal(await v.eval(() => document.getElementById('confirm-ok').textContent), 'Remove');
    await v.page.click('#confirm-cancel');
    await v.save();
    assert.equal(await v.eval((k) => notes.n1[k].length, key), 1, 'no removes nothing');
    assert.equal(v.read('N.md'), before);
    assert.ok(v.exists(file));
    await v.page.click(button);
    await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
    await v.page.click('#confirm-ok');
    await v.until((k) => notes.n1[k].length === 0, key);
    await v.save();
    for (let i = 0; i < 50 && v.exists(file); i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal(v.exists(file), false, 'yes deletes the file');
  }
  assert.doesNotMatch(v.read('N.md'), /i1\.png|c1\.wav/);
});

test('a clip whose file is gone shows ▶ and says so; a click tells the user, nothing plays', async (t) => {
  const audios = [{ id: 'gone', name: 'lost take.wav', file: 'attachments/gone.wav', label: '' },
    { id: 'bad', name: 'noise.wav', dataUrl: 'data:audio/wav;base64,AAAAAAAA', label: '' }];
  const v = await vaultPage(t, { files: { 'N.md': note('n1', { body: 'text', audios }) } });
  await v.eval(() => openNote('n1'));
  await v.until(() => document.querySelector('#aud-panel .aud-card.missing[data-aud="gone"]'));
  const card = (id) => v.eval((i) => {
    const c = document.querySelector('#aud-panel .aud-card[data-aud="' + i + '"]');
    return { play: c.querySelector('.aud-play').textContent, playing: c.querySelector('.aud-play').classList.contains('playing'),
      missing: getComputedStyle(c.querySelector('.aud-missing')).display !== 'none' ? c.querySelector('.aud-missing').textContent : null };
  }, id);
  assert.deepEqual(await card('gone'), { play: '▶', playing: false,
    missing: 'This clip cannot be played: its file attachments/gone.wav is missing or cannot be read.' });
  await v.page.click('#aud-panel .aud-card[data-aud="gone"] .aud-play');
  await v.until(() => document.getElementById('confirm-ov').classList.contains('open'));
  assert.equal(await v.eval(() => document.getElementById('confirm-msg').textContent),
    '"lost take.wav" cannot be played: its file attachments/gone.wav is missing or cannot be read.');
  await v.eval(() => closeConfirm());
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual((await card('gone')).play, '▶');
  assert.equal(await v.eval(() => _audios.gone.paused), true);

  // Data the engine cannot decode: after the click the button is ▶ again and the card says why.
  await v.page.click('#aud-panel .aud-card[data-aud="bad"] .aud-play');
  await v.until(() => document.querySelector('#aud-panel .aud-card[data-aud="bad"]').classList.contains('missing'));
  await v.until(() => document.querySelector('#aud-panel .aud-card[data-aud="bad"] .aud-play').textContent === '▶');
  assert.equal((await card('bad')).missing, 'This clip cannot be played: the app cannot play its data.');
});

test('a clip whose length is learnt after its metadata shows that length on its card', async (t) => {
  // An ADTS aac stream has no length in its header: the engine may tell it by "durationchange"
  // later, or come to know it with no event at all (WebKitGTK's player).
  for (const told of ['durationchange', 'no event']) {
    const v = await vaultPage(t, { files: { 'N.md': note('n1') } });
    await install(v);
    await v.eval(() => openNote('n1'));
    await chooseClip(v);
    const before = await v.eval((told) => {
      const a = _audios[notes.n1.audios[0].id], dur = () => document.querySelector('#aud-panel .aud-dur').textContent;
      let length = Infinity;
      Object.defineProperty(a, 'duration', { configurable: true, get: () => length });
      a.dispatchEvent(new Event('loadedmetadata'));
      const shown = dur();
      length = 125.4;
      if (told === 'durationchange') a.dispatchEvent(new Event('durationchange'));
      return shown;
    }, told);
    assert.equal(before, '0:00', told);
    await v.page.waitForFunction(() => document.querySelector('#aud-panel .aud-dur').textContent === '2:05', null, { timeout: 10000 })
      .catch(() => assert.fail(told + ': the card still shows ' + before));
  }
});
