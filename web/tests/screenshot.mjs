// Makes docs/web.png: the page in headless Chromium, a file compressed, its
// summary box open. Usage (after the wasm preset's build and npm ci here):
//   node web/tests/screenshot.mjs [OUTPUT.png]
import puppeteer from 'puppeteer-core';
import { join } from 'node:path';
import { pageDir, mixedData } from './test_data.mjs';
import { serve } from './static_server.mjs';

const output = process.argv[2] ?? join(new URL('../../docs/', import.meta.url).pathname, 'web.png');
const server = await serve(pageDir);
const browser = await puppeteer.launch({ executablePath: process.env.ZENK_CHROMIUM ?? '/usr/bin/chromium',
                                         headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 560, height: 360 });
  await page.evaluateOnNewDocument(() => {
    window.showSaveFilePicker = async ({ suggestedName }) =>
      (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  });
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready=true]');
  const base64 = Buffer.from(mixedData(120_000, 3)).toString('base64');
  await page.evaluate((base64) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], 'notes.txt'));
    document.querySelector('#Form1').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, base64);
  await page.click('#Button1');
  await page.waitForSelector('#message[open]');
  await page.screenshot({ path: output });
  console.log(`wrote ${output}`);
} finally {
  await browser.close();
  await server.close();
}
