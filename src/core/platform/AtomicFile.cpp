#include "platform/AtomicFile.h"

#include "base/Uuid.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

void writeFileAtomically(const fs::path& destination, const FileContent& content) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    // A name of its own, not derived from the destination's: any destination
    // name that fits in a folder leaves room for it.
    const fs::path temporary = folder / (".dornave-" + Uuid::random().toString() + ".tmp");

    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw fileError("Couldn\u2019t create a temporary file", temporary, errno);
    }
    try {
        if (::fchmod(fd.get(), 0600) != 0) {
            throw fileError("Couldn\u2019t set a file\u2019s permissions", temporary, errno);
        }
        content([&](std::string_view bytes) { writeAll(fd.get(), bytes, temporary); });
        if (::fsync(fd.get()) != 0) {
            throw fileError("Couldn\u2019t write", temporary, errno);
        }
        if (::close(fd.release()) != 0) {
            throw fileError("Couldn\u2019t write", temporary, errno);
        }
        if (::rename(temporary.c_str(), destination.c_str()) != 0) {
            throw fileError("Couldn\u2019t replace", destination, errno);
        }
    } catch (...) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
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
