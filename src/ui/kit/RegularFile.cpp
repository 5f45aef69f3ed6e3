#include "kit/RegularFile.h"

#include <QFile>

#include "platform/HeldPath.h"

#include <fcntl.h>
#include <unistd.h>

namespace dornave::ui {

int openRegularFile(const std::filesystem::path& file, struct stat& info) {
    // A path too long for one system call is opened through its held parent
    // folder, its folders opened one by one without following links.
    platform::FileAt place;
    try {
        place = platform::FileAt::of(file);
    } catch (const std::exception&) {
        return -1;
    }
    const int fd =
        ::openat(place.folder, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<QFile> openRegularDevice(const std::filesystem::path& file, struct stat& info) {
    const int fd = openRegularFile(file, info);
    if (fd < 0) {
        return nullptr;
    }
    auto device = std::make_unique<QFile>();
    if (!device->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return device;
}

} // namespace dornave::ui
