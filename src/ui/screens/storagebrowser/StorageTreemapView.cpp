/*
 * Draws a folder's storage as a treemap with a bar below it that describes the selected block.
 * sync() starts a build in the background when the folder, scan date or file count has changed;
 * the finished tree goes through apply() into root_, and the canvas lays out tiles from it. Tiles
 * point into that tree, so each change of root_ must be followed by relayout() before the tiles
 * are read again. Clicks on the canvas come back to the view as select() and open(), and the
 * selection is kept as a copy without children, matched to its tile by id. Screen readers get one
 * element per tile, valid for a single layout.
 */
#include "screens/storagebrowser/StorageTreemapView.h"

#include "base/FilePath.h"
#include "kit/Motion.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/shared/ElidedLabel.h"
#include "screens/storagebrowser/StorageBrowserModel.h"
#include "screens/storagebrowser/StorageWidgets.h"
#include "store/Destination.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <map>

namespace dornave::ui {

namespace {

// With the column's margin of 1 this puts the canvas corner at (9, 9), inside the card's corner
// arc of radius 10. The canvas paints an opaque square picture, which at (1, 1) would cover the
// rounded border.
constexpr int kMapInset = 8;
constexpr int kBarHeight = 44;
constexpr qreal kCardRadius = 10;

// One tile as an accessibility element: a button that selects its block.
class TileAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Remembers the layout it was made for, because an index means nothing once the tiles are laid
    // out anew.
    TileAccessible(TreemapCanvas* canvas, int index)
        : canvas_(canvas)
        , index_(index)
        , revision_(canvas->revision()) {}

    // An index still in range may name another block after a relayout, so the revision is compared
    // as well. The other methods ask this before they touch a tile.
    bool isValid() const override {
        return canvas_ && canvas_->revision() == revision_ &&
               index_ < static_cast<int>(canvas_->tiles().size());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return canvas_ ? canvas_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name) {
            return {};
        }
        return Treemap::accessibleName(*canvas_->tiles()[static_cast<std::size_t>(index_)].node);
    }
    void setText(QAccessible::Text, const QString&) override {}
    // toAlignedRect() rounds outwards, so a tile from x 10.4 to 20.2 is reported as 10 to 21 and
    // no part of it is left out.
    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        const QRect local = canvas_->tiles()[static_cast<std::size_t>(index_)].rect.toAlignedRect();
        return QRect(canvas_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    // Worked out at each call from the canvas's selection, so the element has no state of its own
    // to keep up to date.
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invalid = !isValid();
        state.focusable = true;
        state.selectable = true;
        state.selected = isValid() && canvas_->outlinedTile() == index_;
        return state;
    }
    // The cast matters: the action base lies at another address than the object itself, and Qt
    // uses the returned void pointer as that base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // A press sent to an element of an earlier layout does nothing, rather than selecting
    // whichever block has its index now.
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) {
            canvas_->selectTile(index_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int index() const { return index_; }

private:
    // Becomes null when the canvas is destroyed, which an element held by a screen reader may
    // outlive.
    QPointer<TreemapCanvas> canvas_;
    int index_;
    std::uint64_t revision_;
};

// The map area as one element whose children are the tiles. The tile
// elements of one layout are kept until the tiles are laid out anew.
class TreemapAccessible final : public QAccessibleWidget {
public:
    explicit TreemapAccessible(TreemapCanvas* canvas)
        : QAccessibleWidget(canvas, QAccessible::Graphic, StorageTreemapView::accessibleLabel()) {}
    // Registered elements belong to Qt's accessibility cache, so they are taken out of it here or
    // they would stay behind.
    ~TreemapAccessible() override { forget(); }

    int childCount() const override { return static_cast<int>(canvas()->tiles().size()); }
    // Makes tile elements on demand. The first call after a relayout drops those of the old
    // layout; later calls with the same index get the same element back.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        if (revision_ != canvas()->revision()) {
            forget();
            revision_ = canvas()->revision();
        }
        const auto found = ids_.find(index);
        if (found != ids_.end()) {
            return QAccessible::accessibleInterface(found->second);
        }
        auto* tile = new TileAccessible(canvas(), index);
        // Registering hands the element over to Qt; the id kept here is what finds it again and
        // what forget() deletes it by.
        ids_[index] = QAccessible::registerAccessibleInterface(tile);
        return tile;
    }
    // Null, a foreign element and a tile of an earlier layout all give -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* tile = dynamic_cast<const TileAccessible*>(child);
        return tile && tile->isValid() ? tile->index() : -1;
    }
    // Takes screen coordinates, while the tiles are in the canvas's own, hence the mapping. A
    // point between or outside the tiles gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = canvas()->mapFromGlobal(QPoint(x, y));
        const int hit = Treemap::hitTile(canvas()->tiles(), QPointF(local));
        return hit < 0 ? nullptr : child(hit);
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? StorageTreemapView::accessibleLabel()
                                      : QAccessibleWidget::text(t);
    }

