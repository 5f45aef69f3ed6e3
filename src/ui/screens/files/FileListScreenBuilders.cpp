// The parts of the file list screen, each made once by its constructor.

#include "screens/files/FileListScreen.h"

#include "base/EnumText.h"
#include "base/NavigationSection.h"
#include "kit/Accessibility.h"
#include "kit/ActionButton.h"
#include "kit/BusyIndicator.h"
#include "kit/ControlMenu.h"
#include "kit/IconButton.h"
#include "kit/Label.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/FileKind.h"
#include "screens/files/FileInspector.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileListText.h"
#include "screens/files/FileRows.h"

#include <QActionGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace dornave::ui {

namespace {

// Also the base of the splitter's first sizes, where the list asks for 540 * 2 = 1080 pixels.
constexpr int kListMinimumWidth = 540;

QLabel* quietLabel(const QString& text, int pixelSize, QWidget* parent) {
    return styledLabel(text, pixelSize, QFont::Normal, Theme::secondary(), parent);
}

// A plain field for the search and the folder filter.
QLineEdit* plainField(const QString& placeholder, const QString& accessibleName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setFont(systemFont(13));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, Theme::secondary());
    field->setPalette(palette);
    // Turns off the native macOS focus ring, which would be drawn around the bare field inside its
    // rounded surroundings.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    return field;
}

} // namespace

// Needs model_ to be set, since the list pane passes it to the row view. Creates inspector_ as
// well, which connectSignals and updateControls use without a check.
QWidget* FileListScreen::makeSplitPane() {
    auto* frame = new CardFrame(this);
    frame->setObjectName(QStringLiteral("splitPane"));
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    split_ = new QSplitter(Qt::Horizontal, frame);
    // Without this, dragging the handle could fold a pane away entirely, past its minimum width.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    // The colour is written into the style text once, so a later change of the theme's rule colour
    // would need the style sheet to be set again.
    split_->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }").arg(Theme::rule().name()));
    split_->addWidget(makeListPane());
    inspector_ = new FileInspector(store_, split_);
    split_->addWidget(inspector_);
    // Extra width goes to the list; the inspector keeps its own when the window grows.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    // The splitter shares out the width it really has in proportion to these sizes, so they need
    // not add up to it.
    split_->setSizes({kListMinimumWidth * 2, FileInspector::kWidth});
    frameLayout->addWidget(split_);
    return frame;
}

