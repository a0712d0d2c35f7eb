/* Packs a text given on the command line ("abcabcabc" without one), prints
 * the packed bytes in hexadecimal, unpacks them again, and shows what the
 * decoder says about the same stream cut short by two bytes (its trailing
 * byte and one the decoder needs). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zenk.h>

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "abcabcabc";
    const size_t text_size = strlen(text);

    const size_t bound = zenk_compress_bound(text_size);
    unsigned char* packed = malloc(bound);
    char* plain = malloc(text_size + 1);
    if (!packed || !plain) return 1;

    size_t packed_size = 0;
    int result = zenk_compress(text, text_size, packed, bound, &packed_size);
    if (result != ZENK_OK) {
        fprintf(stderr, "compress: %s\n", zenk_error_message(result));
        return 1;
    }
    printf("packed:");
    for (size_t i = 0; i < packed_size; ++i) printf(" %02X", packed[i]);
    printf("\n");

    size_t plain_size = 0;
    result = zenk_decompress(packed, packed_size, plain, text_size, &plain_size);
    if (result != ZENK_OK) {
        fprintf(stderr, "decompress: %s\n", zenk_error_message(result));
        return 1;
    }
    plain[plain_size] = '\0';
    printf("unpacked: %s\n", plain);

    result = zenk_decompress(packed, packed_size - 2, plain, text_size, &plain_size);
    printf("cut short: %s\n", zenk_error_message(result));

    free(plain);
    free(packed);
    return result == ZENK_ERROR_MALFORMED ? 0 : 1;
}
