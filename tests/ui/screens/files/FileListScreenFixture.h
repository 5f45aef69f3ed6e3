/*
 * Builds a file list screen on a harness's store and gives tests short helpers to drive and read
 * it. A test makes files with file(), which starts the harness on first use, and hands the records
 * to open(). That puts the scan and the destination in the store before the screen is constructed,
 * so the screen starts with its rows. After that, tests act through the store or the widgets and
 * read both back; the helpers that look inside the screen need open() to have run.
 */
#pragma once

// The file list on the real store, its files made in the harness's home
// folder before the screen.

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
#include "support/CleanPaths.h"
#include "support/FakeFileIntelligence.h"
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

using ui::FileListModel;
using ui::FileListScreen;
namespace fs = std::filesystem;

// In seconds, the unit addingSeconds() takes.
inline constexpr double kDay = 86400;

class FileListScreenTest : public ::testing::Test {
protected:
    // The screen is built on the harness's store, so it goes first. A test that replaces the
    // harness midway must keep the same order.
    void TearDown() override { screen_.reset(); }

    AppStore& store() { return harness_->store(); }
    FileListScreen& screen() { return *screen_; }
    // The files are made before the screen, in the harness's home folder.
    fs::path home() {
        // This harness gets default options. Options passed to open() count only when neither
        // home() nor file() has run before it.
        if (!harness_) {
            harness_ = std::make_unique<StoreHarness>();
        }
        return harness_->home().home();
    }

    // A file that exists in the home folder, so it can be previewed.
    FileRecord file(const std::string& relative, std::int64_t bytes, double ageDays = 1,
                    FileKind kind = FileKind::video) {
        FileRecord record;
        record.url = cleanPath(home() / relative);
        fs::create_directories(record.url.parent_path());
        // One byte is enough for the file to exist; the size the list shows is the one in the
        // record, whatever is on disk.
        std::ofstream(record.url.path()) << "x";
        record.bytes = bytes;
        record.allocatedBytes = bytes + 4096;
        record.kind = kind;
        // The half day keeps an age clear of a day boundary while the test runs: 1 day becomes 1.5
        // days, or 129,600 seconds ago.
        record.modified = Date::now().addingSeconds(-(ageDays + 0.5) * kDay);
        return record;
    }

    void open(std::vector<FileRecord> files, Destination destination = Destination::largeFiles,
              HarnessOptions options = {}) {
        if (!harness_) {
            harness_ = std::make_unique<StoreHarness>(options);
        }
        // In demo mode the given files are ignored and no scan is set.
        if (!options.demo) {
            std::vector<FileRecord> made;
            for (auto& record : files) {
                made.push_back(record);
            }
            ScanSnapshot snapshot;
            snapshot.root = home();
            snapshot.date = Date::now();
            // Largest first, with equal sizes ordered by path, so that row numbers in the tests
            // are fixed.
            std::sort(made.begin(), made.end(), [](const FileRecord& a, const FileRecord& b) {
                return a.bytes != b.bytes ? a.bytes > b.bytes : a.url.native() < b.url.native();
            });
            snapshot.native.files = std::move(made);
            store().session().setSnapshot(std::move(snapshot));
        }
        store().navigation().navigate(destination);
        screen_ = std::make_unique<FileListScreen>(
            ui::ScreenContext{store(), harness_->launcher(), intelligence_});
        screen_->resize(1240, 760);
        screen_->show();
        // A failed ASSERT leaves only open(); the calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
    }

    template <class T>
    T* child(const QString& name) const {
        T* found = screen_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    bool enabled(const QString& name) const { return child<QWidget>(name)->isEnabled(); }
    bool shown(const QString& name) const {
        // Asks whether the widget is hidden inside the screen, regardless of whether the window
        // itself is showing.
        return child<QWidget>(name)->isVisibleTo(screen_.get());
    }
    QString text(const QString& name) const { return child<QLabel>(name)->text(); }

    // Sets the selection in the store, with no click, so the view has no row of the user's own
    // from it.
    void select(const std::vector<std::string>& relative) {
        std::set<std::string> paths;
        for (const auto& path : relative) {
            paths.insert((home() / path).native());
        }
        store().navigation().setSelection(paths);
    }
    // Goes by file and not by row, so section headers are left out.
    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        FileListModel* model = screen_->model();
        for (std::size_t i = 0; i < model->fileCount(); ++i) {
            names.push_back(model->file(i).url.filename().native());
        }
        return names;
    }
    // Sends a key event per character and adds to the text already in the field.
    void type(const QString& keys) {
        auto* search = child<QLineEdit>(QStringLiteral("search"));
        search->setFocus();
        QTest::keyClicks(search, keys);
    }
    // In viewport coordinates. In a sectioned list the row number counts headers too.
    QPoint rowCenter(int row) const {
        auto* rows = screen_->rows();
        return rows->visualRect(rows->model()->index(row, 0)).center();
    }

    std::unique_ptr<StoreHarness> harness_;
    std::shared_ptr<FakeFileIntelligence> intelligence_ = std::make_shared<FakeFileIntelligence>();
    std::unique_ptr<FileListScreen> screen_;
};

} // namespace dornave::testing
