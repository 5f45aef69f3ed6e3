/*
 * Makes the blocks that hold a text's header and characters, either singly from operator new or
 * packed into 256 KiB runs of pages. Both ways share begun() for the header and closing NUL, and
 * filled() for the characters. A flag kept beside the size tells destroy() which way a block came,
 * and a run is unmapped once its last hold is released.
 */
#include "base/SharedText.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace dornave {

SharedText::Block* SharedText::begun(void* at, std::size_t size, std::uint32_t flags) noexcept {
    Block* block = new (at) Block{{1}, static_cast<std::uint32_t>(size) | flags};
    chars(block)[size] = '\0';
    return block;
}

SharedText::Block* SharedText::allocated(std::size_t size) {
    // Size and flags share 32 bits, so a longer text is refused before the cast in begun() could
    // cut it short.
    if (size > kSizeBits) {
        throw std::length_error("path too long");
    }
    return begun(::operator new(sizeof(Block) + size + 1), size, 0);
}

SharedText SharedText::filled(Block* block, std::string_view above, bool slash,
                              std::string_view name) noexcept {
    char* out = chars(block);
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!above.empty()) {
        std::memcpy(out, above.data(), above.size());
    }
    if (slash) {
        out[above.size()] = '/';
    }
    if (!name.empty()) {
        std::memcpy(out + above.size() + (slash ? 1 : 0), name.data(), name.size());
    }
    return SharedText(block);
}

SharedText SharedText::made(std::string_view text) {
    return filled(allocated(text.size()), text, false, {});
}

SharedText SharedText::joined(std::string_view above, bool slash, std::string_view name) {
    return filled(allocated(above.size() + (slash ? 1 : 0) + name.size()), above, slash, name);
}

void SharedText::destroy(Block* block) noexcept {
    // Read before the destructor ends the header's life.
    const bool inPages = (block->size & kInPages) != 0;
    block->~Block();
    if (inPages) {
        TextPages::release(TextPages::runOf(block), 1);
    } else {
        ::operator delete(block);
    }
}

// A run of pages, aligned to its size so that a text finds its run from its
// own address. It counts what holds it: each text made in it, and the maker
// while it makes more.
struct TextPages::Run {
    std::atomic<std::uint64_t> holds;
};

namespace {

// Must stay a power of two: runOf() finds the run by masking off an address's low bits.
constexpr std::size_t kRunBytes = std::size_t{256} << 10;
// More than a run's texts could ever be, each at least a header.
constexpr std::uint64_t kMostTexts = kRunBytes;

} // namespace

TextPages::Run* TextPages::runOf(const void* text) noexcept {
    return reinterpret_cast<Run*>(reinterpret_cast<std::uintptr_t>(text) & ~(kRunBytes - 1));
}

void TextPages::release(Run* run, std::uint64_t count) noexcept {
    // The acquire-release order makes every other thread's last use of the run happen before it is
    // unmapped.
    if (run->holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
        run->~Run();
        ::munmap(run, kRunBytes);
    }
}

void TextPages::retire() noexcept {
    if (run_) {
        // The run began with kMostTexts + 1 holds, so making a text needs no atomic step and the
        // count cannot reach zero early. Giving back the unused ones leaves one per text made:
        // after 3 texts, 262,145 - 3 = 262,142 are released, leaving 3, less those already
        // destroyed.
        release(std::exchange(run_, nullptr), kMostTexts + 1 - made_);
        used_ = 0;
        made_ = 0;
    }
}

SharedText::Block* TextPages::placed(std::size_t size) {
    using Block = SharedText::Block;
    constexpr std::size_t kAlign = alignof(Block);
    static_assert(sizeof(Run) % kAlign == 0);
    // Rounded up so that the next block in the run starts aligned too.
    const std::size_t bytes = (sizeof(Block) + size + 1 + kAlign - 1) & ~(kAlign - 1);
    // Too large even for a fresh run: allocated singly, without the flag, so destroy() uses
    // operator delete.
    if (bytes > kRunBytes - sizeof(Run)) {
        return SharedText::allocated(size);
    }
    if (!run_ || used_ + bytes > kRunBytes) {
        // Twice the size is mapped and cut down to the aligned run inside.
        void* mapped = ::mmap(nullptr, 2 * kRunBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        // For a start of 0x50000 the run begins at 0x80000: 0x30000 bytes are cut in front and
        // 0x10000 behind.
        const std::uintptr_t aligned = (start + kRunBytes - 1) & ~(kRunBytes - 1);
        if (aligned > start) {
            ::munmap(mapped, aligned - start);
        }
        if (const std::uintptr_t tail = start + kRunBytes - aligned; tail > 0) {
            ::munmap(reinterpret_cast<void*>(aligned + kRunBytes), tail);
        }
        // Only now, with the new mapping in hand: had mmap failed, the old run and its counters
        // would be untouched.
        retire();
        run_ = new (reinterpret_cast<void*>(aligned)) Run{{kMostTexts + 1}};
        used_ = sizeof(Run);
    }
    Block* made =
        SharedText::begun(reinterpret_cast<char*>(run_) + used_, size, SharedText::kInPages);
    used_ += bytes;
    ++made_;
    return made;
}

SharedText TextPages::made(std::string_view text) {
    return SharedText::filled(placed(text.size()), text, false, {});
}

SharedText TextPages::joined(std::string_view above, bool slash, std::string_view name) {
    return SharedText::filled(placed(above.size() + (slash ? 1 : 0) + name.size()), above, slash,
                              name);
}

} // namespace dornave
