#pragma once

// A text shared by every copy of it and never changed, held as one pointer:
// the storage under a checked path, apart from the check. A long list made
// at once makes its texts with TextPages, one after another in pages of
// their own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace dornave {

class TextPages;

// One block holds the text's length, a count of the copies that share it,
// the text and a NUL; the last copy frees it. Copies are counted atomically:
// a scan's records are copied on several threads and freed on others. The
// empty text takes no block.
class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(const SharedText& other) noexcept
        : block_(other.block_) {
        retain(block_);
    }
    SharedText(SharedText&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        retain(other.block_);
        release(std::exchange(block_, other.block_));
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        if (this != &other) {
            release(std::exchange(block_, std::exchange(other.block_, nullptr)));
        }
        return *this;
    }
    ~SharedText() { release(block_); }

    // `text` in a block of its own from the allocator; throws for a text too
    // long to tell its length (2 GiB).
    static SharedText made(std::string_view text);
    // `above`, a slash when `slash` is set, then `name`, in a block of its own.
    static SharedText joined(std::string_view above, bool slash, std::string_view name);

    bool empty() const noexcept { return block_ == nullptr; }
    std::string_view view() const noexcept {
        return block_ ? std::string_view(chars(block_), block_->size & kSizeBits)
                      : std::string_view();
    }
    // NUL-terminated; null for the empty text.
    const char* c_str() const noexcept { return block_ ? chars(block_) : nullptr; }
    // The block, shared by every copy; none for the empty text. For the
    // benchmarks that weigh a list and the readers that ask for it ahead.
    const void* block() const noexcept { return block_; }
    // Whether the block lies in a run of TextPages rather than being one of
    // its own from the allocator.
    bool inPages() const noexcept { return block_ && (block_->size & kInPages) != 0; }
    bool sameBlock(const SharedText& other) const noexcept { return block_ == other.block_; }

private:
    friend class TextPages;

    // The characters and a NUL follow the header in the same block. A block
    // that TextPages made says so in its size's top bit.
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
    };
    static constexpr std::uint32_t kInPages = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kSizeBits = kInPages - 1;

    explicit SharedText(Block* block) noexcept
        : block_(block) {}

    static const char* chars(const Block* block) noexcept {
        return reinterpret_cast<const char*>(block + 1);
    }
    static char* chars(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }
    // A text of `size` characters begun at `at`, its header (with `flags` in
    // the size) and its NUL written: the caller writes the characters.
    static Block* begun(void* at, std::size_t size, std::uint32_t flags) noexcept;
    // A block of its own from the allocator for `size` characters, begun.
    static Block* allocated(std::size_t size);
    // The begun block with `above`, the slash and `name` written in it.
    static SharedText filled(Block* block, std::string_view above, bool slash,
                             std::string_view name) noexcept;

    static void retain(Block* block) noexcept {
        if (block) {
            block->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    static void release(Block* block) noexcept {
        if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy(block);
        }
    }
    static void destroy(Block* block) noexcept;

    Block* block_ = nullptr;
};

// Makes many texts one after another in runs of 256 KiB of the kernel's
// pages, aligned to their size, with a header of 8 bytes each and no
// allocator's header or rounding between them. A text finds its run from its
// own address; the run counts its texts and goes back to the system as soon
// as the last text made in it is let go (by any thread, with any copy). The
// maker takes a hold of every text a run could ever hold at once and gives
// back what it did not make when it moves on, so making a text costs no
// atomic step. A text too long for a run gets a block of its own. One thread
// makes with it at a time.
class TextPages {
public:
    TextPages() noexcept = default;
    TextPages(const TextPages&) = delete;
    TextPages& operator=(const TextPages&) = delete;
    TextPages(TextPages&& other) noexcept
        : run_(std::exchange(other.run_, nullptr))
        , used_(std::exchange(other.used_, 0))
        , made_(std::exchange(other.made_, 0)) {}
    TextPages& operator=(TextPages&& other) noexcept {
        if (this != &other) {
            retire();
            run_ = std::exchange(other.run_, nullptr);
            used_ = std::exchange(other.used_, 0);
            made_ = std::exchange(other.made_, 0);
        }
        return *this;
    }
    ~TextPages() { retire(); }

    // As SharedText::made and SharedText::joined, the text made here.
    SharedText made(std::string_view text);
    SharedText joined(std::string_view above, bool slash, std::string_view name);

private:
    friend class SharedText;
    struct Run;

    // A text of `size` characters begun in the run, or in a block of its own
    // when too long for one.
    SharedText::Block* placed(std::size_t size);
    // Lets go of the maker's hold on its run: the pages go once its texts
    // have gone too.
    void retire() noexcept;
    static void release(Run* run, std::uint64_t count) noexcept;
    static Run* runOf(const void* text) noexcept;

    Run* run_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t made_ = 0;
};

} // namespace dornave
