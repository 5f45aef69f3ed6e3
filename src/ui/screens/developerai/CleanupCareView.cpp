/*
 * Builds the storage clean-up screen and keeps its widgets in step with the store's controllers.
 * Controls call into a controller, whose change signals come back to rebuild or to one of the
 * narrower refresh methods. A rebuild filters the report into the list model, then shows the
 * controller's selection on the new rows, then refreshes the controls, which read both; that order
 * matters. Edits in the list travel the other way and are merged into the controller's selection.
 * The model works on pointers to the report's groups, so work that outlasts the current rows takes
 * copies first.
 */
#include "screens/developerai/CleanupCareView.h"

#include "brand/GlassesMark.h"
#include "kit/Accessibility.h"
#include "kit/ActionButton.h"
#include "kit/ControlMenu.h"
#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/RowButtons.h"
#include "kit/ScreenTitle.h"
#include "kit/SheetWindow.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/developerai/CleanupCareText.h"
#include "screens/developerai/CleanupConfirmationSheet.h"
#include "screens/developerai/CleanupGroupList.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

// Hands a watched widget's key presses to `handle`, which says whether it
// took the key.
class KeyHandler final : public QObject {
public:
    // The parent owns the filter, so it lives as long as the widget it serves. Constructing it is
    // not enough: the caller must also pass it to installEventFilter.
    KeyHandler(QObject* parent, std::function<bool(QKeyEvent*)> handle)
        : QObject(parent)
        , handle_(std::move(handle)) {}

    // Returning true swallows the key press, so the watched widget never sees it. Key presses the
    // handler declines, and events of other types, go on as usual. The cast is valid only because
    // the type is tested first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && handle_(static_cast<QKeyEvent*>(event))) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QKeyEvent*)> handle_;
};

