/*
 * Builds the storage browser screen and keeps it in step with the store. Store signals end in
 * scheduleRefresh, which queues one refresh; refresh first works out current_, usage_ and total_,
 * then fills the header, the breadcrumbs and either the folder table or the treemap from them.
 * Opening folders and switching modes goes to the store and comes back through those signals,
 * while expanding a row is kept here in expanded_ and changes the table directly. Hiding the
 * screen drops the rows, the map and the held file lists, and the next show builds them again.
 */
#include "screens/storagebrowser/StorageBrowserView.h"

#include "kit/Accessibility.h"
#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageWidgets.h"

#include "platform/TrashSize.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString bytesText(std::int64_t bytes) {
    return QString::fromStdString(Format::bytes(bytes));
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Sizes line up: the system font's digits are all of one width.
QFont digitFont(int size, QFont::Weight weight = QFont::Normal) {
    return systemFont(size, weight);
}

// A dot of the share bar's legend.
class LegendDot final : public QWidget {
public:
    LegendDot(const QColor& color, QWidget* parent)
        : QWidget(parent)
        , color_(color) {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
};

} // namespace

// --- the screen ------------------------------------------------------------------

QString StorageBrowserView::title() {
    return QStringLiteral("Storage browser");
}

QString StorageBrowserView::subtitle() {
    return QStringLiteral("See what\u2019s taking up space. Open a folder to explore it.");
}

QString StorageBrowserView::aboutText(ScanCoverage coverage, const platform::TrashSize& trash) {
    const QString left = coverage == ScanCoverage::fullDrive
                             ? QStringLiteral("They leave out other drives, the system\u2019s "
                                              "virtual folders and the Trash")
                             : QStringLiteral("They leave out hidden files and folders (such as "
                                              ".cache and .venv), dependency folders "
                                              "(node_modules, vendor, Pods) and the Trash");
    const QString size = QString::fromStdString(Format::bytes(trash.bytes));
    // The Trash is called empty only when nothing was found and the measuring was complete. A
    // measure cut short that found nothing still says "at least", as items may have been missed.
    const QString holds =
        trash.items == 0 && trash.complete ? QStringLiteral(", which is empty now. ")
        : trash.complete
            ? QStringLiteral(", which holds ") + size + QStringLiteral(" now. ")
            : QStringLiteral(", which holds at least ") + size + QStringLiteral(" now. ");
    return QStringLiteral("Folder totals include smaller files and reflect the last scan. ") +
           left + holds +
           QStringLiteral("Shared blocks on copy-on-write file systems (Btrfs, XFS) and hard "
                          "links mean these sizes aren\u2019t guaranteed savings. Scan again "
                          "after moving files to refresh the totals.");
}

// Without a scan the wording for a folder scan is used. The Trash is measured within this call, so
// it is made on opening the text and not on every refresh.
void StorageBrowserView::refreshAbout() {
    const auto& snapshot = store_.session().snapshot();
    about_->setText(aboutText(snapshot ? snapshot->native.coverage : ScanCoverage::folder,
                              platform::measureHomeTrash()));
}

