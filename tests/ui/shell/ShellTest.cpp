// The window's content against a real store: the section rules, the tab
// row and its badge, routing with one file-list screen, and the sheets and
// preview following the store's flags.

#include "shell/ContentView.h"

#include "kit/IconButton.h"
#include "kit/SectionTab.h"
#include "kit/Theme.h"
#include "screens/settings/SettingsView.h"
#include "sheets/PreviewDialog.h"
#include "sheets/TrashConfirmationSheet.h"
#include "ui/support/ContentViewTest.h"
#include "ui/support/Pixels.h"
#include "ui/support/StoreHarness.h"

#include "kit/ActionButton.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>

namespace dornave::testing {
namespace {

using ui::ContentView;
using ui::NavigationSection;
using D = Destination;

// Runs the window's content against a real store and checks both directions: clicks on sections,
// tabs and sheets must arrive in the store, and changes made in the store must show in the tabs,
// the current screen and the sheets. The destination in the store's navigation is the shared state
// that section buttons, tab row and screens follow. Each sheet is tied to a flag in its part of
// the store, so it can be closed from either side. Some sheets appear or vanish only after events
// have run, and those checks wait.
class ShellTest : public ContentViewTest {
protected:
    ContentView& view() { return *view_; }
    void clickSection(NavigationSection section) {
        QTest::mouseClick(view().sectionButton(section), Qt::LeftButton);
    }
    // Finds the tab by its destination, so its place in the row does not matter. It returns right
    // after the click because the click may change the very row being walked. A missing tab is
    // recorded as a failure, but the calling test goes on.
    void clickTab(D destination) {
        for (const auto& [shown, tab] : view().tabs()) {
            if (shown == destination) {
                QTest::mouseClick(tab, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no tab " << ui::title(destination).toStdString();
    }
    // Keeps the order of the row, so comparing the list checks the places of the tabs as well as
    // their names.
    std::vector<QString> tabTitles() const {
        std::vector<QString> titles;
        for (const auto& [destination, tab] : view_->tabs()) {
            titles.push_back(tab->text());
        }
        return titles;
    }
    // Returns a set and not a single section, so that a test can tell when no section is selected,
    // as in Settings, or when two are by mistake.
    std::set<NavigationSection> selectedSections() const {
        std::set<NavigationSection> selected;
        for (const NavigationSection section : ui::NavigationSections::allCases) {
            if (view_->sectionButton(section)->isSelected()) {
                selected.insert(section);
            }
        }
        return selected;
    }
};

// Storage is opened twice: first with nothing remembered, which gives the storage browser, and
// then after a visit to Duplicates and the Overview, which gives Duplicates again.
TEST_F(ShellTest, SectionOpensItsRememberedDestinationElseItsFirst) {
    EXPECT_EQ(selectedSections(), std::set{NavigationSection::overview});
    clickSection(NavigationSection::storage);
    EXPECT_EQ(store().navigation().destination(), D::storageBrowser);
    clickTab(D::duplicates);
    EXPECT_EQ(store().navigation().destination(), D::duplicates);
    clickSection(NavigationSection::overview);
    EXPECT_EQ(store().navigation().destination(), D::overview);
    clickSection(NavigationSection::storage);
    EXPECT_EQ(store().navigation().destination(), D::duplicates);

    // From Settings: no section selected, no toolbar row; Cleanup opens its
    // first destination.
    QTest::mouseClick(view().settingsButton(), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), D::settings);
    EXPECT_TRUE(selectedSections().empty());
    EXPECT_FALSE(view().toolbarRow()->isVisible());
    // Settings belongs to no section, so its button's accent colour is what marks it as current;
    // leaving it must bring the secondary colour back.
    EXPECT_EQ(view().settingsButton()->glyphColor(), ui::Theme::accent());
    clickSection(NavigationSection::cleanup);
    EXPECT_EQ(store().navigation().destination(), D::considerRemoving);
    EXPECT_TRUE(view().toolbarRow()->isVisible());
    EXPECT_EQ(view().settingsButton()->glyphColor(), ui::Theme::secondary());
}

TEST_F(ShellTest, CurrentSectionDoesNothingAndOtherRoutesAreRemembered) {
    store().review().setReviewItems({savedItem(harness_.home().home() / "a.iso")});
    store().navigation().navigate(D::savedFiles); // a menu command or the tray panel
    // Cleanup is already the current section, so the click must not send the user from Saved files
    // to another of its tabs.
    clickSection(NavigationSection::cleanup);
    EXPECT_EQ(store().navigation().destination(), D::savedFiles);

    // These routes go through the store and not through a click, yet they count as visits: Storage
    // later opens What grew, and Cleanup still opens Saved files.
    store().navigation().navigate(D::whatGrew);
    store().navigation().navigate(D::systemDashboard);
    clickSection(NavigationSection::storage);
    EXPECT_EQ(store().navigation().destination(), D::whatGrew);
    clickSection(NavigationSection::cleanup);
    EXPECT_EQ(store().navigation().destination(), D::savedFiles);
    // Settings is never remembered for a section.
    store().navigation().navigate(D::settings);
    EXPECT_EQ(view().lastDestinations().size(), 3u);
}

TEST_F(ShellTest, TabRowFollowsTheSectionAndTheSavedFilesQueue) {
    EXPECT_TRUE(view().tabs().empty()); // Overview
    store().navigation().navigate(D::systemDashboard);
    EXPECT_TRUE(view().tabs().empty());
    EXPECT_TRUE(view().toolbarRow()->isVisible());

    store().navigation().navigate(D::considerRemoving);
    EXPECT_EQ(tabTitles(),
              (std::vector<QString>{"Consider removing", "Developer & AI", "Activity"}));

    const auto home = harness_.home().home();
    // Three items make the Saved files tab appear in its fixed place before Activity, and the
    // badge is their number, "3". The selected tab does not change.
    store().review().setReviewItems(
        {savedItem(home / "a.iso"), savedItem(home / "b.iso"), savedItem(home / "c.iso")});
    ASSERT_EQ(tabTitles(), (std::vector<QString>{"Consider removing", "Developer & AI",
                                                 "Saved files", "Activity"}));
    ui::SectionTab* saved = view().tabs()[2].second;
    EXPECT_EQ(saved->badge(), "3");
    EXPECT_TRUE(view().tabs()[0].second->isSelected());
    EXPECT_FALSE(saved->isSelected());

    clickTab(D::savedFiles);
    EXPECT_EQ(store().navigation().destination(), D::savedFiles);
    // Fetched again, as navigating may have rebuilt the row and left the earlier pointer without
    // its tab.
    saved = view().tabs()[2].second;
    EXPECT_TRUE(saved->isSelected());
    // The last item goes: the shown tab stays, without a badge.
    store().review().setReviewItems({});
    // An empty queue would normally take the tab away, but not while the user is on it: there are
    // still four tabs, and just the badge goes.
    ASSERT_EQ(view().tabs().size(), 4u);
    EXPECT_EQ(view().tabs()[2].second->text(), "Saved files");
    EXPECT_EQ(view().tabs()[2].second->badge(), QString());
    // Tapping the current tab navigates again (the selection empties).
    store().navigation().setSelection({"/x"});
    clickTab(D::savedFiles);
    // Unlike a click on the current section, a click on the current tab does navigate, and
    // navigating clears the selection.
    EXPECT_TRUE(store().navigation().selection().empty());
}

TEST_F(ShellTest, SettingsAsksTheModelTheWindowWasGiven) {
    store().navigation().navigate(D::settings);
    auto* settings = qobject_cast<ui::SettingsView*>(view().currentScreen());
    ASSERT_NE(settings, nullptr);
    // The stand-in answers that explanations can run; a user's machine
    // without a model server would say otherwise.
    QTRY_VERIFY(settings->intelligenceText().has_value());
    // Read after the wait above because the answer arrives later; until then the optional is empty
    // and must not be dereferenced.
    EXPECT_EQ(*settings->intelligenceText(),
              QStringLiteral("Available for on-device file explanations."));
    // Shows that the text came from asking the harness's model and was not a fixed default.
    EXPECT_GE(harness_.intelligence()->reasonCalls(), 1);
}

TEST_F(ShellTest, EachDestinationHasItsScreenAndTheFileDestinationsShareOne) {
    // Each destination's own screen, known by its object's name.
    const std::map<D, QString> named{
        {D::overview, "overview"},
        {D::largeFiles, "fileList"},
        {D::considerRemoving, "fileList"},
        {D::storageBrowser, "storageBrowser"},
        {D::duplicates, "duplicates"},
        {D::whatGrew, "changes"},
        {D::savedFiles, "fileList"},
        {D::activity, "activity"},
        {D::settings, "screen.Settings"},
        {D::systemDashboard, "systemDashboard"},
        {D::developerAI, "screen.Developer & AI"},
    };
    // Collects the distinct screens by address, so destinations that share a widget count once.
    std::set<QWidget*> screens;
    for (const D destination : Destinations::allCases) {
        store().navigation().navigate(destination);
        QWidget* shown = view().currentScreen();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown, view().screenFor(destination));
        EXPECT_TRUE(shown->isVisible());
        // at() throws for a destination the table does not name, so a new destination needs an
        // entry here.
        EXPECT_EQ(shown->objectName(), named.at(destination))
            << ui::title(destination).toStdString();
        screens.insert(shown);
    }
    // Three destinations share the file list and so add one screen instead of three: the eleven in
    // the table give 11 - 2 = 9.
    EXPECT_EQ(screens.size(), Destinations::allCases.size() - 2);

    // The file list's own state carries over among its three destinations.
    store().navigation().navigate(D::largeFiles);
    QWidget* list = view().currentScreen();
    // A property put on the widget itself is lost if the widget is replaced, so finding it again
    // after two changes of destination shows that the same object was kept.
    list->setProperty("filtersShown", true);
    store().navigation().navigate(D::considerRemoving);
    EXPECT_EQ(view().currentScreen(), list);
    store().navigation().navigate(D::savedFiles);
    EXPECT_EQ(view().currentScreen(), list);
    EXPECT_TRUE(list->property("filtersShown").toBool());
}

// The flag can go down from the model or from the user's Escape, and both must end with no sheet.
// Closing after a failure changes the flag alone, so the error remains for other places to show.
TEST_F(ShellTest, MoleSetupSheetFollowsTheFlagAndItsDismissalWritesBack) {
    ASSERT_EQ(view().moleSetupSheet(), nullptr);
    store().moleSetup().start(std::string());
    ASSERT_TRUE(store().moleSetup().showSetup());
    QDialog* sheet = view().moleSetupSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget()->window(), view().window());
    EXPECT_EQ(harness_.installs(), 0) << "the installation waits in the executor";

