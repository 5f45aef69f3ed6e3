// The Settings screen on a real store: a category opens as a fresh page at
// its top, the Scanning cards follow the store's rules, hidden suggestions
// and analyzer path, the alert card reads its threshold, the AI section
// copies exact configurations, and the explanations' availability is read
// again when the user comes back to the application.

#include "screens/settings/SettingsView.h"

#include "kit/ActionButton.h"
#include "kit/ControlMenu.h"
#include "kit/SectionTab.h"
#include "kit/Switch.h"
#include "screens/settings/SettingsCards.h"
#include "screens/settings/SettingsText.h"
#include "screens/shared/Disclosure.h"
#include "screens/shared/ElidedLabel.h"
#include "sheets/MemoryHelperSetupSheet.h"
#include "storage/MoleClient.h"
#include "support/FakeFileIntelligence.h"
#include "support/FakeProgram.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using ui::SettingsView;

// Holds one real store, a fake intelligence source and one view that is built on first use. A test
// that sets store values before its first call to view() or find() checks what a new view reads;
// one that sets them afterwards checks that the live view follows. Members are destroyed in
// reverse order, so the view goes before the fake and the store it was given.
class SettingsViewTest : public ::testing::Test {
protected:
    // The chooser counts only in the call that builds the view; once a view exists the argument is
    // ignored. A test that needs its own chooser after using the view must first reset view_.
    SettingsView& view(SettingsView::FileChooser chooser = {}) {
        if (!view_) {
            view_ = std::make_unique<SettingsView>(
                ui::ScreenContext{harness_.store(), harness_.launcher(), intelligence_}, nullptr,
                std::move(chooser));
            view_->resize(1100, 760);
            view_->show();
            // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and
            // this function has to return a reference.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        }
        return *view_;
    }
    // Looks the child up by object name and type on each call and gives null if there is none.
    // Prefer calling it again to keeping the pointer: switching category replaces the page, and
    // parts of a page can be rebuilt when the store changes.
    template <class T>
    T* find(const char* name) {
        return view().findChild<T*>(QString::fromLatin1(name));
    }
    // Takes the first button with this exact text that is not hidden within the view, so a hidden
    // card's button with the same text is passed over. Gives null if none matches.
    ui::ActionButton* button(const QString& text) {
        for (auto* candidate : view().findChildren<ui::ActionButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(&view())) {
                return candidate;
            }
        }
        return nullptr;
    }
    // Runs the pending events before the label is looked up, so an update queued by a store change
    // or by showing the view is in the text that comes back.
    QString moleState() {
        QTest::qWait(0);
        return find<QLabel>("moleState")->text();
    }

    StoreHarness harness_;
    // Shared with the view's context, so a test can change the reported reason, and count the
    // calls, while the view is using it.
    std::shared_ptr<FakeFileIntelligence> intelligence_ = std::make_shared<FakeFileIntelligence>();
    // Declared last so that it is destroyed first, while the store and the fake still exist.
    std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsViewTest, EachCategoryOpensAsAFreshPageAtItsTop) {
    EXPECT_EQ(view().category(), SettingsView::Category::scanning);
    EXPECT_TRUE(view().tab(SettingsView::Category::scanning)->isSelected());
    QScrollArea* first = view().page();
    ASSERT_NE(first, nullptr);
    // Open a disclosure and scroll, then leave and come back.
    auto* group = first->findChild<ui::Disclosure*>();
    ASSERT_NE(group, nullptr);
    // Left open on purpose: if the old page were kept and merely shown again, this group would
    // still be expanded and the loop below would fail.
    group->setExpanded(true);
    QTest::mouseClick(view().tab(SettingsView::Category::system), Qt::LeftButton);
    EXPECT_EQ(view().category(), SettingsView::Category::system);
    EXPECT_NE(view().findChild<ui::MemoryHelperSettings*>(), nullptr);
    EXPECT_NE(view().findChild<ui::StorageAlertSettings*>(), nullptr);
    QTest::mouseClick(view().tab(SettingsView::Category::scanning), Qt::LeftButton);
    QScrollArea* again = view().page();
    // After the switch the old page's pointer serves as an address to compare and must not be
    // followed, since that page has been replaced.
    EXPECT_NE(again, first);
    EXPECT_EQ(again->verticalScrollBar()->value(), 0);
    for (auto* disclosure : again->findChildren<ui::Disclosure*>()) {
        EXPECT_FALSE(disclosure->isExpanded());
    }
    ASSERT_NE(find<QLabel>("settingsFooter"), nullptr);
    // The build's own version, never a placeholder; Mole is named only
    // while an installed analyzer is in use.
    const QString footer = find<QLabel>("settingsFooter")->text();
    // The version macro is joined to the literal by the preprocessor, so it has to be a string
    // literal itself. The check is on the start of the text because the footer may go on to name
    // Mole.
    EXPECT_TRUE(footer.startsWith(QStringLiteral("Dornave " DORNAVE_PROJECT_VERSION)))
        << footer.toStdString();
    // The expected answer is worked out on the machine running the test, with no custom path
    // given, so the check holds whether or not an analyzer is installed there.
    EXPECT_EQ(footer.contains(QStringLiteral("Mole")),
              MoleClient::executable(std::nullopt).has_value())
        << footer.toStdString();
}

