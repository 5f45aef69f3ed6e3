#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace dornave {

// Who is on the other end of a connected socket, as the kernel reports it.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    bool operator==(const PeerCredentials&) const = default;
};

// SO_PEERCRED of a connected Unix-domain socket; nothing when it cannot be read.
std::optional<PeerCredentials> socketPeer(int fd);

// Why a peer was turned away.
enum class PeerRefusal {
    rootPeer,            // the peer runs as root
    gone,                // its /proc entry cannot be read
    foreignExecutable,   // it does not run the expected executable
    untrustedExecutable, // the expected executable could be replaced by another user
    traced,              // a debugger or tracer is attached
    changed,             // its process changed while it was checked
};

std::string_view toString(PeerRefusal refusal);

// The helper's rule for the one program it serves: a peer is accepted only when
// it does not run as root, /proc/<pid>/exe is the expected executable (the
// installed application beside the helper) which lies in a trusted folder and is
// owned by `trustedOwner` and not writable by group or others, no tracer is
// attached, and the process's start time is the same before and after these
// checks (so the pid was not reused halfway). The /proc root and the owner are
// parameters so that tests build their own fixtures.
class PeerPolicy {
public:
    PeerPolicy(std::filesystem::path expectedExecutable, std::filesystem::path procRoot = "/proc",
               uid_t trustedOwner = 0);

    // Nothing when the peer is accepted.
    std::optional<PeerRefusal> check(const PeerCredentials& peer) const;

    const std::filesystem::path& expectedExecutable() const { return expected_; }

private:
    std::optional<PeerRefusal> checkExecutable(const std::filesystem::path& processDir) const;

    std::filesystem::path expected_;
    std::filesystem::path procRoot_;
    uid_t trustedOwner_;
};

// Field 22 of /proc/<pid>/stat (clock ticks since boot); nothing when unreadable.
std::optional<unsigned long long> processStartTime(const std::filesystem::path& processDir);
// The TracerPid line of /proc/<pid>/status; nothing when unreadable.
std::optional<long long> processTracer(const std::filesystem::path& processDir);

} // namespace dornave
