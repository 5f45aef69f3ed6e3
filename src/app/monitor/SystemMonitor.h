#pragma once

// The application's live model of the machine: a reading every 2 s while a
// monitoring surface is visible, the latest reading and about a minute of
// history, the running applications with their memory, and quitting one of
// them after checking it is still the process the user saw. Main thread only;
// the samplers run on the executor's threads.

#include "monitor/MonitorServices.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace dornave {

struct AppMemoryItem {
    RunningApplication application;
    std::optional<AppMemoryUsage> usage;

    std::int32_t pid() const { return application.pid; }
    // The application's name, or "Application" when it has none.
    QString displayName() const;
    // Listed applications are all regular ones; the item may be quit when its
    // process still runs, is not this application nor one it runs under
    // (the analogue of the file manager that is never quit), and was measured.
    bool canQuit() const;

    bool operator==(const AppMemoryItem&) const = default;
};

// "—" for none, else the fraction as a whole percentage in the user's locale.
QString monitorPercent(std::optional<double> fraction);

class SystemMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSampling READ isSampling NOTIFY isSamplingChanged)
    Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY isLoadingAppsChanged)
    Q_PROPERTY(QString appNotice READ appNoticeText NOTIFY appNoticeChanged)

public:
    enum class Surface { overview, dashboard, menu };

    static constexpr std::chrono::milliseconds kPeriod{2000};
    static constexpr double kHistorySeconds = 60;
    static constexpr std::size_t kHistoryLimit = 31;
    static constexpr int kQuitPolls = 40;
    static constexpr std::chrono::milliseconds kQuitPollInterval{250};

    explicit SystemMonitor(QObject* parent = nullptr);
    explicit SystemMonitor(MonitorServices services, QObject* parent = nullptr);

    const std::optional<SystemReading>& latest() const { return latest_; }
    const std::vector<SystemReading>& history() const { return history_; }
    bool isSampling() const { return isSampling_; }
    const std::vector<AppMemoryItem>& apps() const { return apps_; }
    bool isLoadingApps() const { return isLoadingApps_; }
    const std::set<std::int32_t>& quitting() const { return quitting_; }
    const std::optional<QString>& appNotice() const { return appNotice_; }
    QString appNoticeText() const { return appNotice_.value_or(QString()); }

    void setVisible(Surface surface, bool visible);
    // Rebuilds `apps` off the main thread, then calls `done`. Returns at once
    // (calling `done`) while another refresh runs.
    void refreshApps(std::function<void()> done = {});
    // Outcome only through appNotice, quitting and a final refresh.
    void quit(const AppMemoryItem& item);
    void openActivityMonitor();

signals:
    void latestChanged();
    void historyChanged();
    void isSamplingChanged(bool sampling);
    void appsChanged();
    void isLoadingAppsChanged(bool loading);
    void quittingChanged();
    void appNoticeChanged();

private:
    void startLoop(std::uint64_t generation);
    void step(std::uint64_t generation, std::uint64_t tick);
    void takeReading(std::uint64_t generation, std::uint64_t tick, const SystemReading& reading);
    void record(std::uint64_t generation, std::uint64_t tick, const SystemReading& reading);
    bool stale(std::uint64_t generation) const { return generation != generation_ || !running_; }

    void pollQuit(const AppMemoryItem& item, std::shared_ptr<RunningApps::QuitRequest> request,
                  int poll);
    void finishQuit(std::int32_t pid);

    void setLatest(const SystemReading& reading);
    void setHistory(std::vector<SystemReading> history);
    void setSampling(bool sampling);
    void setApps(std::vector<AppMemoryItem> apps);
    void setLoadingApps(bool loading);
    void setNotice(const QString& notice);

    MonitorServices services_;
    std::optional<SystemReading> latest_;
    std::vector<SystemReading> history_;
    bool isSampling_ = false;
    std::vector<AppMemoryItem> apps_;
    bool isLoadingApps_ = false;
    std::set<std::int32_t> quitting_;
    std::optional<QString> appNotice_;
    std::set<Surface> surfaces_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
};

} // namespace dornave
