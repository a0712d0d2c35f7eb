// The checks on large data that CI leaves out (scripts/web-large-check.sh):
// SIZE_MIB MiB (default 2048) of generated data through the page in
// Chromium, compressed from a file on disk into a file of the origin's
// private file system (streamed to disk, as a chosen file is) and back, with
// the peak resident memory of the page's renderer; then the same amount
// through the module's two streams in Node, with this process's peak.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, openSync, writeSync, closeSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { packageDir, pageDir, random } from './test_data.mjs';
import { serve } from './static_server.mjs';

const size = Number(process.env.SIZE_MIB ?? 2048) * 1048576;
const pageLimit = Number(process.env.PAGE_LIMIT_MIB ?? 128) * 1048576;  // growth over the page at rest
const nodeLimit = Number(process.env.NODE_LIMIT_MIB ?? 256) * 1048576;
const MiB = (bytes) => `${(bytes / 1048576).toFixed(0)} MiB`;

// Text-like data with literals between the repeats, one MiB at a time.
function* pieces(total) {
  const next = random(5);
  const words = new TextEncoder().encode('flag bytes and literal bytes, code words of sixteen bits, a window; ');
  for (let made = 0; made < total;) {
    const piece = new Uint8Array(Math.min(1048576, total - made));
    for (let at = 0; at < piece.length; ++at) piece[at] = next() < 0.1 ? (next() * 256) | 0 : words[at % words.length];
    made += piece.length;
    yield piece;
  }
}

// The summed resident size of Chromium's renderers, the page's among them.
function renderersResident() {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!command.includes('--type=renderer')) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

test(`the page converts ${MiB(size)} to disk and back with its renderer growing by less than ${MiB(pageLimit)}`, { timeout: 3_600_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'zenk-large-'));
  const input = join(folder, 'large.bin');
  const fd = openSync(input, 'w');
  for (const piece of pieces(size)) {
    writeSync(fd, piece);
  }
  closeSync(fd);
  const server = await serve(pageDir);
  const browser = await puppeteer.launch({ executablePath: process.env.ZENK_CHROMIUM ?? '/usr/bin/chromium',
                                           headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
                                           userDataDir: join(folder, 'profile') });
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, renderersResident()); }, 200);
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(0);
    await page.evaluateOnNewDocument(() => {
      window.showSaveFilePicker = async ({ suggestedName }) =>
        (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
    });
    await page.goto(server.url);
    await page.waitForSelector('html[data-ready=true]');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenB')]);
    await chooser.accept([input]);
    const base = renderersResident();
    await page.click('#Button1');
    await page.waitForSelector('#message[open]');
    const summary = await page.$eval('#message-text', (element) => element.textContent);
    assert.match(summary, new RegExp(`Source  file  size:   ${size} bts`));
    await page.click('#message-ok');
    const packedPeak = peak - base;
    // The packed file dropped back on the page, decompressed into another
    // private file.
    peak = base;
    await page.evaluate(async () => {
      const packed = await (await (await navigator.storage.getDirectory()).getFileHandle('large.bin.zenk')).getFile();
      const transfer = new DataTransfer();
      transfer.items.add(new File([packed], 'again.bin.zenk'));
      document.querySelector('#Form1').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    });
    await page.click('#Button1');
    await page.waitForFunction(() => !document.querySelector('#Button1').disabled);
    const unpackedPeak = peak - base;
    assert.equal(await page.$('#message[open]'), null);
    const back = await page.evaluate(async () => {
      const file = await (await (await navigator.storage.getDirectory()).getFileHandle('again.bin')).getFile();
      return file.size;
    });
    assert.equal(back, size);
    console.log(`page: ${MiB(size)}; renderers ${MiB(base)} before, growing by at most ${MiB(packedPeak)} ` +
                `while compressing, ${MiB(unpackedPeak)} while decompressing`);
    assert.ok(packedPeak < pageLimit && unpackedPeak < pageLimit);
  } finally {
    clearInterval(sampler);
    await browser.close();
    await server.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

test(`the module's streams take ${MiB(size)} there and back within ${MiB(nodeLimit)} in Node`, { timeout: 3_600_000 }, async () => {
  const { ZenkCompressionStream, ZenkDecompressionStream } = await import(join(packageDir, 'zenk.mjs'));
  const source = pieces(size);
  const expected = createHash('sha256');
  const actual = createHash('sha256');
  await new ReadableStream({
    pull(controller) {
      const { value, done } = source.next();
      if (done) controller.close();
      else {
        expected.update(value);
        controller.enqueue(value);
      }
    },
  }).pipeThrough(new ZenkCompressionStream()).pipeThrough(new ZenkDecompressionStream())
    .pipeTo(new WritableStream({ write(chunk) { actual.update(chunk); } }));
  assert.equal(actual.digest('hex'), expected.digest('hex'));
  const peak = process.resourceUsage().maxRSS * 1024;
  console.log(`node: ${MiB(size)} there and back; peak resident ${MiB(peak)}`);
  assert.ok(peak < nodeLimit, `peak ${MiB(peak)}`);
});
