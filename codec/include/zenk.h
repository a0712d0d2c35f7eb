/* zenk.h: the ZENK packed stream codec, for C and C++ programs.
 *
 * A ZENK packed stream is an LZSS stream of flag bytes and literal bytes,
 * with the back-references carried as bit codes in 16-bit code words woven
 * into the byte stream. It has no header, no size field and no checksum: it
 * ends with an end marker inside its code bits, and a decoder stops there.
 *
 * Two ways to use it:
 *   - whole buffers: zenk_compress() and zenk_decompress();
 *   - streams in pieces of any size: a zenk_compressor or zenk_decompressor
 *     (create, update as often as needed, finish, free), in bounded memory
 *     for decoding and for the greedy parse (see zenk_compressor_update).
 *
 * Every function returns ZENK_OK (0) or a negative ZENK_ERROR_ code, checks
 * its arguments, and never lets a C++ exception escape. The
 * functions are safe to call from several threads at once, each on its own
 * context. Link with -lzenk (pkg-config zenk, or CMake's find_package(zenk)
 * and the target zenk::zenk).
 */
#ifndef ZENK_H
#define ZENK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The API's version. The major number is the shared library's SONAME
 * (libzenk.so.1); it changes only when a program built against an older
 * header could break. */
#define ZENK_VERSION_MAJOR 1
#define ZENK_VERSION_MINOR 0
#define ZENK_VERSION_PATCH 0
/* The same as one number, MAJOR * 10000 + MINOR * 100 + PATCH, and as the
 * string "MAJOR.MINOR.PATCH". */
#define ZENK_VERSION_NUMBER (ZENK_VERSION_MAJOR * 10000 + ZENK_VERSION_MINOR * 100 + ZENK_VERSION_PATCH)
#define ZENK_QUOTE_(text) #text
#define ZENK_EXPAND_AND_QUOTE_(text) ZENK_QUOTE_(text)
#define ZENK_VERSION_STRING \
    ZENK_EXPAND_AND_QUOTE_(ZENK_VERSION_MAJOR.ZENK_VERSION_MINOR.ZENK_VERSION_PATCH)

/* The library's version, as ZENK_VERSION_STRING and ZENK_VERSION_NUMBER of
 * the header it was built with: a program may compare them with its own. */
const char* zenk_version(void);
unsigned zenk_version_number(void);

/* An unsigned integer of at least 64 bits, for stream lengths. (C89 and
 * C++98 have no long long, but their compilers do.) */
#ifdef __GNUC__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wlong-long"
#endif
typedef unsigned long long zenk_u64;
#ifdef __GNUC__
#pragma GCC diagnostic pop
#endif

/* Results. Errors are negative. */
#define ZENK_OK 0
#define ZENK_ERROR_MALFORMED (-1)        /* the packed data is outside the format */
#define ZENK_ERROR_OUTPUT_TOO_SMALL (-2) /* the result does not fit the output buffer */
#define ZENK_ERROR_SIZE_LIMIT (-3)       /* the result would exceed a size limit */
#define ZENK_ERROR_OUT_OF_MEMORY (-4)
#define ZENK_ERROR_INVALID_ARGUMENT (-5) /* a null pointer with a nonzero size, an unknown option */
#define ZENK_ERROR_STAGE (-6)            /* a call after the stream's end or after an error */
#define ZENK_ERROR_INTERNAL (-7)         /* a fault in the library itself; never expected */

/* A message for a result code, ready to be shown to a user; never NULL, and
 * valid for the life of the program. Contexts also keep the full message of
 * their failure, with its details: zenk_compressor_error_message() and
 * zenk_decompressor_error_message(). */
const char* zenk_error_message(int code);

/* A create that fails leaves no context to keep its message: this is the
 * full message of the last zenk_compressor_create() or
 * zenk_decompressor_create() that failed on the calling thread, "" after
 * one that succeeded; valid until the thread's next create. */
const char* zenk_create_error_message(void);

/* Parses for zenk_compressor_create(). */
#define ZENK_PARSE_GREEDY 0  /* the format's own parse: the bytes of zenk-cli compress */
#define ZENK_PARSE_OPTIMAL 1 /* the fewest bits: the bytes of zenk-cli compress --best */

