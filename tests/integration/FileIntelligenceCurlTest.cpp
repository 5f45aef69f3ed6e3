// The explanation request run by the real curl against a small server of the
// test's own on a free loopback port: what reaches the server is exactly the
// model list request and one chat request with the instructions, the prompt,
// the answer schema and the options.

#include "ai/AICommands.h"
#include "ai/FileIntelligence.h"
#include "core/ai/OllamaFixtures.h"
#include "data/StoredForm.h"
#include "support/CleanPaths.h"
#include "support/LoopbackHttp.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// Answers `count` requests, each by its path (404 for any other), and keeps
// what it read.
class ScriptedServer : public testing::ScriptedHttpServer {
public:
    // The map is moved into the handler, so the server keeps its own answers for its whole life.
    // The lookup needs the exact path, and a path asked for twice gets the same answer both times.
    ScriptedServer(std::map<std::string, std::pair<int, std::string>> answers, int count)
        : ScriptedHttpServer(
              [answers = std::move(answers)](const std::string& path) {
                  const auto found = answers.find(path);
                  return found != answers.end() ? found->second
                                                : std::pair<int, std::string>{404, "{}"};
              },
              count) {}
    // The runner that sends the requests here instead of to port 11434.
    AICommandRunner runner() const {
        // The port is read from the running server, and the finished base is captured by value, so
        // the returned runner holds no reference to the server.
        const std::string base = "http://127.0.0.1:" + std::to_string(port()) + "/api/";
        return [base](const AICommand& command, std::stop_token stop) {
            AICommand redirected = command;
            std::string& url = redirected.arguments.back();
            url = base + url.substr(url.rfind('/') + 1);
            return AICommands::live()(redirected, stop);
        };
    }
};

class ExplanationCurl : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test's body from running, so no test gets as far
        // as starting a server without curl.
        if (::access(AICommands::kCurl, X_OK) != 0) {
            GTEST_SKIP() << AICommands::kCurl << " is not installed";
        }
        // The same path goes into the options as procRoot, so this has to run before a test asks
        // for an explanation.
        testing::procWithListener(t.path() / "proc", ::geteuid());
    }
    // The result must not outlive the fixture: its clock reads `now` through `this`, and its
    // folders lie inside `t`.
    OllamaFileIntelligence intelligence(const ScriptedServer& server) {
        OllamaFileIntelligence::Options options;
        options.home = t.home();
        options.run = server.runner();
        options.procRoot = t.path() / "proc";
        options.temporaryFolder = t.mkdir("tmp");
        // A fixed clock keeps the file's age in the prompt the same on every run.
        options.now = [this] { return now; };
        return OllamaFileIntelligence(std::move(options));
    }
    // The request must contain the blank line that ends its headers; the 4 steps over "\r\n\r\n"
    // itself.
    static std::string body(const std::string& request) {
        return request.substr(request.find("\r\n\r\n") + 4);
    }

    testing::TempHome t;
    // Declared before `file`, whose modification time is computed from it: members are initialised
    // in the order of their declaration.
    const Date now{800'000'000};
    // The values are picked to show up in the prompt: the quotes in the name need JSON escaping,
    // the two sizes differ by 512 so that a mix-up is visible, and 100 × 86,400 seconds make
    // exactly 100 days.
    const FileRecord file{.url = cleanPath("/home/u/Videos/Holiday \"final\".mov"),
                          .bytes = 3'000'000'000,
                          .allocatedBytes = 3'000'000'512,
                          .modified = now.addingSeconds(-100 * 86'400.0),
                          .kind = FileKind::video,
                          .identity = {}};
};

