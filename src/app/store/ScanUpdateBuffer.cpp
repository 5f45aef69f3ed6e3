/*
 * Collects found files and progress from several threads and hands them over with a swap. append()
 * packs files into the last block, drain() moves the blocks out, and the caller unpacks them with
 * appendFilesTo() before passing them to reuse(), which returns the emptied blocks as spares for
 * append(). One mutex guards the blocks, spares, file count and progress.
 */
#include "store/ScanUpdateBuffer.h"

#include <algorithm>
#include <utility>

namespace dornave {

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
        if (!blocks_.empty() && blocks_.back().pack(file)) {
            continue;
        }
        const std::size_t bytes = Block::bytesFor(file);
        // One file can need more than a standard block, so the spare's capacity is checked first.
        // Just the last spare is tried, which keeps the work under the lock short.
        if (!spare_.empty() && spare_.back().capacity() >= bytes) {
            blocks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
            if (blocks_.back().pack(file)) {
                continue;
            }
        }
        blocks_.emplace_back(std::max(Block::kBlockBytes, bytes)).pack(file);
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
    // The new optionals start empty, so swapping also clears the buffer's: without an update() in
    // between, the next drain carries no count or path.
    drained.count.swap(count_);
    drained.path.swap(path_);
    return drained;
}

void ScanUpdateBuffer::Drained::appendFilesTo(std::vector<FileRecord>& files,
                                              FileScanner::LiveTexts& texts) {
    for (Block& block : blocks_) {
        block.unpackTo(files, texts);
    }
}

void ScanUpdateBuffer::discard() {
    // Declared before the lock and so destroyed after it is released: freeing the blocks does not
    // keep append() waiting.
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
