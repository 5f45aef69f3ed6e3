// The engine installer end to end, against a small HTTP server that the test
// runs on 127.0.0.1. Plain HTTP is allowed for the loopback address only,
// through the installer's test parameter.
#include "base/Cancellation.h"
#include "platform/HttpDownload.h"
#include "platform/Sha256.h"
#include "storage/MoleEngineInstaller.h"
#include "support/LoopbackHttp.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
namespace Installer = MoleEngineInstaller;
using namespace std::chrono_literals;

// One scripted answer. A streamed body is sent without a length, in 64 KiB
// pieces, until `streamBytes` are out or the client goes away.
struct Response {
    int status = 200;
    std::string body;
    // Left empty, no Location header is sent.
    std::string location;
    // Zero selects a fixed body with a Content-Length; any other value leaves the length out and
    // streams filler after the head.
    std::uint64_t streamBytes = 0;
    std::chrono::milliseconds pauseBetweenPieces{0};
};

Response reply(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}
Response redirect(int status, std::string location) {
    Response r;
    r.status = status;
    r.location = std::move(location);
    return r;
}
Response stream(std::uint64_t bytes, std::chrono::milliseconds pause) {
    Response r;
    r.streamBytes = bytes;
    r.pauseBetweenPieces = pause;
    return r;
}

