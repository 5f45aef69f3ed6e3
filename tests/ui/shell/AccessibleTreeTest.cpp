// The whole accessible tree of every screen, walked as a screen reader's
// bridge walks it (every child, shown or not): no focusable object without
// a name, no checkable control whose toggle leaves its state as it was, no
// shown object inside a hidden screen, no table without its column headers,
// and no description that repeats a role or a state.

#include "shell/AppShell.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"

#include "kit/Switch.h"
#include "screens/settings/SettingsCards.h"

#include "support/CleanPaths.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace dornave::testing {
namespace {

using D = Destination;

// Every interface below `root`, depth first, each with whether it lies in
// a hidden part of the window.
void walkAll(QAccessibleInterface* root,
             const std::function<void(QAccessibleInterface*, bool)>& visit, bool hidden = false,
             int depth = 0) {
    if (root == nullptr || !root->isValid() || depth > 60) {
        return;
    }
    auto* widget = qobject_cast<QWidget*>(root->object());
    const bool inHidden = hidden || (widget != nullptr && !widget->isVisible());
    visit(root, inHidden);
    for (int i = 0; i < root->childCount(); ++i) {
        walkAll(root->child(i), visit, inHidden, depth + 1);
    }
}

QString describe(QAccessibleInterface* node) {
    QString what = QString::number(node->role()) + " \"" + node->text(QAccessible::Name) + "\"";
    if (node->object() != nullptr) {
        what += " " + QString::fromLatin1(node->object()->metaObject()->className()) + " #" +
                node->object()->objectName();
    } else if (node->parent() != nullptr && node->parent()->object() != nullptr) {
        what += " in " + QString::fromLatin1(node->parent()->object()->metaObject()->className()) +
                " #" + node->parent()->object()->objectName();
    }
    for (QObject* up = node->object(); up != nullptr; up = up->parent()) {
        if (!up->objectName().isEmpty() && up != node->object()) {
            what += " < " + up->objectName();
            break;
        }
    }
    return what;
}

class AccessibleTreeTest : public ::testing::Test {
protected:
    explicit AccessibleTreeTest(bool demo = true)
        : harness_(HarnessOptions{.demo = demo}) {}

    void open() {
        shell_ = std::make_unique<ui::AppShell>(harness_.context());
        shell_->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window()));
    }

    // The faults of the tree as it stands, one line each.
    QStringList faults(bool toggles) {
        QStringList found;
        // A role or state word said again after what the reader says itself.
        const QRegularExpression repeated(QStringLiteral("(^|, )(heading|selected)(,|$)"),
                                          QRegularExpression::CaseInsensitiveOption);
        std::vector<QAbstractButton*> checkable;
        walkAll(QAccessible::queryAccessibleInterface(shell_->window()),
                [&](QAccessibleInterface* node, bool hidden) {
                    const QAccessible::State state = node->state();
                    if (hidden) {
                        if (!state.invisible) {
                            found << "shown inside a hidden screen: " + describe(node);
                        }
                        return;
                    }
                    if (state.invisible) {
                        return;
                    }
                    if (state.focusable && node->text(QAccessible::Name).trimmed().isEmpty()) {
                        found << "focusable without a name: " + describe(node);
                    }
                    if (repeated.match(node->text(QAccessible::Description)).hasMatch()) {
                        found << "description repeats a role or state: " + describe(node) + " \"" +
                                     node->text(QAccessible::Description) + "\"";
                    }
                    if (node->role() == QAccessible::Table) {
                        QAccessibleTableInterface* table = node->tableInterface();
                        if (table == nullptr || table->columnCount() == 0) {
                            found << "a table without columns: " + describe(node);
                        } else {
                            for (int column = 0; column < table->columnCount(); ++column) {
                                const QString header = table->columnDescription(column);
                                bool number = false;
                                header.toInt(&number);
                                if (header.isEmpty() || number) {
                                    found << "a table without its header \"" + header +
                                                 "\": " + describe(node);
                                }
                            }
                        }
                    }
                    auto* button = qobject_cast<QAbstractButton*>(node->object());
                    if (toggles && state.checkable && button != nullptr && !state.disabled &&
                        node->actionInterface() != nullptr &&
                        node->actionInterface()->actionNames().contains(
                            QAccessibleActionInterface::toggleAction())) {
                        checkable.push_back(button);
                    }
                });
        // A reader's toggle must do what a click does: what the control
        // controls follows, and the control shows the state it has.
        for (QAbstractButton* button : checkable) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
            const bool before = node->state().checked;
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QCoreApplication::processEvents();
            if (clicked.isEmpty() || node->state().checked == before) {
                found << "a toggle that changes no state: " + describe(node);
                continue;
            }
            node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QCoreApplication::processEvents();
        }
        return found;
    }

    StoreHarness harness_;
    std::unique_ptr<ui::AppShell> shell_;
};

