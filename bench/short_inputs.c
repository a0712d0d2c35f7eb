/* Short inputs through the C API: the median time of one call on 100 B,
 * 4 KiB and 64 KiB cut from the start of each FILE, for
 *   compress    zenk_compress (every core),
 *   stream/0    a compressor made with threads 0 (every core), one update,
 *               the finish and the free, as a program packing one record,
 *   stream/1    the same with threads 1,
 *   decompress  zenk_decompress of the packed record.
 * Each line: FILE SIZE KIND MICROSECONDS DIGEST, the digest an FNV-1a hash of
 * the packed bytes (the same for every kind of a size, and for every build
 * that writes the same bytes). Only zenk.h is used, so that the program
 * builds against any build's static library.
 *
 *   short_inputs [-n CALLS] FILE...
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zenk.h"

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static uint64_t Digest(const unsigned char* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 1099511628211ull;
    return hash;
}

static void Fail(const char* what, int code) {
    fprintf(stderr, "short_inputs: %s: %s\n", what, zenk_error_message(code));
    exit(1);
}

/* One record through a new compressor with `threads`; returns the packed size. */
static size_t PackStream(const unsigned char* plain, size_t size, unsigned char* packed, size_t capacity,
                         int threads) {
    zenk_compressor* compressor = NULL;
    int code = zenk_compressor_create(&compressor, ZENK_PARSE_GREEDY, threads);
    if (code != 0) Fail("zenk_compressor_create", code);
    size_t used = 0, total = 0, got = 0;
    code = zenk_compressor_update(compressor, plain, size, &used, packed, capacity, &got);
    if (code != 0 || used != size) Fail("zenk_compressor_update", code);
    total += got;
    do {
        code = zenk_compressor_finish(compressor, packed + total, capacity - total, &got);
        if (code != 0) Fail("zenk_compressor_finish", code);
        total += got;
    } while (zenk_compressor_pending(compressor) > 0);
    zenk_compressor_free(compressor);
    return total;
}

enum Kind { kCompress, kStreamEvery, kStreamOne, kDecompress, kKinds };
static const char* const kKindNames[kKinds] = {"compress", "stream/0", "stream/1", "decompress"};

/* The median of `calls` timed calls of `kind`, in microseconds; the packed
 * bytes in `packed`, their size in *packedSize. */
static double Time(enum Kind kind, const unsigned char* plain, size_t size, unsigned char* packed, size_t capacity,
                   size_t* packedSize, unsigned char* unpacked, int calls) {
    double* times = malloc(sizeof(double) * (size_t)calls);
    if (times == NULL) exit(1);
    for (int call = -1; call < calls; ++call) { /* call -1 warms up */
        const double start = Now();
        size_t got = 0;
        int code = 0;
        switch (kind) {
        case kCompress: code = zenk_compress(plain, size, packed, capacity, &got); break;
        case kStreamEvery: got = PackStream(plain, size, packed, capacity, 0); break;
        case kStreamOne: got = PackStream(plain, size, packed, capacity, 1); break;
        case kDecompress:
            code = zenk_decompress(packed, *packedSize, unpacked, size, &got);
            if (code == 0 && (got != size || memcmp(unpacked, plain, size) != 0)) {
                fprintf(stderr, "short_inputs: decompress does not give back the input\n");
                exit(1);
            }
            break;
        case kKinds: break;
        }
        if (code != 0) Fail(kKindNames[kind], code);
        if (kind != kDecompress) *packedSize = got;
        if (call >= 0) times[call] = (Now() - start) * 1e6;
    }
    qsort(times, (size_t)calls, sizeof(double), CompareDoubles);
    const double median = times[calls / 2];
    free(times);
    return median;
}

int main(int argc, char** argv) {
    int calls = 201;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-n") == 0) {
        calls = atoi(argv[2]);
        first = 3;
    }
    if (first >= argc || calls < 1) {
        fprintf(stderr, "Usage: short_inputs [-n CALLS] FILE...\n");
        return 2;
    }
    static const size_t kSizes[] = {100, 4096, 65536};
    const size_t largest = kSizes[sizeof kSizes / sizeof kSizes[0] - 1];
    unsigned char* plain = malloc(largest);
    unsigned char* unpacked = malloc(largest);
    const size_t capacity = zenk_compress_bound(largest);
    unsigned char* packed = malloc(capacity);
    unsigned char* first_packed = malloc(capacity);
    if (plain == NULL || unpacked == NULL || packed == NULL || first_packed == NULL) return 1;
    for (int arg = first; arg < argc; ++arg) {
        FILE* file = fopen(argv[arg], "rb");
        if (file == NULL) {
            perror(argv[arg]);
            return 1;
        }
        const size_t have = fread(plain, 1, largest, file);
        fclose(file);
        for (size_t s = 0; s < sizeof kSizes / sizeof kSizes[0] && kSizes[s] <= have; ++s) {
            const size_t size = kSizes[s];
            size_t packedSize = 0, firstSize = 0;
            for (int kind = 0; kind < kKinds; ++kind) {
                const double micros =
                    Time((enum Kind)kind, plain, size, packed, capacity, &packedSize, unpacked, calls);
                if (kind == kCompress) {
                    memcpy(first_packed, packed, packedSize);
                    firstSize = packedSize;
                } else if (kind != kDecompress &&
                           (packedSize != firstSize || memcmp(packed, first_packed, packedSize) != 0)) {
                    fprintf(stderr, "short_inputs: %s writes other bytes than zenk_compress\n", kKindNames[kind]);
                    return 1;
                }
                printf("%s %zu %s %.2f %016llx\n", argv[arg], size, kKindNames[kind], micros,
                       (unsigned long long)Digest(packed, packedSize));
            }
        }
    }
    free(plain);
    free(unpacked);
    free(packed);
    free(first_packed);
    return 0;
}
