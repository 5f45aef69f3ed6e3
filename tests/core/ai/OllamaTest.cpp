/*
 * Checks how a model name becomes a request to the local Ollama and how it becomes a list of files
 * on disk. The request tests feed a made-up socket table and a recording runner to the command
 * code, so what would have been run can be compared argument by argument and no network is used.
 * The answer tests parse JSON text directly. The file tests first write blobs and a manifest into
 * a temporary home, then pass the manifest's digest back, since the listing is tied to the exact
 * bytes on disk. Refusals are told apart by error kind or exception type.
 */
#include "ai/Ollama.h"
#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupMeasurement.h"
#include "platform/Sha256.h"
#include "support/TempHome.h"

#include "OllamaFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::FakeOllama;
using testing::ModelStore;
using testing::TempHome;

// Runs `f` and reduces its result to one comparable value: the kind of the DornaveError it threw,
// or nullopt when it returned. An exception of another type is not caught here, so it leaves the
// helper and fails the test instead of passing for a refusal.
template <class F>
std::optional<DornaveError::Kind> errorKind(F&& f) {
    try {
        f();
    } catch (const DornaveError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// Tests compare whole argument lists, so the order here counts. curl skips its configuration file
// only when `--disable` comes first, and `--noproxy *` keeps proxy settings from the environment
// out of a loopback request. The size limit is 8 * 1024 * 1024 = 8388608 bytes. The list ends in
// `--request` because the method is appended right after it.
const std::vector<std::string> kFixedArguments = {
    "--disable",  "--silent", "--show-error",   "--fail",  "--noproxy", "*",
    "--max-time", "10",       "--max-filesize", "8388608", "--request",
};

// Rebuilds the full argument list independently of the code under test: fixed part, method,
// optional body, URL. The URL has to stay last, because the fake runner finds the endpoint after
// the last slash of the last argument.
std::vector<std::string> expectedArguments(const std::string& method,
                                           const std::optional<std::string>& body,
                                           const std::string& endpoint) {
    std::vector<std::string> arguments = kFixedArguments;
    arguments.push_back(method);
    if (body) {
        // A body adds four arguments in front of the URL, which makes the JSON text the second to
        // last one. The body tests pick it out by that position.
        arguments.insert(arguments.end(),
                         {"--header", "Content-Type: application/json", "--data-binary", *body});
    }
    arguments.push_back("http://127.0.0.1:11434/api/" + endpoint);
    return arguments;
}

// A shorter limit than curl's own is written as curl reads it.
TEST(OllamaRequest, TheTimeLimitInWholeSecondsOrWithDecimals) {
    // At most three decimals are written and trailing zeros are dropped, so 0.7504 becomes "0.75".
    // 0.0001 would round to 0, which curl takes as no limit at all, so the result is held at 0.001
    // or more; a negative time such as -3 ends there too.
    const std::vector<std::pair<double, std::string>> cases = {
        {10, "10"}, {8, "8"}, {2.5, "2.5"}, {0.7504, "0.75"}, {0.0001, "0.001"}, {-3, "0.001"}};
    for (const auto& [seconds, text] : cases) {
        // ollamaRequest only builds the command, and it accepts POST here. The check of endpoint
        // and method belongs to localOllama, which refuses POST in the next test.
        const AICommand command =
            AICommands::ollamaRequest("show", "POST", "m", "/home/u", seconds);
        const auto at = std::find(command.arguments.begin(), command.arguments.end(), "--max-time");
        // Must be fatal: without the flag, the next line would step past the end of the list.
        ASSERT_NE(at, command.arguments.end());
        EXPECT_EQ(*std::next(at), text) << seconds;
    }
}

// Endpoint and method are checked separately, each against its own exact list, so an odd pair such
// as "tags" with DELETE passes while "TAGS" or "get" does not. A refusal has to come before the
// runner is called.
TEST(OllamaRequest, EveryEndpointAndMethodPair) {
    TempHome t;
    const fs::path proc = testing::procWithListener(t.path() / "proc", ::geteuid());
    FakeOllama fake;
    // With an answer ready for all three endpoints, the fake never reports a failed connection, so
    // an error seen below comes from localOllama's own checks.
    for (const char* endpoint : {"tags", "ps", "delete"}) {
        fake.answer(endpoint, std::string(R"({"models":[]})"));
    }
    struct Case {
        std::string endpoint;
        std::string method;
        bool allowed;
    };
    // Besides wrong words, the refused rows try text that would alter the URL: an empty endpoint,
    // a path step and a query string. The endpoint is appended to the URL, so it must match a
    // known word completely.
    const std::vector<Case> cases = {
        {"tags", "GET", true},     {"ps", "GET", true},        {"delete", "DELETE", true},
        {"tags", "DELETE", true},  {"delete", "GET", true},    {"ps", "DELETE", true},
        {"models", "GET", false},  {"TAGS", "GET", false},     {"", "GET", false},
        {"../tags", "GET", false}, {"tags?x=1", "GET", false}, {"tags", "POST", false},
        {"tags", "get", false},    {"delete", "", false},      {"pull", "DELETE", false},
    };
    for (const Case& c : cases) {
        // The fake keeps its calls across the loop, so each case is judged by growth: none for a
        // refused pair, exactly one for an accepted pair.
        const std::size_t before = fake.calls().size();
        // The inner comparison is reached only when the call returns. If it throws, errorKind gets
        // the error and the answer is not compared.
        const auto kind = errorKind([&] {
            EXPECT_EQ(AICommands::localOllama(c.endpoint, c.method, std::nullopt, t.home(),
                                              fake.runner(), {}, proc),
                      R"({"models":[]})");
        });
        if (!c.allowed) {
            EXPECT_EQ(kind, DornaveError::Kind::invalidReport) << c.endpoint << " " << c.method;
            EXPECT_EQ(fake.calls().size(), before) << "ran for " << c.endpoint;
            continue;
        }
        ASSERT_EQ(kind, std::nullopt) << c.endpoint << " " << c.method;
        ASSERT_EQ(fake.calls().size(), before + 1);
        const AICommand command = fake.calls().back();
        EXPECT_EQ(command.executable, fs::path("/usr/bin/curl"));
        EXPECT_EQ(command.arguments, expectedArguments(c.method, std::nullopt, c.endpoint));
        EXPECT_TRUE(command.environmentOverrides.empty());
        EXPECT_EQ(command.directory, t.home());
    }
}

TEST(OllamaRequest, ModelNameTravelsAsAJsonBodyWhateverTheMethod) {
    // The folder need not exist, as building the command does not read the disk.
    const fs::path home = "/home/someone";
    for (const char* method : {"DELETE", "GET"}) {
        const AICommand command =
            AICommands::ollamaRequest("delete", method, std::string("team/llama3:8b"), home);
        // The six extra arguments are the method, `--header`, its value, `--data-binary`, the body
        // and the URL. The size is asserted first because the body is then read by index.
        ASSERT_EQ(command.arguments.size(), kFixedArguments.size() + 6) << method;
        const std::string body = command.arguments[command.arguments.size() - 2];
        EXPECT_EQ(command.arguments, expectedArguments(method, body, "delete"));
        // The body is parsed back instead of compared as text, so the test fixes its meaning and
        // not its spacing. The check below it still requires a single line.
        EXPECT_EQ(stored::parse(body), (Json{{"model", "team/llama3:8b"}}));
        EXPECT_EQ(body.find('\n'), std::string::npos);
    }
    // Quotes and backslashes in a name cannot break out of the body.
    const AICommand odd =
        AICommands::ollamaRequest("delete", "DELETE", std::string("a\"b\\c\"}, {\"x\":1"), home);
    EXPECT_EQ(stored::parse(odd.arguments[odd.arguments.size() - 2]),
              (Json{{"model", "a\"b\\c\"}, {\"x\":1"}}));
}

// A row counts when it is in the listening state on port 11434 and its address receives
// connections to 127.0.0.1. The answer is yes only if at least one such row exists and none of
// them belongs to another user. Rows that cannot be read are passed over and never count as the
// user's own.
TEST(OllamaListener, OnlyTheUsersOwnLoopbackListenerCounts) {
    TempHome t;
    const unsigned long me = ::geteuid();
    // Taken relative to the current user, so the two ids differ whoever runs the test, root
    // included.
    const unsigned long other = me + 1;
    const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                               "tm->when retrnsmt   uid  timeout inode\n";
    // The table shows an address as native 32-bit words, so the text depends on byte order: on a
    // little-endian machine the bytes 127, 0, 0, 1 come out as 0100007F. Copying the bytes into an
    // integer gives the right form on either kind of machine.
    auto word = [](std::array<unsigned char, 4> bytes) {
        std::uint32_t w = 0;
        std::memcpy(&w, bytes.data(), 4);
        char text[16];
        std::snprintf(text, sizeof text, "%08X", w);
        return std::string(text);
    };
    const std::string loopback = word({127, 0, 0, 1});
    const std::string any = word({0, 0, 0, 0});
    // An IPv6 address is printed as four such words in a row. In the mapped form the third word
    // holds the bytes 00 00 FF FF and the fourth the IPv4 address, so it reaches the same listener
    // as 127.0.0.1.
    const std::string any6 = any + any + any + any;
    const std::string mapped6 = any + any + word({0, 0, 0xff, 0xff}) + loopback;
    const std::string loopback6 = any + any + any + word({0, 0, 0, 1});
    // Lays out one table row in which only address, port, state and uid vary. The uid is the
    // eighth field when split at blanks, so the filler columns before it must stay in place for
    // the reader to find it.
    auto row = [](const std::string& address, const char* port, const char* state,
                  unsigned long uid) {
        return "   0: " + address + ":" + port + " 00000000:0000 " + state +
               " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) +
               "        0 99 1 0000000000000000 100 0 0 10 0\n";
    };
    struct Case {
        const char* what;
        std::string tcp;
        std::string tcp6;
        bool own;
    };
    // Port 2CAA is 2 * 4096 + 12 * 256 + 170 = 11434, and 2CAB is the port after it. State 0A
    // means listening and 01 an established connection, which is why another user's 01 row does no
    // harm. Another user's wildcard listener does, since it could also receive the request. The
    // last row has the right port, state and uid but an address of four digits, so it must not
    // match.
    const std::vector<Case> cases = {
        {"own on 127.0.0.1", row(loopback, "2CAA", "0A", me), "", true},
        {"own on 0.0.0.0", row(any, "2CAA", "0A", me), "", true},
        {"own on ::", "", row(any6, "2CAA", "0A", me), true},
        {"another user's on 127.0.0.1", row(loopback, "2CAA", "0A", other), "", false},
        {"another user's on ::ffff:127.0.0.1", "", row(mapped6, "2CAA", "0A", other), false},
        {"own and another user's wildcard",
         row(loopback, "2CAA", "0A", me) + row(any, "2CAA", "0A", other), "", false},
        {"own on ::1 only (127.0.0.1 is not asked there)", "", row(loopback6, "2CAA", "0A", me),
         false},
        {"own on another port", row(loopback, "2CAB", "0A", me), "", false},
        {"a connection, not a listener, of another user",
         row(loopback, "2CAA", "01", other) + row(loopback, "2CAA", "0A", me), "", true},
        {"nothing", "", "", false},
        {"garbage rows", "zzz\n   0: XYZ:2CAA\n" + row("0100", "2CAA", "0A", me), "", false},
    };
    for (const Case& c : cases) {
        const fs::path proc = t.path() / "proc";
        // Both tables are rewritten for each case, with at least the header line, so no row of an
        // earlier case can influence a later one.
        TempHome::writeAt(proc / "net/tcp", header + c.tcp);
        TempHome::writeAt(proc / "net/tcp6", header + c.tcp6);
        EXPECT_EQ(AICommands::ollamaListenerIsOwn(proc, static_cast<uid_t>(me)), c.own) << c.what;
    }
    // Without the tables nothing proves who owns the listener, so the answer is no instead of an
    // exception.
    EXPECT_FALSE(AICommands::ollamaListenerIsOwn(t.path() / "no-proc"));
}

TEST(OllamaRequest, AnotherUsersListenerIsNeverAsked) {
    TempHome t;
    const fs::path proc = testing::procWithListener(t.path() / "proc", ::geteuid() + 1);
    FakeOllama fake;
    // The endpoint is allowed and an answer is ready, so the owner of the listener is the only
    // thing that can stop this request.
    fake.answer("tags", std::string(R"({"models":[]})"));
    try {
        AICommands::localOllama("tags", "GET", std::nullopt, t.home(), fake.runner(), {}, proc);
        ADD_FAILURE() << "asked";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::process);
        EXPECT_EQ(e.message(), "No Ollama of this user is listening on 127.0.0.1 port 11434.");
    }
    EXPECT_TRUE(fake.calls().empty());

    // The table still names another user, yet a token that is already stopped gives Cancelled and
    // not the listener error. Cancellation is therefore noticed before the listener's owner is
    // reported.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(AICommands::localOllama("tags", "GET", std::nullopt, t.home(), fake.runner(),
                                         cancelled.get_token(), proc),
                 Cancelled);
}

