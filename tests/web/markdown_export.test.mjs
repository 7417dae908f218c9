// Opens an exported Markdown page in Debian's Chromium (headless), waits until MathJax has
// typeset it, and prints what a reader sees as one line of JSON after "RESULT ".
// Usage: node markdown_export.test.mjs <file url of the exported page>
import { launchBrowser } from './browser.mjs';
import fs from 'node:fs';
import path from 'node:path';

const [pageUrl] = process.argv.slice(2);
if (!pageUrl) {
  console.error('usage: node markdown_export.test.mjs <file url>');
  process.exit(2);
}
const { context, close } = await launchBrowser({ viewport: { width: 1000, height: 800 } });
let code = 0;
try {
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(pageUrl);
  await page.waitForFunction(() => window.MathJax && window.MathJax.isReady, null, { timeout: 60000 });
  // Every queued typesetting step has run once this one does.
  await page.evaluate(() => new Promise((resolve) => window.MathJax.Hub.Queue(resolve)));
  const result = await page.evaluate(() => {
    const jax = window.MathJax.Hub.getAllJax();
    // The text a reader sees outside the typeset formulas.
    const copy = document.body.cloneNode(true);
    copy.querySelectorAll('script, .MathJax_CHTML, .mjx-chtml, .MJXc-display, .MathJax_Preview')
      .forEach((el) => el.remove());
    return {
      typeset: jax.map((j) => ({ tex: j.originalText, display: j.SourceElement().type.indexOf('mode=display') >= 0 })),
      boxes: document.querySelectorAll('.mjx-chtml.MathJax_CHTML').length,
      errors: document.querySelectorAll('.mjx-merror, .MathJax_Error').length,
      text: copy.textContent,
    };
  });
  result.pageErrors = errors;
  if (process.env.QUILLON_SCREENS_DIR) {
    fs.mkdirSync(process.env.QUILLON_SCREENS_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.QUILLON_SCREENS_DIR, 'markdown-export-chromium.png') });
  }
  console.log('RESULT ' + JSON.stringify(result));
} catch (error) {
  console.error(error);
  code = 1;
} finally {
  await close();
}
process.exit(code);
