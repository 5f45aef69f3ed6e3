#pragma once

// The storage browser's Map mode: the browsed folder as a nested treemap
// drawn in one pass, and an inspector bar for the selected block. The tree
// is built on a worker from values copied on the GUI thread; a build for a
// key that is no longer current is dropped. The tiles are laid out again on
// every resize from the same tree, so the selection survives a resize.

#include <QFuture> // first: moc needs QtCore set up before the standard headers
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "screens/storagebrowser/TreemapTiles.h"
#include "store/AppStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace dornave::ui {

class ActionButton;
class ElidedLabel;
class SymbolActionButton;
class StorageTreemapView;

// The map area: the tiles, the selection outline, and one accessible child
// per tile.
class TreemapCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TreemapCanvas(StorageTreemapView& view, QWidget* parent = nullptr);

    const std::vector<Treemap::MapTile>& tiles() const { return tiles_; }
    // Counts up whenever the tiles are laid out anew.
    std::uint64_t revision() const { return revision_; }
    void relayout();
    // Selects the tile at `index` (an accessibility press).
    void selectTile(int index);
    // The tile the outline is drawn around, or -1.
    int outlinedTile() const;
    // Moves the outline to the selected tile, gliding there when `animate`.
    void followSelection(bool animate);
    // Shows a newly built tree by fading it in.
    void fadeIn();
    bool isGliding() const { return glide_.state() == QAbstractAnimation::Running; }
    bool isFading() const { return fade_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    StorageTreemapView& view_;
    std::vector<Treemap::MapTile> tiles_;
    std::uint64_t revision_ = 0;
    // The tiles drawn once per layout; a repaint (a selection, an expose)
    // copies it and draws the outline over it.
    QImage picture_;
    bool pictureStale_ = true; // the tiles changed since picture_ was drawn
    // The outline's glide from one tile to another, and the new tree's fade.
    QVariantAnimation glide_;
    QRectF glideFrom_;
    QRectF glideTo_;
    std::string outlinedId_;
    QVariantAnimation fade_;
};

class StorageTreemapView : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QFuture<StorageMapNode>(Treemap::BuildInput)>;
    using ShowList = std::function<void(const std::filesystem::path&)>;

    // `builder` runs a build; by default the store does, off the GUI thread.
    StorageTreemapView(AppStore& store, const FolderUsage& folder, ShowList showList,
                       QWidget* parent = nullptr, Builder builder = {});
    ~StorageTreemapView() override;

    static QString accessibleLabel();
    static QString emptyText();
    static QString promptText();
    static QString infoText();

    // The folder to show; a new key starts a new build.
    void setFolder(const FolderUsage& folder);
    // Starts a build when the key (folder, snapshot, file count) changed.
    void sync();
    const QString& key() const { return key_; }
    QString currentKey() const;

    const StorageMapNode* root() const { return root_.get(); }
    const std::optional<StorageMapNode>& selected() const { return selected_; }
    void select(const StorageMapNode* node);
    // Opens a block: a folder in the browser, a file in Large files, a group
    // in the list; nothing while a scan or a move to the Trash runs.
    void open(const StorageMapNode& node);
    bool isBusy() const;
    // Whether changes animate: not under reduce motion, not while the window
    // is inactive, not during a scan.
    bool motion() const;

    TreemapCanvas* canvas() const { return canvas_; }
    QWidget* inspector() const { return bar_; }

signals:
    // A build was applied (tests wait for it).
    void treeShown();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makePrompt(const QPalette& secondary);
    QWidget* makeDetails();
    void startBuild();
    void apply(StorageMapNode tree);
    void refreshBar();
    void refreshOverlay();

    AppStore& store_;
    FolderUsage folder_;
    ShowList showList_;
    Builder builder_;
    QString key_;
    // The folder of the tree shown before the running build, if any.
    std::string previousRoot_;
    std::shared_ptr<const StorageMapNode> root_;
    std::optional<StorageMapNode> selected_;
    QPointer<QFutureWatcher<StorageMapNode>> watcher_;

    TreemapCanvas* canvas_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* bar_ = nullptr;
    QWidget* prompt_ = nullptr;
    QWidget* details_ = nullptr;
    QLabel* kindSymbol_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QLabel* size_ = nullptr;
    SymbolActionButton* quickLook_ = nullptr;
    SymbolActionButton* reveal_ = nullptr;
    ActionButton* openButton_ = nullptr;

    friend class TreemapCanvas;
};

} // namespace dornave::ui
