#pragma once

// The app's connection to the memory helper, with its answers delivered to callbacks.

#include "MemoryHelperProtocol.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace dornave {

// One connection from the application to the memory helper. The handlers are
// called from the connection's own thread; each may be called at most once and
// the connection reports at most one of them per call.
class HelperConnection {
public:
    struct Handlers {
        // The connection ended without a reply (the helper refused the peer,
        // or ended while it held the request: over a socket the two look alike).
        std::function<void()> invalidated;
        // The helper's process was lost mid-call where the transport can tell.
        std::function<void()> interrupted;
        // The helper could not be reached; the text is the system's sentence.
        std::function<void(const std::string&)> connectError;
        // The other end does not speak the helper's protocol.
        std::function<void()> unavailable;
    };
    using ClearReplyHandler = std::function<void(const MemoryHelperProtocol::ClearReply&)>;

    virtual ~HelperConnection() = default;
    virtual void setHandlers(Handlers handlers) = 0;
    // Sends the clean-up request; `reply` gets the helper's answer.
    virtual void clearCachedMemory(ClearReplyHandler reply) = 0;
    // Ends the connection; safe to call more than once and from any thread,
    // including a handler's.
    virtual void invalidate() = 0;
};

using HelperConnector = std::function<std::shared_ptr<HelperConnection>()>;

// The connection over the helper's Unix-domain socket. Nothing is sent unless
// the socket file and the process that answers on it both belong to `owner`
// (root, for the installed helper); otherwise the request ends as unavailable.
class SocketHelperConnection : public HelperConnection {
public:
    explicit SocketHelperConnection(std::filesystem::path socketPath, uid_t owner = 0);
    ~SocketHelperConnection() override;

    void setHandlers(Handlers handlers) override;
    void clearCachedMemory(ClearReplyHandler reply) override;
    void invalidate() override;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread reader_;
};

// A connector for the installed helper's socket (or another path and owner in
// tests).
HelperConnector socketConnector(std::filesystem::path socketPath, uid_t owner = 0);

// Asks the helper at `socketPath` for its ping answer; nothing when it cannot
// be reached, is not `owner`'s, or does not answer in the protocol's form.
std::optional<std::int64_t> pingHelper(const std::filesystem::path& socketPath, uid_t owner = 0);

} // namespace dornave
