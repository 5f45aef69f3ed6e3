/*
 * Checks the path rules with tables of paths and expected answers. The first tests ask isInside
 * and isProtected about made-up paths, with the home folder supplied by TempHome or set through
 * it. The PathRulesOnDisk tests then build a small tree with links and run rejectSymlinks,
 * validateScanScope and validate on it. outcomeOf turns each of those calls into text, so that
 * acceptance, a refusal sentence and a system error compare in the same way. For validate, a
 * record is taken first and the disk or the record is changed afterwards, which imitates a stale
 * scan.
 */
#include "safety/PathRules.h"
#include "support/CleanPaths.h"

#include "model/FileRecord.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::kChanged;
using testing::kOk;
using testing::kOutsideSentence;
using testing::kScanScopeSentence;
using testing::kSymlinkSentence;
using testing::outcomeOf;
using testing::platformOutcome;
using testing::recordFor;
using testing::TempHome;
using testing::unsafeOutcome;

TEST(PathRulesIsInside, TableOfCases) {
    struct Case {
        const char* url;
        const char* root;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"/a/b", "/a/b", false},  // a folder is never inside itself
        {"/a/bc", "/a/b", false}, // a longer name is a sibling
        {"/a/b/c", "/a/b", true},
        {"/a/b/c", "/a/b/", true}, // the root's trailing slash goes first
        {"/a/b/c/", "/a/b", true},
        {"/a/b/../c", "/a/b", false}, // standardizes to /a/c
        {"/a/./b/c", "/a/b", true},
        {"/x", "/", true}, // everything but "/" is inside "/"
        {"/", "/", false},
        {"/a/b", "/a/b/c", false},                  // a parent is not inside its child
        {"/A/b/c", "/a/b", false},                  // case-sensitive
        {"/a/caf\u00e9/x", "/a/cafe\u0301", false}, // bytes, not canonical equivalence
        {"/a/b", "", false},                        // an empty root contains nothing
    };
    for (const auto& c : cases) {
        // EXPECT_EQ records a failure and lets the loop go on, so the message has to name both
        // paths to show which row it was.
        EXPECT_EQ(PathRules::isInside(c.url, c.root), c.inside) << c.url << " in " << c.root;
    }
}

