// ZENK packed streams for JavaScript: the codec's C API (zenk.h) built as
// WebAssembly, for browsers, their workers and Node.
//
//   compress(bytes, {best})   packs a Uint8Array: the bytes of zenk-cli compress (--best)
//   decompress(bytes)         unpacks every stream of a Uint8Array, as zenk_decompress does
//   ZenkCompressionStream     a TransformStream of plain bytes into packed ones
//   ZenkDecompressionStream   a TransformStream of packed bytes into plain ones
//
// The C API's failures are thrown as ZenkError, with its message and its
// result code. The module is loaded once, when this file is imported: by the
// ES glue in a browser or a worker, by the CommonJS glue in Node (whose ES
// glue cannot run there); both are given the same wasm bytes, embedded in
// zenk_wasm.mjs, so that nothing is fetched.
import { wasmBase64 } from './zenk_wasm.mjs';

const inNode = typeof process === 'object' && process.versions != null && process.versions.node != null;

function wasmBytes() {
  if (inNode) return Buffer.from(wasmBase64, 'base64');
  const text = atob(wasmBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

async function loadGlue() {
  if (inNode) {
    const { createRequire } = await import('node:module');
    return createRequire(import.meta.url)('./zenk_node.cjs');
  }
  return (await import('./zenk_web.mjs')).default;
}

const wasm = await (await loadGlue())({ wasmBinary: wasmBytes() });

/** The C API's result codes (zenk.h). */
export const ErrorCode = Object.freeze({
  MALFORMED: -1,
  OUTPUT_TOO_SMALL: -2,
  SIZE_LIMIT: -3,
  OUT_OF_MEMORY: -4,
  INVALID_ARGUMENT: -5,
  STAGE: -6,
  INTERNAL: -7,
});

const PARSE_GREEDY = 0;
const PARSE_OPTIMAL = 1;
// The module has no threads: the packers run on the calling thread.
const THREADS = 1;

/** A failure of the C API: its full message, and its result code in `code`. */
export class ZenkError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'ZenkError';
    this.code = code;
  }
}

const utf8 = new TextDecoder();

// The NUL-terminated string at `address` of the module's memory.
function cString(address) {
  const heap = wasm.HEAPU8;
  const start = address >>> 0;
  const end = heap.indexOf(0, start);
  return utf8.decode(heap.subarray(start, end < 0 ? heap.length : end));
}

export const version = cString(wasm._zenk_version());

function allocate(size) {
  const address = wasm._malloc(Math.max(size, 1)) >>> 0;
  if (address === 0) throw new ZenkError(cString(wasm._zenk_error_message(ErrorCode.OUT_OF_MEMORY)), ErrorCode.OUT_OF_MEMORY);
  return address;
}

// Three size_t results (wasm32: 32 bits each) and a context pointer, shared
// by every call: no call of this module runs inside another.
const results = allocate(16);
function result(index) {
  return wasm.HEAPU32[(results >>> 2) + index];
}

function check(code, message) {
  if (code < 0) throw new ZenkError(message ?? cString(wasm._zenk_error_message(code)), code);
  return code;
}

// What zenk.h takes as bytes: an ArrayBuffer or a view of one, as the
// platform's CompressionStream takes them.
function asBytes(chunk, what) {
  if (chunk instanceof Uint8Array) return chunk;
  if (ArrayBuffer.isView(chunk)) return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  if (chunk instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && chunk instanceof SharedArrayBuffer))
    return new Uint8Array(chunk);
  throw new TypeError(`${what} must be an ArrayBuffer, a TypedArray or a DataView`);
}

// Copies `bytes` into the module's memory; the caller frees the address.
function copyIn(bytes) {
  const address = allocate(bytes.length);
  wasm.HEAPU8.set(bytes, address);
  return address;
}

function copyOut(address, size) {
  return wasm.HEAPU8.slice(address, address + size);
}

/**
 * Packs `bytes`: greedily, the bytes of zenk-cli compress, or with
 * `{best: true}` the bytes of zenk-cli compress --best.
 */