// The make functions create the widgets that the connections below use, so they have to run first;
// modes_ must also exist before makeListPage, which takes it as parent. Rows and figures stay
// unfilled until showEvent calls refresh.
StorageBrowserView::StorageBrowserView(const ScreenContext& context, QWidget* parent,
                                       StorageTreemapView::Builder builder)
    : QWidget(parent)
    , store_(context.store)
    , builder_(std::move(builder)) {
    setObjectName(QStringLiteral("storageBrowser"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(10);

    column->addLayout(makeHeader());
    column->addLayout(makeNavigation());

    // The two modes.
    modes_ = new QStackedWidget(this);
    modes_->addWidget(makeListPage());

    mapPage_ = new QWidget(modes_);
    auto* mapColumn = new QVBoxLayout(mapPage_);
    mapColumn->setContentsMargins(0, 0, 0, 0);
    modes_->addWidget(mapPage_);
    column->addWidget(modes_, 1);

    addAbout(column);

    connect(aboutToggle_, &QToolButton::toggled, this, [this](bool open) {
        aboutToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        setExpandedState(aboutToggle_, open);
        // The Trash is measured when the text is read, so it says what it
        // holds now.
        if (open) {
            refreshAbout();
        }
        about_->setVisible(open);
    });
    // The tabs only set the store's flag; refreshHeader marks the chosen tab once the change has
    // come back, so a change made elsewhere shows the same way.
    connect(listTab_, &QAbstractButton::clicked, this,
            [this] { store_.navigation().setStorageTreemap(false); });
    connect(mapTab_, &QAbstractButton::clicked, this,
            [this] { store_.navigation().setStorageTreemap(true); });
    connect(back_, &QAbstractButton::clicked, this, [this] { store_.folders().folderBack(); });
    // Up one level from the keyboard, as in a file manager; a text field
    // keeps its own Backspace.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Backspace)}) {
        // Both keys go through the button, so they share its action and do nothing while it is
        // disabled for an empty trail. The context lets them work while the screen or a child
        // within it has the focus.
        auto* up = new QShortcut(keys, this);
        up->setContext(Qt::WidgetWithChildrenShortcut);
        connect(up, &QShortcut::activated, this, [this] {
            if (back_->isEnabled()) {
                back_->click();
            }
        });
    }
    connect(reveal_, &QAbstractButton::clicked, this,
            [this] { store_.inspection().revealInFileManager(current_); });
    // The requested direction is not passed on: toggleRow turns the row to its other state, judged
    // by expanded_.
    connect(table_, &FolderTableView::toggleRequested, this,
            [this](int row, bool) { toggleRow(row); });
    connect(table_, &FolderTableView::openRequested, this, &StorageBrowserView::openRow);
    connect(table_, &FolderTableView::quickLookRequested, this, &StorageBrowserView::quickLook);
    connect(table_, &FolderTableView::revealRequested, this, &StorageBrowserView::revealFile);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        // Each maker returns null for a row that is not of its kind, so the header and the empty
        // text get no menu.
        auto menu = folderMenu(index.row());
        if (!menu) {
            menu = fileMenu(index.row());
        }
        if (menu) {
            markMenuRow(table_, index, menu.get());
            // exec blocks until the menu closes, so the row stays marked that long and is cleared
            // right after; the menu then goes with its unique_ptr.
            menu->exec(table_->viewport()->mapToGlobal(at));
            clearMenuRow(table_);
        }
    });

    // Connects several signals of one sender to scheduleRefresh. Their arguments are dropped,
    // since refresh reads the store anew; a new source of shown data needs its signal listed
    // below, or the screen goes stale.
    const auto refreshOn = [this](auto* sender, auto... changes) {
        (connect(sender, changes, this, &StorageBrowserView::scheduleRefresh), ...);
    };
    refreshOn(&store_.folders(), &FolderBrowsing::browsingChanged,
              &FolderBrowsing::folderTrailChanged, &FolderBrowsing::folderIndexChanged);
    refreshOn(&store_.trashFlow(), &TrashFlow::isTrashingChanged);
    refreshOn(&store_.session(), &ScanSession::snapshotChanged, &ScanSession::rootChanged,
              &ScanSession::liveFilesChanged, &ScanSession::removedChanged,
              &ScanSession::isScanningChanged);
    refreshOn(&store_.navigation(), &Navigation::storageTreemapChanged);
}

