#pragma once

// The hand-off between a scan's file discovery, whose callbacks run on the
// walk's threads, and the main thread, which takes what arrived every 0.2 s.
// Every access holds the lock, and the lock is held only to copy a batch in or
// to swap values, so the walk never waits for the main thread's work.

#include "model/FileRecord.h"
#include "storage/ScanList.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dornave {

class ScanUpdateBuffer {
    using Block = FileScanner::PackedFiles;

public:
    ScanUpdateBuffer() = default;
    ScanUpdateBuffer(const ScanUpdateBuffer&) = delete;
    ScanUpdateBuffer& operator=(const ScanUpdateBuffer&) = delete;

    struct Drained {
        // Only the buffer can name a block, so only drain() makes one.
        Drained(std::vector<Block> arrived, std::size_t files);
        Drained(Drained&&) noexcept;
        Drained& operator=(Drained&&) noexcept;
        ~Drained();

        std::optional<std::int64_t> count;
        std::optional<std::filesystem::path> path;

        std::size_t fileCount() const { return files_; }
        // Appends the files that arrived, in the order they were found. Made
        // straight into the list that keeps them: a list of its own in
        // between would be a large block freed at every tick, its space then
        // taken by the paths, and the next one placed further on. Each block
        // gives its pages back once its files are made: with every file
        // listed, a tick at the walk's end takes hundreds of thousands of
        // files, and their packed copies would otherwise stay beside the
        // records made of them until the tick ends.
        // Their paths' texts are made with `texts`.
        void appendFilesTo(std::vector<FileRecord>& files, FileScanner::LiveTexts& texts);

    private:
        friend class ScanUpdateBuffer;
        std::vector<Block> blocks_;
        std::size_t files_ = 0;
    };

    ~ScanUpdateBuffer();

    // Adds found files, in the order they were found.
    void append(const std::vector<FileRecord>& files);
    // Records the latest number of entries checked and the entry at hand.
    void update(std::int64_t count, const std::filesystem::path& path);
    // What arrived since the last drain; the buffer is empty afterwards.
    Drained drain();
    // Drops what arrived since the last drain.
    void discard();
    // Takes back the blocks of what was drained, once it has been appended,
    // for the files still to come: their pages are written again instead of
    // new ones being mapped, which would hold up every walk thread's page
    // faults at each tick.
    void reuse(Drained drained);

private:
    // Each file waits for the main thread packed in a block shared by every
    // walk thread (FileScanner::PackedFiles).
    std::mutex lock_;
    std::vector<Block> blocks_;
    // Blocks given back by reuse(), taken before new ones are mapped.
    std::vector<Block> spare_;
    std::size_t files_ = 0;
    std::optional<std::int64_t> count_;
    std::optional<std::filesystem::path> path_;
};

} // namespace dornave
