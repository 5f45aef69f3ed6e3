/*
 * Makes a byte-exact copy of a damaged file in the same folder, or finds one made earlier. keep()
 * works from the open descriptor and checks that the name still leads to that file, then looks for
 * an equal copy, then checks free space, and only then writes. Comparing and copying both move
 * through the file by data regions and skip holes, using explicit offsets for the bytes. After
 * copying, the source's state and name are checked again, and a copy that fails any check is
 * removed.
 */
#include "data/PreservedCopy.h"

#include "base/Uuid.h"
#include "platform/HeldWalk.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace dornave::PreservedCopy {

namespace {

using platform::UniqueFd;

// Files are read and compared in steps of at most 1 MiB, so memory use does not grow with file
// size.
constexpr std::size_t kChunk = 1 << 20;

// The start of the next data region at or after `at`, or `size` when only a
// hole follows. A file system without hole queries reports all of it as data.
off_t nextData(int fd, off_t at, off_t size) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) {
        // ENXIO means there is no data from `at` on. Other errors make the rest count as data,
        // which costs reading but loses nothing.
        return errno == ENXIO ? size : at;
    }
    return std::min(data, size);
}

off_t nextHole(int fd, off_t at, off_t size) {
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    // When holes cannot be queried, the region runs to the end.
    return hole < 0 ? size : std::min(hole, size);
}

// pread may return fewer bytes than asked, so it repeats until the length is met. Reaching the end
// of the file early is a failure, as happens when the file has shrunk.
bool readFully(int fd, char* into, std::size_t length, off_t at) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, length, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        into += n;
        length -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// The counterpart of readFully: a short write goes on from where it stopped, and an interrupted
// one is repeated.
bool writeFully(int fd, const char* from, std::size_t length, off_t at) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, from, length, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        from += n;
        length -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// Calls `region(from, to)` for each data region of [0, size) in order.
template <class Region>
bool forEachData(int fd, off_t size, Region&& region) {
    off_t at = 0;
    while (at < size) {
        const off_t data = nextData(fd, at, size);
        if (data >= size) {
            break;
        }
        // At least one byte past `data` guarantees progress even if a hole is reported right
        // there. With size 10000 and a hole from 4096 to 8192, the regions are [0, 4096) and
        // [8192, 10000).
        const off_t end = std::max(nextHole(fd, data, size), data + 1);
        if (!region(data, std::min(end, size))) {
            return false;
        }
        at = end;
    }
    return true;
}

// Whether [from, to) of `fd` reads as zero bytes; its holes are not read.
bool zeroes(int fd, off_t from, off_t to, std::vector<char>& buffer) {
    off_t at = from;
    while (at < to) {
        const off_t data = nextData(fd, at, to);
        if (data >= to) {
            return true;
        }
        const off_t end = std::min(std::max(nextHole(fd, data, to), data + 1), to);
        for (off_t pos = data; pos < end;) {
            const auto length = static_cast<std::size_t>(std::min<off_t>(end - pos, kChunk));
            // A failed read answers false, so unreadable bytes are not taken for zeros. The buffer
            // must hold at least kChunk bytes.
            if (!readFully(fd, buffer.data(), length, pos)) {
                return false;
            }
            if (std::any_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length),
                            [](char c) { return c != 0; })) {
                return false;
            }
            pos += static_cast<off_t>(length);
        }
        at = end;
    }
    return true;
}

// Whether two files of `size` bytes hold the same bytes; the holes of the
// first are compared without reading it.
bool sameBytes(int a, int b, off_t size) {
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    off_t at = 0;
    while (at < size) {
        const off_t data = nextData(a, at, size);
        // A hole in `a` reads as zeros, so `b` must be zero over the same range, whether by a hole
        // or by stored zeros. This comes before the end test below so that a trailing hole is
        // compared too.
        if (data > at && !zeroes(b, at, data, right)) {
            return false;
        }
        if (data >= size) {
            return true;
        }
        const off_t end = std::max(nextHole(a, data, size), data + 1);
        for (off_t pos = data; pos < end;) {
            const auto length = static_cast<std::size_t>(std::min<off_t>(end - pos, kChunk));
            if (!readFully(a, left.data(), length, pos) ||
                !readFully(b, right.data(), length, pos) ||
                std::memcmp(left.data(), right.data(), length) != 0) {
                return false;
            }
            pos += static_cast<off_t>(length);
        }
        at = end;
    }
    return true;
}

