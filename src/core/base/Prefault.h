#pragma once

// Asks the kernel at once for the pages of a large block that is about to be written.

#include "base/InParts.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dornave {

// Asks the kernel for the pages of a block about to be written, for a large
// one a quarter of them on each of four threads: one fault a page on the one
// thread that writes a list of millions of records was its longest wait. A
// small block is not worth the threads. Only advice: nothing changes if the
// kernel declines it.
inline void prefault(void* block, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t from = (first + page - 1) / page * page;
    const std::uintptr_t to = (first + bytes) / page * page;
    if (to <= from) {
        return;
    }
    constexpr std::uintptr_t kSpreadBytes = std::uintptr_t{4} << 20;
    const unsigned parts = to - from >= kSpreadBytes ? 4 : 1;
    const std::uintptr_t pages = (to - from) / page;
    inParts(parts, [&](unsigned part) {
        const std::uintptr_t start = from + pages * part / parts * page;
        const std::uintptr_t end = from + pages * (part + 1) / parts * page;
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    });
}

// Gives the empty `items` `count` default items, their pages asked for at
// once rather than one fault at a time as they are written.
template <class T, class Allocator>
void resizePrefaulted(std::vector<T, Allocator>& items, std::size_t count) {
    items.reserve(count);
    prefault(items.data(), count * sizeof(T));
    items.resize(count);
}

} // namespace dornave
