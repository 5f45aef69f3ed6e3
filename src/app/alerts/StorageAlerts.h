#pragma once

// Watches the free space of the startup disk once a minute while the user has
// the alert on, and posts one notification per low-space episode: once when
// free space falls below the threshold, and again only after it has climbed
// back to 5 GB above the threshold first. The switch, the threshold and the
// episode flag persist in the settings store, so a relaunch during an episode
// stays quiet. Main thread only; the disk is measured on the executor's
// threads, and a check whose settings changed while it waited drops its
// outcome.

#include "alerts/StorageNotifications.h"
#include "data/Preferences.h"
#include "monitor/MonitorServices.h"
#include "monitor/SystemMetrics.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dornave {

class StorageAlerts : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(int thresholdGB READ thresholdGB NOTIFY thresholdGBChanged)
    Q_PROPERTY(
        bool notificationsAllowed READ notificationsAllowed NOTIFY notificationsAllowedChanged)
    Q_PROPERTY(bool isChanging READ isChanging NOTIFY isChangingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool lowEpisode READ lowEpisode NOTIFY lowEpisodeChanged)
    Q_PROPERTY(bool isLow READ isLow NOTIFY isLowChanged)

public:
    static constexpr const char* kEnabledKey = "storageAlerts.enabled";
    static constexpr const char* kThresholdKey = "storageAlerts.thresholdGB";
    static constexpr const char* kLowEpisodeKey = "storageAlerts.lowEpisode";

    static constexpr std::chrono::milliseconds kPeriod{60'000};
    static constexpr int kDefaultThresholdGB = 20;
    static constexpr std::int64_t kMinimumThresholdGB = 1;
    static constexpr std::int64_t kMaximumThresholdGB = 100'000;
    static constexpr std::int64_t kBytesPerGB = 1'000'000'000;
    // Free space must climb this far above the threshold to end an episode.
    static constexpr std::int64_t kResetMargin = 5'000'000'000;

    struct Services {
        // Worker thread: the startup disk's capacity, none when unreadable.
        std::function<std::optional<DiskMetrics>()> sample;
        std::shared_ptr<MonitorClock> clock;
        std::shared_ptr<MonitorExecutor> executor;

        // statvfs of "/", QTimer, the thread pool.
        static Services system();
    };

    // Without `defaults` nothing is read or written: the alert starts off
    // with the default threshold and lasts for the run.
    StorageAlerts(std::optional<platform::Preferences> defaults,
                  std::shared_ptr<StorageNotifications> notifications,
                  Services services = Services::system(), QObject* parent = nullptr);

    bool isEnabled() const { return isEnabled_; }
    int thresholdGB() const { return thresholdGB_; }
    const std::optional<std::int64_t>& freeBytes() const { return freeBytes_; }
    bool notificationsAllowed() const { return notificationsAllowed_; }
    bool isChanging() const { return isChanging_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool lowEpisode() const { return lowEpisode_; }
    // On, measured, and below the threshold.
    bool isLow() const;
    // Whether notifications can be posted on this desktop at all.
    bool notificationsAvailable() const { return notifications_ && notifications_->isAvailable(); }

    // Starts the check loop (first check at once, then a minute after each
    // check ends) when the alert is on and no loop runs.
    void start();
    // Drops the outcome of a running check and ends the loop.
    void stop();
    // One measurement and its consequences; `done` runs when it has ended
    // (at once when the alert is off or another check runs).
    void check(std::function<void()> done = {});
    // Ignored outside 1 to 100000, while the switch changes, or when equal.
    void setThreshold(std::int64_t value);
    // Runs even when `on` equals the switch: switching on again asks for
    // permission again and starts a new episode. `done` runs when it ends.
    void setEnabled(bool on, std::function<void()> done = {});

signals:
    void isEnabledChanged(bool enabled);
    void thresholdGBChanged(int thresholdGB);
    void freeBytesChanged();
    void notificationsAllowedChanged(bool allowed);
    void isChangingChanged(bool changing);
    void errorChanged();
    void lowEpisodeChanged(bool notified);
    void isLowChanged(bool low);
    // The user clicked the low-storage notification.
    void notificationClicked();

private:
    void loopStep(std::uint64_t loop);
    void endLoop();
    void measured(std::uint64_t token, int threshold, const std::optional<DiskMetrics>& disk,
                  bool allowed, std::function<void()> done);
    void finishCheck(const std::function<void()>& done);
    void resetEpisode();
    bool current(std::uint64_t token) const { return token == generation_ && isEnabled_; }

    template <class T>
    void persist(const char* key, T value);

    void setIsEnabled(bool enabled);
    void setThresholdValue(int thresholdGB);
    void setFreeBytes(std::optional<std::int64_t> freeBytes);
    void setNotificationsAllowed(bool allowed);
    void setChanging(bool changing);
    void setError(std::optional<QString> error);
    void setLowEpisode(bool notified);
    void updateLow();

    std::optional<platform::Preferences> defaults_;
    std::shared_ptr<StorageNotifications> notifications_;
    Services services_;

    bool isEnabled_ = false;
    int thresholdGB_ = kDefaultThresholdGB;
    std::optional<std::int64_t> freeBytes_;
    bool notificationsAllowed_ = false;
    bool isChanging_ = false;
    std::optional<QString> error_;
    bool lowEpisode_ = false;
    bool wasLow_ = false;

    // Renewed by every settings change and by stop(): a check that began
    // under another value drops its outcome.
    std::uint64_t generation_ = 0;
    bool isChecking_ = false;
    // The running loop's number; a sleeper of an ended loop wakes to nothing.
    std::uint64_t loop_ = 0;
    bool looping_ = false;
};

} // namespace dornave
