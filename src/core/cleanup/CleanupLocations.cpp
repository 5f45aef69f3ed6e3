/*
 * Answers where cleanable storage lies and what must stay out of the offer. The tables give
 * candidate places and names, and Location::url turns a row into a path using the environment at
 * the time of the call. isProject looks at the disk for project markers. neverOffered is the last
 * word on a path: it combines the Trash test, the home folder and the data folder, the latter
 * being the only state here that can change and therefore guarded by a lock.
 */
#include "cleanup/CleanupLocations.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "cleanup/DirectoryWalk.h"
#include "cleanup/NameRules.h"
#include "platform/Folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace dornave::CleanupDiscovery {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative value falls back to the folder below home, since the XDG rules call
// for absolute paths and a relative one would depend on the working directory.
fs::path xdgOr(const char* variable, const fs::path& home, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return fs::path(value);
    }
    return home / fallback;
}

// Empty text answers false, which is why ".Trash-" alone is no Trash folder while ".Trash-1000"
// is.
bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isTrashFolderName(std::string_view name) {
    constexpr std::string_view prefix = ".Trash-";
    return name == ".Trash" ||
           (name.substr(0, prefix.size()) == prefix && isDigits(name.substr(prefix.size())));
}

// Bounds the time spent on one huge folder, at the price of missing an Xcode project listed later.
constexpr std::size_t kXcodeProjectScan = 4096;

} // namespace

fs::path configFolder(const fs::path& home) {
    return xdgOr("XDG_CONFIG_HOME", home, ".config");
}

fs::path cacheFolder(const fs::path& home) {
    return xdgOr("XDG_CACHE_HOME", home, ".cache");
}

fs::path Location::url(const fs::path& home) const {
    // A row's relative part must not start with "/", because joining an absolute path would drop
    // the base folder.
    switch (base) {
    case Base::config:
        return configFolder(home) / relative;
    case Base::cache:
        return cacheFolder(home) / relative;
    case Base::home:
        break;
    }
    return home / relative;
}

const std::vector<Location>& locations() {
    using C = CleanupCategory;
    using B = Location::Base;
    // The base matters even where two rows look alike: with XDG_CACHE_HOME set to "/x",
    // ".cache/codex" still lies below home, while "com.openai.codex" becomes
    // "/x/com.openai.codex".
    static const std::vector<Location> table = {
        {".codex/sessions", C::chats, "Codex", B::home},
        {".codex/archived_sessions", C::chats, "Codex archived", B::home},
        {".codex/worktrees", C::worktrees, "Codex", B::home},
        {".codex/log", C::caches, "Codex", B::home},
        {".codex/tmp", C::caches, "Codex", B::home},
        {".cache/codex", C::caches, "Codex", B::home},
        {".claude/projects", C::chats, "Claude Code", B::home},
        {".claude/debug", C::caches, "Claude Code", B::home},
        {".claude/worktrees", C::worktrees, "Claude Code", B::home},
        {".local/share/claude/versions", C::versions, "Claude Code", B::home},
        {".local/share/opencode/storage", C::chats, "OpenCode", B::home},
        {".local/share/opencode/opencode.db", C::chats, "OpenCode", B::home},
        {".cache/opencode", C::caches, "OpenCode", B::home},
        {".ollama/models", C::versions, "Ollama", B::home},
        {"Cursor/User/workspaceStorage", C::chats, "Cursor", B::config},
        {"Cursor/Cache", C::caches, "Cursor", B::config},
        {"Cursor/CachedData", C::caches, "Cursor", B::config},
        {"Cursor/Code Cache", C::caches, "Cursor", B::config},
        {"Claude/Cache", C::caches, "Claude", B::config},
        {"Claude/Code Cache", C::caches, "Claude", B::config},
        {"com.openai.codex", C::caches, "Codex", B::cache},
        {"com.anthropic.claudefordesktop", C::caches, "Claude", B::cache},
        {"T3 Code", C::chats, "T3 Code", B::config},
    };
    return table;
}

const std::set<std::string>& artifactNames() {
    static const std::set<std::string> names = {
        "node_modules", ".build", "build", "dist",   "target",      ".next",
        ".nuxt",        ".venv",  "Pods",  "vendor", "__pycache__", ".pytest_cache"};
    return names;
}

const std::vector<std::string>& manifests() {
    static const std::vector<std::string> names = {
        "package.json",     "Package.swift", "Cargo.toml",    "CMakeLists.txt", "pyproject.toml",
        "requirements.txt", "Podfile",       "composer.json", "Gemfile"};
    return names;
}

