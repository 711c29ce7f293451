// Text recognition of an image record: the image is prepared (gray, more contrast, enlarged when
// narrow), read by the vendored engine in a worker, and shown in the overlay for review.

var _ocrRequestId = 0;
// The engine reports progress often while it works; this long a silence means it never started
// (a missing core or language file can leave its promise unsettled for good).
var OCR_STALL_MS = 60000;
var OCR_START_FAILED = 'The text recognition engine could not start.';
var OCR_TARGET_WIDTH = 1400;

// Absolute paths: the engine's worker runs from a blob, where relative ones mean nothing.
function tesseractLocalOptions() {
  var at = function (p) { return new URL(p, location.href).href; };
  return {
    workerPath: at('vendor/tesseract/worker.min.js'),
    corePath: at('vendor/tesseract/tesseract-core-simd.wasm.js'),
    langPath: at('vendor/tesseract/lang-data'),
    cacheMethod: 'none'
  };
}

// Loads the engine script once; `fail` hears a script that did not load.
function ensureTesseract(cb, fail) {
  loadScriptOnce('vendor/tesseract/tesseract.min.js', function () { return typeof window.Tesseract !== 'undefined'; }, cb,
    function () { if (typeof fail === 'function') fail(new Error(OCR_START_FAILED)); });
}

// ---- Preparing the image ---------------------------------------------------------------------
function ocrScale(width) {
  return width < OCR_TARGET_WIDTH ? Math.min(2, OCR_TARGET_WIDTH / width) : 1;
}

// Gray by luminance, contrast 1.4 about the middle; alpha stays. `data` is RGBA, changed in place.
function ocrPrepareData(data) {
  for (var i = 0; i < data.length; i += 4) {
    var gray = 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
    var v = Math.round(Math.max(0, Math.min(255, (gray - 128) * 1.4 + 128)));
    data[i] = data[i + 1] = data[i + 2] = v;
  }
  return data;
}

function preprocessImageForOCR(dataUrl) {
  return new Promise(function (resolve, reject) {
    var im = new Image();
    im.onload = function () {
      try {
        var s = ocrScale(im.naturalWidth);
        var c = document.createElement('canvas');
        c.width = Math.max(1, Math.round(im.naturalWidth * s));
        c.height = Math.max(1, Math.round(im.naturalHeight * s));
        var ctx = c.getContext('2d');
        ctx.drawImage(im, 0, 0, c.width, c.height);
        var px = ctx.getImageData(0, 0, c.width, c.height);
        ocrPrepareData(px.data);
        ctx.putImageData(px, 0, 0);
        resolve(c);
      } catch (e) { reject(e); }
    };
    im.onerror = function () { reject(new Error('Could not load image for preprocessing')); };
    im.src = dataUrl;
  });
}

// ---- The overlay -----------------------------------------------------------------------------
function ocrProgressLabel(status, progress) {
  var s = String(status);
  var name = s === 'recognizing text' ? 'Recognizing text' : /load/.test(s) ? 'Loading OCR engine/language data' : s;
  return name + '… ' + Math.round(progress * 100) + '%';
}

function _ocrShowProgress(pct, label) {
  var bar = _byId('ocr-progress-bar'), lbl = _byId('ocr-progress-label');
  if (bar) bar.style.width = pct + '%';
  if (lbl) lbl.textContent = label;
}

function _ocrReset() {
  _show(_byId('ocr-progress-wrap'), true);
  _ocrShowProgress(0, 'Preparing image…');
  var res = _byId('ocr-result');
  if (res) { res.value = ''; res.placeholder = 'Recognized text will appear here…'; }
  _show(res, false);
  _show(_byId('ocr-foot'), false, 'flex');
}

function closeOCR() {
  var ov = _byId('ocr-ov');
  if (ov) ov.classList.remove('open');
}

function insertOCRText() {
  var res = _byId('ocr-result');
  var text = res ? res.value : '';
  if (text.trim()) {
    var n = active != null ? liveNote(active) : null;
    if (n && TVE._loadedNoteId === n.id) TVE._insertText(text);
    else if (n) { keepFirstVersion(n); n.body = (n.body ? n.body + '\n' : '') + text; n.updatedAt = Date.now(); save(); }
  }
  closeOCR();
}

