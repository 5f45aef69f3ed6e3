// The Overview against the real store: which page shows in which state, the
// counts, the cards' buttons and what they ask of the store, the monitor's
// surface, and outside text that could break a label.

#include "screens/overview/OverviewScreen.h"
#include "support/CleanPaths.h"

#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "kit/MonitorVisibility.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "screens/overview/OverviewWidgets.h"
#include "screens/overview/ScanProgressView.h"
#include "screens/shared/Disclosure.h"
#include "screens/shared/ElidedLabel.h"
#include "shell/ContentView.h"
#include "store/CleanupController.h"
#include "ui/support/Pixels.h"
#include "ui/support/ShownText.h"
#include "ui/support/StoreHarness.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dornave::testing {
namespace {

using ui::OverviewScreen;
using Page = OverviewScreen::Page;
namespace fs = std::filesystem;

// Seconds in a day, the unit in which record() turns an age in days into a modification time.
constexpr double kDay = 86400;

// Drives one OverviewScreen over the store in harness_. The tests change the store directly and
// mostly check the screen right after, with no wait, so they also pin down that these updates
// reach the widgets synchronously. Where layout or window events are involved, the test waits
// explicitly.
class OverviewScreenTest : public ::testing::Test {
protected:
    // An ASSERT inside open() just returns from open(). GoogleTest still skips the test body,
    // because a fatal failure during SetUp stops the test.
    void SetUp() override { open(); }
    // The screen goes first, while the store it was built on is still alive. Resetting an already
    // empty pointer is harmless, so a test may destroy the screen itself.
    void TearDown() override { screen_.reset(); }

    void open() {
        screen_ = std::make_unique<OverviewScreen>(harness_.context());
        screen_->resize(1240, 760);
        screen_->show();
        // Checks with isVisible() need a window that is really shown, so the test body starts
        // after the window system has exposed it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
    }

    AppStore& store() { return harness_.store(); }
    OverviewScreen& screen() { return *screen_; }

    // Builds a file record with no file on disk behind it. The defaults, a video one day old, suit
    // tests that care about size or name alone.
    FileRecord record(const fs::path& path, std::int64_t bytes, FileKind kind = FileKind::video,
                      double ageDays = 1) {
        FileRecord file;
        file.url = cleanPath(path);
        file.bytes = bytes;
        file.kind = kind;
        // The negative offset moves the date into the past: an age of 120 days becomes 10,368,000
        // seconds before now.
        file.modified = Date::now().addingSeconds(-ageDays * kDay);
        return file;
    }

    // A snapshot of the home folder whose files are given largest first.
    ScanSnapshot snapshotOf(std::vector<FileRecord> files) {
        // The visited count and the one folder entry are fixed and do not follow the files passed
        // in. The files are stored in the order given, without sorting, so callers have to pass
        // them by falling size.
        ScanSnapshot snapshot;
        snapshot.root = harness_.home().home();
        snapshot.date = Date::now();
        snapshot.native.files = std::move(files);
        snapshot.native.visited = 1234;
        snapshot.native.folders.push_back({snapshot.root.native(), 10, 1});
        return snapshot;
    }

    // Finds widgets by object name and drops those hidden inside the screen. isVisibleTo() asks
    // whether a widget would show if the screen did, so the answer does not depend on the window
    // itself being shown.
    template <class T>
    std::vector<T*> visible(const QString& name) const {
        std::vector<T*> shown;
        for (T* widget : screen_->findChildren<T*>(name)) {
            if (widget->isVisibleTo(screen_.get())) {
                shown.push_back(widget);
            }
        }
        return shown;
    }
    // Expects exactly one visible match. The check is not fatal: with no match the test goes on
    // with nullptr, with several it goes on with the first, and the name is printed in the
    // failure.
    template <class T>
    T* one(const QString& name) const {
        const auto shown = visible<T>(name);
        EXPECT_EQ(shown.size(), 1u) << name.toStdString();
        return shown.empty() ? nullptr : shown.front();
    }