QHBoxLayout* StorageBrowserView::makeHeader() {
    // The header row.
    auto* header = new QHBoxLayout();
    header->setSpacing(0);
    header->addWidget(new ScreenTitle(title(), subtitle(), this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    reveal_ = new SymbolActionButton(QStringLiteral("folder"),
                                     QStringLiteral("Show in File Manager"), this);
    reveal_->setObjectName(QStringLiteral("revealFolder"));
    reveal_->setToolTip(QStringLiteral("Show this folder in your file manager."));
    header->addWidget(reveal_, 0, Qt::AlignVCenter);
    header->addSpacing(10);
    listTab_ = new SectionTab(QStringLiteral("List"), this);
    listTab_->setSymbol(QStringLiteral("list.bullet"));
    listTab_->setAccessibleName(QStringLiteral("List view"));
    mapTab_ = new SectionTab(QStringLiteral("Map"), this);
    mapTab_->setSymbol(QStringLiteral("square.grid.2x2"));
    mapTab_->setAccessibleName(QStringLiteral("Treemap view"));
    header->addWidget(listTab_, 0, Qt::AlignVCenter);
    header->addSpacing(2);
    header->addWidget(mapTab_, 0, Qt::AlignVCenter);
    return header;
}
QHBoxLayout* StorageBrowserView::makeNavigation() {
    // The navigation row.
    auto* navigation = new QHBoxLayout();
    navigation->setSpacing(12);
    back_ = new SymbolActionButton(QStringLiteral("arrow.left"), QString(), this);
    back_->setObjectName(QStringLiteral("folderBack"));
    back_->setAccessibleName(QStringLiteral("Back to previous folder"));
    navigation->addWidget(back_);
    crumbArea_ = new QScrollArea(this);
    crumbArea_->setObjectName(QStringLiteral("breadcrumbs"));
    crumbArea_->setFrameShape(QFrame::NoFrame);
    crumbArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbArea_->setWidgetResizable(true);
    // The crumbs take the focus one by one; the strip around them is none.
    crumbArea_->setFocusPolicy(Qt::NoFocus);
    crumbArea_->setFixedHeight(32);
    crumbArea_->viewport()->setAutoFillBackground(false);
    crumbArea_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    crumbStrip_ = new QWidget(crumbArea_);
    crumbStrip_->setAutoFillBackground(false);
    crumbLayout_ = new QHBoxLayout(crumbStrip_);
    crumbLayout_->setContentsMargins(0, 0, 0, 0);
    crumbLayout_->setSpacing(8);
    // This stretch has to stay the last item: it pushes the crumbs to the left, and
    // refreshNavigation inserts before it and clears the strip down to this one item.
    crumbLayout_->addStretch(1);
    crumbArea_->setWidget(crumbStrip_);
    navigation->addWidget(crumbArea_, 1);
    auto* summary = new QHBoxLayout();
    summary->setSpacing(8);
    size_ = plainLabel({}, digitFont(14, QFont::DemiBold), Theme::ink(), this);
    size_->setObjectName(QStringLiteral("folderSize"));
    count_ = plainLabel({}, systemFont(12), Theme::secondary(), this);
    count_->setObjectName(QStringLiteral("folderFiles"));
    summary->addWidget(size_);
    summary->addWidget(count_);
    // Icon and words share one parent, so a single setVisible shows or hides the whole notice.
    partial_ = new QWidget(this);
    partial_->setObjectName(QStringLiteral("partialScan"));
    auto* partialRow = new QHBoxLayout(partial_);
    partialRow->setContentsMargins(0, 0, 0, 0);
    partialRow->setSpacing(4);
    auto* warning =
        new SymbolView(QStringLiteral("exclamationmark.circle"), Theme::warning(), partial_);
    warning->setFixedSize(12, 12);
    partialRow->addWidget(warning);
    partialRow->addWidget(
        plainLabel(QStringLiteral("Partial scan"), systemFont(12), Theme::warning(), partial_));
    summary->addWidget(partial_);
    navigation->addLayout(summary);
    return navigation;
}
QWidget* StorageBrowserView::makeListPage() {
    listPage_ = new QWidget(modes_);
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(10);
    shareCard_ = new Panel(listPage_);
    shareCard_->setObjectName(QStringLiteral("shareCard"));
    shareCard_->contentLayout()->setSpacing(6);
    shareBar_ = new ShareBar(shareCard_);
    shareCard_->contentLayout()->addWidget(shareBar_);
    legend_ = new QWidget(shareCard_);
    legendLayout_ = new QHBoxLayout(legend_);
    legendLayout_->setContentsMargins(0, 0, 0, 0);
    legendLayout_->setSpacing(20);
    shareCard_->contentLayout()->addWidget(legend_);
    listColumn->addWidget(shareCard_);

    auto* card = new CardFrame(listPage_);
    card->setObjectName(QStringLiteral("folderCard"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(1, 1, 1, 1);
    cardColumn->setSpacing(0);
    auto* columns = new QWidget(card);
    columns->setFixedHeight(32);
    auto* columnsRow = new QHBoxLayout(columns);
    // The card's layout already insets by 1, so 15 here puts the heads 16 from the card's edge.
    columnsRow->setContentsMargins(16 - 1, 0, 16 - 1, 0);
    columnsRow->setSpacing(12);
    const QFont headFont = systemFont(12, QFont::Medium);
    columnsRow->addWidget(
        plainLabel(QStringLiteral("Folder"), headFont, Theme::secondary(), columns));
    columnsRow->addStretch(1);
    // The widths come from the delegate that paints the cells, so heads and columns stay lined up
    // when one is changed.
    const std::pair<const char*, int> heads[] = {{"Files", FolderRowDelegate::kFilesWidth},
                                                 {"Share", FolderRowDelegate::kShareWidth},
                                                 {"Size", FolderRowDelegate::kSizeWidth}};
    for (const auto& [text, width] : heads) {
        QLabel* label =
            plainLabel(QString::fromLatin1(text), headFont, Theme::secondary(), columns);
        label->setFixedWidth(width);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        columnsRow->addWidget(label);
    }
    // A box layout puts no spacing beside a spacer.
    columnsRow->addSpacing(FolderRowDelegate::kSpacing + FolderRowDelegate::kChevronWidth);
    cardColumn->addWidget(columns);
    auto* divider = ruleLine(card);
    cardColumn->addWidget(divider);
    table_ = new FolderTableView(card);
    // A view does not own its model or its delegate, so both get table_ as parent to be freed with
    // it.
    model_ = new FolderTableModel(table_);
    table_->setModel(model_);
    FolderRowDelegate::FileActions fileActions;
    fileActions.quickLook = [this](int row) { quickLook(row); };
    fileActions.reveal = [this](int row) { revealFile(row); };
    // A function instead of a stored flag, so a switch into or out of preview mode is seen without
    // building the delegate again.
    fileActions.enabled = [this] { return !store_.data().isDemo(); };
    table_->setItemDelegate(new FolderRowDelegate([this](int row) { toggleRow(row); },
                                                  [this](int row) { openRow(row); },
                                                  std::move(fileActions), table_));
    cardColumn->addWidget(table_, 1);
    listColumn->addWidget(card, 1);
    return listPage_;
}
void StorageBrowserView::addAbout(QVBoxLayout* column) {
    // "About these sizes".
    aboutToggle_ = new QToolButton(this);
    setExpandedState(aboutToggle_, false);
    aboutToggle_->setObjectName(QStringLiteral("aboutSizes"));
    aboutToggle_->setText(QStringLiteral("About these sizes"));
    aboutToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    aboutToggle_->setArrowType(Qt::RightArrow);
    aboutToggle_->setAutoRaise(true);
    aboutToggle_->setCheckable(true);
    aboutToggle_->setFont(systemFont(12));
    setTextColor(aboutToggle_, Theme::secondary());
    column->addWidget(aboutToggle_, 0, Qt::AlignLeft);
    // Starts empty and hidden; the toggle's handler fills it before showing it, so the Trash is
    // not measured for a text that was not opened.
    about_ = plainLabel({}, systemFont(12), Theme::secondary(), this);
    about_->setObjectName(QStringLiteral("aboutSizesText"));
    about_->setWordWrap(true);
    about_->setContentsMargins(0, 6, 0, 0);
    about_->setVisible(false);
    column->addWidget(about_);
}

void StorageBrowserView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimized window returns;
    // hideEvent skips them too, so nothing was dropped and nothing needs building. shown_ has to
    // be set before refresh, which leaves the table and the map alone while it is false.
    if (!event->spontaneous()) {
        shown_ = true;
        refresh();
    }
}

void StorageBrowserView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // Leaving the screen forgets what it showed: the expanded rows and the
    // map with its tree and selection.
    shown_ = false;
    expanded_.clear();
    if (treemap_) {
        delete treemap_.data();
    }
    // Nor does a hidden screen keep a scan alive that the store let go.
    folderFiles_ = {};
    shownFiles_.reset();
    // The model holds its own share of the file list and a pointer to expanded_, so it is emptied
    // as well, or the scan would live on through it.
    model_->reset({}, {}, 0, nullptr);
}

// Gathers a burst of changes into one refresh: of three signals in a row the first queues it and
// the other two return at once. A hidden screen queues nothing, as showEvent refreshes anyway. The
// delay matters too: a crumb's click calls browse, and refreshNavigation deletes that same crumb,
// which must not happen inside its own click.
void StorageBrowserView::scheduleRefresh() {
    if (!shown_ || pending_) {
        return;
    }
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct refresh, as from showEvent, clears pending_ and leaves nothing to do here.
        if (pending_) {
            refresh();
        }
    });
}

