// The WebAssembly module against the native build on one thread: compress
// and decompress of each FILE, in MB/s (10^6 plain bytes per second), the
// module timed in process and zenk-cli -T 1 as whole processes writing to
// /dev/null; the median of RUNS runs each, interleaved. Then the memory of a
// large input through the streams: the peak resident size of this process
// while STREAM_MIB MiB of generated data go through ZenkCompressionStream
// and ZenkDecompressionStream, never held whole.
//
//   node bench/web_bench.mjs [--cli build/release/cli/zenk-cli] [--package build/wasm/web/package] FILE...
//   RUNS=7 STREAM_MIB=256 node bench/web_bench.mjs FILE...
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return value;
};
const root = new URL('..', import.meta.url).pathname;
const cli = resolve(option('--cli', join(root, 'build/release/cli/zenk-cli')));
const packageDir = resolve(option('--package', join(root, 'build/wasm/web/package')));
const streamsOnly = args.includes('--streams-only') && args.splice(args.indexOf('--streams-only'), 1);
const runs = Number(process.env.RUNS ?? 7);
const streamMiB = Number(process.env.STREAM_MIB ?? 256);
const { compress, decompress, ZenkCompressionStream, ZenkDecompressionStream } = await import(join(packageDir, 'zenk.mjs'));

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);

function timeNative(argv) {
  const start = process.hrtime.bigint();
  const run = spawnSync(cli, argv, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`${cli} ${argv.join(' ')}: ${run.stderr}`);
  return ms;
}

function timeModule(work) {
  const start = process.hrtime.bigint();
  const result = work();
  return [Number(process.hrtime.bigint() - start) / 1e6, result];
}

if (!streamsOnly) console.log(`module ${packageDir}\nnative ${cli} -T 1\nmedian of ${runs} runs, MB/s of plain bytes\n`);
if (!streamsOnly && args.length > 0) console.log('file                       size      module c  native c   ratio  module d  native d   ratio');
for (const file of streamsOnly ? [] : args) {
  const plain = new Uint8Array(readFileSync(file));
  const packedFile = `${file}.zenk-bench`;
  const native = spawnSync(cli, ['-T', '1', '-c', file], { maxBuffer: 2 ** 31 }).stdout;
  const packed = compress(plain);
  if (Buffer.compare(Buffer.from(packed), native) !== 0) throw new Error(`${file}: the module's bytes differ from zenk-cli's`);
  spawnSync('sh', ['-c', `"${cli}" -T 1 -c "${file}" > "${packedFile}"`]);
  const times = { mc: [], nc: [], md: [], nd: [] };
  for (let run = 0; run < runs; ++run) {
    times.mc.push(timeModule(() => compress(plain))[0]);
    times.nc.push(timeNative(['-T', '1', '-c', file]));
    const [ms, back] = timeModule(() => decompress(packed));
    if (back.length !== plain.length) throw new Error(`${file}: decompress gave ${back.length} bytes`);
    times.md.push(ms);
    times.nd.push(timeNative(['-T', '1', '-dc', packedFile]));
  }
  spawnSync('rm', ['-f', packedFile]);
  const [mc, nc, md, nd] = [times.mc, times.nc, times.md, times.nd].map(median);
  console.log(`${file.slice(-24).padEnd(24)} ${String(plain.length).padStart(9)}  ${mbps(plain.length, mc).padStart(8)}  ` +
              `${mbps(plain.length, nc).padStart(8)}  ${(mc / nc).toFixed(2).padStart(5)}×  ${mbps(plain.length, md).padStart(8)}  ` +
              `${mbps(plain.length, nd).padStart(8)}  ${(md / nd).toFixed(2).padStart(5)}×`);
}

// Text-like pieces with repeats, made as they are read.
function generated(total) {
  const words = new TextEncoder().encode('the packed stream of code words and flag bytes, a window of 4096 bytes; ');
  let made = 0;
  let seed = 1;
  return new ReadableStream({
    pull(controller) {
      if (made >= total) {
        controller.close();
        return;
      }
      const piece = new Uint8Array(Math.min(1 << 20, total - made));
      for (let at = 0; at < piece.length; ++at) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        piece[at] = (seed >>> 24) < 40 ? seed & 0xff : words[(at + (seed >>> 28)) % words.length];
      }
      made += piece.length;
      controller.enqueue(piece);
    },
  });
}

// In a process of its own, so that the files above count for nothing.
if (streamMiB > 0 && !streamsOnly) {
  const run = spawnSync(process.execPath, [new URL(import.meta.url).pathname, '--streams-only', '--package', packageDir],
                        { stdio: 'inherit' });
  if (run.status !== 0) process.exit(1);
}
if (streamMiB > 0 && streamsOnly) {
  const total = streamMiB * 1048576;
  const rssBefore = process.memoryUsage().rss;
  let plainBack = 0;
  const start = process.hrtime.bigint();
  await generated(total).pipeThrough(new ZenkCompressionStream()).pipeThrough(new ZenkDecompressionStream())
    .pipeTo(new WritableStream({ write(chunk) { plainBack += chunk.length; } }));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (plainBack !== total) throw new Error(`the streams gave back ${plainBack} of ${total} bytes`);
  const peak = process.resourceUsage().maxRSS * 1024;
  console.log(`\nstreams, ${streamMiB} MiB through compress and decompress: ${(total / 1e6 / seconds).toFixed(1)} MB/s, ` +
              `resident ${(rssBefore / 1048576).toFixed(0)} MiB before, peak ${(peak / 1048576).toFixed(0)} MiB`);
}
