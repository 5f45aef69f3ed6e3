#pragma once

// Everything the window hands to another program goes through this one
// interface: showing an item in the file manager, opening the help page, a
// web page or the Trash, and opening the desktop's system monitor. The program uses the desktop's;
// tests record the calls, so nothing outside the test is ever started.

#include "store/StoreServices.h"

#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>

namespace dornave::ui {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Shows the item selected in a file-manager window; false when no file
    // manager could be asked.
    virtual bool revealInFileManager(const std::filesystem::path& item) = 0;
    // Opens one of the application's own pages in the desktop's default
    // program for it; false when no program opens HTML pages. Never called
    // with a scanned file.
    virtual bool openHelpPage(const std::filesystem::path& page) = 0;
    // Opens one of the user's own folders (never a scanned one) in the file
    // manager; false when nothing could be asked.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
    // Starts the desktop's system monitor; false when there is none.
    virtual bool openSystemMonitor() = 0;
    // Whether the desktop has a system monitor to start.
    virtual bool hasSystemMonitor() const = 0;
    // Opens the user's Trash in the file manager.
    virtual bool openTrash() = 0;
    // Opens a web page in the desktop's browser. Only the application's own
    // fixed addresses are passed, never one read from outside.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The desktop's file manager (D-Bus, else the folder through xdg-open), its
// default programs for the help page, web pages and the Trash, and the
// system monitor that `systemMonitor` starts, where `systemMonitorInstalled`
// says there is one.
std::shared_ptr<Launcher> desktopLauncher(std::shared_ptr<FileManagerBridge> fileManager,
                                          std::function<bool()> systemMonitor,
                                          std::function<bool()> systemMonitorInstalled);

// Points the store's own outside calls (revealing a file, the system
// monitor) at the launcher, so that the store and the window share it.
void routeThrough(StoreServices& services, const std::shared_ptr<Launcher>& launcher);

} // namespace dornave::ui
