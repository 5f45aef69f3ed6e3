/*
 * Carries out requests to open things outside the application, through the desktop's URL handlers
 * or the two helpers given to it. routeThrough() points the store's services at the same launcher,
 * so the store's reveals and the screens' take one path: LauncherFileManager, then the launcher,
 * then the bridge it was built with.
 */
#include "shell/Launcher.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace dornave::ui {

namespace {

class DesktopLauncher final : public Launcher {
public:
    DesktopLauncher(std::shared_ptr<FileManagerBridge> fileManager,
                    std::function<bool()> systemMonitor)
        : fileManager_(std::move(fileManager))
        , systemMonitor_(std::move(systemMonitor)) {}

    bool revealInFileManager(const std::filesystem::path& item) override {
        // Without a bridge the answer is false, the same as for a reveal that failed.
        return fileManager_ != nullptr && fileManager_->reveal(item);
    }
    bool openHelpPage(const std::filesystem::path& page) override {
        // True means the desktop accepted the request, not that the page was shown.
        return QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromLocal8Bit(page.native())));
    }
    bool openSystemMonitor() override { return systemMonitor_ && systemMonitor_(); }
    // Tells only whether a function was given, not whether calling it will succeed; the main
    // window hides its menu entry by this.
    bool hasSystemMonitor() const override { return static_cast<bool>(systemMonitor_); }
    bool openTrash() override {
        return QDesktopServices::openUrl(QUrl(QStringLiteral("trash:///")));
    }
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

private:
    std::shared_ptr<FileManagerBridge> fileManager_;
    std::function<bool()> systemMonitor_;
};

// The store's file-manager bridge, answered by the launcher.
class LauncherFileManager final : public FileManagerBridge {
public:
    explicit LauncherFileManager(std::shared_ptr<Launcher> launcher)
        : launcher_(std::move(launcher)) {}
    bool reveal(const std::filesystem::path& item) override {
        return launcher_->revealInFileManager(item);
    }

private:
    std::shared_ptr<Launcher> launcher_;
};

} // namespace

std::shared_ptr<Launcher> desktopLauncher(std::shared_ptr<FileManagerBridge> fileManager,
                                          std::function<bool()> systemMonitor) {
    return std::make_shared<DesktopLauncher>(std::move(fileManager), std::move(systemMonitor));
}

// `launcher` must not be null, as both routes call it unchecked. Build it from the original
// file-manager bridge before this call, which replaces services.fileManager; the launcher's own
// shared pointer keeps that bridge alive.
void routeThrough(StoreServices& services, const std::shared_ptr<Launcher>& launcher) {
    services.fileManager = std::make_shared<LauncherFileManager>(launcher);
    services.monitor.openSystemMonitor = [launcher] { return launcher->openSystemMonitor(); };
}

} // namespace dornave::ui
