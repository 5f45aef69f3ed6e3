/*
 * Lists held folders and walks a tree depth-first with a stack of open listings, one for each
 * folder from the root down to the current one. next() reads from the top of that stack and hands
 * out an entry. A caller that wants the entry's contents passes its stat record to descend(),
 * which opens and checks the folder and pushes it, so that the following next() reads from it. A
 * finished or unreadable folder is popped, and its parent's listing goes on where it stood.
 */
#include "platform/HeldWalk.h"

#include "base/Cancellation.h"

#include <fcntl.h>
#include <unistd.h>

namespace dornave::platform {

std::optional<std::vector<std::string>> namesIn(int folder) {
    // getdents64 refuses an O_PATH descriptor, so a readable one is opened through it.
    const UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(kFolderListingBytes);
    FolderListing listing(fd.get(), {buffer.get(), kFolderListingBytes});
    std::vector<std::string> names;
    while (const struct dirent64* entry = listing.next()) {
        names.emplace_back(entry->d_name);
    }
    return names;
}

OpenedFolder openFolderToList(int parent, const char* name, const struct stat* expected,
                              int extraFlags) {
    OpenedFolder out;
    out.fd = UniqueFd(::openat(parent, name, kListFolderFlags | extraFlags));
    if (!out.fd) {
        out.error = errno;
        return out;
    }
    // Checked on the open descriptor, not on the name: a swap after the open cannot change what
    // `fd` refers to.
    if (expected != nullptr) {
        struct stat st {};
        if (::fstat(out.fd.get(), &st) != 0) {
            out.error = errno;
            out.fd.reset();
            out.result = FolderOpening::notTheSame;
            return out;
        }
        if (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino) {
            out.error = ESTALE;
            out.fd.reset();
            out.result = FolderOpening::notTheSame;
            return out;
        }
    }
    out.result = FolderOpening::opened;
    return out;
}

std::string WalkFolder::childPath(std::string_view name) const {
    // Appended, not concatenated: GCC's Release build warns falsely about
    // overlapping copies in `"/" + name`.
    std::string out;
    out.reserve(path.size() + 1 + name.size());
    out += path;
    if (path != "/") {
        out += '/';
    }
    out += name;
    return out;
}

// A folder being listed: the folder itself (shared with the entries handed
// out of it) and where its listing stands.
struct HeldWalk::Frame {
    // Declared in the order they are built: `listing` reads through the descriptor in `folder` and
    // into `buffer`, so both must exist first.
    std::shared_ptr<WalkFolder> folder;
    std::unique_ptr<char[]> buffer;
    FolderListing listing;

    explicit Frame(std::shared_ptr<WalkFolder> held)
        : folder(std::move(held))
        , buffer(std::make_unique_for_overwrite<char[]>(kFolderListingBytes))
        , listing(folder->fd.get(), {buffer.get(), kFolderListingBytes}) {}
};

HeldWalk::HeldWalk(UniqueFd root, std::string rootPath, Options options)
    : options_(std::move(options)) {
    auto folder = std::make_shared<WalkFolder>();
    folder->fd = std::move(root);
    folder->path = std::move(rootPath);
    frames_.push_back(std::make_unique<Frame>(std::move(folder)));
}

HeldWalk::~HeldWalk() = default;

HeldWalk::Step HeldWalk::next() {
    entry_.folder.reset();
    while (!frames_.empty()) {
        throwIfCancelled(options_.stop);
        Frame& frame = *frames_.back();
        const struct dirent64* read = frame.listing.next();
        if (read == nullptr) {
            // The error and the path are copied out before pop_back destroys the frame that holds
            // them.
            error_ = frame.listing.error();
            if (error_ != 0) {
                unreadable_ = frame.folder->path;
            }
            frames_.pop_back();
            if (error_ != 0) {
                return Step::unreadable;
            }
            continue;
        }
        entry_.folder = frame.folder;
        // A view into the frame's buffer, which is not refilled before the next call. Frames sit
        // behind pointers, so the push in descend() may move the vector's storage but leaves this
        // text in place.
        entry_.name = read->d_name;
        entry_.type = read->d_type;
        entry_.depth = frame.folder->depth + 1;
        return Step::entry;
    }
    return Step::end;
}

int HeldWalk::statEntry(struct stat& out) const {
    if (::fstatat(entry_.parent(), entry_.name.data(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return 0;
}

// On failure nothing is pushed, so next() carries on with the entry's next sibling.
FolderOpening HeldWalk::descend(const struct stat& examined) {
    OpenedFolder opened =
        openFolderToList(entry_.parent(), entry_.name.data(), &examined, options_.extraOpenFlags);
    error_ = opened.error;
    if (opened.result != FolderOpening::opened) {
        return opened.result;
    }
    auto folder = std::make_shared<WalkFolder>();
    folder->fd = std::move(opened.fd);
    folder->path = entry_.folder->childPath(entry_.name);
    folder->depth = entry_.depth;
    frames_.push_back(std::make_unique<Frame>(std::move(folder)));
    return FolderOpening::opened;
}

} // namespace dornave::platform