TEST(PathRulesIsProtected, TableOfCasesForTheDefaultFolders) {
    TempHome temp;
    // Values inherited from the environment of the test run could make more folders protected, as
    // the explicit XDG test below shows. With all four unset, the table depends on HOME alone.
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        temp.setEnv(variable, std::nullopt);
    }
    struct Case {
        const char* path;
        bool isProtected;
        // Rows with two values get this home; only those about an unusual home name a third.
        const char* home = "/home/me";
    };
    // Two rows show that ".." is not treated alike by all rules. "/usr/../tmp/x" is judged as
    // "/tmp/x" and passes, while "Tool.app/../x" stays protected although it standardizes to a
    // plain "x" beside the package. So system roots are matched after standardization, but package
    // names are looked for in the path as it was written.
    const std::vector<Case> cases = {
        // Top-level folders: themselves only.
        {"/", true},
        {"/Users", true},
        {"/Volumes", true},
        {"/home", true},
        {"/media", true},
        {"/mnt", true},
        {"/run/media", true},
        {"/home/", true},
        {"/Volumes/Backup", false},
        {"/Users/Shared", false},
        {"/media/me/USB/film.mkv", false},
        {"/mnt/backup", false},
        {"/run/media/me/USB", false},
        {"/run", false},
        {"/home/other/Documents", false},
        // System roots and everything below them.
        {"/System", true},
        {"/Library/Fonts/Extra.ttf", true},
        {"/Applications/Tool", true},
        {"/usr/local/bin/tool", true},
        {"/bin/sh", true},
        {"/sbin/init", true},
        {"/etc/passwd", true},
        {"/var/log/syslog", true},
        {"/private/x", true},
        {"/dev/sda", true},
        {"/opt/homebrew", true},
        {"/boot/x", true},
        {"/lib", true},
        {"/lib32/x", true},
        {"/lib64/ld.so", true},
        {"/libx32/x", true},
        {"/proc/1", true},
        {"/sys/kernel", true},
        {"/srv/www", true},
        {"/snap/core", true},
        {"/lost+found/x", true},
        {"/libfoo/x", false}, // a root is matched as a whole component
        {"/usrlocal", false},
        {"/root", false}, // another user's home behaves like any home
        {"/root/x", false},
        {"/tmp/x", false},        // fixtures live here
        {"/usr/../tmp/x", false}, // judged after standardization
        // The home folder.
        {"/home/me", false},
        {"/home/me/", false},
        {"/home/me/Documents/report.pdf", false},
        {"/home/me/Library", true},
        {"/home/me/Library/Caches/x", true},
        {"/home/me/Library2/x", false},
        {"/home/me/library/x", false},
        {"/home/other/Library/x", false},
        {"/var/lib/svc", false, "/var/lib/svc"}, // a home below a system root
        {"/var/lib/svc/x", true, "/var/lib/svc"},
        {"/home/me", false, "/home/me/"}, // the home's trailing slash is not part of it
        {"/home/me/Library/x", true, "/home/me/"},
        {"/", true, "/"},
        {"/home/Zoe\u0308/Library/x", false, "/home/Zo\u00eb"}, // another name on Linux
        // Hidden components, the last one included.
        {"/home/me/.ssh", true},
        {"/home/me/.ssh/id_ed25519", true},
        {"/home/me/Projects/.git/config", true},
        {"/home/me/.local/share/Trash/files/x", true},
        {"/home/me/.config", true},
        {"/home/me/./x", false},
        {"/home/me/../me/x", false},
        {"/home/me/x.", false},
        // Package contents, not the package itself.
        {"/home/me/Apps/Tool.app", false},
        {"/home/me/Apps/Tool.app/Contents/Info.plist", true},
        {"/home/me/Work/Demo.XcodeProj/project.pbxproj", true},
        {"/home/me/Work/Demo.\u212AEY/x", true}, // Kelvin sign lower-cases to "k"
        {"/home/me/Apps/Tool.app/../x", true},   // the package is named on the way
        {"/home/me/Apps/Toolapp/x", false},
        {"/home/me/Music/a.musiclibrary/db", true},
    };
    for (const auto& c : cases) {
        // Set for each row, including those with the default, so that no row inherits the home of
        // the one before. The answer has to follow the variable from call to call: "/var/lib/svc"
        // is unprotected only while it is the home itself, and would otherwise fall under "/var".
        temp.setEnv("HOME", c.home);
        EXPECT_EQ(PathRules::isProtected(c.path), c.isProtected)
            << c.path << " with home " << c.home;
    }
}

TEST(PathRulesIsProtected, TableOfCasesForExplicitXdgFolders) {
    TempHome temp;
    temp.setEnv("HOME", "/home/me");
    // Each variable takes a different form: a folder inside the home, one outside it with a
    // trailing slash, a relative value, and none. The slash must not take part in the match, so
    // "/data/config" itself is protected while "/data/configs" is not.
    temp.setEnv("XDG_DATA_HOME", "/home/me/data");
    temp.setEnv("XDG_CONFIG_HOME", "/data/config/");
    temp.setEnv("XDG_CACHE_HOME", "relative/cache");
    temp.setEnv("XDG_STATE_HOME", std::nullopt);
    struct Case {
        const char* path;
        bool isProtected;
    };
    // Protection reaches downwards only: "/home/me/data" is protected, yet "/home/me" above it is
    // not. "/home/me/data-old" shares the leading text but is another component.
    const std::vector<Case> cases = {
        {"/home/me/data", true},
        {"/home/me/data/app/state.json", true},
        {"/home/me/data-old/x", false},
        {"/data/config", true},
        {"/data/config/app.ini", true},
        {"/data/configs", false},
        {"/home/me/relative/cache/x", false}, // a relative value is not a folder
        {"/home/me/Documents", false},
        {"/home/me", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathRules::isProtected(c.path), c.isProtected) << c.path;
    }
}

