#pragma once

// Fixtures of the guarded cleanup move: generated trees, groups measured as
// discovery measures them, a snapshot source that counts its calls, and a
// listing of a tree precise enough to prove a round trip exact.

#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupGroup.h"
#include "cleanup/CleanupMeasurement.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

namespace dornave::testing {

// Thirty days ago: old enough for every age rule with olderDays below 30.
inline double monthAgo() {
    return static_cast<double>(::time(nullptr)) - 30 * 86'400.0;
}

// Sets every entry of the tree (links included, not followed) to `when`.
inline void ageTree(const std::filesystem::path& root, double when) {
    if (std::filesystem::is_directory(std::filesystem::symlink_status(root))) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            setModified(e.path(), when);
        }
    }
    setModified(root, when);
}

// A tree of nested folders, files of several sizes, an executable, an empty
// folder and a relative link, aged a month.
inline std::filesystem::path generateTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    TempHome::writeAt(root / "index.js", "module.exports = 1;\n");
    TempHome::writeAt(root / "a/b/c/deep.txt", std::string(70'000, 'd'));
    TempHome::writeAt(root / "a/empty.bin", "");
    TempHome::writeAt(root / ".bin/tool", "#!/bin/sh\n");
    fs::permissions(root / ".bin/tool", fs::perms::owner_all | fs::perms::group_read);
    fs::create_directories(root / "a/nothing");
    fs::create_symlink("../index.js", root / "a/link.js");
    for (int i = 0; i < 20; ++i) {
        TempHome::writeAt(root / "many" / ("f" + std::to_string(i)), std::string(i * 37, 'x'));
    }
    ageTree(root, monthAgo());
    return root;
}

// Every entry of a tree: type and mode, size, modification time, inode, and
// contents or link target, by relative path. Equal listings mean the same
// items with the same bytes.
inline std::map<std::string, std::string> listTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    const auto describe = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string line = std::to_string(st.st_mode) + "|" + std::to_string(st.st_size) + "|" +
                           std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ino);
        if (S_ISLNK(st.st_mode)) {
            line += "|" + fs::read_symlink(p).string();
        } else if (S_ISREG(st.st_mode)) {
            line += "|" + readFile(p);
        }
        return line;
    };
    out["."] = describe(root);
    if (fs::is_directory(fs::symlink_status(root))) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            out[fs::relative(e.path(), root).string()] = describe(e.path());
        }
    }
    return out;
}

inline CleanupManifest measureNow(const std::filesystem::path& url) {
    return CleanupDiscovery::measure(url, CleanupDiscovery::kRecheckEntryLimit,
                                     CleanupDiscovery::recheckDeadline(), false);
}

// A group as discovery would offer the item now.
inline CleanupGroup groupAt(const std::filesystem::path& url, CleanupCategory category,
                            std::string owner,
                            std::optional<AICleanupAction> action = std::nullopt) {
    return CleanupGroup{cleanPath(url), category, std::move(owner), measureNow(url),
                        std::move(action)};
}

// A snapshot source that blocks nothing (or what `make` returns) and counts
// its calls; `before` runs at each call, so a test can change the disk
// between two steps of a move.
struct FakeActivity {
    int calls = 0;
    std::function<void(int call)> before;
    std::function<CleanupActivity(int call)> make;

    std::function<CleanupActivity(std::stop_token)> source() {
        return [this](std::stop_token) {
            calls += 1;
            if (before) {
                before(calls);
            }
            return make ? make(calls) : CleanupActivity({}, "");
        };
    }
};

} // namespace dornave::testing
