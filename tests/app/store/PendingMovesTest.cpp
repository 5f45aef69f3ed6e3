/*
 * Starts the store on a disk that a killed move or restore has left half done, and checks that the
 * leftovers are settled. Each case takes the names a real move would use, writes the record, the
 * .trashinfo, the renamed file and the receipt as far as its stage got, and then opens the store.
 * The files, the saved activity and the history in memory must agree with the case, and the folder
 * of pending records must be empty. Opening the store again must change nothing in the saved
 * activity.
 */
#include "store/PendingMoves.h"
#include "store/AppStore.h"

#include "app/store/StoreFakes.h"
#include "app/store/StoreFixture.h"
#include "app/store/TrashFakes.h"

#include "data/LocalData.h"
#include "platform/Trash.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using PendingMoves::Record;

// A record of an earlier build, without the information file's text, still
// reads (its golden stored forms are with the others').
TEST(PendingMoves, ARecordOfAnEarlierBuildStillReads) {
    // This JSON also lacks allocatedBytes and cleanup, so decoding has to accept absent keys for
    // those as well as for the two checked below.
    const Record earlier = stored::decode<Record>(
        R"({"originalPath":"/a","trashPath":"/t/files/a","infoPath":"/t/info/a.trashinfo",)"
        R"("bytes":1,"device":2,"inode":3})");
    EXPECT_FALSE(earlier.trashInfo);
    EXPECT_FALSE(earlier.restoring);
    EXPECT_EQ(earlier.inode, 3U);
}

struct Start : testing::StoreFixture {
    fs::path data = home.dataHome() / "Dornave";
    fs::path pending = data / PendingMoves::kFolder;
    fs::path file = home.write("home/Downloads/big.iso", "data");

    // What a real move of `file` plans, with nothing written.
    platform::Trash::PlannedMove plan() const {
        // The callback copies the plan and throws, which ends the move at that point. Any other
        // runtime_error is swallowed too, but then told stays empty and value() throws, so a
        // failed plan cannot pass for a real one.
        std::optional<platform::Trash::PlannedMove> told;
        try {
            const platform::HeldPath held = platform::openParentChain(file);
            platform::Trash::moveToTrash(held, testing::recordFor(file).identity.itemIdentity(),
                                         [&](const platform::Trash::PlannedMove& planned) {
                                             told = planned;
                                             throw std::runtime_error("planned only");
                                         });
        } catch (const std::runtime_error&) {
        }
        return told.value();
    }
    void write(const Record& record) const {
        LocalData::writeBytes(stored::encode(record), PendingMoves::newRecord(pending));
    }
};

// The 4 is the length of "data", the content Start gives the file. allocatedBytes is 0 on purpose,
// so that a receipt rebuilt from this record can be told from one that counts the size.
Record moveRecord(const fs::path& file, const platform::Trash::PlannedMove& planned) {
    return Record{.originalPath = file.native(),
                  .trashPath = planned.filesPath.native(),
                  .infoPath = planned.infoPath.native(),
                  .trashInfo = planned.infoText,
                  .bytes = 4,
                  .allocatedBytes = 0,
                  .device = planned.device,
                  .inode = planned.inode,
                  .cleanup = std::nullopt,
                  .restoring = std::nullopt};
}

