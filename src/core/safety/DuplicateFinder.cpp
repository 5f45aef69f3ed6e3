#include "safety/DuplicateFinder.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "model/FileIdentity.h"
#include "platform/CloudFiles.h"
#include "platform/HeldPath.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace dornave {

namespace fs = std::filesystem;
using platform::UniqueFd;

DuplicateGroup::DuplicateGroup(std::vector<FileRecord> files_,
                               std::optional<std::int64_t> totalFiles_,
                               std::optional<std::int64_t> indexKey_, std::int64_t copyOffset_,
                               bool hasMoreCopies_)
    : files(std::move(files_))
    , totalFiles(totalFiles_.value_or(static_cast<std::int64_t>(files.size())))
    , indexKey(indexKey_)
    , copyOffset(copyOffset_)
    , hasMoreCopies(hasMoreCopies_) {}

std::string DuplicateGroup::id() const {
    return files.empty() ? std::string() : files.front().id();
}

std::int64_t DuplicateGroup::extraBytes() const {
    if (files.empty() || totalFiles <= 1) {
        return 0;
    }
    return saturatingMul(totalFiles - 1, files.front().bytes);
}

std::int64_t DuplicateGroup::extraDiskBytes() const {
    if (extraOnDisk) {
        return *extraOnDisk;
    }
    std::int64_t sum = 0;
    for (std::size_t i = 1; i < files.size(); ++i) {
        sum = saturatingAdd(sum, files[i].countedBytes());
    }
    return sum;
}