    // Declared before screen_, so it is destroyed after it. Swapping the two would let the store
    // die under a living screen if TearDown did not reset it.
    StoreHarness harness_;
    std::unique_ptr<OverviewScreen> screen_;
};

// Walks a single screen through the states in order: welcome, progress, snapshot with the strip,
// snapshot without it. Each step builds on the state left by the one before, so the blocks cannot
// be reordered.
TEST_F(OverviewScreenTest, EachStateHasItsPage) {
    // Before any scan: the welcome card under the header.
    EXPECT_EQ(screen().page(), Page::welcome);
    EXPECT_EQ(screen().progressView(), nullptr);
    EXPECT_TRUE(screen().scrollPage()->isVisible());
    EXPECT_EQ(visible<QWidget>("welcomeCard").size(), 1u);
    EXPECT_FALSE(screen().scanStrip()->isVisibleTo(&screen()));
    EXPECT_EQ(screen().screenTitle()->toolTip(),
              "Select a disk or folder to find large files and older downloads.");

    // Discovering: only the progress panel, no header or summary.
    store().session().setRoot(cleanPath(harness_.home().home() / "Projects"));
    // The root was set first, and the panel's title takes the last part of its path, hence
    // "Scanning Projects" below.
    store().session().setIsScanning(true);
    EXPECT_EQ(screen().page(), Page::progress);
    ui::ScanProgressView* progress = screen().progressView();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(screen().scrollPage()->isVisible());
    EXPECT_FALSE(screen().screenTitle()->isVisible());
    EXPECT_EQ(progress->titleLabel()->fullText(), "Scanning Projects");

    // Progress ticks change texts only: the same panel.
    for (int i = 0; i < 5; ++i) {
        store().session().setProgress(QString("Checked %1 items").arg(i));
    }
    // Comparing the pointer with the one taken before the ticks shows that the panel was updated
    // in place and not rebuilt. The loop runs from 0 to 4, so the last text is "Checked 4 items".
    EXPECT_EQ(screen().progressView(), progress);
    EXPECT_EQ(progress->progressLabel()->text(), "Checked 4 items");

    // An interim snapshot: the page with the strip above the cards.
    store().session().setSnapshot(
        snapshotOf({record(harness_.home().home() / "a.mp4", 5'000'000)}));
    // The scanning flag is still set here, so having a snapshot takes precedence over the progress
    // panel.
    EXPECT_EQ(screen().page(), Page::snapshot);
    EXPECT_EQ(screen().progressView(), nullptr);
    EXPECT_TRUE(screen().scanStrip()->isVisible());
    EXPECT_EQ(visible<QWidget>("welcomeCard").size(), 0u);
    for (const char* card :
         {"spaceSummary", "folderShelf", "recommendations", "largestFiles", "completeness"}) {
        EXPECT_EQ(visible<QWidget>(card).size(), 1u) << card;
    }
    EXPECT_EQ(screen().screenTitle()->toolTip(), "Storage usage for home");

    // Ticks while the strip shows leave the cards as they are.
    QWidget* space = one<QWidget>("spaceSummary");
    // These pointers are kept to compare identities after the next tick. A rebuilt card would have
    // the same name but normally another address.
    QLabel* bytes = one<QLabel>("matchingBytes");
    store().session().setProgress("Measuring folders\u2026");
    EXPECT_EQ(one<QWidget>("spaceSummary"), space);
    EXPECT_EQ(one<QLabel>("matchingBytes"), bytes);

    // Finished: the strip goes.
    store().session().setIsScanning(false);
    // With the scan over, the snapshot alone keeps the page: the strip depends on the scanning
    // flag, the page on the snapshot.
    EXPECT_FALSE(screen().scanStrip()->isVisibleTo(&screen()));
    EXPECT_EQ(screen().page(), Page::snapshot);
}

TEST_F(OverviewScreenTest, EveryScanGetsAFreshPanel) {
    store().session().setIsScanning(true);
    const double first = screen().progressView()->began();
    store().session().setIsScanning(false);
    // The scan ended without leaving a snapshot, so the screen falls back to the welcome page.
    EXPECT_EQ(screen().page(), Page::welcome);
    // A short pause so that the second start time can be strictly later than the first; without it
    // the two could fall on the same clock reading.
    QTest::qWait(5);
    store().session().setIsScanning(true);
    ASSERT_NE(screen().progressView(), nullptr);
    EXPECT_GT(screen().progressView()->began(), first);
}

TEST_F(OverviewScreenTest, CountsAreGroupedOnlyWhereTheyShouldBe) {
    std::vector<FileRecord> files;
    for (int i = 0; i < 1234; ++i) {
        // Sizes fall from 2000 to 767 bytes, which keeps the largest-first order that snapshotOf()
        // relies on.
        files.push_back(record(harness_.home().home() / ("f" + std::to_string(i)), 2000 - i));
    }
    store().session().setIsScanning(true);
    // Set while scanning, so the strip and its browse button are on the page together with the
    // cards.
    store().session().setSnapshot(snapshotOf(files));
    // The same number is written two ways: plain 1234 in the strip's button and in the accessible
    // name of "View all", but 1,234 in the card's count.
    EXPECT_EQ(screen().stripBrowseButton()->text(), "Browse discovered files (1234)");
    EXPECT_EQ(one<QLabel>("matchingCount")->text(), "1,234 matching files");
    auto* viewAll = one<ui::overview::RowButton>("viewAll");
    ASSERT_NE(viewAll, nullptr);
    EXPECT_EQ(viewAll->accessibleName(), "View all 1234");
    // Three rows of the largest files.
    EXPECT_EQ(visible<QWidget>("fileRow").size(), 3u);
    EXPECT_EQ(visible<QLabel>("noFiles").size(), 0u);

    QTest::mouseClick(screen().stripBrowseButton(), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
}

TEST_F(OverviewScreenTest, TheProgressPanelFollowsThePathAndTheRoot) {
    const fs::path deep = harness_.home().home() / "Projects" / "deep";
    store().session().setRoot(cleanPath("/"));
    store().session().setIsScanning(true);
    ui::ScanProgressView* progress = screen().progressView();
    ASSERT_NE(progress, nullptr);
    // The root directory has no last path part to show, so the title uses a name for it instead.
    EXPECT_EQ(progress->titleLabel()->fullText(), "Scanning Startup disk");
    EXPECT_FALSE(progress->pathLabel()->isVisible()) << "no path reported yet";
    store().session().setCurrentScanPath(deep);
    EXPECT_TRUE(progress->pathLabel()->isVisible());
    // The label shortens the home folder to a tilde, while the tooltip keeps the whole path.
    EXPECT_EQ(progress->pathLabel()->fullText(), "~/Projects/deep");
    EXPECT_EQ(progress->pathLabel()->toolTip(), QString::fromStdString(deep.native()));
    // Clearing the path hides the label again, so no stale path stays on the panel between
    // reports.
    store().session().setCurrentScanPath(std::nullopt);
    EXPECT_FALSE(progress->pathLabel()->isVisible());
    // No snapshot has been set, so the count is zero, yet the button is shown and still navigates.
    EXPECT_EQ(progress->browseButton()->text(), "Browse discovered files (0)");
    QTest::mouseClick(progress->browseButton(), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    EXPECT_TRUE(store().session().isScanning()) << "browsing leaves the scan running";
}

TEST_F(OverviewScreenTest, TheMoleAnalysisLinkOpensTheStorageBrowser) {
    // No files and no analyzer report: the link does not depend on either.
    ScanSnapshot snapshot = snapshotOf({});
    store().session().setSnapshot(snapshot);
    auto links = visible<ui::overview::RowButton>("moleAnalysis");
    ASSERT_EQ(links.size(), 1u) << "drawn as a link in the folder card's header";
    EXPECT_EQ(links.front()->accessibleName(), "Mole analysis");
    QTest::mouseClick(links.front(), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::storageBrowser);
    // The storage browser opens at the snapshot's own root, which is why the snapshot is kept in a
    // variable.
    EXPECT_EQ(store().folders().browsing(), snapshot.root);
}

// Turns each of three kinds of work on and off in turn: a scan, a move to the trash and the care
// check. The button must come back after each one, so a cause that fails to release it is caught
// where it happens.
TEST_F(OverviewScreenTest, FolderBrowseIsDisabledWhileTheStoreIsBusy) {
    ScanSnapshot snapshot = snapshotOf({});
    MoleReport report;
    report.path = snapshot.root.native();
    const fs::path folder = snapshot.root / "Projects";
    // The entry flagged true gets a browse button and the one flagged false does not. The second
    // entry's partial status marks its size as a lower bound, shown below as "≥ 300 bytes".
    report.entries = {
        {"Projects", folder.native(), 900, true, std::nullopt},
        {"notes.txt", (snapshot.root / "notes.txt").native(), 300, false, ScanStatus::partial}};
    snapshot.mole = report;
    snapshot.native.folders.push_back({folder.native(), 900, 2});
    store().session().setSnapshot(snapshot);

    // Only the folder has a browse button.
    auto buttons = visible<ui::IconButton>("folderBrowse");
    ASSERT_EQ(buttons.size(), 1u);
    // This pointer is used through all the state changes below, so the test also relies on the row
    // being kept, not rebuilt, when the busy state changes.
    ui::IconButton* browse = buttons.front();
    EXPECT_EQ(browse->toolTip(), "Browse Projects");
    EXPECT_TRUE(browse->isEnabled());
    std::vector<QString> sizes;
    for (QLabel* size : visible<QLabel>("entrySize")) {
        sizes.push_back(size->text());
    }
    // The sizes are compared as a list, so their order counts too: rows follow the report's
    // entries, 900 before 300.
    EXPECT_EQ(sizes, (std::vector<QString>{"900 bytes", "\u2265 300 bytes"}));

    store().session().setIsScanning(true);
    EXPECT_FALSE(browse->isEnabled());
    store().session().setIsScanning(false);
    EXPECT_TRUE(browse->isEnabled());
    store().trashFlow().setIsTrashing(true);
    EXPECT_FALSE(browse->isEnabled());
    store().trashFlow().setIsTrashing(false);
    EXPECT_TRUE(browse->isEnabled());
    // The Developer & AI check, held in the executor until it is run.
    store().care().scan(store().review().rules());
    ASSERT_TRUE(store().care().isScanning());
    EXPECT_FALSE(browse->isEnabled());
    // Runs the queued work, which ends the check and frees the button. Without it the scan would
    // stay pending and the button disabled.
    harness_.executor().drain();
    ASSERT_FALSE(store().care().isScanning());
    EXPECT_TRUE(browse->isEnabled());

    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::storageBrowser);
    EXPECT_EQ(store().folders().browsing(), folder);
}

TEST_F(OverviewScreenTest, OpeningAFileResetsTheFiltersAndSelectsOnlyIt) {
    const fs::path big = harness_.home().home() / "Movies" / "big.mkv";
    // Four files by falling size, so the big one has the first row and the smallest has none.
    store().session().setSnapshot(
        snapshotOf({record(big, 9'000'000), record(big.parent_path() / "b", 5),
                    record(big.parent_path() / "c", 4), record(big.parent_path() / "d", 3)}));
    store().navigation().navigate(Destination::largeFiles);
    FileFilters narrowed;
    narrowed.query = "nothing like it";
    narrowed.minimumMB = 500;
    // The query and the 500 MB minimum would both hide the 9 MB file, and the selection names
    // another file. If opening a file left any of this in place, the file could be missing from
    // the list or selected along with another.
    store().navigation().setFilters(narrowed);
    store().navigation().setSelection({(big.parent_path() / "b").native()});
    store().navigation().navigate(Destination::overview);

    const auto opens = visible<ui::IconButton>("openFile");
    ASSERT_EQ(opens.size(), 3u); // four files, three rows
    EXPECT_EQ(opens.front()->toolTip(), "Inspect big.mkv");
    QTest::mouseClick(opens.front(), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    EXPECT_EQ(store().navigation().filters(), FileFilters());
    // Files are identified by their native path string. Comparing the whole set shows that the
    // earlier selection of "b" was replaced, not added to.
    EXPECT_EQ(store().navigation().selection(), (std::set<std::string>{big.native()}));
    EXPECT_EQ(store().navigation().focusedID(), big.native());
}

TEST_F(OverviewScreenTest, SuggestionGroupsCountTheirFiles) {
    const fs::path home = harness_.home().home();
    // The ages are chosen around the two limits: the 120-day download passes 90 days, the 40-day
    // disk image passes 30, and the 2-day download passes neither, so each group counts one file.
    store().session().setSnapshot(snapshotOf({
        record(home / "Downloads" / "old.mp4", 3'000'000, FileKind::video, 120),
        record(home / "Movies" / "image.iso", 2'000'000, FileKind::diskImage, 40),
        record(home / "Downloads" / "new.mp4", 1'000'000, FileKind::video, 2),
    }));
    // Looks the group up anew on each call, so it stays valid if the cards are rebuilt when the
    // suggestions change. A missing group gives an empty string and a recorded failure.
    const auto line = [&](const char* group) {
        auto* box = one<QWidget>(group);
        return box == nullptr ? QString() : box->findChild<QLabel*>("groupLine")->text();
    };
    EXPECT_EQ(line("installersGroup"), "1 file. Modified 30+ days ago.");
    EXPECT_EQ(line("downloadsGroup"), "1 file. Modified 90+ days ago.");
    // Sizes use decimal units: 3,000,000 bytes reads as 3 MB.
    EXPECT_EQ(one<QWidget>("downloadsGroup")->findChild<QLabel*>("groupSize")->text(), "3 MB");

    // A keep rule takes the download out of the suggestions.
    store().review().keep(home / "Downloads" / "old.mp4");
    // The emptied group stays on the card with a zero count, and its size reads "0 KB".
    EXPECT_EQ(line("downloadsGroup"), "0 files. Modified 90+ days ago.");
    EXPECT_EQ(one<QWidget>("downloadsGroup")->findChild<QLabel*>("groupSize")->text(), "0 KB");

    QTest::mouseClick(one<ui::overview::RowButton>("exploreSuggestions"), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::considerRemoving);
}

TEST_F(OverviewScreenTest, WelcomeButtonsAskTheStore) {
    const auto rows = visible<ui::overview::RowButton>("quickScan");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2]->property("place").toString(), "Home");
    // Clicks 5 pixels from the right edge, away from the row's leading text, to show that the row
    // takes clicks across its width.
    QTest::mouseClick(rows[2], Qt::LeftButton, {}, QPoint(rows[2]->width() - 5, 10));
    EXPECT_EQ(store().session().root(), harness_.home().home());
    EXPECT_TRUE(store().session().isScanning());
    EXPECT_EQ(screen().page(), Page::progress);
}

TEST_F(OverviewScreenTest, TheMonitorSamplesOnlyWhileThePageIsOnScreen) {
    // The visibility is looked at again once each event has been handled, and
    // a hiding is told a turn of the event loop later: each state is waited
    // for, however slow the machine.
    const auto sampling = [this](bool expected) {
        // Returns as soon as the state matches and gives up after 5 seconds, so the long limit
        // costs time just when the check fails.
        return QTest::qWaitFor([&] { return store().monitor().isSampling() == expected; }, 5000);
    };
    screen().activateWindow();
    // Activation depends on the window system and takes time, so it is awaited before the first
    // sampling check.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    EXPECT_TRUE(sampling(true));
    EXPECT_TRUE(screen().monitorVisibility()->isVisible());

    // The progress panel has no summary.
    store().session().setIsScanning(true);
    EXPECT_TRUE(sampling(false));
    EXPECT_FALSE(screen().monitorVisibility()->isVisible());
    store().session().setIsScanning(false);
    EXPECT_TRUE(sampling(true));

    screen().hide();
    EXPECT_TRUE(sampling(false));
    screen().show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    EXPECT_TRUE(sampling(true));
    screen_.reset();
    // No waiting here: destroying the screen has to stop the sampling at once, as no later event
    // could reach it.
    EXPECT_FALSE(store().monitor().isSampling());
}

TEST_F(OverviewScreenTest, OutsideNamesStayPlainOneLineTextWithTheirPathAsTooltip) {
    const fs::path home = harness_.home().home();
    // Each name tries one hazard: a line break, an ampersand, a right-to-left override closed by
    // its end mark, a very long name, and markup. The first three get the three visible rows; the
    // other two have their own snapshot further down.
    const std::string names[] = {
        "two\nlines.mkv",          "Tom & Jerry.mkv",
        "\u202Egnp.exe\u202C.mkv", std::string(500, 'n') + ".mkv",
        "<b>bold</b>.mkv",
    };
    std::vector<FileRecord> files;
    std::int64_t size = 100'000'000;
    for (const auto& name : names) {
        // The size drops by one byte per name, so the rows come in the order of the array and can
        // be compared by index.
        files.push_back(record(home / name, size--));
    }
    store().session().setSnapshot(snapshotOf(files));
    screen().resize(980, 680);
    // Lets the resize and the layout settle, since elision depends on the final label width.
    QTest::qWait(20);
    const auto labels = visible<ui::ElidedLabel>("fileName");
    ASSERT_EQ(labels.size(), 3u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto* label = labels[i];
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // fullText() keeps the name exactly as given, line break included, while text() is what is
        // drawn and has to be free of it.
        EXPECT_EQ(label->fullText(), QString::fromStdString(names[i]));
        EXPECT_FALSE(label->text().contains('\n'));
        EXPECT_FALSE(label->text().contains(QChar(0x202E))) << "no reordering of the name";
        EXPECT_EQ(shownToolTip(label->toolTip()),
                  ui::oneLine(QString::fromStdString((home / names[i]).native())));
        EXPECT_LE(label->width(), 980);
    }
    // The 500-character name (the fourth) is not shown; put it first.
    store().session().setSnapshot(
        snapshotOf({record(home / names[3], 5), record(home / names[4], 4)}));
    QTest::qWait(20);
    const auto longOnes = visible<ui::ElidedLabel>("fileName");
    ASSERT_EQ(longOnes.size(), 2u);
    EXPECT_TRUE(longOnes[0]->text().contains(QChar(0x2026))) << "elided in the middle";
    // The extension survives because the cut is not made at the end, so the file's type can still
    // be read.
    EXPECT_TRUE(longOnes[0]->text().endsWith(QStringLiteral(".mkv")));
    // Compares whole pixels, so being less than width plus one means that the elided text fits the
    // label exactly or with room to spare.
    EXPECT_LT(longOnes[0]->fontMetrics().horizontalAdvance(longOnes[0]->text()),
              longOnes[0]->width() + 1);
    // Markup in a name stays text, in the label and in its tooltip.
    EXPECT_EQ(longOnes[1]->textFormat(), Qt::PlainText);
    // Qt tooltips can interpret rich text, so the angle brackets have to arrive escaped to be
    // shown literally.
    EXPECT_TRUE(longOnes[1]->toolTip().contains("&lt;b&gt;"));
    // The strip's button doubles nothing: its text is ours.
    const auto opens = visible<ui::IconButton>("openFile");
    EXPECT_EQ(opens.size(), 2u);
}

TEST_F(OverviewScreenTest, EmptyFoldersUnreadableVolumesAndZeroEntries) {
    // A snapshot of a folder that is gone: its volume cannot be read.
    ScanSnapshot snapshot = snapshotOf({});
    snapshot.root = harness_.home().path() / "gone";
    // snapshotOf() adds an entry for the home folder, which does not belong to this root and would
    // keep the folder list from being empty.
    snapshot.native.folders.clear();
    store().session().setRoot(cleanPath(snapshot.root));
    store().session().setSnapshot(snapshot);
    EXPECT_EQ(visible<QWidget>("volumeBar").size(), 0u);
    auto* note = one<QLabel>("nothingMeasured");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "This folder is empty.");
    // The note keeps a height of at least 60 pixels, so the card does not collapse to one line of
    // text.
    EXPECT_GE(note->height(), 60);
    EXPECT_EQ(one<QLabel>("noFiles")->text(),
              "No files meet the current size or age criteria. Try another folder or lower the "
              "size threshold in Settings.");
    // The link to the file list works even when there are no files to list.
    QTest::mouseClick(one<ui::overview::RowButton>("viewAll"), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    store().navigation().navigate(Destination::overview);

    snapshot.moleIssue = "Mole\u2019s analyzer isn\u2019t installed.";
    // With an analyzer issue in the snapshot, the same label gives that reason instead of calling
    // the folder empty.
    store().session().setSnapshot(snapshot);
    EXPECT_EQ(one<QLabel>("nothingMeasured")->text(),
              QString::fromUtf8("Mole\u2019s analyzer isn\u2019t installed."));

    // An analyzer report with one entry of 0 bytes: a bar of no width.
    MoleReport report;
    report.path = snapshot.root.native();
    // The only entry is 0 bytes, so the sum and the largest size are both zero and there is no
    // nonzero amount to scale the bar by.
    report.entries = {{"empty", (snapshot.root / "empty").native(), 0, true, std::nullopt}};
    snapshot.mole = report;
    store().session().setSnapshot(snapshot);
    QTest::qWait(10);
    auto* bar = one<ui::overview::SizeBar>("sizeBar");
    ASSERT_NE(bar, nullptr);
    // The widget still takes its full place in the row; it is the filled part, barWidth(), that is
    // zero.
    EXPECT_GT(bar->width(), 100);
    EXPECT_EQ(bar->barWidth(), 0);
    EXPECT_EQ(one<QLabel>("entrySize")->text(), "0 KB");
}

TEST_F(OverviewScreenTest, AReadableVolumeShowsItsBar) {
    store().session().setRoot(cleanPath(harness_.home().home()));
    store().session().setSnapshot(snapshotOf({}));
    // Whether the volume can be read depends on the machine, so the test is skipped there and does
    // not fail.
    if (!store().inspection().volume()) {
        GTEST_SKIP() << "the temporary folder's volume cannot be read here";
    }
    auto* bar = one<ui::overview::VolumeBar>("volumeBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->accessibleName().endsWith(" on this volume"));
}

// The volume line and the Storage card beside it say one reading of the
// startup disk, and follow each new one together.
TEST(OverviewVolumeTest, TheVolumeLineAndTheStorageCardSayOneReading) {
    // Shared with the callback below, so replacing the pointed-to value later changes what the
    // next reading returns.
    auto disk = std::make_shared<DiskMetrics>(
        DiskMetrics{.total = 1'000'000'000'000, .free = 400'000'000'000, .reserved = 0});
    HarnessOptions options;
    options.monitorDisk = [disk] { return std::optional<DiskMetrics>(*disk); };
    StoreHarness harness(options);
    // The figures are supplied for the startup disk, so they apply to the home folder just when
    // both lie on the same device. Equal st_dev values establish that.
    struct stat home {};
    struct stat root {};
    if (::stat(harness.home().home().c_str(), &home) != 0 || ::stat("/", &root) != 0 ||
        home.st_dev != root.st_dev) {
        GTEST_SKIP() << "the temporary folder is not on the startup disk here";
    }
    harness.store().session().setRoot(cleanPath(harness.home().home()));
    ScanSnapshot snapshot;
    snapshot.root = harness.home().home();
    snapshot.date = Date::now();
    harness.store().session().setSnapshot(snapshot);
    // Uses the whole content view, not the Overview alone, because the Storage card lies outside
    // the Overview.
    ui::ContentView content(harness.context());
    content.resize(1240, 820);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    // The monitor starts once the window is seen to be visible, which happens in the event loop,
    // so the first reading has to be waited for.
    ASSERT_TRUE(waitFor([&] { return harness.store().monitor().isSampling(); }));
    // Drains the executor first so that a pending reading is delivered, then looks for the amount
    // in both places. It returns true if both show the same figure, so a half-finished update
    // fails.
    const auto shows = [&](const QString& available) {
        harness.executor().drain();
        QStringList texts;
        for (auto* label :
             content.findChild<QWidget*>(QStringLiteral("spaceSummary"))->findChildren<QLabel*>()) {
            texts << label->text();
        }
        auto* card = content.findChild<QWidget*>(QStringLiteral("storageCard"));
        return texts.contains(available + QStringLiteral(" available")) &&
               card->accessibleName().startsWith(QStringLiteral("Storage: ") + available);
    };
    EXPECT_TRUE(shows(QStringLiteral("400 GB")));
    *disk = DiskMetrics{.total = 1'000'000'000'000, .free = 300'000'000'000, .reserved = 0};
    // Moves the harness clock on by one sampling period, which makes the next reading due without
    // real waiting. shows() then drains the executor, and both places must go from 400 GB to 300
    // GB.
    harness.clock().advance(SystemMonitor::kPeriod);
    EXPECT_TRUE(shows(QStringLiteral("300 GB")));
}

TEST_F(OverviewScreenTest, ScanDetailsShowWhatWasMissed) {
    ScanSnapshot snapshot = snapshotOf({});
    snapshot.native.visited = 5000;
    snapshot.native.skipped = 12;
    snapshot.native.unreadable = 3;
    // Three paths to match the unreadable count, one of them under the home folder to check that
    // it is shortened.
    snapshot.native.unreadablePaths = {(harness_.home().home() / "private").native(), "/root/x",
                                       "/srv/y"};
    MoleReport report;
    report.path = snapshot.root.native();
    report.scanStatus = ScanStatus::unavailable;
    snapshot.mole = report;
    store().session().setSnapshot(snapshot);

    EXPECT_EQ(one<QLabel>("checkedSummary")->text(), "5,000 entries checked \u00b7 12 skipped");
    EXPECT_EQ(visible<QWidget>("partialCoverage").size(), 1u);
    auto* details = one<ui::Disclosure>("scanDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isExpanded());
    // The content of a collapsed group is hidden, so visible() does not find it. The same lookup
    // succeeds after the toggle is clicked.
    EXPECT_EQ(visible<QLabel>("unreadableWarning").size(), 0u);
    QTest::mouseClick(details->toggle(), Qt::LeftButton);
    EXPECT_TRUE(details->isExpanded());
    EXPECT_EQ(one<QLabel>("checkedDetail")->text(), "5,000 entries checked. 12 locations skipped.");
    // The comparison stops before the apostrophe, so it does not depend on which apostrophe
    // character the text uses.
    EXPECT_TRUE(one<QLabel>("unreadableWarning")->text().startsWith("3 locations weren"));
    EXPECT_TRUE(one<QLabel>("analyzerWarning")->text().contains("unavailable"));
    EXPECT_EQ(one<QLabel>("analyzerNote")->text(),
              "Folder sizes follow Mole\u2019s own exclusions.");
    // This group is nested in the first, so it can be found as visible now that the outer one is
    // expanded.
    auto* sample = one<ui::Disclosure>("unavailableSample");
    ASSERT_NE(sample, nullptr);
    QTest::mouseClick(sample->toggle(), Qt::LeftButton);
    const auto paths = visible<ui::ElidedLabel>("unavailablePath");
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0]->fullText(), "~/private");
    // No button for a settings pane this desktop does not have.
    for (auto* button : screen().findChildren<ui::ActionButton*>()) {
        EXPECT_FALSE(button->text().contains("Full Disk Access"));
    }

    // Expanded groups stay so while the files change.
    store().review().keep(harness_.home().home() / "whatever");
    // The kept path is not in the snapshot, but the rule still changes the review. Going through
    // the old pointer checks that the group itself survived, not just that a new one opened
    // expanded.
    EXPECT_TRUE(details->isExpanded());
}

TEST(OverviewPreviewTest, PreviewModeNeverShowsTheVolumeBar) {
    StoreHarness harness({.demo = true});
    OverviewScreen screen(harness.context());
    screen.resize(1240, 760);
    screen.show();
    // Demo mode brings its own snapshot, so the test sets none and the page is there from the
    // start.
    ASSERT_TRUE(harness.store().session().snapshot());
    EXPECT_EQ(screen.page(), Page::snapshot);
    // Searches by type without a visibility filter: the bar must not exist at all, not merely be
    // hidden. The file rows checked next show that the cards were built.
    EXPECT_TRUE(screen.findChildren<ui::overview::VolumeBar*>().empty());
    EXPECT_FALSE(screen.findChildren<QWidget*>("fileRow").empty());
}

} // namespace
} // namespace dornave::testing
