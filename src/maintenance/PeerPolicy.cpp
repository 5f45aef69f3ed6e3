#include "PeerPolicy.h"

#include "MemoryHelperIdentity.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace dornave {

namespace fs = std::filesystem;

std::optional<PeerCredentials> socketPeer(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    return PeerCredentials{.pid = credentials.pid, .uid = credentials.uid};
}

std::string_view toString(PeerRefusal refusal) {
    switch (refusal) {
    case PeerRefusal::rootPeer:
        return "root peer";
    case PeerRefusal::gone:
        return "process gone";
    case PeerRefusal::foreignExecutable:
        return "foreign executable";
    case PeerRefusal::untrustedExecutable:
        return "untrusted executable";
    case PeerRefusal::traced:
        return "traced";
    case PeerRefusal::changed:
        return "process changed";
    }
    return "refused";
}

namespace {
std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}
} // namespace

std::optional<unsigned long long> processStartTime(const fs::path& processDir) {
    const auto stat = readSmallFile(processDir / "stat");
    if (!stat) {
        return std::nullopt;
    }
    // The command name (field 2) may hold spaces and parentheses: the fields
    // after it start behind the last ')'. Field 22 is the 20th after it.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    return number<unsigned long long>(field);
}

std::optional<long long> processTracer(const fs::path& processDir) {
    const auto status = readSmallFile(processDir / "status");
    if (!status) {
        return std::nullopt;
    }
    std::istringstream lines(*status);
    std::string line;
    constexpr std::string_view key = "TracerPid:";
    while (std::getline(lines, line)) {
        if (line.rfind(key, 0) == 0) {
            std::string_view value(line);
            value.remove_prefix(key.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            return number<long long>(value);
        }
    }
    return std::nullopt;
}

PeerPolicy::PeerPolicy(fs::path expectedExecutable, fs::path procRoot, uid_t trustedOwner)
    : expected_(std::move(expectedExecutable))
    , procRoot_(std::move(procRoot))
    , trustedOwner_(trustedOwner) {}

std::optional<PeerRefusal> PeerPolicy::checkExecutable(const fs::path& processDir) const {
    std::error_code error;
    const fs::path link = fs::read_symlink(processDir / "exe", error);
    if (error) {
        return PeerRefusal::gone;
    }
    // The link text names the file the process runs; a replaced or deleted
    // file reads differently (" (deleted)"), and the inode must match too.
    if (link != expected_) {
        return PeerRefusal::foreignExecutable;
    }
    struct stat running {};
    struct stat installed {};
    if (::stat((processDir / "exe").c_str(), &running) != 0) {
        return PeerRefusal::gone;
    }
    if (::lstat(expected_.c_str(), &installed) != 0 || !S_ISREG(installed.st_mode) ||
        running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) {
        return PeerRefusal::foreignExecutable;
    }
    if (installed.st_uid != trustedOwner_ || (installed.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        !MemoryHelperIdentity::trustedInstallFolder(expected_.parent_path(), trustedOwner_)) {
        return PeerRefusal::untrustedExecutable;
    }
    return std::nullopt;
}

std::optional<PeerRefusal> PeerPolicy::check(const PeerCredentials& peer) const {
    if (peer.uid == 0) {
        return PeerRefusal::rootPeer;
    }
    if (peer.pid <= 0) {
        return PeerRefusal::gone;
    }
    const fs::path processDir = procRoot_ / std::to_string(peer.pid);
    const auto startedBefore = processStartTime(processDir);
    if (!startedBefore) {
        return PeerRefusal::gone;
    }
    if (const auto refusal = checkExecutable(processDir)) {
        return refusal;
    }
    const auto tracer = processTracer(processDir);
    if (!tracer) {
        return PeerRefusal::gone;
    }
    if (*tracer != 0) {
        return PeerRefusal::traced;
    }
    if (processStartTime(processDir) != startedBefore) {
        return PeerRefusal::changed;
    }
    return std::nullopt;
}

} // namespace dornave
