/*
 * Checks how CleanupDiscovery::measure walks a tree and sums it up in a CleanupManifest of counts,
 * bytes, digest, newest time and flags. Trees are built in a TempHome, measured, often changed and
 * measured again, so the digest is tested as a change detector. Two kinds of trouble are kept
 * apart throughout: an unsuitable entry inside the tree ends the walk with an incomplete manifest,
 * while the same entry given as the root is refused with an error. Cases that need root rights,
 * mounts or a certain block layout skip themselves where the system cannot provide them.
 */
#include "cleanup/CleanupMeasurement.h"

#include "base/DornaveError.h"
#include "core/cleanup/CleanupTestSupport.h"
#include "platform/CloudFiles.h"
#include "platform/Sha256.h"
#include "support/MountNamespace.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using CleanupDiscovery::kDistantFuture;
using CleanupDiscovery::kNoEntryLimit;
using testing::TempHome;

// Measures without entry limit or deadline, so an incomplete result can come only from the tree
// itself.
CleanupManifest measureAll(const fs::path& url, bool allowRootGitFile = false) {
    return CleanupDiscovery::measure(url, kNoEntryLimit, kDistantFuture, allowRootGitFile);
}

// A small project tree with folders, files of several sizes and a link.
fs::path makeTree(TempHome& t) {
    // The tree has nine entries, counting the root and the link; the entry limit test depends on
    // there being several.
    const fs::path root = t.mkdir("tree");
    TempHome::writeAt(root / "a.txt", "alpha");
    TempHome::writeAt(root / "src/main.c", "int main(void) { return 0; }\n");
    TempHome::writeAt(root / "src/lib/util.c", "static int x;\n");
    TempHome::writeAt(root / "empty.log", "");
    fs::create_directories(root / "docs");
    fs::create_symlink("a.txt", root / "link");
    return root;
}

TEST(CleanupMeasure, OneFileIsHashedFromItsOwnLine) {
    TempHome t;
    const fs::path file = t.write("one.bin", "hello");
    const CleanupManifest m = measureAll(file);
    EXPECT_EQ(m.files, 1);
    EXPECT_EQ(m.bytes, 5);
    EXPECT_TRUE(m.complete);
    EXPECT_FALSE(m.sensitive);
    // Taken after measuring; nothing touches the file in between, so these are the values the
    // digest was built from.
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // The root's relative path is empty, so its line starts "0:|"; one entry
    // XORed into zero is its own hash.
    const std::string line =
        "0:|" + std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino) + "|" +
        std::to_string(st.st_mode) + "|" + std::to_string(st.st_uid) + "|5|" +
        std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec) + "|" +
        std::to_string(st.st_ctim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_nsec);
    // The number of entries follows the hash, here 1 for the single file.
    EXPECT_EQ(m.digest, platform::Sha256::hexDigest(line) + "-1");
    EXPECT_EQ(m.latest, Date::fromTimespec(st.st_mtim));
}

TEST(CleanupMeasure, FolderCountsItselfAndEveryEntry) {
    TempHome t;
    const fs::path root = t.mkdir("two");
    TempHome::writeAt(root / "x", "");
    TempHome::writeAt(root / "y", "");
    const CleanupManifest m = measureAll(root);
    EXPECT_EQ(m.files, 3);
    EXPECT_EQ(m.bytes, 0);
    EXPECT_TRUE(m.complete);
    // 64 hex digits plus "-3" make 66 characters. A shorter digest must stop the test here, since
    // substr(64) throws when the string ends before that position.
    ASSERT_EQ(m.digest.size(), 66u);
    EXPECT_EQ(m.digest.substr(64), "-3");
    // The first character that is not a lower-case hex digit must be the dash at index 64.
    EXPECT_EQ(m.digest.find_first_not_of("0123456789abcdef"), 64u);
}