// Lays out the title and the actions on the selected files. Which buttons are visible or enabled
// is left to updateControls, and the click handlers read the selection when they run, not when
// they are made.
QWidget* FileListScreen::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    title_ = new ScreenTitle(QString(), QString(), header);
    title_->setObjectName(QStringLiteral("fileListTitle"));
    row->addWidget(title_, 0, Qt::AlignVCenter);
    // Takes up the free width, so the buttons stay at the right edge whatever the length of the
    // title.
    row->addStretch(1);

    removeSaved_ = new ActionButton(QStringLiteral("Remove saved"), {}, header);
    removeSaved_->setObjectName(QStringLiteral("removeSaved"));
    removeSaved_->setToolTip(
        QStringLiteral("Forget these saved choices without moving the files."));
    // Hands over no files, unlike the Trash button: the review queue itself works on what is
    // selected.
    connect(removeSaved_, &QAbstractButton::clicked, this,
            [this] { store_.review().removeSelected(); });
    row->addWidget(removeSaved_);

    quickLook_ = new ActionButton(QStringLiteral("Preview"), {}, header);
    quickLook_->setObjectName(QStringLiteral("quickLook"));
    quickLook_->setSymbol(QStringLiteral("eye"));
    quickLook_->setToolTip(QStringLiteral("Select one file to preview. Space also opens Preview."));
    connect(quickLook_, &QAbstractButton::clicked, this, [this] {
        // updateControls enables the button only for a single selected file, so the front is that
        // file. The check keeps front() from being called on an empty vector.
        if (!selectedVisible_.empty()) {
            store_.inspection().preview(model_->file(selectedVisible_.front()).url.path());
        }
    });
    row->addWidget(quickLook_);

    reveal_ = new ActionButton(QStringLiteral("Show in File Manager"), {}, header);
    reveal_->setObjectName(QStringLiteral("reveal"));
    reveal_->setSymbol(QStringLiteral("folder"));
    reveal_->setToolTip(
        QStringLiteral("Show the selected file in its enclosing folder in your file manager."));
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (!selectedVisible_.empty()) {
            store_.inspection().revealInFileManager(
                model_->file(selectedVisible_.front()).url.path());
        }
    });
    row->addWidget(reveal_);

    trash_ = new ActionButton(QStringLiteral("Move to Trash\u2026"), {}, header);
    trash_->setObjectName(QStringLiteral("moveToTrash"));
    trash_->setSymbol(QStringLiteral("trash"));
    connect(trash_, &QAbstractButton::clicked, this, [this] {
        // The records are copied, so the request does not depend on positions that a reload may
        // shift. The whole selection goes along, in list order; the count of removable files
        // serves only the button's state and tooltip.
        std::vector<FileRecord> files;
        files.reserve(selectedVisible_.size());
        for (const std::size_t at : selectedVisible_) {
            files.push_back(model_->file(at));
        }
        store_.trashFlow().requestTrash(files);
    });
    row->addWidget(trash_);

    inspectorToggle_ = new IconButton(QStringLiteral("sidebar.right"), 14, header);
    inspectorToggle_->setObjectName(QStringLiteral("inspectorToggle"));
    iconHitArea(inspectorToggle_, 32);
    // Matches the initial value of showsInspector_; from then on updateControls keeps the two
    // alike.
    setToggledState(inspectorToggle_, false);
    inspectorToggle_->setAccessibleName(QStringLiteral("Toggle file details"));
    // Goes through the setter, so the button's look and the inspector change together in
    // updateControls.
    connect(inspectorToggle_, &QAbstractButton::clicked, this,
            [this] { setShowsInspector(!showsInspector_); });
    row->addWidget(inspectorToggle_);
    return header;
}

// The search field with its glass and its clear button, on the surface that
// draws its focus, for the filter bar `bar`.
QWidget* FileListScreen::makeSearchField(QWidget* bar) {
    auto* fieldRow = new QWidget;
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(13, 0, 13 - 8, 0);
    fieldLayout->setSpacing(9);
    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), Theme::secondary(), fieldRow);
    glass->setFixedSize(13, 13);
    fieldLayout->addWidget(glass);
    search_ = plainField(QStringLiteral("Search name or location"), QStringLiteral("Search files"),
                         fieldRow);
    search_->setObjectName(QStringLiteral("search"));
    // The stretch gives the field the width left between the glass and the clear button.
    fieldLayout->addWidget(search_, 1);
    clearSearch_ = new IconButton(QStringLiteral("xmark.circle.fill"), 13, fieldRow);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    iconHitArea(clearSearch_, 32);
    clearSearch_->setGlyphColor(Theme::secondary());
    clearSearch_->setAccessibleName(QStringLiteral("Clear search"));
    clearSearch_->setToolTip(QStringLiteral("Clear search"));
    fieldLayout->addWidget(clearSearch_);
    ControlSurface* surface = controlSurface(fieldRow, false);
    // The row was made without a parent and goes onto the surface. Giving the surface to the bar
    // ties it to the bar's lifetime.
    surface->setParent(bar);
    surface->followFocusOf(search_);
    // textEdited is sent for the user's edits only. With textChanged, the setText in
    // updateFilterControls would come back here as a new edit.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        changeFilters([&](FileFilters& filters) { filters.query = text.toStdString(); });
    });
    // Only the filter is cleared. The field empties, and this button hides, when
    // updateFilterControls runs on the store's signal.
    connect(clearSearch_, &QAbstractButton::clicked, this,
            [this] { changeFilters([](FileFilters& filters) { filters.query.clear(); }); });
    // Lets eventFilter see Escape before the field does and give the keys back to the list.
    search_->installEventFilter(this);
    return surface;
}

