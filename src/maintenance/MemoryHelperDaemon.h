#pragma once

// The memory helper's service, which clears the cache at most once at a time and at a limited
// rate for the whole machine.

#include "CachePurge.h"
#include "MemoryHelperProtocol.h"
#include "PeerPolicy.h"
#include "platform/CommandLine.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dornave {

// The helper's one exported object, shared by every connection: it runs at
// most one purge at a time and at most one per `coolDown` for the whole
// machine, whoever asks, and replies to each caller exactly once.
class MemoryService {
public:
    using Reply = std::function<void(const MemoryHelperProtocol::ClearReply&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit MemoryService(CachePurge purge, Clock now = &std::chrono::steady_clock::now,
                           std::chrono::seconds coolDown = purgeCoolDown);
    // Waits for a purge under way, so that no reply outlives the service.
    ~MemoryService();
    MemoryService(const MemoryService&) = delete;
    MemoryService& operator=(const MemoryService&) = delete;

    static std::int64_t ping() { return MemoryHelperProtocol::pingAnswer; }
    // Starts one purge and returns at once; `reply` is called from the purge's
    // thread when it ends, or at once when a purge is already running or the
    // last one started less than `coolDown` ago.
    void clearCachedMemory(Reply reply);

    bool running() const;

private:
    void runPurge(const Reply& reply, std::optional<std::chrono::steady_clock::time_point> before);

    CachePurge purge_;
    Clock now_;
    std::chrono::seconds coolDown_;
    mutable std::mutex lock_;
    bool running_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastStart_;
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Task> tasks_;
};

// The helper's sentences for a purge that did not work.
namespace HelperText {
inline constexpr const char* alreadyRunning = "A memory cleanup is already running.";
inline constexpr const char* purgeFailedPrefix = "The system couldn\u2019t clear cached memory: ";
inline constexpr const char* couldNotFinish =
    "Memory cleanup couldn\u2019t finish. Please try again when the computer is less busy.";
inline constexpr const char* unreadableRequest = "The request couldn\u2019t be read.";
inline constexpr const char* stillRunning =
    "The last memory cleanup is still running. Please try again when the computer is less busy.";
inline constexpr const char* busy =
    "The memory helper is busy with other requests. Please try again in a moment.";
// "Cached memory was cleared less than a minute ago. Try again in 42 seconds."
std::string coolingDown(std::chrono::seconds left);
inline constexpr const char* selfCheckReady =
    "Memory helper signature and peer policy ready; no privileged operation performed.";
// Why the helper does not start, one sentence each on standard error.
inline constexpr const char* notRoot =
    "DornaveMemoryHelper runs only as root, started by systemd through its socket.";
inline constexpr const char* noTeam =
    "DornaveMemoryHelper found no trusted signing-team file beside it; install Dornave "
    "system-wide with a team identifier.";
inline constexpr const char* invalidTeam =
    "DornaveMemoryHelper found a signing-team file beside it that holds no team identifier "
    "(ten ASCII digits or capital letters); reinstall Dornave with a valid one.";
inline constexpr const char* noSocket =
    "DornaveMemoryHelper got no listening socket from systemd; start it through "
    "org.dornave.memory-helper.socket.";
} // namespace HelperText

using PeerReader = std::function<std::optional<PeerCredentials>(int fd)>;

// Where the helper says why it turned a peer away: one line each, naming the
// peer's pid and uid (when the kernel gave them) and the reason.
using HelperLog = std::function<void(const std::string& line)>;

// "Refused pid 4242 (uid 1000): foreign namespace"; "Refused a connection: …"
// when the socket names no peer.
std::string refusalLine(const std::optional<PeerCredentials>& peer, std::string_view reason);

// How long a connection may sit without a request (or a reply it waits for),
// and how many connections are served at once, in all and for one user.
struct ConnectionLimits {
    std::chrono::milliseconds idle{10'000};
    std::size_t total = 32;
    std::size_t perUser = 4;
};

// Serves one accepted connection until the peer closes it, a line is too long,
// the peer fails the policy, it stays idle past `idle`, or `stop` is
// requested. The peer is checked when the connection starts and again before
// every request (with `sent` pidfds, against the pidfd the request carries);
// a refused peer gets no answer, its connection is closed with nothing run,
// and `log` is told why. `fd` is owned by the call and closed
// when it returns.
void serveConnection(int fd, MemoryService& service, const PeerPolicy& policy,
                     const PeerReader& peer = socketPeer, std::stop_token stop = {},
                     std::chrono::milliseconds idle = ConnectionLimits{}.idle,
                     PeerPidfds pidfds = kernelPeerPidfds(), const HelperLog& log = {});

// Accepts connections on a listening socket, each served on a thread of its own,
// until `stop` is requested (then open connections are closed and joined). A
// connection over the limits is answered with a failed clean-up saying the
// helper is busy, then closed.
void serveListener(int listenFd, MemoryService& service, const PeerPolicy& policy,
                   std::stop_token stop = {}, const PeerReader& peer = socketPeer,
                   ConnectionLimits limits = {}, PeerPidfds pidfds = kernelPeerPidfds(),
                   const HelperLog& log = {});

// The listening socket systemd passed (LISTEN_PID, LISTEN_FDS=1, descriptor 3),
// when it is a listening Unix-domain stream socket; nothing otherwise.
std::optional<int> systemdSocket();

// What the helper's entry point needs from the system, replaceable in tests.
struct HelperEnvironment {
    std::function<uid_t()> effectiveUser;
    std::function<std::optional<std::string>()> team;
    std::function<std::optional<int>()> listenSocket;
    std::function<PeerPolicy()> policy;
    CachePurge purge;
    std::function<PeerPidfds()> pidfds = kernelPeerPidfds;
};
HelperEnvironment systemHelperEnvironment();

inline constexpr int helperExitSelfCheckFailed = 78;
inline constexpr int helperExitRefused = 77;

inline constexpr platform::CommandOption helperOptions[] = {
    {"--self-check", "", "check that the signing team and the peer policy form, and exit"},
};
inline constexpr platform::CommandLineSyntax helperCommandLine{
    "DornaveMemoryHelper", "[--self-check]",
    "Dornave's privileged memory helper: systemd starts it as root on the application's "
    "request to clear cached memory.",
    helperOptions};

// The helper's program: --help and --version answer on `out`, an unknown
// option is refused on `err` (2); "--self-check" checks that the team and the
// application's requirement form (0, or 78) without anything privileged;
// otherwise it needs root, a team, a requirement and the socket from systemd
// (else 77, with the reason on `err`) and then serves until `stop` (for ever
// in the daemon), saying on `err` why each refused peer was turned away.
int runMemoryHelper(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                    const HelperEnvironment& environment, std::stop_token stop = {});

} // namespace dornave
