// The sidebar's full-text search view: the query field, its six options and the result list.
// Plain queries run here; regex queries run in a worker that is ended when it takes too long.

var SEARCH_REGEX_TIMEOUT_MS = 2000;
var SEARCH_WORKER_URL = 'app/search_worker.js';
// id, option name, starting state
var SEARCH_OPTIONS = [['sp-case', 'caseSens', false], ['sp-regex', 'regex', false], ['sp-title', 'title', true],
  ['sp-body', 'body', true], ['sp-tags', 'tags', true], ['sp-fields', 'fields', false]];

var _searchSeq = 0;
var _searchJob = null;        // the query waiting for the worker: {seq, resolve, timer}
var _searchWorker = null;
var _searchWorkerHas = new Map(); // id -> the record the worker holds

function searchOptions() {
  var o = {};
  SEARCH_OPTIONS.forEach(function (d) {
    var box = _byId(d[0]);
    o[d[1]] = box ? !!box.checked : d[2];
  });
  return o;
}

function _liveSearchRecords() {
  return Object.keys(notes).map(function (id) { return searchRecord(notes[id]); });
}

// Runs the field's query and draws its answer; the promise settles once that answer is drawn,
// or at once when a newer query takes its place.
function runSearchPanel() {
  var seq = ++_searchSeq;
  _dropSearchJob();
  var inp = _byId('search-panel-inp');
  var q = inp && typeof inp.value === 'string' ? inp.value.trim() : '';
  if (!q) { drawSearchMessage('Type to search…'); return Promise.resolve(); }
  var opts = searchOptions();
  if (opts.regex && searchPattern(q, true, opts.caseSens).error) {
    drawSearchMessage('Invalid regex');
    return Promise.resolve();
  }
  if (!opts.regex || typeof Worker === 'undefined') {
    drawSearchResults(q, searchViews(Object.keys(notes).map(function (id) { return notes[id]; }), q, opts));
    return Promise.resolve();
  }
  return _searchInWorker(seq, q, opts);
}

// A newer query supersedes the waiting one; a worker still busy with it is ended, so a runaway
// pattern cannot hold up the next query.
function _dropSearchJob() {
  var job = _searchJob;
  if (!job) return;
  _searchJob = null;
  clearTimeout(job.timer);
  _endSearchWorker();
  job.resolve();
}

function _endSearchWorker() {
  if (_searchWorker) _searchWorker.terminate();
  _searchWorker = null;
  _searchWorkerHas = new Map();
}

function _sameList(a, b, same) {
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
  return true;
}

function _sameSearchRecord(a, b) {
  return a.title === b.title && a.body === b.body &&
    _sameList(a.tags, b.tags, function (x, y) { return x === y; }) &&
    _sameList(a.fields, b.fields, function (x, y) { return x.label === y.label && x.value === y.value; });
}

// What the worker lacks: the notes changed since it last heard, and the ones gone.
function _searchWorkerPatch(records) {
  var changed = [], removed = [], seen = new Set();
  records.forEach(function (r) {
    seen.add(r.id);
    var had = _searchWorkerHas.get(r.id);
    if (!had || !_sameSearchRecord(had, r)) { changed.push(r); _searchWorkerHas.set(r.id, r); }
  });
  _searchWorkerHas.forEach(function (r, id) { if (!seen.has(id)) removed.push(id); });
  removed.forEach(function (id) { _searchWorkerHas.delete(id); });
  return { changed: changed, removed: removed };
}

function _searchInWorker(seq, q, opts) {
  return new Promise(function (resolve) {
    var job = { seq: seq, resolve: resolve, timer: null };
    function finish(draw) {
      if (_searchJob !== job) return;
      _searchJob = null;
      clearTimeout(job.timer);
      draw();
      resolve();
    }
    try {
      if (!_searchWorker) _searchWorker = new Worker(SEARCH_WORKER_URL);
    } catch (e) {
      logError('Search worker failed to start:', e && e.message);
      drawSearchMessage('Regex too slow');
      resolve();
      return;
    }
    _searchJob = job;
    var w = _searchWorker;
    w.onmessage = function (e) {
      var d = e.data || {};
      if (d.seq !== seq) return;
      if (d.type === 'loaded') {
        // Loading the notes is not the pattern's time.
        job.timer = setTimeout(function () {
          finish(function () { _endSearchWorker(); drawSearchMessage('Regex too slow'); });
        }, SEARCH_REGEX_TIMEOUT_MS);
      } else if (d.type === 'result') {
        finish(function () { drawSearchResults(q, d.out); });
      }
    };
    w.onerror = function (e) {
      if (e && e.preventDefault) e.preventDefault();
      logError('Search worker failed:', e && e.message);
      finish(function () { _endSearchWorker(); drawSearchMessage('Regex too slow'); });
    };
    var records = _liveSearchRecords();
    var patch = _searchWorkerPatch(records);
    w.postMessage({ type: 'patch', seq: seq, changed: patch.changed, removed: patch.removed });
    w.postMessage({ type: 'search', seq: seq, q: q, opts: opts, order: records.map(function (r) { return r.id; }) });
  });
}

function drawSearchMessage(text) {
  var box = _byId('search-panel-results');
  if (!box) return;
  box.textContent = '';
  box.appendChild(el('div', 'sr-empty', text));
}

function drawSearchResults(q, out) {
  if (out.error) { drawSearchMessage(out.error); return; }
  if (!out.views.length) { drawSearchMessage('No results for "' + q + '"'); return; }
  var box = _byId('search-panel-results');
  if (!box) return;
  var frag = document.createDocumentFragment();
  out.views.forEach(function (v) {
    var n = liveNote(v.id);
    if (!n) return;
    frag.appendChild(searchResultRow(n, v));
  });
  box.textContent = '';
  box.appendChild(frag);
}

function searchResultRow(n, v) {
  var row = el('div', { className: 'sr-item', 'data-id': n.id });
  var title = el('div', 'sr-title');
  title.innerHTML = v.titleHtml; // escaped pieces and <mark> only
  row.appendChild(title);
  v.shown.forEach(function (m) {
    var text = el('span', 'sr-text');
    text.innerHTML = m.html;
    row.appendChild(el('div', 'sr-match', [el('span', 'sr-field', m.label), text]));
  });
  var meta = typeOf(n).label;
  if (typeof n.folder === 'string' && n.folder) meta += ' · 📁 ' + n.folder;
  row.appendChild(el('div', 'sr-meta', meta + ' · ' + matchCountText(v.count)));
  row.addEventListener('click', function () { openNote(n.id); });
  return row;
}

function wireSearchPanel() {
  on('search-panel-inp', 'input', runSearchPanel);
  SEARCH_OPTIONS.forEach(function (d) {
    var box = _byId(d[0]);
    if (box) { box.checked = d[2]; box.addEventListener('change', runSearchPanel); }
  });
}

wireSearchPanel();
