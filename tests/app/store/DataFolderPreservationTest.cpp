// The data files at launch and the preservation of those that cannot be
// used. Every test has its own temporary data folder and settings store.

#include "store/AppStore.h"

#include "app/store/StoreDataFixture.h"
#include "app/store/StoreFakes.h"

#include "cleanup/CleanupScan.h"
#include "data/StoredForm.h"
#include "support/CleanPaths.h"
#include "support/ForkedChild.h"
#include "support/MountNamespace.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::ObservedExecutor;
using testing::storedata::blockedText;
using testing::storedata::copiesOf;
using testing::storedata::Fixture;
using testing::storedata::kNoRoom;
using testing::storedata::preservedText;
using testing::storedata::saved;
using testing::storedata::text;

// Serves as both the group and the user id when privileges are dropped.
constexpr uid_t kNobody = 65534;

// Runs `body` as "nobody" when this process is root (which reads and writes
// whatever the modes say), else here; "skip: …" when privileges cannot be
// dropped.
std::string asUnprivileged(const std::function<std::string()>& body) {
    // Without root the file modes already apply to this process, so no child is needed and the
    // body runs in place.
    if (::geteuid() != 0) {
        return body();
    }
    // Dropping root cannot be undone, and the test still needs it afterwards to restore modes and
    // remove its files, so the body runs in a child. What the child changes in memory is lost,
    // which is why the body reports through its returned text: empty for success, otherwise the
    // reason.
    return testing::runInChild([&]() -> std::string {
        // The user id goes last: once it has changed, the process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            return "skip: cannot drop privileges";
        }
        return body();
    });
}

// Lets "nobody" reach the fixture's folders when the test runs as root.
void openUpForNobody(const testing::TempHome& home, const fs::path& folder) {
    if (::geteuid() != 0) {
        return;
    }
    // Goes from the folder up to the temporary home itself and stops at that home's parent. The
    // folder must lie inside the home; with any other path the loop would reach the root, whose
    // parent is the root again, and not end.
    for (fs::path at = folder; at != home.path().parent_path(); at = at.parent_path()) {
        ::chmod(at.c_str(), 0755);
    }
}

// Everything but the path is fixed, so an item that has been encoded and read back compares equal
// to one built again from the same path.
ReviewItem queued(const std::string& path) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = 7;
    file.allocatedBytes = 7;
    file.modified = Date{100};
    return ReviewItem{file, fs::path(path).parent_path(), std::nullopt};
}

// --- reading the data files -----------------------------------------------------------

TEST(DataFolder, TheDataFilesAreReadAtLaunchAndOnlyTheQueueAndRulesWrittenBack) {
    // The launch reads four files and each value is compared with what was written. The leading
    // spaces in two of them tell a file that was only read from one that was encoded again: the
    // history keeps its space, the queue loses it.
    Fixture f;
    CleanupScan report;
    report.date = Date{500};
    report.projectRoot = f.home.home() / "Projects";
    const std::vector<TrashReceipt> history{
        TrashReceipt::make(f.home.home().native() + "/a.iso", "", 5, std::nullopt)};
    const std::vector<ReviewItem> review{queued(f.home.home().native() + "/b.iso")};
    const FileRules rules{.kept = {"/k"}, .excluded = {"/e"}};
    // Spaced out, so a rewrite would show.
    const std::string activity = " " + stored::encode(history) + "\n";
    f.write("cleanup.json", stored::encode(report));
    f.write("activity.json", activity);
    f.write("review.json", " " + stored::encode(review));
    f.write("rules.json", stored::encode(rules));

    auto store =
        f.store({.storageDirectory = std::nullopt, .demo = std::nullopt, .loadScans = false});
    EXPECT_FALSE(store->messages().error());
    EXPECT_EQ(store->care().report(), report);
    // The folder to scan comes from the loaded report; a controller without one starts at the home
    // folder.
    EXPECT_EQ(store->care().projectRoot(), report.projectRoot);
    EXPECT_EQ(store->trashFlow().history(), history);
    EXPECT_EQ(store->review().reviewItems(), review);
    EXPECT_EQ(store->review().rules(), rules);
    EXPECT_EQ(testing::readFile(f.support() / "activity.json"), activity) << "nothing saved";
    EXPECT_EQ(testing::readFile(f.support() / "review.json"), stored::encode(review));

    // Preview mode reads none of them and writes nothing.
    const auto before = namesIn(f.support());
    // The files are still in the folder, so the empty state shows that preview mode did not read
    // them, and the unchanged names and queue show that it did not write.
    const auto preview = f.store({.storageDirectory = std::nullopt, .demo = true});
    EXPECT_TRUE(preview->trashFlow().history().empty());
    EXPECT_TRUE(preview->review().reviewItems().empty());
    EXPECT_EQ(preview->review().rules(), FileRules());
    EXPECT_FALSE(preview->care().report());
    EXPECT_FALSE(preview->session().scanLoadTask()) << "no saved-scan load in preview mode";
    EXPECT_EQ(namesIn(f.support()), before);
    EXPECT_EQ(testing::readFile(f.support() / "review.json"), stored::encode(review));
}

