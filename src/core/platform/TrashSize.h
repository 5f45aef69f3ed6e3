#pragma once

// How much the user's home Trash holds: what its items take on disk, as every
// other total counts (the bytes on disk when fewer than the logical ones).

#include <cstdint>
#include <filesystem>

namespace dornave::platform {

struct TrashSize {
    std::int64_t bytes = 0;
    std::int64_t items = 0;
    // Every entry was measured: no entry limit reached, nothing unreadable.
    bool complete = true;
};

// Walks `files` (the home Trash's "files" folder by default) without
// following links, at most `limit` entries; a missing folder holds nothing.
TrashSize measureTrash(const std::filesystem::path& files, std::int64_t limit = 200'000);
TrashSize measureHomeTrash(std::int64_t limit = 200'000);

} // namespace dornave::platform
