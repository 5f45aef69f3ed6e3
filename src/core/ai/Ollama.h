#pragma once

// Ollama's local HTTP API (through curl) and its model store under
// <home>/.ollama/models: which models exist, which files each one needs, and
// one change manifest over all of them.

#include "ai/AICommands.h"
#include "data/StoredForm.h"
#include "model/CleanupManifest.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

namespace AICommands {

inline constexpr const char* kCurl = "/usr/bin/curl";
inline constexpr int kOllamaPort = 11434;
// The loopback address asked; the listener check looks for this one.
inline constexpr const char* kOllamaAddress = "http://127.0.0.1:11434/api/";
// curl's own answer cap; an answer that passes it anyway (curl cannot apply
// the cap to an answer of unannounced length) is refused afterwards.
inline constexpr std::size_t kOllamaAnswerCap = 8'388'608;
// A manifest longer than this is no manifest of a model.
inline constexpr std::size_t kManifestCap = 4'194'304;

// curl's time limit for any other request, in seconds.
inline constexpr double kOllamaRequestSeconds = 10;

// curl's time limit for a chat answer, which a local model may take a while
// to write. It lies beyond the runner's own limit, which so comes first: the
// user reads our sentence for a slow model, never curl's raw reason; curl's
// limit stays only as a backstop for a runner without one.
inline constexpr int kOllamaChatSeconds = static_cast<int>(kTimeLimit) + 10;

// Whole-string patterns (ICU).
inline constexpr std::string_view kModelNamePattern = R"(^[A-Za-z0-9][A-Za-z0-9_./:-]{0,511}$)";
inline constexpr std::string_view kModelDigestPattern = R"(^[a-fA-F0-9]{64}$)";
inline constexpr std::string_view kBlobDigestPattern = R"(^sha256:[a-fA-F0-9]{64}$)";

// The sentence of a local API that is not this user's own (see
// ollamaListenerIsOwn); it travels as DornaveError::process, like curl's
// reason for a refused connection.
extern const char* const kForeignListenerMessage;

// Whether the TCP listeners that a connection to 127.0.0.1:11434 could reach
// (rows in LISTEN state on that port bound to 127.0.0.1, 0.0.0.0, :: or
// ::ffff:127.0.0.1 in <procRoot>/net/tcp and <procRoot>/net/tcp6) exist and
// all belong to `uid`. Another user's listener could be anyone's program
// posing as Ollama, so the API counts as not reachable then. Unreadable or
// missing tables count as no listener. Never throws.
bool ollamaListenerIsOwn(const std::filesystem::path& procRoot = "/proc", uid_t uid = ::geteuid());

// The curl command for one request, whose answer curl waits for at most
// `seconds` (written with at most three decimals). Throws
// DornaveError::invalidReport when `endpoint` is not "tags", "ps" or "delete",
// or `method` not "GET" or "DELETE" (each checked on its own), apart from
// "show" by "POST"; EncodingError when the model name cannot be written as
// JSON. curl's first argument is "--disable", so no .curlrc of the user's can
// add options.
AICommand ollamaRequest(std::string_view endpoint, std::string_view method,
                        const std::optional<std::string>& model, const std::filesystem::path& home,
                        double seconds = kOllamaRequestSeconds);

// The curl command of one chat request (POST to "chat") whose JSON body curl
// reads from the file `body`: a body holds a file's name and folder, and the
// argument vector of any process is readable by every user in /proc.
AICommand ollamaChatRequest(const std::filesystem::path& body, const std::filesystem::path& home);

// Sends `body` (JSON text) to the chat endpoint and returns the answer. The
// listener is checked first, as in localOllama; the body goes to curl through
// a file created 0600 in a private 0700 folder of `temporaryFolder`, removed
// again when the run ends, whatever its outcome. An answer over
// kOllamaAnswerCap is DornaveError::invalidReport; the runner's errors pass
// unchanged; a body file that cannot be written is the file system's error.
std::string localOllamaChat(std::string_view body, const std::filesystem::path& home,
                            const AICommandRunner& run, std::stop_token stop,
                            const std::filesystem::path& procRoot,
                            const std::filesystem::path& temporaryFolder);

// Runs ollamaRequest through `run` and returns the answer's body as curl
// wrote it. Before anything runs it refuses a local API that is not this
// user's (DornaveError::process(kForeignListenerMessage)); an answer over
// kOllamaAnswerCap is DornaveError::invalidReport. The runner's errors
// (curl's non-zero exit, Cancelled, ...) pass unchanged.
std::string localOllama(std::string_view endpoint, std::string_view method,
                        const std::optional<std::string>& model, const std::filesystem::path& home,
                        const AICommandRunner& run, std::stop_token stop = {},
                        const std::filesystem::path& procRoot = "/proc",
                        double seconds = kOllamaRequestSeconds);

// The "models" array of an answer, its objects unread. DecodingError when the
// bytes are not JSON; DornaveError::invalidReport when the top level is not an
// object whose "models" is an array of objects.
std::vector<Json> models(std::string_view answer);

// An answer entry's name: its "name" string, else its "model" string.
std::optional<std::string> entryName(const Json& entry);
// An answer entry's digest: its "digest" string with every "sha256:" removed,
// then lower-cased (so "SHA256:…" survives as "sha256:…" and is refused
// later).
std::optional<std::string> entryDigest(const Json& entry);

// The manifest and every distinct blob it names, sorted by path, once the
// manifest has been proved to be the named model's with this digest: the name
// and digest patterns, the manifest at exactly the path the name gives, no
// link on any path, the manifest at most kManifestCap bytes with the digest
// as its SHA-256, and every blob a regular file. Throws
// DornaveError::invalidReport for anything refused, the link refusal of the
// path rules, and the file system's errors (a missing blob).
std::vector<std::filesystem::path> modelFiles(const std::string& name, const std::string& digest,
                                              const std::filesystem::path& manifest,
                                              const std::filesystem::path& home);

// One manifest over several files: each measured whole (no limit, no
// deadline), the digest the SHA-256 of "<length>:<path>|<digest>" of each file
// in path order, the bytes saturated, the other fields combined. The order of
// `files` does not matter. A file that cannot be measured throws its error.
CleanupManifest combinedManifest(std::vector<std::filesystem::path> files,
                                 std::stop_token stop = {});

} // namespace AICommands

namespace AIStorageCatalog {

// The manifest of the model `name` under <home>/.ollama/models/manifests,
// without looking at the disk: "model" is registry.ollama.ai/library/model/
// latest, "team/model:q4" registry.ollama.ai/team/model/q4, and a first
// component with "." or ":" (a host) is kept as the first folder. Throws
// DornaveError::invalidReport for a name it refuses.
std::filesystem::path manifestURL(const std::string& name, const std::filesystem::path& home);

} // namespace AIStorageCatalog

} // namespace dornave