// One engine run for one canvas or data URL. Settles within OCR_STALL_MS of the last progress
// report, and the worker goes once it is done or given up.
function _ocrRecognize(image, onProgress) {
  return new Promise(function (resolve, reject) {
    var worker = null, done = false, timer = null;
    var finish = function (err, text) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (worker) worker.terminate().catch(function () {});
      if (err) reject(err); else resolve(text);
    };
    var arm = function () {
      clearTimeout(timer);
      timer = setTimeout(function () { finish(new Error(OCR_START_FAILED)); }, OCR_STALL_MS);
    };
    var opts = tesseractLocalOptions();
    opts.logger = function (m) {
      if (done || !m) return;
      arm();
      if (typeof m.status === 'string' && typeof m.progress === 'number' && isFinite(m.progress)) onProgress(m.status, m.progress);
    };
    opts.errorHandler = function (e) { finish(_ocrError(e)); };
    arm();
    Promise.resolve().then(function () { return window.Tesseract.createWorker('eng', 1, opts); }).then(function (w) {
      worker = w;
      if (done) { w.terminate().catch(function () {}); return null; }
      return w.recognize(image);
    }).then(function (r) {
      if (r) finish(null, r.data && typeof r.data.text === 'string' ? r.data.text : '');
    }, function (e) { finish(_ocrError(e)); });
  });
}

// The engine rejects with strings, events or errors; a worker that failed to load says nothing.
function _ocrError(e) {
  if (e instanceof Error) return e.message ? e : new Error(OCR_START_FAILED);
  if (typeof e === 'string' && e) return new Error(e);
  if (e && typeof e.message === 'string' && e.message) return new Error(e.message);
  return new Error(OCR_START_FAILED);
}

function runImageOCR(img, btn) {
  var ov = _byId('ocr-ov');
  if (!ov || !img || !_safeDataUrl(img.dataUrl, 'image')) return Promise.resolve();
  var req = ++_ocrRequestId;
  var latest = function () { return req === _ocrRequestId; };
  _ocrReset();
  ov.classList.add('open');
  var label = btn ? btn.textContent : '';
  if (btn) { btn.disabled = true; btn.textContent = 'Working…'; }
  var restore = function () { if (btn) { btn.disabled = false; btn.textContent = label; } };
  return new Promise(function (resolve) { ensureTesseract(function () { resolve(null); }, resolve); }).then(async function (loadErr) {
    if (loadErr) throw loadErr;
    var image;
    try { image = await preprocessImageForOCR(img.dataUrl); } catch (e) {
      logWarn('OCR preprocessing skipped:', errText(e));
      image = img.dataUrl;
    }
    if (!latest()) return;
    var progress = function (status, p) {
      if (latest()) _ocrShowProgress(Math.round(p * 100), ocrProgressLabel(status, p));
    };
    var text;
    try { text = await _ocrRecognize(image, progress); } catch (e) {
      // WebKitGTK's engine now and then faults inside a run ("Out of bounds memory access");
      // a fresh worker reads the same image. Anything else, or a second fault, fails the request.
      if (!/^RuntimeError/.test(e && e.message) || !latest()) throw e;
      logWarn('OCR engine fault, retrying once:', errText(e));
      text = await _ocrRecognize(image, progress);
    }
    if (!latest()) return;
    _show(_byId('ocr-progress-wrap'), false);
    var res = _byId('ocr-result');
    res.value = text.trim();
    if (!res.value) res.placeholder = 'No text was detected in this image.';
    _show(res, true);
    _show(_byId('ocr-foot'), true, 'flex');
  }).catch(function (e) {
    if (!latest()) return;
    logError('OCR failed:', errText(e));
    var lbl = _byId('ocr-progress-label');
    if (lbl) lbl.textContent = 'OCR failed — ' + (e && e.message ? e.message : OCR_START_FAILED);
  }).then(restore);
}

function initOCR() {
  var ov = _byId('ocr-ov');
  if (!ov) return;
  on('ocr-close', 'click', closeOCR);
  on('ocr-cancel', 'click', closeOCR);
  on('ocr-insert', 'click', insertOCRText);
  ov.addEventListener('click', function (e) { if (e.target === ov) closeOCR(); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && ov.classList.contains('open')) closeOCR();
  });
}
