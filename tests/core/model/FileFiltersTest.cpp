// Suggestion reasons, the file list's filters and sorts, and the text tests
// they stand on, with the locale pinned (D27).
#include "model/FileFilters.h"
#include "base/Text.h"
#include "model/FileKind.h"
#include "model/ReviewItem.h"
#include "model/SuggestionReason.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

// The ages given to file() count back from this fixed instant and not from the clock, so a case
// that sits exactly on a day limit gives the same answer on each run.
const Date kNow = Date::fromUnixSeconds(1'700'000'000);

// Builds a record from the path, size and age alone; nothing is written to disk. The kind follows
// from the path, so Setup.pkg makes an installer. Device and inode are the same made-up pair in
// each record, so identities built here differ only by size and date.
FileRecord file(const std::string& path, std::int64_t bytes, double ageDays = 0,
                std::int64_t allocated = -1) {
    FileRecord r;
    r.url = cleanPath(path);
    r.bytes = bytes;
    // A negative allocation means "the same as the logical size". Zero is kept as given, which is
    // how a test makes a sparse file that takes no room on disk.
    r.allocatedBytes = allocated < 0 ? bytes : allocated;
    // A positive age lies in the past and a negative one in the future: 30 days is 2,592,000
    // seconds before kNow, -5 days is 432,000 seconds after it.
    r.modified = kNow.addingSeconds(-ageDays * 86400);
    r.kind = FileKinds::classify(path);
    r.identity = FileIdentity{1, 2, bytes, r.modified};
    return r;
}

// Reduces records to their path texts in list order, so one comparison checks both which files
// passed and how they were sorted. The native bytes are kept, so a decomposed name stays
// decomposed.
std::vector<std::string> paths(const std::vector<FileRecord>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        out.emplace_back(f.url.native());
    }
    return out;
}

class FileFiltersTest : public ::testing::Test {
protected:
    testing::TempHome home; // the path rules ask for the home folder
    text::ScopedLocale locale{"en_US"};
};

