/*
 * Recognises what AI tools keep under a home folder and finds what must be kept or may be listed
 * there. The path checks compare a location with fixed folders and a name with a pattern, and some
 * also look at the file's type. protectedClaudeVersions and codexSessionID go further and resolve
 * the launcher or read the log's first line, and codexDatabaseSessions turns the rows of a store
 * into cleanup groups. recognizedAction uses the same path checks to confirm that a group's action
 * fits its path. Doubt mostly gives false or nothing, but an unverified current version throws.
 */
#include "cleanup/AIStorage.h"

#include "base/Cancellation.h"
#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "cleanup/CleanupMeasurement.h"
#include "cleanup/DirectoryWalk.h"
#include "cleanup/NameRules.h"
#include "data/SQLiteDatabase.h"
#include "data/StoredForm.h"
#include "platform/HeldPath.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace dornave::AIStorage {

namespace fs = std::filesystem;

// Both ways of failing to tell the current version in protectedClaudeVersions throw this sentence.
const char* const kUnverifiedClaudeSentence =
    "Could not verify Claude\u2019s current executable. Installed versions are kept.";

namespace {

// Relative on purpose: these are joined to the home folder with `/`, which would drop the home
// folder if the right side were absolute.
constexpr const char* kClaudeVersions = ".local/share/claude/versions";
constexpr const char* kClaudeLauncher = ".local/bin/claude";
constexpr const char* kClaudeProjects = ".claude/projects";
constexpr const char* kCodexHome = ".codex";
constexpr const char* kCodexSessions = ".codex/sessions";
constexpr const char* kCodexArchivedSessions = ".codex/archived_sessions";
constexpr const char* kOpenCodeDatabase = ".local/share/opencode/opencode.db";
constexpr const char* kOllamaManifests = ".ollama/models/manifests";

// Compiled once per pattern text; ICU patterns are safe to share between
// threads once built, matchers are made per call.
const icu::RegexPattern* compiled(std::string_view pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> cache;
    const std::lock_guard lock(mutex);
    if (auto found = cache.find(pattern); found != cache.end()) {
        return found->second.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> built(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       pattern.data(), static_cast<int32_t>(pattern.size()))),
                                   0, parseError, status));
    if (U_FAILURE(status)) {
        // A pattern that does not compile is kept as null, so it is not compiled again and matches
        // reports false for it.
        built.reset();
    }
    // The pointer stays valid after the lock is let go: entries are never removed, and a map does
    // not move its nodes.
    return cache.emplace(std::string(pattern), std::move(built)).first->second.get();
}

std::string home(const fs::path& folder, const char* relative) {
    return CleanPath::lexical((folder / relative).native());
}

// The URL without its last component, as text.
std::string parentText(std::string_view path) {
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". "/a" gives "/", and a name
    // without a slash gives an empty text.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::string nameOf(const fs::path& url) {
    return lastPathComponent(url.native());
}

bool insideHomeFolder(const fs::path& url, const fs::path& homeFolder, const char* relative) {
    return PathRules::isInside(url, homeFolder / relative);
}

bool sameStandardized(const fs::path& url, const std::string& standardizedTarget) {
    return CleanPath::lexical(url.native()) == standardizedTarget;
}

std::string lowerAscii(std::string_view text) {
    return asciiLowercased(text);
}