// The order counts: usage_ is looked up for current_, total_ needs usage_, and the parts below
// read these values. A refresh queued before the screen was hidden can still run afterwards; then
// the subfolders are skipped and the list and map parts return early.
void StorageBrowserView::refresh() {
    pending_ = false;
    const auto& snapshot = store_.session().snapshot();
    current_ = StorageBrowser::current(store_.folders().browsing(), snapshot,
                                       store_.session().root().path());
    usage_ = StorageBrowser::usage(snapshot, current_);
    total_ = StorageBrowser::total(
        usage_, shown_ ? StorageBrowser::children(store_.folders().folderIndex(), current_)
                       : std::vector<FolderUsage>());
    refreshHeader();
    refreshNavigation();
    const bool map = store_.navigation().storageTreemap();
    modes_->setCurrentWidget(map ? mapPage_ : listPage_);
    if (map) {
        refreshMap();
    } else {
        if (treemap_) {
            delete treemap_.data();
        }
        refreshList();
    }
}

void StorageBrowserView::refreshHeader() {
    reveal_->setEnabled(!store_.data().isDemo());
    const bool map = store_.navigation().storageTreemap();
    listTab_->setSelected(!map);
    mapTab_->setSelected(map);
}

void StorageBrowserView::refreshNavigation() {
    back_->setEnabled(!store_.folders().folderTrail().empty());
    // Every crumb and chevron sits in the strip's layout, so taking them out
    // of it one by one frees each exactly once; only the closing stretch stays.
    crumbs_.clear();
    while (crumbLayout_->count() > 1) {
        QLayoutItem* item = crumbLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto trail = StorageBrowser::breadcrumbs(store_.session().snapshot(), current_);
    // Counts places in the layout, not folders: three folders take 0, 2 and 4, with chevrons at 1
    // and 3, and the stretch stays behind them.
    int at = 0;
    for (std::size_t i = 0; i < trail.size(); ++i) {
        const bool shown = i + 1 == trail.size();
        auto* crumb = new TextButton(StorageBrowser::breadcrumbTitle(trail[i]),
                                     shown ? systemFont(13, QFont::DemiBold) : systemFont(13),
                                     shown ? Theme::ink() : Theme::accent(), crumbStrip_);
        setPlainToolTip(crumb, fromUtf8(Format::path(trail[i])));
        const std::filesystem::path target = trail[i];
        connect(crumb, &QAbstractButton::clicked, this,
                [this, target] { store_.folders().browse(target); });
        crumbLayout_->insertWidget(at++, crumb);
        crumbs_.push_back(crumb);
        if (!shown) {
            auto* chevron =
                new SymbolView(QStringLiteral("chevron.right"), Theme::secondary(), crumbStrip_);
            chevron->setFixedSize(10, 10);
            crumbLayout_->insertWidget(at++, chevron);
        }
    }
    if (!crumbs_.empty()) {
        // The shown folder stays in view however long the trail.
        TextButton* last = crumbs_.back();
        // The new crumb has no place until the layout has run, so scrolling waits for the event
        // loop. Both pointers are guarded because another refresh may delete the crumb before
        // then.
        QTimer::singleShot(
            0, crumbArea_,
            [area = QPointer<QScrollArea>(crumbArea_), last = QPointer<TextButton>(last)] {
                if (area && last) {
                    area->ensureWidgetVisible(last, 0, 0);
                }
            });
    }
    // A folder the scan does not list shows no size at all, rather than a 0 that would read as
    // empty.
    size_->setVisible(usage_.has_value());
    count_->setVisible(usage_.has_value());
    if (usage_) {
        size_->setText(bytesText(usage_->bytes));
        count_->setText(StorageBrowser::fileCountText(usage_->fileCount));
    }
    partial_->setVisible(usage_.has_value() && store_.session().snapshot() &&
                         StorageBrowser::isPartial(*store_.session().snapshot()));
}

// Fills the share bar, the legend and the table from one sorted list of subfolders and one total_,
// so the colours of bar and rows agree.
void StorageBrowserView::refreshList() {
    if (!shown_) {
        return;
    }
    const auto& index = store_.folders().folderIndex();
    const auto children = StorageBrowser::children(index, current_);
    auto slices = StorageBrowser::slices(children, total_);
    shareCard_->setVisible(!slices.empty());
    // Here the stretch goes as well and is added again after the entries; takeAt returns null once
    // the layout is empty, which ends the loop.
    while (QLayoutItem* item = legendLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& slice : slices) {
        // Indices 0 to 6 are named subfolders, which the table below lists in their colours; the
        // grouped rest (7) and the loose files (8) need words of their own.
        if (slice.colorIndex <= 6) {
            continue;
        }
        auto* entry = new QWidget(legend_);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new LegendDot(StorageBrowser::sliceColor(slice.colorIndex), entry), 0,
                       Qt::AlignVCenter);
        row->addWidget(plainLabel(StorageBrowser::legendText(slice, total_), systemFont(12),
                                  Theme::secondary(), entry));
        legendLayout_->addWidget(entry);
    }
    legendLayout_->addStretch(1);
    legend_->setVisible(legendLayout_->count() > 1);
    shareBar_->setSlices(std::move(slices), total_);

    std::vector<FolderTableModel::Row> rows;
    for (auto& folder : StorageBrowser::rows(children, total_, index, expanded_)) {
        // Looked up before the move below takes the path away. toggleRow applies the same test for
        // subfolders to the rows it adds, and the two must agree.
        const auto found = index.find(folder.folder.url);
        FolderTableModel::Row row;
        row.kind = FolderTableModel::Kind::folder;
        row.expandable = found != index.end() && !found->second.empty();
        row.folder = std::move(folder);
        rows.push_back(std::move(row));
    }
    // Asked before the header or the empty text joins the rows. Files bring the header, which must
    // be the last row above them; neither files nor folders bring the empty text; folders alone
    // bring neither.
    const bool hadFolders = !rows.empty();
    FolderTableModel::Files files = shownFiles();
    // Rows are filled field by field: GCC's optimizer takes the braced form's
    // empty members for uninitialized ones.
    const auto textRow = [&rows](FolderTableModel::Kind kind, QString text) {
        FolderTableModel::Row row;
        row.kind = kind;
        row.text = std::move(text);
        rows.push_back(std::move(row));
    };
    if (files.size() > 0) {
        textRow(FolderTableModel::Kind::header, FolderTableModel::filesHeader());
    } else if (!hadFolders) {
        textRow(FolderTableModel::Kind::empty,
                StorageBrowser::emptyText(store_.session().snapshot().has_value()));
    }
    // A model reset can throw the list back to the top, so the old position is put back; the bar
    // clamps it when the table has become shorter.
    const int scrolled = table_->verticalScrollBar()->value();
    // The model gets the address of expanded_, so what toggleRow changes there is seen without
    // another reset.
    model_->reset(std::move(rows), std::move(files), total_, &expanded_);
    table_->verticalScrollBar()->setValue(scrolled);
}

