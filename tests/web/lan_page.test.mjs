// Drives the LAN file sharing page in Debian's Chromium (headless) against a running server.
// Usage: node lan_page.test.mjs <base url> <folder to drop> <file to pick>
// Screenshots go to $QUILLON_SCREENS_DIR when it is set. Exits non-zero on the first failure.
import { check, launchBrowser } from './browser.mjs';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [baseUrl, dropFolder, pickedFile] = process.argv.slice(2);
if (!baseUrl || !dropFolder || !pickedFile) {
  console.error('usage: node lan_page.test.mjs <base url> <folder to drop> <file to pick>');
  process.exit(2);
}
const screensDir = process.env.QUILLON_SCREENS_DIR || '';


async function shot(page, name) {
  if (!screensDir) return;
  fs.mkdirSync(screensDir, { recursive: true });
  await page.screenshot({ path: path.join(screensDir, name), fullPage: false });
  console.log('screenshot ' + name);
}

async function rowNames(page) {
  return page.$$eval('#file-rows tr', (rows) => rows.map((row) => row.dataset.name));
}

async function waitForRow(page, name, present = true) {
  await page.waitForFunction(([n, p]) => {
    const names = Array.from(document.querySelectorAll('#file-rows tr')).map((r) => r.dataset.name);
    return names.includes(n) === p;
  }, [name, present], { timeout: 20000 });
}

async function fetchText(page, url) {
  return page.evaluate(async (u) => (await fetch(u)).text(), url);
}

const { context, close } = await launchBrowser({ viewport: { width: 1280, height: 820 } });

