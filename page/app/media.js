// Images and audio clips of notes: the records, their attachment files, the two panels, intake
// by drop or chooser, loading file-backed data back into memory and the boot migration of
// embedded media.

var WRAP_OPTS = [
  { v: 'left', label: 'Left', icon: '◧' },
  { v: 'right', label: 'Right', icon: '◨' },
  { v: 'center', label: 'Centre', icon: '▣' },
  { v: 'full', label: 'Full width', icon: '▬' },
  { v: 'inline', label: 'Inline', icon: '▭' }
];

var MEDIA_MAX_BYTES = 64 * 1024 * 1024;
var INSERTED_MS = 1800;

var IMAGE_TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml' };
var AUDIO_TYPES = { wav: 'audio/wav', ogg: 'audio/ogg', m4a: 'audio/mp4', flac: 'audio/flac', aac: 'audio/aac' };

// Audio id -> its element, kept across redraws and note switches.
var _audios = {};
var _audioSeekDrag = null;
// With more than one attachment each card is one line; the ids of the cards opened in full.
var _mediaOpen = new Set();

// ---- Record values (note files are outside input) --------------------------------------------
function _extOf(name) {
  var s = typeof name === 'string' ? name : '';
  var dot = s.lastIndexOf('.');
  return (dot < 0 ? s : s.slice(dot + 1)).toLowerCase();
}

// The attachment file name: id, "." and the name's extension ("png"/"mp3" when it has none).
function attachmentFileName(id, name, fallback) {
  return id + '.' + (_extOf(name) || fallback);
}

// The file name of embedded media moved out at boot: a name without a "." has no extension, so
// the kind's own ("png"/"mp3") is used, never the name itself.
function migratedAttachmentFileName(id, name, fallback) {
  var hasDot = typeof name === 'string' && name.indexOf('.') >= 0;
  return id + '.' + ((hasDot && _extOf(name)) || fallback);
}

function imageMimeOf(name) {
  var e = _extOf(name);
  return hasOwn(IMAGE_TYPES, e) ? IMAGE_TYPES[e] : 'image/png';
}

function audioMimeOf(name) {
  var e = _extOf(name);
  return hasOwn(AUDIO_TYPES, e) ? AUDIO_TYPES[e] : 'audio/mpeg';
}

function _safeDataUrl(v, kind) {
  var re = kind === 'audio' ? /^data:audio\/[a-z0-9.+-]+;base64,[A-Za-z0-9+\/=]*$/i
    : /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+\/=]*$/i;
  return typeof v === 'string' && re.test(v) ? v : '';
}

function imageSize(img) {
  var s = img ? img.size : undefined;
  if (typeof s !== 'number' || !isFinite(s)) return 50;
  return Math.max(15, Math.min(80, s));
}

function wrapStyle(img) {
  var S = imageSize(img);
  switch (img ? img.wrap : undefined) {
    case 'left': return 'float:left;width:' + S + '%;margin:0 16px 12px 0;clear:left;';
    case 'right': return 'float:right;width:' + S + '%;margin:0 0 12px 16px;clear:right;';
    case 'center': return 'display:block;margin:0 auto 14px;width:' + S + '%;clear:both;';
    case 'full': return 'display:block;width:100%;margin:0 0 14px;clear:both;';
    case 'inline': return 'display:inline;width:auto;max-height:1.4em;vertical-align:middle;margin:0 4px;';
    default: return 'float:left;width:' + S + '%;margin:0 16px 12px 0;';
  }
}

function _wrapOf(img) {
  var w = img ? img.wrap : undefined;
  return WRAP_OPTS.some(function (o) { return o.v === w; }) ? w : 'left';
}

function _text(v) { return typeof v === 'string' ? v : ''; }

// Whole minutes, ":" and two-digit seconds.
function fmtAudioTime(t) {
  if (typeof t !== 'number' || !isFinite(t) || t < 0) return '0:00';
  var s = Math.floor(t);
  var sec = s % 60;
  return Math.floor(s / 60) + ':' + (sec < 10 ? '0' : '') + sec;
}

// ---- Intake ----------------------------------------------------------------------------------
function _readAsDataUrl(file) {
  return new Promise(function (resolve, reject) {
    var r = new FileReader();
    r.onload = function () { resolve(String(r.result)); };
    r.onerror = function () { reject(r.error || new Error('read failed')); };
    r.readAsDataURL(file);
  });
}

function _imageDecodes(dataUrl) {
  if (typeof Image !== 'function') return Promise.resolve(true);
  var im = new Image();
  im.src = dataUrl;
  if (typeof im.decode !== 'function') return Promise.resolve(true);
  return im.decode().then(function () { return true; }, function () { return false; });
}

