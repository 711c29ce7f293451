// Parses a .bib file off the page's thread, so a file of 100,000 entries never stops the page.
importScripts('util.js', 'bibtex.js');

self.onmessage = function (e) {
  try {
    self.postMessage({ entries: parseBibTeX(e.data && e.data.text) });
  } catch (err) {
    if (err instanceof BibTeXError) self.postMessage({ failed: err.message });
    else self.postMessage({ crashed: String(err && err.stack || err) });
  }
};
