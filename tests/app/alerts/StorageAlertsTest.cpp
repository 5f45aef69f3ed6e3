#include "alerts/StorageAlerts.h"

#include "app/support/MonitorFakes.h"
#include "support/TempHome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>

namespace dornave {
namespace {

using testing::FakeClock;
using testing::FakeExecutor;
using namespace std::chrono_literals;

constexpr std::int64_t GB = 1'000'000'000;

// Answers at once unless told to hold a send; records what it was asked.
class FakeNotifications final : public StorageNotifications {
public:
    Authorization authorization{.granted = true, .failure = std::nullopt};
    bool authorized = true;
    std::optional<QString> sendFailure;
    bool holdSends = false;

    struct Sent {
        std::int64_t free = 0;
        int thresholdGB = 0;
    };
    std::vector<Sent> sent;
    int requests = 0;
    int clears = 0;
    bool shown = false;
    std::deque<std::function<void()>> heldSends;

    void requestAuthorization(QObject*, std::function<void(Authorization)> done) override {
        ++requests;
        done(authorization);
    }
    void isAuthorized(QObject*, std::function<void(bool)> done) override { done(authorized); }
    void send(std::int64_t free, int thresholdGB, QObject*,
              std::function<void(std::optional<QString>)> done) override {
        auto answer = [this, free, thresholdGB, done] {
            if (!sendFailure) {
                sent.push_back({free, thresholdGB});
                shown = true;
            }
            done(sendFailure);
        };
        if (holdSends) {
            heldSends.push_back(answer);
        } else {
            answer();
        }
    }
    void clear() override {
        ++clears;
        shown = false;
    }
};

struct Fixture {
    testing::TempHome home;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::shared_ptr<std::optional<DiskMetrics>> disk =
        std::make_shared<std::optional<DiskMetrics>>();
    std::shared_ptr<int> samples = std::make_shared<int>(0);

