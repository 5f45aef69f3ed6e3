// The checks right before an owning tool removes an AI item: the item must be
// exactly what the scan recorded, and idle. Everything here only reads.

#include "ai/AICleanupService.h"

#include "ai/AIWorktrees.h"
#include "ai/Ollama.h"
#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupMeasurement.h"
#include "data/SQLiteDatabase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace dornave::AICleanupService {

namespace fs = std::filesystem;

namespace {

// The one mutable copy of the path: procRoot() reads it and ScopedProcRoot replaces it, both
// through this reference. Nothing locks it, so it may be swapped only while no check is running.
fs::path& procRootSeam() {
    static fs::path root = "/proc";
    return root;
}

// A measurement cut short by the entry limit or the deadline is not turned into an error here;
// callers compare the manifest or look at its complete flag. allowRootGitFile is for linked
// worktrees, whose root holds a .git file instead of a directory.
CleanupManifest remeasure(const CleanPath& url, bool allowRootGitFile, std::stop_token stop) {
    return CleanupDiscovery::measure(url.path(), CleanupDiscovery::kRecheckEntryLimit,
                                     CleanupDiscovery::recheckDeadline(), allowRootGitFile,
                                     std::move(stop));
}

void requireSame(const CleanupManifest& fresh, const CleanupManifest& recorded) {
    if (!(fresh == recorded)) {
        throw DornaveError::changedFile();
    }
}

// The expression of a thread's last update in milliseconds: newer stores keep
// milliseconds next to the older seconds column, which may still be the only
// one filled in.
std::string codexTimeExpression(const std::shared_ptr<SQLiteDatabase>& database,
                                std::stop_token stop) {
    SQLiteStatement columns(database, "PRAGMA table_info(threads)");
    while (columns.step(stop)) {
        if (columns.columnText(1) == "updated_at_ms") {
            // With updated_at_ms NULL and updated_at 1700000000 this yields 1700000000000. Only
            // NULL falls back; a stored 0 is taken as it is.
            return "COALESCE(updated_at_ms,updated_at*1000)";
        }
    }
    return "updated_at*1000";
}

// The session's stored update time, or nothing when its row is gone.
std::optional<Date> storedSessionDate(const CleanupGroup& group, std::stop_token stop) {
    const auto database = SQLiteDatabase::openOutside(group.url.path());
    std::string sql;
    std::string id;
    if (const auto* session = group.action->as<AICleanupAction::OpenCodeSession>()) {
        sql = "SELECT time_updated FROM session WHERE id=?";
        id = session->id;
    } else {
        // Only one of two fixed expressions is joined into the SQL; the id is always bound. This
        // branch dereferences the Codex action unchecked, so callers must pass a group that
        // carries one of the two session actions.
        sql = "SELECT " + codexTimeExpression(database, stop) + " FROM threads WHERE id=?";
        id = group.action->as<AICleanupAction::CodexSession>()->id;
    }
    SQLiteStatement query(database, sql);
    query.bind(id, 1);
    if (!query.step(stop)) {
        return std::nullopt;
    }
    return sessionDate(query.columnInt64(0));
}

// Stands in for the manifest comparison when many sessions share one database: the row's own
// update time shows whether this session changed. Recorded at 1700000000123 ms and now at
// 1700000000124, it is refused. A group without a recorded date has nothing to compare and is
// refused too.
void checkSharedSession(const CleanupGroup& group, std::stop_token stop) {
    if (!group.activityDate) {
        throw DornaveError::changedFile();
    }
    const std::optional<Date> stored = storedSessionDate(group, stop);
    // Exact: the scan converted the same stored integer the same way.
    if (!stored || !(*stored == *group.activityDate)) {
        throw DornaveError::changedFile();
    }
    // The file changes whenever any other session is written, so only its
    // measurability is asked, never its manifest.
    if (!remeasure(group.url, false, stop).complete) {
        throw DornaveError::changedFile();
    }
}

void checkWorktree(const CleanupGroup& group, const AICleanupAction::Worktree& worktree,
                   const fs::path& home, const AICommandRunner& run, std::stop_token stop,
                   const ToolResolver& resolver) {
    requireSame(remeasure(group.url, true, stop), group.manifest);
    // Only a throw matters here and the result is dropped; removeWorktree validates again and
    // builds its command from that later result.
    AIWorktrees::validate(group.url.path(), worktree.head, home, run, stop, gitLocator(resolver));
}

// Name and digest must both match, and an entry lacking either is no match. A tag pulled again
// keeps its name but gets a new digest, so it no longer counts as the scanned model.
bool installedEntry(const Json& entry, const AICleanupAction::OllamaModel& model) {
    const std::optional<std::string> name = AICommands::entryName(entry);
    const std::optional<std::string> digest = AICommands::entryDigest(entry);
    return name && digest && *name == model.name && *digest == asciiLowercased(model.digest);
}

// Looser than installedEntry on purpose of caution: either match is enough, so a model loaded
// under another name with the same digest still blocks the removal.
bool loadedEntry(const Json& entry, const AICleanupAction::OllamaModel& model) {
    const std::optional<std::string> name = AICommands::entryName(entry);
    const std::optional<std::string> digest = AICommands::entryDigest(entry);
    return (name && *name == model.name) || (digest && *digest == asciiLowercased(model.digest));
}

// Files on disk are compared first, then Ollama is asked what it has installed, and last what it
// has loaded. An unchanged, installed model is still refused while it is loaded.
void checkModel(const CleanupGroup& group, const AICleanupAction::OllamaModel& model,
                const fs::path& home, const AICommandRunner& run, std::stop_token stop) {
    const auto files = AICommands::modelFiles(model.name, model.digest, group.url.path(), home);
    requireSame(AICommands::combinedManifest(files, stop), group.manifest);
    const auto ask = [&](std::string_view endpoint) {
        return AICommands::models(AICommands::localOllama(endpoint, "GET", std::nullopt, home, run,
                                                          stop, testing::procRoot()));
    };
    const std::vector<Json> installed = ask("tags");
    if (std::none_of(installed.begin(), installed.end(),
                     [&](const Json& entry) { return installedEntry(entry, model); })) {
        throw DornaveError::changedFile();
    }
    const std::vector<Json> loaded = ask("ps");
    if (std::any_of(loaded.begin(), loaded.end(),
                    [&](const Json& entry) { return loadedEntry(entry, model); })) {
        throw DornaveError::unsafePath(kModelLoadedSentence);
    }
}

// Only the presence of a row counts; the selected column is never read. The database is opened
// anew on each call, and the SQL must hold exactly one placeholder.
bool rowExists(const CleanPath& database, const char* sql, const std::string& id,
               std::stop_token stop) {
    SQLiteStatement query(SQLiteDatabase::openOutside(database.path()), sql);
    query.bind(id, 1);
    return query.step(stop);
}

// lstat does not follow links, so a dangling symlink still counts as something there. Any other
// error, such as a denied permission, also returns false: not being able to look is no proof that
// the item is gone.
bool nothingAt(const CleanPath& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        return false;
    }
    return errno == ENOENT || errno == ENOTDIR;
}

} // namespace