/* The largest packed stream that plain_size bytes can become: plain_size +
 * ceil(plain_size / 8) + 4, or 0 when that does not fit in a size_t. The
 * macro is a constant expression, for static buffers:
 *     static unsigned char packed[ZENK_COMPRESSBOUND(4096)]; */
#define ZENK_COMPRESSBOUND(plain_size)                                                       \
    ((size_t)(plain_size) > (size_t)-1 - 4 - ((size_t)(plain_size) / 8 + ((size_t)(plain_size) % 8 != 0)) \
         ? (size_t)0                                                                         \
         : (size_t)(plain_size) + (size_t)(plain_size) / 8 + ((size_t)(plain_size) % 8 != 0) + 4)
size_t zenk_compress_bound(size_t plain_size);

/* Packs plain_size bytes at plain into packed, greedily: the same bytes as
 * zenk-cli compress. *packed_size receives the stream's length. A capacity of
 * zenk_compress_bound(plain_size) always suffices; with less, the result is
 * ZENK_ERROR_OUTPUT_TOO_SMALL when the stream does not fit. */
int zenk_compress(const void* plain, size_t plain_size, void* packed, size_t packed_capacity,
                  size_t* packed_size);

/* Unpacks every packed stream at packed, one after the other (as cat joins
 * them), into plain. *plain_size receives the plain length of them all. Zero
 * bytes from the end of a stream to the end of the data are padding,
 * ignored. Results: ZENK_ERROR_MALFORMED for data outside the format (it
 * ends early, or refers to bytes before the start), and for bytes after a
 * stream that are neither padding nor a complete stream;
 * ZENK_ERROR_OUTPUT_TOO_SMALL when the plain bytes do not fit plain_capacity:
 * grow the buffer and call again. A zenk_decompressor instead stops at the
 * end of one stream and leaves the bytes after it unused. */
int zenk_decompress(const void* packed, size_t packed_size, void* plain, size_t plain_capacity,
                    size_t* plain_size);

/* Streaming compression.
 *
 *   zenk_compressor* c;
 *   zenk_compressor_create(&c, ZENK_PARSE_GREEDY, 0);
 *   for each piece: zenk_compressor_update(c, piece, n, &used, out, cap, &got);
 *                   (write got bytes; feed the rest of the piece from used on)
 *   do zenk_compressor_finish(c, out, cap, &got); (write got bytes)
 *   while (zenk_compressor_pending(c) > 0);
 *   (zenk_compressor_reset(c) and the loops again for each further stream)
 *   zenk_compressor_free(c);
 *
 * After an error the context keeps returning it; only reset or free is left
 * to do. */
typedef struct zenk_compressor zenk_compressor;

/* Creates a compressor into *compressor. parse is ZENK_PARSE_GREEDY or
 * ZENK_PARSE_OPTIMAL. threads is the number of threads each parse may use,
 * from 0 (one per core, at most 64) to 64 (the optimal parse uses at most 8
 * of them); any other count is ZENK_ERROR_INVALID_ARGUMENT, with the range
 * in zenk_create_error_message(). The packed bytes never depend on it. */
int zenk_compressor_create(zenk_compressor** compressor, int parse, int threads);

/* Takes plain bytes and hands out the packed bytes that are ready, up to
 * packed_capacity of them. *plain_used receives how many plain bytes it took:
 * it takes them while the ready bytes fit the output, so a call that stops
 * short wants a fresh output buffer before the rest. *packed_size receives
 * the bytes written to packed.
 *
 * Memory: a code word whose bits are not all known yet holds every packed
 * byte after it, so a long stretch of data without repeats (already packed
 * or random data) is held in the context until a repeat, or the end, settles
 * the word. With ZENK_PARSE_OPTIMAL nothing is ready before finish: both
 * parses are packed and the shorter stream is kept, as zenk-cli compress
 * --best does, so the context holds both whole packed streams in memory
 * (zenk-cli keeps the greedy one in a scratch file). */
int zenk_compressor_update(zenk_compressor* compressor, const void* plain, size_t plain_size,
                           size_t* plain_used, void* packed, size_t packed_capacity,
                           size_t* packed_size);

