/*
 * Builds a temporary SQLite database of identical-file sets and serves the sets a page at a time.
 * A scan creates an owner-only folder and database file, runs the phases of a Scan over them in
 * order, and keeps the root, the counts and a shared handle to the folder. Reads open their own
 * connection and use one routine that puts a group's keeper, its first file by path, ahead of a
 * page of the others. Removing files edits the database in one transaction, recounts the groups
 * and returns an index holding the same folder.
 */
#include "storage/DuplicateIndex.h"

#include "storage/DuplicateScan.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Uuid.h"
#include "data/SQLiteDatabase.h"
#include "platform/Folders.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace dornave {

namespace fs = std::filesystem;
using duplicates::decodeRecord;
using duplicates::Scan;
using platform::UniqueFd;

// Removes the temporary folder with everything in it when the last index
// that shares it lets go; a failure to remove is ignored.
class DuplicateIndex::Directory {
public:
    explicit Directory(fs::path url)
        : url(std::move(url)) {}
    ~Directory() {
        // The error_code overload reports a failed removal here instead of throwing; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(url, ignored);
    }
    // A copy would delete the folder while the other object still pointed at it, so indexes share
    // one object through a shared_ptr.
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    const fs::path url;
};

namespace {

// 0 becomes 1 and 500 becomes 100. SQLite reads a negative LIMIT as no limit at all, so the lower
// bound matters too.
std::int64_t clampLimit(std::int64_t limit) {
    return std::clamp<std::int64_t>(limit, 1, 100);
}
std::int64_t clampOffset(std::int64_t offset) {
    return std::max<std::int64_t>(offset, 0);
}

// A group that lost its keeper has a new one, the next by path, so what its
// other copies free is counted again: each file's bytes on disk, as
// FileRecord::countedBytes counts them.
constexpr const char* kRecountGroups =
    "UPDATE groups SET copies=(SELECT count(*) FROM files WHERE cluster=groups.id),"
    "freed=ifnull((SELECT sum(CASE WHEN allocated>=0 AND allocated<bytes THEN allocated ELSE "
    "bytes END) FROM files WHERE cluster=groups.id),0)-ifnull((SELECT CASE WHEN allocated>=0 "
    "AND allocated<bytes THEN allocated ELSE bytes END FROM files WHERE cluster=groups.id "
    "ORDER BY path LIMIT 1),0);"
    "DELETE FROM groups WHERE copies<2;COMMIT;";

fs::path createFolder() {
    const fs::path base = fs::canonical(platform::temporaryFolder());
    const fs::path folder = base / ("DornaveDuplicates-" + Uuid::random().toString());
    // mkdir fails if the name already exists, even as a symbolic link, so a folder made by someone
    // else is never adopted.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw platform::fileError("create", folder, errno);
    }
    return folder;
}

// D8: owner-only from the first byte, before the library opens it.
void createPrivateFile(const fs::path& path) {
    const UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw platform::fileError("create", path, errno);
    }
    // The umask can clear bits from the mode given to open, so the exact mode is set again,
    // through the descriptor rather than the path.
    if (::fchmod(fd.get(), 0600) != 0) {
        throw platform::fileError("set the permissions of", path, errno);
    }
}

} // namespace

// The three statements that read one group, prepared once per connection.
struct DuplicateIndex::CopyQueries {
    explicit CopyQueries(const std::shared_ptr<SQLiteDatabase>& database)
        : count(database, "SELECT copies,freed FROM groups WHERE id=?")
        , keeper(database, "SELECT id,record FROM files WHERE cluster=? ORDER BY path LIMIT 1")
        , others(database, "SELECT record FROM files WHERE cluster=? AND id!=? ORDER BY path "
                           "LIMIT ? OFFSET ?") {}
    SQLiteStatement count;
    SQLiteStatement keeper;
    SQLiteStatement others;
};

