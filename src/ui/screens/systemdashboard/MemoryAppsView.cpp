/*
 * Shows the monitor's apps as rows with icon, name, detail, amount and a painted Quit button, and
 * asks for confirmation before telling the monitor to quit one. A monitor signal, the expand
 * button or a new quit check runs refresh(), which builds rows and icons afresh, hands them to the
 * model and resizes the list. The delegate paints from the model's roles; a row holds no button
 * widget, so painting, mouse hits and accessible buttons all compute the button's place through
 * one static function. Clicks, keys and accessible presses meet in askToQuit(), whose message box
 * reports back later through its finished signal.
 */
#include "screens/systemdashboard/MemoryAppsView.h"

#include "kit/OutsideText.h"
#include "kit/RowButtons.h"
#include "kit/Surfaces.h"
#include "kit/Theme.h"
#include "screens/systemdashboard/MonitorWidgets.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace dornave::ui {

AppMemoryModel::AppMemoryModel(QObject* parent)
    : QAbstractListModel(parent) {}

// Rows and icons are matched by position, so both are replaced inside one reset; a view never sees
// new rows beside old icons. The reset also makes the view forget its current index.
void AppMemoryModel::setRows(std::vector<Apps::Row> rows, std::vector<QIcon> icons) {
    beginResetModel();
    rows_ = std::move(rows);
    icons_ = std::move(icons);
    endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children.
int AppMemoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AppMemoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const auto position = static_cast<std::size_t>(index.row());
    const Apps::Row& row = rows_[position];
    switch (role) {
    case Qt::DisplayRole:
        return row.name;
    case Qt::DecorationRole:
        // A list of icons shorter than the rows is allowed; the rows past its end get a null icon,
        // which paint() skips while keeping the room for it.
        return position < icons_.size() ? icons_[position] : QIcon();
    case Qt::AccessibleTextRole:
        return row.name + QStringLiteral(", ") + row.detail + QStringLiteral(", ") + row.amount;
    case detailRole:
        return row.detail;
    case amountRole:
        return row.amount;
    case quitTitleRole:
        return row.quitTitle;
    case quitEnabledRole:
        return row.quitEnabled;
    case dividerRole:
        return row.divider;
    case pidRole:
        return row.pid;
    case quitAccessibleRole:
        return row.quitAccessibleName;
    default:
        return {};
    }
}

namespace {

// One font for measuring and painting the Quit title. The button's width comes from it, so another
// font in one place would shift the clickable area away from the painted one.
QFont quitFont() {
    return systemFont(12, QFont::Medium);
}

} // namespace

// The button is as wide as its title plus padding, flush with the row's right edge and centred in
// kRowHeight. QRect::right() is the last pixel inside, hence the + 1: in a row at 0 of width 400,
// right() is 399, and a button 80 wide starts at 320 and covers 320 to 399. Callers pass the row
// without its divider room.
QRect AppMemoryDelegate::quitRect(const QRect& row, const QString& title, const QFont& font) {
    const int width = QFontMetrics(font).horizontalAdvance(title) + 2 * ActionButton::kPadding;
    return {row.right() + 1 - width, row.top() + (kRowHeight - ActionButton::kHeight) / 2, width,
            ActionButton::kHeight};
}

// A row with a divider is taller by kDividerRoom, so heights differ within one list. The extra
// room lies below the content, which stays in the first kRowHeight pixels.
QSize AppMemoryDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const bool divider = index.data(AppMemoryModel::dividerRole).toBool();
    return {option.rect.width(), kRowHeight + (divider ? kDividerRoom : 0)};
}

void AppMemoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Cut to kRowHeight, so that a row with a divider places its content just as one without.
    const QRect row(option.rect.left(), option.rect.top(), option.rect.width(), kRowHeight);
    const int centre = row.top() + kRowHeight / 2;

    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        icon.paint(painter, QRect(row.left(), centre - kIconSide / 2, kIconSide, kIconSide));
    }

    const QString quitTitle = index.data(AppMemoryModel::quitTitleRole).toString();
    const QRect quit = quitRect(row, quitTitle, quitFont());
    // Columns are placed from the right: button, then amount, then the text takes what is left.
    // With a row 500 wide from 0, a button of 80, an amount of 90 and an icon of 32, the button
    // starts at 420, the amount at 318 and the text at 44, which leaves 318 - 12 - 44 = 262 for
    // the text.
    const QRect amount(quit.left() - 12 - kAmountWidth, row.top(), kAmountWidth, kRowHeight);
    const int textLeft = row.left() + kIconSide + 12;
    // In a narrow list the difference turns negative; 0 then elides the text instead of giving a
    // rectangle of negative width.
    const int textWidth = std::max(0, amount.left() - 12 - textLeft);

    const QFont nameFont = systemFont(13, QFont::Medium);
    const QFont detailFont = systemFont(11);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics detailMetrics(detailFont);
    const int block = nameMetrics.height() + 4 + detailMetrics.height();
    // Name, gap and detail are centred as one block. With line heights of 16 and 13 the block is
    // 33 high; around a centre of 30 it starts at 30 - 16 = 14.
    const int top = centre - block / 2;
    painter->setFont(nameFont);
    painter->setPen(Theme::ink());
    painter->drawText(
        QRect(textLeft, top, textWidth, nameMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter->setFont(detailFont);
    painter->setPen(Theme::secondary());
    painter->drawText(
        QRect(textLeft, top + nameMetrics.height() + 4, textWidth, detailMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        detailMetrics.elidedText(index.data(AppMemoryModel::detailRole).toString(), Qt::ElideRight,
                                 textWidth));

    const QFont amountFont = systemFont(13, QFont::DemiBold);
    painter->setFont(amountFont);
    painter->setPen(Theme::ink());
    // Elided on the left, unlike the name and detail, so a too long amount keeps its end.
    painter->drawText(amount, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(amountFont)
                          .elidedText(index.data(AppMemoryModel::amountRole).toString(),
                                      Qt::ElideLeft, kAmountWidth));

    // The plain action style, at the disabled opacity when it cannot be used.
    const auto colors = ActionStyle{}.colors();
    painter->setOpacity(index.data(AppMemoryModel::quitEnabledRole).toBool() ? 1.0 : 0.5);
    paintRoundedBox(*painter, QRectF(quit), ActionButton::kRadius, colors.fill, colors.border, 1);
    painter->setFont(quitFont());
    painter->setPen(colors.label);
    painter->drawText(quit, Qt::AlignCenter | Qt::TextSingleLine, quitTitle);
    // Back to full opacity before the divider, which must not fade along with a disabled button.
    painter->setOpacity(1);

    if (index.data(AppMemoryModel::dividerRole).toBool()) {
        // row.bottom() + 1 is the first pixel below the content, so the line runs through the
        // middle of the divider room. Antialiasing is off to keep it one sharp pixel high.
        const int y = row.bottom() + 1 + kDividerRoom / 2;
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(Theme::rule(), 1));
        painter->drawLine(option.rect.left(), y, option.rect.right(), y);
    }
    painter->restore();
}

// Turns a left button release over the painted Quit button into quitClicked(). The rectangle is
// computed again from the same row, title and font as in paint(), and both it and the mouse
// position are in viewport coordinates. Other events, and a release on a disabled button, return
// false and are left to the view.
bool AppMemoryDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QRect row(option.rect.left(), option.rect.top(), option.rect.width(), kRowHeight);
    const QRect quit =
        quitRect(row, index.data(AppMemoryModel::quitTitleRole).toString(), quitFont());
    if (mouse->button() == Qt::LeftButton && quit.contains(mouse->position().toPoint()) &&
        index.data(AppMemoryModel::quitEnabledRole).toBool()) {
        emit quitClicked(index.row());
        return true;
    }
    return false;
}

