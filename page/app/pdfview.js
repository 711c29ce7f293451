// The PDF viewer below the note: one PDF per note, kept inside the note as a data URL with its
// annotations; drawn page by page by the vendored PDF library on one shared worker.

var pdfDoc = null;
var pdfPage = 1;
var pdfPages = 0;
var PDF_SCALE = 1.4;

var _pdfAreaOpen = false;
// The data URL the loaded document came from: the viewer shows the open note's own PDF only.
var _pdfDocUrl = null;
var _pdfWorker = null;
var _pdfRenderTask = null;
var _pdfDrawSeq = 0;
var _pdfOpenSeq = 0;
var _pdfOpeningUrl = null;

// Loads the library once and points it at its worker; `fail` hears a script that did not load.
function ensurePDFJS(cb, fail) {
  loadScriptOnce('vendor/pdfjs/pdf.min.js', function () { return typeof window.pdfjsLib !== 'undefined'; }, function () {
    window.pdfjsLib.GlobalWorkerOptions.workerSrc = new URL('vendor/pdfjs/pdf.worker.min.js', location.href).href;
    cb();
  }, fail);
}

function _pdfLibrary() {
  return new Promise(function (resolve, reject) { ensurePDFJS(resolve, reject); });
}

// Starting a worker costs seconds here: every document shares one.
function _sharedPDFWorker() {
  if (!_pdfWorker) _pdfWorker = new window.pdfjsLib.PDFWorker();
  return _pdfWorker;
}

function pdfBytesOf(dataUrl) {
  var s = String(dataUrl);
  var b = atob(s.slice(s.indexOf(',') + 1));
  var out = new Uint8Array(b.length);
  for (var i = 0; i < b.length; i++) out[i] = b.charCodeAt(i);
  return out;
}

function _forgetPDF() {
  _pdfDrawSeq++;
  if (_pdfRenderTask) { _pdfRenderTask.cancel(); _pdfRenderTask = null; }
  if (pdfDoc) pdfDoc.destroy().catch(function () {});
  pdfDoc = null;
  _pdfDocUrl = null;
  pdfPage = 1;
  pdfPages = 0;
}

function _showPDFViewer(shown) {
  _show(_byId('pdf-drop'), !shown);
  _show(_byId('pdf-viewer'), shown);
}

// What went wrong with the note's PDF, said in the area itself ('' hides it).
function _pdfSayFailure(why) {
  var box = _byId('pdf-error');
  if (!box) return;
  box.textContent = why ? 'This PDF could not be opened: ' + why : '';
  box.classList.toggle('hidden', !why);
}

var _pdfLastError = '';

// Resolves true once the document is shown; a failure leaves the viewer as it was.
async function openPDFFromData(dataUrl) {
  var seq = ++_pdfOpenSeq;
  _pdfOpeningUrl = dataUrl;
  try {
    await _pdfLibrary();
    var doc = await window.pdfjsLib.getDocument({ data: pdfBytesOf(dataUrl), worker: _sharedPDFWorker(), isEvalSupported: false }).promise;
    if (seq !== _pdfOpenSeq) { doc.destroy().catch(function () {}); return false; }
    _forgetPDF();
    pdfDoc = doc;
    _pdfDocUrl = dataUrl;
    pdfPages = doc.numPages;
    pdfPage = 1;
    _pdfSayFailure('');
    _showPDFViewer(true);
    renderPDFAnnotations();
    await renderPDFPage();
    return true;
  } catch (e) {
    logError('PDF load error:', errText(e));
    _pdfLastError = errText(e);
    return false;
  } finally {
    if (seq === _pdfOpenSeq) _pdfOpeningUrl = null;
  }
}

// A draw cancels the one running, so the last page asked for is the one shown.
async function renderPDFPage() {
  if (!pdfDoc) return;
  var seq = ++_pdfDrawSeq, doc = pdfDoc, num = pdfPage;
  try {
    var page = await doc.getPage(num);
    if (seq !== _pdfDrawSeq) return;
    if (_pdfRenderTask) _pdfRenderTask.cancel();
    var vp = page.getViewport({ scale: PDF_SCALE });
    var canvas = _byId('pdf-canvas');
    if (!canvas) return;
    canvas.width = Math.floor(vp.width);
    canvas.height = Math.floor(vp.height);
    var task = page.render({ canvasContext: canvas.getContext('2d'), viewport: vp });
    _pdfRenderTask = task;
    await task.promise;
    if (_pdfRenderTask === task) _pdfRenderTask = null;
    if (seq !== _pdfDrawSeq) return;
    var info = _byId('pdf-page-info');
    if (info) info.textContent = 'Page ' + num + ' / ' + pdfPages;
  } catch (e) {
    if (e && e.name === 'RenderingCancelledException') return;
    if (seq === _pdfDrawSeq) { logError('PDF render error:', errText(e)); _pdfSayFailure(errText(e)); }
  }
}

