/*
 * Carries file records between threads in packed blocks and then arranges them in the walk's
 * order. A block is filled by pack until it returns false, and unpackTo turns its bytes back into
 * records and empties it for reuse. Later, ordered checks the order and copies the records into
 * it, and relaid rebuilds their texts in that sequence. Both split long lists into parts that
 * write separate elements, so they need no locks.
 */
#include "storage/ScanList.h"

#include "base/InParts.h"
#include "base/Prefault.h"
#include "platform/Processors.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dornave::FileScanner {

namespace {

// A list this long is put in order on several threads.
constexpr std::size_t kLongList = std::size_t{1} << 16;

// Below 65,536 records the work stays in one part; from there on it is one part per usable
// processor, at least 1 and at most 8.
unsigned partsFor(std::size_t count) {
    return count >= kLongList ? std::clamp(platform::usableProcessors(), 1u, 8u) : 1;
}

} // namespace

PackedFiles::PackedFiles(std::size_t capacity)
    : data_(PageAllocator<std::byte>().allocate(capacity))
    , capacity_(capacity) {}

// The source is left with a null block and no capacity, so its destructor frees nothing and pack
// on it returns false.
PackedFiles::PackedFiles(PackedFiles&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , capacity_(std::exchange(other.capacity_, 0))
    , used_(std::exchange(other.used_, 0)) {}

PackedFiles::~PackedFiles() {
    if (data_ != nullptr) {
        PageAllocator<std::byte>().deallocate(data_, capacity_);
    }
}

std::size_t PackedFiles::entryBytes(std::size_t pathLength) {
    static_assert(std::is_trivially_copyable_v<Fields>);
    constexpr std::size_t align = alignof(Fields);
    // Rounds up so that the next entry's Fields starts aligned. If Fields took 64 bytes with
    // alignment 8, a 10-byte path would give (64 + 10 + 7) / 8 * 8 = 80.
    return (sizeof(Fields) + pathLength + align - 1) / align * align;
}

std::size_t PackedFiles::bytesFor(const FileRecord& file) {
    return entryBytes(file.url.native().size());
}

bool PackedFiles::pack(const FileRecord& file) {
    const std::string_view path = file.url.native();
    const std::size_t bytes = entryBytes(path.size());
    // used_ never exceeds capacity_, so this subtraction cannot wrap, whereas adding bytes to
    // used_ could.
    if (capacity_ - used_ < bytes) {
        return false;
    }
    std::byte* at = data_ + used_;
    used_ += bytes;
    const Fields fields{static_cast<std::uint32_t>(path.size()),
                        file.kind,
                        file.bytes,
                        file.allocatedBytes,
                        file.modified,
                        file.identity};
    std::memcpy(at, &fields, sizeof(Fields));
    std::memcpy(at + sizeof(Fields), path.data(), path.size());
    return true;
}

void PackedFiles::unpackTo(std::vector<FileRecord>& files, LiveTexts& texts) {
    for (const std::byte* at = data_; at < data_ + used_;) {
        Fields f;
        std::memcpy(&f, at, sizeof(Fields));
        FileRecord& file = files.emplace_back();
        file.url = CleanPath::unpacked(
            std::string_view(reinterpret_cast<const char*>(at + sizeof(Fields)), f.pathLength),
            texts.pages_);
        file.bytes = f.bytes;
        file.allocatedBytes = f.allocatedBytes;
        file.modified = f.modified;
        file.kind = f.kind;
        file.identity = f.identity;
        // The same rounding as in pack, so each step lands on the next entry's Fields.
        at += entryBytes(f.pathLength);
    }
    release();
}

void PackedFiles::release() {
    // Every block is at least kBlockBytes, so the kernel's own pages.
    ::madvise(data_, used_, MADV_DONTNEED);
    used_ = 0;
}

std::optional<std::vector<FileRecord>>
HandedList::ordered(const std::vector<FileRecord>& handed) const {
    const std::size_t count = handed.size();
    if (order_.size() != count) {
        return std::nullopt;
    }
    // With the sizes equal, in-range and unrepeated positions make a full permutation: for three
    // records {2, 0, 1} passes and {2, 0, 0} does not. The threads below index without checks and
    // rely on this.
    std::vector<bool> seen(count);
    for (const std::uint32_t at : order_) {
        if (at >= count || seen[at]) {
            return std::nullopt;
        }
        seen[at] = true;
    }
    std::vector<FileRecord> files;
    resizePrefaulted(files, count);
    const unsigned parts = partsFor(count);
    inParts(parts, [&](unsigned part) {
        constexpr std::size_t kAhead = 8;
        // Neighbouring parts share their bound, so nothing is skipped or done twice: 100,000
        // records in 3 parts split at 33,333 and 66,666.
        const std::size_t to = count * (part + 1) / parts;
        for (std::size_t i = count * part / parts; i < to; ++i) {
            // The records are read far apart, and so are the texts whose
            // counts a copy raises: each record is asked for well ahead,
            // and its text once the record is in hand.
            if (i + 2 * kAhead < to) {
                __builtin_prefetch(&handed[order_[i + 2 * kAhead]]);
            }
            if (i + kAhead < to) {
                __builtin_prefetch(handed[order_[i + kAhead]].url.block(), 1);
            }
            files[i] = handed[order_[i]];
        }
    });
    return files;
}

// Needs the list that ordered returned for this same order_, since positions are not checked again
// here. Because they are distinct, no two threads write the same slot of old.
HandedList::OldTexts HandedList::relaid(std::vector<FileRecord>& files) const {
    const std::size_t count = files.size();
    OldTexts old(count);
    const unsigned parts = partsFor(count);
    inParts(parts, [&](unsigned part) {
        constexpr std::size_t kAhead = 8;
        // Each part fills pages of its own, so the threads share no text storage while they build.
        TextPages texts;
        const std::size_t to = count * (part + 1) / parts;
        for (std::size_t i = count * part / parts; i < to; ++i) {
            if (i + kAhead < to) {
                const void* text = files[i + kAhead].url.block();
                __builtin_prefetch(text);
                __builtin_prefetch(static_cast<const char*>(text) + 63);
                __builtin_prefetch(&old[order_[i + kAhead]], 1);
            }
            CleanPath& url = files[i].url;
            CleanPath made = CleanPath::unpacked(url.str(), texts);
            // The new text exists before the old one is moved out, so a failed allocation leaves
            // url untouched. With order_ {2, 0, 1}, the first file's old text goes to old[2].
            old[order_[i]] = std::exchange(url, std::move(made));
        }
    });
    return old;
}

} // namespace dornave::FileScanner
