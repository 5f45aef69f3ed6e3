// The whole window on a home whose names are markup: bold and link tags, an
// entity, and an image whose source, spread over three folders, is a file of
// the test's own. Every screen, every sheet and the tray panel is shown, each
// tooltip is shown as a pointer resting there would show it, and each list's
// rows are asked for theirs. No label, tooltip or accessible text may be one
// Qt reads as markup (a tooltip only in the kit's escaped form), and the
// image is never opened: Qt loads what a markup text names, on the window's
// own thread (a pipe there would freeze the window).

#include "shell/AppShell.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarPanel.h"
#include "support/CleanPaths.h"

#include "kit/ActionButton.h"
#include "kit/OutsideText.h"
#include "safety/TrashService.h"
#include "screens/developerai/CleanupCareView.h"
#include "screens/developerai/CleanupConfirmationSheet.h"
#include "screens/storagebrowser/StorageTreemapView.h"
#include "ui/support/ShownText.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <set>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using D = Destination;

// Fills a store with files, folders, cleanup groups, receipts and messages whose texts are markup,
// then walks each screen, sheet and panel and collects the places where Qt would read such a text
// as markup. Inspection gathers problems and counts during the walk, and the test reports them at
// the end. Two independent records show whether the bait image was touched: OpenWatch asks the
// kernel, and requested_ holds what Qt's text documents asked for. Both are set up before the
// names are made, and the store is filled before the window opens.
const QString kPlainTipStart = QStringLiteral("<p style='white-space:pre'>");
const QString kPlainTipEnd = QStringLiteral("</p>");

// Opens of one file, as the kernel reports them.
class OpenWatch {
public:
    // Opens a non-blocking inotify queue and watches one existing file for opens and reads. If
    // either call fails, watch_ stays negative and watching() is false, so a caller must check
    // that before it takes silence as proof.
    explicit OpenWatch(const fs::path& file)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            watch_ = inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS);
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The destructor closes fd_, so a copy would close the same descriptor a second time.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return watch_ >= 0; }
    // Empties the queue and tells whether anything was in it, so a second call reports only what
    // came after the first. The descriptor is non-blocking: with nothing left, read fails instead
    // of waiting, and the loop ends.
    bool opened() {
        // The kernel writes whole inotify_event records into this buffer, hence the alignment. The
        // records are not parsed, since one file is watched and one event is enough.
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (read(fd_, buffer, sizeof buffer) > 0) {
            any = true;
        }
        return any;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// What every widget shows, checked as Qt would read it.
class Inspection {
public:
    std::vector<std::string> problems;
    int tooltips = 0;
    int escaped = 0;
    int rowTips = 0;

    // Checks `top` and all its visible descendants, and adds to the counters on each visit. The
    // counters therefore count visits, not distinct widgets: a button shown on ten screens is
    // counted ten times. `where` names the screen in a problem's text.
    void widgetTree(QWidget* top, const std::string& where) {
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* widget : all) {
            // QTipLabel is Qt's private tooltip window, known here only by its class name. The
            // walk brings it up itself through showText, and its text is checked at the widget
            // that owns the tooltip.
            if (!widget->isVisible() || widget->inherits("QTipLabel")) {
                continue;
            }
            const std::string name = where + " " + describe(widget);
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                // A label set to plain text shows tags as they are. In the other formats a text
                // such as "<b>movie.mkv" counts as a problem, because Qt finds a known tag in it
                // and would lay it out in bold.
                if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text())) {
                    problems.push_back(name +
                                       ": a label read as markup: " + label->text().toStdString());
                }
            }
            if (!widget->toolTip().isEmpty()) {
                ++tooltips;
                tooltip(widget->toolTip(), name);
                // Shown as a pointer resting there shows it: markup in it
                // would be laid out and its images loaded now.
                QToolTip::showText(widget->mapToGlobal(widget->rect().center()), widget->toolTip(),
                                   widget);
                QToolTip::hideText();
            }
            accessible(widget->accessibleName(), name + " accessible name");
            accessible(widget->accessibleDescription(), name + " accessible description");
            // The accessible interface can build a name from other properties when none is set, so
            // what it answers is checked besides the two properties above.
            if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget)) {
                accessible(node->text(QAccessible::Name), name + " read name");
                accessible(node->text(QAccessible::Description), name + " read description");
            }
            if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
                rows(view, name);
            }
        }
    }

