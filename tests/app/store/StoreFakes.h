#pragma once

// Fakes for the store's tests: results that a test releases (Gate), an
// executor that signals each applied completion, and a bundle of store
// services that reaches nothing outside a temporary folder.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "store/AppStore.h"
#include "store/StoreServices.h"

#include "app/support/EventLoop.h"
#include "app/support/QuietNotifications.h"
#include "support/TempHome.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace dornave::testing {

// A result that a worker waits for until the test releases it, or until the
// worker's stop is requested.
template <class T>
class Gate {
public:
    void release(T value) {
        {
            std::scoped_lock lock(mutex_);
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr failure) {
        {
            std::scoped_lock lock(mutex_);
            failure_ = std::move(failure);
        }
        changed_.notify_all();
    }
    // The released value; none when `stop` came first. Rethrows a failure.
    std::optional<T> wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++calls_;
        entered_.notify_all();
        changed_.wait(lock, stop, [this] { return value_.has_value() || failure_ != nullptr; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return value_;
    }
    int calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::condition_variable_any entered_;
    std::optional<T> value_;
    std::exception_ptr failure_;
    int calls_ = 0;
};

// The thread pool, with a signal after every completion it applied.
class ObservedExecutor : public QObject, public MonitorExecutor {
    Q_OBJECT

public:
    ObservedExecutor();
    void run(QObject* context, std::function<std::function<void()>()> work) override;

signals:
    void applied();

private:
    std::shared_ptr<MonitorExecutor> inner_;
};

// Answers like a dialog would, later, with the folder the test chose.
class FakeFolderPicker final : public FolderPicker {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<QString> messages;
    void chooseFolder(QObject* context, const QString& message,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
};

// A store's services inside `home`: settings in a file of the temporary
// folder, every outside service a fake that touches nothing, no arguments.
StoreServices fakeStoreServices(const TempHome& home, std::shared_ptr<MonitorExecutor> executor);
// The same with the real walk on a thread pool and a real timer, and no
// analyzer installed: a scan of a real tree in the temporary folder.
StoreServices realScanServices(const TempHome& home);
std::filesystem::path settingsFile(const TempHome& home);

} // namespace dornave::testing