TEST(PathRulesIsProtected, RecordAsksTheRules) {
    TempHome temp;
    FileRecord record;
    // Only the url is filled in and no file is written, so both answers have to come from the
    // path. The leading dot of ".cache" is enough to protect what lies below it.
    record.url = cleanPath(temp.home() / ".cache/x");
    EXPECT_TRUE(record.isProtected());
    record.url = cleanPath(temp.home() / "Videos/x.mkv");
    EXPECT_FALSE(record.isProtected());
}

// Gives each test a tree of its own: real/sub/file.txt, a link to the folder, a link to the file
// and a link to nothing. GoogleTest builds a new fixture object for each test, so a test may
// change these files without affecting the next.
class PathRulesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The four bytes matter: the replacement file "atad" further down relies on having the
        // same length.
        temp.write("home/real/sub/file.txt", "data");
        fs::create_directory_symlink(temp.home() / "real", temp.home() / "link");
        fs::create_symlink(temp.home() / "real/sub/file.txt", temp.home() / "file-link");
        // A symbolic link can be made without its target. "gone" must stay absent, because it is
        // also the missing root in ValidateChecksInOrder.
        fs::create_directory_symlink(temp.home() / "gone", temp.home() / "dangling");
    }
    TempHome temp;
};

TEST_F(PathRulesOnDisk, RejectSymlinks) {
    const fs::path h = temp.home();
    struct Case {
        fs::path path;
        std::string outcome;
    };
    // The two errno rows differ in what stops the walk. "missing" does not exist, which gives
    // ENOENT; "file.txt" exists but is no folder, so asking for "x" below it gives ENOTDIR. For
    // "link/missing/x" the link is met first, so the answer is the link's sentence and not ENOENT.
    const std::vector<Case> cases = {
        {"/", kOk},
        {h / "real/sub/file.txt", kOk},
        {h / "real/sub", kOk},
        {h / "link/sub/file.txt", unsafeOutcome(kSymlinkSentence)},
        // Found at the level where it occurs: nothing below the link is read.
        {h / "link/missing/x", unsafeOutcome(kSymlinkSentence)},
        {h / "file-link", unsafeOutcome(kSymlinkSentence)},
        {h / "dangling", unsafeOutcome(kSymlinkSentence)},
        {h / "missing/file.txt", platformOutcome(ENOENT)},
        {h / "real/sub/file.txt/x", platformOutcome(ENOTDIR)},
        // Links are not resolved, ".." is resolved as text.
        {h / "link/../real/sub/file.txt", kOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { PathRules::rejectSymlinks(c.path); }), c.outcome) << c.path;
    }
}

TEST_F(PathRulesOnDisk, ValidateScanScope) {
    const fs::path h = temp.home();
    struct Case {
        fs::path path;
        std::string outcome;
    };
    // "dangling" gets the scan scope sentence here, although rejectSymlinks answers the same path
    // with the link sentence. The test for an existing folder therefore comes before the one for
    // links: "link" leads to a folder, passes the first and is refused by the second.
    const std::vector<Case> cases = {
        {h / "real", kOk},
        {h / "real/sub/", kOk},
        {"/", kOk},
        {h / "real/sub/file.txt", unsafeOutcome(kScanScopeSentence)},
        {h / "link", unsafeOutcome(kSymlinkSentence)},
        {h / "link/sub", unsafeOutcome(kSymlinkSentence)},
        {h / "dangling", unsafeOutcome(kScanScopeSentence)},
        {h / "missing", unsafeOutcome(kScanScopeSentence)},
        {"", unsafeOutcome(kScanScopeSentence)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { PathRules::validateScanScope(c.path); }), c.outcome) << c.path;
    }
}

