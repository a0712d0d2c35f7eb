// Memory the codec asks for in large pieces: huge pages for buffers filled
// from start to end, and tables that must start zeroed. Huge pages are
// advice only: where the system has none (or is not Linux), nothing but the
// cost changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

// Maps the pages of a buffer about to be written all over, at once and
// writable, where the system offers it. Fresh pages that are read before they
// are written would first map the system's shared zero page, and the write
// after it would fault again and flush the page from the TLB of every core
// the process runs on: with several threads, each with tables of its own,
// that stops them all, once per page.
inline void MapForWriting(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Widened to whole pages: the pages that hold the buffer's ends are
    // mapped with it, and populating leaves their contents as they are.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = uintptr_t(data) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + bytes + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A table of `count` zeroed entries. A short input touches most of its
// pages all the same (hashing spreads its entries), so fresh pages from the
// system would cost a fault each, every time a packer starts; calloc hands
// back memory the process already has and clears it, or fresh pages where
// it has none, which MapForWriting maps in one call. Throws std::bad_alloc.
template <typename T>
class ZeroedTable {
public:
    explicit ZeroedTable(size_t count) : data_(static_cast<T*>(std::calloc(count, sizeof(T)))) {
        if (data_ == nullptr) throw std::bad_alloc();
        MapForWriting(data_, count * sizeof(T));
    }
    ~ZeroedTable() { std::free(data_); }
    ZeroedTable(const ZeroedTable&) = delete;
    ZeroedTable& operator=(const ZeroedTable&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t index) { return data_[index]; }

private:
    T* data_;
};
