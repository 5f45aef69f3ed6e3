#pragma once

// An allocator that takes large blocks straight from the kernel, so the big lists of a scan
// give their memory back when they are freed.

#include <sys/mman.h>

#include <cstddef>
#include <memory_resource>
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

// The same pages as a memory resource, for a pool of many small things kept
// together and let go of together: the pool's blocks go straight back to the
// system when it ends. Stateless, so one instance serves every pool.
class PageResource final : public std::pmr::memory_resource {
public:
    static PageResource& shared() {
        static PageResource resource;
        return resource;
    }

private:
    void* do_allocate(std::size_t bytes, std::size_t /*alignment*/) override {
        // Whole pages, or malloc's alignment for smaller blocks: enough for
        // anything a pool hands out.
        return PageAllocator<std::max_align_t>().allocate(blocks(bytes));
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t /*alignment*/) noexcept override {
        PageAllocator<std::max_align_t>().deallocate(static_cast<std::max_align_t*>(p),
                                                     blocks(bytes));
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
    static std::size_t blocks(std::size_t bytes) {
        return (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    }
};

} // namespace dornave
