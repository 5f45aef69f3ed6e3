/*
 * Keeps the file list, its selection and its controls in step with the store. Signals from the
 * review queue, the scan session and the navigation reach the lambdas of connectSignals, which
 * reload the model, show the store's selection on the new rows and then bring the buttons, labels
 * and inspector up to date. User input goes the other way: filter edits pass through changeFilters
 * and row selections through writeViewSelection, and the store's signals bring the result back.
 * Selected files are remembered as positions in the model, so they must be worked out again after
 * each refresh before anything reads them. Two flags stop the selection from echoing between view
 * and store.
 */
#include "screens/files/FileListScreen.h"

#include "base/EnumText.h"
#include "base/NavigationSection.h"
#include "base/Saturating.h"
#include "kit/Accessibility.h"
#include "kit/ActionButton.h"
#include "kit/ControlMenu.h"
#include "kit/IconButton.h"
#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/Theme.h"
#include "screens/files/FileInspector.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileListText.h"
#include "screens/files/FileRows.h"

#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace dornave::ui {

namespace {

// The destinations this one screen serves. Elsewhere it keeps its last title and list, and a
// finished move to the Trash does not pull the focus here.
bool isFileDestination(Destination destination) {
    return destination == Destination::largeFiles || destination == Destination::considerRemoving ||
           destination == Destination::savedFiles;
}

} // namespace

// The order matters: the model must exist before makeSplitPane hands it to the row view, and the
// parts must exist before connectSignals and the update calls use their pointers. The pop-up is a
// window of its own, so it is made here but not added to the column.
FileListScreen::FileListScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store)
    , launcher_(context.launcher)
    , lastFilters_(context.store.navigation().filters())
    , lastDestination_(context.store.navigation().destination()) {
    setObjectName(QStringLiteral("fileList"));
    // The model the context names answers the inspector's explanations.
    if (context.intelligence) {
        store_.localModel().setIntelligence(context.intelligence);
    }
    model_ = new FileListModel(store_, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 10);
    column->setSpacing(8);
    column->addWidget(makeHeader());
    column->addWidget(makeFilterBar());
    column->addWidget(makeScanningRow());
    column->addWidget(makeSplitPane(), 1);
    makeFiltersPopup();
    connectSignals();

    updateTitle();
    updateFilterControls();
    reloadList();
    inspector_->refresh();
}

FileListScreen::~FileListScreen() = default;

