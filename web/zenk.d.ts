// Types of zenk.mjs: ZENK packed streams for browsers and Node.

/** The C API's result codes (zenk.h), as ZenkError.code. */
export declare const ErrorCode: Readonly<{
  MALFORMED: -1;
  OUTPUT_TOO_SMALL: -2;
  SIZE_LIMIT: -3;
  OUT_OF_MEMORY: -4;
  INVALID_ARGUMENT: -5;
  STAGE: -6;
  INTERNAL: -7;
}>;

/** A failure of the C API: its full message, and its result code. */
export declare class ZenkError extends Error {
  readonly name: 'ZenkError';
  readonly code: number;
  constructor(message: string, code: number);
}

/** The library's version, "MAJOR.MINOR.PATCH". */
export declare const version: string;

export interface CompressOptions {
  /** The fewest bits (zenk-cli compress --best); the greedy parse otherwise. */
  best?: boolean;
}

/** Packs bytes; the bytes of zenk-cli compress (with best, --best). */
export declare function compress(bytes: BufferSource, options?: CompressOptions): Uint8Array;

/** Unpacks every packed stream in bytes, one after the other; throws ZenkError. */
export declare function decompress(bytes: BufferSource): Uint8Array;

/** Plain bytes in, packed bytes out, as CompressionStream is for its formats. */
export declare class ZenkCompressionStream extends TransformStream<BufferSource, Uint8Array> {
  constructor(options?: CompressOptions);
}

/** Packed bytes in (every stream of them), plain bytes out, as DecompressionStream is. */
export declare class ZenkDecompressionStream extends TransformStream<BufferSource, Uint8Array> {
  constructor();
}
