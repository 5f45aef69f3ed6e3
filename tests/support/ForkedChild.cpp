/*
 * Forks, runs the body in the child and brings its message back through a pipe. The child leaves
 * with _exit, so it does not run the exit handlers or static destructors it copied from the test
 * process.
 */
#include "support/ForkedChild.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace dornave::testing {

std::string runInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string message;
        try {
            message = body();
        } catch (const std::exception& e) {
            message = std::string("exception: ") + e.what();
        }
        [[maybe_unused]] const ssize_t n = ::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reads to the end before waitpid: a child whose message overfills the pipe could not exit
    // otherwise.
    std::string out;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? out : "the child died";
}

} // namespace dornave::testing