private:
    TreemapCanvas* canvas() const { return static_cast<TreemapCanvas*>(widget()); }
    void forget() const {
        for (const auto& [index, id] : ids_) {
            QAccessible::deleteAccessibleInterface(id);
        }
        ids_.clear();
    }
    // Mutable because Qt's child() is const, yet has to fill and empty this cache.
    mutable std::map<int, QAccessible::Id> ids_;
    mutable std::uint64_t revision_ = 0;
};

// Qt passes the class name from the meta-object, namespaces included. If the class is renamed
// without this string, the map loses its tile elements with no error. Returning null leaves the
// object to other factories.
QAccessibleInterface* treemapFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("dornave::ui::TreemapCanvas") && object &&
        object->isWidgetType()) {
        return new TreemapAccessible(static_cast<TreemapCanvas*>(object));
    }
    return nullptr;
}

} // namespace

// --- the canvas ----------------------------------------------------------------

TreemapCanvas::TreemapCanvas(StorageTreemapView& view, QWidget* parent)
    : QWidget(parent)
    , view_(view) {
    // Run once per process, however many canvases are made; each further installation would add
    // the factory to Qt's list again.
    static const bool installed = [] {
        QAccessible::installFactory(treemapFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("treemapCanvas"));
    // Both animations merely count from 0 to 1. paintEvent() turns the value into a rectangle or
    // an opacity, so each step needs just a repaint.
    for (QVariantAnimation* animation : {&glide_, &fade_}) {
        animation->setDuration(140);
        animation->setEasingCurve(Motion::easeOut());
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    setAccessibleName(StorageTreemapView::accessibleLabel());
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Rebuilds the tiles for the present tree and size. Without a tree the list becomes empty, which
// also drops the pointers into a tree just released.
void TreemapCanvas::relayout() {
    tiles_ = view_.root_ ? Treemap::mapTiles(*view_.root_, QRectF(0, 0, width(), height()))
                         : std::vector<Treemap::MapTile>();
    // Makes the tile elements handed out so far invalid, and has TreemapAccessible forget them at
    // its next child() call.
    ++revision_;
    // Drawn again into the same pixels: a picture of four million pixels
    // (a full-screen map at scale 2) made anew at every layout took a third
    // of the frame in page faults before the first tile was drawn.
    pictureStale_ = true;
    // A resize moves the outline with its tile at once.
    glide_.stop();
    // The selected block may have no tile in the new layout. outlinedId_ is then emptied, so the
    // next selection appears at its place instead of gliding from an old one.
    const int outlined = outlinedTile();
    outlinedId_ =
        outlined < 0 ? std::string() : tiles_[static_cast<std::size_t>(outlined)].node->id;
    if (outlined >= 0) {
        glideTo_ = tiles_[static_cast<std::size_t>(outlined)].rect;
    }
    update();
}

// The index comes from outside the canvas, so one out of range is ignored.
void TreemapCanvas::selectTile(int index) {
    if (index >= 0 && index < static_cast<int>(tiles_.size())) {
        view_.select(tiles_[static_cast<std::size_t>(index)].node);
    }
}

// Compares ids, not pointers, since the selection is a copy. Gives -1 both when nothing is
// selected and when the selected block has no tile.
int TreemapCanvas::outlinedTile() const {
    if (!view_.selected_) {
        return -1;
    }
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        if (tiles_[i].node->id == view_.selected_->id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The overlay comes second because its empty text depends on the new tiles.
void TreemapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
    view_.refreshOverlay();
}

void TreemapCanvas::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // The picture is kept in device pixels: a canvas of 400 by 300 at ratio 1.5 gets 600 by 450,
    // so it is drawn without scaling.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (picture_.isNull() || picture_.size() != pixels || picture_.devicePixelRatio() != ratio) {
        // The card is white behind the map, so the picture can be opaque,
        // which the raster engine fills faster.
        picture_ = QImage(pixels, QImage::Format_RGB32);
        picture_.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels, so it has to be painted before it is shown.
        pictureStale_ = true;
    }
    if (pictureStale_) {
        pictureStale_ = false;
        Treemap::paintPicture(picture_, tiles_, Theme::surface());
    }
    QPainter painter(this);
    // The opacity stays set on the painter, so the outline drawn below fades in together with the
    // picture.
    if (fade_.state() == QAbstractAnimation::Running) {
        painter.setOpacity(fade_.currentValue().toReal());
    }
    painter.drawImage(0, 0, picture_);
    const int outlined = outlinedTile();
    if (outlined < 0) {
        return;
    }
    const QRectF target = tiles_[static_cast<std::size_t>(outlined)].rect;
    // The glide counts only if it leads to the tile's present place. From x 100 to 300 at t 0.25
    // the outline is drawn at 150; y, width and height follow the same way.
    if (glide_.state() == QAbstractAnimation::Running && glideTo_ == target) {
        const qreal t = glide_.currentValue().toReal();
        Treemap::paintOutline(
            painter, QRectF(glideFrom_.x() + (target.x() - glideFrom_.x()) * t,
                            glideFrom_.y() + (target.y() - glideFrom_.y()) * t,
                            glideFrom_.width() + (target.width() - glideFrom_.width()) * t,
                            glideFrom_.height() + (target.height() - glideFrom_.height()) * t));
    } else {
        Treemap::paintOutline(painter, target);
    }
}

// Call after the view's selection has changed. It moves the outline to the selected tile, or
// removes it if there is none.
void TreemapCanvas::followSelection(bool animate) {
    const int outlined = outlinedTile();
    if (outlined < 0) {
        glide_.stop();
        outlinedId_.clear();
        update();
        return;
    }
    const auto& tile = tiles_[static_cast<std::size_t>(outlined)];
    // Selecting the same block again, as a double click does, must not restart a running glide.
    if (tile.node->id == outlinedId_) {
        return;
    }
    // Read before outlinedId_ is overwritten below. Without an earlier outline there is no true
    // starting place, so the new one is shown at once.
    const bool hadOutline = !outlinedId_.empty();
    // From wherever the outline is drawn now, the glide included.
    QRectF from = glideTo_;
    if (glide_.state() == QAbstractAnimation::Running) {
        const qreal t = glide_.currentValue().toReal();
        from = QRectF(glideFrom_.topLeft() + (glideTo_.topLeft() - glideFrom_.topLeft()) * t,
                      glideFrom_.size() + (glideTo_.size() - glideFrom_.size()) * t);
    }
    // Stopped after the starting place is known, since the test above depends on the glide still
    // running.
    glide_.stop();
    outlinedId_ = tile.node->id;
    glideFrom_ = from;
    glideTo_ = tile.rect;
    if (animate && hadOutline) {
        glide_.start();
    }
    update();
}

void TreemapCanvas::fadeIn() {
    // start() does nothing on a running animation, so it is stopped first to begin again from 0.
    fade_.stop();
    fade_.start();
}

// A click that hits no tile clears the selection.
void TreemapCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int hit = Treemap::hitTile(tiles_, event->position());
    view_.select(hit < 0 ? nullptr : tiles_[static_cast<std::size_t>(hit)].node);
}

void TreemapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const int hit = Treemap::hitTile(tiles_, event->position());
    if (hit < 0) {
        return;
    }
    const StorageMapNode* node = tiles_[static_cast<std::size_t>(hit)].node;
    // Selecting first guarantees that selected_ is set for the copy below, and that copy is cheap
    // because the selection carries no children.
    view_.select(node);
    // A copy: opening may browse, which rebuilds and frees the tree.
    const StorageMapNode opened = *view_.selected_;
    view_.open(opened);
}