// The list names "big" (size 9) before "tiny:1b" (size 2), yet the smaller one is asked about and
// used, so the order of the list doesn't decide. The three answers cover one list, one "show" and
// one chat.
TEST_F(ExplanationCurl, SendsTheModelListRequestAndOneChatWithExactlyTheRequest) {
    const std::string content =
        R"({"summary":"A video file.","reviewCheck":"Check whether the original is still needed."})";
    ScriptedServer server(
        {{"/api/tags",
          {200, R"({"models":[{"name":"big","size":9},{"name":"tiny:1b","size":2}]})"}},
         {"/api/show", {200, R"({"capabilities":["completion"]})"}},
         {"/api/chat",
          {200, stored::serialize(Json{{"message", {{"role", "assistant"}, {"content", content}}},
                                       {"done", true}})}}},
        3);
    const FileExplanation explanation = intelligence(server).explain(file, {});
    EXPECT_EQ(explanation,
              (FileExplanation{"A video file.", "Check whether the original is still needed."}));

    const std::vector<std::string>& requests = server.requests();
    // Fatal on a mismatch, because the lines below index the requests.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/tags HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(requests[1].starts_with("POST /api/show HTTP/1.1\r\n")) << requests[1];
    // Compared as parsed JSON, so spacing doesn't matter here; the chat body below is compared
    // byte for byte.
    EXPECT_EQ(stored::parse(body(requests[1])), (Json{{"model", "tiny:1b"}}));
    EXPECT_TRUE(requests[2].starts_with("POST /api/chat HTTP/1.1\r\n")) << requests[2];
    EXPECT_NE(requests[2].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    const std::string sent = body(requests[2]);
    EXPECT_EQ(sent,
              OllamaFileIntelligence::chatBody("tiny:1b", FileExplanationMetadata(file, now)));
    // The comparison above uses the program's own chatBody and would still hold if that changed.
    // These checks spell out the expected values themselves.
    const Json request = stored::parse(sent);
    EXPECT_EQ(request["messages"][0]["content"], std::string(FileExplanations::kInstructions));
    // Only the parent folder's name is sent, not the path "/home/u/Videos", and the size is
    // `bytes`, not `allocatedBytes`.
    EXPECT_EQ(request["messages"][1]["content"],
              "Explain this file metadata: "
              R"({"kind":"Video","modifiedDaysAgo":100,"name":"Holiday \"final\".mov",)"
              R"("parentFolder":"Videos","sizeBytes":3000000000})");
    EXPECT_EQ(request["options"], (Json{{"temperature", 0.2}, {"num_predict", 320}}));
    EXPECT_EQ(request["stream"], false);
    // The body file is gone once curl has sent it.
    EXPECT_TRUE(fs::is_empty(t.path() / "tmp"));
}

// The list and the "show" succeed, so the failure can only come from the chat. Three requests at
// the end mean that the failed chat was not sent again.
TEST_F(ExplanationCurl, AServerErrorIsShownWithCurlsReason) {
    ScriptedServer server({{"/api/tags", {200, R"({"models":[{"name":"m","size":1}]})"}},
                           {"/api/show", {200, R"({"capabilities":["completion"]})"}},
                           {"/api/chat", {500, R"({"error":"model crashed"})"}}},
                          3);
    try {
        intelligence(server).explain(file, {});
        ADD_FAILURE() << "explained";
    } catch (const ExplanationError& e) {
        EXPECT_EQ(e.kind(), ExplanationError::Kind::failed);
        EXPECT_TRUE(std::string(e.description()).starts_with("Ollama couldn\u2019t answer: "))
            << e.description();
        EXPECT_NE(e.description().find("500"), std::string::npos) << e.description();
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ExplanationCurl, AnEmbeddingModelIsPassedOverForTheNextThatCanChat) {
    // The list and then one "show" a model, smallest first: the embedding
    // model first, then the chat model.
    int shown = 0;
    const std::string content = R"({"summary":"s","reviewCheck":"c"})";
    // The plain base server is used because the two "show" requests share one path but need
    // different answers. The handler holds `shown` by reference, so the counter is declared before
    // the server and outlives it.
    testing::ScriptedHttpServer server(
        [&shown, content](const std::string& path) -> std::pair<int, std::string> {
            if (path == "/api/tags") {
                return {200, R"({"models":[{"name":"nomic-embed-text","size":1},)"
                             R"({"name":"tiny:1b","size":2}]})"};
            }
            if (path == "/api/show") {
                return {200, ++shown == 1 ? R"({"capabilities":["embedding"]})"
                                          : R"({"capabilities":["completion"]})"};
            }
            return {200, stored::serialize(
                             Json{{"message", {{"role", "assistant"}, {"content", content}}}})};
        },
        4);
    OllamaFileIntelligence::Options options;
    options.home = t.home();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/";
    // The same redirection as ScriptedServer::runner(), which the base class doesn't offer.
    options.run = [base](const AICommand& command, std::stop_token stop) {
        AICommand redirected = command;
        std::string& url = redirected.arguments.back();
        url = base + url.substr(url.rfind('/') + 1);
        return AICommands::live()(redirected, stop);
    };
    options.procRoot = t.path() / "proc";
    options.temporaryFolder = t.mkdir("tmp");
    OllamaFileIntelligence(std::move(options)).explain(file, {});
    const std::vector<std::string>& requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Request 0 is the list; 1 and 2 are the "show" requests in order of size, and 3 is the chat,
    // which must name the second model.
    EXPECT_EQ(stored::parse(body(requests[1]))["model"], "nomic-embed-text");
    EXPECT_EQ(stored::parse(body(requests[2]))["model"], "tiny:1b");
    EXPECT_EQ(stored::parse(body(requests[3]))["model"], "tiny:1b");
}

// With an empty list the explanation throws after the first request: neither a "show" nor a chat
// follows.
TEST_F(ExplanationCurl, NoModelSendsNoChat) {
    ScriptedServer server({{"/api/tags", {200, R"({"models":[]})"}}}, 1);
    OllamaFileIntelligence model = intelligence(server);
    EXPECT_THROW(model.explain(file, {}), ExplanationError);
    const std::vector<std::string>& requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/tags "));
}

} // namespace
} // namespace dornave