TEST_F(AccessibleTreeTest, EveryScreenTellsTheTruth) {
    open();
    for (const D destination : Destinations::allCases) {
        SCOPED_TRACE(static_cast<int>(destination));
        harness_.store().navigation().navigate(destination);
        QCoreApplication::processEvents();
        const QStringList found = faults(true);
        EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
    }
}

// A list's rows scrolled out of view, above or below, are read as not
// shown, have no place on the screen and are not offered for focus; a row
// in view is shown. Each list is scrolled to its middle first.
class LongListsTreeTest : public AccessibleTreeTest {
protected:
    LongListsTreeTest()
        : AccessibleTreeTest(false) {}

    // Forty large files, each in a folder of its own, as a finished scan
    // with those folders' totals, and forty Developer & AI items: every
    // list, the storage browser's folders too, is longer than its view.
    void fill() {
        ScanSnapshot snapshot;
        snapshot.root = harness_.home().home();
        snapshot.date = Date::now();
        std::int64_t total = 0;
        CleanupScan report;
        report.date = Date::now();
        for (int i = 0; i < 40; ++i) {
            const std::string name = "folder" + std::to_string(i);
            FileRecord record;
            record.url = cleanPath(harness_.home().write("home/" + name + "/film.mov", "x"));
            record.bytes = 4'000'000'000 - i * 10'000'000;
            record.allocatedBytes = record.bytes;
            record.kind = FileKind::video;
            record.modified = Date::now();
            record.identity = FileIdentity::read(record.url.path());
            snapshot.native.files.push_back(record);
            snapshot.native.folders.push_back({record.url.parent_path().native(), record.bytes, 1});
            total += record.bytes;
            CleanupGroup group;
            group.url = cleanPath(
                harness_.home().mkdir("home/project" + std::to_string(i) + "/node_modules"));
            group.category = CleanupCategory::temporary;
            group.owner = "Temporary files";
            group.manifest.digest = std::string(64, 'a') + "-" + std::to_string(i);
            group.manifest.bytes = 4'000 + i;
            group.manifest.files = 3;
            group.manifest.complete = true;
            group.manifest.latest = Date::now().addingSeconds(-120 * 86400.0);
            report.groups.push_back(group);
        }
        snapshot.native.folders.push_back({snapshot.root.native(), total, 40});
        harness_.store().session().setSnapshot(std::move(snapshot));
        harness_.store().care().setActivity(CleanupActivity({}, ""));
        harness_.store().care().setReport(std::move(report));
    }
};

TEST_F(LongListsTreeTest, RowsOutOfViewAreNeitherShownNorFocusable) {
    fill();
    open();
    shell_->window()->resize(1100, 700);
    int outside = 0;
    // The classes of the lists that had rows out of view.
    std::set<QString> scrolled;
    for (const D destination : Destinations::allCases) {
        SCOPED_TRACE(static_cast<int>(destination));
        harness_.store().navigation().navigate(destination);
        QCoreApplication::processEvents();
        for (auto* view : shell_->window()->findChildren<QAbstractItemView*>()) {
            if (view->isVisible()) {
                view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
            }
        }
        QCoreApplication::processEvents();
        QStringList found;
        walkAll(
            QAccessible::queryAccessibleInterface(shell_->window()),
            [&](QAccessibleInterface* node, bool hidden) {
                QAccessibleInterface* up = node->parent();
                auto* view =
                    up != nullptr ? qobject_cast<QAbstractItemView*>(up->object()) : nullptr;
                if (hidden || node->object() != nullptr || view == nullptr ||
                    !(node->role() == QAccessible::ListItem || node->role() == QAccessible::Cell)) {
                    return;
                }
                const QRect port(view->viewport()->mapToGlobal(QPoint(0, 0)),
                                 view->viewport()->size());
                const QAccessible::State state = node->state();
                if (!node->rect().isEmpty() && node->rect().intersects(port)) {
                    if (state.invisible) {
                        found << "a row in view read as not shown: " + describe(node);
                    }
                    return;
                }
                ++outside;
                scrolled.insert(QString::fromLatin1(view->metaObject()->className()));
                if (!state.invisible || !node->rect().isEmpty() || state.focusable) {
                    found << "a row out of view read as shown, placed or focusable: " +
                                 describe(node);
                }
            });
        EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
    }
    EXPECT_GT(outside, 0) << "no list was long enough to scroll";
    for (const char* list : {"dornave::ui::FileRowsView", "dornave::ui::FolderTableView"}) {
        EXPECT_TRUE(scrolled.contains(QString::fromLatin1(list))) << list << " was not scrolled";
    }
}

