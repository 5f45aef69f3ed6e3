#include "platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace dornave::platform {

namespace {

// Below the window's threads by enough that a walk with a thread per
// processor and more leaves the window most of a processor, yet not at idle
// priority, where any other program on the machine would starve the walk.
constexpr int kBackgroundNice = 10;

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long long> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<unsigned> quotaProcessors(long long quota, long long period) {
    if (quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    const long long whole = (quota + period - 1) / period;
    return static_cast<unsigned>(std::clamp<long long>(whole, 1, 1 << 16));
}

// The folder of this process's cgroup under the unified hierarchy, or of
// its "cpu" controller under the older one.
std::optional<std::string> cgroupPath(bool unified) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (unified && line.compare(0, first, "0") == 0 && controllers.empty()) {
            return path;
        }
        if (!unified) {
            std::istringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ',')) {
                if (name == "cpu") {
                    return path;
                }
            }
        }
    }
    return std::nullopt;
}

// The tightest quota of the cgroup and of every cgroup above it: a parent's
// limit holds for all of its children.
std::optional<unsigned> cgroupProcessors() {
    std::optional<unsigned> tightest;
    const auto take = [&tightest](std::optional<unsigned> found) {
        if (found && (!tightest || *found < *tightest)) {
            tightest = found;
        }
    };
    if (const auto path = cgroupPath(true)) {
        for (std::string at = *path;; at = at.substr(0, at.rfind('/'))) {
            if (const auto text = readFile("/sys/fs/cgroup" + at + "/cpu.max")) {
                take(cpuMaxProcessors(*text));
            }
            if (at.empty() || at == "/") {
                break;
            }
        }
    }
    if (const auto path = cgroupPath(false)) {
        for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
            const auto quota = readFile(std::string(mount) + *path + "/cpu.cfs_quota_us");
            const auto period = readFile(std::string(mount) + *path + "/cpu.cfs_period_us");
            if (quota && period) {
                const auto q = number(*quota);
                const auto p = number(*period);
                if (q && p) {
                    take(quotaProcessors(*q, *p));
                }
                break;
            }
        }
    }
    return tightest;
}

} // namespace

std::optional<unsigned> cpuMaxProcessors(std::string_view cpuMax) {
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
        cpuMax.remove_suffix(1);
    }
    const auto space = cpuMax.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto quota = number(cpuMax.substr(0, space));
    const auto period = number(cpuMax.substr(space + 1));
    if (!quota || !period) {
        return std::nullopt; // "max" and anything unreadable: no limit
    }
    return quotaProcessors(*quota, *period);
}

unsigned usableProcessors() {
    unsigned count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        count = static_cast<unsigned>(CPU_COUNT(&set));
    }
    if (count == 0) {
        count = std::max(1u, std::thread::hardware_concurrency());
    }
    if (const auto quota = cgroupProcessors()) {
        count = std::min(count, *quota);
    }
    return std::max(1u, count);
}

void lowerThreadPriority() {
    // Under Linux a nice value belongs to the thread whose id is given.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (current == -1 && errno != 0) {
        return;
    }
    ::setpriority(PRIO_PROCESS, self, std::min(19, std::max(current, 0) + kBackgroundNice));
}

} // namespace dornave::platform
