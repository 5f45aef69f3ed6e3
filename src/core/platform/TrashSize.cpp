/*
 * Walks a Trash "files" folder without following links and adds up its top-level items and the
 * disk use of its regular files, marking the result incomplete when part of the tree goes
 * uncounted.
 */
#include "platform/TrashSize.h"

#include "base/Saturating.h"
#include "platform/Folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace dornave::platform {

namespace fs = std::filesystem;

TrashSize measureTrash(const fs::path& files, std::int64_t limit) {
    TrashSize size;
    std::error_code error;
    // A link at `files` is not followed; it yields the untouched default result, as a missing
    // folder does.
    if (!fs::is_directory(fs::symlink_status(files, error))) {
        return size;
    }
    fs::recursive_directory_iterator it(files, fs::directory_options::none, error);
    std::int64_t seen = 0;
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Entries at every depth count: with a limit of 2, the third one ends the walk and the
        // totals cover two.
        if (++seen > limit) {
            size.complete = false;
            return size;
        }
        if (it.depth() == 0) {
            size.items += 1;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            size.complete = false;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // The bytes on disk when fewer than the logical ones, as every
            // total counts a file.
            const std::int64_t onDisk = saturatingMul(static_cast<std::int64_t>(st.st_blocks), 512);
            // A sparse file of 1,000,000 bytes holding 8 blocks adds 4096.
            size.bytes =
                saturatingAdd(size.bytes, std::min(static_cast<std::int64_t>(st.st_size), onDisk));
        }
    }
    // An unreadable folder ends the loop through `error`, keeping the totals so far.
    if (error) {
        size.complete = false;
    }
    return size;
}

TrashSize measureHomeTrash(std::int64_t limit) {
    return measureTrash(dataHome() / "Trash" / "files", limit);
}

} // namespace dornave::platform
