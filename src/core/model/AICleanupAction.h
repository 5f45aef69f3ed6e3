#pragma once

// How an item of an AI tool's own storage is named by the key its tool uses, so the app can
// remove it the way the tool would.

#include "data/StoredForm.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace dornave {

// One item of an AI tool's own storage, named by the key its owning tool uses
// for it. The type stores any strings; proving that an action really names an
// item at a path is the recognisers' job.
class AICleanupAction {
public:
    // A session transcript under ".claude/projects"; the path is the group's.
    struct ClaudeTranscript {
        bool operator==(const ClaudeTranscript&) const = default;
    };
    // An installed version under ".local/share/claude/versions".
    struct ClaudeVersion {
        bool operator==(const ClaudeVersion&) const = default;
    };
    struct CodexSession {
        std::string id;
        bool operator==(const CodexSession&) const = default;
    };
    struct OpenCodeSession {
        std::string id;
        bool operator==(const OpenCodeSession&) const = default;
    };
    // `head` is the commit the worktree's HEAD named when the item was found.
    struct Worktree {
        std::string head;
        bool operator==(const Worktree&) const = default;
    };
    // `digest` is the SHA-256 of the model's manifest, without "sha256:".
    struct OllamaModel {
        std::string name;
        std::string digest;
        bool operator==(const OllamaModel&) const = default;
    };

    // The alternatives are in the stored format's case order.
    using Case = std::variant<ClaudeTranscript, ClaudeVersion, CodexSession, OpenCodeSession,
                              Worktree, OllamaModel>;

    explicit AICleanupAction(Case value)
        : value_(std::move(value)) {}

    static AICleanupAction claudeTranscript() { return of<ClaudeTranscript>(); }
    static AICleanupAction claudeVersion() { return of<ClaudeVersion>(); }
    static AICleanupAction codexSession(std::string id) { return of<CodexSession>(std::move(id)); }
    static AICleanupAction openCodeSession(std::string id) {
        return of<OpenCodeSession>(std::move(id));
    }
    static AICleanupAction worktree(std::string head) { return of<Worktree>(std::move(head)); }
    static AICleanupAction ollamaModel(std::string name, std::string digest) {
        return of<OllamaModel>(std::move(name), std::move(digest));
    }

    const Case& value() const { return value_; }
    // The payload when the action is case C, else null.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // The tool's name as shown to the user.
    std::string_view owner() const;
    // The stable item key; it holds no path, so a group's identity adds one.
    std::string identifier() const;
    // Whether removal goes through the owning tool after a recovery copy
    // instead of a guarded move to the Trash.
    bool usesOwnerTool() const;

    bool operator==(const AICleanupAction&) const = default;

private:
    // Built in place rather than moved in as a whole variant: g++ 12 with the
    // sanitizers warns that the moved variant's strings may be uninitialized.
    template <class C, class... Args>
    static AICleanupAction of(Args&&... args) {
        return AICleanupAction(std::in_place_type<C>, std::forward<Args>(args)...);
    }
    template <class C, class... Args>
    explicit AICleanupAction(std::in_place_type_t<C> tag, Args&&... args)
        : value_(tag, C{std::forward<Args>(args)...}) {}

    Case value_;
};

namespace stored {
// Keyed by case name: {"codexSession":{"_0":"…"}}, {"claudeTranscript":{}}.
// A stored action is never replaced by a default, so there is no empty one to
// decode into.
template <>
struct Codec<AICleanupAction> {
    static AICleanupAction read(const Json& j);
    static Json write(const AICleanupAction& action);
};
} // namespace stored

} // namespace dornave
