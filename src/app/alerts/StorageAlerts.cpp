/*
 * Watches free space on the startup disk and posts one notification per low-space episode. While
 * enabled, a loop runs a check, waits kPeriod and repeats; a check samples the disk through the
 * executor, asks whether notifications are allowed, then lets measured() decide. Two counters drop
 * late callbacks: loop_ retires old loop steps, generation_ marks checks begun before a stop or a
 * settings change. Setters emit only on a real change, and settings are stored when preferences
 * were given.
 */
#include "alerts/StorageAlerts.h"

#include <exception>

namespace dornave {

namespace {

const QString kUnavailable =
    QStringLiteral("Startup-disk capacity is unavailable. Dornave will retry in a minute.");

// Both bounds are included. The test takes 64 bits so that a value is checked before it is
// narrowed to int.
bool inRange(std::int64_t thresholdGB) {
    return thresholdGB >= StorageAlerts::kMinimumThresholdGB &&
           thresholdGB <= StorageAlerts::kMaximumThresholdGB;
}

} // namespace

StorageAlerts::Services StorageAlerts::Services::system() {
    return {
        .sample = [] { return DiskMetrics::startupDisk(); },
        .clock = timerClock(),
        .executor = threadPoolExecutor(),
    };
}

StorageAlerts::StorageAlerts(std::optional<platform::Preferences> defaults,
                             std::shared_ptr<StorageNotifications> notifications, Services services,
                             QObject* parent)
    : QObject(parent)
    , defaults_(std::move(defaults))
    , notifications_(std::move(notifications))
    , services_(std::move(services)) {
    // Fields are set directly here, so restoring emits no signals, and nothing runs until start().
    // Without preferences the members keep their initial values.
    if (defaults_) {
        isEnabled_ = defaults_->boolean(kEnabledKey).value_or(false);
        const auto threshold = defaults_->integer(kThresholdKey);
        thresholdGB_ =
            threshold && inRange(*threshold) ? static_cast<int>(*threshold) : kDefaultThresholdGB;
        // Restoring the episode keeps a restart during the same shortage from notifying again.
        lowEpisode_ = defaults_->boolean(kLowEpisodeKey).value_or(false);
    }
    connect(notifications_.get(), &StorageNotifications::clicked, this,
            &StorageAlerts::notificationClicked);
}

// Without a reading the disk doesn't count as low, and neither does free space exactly at the
// threshold.
bool StorageAlerts::isLow() const {
    return isEnabled_ && freeBytes_ &&
           *freeBytes_ < static_cast<std::int64_t>(thresholdGB_) * kBytesPerGB;
}

void StorageAlerts::start() {
    if (!isEnabled_ || looping_) {
        return;
    }
    looping_ = true;
    loopStep(++loop_);
}

// Leaves the enabled setting and the episode alone, so start() can resume. A check under way still
// finishes, but its token is out of date.
void StorageAlerts::stop() {
    ++generation_;
    endLoop();
}

void StorageAlerts::endLoop() {
    looping_ = false;
    ++loop_;
}

// A sleep is not cancelled, only outdated: if loop 5 is stopped, loop_ becomes 6 and the next
// start runs loop 7. When the sleep of 5 ends, its step returns here, so two loops never run side
// by side.
void StorageAlerts::loopStep(std::uint64_t loop) {
    if (loop != loop_ || !looping_) {
        return;
    }
    if (!isEnabled_) {
        endLoop();
        return;
    }
    check([this, loop] {
        if (loop == loop_ && looping_) {
            services_.clock->sleep(kPeriod, this, [this, loop] { loopStep(loop); });
        }
    });
}

// One check runs at a time. A call that can't start one still calls done at once, because the loop
// schedules its next sleep from there.
void StorageAlerts::check(std::function<void()> done) {
    if (!isEnabled_ || isChecking_) {
        if (done) {
            done();
        }
        return;
    }
    isChecking_ = true;
    // The token and threshold are captured now, so the whole check uses one set of settings even
    // if they change while it waits.
    const std::uint64_t token = generation_;
    const int threshold = thresholdGB_;
    services_.executor->run(this, [sample = services_.sample, this, token, threshold, done] {
        const std::optional<DiskMetrics> disk = sample();
        return std::function<void()>([this, token, threshold, done, disk] {
            notifications_->isAuthorized(this, [this, token, threshold, done, disk](bool allowed) {
                measured(token, threshold, disk, allowed, done);
            });
        });
    });
}

void StorageAlerts::measured(std::uint64_t token, int threshold,
                             const std::optional<DiskMetrics>& disk, bool allowed,
                             std::function<void()> done) {
    if (!current(token)) {
        // Even an outdated check must pass through finishCheck(), or isChecking_ would stay true
        // and block later checks.
        finishCheck(done);
        return;
    }
    setNotificationsAllowed(allowed);
    if (!disk) {
        // An unknown capacity clears the low state but keeps the episode, so a failed reading
        // can't cause a second notification.
        setFreeBytes(std::nullopt);
        setError(kUnavailable);
        finishCheck(done);
        return;
    }
    setFreeBytes(disk->free);
    setError(std::nullopt);
    const std::int64_t limit = static_cast<std::int64_t>(threshold) * kBytesPerGB;
    const std::int64_t free = disk->free;
    if (free < limit) {
        if (!lowEpisode_ && allowed) {
            notifications_->send(
                free, threshold, this, [this, token, done](std::optional<QString> failure) {
                    // The episode is marked only after a successful send, so a failed one is tried
                    // again at the next check that finds space low.
                    if (!failure && current(token)) {
                        setLowEpisode(true);
                        persist(kLowEpisodeKey, true);
                    } else if (!failure) {
                        // Posted for settings that no longer hold.
                        notifications_->clear();
                    } else if (current(token)) {
                        setError(QStringLiteral("Couldn’t send storage alert: ") + *failure);
                    }
                    finishCheck(done);
                });
            // The send callback finishes this check; falling through would finish it twice.
            return;
        }
        // Already notified, or not allowed: a later check sends it once allowed.
    } else if (free - limit >= kResetMargin && lowEpisode_) {
        // The episode ends only at kResetMargin or more above the limit. Between the two it stays
        // open, so free space hovering around the threshold doesn't notify repeatedly.
        resetEpisode();
        notifications_->clear();
    }
    finishCheck(done);
}

void StorageAlerts::finishCheck(const std::function<void()>& done) {
    isChecking_ = false;
    if (done) {
        done();
    }
}

// A new threshold begins a new episode, so an alert may be sent again at once. Ignored while
// setEnabled() awaits its answer.
void StorageAlerts::setThreshold(std::int64_t value) {
    if (!inRange(value) || isChanging_ || value == thresholdGB_) {
        return;
    }
    ++generation_;
    endLoop();
    setThresholdValue(static_cast<int>(value));
    persist(kThresholdKey, value);
    resetEpisode();
    notifications_->clear();
    start();
}

void StorageAlerts::setEnabled(bool on, std::function<void()> done) {
    if (isChanging_) {
        if (done) {
            done();
        }
        return;
    }
    // Stays set until the permission answer arrives, which keeps out further calls to setEnabled()
    // and setThreshold().
    setChanging(true);
    setError(std::nullopt);
    ++generation_;
    endLoop();
    setIsEnabled(on);
    persist(kEnabledKey, on);
    resetEpisode();
    if (!on) {
        notifications_->clear();
        setChanging(false);
        if (done) {
            done();
        }
        return;
    }
    notifications_->requestAuthorization(
        this, [this, done](StorageNotifications::Authorization answer) {
            if (answer.failure) {
                setError(QStringLiteral("Couldn’t request notifications: ") + *answer.failure);
            } else {
                setNotificationsAllowed(answer.granted);
            }
            // The free-space reading runs even without permission.
            start();
            setChanging(false);
            if (done) {
                done();
            }
        });
}

// Writes the stored flag too, otherwise a restart would bring the old episode back.
void StorageAlerts::resetEpisode() {
    setLowEpisode(false);
    persist(kLowEpisodeKey, false);
}

template <class T>
void StorageAlerts::persist(const char* key, T value) {
    if (!defaults_) {
        return;
    }
    try {
        defaults_->set(key, value);
    } catch (const std::exception& failure) {
        // The run goes on with the new value; the panel says it was not kept.
        setError(QStringLiteral("Couldn’t save the storage alert settings: ") +
                 QString::fromStdString(failure.what()));
    }
}

void StorageAlerts::setIsEnabled(bool enabled) {
    if (isEnabled_ != enabled) {
        isEnabled_ = enabled;
        emit isEnabledChanged(enabled);
    }
    // Called even when the field is unchanged; updateLow() compares with wasLow_ and emits only
    // when the combined result flips.
    updateLow();
}

void StorageAlerts::setThresholdValue(int thresholdGB) {
    if (thresholdGB_ != thresholdGB) {
        thresholdGB_ = thresholdGB;
        emit thresholdGBChanged(thresholdGB);
    }
    updateLow();
}

void StorageAlerts::setFreeBytes(std::optional<std::int64_t> freeBytes) {
    if (freeBytes_ != freeBytes) {
        freeBytes_ = freeBytes;
        emit freeBytesChanged();
    }
    updateLow();
}

void StorageAlerts::setNotificationsAllowed(bool allowed) {
    if (notificationsAllowed_ != allowed) {
        notificationsAllowed_ = allowed;
        emit notificationsAllowedChanged(allowed);
    }
}

void StorageAlerts::setChanging(bool changing) {
    if (isChanging_ != changing) {
        isChanging_ = changing;
        emit isChangingChanged(changing);
    }
}

void StorageAlerts::setError(std::optional<QString> error) {
    if (error_ != error) {
        error_ = std::move(error);
        emit errorChanged();
    }
}

void StorageAlerts::setLowEpisode(bool notified) {
    if (lowEpisode_ != notified) {
        lowEpisode_ = notified;
        emit lowEpisodeChanged(notified);
    }
}

void StorageAlerts::updateLow() {
    const bool low = isLow();
    if (low != wasLow_) {
        wasLow_ = low;
        emit isLowChanged(low);
    }
}

} // namespace dornave
