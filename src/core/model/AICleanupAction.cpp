/*
 * Converts a cleanup action to and from its stored JSON, and derives the tool name, item key and
 * removal route from it. The stored form is an object in which one recognised key names the case
 * and its value holds that case's strings. Reading looks the key up in kCaseForms and runs that
 * row's reader; writing goes from the variant's index to the row's name and takes the strings from
 * payload. Both directions therefore rely on the table and the variant having the same order.
 */
#include "model/AICleanupAction.h"

#include <array>

namespace dornave {

namespace {
// Joins several lambdas into one visitor. A case without a matching lambda fails to compile in
// std::visit, so a new alternative shows which visitors need it.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using Action = AICleanupAction;
using Case = AICleanupAction::Case;

std::string readString(const Json& inner, std::string_view key) {
    return stored::required<std::string>(inner, key);
}

// One entry per alternative of Case, in the same order; the names are the
// stored format.
struct CaseForm {
    std::string_view name;
    Case (*read)(const Json& inner);
};

const std::array<CaseForm, 6> kCaseForms{{
    {"claudeTranscript", [](const Json&) -> Case { return Action::ClaudeTranscript{}; }},
    {"claudeVersion", [](const Json&) -> Case { return Action::ClaudeVersion{}; }},
    {"codexSession",
     [](const Json& inner) -> Case { return Action::CodexSession{readString(inner, "_0")}; }},
    {"openCodeSession",
     [](const Json& inner) -> Case { return Action::OpenCodeSession{readString(inner, "_0")}; }},
    {"worktree",
     [](const Json& inner) -> Case { return Action::Worktree{readString(inner, "head")}; }},
    {"ollamaModel",
     [](const Json& inner) -> Case {
         // A braced list is evaluated in order: a missing "name" is reported
         // before a missing "digest".
         return Action::OllamaModel{readString(inner, "name"), readString(inner, "digest")};
     }},
}};
// Checks the count only: two swapped rows would still compile, and write would then store an
// action under the wrong name.
static_assert(std::tuple_size_v<decltype(kCaseForms)> == std::variant_size_v<Case>);

// The keys have to be the ones the readers in kCaseForms ask for. The two Claude cases carry no
// data and leave an empty object.
Json payload(const Action& action) {
    Json inner = Json::object();
    std::visit(Overloaded{
                   [](const Action::ClaudeTranscript&) {},
                   [](const Action::ClaudeVersion&) {},
                   [&](const Action::CodexSession& c) { stored::put(inner, "_0", c.id); },
                   [&](const Action::OpenCodeSession& c) { stored::put(inner, "_0", c.id); },
                   [&](const Action::Worktree& c) { stored::put(inner, "head", c.head); },
                   [&](const Action::OllamaModel& c) {
                       stored::put(inner, "name", c.name);
                       stored::put(inner, "digest", c.digest);
                   },
               },
               action.value());
    return inner;
}
} // namespace

std::string_view AICleanupAction::owner() const {
    return std::visit(Overloaded{
                          [](const ClaudeTranscript&) { return std::string_view("Claude"); },
                          [](const ClaudeVersion&) { return std::string_view("Claude"); },
                          [](const CodexSession&) { return std::string_view("Codex"); },
                          [](const OpenCodeSession&) { return std::string_view("OpenCode"); },
                          [](const Worktree&) { return std::string_view("Git"); },
                          [](const OllamaModel&) { return std::string_view("Ollama"); },
                      },
                      value_);
}

// Keys are not unique per item: every transcript gives "claude-session", and two worktrees at one
// commit share a key.
std::string AICleanupAction::identifier() const {
    return std::visit(Overloaded{
                          [](const ClaudeTranscript&) { return std::string("claude-session"); },
                          [](const ClaudeVersion&) { return std::string("claude-version"); },
                          [](const CodexSession& c) { return "codex-" + c.id; },
                          [](const OpenCodeSession& c) { return "opencode-" + c.id; },
                          [](const Worktree& c) { return "worktree-" + c.head; },
                          // Two pulls of one model share a key; the digest only
                          // proves which pull it is.
                          [](const OllamaModel& c) { return "ollama-" + c.name; },
                      },
                      value_);
}

// Written as exclusions, so a new alternative counts as using its owner's tool unless it is added
// here, and the compiler gives no reminder.
bool AICleanupAction::usesOwnerTool() const {
    return !std::holds_alternative<ClaudeTranscript>(value_) &&
           !std::holds_alternative<ClaudeVersion>(value_);
}

namespace stored {

AICleanupAction Codec<AICleanupAction>::read(const Json& j) {
    requireObject(j);
    const CaseForm* form = nullptr;
    const Json* inner = nullptr;
    std::size_t matches = 0;
    for (const auto& member : j.items()) {
        for (const auto& candidate : kCaseForms) {
            if (candidate.name == member.key()) {
                ++matches;
                form = &candidate;
                inner = &member.value();
            }
        }
    }
    // Keys outside the table are ignored, so only recognised ones count: an empty object gives 0
    // and two cases give 2, and both are refused. Past this check form and inner are set.
    if (matches != 1) {
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            "Invalid number of keys found, expected one.");
    }
    // requireObject is inside the try so that a payload of the wrong type is also reported with
    // the case name.
    try {
        requireObject(*inner);
        return AICleanupAction(form->read(*inner));
    } catch (const DecodingError& e) {
        throw e.prefixed(form->name);
    }
}

Json Codec<AICleanupAction>::write(const AICleanupAction& action) {
    Json out = Json::object();
    out[std::string(kCaseForms[action.value().index()].name)] = payload(action);
    return out;
}

} // namespace stored
} // namespace dornave
