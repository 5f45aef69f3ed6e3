/*
 * Builds the comparison of two saved scans as a fixed frame, the title and a stretch, around one
 * body that is thrown away and made anew. Store signals about scans and snapshots end in
 * scheduleRefresh, which folds them into a single refresh through stale_; signals about scanning
 * and trashing only switch the button. A refresh fills the body with either the two lists of
 * changes or the second-scan card. The arrow on a row leads to inspect, which hands the entry to
 * the store's folder browser or large-files list.
 */
#include "screens/whatgrew/ChangesView.h"

#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "kit/LiteralText.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/shared/Disclosure.h"
#include "screens/shared/ElidedLabel.h"
#include "screens/whatgrew/ChangesRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace dornave::ui {

ChangesView::ChangesView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store) {
    setObjectName(QStringLiteral("changes"));
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    column_->addWidget(new ScreenTitle(QStringLiteral("What grew"),
                                       QStringLiteral("Compare two scans of the same folder with "
                                                      "the same threshold and exclusions."),
                                       content),
                       0, Qt::AlignLeft);
    // The stretch stays last and takes the spare height, so the body inserted above it keeps to
    // the top of the page.
    column_->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(compactPage(content));

    connect(&store_.scans(), &SavedScans::comparisonScanChanged, this,
            &ChangesView::scheduleRefresh);
    connect(&store_.scans(), &SavedScans::savedScansChanged, this, &ChangesView::scheduleRefresh);
    connect(&store_.session(), &ScanSession::snapshotChanged, this, &ChangesView::scheduleRefresh);
    // Neither of these two signals alters the lists, so they skip the rebuild and only set whether
    // the button can be pressed.
    connect(&store_.session(), &ScanSession::isScanningChanged, this,
            &ChangesView::updateScanButton);
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this,
            &ChangesView::updateScanButton);
    // stale_ starts out true, and scheduleRefresh returns at once while it is. This direct call
    // makes the first body and clears the flag, so that later signals are taken up.
    refresh();
}

void ChangesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes that came in while the screen was hidden have only set the flag; they are caught up
    // with here, in one rebuild.
    if (stale_) {
        refresh();
    }
}

// A scan announces many snapshots while it runs; a hidden screen only notes
// that it must rebuild when it is shown, and a shown one rebuilds once per
// turn of the event loop.
void ChangesView::scheduleRefresh() {
    // A set flag means that a rebuild is already due, from the timer or from the next showEvent.
    // Five snapshots in one turn of the event loop therefore cost one refresh.
    if (stale_) {
        return;
    }
    stale_ = true;
    if (isVisible()) {
        // With this as the context object, the call is dropped if the view is destroyed before the
        // timer fires.
        QTimer::singleShot(0, this, [this] {
            // Both conditions are asked again because things may have moved on since the timer was
            // set: a direct refresh may have cleared the flag, or the screen may have been hidden.
            // In the second case the flag stays set for showEvent.
            if (stale_ && isVisible()) {
                refresh();
            }
        });
    }
}

void ChangesView::refresh() {
    stale_ = false;
    if (body_ != nullptr) {
        // deleteLater leaves the old body alive until the event loop comes round, so it is hidden
        // first; otherwise it would still show beside the new one.
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
        // The button is a descendant of the old body and goes with it. Without this reset,
        // scanButton() and updateScanButton would reach a deleted widget once the list branch
        // below has run.
        scanButton_ = nullptr;
    }
    // Made without a parent; insertWidget at the end of this method hands it to the page's content
    // widget.
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("changesBody"));
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    const std::optional<SavedScan>& older = store_.scans().comparisonScan();
    // Computed on each call: asked once per rebuild.
    const std::optional<SavedScan> current = older ? store_.currentSavedScan() : std::nullopt;
    // Both scans are needed. With no comparison scan the current one isn't even asked for, and the
    // card takes the place of the lists.
    if (older && current) {
        auto* period = plainLabel(changes::period(*older, *current), systemFont(13),
                                  Theme::secondary(), body_);
        period->setObjectName(QStringLiteral("period"));
        column->addWidget(period);
        if (changes::isIncomplete(*current)) {
            auto* warning = new QWidget(body_);
            warning->setObjectName(QStringLiteral("incompleteWarning"));
            auto* row = new QHBoxLayout(warning);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* icon =
                new SymbolView(QStringLiteral("exclamationmark.circle"), Theme::warning(), warning);
            icon->setFixedSize(14, 14);
            row->addWidget(icon);
            row->addWidget(plainLabel(QStringLiteral("This scan is incomplete. Changes describe "
                                                     "observed files only."),
                                      systemFont(13), Theme::warning(), warning),
                           1);
            column->addWidget(warning);
        }
        column->addWidget(changeList(QStringLiteral("Folder changes"),
                                     ScanChange::folders(*older, *current), true));
        column->addWidget(changeList(QStringLiteral("New or resized matching files"),
                                     ScanChange::files(*older, *current), false));
        column->addWidget(new Disclosure(
            QStringLiteral("About these changes"),
            QStringLiteral("New means newly matching this scan\u2019s criteria. Folder sizes are "
                           "the disk space files take, including smaller files. Missing files "
                           "aren\u2019t treated as deletions."),
            Disclosure::raisedLook(12), body_));
    } else {
        auto* card = new Panel(body_);
        card->setObjectName(QStringLiteral("secondScanCard"));
        card->contentLayout()->setSpacing(10);
        card->contentLayout()->addWidget(
            plainLabel(QStringLiteral("A second scan makes the difference"),
                       systemFont(14, QFont::DemiBold), Theme::ink(), card));
        auto* explanation = plainLabel(
            QStringLiteral("Scan this folder again with the same settings to see new files and "
                           "growing folders. Up to six local snapshots are kept, with at most two "
                           "per folder."),
            systemFont(14), Theme::secondary(), card);
        explanation->setWordWrap(true);
        card->contentLayout()->addWidget(explanation);
        scanButton_ = new ActionButton(QStringLiteral("Scan again"), {.primary = true}, card);
        connect(scanButton_, &QAbstractButton::clicked, &store_, &AppStore::scan);
        card->contentLayout()->addWidget(scanButton_, 0, Qt::AlignLeft);
        column->addWidget(card);
    }
    // Index 1 lies between the title at 0 and the stretch, which holds as long as the old body has
    // been hidden or deleted and the new one goes in front of it.
    column_->insertWidget(1, body_);
    // A fresh button starts enabled, so its state is set here and not left to the next signal.
    // After the list branch this does nothing.
    updateScanButton();
}