DuplicateIndex::DuplicateIndex(fs::path root, std::int64_t files, std::int64_t skipped,
                               std::int64_t groupCount, std::shared_ptr<const Directory> directory)
    : root_(std::move(root))
    , files_(files)
    , skipped_(skipped)
    , groupCount_(groupCount)
    , directory_(std::move(directory)) {}

const fs::path& DuplicateIndex::folder() const noexcept {
    return directory_->url;
}

fs::path DuplicateIndex::databasePath() const {
    // Must stay the same file name that scan() creates.
    return directory_->url / "duplicates.sqlite";
}

DuplicateIndex DuplicateIndex::scan(const fs::path& root, const FileRules& rules,
                                    const Progress& progress, std::stop_token stop) {
    // A relative root would be checked against the working folder and then
    // walked by absolute paths that name nothing: every file skipped.
    if (!root.is_absolute()) {
        throw platform::fileError("Needs an absolute path", root, EINVAL);
    }
    PathRules::validateScanScope(root);
    PathRules::rejectTrashFolder(root);
    const fs::path standardRoot = standardized(root);
    // From here on an exception removes the folder. The Scan is declared later, so it is destroyed
    // first, before its files are deleted.
    auto directory = std::make_shared<const Directory>(createFolder());
    const fs::path database = directory->url / "duplicates.sqlite";
    createPrivateFile(database);
    Scan scan(standardRoot, rules, progress, stop, directory->url);
    // The order is fixed: the walk stores the rows, hashing narrows them to candidate sets, and
    // verification settles the groups. The counts are read after the last phase.
    scan.setUp(database);
    scan.walk();
    scan.hash();
    scan.verify();
    return DuplicateIndex(standardRoot, scan.files, scan.skipped, scan.groupCount,
                          std::move(directory));
}

void DuplicateIndex::holdPrefixesInMemory(std::optional<std::size_t> count) {
    // The bound is process-wide, not part of an index, and stays in force until it is set again.
    duplicates::prefixesHeld = count.value_or(duplicates::kPrefixesHeld);
}

void DuplicateIndex::readOnThreads(std::optional<unsigned> count) {
    // A negative value stands for the default count, because 0 is a real choice: no threads, with
    // tasks run on the caller.
    duplicates::threadsInForce = count ? static_cast<int>(*count) : -1;
}

void DuplicateIndex::rememberStoredSizes(std::optional<std::size_t> count) {
    duplicates::storedSizesHeld = count.value_or(duplicates::kStoredSizesHeld);
}

std::vector<DuplicateGroup> DuplicateIndex::page(std::int64_t offset, std::int64_t limit,
                                                 std::stop_token stop) const {
    // One connection serves the page and every group on it.
    auto database = SQLiteDatabase::open(databasePath(), true);
    std::vector<std::int64_t> ids;
    {
        // The id as last sort key makes the order total, so groups that tie on the other columns
        // cannot repeat or go missing between pages.
        SQLiteStatement query(database,
                              "SELECT id FROM groups ORDER BY freed DESC,bytes DESC,copies "
                              "DESC,id LIMIT ? OFFSET ?");
        query.bind(clampLimit(limit), 1);
        query.bind(clampOffset(offset), 2);
        while (query.step(stop)) {
            ids.push_back(query.columnInt64(0));
        }
    }
    std::vector<DuplicateGroup> out;
    out.reserve(ids.size());
    CopyQueries queries(database);
    for (const std::int64_t id : ids) {
        // Each group brings its keeper and up to 20 others, so a page of 100 groups holds at most
        // 2,100 records.
        out.push_back(copiesIn(queries, id, 0, kCopiesPerPage, stop));
    }
    return out;
}

DuplicateGroup DuplicateIndex::copies(std::int64_t group, std::int64_t offset, std::int64_t limit,
                                      std::stop_token stop) const {
    CopyQueries queries(SQLiteDatabase::open(databasePath(), true));
    return copiesIn(queries, group, offset, limit, stop);
}