// One banner names every file set aside at a start, one line each in the
// order they are read (the settings, the data files, the saved scans on
// their worker last), with what each held and where its copy is.
TEST(DataFolder, EveryDamagedFileIsPreservedAndNamedInOneBanner) {
    // The expected banner is built by walking this list, so it must follow the order in which the
    // store reads the files.
    const std::vector<std::string> order{"preferences.json", "cleanup.json", "activity.json",
                                         "review.json",      "rules.json",   "scans.json"};
    struct Case {
        std::vector<std::string> corrupt;
        // Files with a FIFO in their place: nothing to copy, so blocked.
        std::vector<std::string> fifos = {};
    } cases[] = {
        {{"review.json"}},
        {{"cleanup.json", "rules.json"}},
        {{"activity.json", "cleanup.json"}},
        {{"rules.json", "review.json", "activity.json", "cleanup.json"}},
        {{"scans.json", "activity.json", "review.json", "rules.json", "preferences.json"},
         {"cleanup.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corrupt.front() + " of " + std::to_string(c.corrupt.size()));
        Fixture f;
        // On a nearly full drive the store refuses to make copies and words its banner
        // differently, so the expectations below would not apply.
        if (!f.home.hasRoom()) {
            GTEST_SKIP() << kNoRoom;
        }
        const fs::path settings = testing::settingsFile(f.home);
        // The settings file has a place of its own outside the data folder, and its copy is
        // expected beside it there.
        const auto at = [&](const std::string& name) {
            return name == "preferences.json" ? settings : f.support() / name;
        };
        std::map<std::string, std::string> bytes;
        for (const auto& name : c.corrupt) {
            // The closing brace is missing, so decoding fails, and the name inside makes each
            // file's bytes unique: a copy filed under the wrong name would be noticed.
            bytes[name] = "{\"not\": \"" + name + "\"";
            testing::TempHome::writeAt(at(name), bytes[name]);
        }
        for (const auto& name : c.fifos) {
            fs::create_directories(f.support());
            // Opening a FIFO for reading normally waits until somebody writes to it. A launch that
            // opened it like a plain file would hang here.
            ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0);
        }
        const bool scans = bytes.contains("scans.json");
        auto store =
            f.store({.storageDirectory = std::nullopt, .demo = std::nullopt, .loadScans = scans});
        // The saved scans are read on a worker after the store is built, and their line joins the
        // banner last; comparing earlier could miss it.
        if (scans) {
            ASSERT_TRUE(
                testing::waitFor([&] { return store->session().scanLoadTask()->isFinished(); }));
        }
        EXPECT_EQ(store->data().blockedStateFiles(),
                  std::set<std::string>(c.fifos.begin(), c.fifos.end()));
        // The lines follow the reading order, not the order of the case: the fourth case lists the
        // rules first, yet expects cleanup, activity, review, rules. A blocked file takes its
        // place among the preserved ones, so in the last case cleanup.json comes right after the
        // preferences.
        QStringList lines;
        for (const auto& name : order) {
            if (std::find(c.fifos.begin(), c.fifos.end(), name) != c.fifos.end()) {
                lines.push_back(blockedText(name));
                continue;
            }
            if (!bytes.contains(name)) {
                continue;
            }
            const auto copies = copiesOf(at(name).parent_path(), name);
            ASSERT_EQ(copies.size(), 1U) << name;
            EXPECT_EQ(testing::readFile(copies[0]), bytes[name]);
            if (name != "preferences.json") { // set aside by a rename, mode and all
                EXPECT_EQ(testing::permissions(copies[0]), 0600U);
            }
            lines.push_back(preservedText(name, copies[0]));
        }
        EXPECT_EQ(text(store->messages().error()), lines.join(QLatin1Char('\n')));
        EXPECT_TRUE(store->review().reviewItems().empty());
        EXPECT_EQ(store->review().rules(), FileRules());
        EXPECT_TRUE(store->trashFlow().history().empty());
        EXPECT_FALSE(store->care().report());
        EXPECT_TRUE(store->scans().savedScans().empty());
        // The queue and the rules are written back at once; the others wait
        // for their next save.
        EXPECT_EQ(testing::readFile(f.support() / "review.json"), "[]");
        if (bytes.contains("activity.json")) {
            // Preserving a data file leaves the damaged original where it is; it stays until the
            // history is next saved.
            EXPECT_EQ(testing::readFile(f.support() / "activity.json"), bytes["activity.json"]);
        }
    }
}

TEST(DataFolder, ADamagedFileIsPreservedOnceHoweverOftenItIsLaunched) {
    for (const std::string name : {"scans.json", "activity.json", "cleanup.json"}) {
        SCOPED_TRACE(name);
        Fixture f;
        if (!f.home.hasRoom()) {
            GTEST_SKIP() << kNoRoom;
        }
        const std::string bytes = "[{\"damaged\": \"" + name + "\"";
        f.write(name, bytes);
        std::optional<fs::path> kept;
        // The damaged original stays in place, so each launch meets the same bytes again. It has
        // to recognise the copy from the first launch and name that one in the banner, or the
        // folder would gain a copy at every start.
        for (int launch = 0; launch < 3; ++launch) {
            auto store = f.store();
            ASSERT_TRUE(
                testing::waitFor([&] { return store->session().scanLoadTask()->isFinished(); }));
            const auto copies = copiesOf(f.support(), name);
            ASSERT_EQ(copies.size(), 1U) << "launch " << launch;
            // Takes the path of the first launch and keeps it from then on, so the later launches
            // are compared with the first copy and not with themselves.
            kept = kept.value_or(copies[0]);
            EXPECT_EQ(copies[0], *kept);
            EXPECT_EQ(text(store->messages().error()), preservedText(name, *kept));
            EXPECT_TRUE(store->data().blockedStateFiles().empty());
        }
        EXPECT_EQ(testing::readFile(*kept), bytes);
        EXPECT_EQ(testing::readFile(f.support() / name), bytes);

        // Damaged another way, with the same size: that content is kept too.
        std::string other = bytes;
        // Changes the opening "[" alone, so name and length stay equal. A check that looked only
        // at the size would take this content for the one already kept and lose it; two copies
        // show that the bytes are compared.
        other[0] = '{';
        f.write(name, other);
        auto store = f.store();
        ASSERT_TRUE(
            testing::waitFor([&] { return store->session().scanLoadTask()->isFinished(); }));
        EXPECT_EQ(copiesOf(f.support(), name).size(), 2U);
    }
}

TEST(DataFolder, ADataFilePastTheDecodingLimitIsKeptAndBlockedUnread) {
    // review.json is written back at launch unless blocked; activity.json is
    // a gibibyte with almost nothing on the disk.
    const std::int64_t limit = 64LL * 1024 * 1024;
    const struct {
        const char* name;
        std::int64_t size;
        bool sparse;
        bool blocked;
    } cases[] = {
        {"review.json", limit, false, false},
        {"review.json", limit + 1, false, true},
        {"activity.json", 1LL << 30, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
        Fixture f;
        if (!f.home.hasRoom()) {
            GTEST_SKIP() << kNoRoom;
        }
        const fs::path file = f.write(c.name, "[]");
        if (c.sparse) {
            // Growing a file with truncate adds a hole that reads as zeros and takes up next to no
            // disk space.
            ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
        } else {
            // Two brackets followed by size - 2 spaces are still a valid empty list, so the size
            // alone decides whether the file is read.
            f.write(c.name, "[]" + std::string(static_cast<std::size_t>(c.size) - 2, ' '));
        }
        // The second launch finds both the oversized original and its copy, and has to make do
        // with that one copy.
        for (int launch = 0; launch < 2; ++launch) {
            auto store = f.store(
                {.storageDirectory = std::nullopt, .demo = std::nullopt, .loadScans = false});
            const auto copies = copiesOf(f.support(), c.name);
            if (!c.blocked) {
                EXPECT_FALSE(store->messages().error())
                    << text(store->messages().error()).toStdString();
                EXPECT_TRUE(copies.empty());
                EXPECT_EQ(testing::readFile(file), "[]") << "decoded and written back";
                // One launch is enough for the readable file: written back, it is two bytes long
                // and no longer tests the limit.
                break;
            }
            EXPECT_EQ(store->data().blockedStateFiles(), std::set<std::string>{c.name});
            ASSERT_EQ(copies.size(), 1U) << "launch " << launch;
            EXPECT_EQ(text(store->messages().error()),
                      QString::fromStdString(std::string(c.name) +
                                             " is larger than 64 MiB, so it wasn’t read. A copy "
                                             "was preserved at " +
                                             copies[0].native() +
                                             ". Saving this data is blocked to preserve the "
                                             "original file." +
                                             testing::storedata::startsEmpty(c.name)));
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), c.size) << "left alone";
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(copies[0])), c.size);
            if (c.sparse) {
                struct stat st {};
                ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
                // st_blocks counts units of 512 bytes. The copy has a length of 1 GiB but must
                // occupy less than 1 MiB, so its holes were kept and not filled with zeros.
                EXPECT_LT(st.st_blocks * 512, 1 << 20) << "copied as sparse";
            }
        }
    }
}

