// The main window on desktops of every size: where the available area has
// room for the 980 × 680 minimum, the window opens within it and nothing of
// a screen is cut; where it has not (800 × 500, a 1600 × 1000 screen at
// scale 2), the window opens at the area and its content scrolls, so every
// control can still be reached. Hidden to the tray, it comes back where it
// was.

#include "shell/MainWindow.h"

#include "ui/support/StoreHarness.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

using D = Destination;

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

// The window made and shown on `screen`, as it opens there.
// Without a frame, its size is the whole available area's.
std::unique_ptr<ui::MainWindow> openOn(StoreHarness& harness, QScreen* screen,
                                       bool framed = false) {
    auto window = std::make_unique<ui::MainWindow>(harness.context(), ui::MenuActions{});
    if (!framed) {
        window->setWindowFlag(Qt::FramelessWindowHint);
    }
    window->setScreen(screen);
    window->move(screen->availableGeometry().topLeft());
    window->fitToScreen();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
    return window;
}

// Whether `control`, scrolled into view, lies wholly inside the window.
bool reachable(ui::MainWindow& window, QWidget* control) {
    window.contentScroll()->ensureWidgetVisible(control, 0, 0);
    QCoreApplication::processEvents();
    const QRect shown(control->mapTo(&window, QPoint(0, 0)), control->size());
    return control->isVisible() && window.rect().contains(shown);
}

TEST(WindowFitTest, SizesFollowTheRoomTheScreenLeaves) {
    struct Case {
        QSize room;
        QSize minimum;
        QSize opening;
    };
    for (const Case& c :
         {Case{{2560, 1600}, {980, 680}, {1240, 820}}, Case{{1280, 720}, {980, 680}, {1240, 720}},
          Case{{1280, 690}, {980, 680}, {1240, 690}}, Case{{980, 680}, {980, 680}, {980, 680}},
          Case{{800, 500}, {800, 500}, {800, 500}}}) {
        SCOPED_TRACE(c.room.width());
        EXPECT_EQ(ui::MainWindow::minimumIn(c.room), c.minimum);
        EXPECT_EQ(ui::MainWindow::openingIn(c.room, std::nullopt), c.opening);
    }
    // A stored size, within the room and never below the minimum.
    EXPECT_EQ(ui::MainWindow::openingIn({1280, 720}, QSize(1200, 900)), QSize(1200, 720));
    EXPECT_EQ(ui::MainWindow::openingIn({1280, 720}, QSize(300, 200)), QSize(980, 680));
}

TEST(WindowFitTest, EveryControlOfTheFileListIsReachableOnEveryDesktop) {
    struct Case {
        QString screen;
        QSize size;
        bool scrolls;
    };
    for (const Case& c : {Case{QStringLiteral("Laptop"), {1240, 720}, false},
                          Case{QStringLiteral("Minimum"), {980, 680}, false},
                          Case{QStringLiteral("Scaled"), {800, 500}, true}}) {
        SCOPED_TRACE(c.screen.toStdString());
        QScreen* screen = screenNamed(c.screen);
        ASSERT_NE(screen, nullptr);
        StoreHarness harness(HarnessOptions{.demo = true});
        harness.store().navigation().navigate(D::largeFiles);
        auto window = openOn(harness, screen);
        EXPECT_EQ(window->size(), c.size);
        EXPECT_EQ(window->minimumSize(), c.size.boundedTo(ui::MainWindow::kMinimumContentSize));
        EXPECT_TRUE(screen->availableGeometry().contains(window->frameGeometry()));

        QScrollArea* scroll = window->contentScroll();
        const bool scrolls = scroll->verticalScrollBar()->maximum() > 0 &&
                             scroll->horizontalScrollBar()->maximum() > 0;
        EXPECT_EQ(scrolls, c.scrolls);
        if (!c.scrolls) {
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        }
        QWidget* screenWidget = window->content()->currentScreen();
        for (const char* name : {"moveToTrash", "inspectorToggle", "count", "status", "sort"}) {
            auto* control = screenWidget->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr) << name;
            EXPECT_TRUE(reachable(*window, control)) << name;
        }
    }
}

// The window manager's frame is room the window does not have.
TEST(WindowFitTest, AFramedWindowFitsWithItsFrame) {
    StoreHarness harness(HarnessOptions{.demo = true});
    QScreen* screen = screenNamed(QStringLiteral("Laptop"));
    ASSERT_NE(screen, nullptr);
    auto window = openOn(harness, screen, true);
    QCoreApplication::processEvents();
    const QSize frame = window->frameGeometry().size() - window->size();
    ASSERT_GT(frame.height(), 0) << "the platform draws no frame";
    EXPECT_EQ(window->size(), QSize(1240, 720 - frame.height()));
    EXPECT_TRUE(screen->availableGeometry().contains(window->frameGeometry()));
}

TEST(WindowFitTest, ComesBackWhereItWasWhenShownAgain) {
    StoreHarness harness(HarnessOptions{.demo = true});
    QScreen* screen = screenNamed(QStringLiteral("Offscreen"));
    ASSERT_NE(screen, nullptr);
    auto window = openOn(harness, screen);
    window->move(140, 90);
    QCoreApplication::processEvents();
    const QPoint place = window->pos();
    window->hide();
    // Something (a window manager's placement) moves the unmapped window.
    window->move(0, 0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->pos(), place);
}

} // namespace
} // namespace dornave::testing