    // Closed from the model's side.
    store().moleSetup().continueWithoutMole();
    // Waits because the sheet may still need events to go away when the model closes it; when the
    // user closes it, below, it is gone at once.
    EXPECT_TRUE(waitFor([&] { return view().moleSetupSheet() == nullptr; }));

    // After a failure the user closes it: the flag follows, the failure stays.
    store().moleSetup().start(std::string());
    harness_.failInstallation();
    ASSERT_TRUE(store().moleSetup().error().has_value());
    sheet = view().moleSetupSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(store().moleSetup().showSetup());
    EXPECT_EQ(view().moleSetupSheet(), nullptr);
    EXPECT_TRUE(store().moleSetup().error().has_value());
}

TEST_F(ShellTest, TrashConfirmationFollowsTheFlagAndCancelsWhenItGoes) {
    const ReviewItem item = savedItem(harness_.home().home() / "a.iso");
    // The items and the count of excluded ones are set before the flag, since raising the flag is
    // what opens the sheet and the sheet should find them in place.
    store().trashFlow().setPendingTrash({item});
    store().trashFlow().setExcludedFromTrash(2);
    store().trashFlow().setShowConfirmation(true);
    QDialog* sheet = view().trashSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The cast is unchecked and relies on the view creating this very type for the Trash sheet.
    QTest::mouseClick(static_cast<ui::TrashConfirmationSheet*>(sheet)->cancelButton(),
                      Qt::LeftButton);
    // Cancelling undoes the whole request: flag, pending items and excluded count, so nothing of
    // it carries over into the next one.
    EXPECT_FALSE(store().trashFlow().showConfirmation());
    EXPECT_TRUE(store().trashFlow().pendingTrash().empty());
    EXPECT_EQ(store().trashFlow().excludedFromTrash(), 0);
    EXPECT_EQ(view().trashSheet(), nullptr);

    // The store closing it closes the sheet.
    store().trashFlow().setPendingTrash({item});
    store().trashFlow().setShowConfirmation(true);
    ASSERT_NE(view().trashSheet(), nullptr);
    store().trashFlow().setShowConfirmation(false);
    EXPECT_EQ(view().trashSheet(), nullptr);
    // Lowering the flag from the store has the same effect as Cancel: the pending items are
    // dropped, not kept for later.
    EXPECT_TRUE(store().trashFlow().pendingTrash().empty());
}

// Opens the sheet twice, to close it once from the dialog and once from the controller. The second
// opening also shows that the first closing left the flag and the view ready for another round.
TEST_F(ShellTest, MemoryHelperSheetFollowsTheControllersFlag) {
    MemoryHelperController& helper = store().memoryCleanup().helper();
    helper.setShowSetup(true);
    ASSERT_TRUE(waitFor([&] { return view().helperSetupSheet() != nullptr; }));
    EXPECT_TRUE(view().helperSetupSheet()->isVisible());
    view().helperSetupSheet()->reject();
    EXPECT_FALSE(helper.showSetup());
    helper.setShowSetup(true);
    ASSERT_TRUE(waitFor([&] { return view().helperSetupSheet() != nullptr; }));
    helper.setShowSetup(false);
    EXPECT_TRUE(waitFor([&] { return view().helperSetupSheet() == nullptr; }));
}

TEST_F(ShellTest, PreviewShowsTheFileInTheWindowAndClosingClearsIt) {
    TempHome& home = harness_.home();
    const auto text = home.write("notes.txt", "first line\nsecond line\n");
    store().navigation().setPreviewURL(text);
    ui::PreviewDialog* preview = view().preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    // Text is there as soon as the URL is set, whereas the picture below has to be waited for
    // because it is decoded in the background.
    EXPECT_EQ(preview->kind(), ui::PreviewDialog::Kind::text);
    EXPECT_EQ(preview->shownText(), "first line\nsecond line\n");

    // Replaced in place by another file: a picture.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const auto image = home.path() / "home" / "red.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(image.string())));
    store().navigation().setPreviewURL(image);
    // The same dialog takes the new file, so a preview the user has open stays where it is.
    EXPECT_EQ(view().preview(), preview);
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->kind() == ui::PreviewDialog::Kind::image; }));

    // A FIFO is never opened for reading: its facts, without blocking.
    const auto fifo = home.path() / "home" / "pipe";
    // Opening a pipe for reading waits for a writer, and there is none here, so an attempt to read
    // it would hang the window and this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    store().navigation().setPreviewURL(fifo);
    EXPECT_EQ(preview->kind(), ui::PreviewDialog::Kind::facts);

    preview->reject();
    // Closing clears the URL in the store; if it stayed, the store would still name a file that is
    // no longer shown.
    EXPECT_FALSE(store().navigation().previewURL().has_value());
    EXPECT_EQ(view().preview(), nullptr);
    // Nothing was handed to another program.
    EXPECT_TRUE(harness_.launcher()->calls.empty());
}

} // namespace
} // namespace dornave::testing
