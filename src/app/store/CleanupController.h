#pragma once

// The model behind the Developer & AI screen: the last cleanup inventory, the
// user's choice of groups, the in-use snapshot and the minimum age. One check
// runs at a time: discovery, then the per-item enrichment of AI-tool storage,
// both on the executor's threads, with the in-use snapshot taken alongside.
// A check is stopped by cancelling it, never superseded. It removes nothing:
// confirmed groups go to the store's removals. Main thread only.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupDiscovery.h"
#include "cleanup/CleanupScan.h"
#include "model/FileRules.h"
#include "monitor/MonitorServices.h"
#include "store/FolderPicker.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace dornave {

class CleanupController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int olderDays READ olderDays WRITE setOlderDays NOTIFY olderDaysChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    static constexpr std::int64_t kEntryLimit = 500'000;
    static constexpr double kSeconds = 120.0;
    static constexpr int kDefaultOlderDays = 30;

    struct Services {
        // Worker thread: CleanupDiscovery::scan with the temporary roots, the
        // entry limit and the time budget above. Throws its failure.
        std::function<CleanupScan(const std::filesystem::path& projectRoot,
                                  const std::filesystem::path& home, const FileRules& rules,
                                  const CleanupDiscovery::Progress& progress, std::stop_token stop)>
            discover;
        // Worker thread: the per-item enrichment; never throws, returns early
        // when stopped.
        std::function<CleanupScan(const CleanupScan& scan, const FileRules& rules,
                                  const std::filesystem::path& home, std::stop_token stop)>
            enrich;
        // Worker thread: the in-use snapshot; any failure means none.
        std::function<CleanupActivity(std::stop_token stop)> readActivity;
        // Asked on the worker thread of each step.
        std::function<std::filesystem::path()> home;
        std::shared_ptr<FolderPicker> folderPicker;
        std::shared_ptr<MonitorExecutor> executor;

        static Services system();
    };

    explicit CleanupController(Services services = Services::system(), QObject* parent = nullptr);
    ~CleanupController() override;

    const std::optional<CleanupScan>& report() const { return report_; }
    const std::filesystem::path& projectRoot() const { return projectRoot_; }
    int olderDays() const { return olderDays_; }
    const std::set<std::string>& selection() const { return selection_; }
    bool isScanning() const { return isScanning_; }
    bool isStopping() const { return isStopping_; }
    const QString& progress() const { return progress_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    const std::optional<CleanupActivity>& activity() const { return activity_; }
    // A check is running (its task has not ended).
    bool hasTask() const { return check_ != nullptr; }

    void setReport(std::optional<CleanupScan> report);
    void setProjectRoot(std::filesystem::path projectRoot);
    void setOlderDays(int olderDays);
    void setSelection(std::set<std::string> selection);
    void setActivity(std::optional<CleanupActivity> activity);
    // Called with each new report: by a finished check and by removals.
    std::function<void(const CleanupScan&)> didFinish;
    // After a removal: the report and the selection without the groups in
    // `removed`; `toolsRan` when an owning tool removed data, which makes the
    // report partial and the in-use snapshot stale.
    void forgetRemoved(const std::set<std::string>& removed, bool toolsRan);

    // Starts a check with copies of `rules` and `projectRoot` unless one runs.
    void scan(const FileRules& rules);
    // Asks the running check to stop; it still ends through its own steps.
    void cancel();
    // Lets the user choose the projects folder; `changed` runs after one was
    // accepted (the report, selection and snapshot are then cleared).
    void chooseRoot(std::function<void()> changed);

    static const QString& usageWarning();

signals:
    void reportChanged();
    void projectRootChanged();
    void olderDaysChanged(int olderDays);
    void selectionChanged();
    void isScanningChanged(bool scanning);
    void isStoppingChanged(bool stopping);
    void progressChanged(const QString& progress);
    void errorChanged();
    void activityChanged();

private:
    struct Check;
    void startActivity(const std::shared_ptr<Check>& check);
    void startDiscovery(const std::shared_ptr<Check>& check);
    void discovered(const std::shared_ptr<Check>& check, std::optional<CleanupScan> scan,
                    const QString& failure);
    void tryFinish(const std::shared_ptr<Check>& check);
    void end();

    void setScanning(bool scanning);
    void setStopping(bool stopping);
    void setProgress(QString progress);
    void setError(std::optional<QString> error);

    Services services_;
    std::optional<CleanupScan> report_;
    std::filesystem::path projectRoot_;
    int olderDays_ = kDefaultOlderDays;
    std::set<std::string> selection_;
    bool isScanning_ = false;
    bool isStopping_ = false;
    QString progress_;
    std::optional<QString> error_;
    std::optional<CleanupActivity> activity_;
    // The running check (the task handle).
    std::shared_ptr<Check> check_;
};

} // namespace dornave
