#pragma once

// Fixtures of the cleanup engine's tests: other owners, a user without root's
// powers, and the files AI tools keep.

#include "data/SQLiteDatabase.h"
#include "support/ForkedChild.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace dornave::testing {

// "nobody" on Debian; any uid that is not ours will do.
inline constexpr uid_t kOtherUser = 65534;

inline bool canChown() {
    return ::geteuid() == 0;
}

// Gives `path` (and, for a folder, everything below it) to another owner.
inline void chownTree(const std::filesystem::path& path, uid_t uid) {
    if (::lchown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
        throw std::runtime_error("lchown failed: " + path.string());
    }
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            chownTree(entry.path(), uid);
        }
    }
}

// Runs `body` in a forked child as kOtherUser when we are root (so that
// permission refusals happen), else in a child as ourselves. The body returns
// "" on success or what went wrong. The fixture below `root` is handed to that
// user first, and the folders above it are opened for traversal.
inline std::string runWithoutRootPowers(const TempHome& home, const std::filesystem::path& root,
                                        const std::function<std::string()>& body) {
    const bool root_ = canChown();
    if (root_) {
        ::chmod(home.path().c_str(), 0755);
        ::chmod(home.home().c_str(), 0755);
        chownTree(root, kOtherUser);
    }
    const std::string out = runInChild([&]() -> std::string {
        if (root_ && (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) {
            return "could not drop privileges";
        }
        return body();
    });
    if (root_) {
        chownTree(root, ::getuid());
    }
    return out;
}

inline void makeFifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed: " + path.string());
    }
}

// A Codex history database made as the tool makes it, from the given SQL.
inline void makeDatabase(const std::filesystem::path& path, const std::string& sql) {
    std::filesystem::create_directories(path.parent_path());
    SQLiteDatabase::open(path, false)->execute(sql);
}

// The first line of a Codex session log naming `id`, and one more record.
inline std::string sessionLog(const std::string& id, const std::string& type = "session_meta") {
    return R"({"type":")" + type + R"(","payload":{"id":")" + id + R"(","cwd":"/w"}})" + "\n" +
           R"({"type":"response_item"})" + "\n";
}

} // namespace dornave::testing
