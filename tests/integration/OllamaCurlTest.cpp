// The Ollama request's argument vector run by the real curl against a small
// server of the test's own on a free loopback port.

#include "ai/AICommands.h"
#include "ai/Ollama.h"
#include "data/StoredForm.h"
#include "model/DornaveError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// Answers one request with a fixed status and body and keeps what it read.
class OneShotServer {
public:
    OneShotServer(int status, std::string body)
        : status_(status)
        , body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            throw std::runtime_error("could not listen on 127.0.0.1");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        finish();
        ::close(listener_);
    }
    std::string address(const std::string& endpoint) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/api/" + endpoint;
    }
    // What the client sent, once the server is done with it.
    const std::string& request() {
        finish();
        return request_;
    }

private:
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void serve() {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, 30'000) <= 0) {
            return;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        char buffer[4096];
        while (!complete()) {
            pollfd in{connection, POLLIN, 0};
            if (::poll(&in, 1, 10'000) <= 0) {
                break;
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                                  " Scripted\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                                  body_;
        [[maybe_unused]] const ssize_t sent =
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
    // The head and as much body as it announces.
    bool complete() const {
        const std::size_t end = request_.find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        const std::size_t at = request_.find("Content-Length: ");
        if (at == std::string::npos || at > end) {
            return true;
        }
        const std::size_t length = std::stoul(request_.substr(at + 16));
        return request_.size() >= end + 4 + length;
    }

    int status_;
    std::string body_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::string request_;
    std::thread thread_;
};

// The request as localOllama builds it, sent to `server` instead of 11434.
AICommand toServer(const OneShotServer& server, const std::string& endpoint,
                   const std::string& method, const std::optional<std::string>& model,
                   const fs::path& home) {
    AICommand command = AICommands::ollamaRequest(endpoint, method, model, home);
    command.arguments.back() = server.address(endpoint);
    return command;
}

class OllamaCurl : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(AICommands::kCurl, X_OK) != 0) {
            GTEST_SKIP() << AICommands::kCurl << " is not installed";
        }
    }
    testing::TempHome t;
};

TEST_F(OllamaCurl, DeleteCarriesTheModelAsJsonAndIgnoresTheUsersCurlrc) {
    // Without --disable first, this file would send the body elsewhere.
    t.write("home/.curlrc", "output = \"" + (t.home() / "leaked").string() + "\"\n");
    t.setEnv("CURL_HOME", t.home().string());
    OneShotServer server(200, "{}");
    const std::string answer = AICommands::live()(
        toServer(server, "delete", "DELETE", std::string("team/llama3:8b"), t.home()), {});
    EXPECT_EQ(answer, "{}");
    EXPECT_FALSE(fs::exists(t.home() / "leaked"));
    const std::string& request = server.request();
    EXPECT_TRUE(request.starts_with("DELETE /api/delete HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(stored::parse(body), (Json{{"model", "team/llama3:8b"}}));
}

TEST_F(OllamaCurl, HttpErrorIsCurlsReasonAsTheProcessError) {
    OneShotServer server(404, R"({"error":"model not found"})");
    try {
        AICommands::live()(toServer(server, "tags", "GET", std::nullopt, t.home()), {});
        ADD_FAILURE() << "succeeded";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::process);
        EXPECT_NE(e.message().find("404"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(server.request().starts_with("GET /api/tags HTTP/1.1\r\n"));
}

} // namespace
} // namespace dornave