const std::set<std::string>& packageLikeExtensions() {
    static const std::set<std::string> extensions = {"app", "bundle", "framework", "photoslibrary"};
    return extensions;
}

bool isProject(const fs::path& folder) {
    // The few direct lookups come first, so a folder with a marker file is never listed.
    for (const auto& name : manifests()) {
        struct stat st {};
        // Existence follows links: a dangling "package.json" marks nothing.
        if (::stat((folder / name).c_str(), &st) == 0) {
            return true;
        }
    }
    cleanup::DirectoryWalk listing(folder);
    if (!listing.created()) {
        return false;
    }
    cleanup::WalkEntry entry;
    for (std::size_t seen = 0; seen < kXcodeProjectScan && listing.next(entry); ++seen) {
        // Keeps the walk to direct children. Without it the entries of subfolders would use up the
        // scan bound, and a nested Xcode project would mark the outer folder.
        listing.skipDescendants();
        if (cleanup::nameExtension(entry.name) == "xcodeproj") {
            return true;
        }
    }
    return false;
}

std::vector<fs::path> defaultTemporaryRoots() {
    std::vector<fs::path> roots = {fs::path("/tmp")};
    std::error_code ec;
    // Resolving links first lets the comparison below spot a temporary folder that is just another
    // way to reach "/tmp". If it cannot be resolved, for instance because it does not exist, the
    // unresolved form is used instead of failing.
    fs::path temporary = fs::canonical(platform::temporaryFolder(), ec);
    if (ec) {
        temporary = standardized(platform::temporaryFolder());
    }
    if (std::find(roots.begin(), roots.end(), temporary) == roots.end()) {
        roots.push_back(temporary);
    }
    return roots;
}

bool isTrashItem(const fs::path& url) {
    const std::string path = CleanPath::lexical(url.native());
    // Every component is tested, so an item at any depth counts, such as
    // "/mnt/disk/.Trash-1000/files/a".
    for (const auto& component : pathComponents(path)) {
        if (isTrashFolderName(component)) {
            return true;
        }
    }
    // The home Trash is called plain "Trash", a name a user's folder may also have, so it is
    // matched by its full path.
    const std::string homeTrash = CleanPath::lexical((platform::dataHome() / "Trash").native());
    return path == homeTrash || isStrictlyInside(path, homeTrash);
}

namespace {
// Guards chosenDataFolder. dataFolder returns a copy, so a caller keeps no reference to the value
// after the lock is released.
std::mutex dataFolderLock;
std::optional<fs::path> chosenDataFolder;

// The path as given and, when it resolves, with its links resolved.
std::vector<std::string> spellings(const fs::path& path) {
    // The result always holds at least the lexical form; a path that does not exist cannot be
    // resolved and has only that one.
    std::vector<std::string> out{CleanPath::lexical(path.native())};
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (!ec && real.native() != out.front()) {
        out.push_back(real.native());
    }
    return out;
}
} // namespace

void setDataFolder(std::optional<fs::path> folder) {
    const std::lock_guard lock(dataFolderLock);
    chosenDataFolder = std::move(folder);
}

fs::path dataFolder() {
    const std::lock_guard lock(dataFolderLock);
    return chosenDataFolder.value_or(platform::dataHome() / "Dornave");
}

bool neverOffered(const fs::path& url, const fs::path& home) {
    if (isTrashItem(url)) {
        return true;
    }
    const std::vector<std::string> item = spellings(url);
    // True when the item is the folder or contains it, in any pairing of their spellings, and with
    // orInside also when the item lies within it. For the home "/home/u", the item "/home" is
    // held, while "/home/u/.cache/x" is not unless orInside is set.
    const auto holds = [&](const fs::path& folder, bool orInside) {
        for (const std::string& other : spellings(folder)) {
            for (const std::string& path : item) {
                if (path == other || isStrictlyInside(other, path) ||
                    (orInside && isStrictlyInside(path, other))) {
                    return true;
                }
            }
        }
        return false;
    };
    // Home is tested without its contents, since most cleanable items lie there; the data folder
    // is protected with everything in it. For the Trash, paths that name something inside it were
    // already refused above.
    return holds(home, false) || holds(dataFolder(), true) ||
           holds(platform::dataHome() / "Trash", false);
}

} // namespace dornave::CleanupDiscovery
