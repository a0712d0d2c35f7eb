// Memory the codec asks for in large pieces: huge pages for buffers filled
// from start to end, and tables that must start zeroed. Huge pages are
// advice only: where the system has none (or is not Linux), nothing but the
// cost changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large buffers that are filled once from start to end (the decoder's work
// buffer, a whole input file) fault in a page at a time; asking for huge
// pages cuts those faults by a factor of 512 where the kernel offers them on
// request.
inline void AdviseHugePages(void* data, size_t bytes) {
#if defined(__linux__)
    constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
    const uintptr_t begin = (uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A table of `count` zeroed entries. A short input touches most of its
// pages all the same (hashing spreads its entries), so fresh pages from the
// system would cost a fault each, every time a packer starts; the allocator
// hands back memory the process already has where it can. The table is
// cleared by writing it, not taken as calloc's fresh zero pages: a lookup
// would read such a page first and map the system's shared zero page, and
// the write after it would fault again and flush the page from the TLB of
// every core the process runs on, which with several packing threads stops
// them all, once per page of each thread's tables. Throws std::bad_alloc.
template <typename T>
class ZeroedTable {
public:
    // Allocated by new, not malloc: a compiler may turn malloc and a memset
    // of zero into calloc.
    explicit ZeroedTable(size_t count) : data_(std::make_unique_for_overwrite<T[]>(count)) {
        std::memset(data_.get(), 0, count * sizeof(T));
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](size_t index) { return data_[index]; }

private:
    std::unique_ptr<T[]> data_;
};
