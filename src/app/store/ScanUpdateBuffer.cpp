#include "store/ScanUpdateBuffer.h"

#include "base/PageAllocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dornave {

namespace {

// A block of 1 MiB holds about ten thousand files: a few blocks a tick at
// the walk's fastest, and only the pages written take memory.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

} // namespace

ScanUpdateBuffer::Block::Block(std::size_t capacity)
    : data_(PageAllocator<std::byte>().allocate(capacity))
    , capacity_(capacity) {}

ScanUpdateBuffer::Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , capacity_(std::exchange(other.capacity_, 0))
    , used_(std::exchange(other.used_, 0)) {}

ScanUpdateBuffer::Block::~Block() {
    if (data_ != nullptr) {
        PageAllocator<std::byte>().deallocate(data_, capacity_);
    }
}

std::byte* ScanUpdateBuffer::Block::claim(std::size_t bytes) {
    if (capacity_ - used_ < bytes) {
        return nullptr;
    }
    std::byte* at = data_ + used_;
    used_ += bytes;
    return at;
}

void ScanUpdateBuffer::Block::release() {
    // Every block is at least kBlockBytes, so the kernel's own pages.
    ::madvise(data_, used_, MADV_DONTNEED);
    used_ = 0;
}

std::size_t ScanUpdateBuffer::entryBytes(std::size_t pathLength) {
    static_assert(std::is_trivially_copyable_v<Fields>);
    constexpr std::size_t align = alignof(Fields);
    return (sizeof(Fields) + pathLength + align - 1) / align * align;
}

ScanUpdateBuffer::Drained::Drained(std::vector<Block> arrived, std::size_t files)
    : blocks_(std::move(arrived))
    , files_(files) {}
ScanUpdateBuffer::Drained::Drained(Drained&&) noexcept = default;
ScanUpdateBuffer::Drained& ScanUpdateBuffer::Drained::operator=(Drained&&) noexcept = default;
ScanUpdateBuffer::Drained::~Drained() = default;
ScanUpdateBuffer::~ScanUpdateBuffer() = default;

void ScanUpdateBuffer::append(const std::vector<FileRecord>& files) {
    if (files.empty()) {
        return;
    }
    std::scoped_lock hold(lock_);
    for (const FileRecord& file : files) {
        const std::string_view path = file.url.native();
        const std::size_t bytes = entryBytes(path.size());
        std::byte* at = blocks_.empty() ? nullptr : blocks_.back().claim(bytes);
        if (at == nullptr && !spare_.empty() && spare_.back().capacity() >= bytes) {
            blocks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
            at = blocks_.back().claim(bytes);
        }
        if (at == nullptr) {
            at = blocks_.emplace_back(std::max(kBlockBytes, bytes)).claim(bytes);
        }
        const Fields fields{static_cast<std::uint32_t>(path.size()),
                            file.kind,
                            file.bytes,
                            file.allocatedBytes,
                            file.modified,
                            file.identity};
        std::memcpy(at, &fields, sizeof(Fields));
        std::memcpy(at + sizeof(Fields), path.data(), path.size());
    }
    files_ += files.size();
}

void ScanUpdateBuffer::update(std::int64_t count, const std::filesystem::path& path) {
    // The copy of the path is made before the lock is taken, and the old one
    // is released after it is given back.
    std::optional<std::filesystem::path> latest(std::filesystem::path(path.native()));
    {
        std::scoped_lock hold(lock_);
        count_ = count;
        path_.swap(latest);
    }
}

ScanUpdateBuffer::Drained ScanUpdateBuffer::drain() {
    std::vector<Block> blocks;
    std::scoped_lock hold(lock_);
    blocks.swap(blocks_);
    Drained drained(std::move(blocks), std::exchange(files_, 0));
    drained.count.swap(count_);
    drained.path.swap(path_);
    return drained;
}

void ScanUpdateBuffer::Drained::appendFilesTo(std::vector<FileRecord>& files, PathTexts& texts) {
    for (Block& block : blocks_) {
        for (const std::byte* at = block.begin(); at < block.end();) {
            Fields f;
            std::memcpy(&f, at, sizeof(Fields));
            FileRecord& file = files.emplace_back();
            file.url = texts.unpacked(
                std::string_view(reinterpret_cast<const char*>(at + sizeof(Fields)), f.pathLength));
            file.bytes = f.bytes;
            file.allocatedBytes = f.allocatedBytes;
            file.modified = f.modified;
            file.kind = f.kind;
            file.identity = f.identity;
            at += entryBytes(f.pathLength);
        }
        block.release();
    }
}

void ScanUpdateBuffer::discard() {
    std::vector<Block> blocks;
    std::vector<Block> spare;
    std::scoped_lock hold(lock_);
    blocks.swap(blocks_);
    spare.swap(spare_);
    files_ = 0;
}

void ScanUpdateBuffer::reuse(Drained drained) {
    for (Block& block : drained.blocks_) {
        block.release();
    }
    std::scoped_lock hold(lock_);
    for (Block& block : drained.blocks_) {
        spare_.push_back(std::move(block));
    }
}

} // namespace dornave
