// The window driven by the keyboard alone: the keys never land on a
// control the user did not ask for (the inspector closing, a change of
// screen, the end of a move to the Trash) and select nothing there, Return
// presses the focused button wherever it is (but in the Trash confirmation), the Storage browser
// goes up a level with Alt+Left and Backspace, a duplicate group's copies come before its move
// button in the Tab order, and a row whose menu is open is drawn as the one
// the menu is for.

#include "shell/AppShell.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarPanel.h"

#include "base/NavigationSection.h"

#include "kit/ActionButton.h"
#include "kit/FocusRing.h"
#include "kit/IconButton.h"
#include "kit/SectionTab.h"
#include "kit/Theme.h"
#include "screens/duplicates/DuplicatesRules.h"
#include "screens/duplicates/DuplicatesView.h"
#include "screens/files/FileInspector.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileListScreen.h"
#include "screens/files/FileRows.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageBrowserView.h"
#include "support/CleanPaths.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using D = Destination;

// The accent colour, or near it at a ring's soft edge.
bool nearAccent(const QColor& c) {
    const QColor accent = ui::Theme::accent();
    return std::abs(c.red() - accent.red()) < 48 && std::abs(c.green() - accent.green()) < 48 &&
           std::abs(c.blue() - accent.blue()) < 48;
}

class KeyboardPathsTest : public ::testing::Test {
protected:
    explicit KeyboardPathsTest(bool demo = false)
        : harness_(HarnessOptions{
              .demo = demo, .moveToTrash = [this](const FileRecord& file) {
                  return TrashReceipt::make(
                      file.url, (harness_.home().path() / "trash" / file.url.filename()).native(),
                      file.bytes, std::nullopt);
              }}) {}

    // Three files of the home folder, largest first, as a finished scan.
    void scanned() {
        ScanSnapshot snapshot;
        snapshot.root = harness_.home().home();
        snapshot.date = Date::now();
        std::int64_t bytes = 3'000'000'000;
        for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
            FileRecord record;
            record.url = cleanPath(harness_.home().write(std::string("home/") + name, "x"));
            record.bytes = bytes;
            record.allocatedBytes = bytes;
            record.kind = FileKind::video;
            record.modified = Date::now();
            record.identity = FileIdentity::read(record.url.path());
            bytes -= 1'000'000'000;
            snapshot.native.files.push_back(record);
        }
        harness_.store().session().setSnapshot(std::move(snapshot));
    }

    void open() {
        shell_ = std::make_unique<ui::AppShell>(harness_.context());
        shell_->setTrayAvailable(false);
        shell_->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window()));
    }
    void go(D destination) {
        store().navigation().navigate(destination);
        QCoreApplication::processEvents();
    }
    AppStore& store() { return harness_.store(); }
    ui::ContentView* content() { return shell_->window()->content(); }
    ui::FileListScreen* files() {
        return qobject_cast<ui::FileListScreen*>(content()->screenFor(D::largeFiles));
    }
    QWidget* focused() { return QApplication::focusWidget(); }
    std::string path(const char* name) { return (harness_.home().home() / name).native(); }
    void press(QWidget* control, int key = Qt::Key_Return) {
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused(), control);
        QTest::keyClick(control, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
    }

    StoreHarness harness_;
    std::unique_ptr<ui::AppShell> shell_;
};

// The keys land on a row and select nothing: a file is chosen only by the
// user, so no button acts on a file nobody chose.
TEST_F(KeyboardPathsTest, ArrivingAtTheFilesTheKeysAreOnARowAndNothingIsSelected) {
    scanned();
    open();
    go(D::largeFiles);
    QCoreApplication::processEvents();
    EXPECT_EQ(focused(), files()->rows());
    EXPECT_TRUE(store().navigation().selection().empty());
    EXPECT_EQ(files()->rows()->currentIndex().row(), 0);
    auto* trash = files()->findChild<ui::ActionButton*>(QStringLiteral("moveToTrash"));
    ASSERT_NE(trash, nullptr);
    EXPECT_FALSE(trash->isEnabled());
    auto* status = files()->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Space to preview"));
    // Space with nothing chosen previews nothing; the arrows choose.
    QTest::keyClick(files()->rows(), Qt::Key_Space);
    EXPECT_FALSE(store().navigation().previewURL().has_value());
    QTest::keyClick(files()->rows(), Qt::Key_Down);
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{path("b.mov")});
    QTest::keyClick(files()->rows(), Qt::Key_Space);
    ASSERT_TRUE(store().navigation().previewURL().has_value());
    EXPECT_EQ(store().navigation().previewURL()->native(), path("b.mov"));
}