/* Ends the stream (on its first call) and hands out packed bytes as update
 * does. Call it again while zenk_compressor_pending() is above 0. */
int zenk_compressor_finish(zenk_compressor* compressor, void* packed, size_t packed_capacity,
                           size_t* packed_size);

/* Packed bytes ready to be handed out. 0 for NULL. */
size_t zenk_compressor_pending(const zenk_compressor* compressor);

/* The full message of the context's failure, or "" when there was none;
 * ZENK_ERROR_STAGE has one too, naming the call out of order. */
const char* zenk_compressor_error_message(const zenk_compressor* compressor);

/* Starts a new stream with the same parse and threads, for a program that
 * packs many records with one context: the packed bytes that follow are
 * those of a new context, and the context keeps its own memory and its
 * settings. Allowed at any stage: a stream begun is dropped with its bytes
 * not yet handed out, and a failure and its message are cleared. Results:
 * ZENK_ERROR_INVALID_ARGUMENT for NULL; ZENK_ERROR_OUT_OF_MEMORY when the new
 * stream cannot be made, a failure the context keeps until a reset that
 * succeeds. */
int zenk_compressor_reset(zenk_compressor* compressor);

/* Frees the compressor; NULL is allowed. */
void zenk_compressor_free(zenk_compressor* compressor);

/* Streaming decompression, the same way round. The decoder keeps the last
 * 4096 plain bytes and its buffers. It stops taking packed bytes at the
 * stream's end marker: in the call that meets it, *packed_used counts only
 * the bytes up to the end. Since the decoder reads a few dozen bytes ahead,
 * the end may also lie in bytes an earlier call took; once
 * zenk_decompressor_ended(), zenk_decompressor_stream_size() is the
 * stream's exact length, for a caller with more data after it. The call
 * that takes the stream's last byte meets the end, with no byte after it
 * and no finish needed, once every plain byte fits the output.
 *
 * After an error the context keeps returning it; only reset or free is left
 * to do. */
typedef struct zenk_decompressor zenk_decompressor;

int zenk_decompressor_create(zenk_decompressor** decompressor);

/* Takes packed bytes and hands out plain bytes, up to plain_capacity of
 * them; it takes packed bytes while the decoded ones fit the output.
 * ZENK_ERROR_MALFORMED as soon as the data shows it is outside the format. */
int zenk_decompressor_update(zenk_decompressor* decompressor, const void* packed,
                             size_t packed_size, size_t* packed_used, void* plain,
                             size_t plain_capacity, size_t* plain_size);

/* Says the packed data is complete and hands out plain bytes as update does:
 * ZENK_ERROR_MALFORMED unless the end marker was met. Call it again while
 * zenk_decompressor_pending() is above 0. */
int zenk_decompressor_finish(zenk_decompressor* decompressor, void* plain, size_t plain_capacity,
                             size_t* plain_size);

/* 1 once the end marker was met, else 0 (also for NULL). */
int zenk_decompressor_ended(const zenk_decompressor* decompressor);

/* The packed stream's length in bytes once it ended, else 0. */
zenk_u64 zenk_decompressor_stream_size(const zenk_decompressor* decompressor);

/* Plain bytes decoded and not yet handed out. 0 for NULL. */
size_t zenk_decompressor_pending(const zenk_decompressor* decompressor);

/* The full message of the context's failure, as for the compressor. */
const char* zenk_decompressor_error_message(const zenk_decompressor* decompressor);

/* Starts on a new packed stream, as the compressor's reset does: the context
 * decodes the next stream as a new one would, from its first byte, and the
 * stream before, its plain bytes not yet handed out, its failure and its
 * message are dropped. A caller with several streams one after the other
 * resets once zenk_decompressor_ended() and goes on with the bytes after
 * the stream's zenk_decompressor_stream_size(). Results as for the
 * compressor. */
int zenk_decompressor_reset(zenk_decompressor* decompressor);

void zenk_decompressor_free(zenk_decompressor* decompressor);

#ifdef __cplusplus
}
#endif

#endif /* ZENK_H */
