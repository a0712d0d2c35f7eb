/* Built as every C standard from C89 and every C++ standard from C++98 with
 * -Wall -Wextra -pedantic -Werror: zenk.h must build cleanly in each, and its
 * macros must be constant expressions that agree with the functions. */
#include <stdio.h>
#include <string.h>

#include "zenk.h"

static unsigned char packed[ZENK_COMPRESSBOUND(100)];
typedef char bound_is_constant[ZENK_COMPRESSBOUND(100) == 100 + 13 + 4 ? 1 : -1];
typedef char version_is_constant[ZENK_VERSION_NUMBER > 0 ? 1 : -1];

int main(void) {
    static const size_t sizes[] = {0, 1, 7, 8, 9, 100, 4095, 4096, 65537, (size_t)-1 / 9 * 8,
                                   (size_t)-1 - 5, (size_t)-1 - 4, (size_t)-1};
    unsigned char plain[100];
    size_t i;
    size_t packed_size = 0;
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        if (ZENK_COMPRESSBOUND(sizes[i]) != zenk_compress_bound(sizes[i])) {
            printf("ZENK_COMPRESSBOUND(%lu) differs\n", (unsigned long)sizes[i]);
            return 1;
        }
    }
    if (zenk_version_number() != ZENK_VERSION_NUMBER || strcmp(zenk_version(), ZENK_VERSION_STRING) != 0) {
        printf("version %s (%u) against the header's %s (%d)\n", zenk_version(), zenk_version_number(),
               ZENK_VERSION_STRING, ZENK_VERSION_NUMBER);
        return 1;
    }
    memset(plain, 'z', sizeof plain);
    if (zenk_compress(plain, sizeof plain, packed, sizeof packed, &packed_size) != ZENK_OK) return 1;
    printf("ok: %s, %lu bytes into %lu\n", ZENK_VERSION_STRING, (unsigned long)sizeof plain,
           (unsigned long)packed_size);
    return 0;
}