namespace DuplicateFinder {

namespace {

constexpr std::string_view kCloudSentence =
    "Download this cloud file in your file manager before comparing it.";

void requireSame(const FileIdentity& current, const FileIdentity& recorded) {
    if (current != recorded) {
        throw DornaveError::changedFile();
    }
}

FileIdentity identityOf(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw platform::fileError("Couldn\u2019t read the file\u2019s attributes", path, errno);
    }
    return FileIdentity::fromStat(st);
}

FileIdentity identityAt(const platform::FileAt& place, const fs::path& path) {
    return FileIdentity::fromStat(platform::statAt(place.folder, place.name, path));
}

// A file opened for reading and the entry it was reached through, which the
// check after the last byte looks at again.
struct Opened {
    platform::FileAt place;
    UniqueFd fd;
};

// A read handle on the record's path once the file is proven to be the one
// the record describes. The file is reached through its held parent folder,
// opened folder by folder as the scope check opens it, so a path of any
// length is read.
Opened open(const FileRecord& file) {
    const fs::path path = file.url.path();
    PathRules::validateScanScope(file.url.parent());
    Opened opened{platform::FileAt::of(file.url), UniqueFd()};
    if (!platform::cloudStatus(path).isLocal()) {
        throw DornaveError::unsafePath(std::string(kCloudSentence));
    }
    requireSame(identityAt(opened.place, path), file.identity);
    // O_NOFOLLOW: a link swapped in after the check is not followed. O_NONBLOCK:
    // a FIFO swapped in cannot stall the open; the descriptor's identity below
    // refuses anything but the regular file that was checked.
    int fd = -1;
    do {
        fd = ::openat(opened.place.folder, opened.place.name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw platform::fileError("Couldn\u2019t open the file", path, errno);
    }
    opened.fd = UniqueFd(fd);
    requireSame(identityOf(opened.fd.get(), path), file.identity);
    // Whole files are read front to back: ask for deep read-ahead.
    ::posix_fadvise(opened.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return opened;
}

// Fills `buffer` unless the file ends first, so that chunks of two files can be
// compared whatever sizes single reads return: from the descriptor's own
// offset on, or from `at` on, leaving that offset where the forward pass keeps
// it. Returns the bytes read.
std::size_t readChunk(const UniqueFd& fd, const fs::path& path, std::span<char> buffer,
                      std::optional<off_t> at = std::nullopt) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        char* const into = buffer.data() + filled;
        const std::size_t wanted = buffer.size() - filled;
        const ssize_t n = at ? ::pread(fd.get(), into, wanted, *at + static_cast<off_t>(filled))
                             : ::read(fd.get(), into, wanted);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::fileError("Couldn\u2019t read the file", path, errno);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

// After the last byte: the bytes read belong to the recorded file, and the path
// still names it.
void requireUnchangedAfterReading(const Opened& opened, const fs::path& path,
                                  const FileIdentity& recorded) {
    requireSame(identityOf(opened.fd.get(), path), recorded);
    requireSame(identityAt(opened.place, path), recorded);
}

// Read buffers kept per thread: a fresh 1 MiB buffer for every file costs a
// round of page faults, more than reading a cached file. They are left
// unfilled, so a thread that only ever reads small files touches only the
// pages its reads wrote: eight threads comparing 4 KiB files hold 64 KiB, not
// 16 MiB.
std::span<char> chunkBuffer(int which) {
    thread_local std::unique_ptr<char[]> buffers[2] = {
        std::unique_ptr<char[]>(new char[kReadSize]), std::unique_ptr<char[]>(new char[kReadSize])};
    return {buffers[which].get(), kReadSize};
}

bool compare(const FileRecord& a, const FileRecord& b, const std::stop_token& stop) {
    if (a.url.native() == b.url.native() || a.bytes != b.bytes) {
        return false;
    }
    if (a.identity.device == b.identity.device && a.identity.inode == b.identity.inode) {
        return false;
    }
    const fs::path pathA = a.url.path();
    const fs::path pathB = b.url.path();
    const Opened fileA = open(a);
    const Opened fileB = open(b);
    const std::span<char> chunkA = chunkBuffer(0);
    const std::span<char> chunkB = chunkBuffer(1);
    bool same = true;
    if (a.bytes >= kTailFrom) {
        throwIfCancelled(stop);
        const off_t offset = static_cast<off_t>(a.bytes - static_cast<std::int64_t>(kTailSize));
        const std::size_t sizeA = readChunk(fileA.fd, pathA, chunkA.first(kTailSize), offset);
        const std::size_t sizeB = readChunk(fileB.fd, pathB, chunkB.first(kTailSize), offset);
        if (sizeA != kTailSize || sizeB != kTailSize) {
            // Both sizes were just checked on the descriptors: a file that ends
            // early has shrunk since, whether or not its identity shows it yet.
            requireUnchangedAfterReading(fileA, pathA, a.identity);
            requireUnchangedAfterReading(fileB, pathB, b.identity);
            throw DornaveError::changedFile();
        }
        same = std::memcmp(chunkA.data(), chunkB.data(), kTailSize) == 0;
    }
    // Still byte for byte over the whole file when the ends agree: the forward
    // pass alone decides that files are identical.
    while (same) {
        throwIfCancelled(stop);
        const std::size_t sizeA = readChunk(fileA.fd, pathA, chunkA);
        const std::size_t sizeB = readChunk(fileB.fd, pathB, chunkB);
        if (sizeA != sizeB || std::memcmp(chunkA.data(), chunkB.data(), sizeA) != 0) {
            same = false;
            break;
        }
        if (sizeA == 0) {
            break;
        }
    }
    // Whatever the contents said: a file that changed meanwhile is reported as
    // changed, never as different.
    requireUnchangedAfterReading(fileA, pathA, a.identity);
    requireUnchangedAfterReading(fileB, pathB, b.identity);
    return same;
}

} // namespace

FileIdentity currentIdentity(const CleanPath& path) {
    const platform::FileAt place = platform::FileAt::of(path);
    return identityAt(place, path.path());
}

std::string digest(const FileRecord& file, std::stop_token stop) {
    const fs::path path = file.url.path();
    const Opened opened = open(file);
    platform::Sha256 hash;
    throwIfCancelled(stop);
    const std::span<char> chunk = chunkBuffer(0);
    for (;;) {
        const std::size_t size = readChunk(opened.fd, path, chunk);
        if (size == 0) {
            break;
        }
        hash.update(chunk.data(), size);
        throwIfCancelled(stop);
    }
    requireUnchangedAfterReading(opened, path, file.identity);
    return hash.finishHex();
}

bool identical(const FileRecord& a, const FileRecord& b, std::stop_token stop) {
    return compare(a, b, stop);
}

} // namespace DuplicateFinder
} // namespace dornave
