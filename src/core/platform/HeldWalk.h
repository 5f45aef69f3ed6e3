#pragma once

// Reading held folders: the one way the program lists a folder and walks a
// tree below it. Every folder is opened relative to the descriptor of its
// parent with O_NOFOLLOW|O_DIRECTORY, and the opened folder's identity is
// compared with what the caller examined before it is listed, so a folder
// swapped for a link or for another folder while the walk runs never leads
// it outside the tree. Names are handed out with the descriptor of the
// folder that holds them; nothing is ever reached again by a path string.

#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::platform {

// The flags every listed folder is opened with.
inline constexpr int kListFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entries of one open folder, read a buffer at a time straight from the
// kernel (getdents64), "." and ".." left out. The descriptor is not taken
// over and is read from its current offset. Kept in the header: the file
// scanner reads every folder of a drive through it.
class FolderListing {
public:
    // How the kernel's answers are taken. asReaddir: as the C library's
    // readdir takes them, a folder removed while it is listed (ENOENT) ends
    // its listing and a slot without an inode is no entry. raw: every entry
    // the kernel gives, and ENOENT is an error like any other.
    enum class Reading { asReaddir, raw };

    FolderListing(int fd, std::span<char> buffer, Reading reading = Reading::asReaddir)
        : fd_(fd)
        , buffer_(buffer)
        , asReaddir_(reading == Reading::asReaddir) {}

    // The next entry, or null at the end of the folder or when it could not
    // be read further (error() then says why).
    const struct dirent64* next() {
        for (;;) {
            if (offset_ >= filled_) {
                if (done_) {
                    return nullptr;
                }
                const ssize_t n = ::getdents64(fd_, buffer_.data(), buffer_.size());
                if (n <= 0) {
                    error_ = n < 0 && !(asReaddir_ && errno == ENOENT) ? errno : 0;
                    done_ = true;
                    return nullptr;
                }
                filled_ = static_cast<std::size_t>(n);
                offset_ = 0;
            }
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + offset_);
            offset_ += entry->d_reclen;
            const char* name = entry->d_name;
            if ((name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) ||
                (asReaddir_ && entry->d_ino == 0)) {
                continue;
            }
            return entry;
        }
    }
    // 0, or the errno that ended the listing early.
    int error() const { return error_; }

private:
    int fd_;
    std::span<char> buffer_;
    bool asReaddir_;
    std::size_t filled_ = 0;
    std::size_t offset_ = 0;
    bool done_ = false;
    int error_ = 0;
};

// What the kernel's listing buffer is sized as: enough for a few hundred
// entries per call.
inline constexpr std::size_t kFolderListingBytes = 32 * 1024;

// Every name in the held folder `folder` (O_PATH allowed), in the order the
// folder lists them. The folder is opened afresh ("." relative to it), so its
// own descriptor's offset does not matter. Nothing when it cannot be opened;
// a failure part way ends the list there.
std::optional<std::vector<std::string>> namesIn(int folder);

// How opening a folder to list it went.
enum class FolderOpening {
    opened,
    // The open failed; the errno says why.
    failed,
    // The open folder is not the one the caller examined (another device or
    // inode), or could not be examined itself; the errno is ESTALE or
    // fstat's.
    notTheSame,
};

struct OpenedFolder {
    UniqueFd fd;
    FolderOpening result = FolderOpening::failed;
    int error = 0;
};

// Opens `name` in `parent` (AT_FDCWD and a path for a root) with
// kListFolderFlags | extraFlags. When `expected` is given, the open folder
// must be that file (device and inode).
OpenedFolder openFolderToList(int parent, const char* name, const struct stat* expected,
                              int extraFlags = 0);

// A folder the walk has open, with the text of its path (the root's as
// given, its descendants' made of their names). Callers may keep one after
// the walk has moved on, to examine its entries on another thread.
struct WalkFolder {
    UniqueFd fd;
    std::string path;
    // 0 for the root.
    int depth = 0;

    // `path` and `name` joined by "/" ("/" not doubled after the root "/").
    std::string childPath(std::string_view name) const;
};

// One entry of the walk.
struct WalkEntry {
    // The folder that holds it; `folder->fd` is the descriptor to examine
    // and open it relative to.
    std::shared_ptr<const WalkFolder> folder;
    // Ends in a NUL (name.data() is a C string).
    std::string_view name;
    // The listing's type (DT_REG, DT_DIR, DT_LNK, … or DT_UNKNOWN); not
    // looked up.
    unsigned char type = DT_UNKNOWN;
    // 1 for a direct child of the root.
    int depth = 0;

    int parent() const { return folder->fd.get(); }
    std::string path() const { return folder->childPath(name); }
};

// A depth-first walk, parents before their contents, driven by the caller:
// next() hands out one entry at a time, and the walk enters a folder only
// when the caller calls descend() for it, after whatever checks it makes
// (device, exclusions, its own identity rules). Links are never entered,
// since descend() opens with O_NOFOLLOW. Not entering is how a caller skips
// a subtree; destroying the walk stops it.
class HeldWalk {
public:
    enum class Step {
        entry,
        // A folder could not be read further (unreadableFolder(), error());
        // the walk has left it and goes on in its parent.
        unreadable,
        end,
    };

    struct Options {
        // Added to kListFolderFlags for every folder entered (O_NONBLOCK).
        int extraOpenFlags = 0;
        // Checked before every read of the listing: Cancelled is thrown once
        // a stop was requested.
        std::stop_token stop;
    };

    // Walks below `root`, a folder opened by openFolderToList (or with at
    // least O_RDONLY|O_DIRECTORY), taken over; `rootPath` is the text its
    // entries' paths start with.
    HeldWalk(UniqueFd root, std::string rootPath, Options options);
    HeldWalk(UniqueFd root, std::string rootPath)
        : HeldWalk(std::move(root), std::move(rootPath), Options{}) {}
    ~HeldWalk();
    HeldWalk(const HeldWalk&) = delete;
    HeldWalk& operator=(const HeldWalk&) = delete;

    Step next();
    // Valid after next() gave Step::entry, until the next call of next().
    const WalkEntry& entry() const { return entry_; }
    // Reads the entry's own record (links not followed) relative to its
    // folder; 0 or the errno.
    int statEntry(struct stat& out) const;
    // Opens the entry last handed out as a folder, expected to be the file
    // `examined`; when opened, the next entries are its contents. error()
    // then holds the errno of a failure.
    FolderOpening descend(const struct stat& examined);

    // The folder of the last Step::unreadable.
    const std::string& unreadableFolder() const { return unreadable_; }
    int error() const { return error_; }
    // The folders open now, the root first.
    std::size_t openFolders() const { return frames_.size(); }

private:
    struct Frame;

    Options options_;
    std::vector<std::unique_ptr<Frame>> frames_;
    WalkEntry entry_;
    std::string unreadable_;
    int error_ = 0;
};

} // namespace dornave::platform
