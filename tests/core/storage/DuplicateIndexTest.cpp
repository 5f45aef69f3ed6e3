/*
 * Runs the duplicate scan on real files in a temporary home and checks what it reports, groups,
 * counts and leaves behind. A typical test writes a tree, calls the fixture's scan(), and compares
 * the groups, whose first file is the keeper, with the names it expects. Files are changed or a
 * stop is requested from inside the scan, through the progress texts or a cloud probe, so that the
 * event falls in a known phase. The index reads its pages from a database in its own temporary
 * folder, so several tests also check that this folder is gone once the scan fails or the last
 * index is destroyed.
 */
#include "storage/DuplicateIndex.h"

#include "safety/PathRules.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "core/storage/DuplicateIndexFixture.h"
#include "data/SQLiteDatabase.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::bigContent;
using testing::names;

// Keeps the progress texts of the latest scan and lets a test act in the middle of one. The hook
// runs inside the progress callback, so the scan does not go on from that report until the hook
// has returned.
class DuplicateIndexTest : public testing::DuplicateIndexFolder {
protected:
    // The texts of an earlier scan are dropped first, so front() and back() of `reports` belong to
    // this call even when a test scans in a loop.
    DuplicateIndex scan(const FileRules& rules = {}, std::stop_token stop = {}) {
        reports.clear();
        return DuplicateIndex::scan(
            root(), rules,
            [this](const std::string& text) {
                reports.push_back(text);
                if (onReport) {
                    onReport(text);
                }
            },
            stop);
    }

    // Looks only at the direct children of the `tmp` folder in the temporary home, which has to
    // exist because directory_iterator throws otherwise. A test that points TMPDIR elsewhere
    // cannot use this to find its leftovers.
    std::vector<fs::path> leftoverFolders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(temp.path() / "tmp")) {
            if (entry.path().filename().string().starts_with("DornaveDuplicates-")) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    std::vector<std::string> reports;
    // Stays set until it is assigned again. The hooks capture locals by reference, so a test that
    // scans in a loop must assign a new one before each scan.
    std::function<void(const std::string&)> onReport;
};