// --- the view --------------------------------------------------------------------

QString StorageTreemapView::accessibleLabel() {
    return QStringLiteral("Storage treemap. Rectangles show logical size; nested blocks belong to "
                          "their enclosing folder.");
}

QString StorageTreemapView::emptyText() {
    return QStringLiteral("No measured storage in this folder.");
}

QString StorageTreemapView::promptText() {
    return QStringLiteral("Select a block to inspect");
}

QString StorageTreemapView::infoText() {
    return QStringLiteral("Double-click a folder to explore it. Smaller files are grouped as Other "
                          "files; very small folders and files are grouped together. Areas show "
                          "the disk space files took at the last scan.");
}

StorageTreemapView::StorageTreemapView(AppStore& store, const FolderUsage& folder,
                                       ShowList showList, QWidget* parent, Builder builder)
    : QWidget(parent)
    , store_(store)
    , folder_(folder)
    , showList_(std::move(showList))
    , builder_(std::move(builder)) {
    setObjectName(QStringLiteral("storageTreemap"));
    // The default goes through the store's own map builder, which is captured by reference, so the
    // store must outlive this view.
    if (!builder_) {
        builder_ = [&maps = store_.storageMaps()](Treemap::BuildInput input) {
            return maps.build(std::move(input));
        };
    }
    auto* column = new QVBoxLayout(this);
    // Leaves room for the 1 pixel border that paintEvent() draws around the card.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* area = new QWidget(this);
    auto* areaLayout = new QGridLayout(area);
    areaLayout->setContentsMargins(kMapInset, kMapInset, kMapInset, kMapInset);
    canvas_ = new TreemapCanvas(*this, area);
    // Canvas, progress bar and empty text share one grid cell, so the latter two lie over the map;
    // refreshOverlay() decides which is seen.
    areaLayout->addWidget(canvas_, 0, 0);
    progress_ = new QProgressBar(area);
    progress_->setObjectName(QStringLiteral("treemapProgress"));
    // An empty range makes Qt show a busy indicator, as a build reports no progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(120, 6);
    progress_->setAccessibleName(QStringLiteral("Building the treemap"));
    areaLayout->addWidget(progress_, 0, 0, Qt::AlignCenter);
    empty_ = plainLabel(emptyText(), area);
    empty_->setObjectName(QStringLiteral("treemapEmpty"));
    empty_->setFont(systemFont(13));
    QPalette secondary = empty_->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondary());
    empty_->setPalette(secondary);
    areaLayout->addWidget(empty_, 0, 0, Qt::AlignCenter);
    column->addWidget(area, 1);

    auto* divider = ruleLine(this);
    column->addWidget(divider);

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("treemapInspector"));
    bar_->setFixedHeight(kBarHeight);
    bar_->setFont(systemFont(12));
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(10, 0, 10, 0);
    barLayout->setSpacing(0);

    barLayout->addWidget(makePrompt(secondary), 1);
    barLayout->addWidget(makeDetails(), 1);
    column->addWidget(bar_);

    connect(quickLook_, &QAbstractButton::clicked, this, [this] {
        if (selected_) {
            store_.inspection().preview(selected_->url);
        }
    });
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (selected_) {
            store_.inspection().revealInFileManager(selected_->url);
        }
    });
    connect(openButton_, &QAbstractButton::clicked, this, [this] {
        if (selected_) {
            // Copied because open() may lead to a new build, which resets selected_ while the node
            // is still in use.
            const StorageMapNode node = *selected_;
            open(node);
        }
    });
    // A scan or a move to the Trash makes the view busy, which disables the open button, so the
    // bar follows both.
    connect(&store_.session(), &ScanSession::isScanningChanged, this,
            &StorageTreemapView::refreshBar);
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this,
            &StorageTreemapView::refreshBar);

    refreshBar();
    refreshOverlay();
    // Last, because starting a build already uses the canvas, the bar and the overlay.
    sync();
}