private:
    static std::string describe(const QWidget* widget) {
        return std::string(widget->metaObject()->className()) + "#" +
               widget->objectName().toStdString();
    }

    // A tooltip Qt reads as markup is the kit's: one paragraph of escaped
    // text, escaped once.
    void tooltip(const QString& tip, const std::string& where) {
        // A tip that Qt takes as plain text is shown letter for letter and needs no escaping, so
        // it is neither counted nor checked further.
        if (!Qt::mightBeRichText(tip)) {
            return;
        }
        ++escaped;
        // Cuts the wrapper off. For "<b>movie.mkv" the kit's tip is 49 characters: 27 of opening
        // tag, 18 of "&lt;b&gt;movie.mkv" and 4 of closing tag, so this takes 18 characters from
        // position 27. For a tip in another form the result means nothing, but the startsWith and
        // endsWith tests below reject it anyway.
        const QString inner = tip.mid(kPlainTipStart.size(),
                                      tip.size() - kPlainTipStart.size() - kPlainTipEnd.size());
        const bool kitForm = tip.startsWith(kPlainTipStart) && tip.endsWith(kPlainTipEnd) &&
                             !inner.contains(QLatin1Char('<')) && !inner.contains(QLatin1Char('>'));
        // The second test is for a tip wrapped twice. Its inner text has no angle brackets left
        // and passes as the kit's form, but what it shows begins with the paragraph tag itself.
        if (!kitForm || shownToolTip(tip).startsWith(kPlainTipStart)) {
            problems.push_back(where + ": a tooltip read as markup: " + tip.toStdString());
        }
    }

    // What a screen reader reads is the text itself, never the escaped
    // form of a tooltip (entities and all).
    void accessible(const QString& text, const std::string& where) {
        // A single "&amp;" is no problem, since the folder "R&amp;D" has it in its real name.
        // Escaped, that name becomes "R&amp;amp;D", so only the doubled form gives an escaped text
        // away.
        if (text.contains(QStringLiteral("white-space:pre")) ||
            text.contains(QStringLiteral("&lt;")) || text.contains(QStringLiteral("&amp;amp;"))) {
            problems.push_back(where + ": " + text.toStdString());
        }
    }

    // Checks each row's tooltip twice: as the model's data, and as the view answers a pointer. A
    // view without a model has nothing to ask.
    void rows(QAbstractItemView* view, const std::string& where) {
        QAbstractItemModel* model = view->model();
        if (model == nullptr) {
            return;
        }
        // Only the first column is asked, and at most 40 rows, which bounds the time spent on a
        // long list.
        for (int row = 0; row < std::min(model->rowCount(), 40); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString tip = index.data(Qt::ToolTipRole).toString();
            tooltip(tip, where + " row " + std::to_string(row));
            const QRect rect = view->visualRect(index);
            // Without a rectangle there is no point for a pointer to rest on, and the model's own
            // tooltip has been checked by now.
            if (rect.isEmpty()) {
                continue;
            }
            // The delegate's own tooltip, where the pointer rests on the row.
            for (const QPoint at : {rect.center(), QPoint(rect.left() + 60, rect.center().y()),
                                    QPoint(rect.right() - 20, rect.center().y())}) {
                // sendEvent delivers the event before it returns, so a tooltip the delegate shows
                // can be read on the next line, without waiting for the hover delay.
                QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
                QApplication::sendEvent(view->viewport(), &help);
                if (QToolTip::isVisible()) {
                    ++rowTips;
                    tooltip(QToolTip::text(), where + " row " + std::to_string(row) + " shown");
                }
                QToolTip::hideText();
            }
        }
    }
};

class HostileNamesTest : public ::testing::Test {
protected:
    HostileNamesTest()
        : harness_(HarnessOptions{.installable = true, .installFailure = failure().toStdString()}) {
    }

    // Stands for a message from an outside tool, with a tag, an image and an entity in one text.
    // It is static because the constructor calls it while harness_, the first member, is still
    // being made.
    static QString failure() {
        return QStringLiteral("<b>mole</b> said <img src=\"/dev/zero\"> &amp; left");
    }

