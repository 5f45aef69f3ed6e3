#pragma once

#include "CachePurge.h"
#include "MemoryHelperProtocol.h"
#include "PeerPolicy.h"

#include <atomic>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace dornave {

// The helper's one exported object, shared by every connection: it runs at
// most one purge at a time and replies to each caller exactly once.
class MemoryService {
public:
    using Reply = std::function<void(const MemoryHelperProtocol::ClearReply&)>;

    explicit MemoryService(CachePurge purge);
    // Waits for a purge under way, so that no reply outlives the service.
    ~MemoryService();
    MemoryService(const MemoryService&) = delete;
    MemoryService& operator=(const MemoryService&) = delete;

    static std::int64_t ping() { return MemoryHelperProtocol::pingAnswer; }
    // Starts one purge and returns at once; `reply` is called from the purge's
    // thread when it ends, or at once when a purge is already running.
    void clearCachedMemory(Reply reply);

    bool running() const;

private:
    void runPurge(const Reply& reply);

    CachePurge purge_;
    mutable std::mutex lock_;
    bool running_ = false;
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
inline constexpr const char* selfCheckReady =
    "Memory helper signature and peer policy ready; no privileged operation performed.";
} // namespace HelperText

using PeerReader = std::function<std::optional<PeerCredentials>(int fd)>;

// Serves one accepted connection until the peer closes it, a line is too long,
// the peer fails the policy, or `stop` is requested. The peer is checked when
// the connection starts and again before every request; a refused peer gets no
// answer and its connection is closed with nothing run. `fd` is owned by the
// call and closed when it returns.
void serveConnection(int fd, MemoryService& service, const PeerPolicy& policy,
                     const PeerReader& peer = socketPeer, std::stop_token stop = {});

// Accepts connections on a listening socket, each served on a thread of its own,
// until `stop` is requested (then open connections are closed and joined).
void serveListener(int listenFd, MemoryService& service, const PeerPolicy& policy,
                   std::stop_token stop = {}, const PeerReader& peer = socketPeer);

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
};
HelperEnvironment systemHelperEnvironment();

inline constexpr int helperExitSelfCheckFailed = 78;
inline constexpr int helperExitRefused = 77;

// The helper's program: "--self-check" anywhere among the arguments checks that
// the team and the application's requirement form (0, or 78) without anything
// privileged; otherwise it needs root, a team, a requirement and the socket
// from systemd (else 77) and then serves until `stop` (for ever in the daemon).
int runMemoryHelper(const std::vector<std::string>& arguments, std::ostream& out,
                    const HelperEnvironment& environment, std::stop_token stop = {});

} // namespace dornave