std::optional<mode_t> fileType(const fs::path& url) {
    // lstat describes a link itself, so to the callers a link is neither a regular file nor a
    // folder, whatever it points to.
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_mode & S_IFMT;
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    // The type is checked as well because a folder one may enter also passes X_OK.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// At most `limit` bytes from the start of the file, never following a link
// and never waiting on a FIFO. A file that is not regular reads as nothing.
std::optional<std::string> readHead(const fs::path& url, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer. O_NOFOLLOW covers only the last
    // component of the path.
    platform::UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        throw platform::fileError("Couldn\u2019t open the session log", url, errno);
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the file checked is the file read, even if
    // the path is replaced in between.
    if (::fstat(fd.get(), &st) != 0) {
        throw platform::fileError("Couldn\u2019t read the session log", url, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::string head(limit, '\0');
    std::size_t filled = 0;
    // One read may give less than asked; the loop goes on until the limit or the end of the file,
    // and the buffer is then cut to what came.
    while (filled < limit) {
        const ssize_t n = ::read(fd.get(), head.data() + filled, limit - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::fileError("Couldn\u2019t read the session log", url, errno);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    head.resize(filled);
    return head;
}

// Null when `object` is not an object or lacks the key. The pointer leads into `object` and lives
// no longer than it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Takes null, so the result of member can be passed on without a check.
bool isStringEqual(const Json* value, std::string_view expected) {
    return value != nullptr && value->is_string() &&
           value->get_ref<const std::string&>() == expected;
}

} // namespace

bool matches(std::string_view text, std::string_view pattern) {
    // Converting ill-formed bytes would put U+FFFD in their place, and the pattern would then
    // judge a name that is not the one on disk.
    if (!text::isValidUtf8(text)) {
        return false;
    }
    const icu::RegexPattern* regex = compiled(pattern);
    if (regex == nullptr) {
        return false;
    }
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(input, status));
    // find stops at the first match, which must then span the whole text. With the pattern "a|ab",
    // the text "ab" gives the match 0 to 1 and is refused, so a pattern must put its longer
    // alternative first.
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) {
        return false;
    }
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    // Offsets and length are both in UTF-16 units. Checking the end also refuses a trailing
    // newline that a "$" would let pass.
    return U_SUCCESS(status) && start == 0 && end == input.length();
}

bool isUuidText(std::string_view text) {
    return Uuid::parse(text).has_value();
}

bool claudeVersion(const fs::path& url, const fs::path& homeFolder) {
    // Only a direct child of the versions folder counts: the parent must equal that folder, so a
    // file deeper inside a version is refused.
    if (CleanPath::lexical(parentText(url.native())) != home(homeFolder, kClaudeVersions)) {
        return false;
    }
    return matches(nameOf(url), kClaudeVersionPattern);
}

bool codexStore(const fs::path& url, const fs::path& homeFolder) {
    if (CleanPath::lexical(parentText(url.native())) != home(homeFolder, kCodexHome)) {
        return false;
    }
    return matches(nameOf(url), kCodexStorePattern);
}

bool managedWorktree(const fs::path& url, const fs::path& homeFolder) {
    if (!PathRules::isInside(url, homeFolder)) {
        return false;
    }
    // The path as written must name "worktrees" itself, in addition to the test on its normalised
    // form below.
    const std::vector<std::string> written = pathComponents(url.native());
    if (std::find(written.begin(), written.end(), "worktrees") == written.end()) {
        return false;
    }
    const std::vector<std::string> c = pathComponents(CleanPath::lexical(url.native()));
    // Needing a third component refuses the "worktrees" folder itself: in a path that ends with
    // it, i + 2 equals the size. The pair may stand at any depth under the home folder, and paths
    // deeper inside a worktree pass too.
    for (std::size_t i = 0; i + 2 < c.size(); ++i) {
        if ((c[i] == ".codex" || c[i] == ".claude") && c[i + 1] == "worktrees") {
            return true;
        }
    }
    return false;
}

bool claudeTranscript(const fs::path& url, const fs::path& homeFolder, bool requireExisting) {
    // The closing slash keeps a sibling such as ".claude/projects-old" from passing as the same
    // prefix.
    const std::string root = home(homeFolder, kClaudeProjects) + "/";
    const std::string path = CleanPath::lexical(url.native());
    if (path.compare(0, root.size(), root) != 0) {
        return false;
    }
    const std::vector<std::string> pieces =
        pathComponents(std::string_view(path).substr(root.size()));
    // Exactly a project folder and one name in it; hidden project folders are refused.
    if (pieces.size() != 2 || pieces[0].front() == '.') {
        return false;
    }
    const std::optional<mode_t> type = fileType(url);
    const std::string& name = pieces[1];
    if (!isUuidText(cleanup::nameStem(name))) {
        return false;
    }
    const std::string extension = cleanup::nameExtension(name);
    // With requireExisting false, a path for which lstat gives no type is judged by its name
    // alone. One that is there must still have the right type.
    const bool absentAllowed = !type && !requireExisting;
    if (extension == "jsonl") {
        return type == S_IFREG || absentAllowed;
    }
    // A transcript's folder bears the bare UUID. The search for a dot also refuses a name whose
    // extension is empty though it holds a dot.
    if (extension.empty() && name.find('.') == std::string::npos) {
        return type == S_IFDIR || absentAllowed;
    }
    return false;
}

std::set<std::string> protectedClaudeVersions(const fs::path& homeFolder) {
    const fs::path versions = homeFolder / kClaudeVersions;
    const std::string versionsText = home(homeFolder, kClaudeVersions);
    std::error_code ec;
    // Resolves the launcher's links to the file that really runs. If that fails, throwing keeps
    // the caller from taking an incomplete set for the full list of versions to keep.
    const fs::path current = fs::canonical(homeFolder / kClaudeLauncher, ec);
    if (ec || !isExecutableFile(current)) {
        throw DornaveError::unsafePath(kUnverifiedClaudeSentence);
    }
    // Both sides resolved: a home folder reached through a link must still
    // recognise its own current version.
    const fs::path resolvedVersions = fs::canonical(versions, ec);
    const std::string currentName = nameOf(current);
    // If the versions folder cannot be resolved, `ec` is set and only the first test can succeed.
    const bool inVersions = claudeVersion(current, homeFolder) ||
                            (!ec && parentText(current.native()) == resolvedVersions.native() &&
                             matches(currentName, kClaudeVersionPattern));
    if (!inVersions) {
        throw DornaveError::unsafePath(kUnverifiedClaudeSentence);
    }
    cleanup::DirectoryWalk listing(versions);
    if (!listing.created()) {
        throw platform::fileError("Couldn\u2019t list the installed versions", versions,
                                  listing.openError());
    }
    std::optional<std::string> newest;
    cleanup::WalkEntry entry;
    while (listing.next(entry)) {
        // Versions are direct children, so the walk need not go down into them.
        listing.skipDescendants();
        if (!claudeVersion(entry.path, homeFolder)) {
            continue;
        }
        // Plain text order would put "1.0.10" before "1.0.9" and could pick the wrong newest
        // version.
        if (!newest || cleanup::compareNumerically(*newest, entry.name) < 0) {
            newest = entry.name;
        }
    }
    // The current version goes in under both spellings. With /home/u a link to /data/u, the set
    // holds its path under /data/u as resolved and under /home/u as a listing of the home folder
    // would give it.
    std::set<std::string> kept = {current.native(), versionsText + "/" + currentName};
    if (newest) {
        // The newest is kept even when the launcher points to an older one; when they are the
        // same, the set holds it once.
        kept.insert(versionsText + "/" + *newest);
    }
    return kept;
}

std::optional<std::string> codexSessionID(const fs::path& url, const fs::path& homeFolder) {
    if (!insideHomeFolder(url, homeFolder, kCodexSessions) &&
        !insideHomeFolder(url, homeFolder, kCodexArchivedSessions)) {
        return std::nullopt;
    }
    const std::string name = nameOf(url);
    // Location and name are tested before the file is opened, so unrelated files cost no read.
    if (cleanup::nameExtension(name) != "jsonl" || name.rfind("rollout-", 0) != 0) {
        return std::nullopt;
    }
    const std::string stem = cleanup::nameStem(name);
    // The size test comes first, as the subtraction would wrap around for a stem shorter than 36
    // characters. The UUID is the stem's last 36.
    if (stem.size() < 36 || !isUuidText(std::string_view(stem).substr(stem.size() - 36))) {
        return std::nullopt;
    }
    const std::string fileID = stem.substr(stem.size() - 36);
    PathRules::rejectSymlinks(url);
    const std::optional<std::string> head = readHead(url, kSessionHeadBytes);
    if (!head) {
        return std::nullopt;
    }
    const std::size_t lineEnd = head->find('\n');
    // No newline means that the first line is unfinished or longer than kSessionHeadBytes; a
    // partial line is not parsed.
    if (lineEnd == std::string::npos) {
        return std::nullopt;
    }
    const Json first = stored::parse(std::string_view(*head).substr(0, lineEnd));
    const Json* payload = member(first, "payload");
    const Json* id = payload != nullptr ? member(*payload, "id") : nullptr;
    if (!isStringEqual(member(first, "type"), "session_meta") || id == nullptr ||
        !id->is_string()) {
        return std::nullopt;
    }
    const std::optional<Uuid> named = Uuid::parse(id->get_ref<const std::string&>());
    // The name and the log must give the same UUID, or the file is not taken for that session.
    // They are compared as parsed bytes, not as text.
    if (!named || named != Uuid::parse(fileID)) {
        return std::nullopt;
    }
    // Lower case, the form codexDatabaseSessions looks up in `existing`.
    return lowerAscii(fileID);
}

void codexDatabaseSessions(const fs::path& store, const fs::path& homeFolder,
                           const std::set<std::string>& existing, const SessionVisitor& visit,
                           std::stop_token stop) {
    if (!codexStore(store, homeFolder)) {
        return;
    }
    const CleanPath url = platform::actionPath(store);
    PathRules::rejectSymlinks(url);
    const CleanupManifest manifest =
        CleanupDiscovery::measure(store, CleanupDiscovery::kRecheckEntryLimit,
                                  CleanupDiscovery::recheckDeadline(), false, stop);
    // A store that could not be measured in full yields no sessions at all, rather than groups
    // with a partial manifest.
    if (!manifest.complete) {
        return;
    }
    const std::shared_ptr<SQLiteDatabase> database = SQLiteDatabase::openOutside(store);
    // Seconds turned into milliseconds: 1700000000 becomes 1700000000000.
    std::string time = "updated_at*1000";
    {
        // A query that names a missing column would fail, so the table is asked first; column 1 of
        // table_info is the name. Where updated_at_ms exists it wins, and rows in which it is null
        // fall back to the seconds. The block ends this statement before the next is prepared.
        SQLiteStatement columns(database, "PRAGMA table_info(threads)");
        while (columns.step(stop)) {
            if (columns.columnText(1) == "updated_at_ms") {
                time = "COALESCE(updated_at_ms,updated_at*1000)";
            }
        }
    }
    SQLiteStatement rows(database, "SELECT id," + time + " FROM threads ORDER BY updated_at DESC");
    while (rows.step(stop)) {
        throwIfCancelled(stop);
        const std::string text = rows.columnText(0);
        if (!isUuidText(text)) {
            continue;
        }
        const std::string id = lowerAscii(text);
        // Sessions the caller already knows, by lower-case id, are not reported a second time.
        if (existing.count(id) != 0) {
            continue;
        }
        CleanupGroup group;
        group.url = url;
        group.category = CleanupCategory::chats;
        group.owner = "Codex";
        // Every session of a store carries the same url and manifest, those of the whole database,
        // so the sizes of these groups must not be added up. The id in the action tells them
        // apart.
        group.manifest = manifest;
        group.action = AICleanupAction::codexSession(id);
        group.activityDate = Date::fromUnixMilliseconds(rows.columnInt64(1));
        // The visitor ends the listing by returning false; rows come newest first, so it has then
        // seen the latest sessions.
        if (!visit(group)) {
            return;
        }
    }
}

// Each kind of action is accepted only with a well-formed id, where it has one, and a path in that
// tool's own place. A group without an action is refused.
bool recognizedAction(const CleanupGroup& group, const fs::path& homeFolder) {
    if (!group.action) {
        return false;
    }
    const fs::path url = group.url.path();
    const AICleanupAction& action = *group.action;
    if (const auto* codex = action.as<AICleanupAction::CodexSession>()) {
        // A session may come from a store's rows or from a log file, so either place is accepted
        // for its id.
        return isUuidText(codex->id) &&
               (codexStore(url, homeFolder) || insideHomeFolder(url, homeFolder, kCodexSessions) ||
                insideHomeFolder(url, homeFolder, kCodexArchivedSessions));
    }
    if (const auto* openCode = action.as<AICleanupAction::OpenCodeSession>()) {
        return matches(openCode->id, kOpenCodeSessionPattern) &&
               sameStandardized(url, home(homeFolder, kOpenCodeDatabase));
    }
    if (const auto* worktree = action.as<AICleanupAction::Worktree>()) {
        return matches(worktree->head, kWorktreeHeadPattern) && managedWorktree(url, homeFolder);
    }
    if (const auto* model = action.as<AICleanupAction::OllamaModel>()) {
        return !model->name.empty() && matches(model->digest, kOllamaDigestPattern) &&
               insideHomeFolder(url, homeFolder, kOllamaManifests);
    }
    if (action.as<AICleanupAction::ClaudeTranscript>() != nullptr) {
        // Here the transcript must exist with the right type, not just bear a fitting name.
        return claudeTranscript(url, homeFolder, true);
    }
    // The last kind handled; an action of any other kind ends here as false.
    return action.as<AICleanupAction::ClaudeVersion>() != nullptr && claudeVersion(url, homeFolder);
}

} // namespace dornave::AIStorage
