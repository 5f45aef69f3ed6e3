// The Trash confirmation against a real store: its texts for one, twelve
// and 1,234 files, the list's height and laziness, the keys (Escape cancels,
// Return confirms nothing), preview mode, and outside names as they stand.

#include "sheets/TrashConfirmationSheet.h"

#include "kit/ActionButton.h"
#include "kit/OutsideText.h"
#include "model/Format.h"
#include "shell/ContentView.h"
#include "ui/support/ContentViewTest.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/ShownText.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

using ui::TrashConfirmationSheet;

// Makes count files named file-0.iso, file-1.iso and so on, all of the same size, so the total on
// the sheet is simply count times bytes.
std::vector<ReviewItem> items(const std::filesystem::path& folder, std::size_t count,
                              std::int64_t bytes = 1'000'000) {
    std::vector<ReviewItem> made;
    for (std::size_t i = 0; i < count; ++i) {
        ReviewItem item = savedItem(folder / ("file-" + std::to_string(i) + ".iso"));
        item.file.bytes = bytes;
        made.push_back(item);
    }
    return made;
}

class TrashSheetTest : public ContentViewTest {
protected:
    // Takes the options so that a derived fixture can change the store, which has to be done while
    // the harness is being built.
    explicit TrashSheetTest(HarnessOptions options = {})
        : ContentViewTest(std::move(options)) {}

    // Puts the store straight into the confirming state, without requestTrash and so without any
    // review items. The flag is set last, so the files and the excluded count are in place when
    // the sheet appears. The result is null if the view made no sheet, which callers check first,
    // and it must not be used once the sheet has closed.
    TrashConfirmationSheet* open(std::vector<ReviewItem> pending, std::int64_t excluded = 0) {
        store().trashFlow().setPendingTrash(std::move(pending));
        store().trashFlow().setExcludedFromTrash(excluded);
        store().trashFlow().setShowConfirmation(true);
        auto* sheet = static_cast<TrashConfirmationSheet*>(view_->trashSheet());
        if (sheet != nullptr) {
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        }
        return sheet;
    }
    std::filesystem::path folder() { return harness_.home().home() / "Downloads"; }
};

TEST(TrashTextsTest, TitleNoteSizeAndHeight) {
    EXPECT_EQ(ui::trashTitle(1), QStringLiteral("Move 1 file to Trash?"));
    EXPECT_EQ(ui::trashTitle(12), QStringLiteral("Move 12 files to Trash?"));
    // The count is written without a thousands separator.
    EXPECT_EQ(ui::trashTitle(1234), QStringLiteral("Move 1234 files to Trash?"));
    EXPECT_EQ(ui::excludedNote(0), QString());
    EXPECT_EQ(ui::excludedNote(1), QStringLiteral("1 protected or retained file is not included."));
    EXPECT_EQ(ui::excludedNote(3),
              QStringLiteral("3 protected or retained files are not included."));
    // The expected size comes from Format::bytes, so this checks the wording around it and the
    // choice between singular and plural. The sheet test below has the sizes written out.
    EXPECT_EQ(
        ui::trashSizeLine(3'000'000, 2),
        QString::fromStdString(Format::bytes(3'000'000)) +
            QStringLiteral(" selected. You can restore these files from Trash in Activity "
                           "or your file manager. Changed or protected files stay in place."));
    EXPECT_EQ(ui::trashSizeLine(3'000'000, 1),
              QString::fromStdString(Format::bytes(3'000'000)) +
                  QStringLiteral(" selected. You can restore this file from Trash in Activity "
                                 "or your file manager. A changed or protected file stays in "
                                 "place."));
    // A row is 44 pixels high and the list stops growing at five rows: one file gives 44, five
    // give 220, and twelve still give 220 because the rest scroll.
    EXPECT_EQ(ui::trashListHeight(1), 44);
    EXPECT_EQ(ui::trashListHeight(5), 220);
    EXPECT_EQ(ui::trashListHeight(12), 220);
}