namespace {

// The list grows with its rows instead of scrolling: the page scrolls.
class RowList : public QListView {
public:
    explicit RowList(QWidget* parent)
        : QListView(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        // Keeps the view from opening editors; the delegate's editorEvent() still receives the
        // mouse releases that the Quit button depends on.
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setFocusPolicy(Qt::TabFocus);
        setMouseTracking(true);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Called with the row number when a key activates the current row. It may be empty; the keys
    // then keep their usual list behaviour.
    std::function<void(int)> activate;

    // Fixes the height to the sum of all row heights, asked row by row because divider rows are
    // taller: three rows with two dividers need 3 * kRowHeight + 2 * kDividerRoom. Needs the model
    // and delegate set, and must run again after each change of rows, since with the scroll bars
    // off rows beyond the height would be out of reach.
    void fitRows() {
        int height = 0;
        for (int row = 0; row < model()->rowCount(); ++row) {
            height += sizeHintForRow(row);
        }
        setFixedHeight(height);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Return or Space on the current row acts as its Quit button.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
             event->key() == Qt::Key_Space) &&
            currentIndex().isValid() && activate) {
            activate(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

// Builds the card from top to bottom, then connects, then fills it. The monitor is kept by
// reference and must outlive the view. Until setQuitCheck() replaces it, the quit check asks the
// item itself.
MemoryAppsView::MemoryAppsView(SystemMonitor& monitor, bool demo, QWidget* parent)
    : QWidget(parent)
    , monitor_(monitor)
    , demo_(demo)
    , quitCheck_([](const AppMemoryItem& item) { return item.canQuit(); }) {
    setObjectName(QStringLiteral("memoryApps"));
    Panel* card = fillWithPanel(this, 10);
    QVBoxLayout* column = card->contentLayout();

    column->addLayout(makeHeader(card));

    empty_ = makeLabel(QString(), 13, QFont::Normal, Theme::secondary(), card);
    empty_->setObjectName(QStringLiteral("appsEmpty"));
    column->addWidget(empty_);

    model_ = new AppMemoryModel(this);
    delegate_ = new AppMemoryDelegate(this);
    auto* list = new RowList(card);
    list_ = list;
    // A reader finds each row, read as shown only while it is on screen (not
    // while another screen is open), with its Quit button. Set before the
    // list's first accessibility event, which fixes its interface.
    exposeRowButtons(list, [this](int row) {
        RowParts parts;
        const QModelIndex index = model_->index(row);
        // The title, place and enabled state are read from the model when asked for, so they
        // follow each refresh. The press goes through askToQuit() and gets the same checks and
        // confirmation as a click.
        parts.buttons.push_back({index.data(AppMemoryModel::quitAccessibleRole).toString(),
                                 quitRect(row), [this, row] { askToQuit(row); }, QString(),
                                 index.data(AppMemoryModel::quitEnabledRole).toBool()});
        return parts;
    });
    list->setObjectName(QStringLiteral("appsList"));
    list->setAccessibleName(QStringLiteral("Apps by memory"));
    list->setModel(model_);
    list->setItemDelegate(delegate_);
    list->activate = [this](int row) { askToQuit(row); };
    column->addWidget(list_);

    expand_ = new QPushButton(card);
    expand_->setObjectName(QStringLiteral("expandApps"));
    expand_->setFlat(true);
    expand_->setFont(systemFont(13, QFont::Medium));
    expand_->setCursor(Qt::PointingHandCursor);
    expand_->setFocusPolicy(Qt::TabFocus);
    expand_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; "
                                          "text-align: left; }")
                               .arg(Theme::accent().name()));
    column->addWidget(expand_, 0, Qt::AlignLeft);

    notice_ = makeLabel(QString(), 13, QFont::Normal, Theme::secondary(), card);
    notice_->setObjectName(QStringLiteral("appNotice"));
    notice_->setWordWrap(true);
    column->addWidget(notice_);

    column->addWidget(aboutNote(QStringLiteral("About app memory"),
                                QStringLiteral("Estimates include readable child "
                                               "processes. Shared memory may be "
                                               "counted more than once."),
                                card));
    auto* rule = ruleLine(card);
    column->addWidget(rule);

    column->addLayout(makeLoginRow(card));

    connect(refresh_, &ActionButton::clicked, this, [this] { monitor_.refreshApps(); });
    connect(expand_, &QPushButton::clicked, this, [this] {
        showAll_ = !showAll_;
        refresh();
    });
    connect(delegate_, &AppMemoryDelegate::quitClicked, this, &MemoryAppsView::askToQuit);
    // Each of these signals rebuilds the whole view, so no handler has to know which part its
    // change touches.
    connect(&monitor, &SystemMonitor::appsChanged, this, &MemoryAppsView::refresh);
    connect(&monitor, &SystemMonitor::isLoadingAppsChanged, this, &MemoryAppsView::refresh);
    connect(&monitor, &SystemMonitor::quittingChanged, this, &MemoryAppsView::refresh);
    connect(&monitor, &SystemMonitor::appNoticeChanged, this, &MemoryAppsView::refresh);
    // Last, because it uses the model, the list and the labels and buttons created above,
    // including refresh_ from makeHeader().
    refresh();
}

// Also creates refresh_, so it must run before the constructor connects that button. The returned
// layout has no owner until the caller adds it to the card's column.
QHBoxLayout* MemoryAppsView::makeHeader(QWidget* card) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title =
        makeLabel(QStringLiteral("Memory-heavy apps"), 14, QFont::DemiBold, Theme::ink(), card);
    title->setToolTip(QStringLiteral("Quit apps you aren’t using to release their memory. Each "
                                     "app can show its usual save prompts."));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    refresh_ = new ActionButton(QStringLiteral("Refresh"), {}, card);
    refresh_->setObjectName(QStringLiteral("refreshApps"));
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    return header;
}
QHBoxLayout* MemoryAppsView::makeLoginRow(QWidget* card) {
    auto* login = new QHBoxLayout;
    login->setContentsMargins(0, 0, 0, 0);
    auto* loginText = makeLabel(QStringLiteral("Apps that launch at login"), 13, QFont::Medium,
                                Theme::ink(), card);
    loginText->setToolTip(
        QStringLiteral("Review login and background items in your desktop’s settings."));
    login->addWidget(loginText, 0, Qt::AlignVCenter);
    login->addStretch(1);
    // The desktops share no settings page for login items, but they all
    // start what the user's autostart folder holds: the button opens it.
    loginItems_ = new ActionButton(QStringLiteral("Manage autostart"), {}, card);
    loginItems_->setObjectName(QStringLiteral("manageLoginItems"));
    // Stays disabled until setAutostartOpener() supplies something to run.
    loginItems_->setEnabled(false);
    loginItems_->setToolTip(QStringLiteral("Open your autostart folder in your file manager."));
    login->addWidget(loginItems_, 0, Qt::AlignVCenter);
    return login;
}

// An empty function disables the button again.
void MemoryAppsView::setAutostartOpener(std::function<void()> open) {
    loginItems_->setEnabled(static_cast<bool>(open));
    // Removes the previous opener's connection; otherwise a second call would add to it, and one
    // click would run both.
    disconnect(loginItems_, &QAbstractButton::clicked, this, nullptr);
    if (open) {
        connect(loginItems_, &QAbstractButton::clicked, this, [open = std::move(open)] { open(); });
    }
}

// Refreshes at once, because the rows are built with this check and would otherwise show the old
// answers until the monitor's next signal.
void MemoryAppsView::setQuitCheck(std::function<bool(const AppMemoryItem&)> check) {
    quitCheck_ = std::move(check);
    refresh();
}

// Finds an app's icon by its icon name, which is either an absolute path or a name in the icon
// theme, and remembers it in icons_. An empty name gives a null icon without an entry.
QIcon MemoryAppsView::iconOf(const AppMemoryItem& item) {
    const QString name = QString::fromStdString(item.application.icon);
    if (name.isEmpty()) {
        return {};
    }
    if (const auto found = icons_.constFind(name); found != icons_.constEnd()) {
        return *found;
    }
    QIcon icon;
    if (QFileInfo(name).isAbsolute()) {
        // A desktop entry may name its picture by path; only a readable file
        // becomes an icon.
        if (QFileInfo(name).isFile()) {
            icon = QIcon(name);
        }
    } else {
        icon = QIcon::fromTheme(name);
    }
    // A null result is stored too, so a picture that cannot be found is looked up once and not on
    // every refresh.
    icons_.insert(name, icon);
    return icon;
}

// Brings the whole view in line with the monitor's current state. The model comes first, since the
// list's height and visibility depend on its rows. The texts for the empty list, the expand button
// and the notice are optional, and a missing one hides its widget.
void MemoryAppsView::refresh() {
    const auto& apps = monitor_.apps();
    auto rows = Apps::rows(apps, showAll_, monitor_.quitting(), demo_, quitCheck_);
    std::vector<QIcon> icons;
    icons.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Pairs by position: this relies on the rows being the first rows.size() apps in the
        // monitor's order. When the list is collapsed, icons are looked up just for the rows it
        // shows.
        icons.push_back(iconOf(apps[i]));
    }
    model_->setRows(std::move(rows), std::move(icons));
    // The cast holds because the constructor creates list_ as a RowList.
    static_cast<RowList*>(list_)->fitRows();
    list_->setVisible(model_->rowCount() > 0);