// The offset counts the copies other than the keeper, which is returned with every page.
DuplicateGroup DuplicateIndex::copiesIn(CopyQueries& queries, std::int64_t group,
                                        std::int64_t offset, std::int64_t limit,
                                        const std::stop_token& stop) {
    const std::int64_t from = clampOffset(offset);
    // The statements are reused from group to group, and SQLite refuses to bind a statement that
    // has been stepped but not reset.
    queries.count.reset();
    queries.count.bind(group, 1);
    if (!queries.count.step(stop)) {
        throw DornaveError::invalidReport();
    }
    const std::int64_t total = queries.count.columnInt64(0);
    const std::int64_t freed = queries.count.columnInt64(1);
    queries.keeper.reset();
    queries.keeper.bind(group, 1);
    if (!queries.keeper.step(stop)) {
        throw DornaveError::invalidReport();
    }
    std::vector<FileRecord> files{decodeRecord(queries.keeper.columnBlob(1))};
    queries.others.reset();
    queries.others.bind(group, 1);
    // Reads the id from the keeper's current row, so that statement must not be reset or stepped
    // before this.
    queries.others.bind(queries.keeper.columnInt64(0), 2);
    queries.others.bind(clampLimit(limit), 3);
    queries.others.bind(from, 4);
    while (queries.others.step(stop)) {
        files.push_back(decodeRecord(queries.others.columnBlob(0)));
    }
    const auto returned = static_cast<std::int64_t>(files.size());
    // The last argument tells whether copies remain. With 45 copies, offset 20 returns 21 files
    // and 41 < 45 is true; offset 40 returns the keeper and 4 others, and 45 < 45 is false.
    // Saturating keeps a huge offset from overflowing.
    DuplicateGroup out(std::move(files), total, group, from, saturatingAdd(from, returned) < total);
    // This is the figure for the whole group, not for the page returned.
    out.extraOnDisk = freed;
    return out;
}

DuplicateIndex DuplicateIndex::removing(const std::set<std::string>& paths,
                                        std::stop_token stop) const {
    auto database = SQLiteDatabase::open(databasePath(), false);
    // The COMMIT is at the end of kRecountGroups. If something throws before it, SQLite rolls the
    // deletions back when the connection closes.
    database->execute("BEGIN", stop);
    // A file whose size no other file had has no row; the count of indexed
    // files drops by the rows of the sets removed.
    const auto rows = [&] {
        SQLiteStatement count(database, "SELECT count(*) FROM files");
        count.step(stop);
        return count.columnInt64(0);
    };
    const std::int64_t rowsBefore = rows();
    {
        // Only a file of a verified set is ever served: the others' rows
        // stay, unread (the paths index holds the placed files alone).
        SQLiteStatement remove(database, "DELETE FROM files WHERE path=? AND cluster>0");
        for (const std::string& path : paths) {
            remove.reset();
            remove.bind(path, 1);
            // A path without a matching row deletes nothing and is no error.
            remove.step(stop);
        }
    }
    // Say three 4,096-byte files have 4,096, 0 and 8,192 bytes allocated: they count as 4,096, 0
    // and 4,096. Without the first, the second becomes keeper and freed is 4,096 - 0. A group with
    // no files left sums to NULL, which ifnull turns into 0 before the group is dropped.
    database->execute(kRecountGroups, stop);
    SQLiteStatement counts(database,
                           "SELECT (SELECT count(*) FROM files),(SELECT count(*) FROM groups)");
    counts.step(stop);
    // With 1,000 files indexed and the rows down from 300 to 298, the new count is 998. The last
    // file of a dropped group keeps its row, so it still counts.
    return DuplicateIndex(root_, files_ - (rowsBefore - counts.columnInt64(0)), skipped_,
                          counts.columnInt64(1), directory_);
}

} // namespace dornave