let failed = false;
try {
  const page = context.pages()[0] || await context.newPage();
  const alerts = [];
  page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.dismiss(); });
  page.on('pageerror', (error) => { alerts.push('page error: ' + error.message); });

  // List.
  await page.goto(baseUrl + '/');
  await page.waitForSelector('#file-rows tr');
  check((await page.title()) === 'Living-room <Mac> & 照片', 'the title is the escaped device name shown as text');
  check((await page.textContent('#device-name')) === 'Living-room <Mac> & 照片', 'the header shows the device name');
  let names = await rowNames(page);
  check(names[0] === 'docs' && names.includes('照片') && names.includes('notes.txt'), 'the root is listed, folders first: ' + names.join(', '));
  check(!names.includes('.hidden'), 'hidden entries stay hidden');
  const trap = '<img src=x onerror=alert(1)>.txt';
  check(names.includes(trap), 'a name that looks like HTML is listed');
  check(await page.$$eval('#file-rows img', (imgs) => imgs.length) === 0, 'no name became an element');

  // Sorting by name both ways keeps folders first.
  await page.click('button.sort[data-key="name"]');
  names = await rowNames(page);
  check(names.indexOf('docs') < names.indexOf('notes.txt') && names.indexOf('照片') < names.indexOf('docs'),
    'descending name order, folders still first: ' + names.join(', '));
  await page.click('button.sort[data-key="name"]');

  // Breadcrumb into a folder and back.
  await page.click('#file-rows tr[data-name="docs"] a.name-link');
  await waitForRow(page, 'a.txt');
  check((await page.textContent('#breadcrumb')).includes('docs'), 'the breadcrumb names the folder');
  await page.click('#breadcrumb button.crumb:first-child');
  await waitForRow(page, 'notes.txt');
  await shot(page, 'lan-page-desktop.png');

  // Upload a folder by drag and drop, slowed down so the progress can be seen.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 6 * 1024 * 1024,
  });
  const progress = [];
  await page.exposeFunction('quillonProgress', (value) => progress.push(Number(value)));
  await page.evaluate(() => {
    new MutationObserver(() => window.quillonProgress(document.getElementById('transfer-bar').getAttribute('aria-valuenow')))
      .observe(document.getElementById('transfer-bar'), { attributes: true, attributeFilter: ['aria-valuenow'] });
  });
  const box = await page.locator('#drop-zone').boundingBox();
  const point = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  const data = { items: [], files: [dropFolder], dragOperationsMask: 1 };
  await cdp.send('Input.dispatchDragEvent', { type: 'dragEnter', ...point, data });
  await cdp.send('Input.dispatchDragEvent', { type: 'dragOver', ...point, data });
  await page.waitForSelector('#drop-overlay:not([hidden])');
  await cdp.send('Input.dispatchDragEvent', { type: 'drop', ...point, data });
  await page.waitForSelector('#transfer:not([hidden])');
  await page.waitForFunction(() => {
    const v = Number(document.getElementById('transfer-bar').getAttribute('aria-valuenow'));
    return v > 0 && v < 100;
  }, null, { timeout: 20000 });
  await shot(page, 'lan-page-uploading.png');
  await page.waitForSelector('.toast.success', { timeout: 60000 });
  const dropName = path.basename(dropFolder);
  await waitForRow(page, dropName);
  check(progress.some((v) => v > 0 && v < 100) && progress[progress.length - 1] === 100,
    'the progress bar moved through ' + [...new Set(progress)].slice(0, 8).join(', ') + '… to 100');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const nested = await fetchText(page, '/download?file=' + encodeURIComponent(dropName + '/inner/deep.txt'));
  check(nested === 'deep inside\n', 'the dropped folder arrived with its subfolders');

  // A file picked through the upload button whose name holds double quotes keeps that name.
  const pickedName = path.basename(pickedFile);
  await page.setInputFiles('#file-input', pickedFile);
  await waitForRow(page, pickedName);
  const pickedHash = await page.evaluate(async (u) => {
    const bytes = await (await fetch(u)).arrayBuffer();
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return Array.from(new Uint8Array(digest)).map((b) => b.toString(16).padStart(2, '0')).join('');
  }, '/download?file=' + encodeURIComponent(pickedName));
  const expectedHash = crypto.createHash('sha256').update(fs.readFileSync(pickedFile)).digest('hex');
  check(pickedHash === expectedHash, 'the file named ' + pickedName + ' is listed and downloads with the same sha256');

  // Open, edit and save a text file.
  await page.click('#file-rows tr[data-name="notes.txt"] button.edit');
  await page.waitForSelector('#editor-dialog[open]');
  await page.waitForFunction(() => !document.getElementById('editor-text').disabled);
  check((await page.inputValue('#editor-text')) === 'first line\n', 'the editor shows the file');
  await page.fill('#editor-text', 'first line\nsecond line — ünïcode\n');
  await shot(page, 'lan-page-editor.png');
  await page.click('#editor-save');
  await page.waitForFunction(() => document.getElementById('editor-state').textContent === 'Saved');
  await page.click('#editor-close');
  check(await fetchText(page, '/download?file=notes.txt') === 'first line\nsecond line — ünïcode\n', 'the file was saved');

  // New folder through the dialog.
  await page.click('#btn-new-folder');
  await page.fill('#prompt-input', 'made here');
  await page.click('#prompt-ok');
  await waitForRow(page, 'made here');
  check(true, 'a new folder was created');

  // Delete with confirmation: cancel keeps it, confirm removes it.
  await page.click('#file-rows tr[data-name="old.log"] button.delete');
  await page.waitForSelector('#confirm-dialog[open]');
  check((await page.textContent('#confirm-title')).includes('old.log'), 'the confirmation names the file');
  await shot(page, 'lan-page-confirm.png');
  await page.click('#confirm-cancel');
  await page.waitForTimeout(300);
  check((await rowNames(page)).includes('old.log'), 'cancel keeps the file');
  await page.click('#file-rows tr[data-name="old.log"] button.delete');
  await page.waitForSelector('#confirm-dialog[open]');
  await page.click('#confirm-ok');
  await waitForRow(page, 'old.log', false);
  check(true, 'confirmed delete removes the file');

  // A phone's narrow screen.
  const phone = await context.newPage();
  await phone.setViewportSize({ width: 390, height: 844 });
  await phone.goto(baseUrl + '/');
  await phone.waitForSelector('#file-rows tr');
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, 'nothing runs off the side of a phone screen (overflow ' + overflow + ')');
  check(await phone.isVisible('#file-rows tr[data-name="notes.txt"] button.delete'), 'row actions stay reachable on a phone');
  await shot(phone, 'lan-page-phone.png');
  await phone.click('#file-rows tr[data-name="notes.txt"] button.edit');
  await phone.waitForFunction(() => !document.getElementById('editor-text').disabled);
  await shot(phone, 'lan-page-phone-editor.png');

  check(alerts.length === 0, 'no script ran from a name and no page error: ' + alerts.join('; '));
} catch (error) {
  failed = true;
  console.error(error && error.stack ? error.stack : String(error));
} finally {
  await close();
}
process.exit(failed ? 1 : 0);
