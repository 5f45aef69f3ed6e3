// The What grew screen: the amount texts and colours, the 100-row cap, the
// incomplete-scan warning, where a row's inspect button leads, and the card
// that asks for a second scan.

#include "screens/whatgrew/ChangesView.h"
#include "screens/whatgrew/ChangesRules.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"

#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "kit/Theme.h"
#include "ui/support/StoreHarness.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

namespace changes = ui::changes;

TEST(ChangeRules, AmountTextAndColour) {
    struct Case {
        ScanChange change;
        // Null where the exact wording is left open.
        const char* text;
        // True for growth and for new items, which take the warning colour. No change counts with
        // the shrinking ones: it has a minus sign and the accent colour.
        bool warning;
    };
    // The fields are the path, the bytes before and after, whether it is new, and the lengths
    // before and after. Without lengths one amount is given: 3'500'000 - 1'000'000 is +2.5 MB.
    // With them the length comes first: 1 GB to 2 GB is +1 GB, and 1'000'000 - 4096 = 995'904
    // reads as +996 KB on disk. A missing older length falls back to the older bytes: 3'000'000 -
    // 1'000'000 is +2 MB.
    const Case cases[] = {
        {{"/a", 1'000'000, 3'500'000, false}, "+2.5 MB", true},
        {{"/a", 3'000'000, 1'000'000, false}, "\u22122 MB", false},
        {{"/a", 5'000, 5'000, false}, "\u22120 KB", false},
        {{"/a", 0, 12'000'000, true}, "New \u00b7 12 MB", true},
        // A sparse file says its length and what it takes on disk.
        {{"/a", 0, 115'300'000, true, std::nullopt, 2'147'483'648},
         "New \u00b7 2.15 GB \u00b7 115.3 MB on disk",
         true},
        {{"/a", 4096, 1'000'000, false, 1'000'000'000, 2'000'000'000},
         "+1 GB \u00b7 +996 KB on disk",
         true},
        {{"/a", 2'000'000, 1'000'000, false, 3'000'000'000, 3'000'000'000},
         "\u22120 KB \u00b7 \u22121 MB on disk",
         false},
        {{"/a", 1'000'000, 2'000'000, false, std::nullopt, 3'000'000},
         "+2 MB \u00b7 +1 MB on disk",
         true},
        {{"/a", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
          false},
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        const QString text = changes::amountText(c.change);
        if (c.text != nullptr) {
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        } else {
            // From the largest 64-bit number to the smallest, a plain subtraction would overflow,
            // so the test asks only that the direction still comes out right.
            EXPECT_TRUE(text.startsWith(QChar(u'\u2212'))) << text.toStdString();
        }
        EXPECT_EQ(changes::amountColor(c.change),
                  c.warning ? ui::Theme::warning() : ui::Theme::accent())
            << text.toStdString();
    }
}

TEST(ChangeRules, CapAndIncompleteness) {
    // A full list of 100 leaves nothing out and gets no note; 101 is the first count that does.
    EXPECT_EQ(changes::shownRows(100), 100U);
    EXPECT_FALSE(changes::showsCapNote(100));
    EXPECT_EQ(changes::shownRows(101), 100U);
    EXPECT_TRUE(changes::showsCapNote(101));

    struct Case {
        bool cancelled;
        bool truncated;
        std::int64_t unreadable;
        bool incomplete;
    };
    // One sign is enough: each of the last three cases sets a single field, down to one unreadable
    // item.
    for (const Case c : {Case{false, false, 0, false}, Case{true, false, 0, true},
                         Case{false, true, 0, true}, Case{false, false, 1, true}}) {
        SavedScan scan;
        scan.snapshot.native.cancelled = c.cancelled;
        scan.snapshot.native.truncated = c.truncated;
        scan.snapshot.native.unreadable = c.unreadable;
        EXPECT_EQ(changes::isIncomplete(scan), c.incomplete);
    }
}

// A row shows a path inside the home folder as "~/…" and the home folder
// itself as "~", however many slashes end it.
TEST(ChangeRules, TheHomeFolderItselfReadsAsATilde) {
    const TempHome t;
    const std::string home = t.home().native();
    // "-other" continues the home folder's name without a slash, so a plain comparison of the
    // leading text would wrongly shorten that path to a tilde.
    const struct {
        std::string path;
        // Null means the path is shown as it stands.
        const char* shown;
    } cases[] = {
        {home, "~"},
        {home + "/", "~"},
        {home + "/Videos", "~/Videos"},
        {home + "-other/x", nullptr},
        {"/var/log", "/var/log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(changes::rowPath(c.path),
                  c.shown ? QString::fromUtf8(c.shown) : QString::fromStdString(c.path));
    }
}

// Gives each test a store of its own and a pair of scans to compare. The tests put the older one
// in as the comparison scan and the newer one as the scan on show; the screen has its two lists
// once both are there.
class ChangesScreenTest : public ::testing::Test {
protected:
    AppStore& store() { return harness_.store(); }

    // Two comparable scans of one folder: `folders` subfolders grew by
    // i KB each; one file grew and one is new.
    std::pair<SavedScan, ScanSnapshot> scans(int folders) {
        const std::filesystem::path root = harness_.home().home() / "Work";
        ScanSnapshot older;
        older.root = root;
        older.date = Date{800'000'000};
        // Copied while still empty, so the two share the root and differ only in the date and in
        // the entries added below.
        ScanSnapshot newer = older;
        newer.date = Date{800'086'400};
        for (int i = 0; i < folders; ++i) {
            const std::string path = (root / ("folder " + std::to_string(i))).native();
            older.native.folders.push_back({path, 1'000'000, 1});
            // Folder 0 grows by 1000 bytes, folder 1 by 2000 and folder 99 by 100'000, so the
            // highest number has the largest growth.
            newer.native.folders.push_back({path, 1'000'000 + 1000 * (i + 1), 1});
        }
        FileRecord grown;
        grown.url = cleanPath(root / "video.mov");
        grown.bytes = 200'000'000;
        // The list keeps a copy, so the same record can go into the newer scan with another size:
        // one path, 100 MB more.
        older.native.files.push_back(grown);
        grown.bytes = 300'000'000;
        newer.native.files.push_back(grown);
        FileRecord fresh;
        // An ampersand can mark a shortcut key in Qt's button and label texts and a newline breaks
        // a line, so this name shows whether paths pass through unchanged.
        fresh.url = cleanPath(root / "new & odd\nname.iso");
        fresh.bytes = 150'000'000;
        newer.native.files.push_back(fresh);
        // The older scan is saved with the minimum size and exclusions now in force. A different
        // minimum makes the two incomparable, as a test below relies on.
        return {SavedScan{older, store().settings().minimumMB(), store().review().rules().excluded},
                newer};
    }

    // Rows come in the order in which findChildren() meets them, which the tests take as the order
    // on screen.
    std::vector<QWidget*> rows(QWidget* list) {
        std::vector<QWidget*> out;
        for (auto* row : list->findChildren<QWidget*>(QStringLiteral("changeRow"))) {
            out.push_back(row);
        }
        return out;
    }

    StoreHarness harness_;
};

TEST_F(ChangesScreenTest, WithoutAComparisonOffersASecondScan) {
    ui::ChangesView view(ui::ScreenContext{store()});
    view.show();
    ASSERT_NE(view.findChild<QWidget*>(QStringLiteral("secondScanCard")), nullptr);
    ASSERT_NE(view.scanButton(), nullptr);
    EXPECT_TRUE(view.scanButton()->isEnabled());
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("folderChanges")), nullptr);
    // Scanning and moving to the Trash each disable the button on their own; the first flag is
    // cleared before the second is set, so neither hides the other.
    store().session().setIsScanning(true);
    EXPECT_FALSE(view.scanButton()->isEnabled());
    store().session().setIsScanning(false);
    store().trashFlow().setIsTrashing(true);
    EXPECT_FALSE(view.scanButton()->isEnabled());
    store().trashFlow().setIsTrashing(false);

    // A comparison scan alone, with no scan on show, still asks for one.
    auto [older, newer] = scans(1);
    store().scans().setComparisonScan(older);
    QApplication::processEvents();
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("secondScanCard")), nullptr);
    // The scan on show arriving turns the card into the two lists.
    store().session().setSnapshot(newer);
    QApplication::processEvents();
    // processEvents() doesn't deliver deletions asked for with deleteLater() here. Without this
    // line a card replaced that way would still be found as a child.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("secondScanCard")), nullptr);
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("folderChanges")), nullptr);

    StoreHarness demo(HarnessOptions{.demo = true});
    ui::ChangesView preview(demo.context());
    preview.show();
    ASSERT_NE(preview.scanButton(), nullptr);
    EXPECT_FALSE(preview.scanButton()->isEnabled());
}