    void SetUp() override {
        // The provider is global to the process and holds `this`, so TearDown must take it away
        // before the fixture is gone. It notes each address and answers with an empty value.
        QTextDocument::setDefaultResourceProvider([this](const QUrl& url) {
            requested_.push_back(url.toString().toStdString());
            return QVariant();
        });
        bait_ = harness_.home().write("bait.png", "not a picture");
        // The watch starts after the bait is written, so the test's own write is not counted as an
        // open.
        watch_ = std::make_unique<OpenWatch>(bait_);
        ASSERT_TRUE(watch_->watching());

        const fs::path home = harness_.home().home();
        // Every piece of markup a name can hold; "/" parts it into folders.
        image_ = home / "<img src=\"";
        // Spells the tag out of folders. For a bait at /tmp/t/bait.png the path gains "<img src=",
        // a quote, then "/tmp/t/bait.png": the separator after the quote makes the source an
        // absolute path. The += further down closes the tag within the last name, without adding
        // another folder.
        for (const auto& part : bait_.relative_path()) {
            image_ /= part;
        }
        image_ += "\">";
        const std::vector<fs::path> paths = {
            home / "<b>bold<" / "b>" / "clip.mkv",
            home / "<b>movie.mkv",
            home / "R&amp;D" / "R&amp;D.mkv",
            home / "<a href=\"x.html\">link<" / "a>" / "film.mkv",
            image_ / "pic.mkv",
            image_ / "<img src=\"x\">",
        };
        // The order matters to the rest of the fixture, which picks files by index: 0 is the clip
        // in the bold folder, 4 is pic.mkv inside the image's folder.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            TempHome::writeAt(paths[i], std::string(100 + i, 'x'));
            FileRecord file;
            file.url = cleanPath(paths[i]);
            // The record claims about 2 GB while the disk holds 100 to 105 bytes. The snapshot is
            // built from the records, so no large file has to be written.
            file.bytes = 2'000'000'000 + static_cast<std::int64_t>(i);
            file.allocatedBytes = file.bytes;
            file.modified = Date::now();
            files_.push_back(file);
        }
    }

    void TearDown() override {
        // Taken away first, so nothing that happens while the windows are destroyed calls back
        // into this fixture. The panel and the shell go next, while harness_ and the store they
        // use still exist.
        QTextDocument::setDefaultResourceProvider({});
        ui::MenuBarPanel* panel = panel_.release();
        delete panel;
        shell_.reset();
    }

    AppStore& store() { return harness_.store(); }

    // Gives every part of the store something hostile to show. It must run after SetUp, which
    // makes files_, image_ and bait_.
    void fill() {
        ScanSnapshot older;
        older.root = harness_.home().home();
        older.date = Date::fromUnixSeconds(1'700'000'000);
        // The older scan has the first file at 1 GB and the new one has it at 2 GB, so the
        // comparison finds a growth of 1,000,000,000 bytes under a name in bold tags.
        FileRecord smaller = files_[0];
        smaller.bytes = 1'000'000'000;
        older.native.files = {smaller};
        store().scans().setComparisonScan(
            SavedScan{older, store().settings().minimumMB(), store().review().rules().excluded});
        ScanSnapshot snapshot;
        snapshot.root = harness_.home().home();
        snapshot.date = Date::now();
        snapshot.native.files = files_;
        // Each folder's usage, as a walk of the home adds it up.
        std::map<std::string, FolderUsage> usage;
        for (const FileRecord& file : files_) {
            // Climbs from the file's folder to the root and adds the file to each folder on the
            // way. Every file lies under the root, so a path shorter than the root's is above it
            // and ends the climb. The home folder ends with 6 files and 12,000,000,015 bytes, the
            // image's folder with 2 files and 4,000,000,009.
            for (fs::path folder = file.url.parent_path();
                 folder.native().size() >= snapshot.root.native().size();
                 folder = folder.parent_path()) {
                FolderUsage& entry = usage[folder.native()];
                entry.url = folder.native();
                entry.bytes += file.bytes;
                ++entry.fileCount;
            }
        }
        std::vector<FolderUsage> folders;
        for (const auto& [url, entry] : usage) {
            folders.push_back(entry);
        }
        snapshot.native.folders = folders;
        store().session().setSnapshot(snapshot);
        store().duplicates().setDuplicateGroups({DuplicateGroup({files_[0], files_[4]}, 2, 1)});

        // The closing tag needs a slash, which no name can hold, so the path separator supplies
        // it: "<b>projects<" and "b>" read together as a whole bold element.
        const fs::path project = harness_.home().mkdir("home/<b>projects<") / "b>";
        fs::create_directories(project);
        store().care().setProjectRoot(project);
        CleanupScan report;
        report.date = Date::now();
        // Temporary items, named only: the policy lets them go from the
        // temporary folder alone.
        fs::path picture = fs::temp_directory_path() / "<img src=\"";
        // The same spelling as image_, but under the temporary folder, and still with the bait's
        // full path as its source.
        for (const auto& part : bait_.relative_path()) {
            picture /= part;
        }
        picture += "\">";
        const fs::path temp = fs::temp_directory_path();
        for (const fs::path& url : {temp / "<b>cache<" / "b>", temp / "R&amp;D cache",
                                    temp / "<a href=\"x.html\">tmp<" / "a>", picture}) {
            CleanupGroup group;
            group.url = cleanPath(url);
            group.category = CleanupCategory::temporary;
            group.owner = "<i>owner</i> &amp; tool";
            group.manifest.digest = std::string(64, 'a') + "-1";
            group.manifest.bytes = 4'000;
            group.manifest.files = 1;
            group.manifest.complete = true;
            // 200 days ago, at 86,400 seconds a day.
            group.manifest.latest = Date::now().addingSeconds(-200 * 86'400.0);
            report.groups.push_back(group);
        }
        store().care().setActivity(CleanupActivity({}, ""));
        store().care().setReport(std::move(report));

        std::vector<TrashReceipt> receipts;
        // The slash in the closing tag splits this into a folder "<b>report<" and a file whose
        // name holds the rest. Here the image's source is the bare file name, so it is a relative
        // address, unlike the one in image_.
        const fs::path gone = harness_.home().write("home/Documents/<b>report<" +
                                                        std::string("/b> &amp; <img src=\"") +
                                                        bait_.filename().native() + "\">.pdf",
                                                    "the report");
        FileRecord record;
        record.url = cleanPath(gone);
        record.bytes = 10;
        // Read before the move, while the file is still at this path. The receipt then comes from
        // a real move by TrashService, not from made-up values.
        record.identity = FileIdentity::read(gone);
        receipts.push_back(
            TrashService::move(record, cleanPath(gone.parent_path()), FileRules{}, std::nullopt));
        store().trashFlow().setHistory(receipts);
        store().settings().setMolePath(image_.native() + "/mole");
        store().messages().setNotice(QString::fromUtf8(files_[4].url.native()));
        store().session().setProgress(QString::fromUtf8(files_[4].url.native()));
    }

    // Called after fill(), so the window is built over a store that already holds the names. A
    // failed ASSERT in here leaves only this function, not the test that called it.
    void open() {
        shell_ = std::make_unique<ui::AppShell>(harness_.context());
        shell_->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window()));
    }

    // Every shown window: the main one, a sheet or the preview.
    void inspectWindows(const std::string& where) {
        // Lets pending events run first, so a sheet or text that was just requested is there when
        // the windows are listed.
        QApplication::processEvents();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible()) {
                inspection_.widgetTree(top, where);
            }
        }
    }

    StoreHarness harness_;
    fs::path bait_;
    fs::path image_;
    std::unique_ptr<OpenWatch> watch_;
    std::vector<FileRecord> files_;
    std::vector<std::string> requested_;
    std::unique_ptr<ui::AppShell> shell_;
    std::unique_ptr<ui::MenuBarPanel> panel_;
    Inspection inspection_;
};

