#include "kit/RegularFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace dornave::ui {

int openRegularFile(const std::filesystem::path& file, struct stat& info) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