// A file of `length` bytes with `written` bytes of data at its end, the rest
// a hole; the file system's block use is returned.
std::int64_t holeyFile(const fs::path& file, std::int64_t length, std::int64_t written) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // Data goes to the very end, leaving the hole in front: for a length of 1,048,576 and 4096
    // written, the write starts at offset 1,044,480.
    if (written > 0) {
        const std::string data(static_cast<std::size_t>(written), 'd');
        EXPECT_EQ(::pwrite(fd, data.data(), data.size(), length - written),
                  static_cast<ssize_t>(written));
    }
    // Gives the file its length when nothing was written; after a write at the end the length is
    // already right.
    EXPECT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    // Linux reports st_blocks in units of 512 bytes, whatever block size the file system uses.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Beside the logical bytes the manifest holds what the files count for on
// disk, each file by itself (the smaller of its length and its blocks), so a
// sparse cache counts what it takes and a small file beside it counts its
// bytes, never its whole block; the change test leaves that figure out, so a
// manifest stored without it still matches the tree.
TEST(CleanupMeasure, EachFileCountsTheSmallerOfItsLengthAndItsBlocks) {
    // One file to create, with the disk use it must show for the case to mean anything.
    struct File {
        const char* name;
        std::int64_t length;
        std::int64_t written; // at the end; -1: the whole file written
        std::int64_t blocks;  // what the file system is expected to use
    };
    // bytes is the sum of the lengths, counted the sum of the smaller figure of each file.
    struct Case {
        const char* what;
        std::vector<File> files;
        std::int64_t bytes;
        std::int64_t counted;
    };
    // In the first case small.o gives min(14, 4096) = 14 and index.db gives min(1,048,576, 4096) =
    // 4096, together 4110. Taking the minimum of the two sums instead would give 8192. The 2 GiB
    // length also goes beyond a 32-bit signed integer.
    const std::vector<Case> cases = {
        {"a small file beside a sparse one (the block sums give 8,192)",
         {{"small.o", 14, -1, 4096}, {"index.db", 1'048'576, 4096, 4096}},
         1'048'590,
         4110},
        {"a written file beside a 2 GiB one with nothing on disk",
         {{"real.bin", 10'000, -1, 12'288}, {"sparse.img", 2'147'483'648, 0, 0}},
         2'147'493'648,
         10'000},
        {"only a file with nothing on disk", {{"hole.img", 65'536, 0, 0}}, 65'536, 0},
        {"files that fill their blocks",
         {{"a", 4096, -1, 4096}, {"b", 8192, -1, 8192}},
         12'288,
         12'288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome t;
        const fs::path root = t.mkdir("cache");
        bool asExpected = true;
        for (const File& f : c.files) {
            std::int64_t used = 0;
            // Fully written files go through the ordinary writer; only the others need a hole.
            if (f.written < 0) {
                TempHome::writeAt(root / f.name,
                                  std::string(static_cast<std::size_t>(f.length), 'r'));
                struct stat st {};
                ASSERT_EQ(::lstat((root / f.name).c_str(), &st), 0);
                used = static_cast<std::int64_t>(st.st_blocks) * 512;
            } else {
                used = holeyFile(root / f.name, f.length, f.written);
            }
            // One file with another block use spoils the case, because the expected sums assume
            // these exact figures.
            asExpected = asExpected && used == f.blocks;
        }
        if (!asExpected) {
            // Leaves the whole test, not only this case, so the cases after it are not run either.
            GTEST_SKIP() << "this file system does not keep 4 KiB blocks and holes";
        }
        const CleanupManifest m = measureAll(root);
        EXPECT_EQ(m.bytes, c.bytes);
        EXPECT_EQ(m.allocatedBytes, c.counted);
        // With the disk figure present, countedBytes returns it in place of the logical size.
        EXPECT_EQ(m.countedBytes(), c.counted);

        CleanupManifest stored = m;
        stored.allocatedBytes.reset(); // a manifest saved before the figure existed
        EXPECT_EQ(stored, m);
        EXPECT_EQ(stored.countedBytes(), m.bytes) << "without the figure, the logical size counts";
    }
}

TEST(CleanupMeasure, NewestModificationOfAnyEntryIsLatest) {
    TempHome t;
    const fs::path root = makeTree(t);
    // The newest entry is a folder two levels down, so neither the root nor the files alone could
    // supply the result. A quarter second is exact in a double, which allows comparing for
    // equality.
    testing::setModified(root / "src/lib", 2'000'000'000.25);
    EXPECT_EQ(measureAll(root).latest, Date::fromUnixSeconds(2'000'000'000.25));
}

// One action on a measured tree, and whether the manifest must differ afterwards.
struct Mutation {
    const char* what;
    std::function<void(const fs::path&)> apply;
    bool changes;
};

TEST(CleanupMeasure, ManifestFollowsEveryChangeOfTheTree) {
    // Reading and listing may move access times, which are not part of the hashed line, so they
    // must not count as changes. A rewrite of the same length leaves the size alone and shows
    // through the file's times.
    const std::vector<Mutation> mutations = {
        {"nothing", [](const fs::path&) {}, false},
        {"reading a file", [](const fs::path& r) { (void)testing::readFile(r / "src/main.c"); },
         false},
        {"listing a folder",
         [](const fs::path& r) {
             for ([[maybe_unused]] const auto& e : fs::directory_iterator(r / "src")) {
             }
         },
         false},
        {"appending to a file",
         [](const fs::path& r) { TempHome::writeAt(r / "src/lib/util.c", "static int xy;\n"); },
         true},
        {"rewriting a file with the same size",
         [](const fs::path& r) { TempHome::writeAt(r / "a.txt", "ALPHA"); }, true},
        {"changing permissions",
         [](const fs::path& r) { fs::permissions(r / "a.txt", fs::perms::owner_read); }, true},
        {"touching a file",
         [](const fs::path& r) { testing::setModified(r / "empty.log", 1'500'000'000); }, true},
        {"touching a folder",
         [](const fs::path& r) { testing::setModified(r / "docs", 1'500'000'000); }, true},
        {"renaming a file", [](const fs::path& r) { fs::rename(r / "a.txt", r / "b.txt"); }, true},
        {"adding an empty file", [](const fs::path& r) { TempHome::writeAt(r / "docs/new", ""); },
         true},
        {"adding an empty folder", [](const fs::path& r) { fs::create_directory(r / "docs/d"); },
         true},
        {"removing a file", [](const fs::path& r) { fs::remove(r / "src/lib/util.c"); }, true},
        {"retargeting the link",
         [](const fs::path& r) {
             // A link's target cannot be edited in place, so the link is removed and made anew.
             fs::remove(r / "link");
             fs::create_symlink("src", r / "link");
         },
         true},
    };
    // Each mutation gets a fresh tree, so no earlier change can hide or cause a difference.
    for (const auto& mutation : mutations) {
        TempHome t;
        const fs::path root = makeTree(t);
        const CleanupManifest before = measureAll(root);
        // Two walks that broke off early could agree without having seen the change, so both must
        // be complete.
        ASSERT_TRUE(before.complete) << mutation.what;
        mutation.apply(root);
        const CleanupManifest after = measureAll(root);
        EXPECT_TRUE(after.complete) << mutation.what;
        EXPECT_EQ(before.digest != after.digest, mutation.changes) << mutation.what;
        // The comparison of whole manifests must agree with that of the digests, in both
        // directions.
        EXPECT_EQ(before != after, mutation.changes) << mutation.what;
    }
}

TEST(CleanupMeasure, ManifestFollowsAChangeOfOwner) {
    if (!testing::canChown()) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    TempHome t;
    const fs::path root = makeTree(t);
    const CleanupManifest before = measureAll(root);
    // Another owner's file would stop the walk, so the owner changes away and
    // back: the status-change time alone must show it.
    testing::chownTree(root / "a.txt", testing::kOtherUser);
    testing::chownTree(root / "a.txt", ::getuid());
    EXPECT_NE(measureAll(root).digest, before.digest);
}

TEST(CleanupMeasure, SameTreeMeasuresTheSameAndLinksAreNotFollowed) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    // Placed outside the measured root: following the link would bring in these 10,000 bytes,
    // while the expected result is two entries, the root and the link, with zero bytes.
    TempHome::writeAt(t.path() / "outside/big.bin", std::string(10'000, 'x'));
    fs::create_directory_symlink(t.path() / "outside", root / "elsewhere");
    const CleanupManifest first = measureAll(root);
    // Entry hashes are combined by XOR, so the digest does not depend on the order in which a
    // folder is listed.
    EXPECT_EQ(first, measureAll(root));
    EXPECT_EQ(first.files, 2);
    EXPECT_EQ(first.bytes, 0);
    EXPECT_TRUE(first.complete);
}

TEST(CleanupMeasure, EntryLimitIsTestedBeforeEveryEntry) {
    TempHome t;
    const fs::path root = makeTree(t);
    const std::int64_t total = measureAll(root).files; // 9 entries
    // A walk is complete only when the limit is above the number of entries. With nine entries, a
    // limit of 9 counts all nine and still reports incomplete, while 10 finishes.
    const std::pair<std::int64_t, bool> rows[] = {
        {1, false}, {total - 1, false}, {total, false}, {total + 1, true}};
    for (const auto& [limit, complete] : rows) {
        const CleanupManifest m = CleanupDiscovery::measure(root, limit, kDistantFuture, false);
        EXPECT_EQ(m.complete, complete) << limit;
        EXPECT_EQ(m.files, std::min(limit, total)) << limit;
    }
}

TEST(CleanupMeasure, PastDeadlineAndCancellationMeasureTheRootAlone) {
    TempHome t;
    const fs::path root = makeTree(t);
    // Already expired when the walk begins, so the result does not depend on the speed of the
    // machine.
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const CleanupManifest late = CleanupDiscovery::measure(root, kNoEntryLimit, past, false);
    // The root is counted before the deadline is looked at, hence 1 and not 0.
    EXPECT_EQ(late.files, 1);
    EXPECT_FALSE(late.complete);
    std::stop_source stop;
    // Requested before the call, so the walk meets the stop at its first test.
    stop.request_stop();
    const CleanupManifest cancelled =
        CleanupDiscovery::measure(root, kNoEntryLimit, kDistantFuture, false, stop.get_token());
    EXPECT_EQ(cancelled.files, 1);
    EXPECT_FALSE(cancelled.complete);
}

// How measuring one tree ended: "complete", "incomplete" or the refusal.
std::string measureOutcome(const fs::path& url) {
    // Set only when measuring returns; after a refusal it stays empty and the text from outcomeOf
    // is used instead.
    std::string result;
    const std::string outcome =
        testing::outcomeOf([&] { result = measureAll(url).complete ? "complete" : "incomplete"; });
    return outcome == testing::kOk ? result : outcome;
}

// The outcome text of a root refused for its kind, owner or cloud state, compared as a whole so
// that another error cannot pass for it.
const std::string kUnsafe = testing::unsafeOutcome(CleanupDiscovery::kUnsafeEntrySentence);

TEST(CleanupMeasure, SpecialFilesStopTheWalkAndAreRefusedAsRoot) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    TempHome::writeAt(root / "a", "a");
    // A FIFO is neither file, folder nor link, and opening one to read could block until a writer
    // appears.
    testing::makeFifo(root / "pipe");
    EXPECT_EQ(measureOutcome(root), "incomplete");
    EXPECT_EQ(measureOutcome(root / "pipe"), kUnsafe);
}

TEST(CleanupMeasure, AnotherOwnersEntryStopsTheWalkAndIsRefusedAsRoot) {
    if (!testing::canChown()) {
        GTEST_SKIP() << "files of another owner can be made only as root";
    }
    TempHome t;
    const fs::path root = t.mkdir("tree");
    TempHome::writeAt(root / "theirs/file", "x");
    // Changes the folder together with its file, so the walk already meets the other owner at the
    // folder.
    testing::chownTree(root / "theirs", testing::kOtherUser);
    EXPECT_EQ(measureOutcome(root), "incomplete");
    EXPECT_EQ(measureOutcome(root / "theirs"), kUnsafe);
}

TEST(CleanupMeasure, CloudOnlyEntriesStopTheWalkAndAreRefusedAsRoot) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    const fs::path placeholder = TempHome::writeAt(root / "cloud.doc", "");
    // Every path reports notDownloaded, but only the placeholder is a cloud item. The root gives
    // an incomplete manifest and not a refusal, so the status alone does not make an entry
    // unsuitable.
    platform::ScopedCloudProbe probe([&](const fs::path& p) {
        platform::CloudStatus status;
        status.isCloudItem = p == placeholder;
        status.downloadingStatus = platform::CloudDownloadStatus::notDownloaded;
        return status;
    });
    EXPECT_EQ(measureOutcome(root), "incomplete");
    EXPECT_EQ(measureOutcome(placeholder), kUnsafe);
}

TEST(CleanupMeasure, LinksAsRootOrAboveItAreRefused) {
    TempHome t;
    const fs::path root = makeTree(t);
    fs::create_directory_symlink(root, t.path() / "via");
    // A link is refused as the root even though its target is an ordinary file in the same tree.
    EXPECT_EQ(measureOutcome(root / "link"), testing::unsafeOutcome(testing::kSymlinkSentence));
    // Here src is a real folder, but the path to it passes through the link "via", which is enough
    // for a refusal.
    EXPECT_EQ(measureOutcome(t.path() / "via/src"),
              testing::unsafeOutcome(testing::kSymlinkSentence));
}

TEST(CleanupMeasure, AMountedDriveInsideStopsTheWalk) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    TempHome::writeAt(root / "a", "a");
    const fs::path drive = t.mkdir("tree/drive");
    // The function inside the namespace reports by text: empty for success, a "skip:" prefix where
    // mounting is not possible, anything else as the failure.
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        if (auto failed = testing::mountTmpfs(drive.string()); !failed.empty()) {
            return failed;
        }
        // Written after mounting, so the file lies on the tmpfs and not in the folder beneath it.
        TempHome::writeAt(drive / "inside", "b");
        if (measureOutcome(root) != "incomplete") {
            return "the walk crossed into the mounted drive";
        }
        // Measured as its own root the drive completes, so the walk objects to leaving the root's
        // device, not to a tmpfs as such.
        return measureOutcome(drive) == "complete" ? "" : "the drive itself did not measure";
    });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

// A folder mounted again inside the tree (same device) is entered once, so
// its files count once.
TEST(CleanupMeasure, AFolderMountedAgainInsideIsMeasuredOnce) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    TempHome::writeAt(root / "a/one", std::string(1000, 'a'));
    TempHome::writeAt(root / "a/deeper/two", std::string(500, 'b'));
    const fs::path again = t.mkdir("tree/b/again");
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        // A bind mount keeps the device number of its source, so the device test that stops at a
        // foreign drive does not help here; the walk has to recognise the folder itself.
        if (::mount((root / "a").c_str(), again.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "skip: cannot bind-mount a folder here";
        }
        const CleanupManifest m = measureAll(root);
        if (!m.complete) {
            return "the walk did not finish";
        }
        // 1000 + 500 bytes counted once; entering the folder by both paths would give 3000.
        return m.bytes == 1500 ? "" : "measured " + std::to_string(m.bytes) + " bytes";
    });
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

TEST(CleanupMeasure, SensitiveNamesAndExtensions) {
    // Matching ignores case and looks at the whole name or its last extension: .env counts but env
    // does not, and private.pem.bak ends in .bak. A .pem file is sensitive here only with
    // "private" in its name.
    const std::pair<const char*, bool> rows[] = {
        {".env", true},         {"ID_RSA", true},      {"id_ed25519", true},
        {"auth.json", true},    {"config.toml", true}, {"keypair.json", true},
        {"store.SQLite", true}, {"cache.db", true},    {"cert.p12", true},
        {"cert.PFX", true},     {"tls.key", true},     {"server-private.pem", true},
        {"server.pem", false},  {"notes.txt", false},  {"env", false},
        {"db", false},          {"sqlite.txt", false}, {"private.pem.bak", false},
    };
    for (const auto& [name, sensitive] : rows) {
        TempHome t;
        const fs::path root = t.mkdir("tree");
        TempHome::writeAt(root / "sub" / name, "x");
        // One sensitive file in a subfolder marks the manifest of the whole tree; the next check
        // gives the same file as the root.
        EXPECT_EQ(measureAll(root).sensitive, sensitive) << name;
        EXPECT_EQ(measureAll(root / "sub" / name).sensitive, sensitive) << name;
    }
}

TEST(CleanupMeasure, WorktreeGitFileIsExemptOnlyDirectlyAtTheRoot) {
    // file is a path below the root, folder chooses what is created there, and allowed is passed
    // on as allowRootGitFile.
    struct Row {
        const char* file;
        bool folder;
        bool allowed;
        bool sensitive;
    };
    // The exemption needs three things at once: the flag, a regular file, and a place directly in
    // the root. Each later row drops one of them and becomes sensitive.
    const Row rows[] = {
        {".git", false, true, false},
        {".git", false, false, true},
        {".git", true, true, true},
        {"sub/.git", false, true, true},
    };
    for (const auto& row : rows) {
        TempHome t;
        const fs::path root = t.mkdir("worktree");
        if (row.folder) {
            fs::create_directories(root / row.file);
        } else {
            TempHome::writeAt(root / row.file, "gitdir: /repo/.git/worktrees/w\n");
        }
        EXPECT_EQ(measureAll(root, row.allowed).sensitive, row.sensitive)
            << row.file << (row.folder ? " folder" : " file") << " allowed " << row.allowed;
    }
}

TEST(CleanupMeasure, NamesThatAreNotUtf8AreMeasured) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    // The byte E9 followed by a dot is not valid UTF-8, but Linux accepts it in a name, so the
    // walk must not depend on decoding names.
    TempHome::writeAt(root / "caf\xe9.txt", "latin-1 name");
    const CleanupManifest m = measureAll(root);
    EXPECT_TRUE(m.complete);
    EXPECT_EQ(m.files, 2);
    // The 12 bytes of content; the folder adds nothing to the sum.
    EXPECT_EQ(m.bytes, 12);
}

TEST(CleanupMeasure, UnlistableRootIsUnavailableAndUnreadableFolderIncomplete) {
    TempHome t;
    const fs::path root = t.mkdir("tree");
    TempHome::writeAt(root / "open/a", "a");
    TempHome::writeAt(root / "closed/b", "b");
    // Root passes over permission bits, so the folders would stay readable if the checks ran with
    // root's powers.
    const std::string result = testing::runWithoutRootPowers(t, root, [&]() -> std::string {
        ::chmod((root / "closed").c_str(), 0);
        // Access is given back right after measuring and before any return, so a failed check
        // leaves no locked folder behind.
        const CleanupManifest inner = measureAll(root);
        ::chmod((root / "closed").c_str(), 0700);
        // A closed folder further down costs only completeness; the digest still describes what
        // was reached.
        if (inner.complete || inner.digest == "unavailable") {
            return "an unreadable folder inside: " + inner.digest;
        }
        ::chmod(root.c_str(), 0);
        // The root's own metadata can still be read, as that needs access to its parent only. It
        // therefore counts as one entry although its contents cannot be listed.
        const CleanupManifest outer = measureAll(root);
        ::chmod(root.c_str(), 0700);
        if (outer.digest != "unavailable" || outer.files != 1 || outer.complete) {
            return "an unlistable root: " + outer.digest;
        }
        return "";
    });
    EXPECT_EQ(result, "");
}

TEST(CleanupMetadata, MissingPathThrowsItsErrno) {
    TempHome t;
    try {
        (void)CleanupDiscovery::metadata(t.path() / "missing");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        // Error codes are equal only if value and category both match, so ENOENT in the system
        // category would fail here.
        EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
    }
    // The target "x" does not exist, so a call that followed the link would throw; the result must
    // describe the link itself.
    fs::create_symlink("x", t.path() / "l");
    EXPECT_TRUE(S_ISLNK(CleanupDiscovery::metadata(t.path() / "l").st_mode));
}

} // namespace
} // namespace dornave
