// A small valid PDF for tests and benchmarks: page k (from 1) draws k black bars on white, and
// names its number in a text line, so a drawn page can be told apart by its pixels.
'use strict';

const PAGE_W = 200, PAGE_H = 100;

// Bars are 6 points wide, 4 apart, from x = 10, from y = 10 to 60; text sits above them.
function pageContent(k) {
  let s = '0 0 0 rg\n';
  for (let i = 0; i < k; i++) s += (10 + i * 10) + ' 10 6 50 re f\n';
  s += 'BT /F1 12 Tf 10 75 Td (Page ' + k + ') Tj ET\n';
  return s;
}

function makePdf(pages) {
  const objs = [];
  const kids = [];
  objs[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objs[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  for (let k = 1; k <= pages; k++) {
    const pageObj = 2 + 2 * k, contentObj = 3 + 2 * k;
    kids.push(pageObj + ' 0 R');
    objs[pageObj] = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ' + PAGE_W + ' ' + PAGE_H + '] ' +
      '/Resources << /Font << /F1 3 0 R >> >> /Contents ' + contentObj + ' 0 R >>';
    const c = pageContent(Math.min(k, 18));
    objs[contentObj] = '<< /Length ' + Buffer.byteLength(c, 'latin1') + ' >>\nstream\n' + c + 'endstream';
  }
  objs[2] = '<< /Type /Pages /Kids [' + kids.join(' ') + '] /Count ' + pages + ' >>';
  let out = '%PDF-1.4\n';
  const offsets = [];
  for (let i = 1; i < objs.length; i++) {
    offsets[i] = Buffer.byteLength(out, 'latin1');
    out += i + ' 0 obj\n' + objs[i] + '\nendobj\n';
  }
  const xref = Buffer.byteLength(out, 'latin1');
  out += 'xref\n0 ' + objs.length + '\n0000000000 65535 f \n';
  for (let i = 1; i < objs.length; i++) out += String(offsets[i]).padStart(10, '0') + ' 00000 n \n';
  out += 'trailer\n<< /Size ' + objs.length + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
  return Buffer.from(out, 'latin1');
}

module.exports = { makePdf, PAGE_W, PAGE_H };