// The limit is inclusive: an answer of exactly the cap comes back whole and one byte more is
// refused. The answers are plain spaces, which shows that localOllama does not parse what it
// returns; that is left to `models`.
TEST(OllamaRequest, AnswerPastTheCapIsRefused) {
    TempHome t;
    const fs::path proc = testing::procWithListener(t.path() / "proc", ::geteuid());
    FakeOllama fake;
    fake.answer("tags", std::string(AICommands::kOllamaAnswerCap, ' '));
    fake.answer("ps", std::string(AICommands::kOllamaAnswerCap + 1, ' '));
    EXPECT_EQ(
        AICommands::localOllama("tags", "GET", std::nullopt, t.home(), fake.runner(), {}, proc)
            .size(),
        AICommands::kOllamaAnswerCap);
    EXPECT_EQ(errorKind([&] {
                  AICommands::localOllama("ps", "GET", std::nullopt, t.home(), fake.runner(), {},
                                          proc);
              }),
              DornaveError::Kind::invalidReport);
}

// Two failures are kept apart. Text that parses but has the wrong shape is an invalidReport, while
// text that cannot be parsed gives a DecodingError.
TEST(OllamaAnswer, ModelsArrayOrRefusal) {
    EXPECT_TRUE(AICommands::models(R"({"models":[]})").empty());
    // Entries only have to be objects. An entry without a name is kept, and keys beside "models"
    // are ignored.
    const auto two = AICommands::models(R"({"models":[{"name":"a"},{"x":[1,{}]}],"other":1})");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (Json{{"name", "a"}}));
    // One element that is not an object refuses the whole answer, as in `[{},"x"]`; the good
    // entries are not returned alone.
    for (const char* refused :
         {"[]", R"([{"models":[]}])", "{}", R"({"models":{}})", R"({"models":null})",
          R"({"models":[1]})", R"({"models":[{},"x"]})", "3", "null"}) {
        EXPECT_EQ(errorKind([&] { AICommands::models(refused); }),
                  DornaveError::Kind::invalidReport)
            << refused;
    }
    // The brackets balance, so it is the depth of 100000 levels that must be refused, with an
    // ordinary exception and not by running out of stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& broken :
         {std::string(""), std::string("not json"), std::string(R"({"models":[)"), deep,
          std::string("{\"models\":[]}\xff")}) {
        // Only the first 20 characters go into a failure message, because the deep text is 200000
        // characters long.
        EXPECT_THROW(AICommands::models(broken), DecodingError) << broken.substr(0, 20);
    }
}

