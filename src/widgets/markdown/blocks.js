'use strict';
// What both Markdown pages (the Markdown view and the conversation view) do to a rendered
// block: typeset its formulas with KaTeX, highlight its code with highlight.js and mark its
// task lists.
window.quillonBlocks = (function () {
  function renderFormulas(root) {
    root.querySelectorAll('span.latex').forEach(function (el) {
      const tex = el.textContent;
      const display = el.classList.contains('latex-display');
      try {
        // Inline formulas too are set in display style, placed in the running line.
        katex.render(display ? tex : '\\displaystyle ' + tex, el, {
          displayMode: display, throwOnError: true, trust: false, output: 'htmlAndMathml'
        });
      } catch (e) {
        el.textContent = el.getAttribute('data-source');
        el.classList.add('latex-error');
      }
    });
  }

  function highlightCode(root) {
    root.querySelectorAll('.code-wrapper pre code').forEach(function (el) {
      const match = /(?:^|\s)language-(\S+)/.exec(el.className);
      const language = match ? match[1] : '';
      if (!language || !hljs.getLanguage(language)) {
        el.className = 'language-plaintext';
      }
      try {
        hljs.highlightBlock(el);
      } catch (e) {
        // An unknown grammar leaves the code plain.
      }
      el.classList.add('hljs');
    });
  }

  function markTaskLists(root) {
    root.querySelectorAll('li > input[type="checkbox"]:first-child').forEach(function (box) {
      box.parentElement.classList.add('task-list-item');
      if (box.parentElement.parentElement)
        box.parentElement.parentElement.classList.add('contains-task-list');
    });
  }

  // The first (or last) element of `node` if nothing but white space stands before (after) it.
  function edgeElement(node, top) {
    for (let child = top ? node.firstChild : node.lastChild; child;
         child = top ? child.nextSibling : child.previousSibling) {
      if (child.nodeType === Node.ELEMENT_NODE)
        return child;
      if (child.nodeType !== Node.TEXT_NODE || child.textContent.trim())
        return null;
    }
    return null;
  }

  // Moves the margin that the block's content passes through its top (or bottom) edge onto
  // the block: the largest margin along the chain of first (last) children that collapse
  // with it. Only computed styles are read, never the layout.
  function liftMargin(block, top) {
    const side = top ? 'Top' : 'Bottom';
    let margin = 0;
    const chain = [];
    for (let node = block, child = edgeElement(node, top); child; node = child, child = edgeElement(node, top)) {
      const style = getComputedStyle(child);
      if (style.float !== 'none' || style.position === 'absolute' || style.position === 'fixed'
          || !/^(block|list-item|table|flex|grid|flow-root)$/.test(style.display))
        break;
      margin = Math.max(margin, parseFloat(style['margin' + side]) || 0);
      chain.push(child);
      // Further down only through a plain block with nothing on that edge.
      if ((style.display !== 'block' && style.display !== 'list-item') || style.overflow !== 'visible'
          || parseFloat(style['border' + side + 'Width']) || parseFloat(style['padding' + side]))
        break;
    }
    for (const el of chain)
      el.style['margin' + side] = '0';
    block.style['margin' + side] = margin + 'px';
    return margin + 'px';
  }

  function settle(block) {
    block.settled = true;
    liftMargin(block, true);
    block.bottomMargin = liftMargin(block, false);
    block.classList.add('md-settled');
  }

  return {
    decorate: function (block) {
      renderFormulas(block);
      highlightCode(block);
      markTaskLists(block);
    },
    // A block that can no longer change is laid out and painted apart from the others and
    // skipped while far from view, so a streamed piece costs the page the same however much
    // text stands before it. Its content's margins no longer collapse with its neighbours'
    // then, so they move onto the block first, where they collapse as before.
    // Settles every block of `container` but the last, which can still change.
    settleAllButLast: function (container) {
      const last = container.lastElementChild;
      if (!last)
        return;
      // A settled block left last (the text after it was taken away) ends the text again.
      if (last.settled)
        last.style.marginBottom = '0';
      for (let block = last.previousElementSibling; block; block = block.previousElementSibling) {
        if (block.settled) {
          block.style.marginBottom = block.bottomMargin;
          break;
        }
        settle(block);
      }
    }
  };
})();