// Damaged settings are not reset in silence: the banner says where the old
// file was kept, as for the data files, and the settings start afresh.
TEST(DataFolder, DamagedSettingsAreKeptAsideAndSaid) {
    Fixture f;
    const fs::path file = testing::settingsFile(f.home);
    // The text breaks off before its closing brace. The 250 in it must not be picked up: the
    // setting reads 100 below, its value in fresh settings.
    const std::string bytes = "{\"minimumMB\": 250";
    testing::TempHome::writeAt(file, bytes);
    auto store =
        f.store({.storageDirectory = std::nullopt, .demo = std::nullopt, .loadScans = false});
    const auto copies = copiesOf(file.parent_path(), file.filename().native());
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(testing::readFile(copies[0]), bytes);
    EXPECT_EQ(text(store->messages().error()), preservedText(file.filename().native(), copies[0]));
    EXPECT_EQ(store->settings().minimumMB(), 100);
    // Readable again from here on: the next start says nothing.
    auto next =
        f.store({.storageDirectory = std::nullopt, .demo = std::nullopt, .loadScans = false});
    EXPECT_FALSE(next->messages().error()) << text(next->messages().error()).toStdString();
    EXPECT_EQ(copiesOf(file.parent_path(), file.filename().native()).size(), 1U);
}