TEST_F(SettingsViewTest, ShownAgainItOpensOnScanning) {
    QTest::mouseClick(view().tab(SettingsView::Category::ai), Qt::LeftButton);
    ASSERT_EQ(view().category(), SettingsView::Category::ai);
    view().hide();
    // The same view object is hidden and shown, not a new one, so the return to Scanning has to
    // come from being shown and not from construction.
    view().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view()));
    EXPECT_EQ(view().category(), SettingsView::Category::scanning);
    EXPECT_TRUE(view().tab(SettingsView::Category::scanning)->isSelected());
    // The tab left behind is checked too: the selection has to move with the category, not just be
    // added to the Scanning tab.
    EXPECT_FALSE(view().tab(SettingsView::Category::ai)->isSelected());
}

TEST_F(SettingsViewTest, RulesAndHiddenSuggestionsFollowTheStore) {
    const std::string home = harness_.home().home().native();
    harness_.store().review().setRules(
        FileRules{.kept = {home + "/Keep me"}, .excluded = {home + "/Skip"}});
    // The view does not exist yet. The find() in the next check builds it, so these first figures
    // show what a new page reads from the store, while the later ones show a live page following
    // it.
    harness_.store().review().setIgnored({"/a", "/b", "/c"});
    EXPECT_EQ(find<QLabel>("hiddenCount")->text(), QStringLiteral("3 suggestions hidden"));
    auto* hidden = find<ui::Disclosure>("hiddenSuggestions");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->toggle()->text(), QStringLiteral("Hidden suggestions (3)"));

    // Removing a keep rule says nothing; removing an exclusion says to scan.
    ui::ActionButton* removeKeep = nullptr;
    ui::ActionButton* removeExclude = nullptr;
    // Both rules have a remove button. The accessible name holds the rule's full path, which is
    // what tells the two apart.
    for (auto* candidate : view().findChildren<ui::ActionButton*>()) {
        if (candidate->accessibleName() == QString::fromStdString("Remove " + home + "/Keep me")) {
            removeKeep = candidate;
        }
        if (candidate->accessibleName() == QString::fromStdString("Remove " + home + "/Skip")) {
            removeExclude = candidate;
        }
    }
    ASSERT_NE(removeKeep, nullptr);
    ASSERT_NE(removeExclude, nullptr);
    // The keep rule goes first because its check is that no notice appears; after the exclusion is
    // removed there is one.
    QTest::mouseClick(removeKeep, Qt::LeftButton);
    EXPECT_TRUE(harness_.store().review().rules().kept.empty());
    EXPECT_FALSE(harness_.store().messages().notice());
    QTest::qWait(0);
    // Removing the first rule can rebuild the list once events have run, so the button for the
    // remaining rule is looked up again and not clicked through the earlier pointer.
    for (auto* candidate : view().findChildren<ui::ActionButton*>()) {
        if (candidate->accessibleName() == QString::fromStdString("Remove " + home + "/Skip")) {
            removeExclude = candidate;
        }
    }
    QTest::mouseClick(removeExclude, Qt::LeftButton);
    EXPECT_TRUE(harness_.store().review().rules().excluded.empty());
    EXPECT_EQ(harness_.store().messages().notice(),
              QStringLiteral("Exclusion removed. Scan again to include this folder."));

    QTest::mouseClick(find<ui::ActionButton>("resetHidden"), Qt::LeftButton);
    EXPECT_TRUE(harness_.store().review().ignored().empty());
    // The count and the button's state are read straight after the click, with no events run in
    // between. The disclosure is checked after a pass of the event loop, because it is taken away
    // later than the label changes.
    EXPECT_EQ(find<QLabel>("hiddenCount")->text(), QStringLiteral("0 suggestions hidden"));
    EXPECT_FALSE(find<ui::ActionButton>("resetHidden")->isEnabled());
    QTest::qWait(0);
    EXPECT_EQ(find<ui::Disclosure>("hiddenSuggestions"), nullptr);
}