// Fifteen files are written and 13 are counted: three copies, two and six that differ late, and
// two of one byte. The two empty files are left out of the count, of the groups and of the skipped
// ones.
TEST_F(DuplicateIndexTest, GroupsOnlyIdenticalFilesWithTheFirstPathAsKeeper) {
    write("b", bigContent('x'));
    write("a", bigContent('x'));
    write("sub/c", bigContent('x'));
    // Same size, differing only in the last byte, in sets below and above
    // the size the index compares without a digest first.
    for (int i = 0; i < 2; ++i) {
        // The last byte is '0' or '1', so size and beginning are equal and only a comparison up to
        // the end tells the files apart. The cast is needed because '0' + i is an int, which
        // cannot be appended with +.
        write("late2/" + std::to_string(i), bigContent('y') + static_cast<char>('0' + i));
    }
    for (int i = 0; i < 6; ++i) {
        write("late6/" + std::to_string(i), bigContent('z') + static_cast<char>('0' + i));
    }
    write("one1", "q");
    write("one2", "q");
    write("empty1", "");
    write("empty2", "");

    const DuplicateIndex index = scan();
    EXPECT_EQ(index.files(), 13);
    EXPECT_EQ(index.skipped(), 0);
    EXPECT_EQ(index.groupCount(), 2);
    const auto page = index.page(0, 20);
    ASSERT_EQ(page.size(), 2u);
    // The group of large files comes before the pair of one-byte files. names() gives bare file
    // names, so sub/c shows as "c", while the order inside the group is that of the paths.
    EXPECT_EQ(names(page[0]), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(page[0].totalFiles, 3);
    EXPECT_FALSE(page[0].hasMoreCopies);
    EXPECT_EQ(names(page[1]), (std::vector<std::string>{"one1", "one2"}));
    EXPECT_EQ(page[1].files[0].bytes, 1);
    EXPECT_EQ(page[0].files[0].url, root() / "a");
    // The stored identity must equal a fresh reading of the same file, since a later user of the
    // index relies on it to recognise the file that was compared.
    EXPECT_EQ(page[0].files[0].identity, FileIdentity::read(root() / "a"));

    ASSERT_FALSE(reports.empty());
    // The first text is sent at the very first entry, hence the singular; the last one repeats the
    // totals checked above, 13 files and 2 groups.
    EXPECT_EQ(reports.front(), "Indexing 1 entry\u2026");
    EXPECT_EQ(reports.back(), "13 files compared \u00b7 2 verified groups");
}

TEST_F(DuplicateIndexTest, SetsOfOneDigestSplitIntoClustersOfEqualContent) {
    // Six files of one size and prefix: two contents, three copies each.
    for (int i = 0; i < 6; ++i) {
        // "even" and "odd!" both have four characters. Without the exclamation mark the sizes
        // would differ and the two contents would be separated before any digest is read.
        write("f" + std::to_string(i), bigContent('m') + (i % 2 == 0 ? "even" : "odd!"));
    }
    const DuplicateIndex index = scan();
    EXPECT_EQ(groups(index),
              (std::vector<std::vector<std::string>>{{"f0", "f2", "f4"}, {"f1", "f3", "f5"}}));
}

// The first-bytes digests are grouped in memory up to a bound and in the
// database past it: both ways must find the same sets under the same keys.
TEST_F(DuplicateIndexTest, DigestsGroupedInMemoryOrInTheDatabaseGiveTheSameIndex) {
    // The sets cover the different outcomes: f0 to f5 split into two groups, the `same` files form
    // one, the `late` files none. Of the small files, i = 0 and 2 share the letter 'a' and pair
    // up, while i = 1 gets 'b' and stays alone. With `alone` that makes 6 + 9 + 1 = 16 files.
    for (int i = 0; i < 6; ++i) {
        write("f" + std::to_string(i), bigContent('m') + (i % 2 == 0 ? "even" : "odd!"));
    }
    for (int i = 0; i < 3; ++i) {
        write("same" + std::to_string(i), bigContent('x'));
        write("late" + std::to_string(i), bigContent('y') + static_cast<char>('0' + i));
        write("small" + std::to_string(i % 2) + "_" + std::to_string(i),
              std::string(10, static_cast<char>('a' + i % 2)));
    }
    write("alone", bigContent('w', 30'000));
    // Copies of what is compared, because each index is destroyed, and its folder with it, when
    // the lambda below returns.
    struct Seen {
        std::vector<std::vector<std::string>> groups;
        std::vector<std::optional<std::int64_t>> keys;
        std::int64_t files = 0;
    };
    const auto seen = [&](std::optional<std::size_t> held) {
        // The bound is a static setting and not part of one scan, so it is put back to its default
        // right after the scan; otherwise the next scan in this process would still use it.
        DuplicateIndex::holdPrefixesInMemory(held);
        const DuplicateIndex index = scan();
        DuplicateIndex::holdPrefixesInMemory(std::nullopt);
        Seen out{groups(index), {}, index.files()};
        // A page of 100 holds all four groups, so no key is missed.
        for (const auto& group : index.page(0, 100)) {
            out.keys.push_back(group.indexKey);
        }
        return out;
    };
    const Seen inMemory = seen(std::nullopt);
    EXPECT_EQ(inMemory.files, 16);
    EXPECT_EQ(inMemory.groups, (std::vector<std::vector<std::string>>{{"f0", "f2", "f4"},
                                                                      {"f1", "f3", "f5"},
                                                                      {"same0", "same1", "same2"},
                                                                      {"small0_0", "small0_2"}}));
    // Each bound must give the result of the default run. The keys are compared as well as the
    // names, because copies() finds a group by its key and a different numbering would go unseen
    // in the names.
    for (const std::size_t held : {std::size_t{0}, std::size_t{14}}) {
        const Seen stored = seen(held);
        EXPECT_EQ(stored.groups, inMemory.groups) << held;
        EXPECT_EQ(stored.keys, inMemory.keys) << held;
        EXPECT_EQ(stored.files, inMemory.files) << held;
    }
}

TEST_F(DuplicateIndexTest, HardLinksAreOneFile) {
    const fs::path original = write("original", bigContent('h'));
    // Both names lead to one inode, so deleting one would free nothing. The second name adds
    // neither to files() nor to skipped(), and a single file makes no group.
    fs::create_hard_link(original, root() / "link");
    const DuplicateIndex index = scan();
    EXPECT_EQ(index.files(), 1);
    EXPECT_EQ(index.skipped(), 0);
    EXPECT_EQ(index.groupCount(), 0);
}

// Rows are stored many to a statement: a second name among them is left out
// alone, and the rows around it keep their places.
TEST_F(DuplicateIndexTest, HardLinksAmongManyFilesAreLeftOutAlone) {
    for (int i = 0; i < 100; ++i) {
        // The number in front makes each content unique, but the sizes are only 51 bytes for 0 to
        // 9 and 52 for 10 to 99. Every file therefore shares its size with others and has to be
        // looked at.
        write("d/" + std::to_string(i), std::to_string(i) + std::string(50, '.'));
    }
    // Equal to d/7 byte for byte but a separate inode, so this is the one true pair in the tree.
    write("d/copy", "7" + std::string(50, '.'));
    for (int i = 0; i < 10; ++i) {
        // The linked files are 0, 9, 18 and so on up to 81, which spreads the second names over
        // the set and leaves 7 alone. The count is then 100 files plus `copy`, and the ten links
        // do not appear in it.
        fs::create_hard_link(root() / "d" / std::to_string(i * 9),
                             root() / "d" / ("link" + std::to_string(i)));
    }
    const DuplicateIndex index = scan();
    EXPECT_EQ(index.files(), 101);
    EXPECT_EQ(index.skipped(), 0);
    ASSERT_EQ(index.groupCount(), 1);
    EXPECT_EQ(groups(index), (std::vector<std::vector<std::string>>{{"7", "copy"}}));
}

// A file whose content changes after the walk must not be grouped by what it held before. When the
// changed file is f0, which sorts first, the next path becomes the keeper and the rest stay
// together.
TEST_F(DuplicateIndexTest, FileChangedBeforeVerificationIsSkippedNotGrouped) {
    struct Case {
        int copies;          // below and above the direct-comparison size
        std::string changed; // a keeper or a copy
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {3, "f0", {"f1", "f2"}},
        {3, "f1", {"f0", "f2"}},
        {6, "f0", {"f1", "f2", "f3", "f4", "f5"}},
        {6, "f3", {"f0", "f1", "f2", "f4", "f5"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tree, so no file of the previous one, in particular f3 to
        // f5 after a larger case, can join the group.
        fs::remove_all(root());
        for (int i = 0; i < c.copies; ++i) {
            write("f" + std::to_string(i), bigContent('c'));
        }
        bool done = false;
        onReport = [&](const std::string& text) {
            // `done` limits the change to the first hashing text. It also proves below that the
            // hook ran; a scan that never reported this phase would otherwise leave the case
            // untested.
            if (!done && text.starts_with("Hashing")) {
                done = true;
                testing::TempHome::writeAt(root() / c.changed, bigContent('C'));
                // The new content has the same length as the old, and the write may fall within
                // the clock tick of the first one. Setting an old time makes sure that the
                // modification time differs.
                testing::setModified(root() / c.changed, 1'000'000'000);
            }
        };
        const DuplicateIndex index = scan();
        EXPECT_TRUE(done);
        EXPECT_EQ(groups(index), std::vector<std::vector<std::string>>{c.expected})
            << c.copies << " " << c.changed;
        EXPECT_EQ(index.skipped(), 1) << c.copies << " " << c.changed;
    }
}

// A copy that cannot be read where it lies, a cloud file not on the disk or
// one that refuses its opening while it is compared, is skipped alone: the
// others keep their group.
TEST_F(DuplicateIndexTest, AFileThatCannotBeReadIsSkippedAndTheOthersStayGrouped) {
    // "cloud" is refused from the first probe on, so its contents are never wanted. "refused"
    // passes its first probe and fails at the next one, which puts the failure after the file has
    // been accepted.
    for (const char* failing : {"cloud", "refused"}) {
        fs::remove_all(root());
        for (const char* name : {"a", "b", "c"}) {
            write(name, "same");
        }
        const fs::path odd = write(failing, "same");
        std::mutex mutex;
        std::set<fs::path> probed;
        platform::ScopedCloudProbe probe([&](const fs::path& path) {
            // True from the second probe of a path on, since insert() reports false for a path
            // already in the set. The lock guards the set in case probes arrive from several
            // threads.
            const bool again = [&] {
                const std::lock_guard lock(mutex);
                return !probed.insert(path).second;
            }();
            if (path == odd && std::string(failing) == "cloud") {
                return platform::CloudStatus{true, platform::CloudDownloadStatus::notDownloaded};
            }
            if (path == odd && again) {
                // An exception stands for the failed opening here, as file permissions would not
                // stop a test that runs as root.
                throw fs::filesystem_error("open", path,
                                           std::make_error_code(std::errc::permission_denied));
            }
            return platform::CloudStatus{};
        });
        const DuplicateIndex index = scan();
        EXPECT_EQ(groups(index), (std::vector<std::vector<std::string>>{{"a", "b", "c"}}))
            << failing;
        EXPECT_EQ(index.skipped(), 1) << failing;
    }
}

// One group of 45 and 110 pairs give 111 groups, more than the largest page, and one group has
// more copies than a page shows. Both limits are thus reached from outside their range.
TEST_F(DuplicateIndexTest, PagesAndCopiesAreClamped) {
    // 45 copies of one file, and 110 small pairs.
    for (int i = 0; i < 45; ++i) {
        // The leading zero makes the order of paths that of the numbers: "05" sorts before "10",
        // while "5" would not. The checks on "21" and "41" below depend on it.
        write("big/" + std::string(i < 10 ? "0" : "") + std::to_string(i), bigContent('p'));
    }
    for (int i = 0; i < 110; ++i) {
        const std::string text = "pair " + std::to_string(i);
        write("pairs/" + std::to_string(i) + "a", text);
        write("pairs/" + std::to_string(i) + "b", text);
    }
    const DuplicateIndex index = scan();
    ASSERT_EQ(index.groupCount(), 111);

    // A requested size of 0 is raised to 1 and 500 is lowered to 100. From offset 100 only 111 -
    // 100 = 11 groups remain.
    EXPECT_EQ(index.page(0, 0).size(), 1u);
    EXPECT_EQ(index.page(0, 500).size(), 100u);
    EXPECT_EQ(index.page(100, 500).size(), 11u);
    // A negative offset counts as 0, so this page starts with the group of large files.
    const auto first = index.page(-5, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].files.size(), 21u); // the keeper and 20 copies
    EXPECT_EQ(first[0].totalFiles, 45);
    EXPECT_TRUE(first[0].hasMoreCopies);
    const std::int64_t key = *first[0].indexKey;

    // Copies are counted without the keeper, so copy 0 is "01" and copy 40 is "41". Of the 44
    // copies, four remain from offset 40, and the keeper "00" is put in front of them again.
    const DuplicateGroup tail = index.copies(key, 40, 20);
    EXPECT_EQ(names(tail), (std::vector<std::string>{"00", "41", "42", "43", "44"}));
    EXPECT_FALSE(tail.hasMoreCopies);
    EXPECT_EQ(tail.copyOffset, 40);
    // Offset 20 gives "21" to "40" behind the keeper. As 20 + 20 = 40 is less than 44, there are
    // more copies to fetch.
    const DuplicateGroup middle = index.copies(key, 20, 20);
    EXPECT_EQ(middle.files.size(), 21u);
    EXPECT_EQ(middle.files[1].url.filename(), "21");
    EXPECT_TRUE(middle.hasMoreCopies);
    // The offset is raised to 0 and the limit to 1, which leaves the keeper and one copy.
    EXPECT_EQ(index.copies(key, -3, 0).files.size(), 2u);

    // An unknown key must be an error and not an empty group, which a caller could take for a
    // group without copies.
    try {
        index.copies(9999, 0, 20);
        ADD_FAILURE() << "a missing group was served";
    } catch (const DornaveError& error) {
        EXPECT_EQ(error.kind(), DornaveError::Kind::invalidReport);
    }
}

// A file whose size no other file has is counted, never stored; a file of a
// shared size is stored, and only the files of a group keep their record,
// which is the one the walk saw.
TEST_F(DuplicateIndexTest, OnlySharedSizesAreStoredAndOnlyGroupsKeepRecords) {
    for (int i = 1; i <= 30; ++i) {
        // The sizes run from 1 to 30 bytes, each used once, so none of these files can have a
        // duplicate.
        write("unique/" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'u'));
    }
    write("pair/photo.jpg", bigContent('p'));
    write("pair/copy.jpg", bigContent('p'));
    // The two files share a size but not their last byte. They have to be stored for comparison
    // and then end up in no group, which is the case that tells stored rows from kept records.
    write("differs/a", bigContent('d') + "1");
    write("differs/b", bigContent('d') + "2");
    const DuplicateIndex index = scan();
    EXPECT_EQ(index.files(), 34);
    ASSERT_EQ(index.groupCount(), 1);

    {
        auto database = SQLiteDatabase::open(index.folder() / "duplicates.sqlite", true);
        // count(*) counts all rows and count(record) only those whose record is not NULL. The four
        // rows are the two pairs of equal size; the two records belong to the photos.
        SQLiteStatement rows(database, "SELECT count(*),count(record) FROM files");
        ASSERT_TRUE(rows.step());
        EXPECT_EQ(rows.columnInt64(0), 4);
        EXPECT_EQ(rows.columnInt64(1), 2);
    }

    const DuplicateGroup group = index.page(0, 1).front();
    ASSERT_EQ(group.files.size(), 2U);
    // Each field is compared with a fresh lstat, which shows that the record survived being
    // written to the database and read back. st_blocks counts units of 512 bytes whatever the
    // block size of the file system.
    for (const FileRecord& file : group.files) {
        struct stat st {};
        ASSERT_EQ(::lstat(file.url.c_str(), &st), 0);
        EXPECT_EQ(file.identity, FileIdentity::fromStat(st));
        EXPECT_EQ(file.bytes, st.st_size);
        EXPECT_EQ(file.allocatedBytes, static_cast<std::int64_t>(st.st_blocks) * 512);
        EXPECT_EQ(file.modified, file.identity.modified);
        EXPECT_EQ(file.kind, FileKinds::classify(file.url.path()));
    }
    // copy.jpg sorts before photo.jpg and is therefore the keeper.
    EXPECT_EQ(group.files.front().kind, FileKind::image);

    // Removing a stored file lowers the count by one, the unstored ones stay.
    EXPECT_EQ(index.removing({(root() / "differs/a").string()}).files(), 33);
}

// removing() works on the index alone: the files stay on disk throughout, and each call returns a
// new index with the change.
TEST_F(DuplicateIndexTest, RemovingDropsCopiesAndGroupsBelowTwo) {
    write("a", bigContent('r'));
    write("b", bigContent('r'));
    write("c", bigContent('r'));
    write("x", "pair");
    write("y", "pair");
    const DuplicateIndex index = scan();
    ASSERT_EQ(index.groupCount(), 2);

    // Taking out the keeper does not dissolve the group while two files remain; b moves into its
    // place.
    const DuplicateIndex noKeeper = index.removing({(root() / "a").string()});
    EXPECT_EQ(noKeeper.files(), 4);
    EXPECT_EQ(noKeeper.groupCount(), 2);
    EXPECT_EQ(groups(noKeeper), (std::vector<std::vector<std::string>>{{"b", "c"}, {"x", "y"}}));

    // Without y the file x has no partner, so its group goes. A path that the index does not know
    // is ignored, and the number of skipped files is carried over unchanged.
    const DuplicateIndex onlyKeeper = noKeeper.removing({(root() / "y").string(), "/nowhere"});
    EXPECT_EQ(onlyKeeper.groupCount(), 1);
    EXPECT_EQ(groups(onlyKeeper), (std::vector<std::vector<std::string>>{{"b", "c"}}));
    EXPECT_EQ(onlyKeeper.skipped(), index.skipped());
    // The earlier index keeps its counts.
    EXPECT_EQ(index.groupCount(), 2);
    EXPECT_EQ(index.files(), 5);
}

TEST_F(DuplicateIndexTest, TemporaryFolderGoesWithTheLastIndex) {
    write("a", "same");
    write("b", "same");
    fs::path folder;
    {
        // Declared outside the inner block so that it outlives the index it is made from. The
        // folder must stay while either of the two exists.
        std::optional<DuplicateIndex> later;
        {
            const DuplicateIndex index = scan();
            folder = index.folder();
            // The database lists the user's file names, so both the folder and the file are open
            // to their owner only.
            EXPECT_EQ(testing::permissions(folder), 0700u);
            EXPECT_EQ(testing::permissions(folder / "duplicates.sqlite"), 0600u);
            // Out of its write-ahead log once made (the file format's
            // versions at bytes 18 and 19: 1, not 2), so that the read-only
            // connections need no log beside it.
            const std::string header =
                testing::readFile(folder / "duplicates.sqlite").substr(0, 20);
            EXPECT_EQ(header.substr(18, 2), std::string("\x01\x01"));
            // Removing nothing still gives a second index on the same folder, which is what this
            // test needs to see who deletes it.
            later.emplace(index.removing({}));
        }
        EXPECT_TRUE(fs::exists(folder));
        EXPECT_EQ(later->groupCount(), 1);
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DuplicateIndexTest, CancellingInAnyPhaseLeavesNoFolder) {
    // Six equal files bring the scan through all three phases. Each must be reported, because the
    // stop is requested from its text.
    for (int i = 0; i < 6; ++i) {
        write("d/" + std::to_string(i), bigContent('k'));
    }
    for (const std::string phase : {"Indexing", "Hashing", "Verifying"}) {
        // A stop request cannot be taken back, so each phase needs a source of its own.
        std::stop_source stop;
        onReport = [&](const std::string& text) {
            if (text.starts_with(phase)) {
                stop.request_stop();
            }
        };
        EXPECT_THROW(scan({}, stop.get_token()), Cancelled) << phase;
        EXPECT_TRUE(leftoverFolders().empty()) << phase;
    }
}

// More files of one size than the index walks, stores and reads at a time:
// 26 folders of 100 distinct files, each folder with one copy of a shared
// file. The folder walked last is replaced, same names and contents, while
// the first files are read; its files are no longer the ones walked.
TEST_F(DuplicateIndexTest, FilesOfOneSizeAcrossBatchesAreReadOnlyWhereTheyWereWalked) {
    constexpr int kFolders = 26;
    constexpr int kDistinct = 100;
    const auto contents = [](int folder, int file) {
        // The number is unique for each pair because the file part stays below 1000: folder 2,
        // file 5 gives 2005. Padding to 100 characters gives all 26 * 101 = 2626 files one size,
        // the shared ones included.
        std::string text = std::to_string(folder * 1000 + file);
        return text + std::string(100 - text.size(), '.');
    };
    const std::string shared(100, 's');
    for (int d = 0; d < kFolders; ++d) {
        for (int f = 0; f < kDistinct; ++f) {
            write("d" + std::to_string(d) + "/f" + std::to_string(f), contents(d, f));
        }
        write("d" + std::to_string(d) + "/shared", shared);
    }
    // The walk goes into the folders in the order the root lists them.
    fs::path lastFolder;
    // The loop keeps overwriting the path, so the last one listed remains. The files of that
    // folder are then still unread when the first hashing text arrives.
    for (const auto& entry : fs::directory_iterator(root())) {
        lastFolder = entry.path();
    }
    bool replaced = false;
    onReport = [&](const std::string& text) {
        if (!replaced && text.starts_with("Hashing")) {
            replaced = true;
            // The originals are moved and not deleted, so their inodes stay in use and the new
            // files cannot be given the same numbers. The copies match in name and content and
            // differ only in identity.
            fs::rename(lastFolder, temp.home() / "moved");
            fs::copy(temp.home() / "moved", lastFolder);
        }
    };
    const DuplicateIndex index = scan();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(index.files(), kFolders * (kDistinct + 1));
    // The 101 files of the replaced folder are skipped. The 25 other folders keep their shared
    // file, which makes one group of 25.
    EXPECT_EQ(index.skipped(), kDistinct + 1);
    ASSERT_EQ(index.groupCount(), 1);
    const DuplicateGroup group = index.page(0, 1).front();
    EXPECT_EQ(group.totalFiles, kFolders - 1);
    // The limit of 100 returns the whole group at once, so the check covers every member and not
    // just the first page.
    for (const auto& file : index.copies(group.indexKey.value(), 0, 100).files) {
        EXPECT_EQ(file.url.filename(), "shared");
        EXPECT_NE(file.url.parent_path(), lastFolder);
    }
}

TEST_F(DuplicateIndexTest, CancellingWhileABatchIsStoredLeavesNoFolder) {
    for (int i = 0; i < 3000; ++i) {
        // The ten texts all have the same length, so the whole tree is one set of equal size and
        // has to be stored.
        write("d" + std::to_string(i % 7) + "/" + std::to_string(i),
              "same size " + std::to_string(i % 10));
    }
    std::stop_source stop;
    // Atomic, since probes may run on several threads. ++seen gives each value once, so the stop
    // is requested a single time, and later probes may still raise the count past 2500.
    std::atomic<int> seen = 0;
    platform::ScopedCloudProbe probe([&](const fs::path&) {
        if (++seen == 2500) {
            stop.request_stop();
        }
        return platform::CloudStatus{};
    });
    EXPECT_THROW(scan({}, stop.get_token()), Cancelled);
    EXPECT_GE(seen, 2500);
    EXPECT_TRUE(leftoverFolders().empty());
}

// Only kept/a, kept/b and the oddly named file remain to be compared. The links are not followed,
// or kept/a would be found again through them.
TEST_F(DuplicateIndexTest, SkipsExclusionsLinksAndItsOwnFolderButComparesForeignNames) {
    write("kept/a", "dup");
    write("kept/b", "dup");
    write("excluded/deep/c", "dup");
    write("excluded/d", "dup");
    fs::create_symlink(root() / "kept/a", root() / "link");
    fs::create_directory_symlink(root() / "kept", root() / "folderLink");
    write(std::string("bad\xff") + "name", "dup");
    FileRules rules;
    rules.excluded.insert((root() / "excluded").string());

    // The temporary folder lies inside the scanned folder here.
    temp.setEnv("TMPDIR", (root() / "tmp").string());
    fs::create_directories(root() / "tmp");
    std::set<std::string> seenInsideTmp;
    onReport = [&](const std::string&) {
        for (const auto& entry : fs::directory_iterator(root() / "tmp")) {
            seenInsideTmp.insert(entry.path().filename().string());
        }
    };
    const DuplicateIndex index = scan(rules);
    // One name seen over all reports means that the scan put nothing but its own folder there.
    ASSERT_EQ(seenInsideTmp.size(), 1u);
    EXPECT_TRUE(index.folder().string().starts_with((root() / "tmp").string()));
    // A name that is not UTF-8 is compared by its bytes like any other.
    EXPECT_EQ(groups(index),
              (std::vector<std::vector<std::string>>{{std::string("bad\xff") + "name", "a", "b"}}));
    EXPECT_EQ(index.files(), 3);
    // The excluded folder, two links and the index's own folder.
    EXPECT_EQ(index.skipped(), 4);
}

// Everything below `fd`, removed through descriptors: the paths are longer
// than any single system call takes.
void removeBelow(int fd) {
    // closedir() closes the descriptor given to fdopendir(), so a duplicate is handed over and
    // `fd` stays open for the calls below.
    DIR* dir = ::fdopendir(::dup(fd));
    ASSERT_NE(dir, nullptr);
    // The names are collected before anything is removed, because deleting entries during
    // readdir() may change what it returns.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.emplace_back(name, entry->d_type == DT_DIR);
        }
    }
    ::closedir(dir);
    for (const auto& [name, folder] : entries) {
        if (folder) {
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(child, 0);
            // A folder must be empty before unlinkat() can remove it, so its contents go first.
            removeBelow(child);
            ::close(child);
        }
        EXPECT_EQ(::unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0), 0) << name;
    }
}

TEST_F(DuplicateIndexTest, FilesBelowTheLongestPathGroupLikeAnyOther) {
    // Five copies: more than are compared directly, so digests are read too.
    write("top", bigContent('d'));
    write("small", "s");
    const int top = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    // The loop closes each folder once it has entered the next. Starting from a duplicate keeps
    // `top` open for the removal at the end.
    int folder = ::dup(top);
    std::size_t length = root().native().size();
    // Each level adds about 202 bytes: the 200 letters, the level's digits and a slash. With the
    // PATH_MAX of 4096 on Linux that takes some twenty levels, while each single name stays below
    // the limit of 255.
    for (int level = 0; length <= PATH_MAX + 200; ++level) {
        const std::string name = std::string(200, 'n') + std::to_string(level);
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        ::close(folder);
        folder = next;
        length += name.size() + 1;
    }
    // Opens by name relative to the deepest folder, as no full path to it could be passed to
    // open(). An ASSERT in here leaves only the lambda, and the test goes on.
    auto writeDeep = [&](const char* name, const std::string& contents) {
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        ::close(fd);
    };
    for (const char* name : {"deep-a", "deep-b", "deep-c", "deep-d"}) {
        writeDeep(name, bigContent('d'));
    }
    writeDeep("deep-small", "s");
    // Has the size of the five copies but other content, so it is counted among the 8 files and
    // belongs to no group.
    writeDeep("deep-other", bigContent('o'));
    ::close(folder);

    const DuplicateIndex index = scan();
    EXPECT_EQ(index.files(), 8);
    EXPECT_EQ(index.skipped(), 0);
    // Keepers by path: the deep folders' names sort before "small" and "top".
    EXPECT_EQ(groups(index),
              (std::vector<std::vector<std::string>>{
                  {"deep-a", "deep-b", "deep-c", "deep-d", "top"}, {"deep-small", "small"}}));
    removeBelow(top);
    ::close(top);
}

// A copy moved to the Trash is no longer the user's file: it is never
// grouped with the last live copy, nor chosen to stay in its place.
TEST_F(DuplicateIndexTest, TheTrashIsNeverCompared) {
    // The live report and the trashed one have equal content and would pair up if the Trash were
    // walked. The two notes are a control: they show that the rest of the home is still compared.
    const fs::path live = temp.write(temp.home() / "Docs/report.pdf", bigContent('r'));
    const fs::path trashed =
        temp.write(temp.dataHome() / "Trash/files/report.pdf", bigContent('r'));
    temp.write(temp.dataHome() / "Trash/info/report.pdf.trashinfo", "[Trash Info]\n");
    temp.write(temp.home() / "Docs/notes.txt", bigContent('n'));
    temp.write(temp.home() / "Old/notes.txt", bigContent('n'));

    {
        // The index lives only in this block, so its folder is gone before the leftovers are
        // checked at the end.
        const DuplicateIndex index =
            DuplicateIndex::scan(temp.home(), {}, [](const std::string&) {});
        EXPECT_EQ(index.groupCount(), 1);
        const auto page = index.page(0, 20);
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].files[0].url, temp.home() / "Docs/notes.txt");
        EXPECT_EQ(index.files(), 3) << "the live copy alone, of the report";
        EXPECT_EQ(index.skipped(), 1) << "the Trash, once";
    }

    // Refused both as the Trash itself and as a folder inside it, since naming either as the root
    // would get round the skip during a walk.
    for (const fs::path& root : {temp.dataHome() / "Trash", trashed.parent_path()}) {
        try {
            DuplicateIndex::scan(root, {}, nullptr);
            ADD_FAILURE() << root << " was compared";
        } catch (const DornaveError& error) {
            EXPECT_EQ(error.message(), PathRules::kTrashFolderSentence);
        }
    }
    EXPECT_TRUE(leftoverFolders().empty());
    EXPECT_TRUE(fs::exists(live));
}

