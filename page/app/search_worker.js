// Runs regex searches off the page's thread, so a runaway pattern cannot freeze the page: the
// page ends this worker when it takes too long. It keeps its own copy of the searchable notes,
// patched by the page before each query.
importScripts('util.js', 'search_match.js');

var records = new Map(); // id -> search record

self.onmessage = function (e) {
  var msg = e.data || {};
  if (msg.type === 'patch') {
    (msg.removed || []).forEach(function (id) { records.delete(id); });
    (msg.changed || []).forEach(function (r) { records.set(r.id, r); });
    self.postMessage({ type: 'loaded', seq: msg.seq });
    return;
  }
  if (msg.type === 'search') {
    var list = [];
    (msg.order || []).forEach(function (id) { var r = records.get(id); if (r) list.push(r); });
    self.postMessage({ type: 'result', seq: msg.seq, out: searchViews(list, msg.q, msg.opts) });
  }
};
