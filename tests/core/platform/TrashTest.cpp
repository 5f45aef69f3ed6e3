/*
 * Exercises moves into the Trash and back on real files in a temporary home, and the path checks
 * that tell a Trash place from other folders. A move picks a free name, writes an information file
 * with the original path and renames the item; a restore reverses this and drops the information
 * file. Tests that need a second drive mount a tmpfs in a namespace of their own and report by
 * text: empty means passed, "skip:" in front means the mount was not to be had. Refusals are
 * checked together with what they must leave untouched.
 */
#include "platform/Trash.h"
#include "base/DornaveError.h"
#include "base/Text.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"
#include "support/TrashMoves.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using platform::Trash::isInsideTrash;
using testing::moveToTrash;
using testing::readFile;
using testing::TempHome;

std::string uid() {
    return std::to_string(::getuid());
}

TEST(Trash, MovesIntoTheHomeTrashWithItsInformationFile) {
    TempHome t;
    const fs::path item = t.write("home/Documents/big report.pdf", "content");

    const fs::path moved = moveToTrash(item);

    EXPECT_EQ(moved, t.dataHome() / "Trash/files/big report.pdf");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readFile(moved), "content");
    const fs::path info = t.dataHome() / "Trash/info/big report.pdf.trashinfo";
    const std::string text = readFile(info);
    // Only the space is escaped; the slashes between the folders stay as they are.
    const std::string escaped = (t.home() / "Documents/big%20report.pdf").string();
    const std::string head = "[Trash Info]\nPath=" + escaped + "\nDeletionDate=";
    // This has to stop the test on a mismatch, since the scan below starts head.size() characters
    // into the text and would run past the end of a shorter one.
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    // "used" is filled by %n, which scanf does not count among its results, hence six and not
    // seven. For 2024-05-06T07:08:09 and its newline it is 20.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + head.size(), "%4d-%2d-%2dT%2d:%2d:%2d\n%n", &year, &month,
                          &day, &hour, &minute, &second, &used),
              6)
        << text;
    // Head and date together must make up the whole text, so a further line after the date would
    // fail here.
    EXPECT_EQ(head.size() + static_cast<std::size_t>(used), text.size()) << text;
    EXPECT_GE(year, 2020);
    // The information file tells where a private file lay, so only the owner may read it, and only
    // the owner may enter the Trash.
    EXPECT_EQ(testing::permissions(info), 0600u);
    EXPECT_EQ(testing::permissions(t.dataHome() / "Trash"), 0700u);
}

TEST(Trash, EscapesEveryByteThatIsNotUnreservedInThePath) {
    TempHome t;
    // The accented letter is the two bytes C3 A9 and each is escaped by itself. The percent sign
    // has to become %25, or a reader would take it for the start of an escape. The information
    // file's own name keeps the raw bytes.
    const fs::path item = t.write("home/caf\xC3\xA9 #1%.txt", "x");
    moveToTrash(item);
    const std::string text = readFile(t.dataHome() / "Trash/info/caf\xC3\xA9 #1%.txt.trashinfo");
    EXPECT_NE(text.find("/caf%C3%A9%20%231%25.txt\n"), std::string::npos) << text;
}