TEST_F(DuplicateIndexTest, RootRefusals) {
    write("a", "x");
    {
        // The probe calls every path a cloud file that is not downloaded, the root included. It
        // ends with the block, so the later refusals have their own cause.
        platform::ScopedCloudProbe probe([](const fs::path&) {
            return platform::CloudStatus{true, platform::CloudDownloadStatus::notDownloaded};
        });
        try {
            scan();
            ADD_FAILURE() << "a cloud folder was scanned";
        } catch (const DornaveError& error) {
            EXPECT_EQ(error.message(),
                      "Download this cloud folder in your file manager before comparing it.");
        }
        EXPECT_TRUE(leftoverFolders().empty());
    }
    fs::create_directory_symlink(root(), temp.home() / "linked");
    EXPECT_THROW(DuplicateIndex::scan(temp.home() / "linked", {}, nullptr), DornaveError);
    EXPECT_TRUE(leftoverFolders().empty());

    // A relative root names a folder only through the working folder.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is saved before and put back after
    // the attempt; other tests in the same run would inherit it.
    fs::current_path(temp.home());
    try {
        DuplicateIndex::scan("scan", {}, nullptr);
        ADD_FAILURE() << "a relative root was scanned";
    } catch (const fs::filesystem_error& error) {
        // A relative root is reported as a wrong argument from the caller and not as a
        // DornaveError with a sentence for the user.
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }
    fs::current_path(before);
    EXPECT_TRUE(leftoverFolders().empty());
}

} // namespace
} // namespace dornave
