#pragma once

// The hand-off between a scan's file discovery, whose callbacks run on the
// walk's threads, and the main thread, which takes what arrived every 0.2 s.
// Every access holds the lock, and the lock is held only to append a batch or
// to swap values, so the walk never waits for the main thread's work.

#include "base/Date.h"
#include "model/FileIdentity.h"
#include "model/FileKind.h"
#include "model/FileRecord.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dornave {

class ScanUpdateBuffer {
    struct Batch;

public:
    struct Drained {
        // Only the buffer can name a batch, so only drain() makes one.
        explicit Drained(std::vector<Batch> arrived)
            : batches(std::move(arrived)) {}

        std::optional<std::int64_t> count;
        std::optional<std::filesystem::path> path;

        std::size_t fileCount() const;
        // Appends the files that arrived, in the order they were found. Made
        // straight into the list that keeps them: a list of its own in
        // between would be a large block freed at every tick, its space then
        // taken by the paths, and the next one placed further on.
        void appendFilesTo(std::vector<FileRecord>& files) const;

    private:
        std::vector<Batch> batches;
    };

    // Adds found files, in the order they were found.
    void append(const std::vector<FileRecord>& files);
    // Records the latest number of entries checked and the entry at hand.
    void update(std::int64_t count, const std::filesystem::path& path);
    // What arrived since the last drain; the buffer is empty afterwards.
    Drained drain();
    // Drops what arrived since the last drain.
    void discard();

private:
    // A batch as it waits for the main thread: the records' paths side by
    // side in one text and their other fields beside it. Held as records,
    // each path would be an allocation of the walk's thread freed by the
    // main thread, and the walk's arenas would keep the holes.
    struct Fields {
        std::size_t pathLength = 0;
        std::int64_t bytes = 0;
        std::optional<std::int64_t> allocatedBytes;
        Date modified;
        FileKind kind = FileKind::other;
        FileIdentity identity;
    };
    struct Batch {
        std::string paths;
        std::vector<Fields> fields;
    };

    std::mutex lock_;
    std::vector<Batch> batches_;
    std::optional<std::int64_t> count_;
    std::optional<std::filesystem::path> path_;
};

} // namespace dornave
