#pragma once

// Asks the kernel at once for the pages of a large block that is about to be written.

#include "base/InParts.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace dornave {

// Asks the kernel for the pages of a large block about to be written, a
// quarter of them on each of four threads: one fault a page on the one
// thread that writes a list of millions of records was its longest wait.
// Only advice: nothing changes if the kernel declines it.
inline void prefault(void* block, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t from = (first + page - 1) / page * page;
    const std::uintptr_t to = (first + bytes) / page * page;
    if (to <= from) {
        return;
    }
    constexpr unsigned kParts = 4;
    const std::uintptr_t pages = (to - from) / page;
    inParts(kParts, [&](unsigned part) {
        const std::uintptr_t start = from + pages * part / kParts * page;
        const std::uintptr_t end = from + pages * (part + 1) / kParts * page;
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    });
}

} // namespace dornave