QWidget* StorageTreemapView::makePrompt(const QPalette& secondary) {
    prompt_ = new QWidget(bar_);
    auto* promptLayout = new QHBoxLayout(prompt_);
    promptLayout->setContentsMargins(0, 0, 0, 0);
    promptLayout->setSpacing(10);
    auto* promptLabel = plainLabel(promptText(), prompt_);
    promptLabel->setObjectName(QStringLiteral("treemapPrompt"));
    promptLabel->setPalette(secondary);
    promptLayout->addWidget(promptLabel);
    promptLayout->addStretch(1);
    auto* info = new SymbolView(QStringLiteral("info.circle"), Theme::secondary(), prompt_);
    info->setFixedSize(14, 14);
    setPlainToolTip(info, infoText());
    info->setAccessibleName(infoText());
    promptLayout->addWidget(info);
    return prompt_;
}
QWidget* StorageTreemapView::makeDetails() {
    details_ = new QWidget(bar_);
    auto* detailLayout = new QHBoxLayout(details_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(10);
    kindSymbol_ = plainLabel(details_);
    kindSymbol_->setFixedSize(16, 16);
    detailLayout->addWidget(kindSymbol_);
    title_ = new ElidedLabel({}, systemFont(12), Theme::ink(), details_);
    title_->setObjectName(QStringLiteral("treemapTitle"));
    detailLayout->addWidget(title_, 1);
    size_ = plainLabel(details_);
    size_->setObjectName(QStringLiteral("treemapSize"));
    // The system font's digits are of one width already.
    size_->setFont(systemFont(12));
    // Keeps the size at its full width, so a narrow bar shortens the title instead.
    size_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    detailLayout->addWidget(size_);
    quickLook_ = new SymbolActionButton(QStringLiteral("eye"), QStringLiteral("Preview"), details_);
    reveal_ = new SymbolActionButton(QStringLiteral("folder"),
                                     QStringLiteral("Show in File Manager"), details_);
    openButton_ = new ActionButton(QString(), {}, details_);
    openButton_->setObjectName(QStringLiteral("treemapOpen"));
    for (ActionButton* button : {static_cast<ActionButton*>(quickLook_),
                                 static_cast<ActionButton*>(reveal_), openButton_}) {
        detailLayout->addWidget(button);
    }
    return details_;
}

StorageTreemapView::~StorageTreemapView() = default;

void StorageTreemapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, QRectF(rect()), kCardRadius, Theme::surface(), Theme::rule(), 1);
}