function _mediaNotice(lines) {
  if (lines.length) showConfirm(lines.join('\n'), 'OK', '#E09D2A', null);
}

function _fileName(f) { return f && typeof f.name === 'string' ? f.name : ''; }

// Takes in one batch. `strict`: a zone or chooser names the files it refuses.
async function _takeInMedia(files, kind, strict) {
  if (active == null || !liveNote(active)) return;
  var list = Array.prototype.slice.call(files || []);
  var prefix = kind === 'audio' ? 'audio/' : 'image/';
  var refused = [];
  var taken = list.filter(function (f) {
    var name = _fileName(f);
    if (String(f.type || '').indexOf(prefix) !== 0) {
      if (strict) refused.push('"' + name + '" ' + (kind === 'audio' ? 'is not an audio file this app can play.' : 'is not an image this app can show.'));
      return false;
    }
    if (f.size > MEDIA_MAX_BYTES) { refused.push('"' + name + '" is larger than 64 MB and was not added.'); return false; }
    return true;
  });
  var added = 0;
  await Promise.all(taken.map(async function (f) {
    var name = _fileName(f);
    var dataUrl;
    // A file that cannot be read still counts as taken in, so the rest of its batch saves.
    try { dataUrl = await _readAsDataUrl(f); } catch (e) { logError('Could not read ' + name + ':', errText(e)); added++; return; }
    if (kind === 'image' && !(await _imageDecodes(dataUrl))) {
      if (strict) refused.push('"' + name + '" is not an image this app can show.');
      return;
    }
    var n = active != null ? liveNote(active) : null;
    if (!n) return;
    var id = uid();
    var rec = kind === 'audio' ? { id: id, name: name, dataUrl: dataUrl, label: '' }
      : { id: id, name: name, dataUrl: dataUrl, wrap: 'left', size: 50, alt: '' };
    if (IS_DESKTOP) {
      try {
        rec.file = await _invoke('write_attachment', {
          filename: attachmentFileName(id, name, kind === 'audio' ? 'mp3' : 'png'), base64Data: dataUrl });
      } catch (e) {
        logError(kind === 'audio' ? 'Failed to write audio attachment, keeping embedded:'
          : 'Failed to write attachment, keeping embedded:', errText(e));
      }
    }
    var key = kind === 'audio' ? 'audios' : 'images';
    if (!Array.isArray(n[key])) n[key] = [];
    n[key].push(rec);
    n.updatedAt = Date.now();
    added++;
  }));
  _mediaNotice(refused);
  if (!added) return;
  save();
  var open = active != null ? liveNote(active) : null;
  if (open) {
    if (kind === 'audio') drawAudios(open);
    else { drawImages(open); lpSync(); }
  }
}

function handleImageFiles(files, strict) { return _takeInMedia(files, 'image', strict !== false); }
function handleAudioFiles(files, strict) { return _takeInMedia(files, 'audio', strict !== false); }

// A drag from another program (a file manager) reaches WebKitGTK with its files' file://
// addresses only, `files` empty: those files are read back through the core, which reads only
// what was dragged onto the window.
var DROPPED_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  svg: 'image/svg+xml', bmp: 'image/bmp', wav: 'audio/wav', ogg: 'audio/ogg', oga: 'audio/ogg', opus: 'audio/ogg',
  m4a: 'audio/mp4', flac: 'audio/flac', aac: 'audio/aac', mp3: 'audio/mpeg', pdf: 'application/pdf' };

function droppedFileType(name) {
  var dot = String(name).lastIndexOf('.');
  var ext = dot < 0 ? '' : String(name).slice(dot + 1).toLowerCase();
  return hasOwn(DROPPED_TYPES, ext) ? DROPPED_TYPES[ext] : '';
}

// The file:// addresses a drop carries, read at once (the drop's data is gone afterwards).
function droppedFileUris(dt) {
  var list = '';
  try { list = dt && typeof dt.getData === 'function' ? dt.getData('text/uri-list') : ''; } catch (e) { list = ''; }
  return String(list || '').split(/\r?\n/).map(function (l) { return l.trim(); }).filter(function (l) {
    return l && l.charAt(0) !== '#' && /^file:\/\//i.test(l);
  });
}

function _fileOfDataUrl(dataUrl, name, type) {
  var s = String(dataUrl), b = atob(s.slice(s.indexOf(',') + 1));
  var bytes = new Uint8Array(b.length);
  for (var i = 0; i < b.length; i++) bytes[i] = b.charCodeAt(i);
  return new File([bytes], name, { type: type });
}