// The name comes from "name", or from "model" when "name" is missing or not a string. For the
// digest, "sha256:" is removed before the text is put in lower case: an upper case "SHA256:"
// therefore survives as "sha256:", while a doubled lower case prefix goes completely.
TEST(OllamaAnswer, EntryNameAndDigest) {
    struct Case {
        Json entry;
        std::optional<std::string> name;
        std::optional<std::string> digest;
    };
    const std::string hex(64, 'a');
    const std::vector<Case> cases = {
        {{{"name", "n"}, {"model", "m"}, {"digest", "sha256:" + hex}}, "n", hex},
        {{{"model", "m"}, {"digest", hex}}, "m", hex},
        {{{"name", 3}, {"model", "m"}}, "m", std::nullopt},
        {{{"name", nullptr}}, std::nullopt, std::nullopt},
        {{{"digest", "SHA256:" + std::string(64, 'B')}},
         std::nullopt,
         "sha256:" + std::string(64, 'b')},
        {{{"digest", "sha256:sha256:" + std::string(64, 'C')}}, std::nullopt, std::string(64, 'c')},
        {{{"digest", 5}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AICommands::entryName(c.entry), c.name) << c.entry.dump();
        EXPECT_EQ(AICommands::entryDigest(c.entry), c.digest) << c.entry.dump();
    }
}

// A bare name goes below the default registry and its "library" folder, and a missing tag becomes
// "latest".
TEST(OllamaManifestPath, NamesToPaths) {
    const fs::path home = "/home/someone";
    const fs::path m = home / ".ollama/models/manifests";
    struct Case {
        std::string name;
        fs::path path;
    };
    // A first part with a dot or colon is taken as a host when more parts follow, so
    // "hf.co/team/model:Q8_0" leaves the default registry but "3.2" alone is a model name. A colon
    // in front of the last slash is thus a port and not a tag. Empty parts after the first are
    // dropped, as in "team//model/". The longest accepted name has 512 characters.
    const std::vector<Case> cases = {
        {"model", m / "registry.ollama.ai/library/model/latest"},
        {"model:q4", m / "registry.ollama.ai/library/model/q4"},
        {"team/model:q4", m / "registry.ollama.ai/team/model/q4"},
        {"a/b/c/model", m / "registry.ollama.ai/a/b/c/model/latest"},
        {"team//model/", m / "registry.ollama.ai/team/model/latest"},
        {"hf.co/team/model:Q8_0", m / "hf.co/team/model/Q8_0"},
        {"localhost:5000/model", m / "localhost:5000/model/latest"},
        {"3.2", m / "registry.ollama.ai/library/3.2/latest"},
        {std::string(512, 'x'),
         m / "registry.ollama.ai/library" / std::string(512, 'x') / "latest"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AIStorageCatalog::manifestURL(c.name, home), c.path) << c.name;
    }
    // A name turns into folders on disk, so "." and ".." parts, a backslash and a leading slash
    // are refused instead of tidied up. An empty tag and a second colon are refused as well, since
    // neither gives a clear file name.
    for (const std::string& refused :
         {std::string(513, 'x'), std::string(".model"), std::string("-model"), std::string(""),
          std::string("/model"), std::string("a/../b"), std::string("a/./b"),
          std::string("team/.."), std::string("model:"), std::string("a:b:c"),
          std::string("team/:tag"), std::string("mo del"), std::string("modèle"),
          std::string("model\n"), std::string("a\\b")}) {
        EXPECT_EQ(errorKind([&] { AIStorageCatalog::manifestURL(refused, home); }),
                  DornaveError::Kind::invalidReport)
            << refused;
    }
}

// Gives each test a home and a model store of its own, so a manifest written by one test is never
// seen by another.
class OllamaModelFiles : public ::testing::Test {
protected:
    // Has to be declared before `store`, which is built from this home's path; members are
    // initialised in the order of declaration.
    TempHome t;
    ModelStore store{t.home()};

    // Takes the manifest path from the name itself, so callers vary only name and digest. The test
    // of mismatched paths calls modelFiles directly.
    std::vector<fs::path> files(const std::string& name, const std::string& digest) {
        return AICommands::modelFiles(name, digest, AIStorageCatalog::manifestURL(name, t.home()),
                                      t.home());
    }
    // A manifest of exactly `size` bytes (padded with spaces) naming `config`.
    std::string padded(const std::string& config, std::size_t size) {
        // The spaces go in front of the closing brace, where JSON allows them, so the text grows
        // without changing its meaning. `size` must be at least the length of the unpadded text,
        // or the unsigned subtraction wraps around.
        std::string text = ModelStore::manifestText(config, {config});
        text.insert(text.size() - 1, std::string(size - text.size(), ' '));
        return text;
    }
};

TEST_F(OllamaModelFiles, ListsTheManifestAndEachBlobOnceInPathOrder) {
    // The manifest below makes four references, the config twice and the layer twice, to two
    // blobs. Together with the manifest itself that gives three paths.
    const std::string config = store.blob("config");
    const std::string layer = store.blob("weights");
    const std::string digest =
        store.manifest("team/model:q4", ModelStore::manifestText(config, {layer, config, layer}));
    std::vector<fs::path> expected = {store.blobPath(config), store.blobPath(layer),
                                      AIStorageCatalog::manifestURL("team/model:q4", t.home())};
    // The blob names are digests, so their order is not evident from the source; sorting works out
    // the expected order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files("team/model:q4", digest), expected);
    // The digest may come in upper case.
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(files("team/model:q4", upper), expected);
}

// The config serves as the only layer too, so a manifest at the limit yields two files. The second
// manifest replaces the first under the same name and has its own correct digest, which leaves the
// extra byte as the only reason for a refusal.
TEST_F(OllamaModelFiles, ManifestSizeLimitIsExact) {
    const std::string config = store.blob("config");
    const std::string atLimit = store.manifest("big", padded(config, AICommands::kManifestCap));
    EXPECT_EQ(files("big", atLimit).size(), 2u);
    const std::string past = store.manifest("big", padded(config, AICommands::kManifestCap + 1));
    EXPECT_EQ(errorKind([&] { files("big", past); }), DornaveError::Kind::invalidReport);
}

TEST_F(OllamaModelFiles, RefusalsOfNameDigestAndPlace) {
    const ModelStore::Model model = store.model("model", {"weights"});
    const fs::path home = t.home();
    const fs::path manifests = home / ".ollama/models/manifests";
    struct Case {
        const char* what;
        std::string name;
        std::string digest;
        fs::path manifest;
    };
    // The rows start from a model that would be accepted and spoil its digest, name or manifest
    // path. The digest must be the bare 64 digits and match the manifest's bytes, and the path
    // must be the one that belongs to the name; being somewhere in the store is not enough.
    const std::vector<Case> cases = {
        {"digest of other bytes", "model", std::string(64, '0'), model.manifest},
        {"digest too short", "model", model.digest.substr(1), model.manifest},
        {"digest with prefix", "model", "sha256:" + model.digest, model.manifest},
        {"name refused", ".model", model.digest, model.manifest},
        {"name with ..", "a/../model", model.digest, model.manifest},
        {"manifest of another name", "other", model.digest, model.manifest},
        {"manifest outside the manifests folder", "model", model.digest,
         home / ".ollama/models/blobs" / "x"},
        {"manifests folder itself", "model", model.digest, manifests},
        {"manifest elsewhere", "model", model.digest, t.path() / "manifest"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorKind([&] { AICommands::modelFiles(c.name, c.digest, c.manifest, home); }),
                  DornaveError::Kind::invalidReport)
            << c.what;
    }
    // A spelling with "." components names the same manifest.
    EXPECT_EQ(AICommands::modelFiles("model", model.digest,
                                     manifests / "registry.ollama.ai/./library/model/latest", home)
                  .size(),
              3u);
}

TEST_F(OllamaModelFiles, ManifestContentsRefused) {
    const std::string config = store.blob("config");
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"top level array", "[]"},
        {"no layers", R"({"config":{"digest":")" + config + R"("}})"},
        {"layers not an array", R"({"config":{"digest":")" + config + R"("},"layers":{}})"},
        {"config not an object", R"({"config":")" + config + R"(","layers":[]})"},
        {"layer not an object", R"({"config":{"digest":")" + config + R"("},"layers":[1]})"},
        {"empty layer", R"({"config":{"digest":")" + config + R"("},"layers":[{}]})"},
        {"empty config", R"({"config":{},"layers":[]})"},
        {"digest not a string", R"({"config":{"digest":5},"layers":[]})"},
        {"digest without prefix",
         R"({"config":{"digest":")" + config.substr(7) + R"("},"layers":[]})"},
        {"digest naming a path",
         R"({"config":{"digest":"sha256:../../../etc/passwd"},"layers":[]})"},
    };
    for (const Case& c : cases) {
        // Each text is stored with its true digest, so the digest check passes and the refusal
        // must come from the contents. The row without a prefix cuts 7 characters, the length of
        // "sha256:".
        const std::string digest = store.manifest("model", c.text);
        EXPECT_EQ(errorKind([&] { files("model", digest); }), DornaveError::Kind::invalidReport)
            << c.what;
    }
    const std::string notJson = store.manifest("model", "not json");
    EXPECT_THROW(files("model", notJson), DecodingError);
}