function pdfStep(delta) {
  if (!pdfDoc) return;
  var next = Math.max(1, Math.min(pdfPages, pdfPage + delta));
  if (next === pdfPage) return;
  pdfPage = next;
  renderPDFPage();
}

function _pdfNote() { return active != null ? liveNote(active) : null; }

function _pdfRecord(n) {
  var p = n ? n.pdfData : null;
  return p && typeof p === 'object' && typeof p.dataUrl === 'string' && /^data:/.test(p.dataUrl) ? p : null;
}

function _pdfAnnotations(p) {
  return p && Array.isArray(p.annotations) ? p.annotations : [];
}

async function loadPDF(file) {
  var name = file && typeof file.name === 'string' ? file.name : '';
  if (file && file.size > MEDIA_MAX_BYTES) { _mediaNotice(['"' + name + '" is larger than 64 MB and was not added.']); return; }
  var dataUrl;
  try { dataUrl = await _readAsDataUrl(file); } catch (e) { logError('Could not read ' + name + ':', errText(e)); return; }
  var n = _pdfNote();
  if (!n) return;
  // The note's PDF changes only once the new one opened.
  if (!(await openPDFFromData(dataUrl))) { _mediaNotice(['"' + name + '" could not be opened as a PDF.']); _pdfShowForNote(); return; }
  var p = _pdfRecord(n);
  if (!p) n.pdfData = { name: name, dataUrl: dataUrl, annotations: [] };
  else { p.dataUrl = dataUrl; p.name = name; if (!Array.isArray(p.annotations)) p.annotations = []; }
  n.updatedAt = Date.now();
  save();
  renderPDFAnnotations();
  updatePDFBtn();
}

// After a failed open: the viewer goes back to what the open note holds.
function _pdfShowForNote() {
  var p = _pdfRecord(_pdfNote());
  if (!pdfDoc || !p || p.dataUrl !== _pdfDocUrl) { _forgetPDF(); _showPDFViewer(false); }
}

function _pdfIsPDF(file) {
  var name = file && typeof file.name === 'string' ? file.name : '';
  return file && (file.type === 'application/pdf' || /\.pdf$/i.test(name));
}

function renderPDFAnnotations() {
  var box = _byId('pdf-annots');
  if (!box) return;
  box.textContent = '';
  var n = _pdfNote(), p = _pdfRecord(n), list = _pdfAnnotations(p);
  if (!list.length) return;
  box.appendChild(el('div', 'pdf-annots-head', 'PDF Annotations'));
  list.forEach(function (a) {
    if (!a || typeof a !== 'object') return;
    var card = el('div', 'pdf-annot');
    var del = el('button', { className: 'pdf-annot-del', type: 'button', title: 'Delete annotation' }, '×');
    del.addEventListener('click', function () {
      var i = p.annotations.indexOf(a);
      if (i >= 0) p.annotations.splice(i, 1);
      n.updatedAt = Date.now();
      save();
      renderPDFAnnotations();
    });
    card.appendChild(del);
    var ts = typeof a.ts === 'number' && isFinite(a.ts) ? a.ts : Date.now();
    card.appendChild(el('div', 'pdf-annot-meta', 'p.' + _pdfText(a.page) + ' · ' + timeAgo(ts)));
    card.appendChild(el('div', 'pdf-annot-quote', _pdfText(a.quote).slice(0, 120)));
    if (_pdfText(a.note)) card.appendChild(el('div', 'pdf-annot-note', _pdfText(a.note)));
    box.appendChild(card);
  });
}

function _pdfText(v) { return typeof v === 'string' || typeof v === 'number' ? String(v) : ''; }

// The page's selection, else the editor's: the editor draws its own, so the DOM holds none there.
function pdfSelectionText() {
  var s = window.getSelection ? String(window.getSelection()).trim() : '';
  if (s) return s;
  if (active != null && TVE._loadedNoteId === active && TVE.to > TVE.from) return TVE.doc.slice(TVE.from, TVE.to).trim();
  return '';
}