// Every state a kill can leave a move or a restore in, as the next start
// finds it: the record is written first, then the .trashinfo, then the
// rename, then the receipt; a restore's record comes before its rename.
TEST(PendingMoves, EveryStateAKillLeavesIsSettledAtTheNextStart) {
    // The order matters, because the body compares stages with >=. notRestored, for example,
    // passes all three comparisons: its file is renamed, its receipt is saved and its restore is
    // recorded, but nothing is renamed back.
    enum class Stage {
        record,
        recordAndInfo,
        infoCutShort,
        othersInfo,
        moved,
        saved,
        restored,
        notRestored
    };
    struct Case {
        const char* name;
        Stage stage;
        // Also decides the Trash side: the file must be at exactly one of its two paths.
        bool fileInPlace;
        bool infoLeft;
        // Expected both in the activity file and in the history in memory.
        std::size_t receipts;
        bool restored;
    };
    for (const Case& c : {
             Case{"only the record", Stage::record, true, false, 0, false},
             Case{"the record and the .trashinfo", Stage::recordAndInfo, true, false, 0, false},
             Case{"a .trashinfo cut short", Stage::infoCutShort, true, false, 0, false},
             Case{"another program's .trashinfo of that name", Stage::othersInfo, true, true, 0,
                  false},
             Case{"moved, the receipt not saved", Stage::moved, false, true, 1, false},
             Case{"moved and its receipt saved", Stage::saved, false, true, 1, false},
             Case{"restored, the receipt not marked", Stage::restored, true, false, 1, true},
             Case{"a restore that never renamed", Stage::notRestored, false, true, 1, false},
         }) {
        SCOPED_TRACE(c.name);
        Start s;
        const auto planned = s.plan();
        const Record record = moveRecord(s.file, planned);
        const fs::path activity = s.data / "activity.json";
        if (c.stage == Stage::othersInfo) {
            testing::TempHome::writeAt(planned.infoPath, "[Trash Info]\nPath=/elsewhere\n");
        } else if (c.stage == Stage::infoCutShort) {
            // A prefix of the planned text, which recovery removes, whereas the differing text of
            // othersInfo has to stay.
            testing::TempHome::writeAt(planned.infoPath, planned.infoText.substr(0, 20));
        } else if (c.stage != Stage::record) {
            testing::TempHome::writeAt(planned.infoPath, planned.infoText);
        }
        if (c.stage >= Stage::moved) {
            fs::rename(s.file, planned.filesPath);
        }
        // The identity is read at the trash path, so this must follow the rename. Before the moved
        // stage no file is there to read.
        const TrashReceipt receipt = TrashReceipt::make(
            s.file.native(), planned.filesPath.native(), 4,
            c.stage >= Stage::moved ? std::optional(testing::recordFor(planned.filesPath).identity)
                                    : std::nullopt);
        if (c.stage >= Stage::saved) {
            LocalData::write(std::vector<TrashReceipt>{receipt}, activity);
        }
        // A restore's record takes the place of the move's, so each case leaves one record
        // pending.
        if (c.stage >= Stage::restored) {
            PendingMoves::recordRestore(PendingMoves::newRecord(s.pending), receipt);
            if (c.stage == Stage::restored) {
                fs::rename(planned.filesPath, s.file);
            }
        } else {
            s.write(record);
        }

        s.open();

        EXPECT_EQ(fs::exists(s.file), c.fileInPlace);
        EXPECT_EQ(fs::exists(planned.filesPath), !c.fileInPlace);
        EXPECT_EQ(fs::exists(planned.infoPath), c.infoLeft);
        const auto saved = testing::activityFile(activity);
        ASSERT_EQ(saved.size(), c.receipts);
        ASSERT_EQ(s.store->trashFlow().history().size(), c.receipts);
        if (c.receipts > 0) {
            EXPECT_EQ(saved[0].originalPath, s.file.native());
            EXPECT_EQ(saved[0].trashPath, planned.filesPath.native());
            EXPECT_EQ(saved[0].restoredAt.has_value(), c.restored);
            EXPECT_TRUE(saved[0].identity);
            // Here the receipt can only come from the record, as none was saved. Its 0 must be
            // kept as a figure and not replaced by the 4 bytes of size.
            if (c.stage == Stage::moved) {
                EXPECT_EQ(saved[0].allocatedBytes, 0) << "the record's figure on disk";
                EXPECT_EQ(saved[0].countedBytes(), 0);
            }
        }
        EXPECT_TRUE(fs::is_empty(s.pending)) << "every record is settled";
        // A second start finds nothing more to do.
        s.open();
        EXPECT_EQ(testing::activityFile(activity), saved);
    }
}

} // namespace
} // namespace dornave
