// A real walk hands its records to the live files as it finds them and, at
// its end, gives their order instead of a list of its own: the interim
// snapshot's list is the live records copied into that order, while the live
// files stay as they are for the views that read them.

#include "app/store/StoreFakes.h"
#include "app/support/EventLoop.h"

#include "base/CleanPath.h"
#include "model/FileView.h"
#include "storage/FileScanner.h"
#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 70,000 files, more than are put in order on one thread, of a few sizes
// each, and three with a second name.
fs::path makeTree(TempHome& home) {
    const fs::path root = home.mkdir("home/tree");
    constexpr int kFolders = 350;
    constexpr int kFiles = 200;
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = root / ("d" + std::to_string(d % 9)) / std::to_string(d);
        fs::create_directories(folder);
        for (int f = 0; f < kFiles; ++f) {
            const int fd =
                ::open((folder / std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::ftruncate(fd, (f * 7919 + d) % 3), 0);
            ::close(fd);
        }
    }
    for (int f = 0; f < 3; ++f) {
        const fs::path folder = root / "d0" / "0";
        fs::create_hard_link(folder / std::to_string(f), folder / ("z" + std::to_string(f)));
    }
    return root;
}

bool finished(const AppStore& store) {
    return store.session().scanTask() && store.session().scanTask()->isFinished();
}

TEST(ScanHandOver, TheLiveRecordsBecomeTheWalksListInItsOrder) {
    TempHome home;
    const fs::path root = makeTree(home);
    FileScanner::ScanParameters own;
    own.root = cleanPath(root);
    own.minimumBytes = 0;
    const FileScan expected = FileScanner::scan(own, FileScanner::ProgressCallback{});
    ASSERT_EQ(expected.files.size(), 70'000U);

    for (const bool viewHeld : {false, true}) {
        SCOPED_TRACE(viewHeld ? "a view holds the live files" : "no view holds them");
        // With a view to take, the walk waits after its first batch until
        // the view holds the live files, which then still grow.
        std::promise<void> viewTaken;
        const std::shared_future<void> taken = viewTaken.get_future().share();
        StoreServices services = realScanServices(home);
        services.scanFiles = [viewHeld, taken](const FileScanner::ScanParameters& parameters,
                                               const FileScanner::BatchCallback& batch,
                                               const FileScanner::ProgressCallback& progress,
                                               std::stop_token stop) {
            bool first = true; // batches never come two at a time
            return FileScanner::scan(
                parameters,
                [&](const std::vector<FileRecord>& files) {
                    batch(files);
                    if (viewHeld && std::exchange(first, false)) {
                        taken.wait_for(10s);
                    }
                },
                progress, std::move(stop));
        };
        AppStore store(services,
                       StoreOptions{.storageDirectory = home.path() / (viewHeld ? "held" : "alone"),
                                    .demo = false,
                                    .loadScans = false});
        store.settings().setMinimumMB(0);
        store.session().setRoot(cleanPath(root));
        store.scan();
        ASSERT_TRUE(store.session().isScanning());

        // When the interim snapshot is announced, and its lists are made,
        // the live list is held by no one but the views that show it.
        std::weak_ptr<const std::vector<FileRecord>> live;
        bool liveSeen = false;
        std::optional<bool> liveGoneAtSnapshot;
        QObject::connect(&store.session(), &ScanSession::snapshotChanged, [&] {
            if (store.session().snapshot() && !liveGoneAtSnapshot) {
                liveGoneAtSnapshot = live.expired();
            }
        });
        QObject::connect(&store.session(), &ScanSession::liveFilesChanged, [&] {
            if (!store.session().liveFiles().empty()) {
                live = store.session().sharedLiveFiles();
                liveSeen = true;
            }
        });

        std::optional<FileView> held;
        std::vector<std::string> heldPaths;
        if (viewHeld) {
            ASSERT_TRUE(waitFor([&] { return !store.session().liveFiles().empty(); }));
            held = store.lists().visibleFiles();
            for (const FileRecord& file : *held) {
                heldPaths.push_back(std::string(file.url.native()));
            }
            viewTaken.set_value();
            ASSERT_FALSE(heldPaths.empty());
        }
        ASSERT_TRUE(waitFor([&] { return finished(store); }));

        ASSERT_TRUE(store.session().snapshot().has_value());
        EXPECT_EQ(store.messages().error(), std::nullopt);
        // Every file once, in the walk's own order, each record whole.
        EXPECT_TRUE(store.session().snapshot()->native.files == expected.files);
        EXPECT_TRUE(store.session().liveFiles().empty());
        EXPECT_EQ(store.lists().files().size(), expected.files.size());
        EXPECT_TRUE(liveSeen);
        EXPECT_EQ(liveGoneAtSnapshot, !viewHeld);
        // The list's texts are its own, made again one after another in its
        // order, not the live records' made as the files arrived: apart
        // from where a new run of pages or a thread's slice begins, each
        // lies right after the one before.
        const std::vector<FileRecord>& listed = store.session().snapshot()->native.files.vector();
        std::size_t apart = 0;
        for (std::size_t i = 1; i < listed.size(); ++i) {
            ASSERT_TRUE(listed[i].url.inPages());
            const auto before = reinterpret_cast<std::uintptr_t>(listed[i - 1].url.block());
            const auto here = reinterpret_cast<std::uintptr_t>(listed[i].url.block());
            apart += here < before || here - before > 4096 ? 1 : 0;
        }
        EXPECT_LT(apart, listed.size() / 100);
        if (held) {
            // The view still reads the records it was given, as they were.
            std::vector<std::string> now;
            for (const FileRecord& file : *held) {
                now.push_back(std::string(file.url.native()));
            }
            EXPECT_EQ(now, heldPaths);
        }
    }
}

// An order that does not name every handed file exactly once would lose a
// file from the list, or show one twice: the scan ends with an error.
TEST(ScanHandOver, AnOrderThatLosesAFileEndsTheScanWithAnError) {
    TempHome home;
    const fs::path root = home.mkdir("home/tree");
    StoreServices services = realScanServices(home);
    services.scanFiles = [root](const FileScanner::ScanParameters& parameters,
                                const FileScanner::BatchCallback& batch,
                                const FileScanner::ProgressCallback&, std::stop_token) {
        std::vector<FileRecord> files(2);
        files[0].url = *CleanPath::from((root / "a").native());
        files[1].url = *CleanPath::from((root / "b").native());
        batch(files);
        *parameters.handedOrder = {1, 1};
        return FileScan{};
    };
    AppStore store(
        services,
        StoreOptions{.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
    store.session().setRoot(cleanPath(root));
    store.scan();
    ASSERT_TRUE(waitFor([&] { return finished(store); }));

    EXPECT_FALSE(store.session().snapshot().has_value());
    EXPECT_FALSE(store.session().isScanning());
    EXPECT_EQ(store.messages().error(),
              QStringLiteral("The scan\u2019s files could not be listed. Scan again."));
}

} // namespace
} // namespace dornave::testing