// Finds the files directly in current_ and remembers the answer for one revision and folder. That
// answer holds only if filesRevision moves whenever the listed or removed files do; a refresh that
// changed neither gets the same shared positions back without a search.
FolderTableModel::Files StorageBrowserView::shownFiles() {
    const std::uint64_t revision = store_.lists().filesRevision();
    if (shownFiles_ && shownFiles_->revision == revision && shownFiles_->folder == current_) {
        return shownFiles_->files;
    }
    FolderTableModel::Files files;
    if (const auto& snapshot = store_.session().snapshot()) {
        // Positions into the scan's own list, found through its index.
        if (!folderFiles_.list().shares(snapshot->native.files)) {
            folderFiles_ = FolderFiles(snapshot->native.files);
        }
        files.list = folderFiles_.list();
        files.positions = folderFiles_.in(current_);
        if (const auto& removed = store_.session().removed(); !removed.empty()) {
            // Those moved to the Trash since the scan are left out.
            auto kept = std::make_shared<FolderFiles::Positions>();
            for (const std::uint32_t at : *files.positions) {
                if (!removed.contains(files.list[at].id())) {
                    kept->push_back(at);
                }
            }
            if (kept->size() != files.positions->size()) {
                files.positions = std::move(kept);
            }
        }
    } else {
        // During a first scan the live list grows in place: its few files
        // of the shown folder are copied into a list of their own.
        folderFiles_ = {};
        auto matching = StorageBrowser::matchingFiles(store_.lists().files(), current_);
        // The copy holds nothing but matches, so the positions simply count up: three files give
        // 0, 1, 2. The model thus gets the same form from both branches.
        auto positions = std::make_shared<FolderFiles::Positions>(matching.size());
        for (std::size_t i = 0; i < positions->size(); ++i) {
            (*positions)[i] = static_cast<std::uint32_t>(i);
        }
        files.list = SharedList<FileRecord>(std::move(matching));
        files.positions = std::move(positions);
    }
    shownFiles_ = ShownFiles{revision, current_, files};
    return files;
}

