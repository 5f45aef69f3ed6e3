#pragma once

// The duplicate sets below one folder, kept in a temporary database so a large folder's file
// list never has to fit in memory.

#include "model/FileRules.h"
#include "safety/DuplicateFinder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {

// Every set of byte-for-byte identical files below one folder, found without
// holding the folder's file list in memory: the walk goes into a private
// temporary SQLite database, and the verified sets are served a page at a
// time, largest first. The database lives in a folder of its own under the
// temporary folder, removed when the last index that shares it goes away.
class DuplicateIndex {
public:
    using Progress = std::function<void(const std::string& text)>;

    static constexpr std::int64_t kCopiesPerPage = 20;

    // Walks `root` (only the exclusions of `rules` count), digests the files
    // whose size occurs more than once and proves every set byte for byte.
    // Files of one size are told apart by a digest of their first bytes,
    // grouped in memory for up to 131,072 same-size files and in the
    // database beyond, so memory stays flat however many files share a
    // size. A relative `root` is refused (filesystem_error, EINVAL).
    // `progress` is called on the calling thread at most every 0.2 s per
    // phase, plus a final report. A failed or cancelled scan leaves nothing.
    static DuplicateIndex scan(const std::filesystem::path& root, const FileRules& rules,
                               const Progress& progress, std::stop_token stop = {});

    // How many first-bytes digests a scan groups in memory before it hands
    // them all to the database; nullopt restores the usual bound. Tests
    // lower it to take the database's way on a small tree.
    static void holdPrefixesInMemory(std::optional<std::size_t> count);
    // How many threads a scan reads files on besides the calling thread;
    // nullopt restores the usual count (none on one processor, else one per
    // processor up to eight). Tests take both ways on any machine.
    static void readOnThreads(std::optional<unsigned> count);
    // How many sizes the walk remembers as stored (nullopt: the usual
    // 65,536); past them it holds no file back. Tests lower it.
    static void rememberStoredSizes(std::optional<std::size_t> count);

    const std::filesystem::path& root() const noexcept { return root_; }
    std::int64_t files() const noexcept { return files_; }
    std::int64_t skipped() const noexcept { return skipped_; }
    std::int64_t groupCount() const noexcept { return groupCount_; }
    // The temporary folder that holds the database.
    const std::filesystem::path& folder() const noexcept;

    // Groups at `offset` onwards (at most `limit`, clamped to 1...100), each
    // with its first page of copies.
    std::vector<DuplicateGroup> page(std::int64_t offset, std::int64_t limit,
                                     std::stop_token stop = {}) const;
    // The keeper and a page of the other copies of the group `group` (its
    // indexKey). DornaveError::invalidReport for a group that is not there.
    DuplicateGroup copies(std::int64_t group, std::int64_t offset, std::int64_t limit,
                          std::stop_token stop = {}) const;
    // A new index without `paths` (files that are no longer where they were),
    // with groups that fell below two copies dropped. This one is unchanged.
    DuplicateIndex removing(const std::set<std::string>& paths, std::stop_token stop = {}) const;

private:
    class Directory;

    DuplicateIndex(std::filesystem::path root, std::int64_t files, std::int64_t skipped,
                   std::int64_t groupCount, std::shared_ptr<const Directory> directory);
    std::filesystem::path databasePath() const;
    struct CopyQueries;
    static DuplicateGroup copiesIn(CopyQueries& queries, std::int64_t group, std::int64_t offset,
                                   std::int64_t limit, const std::stop_token& stop);

    std::filesystem::path root_;
    std::int64_t files_ = 0;
    std::int64_t skipped_ = 0;
    std::int64_t groupCount_ = 0;
    std::shared_ptr<const Directory> directory_;
};

} // namespace dornave