// A name is free only if both "files" and "info" lack it. The second move finds notes.txt taken by
// the first and notes.2.txt taken by the orphan, so it ends at notes.3.txt.
TEST(Trash, PicksAFreeNameAndNeverReplacesWhatIsInTheTrash) {
    TempHome t;
    const fs::path first = moveToTrash(t.write("home/a/notes.txt", "one"));
    // An item without an information file still holds its name.
    t.write(t.dataHome() / "Trash/files/notes.2.txt", "orphan");
    const fs::path second = moveToTrash(t.write("home/b/notes.txt", "two"));

    EXPECT_EQ(first.filename(), "notes.txt");
    EXPECT_EQ(second.filename(), "notes.3.txt");
    EXPECT_EQ(readFile(first), "one");
    EXPECT_EQ(readFile(second), "two");
    EXPECT_EQ(readFile(t.dataHome() / "Trash/files/notes.2.txt"), "orphan");
    // Passing over notes.2.txt must leave no information file for it, or the orphan would seem to
    // come from home/b.
    EXPECT_FALSE(fs::exists(t.dataHome() / "Trash/info/notes.2.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(t.dataHome() / "Trash/info/notes.3.txt.trashinfo"));
}

TEST(Trash, MovesFoldersAndLinksAsThemselves) {
    TempHome t;
    t.write("home/project/build/out.o", "obj");
    // The target lies outside the temporary home, so following the link would show at once: the
    // result would not be a link, or the target would be gone.
    fs::create_symlink("/etc/passwd", t.home() / "link");

    const fs::path folder = moveToTrash(t.home() / "project/build");
    const fs::path link = moveToTrash(t.home() / "link");

    EXPECT_EQ(readFile(folder / "out.o"), "obj");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST(Trash, MissingItemFailsWithThePlatformError) {
    TempHome t;
    try {
        moveToTrash(t.home() / "nothing");
        FAIL() << "moved a missing item";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    // A move that fails on a missing item may not leave an entry in "info" for something that is
    // not in the Trash.
    EXPECT_FALSE(fs::exists(t.dataHome() / "Trash/info/nothing.trashinfo"));
}

TEST(Trash, AHomeTrashReachedThroughALinkIsRefusedNotWorkedAround) {
    TempHome t;
    const fs::path elsewhere = t.mkdir("elsewhere");
    // Only Trash is made as a real folder; "files" below it is the link. The refusal is therefore
    // about that one step of the path, and the item must stay put instead of landing in the link's
    // target.
    fs::create_directories(t.dataHome() / "Trash");
    fs::create_directory_symlink(elsewhere, t.dataHome() / "Trash/files");
    const fs::path item = t.write("home/a.txt", "a");
    try {
        moveToTrash(item);
        FAIL() << "moved through a linked Trash folder";
    } catch (const DornaveError& e) {
        EXPECT_STREQ(e.what(), platform::Trash::kNoUsableTrashSentence);
    }
    EXPECT_EQ(readFile(item), "a");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(Trash, RestorePutsTheItemBackAndRemovesItsInformation) {
    TempHome t;
    const fs::path item = t.write("home/Documents/a.txt", "a");
    const fs::path moved = moveToTrash(item);

    testing::restoreFromTrash(moved, item);

    EXPECT_EQ(readFile(item), "a");
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(t.dataHome() / "Trash/info/a.txt.trashinfo"));
}

TEST(Trash, RestoreNeverReplacesAnythingAtTheOriginalPlace) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*occupy)(const fs::path&);
    };
    // Each kind of occupant catches a different shortcut. An existence test that follows links
    // calls the dangling link's place free, and a plain rename would replace that link without a
    // word. The empty folder must also be reported as file_exists.
    const Case cases[] = {
        {"file", [](const fs::path& p) { testing::TempHome::writeAt(p, "new"); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("/nowhere/at/all", p); }},
        {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome t;
        const fs::path item = t.write("home/a.txt", "a");
        const fs::path moved = moveToTrash(item);
        c.occupy(item);
        try {
            testing::restoreFromTrash(moved, item);
            ADD_FAILURE() << "restored over an occupied place";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        // After the refusal both the item and its information file are still in the Trash, so the
        // restore can be tried again later.
        EXPECT_EQ(readFile(moved), "a");
        EXPECT_TRUE(fs::exists(t.dataHome() / "Trash/info/a.txt.trashinfo"));
    }
}

TEST(Trash, InsideTrashIsStrictlyInsideAFilesFolderOfTheUser) {
    TempHome t;
    const std::string u = uid();
    // The next number stands for another user; the check compares only text, so no such account
    // has to exist.
    const std::string other = std::to_string(::getuid() + 1);
    // The mounts are passed in, so the answers do not depend on the drives of the machine that
    // runs the test.
    const std::vector<std::string> mounts{"/", "/media/usb", "/mnt/disk"};
    const fs::path home = t.dataHome() / "Trash";
    // The path is judged after its dots are resolved: files/../x is Trash/x and so outside. A
    // per-drive Trash counts only directly at the top of a mount, which is why the one under
    // /media/usb/sub does not. The "files" folder itself is not inside either.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {(home / "files/report.pdf").string(), true},
        {(home / "files/folder/inner.txt").string(), true},
        {(home / "files").string(), false},
        {(home / "info/report.pdf.trashinfo").string(), false},
        {(home / "files/../x").string(), false},
        {"/media/usb/.Trash-" + u + "/files/a.mov", true},
        {"/media/usb/.Trash-" + u + "/files", false},
        {"/media/usb/.Trash-" + other + "/files/a.mov", false},
        {"/media/usb/.Trash/" + u + "/files/a.mov", true},
        {"/media/usb/.Trash/" + u + "/files", false},
        {"/media/usb/.Trash/" + other + "/files/a.mov", false},
        {"/mnt/disk/.Trash-" + u + "/files/x", true},
        {"/.Trash-" + u + "/files/x", true},
        {"/media/usb/sub/.Trash-" + u + "/files/x", false},
        {"/home/someone/.local/share/Trash/files/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInsideTrash(c.path, mounts), c.inside) << c.path;
    }
}

// The folders a scan or a comparison leaves out, and the roots it refuses:
// the home Trash and each drive's own, never a folder that merely shares a
// name with one.
TEST(TrashFolders, ScansLeaveOutTheHomeTrashAndEachDrivesOwn) {
    TempHome t;
    const std::string u = uid();
    const std::string other = std::to_string(::getuid() + 1);
    const fs::path drive = t.mkdir("drive");
    const std::vector<std::string> mounts{"/", drive.native(), "/mnt/disk"};
    const fs::path home = t.dataHome() / "Trash";
    // Wider than isInsideTrash: the Trash folder itself and its "info" count too. Trash2 guards
    // against comparing bare text, since it begins with the same letters but is a different
    // folder.
    const struct {
        std::string path;
        bool inTrash;
    } cases[] = {
        {home.string(), true},
        {(home / "files").string(), true},
        {(home / "files/Photos").string(), true},
        {(home / "info").string(), true},
        {(t.dataHome() / "Trash2").string(), false},
        {t.dataHome().string(), false},
        {(drive / (".Trash-" + u)).string(), true},
        {(drive / (".Trash-" + u) / "files/a.mov").string(), true},
        {(drive / ".Trash" / u / "files").string(), true},
        {(drive / ".Trash-" / other).string(), false},
        {(drive / (".Trash-" + other)).string(), false},
        {(drive / "sub" / (".Trash-" + u)).string(), false},
        {"/mnt/disk/.Trash-" + u + "/files/x", true},
        {"/.Trash/" + u, true},
        {"/home/someone/.local/share/Trash/files/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Trash::isInTrashFolder(c.path, mounts), c.inTrash) << c.path;
    }

    // Only those that exist are left out, each with its identity; another
    // drive's only from a scan that reaches that drive. (Without "/", whose
    // own Trash this machine may hold.)
    const std::vector<std::string> drives{drive.native(), "/mnt/disk"};
    fs::create_directories(home / "files");
    fs::create_directories(drive / (".Trash-" + u) / "files");
    fs::create_directories(drive / ".Trash" / u / "files");
    // Another user's Trash exists on the drive as well, so its absence from the results below is a
    // decision and not just a missing folder.
    fs::create_directories(drive / (".Trash-" + other));
    const auto paths = [&](const fs::path& root) {
        std::vector<std::string> out;
        // Each folder's inode is compared with a fresh stat, so that a scan can recognise the
        // folder by identity even when it meets it under another path. The list is sorted below
        // because its order is not part of what is checked.
        for (const auto& folder : platform::Trash::trashFoldersFor(root, drives)) {
            struct stat st {};
            EXPECT_EQ(::stat(folder.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, folder.inode) << folder.path;
            out.push_back(folder.path);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // The home Trash is listed even for a scan of the drive. In the sorted list .Trash-uid comes
    // before .Trash/uid, because '-' is 0x2D and '/' is 0x2F.
    EXPECT_EQ(paths(drive),
              (std::vector<std::string>{(drive / (".Trash-" + u)).native(),
                                        (drive / ".Trash" / u).native(), home.native()}));
    EXPECT_EQ(paths(t.home()), std::vector<std::string>{home.native()});
}

// Runs `body` with a fresh tmpfs mounted on `drive`, in a namespace of its
// own, passing the user id as the Trash folders spell it there.
std::string onSecondDrive(const fs::path& drive,
                          const std::function<std::string(const std::string& uid)>& body) {
    // The body runs only once the tmpfs is in place. A failed mount returns its own text
    // unchanged, so the caller can still see a "skip:" at its front.
    return testing::runInMountNamespace([&]() -> std::string {
        if (auto failed = testing::mountTmpfs(drive.string()); !failed.empty()) {
            return failed;
        }
        return body(std::to_string(::getuid()));
    });
}

TEST(Trash, AnotherDriveUsesItsOwnTrashFolder) {
    TempHome t;
    const fs::path drive = t.mkdir("drive");
    const std::string result = onSecondDrive(drive, [&](const std::string& u) -> std::string {
        // Files for the drive have to be written inside the body, since the new mount hides
        // whatever lay in the folder before.
        TempHome::writeAt(drive / "photos/a.jpg", "jpg");
        const fs::path moved = moveToTrash(drive / "photos/a.jpg");
        if (moved != drive / (".Trash-" + u) / "files/a.jpg") {
            return "moved to " + moved.string();
        }
        const std::string info = readFile(drive / (".Trash-" + u) / "info/a.jpg.trashinfo");
        // On another drive the path is relative to the drive's top, so it still holds when the
        // drive is mounted elsewhere. The newline in front ties the match to the start of a line,
        // and an absolute path would not match.
        if (info.find("\nPath=photos/a.jpg\n") == std::string::npos) {
            return "info: " + info;
        }
        if (!isInsideTrash(moved)) {
            return "not recognised as a Trash location";
        }
        if (testing::permissions(drive / (".Trash-" + u)) != 0700u) {
            return "the per-user Trash is not private";
        }
        // A shared .Trash with the sticky bit takes precedence.
        fs::create_directory(drive / ".Trash");
        ::chmod((drive / ".Trash").c_str(), 01777);
        TempHome::writeAt(drive / "b.jpg", "b");
        // By now .Trash-uid exists from the first move, so this shows that the shared folder wins
        // even over a per-user one already in use.
        const fs::path shared = moveToTrash(drive / "b.jpg");
        if (shared != drive / ".Trash" / u / "files/b.jpg") {
            return "shared trash not used: " + shared.string();
        }
        testing::restoreFromTrash(shared, drive / "b.jpg");
        if (readFile(drive / "b.jpg") != "b") {
            return "restore from the shared trash failed";
        }
        return {};
    });
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

TEST(Trash, SharedTrashWithoutStickyBitOrThroughALinkIsNotUsed) {
    TempHome t;
    const fs::path drive = t.mkdir("drive");
    const std::string result = onSecondDrive(drive, [&](const std::string& u) -> std::string {
        // Everyone may write to this folder, and without the sticky bit one user could rename or
        // delete what another put there. The move has to fall back to .Trash-uid.
        fs::create_directory(drive / ".Trash");
        ::chmod((drive / ".Trash").c_str(), 0777);
        TempHome::writeAt(drive / "a.txt", "a");
        if (moveToTrash(drive / "a.txt") != drive / (".Trash-" + u) / "files/a.txt") {
            return "a shared trash without the sticky bit was used";
        }
        // A per-user folder that is a link is never followed.
        fs::remove_all(drive / (".Trash-" + u));
        // The link's target lies on the same drive, so a rename through it would work. Only the
        // check for links can stop the move, and with the shared folder still lacking its sticky
        // bit there is no other Trash left on this drive.
        fs::create_directory(drive / "elsewhere");
        fs::create_directory_symlink(drive / "elsewhere", drive / (".Trash-" + u));
        TempHome::writeAt(drive / "b.txt", "b");
        try {
            moveToTrash(drive / "b.txt");
            return "moved through a linked Trash folder";
        } catch (const DornaveError& e) {
            // Kind and sentence are both compared, because another unsafePath error with a
            // different text would be the wrong refusal.
            if (e.kind() != DornaveError::Kind::unsafePath ||
                std::string(e.what()) != platform::Trash::kNoUsableTrashSentence) {
                return std::string("wrong refusal: ") + e.what();
            }
        }
        // Both ends are looked at: the item is still in place and nothing arrived behind the link.
        if (!fs::exists(drive / "b.txt") || !fs::is_empty(drive / "elsewhere")) {
            return "the item moved";
        }
        return {};
    });
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace dornave

namespace dornave {
namespace {

namespace fs = std::filesystem;
using platform::Trash::isTrashItem;
using testing::moveToTrash;
using testing::namesIn;
using testing::readFile;
using testing::TempHome;

// Moves `item` with the folder above it held where the links on the way
// lead, while the item keeps the path it was named by.
fs::path moveThroughLinks(const fs::path& item) {
    // Only the parent is resolved, so an item that is itself a link stays the thing to move.
    // canonical needs that parent to exist and throws if it does not.
    return moveToTrash(
        platform::HeldPath{platform::openFolderChain(fs::canonical(item.parent_path())),
                           item.parent_path(), item.filename().native()});
}

// Turns the outcome of a move or a restore into text that can be compared: "moved" if nothing was
// thrown, the sentence of a DornaveError, or the bare message of the system error. what() of a
// filesystem_error would add the paths, which differ from run to run. Other exceptions pass
// through and fail the test.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
        return "moved";
    } catch (const DornaveError& e) {
        return e.what();
    } catch (const fs::filesystem_error& e) {
        return std::error_code(e.code()).message();
    }
}

TEST(TrashFolders, TheTrashNeverMovesItsOwnFoldersOrAnyFolderAboveThem) {
    TempHome t;
    // This first move creates the Trash folders that the loop below tries to move, and leaves an
    // item whose survival is checked at the end.
    const fs::path kept = moveToTrash(t.write("home/kept.txt", "k"));
    const fs::path trash = t.dataHome() / "Trash";
    // The list climbs from the Trash's inner folders to the top of the temporary tree. Each one is
    // the Trash, part of it, or a folder holding it, so moving it would put the Trash inside
    // itself or take it apart.
    for (const fs::path& folder : {trash / "info", trash / "files", trash, t.dataHome(),
                                   t.home() / ".local", t.home(), t.path()}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(refusal([&] { moveToTrash(folder); }), platform::Trash::kTrashItselfSentence);
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // Spelled another way, or held through a link, it is the same folder.
    EXPECT_EQ(refusal([&] { moveToTrash(t.dataHome() / "Trash/./files/../info/"); }),
              platform::Trash::kTrashItselfSentence);
    // The item is named home/data/Trash/info, which shares no beginning with the real Trash path
    // as text. The refusal must come from where the held folder really is.
    fs::create_directory_symlink(t.dataHome(), t.home() / "data");
    EXPECT_EQ(refusal([&] { moveThroughLinks(t.home() / "data/Trash/info"); }),
              platform::Trash::kTrashItselfSentence);
    EXPECT_EQ(readFile(kept), "k");
    EXPECT_TRUE(fs::exists(trash / "info/kept.txt.trashinfo"));
}

TEST(TrashFolders, NamesAnItemByItsStandardizedLastComponentAndRefusesRelativeOnes) {
    TempHome t;
    t.write("home/Reports/q1.txt", "q1");
    t.write("home/a/b.txt", "b");
    // A path that ends in a slash has an empty last component in std::filesystem, so the name can
    // be had only after the slash is dropped.
    EXPECT_EQ(moveToTrash(t.home() / "Reports/").filename(), "Reports");
    // The folder x does not exist. The dots are resolved as text, giving a/b.txt, whereas asking
    // the file system about x would fail.
    EXPECT_EQ(moveToTrash(t.home() / "a/./x/../b.txt").filename(), "b.txt");
    EXPECT_TRUE(fs::exists(t.dataHome() / "Trash/info/Reports.trashinfo"));
    const std::string info = readFile(t.dataHome() / "Trash/info/b.txt.trashinfo");
    EXPECT_NE(info.find("\nPath=" + (t.home() / "a/b.txt").string() + "\n"), std::string::npos)
        << info;

    // The working folder is set so that "c.txt" names a real file. The refusal is then about the
    // relative path and not about a missing item.
    ASSERT_EQ(::chdir(t.home().c_str()), 0);
    t.write("home/c.txt", "c");
    EXPECT_EQ(refusal([&] { moveToTrash("c.txt"); }),
              std::make_error_code(std::errc::invalid_argument).message());
    // The working folder belongs to the whole process, so the test steps out of the temporary home
    // again before it ends.
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(readFile(t.home() / "c.txt"), "c");
}

// A file name may take 255 bytes and ".trashinfo" needs 10 of them, so a name in the Trash has at
// most 245. The number added for a repeated name has to fit in that as well.
TEST(TrashFolders, LongNamesAreShortenedToFitTheirInformationFile) {
    const std::string e = "\xC3\xA9"; // two bytes
    std::string accented;
    for (int i = 0; i < 125; ++i) {
        accented += e;
    }
    // The first name has 242 + 4 = 246 bytes, one too many. The accented one has 125 * 2 + 4 =
    // 254: beside ".txt" 241 bytes remain, an odd number, so a cut there would split a letter and
    // the stem has to end at 240 or less. The last has an extension of 150 bytes, which is not
    // required to survive.
    const struct {
        const char* what;
        std::string name;
        std::string extension; // what the shortened name must end with
    } cases[] = {
        {"246 bytes", std::string(242, 'n') + ".txt", ".txt"},
        {"255 bytes", std::string(251, 'n') + ".txt", ".txt"},
        {"two-byte characters", accented + ".txt", ".txt"},
        {"long extension", std::string(100, 'n') + "." + std::string(150, 'e'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome t;
        std::vector<fs::path> moved;
        std::vector<fs::path> items;
        for (int i = 0; i < 3; ++i) { // the second and third get ".2" and ".3"
            // Each copy lies in a folder of its own, so the three share one name and meet only in
            // the Trash.
            items.push_back(t.write(fs::path("home") / std::to_string(i) / c.name, "x"));
            moved.push_back(moveToTrash(items.back()));
        }
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const std::string name = moved[i].filename().native();
            // The 10 is the length of ".trashinfo".
            EXPECT_LE(name.size() + 10, 255u) << name;
            EXPECT_TRUE(text::isValidUtf8(name)) << name;
            // The number stands between the stem and the extension: for the second item the name
            // must end in ".2.txt". With an empty extension only ".2" is asked for, and for the
            // first item nothing.
            EXPECT_TRUE(name.ends_with((i == 0 ? "" : "." + std::to_string(i + 1)) + c.extension))
                << name;
            EXPECT_TRUE(fs::exists(t.dataHome() / "Trash/info" / (name + ".trashinfo")));
        }
        // The full original name comes back.
        testing::restoreFromTrash(moved[1], items[1]);
        EXPECT_EQ(readFile(items[1]), "x");
        EXPECT_FALSE(fs::exists(t.dataHome() / "Trash/info" /
                                (moved[1].filename().native() + ".trashinfo")));
    }
}

TEST(TrashFolders, TheInformationKeepsTheFullOriginalPath) {
    TempHome t;
    // At 255 bytes the name is valid for the item but too long for its information file, so the
    // Trash holds it under a shorter one. The Path line is then where the full name is kept.
    const std::string name = std::string(251, 'n') + ".txt";
    const fs::path item = t.write(fs::path("home") / name, "x");
    const fs::path moved = moveToTrash(item);
    const std::string info =
        readFile(t.dataHome() / "Trash/info" / (moved.filename().native() + ".trashinfo"));
    EXPECT_NE(info.find("\nPath=" + item.native() + "\n"), std::string::npos) << info;
}

TEST(TrashFolders, RestoreTakesOnlyADirectChildOfATrashFilesFolder) {
    TempHome t;
    // A user's folder that happens to hold "files" and "info" of its own.
    t.write("home/project/files/notes.txt", "notes");
    // Seen from inside the Trash, project/files/notes.txt with project/info/notes.txt.trashinfo
    // beside it has the very shape of a Trash entry. Judging by the folder names alone would take
    // it for one.
    t.write("home/project/info/notes.txt.trashinfo", "the user's own file");
    const fs::path project = moveToTrash(t.home() / "project");
    const fs::path other = moveToTrash(t.write("home/other.txt", "o"));

    EXPECT_EQ(refusal([&] {
                  testing::restoreFromTrash(project / "files/notes.txt", t.home() / "notes.txt");
              }),
              platform::Trash::kNotInTrashSentence);
    // A restore that went by shape would have deleted this file as the item's information.
    EXPECT_EQ(readFile(project / "info/notes.txt.trashinfo"), "the user's own file");
    EXPECT_FALSE(fs::exists(t.home() / "notes.txt"));

    const fs::path files = t.dataHome() / "Trash/files";
    // An item is a direct child of the "files" folder once dots are resolved, so
    // files/x/../other.txt counts as files/other.txt. What lies deeper, the folder itself, the
    // "info" side and a relative path do not count.
    const struct {
        fs::path path;
        bool item;
    } cases[] = {
        {files / "project", true},
        {files / "project/files/notes.txt", false},
        {files, false},
        {t.dataHome() / "Trash/info/other.txt.trashinfo", false},
        {files / "x/../other.txt", true},
        {"other.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTrashItem(c.path), c.item) << c.path;
    }

    // Restoring one item removes its own entry and no other.
    testing::restoreFromTrash(project, t.home() / "project");
    EXPECT_FALSE(fs::exists(t.dataHome() / "Trash/info/project.trashinfo"));
    EXPECT_TRUE(fs::exists(t.dataHome() / "Trash/info/other.txt.trashinfo"));
    // The user's own "info" folder travels with the project and comes back whole, although a file
    // in it ends in ".trashinfo".
    EXPECT_EQ(readFile(t.home() / "project/info/notes.txt.trashinfo"), "the user's own file");
    EXPECT_EQ(readFile(other), "o");
}

TEST(TrashFolders, ALinkedDataHomeServesMovesAndRestoresAlike) {
    TempHome t;
    // A dotfile manager's layout: ~/.local is a link into another folder.
    t.mkdir("dotfiles/local/share");
    // Here the link lies above the Trash, not in it. That is allowed, while a linked Trash/files
    // is refused.
    fs::create_directory_symlink(t.path() / "dotfiles/local", t.home() / ".local");
    const fs::path item = t.write("home/a.txt", "a");

    const fs::path moved = moveToTrash(item);

    // The result is spelled with the link resolved. The checks that follow therefore have to
    // accept this spelling, and isInsideTrash also the one through ~/.local.
    EXPECT_EQ(moved, t.path() / "dotfiles/local/share/Trash/files/a.txt");
    EXPECT_TRUE(platform::Trash::isInsideTrash(moved));
    EXPECT_TRUE(platform::Trash::isInsideTrash(t.dataHome() / "Trash/files/a.txt"));
    EXPECT_TRUE(isTrashItem(moved));
    testing::restoreFromTrash(moved, item);
    EXPECT_EQ(readFile(item), "a");
    EXPECT_FALSE(fs::exists(t.path() / "dotfiles/local/share/Trash/info/a.txt.trashinfo"));
}

TEST(TrashFolders, AnItemThatIsNoLongerTheCheckedOneStaysWhereItIs) {
    TempHome t;
    const fs::path item = t.write("home/a.txt", "a");
    // The same content and length as the item, so neither can tell the two apart; only the file's
    // identity can.
    const fs::path lookAlike = t.write("home/b.txt", "a");
    const platform::HeldPath held = platform::openParentChain(item);
    struct stat other {};
    ASSERT_EQ(::lstat(lookAlike.c_str(), &other), 0);

    // The held path names a.txt but the identity is that of b.txt, as if the file had been swapped
    // after it was checked. The move must notice this and fail with the sentence for a changed
    // file.
    EXPECT_EQ(
        refusal([&] { platform::Trash::moveToTrash(held, platform::ItemIdentity::of(other)); }),
        DornaveError::changedFile().what());
    EXPECT_EQ(readFile(item), "a");
    // The Trash folders may or may not have been created before the refusal. Either is accepted,
    // as long as nothing is in them.
    EXPECT_TRUE(!fs::exists(t.dataHome() / "Trash/files") ||
                fs::is_empty(t.dataHome() / "Trash/files"));
    EXPECT_TRUE(!fs::exists(t.dataHome() / "Trash/info") ||
                fs::is_empty(t.dataHome() / "Trash/info"));
}

TEST(TrashFolders, WithoutNoReplaceAFailedUnlinkUndoesTheLink) {
    TempHome t;
    const fs::path item = t.write("home/a.txt", "a");
    // The error given to the helper must reach the caller as it is: EBUSY is
    // device_or_resource_busy.
    EXPECT_EQ(refusal([&] { moveToTrash(item, testing::withoutNoReplace(EBUSY)); }),
              std::make_error_code(std::errc::device_or_resource_busy).message());
    EXPECT_EQ(readFile(item), "a");
    // The item must have one name again, the original. A second name left in "files", or an entry
    // in "info", would show a half-done move as a finished one.
    EXPECT_EQ(namesIn(t.dataHome() / "Trash/files"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(t.dataHome() / "Trash/info"), std::vector<std::string>{});

    // The fallback itself works, and still never replaces anything.
    const platform::RenameNoReplace noReplace = testing::withoutNoReplace();
    const fs::path moved = moveToTrash(item, noReplace);
    EXPECT_FALSE(fs::exists(item));
    // A new file takes the old place, so the first restore has to fail with file_exists. Once it
    // is removed, the same restore goes through, which shows that the refusal left the item intact
    // in the Trash.
    t.write("home/a.txt", "new");
    EXPECT_EQ(refusal([&] { testing::restoreFromTrash(moved, item, noReplace); }),
              std::make_error_code(std::errc::file_exists).message());
    fs::remove(item);
    testing::restoreFromTrash(moved, item, noReplace);
    EXPECT_EQ(readFile(item), "a");
}

// The item is reached by a path outside the drive, yet its Path line has to be relative to the
// drive's top. It must come from where the held folder really lies, not from cutting a prefix off
// the path as it was named.
TEST(TrashFolders, AnotherDriveReachedThroughALinkRecordsThePathOnThatDrive) {
    TempHome t;
    const fs::path drive = t.mkdir("drive");
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        if (auto failed = testing::mountTmpfs(drive.string()); !failed.empty()) {
            return failed;
        }
        const std::string u = std::to_string(::getuid());
        TempHome::writeAt(drive / "photos/2024/a.jpg", "jpg");
        // A long link name and a short one: neither may shift the path.
        fs::create_directory_symlink(drive / "photos", t.path() / "linked-photos-folder");
        fs::create_directory_symlink(drive / "photos/2024", "/tmp/../" + t.path().string() + "/p");
        // Named linked-photos-folder/2024/a.jpg, recorded as photos/2024/a.jpg: the link's name is
        // longer than the folder it leads to.
        const fs::path moved = moveThroughLinks(t.path() / "linked-photos-folder/2024/a.jpg");
        if (moved != drive / (".Trash-" + u) / "files/a.jpg") {
            return "moved to " + moved.string();
        }
        std::string info = readFile(drive / (".Trash-" + u) / "info/a.jpg.trashinfo");
        if (info.find("\nPath=photos/2024/a.jpg\n") == std::string::npos) {
            return "info: " + info;
        }
        TempHome::writeAt(drive / "photos/2024/b.jpg", "b");
        // Here the one letter p stands for two folders, photos/2024, so the named path is shorter
        // than the recorded one.
        moveThroughLinks(t.path() / "p/b.jpg");
        info = readFile(drive / (".Trash-" + u) / "info/b.jpg.trashinfo");
        if (info.find("\nPath=photos/2024/b.jpg\n") == std::string::npos) {
            return "info: " + info;
        }
        return {};
    });
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace dornave
