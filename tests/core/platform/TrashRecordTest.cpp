/*
 * Checks what moveToTrash tells its record callback, and when, about the move it is going to make.
 * The helper holds the item's parent folder, takes the item's identity and passes both on with the
 * callback. One test compares the planned move with what then lies on disk, another lets the
 * callback throw, and the last makes the Trash's "info" folder read-only. The record has to come
 * first, and a failure must leave the item where it was.
 */
#include "platform/Trash.h"

#include "base/DornaveError.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using platform::Trash::PlannedMove;
using testing::readFile;
using testing::TempHome;

// The parent chain is opened before the item is looked at, and lstat keeps a link from being
// followed, so the identity is that of the item itself. A missing item fails the expectation here
// but does not stop the helper.
platform::Trash::TrashedItem moveWith(const fs::path& item,
                                      const platform::Trash::RecordMove& record) {
    platform::HeldPath held = platform::openParentChain(item);
    struct stat st {};
    EXPECT_EQ(::lstat(item.c_str(), &st), 0);
    return platform::Trash::moveToTrash(held, platform::ItemIdentity::of(st), record);
}

// The record is told of a name before anything is written for it: a kill
// right after it leaves nothing in the Trash that the record does not name.
TEST(TrashRecord, ThePlannedMoveIsToldBeforeTheInformationFileAndTheRename) {
    // The names in "taken" get only an information file and nothing in "files". With report.pdf
    // and report.2.pdf both held that way, the move has to land on report.3.pdf.
    struct Case {
        const char* name;
        std::vector<const char*> taken; // names already in the Trash's "info"
        const char* lands;
    };
    for (const Case& c : {Case{"a free name", {}, "report.pdf"},
                          Case{"an information file of another program holds the name",
                               {"report.pdf.trashinfo"},
                               "report.2.pdf"},
                          Case{"two names held",
                               {"report.pdf.trashinfo", "report.2.pdf.trashinfo"},
                               "report.3.pdf"}}) {
        SCOPED_TRACE(c.name);
        TempHome t;
        const fs::path item = t.write("home/report.pdf", "pdf");
        const fs::path trash = t.dataHome() / "Trash";
        for (const char* taken : c.taken) {
            TempHome::writeAt(trash / "info" / taken, "theirs");
        }
        std::vector<PlannedMove> told;
        std::vector<std::string> seen; // what lay where the planned move names, when told
        const auto moved = moveWith(item, [&](const PlannedMove& planned) {
            told.push_back(planned);
            // The text lists what already exists at the moment of the call. With nothing written
            // yet it is exactly "in place"; an information file made too early would turn it into
            // "info in place".
            seen.push_back(std::string(fs::exists(planned.infoPath) ? "info " : "") +
                           (fs::exists(planned.filesPath) ? "item " : "") +
                           (fs::exists(item) ? "in place" : "gone"));
        });
        ASSERT_EQ(told.size(), 1U) << "a held name is passed over before it is recorded";
        EXPECT_EQ(seen.front(), "in place");
        EXPECT_EQ(told.front().filesPath, trash / "files" / c.lands);
        EXPECT_EQ(told.front().infoPath, trash / "info" / (std::string(c.lands) + ".trashinfo"));
        EXPECT_EQ(moved.filesPath, told.front().filesPath);
        // The recorded text must equal the file written afterwards, byte for byte, so that the
        // record alone can tell whether an information file belongs to this move.
        EXPECT_EQ(readFile(told.front().infoPath), told.front().infoText);
        struct stat st {};
        ASSERT_EQ(::lstat(moved.filesPath.c_str(), &st), 0);
        // A rename within one file system keeps the inode, so the number recorded before the move
        // still identifies the item at its new place.
        EXPECT_EQ(told.front().inode, st.st_ino);
        for (const char* taken : c.taken) {
            EXPECT_EQ(readFile(trash / "info" / taken), "theirs");
        }
    }
}

// The callback's own exception comes out unchanged. By then the Trash folders exist, since
// is_empty would throw on a missing one, but both must be empty: a name reserved for the move may
// not stay behind.
TEST(TrashRecord, ARecordThatCannotBeWrittenMovesNothingAndWritesNothing) {
    TempHome t;
    const fs::path item = t.write("home/a.iso", "iso");
    EXPECT_THROW(moveWith(item, [](const PlannedMove&) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
    EXPECT_EQ(readFile(item), "iso");
    EXPECT_TRUE(fs::is_empty(t.dataHome() / "Trash/info"));
    EXPECT_TRUE(fs::is_empty(t.dataHome() / "Trash/files"));
}

// A Trash that refuses new items is named, with its reason, and the sentence
// carries neither the library's prefix nor the file that was to move.
TEST(TrashRecord, AReadOnlyTrashIsNamedAsTheFolderThatRefused) {
    TempHome t;
    const fs::path item = t.write("home/a.iso", "iso");
    const fs::path info = t.dataHome() / "Trash/info";
    // Both folders are made before the mount, because a read-only "info" could not be created
    // afterwards. "files" stays writable, so the refusal can come only from "info", and that is
    // the folder the sentence has to name.
    fs::create_directories(info);
    fs::create_directories(t.dataHome() / "Trash/files");
    // The body answers with text: empty for success, a front of "skip:" where the mount can't be
    // had, and otherwise what went wrong. A failed mount is handed on as it is, so the check below
    // can tell a skip from a failure.
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        if (auto failed = testing::mountReadOnly(info.native()); !failed.empty()) {
            return failed;
        }
        try {
            moveWith(item, {});
            return "moved";
        } catch (const DornaveError& e) {
            const std::string expected = "The Trash folder " + info.native() +
                                         " doesn\u2019t accept new items (read-only file "
                                         "system), so nothing was moved.";
            if (e.what() != expected) {
                return std::string("said: ") + e.what();
            }
        } catch (const std::exception& e) {
            return std::string("threw: ") + e.what();
        }
        return fs::exists(item) ? "" : "the item left";
    });
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace dornave
