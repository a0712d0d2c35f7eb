/* zenk_pipe -c | -d: packs or unpacks standard input to standard output
 * through the streaming API, in pieces of a few KiB. */
#include <stdio.h>
#include <string.h>

#include <zenk.h>

/* Both stack buffers use this size, so each function holds 32 KiB of buffers, and finish may need
   more than one call to hand out what it holds. */
enum { kPiece = 16384 };

static int fail(const char* what, const char* message) {
    fprintf(stderr, "zenk_pipe: %s: %s\n", what, message);
    return 1;
}

/* Only the greedy parse is used, so packed bytes come out during updates and are not all held
   until finish. */
static int compress_stream(void) {
    zenk_compressor* compressor;
    int result = zenk_compressor_create(&compressor, ZENK_PARSE_GREEDY, 0);
    if (result != ZENK_OK) return fail("create", zenk_error_message(result));
    unsigned char in[kPiece], out[kPiece];
    size_t got, used, written;
    while ((got = fread(in, 1, sizeof in, stdin)) > 0) {
        /* An update may take only part of what it is given. It stops taking input once packed
           bytes are ready, so the loop offers the rest again after writing those bytes out. */
        for (size_t done = 0; done < got; done += used) {
            result = zenk_compressor_update(compressor, in + done, got - done, &used, out,
                                            sizeof out, &written);
            if (result != ZENK_OK) break;
            fwrite(out, 1, written, stdout);
        }
        if (result != ZENK_OK) break;
    }
    /* Finish hands out at most sizeof out bytes per call, so it is called until nothing is
       pending; calls after the first only drain held bytes. */
    while (result == ZENK_OK) {
        result = zenk_compressor_finish(compressor, out, sizeof out, &written);
        fwrite(out, 1, written, stdout);
        if (zenk_compressor_pending(compressor) == 0) break;
    }
    if (result != ZENK_OK) fail("compress", zenk_compressor_error_message(compressor));
    zenk_compressor_free(compressor);
    /* The exit status is 1 on a codec failure, a read error on standard input or a failed flush,
       and 0 otherwise. */
    return result != ZENK_OK || ferror(stdin) || fflush(stdout) != 0;
}

static int decompress_stream(void) {
    zenk_decompressor* decompressor;
    int result = zenk_decompressor_create(&decompressor);
    if (result != ZENK_OK) return fail("create", zenk_error_message(result));
    unsigned char in[kPiece], out[kPiece];
    size_t got, used, written;
    /* Reading stops once the end marker is decoded, so any bytes after the stream stay unread in
       standard input. */
    while (!zenk_decompressor_ended(decompressor) &&
           (got = fread(in, 1, sizeof in, stdin)) > 0) {
        for (size_t done = 0; done < got && !zenk_decompressor_ended(decompressor);
             done += used) {
            /* `used` falls short of the offer when plain bytes are waiting or the stream ended
               inside the piece. */
            result = zenk_decompressor_update(decompressor, in + done, got - done, &used, out,
                                              sizeof out, &written);
            if (result != ZENK_OK) break;
            fwrite(out, 1, written, stdout);
        }
        if (result != ZENK_OK) break;
    }
    while (result == ZENK_OK) {
        result = zenk_decompressor_finish(decompressor, out, sizeof out, &written);
        fwrite(out, 1, written, stdout);
        if (zenk_decompressor_pending(decompressor) == 0) break;
    }
    if (result != ZENK_OK) fail("decompress", zenk_decompressor_error_message(decompressor));
    zenk_decompressor_free(decompressor);
    return result != ZENK_OK || ferror(stdin) || fflush(stdout) != 0;
}

int main(int argc, char** argv) {
    /* Exactly one argument, -c or -d, is accepted; anything else prints usage and returns 2. */
    if (argc == 2 && strcmp(argv[1], "-c") == 0) return compress_stream();
    if (argc == 2 && strcmp(argv[1], "-d") == 0) return decompress_stream();
    fprintf(stderr, "usage: zenk_pipe -c | -d  (standard input to standard output)\n");
    return 2;
}