// Builds the row of search field, filters button, reason menu and sort button. The search field
// takes the free width; the others keep to their own.
QWidget* FileListScreen::makeFilterBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(makeSearchField(bar), 1);

    filtersButton_ = new ActionButton(QStringLiteral("Filters"), {}, bar);
    // Read as a disclosure of the filters' pop-up, collapsed at first.
    setExpandedState(filtersButton_, false);
    filtersButton_->setObjectName(QStringLiteral("filters"));
    filtersButton_->setSymbol(QStringLiteral("line.3.horizontal.decrease"));
    connect(filtersButton_, &QAbstractButton::clicked, this,
            [this] { setShowsFilters(!showFilters_); });
    row->addWidget(filtersButton_);

    // Gets its choices in updateFilterControls, which also hides it on the destinations other than
    // considerRemoving.
    reasonMenu_ = new ControlMenu(QStringLiteral("Review reason"), bar);
    reasonMenu_->setObjectName(QStringLiteral("reasonMenu"));
    reasonMenu_->setFixedWidth(145);
    connect(reasonMenu_, &ControlMenu::chosen, this, [this](const QVariant& value) {
        changeFilters([&](FileFilters& filters) {
            // The choice "All reasons" carries -1 and becomes an empty optional. The test is for
            // below zero, so a reason whose number is 0 still counts as a reason.
            filters.reason = value.toInt() < 0
                                 ? std::nullopt
                                 : std::optional(static_cast<SuggestionReason>(value.toInt()));
        });
    });
    row->addWidget(reasonMenu_);

    sortButton_ = new IconButton(QStringLiteral("arrow.up.arrow.down"), 14, bar);
    sortButton_->setObjectName(QStringLiteral("sort"));
    iconHitArea(sortButton_, 32);
    sortButton_->setGlyphColor(Theme::ink());
    sortButton_->setAccessibleName(QStringLiteral("Sort files"));
    // A child of the button, so it goes with it. The same menu is opened each time and only its
    // check marks change.
    sortMenu_ = new QMenu(sortButton_);
    sortMenu_->setObjectName(QStringLiteral("sortMenu"));
    sortMenu_->addSection(QStringLiteral("Sort"));
    auto* group = new QActionGroup(sortMenu_);
    // Choosing one order unchecks the one before, and updateFilterControls can rely on this when
    // it checks the action that matches the store.
    group->setExclusive(true);
    for (const std::string_view sort :
         {FileSort::largestFirst, FileSort::onDisk, FileSort::oldestFirst, FileSort::name}) {
        QAction* action = sortMenu_->addAction(QString::fromUtf8(sort.data(), sort.size()));
        action->setCheckable(true);
        // The text is both what the user reads and the value stored in the filters.
        // updateFilterControls compares this data with filters.sort to find the action to check.
        action->setData(QString::fromUtf8(sort.data(), sort.size()));
        group->addAction(action);
        // The handler keeps a view of the name and not a copy, so the FileSort texts must outlive
        // the menu. It listens to triggered because checking the action from code emits toggled as
        // well, which would write the filter again.
        connect(action, &QAction::triggered, this, [this, sort] {
            changeFilters([&](FileFilters& filters) { filters.sort = std::string(sort); });
        });
    }
    connect(sortButton_, &QAbstractButton::clicked, this, [this] {
        // Opens the menu at the button's lower left corner; popup() takes screen coordinates and
        // returns at once, without waiting for a choice.
        sortMenu_->popup(sortButton_->mapToGlobal(QPoint(0, sortButton_->height())));
    });
    row->addWidget(sortButton_);
    return bar;
}

