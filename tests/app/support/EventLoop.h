#pragma once

// Waiting on the Qt event loop for what background work posts back.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace dornave::testing {

// Processes events until `done` holds; false after `timeoutMs`.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace dornave::testing
