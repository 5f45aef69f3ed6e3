/*
 * Hands folders, pages, the Trash and the system monitor to the desktop, and reports by a bool
 * whether that could be done. Page and Trash requests first look for a registered handler, by
 * desktop name or by searching the MIME files on disk, because the opener's own answer does not
 * tell. The launcher works on the bridge and callbacks it was built with. Routing then puts an
 * adapter in the store's services, so the store's calls take the same path as the window's.
 */
#include "base/Launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

namespace dornave::ui {

namespace {

// Desktops whose openers show trash: themselves (through GIO or KIO).
bool desktopOpensTrash() {
    static const QStringList desktops = {
        QStringLiteral("GNOME"),    QStringLiteral("KDE"),      QStringLiteral("Unity"),
        QStringLiteral("Cinnamon"), QStringLiteral("MATE"),     QStringLiteral("XFCE"),
        QStringLiteral("Budgie"),   QStringLiteral("Pantheon"),
    };
    // The variable holds a colon-separated list, so "ubuntu:GNOME" gives two names and the second
    // one matches. Unset, it gives an empty list and the answer is false.
    const QStringList current =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name : current) {
        if (desktops.contains(name, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// Whether a program is registered for a MIME type or URL scheme: a default
// in a mimeapps.list, or an installed application entry that declares it.
bool typeRegistered(const QByteArray& type) {
    // A plain byte search that parses no sections or keys, so the type counts wherever it stands
    // in the file. A file that cannot be opened, or that has 1,048,576 bytes or more, counts as
    // not mentioning it, which bounds what is read into memory.
    const auto mentions = [&type](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.size() < (1 << 20) &&
               file.readAll().contains(type);
    };
    // The few mimeapps.list files are tried first, since a hit there saves walking the whole tree
    // of application entries below.
    for (const auto location :
         {QStandardPaths::GenericConfigLocation, QStandardPaths::ApplicationsLocation}) {
        for (const QString& folder : QStandardPaths::standardLocations(location)) {
            if (mentions(folder + QStringLiteral("/mimeapps.list"))) {
                return true;
            }
        }
    }
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        // Entries may lie in subfolders of an applications folder, so the walk goes down into
        // them; it stops at the first match.
        QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            if (mentions(entries.next())) {
                return true;
            }
        }
    }
    return false;
}

bool trashHandlerExists() {
    return desktopOpensTrash() || typeRegistered(QByteArrayLiteral("x-scheme-handler/trash"));
}

bool htmlHandlerExists() {
    return typeRegistered(QByteArrayLiteral("text/html"));
}

// The files folder of the home Trash (XDG_DATA_HOME/Trash/files).
QString homeTrashFiles() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Trash/files");
}

// The bridge may be null and either callback empty: the methods that need them then return false
// instead of calling. The shared pointer keeps the bridge alive as long as the launcher.
class DesktopLauncher final : public Launcher {
public:
    DesktopLauncher(std::shared_ptr<FileManagerBridge> fileManager,
                    std::function<bool()> systemMonitor,
                    std::function<bool()> systemMonitorInstalled)
        : fileManager_(std::move(fileManager))
        , systemMonitor_(std::move(systemMonitor))
        , systemMonitorInstalled_(std::move(systemMonitorInstalled)) {}

    bool revealInFileManager(const std::filesystem::path& item) override {
        return fileManager_ != nullptr && fileManager_->reveal(item);
    }
    bool openHelpPage(const std::filesystem::path& page) override {
        // The opener starts and reports success even when no program takes
        // the page, so that case is found before asking it.
        return htmlHandlerExists() && QDesktopServices::openUrl(QUrl::fromLocalFile(
                                          QString::fromLocal8Bit(page.native())));
    }
    bool openFolder(const std::filesystem::path& folder) override {
        return QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromLocal8Bit(folder.native())));
    }
    bool openSystemMonitor() override { return systemMonitor_ && systemMonitor_(); }
    // Needs both callbacks, the one that starts the monitor and the one that says it is installed.
    // Opening does not ask the second, so a caller that wants to know beforehand has to ask here.
    bool hasSystemMonitor() const override {
        return systemMonitor_ && systemMonitorInstalled_ && systemMonitorInstalled_();
    }
    // Tries the trash: address only when a handler was found, and falls back to the plain folder
    // both when there is none and when the opener refuses the address.
    bool openTrash() override {
        if (trashHandlerExists() && QDesktopServices::openUrl(QUrl(QStringLiteral("trash:///")))) {
            return true;
        }
        // Without a handler for the scheme the Trash is still a folder.
        const QString files = homeTrashFiles();
        // Only a missing files folder leads to any creation, so an existing Trash keeps its
        // permissions.
        if (!QFileInfo::exists(files)) {
            // As the desktop's Trash makes it: private to the user.
            constexpr QFile::Permissions kPrivate =
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
            // With files at ~/.local/share/Trash/files, trash is ~/.local/share/Trash, and mkpath
            // makes ~/.local/share with default permissions. The two mkdir calls then go parent
            // first, since mkdir makes one level only, and give just these two folders owner-only
            // access. Their results are not checked: mkdir also returns false for a Trash that
            // already exists.
            const QString trash = QFileInfo(files).path();
            QDir().mkpath(QFileInfo(trash).path());
            QDir().mkdir(trash, kPrivate);
            QDir().mkdir(files, kPrivate);
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(files));
    }
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

private:
    std::shared_ptr<FileManagerBridge> fileManager_;
    std::function<bool()> systemMonitor_;
    std::function<bool()> systemMonitorInstalled_;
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
                                          std::function<bool()> systemMonitor,
                                          std::function<bool()> systemMonitorInstalled) {
    return std::make_shared<DesktopLauncher>(std::move(fileManager), std::move(systemMonitor),
                                             std::move(systemMonitorInstalled));
}

// Replaces the bridge and the monitor callback in the services, so the launcher must already have
// been built from the earlier ones. A launcher built on the adapter set here would call itself
// without end on reveal. Both replacements share ownership of the launcher and call it unchecked,
// so it must not be null.
void routeThrough(StoreServices& services, const std::shared_ptr<Launcher>& launcher) {
    services.fileManager = std::make_shared<LauncherFileManager>(launcher);
    services.monitor.openSystemMonitor = [launcher] { return launcher->openSystemMonitor(); };
}

} // namespace dornave::ui