// Called by the delegate's button and by the view's screen reader signal, so preview mode is
// tested here as well and not left to the drawn button. Rows without a file are ignored.
void StorageBrowserView::quickLook(int row) {
    if (const FileRecord* file = model_->fileAt(row); file != nullptr && !store_.data().isDemo()) {
        store_.inspection().preview(file->url.path());
    }
}

void StorageBrowserView::revealFile(int row) {
    if (const FileRecord* file = model_->fileAt(row); file != nullptr && !store_.data().isDemo()) {
        store_.inspection().revealInFileManager(file->url.path());
    }
}

void StorageBrowserView::refreshMap() {
    if (!shown_) {
        return;
    }
    // A folder the scan does not list still gets a map, made from its path and total_, which is
    // then the sum of its known subfolders.
    const FolderUsage folder = usage_ ? *usage_ : FolderUsage{current_.native(), total_, 0};
    // An existing map is given the folder instead of being replaced, since this runs on every
    // refresh in map mode.
    if (treemap_) {
        treemap_->setFolder(folder);
        return;
    }
    treemap_ = new StorageTreemapView(
        store_, folder, [this](const std::filesystem::path& url) { showList(url); }, mapPage_,
        builder_);
    mapPage_->layout()->addWidget(treemap_);
}

// Each call can raise a signal of its own; scheduleRefresh joins them, so the screen is laid out
// once for folder and mode together.
void StorageBrowserView::showList(const std::filesystem::path& folder) {
    store_.folders().browse(folder);
    store_.navigation().setStorageTreemap(false);
}