// The dropped files as File objects, as a chooser gives them; one that cannot be read is told.
async function filesOfDroppedUris(uris) {
  var files = [], refused = [];
  for (var i = 0; i < uris.length; i++) {
    var uri = uris[i];
    var name = uri.replace(/[?#].*$/, '').replace(/\/+$/, '').split('/').pop();
    try { name = decodeURIComponent(name); } catch (e) { /* kept as written */ }
    var type = droppedFileType(name);
    try {
      files.push(_fileOfDataUrl(await _invoke('read_dropped_file', { uri: uri, mime: type || 'application/octet-stream' }), name, type));
    } catch (e) {
      logError('Could not read dropped file', uri, errText(e));
      refused.push('"' + name + '" could not be read: ' + errText(e));
    }
  }
  _mediaNotice(refused);
  return files;
}

function _carriesUris(dt) {
  return !!(dt && dt.types && Array.prototype.indexOf.call(dt.types, 'text/uri-list') >= 0);
}

// Whether a drop carries files of another program: WebKitGTK hides their addresses from the
// page, all but the text of the link it makes of them.
function dropCarriesFiles(dt) {
  if (!dt) return false;
  if (dt.files && dt.files.length) return true;
  if (!IS_DESKTOP || !_carriesUris(dt)) return false;
  var html = '';
  try { html = dt.getData('text/html') || ''; } catch (e) { html = ''; }
  return droppedFileUris(dt).length > 0 || /file:\/\//i.test(html);
}

// Calls take(files) with a drop's files: the drop's own, else the files of the addresses the
// drop carries, which the core was told of by the window.
function takeDroppedFiles(dt, take) {
  var files = dt && dt.files ? Array.prototype.slice.call(dt.files) : [];
  if (files.length) { take(files); return true; }
  if (!IS_DESKTOP || !_carriesUris(dt)) return false;
  var given = droppedFileUris(dt);
  Promise.resolve(given.length ? given : _invoke('take_dropped_files', {})).then(function (uris) {
    uris = (Array.isArray(uris) ? uris : []).filter(function (u) { return typeof u === 'string' && /^file:\/\//i.test(u); });
    return uris.length ? filesOfDroppedUris(uris) : [];
  }).then(function (got) { if (got.length) take(got); }, function (e) {
    logError('Could not take in the dropped files:', errText(e));
  });
  return true;
}

function _hasFiles(e) {
  var dt = e && e.dataTransfer;
  if (!dt) return false;
  if (dt.types && Array.prototype.indexOf.call(dt.types, 'Files') >= 0) return true;
  if (IS_DESKTOP && dt.types && Array.prototype.indexOf.call(dt.types, 'text/uri-list') >= 0) return true;
  return !!(dt.files && dt.files.length);
}

// A drop zone with its chooser. WebKitGTK navigates to a dropped file unless both events are
// cancelled.
function _wireDropZone(zoneId, inputId, take) {
  var zone = _byId(zoneId), input = _byId(inputId);
  if (!zone) return;
  zone.addEventListener('dragover', function (e) { e.preventDefault(); e.stopPropagation(); zone.classList.add('drag'); });
  zone.addEventListener('dragleave', function () { zone.classList.remove('drag'); });
  zone.addEventListener('drop', function (e) {
    e.preventDefault();
    e.stopPropagation();
    zone.classList.remove('drag');
    if (e.dataTransfer) takeDroppedFiles(e.dataTransfer, take);
  });
  var btn = zone.querySelector ? zone.querySelector('button') : null;
  if (btn && input) btn.addEventListener('click', function () { input.click(); });
  if (input) {
    input.addEventListener('change', function () {
      var files = Array.prototype.slice.call(input.files || []);
      input.value = '';
      take(files);
    });
  }
}

var _editorDropWired = false;
function _wireEditorDrop() {
  if (_editorDropWired) return;
  var area = _byId('editor-scroll');
  if (!area) return;
  _editorDropWired = true;
  area.addEventListener('dragover', function (e) { if (_hasFiles(e)) e.preventDefault(); });
  area.addEventListener('drop', function (e) {
    if (!_hasFiles(e)) return;
    var dt = e.dataTransfer;
    // A dragged link or text is the editor's own to take.
    if (!dropCarriesFiles(dt)) return;
    e.preventDefault();
    if (active == null || !liveNote(active)) return;
    takeDroppedFiles(dt, function (files) {
      handleImageFiles(files, false);
      handleAudioFiles(files, false);
    });
  });
}

function initImageHandlers() {
  _wireDropZone('img-drop-zone', 'img-file-inp', function (f) { handleImageFiles(f, true); });
  _wireEditorDrop();
  var ov = _byId('img-preview-ov');
  if (ov) {
    ov.addEventListener('click', function () { closeImagePreview(); });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && ov.classList.contains('open')) closeImagePreview();
    });
  }
}

function initAudioHandlers() {
  _wireDropZone('aud-drop-zone', 'aud-file-inp', function (f) { handleAudioFiles(f, true); });
  _wireEditorDrop();
  document.addEventListener('mousemove', function (e) { if (_audioSeekDrag) _audioSeekTo(_audioSeekDrag, e); });
  document.addEventListener('mouseup', function () { _audioSeekDrag = null; });
}

// ---- Loading back ----------------------------------------------------------------------------
// True when this call gave the record its data.
async function _hydrate(rec, mime, logText) {
  if (!rec || rec.dataUrl || typeof rec.file !== 'string' || !rec.file || !IS_DESKTOP) return false;
  try {
    rec.dataUrl = await _invoke('read_attachment_as_data_url', { relPath: rec.file, mime: mime });
    return true;
  } catch (e) {
    logError(logText, rec.file, errText(e));
    return false;
  }
}

function hydrateImage(img) {
  return _hydrate(img, imageMimeOf(img && img.name), 'Failed to load attachment');
}

// Clip id -> why it cannot play: its file could not be read, or the engine refused its data.
var _audioFailed = {};

function hydrateAudio(aud) {
  return _hydrate(aud, audioMimeOf(aud && aud.name), 'Failed to load audio attachment').then(function (got) {
    if (got) delete _audioFailed[aud.id];
    else if (aud && !aud.dataUrl && typeof aud.file === 'string' && aud.file && IS_DESKTOP) {
      _audioFailed[aud.id] = 'its file ' + aud.file + ' is missing or cannot be read';
    }
    return got;
  });
}

function _records(n, key) {
  return n && Array.isArray(n[key]) ? n[key].filter(function (r) { return r && typeof r === 'object'; }) : [];
}

// onLoaded(record), when given, is called as each record gets its data, before the others are in.
function hydrateNoteImages(note, onLoaded) {
  return Promise.all(_records(note, 'images').map(function (img) {
    return hydrateImage(img).then(function (got) {
      if (got && onLoaded) onLoaded(img);
      return got;
    });
  }));
}
function hydrateNoteAudios(note) { return Promise.all(_records(note, 'audios').map(hydrateAudio)); }

// One record's data, just loaded, into the views already drawn: its thumbnail and the editor's
// lines referring to it. Done per record, so each image shows as soon as its file is read and
// neither the panel nor the other lines are built again.
function showLoadedImage(n, img) {
  var panel = _byId('img-panel'), src = _safeDataUrl(img.dataUrl, 'image');
  if (panel && src) {
    for (var c = panel.firstElementChild; c; c = c.nextElementSibling) {
      if (c._imageRecord !== img) continue;
      var thumb = c.querySelector('.img-thumb');
      if (thumb && !thumb.getAttribute('src')) thumb.src = src;
    }
  }
  lpSync(typeof img.id === 'string' ? img.id : undefined);
}

// The views drawn whole from the note (read view, split preview), once its images are loaded.
function redrawImagePreviews(n) {
  if (readMode) drawReadView(n, _byId('note-render'));
  else if (splitMode && typeof updateSplitRender === 'function') updateSplitRender();
}

// Every view that shows the note's images.
function redrawNoteImages(n) {
  drawImages(n);
  lpSync();
  redrawImagePreviews(n);
}

// Every image of the note as a figure, above the body in the read view and the previews.
function renderImages(note) {
  var recs = _records(note, 'images');
  if (!recs.length) return '';
  var out = '';
  recs.forEach(function (img) {
    var src = _safeDataUrl(img.dataUrl, 'image');
    if (!src) return;
    var alt = _text(img.alt);
    out += '<figure style="margin:0;padding:0;' + wrapStyle(img) + '"><img src="' + esc(src) + '" alt="' + esc(alt || _text(img.name)) +
      '" style="width:100%;border-radius:6px;display:block">';
    if (alt) out += '<figcaption style="font-size:12px;color:var(--ink3);text-align:center;margin-top:4px">' + esc(alt) + '</figcaption>';
    out += '</figure>';
  });
  return out + '<div style="clear:both"></div>';
}

// ---- Boot migration --------------------------------------------------------------------------
async function migrateLegacyImagesToAttachments() {
  if (!IS_DESKTOP) return;
  var moved = 0;
  var ids = Object.keys(notes);
  for (var i = 0; i < ids.length; i++) {
    var n = notes[ids[i]];
    var kinds = [['images', 'png', 'Migration failed for image'],
      ['audios', 'mp3', 'Migration failed for audio']];
    for (var k = 0; k < kinds.length; k++) {
      var recs = _records(n, kinds[k][0]);
      for (var j = 0; j < recs.length; j++) {
        var r = recs[j];
        if (r.file || typeof r.dataUrl !== 'string' || !r.dataUrl) continue;
        if (typeof r.id !== 'string' || !r.id) r.id = uid();
        try {
          r.file = await _invoke('write_attachment', {
            filename: migratedAttachmentFileName(r.id, r.name, kinds[k][1]), base64Data: r.dataUrl });
          moved++;
        } catch (e) {
          logError(kinds[k][2], _text(r.name), errText(e));
        }
      }
    }
  }
  if (moved) {
    console.log(LOG_PREFIX, 'Migrated legacy embedded images/audio to attachments/.');
    save();
  }
}

// ---- Removing --------------------------------------------------------------------------------
// Called after the record left its note: a file another live or trashed record shares stays.
function _deleteUnusedAttachment(file) {
  if (!IS_DESKTOP || !isAttachmentPath(file) || _referencedFiles().has(file)) return Promise.resolve();
  return _invoke('delete_attachment', { relPath: file }).catch(function () { /* left on disk */ });
}

function removeImage(n, id) {
  if (!n || !Array.isArray(n.images)) return;
  var i = n.images.findIndex(function (r) { return r && r.id === id; });
  if (i < 0) return;
  var rec = n.images.splice(i, 1)[0];
  n.updatedAt = Date.now();
  _deleteUnusedAttachment(rec.file);
  save();
  drawImages(n);
  lpSync();
}

function removeAudio(n, id) {
  if (!n || !Array.isArray(n.audios)) return;
  var i = n.audios.findIndex(function (r) { return r && r.id === id; });
  if (i < 0) return;
  var rec = n.audios.splice(i, 1)[0];
  var a = hasOwn(_audios, id) ? _audios[id] : null;
  if (a) { a.pause(); a.currentTime = 0; delete _audios[id]; }
  n.updatedAt = Date.now();
  _deleteUnusedAttachment(rec.file);
  save();
  drawAudios(n);
}

// A removal deletes the attachment file: the user says yes first, told which file goes.
function askRemoveMedia(kind, rec, remove) {
  var name = _text(rec && rec.name), file = IS_DESKTOP && isAttachmentPath(rec && rec.file) ? rec.file : '';
  showConfirm('Remove the ' + kind + (name ? ' "' + name + '"' : '') + ' from the note' +
    (file ? ' and delete its file ' + file : '') + '? This cannot be undone.', 'Remove', '#cc4444', remove);
}

// ---- Image panel -----------------------------------------------------------------------------
// Where "![…](tv-img:id)" goes: on a line of its own at `caret` (the end when null).
function imageInsertion(doc, caret, ref) {
  var at = typeof caret === 'number' && caret >= 0 && caret <= doc.length ? caret : doc.length;
  var before = at > 0 && doc.charAt(at - 1) !== '\n' ? '\n' : '';
  var after = at < doc.length && doc.charAt(at) !== '\n' ? '\n' : '';
  var text = before + ref + after;
  return { doc: doc.slice(0, at) + text + doc.slice(at), at: at, caret: at + text.length };
}

function imageReference(img) {
  return '![' + (_text(img.alt) || _text(img.name) || 'image') + '](tv-img:' + _text(img.id) + ')';
}

function insertImageIntoArticle(n, img) {
  var ref = imageReference(img);
  if (TVE._loadedNoteId === n.id) {
    var r = imageInsertion(TVE.doc, TVE.head, ref);
    // One editor change: one undo step, and the note's body and save follow at once.
    TVE._applyChange(r.doc, r.caret, r.caret, { at: r.at, cut: 0, len: r.doc.length - TVE.doc.length });
  } else {
    keepFirstVersion(n);
    n.body = imageInsertion(_text(n.body), null, ref).doc;
    n.updatedAt = Date.now();
    save();
  }
}

// The layout in miniature: the card's preview box.
function updateMiniPreview(idx, img) {
  var box = _byId('img-mini-' + idx);
  if (!box) return;
  box.textContent = '';
  var S = imageSize(img), wrap = _wrapOf(img);
  var line = function () { return el('div', 'mini-line'); };
  var pic = function (style) {
    var p = el('div', 'mini-img');
    p.setAttribute('style', style);
    return p;
  };
  if (wrap === 'full') {
    box.appendChild(pic('width:100%;height:28px'));
    box.appendChild(line());
    box.appendChild(line());
  } else if (wrap === 'center') {
    box.appendChild(pic('width:' + Math.round(S * 0.6) + '%;height:22px;margin:0 auto'));
    box.appendChild(line());
    box.appendChild(line());
  } else if (wrap === 'inline') {
    box.appendChild(line());
    box.appendChild(pic('display:inline-block;height:12px;width:12px'));
    box.appendChild(line());
  } else {
    box.appendChild(pic('float:' + wrap + ';width:' + Math.round(S * 0.5) + '%;height:32px'));
    box.appendChild(line());
    box.appendChild(line());
    box.appendChild(line());
  }
}

function openImagePreview(img) {
  var ov = _byId('img-preview-ov'), box = _byId('img-preview-box');
  var src = _safeDataUrl(img && img.dataUrl, 'image');
  if (!ov || !box || !src) return;
  // Made when first shown, so the page holds no image of its own until then.
  var pic = _byId('img-preview-img') || box.appendChild(el('img', { id: 'img-preview-img', alt: '' }));
  pic.src = src;
  pic.alt = _text(img.alt) || _text(img.name);
  ov.classList.add('open');
}

function closeImagePreview() {
  var ov = _byId('img-preview-ov');
  if (ov) ov.classList.remove('open');
}

function _imageCard(n, img, idx) {
  var card = el('div', 'img-card');
  card._imageRecord = img;
  var wrap = _wrapOf(img);
  var thumb = el('img', { className: 'img-thumb' + (wrap === 'inline' ? ' inline' : ''), title: 'Click to preview', alt: '' });
  var src = _safeDataUrl(img.dataUrl, 'image');
  if (src) thumb.src = src;
  thumb.addEventListener('click', function () { openImagePreview(img); });
  card.appendChild(thumb);
  var body = el('div', 'img-card-body');
  body.appendChild(el('div', 'img-name', _text(img.name) || 'Image'));
  var alt = el('input', { className: 'img-alt', type: 'text', placeholder: 'Alt text / caption…' });
  alt.value = _text(img.alt);
  alt.addEventListener('input', function () { img.alt = alt.value; n.updatedAt = Date.now(); save(); lpSync(); });
  body.appendChild(alt);
  var wraps = el('div', 'img-wraps');
  wraps.appendChild(el('span', 'img-lbl', 'Text wrap'));
  WRAP_OPTS.forEach(function (o) {
    var b = el('button', { className: 'small-btn img-wrap-btn' + (o.v === wrap ? ' active' : ''), type: 'button',
      title: o.label, 'data-wrap': o.v }, o.icon + ' ' + o.label);
    b.addEventListener('click', function () {
      img.wrap = o.v;
      n.updatedAt = Date.now();
      save();
      drawImages(n);
      lpSync();
    });
    wraps.appendChild(b);
  });
  body.appendChild(wraps);
  if (wrap !== 'full' && wrap !== 'inline') {
    var sizeRow = el('div', 'img-size-row');
    sizeRow.appendChild(el('span', 'img-lbl', 'Size'));
    var slider = el('input', { className: 'img-size', type: 'range', min: '15', max: '80' });
    slider.value = String(imageSize(img));
    var val = el('span', 'img-size-val', imageSize(img) + '%');
    slider.addEventListener('input', function () {
      img.size = imageSize({ size: Number(slider.value) });
      val.textContent = img.size + '%';
      updateMiniPreview(idx, img);
      n.updatedAt = Date.now();
      save();
      lpSync();
    });
    sizeRow.appendChild(slider);
    sizeRow.appendChild(val);
    body.appendChild(sizeRow);
  }
  var acts = el('div', 'img-acts');
  var ins = el('button', { className: 'small-btn img-insert', type: 'button',
    title: 'Insert image markdown at cursor position in the article' }, '⬡ Insert into article');
  ins.addEventListener('click', function () {
    insertImageIntoArticle(n, img);
    ins.textContent = '✓ Inserted!';
    setTimeout(function () { ins.textContent = '⬡ Insert into article'; }, INSERTED_MS);
  });
  acts.appendChild(ins);
  var ocr = el('button', { className: 'small-btn img-ocr', type: 'button', title: 'Extract text from this image (OCR)' }, '🔍 Extract text');
  ocr.addEventListener('click', function () { runImageOCR(img, ocr); });
  acts.appendChild(ocr);
  var del = el('button', { className: 'small-btn img-remove', type: 'button', title: 'Remove image' }, '🗑');
  del.addEventListener('click', function () { askRemoveMedia('image', img, function () { removeImage(n, img.id); }); });
  acts.appendChild(del);
  acts.appendChild(_mediaMoreButton(card, img.id));
  body.appendChild(acts);
  card.appendChild(body);
  var prev = el('div', 'img-mini-wrap');
  prev.appendChild(el('div', 'img-lbl', 'Preview'));
  prev.appendChild(el('div', { className: 'img-mini', id: 'img-mini-' + idx }));
  card.appendChild(prev);
  return card;
}

function drawImages(note) {
  var panel = _byId('img-panel');
  if (!panel) return;
  panel.textContent = '';
  var recs = _records(note, 'images');
  recs.forEach(function (img, i) {
    panel.appendChild(_imageCard(note, img, i));
    updateMiniPreview(i, img);
  });
  _mediaCompact(note);
}

// The toggle between a card's one line and its full settings, shown only while cards are lines.
function _mediaMoreButton(card, id) {
  var key = _text(id);
  var b = el('button', { className: 'small-btn media-more', type: 'button' });
  var mark = function () {
    var open = _mediaOpen.has(key);
    card.classList.toggle('open', open);
    b.textContent = open ? '▴' : '▾';
    b.setAttribute('aria-label', open ? 'Fewer settings' : 'More settings');
  };
  b.addEventListener('click', function () {
    if (_mediaOpen.has(key)) _mediaOpen.delete(key); else _mediaOpen.add(key);
    mark();
  });
  mark();
  return b;
}

// More than one attachment: every card becomes one line in a bounded box, so the title and the
// first lines of the note stay near the top.
function _mediaCompact(note) {
  var box = _byId('media-panels');
  if (box) box.classList.toggle('compact', _records(note, 'images').length + _records(note, 'audios').length > 1);
}

// ---- Audio panel -----------------------------------------------------------------------------
function _audioFor(aud) {
  var src = _safeDataUrl(aud.dataUrl, 'audio');
  var a = hasOwn(_audios, aud.id) ? _audios[aud.id] : null;
  if (!a) {
    a = document.createElement('audio');
    a.preload = 'metadata';
    if (src) a.src = src;
    _audios[aud.id] = a;
  } else if (!a.getAttribute('src') && src) {
    a.src = src;
  }
  return a;
}

function pauseOtherAudios(except) {
  Object.keys(_audios).forEach(function (k) {
    var a = _audios[k];
    if (a !== except && !a.paused) a.pause();
  });
}

function _audioSeekTo(drag, e) {
  var d = drag.a.duration;
  if (!isFinite(d) || d <= 0) return;
  var r = drag.bar.getBoundingClientRect();
  var f = r.width > 0 ? Math.max(0, Math.min(1, (e.clientX - r.left) / r.width)) : 0;
  // A seek onto the end fires "ended" too; the position the user chose is kept.
  drag.a._tvSoughtEnd = f >= 1;
  drag.a.currentTime = f * d;
}

var AUDIO_LENGTH_LOOK_MS = 500;
var AUDIO_LENGTH_LOOKS = 60;

function _audioCard(n, aud) {
  var a = _audioFor(aud);
  var card = el('div', { className: 'aud-card', 'data-aud': _text(aud.id) });
  var head = el('div', 'aud-head');
  head.appendChild(el('span', 'aud-icon', '🎵'));
  head.appendChild(el('span', 'aud-name', _text(aud.name)));
  var dur = el('span', 'aud-dur', fmtAudioTime(a.duration));
  head.appendChild(dur);
  var del = el('button', { className: 'small-btn aud-remove', type: 'button', title: 'Remove' }, '🗑');
  del.addEventListener('click', function () { askRemoveMedia('clip', aud, function () { removeAudio(n, aud.id); }); });
  head.appendChild(del);
  head.appendChild(_mediaMoreButton(card, aud.id));
  card.appendChild(head);
  var missing = el('div', 'aud-missing hidden');
  card.appendChild(missing);
  var label = el('input', { className: 'aud-label', type: 'text', placeholder: 'Label / description…' });
  label.value = _text(aud.label);
  label.addEventListener('input', function () { aud.label = label.value; n.updatedAt = Date.now(); save(); });
  card.appendChild(label);
  var ctl = el('div', 'aud-ctl');
  var mk = function (cls, text, title) {
    var b = el('button', { className: 'small-btn ' + cls, type: 'button', title: title }, text);
    ctl.appendChild(b);
    return b;
  };
  var back = mk('aud-back', '⏮', 'Back 10 s');
  var play = mk('aud-play', a.paused ? '▶' : '⏸', 'Play');
  var stop = mk('aud-stop', '⏹', 'Stop');
  var fwd = mk('aud-fwd', '⏭', 'Forward 10 s');
  var bar = el('div', 'aud-seek');
  var fill = el('div', 'aud-fill');
  bar.appendChild(fill);
  ctl.appendChild(bar);
  var time = el('span', 'aud-time');
  ctl.appendChild(time);
  var vol = el('input', { className: 'aud-vol', type: 'range', min: '0', max: '1', step: '0.05', title: 'Volume' });
  vol.value = String(a.volume);
  ctl.appendChild(vol);
  card.appendChild(ctl);

  // Why the clip cannot play, or '' (a file-backed clip still loading is not failed).
  var failure = function () {
    if (hasOwn(_audioFailed, aud.id)) return _audioFailed[aud.id];
    if (a.error) return 'the app cannot play its data';
    var fileBacked = typeof aud.file === 'string' && aud.file && IS_DESKTOP;
    return _safeDataUrl(aud.dataUrl, 'audio') || fileBacked ? '' : 'the note holds no playable data for it';
  };
  var show = function () {
    var d = a.duration, why = failure();
    dur.textContent = fmtAudioTime(d);
    time.textContent = fmtAudioTime(a.currentTime) + ' / ' + fmtAudioTime(d);
    fill.style.width = (isFinite(d) && d > 0 ? Math.min(100, a.currentTime / d * 100) : 0) + '%';
    var playing = !a.paused && !why;
    play.textContent = playing ? '⏸' : '▶';
    play.classList.toggle('playing', playing);
    card.classList.toggle('missing', !!why);
    missing.textContent = why ? 'This clip cannot be played: ' + why + '.' : '';
    missing.classList.toggle('hidden', !why);
    watchLength();
  };
  // A stream without a length in its header (ADTS aac) may come to know it with no event at all
  // (WebKitGTK's GStreamer player): while the metadata is in and the length is not, look again.
  var lookAgain = null, looks = 0;
  var watchLength = function () {
    var d = a.duration;
    if (lookAgain !== null || a.error || a.readyState < 1 || (isFinite(d) && d > 0)) return;
    if (looks >= AUDIO_LENGTH_LOOKS || !card.isConnected) return;
    looks++;
    lookAgain = setTimeout(function () { lookAgain = null; show(); }, AUDIO_LENGTH_LOOK_MS);
  };
  var tellFailure = function () {
    if (!a.paused) a.pause();
    show();
    _mediaNotice(['"' + (_text(aud.name) || 'This clip') + '" cannot be played: ' + failure() + '.']);
  };
  // The element outlives the card: handlers are replaced, not stacked.
  a.onloadedmetadata = show;
  // A stream without a length in its header learns it after its metadata.
  a.ondurationchange = show;
  a.ontimeupdate = show;
  a.onplay = show;
  a.onpause = show;
  a.onerror = function () { if (!a.paused) a.pause(); show(); };
  // Each seek onto the end may fire its own "ended" (a drag past the end seeks there on every
  // move), so a sought end holds until playing starts or the bar seeks elsewhere.
  a.onended = function () {
    if (!a._tvSoughtEnd) a.currentTime = 0;
    show();
  };
  show();
  play.addEventListener('click', function () {
    if (failure()) { tellFailure(); return; }
    // Still loading from its file: nothing to play yet.
    if (!a.getAttribute('src')) return;
    pauseOtherAudios(a);
    a._tvSoughtEnd = false;
    if (a.paused) {
      a.play().catch(function (e) {
        logWarn('Audio play failed:', errText(e));
        if (failure()) tellFailure();
        else show();
      });
    } else a.pause();
  });
  stop.addEventListener('click', function () { a.pause(); a.currentTime = 0; show(); });
  back.addEventListener('click', function () { a.currentTime = Math.max(0, a.currentTime - 10); show(); });
  fwd.addEventListener('click', function () {
    var d = a.duration;
    if (isFinite(d)) { a._tvSoughtEnd = a.currentTime + 10 >= d; a.currentTime = Math.min(d, a.currentTime + 10); }
    show();
  });
  bar.addEventListener('mousedown', function (e) {
    _audioSeekDrag = { a: a, bar: bar };
    _audioSeekTo(_audioSeekDrag, e);
    e.preventDefault();
  });
  vol.addEventListener('input', function () { a.volume = Math.max(0, Math.min(1, Number(vol.value) || 0)); });
  return card;
}

function drawAudios(note) {
  var panel = _byId('aud-panel');
  if (!panel) return;
  panel.textContent = '';
  _records(note, 'audios').forEach(function (aud) { panel.appendChild(_audioCard(note, aud)); });
  _mediaCompact(note);
}