// The rule list and the analyzer card are laid out anew after the rest of
// the page; Tab still walks the page from top to bottom.
TEST_F(SettingsViewTest, TabWalksTheScanningPageFromTopToBottom) {
    const std::string home = harness_.home().home().native();
    // The view is built before the rules, the hidden suggestions and the path are set, so the
    // cards are laid out again inside a live page. Building it afterwards would not test the tab
    // order after such a change.
    view();
    harness_.store().review().setRules(
        FileRules{.kept = {home + "/Keep me"}, .excluded = {home + "/Skip"}});
    harness_.store().review().setIgnored({"/a", "/b"});
    harness_.store().settings().setMolePath(std::string("/nowhere/mo"));
    QTest::qWait(0);
    // Key focus belongs to the active window; without this QApplication::focusWidget() could be
    // null and there would be nothing to send the Tab key to.
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    // The AI tab is the last stop before the page, so the first Tab pressed in the loop should
    // land on the page's first control.
    ui::SectionTab* last = view().tab(SettingsView::Category::ai);
    last->setFocus(Qt::TabFocusReason);
    QWidget* content = view().page()->widget();
    std::vector<QWidget*> visited;
    // The walk ends when focus leaves the page or comes back to a stop already seen. The limit of
    // 80 keeps a faulty focus chain from looping without end.
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr || !content->isAncestorOf(focused) ||
            std::find(visited.begin(), visited.end(), focused) != visited.end()) {
            break;
        }
        visited.push_back(focused);
    }
    QStringList names;
    int top = -1;
    for (QWidget* widget : visited) {
        // Positions are taken relative to the page's content and not the window, so scrolling to
        // show the focused control does not change them.
        const QRect box(widget->mapTo(content, QPoint(0, 0)), widget->size());
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // Uses the accessible name, then a button's text, then the object name, so that a failure
        // message can say which stop was out of order.
        names << (!widget->accessibleName().isEmpty() ? widget->accessibleName()
                  : button != nullptr                 ? button->text()
                                                      : widget->objectName());
        // Compares the bottom of this stop with the greatest top so far, which lets controls of
        // different heights share a row. With a top of 100 already seen, a control spanning 95 to
        // 120 passes because 120 is not less than 100; one ending at 60 is above it and fails.
        EXPECT_GE(box.bottom(), top) << "Tab went back up to " << names.last().toStdString();
        top = std::max(top, box.top());
    }
    // Every kind of stop was reached, in the cards' order.
    const auto at = [&](const QString& name) { return names.indexOf(name); };
    // A name that was not visited gives -1, which would pass as the left side of a less-than. The
    // first name is therefore checked by itself; the two comparisons after it then also prove that
    // their right-hand names were reached.
    EXPECT_GE(at(QStringLiteral("Scan criteria")), 0) << names.join(", ").toStdString();
    EXPECT_LT(at(QStringLiteral("Scan criteria")), at(QStringLiteral("How rules work")));
    EXPECT_LT(at(QStringLiteral("How rules work")),
              at(QString::fromStdString("Remove " + home + "/Keep me")));
    EXPECT_LT(at(QStringLiteral("Hidden suggestions (2)")),
              at(QStringLiteral("About the scan engine")));
    EXPECT_LT(at(QStringLiteral("About the scan engine")),
              at(QStringLiteral("Removal and scan protections")));
}

TEST_F(SettingsViewTest, TheThresholdMenuShowsTheStoredValue) {
    // Megabytes are decimal here: 1000 reads as 1 GB, not 1024. This value is stored before the
    // view exists, while 250 is set on the live view and has to show without any events being run.
    harness_.store().settings().setMinimumMB(1000);
    EXPECT_EQ(find<ui::ControlMenu>("thresholdMenu")->value(), QStringLiteral("1 GB"));
    harness_.store().settings().setMinimumMB(250);
    EXPECT_EQ(find<ui::ControlMenu>("thresholdMenu")->value(), QStringLiteral("250 MB"));
}

