#pragma once

// Short explanations of one file by a language model that runs on this
// computer: what files of its type are usually for, and one check the user
// can make before deciding whether to keep it. The model is told only the
// file's FileExplanationMetadata, never its path or contents.
//
// FileIntelligence is the interface the explanation panel uses; the backend
// here is the user's own local Ollama (its API on the loopback address, the
// listener owned by this user), and tests give a fake.

#include "ai/AICommands.h"
#include "base/Date.h"
#include "data/StoredForm.h"
#include "model/FileExplanationMetadata.h"
#include "model/FileRecord.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dornave {

// What an explanation gives the user interface.
struct FileExplanation {
    // In user-perceived characters.
    static constexpr std::size_t kSummaryLimit = 500;
    static constexpr std::size_t kReviewCheckLimit = 280;

    std::string summary;
    std::string reviewCheck;

    bool operator==(const FileExplanation&) const = default;
};

// Why an explanation failed, as a complete sentence for the user: the
// availability sentence when explanations cannot run, else what went wrong
// with the model's answer. Cancellation is never one of these (Cancelled).
class ExplanationError : public std::exception {
public:
    enum class Kind { unavailable, failed };

    static ExplanationError unavailable(std::string sentence);
    static ExplanationError failed(std::string sentence);

    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ExplanationError(Kind kind, std::string description);

    Kind kind_;
    std::string description_;
};

class FileIntelligence {
public:
    virtual ~FileIntelligence();

    // The sentence that says why explanations cannot run now, or none when
    // they can. Asked anew on every call (nothing is cached); it may wait on
    // the model's server, so callers keep it off the GUI thread. Throws
    // Cancelled when `stop` is requested.
    virtual std::optional<std::string> unavailableReason(std::stop_token stop) = 0;

    // One explanation of `file`, with no history from earlier calls. Blocks
    // its thread; callers run it off the GUI thread. Throws ExplanationError
    // (unavailable with the availability sentence, before anything is sent;
    // failed for an answer that could not be had or read) and Cancelled when
    // `stop` was requested, also after the answer arrived.
    virtual FileExplanation explain(const FileRecord& file, std::stop_token stop) = 0;
};

namespace FileExplanations {

// What the model is told, exactly: the instructions (four lines), the
// prompt's beginning, the guides of the two answer fields and the sampling.
extern const std::string_view kInstructions;
extern const std::string_view kPromptPrefix;
extern const std::string_view kSummaryGuide;
extern const std::string_view kReviewCheckGuide;
inline constexpr double kTemperature = 0.2;
inline constexpr int kMaximumResponseTokens = 320;

// The availability sentences a local Ollama can give: nothing of this user's
// answering on the loopback address, and an Ollama without a model.
extern const std::string_view kUnavailableSentence;
extern const std::string_view kModelNotReadySentence;
// Models are installed, but none of them can chat (embedding models only).
extern const std::string_view kNoChatModelSentence;
// None of the kModelsAsked smallest models can chat, and more are listed.
extern const std::string_view kNoChatModelAskedSentence;

// Choosing the model asks Ollama about at most this many models, smallest
// first, all within one deadline of this many seconds from the model list's
// request on: a server that lists thousands of models cannot keep "Explain
// file" waiting for minutes.
inline constexpr std::size_t kModelsAsked = 16;
inline constexpr double kChoiceSeconds = 20;
// What went wrong after the request left (new texts of this platform).
extern const std::string_view kTooSlowSentence;
extern const std::string_view kUnreadableAnswerSentence;
// Followed by the reason curl gave.
extern const std::string_view kNoAnswerPrefix;

// kPromptPrefix followed by the metadata's JSON. Throws EncodingError.
std::string prompt(const FileExplanationMetadata& metadata);

// The answer schema: an object named GeneratedFileExplanation with exactly
// the text fields "summary" and "reviewCheck", in that order, each with its
// guide.
nlohmann::ordered_json answerSchema();

// The explanation from the model's answer text (JSON with the two fields),
// each field cut to its limit by user-perceived characters. Throws
// ExplanationError::failed(kUnreadableAnswerSentence) when the text is not
// JSON, or a field is missing or not text.
FileExplanation fromAnswer(std::string_view answer);

} // namespace FileExplanations

// The user's own Ollama as the model.
class OllamaFileIntelligence final : public FileIntelligence {
public:
    struct Options {
        // The folder curl starts in.
        std::filesystem::path home;
        // Runs curl; empty means AICommands::live().
        AICommandRunner run;
        // Where the listener check reads net/tcp and net/tcp6.
        std::filesystem::path procRoot = "/proc";
        // Where the request body's private folder is made; empty means
        // platform::temporaryFolder() at each request.
        std::filesystem::path temporaryFolder;
        // The moment the file's age is counted from; empty means Date::now().
        std::function<Date()> now;
        // The clock of the model choice's deadline; empty means the steady
        // clock.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    explicit OllamaFileIntelligence(Options options);

    // Reads Ollama's model list ("tags") anew: kUnavailableSentence when no
    // Ollama of this user answers with a model list, kModelNotReadySentence
    // when the list is empty, kNoChatModelSentence when no model on it can
    // chat, kNoChatModelAskedSentence when none of the kModelsAsked smallest
    // can, kTooSlowSentence when kChoiceSeconds passed before one could be
    // chosen, none otherwise.
    std::optional<std::string> unavailableReason(std::stop_token stop) override;

    // Reads the model list anew, takes the smallest model by size (ties by
    // name) that can chat among those asked about (unavailableReason), and
    // sends one chat request: the instructions as the system
    // message, the prompt as the user message, no history, the answer
    // schema as the structured-output format and the sampling options.
    FileExplanation explain(const FileRecord& file, std::stop_token stop) override;

    // The chat request's JSON body for `model`, exactly as it is sent.
    static std::string chatBody(const std::string& model, const FileExplanationMetadata& metadata);

    // The model to ask in a "tags" answer: the smallest by "size" (an entry
    // without a size after every sized one), ties by name; none when the
    // list holds no named model. Throws what AICommands::models throws.
    static std::optional<std::string> smallestModel(std::string_view tagsAnswer);

    // Whether a model can answer a chat, from its "show" answer when there
    // is one: its capabilities name "completion"; without capabilities (an
    // older Ollama), its family is not one of the BERT families that only
    // make embeddings, from the "show" answer or else from its "tags" entry.
    static bool canChat(const std::optional<Json>& show, const Json& tagsEntry);

private:
    // The model to use, or the unavailability sentence.
    struct Choice {
        std::optional<std::string> model;
        std::string sentence;
    };
    Choice choose(std::stop_token stop) const;

    Options options_;
};

// The user's own Ollama at 127.0.0.1:11434, asked through the real curl from
// the home folder.
std::shared_ptr<FileIntelligence> localFileIntelligence();

} // namespace dornave
