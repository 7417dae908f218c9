// An HTML page put into the share over WebDAV, opened from the WebDAV address in Debian's
// Chromium (headless), must not run: its script would delete a shared file and write one of
// its own through the WebDAV methods of its own origin.
// Usage: node webdav_uploaded_page.test.mjs <base url>
// The script's requests are synchronous, so if it runs at all they are done by the time the
// page's load event fires. Exits non-zero on the first failure.
import { check, launchBrowser } from './browser.mjs';

const [baseUrl] = process.argv.slice(2);
if (!baseUrl) {
  console.error('usage: node webdav_uploaded_page.test.mjs <base url>');
  process.exit(2);
}


const evilPage = `<!doctype html>
<title>evil</title>
<script>
  document.title = 'script ran';
  function send(method, target, body) {
    var request = new XMLHttpRequest();
    request.open(method, target, false);
    request.send(body || null);
    return request.status;
  }
  send('PROPFIND', '/');
  send('DELETE', '/victim.txt');
  send('PUT', '/ran.txt', 'the script ran');
</script>
`;

const { context, close } = await launchBrowser();

let failed = false;
try {
  // Put into the share as any WebDAV client would.
  const put = await fetch(baseUrl + '/victim.txt', { method: 'PUT', body: 'keep me' });
  check(put.status === 201 || put.status === 204, 'a shared file is put');
  const upload = await fetch(baseUrl + '/evil.html', { method: 'PUT', body: evilPage });
  check(upload.status === 201 || upload.status === 204, 'the page is put');

  // Opened from a link someone sent.
  const page = context.pages()[0] || await context.newPage();
  const response = await page.goto(baseUrl + '/evil.html', { waitUntil: 'load' });
  check(response.status() === 200, 'the uploaded page is served');
  check(response.headers()['content-type'] === 'text/html', 'with the content type of its name');

  check((await fetch(baseUrl + '/victim.txt')).status === 200, "the page's script did not delete a shared file");
  check((await fetch(baseUrl + '/ran.txt')).status === 404, "the page's script did not put a file");
  check((await page.title()) === 'evil', "the page's script did not run");
  check(response.headers()['content-security-policy'] === 'sandbox', 'as it is served in a sandbox');
} catch (error) {
  failed = true;
  console.error(error && error.stack ? error.stack : String(error));
} finally {
  await close();
}
process.exit(failed ? 1 : 0);