// An 8 GiB scans.json (sparse: nearly nothing on the disk) in a bounded
// address space, where reading it whole would run out of memory: it is kept
// aside once, never overwritten, and the app starts without it.
TEST(DataFolder, AHugeScansFileIsKeptAsideAndTheAppStartsWithoutIt) {
    Fixture f;
    if (!f.home.hasRoom()) {
        GTEST_SKIP() << kNoRoom;
    }
    // Eight times the 1 GiB limit for the saved scans, and well beyond the 3 GiB of address space
    // granted below.
    const std::int64_t size = 8LL << 30;
    const fs::path file = f.write("scans.json", "[]");
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
    std::int64_t mapped = 0;
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0) {
                // The kernel gives the size in kB after the seven characters of "VmSize:". The
                // conversion skips the blanks and stops at the unit, so "VmSize:   204800 kB"
                // becomes 204800 * 1024 = 209715200 bytes.
                mapped = std::stoll(line.substr(7)) * 1024;
            }
        }
    }
    ASSERT_GT(mapped, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    // The limit counts what is mapped already, so it is set relative to the present size: 3 GiB
    // more leaves room for the store and its threads but not for 8 GiB of file. Only the soft
    // limit is lowered; a process without privileges could not raise the hard one again.
    const rlimit bounded{static_cast<rlim_t>(mapped + (3LL << 30)), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &bounded), 0);
    // A shared pointer runs its deleter even when it holds null, so the old limit comes back when
    // the test ends, including when an ASSERT returns early. It refers to `old`, which is declared
    // before it and so outlives it.
    const auto restore =
        std::shared_ptr<void>(nullptr, [&](void*) { ::setrlimit(RLIMIT_AS, &old); });

    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        auto store = f.store();
        ASSERT_TRUE(
            testing::waitFor([&] { return store->session().scanLoadTask()->isFinished(); }));
        // The end of the load task is waited for first and the banner separately, so the test does
        // not rely on the message being there the moment the task finishes.
        ASSERT_TRUE(testing::waitFor([&] { return store->messages().error().has_value(); }));
        const auto copies = copiesOf(f.support(), "scans.json");
        ASSERT_EQ(copies.size(), 1U) << "kept aside once";
        EXPECT_EQ(store->data().blockedStateFiles(), std::set<std::string>{"scans.json"});
        EXPECT_EQ(text(store->messages().error()),
                  QString::fromStdString("scans.json is larger than 1 GiB, so it wasn’t read. A "
                                         "copy was preserved at " +
                                         copies[0].native() +
                                         ". Saving this data is blocked to preserve the "
                                         "original file." +
                                         testing::storedata::startsEmpty("scans.json")));
        EXPECT_TRUE(store->scans().savedScans().empty());
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), size) << "left alone";
    }
}