TEST_F(SettingsViewTest, AnOpenedListOfHiddenSuggestionsStaysOpenWhileOtherSettingsChange) {
    harness_.store().review().setIgnored({"/a", "/b"});
    auto* hidden = find<ui::Disclosure>("hiddenSuggestions");
    ASSERT_NE(hidden, nullptr);
    hidden->setExpanded(true);
    harness_.store().settings().setMinimumMB(250);
    harness_.store().settings().setMolePath(std::string("/nowhere/mo"));
    // Gives a queued rebuild the chance to happen; without it the checks below could pass simply
    // because nothing had run yet.
    QTest::qWait(0);
    // The same widget must still be there, not a new one with the same name, which would have lost
    // the state the user gave it.
    EXPECT_EQ(find<ui::Disclosure>("hiddenSuggestions"), hidden);
    EXPECT_TRUE(hidden->isExpanded());
}

TEST_F(SettingsViewTest, ShownAgainItDetectsTheAnalyzerAnew) {
    // An installed analyzer is used ahead of a custom path, so on such a machine the states below
    // would not depend on the file this test writes and removes.
    if (MoleClient::executable(std::nullopt)) {
        GTEST_SKIP() << "an analyzer is installed on this machine";
    }
    const fs::path folder = harness_.home().mkdir("tools");
    harness_.store().settings().setMolePath((folder / "mo").native());
    EXPECT_EQ(moleState(), QStringLiteral("Not installed"));
    // Installed while Settings was not shown.
    view().hide();
    // The file appears without any change in the store, so being shown again is the one thing that
    // can make the card look for it. Removing the file further down checks the opposite direction.
    writeScript(folder / "mo", "exit 0\n");
    view().show();
    EXPECT_EQ(moleState(), QStringLiteral("Available"));
    view().hide();
    fs::remove(folder / "mo");
    view().show();
    EXPECT_EQ(moleState(), QStringLiteral("Not installed"));
}

TEST_F(SettingsViewTest, TheAnalyzerPathIsDetectedAnewOnEveryChange) {
    if (MoleClient::executable(std::nullopt)) {
        GTEST_SKIP() << "an analyzer is installed on this machine, so every custom path is "
                        "passed over for it";
    }
    const fs::path folder = harness_.home().mkdir("tools");
    // An existing file without the execute permission: being there is not enough to count as an
    // analyzer.
    const fs::path plain = harness_.home().write("tools/mo-not-executable", "data");
    const fs::path mo = writeScript(folder / "mo", "exit 0\n");
    struct Case {
        std::string path;
        bool available;
    };
    // One view goes through all of these in turn: no such file, a folder, a file that cannot be
    // run, a name with a line break in it, and at last the working script. Because the usable path
    // comes last, the card also has to recover from the refused ones.
    const std::vector<Case> cases = {
        {(folder / "missing").native(), false},
        {folder.native(), false},
        {plain.native(), false},
        {(folder / "mo\nsecond").native(), false},
        {mo.native(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        harness_.store().settings().setMolePath(c.path);
        EXPECT_EQ(moleState(),
                  c.available ? QStringLiteral("Available") : QStringLiteral("Not installed"));
        // This harness's build pins no engine: there is nothing to install,
        // and the card says so instead of offering a button that would fail.
        auto* install = find<ui::ActionButton>("moleInstall");
        EXPECT_FALSE(install->isVisibleTo(&view()));
        // The note and the state exclude each other: it shows for the four refused paths and goes
        // away once the script is found.
        EXPECT_EQ(find<QLabel>("moleNoDownload")->isVisibleTo(&view()), !c.available);
        EXPECT_FALSE(find<QLabel>("moleError")->isVisibleTo(&view()));
        auto* detected = find<ui::ElidedLabel>("moleDetected");
        // Compares the label's full text, since an elided label may draw a shortened one when a
        // path is long.
        EXPECT_EQ(detected->fullText(),
                  QStringLiteral("Detected: ") +
                      (c.available ? QString::fromStdString(c.path) : QStringLiteral("none")));
    }

    // "Choose…" takes the chosen file; a cancelled choice changes nothing.
    view_.reset();
    std::optional<QString> answer = std::nullopt;
    // The chooser captures the answer by reference, so one view can meet both outcomes: no value
    // stands for a cancelled choice, and a path assigned later is what the next click receives.
    view([&answer](QWidget*) { return answer; });
    harness_.store().settings().setMolePath("");
    QTest::mouseClick(button(QStringLiteral("Choose\u2026")), Qt::LeftButton);
    EXPECT_EQ(harness_.store().settings().molePath(), "");
    answer = QString::fromStdString(mo.native());
    QTest::mouseClick(button(QStringLiteral("Choose\u2026")), Qt::LeftButton);
    EXPECT_EQ(harness_.store().settings().molePath(), mo.native());
    EXPECT_EQ(find<QLineEdit>("molePath")->text(), QString::fromStdString(mo.native()));
}

TEST(SettingsMoleCard, ABuildThatDownloadsTheEngineOffersToInstallIt) {
    if (MoleClient::executable(std::nullopt)) {
        GTEST_SKIP() << "an analyzer is installed on this machine";
    }
    // Has its own harness because the fixture's build has no engine to install. The view is not
    // shown; isVisibleTo() still works, as it asks whether the button would be visible if the view
    // were.
    StoreHarness harness(HarnessOptions{.installable = true});
    harness.store().settings().setMolePath("/nowhere/mo");
    SettingsView view(harness.context(), nullptr, {});
    QTest::qWait(0);
    auto* install = view.findChild<ui::ActionButton*>(QStringLiteral("moleInstall"));
    ASSERT_NE(install, nullptr);
    EXPECT_TRUE(install->isVisibleTo(&view));
    EXPECT_EQ(install->text(), QStringLiteral("Install Mole"));
    EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("moleNoDownload"))->isVisibleTo(&view));
}