function annotatePDFSelection() {
  var n = _pdfNote();
  if (!n) return;
  var quote = pdfSelectionText();
  if (!quote) { showConfirm('Select some text from the PDF first.', 'OK', '#E09D2A', null); return; }
  var p = _pdfRecord(n);
  if (!p) return;
  if (!Array.isArray(p.annotations)) p.annotations = [];
  // Kept at once without a remark: a cancelled question leaves it so.
  var a = { id: uid(), page: pdfPage, quote: quote, note: '', ts: Date.now() };
  p.annotations.push(a);
  n.updatedAt = Date.now();
  save();
  renderPDFAnnotations();
  logActivity('annotated PDF in', n.id);
  showTextInput('✦', 'Add a note to this annotation (optional):', 'Save', 'Your annotation…', '', function (remark) {
    a.note = String(remark);
    n.updatedAt = Date.now();
    save();
    renderPDFAnnotations();
  });
}

// "Close PDF" removes the PDF with its annotations from the note: only after a yes.
function askClosePDF() {
  var n = _pdfNote();
  if (!n) return;
  var p = _pdfRecord(n);
  if (!p) { closePDF(); return; }
  var count = _pdfAnnotations(p).length;
  showConfirm('Remove this PDF' + (count ? ' and its ' + count + ' annotation' + (count === 1 ? '' : 's') : '') +
    ' from the note? This cannot be undone.', 'Remove', '#cc4444', function () { if (_pdfNote() === n) closePDF(); });
}

function closePDF() {
  var n = _pdfNote();
  if (!n) return;
  n.pdfData = null;
  n.updatedAt = Date.now();
  save();
  _forgetPDF();
  _showPDFViewer(false);
  _pdfSayFailure('');
  renderPDFAnnotations();
  updatePDFBtn();
}

function updatePDFBtn() {
  _mark(_byId('btn-pdf-toggle'), _pdfAreaOpen || !!_pdfRecord(_pdfNote()));
}

// The viewer follows the open note: its own PDF, or the drop zone.
function maybeReopenPDF(n) {
  if (!_pdfAreaOpen) return;
  renderPDFAnnotations();
  var p = _pdfRecord(n);
  if (p && pdfDoc && p.dataUrl === _pdfDocUrl) return;
  if (pdfDoc) _forgetPDF();
  _showPDFViewer(false);
  _pdfSayFailure('');
  if (!p) { _pdfOpenSeq++; _pdfOpeningUrl = null; return; }
  if (p.dataUrl === _pdfOpeningUrl) return;
  var url = p.dataUrl;
  // The note keeps its PDF as it is; the area says why it shows none.
  openPDFFromData(url).then(function (ok) {
    var now = _pdfRecord(_pdfNote());
    if (!ok && _pdfAreaOpen && now && now.dataUrl === url && !pdfDoc) _pdfSayFailure(_pdfLastError || 'the file is damaged');
  });
}

function togglePDFArea() {
  _pdfAreaOpen = !_pdfAreaOpen;
  var zone = _byId('pdf-zone');
  _show(zone, _pdfAreaOpen);
  updatePDFBtn();
  if (!_pdfAreaOpen) return;
  maybeReopenPDF(_pdfNote());
  // The area opens below the note, often out of sight.
  if (zone && typeof zone.scrollIntoView === 'function') zone.scrollIntoView({ block: 'start' });
}

function initPDFZone() {
  on('btn-pdf-toggle', 'click', togglePDFArea);
  var input = _byId('pdf-file-inp');
  // The chooser opens within the click (engines refuse it later); the library loads meanwhile.
  on('pdf-pick-btn', 'click', function () {
    ensurePDFJS(function () {}, function (e) { logError('PDF load error:', errText(e)); });
    if (input) input.click();
  });
  if (input) {
    input.addEventListener('change', function () {
      var f = input.files && input.files[0];
      input.value = '';
      if (f) loadPDF(f);
    });
  }
  _wireDropZone('pdf-drop', null, function (files) {
    var f = files && files[0];
    if (!f) return;
    if (_pdfIsPDF(f)) loadPDF(f);
    else _mediaNotice(['"' + _fileName(f) + '" could not be opened as a PDF.']);
  });
  on('pdf-prev', 'click', function () { pdfStep(-1); });
  on('pdf-next', 'click', function () { pdfStep(1); });
  var ann = _byId('pdf-ann-btn');
  if (ann) {
    // Pressing the button keeps the page's and the editor's selection.
    ann.addEventListener('mousedown', function (e) { e.preventDefault(); });
    ann.addEventListener('click', annotatePDFSelection);
  }
  on('pdf-close-btn', 'click', askClosePDF);
}
