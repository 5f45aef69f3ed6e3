#include "cleanup/DirectoryWalk.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dornave::cleanup {

namespace fs = std::filesystem;

struct DirectoryWalk::Frame {
    DIR* dir = nullptr;
    std::string relative;
    int level = 0;

    ~Frame() {
        if (dir != nullptr) {
            ::closedir(dir);
        }
    }
    int fd() const { return ::dirfd(dir); }
};

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Takes the descriptor over; null (and errno set) when it is not the folder
// that was recorded.
DIR* openListing(platform::UniqueFd fd, const struct stat* expected) {
    if (expected != nullptr) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            return nullptr;
        }
        if (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino) {
            errno = ESTALE;
            return nullptr;
        }
    }
    DIR* dir = ::fdopendir(fd.get());
    if (dir != nullptr) {
        fd.release();
    }
    return dir;
}

} // namespace

DirectoryWalk::DirectoryWalk(const fs::path& root, ErrorHandler onError,
                             const struct stat* expected)
    : root_(root.native())
    , onError_(std::move(onError)) {
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    platform::UniqueFd fd(::open(root_.c_str(), kOpenFlags));
    DIR* dir = fd ? openListing(std::move(fd), expected) : nullptr;
    if (dir == nullptr) {
        openError_ = errno;
        return;
    }
    auto frame = std::make_unique<Frame>();
    frame->dir = dir;
    frames_.push_back(std::move(frame));
}

DirectoryWalk::~DirectoryWalk() = default;

bool DirectoryWalk::reportError(const fs::path& folder, int error) {
    if (onError_ && onError_(folder, error)) {
        return true;
    }
    frames_.clear();
    finished_ = true;
    return false;
}

bool DirectoryWalk::enterPending() {
    descendPending_ = false;
    const Frame& parent = *frames_.back();
    platform::UniqueFd fd(::openat(parent.fd(), last_.name.c_str(), kOpenFlags));
    DIR* dir = fd ? openListing(std::move(fd), &last_.record) : nullptr;
    if (dir == nullptr) {
        return reportError(last_.path, errno);
    }
    auto frame = std::make_unique<Frame>();
    frame->dir = dir;
    frame->relative = last_.relative;
    frame->level = last_.level;
    frames_.push_back(std::move(frame));
    return true;
}

bool DirectoryWalk::next(WalkEntry& entry) {
    if (descendPending_ && !frames_.empty() && !enterPending()) {
        return false;
    }
    while (!frames_.empty()) {
        Frame& frame = *frames_.back();
        errno = 0;
        const dirent* d = ::readdir(frame.dir);
        if (d == nullptr) {
            const int error = errno;
            const fs::path folder =
                frame.relative.empty() ? fs::path(root_) : fs::path(root_ + "/" + frame.relative);
            frames_.pop_back();
            if (error != 0 && !reportError(folder, error)) {
                return false;
            }
            continue;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
            continue;
        }
        last_.name = d->d_name;
        last_.relative = frame.relative.empty() ? last_.name : frame.relative + "/" + last_.name;
        last_.path = fs::path((root_ == "/" ? std::string() : root_) + "/" + last_.relative);
        last_.level = frame.level + 1;
        last_.statError = 0;
        if (::fstatat(frame.fd(), d->d_name, &last_.record, AT_SYMLINK_NOFOLLOW) != 0) {
            last_.statError = errno;
            last_.record = {};
        }
        descendPending_ = last_.statError == 0 && S_ISDIR(last_.record.st_mode);
        entry = last_;
        return true;
    }
    finished_ = true;
    return false;
}

} // namespace dornave::cleanup