void StorageBrowserView::toggleRow(int row) {
    // Points into the model's rows, so it must not be used after replaceSubtree at the end.
    const auto* shown = model_->rowAt(row);
    if (!shown || shown->kind != FolderTableModel::Kind::folder || !shown->expandable) {
        return;
    }
    const std::string path = shown->folder.folder.url;
    // erase returns 0 for a row that was closed, which is then opened. This has to come before the
    // rows are laid out, as they follow expanded_.
    if (!expanded_.erase(path)) {
        expanded_.insert(path);
    }
    // Only the rows below this one change: lay the table out anew and take
    // this row's subtree from it.
    const auto& index = store_.folders().folderIndex();
    const auto all =
        StorageBrowser::rows(StorageBrowser::children(index, current_), total_, index, expanded_);
    std::vector<FolderTableModel::Row> subtree;
    // Folder rows come first in the table, so a row number means the same place in both lists as
    // long as the index is unchanged. If another folder stands there, the subtree stays empty.
    if (static_cast<std::size_t>(row) < all.size() &&
        all[static_cast<std::size_t>(row)].folder.url == path) {
        // The subtree is the run of deeper rows right after this one: at depth 1, followed by
        // depths 2, 3, 2 and 1, the first three are taken. After closing, the next row is not
        // deeper, so nothing is taken and the old subrows go.
        for (std::size_t i = static_cast<std::size_t>(row) + 1;
             i < all.size() && all[i].depth > shown->folder.depth; ++i) {
            const auto found = index.find(all[i].folder.url);
            FolderTableModel::Row entry;
            entry.kind = FolderTableModel::Kind::folder;
            entry.expandable = found != index.end() && !found->second.empty();
            entry.folder = all[i];
            subtree.push_back(std::move(entry));
        }
    }
    model_->replaceSubtree(row, std::move(subtree));
}