// The colour goes into the label's own palette, so it overrides the one inherited from the parent.
// Only WindowText changes; the other roles stay as they were.
QLabel* lineLabel(int pixelSize, const QColor& color, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setFont(systemFont(pixelSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The projects-folder menu: borderless, the folder symbol, the folder's
// name cut in the middle to fit, and the menu's chevron.
class FolderMenuButton : public QToolButton {
public:
    // Declares no signals or slots of its own and so carries no Q_OBJECT. The view stores it as a
    // plain QToolButton and casts back to reach setName.
    explicit FolderMenuButton(QWidget* parent)
        : QToolButton(parent) {}

    // Keeps the full name; shortening happens at paint time, so a change of width or font needs no
    // new call here.
    void setName(const QString& name) {
        name_ = name;
        update();
    }

protected:
    // Draws the whole button without calling the base class, so the text, icon and menu arrow
    // QToolButton would normally draw do not appear. The hover box is drawn only while the button
    // is enabled, before the opacity is set; a disabled button shows its symbol, name and chevron
    // at half strength.
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && isEnabled()) {
            paintRoundedBox(painter, QRectF(rect()), 8, Theme::well(), Theme::clear(), 0);
        }
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        const QColor ink = Theme::ink();
        const int middle = height() / 2;
        Symbols::paint(painter, QStringLiteral("folder"), QRectF(8, middle - 7, 14, 14),
                       Theme::secondary());
        const int chevron = 10;
        const int textLeft = 8 + 14 + 6;
        // Reserves room for the chevron before the name is cut. At the 180 pixels the header gives
        // the button, text runs from 28 to 156, leaving 128 for the name.
        const int textRight = width() - 8 - chevron - 6;
        painter.setFont(font());
        painter.setPen(ink);
        const QFontMetrics metrics(font());
        const QString shown =
            metrics.elidedText(name_, Qt::ElideMiddle, std::max(0, textRight - textLeft));
        painter.drawText(QRect(textLeft, 0, textRight - textLeft, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        // The chevron follows the drawn text rather than sitting at the right edge. A 50-pixel
        // name puts it at 28 + 50 + 6 = 84; a name filling all 128 pixels puts it at 162, ending
        // at 172, which keeps the 8-pixel margin.
        const int chevronLeft = textLeft + metrics.horizontalAdvance(shown) + 6;
        Symbols::paint(painter, QStringLiteral("chevron.down"),
                       QRectF(chevronLeft, middle - chevron / 2.0, chevron, chevron),
                       Theme::secondary());
    }

private:
    QString name_;
};

} // namespace

// All the widgets are built before any store signal is connected, and the first refreshes come
// last, because rebuild touches the list model, the age menu and every control. A new widget that
// rebuild or refreshControls uses must be created above those calls.
CleanupCareView::CleanupCareView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store)
    , category_(QString::fromLatin1(CareText::kAllStorage)) {
    setObjectName(QStringLiteral("screen.Developer & AI"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(8);
    column->addWidget(makeHeader());
    column->addWidget(makeFilters());
    progress_ = lineLabel(11, Theme::secondary(), this);
    progress_->setObjectName(QStringLiteral("careProgress"));
    column->addWidget(progress_);
    warning_ = lineLabel(12, Theme::warning(), this);
    warning_->setObjectName(QStringLiteral("careWarning"));
    warning_->setWordWrap(true);
    column->addWidget(warning_);
    column->addWidget(makeSummary());
    column->addWidget(makeList(), 1);
    column->addWidget(makeAbout());

    CleanupController& care = store_.care();
    connect(&care, &CleanupController::reportChanged, this, &CleanupCareView::rebuild);
    connect(&care, &CleanupController::activityChanged, this, &CleanupCareView::rebuild);
    // A changed selection leaves the rows as they are, so the list is not rebuilt; only the
    // highlighting and the controls that depend on the chosen groups are brought up to date.
    connect(&care, &CleanupController::selectionChanged, this, [this] {
        showSelection();
        refreshControls();
    });
    connect(&care, &CleanupController::olderDaysChanged, this, [this] {
        rebuild();
        store_.settings().publishAIInventory();
    });
    connect(&care, &CleanupController::projectRootChanged, this, &CleanupCareView::refreshFolder);
    // The braced list gives `signal` a single type, so the signals in one loop must belong to the
    // same class and share a signature. A signal with arguments of its own needs a separate
    // connect.
    for (auto signal :
         {&CleanupController::isScanningChanged, &CleanupController::isStoppingChanged}) {
        connect(&care, signal, this, &CleanupCareView::refreshControls);
    }
    connect(&care, &CleanupController::progressChanged, this, &CleanupCareView::refreshProgress);
    connect(&care, &CleanupController::errorChanged, this, &CleanupCareView::refreshControls);
    connect(&store_.review(), &ReviewQueue::rulesChanged, this, &CleanupCareView::rebuild);
    for (auto signal : {&TrashFlow::isTrashingChanged, &TrashFlow::restoringChanged,
                        &TrashFlow::showConfirmationChanged}) {
        connect(&store_.trashFlow(), signal, this, &CleanupCareView::refreshControls);
    }
    connect(&store_.session(), &ScanSession::isScanningChanged, this,
            &CleanupCareView::refreshControls);
    connect(&store_.duplicates(), &DuplicateSearch::isComparingChanged, this,
            &CleanupCareView::refreshControls);
    // No signal has reported the starting state, so it is pulled in here: the folder's name first,
    // then the rows, the selection, the age shown in its menu and the controls.
    refreshFolder();
    rebuild();
}

// The sheet is a child of this view, so QWidget's destructor deletes it after this class's members
// are gone. Cutting its connections here keeps a late finished signal from running the handler
// that reads and clears sheet_.
CleanupCareView::~CleanupCareView() {
    if (sheet_) {
        sheet_->disconnect(this);
    }
}

QWidget* CleanupCareView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ScreenTitle(QStringLiteral("Developer & AI"),
                                   QStringLiteral("Review generated project files, AI storage and "
                                                  "owned temporary items. Modification age does "
                                                  "not prove an item is unused."),
                                   header),
                   0, Qt::AlignVCenter);
    row->addStretch(1);

    folderMenu_ = new FolderMenuButton(header);
    folderMenu_->setObjectName(QStringLiteral("projectsFolder"));
    folderMenu_->setAutoRaise(true);
    folderMenu_->setPopupMode(QToolButton::InstantPopup);
    folderMenu_->setFont(systemFont(12));
    folderMenu_->setFixedWidth(180);
    folderMenu_->setFixedHeight(ActionButton::kHeight);
    folderMenu_->setAttribute(Qt::WA_Hover);
    Symbols::tag(folderMenu_, QStringLiteral("folder"));
    auto* menu = new QMenu(folderMenu_);
    // Publishing is handed over as a callback instead of being called on the next line, so it is
    // up to chooseRoot when it runs.
    menu->addAction(QStringLiteral("Choose projects folder\u2026"), this, [this] {
        store_.care().chooseRoot([this] { store_.settings().publishAIInventory(); });
    });
    menu->addAction(QStringLiteral("Home"), this, &CleanupCareView::goHome);
    folderMenu_->setMenu(menu);
    row->addWidget(folderMenu_, 0, Qt::AlignVCenter);

    // The glasses and the stop button share one container, so refreshControls can swap the pair
    // for the check button with a single visibility change each way. A hidden widget takes no room
    // in the row.
    running_ = new QWidget(header);
    auto* runningRow = new QHBoxLayout(running_);
    runningRow->setContentsMargins(0, 0, 0, 0);
    runningRow->setSpacing(8);
    glasses_ = new ScanningGlasses(running_);
    glasses_->setFixedSize(30, 15);
    runningRow->addWidget(glasses_, 0, Qt::AlignVCenter);
    stop_ = new ActionButton(CareText::stopTitle(false), ActionStyle{}, running_);
    connect(stop_, &QAbstractButton::clicked, this, [this] { store_.care().cancel(); });
    runningRow->addWidget(stop_, 0, Qt::AlignVCenter);
    row->addWidget(running_, 0, Qt::AlignVCenter);

    check_ =
        new ActionButton(QStringLiteral("Check storage"), ActionStyle{.primary = true}, header);
    // The rules are read at the click, so each check starts with the rules in force at that
    // moment.
    connect(check_, &QAbstractButton::clicked, this,
            [this] { store_.care().scan(store_.review().rules()); });
    row->addWidget(check_, 0, Qt::AlignVCenter);

    clean_ = new ActionButton(CareText::cleanTitle(0), ActionStyle{}, header);
    clean_->setObjectName(QStringLiteral("cleanUp"));
    connect(clean_, &QAbstractButton::clicked, this, &CleanupCareView::openConfirmation);
    row->addWidget(clean_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* CleanupCareView::makeFilters() {
    auto* filters = new QWidget(this);
    auto* row = new QHBoxLayout(filters);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("careSearch"));
    search_->setPlaceholderText(QStringLiteral("Search app or location"));
    search_->setAccessibleName(QStringLiteral("Search developer and AI storage"));
    search_->setFrame(false);
    search_->setFont(systemFont(13));
    search_->setTextMargins(10, 0, 10, 0);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    ControlSurface* surface = controlSurface(search_, false);
    surface->setParent(filters);
    row->addWidget(surface, 1);
    // Each edit of the text refilters the report already held; it does not start a new check.
    connect(search_, &QLineEdit::textChanged, this, &CleanupCareView::rebuild);

    categoryMenu_ = new ControlMenu(QStringLiteral("Storage category"), filters);
    categoryMenu_->setFixedWidth(195);
    QList<ControlMenu::Choice> categories;
    for (const QString& choice : CareText::categoryChoices()) {
        // A choice is a label followed by the value that `chosen` reports. For categories both are
        // the title, so the string that comes back can be compared with category_ directly.
        categories.push_back({choice, choice});
    }
    categoryMenu_->setChoices(categories, category_);
    categoryMenu_->setValue(category_);
    connect(categoryMenu_, &ControlMenu::chosen, this,
            [this](const QVariant& value) { setCategory(value.toString()); });
    row->addWidget(categoryMenu_);

    ageMenu_ = new ControlMenu(QStringLiteral("Minimum modification age"), filters);
    ageMenu_->setFixedWidth(120);
    QList<ControlMenu::Choice> ages;
    for (const int days : CareText::kAgeChoices) {
        // Here label and value differ: 30 is shown as "30+ days" but comes back as the number 30,
        // which is what setOlderDays takes. The text on the closed menu is set by the first
        // rebuild.
        ages.push_back({CareText::ageText(days), days});
    }
    ageMenu_->setChoices(ages, store_.care().olderDays());
    // Only the controller is told. Its olderDaysChanged signal leads back to rebuild, which
    // updates this menu, so an age set elsewhere shows up by the same path.
    connect(ageMenu_, &ControlMenu::chosen, this,
            [this](const QVariant& value) { store_.care().setOlderDays(value.toInt()); });
    row->addWidget(ageMenu_);
    return filters;
}

QWidget* CleanupCareView::makeSummary() {
    summary_ = new QWidget(this);
    summary_->setObjectName(QStringLiteral("careSummary"));
    auto* row = new QHBoxLayout(summary_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    summaryCount_ = lineLabel(11, Theme::ink(), summary_);
    summaryDate_ = lineLabel(11, Theme::secondary(), summary_);
    partial_ = lineLabel(11, Theme::warning(), summary_);
    partial_->setObjectName(QStringLiteral("carePartial"));
    // The icon has no member of its own; refreshControls finds it under summary_ by this object
    // name and uses the result without a null test. The name has to match in both places.
    QLabel* partialIcon = plainLabel(summary_);
    partialIcon->setObjectName(QStringLiteral("carePartialIcon"));
    partialIcon->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.circle"), 12,
                                           Theme::warning(), devicePixelRatioF()));
    row->addWidget(summaryCount_);
    row->addWidget(summaryDate_);
    row->addWidget(partialIcon);
    row->addWidget(partial_);
    row->addStretch(1);
    return summary_;
}

QWidget* CleanupCareView::makeList() {
    auto* frame = new CardFrame(this);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(1, 1, 1, 1);
    listStack_ = new QStackedWidget(frame);
    inner->addWidget(listStack_);

    list_ = new QListView(listStack_);
    list_->setObjectName(QStringLiteral("careGroups"));
    // A screen reader finds the painted reveal as a button in its row. Set
    // before the list's first accessibility event, which fixes its interface.
    exposeRowButtons(list_, [this](int row) {
        RowParts parts;
        if (const CleanupGroup* group = model_ != nullptr ? model_->group(row) : nullptr) {
            // The path is copied into the action because the group pointer may no longer be valid
            // by the time the button is used.
            const std::filesystem::path item = group->url.path();
            parts.buttons.push_back(
                {CareText::revealText(*group),
                 CleanupGroupDelegate::revealRect(list_->visualRect(model_->index(row, 0))),
                 [this, item] { store_.inspection().revealInFileManager(item); }});
        }
        return parts;
    });
    list_->setAccessibleName(QStringLiteral("Developer and AI storage"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view measure one row and use that size for the rest, which is only right while the
    // delegate gives every row the same height.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setMouseTracking(true);
    model_ = new CleanupGroupModel(list_);
    // The store itself is captured by reference, not the view, so this callback does not depend on
    // `this`. The reasons it yields are what chosen() later reads, row by row, beside the groups.
    model_->setReasonSource([&store = store_](const CleanupGroup& group) {
        return store.trashFlow().careBlockReason(group);
    });
    list_->setModel(model_);
    list_->setItemDelegate(new CleanupGroupDelegate(list_, [this](const CleanupGroup& group) {
        store_.inspection().revealInFileManager(group.url.path());
    }));
    // The selection model exists only once setModel has run, and setting another model would
    // replace it, so this connection must stay below that call.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CleanupCareView::selectionEdited);
    listStack_->addWidget(list_);
    // The row's reveal button from the keyboard: the Menu key (or
    // Shift+F10) on the current row offers it.
    list_->installEventFilter(new KeyHandler(list_, [this](QKeyEvent* key) {
        // F10 counts only with Shift as its sole modifier; Ctrl+Shift+F10, for example, falls
        // through to the list.
        const bool menuKey = key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        const QModelIndex current = list_->currentIndex();
        const CleanupGroup* group = current.isValid() ? model_->group(current.row()) : nullptr;
        // Unhandled keys must return false, or the list would lose its arrow keys and its other
        // shortcuts. The same goes for a menu key pressed when there is no current row.
        if (!menuKey || group == nullptr) {
            return false;
        }
        auto* menu = new QMenu(list_);
        // popup returns at once, so the menu cannot live on the stack; it deletes itself when it
        // closes. The rows may change while it is open, hence the copied path below.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const std::filesystem::path item = group->url.path();
        QAction* reveal = menu->addAction(
            CareText::revealText(*group).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
            [this, item] { store_.inspection().revealInFileManager(item); });
        // Preselects the only action, so Enter runs it without an arrow key first.
        menu->setActiveAction(reveal);
        markMenuRow(list_, current, menu);
        menu->popup(list_->viewport()->mapToGlobal(list_->visualRect(current).center()));
        return true;
    }));

    empty_ = lineLabel(13, Theme::secondary(), listStack_);
    empty_->setObjectName(QStringLiteral("careEmpty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    empty_->setMargin(16);
    listStack_->addWidget(empty_);
    return frame;
}

QWidget* CleanupCareView::makeAbout() {
    auto* about = new QWidget(this);
    auto* column = new QVBoxLayout(about);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* toggle = new QToolButton(about);
    setExpandedState(toggle, false);
    toggle->setObjectName(QStringLiteral("aboutSuggestions"));
    toggle->setText(QStringLiteral("About these suggestions"));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setFont(systemFont(11));
    QPalette palette = toggle->palette();
    palette.setColor(QPalette::ButtonText, Theme::secondary());
    toggle->setPalette(palette);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    QLabel* text = lineLabel(11, Theme::secondary(), about);
    text->setObjectName(QStringLiteral("aboutSuggestionsText"));
    text->setText(CareText::aboutText());
    text->setWordWrap(true);
    text->setVisible(false);
    column->addWidget(text);
    // Arrow, accessible state and text change together here. Their starting values are set by hand
    // above, since an unchecked toggle emits nothing at creation.
    connect(toggle, &QToolButton::toggled, this, [toggle, text](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        setExpandedState(toggle, open);
        text->setVisible(open);
    });
    return about;
}

// Serves both the menu and callers from outside, so it also writes the choice back to the menu.
// Choosing the current category again returns early and skips the rebuild.
void CleanupCareView::setCategory(const QString& category) {
    if (category_ == category) {
        return;
    }
    category_ = category;
    categoryMenu_->setCurrent(category_);
    categoryMenu_->setValue(category_);
    rebuild();
}

CleanupConfirmationSheet* CleanupCareView::confirmation() const {
    return sheet_;
}

// Works on the rows in the model, so a selected group hidden by the filters is not counted on the
// clean-up button or passed to the sheet, though it stays in the controller's selection. The
// pointers are for immediate use: the report owns the groups.
std::vector<const CleanupGroup*> CleanupCareView::chosen() const {
    return CareText::chosenGroups(model_->groups(), store_.care().selection(), model_->reasons());
}

// Needed whenever the report is replaced, since the model's rows point into it. The rows go in
// first: showSelection turns group ids into row numbers, and refreshControls counts the chosen
// groups from the model.
void CleanupCareView::rebuild() {
    const CleanupController& care = store_.care();
    std::vector<const CleanupGroup*> visible =
        CareText::visibleGroups(care.report(), category_, search_->text());
    model_->setGroups(std::move(visible));
    showSelection();
    ageMenu_->setCurrent(care.olderDays());
    ageMenu_->setValue(CareText::ageText(care.olderDays()));
    refreshControls();
}

void CleanupCareView::refreshFolder() {
    const QString name = QString::fromStdString(Format::location(store_.care().projectRoot()));
    static_cast<FolderMenuButton*>(folderMenu_)->setName(name);
    setPlainToolTip(folderMenu_, QString::fromStdString(Format::path(store_.care().projectRoot())));
    folderMenu_->setAccessibleName(QStringLiteral("Projects folder: ") + name);
}

// Recomputes every control from the current state instead of applying a change, so any signal may
// call it, in any order and any number of times. It takes the rows as they stand and does not
// filter again.
void CleanupCareView::refreshControls() {
    const CleanupController& care = store_.care();
    const std::vector<const CleanupGroup*> picked = chosen();
    const CareText::Enabling enabled = CareText::enabling(
        CareText::Busy{
            .careScanning = care.isScanning(),
            .careStopping = care.isStopping(),
            .storeScanning = store_.session().isScanning(),
            .comparing = store_.duplicates().isComparing(),
            .trashing = store_.trashFlow().isTrashing(),
            .restoring = store_.trashFlow().restoring().has_value(),
            .confirming = store_.trashFlow().showConfirmation(),
            .demo = store_.data().isDemo(),
        },
        picked.size());
    folderMenu_->setEnabled(enabled.folderMenu);
    running_->setVisible(care.isScanning());
    check_->setVisible(!care.isScanning());
    check_->setEnabled(enabled.check);
    stop_->setText(CareText::stopTitle(care.isStopping()));
    stop_->setEnabled(enabled.stop);
    clean_->setText(CareText::cleanTitle(picked.size()));
    // The button is styled as primary and destructive only when at least one group is chosen; with
    // none it falls back to the plain style.
    clean_->setActionStyle(ActionStyle{.primary = !picked.empty(), .destructive = !picked.empty()});
    clean_->setEnabled(enabled.clean);

    refreshProgress();
    warning_->setVisible(care.error().has_value());
    setPlainText(warning_, care.errorText());

    const auto& report = care.report();
    summary_->setVisible(report.has_value());
    if (report) {
        const QLocale locale;
        summaryCount_->setText(CareText::summaryText(*report, locale));
        summaryDate_->setText(CareText::summaryDate(*report, locale));
        const std::optional<QString> partial = CareText::partialText(*report, locale);
        partial_->setVisible(partial.has_value());
        partial_->setText(partial.value_or(QString()));
        summary_->findChild<QLabel*>(QStringLiteral("carePartialIcon"))
            ->setVisible(partial.has_value());
    }
    // The list has no rows both before the first check and when the filters match nothing; whether
    // a report exists decides which text is shown.
    const bool empty = model_->rowCount() == 0;
    empty_->setText(CareText::emptyText(report.has_value()));
    listStack_->setCurrentWidget(empty ? static_cast<QWidget*>(empty_) : list_);
}

// The line is cut in the middle to the label's present width, so both ends stay readable, and the
// tooltip carries the full text. The cut is made on each call, not on a resize.
void CleanupCareView::refreshProgress() {
    const CleanupController& care = store_.care();
    progress_->setVisible(care.isScanning());
    setPlainText(progress_, QFontMetrics(progress_->font())
                                .elidedText(care.progress(), Qt::ElideMiddle,
                                            std::max(0, progress_->width())));
    setPlainToolTip(progress_, care.progress());
}

void CleanupCareView::showSelection() {
    const std::set<std::string>& selection = store_.care().selection();
    QItemSelection shown;
    const auto& groups = model_->groups();
    for (std::size_t row = 0; row < groups.size(); ++row) {
        if (selection.contains(groups[row]->id())) {
            const QModelIndex index = model_->index(static_cast<int>(row));
            shown.select(index, index);
        }
    }
    // Selecting rows from code emits selectionChanged just as a click does. The flag makes
    // selectionEdited ignore it; otherwise showing the selection would write it back to the
    // controller.
    applyingSelection_ = true;
    // ClearAndSelect replaces what was highlighted, so an empty selection clears the list instead
    // of leaving old rows marked.
    list_->selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
    list_->viewport()->update();
}

void CleanupCareView::selectionEdited() {
    if (applyingSelection_) {
        return;
    }
    // Groups the filters hide keep their place in the selection.
    std::set<std::string> selection = store_.care().selection();
    const auto& groups = model_->groups();
    const QItemSelectionModel* model = list_->selectionModel();
    for (std::size_t row = 0; row < groups.size(); ++row) {
        const std::string id = groups[row]->id();
        if (model->isRowSelected(static_cast<int>(row))) {
            selection.insert(id);
        } else {
            selection.erase(id);
        }
    }
    store_.care().setSelection(std::move(selection));
    refreshControls();
}

// The report and selection are dropped along with the old folder, so the screen returns to its
// state without a report until the next check. Publishing comes last, once all three have been
// set.
void CleanupCareView::goHome() {
    CleanupController& care = store_.care();
    care.setProjectRoot(store_.trashFlow().homeFolder());
    care.setReport(std::nullopt);
    care.setSelection({});
    store_.settings().publishAIInventory();
}

void CleanupCareView::openConfirmation() {
    const std::vector<const CleanupGroup*> picked = chosen();
    // The choice is worked out afresh at the click, so it may be empty. An open sheet also stops
    // the call, which keeps it to one confirmation at a time.
    if (picked.empty() || sheet_) {
        return;
    }
    std::vector<CleanupGroup> groups;
    groups.reserve(picked.size());
    for (const CleanupGroup* group : picked) {
        // The groups are copied because the sheet stays open after this method returns, while the
        // pointers are good only as long as the report they point into.
        groups.push_back(*group);
    }
    sheet_ = new CleanupConfirmationSheet(store_, std::move(groups), this);
    makeSheetWindow(sheet_);
    CleanupConfirmationSheet* sheet = sheet_;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Clears the pointer only if it still refers to the sheet that finished, after which
        // another confirmation can be opened. Deletion is deferred because the sheet is still
        // emitting this very signal.
        if (sheet_ == sheet) {
            sheet_ = nullptr;
        }
        sheet->deleteLater();
    });
    // open shows the dialog and returns without waiting for an answer, so the outcome is handled
    // by the finished connection made above.
    sheet->open();
}

} // namespace dornave::ui
