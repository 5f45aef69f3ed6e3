#pragma once

// A stand-in for Git in the worktree checks: answers each run by its
// subcommand ("config", "rev-parse", "worktree", "status", "for-each-ref",
// "ls-files") from a script, and records every run so that tests can assert
// the exact arguments, environment and working folder. A worktree fixture on
// disk gives the file-system checks something real to look at.

#include "ai/AICommands.h"
#include "support/TempHome.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dornave::testing {

// A commit of each hash kind.
inline const std::string kHead = "0123456789abcdef0123456789abcdef01234567";
inline const std::string kHead256 =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct ScriptedGit {
    // Output by subcommand; a subcommand without one prints nothing.
    std::map<std::string, std::string> output;
    // Thrown instead of answering, by subcommand.
    std::map<std::string, std::function<void()>> failure;
    // Every run, in order; shared with the runner value.
    std::shared_ptr<std::vector<AICommand>> calls = std::make_shared<std::vector<AICommand>>();

    // The first argument after the safety prefix and its "-c" pairs.
    static std::string subcommand(const std::vector<std::string>& arguments) {
        std::size_t i = 0;
        while (i < arguments.size()) {
            const std::string& a = arguments[i];
            if (a == "-c" || a == "-C") {
                i += 2;
            } else if (a == "--no-optional-locks") {
                i += 1;
            } else {
                return a;
            }
        }
        return {};
    }

    AICommandRunner runner() const {
        return [script = *this](const AICommand& command, std::stop_token) {
            script.calls->push_back(command);
            const std::string name = subcommand(command.arguments);
            if (const auto f = script.failure.find(name); f != script.failure.end()) {
                f->second();
            }
            const auto found = script.output.find(name);
            return found == script.output.end() ? std::string() : found->second;
        };
    }

    std::vector<std::string> subcommands() const {
        std::vector<std::string> names;
        for (const AICommand& c : *calls) {
            names.push_back(subcommand(c.arguments));
        }
        return names;
    }
};

// `git worktree list --porcelain -z` for a main worktree at `main` and clean
// linked worktrees at `linked`, each on a branch of its own at kHead.
inline std::string worktreeListing(const std::filesystem::path& main,
                                   const std::vector<std::filesystem::path>& linked) {
    std::string text = "worktree " + main.string() + '\0' + "HEAD " + kHead + '\0' +
                       "branch refs/heads/main" + '\0' + '\0';
    int n = 0;
    for (const std::filesystem::path& path : linked) {
        text += "worktree " + path.string() + '\0' + "HEAD " + kHead + '\0' +
                "branch refs/heads/agent-" + std::to_string(++n) + '\0' + '\0';
    }
    return text;
}

// A linked worktree at <home>/.codex/worktrees/<id>/repo whose repository's
// common folder is <home>/projects/repo/.git, and a script under which it
// passes every check: on branch "agent", which origin/agent also holds, with
// only node_modules ignored.
struct WorktreeFixture {
    std::filesystem::path home;
    std::filesystem::path worktree;
    std::filesystem::path common;
    ScriptedGit git;

    explicit WorktreeFixture(const TempHome& t, const std::string& id = "ab12") {
        home = t.home();
        worktree = home / ".codex/worktrees" / id / "repo";
        common = home / "projects/repo/.git";
        std::filesystem::create_directories(common / "worktrees" / id);
        TempHome::writeAt(worktree / ".git",
                          "gitdir: " + (common / "worktrees" / id).string() + "\n");
        TempHome::writeAt(worktree / "README", "hello\n");
        git.output["config"] = std::string("core.bare\nfalse") + '\0' + "user.name\nA" + '\0';
        git.output["rev-parse"] = common.string() + "\n";
        git.output["worktree"] = listing(kHead, "refs/heads/agent");
        git.output["for-each-ref"] = "refs/heads/agent\nrefs/remotes/origin/agent\n";
        git.output["ls-files"] = std::string("node_modules/a/b.js") + '\0';
    }

    // `git worktree list --porcelain -z` with the main worktree first and
    // this one second, plus `extra` fields in this one's record.
    std::string listing(const std::string& head, const std::string& branch,
                        const std::vector<std::string>& extra = {}) const {
        std::string text = "worktree " + (home / "projects/repo").string() + '\0' + "HEAD " +
                           std::string(40, 'f') + '\0' + "branch refs/heads/main" + '\0' + '\0';
        text += "worktree " + worktree.string() + '\0';
        if (!head.empty()) {
            text += "HEAD " + head + '\0';
        }
        if (!branch.empty()) {
            text += "branch " + branch + '\0';
        } else {
            text += std::string("detached") + '\0';
        }
        for (const std::string& field : extra) {
            text += field + '\0';
        }
        text += '\0';
        return text;
    }
};

} // namespace dornave::testing