    platform::Preferences preferences() const {
        return platform::Preferences::atFile(home.configHome() / "org.dornave.app" /
                                             "preferences.json");
    }
    std::unique_ptr<StorageAlerts> make(bool withDefaults = true) const {
        StorageAlerts::Services services{
            .sample =
                [disk = disk, samples = samples] {
                    ++*samples;
                    return *disk;
                },
            .clock = clock,
            .executor = executor,
        };
        return std::make_unique<StorageAlerts>(withDefaults ? std::optional(preferences())
                                                            : std::nullopt,
                                               notifications, std::move(services));
    }
    void setFree(std::int64_t free) const {
        *disk = DiskMetrics{.total = 1'000 * GB, .free = free};
    }
    // Switches the alert on and lets its first check run.
    void switchOn(StorageAlerts& alerts) const {
        alerts.setEnabled(true);
        executor->drain();
    }
    // The loop's next check, a minute after the last one ended.
    void nextMinute() const {
        clock->advance(StorageAlerts::kPeriod);
        executor->drain();
    }
};

TEST(StorageAlerts, TheBodySaysTheFreeSpaceAndThePlainThreshold) {
    EXPECT_EQ(lowStorageTitle(), QStringLiteral("Your startup disk is running low"));
    EXPECT_EQ(lowStorageBody(19'999'999'999, 20),
              QStringLiteral("20 GB available — below your 20 GB alert. Open Dornave to explore "
                             "your storage."));
    EXPECT_EQ(lowStorageBody(1'500'000'000, 100'000),
              QStringLiteral("1.5 GB available — below your 100000 GB alert. Open Dornave to "
                             "explore your storage."));
}

TEST(StorageAlerts, OneNotificationPerLowEpisodeAtTheEdgesOfTheBand) {
    struct Step {
        std::int64_t free;
        std::size_t sent;
        int clears;
        bool episode;
        bool low;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the threshold itself is not low", {{20 * GB, 0, 0, false, false}}},
        {"one byte below notifies, once for several checks",
         {{20 * GB - 1, 1, 0, true, true}, {19 * GB, 1, 0, true, true}, {1, 1, 0, true, true}}},
        {"the band above the threshold keeps the episode",
         {{20 * GB - 1, 1, 0, true, true},
          {25 * GB - 1, 1, 0, true, false},
          {20 * GB - 1, 1, 0, true, true}}},
        {"5 GB above resets and withdraws; dropping again notifies again",
         {{20 * GB - 1, 1, 0, true, true},
          {25 * GB, 1, 1, false, false},
          {20 * GB - 1, 2, 1, true, true}}},
        {"the band before any notification changes nothing",
         {{22 * GB, 0, 0, false, false}, {25 * GB, 0, 0, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto alerts = f.make();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(step.free);
            f.setFree(step.free);
            if (i == 0) {
                f.switchOn(*alerts);
            } else {
                f.nextMinute();
            }
            EXPECT_EQ(alerts->freeBytes(), step.free);
            EXPECT_EQ(f.notifications->sent.size(), step.sent);
            EXPECT_EQ(f.notifications->clears, step.clears);
            EXPECT_EQ(alerts->lowEpisode(), step.episode);
            EXPECT_EQ(f.preferences().boolean(StorageAlerts::kLowEpisodeKey), step.episode);
            EXPECT_EQ(alerts->isLow(), step.low);
            EXPECT_EQ(alerts->error(), std::nullopt);
        }
        for (const auto& sent : f.notifications->sent) {
            EXPECT_EQ(sent.free, 20 * GB - 1);
            EXPECT_EQ(sent.thresholdGB, 20);
        }
    }
}

TEST(StorageAlerts, StoredThresholdsOutOfRangeReadAsTheDefault) {
    struct Case {
        const char* name;
        std::optional<Json> stored;
        int expected;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 20}, {"zero", Json(0), 20},
        {"negative", Json(-5), 20},    {"above the range", Json(100'001), 20},
        {"lowest", Json(1), 1},        {"highest", Json(100'000), 100'000},
        {"in range", Json(35), 35},    {"integral double", Json(35.0), 35},
        {"fraction", Json(35.5), 20},  {"text", Json("35"), 20},
        {"boolean", Json(true), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.stored) {
            f.preferences().setValue(StorageAlerts::kThresholdKey, *c.stored);
        }
        EXPECT_EQ(f.make()->thresholdGB(), c.expected);
    }
}

TEST(StorageAlerts, SetThresholdIgnoresValuesOutOfRangeAndTheCurrentOne) {
    Fixture f;
    f.setFree(10 * GB);
    const auto alerts = f.make();
    f.switchOn(*alerts);
    ASSERT_TRUE(alerts->lowEpisode());
    const int samples = *f.samples;
    for (const std::int64_t ignored : {std::int64_t{0}, std::int64_t{100'001}, std::int64_t{-1},
                                       std::int64_t{20}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(ignored);
        alerts->setThreshold(ignored);
        f.executor->drain();
        EXPECT_EQ(alerts->thresholdGB(), 20);
        EXPECT_TRUE(alerts->lowEpisode()) << "no new episode";
        EXPECT_EQ(f.notifications->clears, 0);
        EXPECT_EQ(*f.samples, samples);
        EXPECT_EQ(f.preferences().integer(StorageAlerts::kThresholdKey), std::nullopt);
    }

    // A new threshold is kept, starts a new episode and checks at once.
    alerts->setThreshold(30);
    EXPECT_EQ(f.preferences().integer(StorageAlerts::kThresholdKey), 30);
    EXPECT_EQ(f.notifications->clears, 1);
    EXPECT_FALSE(f.notifications->shown);
    f.executor->drain();
    EXPECT_EQ(*f.samples, samples + 1);
    ASSERT_EQ(f.notifications->sent.size(), 2u);
    EXPECT_EQ(f.notifications->sent.back().thresholdGB, 30);
    EXPECT_TRUE(alerts->lowEpisode());
}

TEST(StorageAlerts, ARelaunchDuringAnEpisodeStaysQuiet) {
    Fixture f;
    auto preferences = f.preferences();
    preferences.set(StorageAlerts::kEnabledKey, true);
    preferences.set(StorageAlerts::kThresholdKey, std::int64_t{50});
    preferences.set(StorageAlerts::kLowEpisodeKey, true);
    f.setFree(10 * GB);
    const auto alerts = f.make();
    EXPECT_TRUE(alerts->isEnabled());
    EXPECT_EQ(alerts->thresholdGB(), 50);
    alerts->start();
    f.executor->drain();
    EXPECT_EQ(alerts->freeBytes(), 10 * GB);
    EXPECT_TRUE(alerts->isLow());
    EXPECT_TRUE(f.notifications->sent.empty());
    EXPECT_EQ(f.notifications->requests, 0) << "starting asks for nothing";
}

TEST(StorageAlerts, DeniedNotificationsStillMeasureAndSendOnceAllowed) {
    Fixture f;
    f.notifications->authorization = {.granted = false, .failure = std::nullopt};
    f.notifications->authorized = false;
    f.setFree(10 * GB);
    const auto alerts = f.make();
    f.switchOn(*alerts);
    EXPECT_EQ(alerts->freeBytes(), 10 * GB);
    EXPECT_TRUE(alerts->isLow());
    EXPECT_FALSE(alerts->notificationsAllowed());
    EXPECT_TRUE(f.notifications->sent.empty());
    EXPECT_FALSE(alerts->lowEpisode()) << "nothing sent, nothing marked";
    EXPECT_EQ(alerts->error(), std::nullopt);

    f.notifications->authorized = true; // the user allows them in the desktop's settings
    f.nextMinute();
    EXPECT_TRUE(alerts->notificationsAllowed());
    EXPECT_EQ(f.notifications->sent.size(), 1u);
    EXPECT_TRUE(alerts->lowEpisode());
}

TEST(StorageAlerts, WithoutASettingsStoreNothingIsReadOrWritten) {
    Fixture f;
    auto preferences = f.preferences();
    preferences.set(StorageAlerts::kEnabledKey, true);
    preferences.set(StorageAlerts::kThresholdKey, std::int64_t{50});
    preferences.set(StorageAlerts::kLowEpisodeKey, true);
    const std::string before = testing::readFile(preferences.file());

    f.setFree(25 * GB);
    const auto alerts = f.make(false);
    EXPECT_FALSE(alerts->isEnabled());
    EXPECT_EQ(alerts->thresholdGB(), 20);
    EXPECT_FALSE(alerts->lowEpisode());
    f.switchOn(*alerts);
    alerts->setThreshold(30);
    f.executor->drain();
    EXPECT_TRUE(alerts->isEnabled());
    EXPECT_EQ(alerts->thresholdGB(), 30);
    EXPECT_EQ(f.notifications->sent.size(), 1u);
    EXPECT_TRUE(alerts->lowEpisode());
    EXPECT_EQ(testing::readFile(preferences.file()), before);
}

TEST(StorageAlerts, ASettingsChangeWhileTheDiskIsMeasuredDropsTheOutcome) {
    struct Case {
        const char* name;
        std::function<void(StorageAlerts&)> change;
        bool enabledAfter;
    };
    const Case cases[] = {
        {"the threshold changes", [](StorageAlerts& a) { a.setThreshold(30); }, true},
        {"the alert is switched off", [](StorageAlerts& a) { a.setEnabled(false); }, false},
        {"the loop is stopped", [](StorageAlerts& a) { a.stop(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        *f.disk = std::nullopt; // a late outcome would set the error
        const auto alerts = f.make();
        alerts->setEnabled(true);
        ASSERT_EQ(f.executor->pending(), 1u);
        const auto late = f.executor->hold();
        c.change(*alerts);
        f.setFree(10 * GB);
        late();
        EXPECT_EQ(alerts->freeBytes(), std::nullopt);
        EXPECT_EQ(alerts->error(), std::nullopt);
        EXPECT_TRUE(f.notifications->sent.empty());
        EXPECT_FALSE(alerts->lowEpisode());
        EXPECT_EQ(alerts->isEnabled(), c.enabledAfter);
    }
}

TEST(StorageAlerts, ANotificationPostedForOutdatedSettingsIsWithdrawn) {
    Fixture f;
    f.notifications->holdSends = true;
    f.setFree(10 * GB);
    const auto alerts = f.make();
    f.switchOn(*alerts);
    ASSERT_EQ(f.notifications->heldSends.size(), 1u);
    alerts->setEnabled(false);
    const int clears = f.notifications->clears;
    f.notifications->heldSends.front()();
    EXPECT_EQ(f.notifications->clears, clears + 1);
    EXPECT_FALSE(f.notifications->shown);
    EXPECT_FALSE(alerts->lowEpisode());
    EXPECT_EQ(f.preferences().boolean(StorageAlerts::kLowEpisodeKey), false);
}

TEST(StorageAlerts, TheLoopChecksAMinuteAfterEachCheckWhileTheAlertIsOn) {
    Fixture f;
    f.setFree(100 * GB);
    const auto alerts = f.make();
    alerts->start();
    EXPECT_EQ(f.executor->pending(), 0u) << "an alert that is off never starts";

    alerts->setEnabled(true);
    alerts->check(); // one check at a time: this one returns at once
    EXPECT_EQ(f.executor->pending(), 1u);
    f.executor->drain();
    EXPECT_EQ(*f.samples, 1);
    f.clock->advance(59s);
    f.executor->drain();
    EXPECT_EQ(*f.samples, 1);
    f.clock->advance(1s);
    f.executor->drain();
    EXPECT_EQ(*f.samples, 2);

    alerts->stop();
    f.clock->advance(10min);
    f.executor->drain();
    EXPECT_EQ(*f.samples, 2);
    alerts->start();
    alerts->start(); // a running loop is not started twice
    f.executor->drain();
    EXPECT_EQ(*f.samples, 3);

    alerts->setEnabled(false);
    EXPECT_EQ(f.notifications->clears, 1);
    f.clock->advance(10min);
    f.executor->drain();
    EXPECT_EQ(*f.samples, 3);
    alerts->check(); // off: returns at once
    EXPECT_EQ(f.executor->pending(), 0u);
}

TEST(StorageAlerts, FailuresAreShownAndRetried) {
    {
        SCOPED_TRACE("the disk cannot be read");
        Fixture f;
        const auto alerts = f.make();
        f.switchOn(*alerts);
        EXPECT_EQ(alerts->freeBytes(), std::nullopt);
        EXPECT_EQ(alerts->errorText(), QStringLiteral("Startup-disk capacity is unavailable. "
                                                      "Dornave will retry in a minute."));
        f.setFree(30 * GB);
        f.nextMinute();
        EXPECT_EQ(alerts->freeBytes(), 30 * GB);
        EXPECT_EQ(alerts->error(), std::nullopt);
    }
    {
        SCOPED_TRACE("posting fails");
        Fixture f;
        f.notifications->sendFailure = QStringLiteral("The notification service didn’t answer.");
        f.setFree(10 * GB);
        const auto alerts = f.make();
        f.switchOn(*alerts);
        EXPECT_EQ(alerts->errorText(), QStringLiteral("Couldn’t send storage alert: The "
                                                      "notification service didn’t answer."));
        EXPECT_FALSE(alerts->lowEpisode());
        f.notifications->sendFailure.reset();
        f.nextMinute();
        EXPECT_EQ(f.notifications->sent.size(), 1u);
        EXPECT_TRUE(alerts->lowEpisode());
        EXPECT_EQ(alerts->error(), std::nullopt);
    }
    {
        SCOPED_TRACE("the permission request fails");
        Fixture f;
        f.notifications->authorization = {.granted = false,
                                          .failure = QStringLiteral("Access denied.")};
        f.setFree(30 * GB);
        const auto alerts = f.make();
        QSignalSpy changing(alerts.get(), &StorageAlerts::isChangingChanged);
        alerts->setEnabled(true);
        EXPECT_EQ(alerts->errorText(),
                  QStringLiteral("Couldn’t request notifications: Access denied."));
        EXPECT_FALSE(alerts->isChanging());
        EXPECT_EQ(changing.count(), 2);
        EXPECT_EQ(f.executor->pending(), 1u) << "the loop starts all the same";
        f.executor->drain();
        EXPECT_EQ(alerts->freeBytes(), 30 * GB);
    }
}

TEST(StorageAlerts, ASettingThatCannotBeSavedIsSaidAndLastsForTheRun) {
    Fixture f;
    // A file where the settings folder should be: no write can succeed, root or not.
    f.home.write("blocked", "");
    auto services = StorageAlerts::Services{
        .sample = [] { return DiskMetrics::fromCapacity(1'000 * GB, 10 * GB); },
        .clock = f.clock,
        .executor = f.executor,
    };
    StorageAlerts alerts(platform::Preferences::atFile(f.home.path() / "blocked/preferences.json"),
                         f.notifications, std::move(services));
    alerts.setEnabled(true);
    EXPECT_TRUE(
        alerts.errorText().startsWith(QStringLiteral("Couldn’t save the storage alert settings: ")))
        << alerts.errorText().toStdString();
    EXPECT_TRUE(alerts.isEnabled());
    f.executor->drain();
    EXPECT_EQ(f.notifications->sent.size(), 1u);
    EXPECT_TRUE(alerts.lowEpisode());
    EXPECT_TRUE(alerts.errorText().startsWith(
        QStringLiteral("Couldn’t save the storage alert settings: ")));
}

} // namespace
} // namespace dornave