// checkSharedSession compares dates exactly, so this conversion must stay identical to the one
// behind activityDate; different rounding would make unchanged sessions look changed.
Date sessionDate(std::int64_t milliseconds) {
    return Date::fromUnixMilliseconds(milliseconds);
}

void validateFresh(const CleanupGroup& group, const fs::path& home, const AICommandRunner& run,
                   std::stop_token stop, const ToolResolver& resolver) {
    // Has to come first: the branches below dereference group.action without testing it.
    if (!AIStorage::recognizedAction(group, home)) {
        throw DornaveError::invalidReport();
    }
    // Tested before any manifest comparison, because a write by another session alters the shared
    // file and would make this group look changed.
    if (group.sharedDatabase()) {
        checkSharedSession(group, stop);
        return;
    }
    if (const auto* worktree = group.action->as<AICleanupAction::Worktree>()) {
        checkWorktree(group, *worktree, home, run, stop, resolver);
        return;
    }
    if (const auto* model = group.action->as<AICleanupAction::OllamaModel>()) {
        checkModel(group, *model, home, run, stop);
        return;
    }
    // What remains must be a session with a file of its own; sessionExists throws for any other
    // action. The id is read again even when the manifest matches.
    requireSame(remeasure(group.url, false, stop), group.manifest);
    if (!sessionExists(group, home, stop)) {
        throw DornaveError::changedFile();
    }
}

// Asked on both sides of a removal: before it, false means the session is already gone and counts
// as removed; after the tool has run, true means the removal failed. A group with no action ends
// in invalidReport, not in false.
bool sessionExists(const CleanupGroup& group, const fs::path& home, std::stop_token stop) {
    const auto* openCode =
        group.action ? group.action->as<AICleanupAction::OpenCodeSession>() : nullptr;
    const auto* codex = group.action ? group.action->as<AICleanupAction::CodexSession>() : nullptr;
    if (openCode != nullptr) {
        // Only the one database under this home is accepted, so a row missing from some other file
        // can't pass for a deleted session.
        if (group.url.str() != CleanPath::lexical((home / kOpenCodeDatabase).native())) {
            throw DornaveError::invalidReport();
        }
        return rowExists(group.url, "SELECT time_updated FROM session WHERE id=?", openCode->id,
                         stop);
    }
    if (codex == nullptr) {
        throw DornaveError::invalidReport();
    }
    if (group.sharedDatabase()) {
        if (!AIStorage::codexStore(group.url.path(), home)) {
            throw DornaveError::invalidReport();
        }
        return rowExists(group.url, "SELECT updated_at FROM threads WHERE id=?", codex->id, stop);
    }
    if (nothingAt(group.url)) {
        return false;
    }
    // A file that is still there but yields no id, or a different one, counts as this session
    // being absent.
    const std::optional<std::string> stored = AIStorage::codexSessionID(group.url.path(), home);
    return stored && *stored == codex->id;
}

// An empty resolver gives an empty locator, not one that would fail when called. The lambda holds
// its own copy of the resolver, so it may outlive the argument.
AIWorktrees::GitLocator gitLocator(const ToolResolver& resolver) {
    if (!resolver) {
        return {};
    }
    return [resolver](const fs::path& home) { return resolver("Git", home); };
}

namespace testing {

const fs::path& procRoot() {
    return procRootSeam();
}

// saved_ takes the current root before the body overwrites it. Nested scopes must end in reverse
// order, or an inner root would be put back last.
ScopedProcRoot::ScopedProcRoot(fs::path root)
    : saved_(procRootSeam()) {
    procRootSeam() = std::move(root);
}

ScopedProcRoot::~ScopedProcRoot() {
    procRootSeam() = saved_;
}

} // namespace testing
} // namespace dornave::AICleanupService