// Whichever way the keys reach the list (a change of destination, of the
// file screen, the inspector closing), the selection stays empty and the
// current row is drawn with its ring.
TEST_F(KeyboardPathsTest, PuttingTheKeysOnTheListSelectsNothingAndRingsTheRow) {
    scanned();
    open();
    const auto rowPixels = [&](int row) {
        const QImage image = files()->rows()->viewport()->grab().toImage();
        const QRect cell = files()->rows()->visualRect(files()->model()->index(row, 0));
        int accent = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                accent += nearAccent(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return accent;
    };
    for (const D destination : {D::largeFiles, D::considerRemoving, D::savedFiles, D::largeFiles}) {
        SCOPED_TRACE(static_cast<int>(destination));
        go(destination);
        QCoreApplication::processEvents();
        EXPECT_TRUE(store().navigation().selection().empty());
        if (files()->model()->fileCount() == 0) {
            continue;
        }
        ASSERT_EQ(focused(), files()->rows());
        const int current = files()->rows()->currentIndex().row();
        ASSERT_GE(current, 0);
        EXPECT_GT(rowPixels(current), 100) << "the current row has no ring";
    }
    // The inspector closing hands the keys back and chooses nothing more.
    store().navigation().setSelection({path("b.mov")});
    files()->setShowsInspector(true);
    QCoreApplication::processEvents();
    auto* close = files()->inspector()->findChild<QWidget*>(QStringLiteral("closeDetails"));
    ASSERT_NE(close, nullptr);
    press(close, Qt::Key_Space);
    EXPECT_EQ(focused(), files()->rows());
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{path("b.mov")});
    EXPECT_GT(rowPixels(files()->rows()->currentIndex().row()), 100);
    // Without the keys, no row has a ring; the list made anew meanwhile (a
    // new sort), the keys coming back land on a row again.
    store().navigation().setSelection({});
    auto* search = files()->findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowPixels(files()->rows()->currentIndex().row()), 0);
    FileFilters byName = store().navigation().filters();
    byName.sort = std::string(FileSort::name);
    store().navigation().setFilters(byName);
    QCoreApplication::processEvents();
    files()->rows()->setFocus(Qt::PopupFocusReason);
    QCoreApplication::processEvents();
    ASSERT_GE(files()->rows()->currentIndex().row(), 0);
    EXPECT_GT(rowPixels(files()->rows()->currentIndex().row()), 100);
    EXPECT_TRUE(store().navigation().selection().empty());
}

TEST_F(KeyboardPathsTest, ClosingTheInspectorHandsTheKeysToTheList) {
    scanned();
    open();
    go(D::largeFiles);
    store().navigation().setSelection({path("a.mov")});
    QCoreApplication::processEvents();
    auto* toggle = files()->findChild<ui::IconButton*>(QStringLiteral("inspectorToggle"));
    press(toggle, Qt::Key_Space);
    ASSERT_TRUE(files()->inspector()->isVisible());
    auto* close = files()->inspector()->findChild<QWidget*>(QStringLiteral("closeDetails"));
    ASSERT_NE(close, nullptr);
    press(close, Qt::Key_Space);
    EXPECT_FALSE(files()->inspector()->isVisible());
    EXPECT_EQ(focused(), files()->rows());
}

