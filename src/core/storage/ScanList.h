#pragma once

// A scan's list as the application makes it from the records the walk hands
// on: packed on the walk's threads (PackedFiles), made again on the window's
// thread with texts of their own (LiveTexts), then put in the walk's final
// order and their texts made again in that order (HandedList). The memory
// each step takes and gives back is its own concern, kept here: the caller
// holds these and calls them.

#include "base/CleanPath.h"
#include "base/Date.h"
#include "base/PageAllocator.h"
#include "model/FileIdentity.h"
#include "model/FileKind.h"
#include "model/FileRecord.h"
#include "storage/FileScanner.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dornave::FileScanner {

// The texts of the records made from packed ones, let go of together: its
// runs of pages go back with their last texts. Freed from malloc's heap, the
// texts would stay resident in the window thread's arena, which the lists
// made on other threads cannot use.
class LiveTexts {
public:
    LiveTexts() noexcept = default;

private:
    friend class PackedFiles;
    TextPages pages_;
};

// Records packed one after another, their fields and then their path's text,
// in a block of the kernel's own pages. The walk's threads write the blocks
// and the window's thread frees them, so a freed block goes straight back to
// the system: from malloc, each walk thread's arena would keep resident, for
// good, the most the window's thread ever left there to free. One thread
// packs or unpacks a block at a time.
class PackedFiles {
public:
    // A block this large holds about ten thousand files; only the pages
    // written take memory.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    explicit PackedFiles(std::size_t capacity);
    PackedFiles(PackedFiles&& other) noexcept;
    PackedFiles& operator=(PackedFiles&&) = delete;
    ~PackedFiles();

    // What `file` takes in a block.
    static std::size_t bytesFor(const FileRecord& file);
    // Packs `file` after the others; false when it does not fit.
    bool pack(const FileRecord& file);
    // Appends the packed records to `files` in the order they were packed,
    // their texts made in `texts`, and empties the block as release() does.
    void unpackTo(std::vector<FileRecord>& files, LiveTexts& texts);
    // Empties the block for new files and gives its written pages back while
    // it waits, keeping the mapping: the pages come back, zeroed, as they
    // are written again, which takes no lock the walk's page faults wait on.
    void release();
    std::size_t capacity() const { return capacity_; }

private:
    struct Fields {
        std::uint32_t pathLength = 0;
        FileKind kind = FileKind::other;
        std::int64_t bytes = 0;
        OptionalBytes allocatedBytes;
        Date modified;
        FileIdentity identity;
    };
    // 64 bytes before each path's text.
    static_assert(sizeof(Fields) <= 64);
    static std::size_t entryBytes(std::size_t pathLength);

    std::byte* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// The list of a walk that handed its records on: the walk writes the final
// list's order (order(), given as ScanParameters::handedOrder), and the
// caller's handed records are put in it here.
class HandedList {
public:
    // The texts a list let go of, to be freed apart.
    using OldTexts = std::vector<CleanPath, PageAllocator<CleanPath>>;

    HandedOrder& order() noexcept { return order_; }
    bool empty() const noexcept { return order_.empty(); }

    // The handed records in the walk's order, or nothing when the order is
    // not one of exactly those records. Each record is a copy that shares its
    // path's text with the handed one: while those are still shown, every
    // file's text exists once.
    std::optional<std::vector<FileRecord>> ordered(const std::vector<FileRecord>& handed) const;

    // Makes every path's text of `files` (the ordered list) anew in the
    // list's order, once nothing but the list holds the texts: every walk
    // through the list (a search, the save) then reads memory in order. The
    // old texts are given back each in its file's place among the handed
    // ones: freed in that order, their runs of pages go back one after
    // another. If memory runs out on the way, every text, made again or not,
    // is the file's own.
    OldTexts relaid(std::vector<FileRecord>& files) const;

private:
    HandedOrder order_;
};

} // namespace dornave::FileScanner