// Same file, same size and same modification time to the nanosecond.
bool sameState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// An earlier copy in `folder` of the file's size and bytes: a regular file
// of this user, not a link, named "<name>.unreadable-…".
std::optional<std::string> earlierCopy(int folder, const std::string& name, int fd,
                                       const struct stat& st) {
    const auto names = platform::namesIn(folder);
    if (!names) {
        return std::nullopt;
    }
    const std::string prefix = name + ".unreadable-";
    std::vector<std::string> candidates;
    for (const std::string& entryName : *names) {
        if (entryName.size() > prefix.size() && entryName.compare(0, prefix.size(), prefix) == 0) {
            candidates.push_back(entryName);
        }
    }
    // Sorting makes the choice among several equal copies independent of the order in which the
    // folder lists them.
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& candidate : candidates) {
        // O_NONBLOCK keeps a FIFO with a matching name from stalling the open; the type is then
        // checked on the descriptor actually opened.
        UniqueFd copy(
            ::openat(folder, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat cs {};
        // These cheap tests come first so that only files of equal size are read. A hard link to
        // the damaged file is no separate copy, hence the test for the same inode.
        if (!copy || ::fstat(copy.get(), &cs) != 0 || !S_ISREG(cs.st_mode) ||
            cs.st_uid != ::geteuid() || cs.st_size != st.st_size ||
            (cs.st_dev == st.st_dev && cs.st_ino == st.st_ino)) {
            continue;
        }
        if (sameBytes(fd, copy.get(), st.st_size)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool leavesEnoughSpace(int folder, const struct stat& st) {
    struct statvfs volume {};
    if (::fstatvfs(folder, &volume) != 0) {
        // Unknown free space counts as too little, which keep() reports as noSpace.
        return false;
    }
    const long double unit = volume.f_frsize;
    const long double total = static_cast<long double>(volume.f_blocks) * unit;
    const long double available = static_cast<long double>(volume.f_bavail) * unit;
    // What the copy allocates: the source's own allocation, since its holes
    // stay holes.
    const long double needed = static_cast<long double>(st.st_blocks) * 512.0L;
    // On a 100 GiB volume 5 percent is 5 GiB, so a file with 2 GiB allocated needs 7 GiB
    // available. On a 10 GiB volume 5 percent is only 0.5 GiB, and the 1 GiB minimum applies.
    const long double reserve =
        std::max(static_cast<long double>(kMinimumReserve), total * kReservePercent / 100.0L);
    return available - needed >= reserve;
}

bool copyData(int from, int to, off_t size) {
    std::vector<char> buffer(kChunk);
    // Only data regions are written, each at its own offset, so the ranges between them stay holes
    // in the new file.
    const bool copied = forEachData(from, size, [&](off_t begin, off_t end) {
        for (off_t pos = begin; pos < end;) {
            const auto length = static_cast<std::size_t>(std::min<off_t>(end - pos, kChunk));
            if (!readFully(from, buffer.data(), length, pos) ||
                !writeFully(to, buffer.data(), length, pos)) {
                return false;
            }
            pos += static_cast<off_t>(length);
        }
        return true;
    });
    // The length sets the trailing hole, if any.
    return copied && ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
}

} // namespace

Outcome keep(const std::filesystem::path& file, int fd) {
    struct stat before {};
    // The default Outcome is `failed` without a path, which is what each bare return here means.
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        return {};
    }
    const std::string name = file.filename().native();
    // Later lookups, the creation and the removal go through this descriptor, so they stay in one
    // folder even if its path is renamed meanwhile.
    UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return {};
    }
    // The file must still be the one under its name in this folder.
    struct stat named {};
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != before.st_dev || named.st_ino != before.st_ino) {
        return {};
    }
    // Done before the space check because naming an earlier copy needs no space, even on a full
    // drive.
    if (auto earlier = earlierCopy(folder.get(), name, fd, before)) {
        return {Outcome::Kind::found, file.parent_path() / *earlier};
    }
    if (!leavesEnoughSpace(folder.get(), before)) {
        return {Outcome::Kind::noSpace, std::nullopt};
    }

    const std::string copyName = name + ".unreadable-" + Uuid::random().toString();
    // O_EXCL refuses a name that already exists, so no other file is written over.
    UniqueFd copy(::openat(folder.get(), copyName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) {
        return {};
    }
    struct stat after {};
    // The process umask can clear bits of the mode given at creation, so fchmod sets 0600 exactly.
    // The chain stops at the first failure; the source is examined after the copying, so a change
    // of size or time during it is noticed.
    const bool whole = ::fchmod(copy.get(), 0600) == 0 &&
                       copyData(fd, copy.get(), before.st_size) && ::fstat(fd, &after) == 0 &&
                       sameState(before, after) &&
                       ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                       named.st_dev == before.st_dev && named.st_ino == before.st_ino;
    // A partial or mixed copy must not stay, as its name would present it as the preserved bytes.
    if (!whole) {
        ::unlinkat(folder.get(), copyName.c_str(), 0);
        return {};
    }
    ::fsync(folder.get());
    // By now the bytes have been synced in copyData, and the folder sync above is for the new
    // name; its result does not change the outcome.
    return {Outcome::Kind::made, file.parent_path() / copyName};
}

} // namespace dornave::PreservedCopy