// Walks the application from the store's side: most views are opened by setting state, as a user's
// action would in the end, and closed again before the next one so that each is reported under its
// own name.
TEST_F(HostileNamesTest, NoScreenSheetOrPanelReadsANameAsMarkup) {
    fill();
    open();
    ui::ContentView* content = shell_->window()->content();

    const std::vector<D> destinations = {
        D::overview,   D::largeFiles,      D::considerRemoving, D::storageBrowser,
        D::duplicates, D::whatGrew,        D::savedFiles,       D::activity,
        D::settings,   D::systemDashboard, D::developerAI,
    };
    for (const D destination : destinations) {
        store().navigation().navigate(destination);
        // The executor's work is drained before the events are processed, so what that work posts
        // to the event loop has been handled when the windows are read.
        harness_.executor().drain();
        QApplication::processEvents();
        inspectWindows(std::string(enumText(destination)));
    }

    // The storage browser's map, with the inspector on each kind of block.
    store().navigation().setStorageTreemap(true);
    store().navigation().navigate(D::storageBrowser);
    harness_.executor().drain();
    QApplication::processEvents();
    inspectWindows("treemap");
    auto* canvas = content->findChild<ui::TreemapCanvas*>();
    ASSERT_NE(canvas, nullptr);
    ASSERT_FALSE(canvas->tiles().empty());
    // The number of tiles is read anew on each turn, since selecting a tile and processing events
    // may lay the map out again.
    for (int i = 0; i < static_cast<int>(canvas->tiles().size()); ++i) {
        canvas->selectTile(i);
        QApplication::processEvents();
        inspectWindows("treemap tile " + std::to_string(i));
    }

    // The sheets: Trash, the Developer & AI confirmation, the analyzer's
    // setup with the tool's own failure, and the preview.
    std::vector<ReviewItem> pending;
    // Each file is given its own parent folder as root, so the folder names, markup too, go into
    // the sheet with the file names.
    for (const FileRecord& file : files_) {
        pending.push_back(ReviewItem{.file = file, .root = file.url.parent_path()});
    }
    store().trashFlow().setPendingTrash(pending);
    store().trashFlow().setShowConfirmation(true);
    QApplication::processEvents();
    EXPECT_NE(content->trashSheet(), nullptr);
    inspectWindows("Trash sheet");
    store().trashFlow().cancelTrash();
    QApplication::processEvents();

    store().navigation().navigate(D::developerAI);
    QApplication::processEvents();
    auto* care = qobject_cast<ui::CleanupCareView*>(content->screenFor(D::developerAI));
    ASSERT_NE(care, nullptr);
    std::set<std::string> all;
    // All four groups are selected, so the confirmation has each kind of hostile path to show.
    for (const CleanupGroup& group : store().care().report()->groups) {
        all.insert(group.id());
    }
    store().care().setSelection(all);
    QApplication::processEvents();
    // The events were processed just before, so the button has had the chance to follow the
    // selection. A disabled button would ignore the click, and the ASSERT below would fail for
    // want of a sheet.
    QTest::mouseClick(care->cleanButton(), Qt::LeftButton);
    ASSERT_NE(care->confirmation(), nullptr);
    inspectWindows("cleanup confirmation");
    care->confirmation()->reject();
    QApplication::processEvents();

    // Comes before the sheet is asked for, so the text of failure() is there to be shown when it
    // opens.
    harness_.failInstallation();
    store().moleSetup().setShowSetup(true);
    QApplication::processEvents();
    EXPECT_NE(content->moleSetupSheet(), nullptr);
    inspectWindows("analyzer setup");
    store().moleSetup().setShowSetup(false);

    store().memoryCleanup().helper().setShowSetup(true);
    QApplication::processEvents();
    inspectWindows("helper setup");
    store().memoryCleanup().helper().setShowSetup(false);

    // This path spells the whole image tag with the bait as its source, the one name here that
    // could make Qt open the watched file.
    store().navigation().setPreviewURL(files_[4].url.path());
    QApplication::processEvents();
    EXPECT_NE(content->preview(), nullptr);
    inspectWindows("preview");
    store().navigation().setPreviewURL(std::nullopt);
    QApplication::processEvents();

    // The tray panel, while a scan of the image's folder runs.
    store().session().setIsScanning(true);
    // The two callbacks do nothing, because nothing in the panel is pressed; it is only shown and
    // read.
    panel_ = std::make_unique<ui::MenuBarPanel>(
        store(), [](D) {}, [] {});
    panel_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    inspectWindows("tray panel");
    store().session().setIsScanning(false);

    // The counts go into the test's report even when it passes, so a walk that begins to meet
    // fewer texts can be noticed before it falls under the limits below.
    RecordProperty("tooltips", inspection_.tooltips);
    RecordProperty("escaped", inspection_.escaped);
    RecordProperty("rowTips", inspection_.rowTips);
    // Each problem becomes a failure of its own, so one run names every place instead of stopping
    // at the first.
    for (const std::string& problem : inspection_.problems) {
        ADD_FAILURE() << problem;
    }
    // The walk met the names: escaped tooltips, and rows that answered.
    EXPECT_GT(inspection_.tooltips, 50);
    // Without these lower limits a walk that met nothing would pass, as its list of problems would
    // be empty too.
    EXPECT_GT(inspection_.escaped, 10);
    EXPECT_GT(inspection_.rowTips, 5);
    // Asked once, at the end, so it covers everything since SetUp: the filling, the window's
    // opening and the whole walk.
    EXPECT_FALSE(watch_->opened()) << "the image a name points at was opened";
    // The message is built only when the expectation fails, so front() is called only when there
    // is an entry.
    EXPECT_TRUE(requested_.empty()) << requested_.front();
}

} // namespace
} // namespace dornave::testing
