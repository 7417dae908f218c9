'use strict';
// The Markdown pages' formula worker: typesets one formula at a time with KaTeX, away from
// the page's main thread, and answers its HTML or that the formula is to be shown as its
// source. The page ends a worker that takes too long and starts another.
importScripts('qrc:/markdown/vendor/katex/katex.min.js');

// A result of more elements than this is shown as its source. An ordinary formula has one or
// two hundred, a 5 x 5 matrix some 600, a 10 x 10 one some 2,200; the page builds a large one
// in place, in pieces of at most a frame's share of elements (blocks.js).
const MAX_ELEMENTS = 2500;

// The elements of a result: its start tags.
function elementsOf(html) {
  let count = 0;
  for (let at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at + 1)) {
    if (html.charCodeAt(at + 1) !== 47) // not an end tag
      ++count;
  }
  return count;
}

// Only KaTeX's HTML is made: its MathML copy, hidden from view, doubled what the page lays
// out. The page gives each typeset formula its TeX as its spoken label instead.
self.onmessage = function (event) {
  const job = event.data;
  let html = null;
  let elements = 0;
  try {
    html = katex.renderToString(job.tex, {
      displayMode: job.display, throwOnError: true, trust: false, output: 'html',
      maxExpand: job.maxExpand, maxSize: job.maxSize
    });
    elements = elementsOf(html);
    if (elements > MAX_ELEMENTS)
      html = null;
  } catch (e) {
    // TeX that does not parse, or asks for more than its bounds: shown as its source.
    html = null;
  }
  self.postMessage({ id: job.id, html: html, elements: elements });
};

self.postMessage({ ready: true });
