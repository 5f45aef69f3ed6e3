#include "MemoryHelperDaemon.h"

#include "MemoryHelperIdentity.h"
#include "base/DornaveError.h"
#include "platform/UniqueFd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string_view>
#include <variant>

namespace dornave {

namespace Protocol = MemoryHelperProtocol;

std::string HelperText::coolingDown(std::chrono::seconds left) {
    const long long seconds = std::max<long long>(1, left.count());
    return "Cached memory was cleared less than a minute ago. Try again in " +
           std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

MemoryService::MemoryService(CachePurge purge, Clock now, std::chrono::seconds coolDown)
    : purge_(std::move(purge))
    , now_(std::move(now))
    , coolDown_(coolDown) {}

MemoryService::~MemoryService() {
    std::list<Task> tasks;
    {
        std::scoped_lock guard(lock_);
        tasks.swap(tasks_);
    }
    // jthread joins on destruction.
}

bool MemoryService::running() const {
    std::scoped_lock guard(lock_);
    return running_;
}

void MemoryService::clearCachedMemory(Reply reply) {
    std::unique_lock guard(lock_);
    if (running_) {
        guard.unlock();
        // The run under way is left alone; it answers its own caller.
        reply({.success = false, .message = HelperText::alreadyRunning});
        return;
    }
    const auto now = now_();
    if (lastStart_ && now - *lastStart_ < coolDown_) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(coolDown_ - (now - *lastStart_));
        guard.unlock();
        // Whoever asks: a peer that fooled the checks still cannot keep the
        // machine's caches empty.
        reply({.success = false, .message = HelperText::coolingDown(left)});
        return;
    }
    running_ = true;
    const auto before = lastStart_;
    lastStart_ = now;
    // Finished tasks are joined here, so the list stays short.
    tasks_.remove_if([](const Task& task) { return task.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::jthread([this, reply = std::move(reply), done, before] {
                              runPurge(reply, before);
                              done->store(true);
                          }),
                          done});
}

void MemoryService::runPurge(const Reply& reply,
                             std::optional<std::chrono::steady_clock::time_point> before) {
    Protocol::ClearReply outcome{.success = true};
    bool started = true;
    try {
        purge_();
    } catch (const PurgeStillRunning&) {
        outcome.success = false;
        outcome.message = HelperText::stillRunning;
        started = false;
    } catch (const DornaveError& error) {
        outcome.success = false;
        outcome.message = error.kind() == DornaveError::Kind::process
                              ? HelperText::purgeFailedPrefix + error.message()
                              : std::string(HelperText::couldNotFinish);
    } catch (...) {
        outcome.success = false;
        outcome.message = HelperText::couldNotFinish;
    }
    {
        // Cleared before the reply: a caller that asks again as soon as it has
        // its answer is served. A purge that never started does not count.
        std::scoped_lock guard(lock_);
        running_ = false;
        if (!started) {
            lastStart_ = before;
        }
    }
    reply(outcome);
}

namespace {
// Owns the connection's descriptor: a purge that ends after the connection was
// served still writes to the same socket, never to a descriptor number reused
// by another connection.
class Connection {
public:
    explicit Connection(int fd)
        : fd_(fd) {}

    int fd() const { return fd_.get(); }

