#pragma once

// The Storage browser: the folder totals of the shown scan, drilled down
// folder by folder, as a share bar and an expandable folder table (List) or
// as the treemap (Map). It reads the store only while it is shown: the
// folder index is grouped on its first read, which a hidden screen must not
// cause. The expanded rows belong to the screen and are forgotten when it is
// left; the List/Map choice is the store's `storageTreemap`.

#include <QAbstractButton> // first: moc needs QtCore set up before the standard headers
#include <QPointer>
#include <QWidget>

#include "model/FileScan.h"
#include "platform/TrashSize.h"
#include "screens/shared/ScreenContext.h"
#include "screens/storagebrowser/FolderFiles.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageBrowserModel.h"
#include "screens/storagebrowser/StorageTreemapView.h"
#include "store/AppStore.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace dornave::ui {

class IconButton;
class Panel;
class SectionTab;
class ShareBar;
class SymbolActionButton;
class TextButton;

class StorageBrowserView : public QWidget {
    Q_OBJECT
public:
    // `builder` runs the treemap's builds (tests hold them); by default on
    // the global thread pool.
    explicit StorageBrowserView(const ScreenContext& context, QWidget* parent = nullptr,
                                StorageTreemapView::Builder builder = {});

    static QString title();
    static QString subtitle();
    // "About these sizes": what the totals of a scan of `coverage` leave out,
    // and what the home Trash holds.
    static QString aboutText(ScanCoverage coverage, const platform::TrashSize& trash);

    // Recomputes everything from the store now (a change is otherwise
    // applied once, after the store's signals of one step have all come).
    void refresh();
    // The treemap's way back: browse the folder, then show the list.
    void showList(const std::filesystem::path& folder);
    // Expands or collapses the folder row at `row`.
    void toggleRow(int row);
    void openRow(int row);
    const std::set<std::string>& expanded() const { return expanded_; }
    const std::filesystem::path& shownFolder() const { return current_; }

    SectionTab* listTab() const { return listTab_; }
    SectionTab* mapTab() const { return mapTab_; }
    SymbolActionButton* revealButton() const { return reveal_; }
    SymbolActionButton* backButton() const { return back_; }
    const std::vector<TextButton*>& breadcrumbButtons() const { return crumbs_; }
    QWidget* breadcrumbStrip() const { return crumbStrip_; }
    QLabel* sizeLabel() const { return size_; }
    QLabel* countLabel() const { return count_; }
    QWidget* partialLabel() const { return partial_; }
    Panel* shareCard() const { return shareCard_; }
    ShareBar* shareBar() const { return shareBar_; }
    QWidget* legend() const { return legend_; }
    FolderTableView* table() const { return table_; }
    FolderTableModel* tableModel() const { return model_; }
    StorageTreemapView* treemap() const { return treemap_; }
    QToolButton* aboutToggle() const { return aboutToggle_; }
    QLabel* aboutLabel() const { return about_; }
    // The folder row's context menu, built as it would be shown.
    std::unique_ptr<class QMenu> folderMenu(int row);
    // The file row's context menu, built as it would be shown.
    std::unique_ptr<class QMenu> fileMenu(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QHBoxLayout* makeHeader();
    QHBoxLayout* makeNavigation();
    QWidget* makeListPage();
    void addAbout(QVBoxLayout* column);
    void scheduleRefresh();
    void refreshHeader();
    void refreshAbout();
    void refreshNavigation();
    void refreshList();
    void refreshMap();
    // The files that lie directly in the shown folder, read again only when
    // the store's files or the folder have changed since the last time.
    FolderTableModel::Files shownFiles();
    void quickLook(int row);
    void revealFile(int row);

    AppStore& store_;
    StorageTreemapView::Builder builder_;
    bool shown_ = false;
    bool pending_ = false;
    std::set<std::string> expanded_;

    // Derived in refresh().
    std::filesystem::path current_;
    std::optional<FolderUsage> usage_;
    std::int64_t total_ = 0;

    // The shown scan's files by folder, built on its first read.
    FolderFiles folderFiles_;
    // What shownFiles() last answered, for the store's files at `revision`
    // and the shown folder `folder`.
    struct ShownFiles {
        std::uint64_t revision = 0;
        std::filesystem::path folder;
        FolderTableModel::Files files;
    };
    std::optional<ShownFiles> shownFiles_;

    SectionTab* listTab_ = nullptr;
    SectionTab* mapTab_ = nullptr;
    SymbolActionButton* reveal_ = nullptr;
    SymbolActionButton* back_ = nullptr;
    QScrollArea* crumbArea_ = nullptr;
    QWidget* crumbStrip_ = nullptr;
    QHBoxLayout* crumbLayout_ = nullptr;
    std::vector<TextButton*> crumbs_;
    QLabel* size_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* partial_ = nullptr;
    QStackedWidget* modes_ = nullptr;
    QWidget* listPage_ = nullptr;
    QWidget* mapPage_ = nullptr;
    Panel* shareCard_ = nullptr;
    ShareBar* shareBar_ = nullptr;
    QWidget* legend_ = nullptr;
    QHBoxLayout* legendLayout_ = nullptr;
    FolderTableView* table_ = nullptr;
    FolderTableModel* model_ = nullptr;
    QPointer<StorageTreemapView> treemap_;
    QToolButton* aboutToggle_ = nullptr;
    QLabel* about_ = nullptr;
};

} // namespace dornave::ui