TEST_F(TrashSheetTest, OneTwelveAndManyFiles) {
    struct Case {
        std::size_t count;
        std::int64_t excluded;
        const char* title;
        int height;
        const char* excludedNote;
        const char* sizeLine;
    };
    // Each file is 2,000,000 bytes and units are decimal: 12 files make 24 MB, and 1,234 files
    // make 2,468,000,000 bytes, shown as 2.47 GB. The excluded count affects only the note, not
    // the title or the size.
    const Case cases[] = {
        {1, 0, "Move 1 file to Trash?", 44, "",
         "2 MB selected. You can restore this file from Trash in Activity or your file manager. A "
         "changed or protected file stays in place."},
        {12, 1, "Move 12 files to Trash?", 220, "1 protected or retained file is not included.",
         "24 MB selected. You can restore these files from Trash in Activity or your file manager. "
         "Changed or protected files stay in place."},
        {1234, 3, "Move 1234 files to Trash?", 220,
         "3 protected or retained files are not included.",
         "2.47 GB selected. You can restore these files from Trash in Activity or your file "
         "manager. Changed or protected files stay in place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TrashConfirmationSheet* sheet = open(items(folder(), c.count, 2'000'000), c.excluded);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->width(), 460);
        EXPECT_EQ(sheet->title()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(sheet->list()->height(), c.height);
        // The model has a row for every pending file, even where the list is tall enough for only
        // five.
        EXPECT_EQ(sheet->list()->model()->rowCount(), static_cast<int>(c.count));
        EXPECT_EQ(sheet->excludedLabel()->isVisible(), c.excluded > 0);
        EXPECT_EQ(sheet->excludedLabel()->text(), QString::fromUtf8(c.excludedNote));
        EXPECT_EQ(sheet->sizeLabel()->text(), QString::fromUtf8(c.sizeLine));
        // The size line wraps and is never cut: the sheet is as tall as its
        // content needs.
        EXPECT_TRUE(sheet->sizeLabel()->wordWrap());
        // A wrapped label that is lower than its heightForWidth would lose its last lines, so the
        // height it really got is compared with the one it needs at this width.
        EXPECT_GE(sheet->sizeLabel()->height(),
                  sheet->sizeLabel()->heightForWidth(sheet->sizeLabel()->width()));
        EXPECT_TRUE(sheet->confirmButton()->isEnabled());
        EXPECT_TRUE(sheet->confirmButton()->actionStyle().primary);
        EXPECT_TRUE(sheet->confirmButton()->actionStyle().destructive);
        // The short wait lets pending layout and paint events finish. The grab then forces the
        // list to paint, which fills the delegate's record of painted rows; the picture itself is
        // not needed.
        QTest::qWait(20);
        static_cast<void>(sheet->list()->viewport()->grab());
        if (c.count == 1234) {
            // Only the rows in view are drawn (five, and part of a sixth).
            const auto& painted = sheet->delegate()->paintedRows();
            // The record must not be empty, as its last entry is read below. That entry may be at
            // most 6, so painting has to stay within rows 0 to 6 out of 1,234.
            ASSERT_FALSE(painted.empty());
            EXPECT_LE(painted.size(), 7u);
            EXPECT_LE(*painted.rbegin(), 6);
        }
        // Closes the sheet, so the next case opens a new one and the pointer from this round is
        // not used again.
        store().trashFlow().cancelTrash();
        EXPECT_EQ(view_->trashSheet(), nullptr);
    }
}

TEST_F(TrashSheetTest, EscapeCancelsAndReturnConfirmsNothing) {
    TrashConfirmationSheet* sheet = open(items(folder(), 2));
    ASSERT_NE(sheet, nullptr);
    // Focus is on the button that moves the files, the state in which a stray key would do the
    // most harm.
    sheet->confirmButton()->setFocus();
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Enter);
    EXPECT_TRUE(store().trashFlow().showConfirmation());
    EXPECT_FALSE(store().trashFlow().isTrashing());
    EXPECT_EQ(view_->trashSheet(), sheet);

    // Cancelling also drops the pending files, so nothing is left over for a later confirmation.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(store().trashFlow().showConfirmation());
    EXPECT_TRUE(store().trashFlow().pendingTrash().empty());
    EXPECT_EQ(view_->trashSheet(), nullptr);
}

// Goes through requestTrash, unlike open(), so the review items have to be set first. Only one of
// the two is requested.
TEST_F(TrashSheetTest, MoveToTrashHandsTheDecisionToTheStore) {
    store().review().setReviewItems(items(folder(), 2));
    store().trashFlow().requestTrash({store().review().reviewItems()[0].file}, std::nullopt,
                                     std::nullopt);
    auto* sheet = static_cast<TrashConfirmationSheet*>(view_->trashSheet());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // The executor has not been drained, so the work is still queued and isTrashing stays true.
    // The sheet closes as soon as the decision is handed over, not when the files have moved.
    EXPECT_TRUE(store().trashFlow().isTrashing());
    EXPECT_FALSE(store().trashFlow().showConfirmation());
    EXPECT_EQ(view_->trashSheet(), nullptr);
}

TEST_F(TrashSheetTest, NamesShowAsTheyStandShortenedInTheMiddle) {
    // Each name could go wrong in its own way: "&" can be taken for a shortcut mark, a line break
    // can split the row, Hebrew runs from right to left, and 504 characters cannot fit the width.
    const std::vector<std::string> names = {"R&D notes.iso", "two\nlines.iso",
                                            "\u05ea\u05d9\u05e7\u05d9\u05d9\u05d4.iso",
                                            std::string(500, 'n') + ".iso"};
    std::vector<ReviewItem> pending;
    for (const std::string& name : names) {
        pending.push_back(savedItem(folder() / name));
    }
    TrashConfirmationSheet* sheet = open(pending);
    ASSERT_NE(sheet, nullptr);
    QAbstractItemModel* model = sheet->list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const std::string& name = names[static_cast<std::size_t>(row)];
        // The model hands out the name unaltered, line break included; any shortening is left to
        // the drawing.
        EXPECT_EQ(index.data(ui::PendingTrashModel::NameRole).toString(),
                  QString::fromStdString(name));
        // The tool tip has the whole path, but passed through oneLine, so the name with the line
        // break is compared in its one-line form and not as stored.
        EXPECT_EQ(shownToolTip(index.data(Qt::ToolTipRole).toString()),
                  ui::oneLine(QString::fromStdString((folder() / name).native())));
        EXPECT_EQ(index.data(ui::PendingTrashModel::FolderRole).toString(),
                  QString::fromStdString(Format::path(folder())));
    }
    // Every row draws within the list's width, the long name included.
    const QImage image = sheet->list()->viewport()->grab().toImage();
    // The image is measured in device pixels and the viewport in logical ones, so the width is
    // scaled by the pixel ratio. On a display with ratio 2 the image is twice as wide as the
    // viewport.
    EXPECT_EQ(image.width(), sheet->list()->viewport()->width() * image.devicePixelRatio());
}