TEST_F(FileFiltersTest, SuggestionReasons) {
    struct Case {
        const char* label;
        FileRecord record;
        std::optional<SuggestionReason> reason;
    };
    // Cases on either side of a limit fix it: installers and disk images from 30 days, other files
    // in Downloads from 90 days, large files from 1,000,000,000 bytes. The folder name is matched
    // with its case, and the last part of the path counts too, which is why a file itself named
    // Downloads gets a reason. A date in the future makes a negative age, which reaches no age
    // limit.
    const std::vector<Case> cases{
        {"large disk image, young, in Downloads",
         file("/home/me/Downloads/a.dmg", 2'000'000'000, 10), SuggestionReason::large},
        {"disk image aged exactly 29 days", file("/x/b.dmg", 5, 29), std::nullopt},
        {"disk image aged 30 days", file("/x/b.dmg", 5, 30), SuggestionReason::installers},
        {"installer in Downloads, 40 days: installers first",
         file("/home/me/Downloads/Setup.pkg", 5, 40), SuggestionReason::installers},
        {"Debian package in Downloads, 40 days", file("/home/me/Downloads/code_amd64.deb", 5, 40),
         SuggestionReason::installers},
        {"AppImage aged 30 days", file("/x/Editor.AppImage", 5, 30), SuggestionReason::installers},
        {"RPM package aged exactly 29 days", file("/x/tool.rpm", 5, 29), std::nullopt},
        {"download aged 90 days", file("/home/me/Downloads/x.zip", 5, 90),
         SuggestionReason::downloads},
        {"download aged 89 days", file("/home/me/Downloads/x.zip", 5, 89), std::nullopt},
        {"lower-case downloads", file("/home/me/downloads/x.zip", 5, 200), std::nullopt},
        {"a file named Downloads", file("/home/me/Downloads", 5, 100), SuggestionReason::downloads},
        {"exactly 1,000,000,000 bytes", file("/x/c.bin", 1'000'000'000), SuggestionReason::large},
        {"999,999,999 bytes", file("/x/c.bin", 999'999'999), std::nullopt},
        {"dated in the future", file("/x/f.dmg", 5, -100), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuggestionReasons::reason(c.record, kNow), c.reason) << c.label;
        // The advice sentence belongs to exactly the files that have a reason.
        EXPECT_EQ(c.record.recommendation(kNow).has_value(), c.reason.has_value()) << c.label;
    }
    // The text shown for a reason is also the text it is read back from, and reading is exact: a
    // lower-case first letter gives no reason at all.
    EXPECT_EQ(enumText(SuggestionReason::large), "Over 1 GB");
    EXPECT_EQ(enumFromText<SuggestionReason>("Older installers"), SuggestionReason::installers);
    EXPECT_EQ(enumFromText<SuggestionReason>("older installers"), std::nullopt);
}

TEST_F(FileFiltersTest, EachFilter) {
    // The first two files straddle two limits at once: 100,000,000 against 99,999,999 bytes, and
    // 30 against 29.99 days. The others add an old download, an installer in the same folder, a
    // name with a letter outside ASCII and a date five days ahead.
    const std::vector<FileRecord> files{
        file("/home/me/Docs/Q3 REPORT.pdf", 100'000'000, 30),
        file("/home/me/Reports/a.txt", 99'999'999, 29.99),
        file("/home/me/Downloads/x.zip", 5, 100),
        file("/home/me/Downloads/Setup.pkg", 5, 40),
        file("/home/me/Movies/Straße.mov", 2'000'000'000, 0),
        file("/home/me/future.txt", 1, -5),
    };
    struct Case {
        const char* label;
        FileFilters filters;
        std::vector<std::string> expected; // in input order; sorted by path below
    };
    // Each case starts from default filters and changes at most one field besides the sort, so
    // whatever drops out is the work of that field alone.
    const auto with = [](auto change) {
        FileFilters f;
        // No sort has this name, and an unknown name falls back to path order, as the Sorts test
        // shows. Capitals come before lower-case letters there, so Reports precedes future.txt.
        f.sort = "by path";
        change(f);
        return f;
    };
    // Age counts in whole days: 29.99 days is 29 and fails a limit of 30. A limit of -1 doesn't
    // test the age at all, since even the file dated five days ahead passes. A minimum of the
    // largest 64-bit number of megabytes can't be multiplied out to bytes; it must pass nothing,
    // where a product that wrapped round could become a small or negative limit and pass files.
    // Both sizes are equal in these records, so the case of 100 MB comes out the same by either.
    const std::vector<Case> cases{
        {"defaults admit everything",
         with([](FileFilters&) {}),
         {"/home/me/Docs/Q3 REPORT.pdf", "/home/me/Downloads/Setup.pkg", "/home/me/Downloads/x.zip",
          "/home/me/Movies/Straße.mov", "/home/me/Reports/a.txt", "/home/me/future.txt"}},
        {"query in the name or the path",
         with([](FileFilters& f) { f.query = "report"; }),
         {"/home/me/Docs/Q3 REPORT.pdf", "/home/me/Reports/a.txt"}},
        {"a query of blanks only is no search",
         with([](FileFilters& f) { f.query = "  \t"; }),
         {"/home/me/Docs/Q3 REPORT.pdf", "/home/me/Downloads/Setup.pkg", "/home/me/Downloads/x.zip",
          "/home/me/Movies/Straße.mov", "/home/me/Reports/a.txt", "/home/me/future.txt"}},
        {"a blank beside other text still searches",
         with([](FileFilters& f) { f.query = "q3 "; }),
         {"/home/me/Docs/Q3 REPORT.pdf"}},
        {"query folds case beyond ASCII",
         with([](FileFilters& f) { f.query = "STRASSE"; }),
         {"/home/me/Movies/Straße.mov"}},
        {"kind",
         with([](FileFilters& f) { f.kind = FileKind::installer; }),
         {"/home/me/Downloads/Setup.pkg"}},
        {"minimum size uses the logical size",
         with([](FileFilters& f) { f.minimumMB = 100; }),
         {"/home/me/Docs/Q3 REPORT.pdf", "/home/me/Movies/Straße.mov"}},
        {"age in whole days",
         with([](FileFilters& f) { f.olderDays = 30; }),
         {"/home/me/Docs/Q3 REPORT.pdf", "/home/me/Downloads/Setup.pkg",
          "/home/me/Downloads/x.zip"}},
        {"negative age admits the future",
         with([](FileFilters& f) { f.olderDays = -1; }),
         {"/home/me/Docs/Q3 REPORT.pdf", "/home/me/Downloads/Setup.pkg", "/home/me/Downloads/x.zip",
          "/home/me/Movies/Straße.mov", "/home/me/Reports/a.txt", "/home/me/future.txt"}},
        {"location",
         with([](FileFilters& f) { f.location = "downloads"; }),
         {"/home/me/Downloads/Setup.pkg", "/home/me/Downloads/x.zip"}},
        {"reason downloads rejects an installer in Downloads",
         with([](FileFilters& f) { f.reason = SuggestionReason::downloads; }),
         {"/home/me/Downloads/x.zip"}},
        {"reason large",
         with([](FileFilters& f) { f.reason = SuggestionReason::large; }),
         {"/home/me/Movies/Straße.mov"}},
        {"a size beyond the range admits nothing",
         with([](FileFilters& f) { f.minimumMB = std::numeric_limits<std::int64_t>::max(); }),
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths(c.filters.apply(files, FileRules{}, kNow)), c.expected) << c.label;
    }
}

TEST_F(FileFiltersTest, Protection) {
    // One file for each way of being protected, by a kept folder, by an excluded folder and by a
    // system path that needs no rule, and one that nothing protects.
    const std::string kept = "/home/me/Keep/a.mov";
    const std::string excluded = "/home/me/Old/b.mov";
    const std::string system = "/usr/share/c.mov";
    const std::string plain = "/home/me/Movies/d.mov";
    const std::vector<FileRecord> files{file(kept, 1), file(excluded, 1), file(system, 1),
                                        file(plain, 1)};
    FileRules rules;
    // The rules name folders and cover the files below them: a.mov is protected through its
    // parent, not by a rule of its own.
    rules.kept = {"/home/me/Keep"};
    rules.excluded = {"/home/me/Old"};
    // Any text but the two "only" choices limits nothing, so an unknown one shows the whole list
    // and not an empty one.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Removable only", {plain}},
        {"Protected only", {kept, excluded, system}},
        {"All files", {kept, excluded, system, plain}},
        {"anything else", {kept, excluded, system, plain}},
    };
    for (const auto& [protection, expected] : cases) {
        FileFilters f;
        f.protection = protection;
        // An unknown sort again, but here the order is of no interest: both lists are sorted
        // before they are compared, so only membership counts.
        f.sort = "input";
        auto got = paths(f.apply(files, rules, kNow));
        auto want = expected;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << protection;
    }
}

TEST_F(FileFiltersTest, Sorts) {
    // After the path come the logical bytes, the age in days and the bytes on disk, with ties in
    // each column. "/c/file 2" is the largest by logical size (9) and the smallest on disk (50),
    // so "Largest first" and "On disk" put it at opposite ends. That its 9 bytes outrank 7 bytes
    // with 100 allocated shows that space allocated beyond the logical size adds nothing to what a
    // file counts for.
    const std::vector<FileRecord> files{
        file("/b/File 10", 5, 3, 100), file("/a/File 2", 5, 3, 100), file("/c/file 2", 9, 1, 50),
        file("/d/Ébène", 7, 2, 100),   file("/e/Zed", 7, 2, 70),
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        // Ties of logical size go by path.
        {"Largest first", {"/c/file 2", "/d/Ébène", "/e/Zed", "/a/File 2", "/b/File 10"}},
        // Equal dates go by path.
        {"Oldest first", {"/a/File 2", "/b/File 10", "/d/Ébène", "/e/Zed", "/c/file 2"}},
        // Equal on-disk sizes go by path.
        {"On disk", {"/a/File 2", "/b/File 10", "/d/Ébène", "/e/Zed", "/c/file 2"}},
        // Numeric and case-insensitive; equal names keep their input order.
        {"Name", {"/d/Ébène", "/a/File 2", "/c/file 2", "/b/File 10", "/e/Zed"}},
        {"unknown", {"/a/File 2", "/b/File 10", "/c/file 2", "/d/Ébène", "/e/Zed"}},
    };
    for (const auto& [sort, expected] : cases) {
        FileFilters f;
        f.sort = sort;
        EXPECT_EQ(paths(f.apply(files, FileRules{}, kNow)), expected) << sort;
    }
    // Same name in two folders: input order, whichever it is.
    FileFilters byName;
    byName.sort = "Name";
    // The list order is the opposite of the path order, so a tie broken by path would swap the
    // two.
    const std::vector<FileRecord> twins{file("/z/same", 1), file("/a/same", 2)};
    EXPECT_EQ(paths(byName.apply(twins, FileRules{}, kNow)),
              (std::vector<std::string>{"/z/same", "/a/same"}));
}

// Largest first ranks by the bytes a file counts for; files that count the
// same (sparse files that take nothing) read biggest logical size first, then
// by path, in the short and the long (keyed) sort alike. The minimum size
// compares the counted bytes.
TEST_F(FileFiltersTest, CountedTiesGoByLogicalSizeThenPathAndTheThresholdCountsTheDisk) {
    // half.img has 9,000,000 logical bytes but 3,000,000 on disk, so it ties with real.bin and
    // wins on logical size. The four files with nothing allocated count 0 and follow: the one of
    // 5,000,000,000 bytes, then a.img before b.img by path, then the one of 2,000,000.
    std::vector<FileRecord> files{
        file("/s/b.img", 1'000'000'000, 0, 0),    file("/s/a.img", 1'000'000'000, 0, 0),
        file("/s/huge.img", 5'000'000'000, 0, 0), file("/s/real.bin", 3'000'000),
        file("/s/small.img", 2'000'000, 0, 0),    file("/s/half.img", 9'000'000, 0, 3'000'000),
    };
    const std::vector<std::string> expected{"/s/half.img", "/s/real.bin", "/s/huge.img",
                                            "/s/a.img",    "/s/b.img",    "/s/small.img"};
    FileFilters f;
    f.sort = "Largest first";
    EXPECT_EQ(paths(f.apply(files, FileRules{}, kNow)), expected);
    // Enough ties that equal keys are sorted in runs.
    std::vector<FileRecord> many;
    // All 3,000 files count 0 bytes. 7919 and 997 share no factor, so the logical sizes run over
    // 997 values and each is shared by three or four files, which leaves the path to decide.
    // Numbering from 10,000 keeps the names at five digits, so the order of the texts is the order
    // of the numbers.
    for (int i = 0; i < 3000; ++i) {
        many.push_back(file("/m/" + std::to_string(10'000 + i), 1'000 + (i * 7919) % 997, 0, 0));
    }
    const std::vector<FileRecord> sorted = f.apply(many, FileRules{}, kNow);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Comparing neighbours settles the order of the whole list. The path test is strict
        // because no two paths are the same, so a file that came out twice in a row would fail as
        // well.
        ASSERT_TRUE(sorted[i - 1].bytes > sorted[i].bytes ||
                    (sorted[i - 1].bytes == sorted[i].bytes &&
                     sorted[i - 1].url.native() < sorted[i].url.native()))
            << i;
    }
    FileFilters large;
    // One MB is 1,000,000 bytes here. huge.img counts 0 for all its logical size and is left out,
    // while half.img passes on the 3,000,000 it has on disk.
    large.minimumMB = 1;
    EXPECT_EQ(paths(large.apply(files, FileRules{}, kNow)),
              (std::vector<std::string>{"/s/half.img", "/s/real.bin"}));
}

// A long list is filtered, sorted and copied in slices on several threads:
// the result is still one stable sort of the files that pass, ties and all.
TEST_F(FileFiltersTest, ALongListSortsAsOneStableSort) {
    // "file 2" and "File 2" are equal in the name order, so their places show whether the list's
    // order survives when sorted slices are joined.
    const char* names[] = {"File 10", "file 2", "File 2", "\u00c9b\u00e8ne", "zed", "a&b [1]"};
    std::vector<FileRecord> files;
    for (int i = 0; i < 40'000; ++i) {
        // Many ties on every key; the folders keep the paths apart.
        files.push_back(file("/h/f" + std::to_string((i * 7919) % 40'000) + "/" + names[i % 6],
                             1 + i % 97, i % 5, 4096 * (i % 13)));
    }
    // The plain answer that apply must match: files tested one by one, then a single stable sort,
    // with no slices and no prepared keys. It knows only the query and the minimum size, so a case
    // that sets another filter needs that filter added here too.
    const auto reference =
        [&](const FileFilters& f,
            const std::function<bool(const FileRecord&, const FileRecord&)>& by) {
            std::vector<FileRecord> kept;
            for (const auto& r : files) {
                // Testing for an empty query is enough for the queries used below. One made of
                // blanks only would need more, since apply treats it as no search.
                if ((f.query.empty() ||
                     text::localizedCaseInsensitiveContains(r.url.native(), f.query)) &&
                    r.countedBytes() >= f.minimumMB * 1'000'000) {
                    kept.push_back(r);
                }
            }
            std::stable_sort(kept.begin(), kept.end(), by);
            return paths(kept);
        };
    // Ties go by the composed form of the path, the order that apply follows too, and not by its
    // raw bytes.
    const auto thenPath = [](const FileRecord& a, const FileRecord& b) {
        return text::composedLess(a.url.native(), b.url.native());
    };
    const std::vector<
        std::pair<std::string, std::function<bool(const FileRecord&, const FileRecord&)>>>
        sorts{
            {"Largest first",
             [&](const auto& a, const auto& b) {
                 // The counted bytes decide before the logical size: a file of 90 bytes with
                 // nothing allocated counts 0 and ranks below a file of 1 byte that has a block on
                 // disk.
                 if (a.countedBytes() != b.countedBytes()) {
                     return a.countedBytes() > b.countedBytes();
                 }
                 return a.bytes != b.bytes ? a.bytes > b.bytes : thenPath(a, b);
             }},
            {"On disk",
             [&](const auto& a, const auto& b) {
                 return a.allocatedBytes != b.allocatedBytes ? a.allocatedBytes > b.allocatedBytes
                                                             : thenPath(a, b);
             }},
            {"Oldest first",
             [&](const auto& a, const auto& b) {
                 return a.modified != b.modified ? a.modified < b.modified : thenPath(a, b);
             }},
            {"Name",
             [](const auto& a, const auto& b) {
                 // There is no path tie-break here. Equal names compare as 0 and stay in the
                 // list's order, which is why the reference has to be a stable sort.
                 return text::localizedStandardCompare(a.name(), b.name()) < 0;
             }},
        };
    // The empty query passes all 40,000 files. "7" is found only in folder numbers, and "e 1" only
    // in "File 10", which leaves 6,667 files, so lists of different lengths go through the same
    // four orders.
    for (const char* query : {"", "7", "e 1"}) {
        for (const auto& [sort, by] : sorts) {
            FileFilters f;
            f.sort = sort;
            f.query = query;
            EXPECT_EQ(paths(f.apply(files, FileRules{}, kNow)), reference(f, by))
                << sort << ", query \"" << query << "\"";
        }
    }
}

// A scan's names ranked once order a sort by name as the collator does,
// and as the sort that makes its own keys: names whose keys agree far past
// their first bytes, keys longer than any buffer kept for them, names longer
// than those widened in place, names outside ASCII and equal names.
TEST_F(FileFiltersTest, RankedNamesSortAsTheCollator) {
    const std::string longName(300, 'q');
    // Each text ends in a space and has a number appended below, so two names made from one text
    // differ only at their very end, after a start too long for a shortened key to settle.
    const std::vector<std::string> names{
        "Quarterly report for the northern region draft ",
        "quarterly report for the northern region Draft ",
        "Quarterly r\u00e9port for the northern region draft ",
        longName + " ",
        "\u00c9b\u00e8ne ",
        "zed ",
    };
    std::vector<FileRecord> files;
    for (int i = 0; i < 24'000; ++i) {
        // The numbers repeat every 4,000 files and the texts every 6, so a name comes back after
        // 12,000 files, and in the same folder, as 12,000 is also a multiple of 50. Each name made
        // here therefore occurs twice.
        const int number = (i * 7919) % 4'000;
        files.push_back(file("/h/f" + std::to_string(i % 50) + "/" + names[i % names.size()] +
                                 std::to_string(number) + ".pdf",
                             1 + i % 97));
    }
    // A path given with a closing slash. The ranks must be made from the same text that name()
    // returns for it, or this file would land in another place than the reference gives it.
    files.push_back(file("/h/trailing/", 1));
    std::vector<FileRecord> expected = files;
    // The collator compares each pair directly here, without keys, so a key that was cut short or
    // compared wrongly shows as a difference.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return text::localizedStandardCompare(a.name(), b.name()) < 0;
    });
    FileFilters byName;
    byName.sort = std::string(FileSort::name);
    // There is one rank for each file, in the order of the list, so ranks belong to the list they
    // were made from and to no other.
    const std::vector<std::uint32_t> ranks = nameRanks(files);
    ASSERT_EQ(ranks.size(), files.size());
    // With a null pointer, positions orders the names by itself; the second pass hands it the
    // ranks. The cast gives both elements one type, without which the braced list could not be
    // deduced.
    for (const std::vector<std::uint32_t>* given :
         {static_cast<const std::vector<std::uint32_t>*>(nullptr), &ranks}) {
        std::vector<FileRecord> sorted;
        // positions returns indexes into files, not records, so each result is looked up in the
        // list that was passed in.
        for (const std::uint32_t at : byName.positions(files, FileRules{}, kNow, given)) {
            sorted.push_back(files[at]);
        }
        EXPECT_EQ(paths(sorted), paths(expected)) << (given ? "ranked" : "own keys");
    }
}

// "Name" is a file browser's order: case-insensitive, digit runs by their
// value, accents deciding only between otherwise equal names, punctuation
// before letters and a name that isn't UTF-8 after them; names equal under
// it keep the list's order. The same in a C or POSIX environment (ICU's
// en_US_POSIX, whose own collation is the ASCII table's), and whether the
// names are ranked once or compared.
TEST(Text, NamesSortInAFileBrowsersOrder) {
    // In the list's order, which is not that of their paths.
    const std::vector<std::string> given{
        "/h/z/debian-12.iso", "/h/y/Editor notes.md", "/h/x/bad-sector.log", "/h/w/<b>R&D.txt",
        "/h/v/file10.txt",    "/h/u/File2.txt",       "/h/t/file9.txt",      "/h/s/\xc3\xa9lan.txt",
        "/h/r/elan.txt",      "/h/q/Eland.txt",       "/h/p/\xff\xfe.bin",   "/h/o/Zeta",
        "/h/n/apple",         "/h/b/report.pdf",      "/h/a/Report.pdf",     "/h/m/photo 010.jpg",
        "/h/l/photo 9.jpg",
    };
    // "photo 9" comes before "photo 010" because 9 is less than 10, whatever the leading zero.
    // elan comes before its accented twin, but both come before Eland, since a further letter
    // counts for more than an accent.
    const std::vector<std::string> expected{
        "/h/w/<b>R&D.txt",      "/h/n/apple",      "/h/x/bad-sector.log",  "/h/z/debian-12.iso",
        "/h/y/Editor notes.md", "/h/r/elan.txt",   "/h/s/\xc3\xa9lan.txt", "/h/q/Eland.txt",
        "/h/u/File2.txt",       "/h/t/file9.txt",  "/h/v/file10.txt",      "/h/l/photo 9.jpg",
        "/h/m/photo 010.jpg",   "/h/b/report.pdf", "/h/a/Report.pdf",      "/h/o/Zeta",
        "/h/p/\xff\xfe.bin",
    };
    std::vector<FileRecord> files;
    for (const std::string& path : given) {
        files.push_back(file(path, 1));
    }
    FileFilters byName;
    byName.sort = std::string(FileSort::name);
    for (const char* locale : {"en_US", "en_US_POSIX", "de_DE"}) {
        // The locale is pinned before the ranks are made and for this pass only. Ranks record the
        // order of one locale, so each pass makes its own.
        const text::ScopedLocale pinned(locale);
        const std::vector<std::uint32_t> ranks = nameRanks(files);
        for (const std::vector<std::uint32_t>* ranked :
             {static_cast<const std::vector<std::uint32_t>*>(nullptr), &ranks}) {
            std::vector<std::string> sorted;
            for (const std::uint32_t at : byName.positions(files, FileRules{}, kNow, ranked)) {
                sorted.emplace_back(files[at].url.native());
            }
            EXPECT_EQ(sorted, expected) << locale << (ranked ? ", ranked" : ", compared");
        }
    }
}

// The date and size orders hold across the whole range of their values:
// dates on both sides of the reference and at it (zero and minus zero are
// one date), fractions of a second, the largest and smallest sizes.
TEST_F(FileFiltersTest, DateAndSizeOrdersHoldAcrossEveryValue) {
    // Sets the date as raw seconds, without a detour through kNow, so minus zero and fractions
    // arrive unchanged. Only the record's date is replaced; its identity keeps the one file() gave
    // it.
    const auto at = [](const std::string& path, double seconds, std::int64_t bytes) {
        FileRecord r = file(path, bytes);
        r.modified = Date{seconds};
        return r;
    };
    // If fractions were dropped, /g would tie with /d and /a with /e, and the path would then put
    // both pairs the wrong way round. /f holds minus zero and is listed first, yet /e must precede
    // it, since the dates are equal and the path decides. The sizes of /d and /b differ by one at
    // the top of the range, where a double can't tell them apart.
    std::vector<FileRecord> files{
        at("/f", -0.0, 0),
        at("/e", 0.0, 1),
        at("/d", -1e9, INT64_MAX),
        at("/c", 1e9, 2),
        at("/b", -0.5, INT64_MAX - 1),
        at("/a", 0.25, 1),
        at("/g", -1e9 - 0.5, 3),
    };
    // Enough files for the sort of a long list.
    for (int i = 0; i < 30'000; ++i) {
        // These dates begin at 2e9 seconds, later than the seven above. 7919 and 30,000 share no
        // factor, so the offsets 0 to 29,999 each occur once and no two of these files tie by
        // date.
        files.push_back(at("/many/" + std::to_string(i), 2e9 + (i * 7919) % 30'000, 5));
    }
    FileFilters byAge;
    byAge.sort = "Oldest first";
    const std::vector<std::string> oldest = paths(byAge.apply(files, FileRules{}, kNow));
    EXPECT_EQ(std::vector<std::string>(oldest.begin(), oldest.begin() + 7),
              (std::vector<std::string>{"/g", "/d", "/b", "/e", "/f", "/a", "/c"}));
    EXPECT_EQ(oldest[7], "/many/0");
    // 22,321 times 7919 is 176,759,999, which leaves 29,999 when divided by 30,000: the largest
    // offset, and so the latest date.
    EXPECT_EQ(oldest.back(), "/many/22321");
    FileFilters bySize;
    bySize.sort = "Largest first";
    const std::vector<std::string> largest = paths(bySize.apply(files, FileRules{}, kNow));
    // The 30,000 files of 5 bytes tie and go by path, so /many/0 leads them, straight after the
    // two huge ones.
    EXPECT_EQ(std::vector<std::string>(largest.begin(), largest.begin() + 3),
              (std::vector<std::string>{"/d", "/b", "/many/0"}));
    // /a and /e both have 1 byte and go by path; /f, with none, comes last.
    EXPECT_EQ(std::vector<std::string>(largest.end() - 5, largest.end()),
              (std::vector<std::string>{"/g", "/c", "/a", "/e", "/f"}));
}

// Size and date are equal, so the path decides. By raw bytes the decomposed name would come first,
// as its e is 0x65 and z is 0x7A; composed, it starts with 0xC3. Composing serves the comparison
// only: the path comes back in the bytes it was given.
TEST_F(FileFiltersTest, PathTiesCompareComposedForms) {
    // "é" written decomposed sorts as the composed U+00E9, after "z".
    const std::vector<FileRecord> files{file("/x/e\xcc\x81", 1), file("/x/z", 1)};
    FileFilters f;
    EXPECT_EQ(paths(f.apply(files, FileRules{}, kNow)),
              (std::vector<std::string>{"/x/z", "/x/e\xcc\x81"}));
}

// A narrowed list is the filters applied afresh only when every file the
// new filters pass was in the old list: the query alone grew, in ASCII.
TEST_F(FileFiltersTest, OnlyALongerASCIIQueryNarrowsTheLastList) {
    FileFilters wider;
    wider.query = "se";
    wider.kind = FileKind::diskImage;
    struct Case {
        const char* name;
        std::function<void(FileFilters&)> change;
        bool narrows;
    };
    // Growing the query at either end keeps the old text inside it, so what matches the new query
    // also matched "se". "SET" is refused although case makes no difference to a search. An accent
    // typed after the e makes it another letter, so its matches need not be in the old list.
    // Raising the minimum could only drop files, yet any change outside the query still calls for
    // a fresh run.
    const Case cases[] = {
        {"the same", [](FileFilters&) {}, true},
        {"typed on", [](FileFilters& f) { f.query = "set"; }, true},
        {"typed before", [](FileFilters& f) { f.query = "dse"; }, true},
        {"in capitals", [](FileFilters& f) { f.query = "SET"; }, false},
        {"shorter", [](FileFilters& f) { f.query = "s"; }, false},
        {"another", [](FileFilters& f) { f.query = "sf"; }, false},
        {"non-ASCII", [](FileFilters& f) { f.query = "se\u0301"; }, false},
        {"another sort",
         [](FileFilters& f) {
             f.query = "set";
             f.sort = "Name";
         },
         false},
        {"another kind",
         [](FileFilters& f) {
             f.query = "set";
             f.kind.reset();
         },
         false},
        {"a minimum",
         [](FileFilters& f) {
             f.query = "set";
             f.minimumMB = 1;
         },
         false},
    };
    // All five are disk images, so the kind lets them through and the query alone decides. "set"
    // keeps three of them, one through its folder's name, and "dse" keeps only dset.iso.
    const std::vector<FileRecord> files{file("/h/Setup 10.dmg", 300, 200),
                                        file("/h/set/up.dmg", 200, 1), file("/h/dset.iso", 200, 3),
                                        file("/h/sex.dmg", 100, 9), file("/h/se\u0301.dmg", 90, 9)};
    const FileRules rules;
    const std::vector<FileRecord> shown = wider.apply(files, rules, kNow);
    for (const Case& c : cases) {
        // Each case changes its own copy, so wider stays the filters that the shown list was made
        // with.
        FileFilters filters = wider;
        c.change(filters);
        EXPECT_EQ(filters.narrows(wider), c.narrows) << c.name;
        // narrow sees only the shown list and can't bring back a file missing from it, so its
        // result is compared only where narrows agrees. It must then equal a fresh run over all
        // the files, order included.
        if (c.narrows) {
            EXPECT_EQ(paths(filters.narrow(shown, rules, kNow)),
                      paths(filters.apply(files, rules, kNow)))
                << c.name;
        }
    }
}

TEST_F(FileFiltersTest, ActiveCount) {
    FileFilters f;
    EXPECT_EQ(f.activeCount(), 0);
    f.query = "x";
    f.reason = SuggestionReason::large;
    f.sort = "Name";
    // The query, the reason and the sort don't count as active. The count covers protection, age,
    // kind, minimum size and location, which makes 2 and then 5 below.
    EXPECT_EQ(f.activeCount(), 0);
    f.protection = "Removable only";
    f.olderDays = 90;
    EXPECT_EQ(f.activeCount(), 2);
    f.kind = FileKind::video;
    f.minimumMB = 1;
    f.location = "Movies";
    EXPECT_EQ(f.activeCount(), 5);
}

TEST_F(FileFiltersTest, StoredForms) {
    FileFilters f;
    const Json j = Json::parse(stored::encode(f));
    // An optional field that isn't set is left out of the stored text altogether, not written as
    // null.
    EXPECT_FALSE(j.contains("kind"));
    EXPECT_FALSE(j.contains("reason"));
    EXPECT_EQ(stored::decode<FileFilters>(stored::encode(f)), FileFilters{});
    // Only the sort is missing from the required fields here. That is an error; no default is
    // filled in.
    EXPECT_THROW(stored::decode<FileFilters>(R"({"query":"","minimumMB":0,"olderDays":0,)"
                                             R"("location":"","protection":"All files"})"),
                 DecodingError);
    // The required fields are complete, but "Huge" is no reason's text. It fails the whole decode
    // and isn't read as "no reason".
    EXPECT_THROW(stored::decode<FileFilters>(R"({"query":"","minimumMB":0,"olderDays":0,)"
                                             R"("location":"","protection":"All files",)"
                                             R"("sort":"Name","reason":"Huge"})"),
                 DecodingError);

    // An item takes its file's path as its id, and a retained copy that isn't set is left out of
    // the stored text.
    ReviewItem item{file("/home/me/a.mov", 5), "/home/me", std::nullopt};
    EXPECT_EQ(item.id(), "/home/me/a.mov");
    EXPECT_FALSE(Json::parse(stored::encode(item)).contains("retainedCopy"));
}

TEST(Text, LocaleAwareContainment) {
    {
        // The block ends this locale before the Turkish one is pinned.
        text::ScopedLocale locale("en_US");
        EXPECT_TRUE(text::localizedCaseInsensitiveContains("Q3 REPORT.pdf", "report"));
        EXPECT_TRUE(text::localizedCaseInsensitiveContains("anything", ""));
        // A composed small letter is found by its decomposed capital, so both case and form are
        // evened out. The accent itself still counts, as the next case shows.
        EXPECT_TRUE(text::localizedCaseInsensitiveContains("caf\xc3\xa9", "E\xcc\x81"));
        EXPECT_FALSE(text::localizedCaseInsensitiveContains("cafe", "\xc3\xa9"));
        EXPECT_TRUE(text::localizedCaseInsensitiveContains("ISTANBUL", "istanbul"));
    }
    text::ScopedLocale turkish("tr_TR");
    // In Turkish the capital of "i" is the dotted "İ", and "I" is the dotless "ı".
    EXPECT_TRUE(text::localizedCaseInsensitiveContains("\xc4\xb0stanbul", "istanbul"));
    EXPECT_TRUE(text::localizedCaseInsensitiveContains("ISPARTA", "\xc4\xb1sparta"));
    // ISTANBUL matched istanbul under en_US above, yet the same pair of letters must not match
    // here, so one fixed folding for all locales would fail one of the two.
    EXPECT_FALSE(text::localizedCaseInsensitiveContains("ISPARTA", "isparta"));
}

TEST(Text, APreparedQueryFindsWhatItsTextHolds) {
    text::ScopedLocale locale("en_US");
    // Among these are a query longer than the text, an empty text, and an empty query, which is
    // found even in an empty text.
    const struct {
        const char* text;
        const char* query;
        bool found;
    } cases[] = {
        {"/home/me/Q3 REPORT.pdf", "rEpOrT", true},
        {"/home/me/Q3 REPORT.pdf", "/home", true},
        {"/home/me/Q3 REPORT.pdf", ".PDF", true},
        {"/home/me/Q3 REPORT.pdf", "reports", false},
        {"abc", "abcd", false},
        {"", "a", false},
        {"", "", true},
        {"12345678ABCdef", "8abcD", true}, // across the first eight bytes
        {"/home/me/Caf\xc3\xa9", "CAF\xc3\x89", true},
        {"/home/me/Cafe", "caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.query);
        // A prepared query can be asked of one text after another. It must answer as the single
        // call does, so both are checked on each case.
        const text::CaseInsensitiveQuery query(c.query);
        EXPECT_EQ(query.foundIn(c.text), c.found);
        EXPECT_EQ(text::localizedCaseInsensitiveContains(c.text, c.query), c.found);
    }
}

TEST(Text, AnyByteOutsideASCIIAnywhereMakesATextNotASCII) {
    // Lengths 0 to 18 take in the empty text, one and two full runs of eight bytes and a few bytes
    // over, so a check that reads several bytes at once is tried with the marked byte at each
    // place in a run and in the remainder.
    for (std::size_t length = 0; length <= 18; ++length) {
        const std::string plain(length, 'a');
        EXPECT_TRUE(text::isAscii(plain)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string marked = plain;
            // The high bit alone makes this byte not ASCII; it stands here by itself, not as part
            // of a whole UTF-8 letter.
            marked[at] = static_cast<char>(0xC3);
            EXPECT_FALSE(text::isAscii(marked)) << at << " of " << length;
        }
    }
}

} // namespace
} // namespace dornave
