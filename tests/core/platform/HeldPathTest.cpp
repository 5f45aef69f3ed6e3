/*
 * Checks, on real files under a temporary home, how a path is pinned to an open parent folder and
 * then used by name from there. openParentChain hands back the parent's descriptor, its path and
 * the last name; statAt and heldFolderPath work from that descriptor, so they keep answering after
 * the folder is renamed. Opening a chain reports failure by throwing, while the renames that must
 * not replace return an errno value, with 0 for success.
 */
#include "platform/HeldPath.h"

#include "base/DornaveError.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::outcomeOf;
using testing::platformOutcome;
using testing::TempHome;

TEST(HeldPath, OpensEveryFolderOnTheWayWithoutFollowingLinks) {
    TempHome t;
    t.write("home/Documents/a.txt", "a");
    fs::create_directory_symlink(t.home() / "Documents", t.home() / "Linked");
    const struct {
        fs::path path;
        // The text outcomeOf is to give for the opening: kOk, or the wording of the refusal or of
        // the errno.
        std::string expected;
    } cases[] = {
        {t.home() / "Documents/a.txt", testing::kOk},
        {t.home() / "Documents/not-there-yet", testing::kOk}, // the last name is not looked at
        {t.home() / "Linked/a.txt", testing::unsafeOutcome(platform::kLinkedComponentSentence)},
        {t.home() / "Missing/a.txt", platformOutcome(ENOENT)},
        {t.home() / "Documents/a.txt/b", platformOutcome(ENOTDIR)},
        {"Documents/a.txt", platformOutcome(EINVAL)},
        {"/", platformOutcome(EINVAL)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { platform::openParentChain(c.path); }), c.expected) << c.path;
    }
    // A link as the last component is the item itself, never followed.
    const platform::HeldPath held = platform::openParentChain(t.home() / "Linked");
    // lstat's view is what counts here: had the link been followed, the mode would be that of the
    // Documents folder.
    EXPECT_TRUE(S_ISLNK(platform::statAt(held.parent.get(), held.name, held.path()).st_mode));
}

TEST(HeldPath, NamesTheStandardizedParentAndLastComponent) {
    TempHome t;
    t.mkdir("home/a/b");
    // The path is tidied as text before anything is opened: "." goes, "x/.." cancels although no x
    // exists, and the closing slash is dropped. That leaves a/b, so the parent is a and the name
    // is b.
    const platform::HeldPath held = platform::openParentChain(t.home() / "a/./x/../b/");
    EXPECT_EQ(held.parentPath, t.home() / "a");
    EXPECT_EQ(held.name, "b");
    // The expected side is canonical because the descriptor tells where the folder really lies,
    // whereas parentPath above keeps the home as the caller spelled it.
    EXPECT_EQ(platform::heldFolderPath(held.parent.get()), fs::canonical(t.home()) / "a");
    // The descriptor follows the folder wherever it goes.
    fs::rename(t.home() / "a", t.home() / "moved");
    EXPECT_EQ(platform::heldFolderPath(held.parent.get()), fs::canonical(t.home()) / "moved");
    EXPECT_TRUE(S_ISDIR(platform::statAt(held.parent.get(), "b", held.path()).st_mode));
    // The root has no last component, so openParentChain refuses it with EINVAL, but it can still
    // be held as a folder itself.
    EXPECT_NO_THROW(platform::openFolderChain("/"));
}

TEST(HeldPath, IdentityComparesSizeAndTimeOnlyForRegularFiles) {
    TempHome t;
    const fs::path file = t.write("home/a.txt", "a");
    const fs::path folder = t.mkdir("home/f");
    struct stat fileBefore {};
    struct stat folderBefore {};
    ASSERT_EQ(::lstat(file.c_str(), &fileBefore), 0);
    ASSERT_EQ(::lstat(folder.c_str(), &folderBefore), 0);
    const auto fileIdentity = platform::ItemIdentity::of(fileBefore);
    const auto folderIdentity = platform::ItemIdentity::of(folderBefore);
    EXPECT_EQ(fileIdentity, FileIdentity::read(file).itemIdentity());

    // Both items change while staying the same inodes: the folder gains an entry, the file gets
    // another modification time. The file must stop matching and the folder must not, since a
    // folder's contents may change while it is held.
    t.write("home/f/new.txt", "changes the folder's size and time");
    testing::setModified(file, 1'000'000'000.5);
    struct stat fileAfter {};
    struct stat folderAfter {};
    ASSERT_EQ(::lstat(file.c_str(), &fileAfter), 0);
    ASSERT_EQ(::lstat(folder.c_str(), &folderAfter), 0);
    EXPECT_FALSE(fileIdentity.matches(fileAfter));
    EXPECT_TRUE(folderIdentity.matches(folderAfter));
    // Leaving out size and time does not make a folder match just anything: another item still
    // differs.
    EXPECT_FALSE(folderIdentity.matches(fileAfter));
}

TEST(HeldPath, RenameNeverReplacesAnything) {
    TempHome t;
    t.write("home/a.txt", "a");
    fs::create_symlink("/nowhere", t.home() / "dangling");
    const platform::UniqueFd home = platform::openFolderChain(t.home());
    // The link's target does not exist, so a check that follows links would find the name free.
    // The name itself is taken, and that has to be enough for EEXIST.
    EXPECT_EQ(platform::renameNoReplaceAt(home.get(), "a.txt", home.get(), "dangling"), EEXIST);
    // The way of a file system without RENAME_NOREPLACE.
    EXPECT_EQ(platform::linkNoReplaceAt(home.get(), "a.txt", home.get(), "dangling"), EEXIST);
    // With a free name the move completes: the contents are under b.txt and the old name is gone,
    // not left as a second link.
    EXPECT_EQ(platform::linkNoReplaceAt(home.get(), "a.txt", home.get(), "b.txt"), 0);
    EXPECT_EQ(testing::readFile(t.home() / "b.txt"), "a");
    EXPECT_FALSE(fs::exists(t.home() / "a.txt"));
    EXPECT_TRUE(fs::is_symlink(t.home() / "dangling"));
}

} // namespace
} // namespace dornave