// Folder rows and file rows are told apart by two lookups; the header and the empty text pass
// neither test, so opening them does nothing.
void StorageBrowserView::openRow(int row) {
    const auto* shown = model_->rowAt(row);
    if (shown && shown->kind == FolderTableModel::Kind::folder) {
        store_.folders().browse(std::filesystem::path(shown->folder.folder.url));
    } else if (const FileRecord* file = model_->fileAt(row)) {
        store_.navigation().showInLargeFiles(*file, true);
    }
}

std::unique_ptr<QMenu> StorageBrowserView::fileMenu(int row) {
    const FileRecord* shown = model_->fileAt(row);
    if (shown == nullptr) {
        return nullptr;
    }
    // Copied out of the model: a refresh can replace the rows while the menu is open, and shown
    // would then no longer be valid.
    const std::filesystem::path file = shown->url.path();
    auto menu = std::make_unique<QMenu>(this);
    QAction* look = menu->addAction(QStringLiteral("Preview"));
    QAction* reveal = menu->addAction(QStringLiteral("Show in File Manager"));
    look->setEnabled(!store_.data().isDemo());
    reveal->setEnabled(!store_.data().isDemo());
    connect(look, &QAction::triggered, this, [this, file] { store_.inspection().preview(file); });
    connect(reveal, &QAction::triggered, this,
            [this, file] { store_.inspection().revealInFileManager(file); });
    return menu;
}

std::unique_ptr<QMenu> StorageBrowserView::folderMenu(int row) {
    const auto* shown = model_->rowAt(row);
    if (!shown || shown->kind != FolderTableModel::Kind::folder) {
        return nullptr;
    }
    // A copy for the same reason as in fileMenu, and each action captures its own. Of the three
    // actions, only the file manager one is disabled in preview mode.
    const std::filesystem::path folder(shown->folder.folder.url);
    auto menu = std::make_unique<QMenu>(this);
    QAction* reveal = menu->addAction(QStringLiteral("Show in File Manager"));
    reveal->setEnabled(!store_.data().isDemo());
    menu->addSeparator();
    QAction* keep = menu->addAction(QStringLiteral("Always keep this folder"));
    QAction* exclude = menu->addAction(QStringLiteral("Exclude from future scans"));
    connect(reveal, &QAction::triggered, this,
            [this, folder] { store_.inspection().revealInFileManager(folder); });
    connect(keep, &QAction::triggered, this, [this, folder] { store_.review().keep(folder); });
    connect(exclude, &QAction::triggered, this,
            [this, folder] { store_.review().exclude(folder); });
    return menu;
}

} // namespace dornave::ui
