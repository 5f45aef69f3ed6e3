#pragma once

// Makes the outside analyzer available for folder sizes: finds an installed
// one, or installs the pinned engine in the background while the setup sheet
// shows its progress and, after a failure, the reason. Scans never depend on
// it: they wait while an installation runs and then use whatever is there.
// Main thread only; the download runs on the executor's threads, and an
// installation applies its outcome only while its generation is current.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "base/Uuid.h"
#include "monitor/MonitorServices.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dornave {

class MoleSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY isInstallingChanged)
    Q_PROPERTY(bool showSetup READ showSetup WRITE setShowSetup NOTIFY showSetupChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool attempted READ attempted WRITE setAttempted NOTIFY attemptedChanged)

public:
    // The custom path (empty: automatic) to an analyzer, or none.
    using Find = std::function<std::optional<std::filesystem::path>(const std::string& custom)>;
    // Downloads, verifies and installs the engine; blocks, honours `stop`
    // (throwing Cancelled) and throws a user-facing failure otherwise.
    using Install = std::function<std::filesystem::path(std::stop_token stop)>;
    // Whether this build can install the engine at all (it pins one).
    using Installable = std::function<bool()>;

    struct Services {
        Find find;
        Install install;
        Installable installable;
        std::shared_ptr<MonitorExecutor> executor;

        // The analyzer's candidates, the pinned engine at its install
        // location, and the thread pool.
        static Services system();
    };

    explicit MoleSetup(Services services = Services::system(), QObject* parent = nullptr);
    ~MoleSetup() override;

    bool isInstalling() const { return isInstalling_; }
    bool showSetup() const { return showSetup_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool attempted() const { return attempted_; }
    const Uuid& generation() const { return generation_; }
    // The current or last installation has a task (it may have ended).
    bool hasTask() const { return task_ != nullptr; }

    // The sheet's dismissal writes false.
    void setShowSetup(bool show);
    // Written by the automatic attempts, never read here.
    void setAttempted(bool attempted);

    // Makes the analyzer available or shows why it is not; returns at once.
    void start(const std::string& custom);
    // The once-per-run automatic attempt (the window's start-up task, the
    // first scan): nothing when `attempted` is set; otherwise sets it and
    // starts, except that a build pinning no engine stays silent when no
    // analyzer is found: no sheet and no error, since nothing failed; the
    // Settings screen says that this build does not download the engine.
    void startAutomatically(const std::string& custom);
    // Whether this build can download the engine (it pins one).
    bool installable() const { return !services_.installable || services_.installable(); }
    // Abandons a running installation and hides the sheet; `error` stays.
    void continueWithoutMole();

signals:
    void isInstallingChanged(bool installing);
    void showSetupChanged(bool show);
    void errorChanged();
    void attemptedChanged(bool attempted);
    void generationChanged();

private:
    void finish(const Uuid& generation, std::optional<QString> failure);
    void setInstalling(bool installing);
    void setError(std::optional<QString> error);
    void setGeneration(Uuid generation);

    Services services_;
    bool isInstalling_ = false;
    bool showSetup_ = false;
    std::optional<QString> error_;
    bool attempted_ = false;
    // The installation's task: cancelling it stops the download.
    std::shared_ptr<std::stop_source> task_;
    Uuid generation_ = Uuid::random();
};

} // namespace dornave
