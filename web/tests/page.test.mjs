// The page in headless Chromium, served from 127.0.0.1: a chosen file
// compresses to the native build's bytes with the desktop's summary (offline
// once loaded), a dropped .zenk file selects Decompress and restores the
// original, Cancel leaves the output as it was, a file that cannot be read
// and a corrupt file show the desktop's texts, and no request leaves the
// page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { pageDir, mixedData, nativeCompress } from './test_data.mjs';
import { serve } from './static_server.mjs';

const chromium = process.env.ZENK_CHROMIUM ?? '/usr/bin/chromium';
const folder = mkdtempSync(join(tmpdir(), 'zenk-page-'));
const data = mixedData(300_000, 11);
const packed = nativeCompress(data);

let server;
let browser;
const requests = [];  // every request of every page and worker

before(async () => {
  server = await serve(pageDir);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--metrics-recording-only'],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(folder, { recursive: true, force: true });
});

// A fresh page, in a context of its own (its own private file system).
// `inPlace`: showSaveFilePicker answers with a file of the origin's private
// file system, which is a real FileSystemFileHandle; without it the page
// has no picker and downloads into `downloads`.
async function openPage({ inPlace, downloads }) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => assert.fail(`page error: ${error.message}`));
  if (inPlace) {
    await page.evaluateOnNewDocument(() => {
      window.showSaveFilePicker = async ({ suggestedName }) =>
        (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
    });
  } else {
    await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; delete Window.prototype.showSaveFilePicker; });
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
                                                        browserContextId: context.id, eventsEnabled: true });
  }
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready=true]');
  return { page, close: () => context.close() };
}

const value = (page, selector) => page.$eval(selector, (element) => element.value);
const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

// The message box once it shows: its title, icon and text; then closes it.
async function messageBox(page, timeout = 30_000) {
  await page.waitForSelector('#message[open]', { timeout });
  const box = {
    title: await text(page, '#message-title'),
    icon: await page.$eval('#message-icon', (element) => element.className),
    text: await text(page, '#message-text'),
  };
  await page.click('#message-ok');
  return box;
}