// Three kinds of bad blob give three different errors: a folder is an invalidReport, a link an
// unsafePath and a missing blob a system error. The config is good each time, so a partial list
// could have been returned, but the call fails instead.
TEST_F(OllamaModelFiles, BlobsThatAreNoRegularFilesFailTheWholeCall) {
    const std::string config = store.blob("config");
    const std::string folderBlob = "sha256:" + std::string(64, 'd');
    fs::create_directories(store.blobPath(folderBlob));
    const std::string linkBlob = "sha256:" + std::string(64, 'e');
    // The link leads to a real blob in the same folder, which shows that a link is refused for
    // being one, wherever it points.
    fs::create_symlink(store.blobPath(config), store.blobPath(linkBlob));
    const std::string missingBlob = "sha256:" + std::string(64, 'f');

    const std::string folder =
        store.manifest("model", ModelStore::manifestText(config, {folderBlob}));
    EXPECT_EQ(errorKind([&] { files("model", folder); }), DornaveError::Kind::invalidReport);
    const std::string link = store.manifest("model", ModelStore::manifestText(config, {linkBlob}));
    EXPECT_EQ(errorKind([&] { files("model", link); }), DornaveError::Kind::unsafePath);
    const std::string missing =
        store.manifest("model", ModelStore::manifestText(config, {missingBlob}));
    EXPECT_THROW(files("model", missing), std::system_error);
}