    refresh_->setEnabled(!monitor_.isLoadingApps());
    const auto empty = Apps::emptyText(apps.size(), monitor_.isLoadingApps());
    empty_->setText(empty.value_or(QString()));
    empty_->setVisible(empty.has_value());
    const auto expand = Apps::expandTitle(apps.size(), showAll_);
    expand_->setText(expand.value_or(QString()));
    expand_->setVisible(expand.has_value());
    const auto& notice = monitor_.appNotice();
    setPlainText(notice_, notice.value_or(QString()));
    notice_->setVisible(notice.has_value());
}

// The button's rectangle in the list's viewport, for the accessible buttons. visualRect() includes
// the divider room, so the height is cut to kRowHeight to match what the delegate paints and
// tests.
QRect MemoryAppsView::quitRect(int row) const {
    const QModelIndex index = model_->index(row);
    const QRect rect = list_->visualRect(index);
    return AppMemoryDelegate::quitRect(
        QRect(rect.left(), rect.top(), rect.width(), AppMemoryDelegate::kRowHeight),
        index.data(AppMemoryModel::quitTitleRole).toString(), quitFont());
}

// Opens the confirmation for a row and returns without waiting for the answer. The enabled state
// is checked here as well, because a key press on the current row arrives without that test. A row
// out of range, or a request while a box is already up, does nothing.
void MemoryAppsView::askToQuit(int row) {
    if (row < 0 || row >= model_->rowCount() || confirmation_ ||
        !model_->index(row).data(AppMemoryModel::quitEnabledRole).toBool()) {
        return;
    }
    // The row number is used just to get the pid; the app is then searched by pid in the monitor's
    // own list. If it is no longer there, no box opens.
    const std::int32_t pid = model_->rows()[static_cast<std::size_t>(row)].pid;
    const auto& apps = monitor_.apps();
    const auto found = std::find_if(apps.begin(), apps.end(),
                                    [pid](const AppMemoryItem& item) { return item.pid() == pid; });
    if (found == apps.end()) {
        return;
    }
    // A copy, because the monitor's list may change while the box is open. The answer then still
    // applies to the app named in the question, whatever row it has moved to.
    pending_ = *found;
    QMessageBox* box = plainMessageBox(window());
    confirmation_ = box;
    box->setObjectName(QStringLiteral("quitConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    setPlainWindowTitle(box, Apps::confirmationTitle(pending_));
    box->setText(Apps::confirmationTitle(pending_));
    setPlainInformativeText(box, Apps::confirmationMessage());
    // One role for both, so the desktop's button order keeps them as added:
    // Cancel, then "Quit app". Escape and Return still mean Cancel (below).
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    QPushButton* quit = box->addButton(QStringLiteral("Quit app"), QMessageBox::ActionRole);
    cancel->setObjectName(QStringLiteral("cancelQuit"));
    quit->setObjectName(QStringLiteral("confirmQuit"));
    box->setDefaultButton(cancel);
    // With both buttons in the same action role the box cannot tell by itself which one means
    // Escape, so without this Escape would not close it.
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, quit] {
        std::optional<AppMemoryItem> item;
        // Takes the item and leaves pending_ empty in one step, whichever button ended the box, so
        // no later answer can find an old item.
        std::swap(item, pending_);
        // Just a click on "Quit app" reaches the monitor; Cancel and Escape end here with the item
        // dropped.
        if (item && box->clickedButton() == quit) {
            monitor_.quit(*item);
        }
    });
    box->open();
}

} // namespace dornave::ui