TEST_F(KeyboardPathsTest, ChangingScreensHandsTheKeysToTheScreen) {
    scanned();
    open();
    go(D::largeFiles);
    files()->setShowsInspector(true);
    QCoreApplication::processEvents();
    // A control of the inspector has the keys; the next screen is another
    // of the file screens.
    auto* close = files()->inspector()->findChild<QWidget*>(QStringLiteral("closeDetails"));
    close->setFocus(Qt::TabFocusReason);
    for (const D destination : {D::considerRemoving, D::largeFiles}) {
        SCOPED_TRACE(static_cast<int>(destination));
        QTest::keyClick(focused(), destination == D::largeFiles ? Qt::Key_2 : Qt::Key_3,
                        Qt::ControlModifier);
        QCoreApplication::processEvents();
        ASSERT_EQ(store().navigation().destination(), destination);
        EXPECT_EQ(focused(), files()->rows());
        close->setFocus(Qt::TabFocusReason);
    }
    // From a tab whose row is replaced, the keys go to the new row's
    // selected tab, never to the top bar's first section.
    go(D::storageBrowser);
    const auto& tabs = content()->tabs();
    ASSERT_FALSE(tabs.empty());
    tabs.front().second->setFocus(Qt::TabFocusReason);
    QTest::keyClick(focused(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(store().navigation().destination(), D::developerAI);
    auto* tab = qobject_cast<ui::SectionTab*>(focused());
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->isSelected());
    EXPECT_EQ(tab->text(), QStringLiteral("Developer & AI"));
}

TEST_F(KeyboardPathsTest, AfterAMoveToTheTrashTheNextRowHasTheKeys) {
    scanned();
    open();
    go(D::largeFiles);
    store().navigation().setSelection({path("b.mov")});
    QCoreApplication::processEvents();
    auto* trash = files()->findChild<ui::ActionButton*>(QStringLiteral("moveToTrash"));
    press(trash);
    ASSERT_TRUE(store().trashFlow().showConfirmation());
    // Confirmed from the keyboard, with Space on the sheet's "Move to Trash".
    QDialog* sheet = content()->trashSheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* confirm = nullptr;
    for (auto* button : sheet->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Move to Trash")) {
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    press(confirm, Qt::Key_Space);
    harness_.executor().drain();
    QCoreApplication::processEvents();
    ASSERT_FALSE(store().trashFlow().isTrashing());
    ASSERT_EQ(files()->model()->fileCount(), 2U);
    // The keys are on the row that took the moved file's place; the next
    // move is again the user's choice.
    EXPECT_TRUE(store().navigation().selection().empty());
    EXPECT_EQ(files()->rows()->currentIndex().row(), 1);
    EXPECT_EQ(files()->model()->record(files()->rows()->currentIndex())->url.native(),
              path("c.mov"));
    EXPECT_EQ(shell_->window()->focusWidget(), files()->rows());
    EXPECT_FALSE(store().navigation().previewURL().has_value()) << "the confirming key previewed";
}

TEST_F(KeyboardPathsTest, ReturnPressesTheFocusedButtonButInTheTrashConfirmation) {
    scanned();
    open();
    go(D::largeFiles);
    store().navigation().setSelection({path("a.mov")});
    QCoreApplication::processEvents();
    // On a screen: "Show in File Manager", by Return and by Enter.
    auto* reveal = files()->findChild<ui::ActionButton*>(QStringLiteral("reveal"));
    press(reveal);
    press(reveal, Qt::Key_Enter);
    EXPECT_EQ(harness_.launcher()->calls,
              (std::vector<std::string>{"reveal " + path("a.mov"), "reveal " + path("a.mov")}));

    // In the Trash confirmation Return confirms nothing, whatever has focus.
    press(files()->findChild<ui::ActionButton*>(QStringLiteral("moveToTrash")));
    QDialog* sheet = content()->trashSheet();
    ASSERT_NE(sheet, nullptr);
    for (auto* button : sheet->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled()) {
            continue;
        }
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_TRUE(store().trashFlow().showConfirmation()) << button->text().toStdString();
        EXPECT_FALSE(store().trashFlow().isTrashing());
    }
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(store().trashFlow().showConfirmation());
}

TEST_F(KeyboardPathsTest, ReturnPressesTheFocusedButtonOfTheTrayPanel) {
    std::vector<D> shown;
    ui::MenuBarPanel panel(
        store(), [&](D destination) { shown.push_back(destination); }, [] {});
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    press(panel.settingsButton());
    EXPECT_EQ(shown, std::vector<D>{D::settings});
}

class DemoKeyboardPathsTest : public KeyboardPathsTest {
protected:
    DemoKeyboardPathsTest()
        : KeyboardPathsTest(true) {}
};

TEST_F(DemoKeyboardPathsTest, TheStorageBrowserGoesUpWithAltLeftAndBackspace) {
    open();
    go(D::storageBrowser);
    auto* view = qobject_cast<ui::StorageBrowserView*>(content()->screenFor(D::storageBrowser));
    ASSERT_NE(view, nullptr);
    for (const QKeyCombination keys :
         {QKeyCombination(Qt::AltModifier, Qt::Key_Left), QKeyCombination(Qt::Key_Backspace)}) {
        view->openRow(0);
        QCoreApplication::processEvents();
        ASSERT_FALSE(store().folders().folderTrail().empty());
        view->table()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->table(), keys.key(), keys.keyboardModifiers());
        QCoreApplication::processEvents();
        EXPECT_TRUE(store().folders().folderTrail().empty());
    }
}

