'use strict';
// Image and audio records in the node harness: figure styles, media types, attachment names,
// clip times, the layout preview, inserting a reference, removing records and the boot
// migration against a recording bridge.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, addElement, plain } = require('./harness');

function page(options = {}) {
  const ctx = loadPage({ omit: ['app/boot.js'], ...options });
  ctx.saves = 0;
  ctx.save = () => { ctx.saves++; };
  return ctx;
}

test('wrapStyle: each wrap, sizes clamped to 15-80, hostile sizes and wraps fall back', () => {
  const ctx = page();
  const cases = [
    [{ wrap: 'left', size: 40 }, 'float:left;width:40%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'right', size: 30 }, 'float:right;width:30%;margin:0 0 12px 16px;clear:right;'],
    [{ wrap: 'center', size: 60 }, 'display:block;margin:0 auto 14px;width:60%;clear:both;'],
    [{ wrap: 'full', size: 20 }, 'display:block;width:100%;margin:0 0 14px;clear:both;'],
    [{ wrap: 'inline', size: 20 }, 'display:inline;width:auto;max-height:1.4em;vertical-align:middle;margin:0 4px;'],
    [{ wrap: 'left', size: 5 }, 'float:left;width:15%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'left', size: 200 }, 'float:left;width:80%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'left', size: '50%;position:fixed' }, 'float:left;width:50%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'left', size: NaN }, 'float:left;width:50%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'left', size: Infinity }, 'float:left;width:50%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'left' }, 'float:left;width:50%;margin:0 16px 12px 0;clear:left;'],
    [{ wrap: 'sideways', size: 33 }, 'float:left;width:33%;margin:0 16px 12px 0;'],
    [{ wrap: 'x;position:fixed', size: 33 }, 'float:left;width:33%;margin:0 16px 12px 0;'],
    [{ size: 70 }, 'float:left;width:70%;margin:0 16px 12px 0;'],
  ];
  for (const [img, style] of cases) assert.equal(ctx.wrapStyle(img), style, JSON.stringify(img));
});

test('media types come from the name\'s extension in any case; other names get the default', () => {
  const ctx = page();
  const images = [['a.JPG', 'image/jpeg'], ['a.jpeg', 'image/jpeg'], ['a.gif', 'image/gif'], ['x.y.webp', 'image/webp'],
    ['d.Svg', 'image/svg+xml'], ['photo', 'image/png'], ['a.png', 'image/png'], ['a.bmp', 'image/png'], ['', 'image/png'],
    [undefined, 'image/png'], ['jpg', 'image/jpeg']];
  for (const [name, type] of images) assert.equal(ctx.imageMimeOf(name), type, String(name));
  const audio = [['a.wav', 'audio/wav'], ['a.OGG', 'audio/ogg'], ['a.m4a', 'audio/mp4'], ['a.flac', 'audio/flac'],
    ['a.aac', 'audio/aac'], ['a.mp3', 'audio/mpeg'], ['a.opus', 'audio/mpeg'], ['clip', 'audio/mpeg'], [null, 'audio/mpeg']];
  for (const [name, type] of audio) assert.equal(ctx.audioMimeOf(name), type, String(name));
});

test('attachment file names: id, "." and the lower-cased extension, the whole name without a dot', () => {
  const ctx = page();
  const cases = [['id1', 'Photo.PNG', 'png', 'id1.png'], ['id1', 'photo', 'png', 'id1.photo'], ['id1', 'a.b.JPEG', 'png', 'id1.jpeg'],
    ['id1', 'trailing.', 'png', 'id1.png'], ['id1', '', 'png', 'id1.png'], ['id1', undefined, 'mp3', 'id1.mp3'],
    ['id2', 'Song.M4A', 'mp3', 'id2.m4a'], ['id2', 'song.', 'mp3', 'id2.mp3']];
  for (const [id, name, fallback, out] of cases) assert.equal(ctx.attachmentFileName(id, name, fallback), out, String(name));
});

test('clip times are m:ss; anything not a finite time shows 0:00', () => {
  const ctx = page();
  const cases = [[0, '0:00'], [3, '0:03'], [3.99, '0:03'], [59.5, '0:59'], [60, '1:00'], [61, '1:01'], [600, '10:00'],
    [3725, '62:05'], [NaN, '0:00'], [Infinity, '0:00'], [undefined, '0:00'], ['12', '0:00'], [-1, '0:00']];
  for (const [t, text] of cases) assert.equal(ctx.fmtAudioTime(t), text, String(t));
});

