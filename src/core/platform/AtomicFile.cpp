#include "platform/AtomicFile.h"

#include "base/Uuid.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace dornave::platform {

namespace fs = std::filesystem;

void createPrivateFolders(const fs::path& folder) {
    fs::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw fileError("Couldn\u2019t create a folder", prefix, ENOTDIR);
            }
            continue;
        }
        if (errno != ENOENT) {
            throw fileError("Couldn\u2019t examine a folder", prefix, errno);
        }
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            if (errno == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
            throw fileError("Couldn\u2019t create a folder", prefix, errno);
        }
        // mkdir honours the umask; the folder must be exactly owner-only.
        if (::chmod(prefix.c_str(), 0700) != 0) {
            throw fileError("Couldn\u2019t set a folder\u2019s permissions", prefix, errno);
        }
    }
}

namespace {

void syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get()); // best effort: the rename itself has already happened
    }
}
} // namespace

void writeFileAtomically(const fs::path& destination, std::string_view bytes) {
    writeFileAtomically(destination, [bytes](const auto& put) { put(bytes); });
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".dornave-";
constexpr std::string_view kTemporarySuffix = ".tmp";

bool isTemporaryName(std::string_view name) {
    return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
           name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

// A new temporary file in `folder`, created and locked. A sweep may remove
// it between the two; then it has no link left, and another is made.
std::pair<UniqueFd, fs::path> lockedTemporary(const fs::path& folder, const fs::path& destination) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A name of its own, not derived from the destination's: any
        // destination name that fits in a folder leaves room for it.
        fs::path temporary = folder / (std::string(kTemporaryPrefix) + Uuid::random().toString() +
                                       std::string(kTemporarySuffix));
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            throw fileError("Couldn\u2019t save", destination, errno);
        }
        // A file system without locks (ENOLCK) still saves; a sweep cannot
        // lock there either, and so leaves every file there alone.
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
            return {std::move(fd), std::move(temporary)};
        }
    }
    throw fileError("Couldn\u2019t save", destination, EAGAIN);
}

} // namespace

void writeFileAtomically(const fs::path& destination, const FileContent& content) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    auto [fd, temporary] = lockedTemporary(folder, destination);
    try {
        if (::fchmod(fd.get(), 0600) != 0) {
            throw fileError("Couldn\u2019t save", destination, errno);
        }
        content([&](std::string_view bytes) {
            writeAll(fd.get(), bytes, destination, "Couldn\u2019t save");
        });
        if (::fsync(fd.get()) != 0) {
            throw fileError("Couldn\u2019t save", destination, errno);
        }
        // Renamed while still locked: a sweep never takes a finished file
        // for a left-over one.
        if (::rename(temporary.c_str(), destination.c_str()) != 0) {
            throw fileError("Couldn\u2019t save", destination, errno);
        }
        if (::close(fd.release()) != 0) {
            throw fileError("Couldn\u2019t save", destination, errno);
        }
    } catch (...) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

int sweepTemporaryFiles(const fs::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        return 0;
    }
    std::vector<std::string> names;
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().native();
            if (isTemporaryName(name)) {
                names.push_back(name);
            }
        }
    }
    int removed = 0;
    for (const auto& name : names) {
        UniqueFd fd(::openat(dir.get(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            held.st_uid != ::geteuid()) {
            continue;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue; // a live writer holds it
        }
        struct stat there {};
        if (::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == held.st_dev && there.st_ino == held.st_ino &&
            ::unlinkat(dir.get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        ::fsync(dir.get());
    }
    return removed;
}

void writeAll(int fd, std::string_view bytes, const fs::path& shownPath, std::string_view action) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError(action, shownPath, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace dornave::platform
