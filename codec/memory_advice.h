// Memory the codec asks of the system in large pieces: huge pages for
// buffers filled from start to end, and tables that must start zeroed.
// Only advice and fresh pages: where the system has neither, nothing but
// the cost changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/mman.h>

// Large buffers that are filled once from start to end (the decoder's work
// buffer, a whole input file) fault in a page at a time; asking for huge
// pages cuts those faults by a factor of 512 where the kernel offers them on
// request.
inline void AdviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
    const uintptr_t begin = (uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A table of `count` zeroed entries in pages of its own: fresh pages are
// zero already, and only those a short input touches are ever faulted in,
// where clearing would write all of them. Throws std::bad_alloc.
template <typename T>
class ZeroedTable {
public:
    explicit ZeroedTable(size_t count) : bytes_(count * sizeof(T)) {
        void* const pages = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(pages);
    }
    ~ZeroedTable() { munmap(data_, bytes_); }
    ZeroedTable(const ZeroedTable&) = delete;
    ZeroedTable& operator=(const ZeroedTable&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t index) { return data_[index]; }

private:
    size_t bytes_;
    T* data_;
};