TEST_F(PathRulesOnDisk, ValidateChecksInOrder) {
    const fs::path h = temp.home();
    const FileRecord file = recordFor(h / "real/sub/file.txt");
    temp.write("home/outside/file.txt", "data");
    const FileRecord outside = recordFor(h / "outside/file.txt");
    temp.write("home/real/.hidden/file.txt", "data");
    const FileRecord hidden = recordFor(h / "real/.hidden/file.txt");
    // This record and the three below are copies of a valid one with only the url replaced. Their
    // identity, size and date still describe file.txt, so a refusal has to name the problem with
    // the path and not report a changed file.
    FileRecord throughLink = file;
    throughLink.url = cleanPath(h / "link/sub/file.txt");
    FileRecord folder = file;
    folder.url = cleanPath(h / "real/sub");
    FileRecord missing = file;
    missing.url = cleanPath(h / "real/sub/missing.txt");
    FileRecord unstandardized = file;
    unstandardized.url = cleanPath(h / "real/sub/../sub/./file.txt");

    struct Case {
        const char* what;
        FileRecord file;
        fs::path root;
        std::string outcome;
    };
    // Several rows break more than one rule, and the expected sentence shows which check comes
    // first. "the root itself" is also no regular file, but is refused as outside the root.
    // "inside a linked folder" uses the whole home as root, so that the root passes and the link
    // lies between root and file.
    const std::vector<Case> cases = {
        {"unchanged file", file, h / "real", kOk},
        {"unstandardized path", unstandardized, h / "real", kOk},
        // The root is checked before the file is looked at at all.
        {"missing root", outside, h / "gone", unsafeOutcome(kScanScopeSentence)},
        {"root through a link", file, h / "link", unsafeOutcome(kSymlinkSentence)},
        {"outside the root", outside, h / "real", unsafeOutcome(kOutsideSentence)},
        {"the root itself", folder, h / "real/sub", unsafeOutcome(kOutsideSentence)},
        {"protected", hidden, h / "real", unsafeOutcome(kOutsideSentence)},
        {"inside a linked folder", throughLink, h, unsafeOutcome(kSymlinkSentence)},
        {"no longer there", missing, h / "real", platformOutcome(ENOENT)},
        {"not a regular file", folder, h / "real",
         unsafeOutcome("Only regular files can be moved to Trash.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { PathRules::validate(c.file, cleanPath(c.root)); }), c.outcome)
            << c.what;
    }
}

TEST_F(PathRulesOnDisk, ValidateRefusesAFileThatChanged) {
    const fs::path path = temp.home() / "real/sub/file.txt";
    // A quarter of a second is exact in binary and is a whole number of nanoseconds, so setting
    // this date again later gives the recorded value without rounding.
    const double scanned = 1'700'000'000.25;
    testing::setModified(path, scanned);
    const FileRecord file = recordFor(path);
    // The untouched file must be accepted first, or the refusals below would say nothing about the
    // changes. ASSERT ends the test here if it is not.
    ASSERT_EQ(outcomeOf([&] { PathRules::validate(file, cleanPath(temp.home())); }), kOk);

    // Content and size stay as they were; one second of difference in the date is enough.
    testing::setModified(path, scanned + 1);
    EXPECT_EQ(outcomeOf([&] { PathRules::validate(file, cleanPath(temp.home())); }), kChanged);

    temp.write(path, "more data");
    // The content has grown from four bytes to nine. Setting the date back leaves the size to give
    // the change away.
    testing::setModified(path, scanned);
    EXPECT_EQ(outcomeOf([&] { PathRules::validate(file, cleanPath(temp.home())); }), kChanged);

    // Same size and date, another file in its place.
    const fs::path other = temp.write(temp.home() / "real/sub/other.txt", "atad");
    testing::setModified(other, scanned);
    // Both files exist until this rename, so they have different inode numbers, and the rename
    // brings the new one to the old path. Writing into file.txt directly might have kept its inode
    // number.
    fs::rename(other, path);
    EXPECT_EQ(outcomeOf([&] { PathRules::validate(file, cleanPath(temp.home())); }), kChanged);
}

// A name is bytes: one that is not UTF-8 passes like any other.
TEST_F(PathRulesOnDisk, ValidateAcceptsANameThatIsNotUtf8) {
    // The byte e9 opens a three-byte sequence in UTF-8, but a full stop follows it, so the name
    // cannot be decoded as UTF-8.
    const fs::path path = temp.write(temp.home() / "real/caf\xe9.txt", "data");
    const FileRecord file = recordFor(path);
    EXPECT_EQ(outcomeOf([&] { PathRules::validate(file, cleanPath(temp.home())); }), kOk);
}

} // namespace
} // namespace dornave