test('the layout preview draws each wrap in miniature, percentages rounded', () => {
  const ctx = page();
  const shape = (img) => {
    const box = addElement(ctx, 'img-mini-0');
    box.children = [];
    ctx.updateMiniPreview(0, img);
    return box.children.map((c) => c.className === 'mini-img' ? 'img:' + c.getAttribute('style') : 'line');
  };
  assert.deepEqual(shape({ wrap: 'full', size: 40 }), ['img:width:100%;height:28px', 'line', 'line']);
  assert.deepEqual(shape({ wrap: 'center', size: 55 }), ['img:width:33%;height:22px;margin:0 auto', 'line', 'line']);
  assert.deepEqual(shape({ wrap: 'inline', size: 55 }), ['line', 'img:display:inline-block;height:12px;width:12px', 'line']);
  assert.deepEqual(shape({ wrap: 'left', size: 45 }), ['img:float:left;width:23%;height:32px', 'line', 'line', 'line']);
  assert.deepEqual(shape({ wrap: 'right', size: 80 }), ['img:float:right;width:40%;height:32px', 'line', 'line', 'line']);
  // A hostile wrap or size draws the default card, never the text it carries.
  assert.deepEqual(shape({ wrap: 'left;x', size: '9;position:fixed' }), ['img:float:left;width:25%;height:32px', 'line', 'line', 'line']);
});

test('an inserted reference sits on a line of its own at the caret, the end without one', () => {
  const ctx = page();
  const ref = '![a](tv-img:i)';
  const cases = [
    ['', 0, ref, 14],
    ['abc', 0, ref + '\nabc', 15],
    ['abc', 3, 'abc\n' + ref, 18],
    ['abc', 1, 'a\n' + ref + '\nbc', 17],
    ['ab\ncd', 3, 'ab\n' + ref + '\ncd', 18],
    ['ab\ncd', 2, 'ab\n' + ref + '\ncd', 17],
    ['ab\n', 3, 'ab\n' + ref, 17],
    ['abc', null, 'abc\n' + ref, 18],
    ['abc', 99, 'abc\n' + ref, 18],
  ];
  for (const [doc, caret, out, after] of cases) {
    const r = ctx.imageInsertion(doc, caret, ref);
    assert.equal(r.doc, out, JSON.stringify([doc, caret]));
    assert.equal(r.caret, after, JSON.stringify([doc, caret]));
  }
  assert.equal(ctx.imageReference({ id: 'i', alt: 'Map', name: 'm.png' }), '![Map](tv-img:i)');
  assert.equal(ctx.imageReference({ id: 'i', alt: '', name: 'm.png' }), '![m.png](tv-img:i)');
  assert.equal(ctx.imageReference({ id: 'i' }), '![image](tv-img:i)');
});

test('insert into the article is one editor change: one undo step, body saved at once', () => {
  const ctx = page();
  const n = { id: 'n1', title: 'N', body: 'first\nsecond', images: [{ id: 'im', name: 'a.png', alt: '' }], updatedAt: 1 };
  ctx.notes.n1 = n;
  ctx.active = 'n1';
  const T = ctx.TVE;
  T._loadedNoteId = 'n1';
  T.onChange = ctx._lpOnChange;
  T.doc = n.body;
  T.anchor = T.head = 5;
  T.history = [];
  ctx.insertImageIntoArticle(n, n.images[0]);
  assert.equal(T.doc, 'first\n![a.png](tv-img:im)\nsecond');
  assert.equal(n.body, T.doc);
  assert.equal(T.head, 25);
  assert.ok(ctx.saves >= 1);
  assert.equal(T.history.length, 1);
  T._restore(T.history, T.future);
  assert.equal(T.doc, 'first\nsecond');
});

function bridge(ctx, answer) {
  const calls = [];
  ctx.IS_DESKTOP = true;
  ctx.window.__TOVALMERE__ = { core: { invoke(name, args) { calls.push([name, plain(args)]); return answer(name, args); } } };
  return calls;
}

test('removing a record deletes its file only when no other live or trashed record refers to it', async () => {
  const ctx = page();
  const calls = bridge(ctx, () => Promise.resolve(null));
  const a = { id: 'a', title: 'A', body: '', images: [{ id: 'i1', file: 'attachments/shared.png' }, { id: 'i2', file: 'attachments/own.png' },
    { id: 'i3', file: '../Note.md' }], audios: [{ id: 'c1', file: 'attachments/trashshared.mp3' }, { id: 'c2', file: 'attachments/c2.mp3' }] };
  ctx.notes.a = a;
  ctx.notes.b = { id: 'b', title: 'B', body: '', images: [{ id: 'j', file: 'attachments/shared.png' }] };
  ctx.trashedNotes.t = { id: 't', title: 'T', body: '', audios: [{ id: 'k', file: 'attachments/trashshared.mp3' }] };
  // Panels are drawn in the browser tests; here only the records and the bridge matter.
  for (const id of ['img-panel', 'aud-panel']) { const p = ctx.document.getElementById(id); if (p) p.remove(); }
  for (const id of ['i1', 'i2', 'i3']) ctx.removeImage(a, id);
  for (const id of ['c1', 'c2']) ctx.removeAudio(a, id);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['delete_attachment', { relPath: 'attachments/own.png' }],
    ['delete_attachment', { relPath: 'attachments/c2.mp3' }]]);
  assert.deepEqual(plain(a.images), []);
  assert.deepEqual(plain(a.audios), []);
  assert.equal(ctx.saves, 5);
});