TEST_F(KeyboardPathsTest, AGroupsCopiesComeBeforeItsMoveButton) {
    const fs::path folder = harness_.home().mkdir("home/Shots");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        harness_.home().write(std::string("home/Shots/") + name, std::string(4096, 'x'));
    }
    auto index = std::make_shared<const DuplicateIndex>(
        DuplicateIndex::scan(folder, FileRules{}, [](const std::string&) {}));
    store().session().setRoot(cleanPath(folder));
    store().duplicates().setDuplicateIndex(index);
    store().duplicates().setDuplicateGroups(index->page(0, ui::duplicates::kPerPage));
    open();
    go(D::duplicates);
    auto* view = qobject_cast<ui::DuplicatesView*>(content()->screenFor(D::duplicates));
    ASSERT_EQ(view->cards().size(), 1U);
    ui::DuplicateGroupCard* card = view->cards().front();
    ASSERT_EQ(card->rows().size(), 3U);
    // The chain Tab follows, disabled stops included.
    std::vector<QWidget*> stops;
    for (QWidget* at = card->rows()[0].preview;
         at != card->moveButton() && stops.size() < 20000 && at != shell_->window();
         at = at->nextInFocusChain()) {
        stops.push_back(at);
    }
    ASSERT_NE(stops.back()->nextInFocusChain(), shell_->window())
        << "the move button comes before the copies";
    for (const auto& row : card->rows()) {
        EXPECT_NE(std::find(stops.begin(), stops.end(), row.preview), stops.end());
        EXPECT_NE(std::find(stops.begin(), stops.end(), row.keep), stops.end());
    }
    // And with the keys: from the last Keep choice, Tab goes on to the
    // card's next control, never back to the top bar.
    card->rows().back().keep->setEnabled(true);
    card->rows().back().keep->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), card->rows().back().keep);
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_TRUE(card->isAncestorOf(focused()) || !card->moveButton()->isEnabled())
        << focused()->accessibleName().toStdString();
}

TEST_F(KeyboardPathsTest, TheRowOfAnOpenMenuIsTheHighlightedOne) {
    scanned();
    open();
    go(D::largeFiles);
    ui::FileRowsView* rows = files()->rows();
    const QModelIndex first = rows->model()->index(0, 0);
    const QModelIndex second = rows->model()->index(1, 0);
    store().navigation().setSelection({path("a.mov")});
    QCoreApplication::processEvents();
    ASSERT_TRUE(rows->isHighlighted(first));
    // The menu of the second row, as the keyboard's Menu key opens it.
    rows->selectionModel()->setCurrentIndex(second, QItemSelectionModel::NoUpdate);
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10),
                              rows->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(rows->viewport(), &menuKey);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_TRUE(rows->isHighlighted(second));
    EXPECT_TRUE(rows->isHighlighted(rows->model()->index(1, ui::FileListModel::kValuesColumn)));
    EXPECT_FALSE(rows->isHighlighted(first));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_FALSE(rows->isHighlighted(second));
}

// Every other list with row menus: while the menu of a second row is open,
// that row is drawn as the highlighted one, the first row (the current, or
// the selected one) yields, and the look comes back when the menu closes.
TEST_F(DemoKeyboardPathsTest, EveryListDrawsTheRowOfItsOpenMenu) {
    struct Case {
        D destination;
        const char* list;
        int probe;    // a point of a row's left margin that only its highlight paints
        bool menuKey; // opened with the Menu key on the current row, else at the row
    };
    const Case cases[] = {{D::activity, "activityList", 1, false},
                          {D::developerAI, "careGroups", 2, true},
                          {D::storageBrowser, "folderTable", 2, false}};
    store().trashFlow().setHistory(
        {TrashReceipt::make("/home/me/a.mkv", "/trash/files/a.mkv", 2'500'000, FileIdentity{}),
         TrashReceipt::make("/home/me/b.mkv", "/trash/files/b.mkv", 1'500'000, FileIdentity{})});
    CleanupScan report;
    report.date = Date::now();
    for (const char* project : {"one", "two"}) {
        CleanupGroup group;
        group.url =
            cleanPath(harness_.home().mkdir(std::string("home/") + project + "/node_modules"));
        group.category = CleanupCategory::temporary;
        group.owner = "Temporary files";
        group.manifest.digest = std::string(64, 'a') + project;
        group.manifest.bytes = 4'000;
        group.manifest.files = 3;
        group.manifest.complete = true;
        group.manifest.latest = Date::now().addingSeconds(-120 * 86400.0);
        report.groups.push_back(group);
    }
    store().care().setActivity(CleanupActivity({}, ""));
    store().care().setReport(std::move(report));
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        go(c.destination);
        auto* list = content()->screenFor(c.destination)->findChild<QAbstractItemView*>(c.list);
        ASSERT_NE(list, nullptr);
        // The first two rows that have a menu (the folder list's headers have none).
        std::vector<QModelIndex> rows;
        for (int row = 0; row < list->model()->rowCount() && rows.size() < 2; ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const QVariant kind = index.data(ui::FolderTableModel::KindRole);
            if (c.destination != D::storageBrowser ||
                kind.toInt() == static_cast<int>(ui::FolderTableModel::Kind::folder)) {
                rows.push_back(index);
            }
        }
        ASSERT_EQ(rows.size(), 2U) << "the demo has too few rows";
        list->setFocus();
        list->setCurrentIndex(rows[0]);
        QCoreApplication::processEvents();
        const auto probe = [&](const QImage& image, const QModelIndex& index) {
            const QRect row = list->visualRect(index);
            const qreal ratio = image.devicePixelRatio();
            return image.pixelColor(static_cast<int>((row.left() + c.probe) * ratio),
                                    static_cast<int>(row.center().y() * ratio));
        };
        const QImage before = list->viewport()->grab().toImage();
        QImage during;
        // The storage browser's menu runs its own loop: it is looked at and
        // closed from inside it.
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                watch.stop();
                during = list->viewport()->grab().toImage();
                popup->close();
            }
        });
        watch.start();
        if (c.menuKey) {
            list->selectionModel()->setCurrentIndex(rows[1], QItemSelectionModel::NoUpdate);
            QTest::keyClick(list, Qt::Key_Menu);
        } else {
            emit list->customContextMenuRequested(list->visualRect(rows[1]).center());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !during.isNull(); }));
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_NE(probe(during, rows[1]), probe(before, rows[1])) << "the menu's row is not lit";
        EXPECT_NE(probe(during, rows[0]), probe(during, rows[1])) << "another row stays lit";
        EXPECT_EQ(probe(list->viewport()->grab().toImage(), rows[1]), probe(before, rows[1]))
            << "the menu's row stays lit after the menu";
    }
}

