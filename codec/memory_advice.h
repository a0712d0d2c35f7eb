// Large buffers that are filled once from start to end (the decoder's work
// buffer, a whole input file) fault in a page at a time; asking for huge
// pages cuts those faults by a factor of 512 where the kernel offers them on
// request. Only advice: where it is refused nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

inline void AdviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
    const uintptr_t begin = (uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