export function compress(bytes, options = {}) {
  const plain = asBytes(bytes, 'compress: the input');
  if (options.best) return packWhole(plain, PARSE_OPTIMAL);
  const bound = wasm._zenk_compress_bound(plain.length) >>> 0;
  if (bound === 0) throw new ZenkError(cString(wasm._zenk_error_message(ErrorCode.SIZE_LIMIT)), ErrorCode.SIZE_LIMIT);
  const input = copyIn(plain);
  let output = 0;
  try {
    output = allocate(bound);
    check(wasm._zenk_compress(input, plain.length, output, bound, results));
    return copyOut(output, result(0));
  } finally {
    wasm._free(output);
    wasm._free(input);
  }
}

// The optimal parse has no whole-buffer call: its context, the whole input
// written at once.
function packWhole(plain, parse) {
  const chunks = [];
  const packer = new Compressor(parse);
  try {
    packer.write(plain, (chunk) => chunks.push(chunk));
    packer.end((chunk) => chunks.push(chunk));
  } finally {
    packer.free();
  }
  const packed = new Uint8Array(chunks.reduce((total, chunk) => total + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    packed.set(chunk, at);
    at += chunk.length;
  }
  return packed;
}

/**
 * Unpacks every packed stream in `bytes`, one after the other, as
 * zenk_decompress reads them: zero bytes after the last stream are padding;
 * other bytes after a complete stream that are no complete stream are a
 * ZenkError (ErrorCode.MALFORMED), as is data outside the format.
 */
export function decompress(bytes) {
  const packed = asBytes(bytes, 'decompress: the input');
  const input = copyIn(packed);
  try {
    // Most data packs to a third or more of its size; the buffer grows
    // (and the data is read again) when it does not fit.
    let capacity = Math.min(Math.max(packed.length * 4, 1 << 16), 0xffff0000);
    for (;;) {
      const output = allocate(capacity);
      try {
        const code = wasm._zenk_decompress(input, packed.length, output, capacity, results);
        if (code !== ErrorCode.OUTPUT_TOO_SMALL || capacity >= 0xffff0000) {
          check(code);
          return copyOut(output, result(0));
        }
      } finally {
        wasm._free(output);
      }
      capacity = Math.min(capacity * 2, 0xffff0000);
    }
  } finally {
    wasm._free(input);
  }
}

// The packed or plain bytes of one call, at most this many at a time.
const PIECE = 1 << 18;

// Contexts that a stream left behind (its reader cancelled, say) are freed
// when the stream is collected.
const leftBehind = new FinalizationRegistry((free) => free());

// A stream context's buffers in the module's memory: a chunk goes in PIECE
// bytes at a time, and its result comes out PIECE bytes at a time.
class Pieces {
  constructor() {
    this.input = allocate(PIECE);
    this.output = allocate(PIECE);
  }
  free() {
    wasm._free(this.input);
    wasm._free(this.output);
  }
}

// A zenk_compressor of the module, and its buffers. `emit` takes each piece
// of packed bytes as it is ready.
class Compressor {
  constructor(parse) {
    const code = wasm._zenk_compressor_create(results + 12, parse, THREADS);
    check(code, code < 0 ? cString(wasm._zenk_create_error_message()) : undefined);
    this.context = result(3);
    this.pieces = new Pieces();
  }

  fail(code) {
    check(code, cString(wasm._zenk_compressor_error_message(this.context)));
  }

  emit(size, emit) {
    if (size > 0) emit(copyOut(this.pieces.output, size));
  }

  write(plain, emit) {
    const { input, output } = this.pieces;
    for (let offset = 0; offset < plain.length;) {
      const size = Math.min(PIECE, plain.length - offset);
      wasm.HEAPU8.set(plain.subarray(offset, offset + size), input);
      for (let taken = 0; taken < size;) {
        this.fail(wasm._zenk_compressor_update(this.context, input + taken, size - taken, results, output, PIECE,
                                               results + 4));
        const [used, produced] = [result(0), result(1)];
        this.emit(produced, emit);
        if (used === 0 && produced === 0) throw new ZenkError('the compressor took no input', ErrorCode.INTERNAL);
        taken += used;
      }
      offset += size;
    }
  }

  end(emit) {
    do {
      this.fail(wasm._zenk_compressor_finish(this.context, this.pieces.output, PIECE, results));
      this.emit(result(0), emit);
    } while (wasm._zenk_compressor_pending(this.context) > 0);
  }

  free() {
    if (this.context === 0) return;
    wasm._zenk_compressor_free(this.context);
    this.pieces.free();
    this.context = 0;
  }
}

function makeCompressionTransformer(parse) {
  const packer = new Compressor(parse);
  const token = {};
  const free = () => {
    packer.free();
    leftBehind.unregister(token);
  };
  return {
    token,
    free,
    transformer: {
      transform(chunk, controller) {
        try {
          packer.write(asBytes(chunk, 'ZenkCompressionStream: a chunk'), (piece) => controller.enqueue(piece));
        } catch (error) {
          free();
          throw error;
        }
      },
      flush(controller) {
        try {
          packer.end((piece) => controller.enqueue(piece));
        } finally {
          free();
        }
      },
      cancel() {
        free();
      },
    },
  };
}

/**
 * Packs the plain bytes written to it into the packed bytes read from it, as
 * CompressionStream does for its formats:
 * `file.stream().pipeThrough(new ZenkCompressionStream())`. The greedy parse
 * runs in bounded memory; `{best: true}` holds both parses' streams until
 * the end (zenk_compressor_update).
 */
export class ZenkCompressionStream extends TransformStream {
  constructor(options = {}) {
    const made = makeCompressionTransformer(options.best ? PARSE_OPTIMAL : PARSE_GREEDY);
    super(made.transformer);
    leftBehind.register(this, made.free, made.token);
  }
}

// How many of the last packed bytes given to a decompressor are kept: it
// reads at most a few dozen bytes ahead of a stream's end (zenk.h), and the
// bytes after the end start the next stream.
const KEPT_BEHIND = 4096;

function byteCount(count) {
  return `${count} byte${count === 1 ? '' : 's'}`;
}

// The joined streams of one input, read with one zenk_decompressor that is
// reset at each stream's end: the bytes after a complete stream are the next
// stream, padding when they are all zero to the end, and otherwise, when they
// are no complete stream, a tail that fails the whole (as zenk_decompress
// fails it). The plain bytes of each stream are handed on as they come.
class JoinedStreams {
  constructor() {
    const code = wasm._zenk_decompressor_create(results + 12);
    check(code, code < 0 ? cString(wasm._zenk_create_error_message()) : undefined);
    this.context = result(3);
    this.pieces = new Pieces();
    this.streams = 0;      // complete streams
    this.packedBefore = 0; // their packed bytes
    this.after = 0;        // bytes given after them
    this.allZero = true;   // and all of those are zero
    this.given = 0;        // bytes taken by the stream being read
    this.behind = new Uint8Array(0); // the last of those
    this.broken = null;    // why the bytes after are no stream, once known
  }

  free() {
    if (this.context === 0) return;
    wasm._zenk_decompressor_free(this.context);
    this.pieces.free();
    this.context = 0;
  }

  ended() {
    return wasm._zenk_decompressor_ended(this.context) !== 0 && wasm._zenk_decompressor_pending(this.context) === 0;
  }

  // A fault of the first stream is the input's; one of a later stream makes
  // the bytes after the last complete stream a tail, or padding.
  fail(code) {
    if (code >= 0) return false;
    const message = cString(wasm._zenk_decompressor_error_message(this.context));
    if (this.streams === 0 || code !== ErrorCode.MALFORMED) throw new ZenkError(message, code);
    this.broken = message;
    return true;
  }

  keepBehind(bytes) {
    if (bytes.length >= KEPT_BEHIND) {
      this.behind = bytes.slice(bytes.length - KEPT_BEHIND);
      return;
    }
    const joined = new Uint8Array(Math.min(this.behind.length + bytes.length, 2 * KEPT_BEHIND));
    const old = this.behind.subarray(this.behind.length + bytes.length - joined.length);
    joined.set(old);
    joined.set(bytes, old.length);
    this.behind = joined;
  }

  write(packed, emit) {
    while (packed.length > 0) {
      this.after += packed.length;
      if (this.allZero) this.allZero = packed.every((byte) => byte === 0);
      if (this.broken !== null) return;
      let at = 0;
      while (at < packed.length && !this.ended()) {
        const size = Math.min(PIECE, packed.length - at);
        wasm.HEAPU8.set(packed.subarray(at, at + size), this.pieces.input);
        let taken = 0;
        do {
          const code = wasm._zenk_decompressor_update(this.context, this.pieces.input + taken, size - taken, results,
                                                      this.pieces.output, PIECE, results + 4);
          if (this.fail(code)) return;
          const [used, produced] = [result(0), result(1)];
          emit(this.pieces, produced);
          taken += used;
          if (used === 0 && produced === 0 && !this.ended())
            throw new ZenkError('the decompressor took no input', ErrorCode.INTERNAL);
        } while ((taken < size || wasm._zenk_decompressor_pending(this.context) > 0) && !this.ended());
        this.keepBehind(packed.subarray(at, at + taken));
        this.given += taken;
        at += taken;
      }
      if (!this.ended()) return;
      packed = this.nextStream(packed.subarray(at));
    }
  }

  // The stream ended: the bytes after it (those the decoder read ahead, and
  // `notTaken`) start the next one.
  nextStream(notTaken) {
    const size = Number(wasm._zenk_decompressor_stream_size(this.context));
    const readAhead = this.behind.subarray(this.behind.length - (this.given - size));
    const rest = new Uint8Array(readAhead.length + notTaken.length);
    rest.set(readAhead);
    rest.set(notTaken, readAhead.length);
    check(wasm._zenk_decompressor_reset(this.context));
    ++this.streams;
    this.packedBefore += size;
    this.after = 0;
    this.allZero = true;
    this.given = 0;
    this.behind = new Uint8Array(0);
    return rest;
  }

  finish(emit) {
    while (this.broken === null) {
      if (this.streams > 0 && this.after === 0) return;  // nothing after the last stream
      do {
        if (this.fail(wasm._zenk_decompressor_finish(this.context, this.pieces.output, PIECE, results))) break;
        emit(this.pieces, result(0));
      } while (wasm._zenk_decompressor_pending(this.context) > 0);
      if (this.broken === null) this.write(this.nextStream(new Uint8Array(0)), emit);
    }
    if (this.allZero) return;  // padding
    throw new ZenkError(`Packed data ends in a tail of ${byteCount(this.after)} at offset ${this.packedBefore} ` +
                        `that is no complete stream: ${this.broken.replace(/^Packed data /, 'it ')}`,
                        ErrorCode.MALFORMED);
  }
}

function makeDecompressionTransformer() {
  const reader = new JoinedStreams();
  const token = {};
  const free = () => {
    if (reader.context === 0) return;
    reader.free();
    leftBehind.unregister(token);
  };
  let controller = null;
  const emit = (pieces, size) => {
    if (size > 0) controller.enqueue(copyOut(pieces.output, size));
  };
  return {
    token,
    free,
    transformer: {
      transform(chunk, streamController) {
        controller = streamController;
        try {
          reader.write(asBytes(chunk, 'ZenkDecompressionStream: a chunk'), emit);
        } catch (error) {
          free();
          throw error;
        }
      },
      flush(streamController) {
        controller = streamController;
        try {
          reader.finish(emit);
        } finally {
          free();
        }
      },
      cancel() {
        free();
      },
    },
  };
}

/**
 * Unpacks the packed bytes written to it, every stream of them one after the
 * other, into the plain bytes read from it, as DecompressionStream does for
 * its formats, in bounded memory. It fails as decompress() does, once the
 * data shows it; the plain bytes read before a failure are to be dropped.
 */
export class ZenkDecompressionStream extends TransformStream {
  constructor() {
    const made = makeDecompressionTransformer();
    super(made.transformer);
    leftBehind.register(this, made.free, made.token);
  }
}