// Each focus ring of the Overview is drawn whole: nothing around the
// control cuts it.
TEST_F(DemoKeyboardPathsTest, TheOverviewsFocusRingsAreWhole) {
    open();
    go(D::overview);
    QWidget* screen = content()->screenFor(D::overview);
    int checked = 0;
    for (QWidget* control : screen->findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisible() ||
            !control->isEnabled()) {
            continue;
        }
        control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        for (auto* ring : shell_->window()->findChildren<ui::FocusRing*>()) {
            if (!ring->isShown()) {
                continue;
            }
            ++checked;
            // Up to the screen, every widget around it has room for it.
            QRect shown = ring->geometry();
            for (QWidget* host = ring->parentWidget(); host != screen;
                 host = host->parentWidget()) {
                EXPECT_TRUE(host->rect().contains(shown))
                    << control->accessibleName().toStdString() << " cut by "
                    << host->metaObject()->className() << " #" << host->objectName().toStdString();
                shown.translate(host->pos());
            }
        }
    }
    EXPECT_GT(checked, 3);
}

// How many pixels around `control` in the window's picture are near the
// accent colour.
int accentAround(const QImage& window, const QWidget* control, const QWidget* top) {
    const QRect area =
        QRect(control->mapTo(top, QPoint(0, 0)), control->size()).adjusted(-6, -6, 6, 6) &
        window.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += nearAccent(window.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// Tab from the window's start walks every stop of each screen (the top bar,
// the tabs, the toolbar, the screen's own controls) and each draws its focus:
// the window's picture around the stop holds more of the accent with the
// keys on it than without.
TEST_F(DemoKeyboardPathsTest, EveryTabStopOfEveryScreenDrawsARing) {
    open();
    QWidget* top = shell_->window();
    for (const D destination : Destinations::allCases) {
        SCOPED_TRACE(ui::title(destination).toStdString());
        go(destination);
        content()->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        std::vector<QWidget*> seen;
        for (int step = 0; step < 120; ++step) {
            QTest::keyClick(focused() != nullptr ? focused() : top, Qt::Key_Tab);
            QCoreApplication::processEvents();
            QWidget* stop = focused();
            ASSERT_NE(stop, nullptr);
            if (std::find(seen.begin(), seen.end(), stop) != seen.end()) {
                break;
            }
            seen.push_back(stop);
            const QImage with = top->grab().toImage();
            content()->setFocus(Qt::OtherFocusReason);
            QCoreApplication::processEvents();
            const QImage without = top->grab().toImage();
            EXPECT_GT(accentAround(with, stop, top), accentAround(without, stop, top) + 30)
                << "no ring on " << stop->metaObject()->className() << " #"
                << stop->objectName().toStdString() << " \"" << stop->accessibleName().toStdString()
                << "\"";
            stop->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
        }
        EXPECT_GT(seen.size(), 3U);
    }
}

} // namespace
} // namespace dornave::testing
