'use strict';
// The page side of the Markdown view. The application sends the rendered blocks and the
// theme; the page typesets formulas with KaTeX, highlights code with highlight.js and hands
// copy requests and its height back through the web channel object "bridge".
(function () {
  let bridge = null;
  let lastHeight = -1;

  function content() { return document.getElementById('content'); }

  function reportHeight() {
    // The text's own height (the document's is never less than the view's).
    const height = Math.ceil(content().getBoundingClientRect().height);
    if (bridge && height !== lastHeight) {
      lastHeight = height;
      bridge.reportHeight(height);
    }
  }

  // Runs `done` once the page has drawn the text (a task after the rendering of the frame
  // after next: the first frame finds which boxes of closed blocks are near the view, the
  // next lays them out and paints them), or soon when the page draws nothing (it is hidden).
  function afterFrame(done) {
    let called = false;
    const once = function () {
      if (!called) {
        called = true;
        done();
      }
    };
    if (document.visibilityState === 'hidden') {
      setTimeout(once, 0);
      return;
    }
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        const channel = new MessageChannel();
        channel.port1.onmessage = once;
        channel.port2.postMessage(0);
      });
    });
    setTimeout(once, 1000);
  }

  function decorate(block) {
    window.quillonBlocks.decorate(block);
  }

  function makeBlock(html) {
    const block = window.quillonPage.makeBlock(html);
    decorate(block);
    return block;
  }

  // A long text shown afresh goes in over frames, each taking blocks while the frame's share
  // of measured time lasts (at least one), every block laid out as it goes in: laid out whole in
  // one task, such a text held the page's thread for longer than a frame may. The update
  // itself lays nothing out; the application hears the text shown once all of it is drawn,
  // and sends nothing more until then.
  const FEED_BLOCKS = 16;
  let feed = null; // { blocks, next, shown }

  function feedStep(time) {
    if (!feed)
      return;
    const root = content();
    const end = performance.now() + window.quillonBlocks.frameLeft(time);
    const all = document.visibilityState === 'hidden';
    do {
      window.quillonBlocks.replaceTail(root, window.quillonBlocks.blocks(root).length,
                                       [makeBlock(feed.blocks[feed.next++])]);
      void root.offsetHeight;
    } while (feed.next < feed.blocks.length && (all || performance.now() < end));
    if (feed.next < feed.blocks.length) {
      window.quillonBlocks.nextFrame(feedStep);
      return;
    }
    const shown = feed.shown;
    feed = null;
    afterFrame(function () { if (bridge) bridge.textShown(shown); });
  }

  // Puts in at once what is still to go in of a text shown afresh.
  function finishFeed() {
    if (!feed)
      return;
    const root = content();
    const rest = feed.blocks.slice(feed.next).map(makeBlock);
    feed = null;
    window.quillonBlocks.replaceTail(root, window.quillonBlocks.blocks(root).length, rest);
  }

  window.quillon = {
    // Keeps the first `keep` blocks and replaces the rest with `blocks` (HTML texts). With
    // a `shown` number, the application hears it back once the page has drawn the result.
    update: function (keep, blocks, shown) {
      finishFeed();
      const root = content();
      if (shown && blocks.length > FEED_BLOCKS) {
        window.quillonBlocks.replaceTail(root, keep, []);
        feed = { blocks: blocks, next: 0, shown: shown };
        window.quillonBlocks.nextFrame(feedStep);
        return keep + blocks.length;
      }
      window.quillonBlocks.replaceTail(root, keep, blocks.map(makeBlock));
      // The height follows from the resize observer once the page is laid out anyway;
      // asking for it here would lay the whole text out again on every streamed piece.
      if (!window.ResizeObserver)
        reportHeight();
      if (shown)
        afterFrame(function () { if (bridge) bridge.textShown(shown); });
      return window.quillonBlocks.blocks(root).length;
    },
    setTheme: function (dark, colours) {
      window.quillonPage.setTheme(dark, colours);
      reportHeight();
    },
    // A fixed look for code blocks: a highlight theme of its own (in either page theme),
    // the code's text size, the box's colour and corner radius; links may be underlined.
    setCodeStyle: function (style) {
      const root = document.documentElement.style;
      const set = function (name, value) {
        if (value) root.setProperty(name, value); else root.removeProperty(name);
      };
      set('--code-font-size', style.fontSize ? style.fontSize + 'px' : '');
      set('--code-box', style.background || '');
      set('--code-radius', style.radius ? style.radius + 'px' : '');
      document.documentElement.classList.toggle('code-box', !!style.background);
      document.documentElement.classList.toggle('underline-links', !!style.underlineLinks);
      window.quillonPage.setCodeTheme(style.theme);
      reportHeight();
    },
    setPadding: function (top, right, bottom, left) {
      document.documentElement.style.setProperty('--padding',
        top + 'px ' + right + 'px ' + bottom + 'px ' + left + 'px');
      reportHeight();
    }
  };

  document.addEventListener('click', function (event) {
    const code = window.quillonPage.copiedCode(event);
    if (code !== null && bridge)
      bridge.copyToClipboard(code);
  });

  window.addEventListener('DOMContentLoaded', function () {
    if (window.ResizeObserver)
      new ResizeObserver(reportHeight).observe(content());
    window.quillonPage.openChannel(function (channelBridge) {
      bridge = channelBridge;
      bridge.pageReady();
      reportHeight();
    });
  });
})();