    void send(const std::string& line) {
        std::scoped_lock guard(lock_);
        if (closed_) {
            return;
        }
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                closed_ = true;
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Clean-ups asked on this connection whose replies are still to come.
    std::atomic<int> awaited{0};

    // Ends the connection at once; later replies are dropped.
    void close() {
        std::scoped_lock guard(lock_);
        closed_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

private:
    platform::UniqueFd fd_;
    std::mutex lock_;
    bool closed_ = false;
};

// The process that connected the socket, held by its pidfd for the whole
// connection: every request must come from it. Where the kernel cannot hand
// over that pidfd, the first request brings it.
struct Connector {
    PeerCredentials credentials;
    platform::UniqueFd pidfd;
};

struct Refusal {
    std::optional<PeerCredentials> peer;
    std::string_view reason;
};

std::variant<Connector, Refusal> connector(const PeerReader& peer, int fd, PeerPidfds pidfds) {
    const auto credentials = peer(fd);
    if (!credentials) {
        return Refusal{.peer = std::nullopt, .reason = "no peer credentials"};
    }
    Connector who{.credentials = *credentials, .pidfd = {}};
    if (pidfds == PeerPidfds::kernel) {
        who.pidfd.reset(socketPeerProcess(fd, credentials->pid));
        if (!who.pidfd) {
            // Without it a reaped connector's pid could name another process.
            return Refusal{.peer = credentials, .reason = "no pidfd of the connector"};
        }
    }
    return who;
}

std::optional<Refusal> judge(const PeerPolicy& policy, const PeerReader& peer, int fd,
                             const Connector& who) {
    const auto credentials = peer(fd);
    if (!credentials) {
        return Refusal{.peer = who.credentials, .reason = "no peer credentials"};
    }
    if (credentials->pid != who.credentials.pid) {
        return Refusal{.peer = credentials, .reason = "connector changed"};
    }
    if (const auto refusal = policy.check(*credentials, who.pidfd.get())) {
        return Refusal{.peer = credentials, .reason = toString(*refusal)};
    }
    return std::nullopt;
}

enum class LineEnd { line, closed, tooLong, idle, foreignWriter };

// Reads one line into `line`. A connection that sends no whole line within
// `idle`, while no reply is awaited on it, is idle. `why` tells a foreign
// writer's fault.
LineEnd readLine(int fd, Connector& who, PeerPidfds pidfds, std::string& buffer, std::string& line,
                 std::chrono::milliseconds idle, const std::atomic<int>& awaited,
                 std::string_view& why) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + idle;
    for (;;) {
        const auto end = buffer.find('\n');
        if (end != std::string::npos) {
            line.assign(buffer, 0, end);
            buffer.erase(0, end + 1);
            return LineEnd::line;
        }
        if (buffer.size() > Protocol::maxLineBytes) {
            return LineEnd::tooLong;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            if (awaited.load() > 0) {
                deadline = Clock::now() + idle;
                continue;
            }
            return LineEnd::idle;
        }
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            return LineEnd::closed;
        }
        if (ready <= 0) {
            continue;
        }
        // Large enough for any line the helper reads, so that one request
        // sent at once (with its pidfd) is one read.
        char chunk[Protocol::maxLineBytes + 2];
        // Every byte must come from the connector itself: a child that
        // inherited the socket, or a process it was handed to, is not the
        // process the checks looked at.
        const auto read =
            readFromConnector(fd, chunk, sizeof chunk, who.credentials.pid, who.pidfd, pidfds);
        switch (read.outcome) {
        case WriterRead::Outcome::interrupted:
            continue;
        case WriterRead::Outcome::closed:
            return LineEnd::closed;
        case WriterRead::Outcome::foreignWriter:
            why = read.refusal;
            return LineEnd::foreignWriter;
        case WriterRead::Outcome::data:
            break;
        }
        buffer.append(chunk, read.bytes);
    }
}

} // namespace

std::string refusalLine(const std::optional<PeerCredentials>& peer, std::string_view reason) {
    std::string line = "Refused ";
    if (peer) {
        line += "pid " + std::to_string(peer->pid) + " (uid " + std::to_string(peer->uid) + ")";
    } else {
        line += "a connection";
    }
    line += ": ";
    line += reason;
    return line;
}

void serveConnection(int fd, MemoryService& service, const PeerPolicy& policy,
                     const PeerReader& peer, std::stop_token stop, std::chrono::milliseconds idle,
                     PeerPidfds pidfds, const HelperLog& log) {
    const auto connection = std::make_shared<Connection>(fd);
    const std::stop_callback onStop(stop, [&connection] { connection->close(); });
    const auto refuse = [&](const Refusal& refusal) {
        if (log) {
            log(refusalLine(refusal.peer, refusal.reason));
        }
        connection->close();
    };
    auto made = connector(peer, fd, pidfds);
    if (const auto* refusal = std::get_if<Refusal>(&made)) {
        refuse(*refusal);
        return;
    }
    Connector& who = std::get<Connector>(made);
    if (!passWriterCredentials(fd, pidfds)) {
        refuse({.peer = who.credentials, .reason = "no writer credentials"});
        return;
    }
    // Without a pidfd yet (sent pidfds) this looks at whoever holds the pid
    // number now, which can only turn the connection away: a peer that
    // passes is checked again against the pidfd its first request brings.
    if (const auto refusal = judge(policy, peer, fd, who)) {
        refuse(*refusal);
        return;
    }
    std::string buffer;
    std::string line;
    std::string_view why;
    LineEnd end = LineEnd::closed;
    while (!stop.stop_requested() && (end = readLine(fd, who, pidfds, buffer, line, idle,
                                                     connection->awaited, why)) == LineEnd::line) {
        // Checked again for every request: the process behind the socket may
        // have changed since the connection was made.
        if (const auto refusal = judge(policy, peer, fd, who)) {
            refuse(*refusal);
            return;
        }
        const auto method = Protocol::parseRequest(line);
        if (!method) {
            connection->send(Protocol::encodeError(HelperText::unreadableRequest));
            continue;
        }
        if (*method == Protocol::Method::ping) {
            connection->send(Protocol::encodePingReply());
            continue;
        }
        ++connection->awaited;
        service.clearCachedMemory([connection](const Protocol::ClearReply& reply) {
            connection->send(Protocol::encodeClearReply(reply));
            --connection->awaited;
        });
    }
    if (end == LineEnd::tooLong) {
        connection->send(Protocol::encodeError(HelperText::unreadableRequest));
        connection->close();
    } else if (end == LineEnd::foreignWriter) {
        refuse({.peer = who.credentials, .reason = why});
    } else if (end == LineEnd::idle) {
        connection->close();
    }
    // A peer that only closed its sending side still gets a reply under way.
}

void serveListener(int listenFd, MemoryService& service, const PeerPolicy& policy,
                   std::stop_token stop, const PeerReader& peer, ConnectionLimits limits,
                   PeerPidfds pidfds, const HelperLog& log) {
    struct Served {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::optional<uid_t> uid;
    };
    std::list<Served> served;
    // A connection takes the flag from the listener when it is made, so bytes
    // written before it is accepted carry their writer only when the listener
    // had it first: systemd sets it (PassCredentials=yes) before anyone can
    // connect. Set here too for a listener handed over without it; a chunk
    // written before that carries no writer and ends its connection.
    passWriterCredentials(listenFd, pidfds);
    const std::stop_callback onStop(stop, [listenFd] { ::shutdown(listenFd, SHUT_RDWR); });
    while (!stop.stop_requested()) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                continue;
            }
            break;
        }
        served.remove_if([](const Served& s) { return s.done->load(); });
        const auto credentials = peer(fd);
        const std::optional<uid_t> uid =
            credentials ? std::optional<uid_t>(credentials->uid) : std::nullopt;
        const auto sameUser = static_cast<std::size_t>(std::count_if(
            served.begin(), served.end(), [&](const Served& s) { return s.uid == uid; }));
        if (served.size() >= limits.total || sameUser >= limits.perUser) {
            // Told, never dropped: the caller shows it like any failed clean-up.
            // The send cannot block this loop; a peer that reads nothing loses it.
            const std::string refusal =
                Protocol::encodeClearReply({.success = false, .message = HelperText::busy});
            [[maybe_unused]] const ssize_t n =
                ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        served.push_back(Served{std::jthread([fd, &service, &policy, &peer, done, pidfds, &log,
                                              idle = limits.idle](std::stop_token connectionStop) {
                                    serveConnection(fd, service, policy, peer, connectionStop, idle,
                                                    pidfds, log);
                                    done->store(true);
                                }),
                                done, uid});
    }
    // Leaving the list stops and joins every connection's thread.
}

