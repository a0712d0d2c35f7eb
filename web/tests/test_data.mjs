// What the web tests share: the built module and page, the native zenk-cli
// to compare with, deterministic test data, and streams in pieces.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// Set by scripts/ci-web.sh; the defaults are the presets' folders.
const here = new URL('.', import.meta.url).pathname;
export const buildDir = resolve(process.env.ZENK_WASM_BUILD ?? join(here, '../../build/wasm'));
export const packageDir = join(buildDir, 'web/package');
export const pageDir = join(buildDir, 'web/page');
export const zenkCli = resolve(process.env.ZENK_CLI ?? join(here, '../../build/release/cli/zenk-cli'));

// A small deterministic generator (xorshift32), so a failure repeats.
export function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967296;
  };
}

// Text-like words, bytes without repeats, long runs and repeats farther back
// than the window: every kind of token, code word placement and group.
export function mixedData(size, seed = 1) {
  const next = random(seed);
  const words = ['the', 'packed', 'stream', 'code', 'word', 'flag', 'byte', 'match', 'literal', 'window', '\n'];
  const out = new Uint8Array(size);
  let at = 0;
  while (at < size) {
    const kind = Math.floor(next() * 4);
    const length = Math.min(size - at, 1 + Math.floor(next() * 3000));
    if (kind === 0) {
      const text = new TextEncoder();
      for (let n = 0; at < size && n < length / 6; ++n) {
        const word = text.encode(`${words[Math.floor(next() * words.length)]} `);
        const count = Math.min(word.length, size - at);
        out.set(word.subarray(0, count), at);
        at += count;
      }
    } else if (kind === 1) {
      for (let i = 0; i < length; ++i) out[at + i] = Math.floor(next() * 256);
      at += length;
    } else if (kind === 2) {
      out.fill(Math.floor(next() * 256), at, at + length);
      at += length;
    } else if (at > 5000) {
      const from = Math.floor(next() * (at - length > 0 ? at - length : 1));
      out.copyWithin(at, from, from + Math.min(length, at - from));
      at += Math.min(length, at - from);
    }
  }
  return out;
}

// The native build's packed bytes of `data` (with --best when asked).
export function nativeCompress(data, best = false) {
  const folder = mkdtempSync(join(tmpdir(), 'zenk-web-'));
  try {
    const input = join(folder, 'input');
    writeFileSync(input, data);
    const run = spawnSync(zenkCli, ['-c', '-T', '1', ...(best ? ['--best'] : []), input], { maxBuffer: 1 << 30 });
    if (run.status !== 0) throw new Error(`zenk-cli failed: ${run.stderr}`);
    return new Uint8Array(run.stdout);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// A ReadableStream of `data` in pieces of random sizes, from empty pieces up.
export function inPieces(data, seed, largest = 70000) {
  const next = random(seed);
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= data.length) {
        controller.close();
        return;
      }
      const size = Math.min(data.length - at, Math.floor(next() * largest));
      controller.enqueue(data.slice(at, at + size));
      at += size;
    },
  });
}

export async function collect(stream) {
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
