#pragma once

// An allocator that takes large blocks straight from the kernel, so the big lists of a scan
// give their memory back when they are freed.

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace dornave {

// An allocator for a large list that grows for a while and is then handed
// on: blocks of 64 KiB and more are the kernel's own pages, so the part of a
// doubled capacity not yet filled takes no memory, and a freed block goes
// straight back to the system. From malloc the same blocks would stay
// resident in the arena of the thread that made them, where nothing else
// the program later needs is placed.
template <class T>
class PageAllocator {
public:
    using value_type = T;

    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept {} // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kPagedBytes) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* pages =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(pages);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kPagedBytes) {
            ::operator delete(p);
            return;
        }
        ::munmap(p, bytes);
    }

    template <class U>
    friend bool operator==(const PageAllocator&, const PageAllocator<U>&) noexcept {
        return true;
    }

private:
    static constexpr std::size_t kPagedBytes = 64 * 1024;
};

} // namespace dornave
