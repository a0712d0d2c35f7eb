// zenk.mjs under Node packs to the native build's very bytes, whole and
// through its streams in pieces of any size, unpacks what it packs, reads
// joined streams as zenk_decompress does, and fails with the C API's errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { packageDir, mixedData, nativeCompress, inPieces, collect, hex } from './test_data.mjs';

const zenk = await import(join(packageDir, 'zenk.mjs'));
const { compress, decompress, ZenkCompressionStream, ZenkDecompressionStream, ZenkError, ErrorCode } = zenk;

const text = (string) => new TextEncoder().encode(string);
const data = mixedData(400_000, 7);

test('the format\'s examples pack to their bytes and back', () => {
  const examples = [
    ['', 'ff0100'],
    ['a', 'ff01806100'],
    ['aaaa', '0040806180ff00'],
    ['abcabcabc', '4028e0616263e03f00'],
    ['abcdefghij'.repeat(3), '8c09ff6162636465666768c0696aff80008000'],
  ];
  for (const [plain, packed] of examples) {
    assert.equal(hex(compress(text(plain))), packed, plain);
    assert.equal(hex(decompress(Buffer.from(packed, 'hex'))), hex(text(plain)), plain);
  }
});

test('compress gives the native build\'s bytes, greedy and best, and decompress restores them', () => {
  for (const best of [false, true]) {
    const sample = best ? data.subarray(0, 150_000) : data;
    const packed = compress(sample, { best });
    assert.deepEqual(packed, nativeCompress(sample, best), `best: ${best}`);
    assert.deepEqual(decompress(packed), sample);
  }
  // Any view of the bytes is the same input.
  const view = new DataView(data.buffer, 1000, 5000);
  assert.deepEqual(compress(view), compress(data.slice(1000, 6000)));
});

test('the streams give the same bytes in pieces of random sizes', async () => {
  const packed = nativeCompress(data);
  for (const seed of [1, 2, 3]) {
    const largest = [16, 5000, 300_000][seed - 1];
    assert.deepEqual(await collect(inPieces(data, seed, largest).pipeThrough(new ZenkCompressionStream())), packed);
    assert.deepEqual(await collect(inPieces(packed, seed, largest).pipeThrough(new ZenkDecompressionStream())), data);
  }
  const small = data.subarray(0, 100_000);
  assert.deepEqual(await collect(inPieces(small, 4).pipeThrough(new ZenkCompressionStream({ best: true }))),
                   nativeCompress(small, true));
  assert.deepEqual(await collect(new Blob([]).stream().pipeThrough(new ZenkCompressionStream())), compress(new Uint8Array(0)));
});

test('joined streams read whole and through the stream: every stream, padding ignored, a tail refused', async () => {
  const first = compress(data.subarray(0, 50_000));
  const second = compress(text('and a second stream'));
  const join = (...parts) => new Uint8Array(Buffer.concat(parts.map((part) => Buffer.from(part))));
  const both = join(data.subarray(0, 50_000), text('and a second stream'));
  const cases = [
    { name: 'two streams', packed: join(first, second), plain: both },
    { name: 'three, the last empty', packed: join(first, second, compress(new Uint8Array(0))), plain: both },
    { name: 'zero padding', packed: join(first, second, new Uint8Array(700)), plain: both },
    { name: 'a tail cut short', packed: join(first, second.subarray(0, 10)), tail: 10 },
    { name: 'a tail after padding', packed: join(first, new Uint8Array(3), text('x')), tail: 4 },
  ];
  for (const { name, packed, plain, tail } of cases) {
    for (const seed of [5, 6]) {
      const stream = inPieces(packed, seed, seed === 5 ? 7 : 100_000).pipeThrough(new ZenkDecompressionStream());
      if (plain) {
        assert.deepEqual(decompress(packed), plain, name);
        assert.deepEqual(await collect(stream), plain, name);
        continue;
      }
      assert.throws(() => decompress(packed), { name: 'ZenkError', code: ErrorCode.MALFORMED }, name);
      await assert.rejects(collect(stream), (error) => {
        assert.ok(error instanceof ZenkError, name);
        assert.equal(error.code, ErrorCode.MALFORMED);
        assert.match(error.message, new RegExp(`^Packed data ends in a tail of ${tail} bytes at offset ${first.length} ` +
                                               'that is no complete stream: it '), name);
        return true;
      });
    }
  }
});

test('data outside the format fails with the C API\'s message and code', async () => {
  const cut = compress(data).subarray(0, 1000);
  const backwards = new Uint8Array(64);  // a match before the first plain byte
  for (const [packed, message] of [[new Uint8Array(0), 'Packed data ends before its end marker'],
                                   [cut, 'Packed data ends before its end marker'],
                                   [backwards, /^Packed data refers to \d+ bytes? back at plain offset 0/]]) {
    assert.throws(() => decompress(packed), { name: 'ZenkError', code: ErrorCode.MALFORMED,
                                               message: 'Packed data is not a valid ZENK stream' });
    await assert.rejects(collect(inPieces(packed, 9).pipeThrough(new ZenkDecompressionStream())),
                         { name: 'ZenkError', code: ErrorCode.MALFORMED, message });
  }
});

test('what is no bytes is a TypeError, as for CompressionStream', async () => {
  assert.throws(() => compress('text'), TypeError);
  assert.throws(() => decompress([1, 2]), TypeError);
  const stream = new ZenkCompressionStream();
  const reading = collect(stream.readable);
  await assert.rejects(stream.writable.getWriter().write('text'), TypeError);
  await assert.rejects(reading, TypeError);
});

test('the exported C API takes every thread count and packs the same bytes on the one thread it has', { timeout: 120_000 }, async () => {
  // The glue and the wasm bytes as zenk.mjs loads them in Node, called as C
  // would call zenk.h.
  const { createRequire } = await import('node:module');
  const { wasmBase64 } = await import(join(packageDir, 'zenk_wasm.mjs'));
  const wasm = await createRequire(import.meta.url)(join(packageDir, 'zenk_node.cjs'))(
    { wasmBinary: Buffer.from(wasmBase64, 'base64') });
  const sample = data.subarray(0, 300_000);  // past the size at which helper threads would start
  const pack = (parse, threads) => {
    const slots = wasm._malloc(16);
    assert.equal(wasm._zenk_compressor_create(slots, parse, threads), 0);
    const context = wasm.HEAPU32[slots >> 2];
    const input = wasm._malloc(sample.length);
    const capacity = wasm._zenk_compress_bound(sample.length);
    const output = wasm._malloc(capacity);
    wasm.HEAPU8.set(sample, input);
    assert.equal(wasm._zenk_compressor_update(context, input, sample.length, slots, output, capacity, slots + 4), 0);
    let size = wasm.HEAPU32[(slots >> 2) + 1];
    assert.equal(wasm._zenk_compressor_finish(context, output + size, capacity - size, slots), 0);
    size += wasm.HEAPU32[slots >> 2];
    const packed = wasm.HEAPU8.slice(output, output + size);
    wasm._zenk_compressor_free(context);
    for (const address of [slots, input, output]) wasm._free(address);
    return packed;
  };
  for (const [parse, best] of [[0, false], [1, true]]) {
    const native = nativeCompress(sample, best);
    for (const threads of [0, 1, 4, 64]) assert.deepEqual(pack(parse, threads), native, `parse ${parse}, ${threads} threads`);
  }
  assert.equal(wasm._zenk_compressor_create(wasm._malloc(4), 0, 65), ErrorCode.INVALID_ARGUMENT);
});
