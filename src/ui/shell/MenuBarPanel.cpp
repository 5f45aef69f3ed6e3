/*
 * Shows the store's state as a column of rows and turns clicks into store calls or changes of
 * destination. The constructor builds the rows once and connects the store's signals to refresh().
 * That takes a new PanelState from panelState(), compares it with the last one and updates the
 * widgets only if they differ. Clicks do not alter the rows themselves: they start or stop work in
 * the store or call openMain_, and the rows follow when the store signals a change. A new input to
 * panelState() therefore also needs its signal connected in the constructor, or the panel can go
 * stale.
 */
#include "shell/MenuBarPanel.h"

#include "kit/ButtonKeys.h"
#include "kit/FocusRing.h"
#include "screens/shared/DateText.h"

#include "MemoryCleanup.h"
#include "base/MemorySignals.h"
#include "brand/GlassesMark.h"
#include "kit/ActionButton.h"
#include "kit/BusyIndicator.h"
#include "kit/IconButton.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/systemdashboard/MonitorSummary.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace dornave::ui {

namespace {

// Sets the colour through the palette's WindowText role, which a QLabel uses for its text, so no
// style sheet is involved.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* made = plainLabel(text, parent);
    made->setFont(font);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, color);
    made->setPalette(palette);
    return made;
}

