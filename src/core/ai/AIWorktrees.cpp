/*
 * Checks through Git that a managed worktree is registered, unchanged and has its commit held by
 * another reference, and throws at the first check that does not pass. The folder is examined
 * before any Git process starts. Git then runs under a prefix of options that switch off hooks,
 * the file monitor and content filters; the filter part is known only after the first run has
 * listed the configuration, so that run must come first. The registration read next supplies the
 * commit and branch that the reference check needs. The finished prefix is returned with the
 * result.
 */
#include "ai/AIWorktrees.h"

#include "base/Cancellation.h"
#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupLocations.h"
#include "platform/SystemError.h"
#include "safety/PathRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace dornave::AIWorktrees {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const char* sentence) {
    throw DornaveError::unsafePath(sentence);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Pieces between separators; empty ones are kept only when asked for.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The <= yields the piece after a final separator too: "a/" split at '/' gives "a" and, when
    // empty pieces are kept, "".
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        if (keepEmpty || !piece.empty()) {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values.
bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// C0 controls, DEL and the C1 controls (U+0080-U+009F, "\xC2\x80"-"\xC2\x9F").
bool holdsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// The first line of a configuration entry that holds any text ("key\nvalue").
std::string_view entryKey(std::string_view entry) {
    const std::size_t first = entry.find_first_not_of('\n');
    if (first == std::string_view::npos) {
        return {};
    }
    entry.remove_prefix(first);
    // A key set without a value comes with no newline; find then returns npos and the whole entry
    // is the key.
    return entry.substr(0, entry.find('\n'));
}

// Git reads "-c name=value" up to the first "=", so a key holding one cannot
// be emptied; nor can a key Git would read back differently from what it
// listed. Such a configuration keeps the worktree.
bool neutralisable(std::string_view key) {
    // For example, "filter.a=b.clean" passed to -c would set "filter.a" to "b.clean=" and leave
    // the real filter on.
    return key.size() <= kFilterKeyLimit && text::isValidUtf8(key) &&
           key.find('=') == std::string_view::npos && !holdsControlCharacter(key);
}

// Appends the "-c" pairs that empty every content filter Git listed. Values
// are never read: a filter is switched off whatever it would run.
void neutraliseFilters(std::string_view configuration, std::vector<std::string>& prefix) {
    static constexpr std::array<std::string_view, 4> commands = {".clean", ".smudge", ".process",
                                                                 ".required"};
    for (const std::string_view entry : split(configuration, '\0', false)) {
        const std::string_view key = entryKey(entry);
        // Section and variable names are ASCII in Git, so ASCII lower-casing
        // is the whole of Git's case rule here.
        const std::string lower = asciiLowercased(key);
        // The lower-cased copy serves only for matching. The key goes back to Git as listed,
        // because the filter's name in the middle is case-sensitive.
        if (!startsWith(lower, "filter.")) {
            continue;
        }
        // Applies to every filter key, even one that ends in none of the four names, so an odd key
        // refuses the worktree instead of being passed over.
        if (!neutralisable(key)) {
            refuse(kFilterSentence);
        }
        const bool command = std::any_of(commands.begin(), commands.end(),
                                         [&](std::string_view s) { return endsWith(lower, s); });
        if (command) {
            // "filter.lfs.clean" becomes "-c filter.lfs.clean=", and "filter.lfs.required" gets
            // "false", since Git treats a required filter without a command as an error. Settings
            // given with -c win over the configuration files, and they may follow the prefix's -C
            // because they still precede the subcommand.
            prefix.emplace_back("-c");
            prefix.push_back(std::string(key) + "=" + (endsWith(key, ".required") ? "false" : ""));
        }
    }
}

// Holds copies, as the listing it is read from is gone once the record is returned. `locked` also
// covers a prunable worktree, and `branch` stays empty for a detached HEAD.
struct Registration {
    bool found = false;
    bool locked = false;
    std::string head;
    std::string branch;
};

// The worktree's own record of `git worktree list --porcelain -z`.
Registration ownRecord(std::string_view listing, const fs::path& url) {
    static constexpr std::string_view worktreeField = "worktree ";
    const std::string own = CleanPath::lexical(url.native());
    Registration record;
    bool inOwn = false;
    for (const std::string_view field : split(listing, '\0', true)) {
        if (startsWith(field, worktreeField)) {
            // A record ends where the next "worktree " field begins, so nothing after the
            // worktree's own record can alter its values.
            if (inOwn) {
                break;
            }
            inOwn = CleanPath::lexical(field.substr(worktreeField.size())) == own;
            record.found = record.found || inOwn;
            continue;
        }
        if (!inOwn) {
            continue;
        }
        if (startsWith(field, "HEAD ")) {
            record.head = std::string(field.substr(5));
        } else if (startsWith(field, "branch ")) {
            // This is the full name, such as "refs/heads/topic", which is the form
            // preservedElsewhere compares with.
            record.branch = std::string(field.substr(7));
        } else if (startsWith(field, "locked") || startsWith(field, "prunable")) {
            // Git may add a reason after either word, so only the start of the field is tested.
            record.locked = true;
        }
    }
    return record;
}

// The worktree's own branch does not count: "refs/heads/topic" alone fails for that branch, while
// an added "refs/remotes/origin/topic" passes. With a detached HEAD the branch is empty and any
// listed reference is enough.
bool preservedElsewhere(std::string_view references, const std::string& branch) {
    const std::vector<std::string_view> lines = split(references, '\n', false);
    return std::any_of(lines.begin(), lines.end(),
                       [&](std::string_view line) { return line != branch; });
}

bool recognisedIgnoredPath(std::string_view path) {
    const std::vector<std::string_view> components = split(path, '/', false);
    if (components.empty()) {
        return false;
    }
    const std::set<std::string>& artifacts = CleanupDiscovery::artifactNames();
    // An artifact name may stand at any depth, so everything below such a folder is accepted;
    // ".DS_Store" counts only as the last component.
    const bool artifact = std::any_of(components.begin(), components.end(), [&](auto name) {
        return artifacts.count(std::string(name)) != 0;
    });
    return artifact || components.back() == ".DS_Store";
}

bool existsFollowingLinks(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The file-system checks that come before any Git process.
void checkFolder(const fs::path& url) {
    PathRules::validateScanScope(url);
    if (existsFollowingLinks(url / ".gitmodules")) {
        refuse(kSubmodulesSentence);
    }
    const fs::path dotGit = url / ".git";
    struct stat st {};
    // lstat does not follow a link, so a linked .git is refused below. A linked worktree has a
    // regular file here, while a repository's main folder has a directory.
    if (::lstat(dotGit.c_str(), &st) != 0) {
        throw platform::fileError("Couldn\u2019t read the worktree\u2019s Git link", dotGit, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(kRepositorySentence);
    }
}

// One Git run on the worktree with the prefix in force.
class Git {
public:
    Git(fs::path executable, std::vector<std::string> prefix, const fs::path& home,
        const AICommandRunner& run, std::stop_token stop)
        : executable_(std::move(executable))
        , prefix_(std::move(prefix))
        , home_(home)
        , run_(run)
        , stop_(std::move(stop)) {}

    // Each run checks for cancellation first and puts the current prefix before the subcommand,
    // where Git expects its global options.
    std::string bytes(std::initializer_list<std::string> arguments) const {
        throwIfCancelled(stop_);
        AICommand command;
        command.executable = executable_;
        command.arguments = prefix_;
        command.arguments.insert(command.arguments.end(), arguments);
        command.environmentOverrides = environment();
        command.directory = home_;
        return run_(command, stop_);
    }
    std::string text(std::initializer_list<std::string> arguments) const {
        // Inside this member text:: still means the namespace, because functions are ignored when
        // a name before :: is looked up.
        return text::repairedUtf8(bytes(arguments));
    }

    // Changeable so that validate can add the filter pairs after the first run; every later run
    // then carries them.
    std::vector<std::string>& prefix() { return prefix_; }
    const fs::path& executable() const { return executable_; }

private:
    fs::path executable_;
    std::vector<std::string> prefix_;
    // Both references must outlive this object; validate's own parameters do.
    const fs::path& home_;
    const AICommandRunner& run_;
    std::stop_token stop_;
};

fs::path commonDirectory(const Git& git, const fs::path& home) {
    // Without the path format Git may print a relative path, which could not be compared with the
    // home folder.
    const std::string printed =
        git.text({"rev-parse", "--path-format=absolute", "--git-common-dir"});
    const fs::path common(std::string(trimmed(printed)));
    if (!PathRules::isInside(common, home)) {
        refuse(kOutsideHomeSentence);
    }
    PathRules::validateScanScope(common);
    return common;
}

Registration registration(const Git& git, const fs::path& url,
                          const std::optional<std::string>& expectedHead) {
    const Registration record = ownRecord(git.text({"worktree", "list", "--porcelain", "-z"}), url);
    // The commit must fit the pattern before validate places it in an argument. An expected
    // commit, when given, must match exactly, so a worktree that has moved on since is refused.
    const bool passes = record.found && !record.locked &&
                        AIStorage::matches(record.head, AIStorage::kWorktreeHeadPattern) &&
                        (!expectedHead || *expectedHead == record.head);
    if (!passes) {
        refuse(kRegistrationSentence);
    }
    return record;
}

} // namespace

const std::map<std::string, std::string>& environment() {
    // The first keeps the system-wide attributes file out of play; the second makes Git take path
    // arguments literally, without wildcards.
    static const std::map<std::string, std::string> overrides = {
        {"GIT_ATTR_NOSYSTEM", "1"},
        {"GIT_LITERAL_PATHSPECS", "1"},
    };
    return overrides;
}

// The first option keeps status from rewriting the index merely to refresh it. The -C pair makes
// Git work in the worktree although the process itself starts in the home folder.
std::vector<std::string> safetyPrefix(const fs::path& worktree) {
    return {"--no-optional-locks",      "-c", "core.fsmonitor=false",    "-c",
            "core.hooksPath=/dev/null", "-c", "submodule.recurse=false", "-c",
            "diff.external=",           "-C", worktree.native()};
}

Verified validate(const fs::path& url, const std::optional<std::string>& expectedHead,
                  const fs::path& home, const AICommandRunner& run, std::stop_token stop,
                  const GitLocator& locate) {
    if (!AIStorage::managedWorktree(url, home)) {
        refuse(kRequiredSentence);
    }
    // A given locator has the last word: when it finds nothing, the default places are not tried.
    const std::optional<fs::path> executable =
        locate ? locate(home) : AICommands::executable("Git", home);
    if (!executable) {
        refuse(kRequiredSentence);
    }
    checkFolder(url);

    Git git(*executable, safetyPrefix(url), home, run, std::move(stop));
    // Must precede status, which may run a clean filter to compare a file's contents. Listing the
    // configuration runs none.
    neutraliseFilters(git.bytes({"config", "--null", "--list"}), git.prefix());
    fs::path common = commonDirectory(git, home);
    Registration record = registration(git, url, expectedHead);
    // Any output at all means a change. The two explicit options override configuration that would
    // hide untracked files or submodule changes; ignored files are not reported here and get their
    // own check below.
    if (!git.bytes({"status", "--porcelain=v1", "-z", "--untracked-files=all",
                    "--ignore-submodules=none"})
             .empty()) {
        refuse(kChangesSentence);
    }
    const std::string references =
        git.text({"for-each-ref", "--contains=" + record.head, "--format=%(refname)", "refs/heads",
                  "refs/remotes", "refs/tags"});
    if (!preservedElsewhere(references, record.branch)) {
        refuse(kUnpreservedSentence);
    }
    // With -z the paths arrive unquoted and separated by NUL, so spaces and newlines in names
    // survive the split.
    const std::string ignored =
        git.bytes({"ls-files", "--others", "--ignored", "--exclude-standard", "-z"});
    for (const std::string_view path : split(ignored, '\0', false)) {
        if (!recognisedIgnoredPath(text::repairedUtf8(path))) {
            refuse(kIgnoredSentence);
        }
    }
    // The prefix and the commit are moved out last, after the final Git run. The prefix includes
    // the filter pairs, so commands built on it keep the filters off.
    return Verified{git.executable(), std::move(git.prefix()), std::move(record.head),
                    std::move(common)};
}

} // namespace dornave::AIWorktrees