// Called once, after the parts are made. The handlers run in the order written: the model is
// refreshed before the inspector or the pruning looks at the outcome.
void FileListScreen::connectSignals() {
    connect(inspector_, &FileInspector::closeRequested, this, [this] { setShowsInspector(false); });
    auto* previewShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), this);
    // The shortcut works while the focus is on this screen or on a widget inside it, so another
    // screen in the same window does not trigger it.
    previewShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previewShortcut, &QShortcut::activated, this, [this] {
        if (inspector_->isVisible()) {
            inspector_->previewFocused();
        }
    });

    // The list's inputs: every change reads the visible files anew.
    for (const auto signal : {&ReviewQueue::rulesChanged, &ReviewQueue::ignoredChanged,
                              &ReviewQueue::reviewItemsChanged}) {
        connect(&store_.review(), signal, this, [this] {
            reloadList();
            inspector_->refresh();
        });
    }
    for (const auto signal : {&ScanSession::snapshotChanged, &ScanSession::liveFilesChanged,
                              &ScanSession::removedChanged}) {
        // One loop serves several signals because their member pointers share one type; a signal
        // with other parameters would not fit the braced list and needs its own connect.
        connect(&store_.session(), signal, this, [this] {
            reloadList();
            inspector_->refresh();
        });
    }
    connect(&store_.navigation(), &Navigation::destinationChanged, this, [this] {
        // Noted for other destinations too, so that coming back is not mistaken for an edit of the
        // filters. The screenFiltersChanged handler compares against both values.
        lastDestination_ = store_.navigation().destination();
        lastFilters_ = store_.navigation().filters();
        if (isFileDestination(store_.navigation().destination())) {
            updateTitle();
            updateFilterControls();
            reloadList();
        }
    });
    connect(&store_.navigation(), &Navigation::screenFiltersChanged, this, [this] {
        updateFilterControls();
        reloadList();
        const FileFilters now = store_.navigation().filters();
        // Prunes only when the filters changed while the destination stayed the same, such as a
        // query going from "a" to "ab". If this signal comes with a change of screen, the
        // destination differs from the noted one and the selection is left alone.
        if (store_.navigation().destination() == lastDestination_ && !(now == lastFilters_)) {
            pruneSelection();
        }
        lastFilters_ = now;
        lastDestination_ = store_.navigation().destination();
    });
    connect(&store_.navigation(), &Navigation::selectionChanged, this, [this] {
        // Also runs for selections made in the view. In that case writingSelection_ is set, and
        // showStoreSelection renews the counts without touching the rows.
        showStoreSelection();
        updateControls();
    });
    connect(&store_.navigation(), &Navigation::focusedIDChanged, this, [this] {
        showStoreSelection();
        inspector_->refresh();
        updateControls();
    });
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this, [this] {
        updateControls();
        if (store_.trashFlow().isTrashing()) {
            // Taken at the start, while the moved files are still listed. A move begun from the
            // row menu with nothing selected leaves this empty, and the focus then stays where it
            // is when the move ends.
            trashedFrom_ =
                selectedVisible_.empty() ? std::nullopt : std::optional(selectedVisible_.front());
        } else if (trashedFrom_) {
            selectAfterTrash(*trashedFrom_);
            trashedFrom_.reset();
        }
    });
    for (const auto signal : {&ScanSession::isScanningChanged, &ScanSession::isSavedScanChanged,
                              &ScanSession::progressChanged}) {
        // These signals change labels and buttons but not the listed files, so the model is not
        // read again.
        connect(&store_.session(), signal, this, &FileListScreen::updateControls);
    }
    connect(rows_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileListScreen::writeViewSelection);
    rows_->onPreviewKey = [this] { return previewFocused(); };
    connect(rows_, &FileRowsView::rowMenuRequested, this, &FileListScreen::openRowMenu);
}

// --- state --------------------------------------------------------------------

void FileListScreen::setShowsInspector(bool shows) {
    // The wish to see the inspector is kept apart from its visibility: updateControls shows it
    // only with exactly one file selected, and it returns by itself when that is the case again.
    if (showsInspector_ != shows) {
        showsInspector_ = shows;
        updateControls();
    }
}

void FileListScreen::setShowsFilters(bool shows) {
    if (showFilters_ == shows) {
        return;
    }
    // Set before the pop-up is shown or hidden. When hide() below sends its Hide event,
    // eventFilter finds the flag already false and does nothing more.
    showFilters_ = shows;
    if (shows) {
        // The width is read below to align the right edges, so the pop-up must have its final size
        // first.
        filtersPopup_->adjustSize();
        // Under the button, its right edge on the button's, inside the window.
        const QPoint corner = filtersButton_->mapToGlobal(
            QPoint(filtersButton_->width(), filtersButton_->height() + 4));
        const int windowLeft = window()->mapToGlobal(QPoint(0, 0)).x();
        // A pop-up is placed in screen coordinates, hence the mapping above. With the button's
        // right edge at 900 and a pop-up 620 wide, its left edge lands at 280; if the window
        // starts at 400, it lands at 400 instead.
        filtersPopup_->move(std::max(windowLeft, corner.x() - filtersPopup_->width()), corner.y());
        filtersPopup_->show();
    } else {
        filtersPopup_->hide();
    }
    updateFilterControls();
}

