/*
 * Shows groups of identical files as cards, where the user picks the copy to keep and sends the
 * others to the trash flow. The view follows the store's signals: a new group list runs
 * rebuildCards() and then refresh(), progress and state changes run refresh(), and queue, rule or
 * keeper changes refresh the cards alone. Clicks travel the other way, as requests to the store,
 * whose signals bring the new state back. What is shown, enabled or kept is worked out by
 * functions in the duplicates namespace, and the widgets apply their results. Cards are matched to
 * groups by id and reused across updates.
 */
#include "screens/duplicates/DuplicatesView.h"

#include "base/Text.h"
#include "kit/ActionButton.h"
#include "kit/LiteralText.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/duplicates/DuplicatesRules.h"
#include "screens/shared/Disclosure.h"
#include "screens/shared/ElidedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

// Used both for the icon label's fixed size and for the pixmap drawn into it, so the two must
// change together.
constexpr int kRowIcon = 16;

// The grey comes from the label's own palette, so it applies to this label and leaves the theme's
// other text alone.
ElidedLabel* pathLabel(int pixelSize, QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setFont(systemFont(pixelSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    label->setPalette(palette);
    return label;
}

// The pixmap is drawn at the label's current device pixel ratio, so it has to be made again when
// that ratio changes; changeEvent() does this through refresh().
void showSymbol(QLabel* label, const QString& name) {
    label->setPixmap(Symbols::pixmap(name, kRowIcon, Theme::accent(), label->devicePixelRatioF()));
    Symbols::tag(label, name);
}

// Copies the bytes with their explicit length, so the view needs no terminating zero and may point
// into a temporary such as the result of filename().
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Gathers the busy states from four parts of the store into one value, so the rule functions need
// no store. The result is a snapshot: take a new one for each refresh instead of keeping it.
duplicates::StoreFlags flagsOf(const AppStore& store) {
    return {.isDemo = store.data().isDemo(),
            .isScanning = store.session().isScanning(),
            .isTrashing = store.trashFlow().isTrashing(),
            .isLoading = store.duplicates().isLoadingDuplicates(),
            .isComparing = store.duplicates().isComparing()};
}

} // namespace

// --- a group's card -----------------------------------------------------------

DuplicateGroupCard::DuplicateGroupCard(AppStore& store, DuplicateGroup group, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , group_(std::move(group)) {
    setObjectName(QStringLiteral("duplicateGroup"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Panel(this);
    outer->addWidget(card);
    QVBoxLayout* column = card->contentLayout();
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    title_ = plainLabel({}, systemFont(14, QFont::DemiBold), Theme::ink(), card);
    QFont digits = systemFont(13);
    extra_ = plainLabel({}, digits, Theme::ink(), card);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(extra_);
    column->addLayout(header);

    // The rows have a layout of their own, so buildRows() can replace them while the header, pager
    // and footer stay in place.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(0);
    column->addLayout(rowsLayout_);

    copyPager_ = new QWidget(card);
    copyPager_->setObjectName(QStringLiteral("copyPager"));
    auto* pagerRow = new QHBoxLayout(copyPager_);
    pagerRow->setContentsMargins(0, 0, 0, 0);
    pagerRow->setSpacing(8);
    copyPagerText_ = plainLabel({}, systemFont(11), Theme::secondary(), copyPager_);
    previousCopies_ = new ActionButton(QStringLiteral("Previous copies"), {}, copyPager_);
    nextCopies_ = new ActionButton(QStringLiteral("Next copies"), {}, copyPager_);
    pagerRow->addWidget(copyPagerText_);
    pagerRow->addStretch(1);
    pagerRow->addWidget(previousCopies_);
    pagerRow->addWidget(nextCopies_);
    column->addWidget(copyPager_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    keeping_ = pathLabel(12, card);
    keeping_->setObjectName(QStringLiteral("keeping"));
    move_ = new ActionButton({}, {.primary = true, .destructive = true}, card);
    move_->setObjectName(QStringLiteral("moveCopies"));
    // The stretch gives the elided path whatever width the button leaves, so a long path shortens
    // instead of pushing the button out.
    footer->addWidget(keeping_, 1);
    footer->addWidget(move_);
    column->addLayout(footer);

    // The lower bound keeps a partial step from going below the first copy: with a page size of
    // 20, offset 10 would give -10 and is raised to 0. The card itself changes only when the store
    // hands it the new page through setGroup().
    connect(previousCopies_, &QAbstractButton::clicked, this, [this] {
        store_.duplicates().loadDuplicateCopies(
            group_, std::max<std::int64_t>(group_.copyOffset - duplicates::kPerPage, 0));
    });
    // Steps from the offset of the page now held in group_, not from a counter of the card's own,
    // so the two cannot drift apart.
    connect(nextCopies_, &QAbstractButton::clicked, this, [this] {
        store_.duplicates().loadDuplicateCopies(group_, group_.copyOffset + duplicates::kPerPage);
    });
    // The keeper and the copies to move are worked out again at the click instead of being
    // remembered from the last refresh, so the request matches the store's state at that moment.
    // The comparison's root goes along when an index exists; otherwise the request carries no
    // root.
    connect(move_, &QAbstractButton::clicked, this, [this] {
        const auto chosen = keeper();
        const auto pending = pendingCopies();
        const auto& index = store_.duplicates().duplicateIndex();
        store_.trashFlow().requestTrash(pending, chosen,
                                        index ? std::optional<std::filesystem::path>(index->root())
                                              : std::nullopt);
    });

    // Must stay last: it ends in orderTabs() and refresh(), which use the labels, pager buttons
    // and move_ created above.
    buildRows();
}

// An equal group keeps its row widgets and only has its state read again; a different one gets new
// rows. cardChoice_ is left alone in both cases, so a choice made on one page of copies still
// counts on the next.
void DuplicateGroupCard::setGroup(DuplicateGroup group) {
    if (group == group_) {
        refresh();
        return;
    }
    group_ = std::move(group);
    buildRows();
}

// Nothing is cached: each call passes the review queue, the stored keepers, this card's own choice
// and the rules to the shared rule function. An empty result means that no copy is chosen, and
// callers must handle it.
std::optional<FileRecord> DuplicateGroupCard::keeper() const {
    return duplicates::keeper(group_, {.queue = store_.review().reviewItems(),
                                       .keepers = store_.duplicates().duplicateKeepers(),
                                       .cardChoice = cardChoice_,
                                       .rules = store_.review().rules()});
}

// Works out the keeper afresh and lets the trash flow judge each file through canTrash(), so the
// button's count and the actual request come from the same test.
std::vector<FileRecord> DuplicateGroupCard::pendingCopies() const {
    return duplicates::pendingCopies(group_, keeper(), [this](const FileRecord& file) {
        return store_.trashFlow().canTrash(file);
    });
}

void DuplicateGroupCard::buildRows() {
    // deleteLater() leaves the old rows alive until control is back in the event loop, which
    // matters if one of their own signals is still running. They are hidden at once so that they
    // don't show beside the new rows.
    for (Row& row : rows_) {
        row.widget->hide();
        row.widget->deleteLater();
    }
    // The rows hold plain pointers to widgets owned by the widget tree, so clearing the list frees
    // no widget.
    rows_.clear();
    // One row per copy on the loaded page, in the order of group_.files; rows_ keeps that order,
    // and orderTabs() relies on its last entry being the lowest row.
    for (const FileRecord& file : group_.files) {
        Row row{.file = file};
        row.widget = new QWidget(this);
        row.widget->setObjectName(QStringLiteral("copyRow"));
        auto* line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 5, 0, 5);
        line->setSpacing(12);
        row.icon = plainLabel(row.widget);
        row.icon->setFixedSize(kRowIcon, kRowIcon);
        line->addWidget(row.icon, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new ElidedLabel(row.widget);
        name->setFont(systemFont(13, QFont::Medium));
        name->setFullText(text(file.url.filename().native()));
        setPlainToolTip(name, text(file.url.native()));
        texts->addWidget(name);
        auto* path = pathLabel(12, row.widget);
        // The visible path is the formatted one, while the tooltip gives the native path in full,
        // so the exact location can be read even when the label is elided.
        path->setFullText(text(Format::path(file.url.path())));
        setPlainToolTip(path, text(file.url.native()));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(path);
        line->addLayout(texts, 1);

        row.preview = new ActionButton(QStringLiteral("Preview"), {}, row.widget);
        row.keep = new ActionButton(QStringLiteral("Keep this copy"), {}, row.widget);
        row.keep->setObjectName(QStringLiteral("keep"));
        // As wide as its longer title, so the row does not shift on a choice.
        row.keep->setMinimumWidth(
            ActionButton(QStringLiteral("Keeping this copy")).sizeHint().width());
        line->addWidget(row.preview, 0, Qt::AlignVCenter);
        line->addWidget(row.keep, 0, Qt::AlignVCenter);

        // Both handlers capture copies, because file refers to an element of group_.files, which
        // setGroup() replaces.
        connect(row.preview, &QAbstractButton::clicked, this,
                [this, url = file.url] { store_.inspection().preview(url.path()); });
        connect(row.keep, &QAbstractButton::clicked, this, [this, file] { choose(file); });
        rowsLayout_->addWidget(row.widget);
        rows_.push_back(row);
    }
    // The tab order needs the finished rows, and refresh() fills in the icons, keep titles and
    // enabled states that were left open above.
    orderTabs();
    refresh();
}

void DuplicateGroupCard::orderTabs() {
    // New rows join the end of the Tab chain; the card's pager and its
    // "Move … to Trash…" come after its copies, as laid out.
    if (rows_.empty()) {
        return;
    }
    // The chain starts at the last row's keep button, the last control made in that row, and runs
    // on through previous, next and move. Each call places one widget directly after the one
    // before it.
    QWidget* previous = rows_.back().keep;
    for (QWidget* next : {static_cast<QWidget*>(previousCopies_),
                          static_cast<QWidget*>(nextCopies_), static_cast<QWidget*>(move_)}) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

// Tab order can only link widgets of the same window, and a card is first built without a parent,
// so the order set in buildRows() is set again here. The event is still passed on to QWidget.
bool DuplicateGroupCard::event(QEvent* event) {
    // In the window's chain once the card is placed in it.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        orderTabs();
    }
    return QWidget::event(event);
}

// A group with an index key stores its choice in the store's keeper map, where it outlives this
// card; one without a key keeps it in cardChoice_, which is lost with the card. The map is copied,
// changed and handed back through the setter, so that the store learns of the change.
void DuplicateGroupCard::choose(const FileRecord& file) {
    if (group_.indexKey) {
        auto keepers = store_.duplicates().duplicateKeepers();
        keepers[*group_.indexKey] = file;
        store_.duplicates().setDuplicateKeepers(std::move(keepers));
    } else {
        cardChoice_ = file;
    }
    refresh();
}

// Brings every changing part of the card in line with the store without making or removing rows,
// so it is cheap enough to run on each signal. It must not alter the store, since the store's
// signals lead back here.
void DuplicateGroupCard::refresh() {
    const QLocale locale;
    title_->setText(duplicates::copiesTitle(group_, locale));
    extra_->setText(duplicates::extraBytesText(group_));

    // Only whether a queued keeper exists matters here; canKeep() uses it, together with the
    // queued ids, to decide if a row may still be chosen.
    const bool queuedKeeper =
        duplicates::queuedKeeper(group_, store_.review().reviewItems()).has_value();
    // Read once and used for all rows and the footer, so that icons, titles and the path shown
    // below agree with each other.
    const std::optional<FileRecord> chosen = keeper();
    const std::set<std::string> queued = store_.lists().queuedIDs();
    for (Row& row : rows_) {
        showSymbol(row.icon, duplicates::rowSymbol(row.file, chosen, store_.review().rules()));
        const bool isKeeper = duplicates::samePath(row.file, chosen);
        row.keep->setText(isKeeper ? QStringLiteral("Keeping this copy")
                                   : QStringLiteral("Keep this copy"));
        row.keep->setEnabled(duplicates::canKeep(row.file, queuedKeeper, queued));
    }

    // The same flags serve the pager and the move button, so both see one state of loading,
    // scanning and trashing.
    const duplicates::StoreFlags flags = flagsOf(store_);
    const duplicates::Pager pager = duplicates::copyPager(group_, flags.isLoading);
    copyPager_->setVisible(pager.shown);
    copyPagerText_->setText(pager.text);
    previousCopies_->setEnabled(pager.previous);
    nextCopies_->setEnabled(pager.next);

    // Without a keeper the label is emptied, so no path from an earlier choice remains in view.
    if (chosen) {
        keeping_->setFullText(QStringLiteral("Keeping ") +
                              text(text::shortenedPath(Format::path(chosen->url.path()))));
        setPlainToolTip(keeping_,
                        QStringLiteral("This exact copy is verified again before each move: ") +
                            text(chosen->url.native()));
    } else {
        keeping_->setFullText({});
    }
    // The title's count covers only the copies that can be moved from the loaded page. With three
    // files, one of them kept and one refused by canTrash(), at most one is left to count.
    const std::vector<FileRecord> pending = pendingCopies();
    move_->setText(duplicates::moveTitle(pending.size()));
    move_->setEnabled(duplicates::canMove(pending.size(), chosen, queued, flags));
}

// The base class handles the event first; only a change of screen needs new pixmaps, so other
// changes cost nothing extra.
void DuplicateGroupCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The row symbols are pixmaps for the screen they are on.
    if (event->type() == QEvent::ScreenChangeInternal) {
        refresh();
    }
}

// --- the screen ---------------------------------------------------------------

DuplicatesView::DuplicatesView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store) {
    setObjectName(QStringLiteral("duplicates"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(8);

    // The make functions below also set the member pointers that the connections and refresh()
    // use, so they all have to run before the first connect.
    column->addLayout(makeHeader());

    column->addWidget(new Disclosure(
        QStringLiteral("Comparison scope"),
        QStringLiteral("Scans all nonempty regular files, including smaller files, hidden folders "
                       "and packages. Exclusions, symbolic links, other mounted disks and "
                       "cloud-only files are skipped. Hard-link names count once. Protected and "
                       "kept copies can be compared but cannot be removed. A private temporary "
                       "disk index and paged results keep memory bounded; no fixed file-count or "
                       "scan-time cutoff applies. Extra logical bytes aren\u2019t guaranteed "
                       "savings."),
        Disclosure::raisedLook(12), this));

    column->addWidget(makeProgress());

    summary_ = plainLabel({}, systemFont(13), Theme::secondary(), this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setWordWrap(true);
    column->addWidget(summary_);

    // The card area alone gets a stretch factor, so it takes the spare height while the header,
    // summary and pager keep their own.
    column->addWidget(makeCards(), 1);
    column->addWidget(makePager());

    // Connected straight to the store's object, since starting a comparison needs nothing from the
    // view.
    connect(find_, &QAbstractButton::clicked, &store_.duplicates(),
            &DuplicateSearch::compareDuplicates);
    // The task may be absent, so it is tested before cancelling. No widget is changed here; the
    // buttons swap when the store's signals report that the comparison has ended.
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (const auto& task = store_.duplicates().duplicateTask()) {
            task->cancel();
        }
    });
    // Both buttons step by one from the page the store holds now; refresh() sets which of them is
    // enabled.
    connect(previous_, &QAbstractButton::clicked, this, [this] {
        store_.duplicates().loadDuplicatePage(store_.duplicates().duplicatePage() - 1);
    });
    connect(next_, &QAbstractButton::clicked, this, [this] {
        store_.duplicates().loadDuplicatePage(store_.duplicates().duplicatePage() + 1);
    });

    // The braced list works only while all these signals have the same pointer-to-member type; a
    // signal with other parameters needs its own connect.
    for (auto signal :
         {&DuplicateSearch::isComparingChanged, &DuplicateSearch::duplicateProgressChanged,
          &DuplicateSearch::duplicateSummaryChanged, &DuplicateSearch::duplicateIndexChanged,
          &DuplicateSearch::duplicatePageChanged, &DuplicateSearch::isLoadingDuplicatesChanged}) {
        connect(&store_.duplicates(), signal, this, &DuplicatesView::refresh);
    }
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this, &DuplicatesView::refresh);
    connect(&store_.session(), &ScanSession::isScanningChanged, this, &DuplicatesView::refresh);
    // The cards must match the new groups before refresh() runs, because refresh() ends by
    // updating each of them.
    connect(&store_.duplicates(), &DuplicateSearch::duplicateGroupsChanged, this, [this] {
        rebuildCards();
        refresh();
    });
    // Queue and rule changes can alter keepers and pending copies, but not the progress, summary
    // or group pager, so only the cards are read again.
    for (auto signal : {&ReviewQueue::reviewItemsChanged, &ReviewQueue::rulesChanged}) {
        connect(&store_.review(), signal, this, &DuplicatesView::refreshCards);
    }
    connect(&store_.duplicates(), &DuplicateSearch::duplicateKeepersChanged, this,
            &DuplicatesView::refreshCards);
    // The store may already hold groups from earlier, and no signal will announce them, so the
    // first state is built by hand.
    rebuildCards();
    refresh();
}

// Both buttons are placed side by side, but refresh() shows exactly one of them: stop while
// comparing, find otherwise. The returned layout has no parent until the constructor adds it.
QHBoxLayout* DuplicatesView::makeHeader() {
    auto* header = new QHBoxLayout;
    header->addWidget(new ScreenTitle(QStringLiteral("Duplicates"),
                                      QStringLiteral("Scan the selected location independently "
                                                     "of the large-file threshold. Exact matches "
                                                     "are hashed and verified byte for byte."),
                                      this),
                      0, Qt::AlignTop);
    header->addStretch(1);
    find_ = new ActionButton(QStringLiteral("Find exact duplicates"), {.primary = true}, this);
    stop_ = new ActionButton(QStringLiteral("Stop comparison"), {}, this);
    header->addWidget(find_, 0, Qt::AlignTop);
    header->addWidget(stop_, 0, Qt::AlignTop);
    return header;
}
QWidget* DuplicatesView::makeProgress() {
    auto* progressRow = new QWidget;
    auto* progressLine = new QHBoxLayout(progressRow);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->setSpacing(10);
    auto* spinner = new QProgressBar(progressRow);
    // An equal minimum and maximum of 0 puts the bar into Qt's busy mode, as there is no
    // percentage to show.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    progressLine->addWidget(spinner, 0, Qt::AlignVCenter);
    progressText_ = plainLabel({}, systemFont(13), Theme::ink(), progressRow);
    progressText_->setWordWrap(true);
    progressLine->addWidget(progressText_, 1);
    progress_ = panel(progressRow);
    progress_->setParent(this);
    progress_->setObjectName(QStringLiteral("progressCard"));
    return progress_;
}
QWidget* DuplicatesView::makeCards() {
    auto* cards = new QWidget;
    cards->setAutoFillBackground(false);
    cardsLayout_ = new QVBoxLayout(cards);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    auto* emptyRow = new QWidget;
    auto* emptyLine = new QHBoxLayout(emptyRow);
    emptyLine->setContentsMargins(0, 0, 0, 0);
    emptyLine->setSpacing(8);
    // Equal stretches here and after the text keep the icon and text centred as a pair.
    emptyLine->addStretch(1);
    auto* emptyIcon =
        new SymbolView(QStringLiteral("square.on.square"), Theme::secondary(), emptyRow);
    emptyIcon->setFixedSize(18, 18);
    emptyLine->addWidget(emptyIcon, 0, Qt::AlignVCenter);
    emptyText_ = plainLabel({}, systemFont(15), Theme::ink(), emptyRow);
    emptyLine->addWidget(emptyText_, 0, Qt::AlignVCenter);
    emptyLine->addStretch(1);
    empty_ = panel(emptyRow);
    empty_->setObjectName(QStringLiteral("emptyState"));
    empty_->setMinimumHeight(80);
    // Cards are inserted from index 0 upwards, so this panel and the stretch after it stay behind
    // them. The stretch takes up spare height and keeps a short list at the top.
    cardsLayout_->addWidget(empty_);
    cardsLayout_->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("duplicateGroups"));
    // The cards' controls take the focus; the area around them is none.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, and with no horizontal bar, long names and paths
    // have to elide instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The layout is set before this call, as QScrollArea requires, and the scroll area takes
    // ownership of the widget.
    scroll->setWidget(cards);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}
QWidget* DuplicatesView::makePager() {
    pager_ = new QWidget(this);
    pager_->setObjectName(QStringLiteral("groupPager"));
    auto* pagerRow = new QHBoxLayout(pager_);
    pagerRow->setContentsMargins(0, 0, 0, 0);
    pagerRow->setSpacing(8);
    pagerText_ = plainLabel({}, systemFont(12), Theme::secondary(), pager_);
    previous_ = new ActionButton(QStringLiteral("Previous"), {}, pager_);
    next_ = new ActionButton(QStringLiteral("Next"), {}, pager_);
    pagerRow->addWidget(pagerText_);
    pagerRow->addStretch(1);
    pagerRow->addWidget(previous_);
    pagerRow->addWidget(next_);
    return pager_;
}

// Entries whose card has been destroyed are skipped. The returned pointers are not guarded, so
// don't keep them past a rebuild.
std::vector<DuplicateGroupCard*> DuplicatesView::cards() const {
    std::vector<DuplicateGroupCard*> shown;
    for (const auto& card : cards_) {
        if (card) {
            shown.push_back(card);
        }
    }
    return shown;
}

// Reuses cards by group id, makes the missing ones and drops the rest. If A, B and C are shown and
// the new list is C, D, then C moves to position 0, D is created at 1, and A and B are left over
// and removed.
void DuplicatesView::rebuildCards() {
    // A card lives while a group with its id is shown, so its own keeper
    // choice survives paging through the group's copies.
    QHash<QString, DuplicateGroupCard*> existing;
    for (const auto& card : cards_) {
        if (card) {
            existing.insert(text(card->group().id()), card);
        }
    }
    std::vector<QPointer<DuplicateGroupCard>> next;
    int position = 0;
    for (const DuplicateGroup& group : store_.duplicates().duplicateGroups()) {
        // take() also removes the entry, so whatever remains in the map after the loop is a card
        // without a group. For an unknown id it returns null.
        DuplicateGroupCard* card = existing.take(text(group.id()));
        if (card != nullptr) {
            cardsLayout_->removeWidget(card);
            card->setGroup(group);
        } else {
            card = new DuplicateGroupCard(store_, group);
        }
        // A new card has no parent until here; the layout gives it one, which also triggers the
        // tab ordering in its event().
        cardsLayout_->insertWidget(position++, card);
        next.emplace_back(card);
    }
    // Hidden at once, deleted later: the change may have been set off by a button on one of these
    // cards, whose click is still being handled.
    for (DuplicateGroupCard* gone : existing) {
        gone->hide();
        gone->deleteLater();
    }
    cards_ = std::move(next);
}

void DuplicatesView::refreshCards() {
    for (const auto& card : cards_) {
        if (card) {
            card->refresh();
        }
    }
}

// Derives the whole screen from the store each time, so the order in which signals arrive doesn't
// matter.
void DuplicatesView::refresh() {
    const duplicates::StoreFlags flags = flagsOf(store_);
    // One phase value decides the buttons, progress, summary and empty text, so these parts can't
    // contradict each other. Having groups is passed separately from having a summary.
    const duplicates::Phase phase =
        duplicates::phase(flags, store_.duplicates().duplicateSummary(),
                          !store_.duplicates().duplicateGroups().empty());
    find_->setVisible(!phase.comparing);
    find_->setEnabled(phase.findEnabled);
    stop_->setVisible(phase.comparing);
    progress_->setVisible(phase.showsProgress);
    setPlainText(progressText_, store_.duplicates().duplicateProgress());
    summary_->setVisible(phase.summary.has_value());
    setPlainText(summary_, phase.summary.value_or(QString()));
    empty_->setVisible(phase.emptyText.has_value());
    emptyText_->setText(phase.emptyText.value_or(QString()));

    // Without an index the group count is passed as unknown, not as zero, which leaves
    // groupPager() to tell the two apart.
    const auto& index = store_.duplicates().duplicateIndex();
    const duplicates::Pager pager = duplicates::groupPager(
        index ? std::optional<std::int64_t>(index->groupCount()) : std::nullopt,
        store_.duplicates().duplicatePage(), flags.isLoading);
    pager_->setVisible(pager.shown);
    pagerText_->setText(pager.text);
    previous_->setEnabled(pager.previous);
    next_->setEnabled(pager.next);
    // Cards are included because their move buttons also depend on scanning, trashing and
    // comparing.
    refreshCards();
}

} // namespace dornave::ui
