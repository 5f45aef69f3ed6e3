#pragma once

// Who is on the other end of the helper's socket, and whether the helper will serve them.

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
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

// How the helper holds the process behind a connection, so that a pid number
// that another process may hold by then is never all it goes by.
enum class PeerPidfds {
    // The kernel hands them over: SO_PEERPIDFD names the connector, and
    // SCM_PIDFD the writer of each read (Linux 6.5).
    kernel,
    // The peer sends a pidfd of itself (SCM_RIGHTS) with each request, which
    // counts only while it names a live process whose pid is both the
    // connector's and the kernel-stamped writer's (Linux 5.3).
    sent,
};

// `kernel` where this kernel answers SO_PEERPIDFD, `sent` otherwise.
PeerPidfds kernelPeerPidfds();

// A pidfd of the very process that connected the socket (SO_PEERPIDFD), when
// it is `pid`; -1 otherwise, and on kernels without SO_PEERPIDFD: a pidfd
// opened from the pid number could belong to whoever holds that number now.
// The caller closes it.
int socketPeerProcess(int fd, pid_t pid);

// Has the kernel stamp every chunk read from `fd` with the process that wrote
// it (SO_PASSCRED, and SO_PASSPIDFD where the kernel hands over pidfds).
// False when credentials cannot be passed at all.
bool passWriterCredentials(int fd, PeerPidfds pidfds = PeerPidfds::kernel);

// One read of a socket set up with passWriterCredentials.
struct WriterRead {
    enum class Outcome { data, closed, interrupted, foreignWriter };
    Outcome outcome = Outcome::closed;
    std::size_t bytes = 0;
    // Why a read is foreign, for the helper's log.
    std::string_view refusal;
};

// Reads what is waiting on `fd` into `buffer`. The kernel never joins two
// writers' bytes in one read once credentials are passed, so each read has one
// writer; it is `foreignWriter` unless that writer is the connector: the pid
// the kernel stamped is `connector`, whose process `connectorPidfd` still
// holds that pid, and the writer's own pidfd (where the kernel sends one) is
// that same process. A read may carry one descriptor: a pidfd of a live
// process with the connector's pid, the process `connectorPidfd` holds (which
// takes it when it holds none yet). With `sent` pidfds every read must carry
// one. Any other descriptor, or a second, makes the read foreign; none is
// kept.
WriterRead readFromConnector(int fd, char* buffer, std::size_t size, pid_t connector,
                             platform::UniqueFd& connectorPidfd,
                             PeerPidfds pidfds = PeerPidfds::kernel);

// Why a peer was turned away.
enum class PeerRefusal {
    foreignNamespace,    // it lives in another user or pid namespace than the helper
    rootPeer,            // the peer runs as root
    gone,                // its /proc entry cannot be read
    foreignExecutable,   // it does not run the expected executable
    untrustedExecutable, // the expected executable could be replaced by another user
    traced,              // a debugger or tracer is attached
    changed,             // its process changed while it was checked
    loaderEnvironment,   // it was started with a dynamic-loader variable
    untrustedCode,       // it maps executable code another user could have written
    noPidfd,             // no pidfd of the connecting process can be had
    dumpable,            // its own user may attach to it or write its memory
    anonymousCode,       // it runs code from memory that no file holds
    modifiedCode,        // a page of its program or libraries was written in memory
};

std::string_view toString(PeerRefusal refusal);

// The helper's rule for the one program it serves: a peer is accepted only when
// it lives in the helper's own user and pid namespaces (checked first: inside
// a namespace of its own, a user holds capabilities over its processes and may
// stamp credentials with a pid of its choosing), does not run as root, /proc/<pid>/exe is the
// expected executable (the installed application beside the helper) which lies in a trusted folder
// and is owned by `trustedOwner` and not writable by group or others, no tracer is attached, its
// initial environment sets no dynamic-loader variable (any name beginning with "LD_"), every
// executable file it maps is a regular file owned by `trustedOwner`, not writable by group or
// others and not deleted (so no preloaded library, memfd or replaced file runs in it), and the
// process's start time is the same before and after these checks (so the pid was not reused
// halfway). Everything is read through one descriptor of the process's /proc folder and, when
// given, checked against the peer's pidfd afterwards. The /proc root and the owner are parameters
// so that tests build their own fixtures.
class PeerPolicy {
public:
    PeerPolicy(std::filesystem::path expectedExecutable, std::filesystem::path procRoot = "/proc",
               uid_t trustedOwner = 0);

    // Nothing when the peer is accepted. `pidfd`, when not -1, is the peer's
    // own process (socketPeerProcess); it must still be alive after the reads.
    std::optional<PeerRefusal> check(const PeerCredentials& peer, int pidfd = -1) const;

    const std::filesystem::path& expectedExecutable() const { return expected_; }

private:
    std::optional<PeerRefusal> checkExecutable(int processDir) const;
    std::optional<PeerRefusal> checkMappedCode(int processDir) const;
    std::optional<PeerRefusal> checkPristineCode(int processDir) const;

    std::filesystem::path expected_;
    std::filesystem::path procRoot_;
    uid_t trustedOwner_;
};

// Field 22 of /proc/<pid>/stat (clock ticks since boot); nothing when unreadable.
std::optional<unsigned long long> processStartTime(const std::filesystem::path& processDir);
std::optional<unsigned long long> processStartTime(int processDir);
// The TracerPid line of /proc/<pid>/status; nothing when unreadable.
std::optional<long long> processTracer(const std::filesystem::path& processDir);
std::optional<long long> processTracer(int processDir);
// Whether /proc/<pid>/environ sets a variable that moves where code is loaded
// from: the dynamic loader's (any name beginning with "LD_") or Qt's plugin
// and import paths; nothing when unreadable.
std::optional<bool> processSetsLoaderVariable(int processDir);

} // namespace dornave