// Names the build that the present state calls for. Another folder, another scan date or a
// different number of files gives another key; before the first snapshot the date is left empty.
QString StorageTreemapView::currentKey() const {
    const auto& snapshot = store_.session().snapshot();
    return Treemap::buildKey(folder_.url,
                             snapshot ? std::optional<Date>(snapshot->date) : std::nullopt,
                             store_.lists().files().size());
}

// The new totals are kept in any case, but a build starts only if the key has changed.
void StorageTreemapView::setFolder(const FolderUsage& folder) {
    folder_ = folder;
    sync();
}

// Can be called often: nothing happens while the map for the same key is shown or being built.
void StorageTreemapView::sync() {
    const QString wanted = currentKey();
    if (wanted == key_ && (root_ || watcher_)) {
        return;
    }
    // Set before the build starts, as startBuild() captures it to recognise its own result.
    key_ = wanted;
    startBuild();
}

void StorageTreemapView::startBuild() {
    // Kept from the last map shown, so a build replaced before it finished does not change what
    // apply() compares with.
    if (root_) {
        previousRoot_ = root_->id;
    }
    root_.reset();
    selected_.reset();
    // Directly after the tree is released, since the tiles still point into it and the calls below
    // read them.
    canvas_->relayout();
    refreshBar();
    refreshOverlay();
    if (watcher_) {
        // Its result is for an older key; the build itself runs to its end.
        watcher_->disconnect(this);
        watcher_->deleteLater();
    }
    auto* watcher = new QFutureWatcher<StorageMapNode>(this);
    watcher_ = watcher;
    const QString key = key_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        // Drops a result that is no longer wanted: a newer build has taken over or the key has
        // moved on.
        if (watcher != watcher_.data() || key != key_) {
            return;
        }
        watcher_ = nullptr;
        const QFuture<StorageMapNode> future = watcher->future();
        // Asking such a future for its result is not allowed. The empty tree still sets root_,
        // which hides the progress bar and stops sync() from building the same key again.
        if (future.isCanceled() || future.resultCount() == 0) {
            apply(
                StorageMapNode{folder_.url, {}, 0, folder_.url, StorageMapNode::Kind::folder, {}});
            return;
        }
        try {
            apply(future.result());
        } catch (...) {
            // A build that failed shows an empty map rather than a stale one.
            apply(
                StorageMapNode{folder_.url, {}, 0, folder_.url, StorageMapNode::Kind::folder, {}});
        }
    });
    // Set after the connection, or a future that is already finished could be missed. The input is
    // gathered from the store here, before the builder gets it, so the build need not read the
    // store itself.
    watcher->setFuture(builder_(
        Treemap::captureInput(folder_, store_.folders().folderIndex(), store_.lists().files())));
}