// Watches the pop-up and the search field, which their builders register with installEventFilter.
// Events it does not consume go on to their widget.
bool FileListScreen::eventFilter(QObject* watched, QEvent* event) {
    // A click outside closes the pop-up; the button follows.
    if (watched == filtersPopup_ && event->type() == QEvent::Hide && showFilters_) {
        showFilters_ = false;
        updateFilterControls();
    }
    // Escape leaves the search as it is and hands the keys back to the list.
    if (watched == search_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        focusList();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FileListScreen::focusList() {
    if (listStack_->currentWidget() == rows_) {
        // The keys land on a row, shown by its ring, and select nothing: a
        // file is chosen only by the user (Space previews only a chosen one).
        showCurrentRow();
        rows_->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        // With the empty page showing there is no row to take the keys. The focus is dropped only
        // if it is inside this screen, so a field elsewhere keeps it.
        focused->clearFocus();
    }
}

// Moves the view's current row without changing the selection. A given `near` wins over the
// present current row; without it, a current row that still stands for a file is kept.
void FileListScreen::showCurrentRow(std::optional<std::size_t> near) {
    if (model_->fileCount() == 0) {
        return;
    }
    QModelIndex current = rows_->currentIndex();
    if (near) {
        // Clamped to the last file: with 5 files left, a `near` of 7 gives position 4. The early
        // return above matters here, as the count is unsigned and 0 - 1 would wrap round.
        current = model_->indexOfFile(std::min(*near, model_->fileCount() - 1));
    } else if (!current.isValid() || model_->record(current.siblingAtColumn(0)) == nullptr) {
        current = model_->indexOfFile(0);
    }
    if (current.isValid() && current != rows_->currentIndex()) {
        // NoUpdate moves only the current index. No selectionChanged follows, so nothing is
        // written to the store.
        rows_->selectionModel()->setCurrentIndex(current.siblingAtColumn(0),
                                                 QItemSelectionModel::NoUpdate);
    }
}

// Takes the first position that was selected before the move. If positions 3 and 4 went, position
// 3 now holds the file that was at 5, and it becomes the current row. Files still selected, for
// instance because they were not moved, keep the focus from being shifted.
void FileListScreen::selectAfterTrash(std::size_t from) {
    const Destination shown = store_.navigation().destination();
    if (!isFileDestination(shown) || !isVisible() || model_->fileCount() == 0 ||
        !selectedVisible_.empty()) {
        return;
    }
    // The keys go to the row that took the moved file's place, else the new
    // last one; the next move is again the user's choice.
    showCurrentRow(from);
    rows_->setFocus(Qt::OtherFocusReason);
}

// Edits a copy of the store's filters and sets it as a whole. The controls are not changed here;
// they follow when screenFiltersChanged comes back. The reference given to `change` is valid only
// during the call.
void FileListScreen::changeFilters(const std::function<void(FileFilters&)>& change) {
    FileFilters filters = store_.navigation().filters();
    change(filters);
    store_.navigation().setFilters(std::move(filters));
}

// --- the list and its selection -------------------------------------------------

void FileListScreen::reloadList() {
    // Must come first: the positions found by showStoreSelection are only good for the list they
    // were found in, and updateControls later looks files up by them.
    model_->refresh();
    showStoreSelection();
    // A new list has no current row; the keys on it keep their ring.
    if (rows_->hasFocus()) {
        showCurrentRow();
    }
    // The page is switched before updateControls runs, because that may call focusList, which asks
    // which page is showing.
    updateEmptyState();
    updateControls();
}

// Works out the selected positions and their total size, then builds the view's selection from
// them in one pass over the files. Selected paths that the list does not show are not counted here
// but stay in the store.
void FileListScreen::showStoreSelection() {
    const std::set<std::string>& selection = store_.navigation().selection();
    selectedVisible_.clear();
    selectedBytes_ = 0;
    QItemSelection items;
    QModelIndex current;
    if (!selection.empty()) {
        const std::optional<std::string>& focused = store_.navigation().focusedID();
        // Looked up by the records' own texts, with nothing made per file.
        const std::unordered_set<std::string_view> chosen(selection.begin(), selection.end());
        QModelIndex last;
        for (std::size_t at = 0; at < model_->fileCount(); ++at) {
            const FileRecord& file = model_->file(at);
            if (!chosen.contains(file.url.native())) {
                continue;
            }
            selectedVisible_.push_back(at);
            // Clamps at the limit of the integer type where a plain sum would overflow.
            selectedBytes_ = saturatingAdd(selectedBytes_, file.countedBytes());
            const QModelIndex index = model_->indexOfFile(at);
            // The file has been counted by now; without a valid index it is only left out of what
            // the view shows.
            if (!index.isValid()) {
                continue;
            }
            if (focused && *focused == file.url.native()) {
                current = index;
            }
            // Neighbouring rows go into one range.
            if (!items.isEmpty() && last.isValid() && last.parent() == index.parent() &&
                last.row() + 1 == index.row()) {
                QItemSelectionRange& range = items.last();
                // Selected rows 2, 3, 4 and 7 under one parent become two ranges, 2 to 4 and 7
                // alone, which keeps a "select all" from handing the view one range per file.
                range = QItemSelectionRange(range.topLeft(), index);
            } else {
                items.select(index, index);
            }
            last = index;
        }
    }
    // Placed after the counting on purpose: while the user's own selection is being written, the
    // positions and bytes must be renewed but the view must not be selected again.
    if (writingSelection_) {
        return;
    }
    // The select call emits selectionChanged at once, which lands in writeViewSelection. Without
    // the flag, the visible part would be written back and selected paths that are not listed
    // would be lost from the store.
    showingSelection_ = true;
    rows_->selectionModel()->select(items, QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
    if (current.isValid()) {
        rows_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    showingSelection_ = false;
}

// Replaces the store's selection with the files selected in the view. A row for which the model
// has no record adds nothing.
void FileListScreen::writeViewSelection() {
    if (showingSelection_) {
        return;
    }
    std::set<std::string> paths;
    for (const QItemSelectionRange& range : rows_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (const FileRecord* file = model_->record(model_->index(row, 0, range.parent()))) {
                paths.emplace(file->url.native());
            }
        }
    }
    // The view already shows this selection and its current row is the
    // user's: only the counts follow (through the store's signals).
    writingSelection_ = true;
    // The flag covers signals delivered during this call. A queued connection to selectionChanged
    // would arrive after it is reset and select the rows again.
    store_.navigation().setSelection(std::move(paths));
    writingSelection_ = false;
    updateControls();
}

// Reads the store's visible files and not the model. With /a and /b selected and a filter that
// leaves only /b, the selection becomes /b.
void FileListScreen::pruneSelection() {
    const std::set<std::string>& selection = store_.navigation().selection();
    if (selection.empty()) {
        return;
    }
    // These views point into the store's own strings, so the kept paths are gathered in a separate
    // set and the store is changed only after the last lookup.
    const std::unordered_set<std::string_view> chosen(selection.begin(), selection.end());
    std::set<std::string> kept;
    for (const FileRecord& file : store_.lists().visibleFiles()) {
        if (chosen.contains(file.url.native())) {
            kept.emplace(file.url.native());
        }
    }
    // An unchanged selection is not set again, which spares another round of signals.
    if (kept != selection) {
        store_.navigation().setSelection(std::move(kept));
    }
}

// The result tells the row view's key hook whether there was a file to preview.
bool FileListScreen::previewFocused() {
    const std::optional<FileRecord> file = store_.lists().focusedFile();
    if (!file) {
        return false;
    }
    store_.inspection().preview(file->url.path());
    return true;
}

// Builds a menu for the file at `position`, which must be below the model's file count. Its
// actions concern this one file, whatever else is selected, and their enabled states are those at
// the time of building.
QMenu* FileListScreen::rowMenu(std::size_t position) {
    // A copy, which the actions capture in turn: the list may be reloaded while the menu is open,
    // and the position could then name another file.
    const FileRecord file = model_->file(position);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    // The menu deletes itself when it closes, so a caller must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool trashing = store_.trashFlow().isTrashing();
    menu->addAction(QStringLiteral("Preview"), this,
                    [this, file] { store_.inspection().preview(file.url.path()); });
    menu->addAction(QStringLiteral("Show in File Manager"), this,
                    [this, file] { store_.inspection().revealInFileManager(file.url.path()); });
    QAction* trash = menu->addAction(QStringLiteral("Move to Trash\u2026"), this,
                                     [this, file] { store_.trashFlow().requestTrash({file}); });
    trash->setEnabled(store_.trashFlow().canTrash(file) && !store_.session().isScanning() &&
                      !trashing && !store_.data().isDemo());
    if (store_.navigation().destination() == Destination::savedFiles) {
        QAction* remove = menu->addAction(QStringLiteral("Remove saved choice"), this,
                                          [this, file] { store_.review().remove(file); });
        remove->setEnabled(!trashing);
    }
    menu->addSeparator();
    const std::filesystem::path folder = file.url.parent_path();
    menu->addAction(QStringLiteral("Always keep this file"), this,
                    [this, file] { store_.review().keep(file.url.path()); })
        ->setEnabled(!trashing);
    menu->addAction(QStringLiteral("Always keep its folder"), this,
                    [this, folder] { store_.review().keep(folder); })
        ->setEnabled(!trashing);
    menu->addAction(QStringLiteral("Exclude its folder from scans"), this,
                    [this, folder] { store_.review().exclude(folder); })
        ->setEnabled(!trashing);
    return menu;
}

void FileListScreen::openRowMenu(const QModelIndex& index, const QPoint& at) {
    // The row's place in the visible list, never its record's place in the
    // scan: a sorted or searched list shows the records in another order.
    const std::int64_t position = model_->position(index);
    // A negative position means the index stands for no file. It must be turned away before the
    // cast, which would make it a huge unsigned number.
    if (position < 0) {
        return;
    }
    QMenu* menu = rowMenu(static_cast<std::size_t>(position));
    // The row the menu acts on is the one drawn highlighted while it is open.
    markMenuRow(rows_, index, menu);
    menu->popup(at);
}

// --- what the controls show ---------------------------------------------------------

void FileListScreen::updateTitle() {
    const Destination shown = store_.navigation().destination();
    // The screen can be built while another destination is showing; it then takes the title of the
    // large files until a file destination is chosen.
    const Destination destination = isFileDestination(shown) ? shown : Destination::largeFiles;
    title_->setTitle(ui::title(destination));
    title_->setSubtitle(files::titleHelp(destination));
}

// Brings the filter controls to the store's values. None of these changes may count as a user's
// edit, so the connections made by the builders use signals such as textEdited and triggered,
// which setText and setChecked do not emit.
void FileListScreen::updateFilterControls() {
    const FileFilters filters = store_.navigation().filters();
    const QString query = QString::fromStdString(filters.query);
    // Setting the same text again would move the cursor to the end, which would disturb typing in
    // the middle of the query.
    if (search_->text() != query) {
        search_->setText(query);
    }
    clearSearch_->setVisible(!filters.query.empty());
    filtersButton_->setText(files::filtersLabel(filters));
    filtersButton_->setActionStyle({false, false, showFilters_ || filters.activeCount() > 0});
    setExpandedState(filtersButton_, showFilters_);
    filtersButton_->updateGeometry();

    const bool suggestions = store_.navigation().destination() == Destination::considerRemoving;
    reasonMenu_->setVisible(suggestions);
    QList<ControlMenu::Choice> reasons{{QStringLiteral("All reasons"), -1}};
    for (const SuggestionReason reason : SuggestionReasons::allCases) {
        reasons.push_back({QString::fromUtf8(enumText(reason)), static_cast<int>(reason)});
    }
    // -1 stands for no chosen reason, here as in the handler of the menu, which turns negative
    // values back into an empty optional.
    reasonMenu_->setChoices(reasons, filters.reason ? static_cast<int>(*filters.reason) : -1);
    reasonMenu_->setValue(files::reasonValue(filters.reason));

    const QString sort = QString::fromStdString(filters.sort);
    for (QAction* action : sortMenu_->actions()) {
        // The menu's section heading is an action too, but not a checkable one, and is passed
        // over.
        if (action->isCheckable()) {
            action->setChecked(action->data().toString() == sort);
        }
    }
    setPlainToolTip(sortButton_, QStringLiteral("Sort: ") + sort);
    sortButton_->setAccessibleDescription(sort);

    kindMenu_->setCurrent(filters.kind ? static_cast<int>(*filters.kind) : -1);
    kindMenu_->setValue(files::kindValue(filters.kind));
    sizeMenu_->setCurrent(static_cast<int>(filters.minimumMB));
    sizeMenu_->setValue(files::minimumSizeValue(filters.minimumMB));
    ageMenu_->setCurrent(static_cast<int>(filters.olderDays));
    ageMenu_->setValue(files::ageValue(filters.olderDays));
    protectionMenu_->setCurrent(QString::fromStdString(filters.protection));
    protectionMenu_->setValue(QString::fromStdString(filters.protection));
    const QString location = QString::fromStdString(filters.location);
    if (location_->text() != location) {
        location_->setText(location);
    }
}

void FileListScreen::updateEmptyState() {
    const bool empty = model_->fileCount() == 0;
    // The numbers are the order in which makeListPane adds the pages: 0 is the row view, 1 the
    // empty state.
    listStack_->setCurrentIndex(empty ? 1 : 0);
    if (!empty) {
        return;
    }
    const auto state =
        files::emptyState(store_.navigation().destination(), store_.lists().queue().empty(),
                          store_.session().snapshot().has_value(), store_.session().isScanning());
    emptyTitle_->setText(state.title);
    emptyExplanation_->setText(state.explanation);
    emptyButton_->setText(state.button);
    emptyButton_->updateGeometry();
}

// Sets the buttons, inspector and status line from the selection and the store. It can run often
// during a scan, since progressChanged leads here. selectedVisible_ must match the model's present
// content, as each position is looked up in it.
void FileListScreen::updateControls() {
    // The window's focus, also while a sheet has the keys.
    QWidget* focused = window()->focusWidget();
    const bool ownFocus = focused != nullptr && isAncestorOf(focused);
    const std::size_t selected = selectedVisible_.size();
    // Counted apart from the selection: with 3 files selected of which 2 can go to the Trash, the
    // button is enabled and its tooltip is made for 2.
    std::size_t removable = 0;
    for (const std::size_t at : selectedVisible_) {
        removable += store_.trashFlow().canTrash(model_->file(at)) ? 1 : 0;
    }
    const bool demo = store_.data().isDemo();
    const bool trashing = store_.trashFlow().isTrashing();
    const bool scanning = store_.session().isScanning();

    removeSaved_->setVisible(store_.navigation().destination() == Destination::savedFiles);
    removeSaved_->setEnabled(selected > 0 && !trashing);
    quickLook_->setEnabled(selected == 1 && !demo);
    reveal_->setEnabled(selected == 1 && !demo);
    trash_->setActionStyle({removable > 0, true, false});
    trash_->setEnabled(removable > 0 && !demo && !trashing && !scanning);
    setPlainToolTip(trash_, files::trashHelp(removable));
    inspectorToggle_->setEnabled(selected == 1);
    inspectorToggle_->setGlyphColor(showsInspector_ ? Theme::accent() : Theme::secondary());
    setToggledState(inspectorToggle_, showsInspector_);
    setPlainToolTip(inspectorToggle_, showsInspector_ ? QStringLiteral("Hide file details")
                                                      : QStringLiteral("Show file details"));
    inspector_->setShown(showsInspector_ && selected == 1);

    scanningRow_->setVisible(scanning);
    setPlainText(progress_, oneLine(store_.session().progress()));

    countLabel_->setText(files::countText(model_->fileCount(), model_->totalBytes()));
    // Cleared first, so the hint about scanning again stays only with the saved-scan text set
    // below.
    statusLabel_->setToolTip({});
    if (selected > 0) {
        statusLabel_->setText(files::selectedText(selected, selectedBytes_));
    } else if (store_.session().isSavedScan() && store_.session().snapshot()) {
        statusLabel_->setText(QStringLiteral("Saved ") +
                              files::dateTimeText(store_.session().snapshot()->date));
        statusLabel_->setToolTip(QStringLiteral("Scan again to refresh these results."));
    } else {
        statusLabel_->setText(QStringLiteral("Space to preview"));
    }
    // The empty page's wording also depends on whether a scan is running, which can change without
    // a reload of the list.
    if (model_->fileCount() == 0) {
        updateEmptyState();
    }
    // A control that goes away with the keys on it (the inspector closing,
    // a button disabled by the move it started) hands them to the list, not
    // to the next control of the chain.
    if (ownFocus && isVisible() && window()->focusWidget() != focused) {
        focusList();
    }
}

} // namespace dornave::ui