// A button in the plain style: an optional symbol and a text, no box.
class PlainButton : public QAbstractButton {
public:
    PlainButton(const QString& text, const QString& symbol, const QFont& font, const QColor& color,
                QWidget* parent)
        : QAbstractButton(parent)
        , symbol_(symbol)
        , color_(color) {
        QAbstractButton::setText(text);
        // QAbstractButton::setText() turns an ampersand in the text into a keyboard shortcut.
        // Clearing the shortcut has to come after it, and again after each new text.
        setShortcut(QKeySequence());
        setAccessibleName(text);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        if (!symbol.isEmpty()) {
            Symbols::tag(this, symbol);
        }
    }
    // Unlike PanelAction::setTitle(), this also calls updateGeometry(), because the button's width
    // is measured from its text and the layout must ask for it again.
    void setLabel(const QString& text) {
        QAbstractButton::setText(text);
        setShortcut(QKeySequence());
        setAccessibleName(text);
        updateGeometry();
        update();
    }
    // The symbol takes 14 px and a gap of 6; the text width is rounded up and gets 2 px to spare.
    // A text of 61.3 px with a symbol gives 20 + 62 + 2 = 84 px.
    QSize sizeHint() const override {
        const int symbol = symbol_.isEmpty() ? 0 : 14 + 6;
        return {symbol +
                    static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) +
                    2,
                24};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = isEnabled() ? color_ : Theme::secondary();
        qreal x = 0;
        if (!symbol_.isEmpty()) {
            Symbols::paint(painter, symbol_, QRectF(0, height() / 2.0 - 7, 14, 14), color);
            x = 20;
        }
        // Set after the symbol has been painted, so a press fades the text alone.
        painter.setOpacity(isDown() ? 0.7 : 1.0);
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(QRectF(x, 0, width() - x, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

private:
    QString symbol_;
    QColor color_;
};

} // namespace

// Computes everything the panel shows in one pass, without touching a widget. Fields that do not
// apply keep their defaults, so an empty string or an unset optional means there is nothing to
// show.
PanelState panelState(AppStore& store) {
    PanelState state;
    const bool checking = store.care().isScanning();
    // A scan, a storage check and a move to the trash each block the start of a new scan.
    state.scanDisabled = store.session().isScanning() || checking || store.trashFlow().isTrashing();
    StorageAlerts& alerts = store.storageAlerts();
    // Both conditions are needed: the text is built from the free bytes, so without a known figure
    // no warning is made.
    if (alerts.isLow() && alerts.freeBytes()) {
        state.lowStorage = QStringLiteral("Low storage \u00b7 ") +
                           QString::fromStdString(Format::bytes(*alerts.freeBytes())) +
                           QStringLiteral(" free");
    }
    const bool freeing = store.memoryCleanup().isRunning();
    state.memoryTitle =
        freeing ? QStringLiteral("Freeing memory\u2026") : QStringLiteral("Free up RAM\u2026");
    // Off during a running cleanup, so a second one cannot be requested from here, and off with
    // demo data.
    state.memoryEnabled = !freeing && !store.data().isDemo();
    // The order of the cases decides what wins when several hold. A storage check hides a scan
    // running at the same time, and either hides the result of the last scan.
    if (checking) {
        state.status = PanelState::Status::checking;
    } else if (store.session().isScanning()) {
        state.status = PanelState::Status::scanning;
        state.scanningText =
            QStringLiteral("Scanning ") +
            QString::fromStdString(Format::location(store.session().root().path()));
        state.progress = store.session().progress();
    } else if (!store.session().snapshot()) {
        state.status = PanelState::Status::noScan;
    } else {
        state.status = PanelState::Status::lastScan;
        const std::size_t files = store.lists().files().size();
        // The default locale groups the digits, as in 1,234 for English. Only a count of exactly 1
        // takes the singular, so an empty scan reads "0 files".
        state.lastScanText = QStringLiteral("Last scan: ") + QLocale().toString(qlonglong(files)) +
                             (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
        // The snapshot is known to exist in this branch, since the case before it took the null
        // one.
        state.lastScanTime = shortTime(store.session().snapshot()->date);
    }
    // With nothing saved the optional stays unset, which makes refresh() hide the row instead of
    // showing a zero.
    if (const std::size_t saved = store.lists().queue().size(); saved > 0) {
        state.savedFiles =
            QStringLiteral("Saved files (") + QString::number(saved) + QStringLiteral(")");
    }
    // Quitting is held back while files are being moved to the trash; a scan or a check does not
    // prevent it.
    state.quitEnabled = !store.trashFlow().isTrashing();
    return state;
}

PanelAction::PanelAction(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol) {
    setTitle(title);
    setFont(systemFont(12));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Symbols::tag(this, symbol);
}

// Keeps the painted text and the accessible name the same and drops the shortcut an ampersand
// would create. The size hint does not depend on the title, so a repaint is enough.
void PanelAction::setTitle(const QString& title) {
    QAbstractButton::setText(title);
    setShortcut(QKeySequence());
    setAccessibleName(title);
    update();
}

// The panel's width less both margins: 340 - 2 * 14 = 312 px.
QSize PanelAction::sizeHint() const {
    return {MenuBarPanel::kWidth - 2 * MenuBarPanel::kMargin, kHeight};
}

// The row paints its own background, so the hover state is kept here and each change asks for a
// repaint.
void PanelAction::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PanelAction::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PanelAction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled row gets no background, even with the pointer over it, so it does not look
    // clickable.
    if (isEnabled() && (hovered_ || isDown())) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(shape, isDown() ? Theme::well() : Theme::surface());
    }
    const QColor color = isEnabled() ? Theme::ink() : Theme::secondary();
    painter.setOpacity(isEnabled() ? 1.0 : 0.6);
    // The symbol in an 18 px frame at 13 px, then 10 px to the title.
    Symbols::paint(painter, symbol_, QRectF(2.5, height() / 2.0 - 6.5, 13, 13), color);
    painter.setPen(color);
    painter.setFont(font());
    // The text starts at 28 px and gets the rest of the row, 284 px at the usual width of 312. It
    // stays on one line and is not elided.
    painter.drawText(QRectF(18 + 10, 0, width() - 28, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// openMain must hold a callable, since the buttons call it unchecked; quit may be empty. The store
// is kept by reference and has to outlive the panel.
MenuBarPanel::MenuBarPanel(AppStore& store, std::function<void(Destination)> openMain,
                           std::function<void()> quit, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , openMain_(std::move(openMain))
    , quitAction_(std::move(quit)) {
    installButtonKeys();
    installFocusRings();
    setObjectName(QStringLiteral("menuBarPanel"));
    setFixedWidth(kWidth);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::ground());
    palette.setColor(QPalette::WindowText, Theme::ink());
    setPalette(palette);
    setFont(systemFont(12));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(10);
    // Keeps the panel at its layout's size hint, so hiding a row makes it shorter. The action rows
    // ask for 312 px, which with the two margins gives kWidth.
    column->setSizeConstraint(QLayout::SetFixedSize);

    column->addWidget(makeHeader());
    column->addWidget(new MenuMonitorSummary(store_.monitor(), this));

    // Starts without text; refresh() sets the label and decides whether the button shows. The
    // member has the base type because PlainButton is local to this file.
    lowStorage_ = new PlainButton(QString(), QStringLiteral("exclamationmark.triangle"),
                                  systemFont(12, QFont::Medium), Theme::warning(), this);
    lowStorage_->setObjectName(QStringLiteral("lowStorage"));
    connect(lowStorage_, &QAbstractButton::clicked, this,
            [this] { openMain_(Destination::storageBrowser); });
    column->addWidget(lowStorage_, 0, Qt::AlignLeft);

    column->addLayout(makeMemoryRow());
    column->addWidget(makeStatus());
    column->addWidget(ruleLine(this));

    column->addLayout(makeQuickActions());
    column->addWidget(ruleLine(this));
    column->addWidget(makeFooter());

    // From here on the signals lead to refresh(). Several may fire for one change, which costs
    // little because an equal state ends the call early.
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this, &MenuBarPanel::refresh);
    connect(&store_.settings(), &Settings::minimumMBChanged, this, &MenuBarPanel::refresh);
    // The braced list works only while its signals share one member pointer type. A signal with
    // other arguments or from another class needs its own connect.
    for (auto signal : {&ReviewQueue::reviewItemsChanged, &ReviewQueue::ignoredChanged,
                        &ReviewQueue::rulesChanged}) {
        connect(&store_.review(), signal, this, &MenuBarPanel::refresh);
    }
    for (auto signal : {&ScanSession::isScanningChanged, &ScanSession::snapshotChanged,
                        &ScanSession::rootChanged, &ScanSession::progressChanged,
                        &ScanSession::liveFilesChanged, &ScanSession::removedChanged}) {
        connect(&store_.session(), signal, this, &MenuBarPanel::refresh);
    }
    connect(&store_.care(), &CleanupController::isScanningChanged, this, &MenuBarPanel::refresh);
    connect(&store_.storageAlerts(), &StorageAlerts::isLowChanged, this, &MenuBarPanel::refresh);
    connect(&store_.storageAlerts(), &StorageAlerts::freeBytesChanged, this,
            &MenuBarPanel::refresh);
    connect(&MemorySignals::of(store_), &MemorySignals::cleanupChanged, this,
            &MenuBarPanel::refresh);
    // Fills the empty labels and hides the rows that do not apply, before any signal has arrived.
    refresh();
}

// The layout is returned without a parent and the constructor's addLayout() takes it over. The
// buttons already belong to the panel.
QHBoxLayout* MenuBarPanel::makeMemoryRow() {
    auto* memoryRow = new QHBoxLayout();
    memoryRow->setSpacing(8);
    memory_ = new ActionButton(QStringLiteral("Free up RAM\u2026"), ActionStyle{}, this);
    memory_->setObjectName(QStringLiteral("freeMemory"));
    connect(memory_, &QAbstractButton::clicked, this, [this] {
        // The dashboard is opened before the cleanup is requested, so the popup has been told to
        // close by then.
        openMain_(Destination::systemDashboard);
        store_.memoryCleanup().requestCleanup();
    });
    memoryRow->addWidget(memory_);
    memoryRow->addStretch(1);
    dashboard_ =
        new ActionButton(QStringLiteral("System dashboard"), ActionStyle{.primary = true}, this);
    dashboard_->setObjectName(QStringLiteral("openDashboard"));
    dashboard_->setSymbol(QStringLiteral("gauge.with.dots.needle.50percent"), 14);
    connect(dashboard_, &QAbstractButton::clicked, this,
            [this] { openMain_(Destination::systemDashboard); });
    memoryRow->addWidget(dashboard_);
    return memoryRow;
}
// Fills actions_ from top to bottom as the rows are made. refresh() relies on that order, so a new
// scan action belongs in the table, ahead of the saved files.
QVBoxLayout* MenuBarPanel::makeQuickActions() {
    auto* quick = new QVBoxLayout();
    quick->setSpacing(0);
    // Makes one click handler per place. It keeps only the pointer, which is fine for the string
    // literals passed below; text from a temporary would dangle by the time of the click.
    const auto scanThenOverview = [this](const char* place) {
        return [this, place] {
            store_.quickScan(QString::fromUtf8(place));
            openMain_(Destination::overview);
        };
    };
    struct Row {
        const char* title;
        const char* symbol;
        std::function<void()> perform;
    };
    const std::vector<Row> rows = {
        {"Scan startup disk", "internaldrive", scanThenOverview("Startup disk")},
        {"Scan Downloads", "arrow.down.circle", scanThenOverview("Downloads")},
        {"Scan Home", "house", scanThenOverview("Home")},
        // The window comes forward before the folder dialog opens over it.
        {"Choose folder\u2026", "folder",
         [this] {
             openMain_(Destination::overview);
             store_.chooseFolder();
         }},
    };
    for (const Row& row : rows) {
        auto* action =
            new PanelAction(QString::fromUtf8(row.title), QString::fromUtf8(row.symbol), this);
        // connect() stores its own copy of the function, so the local table may go away when this
        // method returns.
        connect(action, &QAbstractButton::clicked, this, row.perform);
        quick->addWidget(action);
        actions_.push_back(action);
    }
    savedFiles_ = new PanelAction(QString(), QStringLiteral("checklist"), this);
    savedFiles_->setObjectName(QStringLiteral("savedFiles"));
    connect(savedFiles_, &QAbstractButton::clicked, this,
            [this] { openMain_(Destination::savedFiles); });
    quick->addWidget(savedFiles_);
    // Has to stay the last entry: refresh() leaves the last one out when it disables the scan
    // actions, so saved files can be opened during a scan.
    actions_.push_back(savedFiles_);
    return quick;
}

// The stretch between the name and the settings button pushes the button to the right edge. The
// button shows only a symbol, so its accessible name has to be set by hand.
QWidget* MenuBarPanel::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    auto* mark = new GlassesMark(header);
    mark->setFixedSize(26, 13);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    auto* name =
        label(QStringLiteral("Dornave"), systemFont(16, QFont::DemiBold), Theme::ink(), header);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    settings_ = new IconButton(QStringLiteral("gearshape"), 15, header);
    iconHitArea(settings_, 32);
    settings_->setGlyphColor(Theme::secondary());
    settings_->setToolTip(QStringLiteral("Settings"));
    settings_->setAccessibleName(QStringLiteral("Open Dornave settings"));
    connect(settings_, &QAbstractButton::clicked, this,
            [this] { openMain_(Destination::settings); });
    row->addWidget(settings_, 0, Qt::AlignVCenter);
    return header;
}

// Builds the four alternatives for the status block inside one container. All exist from the
// start, and refresh() shows the one that matches the state, so no widget is created or deleted
// later.
QWidget* MenuBarPanel::makeStatus() {
    status_ = new QWidget(this);
    status_->setObjectName(QStringLiteral("panelStatus"));
    auto* column = new QVBoxLayout(status_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    checkingRow_ = new QWidget(status_);
    auto* checking = new QHBoxLayout(checkingRow_);
    checking->setContentsMargins(0, 0, 0, 0);
    checking->setSpacing(8);
    checking_ =
        label(QStringLiteral("Checking storage\u2026"), systemFont(12), Theme::ink(), checkingRow_);
    checking_->setToolTip(QStringLiteral("Checking developer & AI storage"));
    checking->addWidget(checking_);
    checking->addStretch(1);
    viewCheck_ = new ActionButton(QStringLiteral("View"), ActionStyle{}, checkingRow_);
    connect(viewCheck_, &QAbstractButton::clicked, this,
            [this] { openMain_(Destination::developerAI); });
    checking->addWidget(viewCheck_);
    stopCheck_ = new ActionButton(QStringLiteral("Stop"), ActionStyle{}, checkingRow_);
    // Stopping leaves the panel open, unlike View. The row goes away once the store reports that
    // the check has ended.
    connect(stopCheck_, &QAbstractButton::clicked, this, [this] { store_.care().cancel(); });
    checking->addWidget(stopCheck_);
    column->addWidget(checkingRow_);

    scanningRow_ = new QWidget(status_);
    auto* scanningColumn = new QVBoxLayout(scanningRow_);
    scanningColumn->setContentsMargins(0, 0, 0, 0);
    scanningColumn->setSpacing(4);
    auto* scanning = new QHBoxLayout();
    scanning->setSpacing(8);
    scanning->addWidget(new BusyIndicator(scanningRow_), 0, Qt::AlignVCenter);
    scanning_ = label(QString(), systemFont(12, QFont::Medium), Theme::ink(), scanningRow_);
    // Ignoring the label's own width keeps a long folder name from widening the panel; the label
    // gets what the buttons leave.
    scanning_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scanning->addWidget(scanning_, 1);
    viewScan_ = new ActionButton(QStringLiteral("View"), ActionStyle{}, scanningRow_);
    connect(viewScan_, &QAbstractButton::clicked, this,
            [this] { openMain_(Destination::overview); });
    scanning->addWidget(viewScan_);
    stopScan_ = new ActionButton(QStringLiteral("Stop"), ActionStyle{}, scanningRow_);
    connect(stopScan_, &QAbstractButton::clicked, this, [this] { store_.cancelScan(); });
    scanning->addWidget(stopScan_);
    scanningColumn->addLayout(scanning);
    progress_ = label(QString(), systemFont(11), Theme::secondary(), scanningRow_);
    // Ignored here for the same reason: the progress text changes during a scan and must not
    // resize the panel.
    progress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scanningColumn->addWidget(progress_);
    column->addWidget(scanningRow_);

    noScan_ = label(QStringLiteral("Choose a folder to scan."), systemFont(12), Theme::secondary(),
                    status_);
    column->addWidget(noScan_);

    lastScanRow_ = new QWidget(status_);
    auto* last = new QHBoxLayout(lastScanRow_);
    last->setContentsMargins(0, 0, 0, 0);
    lastScan_ = label(QString(), systemFont(12), Theme::ink(), lastScanRow_);
    last->addWidget(lastScan_);
    last->addStretch(1);
    lastScanTime_ = label(QString(), systemFont(12), Theme::secondary(), lastScanRow_);
    last->addWidget(lastScanTime_);
    column->addWidget(lastScanRow_);
    return status_;
}

// Places the way into the main window on the left and Quit on the right, with a stretch between
// them.
QWidget* MenuBarPanel::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    open_ = new ActionButton(QStringLiteral("Open Dornave"), ActionStyle{}, footer);
    open_->setObjectName(QStringLiteral("openDornave"));
    connect(open_, &QAbstractButton::clicked, this, [this] { openMain_(Destination::overview); });
    row->addWidget(open_);
    row->addStretch(1);
    quit_ =
        new PlainButton(QStringLiteral("Quit"), QString(), systemFont(12), Theme::ink(), footer);
    quit_->setObjectName(QStringLiteral("quit"));
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        // An empty std::function would throw when called, so without a quit action the click does
        // nothing.
        if (quitAction_) {
            quitAction_();
        }
    });
    row->addWidget(quit_);
    return footer;
}