class LoopbackServer {
public:
    // The thread starts in the constructor's body, when every member exists. Started from the
    // initialiser list, serve() could read the atomics, the mutex and the request list before they
    // are constructed, since they are declared after thread_.
    explicit LoopbackServer(std::vector<Response> script)
        : script_(std::move(script)) {
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ has to be set before the join: it ends both the wait for connections and a stream
    // still being sent.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    // Returns a copy taken under the lock, because the server thread may still be appending.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts whole pieces handed to the socket, which can be more than the client has read, as the
    // kernel buffers some.
    std::uint64_t streamed() const { return streamed_; }
    bool clientLeftEarly() const { return clientLeftEarly_; }

private:
    void serve() {
        // Bounded: one connection per scripted answer, and never past a minute.
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::size_t next = 0;
        while (!stop_ && next < script_.size() && std::chrono::steady_clock::now() < until) {
            pollfd fd{listener_.fd(), POLLIN, 0};
            // The 50 ms timeout lets the loop look at stop_ and the deadline again even when
            // nobody connects.
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            const int connection = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // Connections are served one at a time in script order. Each accepted one uses up an
            // answer, even if the client sends no request.
            answer(connection, script_[next++]);
            ::close(connection);
        }
    }

    void answer(int connection, const Response& response) {
        std::string request;
        char buffer[4096];
        // A request may arrive in several reads, so they are gathered until the blank line that
        // ends the headers, or until 64 KiB.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd fd{connection, POLLIN, 0};
            if (::poll(&fd, 1, 10000) <= 0) {
                return;
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Recorded before the answer goes out, so a test that has seen the installer finish
            // with an answer finds its request in the list.
            std::lock_guard lock(mutex_);
            requests_.push_back(request.substr(0, request.find("\r\n")));
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
        if (!response.location.empty()) {
            head += "Location: " + response.location + "\r\n";
        }
        // Without a length, the client learns the size of a streamed body only by counting what
        // arrives, and the end of the body is the closed connection.
        if (response.streamBytes == 0) {
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        }
        // Closing after each answer makes the client connect anew to follow a redirect, which fits
        // the one answer per connection in serve().
        head += "Connection: close\r\n\r\n";
        if (!sendAll(connection, head + response.body)) {
            return;
        }
        const std::string piece(65536, 'x');
        // For a fixed body streamBytes is 0 and the loop never runs. Otherwise the total grows in
        // 65536-byte steps, so it may pass a target that isn't a multiple of that.
        while (streamed_ < response.streamBytes && !stop_) {
            if (!sendAll(connection, piece)) {
                clientLeftEarly_ = true;
                return;
            }
            streamed_ += piece.size();
            if (response.pauseBetweenPieces.count() > 0) {
                std::this_thread::sleep_for(response.pauseBetweenPieces);
            }
        }
    }

    // send() may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
    // closed connection into an error return; otherwise SIGPIPE could end the whole test program.
    static bool sendAll(int connection, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::vector<Response> script_;
    testing::LoopbackListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> streamed_{0};
    std::atomic<bool> clientLeftEarly_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

const std::string kEngine = "#!/bin/sh\necho '{}'\n";

// Turns the result into text so that success and the expected exceptions compare in one EXPECT_EQ.
// Any other exception type passes through and fails the test.
std::string outcomeOf(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const InstallError& e) {
        return std::string("InstallError: ") + e.what();
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const platform::TransferError&) {
        return "transfer error";
    }
}

const std::string kDownloadFailure = "InstallError: Mole couldn\u2019t be downloaded. Check your "
                                     "internet connection and try again.";
const std::string kChecksumFailure =
    "InstallError: The Mole download couldn\u2019t be verified. Please try again.";

// is_empty throws if the folder doesn't exist, so a missing folder fails the test too.
bool emptyFolder(const fs::path& folder) {
    return fs::is_empty(folder);
}

TEST(MoleEngineInstall, AnswersAsTheFinalStatusSays) {
    testing::TempHome t;
    const std::string digest = platform::Sha256::hexDigest(kEngine);
    struct Case {
        const char* name;
        std::vector<Response> script;
        std::string digest;
        std::string outcome;
    } cases[] = {
        {"200", {reply(200, kEngine)}, digest, "ok"},
        {"404", {reply(404, "not here")}, digest, kDownloadFailure},
        {"redirect to 200", {redirect(302, "/real"), reply(200, kEngine)}, digest, "ok"},
        {"redirect to 404", {redirect(301, "/gone"), reply(404, "")}, digest, kDownloadFailure},
        {"wrong body", {reply(200, "something else")}, digest, kChecksumFailure},
        {"empty body", {reply(200, "")}, digest, kChecksumFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        // Nothing here creates the parent folders, so the "ok" cases also show that the installer
        // makes them.
        const fs::path destination = t.path() / c.name / "Engines/Mole/V1.71.0/analyze";
        const Installer::Source source{server.url("/V1.71.0/analyze"), c.digest, true};
        EXPECT_EQ(
            outcomeOf([&] { EXPECT_EQ(Installer::install(source, destination, {}), destination); }),
            c.outcome);
        if (c.outcome == "ok") {
            EXPECT_EQ(testing::readFile(destination), kEngine);
            EXPECT_EQ(testing::permissions(destination), 0700U);
        } else {
            EXPECT_FALSE(fs::exists(destination));
        }
        EXPECT_TRUE(emptyFolder(t.path() / "tmp")) << "the download was left behind";
        // With a redirect the list holds two requests; the first is still the original address.
        EXPECT_EQ(server.requests().front(), "GET /V1.71.0/analyze HTTP/1.1");
    }
}

TEST(MoleEngineInstall, CutsOffABodyPastSixtyFourMebibytesWhileItArrives) {
    testing::TempHome t;
    // Far more than the limit: had the client read it all, the server would
    // have finished sending instead of seeing the client leave.
    const std::uint64_t planned = 1024ULL * 1024 * 1024;
    LoopbackServer server({stream(planned, 0ms)});
    const fs::path destination = t.path() / "Engines/analyze";
    const Installer::Source source{server.url("/big"), std::string(64, '0'), true};
    // An oversized body gives the same message as a wrong digest, so the outcome alone doesn't
    // prove the cut-off. The server's counters below do.
    EXPECT_EQ(outcomeOf([&] { Installer::install(source, destination, {}); }), kChecksumFailure);
    // The installer can return before the server's next send fails, so this waits up to 10 s for
    // it.
    for (int i = 0; i < 1000 && !server.clientLeftEarly(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(server.clientLeftEarly());
    // The slack is 64 pieces, 4 MiB: a piece whose sending fails midway isn't counted, though the
    // client may have read part of it.
    EXPECT_GE(server.streamed(), Installer::maximumBytes - 65536 * 64);
    EXPECT_LT(server.streamed(), planned);
    EXPECT_FALSE(fs::exists(t.path() / "Engines"));
    EXPECT_TRUE(emptyFolder(t.path() / "tmp"));
}

TEST(MoleEngineInstall, CancellationDuringTheDownloadEndsIt) {
    testing::TempHome t;
    // 1024 pieces with 20 ms between them last over 20 s, leaving ample time to cancel midway.
    LoopbackServer server({stream(64ULL * 1024 * 1024, 20ms)});
    std::stop_source source;
    // Declared after the server and the stop source it refers to, so it is joined before either is
    // destroyed.
    std::jthread canceller([&] {
        // Waits for the first full piece, so the stop comes once the body is under way. The 60 s
        // bound keeps the join from hanging if no piece is ever sent.
        for (int i = 0; i < 6000 && server.streamed() < 65536; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        source.request_stop();
    });
    const Installer::Source from{server.url("/slow"), std::string(64, '0'), true};
    EXPECT_EQ(outcomeOf([&] {
                  Installer::install(from, t.path() / "Engines/analyze", source.get_token());
              }),
              "cancelled");
    EXPECT_FALSE(fs::exists(t.path() / "Engines"));
    EXPECT_TRUE(emptyFolder(t.path() / "tmp"));
}

TEST(MoleEngineInstall, SpeaksOnlyHttpsOutsideTheTestAllowance) {
    testing::TempHome t;
    const std::string digest = platform::Sha256::hexDigest(kEngine);
    {
        // Without the allowance plain HTTP is refused before any request.
        LoopbackServer server({reply(200, kEngine)});
        const Installer::Source plain{server.url("/analyze"), digest, false};
        EXPECT_EQ(outcomeOf([&] { Installer::install(plain, t.path() / "a/analyze", {}); }),
                  "transfer error");
        EXPECT_TRUE(server.requests().empty());
    }
    {
        // A redirect may not leave for another protocol.
        LoopbackServer server({redirect(302, "ftp://127.0.0.1/analyze")});
        // The allowance is on, so the first request goes through and the refusal can only concern
        // the redirect's target.
        const Installer::Source redirected{server.url("/analyze"), digest, true};
        EXPECT_EQ(outcomeOf([&] { Installer::install(redirected, t.path() / "b/analyze", {}); }),
                  "transfer error");
    }
    EXPECT_FALSE(fs::exists(t.path() / "a"));
    EXPECT_FALSE(fs::exists(t.path() / "b"));
    EXPECT_TRUE(emptyFolder(t.path() / "tmp"));
}

} // namespace
} // namespace dornave
