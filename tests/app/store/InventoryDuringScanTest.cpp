// The AI inventory along a real scan run of the store: the walk is the fake
// scanner, the pump runs on the test's clock.
#include "app/store/ScanFixture.h"

#include "inventory/AIInventory.h"

#include <gtest/gtest.h>

#include <chrono>

namespace dornave {
namespace {

using namespace std::chrono_literals;
using testing::ScanFixture;
using testing::scanRecord;
using testing::walkResult;
namespace fs = std::filesystem;

std::vector<std::string> paths(const AIInventory& inventory) {
    std::vector<std::string> out;
    for (const auto& item : inventory.items) {
        out.push_back(item.path);
    }
    return out;
}

// The test steps the scan by hand and reads the inventory back from disk after each step, so it
// checks what a reader of the file would find at that moment.
TEST(InventoryDuringScan, TheLiveFilesAreSharedUntilTheSnapshotArrives) {
    ScanFixture f;
    const fs::path data = f.home.path() / "data";
    AppStore& store = f.make({.storageDirectory = data, .demo = false, .loadScans = false});
    store.settings().setAIAccessEnabled(true);
    const fs::path inventory = data / "ai-inventory.json";
    const fs::path root = store.session().root().path();
    const FileRecord a = scanRecord(root / "a.iso", 200'000'000);
    const FileRecord b = scanRecord(root / "b.mov", 300'000'000);

    store.scan();
    ASSERT_TRUE(f.scanner.waitForWalks(1));
    EXPECT_TRUE(AIInventory::read(inventory).items.empty()) << "the scan's start hides the last";

    f.scanner.hand({{a}, 10, root});
    // The batch reaches the live files only once the test's clock has moved; without this step the
    // list below would still be empty.
    f.clock->advance(200ms);
    ASSERT_EQ(store.session().liveFiles(), std::vector<FileRecord>{a});
    // A change of the rules during discovery republishes the live list.
    store.review().setRules(FileRules{.kept = {std::string(a.url.native())}, .excluded = {}});
    AIInventory shared = AIInventory::read(inventory);
    EXPECT_EQ(paths(shared), std::vector<std::string>{std::string(a.url.native())});
    // No snapshot exists yet, so there is no scan date to share. The one record is not reviewable
    // because the rules just set keep its path.
    EXPECT_FALSE(shared.scanDate);
    EXPECT_FALSE(shared.partial);
    EXPECT_FALSE(shared.items[0].reviewable);
    EXPECT_EQ(store.settings().aiStatus(),
              QStringLiteral("Sharing 1 metadata records \u00B7 no contents or removal access"));

    f.scanner.finish(walkResult({a, b}));
    // The snapshot arrives some time after the walk is finished, so the file is read only once the
    // store holds it. Both records are expected then, with the kept one still listed.
    ASSERT_TRUE(testing::waitFor([&] { return store.session().snapshot().has_value(); }));
    shared = AIInventory::read(inventory);
    EXPECT_EQ(paths(shared),
              (std::vector<std::string>{std::string(a.url.native()), std::string(b.url.native())}));
    ASSERT_TRUE(shared.scanDate);
    // The date has been through the file, so it is compared within one second instead of exactly.
    EXPECT_NEAR(shared.scanDate->secondsSinceReference,
                store.session().snapshot()->date.secondsSinceReference, 1.0);

    // Whatever is left of the run after the snapshot is cancelled and must end before the fixture
    // goes away.
    store.cancelScan();
    EXPECT_TRUE(f.runEnded());
}

} // namespace
} // namespace dornave
