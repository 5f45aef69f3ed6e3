#pragma once

// The read-only Git checks an AI agent's worktree must pass before it is
// offered for removal, and again right before Git removes it: a linked
// worktree of a repository inside the home folder, registered at the expected
// commit and unlocked, with nothing uncommitted, untracked or in submodules,
// whose commit another branch, tag or remote-tracking branch also holds, and
// whose ignored files are only recognised build output.
//
// Git is never allowed to run a program of the repository's choosing while it
// is checked: every run carries a prefix that switches off the file-system
// monitor, hooks, submodule recursion and external diff programs and empties
// every configured content filter, and runs with GIT_ATTR_NOSYSTEM and
// GIT_LITERAL_PATHSPECS set (the runner leaves out every inherited GIT_*).

#include "ai/AICommands.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::AIWorktrees {

inline constexpr const char* kRequiredSentence =
    "A managed worktree and an installed Git are required.";
inline constexpr const char* kSubmodulesSentence = "Worktrees containing submodules are kept.";
inline constexpr const char* kRepositorySentence =
    "Main repositories and nested repositories are kept.";
inline constexpr const char* kFilterSentence =
    "Unsupported Git filter configuration \u2014 keep this worktree.";
inline constexpr const char* kOutsideHomeSentence =
    "The worktree's repository is outside your home folder.";
inline constexpr const char* kRegistrationSentence =
    "Worktree registration or commit changed, or this worktree is locked.";
inline constexpr const char* kChangesSentence =
    "Uncommitted, untracked or submodule changes \u2014 kept.";
inline constexpr const char* kUnpreservedSentence =
    "This worktree has commits not preserved by another branch, tag or remote \u2014 kept.";
inline constexpr const char* kIgnoredSentence =
    "Contains ignored data that is not recognized build output \u2014 kept.";

// A filter key longer than this (in bytes) is refused.
inline constexpr std::size_t kFilterKeyLimit = 512;

// The proof that one worktree passed every check.
struct Verified {
    // The Git program that ran the checks.
    std::filesystem::path executable;
    // What every later Git run on this worktree starts with: the safety
    // arguments ending in "-C" and the worktree's path, then one "-c" pair per
    // content-filter setting that was emptied, in Git's listing order.
    std::vector<std::string> prefix;
    // The commit at the worktree's HEAD as Git's registration reports it.
    std::string head;
    // The repository's common Git folder: strictly inside the home folder,
    // an existing folder reached without links.
    std::filesystem::path commonDirectory;

    bool operator==(const Verified&) const = default;
};

// Finds the Git program for `home`; AICommands::executable("Git", home) is
// the one the system uses.
using GitLocator =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// The environment of every Git run on a worktree.
const std::map<std::string, std::string>& environment();

// The eleven arguments every Git run on `worktree` starts with; the path goes
// in as given.
std::vector<std::string> safetyPrefix(const std::filesystem::path& worktree);

// Runs the checks in their fixed order and returns the proof, or throws the
// first refusal: DornaveError::unsafePath with one of the sentences above,
// the refusals of PathRules::validateScanScope unchanged, the file system's
// error when ".git" cannot be read, and any error of a Git run (the runner's
// DornaveError cases, Cancelled, a launch failure) unchanged, after which no
// further Git runs. `expectedHead`, when given, must equal the registered
// commit exactly. Every Git run has `home` as its working folder. Nothing is
// written.
Verified validate(const std::filesystem::path& url, const std::optional<std::string>& expectedHead,
                  const std::filesystem::path& home, const AICommandRunner& run,
                  std::stop_token stop = {}, const GitLocator& locate = {});

} // namespace dornave::AIWorktrees