TEST(DataFolder, NoCopyIsMadeThatWouldNearlyFillTheDrive) {
    Fixture f;
    const fs::path folder = f.home.path() / "small";
    fs::create_directories(folder);
    const StoreServices services = f.services();
    // Mounting in a namespace of its own keeps the small drive out of sight of the rest of the
    // system. The checks return text so that the result can be examined outside the namespace.
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        // The drive holds 64 MiB, and the damaged file takes 11 bytes. A copy would fit easily, so
        // it is the little space that the drive has in total that makes the store refuse, not the
        // size of the copy.
        if (::mount("dornave-test", folder.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
            return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
        }
        const std::string bytes = "[{\"damaged\"";
        testing::TempHome::writeAt(folder / "activity.json", bytes);
        AppStore store(services,
                       {.storageDirectory = folder, .demo = std::nullopt, .loadScans = false});
        if (store.data().blockedStateFiles() != std::set<std::string>{"activity.json"}) {
            return "not blocked";
        }
        const QString expected = QStringLiteral(
            "Could not read activity.json, and there isn’t enough free space to back it up. Saving "
            "this data is blocked to preserve the original file. Activity’s history of moves "
            "starts empty. Items moved to the Trash before can still be restored from the Trash "
            "in your file manager.");
        if (text(store.messages().error()) != expected) {
            return "banner: " + text(store.messages().error()).toStdString();
        }
        // Looked at here because the mount, and the file on it, can be reached only from inside
        // the namespace.
        if (!copiesOf(folder, "activity.json").empty() ||
            testing::readFile(folder / "activity.json") != bytes) {
            return "the file or its folder changed";
        }
        return "";
    });
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

TEST(DataFolder, AFileThatCannotBeCopiedIsBlockedForTheRunAndNeverWritten) {
    Fixture f;
    if (!f.home.hasRoom()) {
        GTEST_SKIP() << kNoRoom;
    }
    const fs::path folder = f.home.path() / "data";
    // Both texts are malformed and both files are made readable for everyone, so the launch reads
    // them, fails to decode them and gets as far as trying to copy. With unreadable files it would
    // stop earlier.
    const std::string rulesBytes = "not rules";
    const std::string reviewBytes = "[{]";
    testing::TempHome::writeAt(folder / "rules.json", rulesBytes);
    testing::TempHome::writeAt(folder / "review.json", reviewBytes);
    ::chmod((folder / "rules.json").c_str(), 0644);
    ::chmod((folder / "review.json").c_str(), 0644);
    // Has to come before the folder is made read-only, since it sets the folder itself to 0755
    // when run as root.
    openUpForNobody(f.home, folder);
    ::chmod(folder.c_str(), 0555); // no copy can be made beside them

    const StoreServices services = f.services();
    const std::string outcome = asUnprivileged([&]() -> std::string {
        AppStore store(services,
                       {.storageDirectory = folder, .demo = std::nullopt, .loadScans = false});
        // Blocking lasts for the run of this store: without a copy elsewhere, a save would destroy
        // the only version of the data.
        if (store.data().blockedStateFiles() !=
            std::set<std::string>{"review.json", "rules.json"}) {
            return "not blocked";
        }
        // The queue is read before the rules, so its line comes first.
        const QString both = blockedText("review.json") + "\n" + blockedText("rules.json");
        if (text(store.messages().error()) != both) {
            return "banner: " + text(store.messages().error()).toStdString();
        }
        // Three changes follow, two to the rules and one to the queue. Each must still publish the
        // inventory although nothing reaches the disk, so the rest of the app sees the new values.
        QSignalSpy published(&store.settings(), &Settings::aiInventoryPublished);
        store.review().setRules(FileRules{.kept = {"/k"}, .excluded = {}});
        store.review().keep("/other");
        store.review().setReviewItems({queued("/q/a.iso")});
        if (published.count() < 3) {
            return "the blocked saves still publish";
        }
        // The launch has already said that saving is blocked, so the saves add nothing and the
        // banner stays word for word the same.
        if (text(store.messages().error()) != both) {
            return "a blocked save reported: " + text(store.messages().error()).toStdString();
        }
        return "";
    });
    ::chmod(folder.c_str(), 0755);
    if (outcome.starts_with("skip: ")) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(testing::readFile(folder / "rules.json"), rulesBytes);
    EXPECT_EQ(testing::readFile(folder / "review.json"), reviewBytes);
    // The exact list of names also rules out a temporary file or a partial copy left behind by a
    // blocked save.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"review.json", "rules.json"}));
}

