// Stage 1 of the catalog: OpenCode's sessions from its own database.

#include "ai/AIStorageCatalog.h"

#include "base/Cancellation.h"
#include "base/Saturating.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupMeasurement.h"
#include "data/SQLiteDatabase.h"
#include "platform/HeldPath.h"
#include "safety/PathRules.h"

#include <exception>
#include <memory>
#include <system_error>

namespace dornave::AIStorageCatalog {

namespace fs = std::filesystem;

namespace {

// Appends one group per valid session row; throws on the first failure, the
// groups appended before it staying.
void readSessions(Enrichment& state, const Context& context, const fs::path& database) {
    const CleanPath url = platform::actionPath(database);
    PathRules::rejectSymlinks(database);
    const CleanupManifest manifest =
        CleanupDiscovery::measure(database, CleanupDiscovery::kRecheckEntryLimit,
                                  CleanupDiscovery::recheckDeadline(), false, context.stop);
    const std::shared_ptr<SQLiteDatabase> connection = SQLiteDatabase::openOutside(database);
    SQLiteStatement rows(connection,
                         "SELECT id,time_updated FROM session ORDER BY time_updated DESC");
    while (rows.step(context.stop)) {
        throwIfCancelled(context.stop);
        const std::string id = rows.columnText(0);
        if (!AIStorage::matches(id, AIStorage::kOpenCodeSessionPattern)) {
            continue;
        }
        CleanupGroup group;
        group.url = url;
        group.category = CleanupCategory::chats;
        group.owner = "OpenCode";
        group.manifest = manifest;
        group.action = AICleanupAction::openCodeSession(id);
        // Milliseconds become fractions of a second; the freshness check
        // before removal derives the date the same way and compares exactly.
        group.activityDate = Date::fromUnixMilliseconds(rows.columnInt64(1));
        if (context.rules.excluded.count(group.id()) != 0) {
            continue;
        }
        state.groups.push_back(std::move(group));
    }
}

} // namespace

void addOpenCodeSessions(Enrichment& state, const Context& context) {
    const fs::path database = context.home / kOpenCodeDatabase;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(database, error)) || context.rules.excludes(database)) {
        return;
    }
    try {
        readSessions(state, context, database);
    } catch (const Cancelled&) {
        state.partial = true;
    } catch (const std::exception&) {
        state.unavailable = saturatingAdd(state.unavailable, 1);
    }
}

} // namespace dornave::AIStorageCatalog