void MenuBarPanel::refresh() {
    const PanelState state = panelState(store_);
    // The flag lets the first call through whatever the state is; after that an equal state leaves
    // the widgets alone.
    if (refreshed_ && state == state_) {
        return;
    }
    refreshed_ = true;
    state_ = state;
    lowStorage_->setVisible(state.lowStorage.has_value());
    if (state.lowStorage) {
        // The cast holds because the constructor stores only a PlainButton in lowStorage_. A new
        // kind of button there has to change this line too.
        static_cast<PlainButton*>(lowStorage_)->setLabel(*state.lowStorage);
    }
    memory_->setText(state.memoryTitle);
    memory_->setEnabled(state.memoryEnabled);

    using Status = PanelState::Status;
    // The four tests compare one value with different cases, so exactly one row is visible. A new
    // status needs a row and a test here.
    checkingRow_->setVisible(state.status == Status::checking);
    scanningRow_->setVisible(state.status == Status::scanning);
    noScan_->setVisible(state.status == Status::noScan);
    lastScanRow_->setVisible(state.status == Status::lastScan);
    scanning_->setText(state.scanningText);
    // Cut in the middle to fit 340 - 28 = 312 px, so the start and the end stay readable. The
    // tooltip below carries the full text.
    setPlainText(progress_, QFontMetricsF(progress_->font())
                                .elidedText(state.progress, Qt::ElideMiddle, kWidth - 2 * kMargin));
    setPlainToolTip(progress_, state.progress);
    lastScan_->setText(state.lastScanText);
    lastScanTime_->setText(state.lastScanTime);

    // Stops before the last entry, the saved files: of five rows, 0 to 3 are switched. Writing i +
    // 1 < size() instead of subtracting 1 avoids unsigned wraparound on an empty list.
    for (std::size_t i = 0; i + 1 < actions_.size(); ++i) {
        actions_[i]->setEnabled(!state.scanDisabled);
    }
    savedFiles_->setVisible(state.savedFiles.has_value());
    // While the row is hidden it keeps its old title, which is replaced before the row is needed
    // again.
    if (state.savedFiles) {
        savedFiles_->setTitle(*state.savedFiles);
    }
    quit_->setEnabled(state.quitEnabled);
}

// Qt does not fill a child widget's background by itself unless asked to, so the ground is painted
// here, beneath the rows.
void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::ground());
}

} // namespace dornave::ui
