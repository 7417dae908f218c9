'use strict';
// The Markdown pages' formula worker: typesets one formula at a time with KaTeX, away from
// the page's main thread, and answers its HTML or that the formula is to be shown as its
// source. The page ends a worker that takes too long and starts another.
importScripts('qrc:/markdown/vendor/katex/katex.min.js');

// A result this long would cost the page's thread more to parse and lay out than a frame
// (a matrix of thousands of cells comes to megabytes): its source is shown instead.
const MAX_HTML = 200000;

self.onmessage = function (event) {
  const job = event.data;
  let html = null;
  try {
    html = katex.renderToString(job.tex, {
      displayMode: job.display, throwOnError: true, trust: false, output: 'htmlAndMathml',
      maxExpand: job.maxExpand, maxSize: job.maxSize
    });
    if (html.length > MAX_HTML)
      html = null;
  } catch (e) {
    // TeX that does not parse, or asks for more than its bounds: shown as its source.
    html = null;
  }
  self.postMessage({ id: job.id, html: html });
};

self.postMessage({ ready: true });