void StorageTreemapView::apply(StorageMapNode tree) {
    // The same folder rebuilt (files found during a scan) replaces the map
    // in place; another folder's map fades in.
    const bool sameFolder = tree.id == previousRoot_;
    // Both uses of the id come before the tree is moved away on the next line.
    previousRoot_ = tree.id;
    root_ = std::make_shared<const StorageMapNode>(std::move(tree));
    // Before the overlay, which looks at whether there are tiles.
    canvas_->relayout();
    if (!sameFolder && motion()) {
        canvas_->fadeIn();
    }
    refreshOverlay();
    // Sent last, so that listeners find the canvas and overlay already showing the new tree.
    emit treeShown();
}

// Null clears the selection. Otherwise the node is copied without its children, so the selection
// holds no pointer into the tree and stays small.
void StorageTreemapView::select(const StorageMapNode* node) {
    if (node) {
        StorageMapNode shallow = *node;
        shallow.children.clear();
        selected_ = std::move(shallow);
    } else {
        selected_.reset();
    }
    canvas_->followSelection(motion());
    refreshBar();
    // The event is made only when an accessibility client is there. It is sent for the canvas and
    // says that the selection among its tiles has changed.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(canvas_, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
}

// No animation when the user wants less motion, when the window is in the background, or during a
// scan, when rebuilt maps may follow one another.
bool StorageTreemapView::motion() const {
    return !Motion::reduced() && isActiveWindow() && !store_.session().isScanning();
}

bool StorageTreemapView::isBusy() const {
    return store_.session().isScanning() || store_.trashFlow().isTrashing();
}

// Pass a copy, not selected_ or a node of the tree: browsing may start a new build that frees both
// while this runs.
void StorageTreemapView::open(const StorageMapNode& node) {
    switch (Treemap::openAction(node.kind, isBusy())) {
    case Treemap::OpenAction::nothing:
        return;
    case Treemap::OpenAction::showList:
        if (showList_) {
            showList_(node.url);
        }
        return;
    case Treemap::OpenAction::largeFiles: {
        std::optional<CleanPath> url = CleanPath::from(node.url.native());
        // A path that CleanPath does not accept opens nothing.
        if (!url) {
            return;
        }
        // Filled with just the path and size; the other fields keep their defaults.
        FileRecord file;
        file.url = std::move(*url);
        file.bytes = node.bytes;
        store_.navigation().showInLargeFiles(file, true);
        return;
    }
    case Treemap::OpenAction::browse:
        store_.folders().browse(node.url);
        return;
    }
}

// Without a tree the progress bar shows, with a tree but no tiles the empty text, and with tiles
// neither.
void StorageTreemapView::refreshOverlay() {
    progress_->setVisible(!root_);
    empty_->setVisible(root_ && canvas_->tiles().empty());
}

// Shows either the prompt or the details. With nothing selected the details keep their old
// contents, which is harmless while they are hidden.
void StorageTreemapView::refreshBar() {
    prompt_->setVisible(!selected_);
    details_->setVisible(selected_.has_value());
    if (!selected_) {
        return;
    }
    const StorageMapNode& node = *selected_;
    const QString symbol = Treemap::symbolFor(node.kind);
    kindSymbol_->setPixmap(Symbols::pixmap(symbol, 16, Theme::accent(), devicePixelRatioF()));
    Symbols::tag(kindSymbol_, symbol);
    title_->setFullText(Treemap::inspectorTitle(node));
    setPlainToolTip(title_, Treemap::inspectorPath(node));
    size_->setText(QString::fromStdString(Format::bytes(node.bytes)));
    // A preview needs a single file. A group stands for several items, so it has no one place to
    // reveal either.
    quickLook_->setVisible(node.kind == StorageMapNode::Kind::file);
    reveal_->setVisible(node.kind != StorageMapNode::Kind::group);
    quickLook_->setEnabled(!store_.data().isDemo());
    reveal_->setEnabled(!store_.data().isDemo());
    openButton_->setText(Treemap::openTitle(node.kind));
    openButton_->updateGeometry();
    // Covers the button; a double click on the map does not pass through it, which is why open()
    // asks isBusy() again.
    openButton_->setEnabled(!isBusy());
}

} // namespace dornave::ui