void ChangesView::updateScanButton() {
    if (scanButton_ != nullptr) {
        scanButton_->setEnabled(!store_.session().isScanning() &&
                                !store_.trashFlow().isTrashing() && !store_.data().isDemo());
    }
}

// Makes one card from entries in the order given; nothing is sorted here. The folders flag names
// the card and goes on to each row, where it picks the icon and the target of the arrow.
QWidget* ChangesView::changeList(const QString& title, const std::vector<ScanChange>& changes,
                                 bool folders) {
    auto* card = new Panel(body_);
    card->setObjectName(folders ? QStringLiteral("folderChanges") : QStringLiteral("fileChanges"));
    card->contentLayout()->setSpacing(10);
    card->contentLayout()->addWidget(
        plainLabel(title, systemFont(14, QFont::DemiBold), Theme::ink(), card));
    if (changes.empty()) {
        card->contentLayout()->addWidget(plainLabel(QStringLiteral("No size changes observed."),
                                                    systemFont(13), Theme::secondary(), card));
        return card;
    }
    // The parameter called changes doesn't hide the namespace of that name, since a name before ::
    // is looked up among namespaces and types only. 40 entries give 40 rows; 250 give the rows 0
    // to 99 and the note.
    const std::size_t shown = changes::shownRows(changes.size());
    for (std::size_t i = 0; i < shown; ++i) {
        card->contentLayout()->addWidget(changeRow(changes[i], folders));
    }
    if (changes::showsCapNote(changes.size())) {
        // The number is written out in the text, so it has to change together with kShownRows.
        // "Largest" relies on the caller passing the list sorted by size.
        auto* note = plainLabel(QStringLiteral("Showing the 100 largest changes."), systemFont(12),
                                Theme::secondary(), card);
        note->setObjectName(QStringLiteral("capNote"));
        card->contentLayout()->addWidget(note);
    }
    return card;
}

// The row has no parent until changeList adds it to the card's layout, which takes it over.
QWidget* ChangesView::changeRow(const ScanChange& change, bool folder) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("changeRow"));
    row->setProperty("path", QString::fromStdString(change.path));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);

    auto* icon = new SymbolView(folder ? QStringLiteral("folder") : QStringLiteral("doc"),
                                Theme::accent(), row);
    icon->setFixedSize(16, 16);
    line->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name =
        plainLabel(changes::rowName(change.path), systemFont(13, QFont::Medium), Theme::ink(), row);
    name->setWordWrap(true);
    // The label holds only the last component and the one below may be elided, so both carry the
    // full path as a tooltip.
    setPlainToolTip(name, QString::fromStdString(change.path));
    texts->addWidget(name);
    auto* path = new ElidedLabel(row);
    path->setFont(systemFont(12));
    QPalette palette = path->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    path->setPalette(palette);
    path->setFullText(changes::rowPath(change.path));
    setPlainToolTip(path, QString::fromStdString(change.path));
    texts->addWidget(path);
    line->addLayout(texts, 1);

    QFont amountFont = systemFont(13, QFont::Medium);
    auto* amount =
        plainLabel(changes::amountText(change), amountFont, changes::amountColor(change), row);
    amount->setObjectName(QStringLiteral("amount"));
    line->addWidget(amount, 0, Qt::AlignVCenter);

    auto* open = new IconButton(QStringLiteral("arrow.up.right"), 13, row);
    open->setObjectName(QStringLiteral("inspect"));
    open->setGlyphColor(Theme::accent());
    iconHitArea(open, 32);
    open->setAccessibleName(QStringLiteral("Inspect ") + QString::fromStdString(change.path));
    setPlainToolTip(open, QStringLiteral("Inspect ") + QString::fromStdString(change.path));
    // The entry is captured by value: a click can come long after the list that the reference
    // points into is gone.
    connect(open, &QAbstractButton::clicked, this,
            [this, change, folder] { inspect(change, folder); });
    line->addWidget(open, 0, Qt::AlignVCenter);
    return row;
}

// A folder needs only its path. A file is rebuilt as a record from the entry, and if
// CleanPath::from yields no path the click has no effect.
void ChangesView::inspect(const ScanChange& change, bool folder) {
    const std::filesystem::path item(change.path);
    if (folder) {
        store_.folders().browse(item);
        return;
    }
    std::optional<CleanPath> url = CleanPath::from(item.native());
    if (!url) {
        return;
    }
    FileRecord file;
    file.url = std::move(*url);
    // The same fallback as in amountText: without a known length the size on disk stands in for
    // it. A sparse file of 2 GB that takes 100 MB gets 2 GB here and 100 MB in allocatedBytes.
    file.bytes = change.logicalAfter.value_or(change.after);
    file.allocatedBytes = change.after;
    store_.navigation().showInLargeFiles(file, false);
}

} // namespace dornave::ui
