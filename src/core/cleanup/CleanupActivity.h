#pragma once

// The in-use snapshot: what the user's processes held open and which programs
// they ran at one moment, so that nothing is moved to the Trash while an
// application or tool still uses it. Read straight from /proc: the paths of
// every open descriptor, the working and root folders, the executable and
// the mapped files of each of the user's processes, and their executables and
// command lines.

#include "cleanup/CleanupGroup.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>

namespace dornave {

class CleanupActivity {
public:
    // A snapshot that takes longer than this is stale before it is used.
    static constexpr std::chrono::seconds kReadTimeLimit{15};

    // Stores `paths` unchanged and `executables` in lower case, so every
    // snapshot holds a lower-case listing whoever builds it.
    CleanupActivity(std::set<std::string> paths, std::string executables);

    // Takes a new snapshot from <root>/proc of the processes whose real or
    // effective user id is `uid`. Processes that exit or cannot be read while
    // the snapshot is taken are passed over, as a listing program would.
    // Throws:
    // - std::filesystem::filesystem_error when <root>/proc cannot be listed,
    //   or when it shows none of the user's processes (the caller is one, so
    //   such a folder is not the live process table, and a snapshot of it
    //   would block nothing);
    // - DornaveError::timedOut past kReadTimeLimit;
    // - Cancelled when `stop` is requested.
    static CleanupActivity read(std::stop_token stop = {}, const std::filesystem::path& root = "/",
                                uid_t uid = ::getuid());

    // Whether the snapshot shows the group in use: an open path at or below
    // the group's path, or, for caches, sessions and Claude versions, a
    // running program of the group's tool.
    bool blocks(const CleanupGroup& group) const;

    // Absolute paths as the kernel names them (not standardized, links not
    // resolved; a deleted file keeps the kernel's " (deleted)" suffix).
    const std::set<std::string>& paths() const { return paths_; }
    // One executable path, command name or command-line argument a line, in
    // lower case.
    const std::string& executables() const { return executables_; }

    bool operator==(const CleanupActivity&) const = default;

private:
    std::set<std::string> paths_;
    std::string executables_;
};

} // namespace dornave