TEST_F(SettingsViewTest, TheAlertCardReadsTheStoredThresholdAndRefusesBadTexts) {
    harness_.store().storageAlerts().setThreshold(35);
    view().setCategory(SettingsView::Category::system);
    auto* card = view().findChild<ui::StorageAlertSettings*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->thresholdField()->text(), QStringLiteral("35"));
    // The field holds the stored value, so there is nothing to apply yet.
    EXPECT_FALSE(card->applyButton()->isEnabled());
    EXPECT_TRUE(card->invalidLabel()->isHidden());
    // Covers an empty field, zero, a number above the accepted range, a form that a floating-point
    // parser would read as 1000, and a number too long for a 64-bit integer. For each one the
    // warning shows and both Apply and the switch are disabled.
    for (const char* bad : {"", "0", "100001", "1e3", "123456789012345678901234567890"}) {
        SCOPED_TRACE(bad);
        card->thresholdField()->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(card->invalidLabel()->isHidden());
        EXPECT_FALSE(card->applyButton()->isEnabled());
        EXPECT_FALSE(card->toggle()->isEnabled());
    }
    card->thresholdField()->setText(QStringLiteral("50"));
    EXPECT_TRUE(card->applyButton()->isEnabled());
    // Return in the field has to do what the Apply button does: the store goes from 35 to 50
    // without a click.
    QTest::keyClick(card->thresholdField(), Qt::Key_Return);
    EXPECT_EQ(harness_.store().storageAlerts().thresholdGB(), 50);
    // Applying leaves the text as typed.
    EXPECT_EQ(card->thresholdField()->text(), QStringLiteral("50"));
}

TEST_F(SettingsViewTest, TheAISectionCopiesExactConfigurations) {
    view().setCategory(SettingsView::Category::ai);
    auto* section = view().findChild<ui::McpSettingsView*>();
    ASSERT_NE(section, nullptr);
    // The expected text comes from the same SettingsText functions and the section's own server
    // path, so this checks which configuration a button copies, not the wording of the
    // configuration. The second click has to replace what the first one left on the clipboard.
    QTest::mouseClick(section->codexButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              ui::SettingsText::codexConfig(section->serverPath()));
    QTest::mouseClick(section->jsonButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              ui::SettingsText::jsonConfig(section->serverPath()));
    EXPECT_TRUE(section->serverPath().endsWith(QStringLiteral("/DornaveMCP")));
}

TEST_F(SettingsViewTest, PreviewModeKeepsTheAISwitchOff) {
    // Uses a harness of its own in demo mode and builds the section directly on that store; the
    // fixture's store and view play no part.
    StoreHarness demo(HarnessOptions{.demo = true});
    ui::McpSettingsView section(demo.store(), demo.launcher());
    EXPECT_FALSE(section.toggle()->isEnabled());
    EXPECT_EQ(section.statusLabel()->text(), QStringLiteral("AI access is off"));
}