// Builds the pop-up hidden; setShowsFilters sizes, places and shows it. Its controls start with
// neutral values and get the store's when the constructor calls updateFilterControls.
QWidget* FileListScreen::makeFiltersPopup() {
    // The screen is the parent for ownership, but the Popup flag makes this a window of its own
    // that closes on a click outside it.
    filtersPopup_ = new QFrame(this, Qt::Popup);
    filtersPopup_->setObjectName(QStringLiteral("advancedFilters"));
    // The click that closes the pop-up is not passed on to what lies beneath. Otherwise a click on
    // the filters button would close the pop-up and open it again at once.
    filtersPopup_->setAttribute(Qt::WA_NoMouseReplay);
    filtersPopup_->setFrameShape(QFrame::StyledPanel);
    filtersPopup_->setAutoFillBackground(true);
    QPalette palette = filtersPopup_->palette();
    palette.setColor(QPalette::Window, Theme::ground());
    filtersPopup_->setPalette(palette);
    auto* outer = new QVBoxLayout(filtersPopup_);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* well = new Panel(filtersPopup_);
    // A fixed width keeps the pop-up equally wide whatever the menus show, so its place under the
    // button does not shift with the chosen values.
    well->setFixedWidth(610);
    outer->addWidget(well);
    QVBoxLayout* content = well->contentLayout();
    content->setSpacing(12);

    auto* menus = new QHBoxLayout;
    menus->setSpacing(12);
    // Makes a captioned menu and adds it as one of the equally wide columns. The caption also
    // names the menu itself. The references it captures are to locals, so it must not be used
    // after this method returns.
    const auto addMenu = [&](const QString& caption, const QString& name) {
        auto* menuColumn = new QVBoxLayout;
        menuColumn->setSpacing(6);
        menuColumn->addWidget(styledLabel(caption, 12, QFont::Medium, Theme::secondary(), well));
        auto* menu = new ControlMenu(caption, well);
        menu->setObjectName(name);
        menuColumn->addWidget(menu);
        menus->addLayout(menuColumn, 1);
        return menu;
    };
    kindMenu_ = addMenu(QStringLiteral("File type"), QStringLiteral("kindMenu"));
    sizeMenu_ = addMenu(QStringLiteral("Minimum size"), QStringLiteral("sizeMenu"));
    ageMenu_ = addMenu(QStringLiteral("Modified"), QStringLiteral("ageMenu"));
    protectionMenu_ = addMenu(QStringLiteral("Protection"), QStringLiteral("protectionMenu"));
    content->addLayout(menus);

    // -1 stands for no type, the same number updateFilterControls passes to setCurrent when
    // filters.kind is empty.
    QList<ControlMenu::Choice> kinds{{QStringLiteral("Any type"), -1}};
    for (const FileKind kind : FileKinds::allCases) {
        kinds.push_back({QString::fromUtf8(FileKinds::title(kind)), static_cast<int>(kind)});
    }
    kindMenu_->setChoices(kinds, -1);
    QList<ControlMenu::Choice> sizes;
    for (const int size : {0, 50, 100, 500, 1000}) {
        // The text comes from the same function that updateFilterControls uses for the menu's
        // value, so the entry 500 reads the same in the list and on the closed menu.
        sizes.push_back({files::minimumSizeValue(size), size});
    }
    sizeMenu_->setChoices(sizes, 0);
    QList<ControlMenu::Choice> ages;
    // Each number is stored as it is in olderDays when chosen; its text again comes from the
    // function that labels the closed menu.
    for (const int days : {0, 30, 90, 180, 365}) {
        ages.push_back({files::ageValue(days), days});
    }
    ageMenu_->setChoices(ages, 0);
    QList<ControlMenu::Choice> protections;
    for (const std::string_view value :
         {FileProtection::all, FileProtection::removableOnly, FileProtection::protectedOnly}) {
        const QString text = QString::fromUtf8(value.data(), value.size());
        // Here the text is its own value: what is shown is what goes into filters.protection, so
        // changing a wording changes the filter value as well.
        protections.push_back({text, text});
    }
    protectionMenu_->setChoices(protections, QString());
    connect(kindMenu_, &ControlMenu::chosen, this, [this](const QVariant& value) {
        changeFilters([&](FileFilters& filters) {
            // Any negative value clears the filter; others are cast back to the FileKind whose
            // number was put into the choice above.
            filters.kind = value.toInt() < 0 ? std::nullopt
                                             : std::optional(static_cast<FileKind>(value.toInt()));
        });
    });
    connect(sizeMenu_, &ControlMenu::chosen, this, [this](const QVariant& value) {
        // Read as a 64-bit number, though the choices are plain ints; the variant converts between
        // them.
        changeFilters([&](FileFilters& filters) { filters.minimumMB = value.toLongLong(); });
    });
    connect(ageMenu_, &ControlMenu::chosen, this, [this](const QVariant& value) {
        changeFilters([&](FileFilters& filters) { filters.olderDays = value.toLongLong(); });
    });
    connect(protectionMenu_, &ControlMenu::chosen, this, [this](const QVariant& value) {
        changeFilters(
            [&](FileFilters& filters) { filters.protection = value.toString().toStdString(); });
    });

    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    auto* folderRow = new QWidget;
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(13, 0, 13, 0);
    location_ = plainField(QStringLiteral("Folder path contains\u2026"),
                           QStringLiteral("Filter by folder path"), folderRow);
    location_->setObjectName(QStringLiteral("location"));
    folderLayout->addWidget(location_);
    ControlSurface* folderSurface = controlSurface(folderRow, false);
    folderSurface->setParent(well);
    second->addWidget(folderSurface, 1);
    // Filters with each keystroke, as the search does, and likewise ignores text set from code, so
    // showing the store's location does not write it again.
    connect(location_, &QLineEdit::textEdited, this, [this](const QString& text) {
        changeFilters([&](FileFilters& filters) { filters.location = text.toStdString(); });
    });
    auto* reset = new ActionButton(QStringLiteral("Reset filters"), {}, well);
    reset->setObjectName(QStringLiteral("resetFilters"));
    // Sets a fresh set of filters, which puts back the query and the sort order along with the
    // fields of this pop-up. The controls change when the store reports it.
    connect(reset, &QAbstractButton::clicked, this,
            [this] { store_.navigation().setFilters(FileFilters{}); });
    second->addWidget(reset);
    content->addLayout(second);

    // Brings the Hide event to eventFilter. Without it, a click outside would close the pop-up but
    // leave showFilters_ true, and the next click on the button would only reset the flag.
    filtersPopup_->installEventFilter(this);
    return filtersPopup_;
}