TEST_F(OllamaModelFiles, ManifestReachedThroughALinkOrNotAFile) {
    const ModelStore::Model model = store.model("model", {"weights"});
    const fs::path library = t.home() / ".ollama/models/manifests/registry.ollama.ai/library";
    // With the folder moved away and a link in its place, the manifest can still be reached with
    // the same bytes and digest. Only the link on the way to it is left to object to.
    fs::rename(library, t.path() / "library");
    fs::create_symlink(t.path() / "library", library);
    EXPECT_EQ(errorKind([&] { files("model", model.digest); }), DornaveError::Kind::unsafePath);
    // Removes the link and not the folder it points to, so the real folder can move back. The next
    // listing succeeds, which confirms that the link was the sole cause.
    fs::remove(library);
    fs::rename(t.path() / "library", library);
    EXPECT_EQ(files("model", model.digest).size(), 3u);

    // A FIFO in the manifest's place is refused without waiting for a writer.
    fs::remove(model.manifest);
    ASSERT_EQ(::mkfifo(model.manifest.c_str(), 0600), 0);
    EXPECT_EQ(errorKind([&] { files("model", model.digest); }), DornaveError::Kind::invalidReport);
    fs::remove(model.manifest);
    EXPECT_THROW(files("model", model.digest), std::system_error);
}