std::optional<int> systemdSocket() {
    const char* pidText = std::getenv("LISTEN_PID");
    const char* fdsText = std::getenv("LISTEN_FDS");
    if (pidText == nullptr || fdsText == nullptr) {
        return std::nullopt;
    }
    const std::string_view pid(pidText);
    long long listenPid = 0;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), listenPid).ptr !=
            pid.data() + pid.size() ||
        listenPid != ::getpid() || std::string_view(fdsText) != "1") {
        return std::nullopt;
    }
    constexpr int fd = 3;
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) {
        return std::nullopt;
    }
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) {
        return std::nullopt;
    }
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value == 0) {
        return std::nullopt;
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return fd;
}

HelperEnvironment systemHelperEnvironment() {
    return HelperEnvironment{
        .effectiveUser = [] { return ::geteuid(); },
        .team = [] { return MemoryHelperIdentity::currentTeam(); },
        .listenSocket = systemdSocket,
        .policy =
            [] {
                const auto folder = MemoryHelperIdentity::runningExecutable().parent_path();
                return PeerPolicy(folder / MemoryHelperIdentity::appExecutable);
            },
        .purge = [] { purgeCachedMemory(); },
    };
}

int runMemoryHelper(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                    const HelperEnvironment& environment, std::stop_token stop) {
    using MemoryHelperIdentity::Peer;
    using MemoryHelperIdentity::requirement;
    const auto command = platform::parseCommandLine(helperCommandLine, arguments);
    switch (command.action) {
    case platform::ParsedCommandLine::Action::help:
        out << platform::usageText(helperCommandLine) << std::flush;
        return 0;
    case platform::ParsedCommandLine::Action::version:
        out << platform::versionText(helperCommandLine) << std::flush;
        return 0;
    case platform::ParsedCommandLine::Action::refuse:
        err << command.error << '\n' << std::flush;
        return platform::kUsageExitStatus;
    case platform::ParsedCommandLine::Action::run:
        break;
    }
    if (command.flags.contains("--self-check")) {
        // Each refusal says why in a sentence, as the daemon's own do.
        const auto team = environment.team();
        if (!team || !requirement(Peer::app, *team)) {
            err << (team ? HelperText::invalidTeam : HelperText::noTeam) << '\n' << std::flush;
            return helperExitSelfCheckFailed;
        }
        out << HelperText::selfCheckReady << '\n' << std::flush;
        return 0;
    }
    const auto refused = [&err](const char* sentence) {
        err << sentence << '\n' << std::flush;
        return helperExitRefused;
    };
    if (environment.effectiveUser() != 0) {
        return refused(HelperText::notRoot);
    }
    const auto team = environment.team();
    if (!team || !requirement(Peer::app, *team)) {
        return refused(HelperText::noTeam);
    }
    const auto socket = environment.listenSocket();
    if (!socket) {
        return refused(HelperText::noSocket);
    }
    MemoryService service(environment.purge);
    const PeerPolicy policy = environment.policy();
    // Under systemd, standard error is the journal: one line per refusal,
    // never a word the peer chose.
    std::mutex logLock;
    const HelperLog log = [&err, &logLock](const std::string& line) {
        std::scoped_lock guard(logLock);
        err << line << '\n' << std::flush;
    };
    serveListener(*socket, service, policy, stop, socketPeer, {}, environment.pidfds(), log);
    return 0;
}

} // namespace dornave