// A Developer & AI row reads what it shows beside its title, as an
// Activity card does: the path, the size, the entries and the state.
TEST_F(AccessibleTreeTest, DeveloperAIRowsReadTheirWholeLine) {
    CleanupGroup group;
    group.url = cleanPath(harness_.home().mkdir("home/project/node_modules"));
    group.category = CleanupCategory::temporary;
    group.owner = "Temporary files";
    group.manifest.digest = std::string(64, 'a') + "-1";
    group.manifest.bytes = 4'000;
    group.manifest.files = 3;
    group.manifest.complete = true;
    group.manifest.latest = Date::now().addingSeconds(-120 * 86400.0);
    CleanupScan report;
    report.date = Date::now();
    report.groups = {group};
    harness_.store().care().setActivity(CleanupActivity({}, ""));
    harness_.store().care().setReport(std::move(report));
    open();
    harness_.store().navigation().navigate(D::developerAI);
    QCoreApplication::processEvents();
    QAccessibleInterface* rows = nullptr;
    walkAll(QAccessible::queryAccessibleInterface(shell_->window()),
            [&](QAccessibleInterface* node, bool hidden) {
                if (!hidden && node->role() == QAccessible::List && node->childCount() > 0 &&
                    node->child(0)->role() == QAccessible::ListItem) {
                    rows = node;
                }
            });
    ASSERT_NE(rows, nullptr);
    const QString description = rows->child(0)->text(QAccessible::Description);
    const QStringList parts = description.split(QStringLiteral(", "));
    ASSERT_GE(parts.size(), 4) << description.toStdString();
    EXPECT_TRUE(parts[0].startsWith(QLatin1Char('~')) || parts[0].startsWith(QLatin1Char('/')))
        << description.toStdString();
    EXPECT_TRUE(parts[1].endsWith(QLatin1Char('B'))) << description.toStdString();
    EXPECT_FALSE(parts[3].isEmpty());
}

// "Toggle file details" reads as a toggle, checked while the details show;
// "Filters" as an expandable button, expanded while its pop-up is open, its
// state never put into its description.
TEST_F(AccessibleTreeTest, TheDetailsToggleAndTheFiltersDisclosureReadTheirStates) {
    open();
    harness_.store().navigation().navigate(D::largeFiles);
    QCoreApplication::processEvents();
    QWidget* screen = shell_->window()->content()->currentScreen();
    auto* details = screen->findChild<QAbstractButton*>(QStringLiteral("inspectorToggle"));
    auto* filters = screen->findChild<QAbstractButton*>(QStringLiteral("filters"));
    ASSERT_NE(details, nullptr);
    ASSERT_NE(filters, nullptr);
    const FileView shown = harness_.store().lists().visibleFiles();
    ASSERT_GT(shown.size(), 0U);
    const FileRecord first = shown[0];
    harness_.store().navigation().setSelection({std::string(first.url.native())});
    QCoreApplication::processEvents();

    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(details);
    EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Toggle file details"));
    EXPECT_TRUE(toggle->state().checkable);
    EXPECT_FALSE(toggle->state().checked);
    toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(toggle->state().checked);
    toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_FALSE(toggle->state().checked);

    QAccessibleInterface* disclosure = QAccessible::queryAccessibleInterface(filters);
    EXPECT_EQ(disclosure->role(), QAccessible::Button);
    EXPECT_TRUE(disclosure->state().expandable);
    EXPECT_TRUE(disclosure->state().collapsed);
    EXPECT_FALSE(disclosure->state().expanded);
    EXPECT_TRUE(disclosure->text(QAccessible::Description).isEmpty());
    filters->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(disclosure->state().expanded);
    EXPECT_FALSE(disclosure->state().collapsed);
    EXPECT_TRUE(disclosure->text(QAccessible::Description).isEmpty());
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(disclosure->state().collapsed);
}

// The AI-sharing switch toggled by a reader switches sharing on, as a click
// does, and reads the state sharing is in.
TEST(AccessibleSwitch, ATogglePerformsTheSwitch) {
    // The switch is offered to the application of its own identifier.
    const QString identifier = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    StoreHarness harness;
    ui::McpSettingsView section(harness.store(), nullptr);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    ASSERT_TRUE(section.toggle()->isEnabled());
    ASSERT_FALSE(harness.store().settings().aiAccessEnabled());
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(section.toggle());
    // A check box: the desktop's bridge has no toggle-button role, and an
    // off push button would be read with no state at all.
    EXPECT_EQ(node->role(), QAccessible::CheckBox);
    ASSERT_TRUE(node->state().checkable);
    EXPECT_FALSE(node->state().checked);
    node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(harness.store().settings().aiAccessEnabled());
    EXPECT_TRUE(node->state().checked);
    node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_FALSE(harness.store().settings().aiAccessEnabled());
    EXPECT_FALSE(node->state().checked);
    QGuiApplication::setDesktopFileName(identifier);
}

} // namespace
} // namespace dornave::testing
