// The store's whole road with the real services inside a temporary home: a
// scan finds two files, both are queued, moved to the Trash after the
// confirmation, and one comes back from the activity history. The desktop's
// own Trash tool must still list the other one.

#include "store/AppStore.h"

#include "app/support/EventLoop.h"
#include "app/support/QuietNotifications.h"
#include "support/TempHome.h"

#include "support/ChildProcess.h"
#include "support/CleanPaths.h"
#include "support/Commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;

using testing::commandOutput;
using testing::onPath;

// The real scan and moves take longer than the store's fakes.
bool waitFor(const std::function<bool()>& done) {
    return testing::waitFor(done, 60'000);
}

// Distinct bytes per file, so a restore of the wrong file cannot pass.
std::string contents(char seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    }
    return bytes;
}

TEST(TrashRoundTrip, ScanQueueMoveAndRestoreOneWithTheRealServices) {
    if (!onPath("trash-list")) {
        GTEST_SKIP() << "trash-cli (trash-list) is not installed";
    }
    testing::TempHome home;
    const fs::path downloads = home.mkdir("home/Downloads");
    const std::string firstBytes = contents('a', 1'500'000);
    const std::string secondBytes = contents('q', 1'200'000);
    const fs::path first = home.write("home/Downloads/first installer.iso", firstBytes);
    const fs::path second = home.write("home/Downloads/second.dmg", secondBytes);
    home.write("home/Downloads/small.txt", "too small to be listed");

    StoreServices services = StoreServices::system();
    services.notifications = [] { return std::make_shared<testing::QuietNotifications>(); };
    services.fileManager = nullptr;
    AppStore store(std::move(services),
                   {.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
    ASSERT_EQ(store.data().support(), home.path() / "data");
    store.settings().setMinimumMB(1);
    store.session().setRoot(cleanPath(downloads));
    store.scan();
    ASSERT_TRUE(store.session().isScanning());
    ASSERT_TRUE(waitFor([&] { return !store.session().isScanning(); }));
    ASSERT_TRUE(store.session().snapshot());
    ASSERT_EQ(store.lists().files().size(), 2U);

    // Both found files are saved for later review, then moved from there.
    std::vector<ReviewItem> queued;
    for (const auto& file : store.lists().files()) {
        queued.push_back(ReviewItem{file, downloads, std::nullopt});
    }
    store.review().setReviewItems(queued);
    store.trashFlow().requestTrash(store.lists().queue());
    ASSERT_TRUE(store.trashFlow().showConfirmation());
    ASSERT_EQ(store.trashFlow().pendingTrash().size(), 2U);
    store.trashFlow().confirmTrash();
    ASSERT_TRUE(waitFor([&] { return !store.trashFlow().isTrashing(); }));
    ASSERT_FALSE(store.messages().error()) << store.messages().error()->toStdString();
    EXPECT_EQ(store.messages().notice()->left(7), QStringLiteral("2 files"));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(store.review().reviewItems().empty());
    EXPECT_TRUE(store.lists().files().empty());
    ASSERT_EQ(store.trashFlow().history().size(), 2U);
    EXPECT_TRUE(fs::exists(store.data().support() / "activity.json"));

    // Restore the first file from the history.
    const auto receipt =
        std::find_if(store.trashFlow().history().begin(), store.trashFlow().history().end(),
                     [&](const TrashReceipt& r) { return r.originalPath == first.native(); });
    ASSERT_NE(receipt, store.trashFlow().history().end());
    store.trashFlow().restore(*receipt);
    ASSERT_TRUE(waitFor([&] { return !store.trashFlow().restoring(); }));
    ASSERT_FALSE(store.messages().error()) << store.messages().error()->toStdString();
    EXPECT_EQ(store.messages().notice(),
              QStringLiteral("Restored first installer.iso. Scan again to refresh results."));

    EXPECT_EQ(testing::readFile(first), firstBytes) << "byte for byte the original";
    EXPECT_FALSE(fs::exists(second));
    const std::string listing = commandOutput("trash-list 2>/dev/null");
    EXPECT_NE(listing.find(second.native()), std::string::npos) << listing;
    EXPECT_EQ(listing.find(first.native()), std::string::npos) << listing;

    // The next start reads the history back, the restore recorded.
    const auto history = store.trashFlow().history();
    StoreServices again = StoreServices::system();
    again.notifications = [] { return std::make_shared<testing::QuietNotifications>(); };
    AppStore next(std::move(again),
                  {.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
    EXPECT_EQ(next.trashFlow().history(), history);
    EXPECT_EQ(std::count_if(history.begin(), history.end(),
                            [](const TrashReceipt& r) { return r.restoredAt.has_value(); }),
              1);
}

} // namespace
} // namespace dornave
