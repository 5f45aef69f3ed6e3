/*
 * Drives a folder walk that works from held descriptors and leaves each descent to the caller. The
 * order of calls is next, then entry and statEntry for the item it stopped at, then descend with
 * that same stat if the folder is to be entered; the following next goes on inside it. Because
 * descend is given what was examined, it can tell when something else has taken the name since.
 * The tests swap folders between those two calls, request a stop between two steps, and also list
 * a single held folder with namesIn.
 */
#include "platform/HeldWalk.h"

#include "base/Cancellation.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using platform::FolderOpening;
using platform::HeldWalk;
using testing::TempHome;

// Opens the root first and hands its descriptor to the walk, which owns it from then on. A failed
// opening is recorded as a test failure but does not stop the helper.
HeldWalk walkOf(const fs::path& root, HeldWalk::Options options = {}) {
    platform::OpenedFolder opened = platform::openFolderToList(AT_FDCWD, root.c_str(), nullptr);
    EXPECT_EQ(opened.result, FolderOpening::opened) << root;
    return HeldWalk(std::move(opened.fd), root.native(), std::move(options));
}

// Every entry as "path depth", entering each folder the walk is allowed to;
// `enter` decides per path.
std::vector<std::string> walkAll(
    HeldWalk& walk, const std::function<bool(const std::string&)>& enter = [](const std::string&) {
        return true;
    }) {
    std::vector<std::string> seen;
    for (;;) {
        const HeldWalk::Step step = walk.next();
        if (step == HeldWalk::Step::end) {
            return seen;
        }
        EXPECT_EQ(step, HeldWalk::Step::entry);
        const platform::WalkEntry& entry = walk.entry();
        const std::string path = entry.path();
        seen.push_back(path + " " + std::to_string(entry.depth));
        // Filled without following links, as the listing test shows: a link to a folder fails
        // S_ISDIR here and so is not entered.
        struct stat st {};
        EXPECT_EQ(walk.statEntry(st), 0) << path;
        // The stat just taken goes into descend unchanged, so the folder opened can be compared
        // with the folder examined. A folder that is not descended into is simply passed over by
        // the next step.
        if (S_ISDIR(st.st_mode) && enter(path)) {
            EXPECT_EQ(walk.descend(st), FolderOpening::opened) << path;
        }
    }
}

TEST(HeldWalk, ListsParentsBeforeContentsAndEntersOnlyWhatTheCallerOpens) {
    TempHome t;
    t.write("home/tree/a/one.txt", "1");
    t.write("home/tree/a/deep/two.txt", "2");
    t.write("home/tree/b/three.txt", "3");
    t.write("home/tree/top.txt", "t");
    fs::create_directory_symlink(t.home() / "tree/a", t.home() / "tree/link");
    const fs::path root = t.home() / "tree";

    HeldWalk walk = walkOf(root);
    // Refuses b alone, so b is listed but three.txt inside it must not be.
    std::vector<std::string> seen =
        walkAll(walk, [&](const std::string& path) { return path != (root / "b").native(); });
    // Each entry comes after its folder; the listing's own order is free.
    const auto at = [&](const fs::path& path, int depth) {
        // The depth is part of the searched text, so an entry found at the wrong level counts as
        // missing. Depth 1 is directly under the root, which is not listed itself.
        const auto found =
            std::find(seen.begin(), seen.end(), path.native() + " " + std::to_string(depth));
        EXPECT_NE(found, seen.end()) << path;
        return found - seen.begin();
    };
    EXPECT_LT(at(root / "a", 1), at(root / "a/one.txt", 2));
    EXPECT_LT(at(root / "a", 1), at(root / "a/deep", 2));
    EXPECT_LT(at(root / "a/deep", 2), at(root / "a/deep/two.txt", 3));
    // These calls are made for the check inside them; their positions are not compared with
    // anything.
    at(root / "b", 1);
    at(root / "top.txt", 1);
    at(root / "link", 1);
    // Not entered: b (the caller said no) and the link (a link is listed,
    // never a folder).
    EXPECT_EQ(seen.size(), 7u);
    // Folders entered on the way have been closed again by the time the walk reports its end.
    EXPECT_EQ(walk.openFolders(), 0u);
}

