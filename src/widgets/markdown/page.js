'use strict';
// What the pages of the Markdown views share (the Markdown view's and the conversation
// view's; each page's own script comes after this one): the theme's colours and highlight
// sheets, blocks made from rendered HTML, the code blocks' copy buttons and the web channel
// to the application.
window.quillonPage = (function () {
  let codeDark = false;
  let codeTheme = '';
  // The light or dark highlight sheet, or one of the page's other bundled sheets by name.
  function applyHighlightSheets() {
    const custom = codeTheme ? document.getElementById('hljs-' + codeTheme) : null;
    document.getElementById('hljs-light').disabled = !!custom || codeDark;
    document.getElementById('hljs-dark').disabled = !!custom || !codeDark;
    document.querySelectorAll('link[id^="hljs-"]').forEach(function (sheet) {
      if (sheet.id !== 'hljs-light' && sheet.id !== 'hljs-dark')
        sheet.disabled = sheet !== custom;
    });
  }

  const template = document.createElement('template');

  return {
    // The theme: whether it is dark and its colours by CSS name (an empty one leaves the
    // stylesheet's).
    setTheme: function (dark, colours) {
      const style = document.documentElement.style;
      for (const name in colours) {
        if (colours[name])
          style.setProperty('--' + name, colours[name]);
        else
          style.removeProperty('--' + name);
      }
      document.documentElement.classList.toggle('dark', dark);
      codeDark = dark;
      applyHighlightSheets();
    },
    // A highlight sheet of its own for code in either theme; empty: the theme's.
    setCodeTheme: function (theme) {
      codeTheme = theme || '';
      applyHighlightSheets();
    },
    // One block of the text from its rendered HTML.
    makeBlock: function (html) {
      template.innerHTML = '<div class="md-block">' + html + '</div>';
      return template.content.firstElementChild;
    },
    // The code of the block whose copy button the click hit; null for any other click.
    copiedCode: function (event) {
      const button = event.target.closest ? event.target.closest('.code-copy') : null;
      if (!button)
        return null;
      const code = button.closest('.code-wrapper').querySelector('pre code');
      return code ? code.textContent : '';
    },
    // Hands the application's object "bridge" to `ready` once the web channel is open.
    openChannel: function (ready) {
      // The page's scripts are in (openChannel runs once the document is): the formulas'
      // fonts and worker get ready while the channel opens.
      window.quillonBlocks.warmUp();
      new QWebChannel(qt.webChannelTransport, function (channel) {
        ready(channel.objects.bridge);
      });
    }
  };
})();
