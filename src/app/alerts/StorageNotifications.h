#pragma once

// The back end that posts the low-storage notification. The application uses
// SystemStorageNotifications (the desktop's notification server); tests use a
// fake. Every operation that waits for an answer calls its completion on the
// main thread, and never once `context` is gone.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace dornave {

// What identifies the one notification of the application, so a new one
// replaces the old instead of joining it.
inline constexpr const char* kLowStorageIdentifier = "dornave.low-storage";

QString lowStorageTitle();
// "<free> available — below your <threshold> GB alert. Open Dornave to explore
// your storage."
QString lowStorageBody(std::int64_t free, int thresholdGB);

class StorageNotifications : public QObject {
    Q_OBJECT

public:
    struct Authorization {
        bool granted = false;
        // Set when the request itself failed: the sentence that says why.
        std::optional<QString> failure;
    };

    using QObject::QObject;

    // Whether the desktop's notification service can be reached at all.
    virtual bool isAvailable() const { return true; }
    // Asks whether the application may post notifications.
    virtual void requestAuthorization(QObject* context,
                                      std::function<void(Authorization)> done) = 0;
    // Whether the application may post notifications now.
    virtual void isAuthorized(QObject* context, std::function<void(bool)> done) = 0;
    // Posts the notification at once; `done` gets the failure's sentence, or
    // none when it was posted.
    virtual void send(std::int64_t free, int thresholdGB, QObject* context,
                      std::function<void(std::optional<QString> failure)> done) = 0;
    // Withdraws the notification if one is shown; answers nothing.
    virtual void clear() = 0;

signals:
    // The user clicked the low-storage notification itself (its default
    // action); it carries nothing else.
    void clicked();
};

} // namespace dornave