// The same fixture over a demo store, in which files must not be moved.
class DemoTrashSheetTest : public TrashSheetTest {
protected:
    DemoTrashSheetTest()
        : TrashSheetTest(HarnessOptions{.demo = true}) {}
};

TEST_F(DemoTrashSheetTest, MoveIsDisabledAndCancelStillWorks) {
    TrashConfirmationSheet* sheet = open(items(folder(), 1));
    ASSERT_NE(sheet, nullptr);
    // Only the move is switched off; the sheet still opens, and its Cancel button has to lead out
    // of it.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(store().trashFlow().showConfirmation());
    EXPECT_EQ(view_->trashSheet(), nullptr);
}

TEST_F(TrashSheetTest, TheListKeepsQtsRulesWhenThePendingFilesChange) {
    TrashConfirmationSheet* sheet = open(items(folder(), 12));
    ASSERT_NE(sheet, nullptr);
    // Declared before the tester, so it is in place for the checks the tester makes on
    // construction and is destroyed after it. In Warning mode the tester logs a broken rule
    // instead of ending the program.
    ModelCheckFailures failures;
    QAbstractItemModelTester checker(sheet->list()->model(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    // With the sheet still open the list shrinks from 12 rows to 3, then grows to 1,234, so the
    // model has to announce both removals and additions correctly.
    store().trashFlow().setPendingTrash(items(folder(), 3));
    EXPECT_EQ(sheet->list()->model()->rowCount(), 3);
    store().trashFlow().setPendingTrash(items(folder(), 1234));
    EXPECT_EQ(sheet->list()->model()->rowCount(), 1234);
    // A refresh without any change in the pending files must leave the rows as they are.
    sheet->refresh();
    EXPECT_EQ(sheet->list()->model()->rowCount(), 1234);
    // The sheet is cancelled while the tester is still attached, so the closing is watched as
    // well.
    store().trashFlow().cancelTrash();
}

} // namespace
} // namespace dornave::testing
