#pragma once

// The hand-off between a scan's file discovery, whose callbacks run on the
// walk's threads, and the main thread, which takes what arrived every 0.2 s.
// Every access holds the lock, and the lock is held only to append a batch or
// to swap values, so the walk never waits for the main thread's work.

#include "model/FileRecord.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace dornave {

class ScanUpdateBuffer {
public:
    struct Drained {
        std::vector<FileRecord> files;
        std::optional<std::int64_t> count;
        std::optional<std::filesystem::path> path;
    };

    // Adds found files, in the order they were found.
    void append(const std::vector<FileRecord>& files);
    // Records the latest number of entries checked and the entry at hand.
    void update(std::int64_t count, const std::filesystem::path& path);
    // What arrived since the last drain; the buffer is empty afterwards.
    Drained drain();

private:
    std::mutex lock_;
    std::vector<FileRecord> files_;
    std::optional<std::int64_t> count_;
    std::optional<std::filesystem::path> path_;
};

} // namespace dornave
