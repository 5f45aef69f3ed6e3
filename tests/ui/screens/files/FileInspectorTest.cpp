// The file list against the real store: the inspector and the empty state,
// the screen's state across its destinations, outside text that could break
// a row, and the model's rules.

#include "screens/files/FileListScreen.h"

#include "kit/ActionButton.h"
#include "kit/ControlMenu.h"
#include "kit/FileArtwork.h"
#include "kit/IconButton.h"
#include "kit/ScreenTitle.h"
#include "model/Format.h"
#include "screens/files/FileExplanationPanel.h"
#include "screens/files/FileInspector.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileRows.h"
#include "screens/files/WrappedText.h"
#include "screens/overview/OverviewValues.h"
#include "screens/shared/Disclosure.h"
#include "support/FakeFileIntelligence.h"
#include "ui/screens/files/FileListScreenFixture.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace dornave::testing {
namespace {

using ui::FileListModel;
using ui::FileListScreen;
namespace fs = std::filesystem;

// Walks one inspector through an old installer, a plain file, a protected file and a saved
// duplicate. Its texts must follow the focus, and lines that do not apply must become empty again.
TEST_F(FileListScreenTest, TheInspectorShowsTheFocusedFileAndANewPanelPerPath) {
    // The 40 is past the 30 days named in the guidance expected below.
    FileRecord image = file("Downloads/Installer.dmg", 2'000'000'000, 40, FileKind::diskImage);
    open({image, file("plain.txt", 10'000, 1, FileKind::document),
          file("Library/kept.mov", 3'000'000'000)});
    screen().setShowsInspector(true);
    // The inspector is wanted but nothing is selected, so it stays hidden. The wish and the
    // visibility are separate states.
    EXPECT_FALSE(screen().inspector()->isVisibleTo(&screen()));
    select({"Downloads/Installer.dmg"});
    ASSERT_TRUE(screen().inspector()->isVisibleTo(&screen()));
    auto* inspector = screen().inspector();
    EXPECT_EQ(inspector->text(QStringLiteral("kind")), QStringLiteral("Disk image"));
    EXPECT_EQ(inspector->text(QStringLiteral("reason")), QStringLiteral("Older installers"));
    EXPECT_EQ(
        inspector->text(QStringLiteral("guidance")),
        QStringLiteral("Installer modified 30+ days ago. Keep it if you still need to reinstall."));
    EXPECT_EQ(inspector->text(QStringLiteral("keptCopy")), QString());
    EXPECT_EQ(inspector->text(QStringLiteral("location")),
              QStringLiteral("~/Downloads/Installer.dmg"));
    // Watches the first file's panel, which must be destroyed when another path gets the focus.
    // The inspector itself stays the same object throughout.
    QPointer<ui::FileExplanationPanel> first = inspector->explanationPanel();
    ASSERT_TRUE(first);

    select({"plain.txt"});
    EXPECT_EQ(inspector->text(QStringLiteral("reason")), QString());
    EXPECT_EQ(inspector->text(QStringLiteral("guidance")),
              QStringLiteral("Keep this file if it\u2019s useful to you."));
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(inspector->explanationPanel(), nullptr);
    EXPECT_EQ(inspector->explanationPanel()->file().url, home() / "plain.txt");

    select({"Library/kept.mov"});
    EXPECT_EQ(inspector->text(QStringLiteral("protected")), QStringLiteral("Protected"));
    EXPECT_EQ(inspector->text(QStringLiteral("guidance")),
              QStringLiteral("Protected by a system, keep or exclusion rule, or retained as a "
                             "duplicate copy. Inspection only."));

    // Two selected: the pane hides and comes back with one, still wanted.
    select({"plain.txt", "Library/kept.mov"});
    EXPECT_FALSE(screen().inspector()->isVisibleTo(&screen()));
    EXPECT_TRUE(screen().showsInspector());
    select({"plain.txt"});
    EXPECT_TRUE(screen().inspector()->isVisibleTo(&screen()));

    // The kept-copy line of a saved duplicate.
    ReviewItem item = savedItem(home() / "Downloads/Installer.dmg");
    // The saved item takes the same record as the list, so that the queue and the row speak of the
    // same file.
    item.file = image;
    item.retainedCopy = file("Backups/Installer.dmg", 2'000'000'000, 40, FileKind::diskImage);
    store().review().setReviewItems({item});
    // Selected after the queue is set, so the inspector finds the saved item and its retained
    // copy.
    select({"Downloads/Installer.dmg"});
    EXPECT_EQ(inspector->text(QStringLiteral("keptCopy")),
              QStringLiteral("Kept copy: ~/Backups/Installer.dmg. It is verified again before this "
                             "copy moves."));

    // Ctrl+Y previews the focused file; the close control keeps the selection.
    QTest::keyClick(screen().rows(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(store().navigation().previewURL(), home() / "Downloads/Installer.dmg");
    // The control is found by its object name. Closing withdraws the wish for the inspector, while
    // the one selected file stays selected.
    screen().inspector()->findChild<ui::IconButton*>(QStringLiteral("closeDetails"))->click();
    EXPECT_FALSE(screen().showsInspector());
    EXPECT_FALSE(screen().inspector()->isVisibleTo(&screen()));
    EXPECT_EQ(store().navigation().selection().size(), 1U);
}

// Follows the costly parts of the inspector, the artwork and the explanation panel, which may
// exist only while it is shown.
TEST_F(FileListScreenTest, AHiddenInspectorBuildsAsksAndDecodesNothing) {
    open({file("a.png", 3'000'000'000, 1, FileKind::image),
          file("b.png", 2'000'000'000, 1, FileKind::image)});
    auto* inspector = screen().inspector();
    // Counts living children of the inspector, so a part that was merely hidden would still be
    // counted.
    const auto built = [&] {
        return inspector->findChildren<ui::FileArtwork*>().size() +
               inspector->findChildren<ui::FileExplanationPanel*>().size();
    };
    for (const char* name : {"a.png", "b.png", "a.png"}) {
        select({name});
        // Work put off to the event loop gets its chance to run, and would be seen in the counts
        // below.
        QApplication::processEvents();
    }
    EXPECT_EQ(built(), 0U);
    // A panel asks for the availability once it is built, so a count of zero also rules out one
    // that was built and thrown away.
    EXPECT_EQ(intelligence_->reasonCalls(), 0);

    // Shown: one artwork and one panel, which asks once.
    screen().setShowsInspector(true);
    ASSERT_NE(inspector->explanationPanel(), nullptr);
    ASSERT_EQ(inspector->findChildren<ui::FileArtwork*>().size(), 1U);
    // The selection was made while the inspector was hidden, so showing it has to load the picture
    // for the current file, and only once.
    EXPECT_EQ(inspector->findChildren<ui::FileArtwork*>()[0]->thumbnailRequests(), 1);
    // The question does not have to be answered at once, so the test waits for it, up to five
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return intelligence_->reasonCalls() == 1; }, 5000));

    // Hidden again, by a second file or by the toggle: all of it goes.
    select({"a.png", "b.png"});
    EXPECT_EQ(built(), 0U);
    select({"b.png"});
    // Two means one artwork and one panel, both for b.png.
    ASSERT_EQ(built(), 2U);
    screen().setShowsInspector(false);
    // Checked without a wait: the parts must have left the inspector by the time the setter
    // returns.
    EXPECT_EQ(built(), 0U);
    // The panel just removed may still have a question on its way. It has to be counted before
    // `asked` is read, or it would look like a new one.
    QTest::qWait(50);
    const int asked = intelligence_->reasonCalls();
    for (const char* name : {"a.png", "b.png"}) {
        select({name});
    }
    QTest::qWait(50);
    EXPECT_EQ(built(), 0U);
    EXPECT_EQ(intelligence_->reasonCalls(), asked);
}

// A long word without spaces must not push the pane wider or stick out of it, even next to fields
// that have nothing to do with the answer.
TEST_F(FileListScreenTest, ALongUnbrokenAnswerWrapsInsideTheInspectorsWidth) {
    const std::string word = "IMG_20240101_123456789_holiday_trip_with_family_final_export_v2.png";
    // The second part joins the word to itself, an unbroken run twice as long as the first.
    intelligence_->answerWith({"This image, " + word + ", is a photo export.",
                               "Look for " + word + word + " elsewhere."});
    open({file("a.png", 3'000'000'000, 1, FileKind::image)});
    screen().setShowsInspector(true);
    select({"a.png"});
    auto* inspector = screen().inspector();
    // The explanation group is opened so that its texts take part in the layout that is measured
    // below.
    inspector->explanationGroup()->setExpanded(true);
    ui::FileExplanationPanel* panel = inspector->explanationPanel();
    // The button stays disabled until the availability is known, and a click before that would do
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->button()->isEnabled(); }, 5000));
    panel->button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->explanation().has_value(); }, 5000));
    QApplication::processEvents();
    // Handling one layout request can post another, which the second round takes in.
    QApplication::processEvents();

    // The pane keeps its width; everything in it stays inside the pane.
    EXPECT_LE(inspector->width(), 340);
    // The viewport is the part of the pane left for content, without frame and scroll bar.
    const int inside = inspector->viewport()->width();
    EXPECT_LE(inspector->widget()->width(), inside);
    for (const char* name : {"size", "onDisk", "modified", "summary", "check"}) {
        auto* shown = inspector->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(shown, nullptr) << name;
        // The widgets sit at different depths, so their positions are first mapped to the viewport
        // to be comparable with its width.
        const QRect box(shown->mapTo(inspector->viewport(), QPoint(0, 0)), shown->size());
        EXPECT_GE(box.left(), 0) << name;
        EXPECT_LE(box.right(), inside) << name;
    }
    // Three lines or more show that the text was broken within the long word and not cut off.
    EXPECT_GE(inspector->findChild<ui::WrappedText*>(QStringLiteral("check"))->lineCount(), 3);
}

TEST_F(FileListScreenTest, TheEmptyStateLeadsOn) {
    // Saved files with nothing saved.
    open({file("a.mov", 2'000'000'000)}, Destination::savedFiles);
    EXPECT_EQ(text(QStringLiteral("emptyTitle")), QStringLiteral("No saved files"));
    EXPECT_EQ(child<ui::ActionButton>(QStringLiteral("emptyButton"))->text(),
              QStringLiteral("Browse large files"));
    // The button leads to another destination on the same screen, where the file that was scanned
    // but not saved now has its row.
    child<ui::ActionButton>(QStringLiteral("emptyButton"))->click();
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    EXPECT_EQ(rowNames(), std::vector<std::string>{"a.mov"});

    // No scan at all, then a scan that has found nothing yet.
    screen_.reset();
    // The old screen had to go first: it works on the store of the harness that is replaced here.
    harness_ = std::make_unique<StoreHarness>();
    store().navigation().navigate(Destination::largeFiles);
    // Put together by hand, without a list of files, to get the state before a first scan.
    screen_ = std::make_unique<FileListScreen>(
        ui::ScreenContext{store(), harness_->launcher(), intelligence_});
    screen_->show();
    EXPECT_EQ(text(QStringLiteral("emptyTitle")), QStringLiteral("No matching files"));
    EXPECT_EQ(text(QStringLiteral("emptyExplanation")),
              QStringLiteral("Choose another filter, browse files or scan a folder."));
    EXPECT_EQ(child<ui::ActionButton>(QStringLiteral("emptyButton"))->text(),
              QStringLiteral("Choose folder"));
    // A running scan changes both the explanation and the button: choosing a folder gives way to
    // resetting the filters.
    store().session().setIsScanning(true);
    EXPECT_EQ(text(QStringLiteral("emptyExplanation")),
              QStringLiteral("Files will appear as discovery progresses."));
    EXPECT_EQ(child<ui::ActionButton>(QStringLiteral("emptyButton"))->text(),
              QStringLiteral("Reset filters"));
    store().session().setIsScanning(false);
}

TEST_F(FileListScreenTest, TheScreenKeepsItsOwnStateAcrossTheThreeDestinations) {
    open({file("Downloads/old.zip", 2'000'000'000, 200, FileKind::archive)});
    screen().setShowsInspector(true);
    screen().setShowsFilters(true);
    EXPECT_TRUE(screen().filtersPopup()->isVisible());
    screen().setShowsFilters(false);
    // Ends at large files after passing through both other lists, and the inspector must still be
    // wanted in each.
    for (const Destination destination :
         {Destination::considerRemoving, Destination::savedFiles, Destination::largeFiles}) {
        store().navigation().navigate(destination);
        EXPECT_TRUE(screen().showsInspector());
    }
    // The title and its help follow the destination.
    store().navigation().navigate(Destination::considerRemoving);
    EXPECT_EQ(
        screen().findChild<ui::ScreenTitle*>(QStringLiteral("fileListTitle"))->titleLabel()->text(),
        QStringLiteral("Consider removing"));
}

// File names come from outside and may hold line breaks, control characters, markup or thousands
// of characters. Breaks and control characters must not reach a row, while markup has to appear as
// typed.
TEST_F(FileListScreenTest, OutsideNamesStayOnOneLineAndAsTheyAre) {
    const std::string long4000(4000, 'n');
    // The literal with \x01 is split because a hex escape takes in all the hex digits that follow,
    // and the "be" of "bell" would become part of it. The sizes fall from 5 to 2 GB, so the name
    // with markup is the third row, index 2.
    open({file("line\nbreak.mov", 5'000'000'000),
          file("tab\tand\x01"
               "bell.mov",
               4'000'000'000),
          file("a&b <b>bold.mov", 3'000'000'000), file(long4000 + ".mov", 2'000'000'000)});
    FileListModel* model = screen().model();
    ASSERT_EQ(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const QString name = model->index(row, 0).data().toString();
        EXPECT_FALSE(name.contains(QLatin1Char('\n'))) << name.toStdString();
        EXPECT_FALSE(name.contains(QChar(1)));
    }
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("a&b <b>bold.mov"));
    // The full path as the tooltip, markup shown as text.
    EXPECT_TRUE(
        model->index(2, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("&lt;b&gt;")));
    // Painting them all and the inspector of the longest one stays in its pane.
    screen().setShowsInspector(true);
    // The selection is set by full path directly in the store, and the screen has to follow it.
    store().navigation().setSelection({(home() / (long4000 + ".mov")).native()});
    QApplication::processEvents();
    // grab() paints the whole screen into an image, so the long and odd names really go through
    // the drawing code.
    const QImage shot = screen().grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_LE(screen().inspector()->width(), 340);
}

TEST_F(FileListScreenTest, TheModelKeepsQtsRulesThroughSectionsFiltersAndRefreshes) {
    open({file("Downloads/old.zip", 2'000'000'000, 200, FileKind::archive),
          file("Downloads/older.zip", 1'000'000'000, 300, FileKind::archive),
          file("big.mov", 1'200'000'000, 2), file("bigger.mov", 3'000'000'000, 1)},
         Destination::considerRemoving);
    // In Warning mode the tester reports a broken rule through Qt's log and lets the test go on.
    // It stays attached to the model until the test ends, so each change below is watched.
    ModelCheckFailures failures;
    QAbstractItemModelTester checker(screen().model(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_TRUE(screen().model()->isSectioned());
    store().navigation().navigate(Destination::largeFiles);
    // The flat list has one row for each of the four files and no rows for sections.
    ASSERT_EQ(screen().model()->rowCount(), 4);
    // "old" is found in old.zip and older.zip, but not in the two films, which leaves two rows.
    type(QStringLiteral("old"));
    EXPECT_EQ(screen().model()->rowCount(), 2);
    // Default filters drop the search text as well, so all four files return.
    store().navigation().setFilters(FileFilters{});
    EXPECT_EQ(screen().model()->rowCount(), 4);
    store().navigation().navigate(Destination::considerRemoving);
    // A refresh without any change must leave the sections as they were.
    screen().model()->refresh();
    EXPECT_TRUE(screen().model()->isSectioned());
    store().navigation().navigate(Destination::largeFiles);
    screen().model()->refresh();
    EXPECT_EQ(screen().model()->rowCount(), 4);
}

} // namespace
} // namespace dornave::testing

namespace dornave::testing {
namespace {

// A name that is not UTF-8 is shown with U+FFFD for each invalid byte, and
// its row and the inspector say so; a preview asks for its exact bytes.
TEST_F(FileListScreenTest, ANameThatIsNotTextIsShownWithReplacementCharactersAndANote) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the shown name has exactly two
    // replacement characters.
    const std::string name = "bad-\xff\xfe big.bin";
    open({file("Videos/" + name, 115'000'000), file("Videos/plain.bin", 100'000'000)});
    screen().setShowsInspector(true);
    const QString note =
        QStringLiteral("This name isn\u2019t valid text; it is shown with \uFFFD in its place.");
    const auto* model = screen().rows()->model();
    // The list may hold more rows than the two files, so the texts of all rows are gathered and
    // searched instead of read by position.
    ASSERT_GE(model->rowCount(), 2);
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        rows.append(model->index(row, 0).data(Qt::AccessibleTextRole).toString());
    }
    EXPECT_TRUE(rows.filter(QStringLiteral("bad-\uFFFD\uFFFD big.bin")).size() == 1)
        << rows.join('\n').toStdString();
    // Exactly one row has the note, so the plain file does not get it.
    EXPECT_EQ(rows.filter(note).size(), 1) << rows.join('\n').toStdString();

    auto* inspector = screen().inspector();
    select({"Videos/" + name});
    EXPECT_EQ(inspector->text(QStringLiteral("name")), QStringLiteral("bad-\uFFFD\uFFFD big.bin"));
    EXPECT_EQ(inspector->text(QStringLiteral("nameNote")), note);
    QTest::keyClick(screen().rows(), Qt::Key_Y, Qt::ControlModifier);
    // Compared with the original bytes. A path built from the shown name would contain U+FFFD and
    // point to a different file.
    EXPECT_EQ(store().navigation().previewURL(), home() / "Videos" / name);

    select({"Videos/plain.bin"});
    // Moving on to a file with a valid name has to clear the note.
    EXPECT_EQ(inspector->text(QStringLiteral("nameNote")), QString());
}

} // namespace
} // namespace dornave::testing
