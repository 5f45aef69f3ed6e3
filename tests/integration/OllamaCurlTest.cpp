// The Ollama request's argument vector run by the real curl against a small
// server of the test's own on a free loopback port.

#include "ai/AICommands.h"
#include "ai/Ollama.h"
#include "base/DornaveError.h"
#include "data/StoredForm.h"
#include "support/LoopbackHttp.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// Answers one request with a fixed status and body and keeps what it read.
class OneShotServer : public testing::ScriptedHttpServer {
public:
    OneShotServer(int status, std::string body)
        : ScriptedHttpServer(
              [status, body = std::move(body)](const std::string&) {
                  return std::pair{status, body};
              },
              1) {}
    std::string address(const std::string& endpoint) const {
        return "http://127.0.0.1:" + std::to_string(port()) + "/api/" + endpoint;
    }
    // What the client sent, once the server is done with it.
    std::string request() {
        const std::vector<std::string>& all = requests();
        return all.empty() ? std::string() : all.front();
    }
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