TEST(HeldWalk, RefusesAFolderSwappedOrLinkedAfterItWasExamined) {
    TempHome t;
    const fs::path root = t.mkdir("home/tree");
    // Each swap runs after statEntry and before descend, the moment at which a name can come to
    // mean something else. The expected error is the errno the walk keeps for that refusal.
    const struct {
        const char* name;
        void (*swap)(const fs::path& inner, const fs::path& elsewhere);
        FolderOpening expected;
        int error;
    } cases[] = {
        {"another folder put in its place",
         [](const fs::path& inner, const fs::path& elsewhere) {
             fs::remove(inner);
             fs::rename(elsewhere, inner);
         },
         FolderOpening::notTheSame, ESTALE},
        {"a link put in its place",
         [](const fs::path& inner, const fs::path& elsewhere) {
             fs::remove(inner);
             fs::create_directory_symlink(elsewhere, inner);
         },
         FolderOpening::failed, ENOTDIR},
        {"removed", [](const fs::path& inner, const fs::path&) { fs::remove(inner); },
         FolderOpening::failed, ENOENT},
    };
    for (const auto& c : cases) {
        // Every round starts afresh, since the swap before it moved, linked or removed these
        // folders. On a link, remove_all takes away the link and not what it points to.
        fs::remove_all(root / "inner");
        fs::remove_all(t.home() / "spare");
        fs::create_directory(root / "inner");
        // The spare is made while inner still exists, so the two cannot share an inode number, and
        // the swapped folder is sure to differ from the examined one.
        fs::create_directory(t.home() / "spare");
        t.write("home/spare/secret.txt", "s");
        HeldWalk walk = walkOf(root);
        // The root holds inner alone, so the first step must stop there and the step after the
        // refused descent must be the end.
        ASSERT_EQ(walk.next(), HeldWalk::Step::entry) << c.name;
        struct stat examined {};
        ASSERT_EQ(walk.statEntry(examined), 0);
        c.swap(root / "inner", t.home() / "spare");
        EXPECT_EQ(walk.descend(examined), c.expected) << c.name;
        EXPECT_EQ(walk.error(), c.error) << c.name;
        // The walk goes on in the parent, and nothing of the other folder is
        // listed.
        EXPECT_EQ(walk.next(), HeldWalk::Step::end) << c.name;
    }
}

TEST(HeldWalk, StopsWithCancelledOnceAStopIsRequested) {
    TempHome t;
    // Several files, so that entries are still left after the first step; with one file the next
    // call could end the walk for the ordinary reason.
    for (int i = 0; i < 5; ++i) {
        t.write("home/tree/f" + std::to_string(i), "x");
    }
    std::stop_source source;
    HeldWalk walk = walkOf(t.home() / "tree", {0, source.get_token()});
    ASSERT_EQ(walk.next(), HeldWalk::Step::entry);
    source.request_stop();
    EXPECT_THROW(walk.next(), Cancelled);
}

TEST(HeldWalk, NamesInListsEveryNameOfAHeldFolderWhateverItsOffset) {
    TempHome t;
    t.write("home/tree/a", "a");
    t.write("home/tree/b", "b");
    t.mkdir("home/tree/c");
    // An O_PATH descriptor names the folder but cannot be read from, so namesIn has to obtain a
    // readable one from it.
    const platform::UniqueFd held(
        ::open((t.home() / "tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto names = platform::namesIn(held.get());
    ASSERT_TRUE(names.has_value());
    // The folder gives its names in no fixed order. The dot entries are not among those expected.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "c"}));
    // A regular file gives no value at all, which callers can tell from the empty list of an empty
    // folder.
    const platform::UniqueFd file(::open((t.home() / "tree/a").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(platform::namesIn(file.get()).has_value());
}

} // namespace
} // namespace dornave
