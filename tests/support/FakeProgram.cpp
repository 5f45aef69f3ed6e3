/*
 * Helps tests that run small programs: one function writes a shell script ready to be executed,
 * the other tells from signal 0 and the process's stat file in /proc whether a process has ended.
 */
#include "support/FakeProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

namespace dornave::testing {

namespace fs = std::filesystem;

fs::path writeScript(const fs::path& path, std::string_view body) {
    fs::create_directories(path.parent_path());
    const std::string text = "#!/bin/sh\n" + std::string(body) + "\n";
    // The umask may strip bits from this mode, so fchmod sets 0755 again once the text is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) {
        throw std::runtime_error("could not create " + path.string());
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("could not write " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0755);
    ::close(fd);
    return path;
}

bool processEnded(int pid) {
    if (pid <= 0) {
        return true;
    }
    // Signal 0 delivers nothing and only probes. Any error but ESRCH, such as EPERM, means the
    // process exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    // /proc/<pid>/stat: "pid (name) S ..."; the name may hold spaces.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last parenthesis is searched because the name may contain some itself: in "42 (a) b) Z
    // 1" the state Z stands two characters after it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return true;
    }
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

} // namespace dornave::testing