test('hydration asks for each file-backed record without data, with the type of its name', async () => {
  const ctx = page();
  const calls = bridge(ctx, (name, args) => args.relPath === 'attachments/bad.png' ? Promise.reject('gone')
    : Promise.resolve('data:' + args.mime + ';base64,QQ=='));
  const n = { id: 'n', images: [{ id: '1', name: 'a.webp', file: 'attachments/1.webp' }, { id: '2', name: 'b.png', dataUrl: 'data:image/png;base64,Qg==', file: 'attachments/2.png' },
    { id: '3', name: 'c.png', dataUrl: 'data:image/png;base64,Qw==' }, { id: '4', name: 'bad.png', file: 'attachments/bad.png' }],
  audios: [{ id: '5', name: 'x.wav', file: 'attachments/5.wav' }] };
  await ctx.hydrateNoteImages(n);
  await ctx.hydrateNoteAudios(n);
  assert.deepEqual(calls, [
    ['read_attachment_as_data_url', { relPath: 'attachments/1.webp', mime: 'image/webp' }],
    ['read_attachment_as_data_url', { relPath: 'attachments/bad.png', mime: 'image/png' }],
    ['read_attachment_as_data_url', { relPath: 'attachments/5.wav', mime: 'audio/wav' }]]);
  assert.equal(n.images[0].dataUrl, 'data:image/webp;base64,QQ==');
  assert.equal(n.images[3].dataUrl, undefined);
  assert.equal(n.audios[0].dataUrl, 'data:audio/wav;base64,QQ==');
});

test('boot migration writes embedded media of live notes only, once; a name without a dot takes png or mp3', async () => {
  const ctx = page();
  const calls = bridge(ctx, (name, args) => args.filename.startsWith('fail') ? Promise.reject('disk full')
    : Promise.resolve('attachments/' + args.filename));
  ctx.notes.a = { id: 'a', title: 'A', body: '', images: [{ id: 'i1', name: 'P.JPG', dataUrl: 'data:image/jpeg;base64,QQ==' },
    { id: 'i2', name: 'q.png', dataUrl: 'data:image/png;base64,QQ==', file: 'attachments/i2.png' }, { id: 'fail', name: 'x', dataUrl: 'data:image/png;base64,QQ==' },
    { id: 'm1', name: 'pic', dataUrl: 'data:image/png;base64,QQ==' }, { id: 'm2', name: 'Shot.', dataUrl: 'data:image/png;base64,QQ==' }],
  audios: [{ id: 'c1', name: 'song', dataUrl: 'data:audio/mpeg;base64,QQ==' }, { id: 's1', name: 'clip.OGG', dataUrl: 'data:audio/ogg;base64,QQ==' }] };
  ctx.trashedNotes.t = { id: 't', title: 'T', body: '', images: [{ id: 't1', name: 't.png', dataUrl: 'data:image/png;base64,QQ==' }] };
  await ctx.migrateLegacyImagesToAttachments();
  assert.deepEqual(calls.map((c) => c[1].filename), ['i1.jpg', 'fail.png', 'm1.png', 'm2.png', 'c1.mp3', 's1.ogg']);
  assert.equal(calls[0][1].base64Data, 'data:image/jpeg;base64,QQ==');
  assert.equal(ctx.notes.a.images[0].file, 'attachments/i1.jpg');
  assert.equal(ctx.notes.a.images[2].file, undefined);
  assert.equal(ctx.notes.a.images[3].file, 'attachments/m1.png');
  assert.equal(ctx.notes.a.audios[0].file, 'attachments/c1.mp3');
  // Loaded back with the types their names give.
  assert.equal(ctx.imageMimeOf(ctx.notes.a.images[3].name), 'image/png');
  assert.equal(ctx.audioMimeOf(ctx.notes.a.audios[0].name), 'audio/mpeg');
  assert.equal(ctx.trashedNotes.t.images[0].file, undefined);
  assert.equal(ctx.saves, 1);
  // The note file no longer carries the migrated data.
  assert.ok(!ctx.noteToMarkdown(ctx.notes.a).includes('data:image/jpeg'));
  calls.length = 0;
  ctx.notes.a.images.splice(2, 1);
  await ctx.migrateLegacyImagesToAttachments();
  assert.deepEqual(calls, []);
  assert.equal(ctx.saves, 1);
});