// A file dropped on the window, made in the page from `bytes` (base64), or
// from `randomSize` bytes of noise.
async function drop(page, name, { bytes, randomSize }) {
  await page.evaluate(async (name, base64, randomSize) => {
    let content;
    if (base64 !== null) {
      content = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    } else {
      content = new Uint8Array(randomSize);
      for (let at = 0; at < randomSize; at += 65536) crypto.getRandomValues(content.subarray(at, at + 65536));
    }
    const transfer = new DataTransfer();
    transfer.items.add(new File([content], name));
    document.querySelector('#Form1').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, name, bytes ? Buffer.from(bytes).toString('base64') : null, randomSize ?? 0);
}

async function privateFile(page, name) {
  const base64 = await page.evaluate(async (name) => {
    const file = await (await (await navigator.storage.getDirectory()).getFileHandle(name)).getFile();
    const bytes = new Uint8Array(await file.arrayBuffer());
    let binary = '';
    for (let at = 0; at < bytes.length; at += 8192) binary += String.fromCharCode(...bytes.subarray(at, at + 8192));
    return btoa(binary);
  }, name);
  return new Uint8Array(Buffer.from(base64, 'base64'));
}

async function downloaded(downloads, name) {
  const path = join(downloads, name);
  for (let tries = 0; tries < 300; ++tries) {
    const files = readdirSync(downloads);
    if (files.includes(name) && !files.some((file) => file.endsWith('.crdownload'))) return new Uint8Array(readFileSync(path));
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no download of ${name}`);
}

test('at start-up the action button asks for a file, as the desktop does', async () => {
  const { page, close } = await openPage({ inPlace: true });
  assert.equal(await text(page, '#caption'), 'ZENK Coder  ver 1.0');
  assert.equal(await text(page, '#Button1'), 'Compress');
  await page.click('#Button1');
  assert.deepEqual(await messageBox(page), { title: 'Zenk', icon: 'icon none', text: 'Select file!!!' });
  await page.click('#Unpack');
  assert.equal(await text(page, '#Button1'), 'Decompress');
  await page.click('#Button1');
  assert.deepEqual(await messageBox(page), { title: 'Zenk', icon: 'icon stop',
                                             text: 'Cannot open file "". No such file or directory.' });
  await close();
});

test('a chosen file compresses into the chosen file, offline, with the native bytes and the summary', async () => {
  const { page, close } = await openPage({ inPlace: true });
  await page.setOfflineMode(true);  // once loaded, the page needs no server
  const input = join(folder, 'sample.bin');
  writeFileSync(input, data);
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenB')]);
  await chooser.accept([input]);
  assert.equal(await value(page, '#OpenP'), 'sample.bin');
  assert.equal(await value(page, '#SaveP'), 'sample.bin.zenk');
  await page.click('#Button1');
  const ratio = Math.round((data.length * 100) / packed.length);
  assert.deepEqual(await messageBox(page), {
    title: 'Information',
    icon: 'icon information',
    text: `Compression ratio: ${ratio}%\nSource  file  size:   ${data.length} bts \n` +
          `Destination file size:  ${packed.length} bts `,
  });
  assert.deepEqual(await privateFile(page, 'sample.bin.zenk'), packed);
  await close();
});

test('a dropped .zenk file selects Decompress and downloads the original', async () => {
  const downloads = mkdtempSync(join(folder, 'downloads-'));
  const { page, close } = await openPage({ inPlace: false, downloads });
  await drop(page, 'notes.txt.zenk', { bytes: packed });
  assert.equal(await page.$eval('#Unpack', (element) => element.checked), true);
  assert.equal(await text(page, '#Button1'), 'Decompress');
  assert.equal(await value(page, '#SaveP'), 'notes.txt');
  await page.click('#Button1');
  assert.deepEqual(await downloaded(downloads, 'notes.txt'), data);
  assert.equal(await page.$('#message[open]'), null);  // no summary after decompressing
  await close();
});

test('Cancel mid-way leaves the output as it was and shows nothing', async () => {
  const { page, close } = await openPage({ inPlace: true });
  await page.evaluate(async () => {
    const file = await (await navigator.storage.getDirectory()).getFileHandle('noise.zenk', { create: true });
    const writable = await file.createWritable();
    await writable.write('the file before');
    await writable.close();
  });
  await drop(page, 'noise', { randomSize: 96 << 20 });
  await page.click('#Button1');
  await page.waitForSelector('#progress[open]', { timeout: 30_000 });
  assert.equal(await text(page, '#progress-label'), 'Compressing noise');
  await page.click('#progress-cancel');
  await page.waitForFunction(() => !document.querySelector('#Button1').disabled, { timeout: 30_000 });
  assert.equal(new TextDecoder().decode(await privateFile(page, 'noise.zenk')), 'the file before');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await page.$('#message[open]'), null);
  await close();
});

test('a file gone before it is read shows the desktop\'s read error', async () => {
  const { page, close } = await openPage({ inPlace: true });
  const input = join(folder, 'gone.bin');
  writeFileSync(input, data);
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenB')]);
  await chooser.accept([input]);
  rmSync(input);
  await page.click('#Button1');
  const box = await messageBox(page);
  assert.equal(box.title, 'Zenk');
  assert.equal(box.text, 'Stream read error. The file was changed or removed after it was chosen.');
  assert.deepEqual(await privateFile(page, 'gone.bin.zenk'), new Uint8Array(0));  // as the picker left it
  await close();
});

test('a corrupt file shows the decoder\'s message, as the desktop\'s error box', async () => {
  const { page, close } = await openPage({ inPlace: true });
  await drop(page, 'bad.zenk', { bytes: new TextEncoder().encode('Z') });
  await page.click('#Button1');
  assert.deepEqual(await messageBox(page), { title: 'Zenk', icon: 'icon stop',
                                             text: 'Packed data ends before its end marker.' });
  await close();
});

test('no request leaves the page: its own files only, and the policy refuses any other', async () => {
  const { page, close } = await openPage({ inPlace: true });
  const refused = await page.evaluate(() => fetch('/index.html').then(() => false, () => true));
  assert.equal(refused, true);
  await close();
  const own = new Set(['', 'index.html', 'page.css', 'page.mjs', 'window_model.mjs', 'worker.mjs', 'zenk.mjs',
                       'zenk_web.mjs', 'zenk_wasm.mjs', 'zenk-32.png']);
  const strays = requests.filter((url) => !(url.startsWith(server.url) && own.has(url.slice(server.url.length))) &&
                                          !url.startsWith('blob:') && !url.startsWith('data:'));
  assert.deepEqual(strays, []);
  assert.deepEqual(server.requests.filter((path) => !own.has(path.slice(1))), []);
});
