/*
 * Collects what can be offered for cleaning and returns it as one scan. A Discovery object made
 * for the call goes through the known locations, the Codex history stores, the project tree and
 * the temporary roots, in this order. Candidates found as paths pass through add(), which filters,
 * measures and records them, while the sessions inside a store are recorded straight from its
 * reader. The steps share the groups, the seen paths, the entry budget and the deadline, so what
 * one step spends is missing to the next. finish() sorts the groups and decides whether the scan
 * is partial.
 */
#include "cleanup/CleanupDiscovery.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "cleanup/DirectoryWalk.h"
#include "cleanup/NameRules.h"
#include "model/Format.h"
#include "safety/PathRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace dornave::CleanupDiscovery {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Levels start at 1 for the direct children of the project root. A folder at level 8 is still
// entered, so its children at level 9 are seen and may be offered, but they are not entered.
constexpr int kDeepestEnteredLevel = 8;

Deadline deadlineAfter(Clock::time_point start, double seconds) {
    // Negated because NaN compares false with every number and must land here too. The bound also
    // keeps the conversion below in range: 1e9 seconds are 1e18 nanoseconds, under the 64-bit
    // limit of about 9.2e18.
    if (!(seconds < 1e9)) { // also NaN and infinity
        return kDistantFuture;
    }
    return start + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// Follows links, so a link that leads nowhere counts as missing, as does an item that cannot be
// examined.
bool itemExists(const fs::path& url) {
    struct stat st {};
    return ::stat(url.c_str(), &st) == 0;
}

// One discovery's state; nothing survives the call.
class Discovery {
public:
    Discovery(const fs::path& home, const FileRules& rules, std::int64_t limit, double seconds,
              const Progress& progress, std::stop_token stop)
        : home_(home)
        , rules_(rules)
        , limit_(limit)
        , start_(Clock::now())
        , deadline_(deadlineAfter(start_, seconds))
        , progress_(progress)
        , stop_(std::move(stop)) {}

    void locations();
    void historyStores();
    void projects(const fs::path& projectRoot, dev_t rootDevice);
    void temporaryItems(const std::vector<fs::path>& roots);

    CleanupScan finish(const fs::path& projectRoot) {
        CleanupScan scan;
        scan.date = Date::now();
        scan.projectRoot = projectRoot;
        // A stable sort, so groups of equal size stay in the order in which they were found.
        std::stable_sort(groups_.begin(), groups_.end(),
                         [](const CleanupGroup& a, const CleanupGroup& b) {
                             return a.observedBytes() > b.observedBytes();
                         });
        scan.groups = std::move(groups_);
        // The steps return without a word when a limit ends them, so the limits are asked once
        // more here. This leans towards partial: a scan that finishes with used_ exactly at limit_
        // is called partial even if nothing was left to see.
        scan.partial = partial_ || cancelled() || outOfTime() || outOfEntries();
        scan.unavailable = unavailable_;
        return scan;
    }

private:
    bool cancelled() const { return stop_.stop_requested(); }
    bool outOfTime() const { return Clock::now() > deadline_; }
    bool outOfEntries() const { return used_ >= limit_; }
    bool mustStop() const { return cancelled() || outOfTime() || outOfEntries(); }

    void add(const fs::path& url, CleanupCategory category, const std::string& owner,
             std::optional<AICleanupAction> action = std::nullopt);
    void report(const fs::path& url);
    // A listing of a location under home, refused when a link lies on the
    // way, so that nothing outside the home folder is ever listed.
    std::unique_ptr<cleanup::DirectoryWalk> listingInsideHome(const fs::path& url) const;

    void codexSessions(cleanup::DirectoryWalk& listing);
    void claudeTranscripts(cleanup::DirectoryWalk& listing);
    void claudeVersions(cleanup::DirectoryWalk& listing);
    void databaseSessions(const fs::path& store, const std::set<std::string>& existing);

    // The references borrow the arguments of scan(), so the object must not outlive that call.
    const fs::path& home_;
    const FileRules& rules_;
    std::int64_t limit_;
    // Has to stay declared before deadline_, whose initializer reads it: members are initialized
    // in the order of their declaration.
    Clock::time_point start_;
    Deadline deadline_;
    const Progress& progress_;
    std::stop_token stop_;

    std::vector<CleanupGroup> groups_;
    // Paths add() has taken up, including those that could not be measured or held no bytes.
    std::set<std::string> seen_;
    // Files measured by add() plus entries listed by projects() and temporaryItems(), held against
    // limit_.
    std::int64_t used_ = 0;
    std::int64_t unavailable_ = 0;
    bool partial_ = false;
    // Groups recorded without an action. The cap applies to these; a group with an action is still
    // accepted once it is reached.
    std::int64_t plainCount_ = 0;
    std::optional<Clock::time_point> lastProgress_;
};

void Discovery::report(const fs::path& url) {
    const Clock::time_point now = Clock::now();
    // Without an earlier report there is nothing to wait for, so the first path is passed on at
    // once.
    if (lastProgress_ && now - *lastProgress_ < kProgressInterval) {
        return;
    }
    lastProgress_ = now;
    if (progress_) {
        progress_(Format::path(url));
    }
}

void Discovery::add(const fs::path& url, CleanupCategory category, const std::string& owner,
                    std::optional<AICleanupAction> action) {
    if (rules_.excludes(url) || seen_.count(url.native()) != 0 ||
        (!action && plainCount_ >= kPlainGroupCap)) {
        if (plainCount_ >= kPlainGroupCap) {
            partial_ = true;
        }
        return;
    }
    // Nothing in a Trash is offered, not even when a walk reaches one; nor
    // the home folder, the data folder or a folder holding either, which a
    // temporary root may contain.
    if (neverOffered(url, home_)) {
        return;
    }
    // Marked before the measurement, so that a path which fails or turns out empty is not
    // measured, or counted as unavailable, a second time when another step reaches it.
    seen_.insert(url.native());
    const std::optional<CleanPath> clean = CleanPath::from(url.native());
    if (!clean) {
        unavailable_ += 1;
        return;
    }
    report(url);
    CleanupManifest manifest;
    try {
        // The measurement gets what is left of the budget: with limit_ at 1000 and used_ at 990 it
        // is given 10. The floor of 1 matters when earlier measurements have used up the budget or
        // more.
        manifest = measure(url, std::max<std::int64_t>(1, limit_ - used_), deadline_, false, stop_);
    } catch (const DornaveError&) {
        unavailable_ += 1;
        return;
    } catch (const std::system_error&) {
        unavailable_ += 1;
        return;
    }
    used_ = saturatingAdd(used_, manifest.files);
    // An incomplete measurement does not drop the group; it is still offered with the bytes found
    // so far.
    if (!manifest.complete) {
        partial_ = true;
    }
    // Tested after the budget is charged, so files that take no space still count against the
    // limit.
    if (manifest.bytes <= 0) {
        return;
    }
    const bool plain = !action.has_value();
    groups_.push_back(CleanupGroup{.url = *clean,
                                   .category = category,
                                   .owner = owner,
                                   .manifest = std::move(manifest),
                                   .action = std::move(action)});
    if (plain) {
        plainCount_ += 1;
    }
}

// Null stands for a link on the way as well as for a folder that cannot be opened. locations()
// then hands the whole folder to add(), while historyStores() gives up.
std::unique_ptr<cleanup::DirectoryWalk> Discovery::listingInsideHome(const fs::path& url) const {
    try {
        PathRules::rejectSymlinks(url);
    } catch (const std::exception&) {
        return nullptr;
    }
    auto listing = std::make_unique<cleanup::DirectoryWalk>(url);
    if (!listing->created()) {
        return nullptr;
    }
    return listing;
}

void Discovery::codexSessions(cleanup::DirectoryWalk& listing) {
    cleanup::WalkEntry entry;
    while (!cancelled()) {
        // The limits are tested before next(), so no further entry is fetched once one of them is
        // reached.
        if (outOfTime() || outOfEntries() || !listing.next(entry)) {
            return;
        }
        if (entry.statError != 0) {
            continue;
        }
        if (S_ISREG(entry.record.st_mode)) {
            std::optional<std::string> id;
            // Reading the id throws for a link, an unreadable file or a first line that is not
            // JSON. Such a file is still offered, but without an action, and so falls under the
            // cap on plain groups.
            try {
                id = AIStorage::codexSessionID(entry.path, home_);
            } catch (const std::exception&) {
                id.reset();
            }
            if (id) {
                add(entry.path, CleanupCategory::chats, "Codex",
                    AICleanupAction::codexSession(*id));
            } else {
                add(entry.path, CleanupCategory::chats, "Codex");
            }
        }
    }
}

void Discovery::claudeTranscripts(cleanup::DirectoryWalk& listing) {
    cleanup::WalkEntry entry;
    while (!cancelled()) {
        if (outOfTime() || outOfEntries() || !listing.next(entry)) {
            return;
        }
        if (entry.level == 1) {
            continue; // a project folder: only its items are candidates
        }
        // A session's folder is offered as one group, so its contents are not walked. Level 2 is
        // thus the deepest this listing goes.
        listing.skipDescendants();
        if (AIStorage::claudeTranscript(entry.path, home_, true)) {
            add(entry.path, CleanupCategory::chats, "Claude Code",
                AICleanupAction::claudeTranscript());
        } else {
            add(entry.path, CleanupCategory::chats, "Claude Code");
        }
    }
}

void Discovery::claudeVersions(cleanup::DirectoryWalk& listing) {
    cleanup::WalkEntry entry;
    while (!mustStop() && listing.next(entry)) {
        // Each entry stands for a whole version, so its contents are left to the measurement in
        // add().
        listing.skipDescendants();
        if (AIStorage::claudeVersion(entry.path, home_)) {
            add(entry.path, CleanupCategory::versions, "Claude Code",
                AICleanupAction::claudeVersion());
        } else {
            add(entry.path, CleanupCategory::versions, "Claude Code");
        }
    }
}

void Discovery::locations() {
    for (const Location& row : CleanupDiscovery::locations()) {
        if (mustStop()) {
            continue;
        }
        const fs::path url = row.url(home_);
        // A missing location is no failure. It is passed over here, before add() could count it as
        // unavailable.
        if (!itemExists(url)) {
            continue;
        }
        // These folders are split into their items, so that one session or version can be cleaned
        // while the others stay. The other rows are offered as a whole.
        const bool itemByItem =
            row.relative == ".codex/sessions" || row.relative == ".codex/archived_sessions" ||
            row.relative == ".claude/projects" || row.relative == ".local/share/claude/versions";
        std::unique_ptr<cleanup::DirectoryWalk> listing;
        if (row.base == Location::Base::home && itemByItem) {
            listing = listingInsideHome(url);
        }
        if (!listing) {
            add(url, row.category, row.owner);
        } else if (row.relative == ".claude/projects") {
            claudeTranscripts(*listing);
        } else if (row.relative == ".local/share/claude/versions") {
            claudeVersions(*listing);
        } else {
            codexSessions(*listing);
        }
    }
}

void Discovery::databaseSessions(const fs::path& store, const std::set<std::string>& existing) {
    const auto visit = [this](const CleanupGroup& group) {
        // Answering false makes the reader stop. The scan is marked here because rows may remain
        // unread.
        if (mustStop()) {
            partial_ = true;
            return false;
        }
        // The reader gives every session an action, so it is used without a test for its presence.
        const auto* session = group.action->as<AICleanupAction::CodexSession>();
        // All sessions of a store carry the store's path, so a path rule could not leave out a
        // single one. The exclusion goes by session id instead.
        if (session != nullptr && rules_.excluded.count(session->id) != 0) {
            return true;
        }
        // Recorded without add(), which would take each session for a duplicate of the store, as
        // they share its path.
        groups_.push_back(group);
        return true;
    };
    try {
        AIStorage::codexDatabaseSessions(store, home_, existing, visit, stop_);
    } catch (const Cancelled&) {
        partial_ = true; // cancellation is no failure of the store
    } catch (const std::exception&) {
        unavailable_ += 1;
    }
}

void Discovery::historyStores() {
    // Relies on locations() having run: the ids of sessions found as log files are handed to the
    // store's reader, so a session that has both a log and a row is offered once.
    std::set<std::string> existing;
    for (const auto& group : groups_) {
        if (const auto* session =
                group.action ? group.action->as<AICleanupAction::CodexSession>() : nullptr) {
            existing.insert(session->id);
        }
    }
    const auto listing = listingInsideHome(home_ / ".codex");
    if (!listing) {
        return;
    }
    std::vector<fs::path> stores;
    std::optional<std::size_t> newest;
    cleanup::WalkEntry entry;
    while (listing->next(entry)) {
        listing->skipDescendants();
        if (!AIStorage::codexStore(entry.path, home_)) {
            continue;
        }
        // Numeric order matters here: "state_10.sqlite" is newer than "state_9.sqlite", although
        // plain text order would put it first.
        if (!newest ||
            cleanup::compareNumerically(stores[*newest].filename().native(), entry.name) < 0) {
            // Taken before push_back below, so the index names the slot this entry is about to
            // fill. An index also stays valid when the vector grows.
            newest = stores.size();
        }
        stores.push_back(entry.path);
    }
    for (std::size_t i = 0; i < stores.size(); ++i) {
        if (mustStop() || rules_.excludes(stores[i])) {
            continue;
        }
        add(stores[i], CleanupCategory::chats, "Codex history store");
        // Each store can be offered as a file, but sessions are read from the highest-numbered one
        // alone.
        if (i == newest && text::isValidUtf8(stores[i].native())) {
            databaseSessions(stores[i], existing);
        }
    }
}

void Discovery::projects(const fs::path& projectRoot, dev_t rootDevice) {
    cleanup::DirectoryWalk listing(projectRoot, [this](const fs::path&, int) {
        unavailable_ += 1;
        return true;
    });
    if (!listing.created()) {
        unavailable_ += 1;
        return;
    }
    cleanup::WalkEntry entry;
    while (!cancelled()) {
        if (outOfTime() || outOfEntries() || !listing.next(entry)) {
            return;
        }
        // Every listed entry costs one unit, even if it leads to no group, so a huge tree ends at
        // the limit. The files add() measures are charged on top.
        used_ += 1;
        if (entry.statError != 0) {
            unavailable_ += 1;
            continue;
        }
        if (!S_ISDIR(entry.record.st_mode)) {
            continue;
        }
        // A folder on another device than the project root, such as a mounted volume, is neither
        // entered nor offered.
        if (entry.record.st_dev != rootDevice || rules_.excludes(entry.path) ||
            isDataless(entry.path, entry.record)) {
            listing.skipDescendants();
            continue;
        }
        const std::string& name = entry.name;
        // Has to come before the test for a leading dot, which would skip this folder together
        // with its worktrees.
        if (name == ".claude") {
            listing.skipDescendants();
            if (itemExists(entry.path / "worktrees")) {
                add(entry.path / "worktrees", CleanupCategory::worktrees, "Claude Code");
            }
        } else if (artifactNames().count(name) != 0) {
            // The folder is offered whole, so walking on could offer a nested artifact folder
            // again and count its bytes twice.
            listing.skipDescendants();
            add(entry.path, CleanupCategory::builds,
                lastPathComponent(entry.path.parent_path().native()));
        } else if (name.front() == '.' || name == "Library" ||
                   packageLikeExtensions().count(cleanup::nameExtension(name)) != 0 ||
                   entry.level > kDeepestEnteredLevel) {
            // Skips the contents of hidden, package-like and too deep folders. As the artifact
            // names are tested first, an artifact folder that is hidden or at level 9 is still
            // offered.
            listing.skipDescendants();
        }
    }
}

void Discovery::temporaryItems(const std::vector<fs::path>& roots) {
    for (const fs::path& url : roots) {
        if (mustStop()) {
            continue;
        }
        std::error_code ec;
        // A temporary root is often a link; resolving it makes the walk start at the real folder.
        // If that fails, the path is tried as given.
        fs::path root = fs::canonical(url, ec);
        if (ec) {
            root = url;
        }
        cleanup::DirectoryWalk listing(root, [this](const fs::path&, int) {
            unavailable_ += 1;
            return true;
        });
        if (!listing.created()) {
            unavailable_ += 1;
            continue;
        }
        cleanup::WalkEntry entry;
        while (!mustStop() && listing.next(entry)) {
            listing.skipDescendants();
            used_ += 1;
            // Temporary folders are shared between users, so items of other owners are left out.
            // The error is tested first, as the record holds no usable owner when the entry could
            // not be examined.
            if (entry.statError != 0 || entry.record.st_uid != ::getuid()) {
                continue;
            }
            add(entry.path, CleanupCategory::temporary, "Temporary files");
        }
    }
}

} // namespace

CleanupScan scan(const fs::path& projectRoot, const fs::path& home,
                 const std::vector<fs::path>& temporaryRoots, const FileRules& rules,
                 std::int64_t limit, double seconds, const Progress& progress,
                 std::stop_token stop) {
    PathRules::validateScanScope(projectRoot);
    Discovery discovery(home, rules, limit, seconds, progress, std::move(stop));
    const dev_t rootDevice = metadata(projectRoot).st_dev;
    // historyStores() needs the groups locations() has found. As the limits are shared, the known
    // locations also come before the open-ended walks, which could use up the budget.
    discovery.locations();
    discovery.historyStores();
    discovery.projects(projectRoot, rootDevice);
    discovery.temporaryItems(temporaryRoots);
    return discovery.finish(projectRoot);
}

} // namespace dornave::CleanupDiscovery