TEST_F(SettingsViewTest, TheExplanationsAvailabilityIsReadAgainOnReturn) {
    // A reason says why explanations are unavailable, and no value means they are available. It is
    // set before the section opens, so the first answer has to be this one.
    intelligence_->setReason("No model is installed.");
    view().setCategory(SettingsView::Category::ai);
    QTRY_VERIFY(view().intelligenceText().has_value());
    EXPECT_EQ(*view().intelligenceText(), QStringLiteral("No model is installed."));
    // Counted after the first answer has arrived, so a larger count at the end means the source
    // was asked again and the text was not just redrawn.
    const int before = intelligence_->reasonCalls();
    intelligence_->setReason(std::nullopt);
    // Away to the desktop's settings and back; the first activation seen
    // is the state the screen was made in.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(*view().intelligenceText(),
                 QStringLiteral("Available for on-device file explanations."));
    EXPECT_GT(intelligence_->reasonCalls(), before);
}

// A registry whose registration waits until the test lets it go, as pkexec
// waits for the administrator.
class WaitingRegistry final : public HelperRegistry {
public:
    // Can be called while registerHelper() is waiting, because waiting on the condition variable
    // gives up the mutex. It answers notRegistered until the released registration has finished,
    // then requiresApproval.
    HelperRegistration status() override {
        std::lock_guard lock(mutex_);
        return registered_ ? HelperRegistration::requiresApproval
                           : HelperRegistration::notRegistered;
    }
    void registerHelper() override {
        std::unique_lock lock(mutex_);
        // The flag in the condition covers a release() that comes before the wait begins, as well
        // as wake-ups without a cause.
        released_.wait(lock, [this] { return release_; });
        registered_ = true;
    }
    void unregisterHelper() override {}
    void approve() override {}
    void release() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a worker between checking the flag and going to sleep cannot
            // miss it.
            release_ = true;
        }
        released_.notify_all();
    }

private:
    // Guards both flags, which are touched by the worker and by the test's own thread.
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool registered_ = false;
};

TEST(SettingsHelperPanel, EnablingWaitsOnAWorkerWhileThePanelFollowsTheChange) {
    auto registry = std::make_shared<WaitingRegistry>();
    // The factory captures the shared registry by value, so the test and the controller use the
    // same object and it stays alive for both.
    StoreHarness harness(HarnessOptions{.memoryCleanup = [registry] {
        MemoryHelperController::Environment environment;
        // The team and the installed helper get fixed answers, so the registry is the one part of
        // this environment that changes during the test.
        environment.currentTeam = [] { return std::optional<std::string>("ABCDE12345"); };
        environment.helperInstalled = [] { return true; };
        environment.registry = registry;
        return std::make_unique<MemoryCleanup>(
            std::make_unique<MemoryHelperController>(std::move(environment)),
            [](std::stop_token) { return false; }, [] { return std::optional<std::int64_t>(); });
    }});
    MemoryHelperController& helper = harness.store().memoryCleanup().helper();
    helper.refresh();
    ui::MemoryHelperSettings panel(harness.store());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTRY_COMPARE(panel.stateLabel()->text(), QStringLiteral("Not enabled"));

    ui::MemoryHelperSetupSheet sheet(harness.store());
    // The registration blocks until release() further down. Were it run on this thread, the call
    // would not return and the test would hang here.
    harness.store().runHelperCall(&MemoryHelperController::enable);
    QTRY_VERIFY(helper.isChanging());
    // The window goes on while the administrator is asked.
    QTRY_VERIFY(!sheet.mainButton()->isEnabled());
    QElapsedTimer responsive;
    // The event loop has to come back from a 50 ms wait in under a second while the worker is
    // still blocked; a call that held this thread would use up that time.
    responsive.start();
    QTest::qWait(50);
    EXPECT_LT(responsive.elapsed(), 1000);
    // Must come before the test ends, or the worker would go on waiting for it.
    registry->release();
    QTRY_VERIFY(!helper.isChanging());
    // Both the panel and the setup sheet have to pick up requiresApproval by themselves; nothing
    // here refreshes them.
    QTRY_COMPARE(panel.stateLabel()->text(), QStringLiteral("Approval needed"));
    EXPECT_FALSE(panel.disableButton()->isHidden());
    QTRY_COMPARE(sheet.mainButton()->text(), QStringLiteral("Open the system approval"));
    EXPECT_TRUE(sheet.mainButton()->isEnabled());
}

} // namespace
} // namespace dornave::testing
