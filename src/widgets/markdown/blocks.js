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

  return {
    decorate: function (block) {
      renderFormulas(block);
      highlightCode(block);
      markTaskLists(block);
    }
  };
})();