TEST(DataFolder, AFileThatExistsButCannotBeReadIsKeptByteForByte) {
    // Two ways to be unreadable: a folder where a file belongs, which cannot be read as one
    // whatever its mode, and a file whose mode grants nobody access. The second is why the body
    // must not run as root.
    struct Case {
        const char* name;
        std::string file;
        bool folderInPlace;
    } cases[] = {
        {"a folder in place of the queue", "review.json", true},
        {"a folder in place of the history", "activity.json", true},
        {"rules without read permission", "rules.json", false},
        {"history without read permission", "activity.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path folder = f.home.path() / "data";
        const fs::path file = folder / c.file;
        // The content is valid for its file, so the block can come only from the failed read and
        // not from damage.
        const std::string bytes =
            c.file == "rules.json" ? stored::encode(FileRules{}) : std::string("[]");
        if (c.folderInPlace) {
            // Writing to a path below the file's name puts a folder in its place, and the text
            // inside shows later whether that folder was left alone.
            testing::TempHome::writeAt(file / "inside", bytes);
        } else {
            testing::TempHome::writeAt(file, bytes);
            ::chmod(file.c_str(), 0000);
        }
        // Runs before the change of owner below. The mode set on the file itself stays at 0000, as
        // only the folder and those above it are opened up.
        openUpForNobody(f.home, folder);
        if (::geteuid() == 0) {
            // The rest of the folder stays writable for the unprivileged run.
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        const StoreServices services = f.services();
        const std::string outcome = asUnprivileged([&]() -> std::string {
            AppStore store(services,
                           {.storageDirectory = folder, .demo = std::nullopt, .loadScans = false});
            // One name in the set means that the other files of this folder are not blocked along
            // with the unreadable one.
            if (store.data().blockedStateFiles() != std::set<std::string>{c.file}) {
                return "not blocked";
            }
            if (text(store.messages().error()) != blockedText(c.file)) {
                return "banner: " + text(store.messages().error()).toStdString();
            }
            // Both saves are tried in each case. With the queue blocked the rules are still
            // written, with the rules blocked the queue is, and with the history blocked both are.
            store.review().setRules(FileRules{.kept = {"/k"}, .excluded = {}});
            store.review().setReviewItems({queued("/q/a.iso")});
            // The folder is writable in this test, so a missing copy is due to the unreadable
            // source and not to the place it would go to.
            if (!copiesOf(folder, c.file).empty()) {
                return "a copy was made of what could not be read";
            }
            return "";
        });
        if (outcome.starts_with("skip: ")) {
            GTEST_SKIP() << outcome;
        }
        EXPECT_EQ(outcome, "");
        if (c.folderInPlace) {
            EXPECT_TRUE(fs::is_directory(file));
            EXPECT_EQ(testing::readFile(file / "inside"), bytes);
        } else {
            // The mode is checked before the next line changes it: 0 shows that the store neither
            // replaced the file nor gave itself access. Reading the bytes back then needs the mode
            // opened, unless the test runs as root.
            EXPECT_EQ(testing::permissions(file), 0U);
            ::chmod(file.c_str(), 0600);
            EXPECT_EQ(testing::readFile(file), bytes);
        }
        // The files beside it were saved as usual.
        for (const char* other : {"review.json", "rules.json"}) {
            // The blocked name is left out, as it was checked above; for the history neither name
            // matches, so both files must exist.
            if (other != c.file) {
                EXPECT_TRUE(fs::is_regular_file(folder / other)) << other;
            }
        }
    }
}

} // namespace
} // namespace dornave
