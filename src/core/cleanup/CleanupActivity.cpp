/*
 * Takes one pass over a proc folder and answers from the result whether a cleanup group is busy.
 * Each process of the user adds its paths to a sorted set and its program names to a text with one
 * name a line. The constructor puts that text in lower case, and blocks() works from these two
 * values alone, without going back to the file system. A process that vanishes midway is skipped,
 * whereas a failed listing, a passed deadline or a pass that meets none of the user's processes
 * throws.
 */
#include "cleanup/CleanupActivity.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "monitor/AppMemory.h"
#include "monitor/ProcFiles.h"
#include "platform/HeldWalk.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace dornave {

namespace fs = std::filesystem;

namespace {

// A mapping list or command line longer than this is cut; a cut list still
// names every file it got to.
constexpr std::size_t kMapsLimit = 32u << 20;
constexpr std::size_t kCommandLineLimit = 1u << 20;

// The link's text, or none when it cannot be read (the process exited, or it
// is not ours to look at).
std::optional<std::string> linkAt(int folder, const char* name) {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name, buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        // readlinkat cuts a long target without saying so and adds no terminator, so a result that
        // fills the buffer may be incomplete. Just a shorter one is accepted: a target of exactly
        // 4096 bytes is read again with 8192.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Takes the optional as linkAt returns it, so callers need no test of their own.
void addIfAbsolute(std::set<std::string>& paths, std::optional<std::string> path) {
    if (path && !path->empty() && path->front() == '/') {
        paths.insert(std::move(*path));
    }
}

// Every descriptor's target that is a path; sockets, pipes and anonymous
// inodes ("socket:[…]", "pipe:[…]", "anon_inode:…") are not.
void addOpenDescriptors(int processFolder, std::set<std::string>& paths) {
    const platform::UniqueFd fd(::openat(processFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return;
    }
    const auto names = platform::namesIn(fd.get());
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        // A descriptor closed since the names were listed has no readable link any more and adds
        // nothing.
        addIfAbsolute(paths, linkAt(fd.get(), name.c_str()));
    }
}

// The path column of /proc/<pid>/maps: everything after the fifth field
// (address, permissions, offset, device, inode), which may hold spaces.
void addMappedFiles(const fs::path& processFolder, std::set<std::string>& paths) {
    const auto maps = ProcFiles::read(processFolder / "maps", kMapsLimit);
    if (!maps) {
        return;
    }
    ProcFiles::forEachLine(*maps, [&](std::string_view line) {
        // The five fields hold no slash, so the first slash starts the path: "7f00-7f10 r-xp
        // 00000000 08:01 42 /usr/lib/a b.so" gives "/usr/lib/a b.so". "[heap]" has no slash, and
        // in "[anon:a/b]" a sixth field begins before it, so both lines are dropped.
        const auto slash = line.find('/');
        if (slash == std::string_view::npos ||
            ProcFiles::fields(line.substr(0, slash)).size() != 5) {
            return;
        }
        paths.insert(std::string(line.substr(slash)));
    });
}

// Ends each entry with a line break, which is where blocks() splits the listing again. An argument
// that itself holds a line break therefore becomes several lines.
void appendLine(std::string& listing, std::string_view line) {
    if (!line.empty()) {
        listing += line;
        listing += '\n';
    }
}

// What stands for the process in the command listing: its executable, its
// command name and every argument of its command line, one a line, so that
// a tool started by its own name, from its versions folder or as a script
// of an interpreter is recognised.
void appendCommand(const fs::path& processFolder, int folder, const std::string& name,
                   std::string& listing) {
    if (const auto exe = linkAt(folder, "exe")) {
        appendLine(listing, *exe);
    }
    appendLine(listing, name);
    const auto commandLine = ProcFiles::read(processFolder / "cmdline", kCommandLineLimit);
    if (!commandLine) {
        return;
    }
    // NUL bytes separate the arguments: "node", NUL, "/opt/x.js", NUL gives two lines. A text cut
    // at the limit may lack the last NUL; its tail is then added as it is and the loop ends.
    std::string_view rest = *commandLine;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        appendLine(listing, rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
}

constexpr const char* kUnlistedSentence = "The open files of your processes could not be listed";

[[noreturn]] void failListing(const char* what, const fs::path& proc, std::errc error) {
    throw fs::filesystem_error(what, proc, std::make_error_code(error));
}

} // namespace

CleanupActivity::CleanupActivity(std::set<std::string> paths, std::string executables)
    : paths_(std::move(paths))
    , executables_(text::lowercased(executables)) {}

CleanupActivity CleanupActivity::read(std::stop_token stop, const fs::path& root, uid_t uid) {
    throwIfCancelled(stop);
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeLimit;
    const fs::path proc = root / "proc";
    const platform::UniqueFd procFolder(
        ::open(proc.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!procFolder) {
        failListing(kUnlistedSentence, proc, static_cast<std::errc>(errno));
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(platform::kFolderListingBytes);
    platform::FolderListing listing(procFolder.get(),
                                    {buffer.get(), platform::kFolderListingBytes});

    std::set<std::string> paths;
    std::string commands;
    std::size_t processes = 0;
    for (;;) {
        const struct dirent64* entry = listing.next();
        if (entry == nullptr) {
            // A null entry stands for the end as well as for an error. Taking an error for the end
            // would leave a short snapshot that lets busy items through.
            if (listing.error() != 0) {
                failListing(kUnlistedSentence, proc, static_cast<std::errc>(listing.error()));
            }
            break;
        }
        // Both tests run once for each entry of proc, so a stop or a passed deadline takes effect
        // between two processes, not in the middle of one.
        throwIfCancelled(stop);
        if (std::chrono::steady_clock::now() > deadline) {
            throw DornaveError::timedOut();
        }
        // proc also lists names such as "meminfo", which are no process ids. The upper bound keeps
        // the cast to 32 bits below from changing the number.
        const auto pid = ProcFiles::parseSigned(entry->d_name);
        if (!pid || *pid <= 0 || *pid > INT32_MAX) {
            continue;
        }
        const auto process =
            ProcessTable::read(root, static_cast<std::int32_t>(*pid), false, false);
        // One matching id is enough: a set-uid program the user started keeps the user's real id
        // while its effective id differs.
        if (!process || (process->realUid != uid && process->effectiveUid != uid)) {
            continue;
        }
        const fs::path processFolder = proc / entry->d_name;
        // The lookups of fd, cwd, root and exe go through this one handle, which stays tied to the
        // process it was opened for. If that process exits they fail, instead of reaching a later
        // process with the same id.
        const platform::UniqueFd folder(
            ::open(processFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
            continue; // exited meanwhile
        }
        // Counted as soon as the folder opens, even if nothing below it can be read. The test for
        // zero after the loop thus asks whether the user's processes were there, not whether they
        // had files open.
        processes += 1;
        addOpenDescriptors(folder.get(), paths);
        for (const char* link : {"cwd", "root", "exe"}) {
            addIfAbsolute(paths, linkAt(folder.get(), link));
        }
        addMappedFiles(processFolder, paths);
        appendCommand(processFolder, folder.get(), process->name, commands);
    }
    if (processes == 0) {
        failListing("The process list shows none of your processes", proc,
                    std::errc::no_such_process);
    }
    return CleanupActivity(std::move(paths), std::move(commands));
}

namespace {

// The tool whose running program keeps a group in use.
std::string toolName(const CleanupGroup& group) {
    if (group.action) {
        using A = AICleanupAction;
        const auto& value = group.action->value();
        if (std::holds_alternative<A::CodexSession>(value)) {
            return "codex";
        }
        if (std::holds_alternative<A::OpenCodeSession>(value)) {
            return "opencode";
        }
        if (std::holds_alternative<A::Worktree>(value)) {
            return "git";
        }
        if (std::holds_alternative<A::OllamaModel>(value)) {
            return "ollama";
        }
        return "claude";
    }
    // Without an action the owner's name has to serve: "Claude Code" becomes "claude". After an
    // erase the search goes on at the same place, where the following text now stands.
    std::string name = text::lowercased(group.owner);
    constexpr std::string_view suffix = " code";
    for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at)) {
        name.erase(at, suffix.size());
    }
    return name;
}

// Expects both texts in lower case. The last path component must match as a whole, so
// "/usr/bin/codex" runs codex and "/usr/bin/codex-helper" does not.
bool runsTool(std::string_view line, const std::string& tool) {
    if (line.find("/" + tool + ".app/") != std::string_view::npos) {
        return true;
    }
    if (lastPathComponent(line) == tool) {
        return true;
    }
    // An installed version is a path that ends in its number, such as ".../claude/versions/2.0.1",
    // and a script run by an interpreter ends in the script's name. The component test above
    // misses both, so the folder is looked for instead.
    return tool == "claude" && (line.find("/.local/share/claude/versions/") != std::string::npos ||
                                line.find("/@anthropic-ai/claude-code/") != std::string::npos);
}

} // namespace

bool CleanupActivity::blocks(const CleanupGroup& group) const {
    const std::string g(group.url.native());
    // Every path that begins with g sorts from g onwards without a gap.
    for (auto it = paths_.lower_bound(g); it != paths_.end() && it->starts_with(g); ++it) {
        // The prefix alone is not enough: for the group "/a/b" the path "/a/b.txt" is passed over,
        // while "/a/b" and "/a/b/c" block. The loop cannot end at the first such miss, because "."
        // sorts before "/" and "/a/b/c" comes later.
        if (it->size() == g.size() || (*it)[g.size()] == '/') {
            return true;
        }
    }
    const bool claudeVersion =
        group.action && group.action->as<AICleanupAction::ClaudeVersion>() != nullptr;
    // Other groups, such as builds and temporary items, are judged by open paths alone.
    if (group.category != CleanupCategory::caches && group.category != CleanupCategory::chats &&
        !claudeVersion) {
        return false;
    }
    const std::string tool = toolName(group);
    std::string_view rest = executables_;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty() && runsTool(line, tool)) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
}

} // namespace dornave
