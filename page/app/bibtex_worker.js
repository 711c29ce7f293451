// Parses a .bib file off the page's thread, so a file of 100,000 entries never stops the page.
// The entries go back in batches: each message is unpacked in a task of its own on the page.
importScripts('util.js', 'bibtex.js');

var BIB_BATCH = 2000;

self.onmessage = function (e) {
  var entries;
  try {
    entries = parseBibTeX(e.data && e.data.text);
  } catch (err) {
    if (err instanceof BibTeXError) self.postMessage({ failed: err.message });
    else self.postMessage({ crashed: String(err && err.message || err) });
    return;
  }
  for (var i = 0; i < entries.length; i += BIB_BATCH) self.postMessage({ batch: entries.slice(i, i + BIB_BATCH) });
  self.postMessage({ done: true });
};