TEST_F(ChangesScreenTest, ListsTheChangesCappedAtAHundredWithTheirAmounts) {
    // One count at the cap and one just above it: both show 100 rows, and the note appears for 101
    // alone.
    for (const int folders : {100, 101}) {
        SCOPED_TRACE(folders);
        auto [older, newer] = scans(folders);
        store().scans().setComparisonScan(older);
        store().session().setSnapshot(newer);
        ui::ChangesView view(ui::ScreenContext{store()});
        view.show();
        auto* folderList = view.findChild<QWidget*>(QStringLiteral("folderChanges"));
        ASSERT_NE(folderList, nullptr);
        EXPECT_EQ(rows(folderList).size(), 100U);
        EXPECT_EQ(folderList->findChild<QLabel*>(QStringLiteral("capNote")) != nullptr,
                  folders == 101);
        // Largest growth first.
        EXPECT_EQ(rows(folderList).front()->property("path").toString().toStdString(),
                  (newer.root / ("folder " + std::to_string(folders - 1))).native());
        EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("incompleteWarning")), nullptr);
    }

    auto [older, newer] = scans(2);
    newer.native.unreadable = 1;
    store().scans().setComparisonScan(older);
    store().session().setSnapshot(newer);
    ui::ChangesView view(ui::ScreenContext{store()});
    view.show();
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("incompleteWarning")), nullptr);
    auto* fileList = view.findChild<QWidget*>(QStringLiteral("fileChanges"));
    ASSERT_NE(fileList, nullptr);
    const auto fileRows = rows(fileList);
    ASSERT_EQ(fileRows.size(), 2U);
    auto amount = [](QWidget* row) { return row->findChild<QLabel*>(QStringLiteral("amount")); };
    // A new file counts with its full size, so 150 MB stands above the 100 MB by which the other
    // grew.
    EXPECT_EQ(amount(fileRows[0])->text(), QStringLiteral("New \u00b7 150 MB"));
    EXPECT_EQ(amount(fileRows[1])->text(), QStringLiteral("+100 MB"));
    EXPECT_EQ(amount(fileRows[0])->palette().color(QPalette::WindowText), ui::Theme::warning());
    auto* period = view.findChild<QLabel*>(QStringLiteral("period"));
    ASSERT_NE(period, nullptr);
    EXPECT_TRUE(period->text().contains(QStringLiteral(" \u2192 ")));
    // The odd name is plain text, and the inspect button names the path.
    auto* inspect = fileRows[0]->findChild<ui::IconButton*>(QStringLiteral("inspect"));
    EXPECT_EQ(inspect->accessibleName(),
              QStringLiteral("Inspect ") +
                  QString::fromStdString((newer.root / "new & odd\nname.iso").native()));
    for (auto* label : fileRows[0]->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(ChangesScreenTest, ScansThatAreNotComparableShowNoChanges) {
    auto [older, newer] = scans(3);
    older.minimumMB = store().settings().minimumMB() + 1;
    store().scans().setComparisonScan(older);
    store().session().setSnapshot(newer);
    ui::ChangesView view(ui::ScreenContext{store()});
    view.show();
    // Both scans are there, so the screen has its lists and not the card asking for a scan; an
    // empty list says so in words.
    for (const char* name : {"folderChanges", "fileChanges"}) {
        auto* list = view.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(rows(list).empty());
        bool said = false;
        for (auto* label : list->findChildren<QLabel*>()) {
            said = said || label->text() == QStringLiteral("No size changes observed.");
        }
        EXPECT_TRUE(said) << name;
    }
}

TEST_F(ChangesScreenTest, InspectOpensTheFolderOrTheFileUnfilteredInLargeFiles) {
    auto [older, newer] = scans(1);
    store().scans().setComparisonScan(older);
    store().session().setSnapshot(newer);
    ui::ChangesView view(ui::ScreenContext{store()});
    view.show();

    // Large files had filters set before; the file opens without them.
    store().navigation().navigate(Destination::largeFiles);
    // The grown file's name doesn't match this query, and its 300 MB are below this minimum, so
    // the file would stay hidden if either filter were kept.
    FileFilters narrow;
    narrow.query = "something else";
    narrow.minimumMB = 500;
    store().navigation().setFilters(narrow);
    store().navigation().navigate(Destination::whatGrew);

    auto* fileList = view.findChild<QWidget*>(QStringLiteral("fileChanges"));
    const auto fileRows = rows(fileList);
    ASSERT_EQ(fileRows.size(), 2U);
    const std::string grown = (newer.root / "video.mov").native();
    QTest::mouseClick(fileRows[1]->findChild<ui::IconButton*>(QStringLiteral("inspect")),
                      Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    EXPECT_EQ(store().navigation().filters(), FileFilters());
    EXPECT_EQ(store().navigation().focusedID(), grown);
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{grown});

    store().navigation().navigate(Destination::whatGrew);
    // Pending events may rebuild the lists, so they run before the folder rows are looked up.
    QApplication::processEvents();
    auto* folderList = view.findChild<QWidget*>(QStringLiteral("folderChanges"));
    const auto folderRows = rows(folderList);
    ASSERT_EQ(folderRows.size(), 1U);
    QTest::mouseClick(folderRows[0]->findChild<ui::IconButton*>(QStringLiteral("inspect")),
                      Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::storageBrowser);
    EXPECT_EQ(store().folders().browsing(), newer.root / "folder 0");
}

} // namespace
} // namespace dornave::testing
