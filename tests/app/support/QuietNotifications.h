#pragma once

// Notifications that answer at once and reach no desktop: no test of the
// store or the window posts one.

#include "alerts/StorageNotifications.h"

#include <functional>
#include <optional>

namespace dornave::testing {

class QuietNotifications final : public StorageNotifications {
public:
    void requestAuthorization(QObject*, std::function<void(Authorization)> done) override {
        done({.granted = false, .failure = std::nullopt});
    }
    void isAuthorized(QObject*, std::function<void(bool)> done) override { done(false); }
    void send(std::int64_t, int, QObject*,
              std::function<void(std::optional<QString>)> done) override {
        done(std::nullopt);
    }
    void clear() override {}
};

} // namespace dornave::testing
