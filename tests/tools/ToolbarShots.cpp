// dornave-toolbar-shots: pictures of the toolbar, the banners, the Trash
// confirmation and the tray's panel in their busiest states, with the
// tooltips of their outside names, for looking at. It asserts nothing about
// them and is built beside the test suites but never run by them:
//
//     DORNAVE_SHOTS=/tmp/shots build/tests/dornave-toolbar-shots
//
// BusyStates keeps each picture in that folder as PNG at scale 1 and,
// beside it with "@2x", at scale 2; it runs offscreen on the ui suite's
// harness (the same temporary home, locale, font family and look), so the
// pictures are the ones the ui tests see. ScanningWindow starts the real
// `dornave` on an X server of its own over a tree of 200,000 empty files it
// makes, and keeps the window's content on "Large files" while the scan runs
// (scanning.ppm); it is skipped without Xvfb, xwininfo, xwd and xdotool.
// --gtest_filter=ToolbarShots.BusyStates takes only the first.

#include "shell/ContentView.h"

#include "shell/MenuBarPanel.h"
#include "support/CleanPaths.h"
#include "support/WindowSession.h"
#include "ui/support/StoreHarness.h"

#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

// Saves the widget at scale 1 and, beside it with "@2x", at scale 2.
void save(QWidget& widget, const std::filesystem::path& file) {
    QApplication::processEvents();
    QTest::qWait(50);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(file.native())));
    QPixmap twice(widget.size() * 2);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::transparent);
    widget.render(&twice);
    std::filesystem::path doubled = file;
    doubled.replace_filename(file.stem().native() + "@2x" + file.extension().native());
    EXPECT_TRUE(twice.save(QString::fromStdString(doubled.native())));
}

// Saves the tooltip shown now, at scale 1 and 2.
void saveToolTip(const std::filesystem::path& file) {
    QApplication::processEvents();
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        if (shown->objectName() == QStringLiteral("qtooltip_label") && shown->isVisible()) {
            save(*shown, file);
            QToolTip::hideText();
            return;
        }
    }
    ADD_FAILURE() << "no tooltip shown for " << file;
}

TEST(ToolbarShots, BusyStates) {
    const char* folder = std::getenv("DORNAVE_SHOTS");
    ASSERT_NE(folder, nullptr) << "set DORNAVE_SHOTS to the folder the pictures go to";
    const std::filesystem::path out(folder);
    std::filesystem::create_directories(out);

    StoreHarness harness;
    AppStore& store = harness.store();
    ScanSnapshot snapshot;
    snapshot.root = harness.home().home() / "Downloads";
    snapshot.date = Date::now();
    store.session().setSnapshot(snapshot);
    store.session().setRoot(cleanPath(snapshot.root));
    store.review().setReviewItems(
        {savedItem(snapshot.root / "R&D backup.iso"), savedItem(snapshot.root / "old.dmg")});
    {
        ui::ContentView view(harness.context());
        for (const QSize size : {QSize(1240, 820), QSize(980, 680)}) {
            view.resize(size);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            store.navigation().navigate(Destination::largeFiles);
            store.session().setIsScanning(true);
            store.messages().setError(QStringLiteral(
                "R&D backup.iso: This file changed since the scan.\nold.dmg: Permission "
                "denied.\nThe activity history could not be saved."));
            store.messages().setNotice(
                QStringLiteral("2 files moved to Trash. Scan again to refresh folder "
                               "totals."));
            const std::string suffix =
                std::to_string(size.width()) + "x" + std::to_string(size.height()) + ".png";
            save(view, out / ("scanning-large-files-" + suffix));
            store.session().setIsScanning(false);
            store.session().setIsSavedScan(true);
            store.messages().setError(std::nullopt);
            store.navigation().navigate(Destination::overview);
            save(view, out / ("idle-overview-" + suffix));
            store.session().setIsSavedScan(false);
        }

        std::vector<ReviewItem> pending;
        for (const char* name :
             {"R&D <i>plan.mkv", "R&D backup.iso", "Ubuntu 24.04 desktop amd64 installer image.iso",
              "\u05ea\u05d9\u05e7\u05d9\u05d9\u05d4.mov", "a.dmg", "b.zip", "c.mkv",
              "a-very-long-name-that-goes-on-and-on-and-on-and-on-and-on-and-on-and-on.mp4"}) {
            pending.push_back(savedItem(snapshot.root / "Sub folder" / name));
        }
        store.trashFlow().setPendingTrash(pending);
        store.trashFlow().setExcludedFromTrash(1);
        store.trashFlow().setShowConfirmation(true);
        ASSERT_NE(view.trashSheet(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.trashSheet()));
        save(*view.trashSheet(), out / "trash-sheet.png");
        // The first row's path, as hovering it shows.
        auto* list = view.trashSheet()->findChild<QListView*>();
        ASSERT_NE(list, nullptr);
        const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
        QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &hover);
        saveToolTip(out / "trash-sheet-tooltip.png");
        store.trashFlow().cancelTrash();
    }

    ui::MenuBarPanel panel(
        store, [](Destination) {}, [] {});
    store.session().setIsScanning(true);
    store.session().setProgress(
        QStringLiteral("1,204 files \u00b7 ~/Downloads/R&D <i>lab/projects"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    save(panel, out / "panel-scanning.png");
    QLabel* progress = panel.progressLabel();
    QToolTip::showText(progress->mapToGlobal(progress->rect().center()), progress->toolTip(),
                       progress);
    saveToolTip(out / "panel-progress-tooltip.png");
    store.session().setIsScanning(false);
    save(panel, out / "panel-idle.png");

    StoreHarness demo(HarnessOptions{.demo = true});
    ui::ContentView preview(demo.context());
    preview.resize(1240, 820);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    demo.store().quickScan(QStringLiteral("Home"));
    demo.store().messages().setError(
        QStringLiteral("Could not read review.json. A copy was preserved."));
    save(preview, out / "preview-banners.png");
    demo.store().navigation().navigate(Destination::systemDashboard);
    save(preview, out / "preview-dashboard.png");
}

TEST(ToolbarShots, ScanningWindow) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    const char* keep = std::getenv("DORNAVE_SHOTS");
    ASSERT_NE(keep, nullptr) << "set DORNAVE_SHOTS to the folder the pictures go to";
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "xdotool");
    TempHome home;
    // Enough empty files that the scan is still running when the window shows.
    const std::filesystem::path tree = home.path() / "tree";
    for (int folder = 0; folder < 400; ++folder) {
        const std::filesystem::path at = tree / ("folder-" + std::to_string(folder));
        std::filesystem::create_directories(at);
        for (int file = 0; file < 500; ++file) {
            std::ofstream(at / ("file-" + std::to_string(file)));
        }
    }
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    session.launch({DORNAVE_UI_BINARY, "--data-directory", (home.path() / "data").native(),
                    "--scan", tree.native()});
    ASSERT_TRUE(session.waitForWindow(kWindowBound, std::chrono::milliseconds(50)))
        << session.notMapped();
    session.xdotool({"key", "--window", session.window().id, "ctrl+2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<Shot> shot =
        waitFor([&] { return session.shot(5); }, kWindowBound, std::chrono::milliseconds(200));
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(keep);
    writePpm(shot->content, std::filesystem::path(keep) / "scanning.ppm");
#endif
}

} // namespace
} // namespace dornave::testing