TEST(OllamaCombinedManifest, FoldsFilesInPathOrder) {
    TempHome t;
    const fs::path a = t.write("a", "12345");
    const fs::path b = t.write("b", "1");
    // Different times, with the later one on `b`, let the test see that `latest` is the maximum
    // over the files.
    testing::setModified(a, 1'600'000'000);
    testing::setModified(b, 1'700'000'000);
    const CleanupManifest one = AICommands::combinedManifest({b, a});
    EXPECT_EQ(one, AICommands::combinedManifest({a, b}));

    const auto measured = [](const fs::path& p) {
        return CleanupDiscovery::measure(p, CleanupDiscovery::kNoEntryLimit,
                                         CleanupDiscovery::kDistantFuture, false);
    };
    // Each file adds its path length in bytes, a colon, the path, a bar and its own digest;
    // "/tmp/a" would start as "6:/tmp/a|". The length marks where a path ends, so two different
    // lists cannot run together into the same text.
    const std::string text = std::to_string(a.native().size()) + ":" + a.native() + "|" +
                             measured(a).digest + std::to_string(b.native().size()) + ":" +
                             b.native() + "|" + measured(b).digest;
    EXPECT_EQ(one.digest, platform::Sha256::hexDigest(text));
    EXPECT_EQ(one.bytes, 6);
    EXPECT_EQ(one.files, 2);
    EXPECT_EQ(one.latest, measured(b).latest);
    EXPECT_TRUE(one.complete);
    EXPECT_FALSE(one.sensitive);

    // An empty list is valid and counts as complete, with zero totals and a fixed early date in
    // `latest`.
    const CleanupManifest none = AICommands::combinedManifest({});
    EXPECT_EQ(none.digest, platform::Sha256::hexDigest(""));
    EXPECT_EQ(none.bytes, 0);
    EXPECT_EQ(none.files, 0);
    EXPECT_EQ(none.latest, Date{-63114076800.0});
    EXPECT_TRUE(none.complete);
    EXPECT_FALSE(none.sensitive);

    // One missing file fails the whole call, and below, one sensitive file marks the whole result.
    EXPECT_THROW(AICommands::combinedManifest({a, t.path() / "missing"}), std::system_error);
    const fs::path key = t.write("id_rsa", "secret");
    EXPECT_TRUE(AICommands::combinedManifest({a, key}).sensitive);
}

} // namespace
} // namespace dornave
