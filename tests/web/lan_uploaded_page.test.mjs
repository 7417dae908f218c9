// An HTML page uploaded to the share, opened from a link in Debian's Chromium (headless), must
// not reach the share's own API: its script would delete a shared file and frame the LAN page.
// Usage: node lan_uploaded_page.test.mjs <base url> <page to upload>
// The page's script deletes "victim.txt" with a synchronous request, so if it runs at all the
// file is gone by the time the page's load event fires. Exits non-zero on the first failure.
import { check, launchBrowser } from './browser.mjs';
import path from 'node:path';

const [baseUrl, evilFile] = process.argv.slice(2);
if (!baseUrl || !evilFile) {
  console.error('usage: node lan_uploaded_page.test.mjs <base url> <page to upload>');
  process.exit(2);
}


async function listedNames(page) {
  return page.evaluate(async () => (await (await fetch('/files')).json()).files.map((f) => f.name));
}

const { context, close } = await launchBrowser();

let failed = false;
try {
  // Uploaded through the page, as a visitor of the share would.
  const page = context.pages()[0] || await context.newPage();
  await page.goto(baseUrl + '/');
  await page.waitForSelector('#file-rows tr[data-name="victim.txt"]');
  const evilName = path.basename(evilFile);
  await page.setInputFiles('#file-input', evilFile);
  await page.waitForSelector(`#file-rows tr[data-name="${evilName}"]`, { timeout: 20000 });

  // Opened from a link someone sent.
  const evil = await context.newPage();
  const response = await evil.goto(baseUrl + '/' + encodeURIComponent(evilName), { waitUntil: 'load' });
  check(response.status() === 200, 'the uploaded page is served');
  check(response.headers()['content-type'] === 'text/html', 'with the content type of its name');

  check((await listedNames(page)).includes('victim.txt'), "the uploaded page's script did not delete a shared file");
  const framed = evil.frames().find((frame) => frame !== evil.mainFrame());
  const framedRows = framed ? await framed.$('#file-rows').catch(() => null) : null;
  check(framedRows === null, 'the LAN page does not show inside the uploaded page');

  // Nor can another site frame the LAN page.
  const other = await context.newPage();
  await other.setContent(`<iframe src="${baseUrl}/"></iframe>`, { waitUntil: 'load' });
  const otherFrame = other.frames().find((frame) => frame !== other.mainFrame());
  const otherRows = otherFrame ? await otherFrame.$('#file-rows').catch(() => null) : null;
  check(otherRows === null, 'the LAN page does not show inside another page');
} catch (error) {
  failed = true;
  console.error(error && error.stack ? error.stack : String(error));
} finally {
  await close();
}
process.exit(failed ? 1 : 0);
