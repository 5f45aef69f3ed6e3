#pragma once

// The storage browser's file rows as a test reaches them, and treemap
// builds the test finishes itself.

#include "screens/storagebrowser/StorageBrowserView.h"

#include "app/store/ListFakes.h"
#include "kit/IconButton.h"
#include "kit/Motion.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "model/Format.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageWidgets.h"
#include "storage/FileScanner.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenu>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace dornave::testing {

using ui::FolderTableModel;
using ui::StorageBrowserView;
using ui::StorageTreemapView;

// A scan of folders alone, two levels deep below `root`: "a" holds "b",
// which holds "c"; "z" holds no folder.
inline ScanSnapshot nestedFolders(const std::filesystem::path& root) {
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    scan.native.folders = {{root.native(), 1'000, 10},
                           {(root / "a").native(), 600, 5},
                           {(root / "a/b").native(), 400, 3},
                           {(root / "a/b/c").native(), 300, 1},
                           {(root / "z").native(), 100, 1}};
    return scan;
}

// The table's rows that list a file, in order.
inline std::vector<int> fileRows(StorageBrowserView& view) {
    std::vector<int> out;
    for (int i = 0; i < view.tableModel()->rowCount(); ++i) {
        if (view.tableModel()->kindAt(i) == FolderTableModel::Kind::file) {
            out.push_back(i);
        }
    }
    return out;
}

enum class FileRowPart { open, quickLook, reveal };

// A click on a painted file row, where its part is drawn.
inline void clickFileRow(StorageBrowserView& view, int row, FileRowPart part) {
    view.table()->scrollTo(view.tableModel()->index(row));
    const QRect rect = view.table()->visualRect(view.tableModel()->index(row));
    const QPoint at =
        part == FileRowPart::quickLook ? ui::FolderRowDelegate::quickLookArea(rect).center()
        : part == FileRowPart::reveal  ? ui::FolderRowDelegate::revealArea(rect).center()
                                       : QPoint(rect.left() + 80, rect.center().y());
    QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, at);
}

// Builds that the test finishes itself, in any order.
struct HeldBuilds {
    std::vector<std::shared_ptr<QPromise<StorageMapNode>>> promises;
    std::vector<ui::Treemap::BuildInput> inputs;

    StorageTreemapView::Builder builder() {
        return [this](ui::Treemap::BuildInput input) {
            auto promise = std::make_shared<QPromise<StorageMapNode>>();
            promise->start();
            inputs.push_back(std::move(input));
            promises.push_back(promise);
            return promise->future();
        };
    }
    void finish(std::size_t at) {
        promises[at]->addResult(ui::Treemap::build(inputs[at]));
        promises[at]->finish();
        QCoreApplication::processEvents();
    }
};

} // namespace dornave::testing