// Builds the line shown above the list during a scan. updateControls decides on its visibility and
// fills in the progress text.
QWidget* FileListScreen::makeScanningRow() {
    scanningRow_ = new QWidget(this);
    scanningRow_->setObjectName(QStringLiteral("scanningRow"));
    auto* row = new QHBoxLayout(scanningRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new BusyIndicator(scanningRow_));
    progress_ = quietLabel({}, 11, scanningRow_);
    progress_->setObjectName(QStringLiteral("scanProgress"));
    // The stretch lets the progress text use the free width and holds the button at the right edge
    // while the text changes.
    row->addWidget(progress_, 1);
    auto* view = new QToolButton(scanningRow_);
    view->setObjectName(QStringLiteral("viewScan"));
    view->setText(QStringLiteral("View scan"));
    view->setAutoRaise(true);
    view->setFont(systemFont(12, QFont::Medium));
    QPalette palette = view->palette();
    palette.setColor(QPalette::ButtonText, Theme::accent());
    view->setPalette(palette);
    connect(view, &QToolButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::overview); });
    row->addWidget(view);
    // Hidden until updateControls finds a scan running, which it checks for the first time from
    // the constructor's reloadList.
    scanningRow_->hide();
    return scanningRow_;
}

// Stacks the column captions, the rows or the empty state, and the status line. model_ must
// already be set, as the row view takes it in its constructor.
QWidget* FileListScreen::makeListPane() {
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("listPane"));
    // Together with the splitter's refusal to collapse its children, this is the narrowest the
    // user can drag the list.
    pane->setMinimumWidth(kListMinimumWidth);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(pane);
    header->setObjectName(QStringLiteral("columnHeader"));
    // The labels inside have no tooltip of their own, so Qt shows this one over them too.
    header->setToolTip(QStringLiteral(
        "Logical sizes may differ from physical space reclaimed on copy-on-write file systems "
        "(Btrfs, XFS) or in the cloud."));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 8, 8);
    headerRow->addWidget(quietLabel(QStringLiteral("Name and location"), 11, header));
    headerRow->addStretch(1);
    headerRow->addWidget(quietLabel(QStringLiteral("Size \u00B7 Modified"), 11, header));
    column->addWidget(header);
    column->addWidget(ruleLine(pane));

    listStack_ = new QStackedWidget(pane);
    rows_ = new FileRowsView(store_, model_, listStack_);
    // The row view must be added first: updateEmptyState picks the pages by number, 0 for the rows
    // and 1 for the empty state.
    listStack_->addWidget(rows_);
    listStack_->addWidget(makeEmptyState());
    column->addWidget(listStack_, 1);
    column->addWidget(ruleLine(pane));

    auto* status = new QWidget(pane);
    status->setObjectName(QStringLiteral("statusLine"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(8, 8, 8, 8);
    // Both labels of this line start empty and are written by updateControls: the count and size
    // of the listed files on the left, the selection or a hint on the right.
    countLabel_ = quietLabel({}, 11, status);
    countLabel_->setObjectName(QStringLiteral("count"));
    statusRow->addWidget(countLabel_);
    statusRow->addStretch(1);
    statusLabel_ = quietLabel({}, 11, status);
    statusLabel_->setObjectName(QStringLiteral("status"));
    statusRow->addWidget(statusLabel_);
    column->addWidget(status);
    return pane;
}

QWidget* FileListScreen::makeEmptyState() {
    // Made without a parent, because the stacked widget takes ownership when the page is added.
    emptyState_ = new QWidget;
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(emptyState_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(15);
    // This stretch and the equal one at the end keep the content in the middle of the page's
    // height.
    column->addStretch(1);
    auto* symbol =
        new SymbolView(QStringLiteral("doc.text.magnifyingglass"), Theme::secondary(), emptyState_);
    symbol->setFixedSize(34, 34);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    emptyTitle_ = styledLabel({}, 17, QFont::DemiBold, Theme::ink(), emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    column->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyExplanation_ = quietLabel({}, 13, emptyState_);
    emptyExplanation_->setObjectName(QStringLiteral("emptyExplanation"));
    emptyExplanation_->setAlignment(Qt::AlignHCenter);
    // The label is added below without an alignment, so it gets the full width and wraps there;
    // its lines are centred by the label itself.
    emptyExplanation_->setWordWrap(true);
    column->addWidget(emptyExplanation_);
    emptyButton_ = new ActionButton({}, {}, emptyState_);
    emptyButton_->setObjectName(QStringLiteral("emptyButton"));
    connect(emptyButton_, &QAbstractButton::clicked, this, [this] {
        // Worked out again at the click from the same four inputs as in updateEmptyState, so no
        // copy of the state has to be kept in step with the button.
        const auto state = files::emptyState(
            store_.navigation().destination(), store_.lists().queue().empty(),
            store_.session().snapshot().has_value(), store_.session().isScanning());
        // There is no default branch, so a compiler that checks enum switches can point here when
        // a new way is added.
        switch (state.way) {
        case files::EmptyState::Way::browseLargeFiles:
            store_.navigation().navigate(Destination::largeFiles);
            break;
        case files::EmptyState::Way::chooseFolder:
            store_.chooseFolder();
            break;
        case files::EmptyState::Way::resetFilters:
            // The same full reset as in the filters pop-up. If files then match, the store's
            // signal reloads the list and the row page comes back.
            store_.navigation().setFilters(FileFilters{});
            break;
        }
    });
    column->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return emptyState_;
}

} // namespace dornave::ui
