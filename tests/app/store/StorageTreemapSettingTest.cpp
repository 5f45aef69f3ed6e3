/*
 * Checks that the treemap choice reaches the settings file from a normal store, lasts only for the
 * run in a demo store, and is not picked up by a store given its own data folder. Each test makes
 * its stores on one temporary home and opens the settings file separately, so what Navigation
 * reports is compared with what was really saved.
 */
#include "store/AppStore.h"

#include "app/store/StoreFakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace dornave {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    testing::TempHome home;
    std::shared_ptr<testing::ObservedExecutor> executor =
        std::make_shared<testing::ObservedExecutor>();

    std::unique_ptr<AppStore> store(StoreOptions options = {}) {
        return std::make_unique<AppStore>(testing::fakeStoreServices(home, executor),
                                          std::move(options));
    }
    platform::Preferences settings() const {
        return platform::Preferences::atFile(testing::settingsFile(home));
    }
};

TEST(StorageTreemapSetting, IsListByDefaultAndSurvivesARestart) {
    Fixture f;
    {
        auto store = f.store();
        EXPECT_FALSE(store->navigation().storageTreemap());
        EXPECT_FALSE(f.settings().boolean(Navigation::kStorageTreemapKey)) << "nothing written yet";
        QSignalSpy changed(&store->navigation(), &Navigation::storageTreemapChanged);
        store->navigation().setStorageTreemap(true);
        // Setting the value it already has must not signal again, so the count below stays at 1.
        store->navigation().setStorageTreemap(true);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(f.settings().boolean(Navigation::kStorageTreemapKey), true);
    }
    EXPECT_TRUE(f.store()->navigation().storageTreemap());
    // The store made here is a temporary that is destroyed at the end of the statement, so the
    // last check starts a new run from the file.
    f.store()->navigation().setStorageTreemap(false);
    EXPECT_EQ(f.settings().boolean(Navigation::kStorageTreemapKey), false);
    EXPECT_FALSE(f.store()->navigation().storageTreemap());
}

TEST(StorageTreemapSetting, PreviewModeAndADataFolderWriteNothing) {
    Fixture f;
    auto preview = f.store({.storageDirectory = std::nullopt, .demo = true});
    preview->navigation().setStorageTreemap(true);
    EXPECT_TRUE(preview->navigation().storageTreemap()) << "the choice lasts for the run";
    EXPECT_FALSE(f.settings().boolean(Navigation::kStorageTreemapKey));

    // Put in the file behind the store's back: a store that read the settings would start with
    // true.
    f.settings().set(Navigation::kStorageTreemapKey, true);
    auto given = f.store({.storageDirectory = f.home.path() / "data", .demo = false});
    EXPECT_FALSE(given->navigation().storageTreemap()) << "a data folder reads no settings";
    given->navigation().setStorageTreemap(false);
    EXPECT_EQ(f.settings().boolean(Navigation::kStorageTreemapKey), true);
}

} // namespace
} // namespace dornave
