/*
 * Turns the store's scan, cleanup, trash and navigation state into the toolbar row. A free
 * function reads the store into a plain value, and the toolbar compares that value with the one it
 * applied last, touching its widgets just when the two differ. Signals from the store lead to that
 * comparison, while clicks run the other way into store calls, so a click shows its effect in the
 * row through those signals. Both rows are built before the first refresh, which uses their
 * widgets directly.
 */
#include "shell/ScanToolbar.h"

#include "base/Launcher.h"
#include "brand/GlassesMark.h"
#include "kit/ActionButton.h"
#include "kit/Decorative.h"
#include "kit/OutsideText.h"
#include "kit/SymbolView.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/shared/DateText.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace dornave::ui {

namespace {

constexpr int kSpacing = 10;
constexpr int kSymbolSize = 13;
constexpr int kSymbolGap = 6;
constexpr int kChevronSize = 9;

// Takes the bytes as UTF-8, so the formatter's output has to be in that encoding.
QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Doubles each ampersand and turns line breaks and tabs into spaces: "R&D" followed by a tab and
// "old" becomes "R&&D old". The result is for menu items; a tooltip or label that doesn't treat
// "&" as a shortcut mark would show both ampersands.
QString literalActionText(const QString& text) {
    QString literal = text;
    literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // A menu item is one line: a line break or tab in a name would split it.
    for (QChar& c : literal) {
        // Each character is swapped one for one, so a carriage return and line feed pair leaves
        // two spaces.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) {
            c = QLatin1Char(' ');
        }
    }
    return literal;
}

// Reads the store once and returns the whole row as a value, starting from defaults in which
// nothing is shown or enabled. Each early return relies on those defaults: fields it doesn't set
// stay empty or false, which also keeps two states of the same screen equal when only unrelated
// scan values changed.
ToolbarState toolbarState(AppStore& store, bool hasSystemMonitor) {
    ToolbarState state;
    const Destination shown = store.navigation().destination();
    if (shown == Destination::settings || shown == Destination::developerAI) {
        return state;
    }
    if (shown == Destination::systemDashboard) {
        state.kind = ToolbarState::Kind::monitor;
        // The flag comes in from the caller, so the dashboard can appear without its button where
        // no system monitor is available.
        state.systemMonitorButton = hasSystemMonitor;
        return state;
    }
    state.kind = ToolbarState::Kind::scan;
    // A snapshot's own root wins over the session's root, so the name describes the results on
    // hand. The session's root is used until a snapshot exists.
    const std::filesystem::path location = store.session().snapshot()
                                               ? store.session().snapshot()->root
                                               : store.session().root().path();
    state.locationName = fromUtf8(Format::location(location));
    state.locationPath = fromUtf8(Format::path(location));
    const bool checking = store.care().isScanning();
    // The location can't be changed while a scan, a cleanup check or a move to the trash is
    // running.
    state.menuEnabled =
        !store.session().isScanning() && !checking && !store.trashFlow().isTrashing();
    state.scanning = store.session().isScanning();
    if (state.scanning) {
        // The way back to the scan is offered just when another screen covers it: with the
        // overview open during a scan this stays false.
        state.viewScan = shown != Destination::overview;
        state.stopTitle = store.session().isStopping() ? QStringLiteral("Stopping\u2026")
                                                       : QStringLiteral("Stop scan");
        // Once stopping has begun the button stays visible with its new title but is disabled, so
        // a second click can't ask for the same stop again.
        state.stopEnabled = !store.session().isStopping();
    } else {
        // No test for a running scan is needed in this branch. The button still waits for trashing
        // and the cleanup check, the same two conditions the menu uses.
        state.scanEnabled = !store.trashFlow().isTrashing() && !checking;
        state.scanHelp = store.session().snapshot() ? QStringLiteral("Scan again")
                                                    : QStringLiteral("Scan folder");
    }
    // Both tests are needed, because the date is read from the snapshot itself.
    if (store.session().isSavedScan() && store.session().snapshot()) {
        state.savedScanDate = abbreviatedDateTime(store.session().snapshot()->date);
    }
    return state;
}

LocationButton::LocationButton(QWidget* parent)
    : QToolButton(parent) {
    // With an instant popup a click opens the menu directly instead of triggering the button's own
    // action.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setFont(systemFont(12));
    setFixedSize(kWidth, kHeight);
    // The keyboard can reach the button, but clicking it doesn't take focus from the widget being
    // worked in.
    setFocusPolicy(Qt::TabFocus);
    Symbols::tag(this, QStringLiteral("folder"));
}

// An unchanged name costs no repaint. The accessible name carries the full name, even when the
// drawn one is shortened.
void LocationButton::setName(const QString& name) {
    if (name_ == name) {
        return;
    }
    name_ = name;
    setAccessibleName(QStringLiteral("Scan location: ") + name);
    update();
}

QString LocationButton::shownName() const {
    // What is left for text after a 4 pixel margin on both sides, the two symbols and the two
    // gaps: 180 - 8 - 13 - 6 - 6 - 9 = 138 pixels. The sum has to match the widths that paintEvent
    // lays out, or a long name would run over the edge or be cut too early.
    const qreal room = width() - 2 * 4 - kSymbolSize - kSymbolGap - kSymbolGap - kChevronSize;
    return QFontMetricsF(font()).elidedText(oneLine(name_), Qt::ElideMiddle, room);
}

QSize LocationButton::sizeHint() const {
    return {kWidth, kHeight};
}

QSize LocationButton::minimumSizeHint() const {
    return sizeHint();
}

// Draws the whole button itself, without the style's arrow or frame. The hover background comes
// first, then the folder, the name and the chevron from left to right, with x moved on after each.
void LocationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        QPainterPath shape;
        // Insetting by half a pixel keeps the antialiased edge inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.fillPath(shape, isDown() ? Theme::well() : Theme::surface());
    }
    if (!isEnabled()) {
        // Set after the background, so it fades the symbols and the name together.
        painter.setOpacity(0.5);
    }
    const QRectF box(rect());
    const QString shown = shownName();
    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(shown);
    // Symbol, name and chevron are centred together in the fixed width.
    const qreal content = kSymbolSize + kSymbolGap + textWidth + kSymbolGap + kChevronSize;
    // The longest name fills its 138 pixels, giving a content width of 172 and a start at 90 - 86
    // = 4, which is the margin shownName reserved. A 40 pixel name gives 74 and starts at 53.
    qreal x = box.center().x() - content / 2;
    Symbols::paint(painter, QStringLiteral("folder"),
                   QRectF(x, box.center().y() - kSymbolSize / 2.0, kSymbolSize, kSymbolSize),
                   Theme::ink());
    x += kSymbolSize + kSymbolGap;
    painter.setPen(Theme::ink());
    painter.setFont(font());
    // The extra pixel leaves room for a fractional text width, so the last glyph isn't clipped.
    painter.drawText(QRectF(x, 0, textWidth + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    x += textWidth + kSymbolGap;
    Symbols::paint(painter, QStringLiteral("chevron.down"),
                   QRectF(x, box.center().y() - kChevronSize / 2.0, kChevronSize, kChevronSize),
                   Theme::secondary());
}

ScanToolbar::ScanToolbar(AppStore& store, std::shared_ptr<Launcher> launcher, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , launcher_(std::move(launcher)) {
    setObjectName(QStringLiteral("scanToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildScanRow();
    buildMonitorRow();
    row->addWidget(scanRow_);
    row->addWidget(monitorRow_);

    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this, &ScanToolbar::refresh);
    // One loop can connect these because they share a signature. Any value toolbarState reads
    // needs its change signal among these connections, or the row would go stale.
    for (auto signal : {&ScanSession::isScanningChanged, &ScanSession::isStoppingChanged,
                        &ScanSession::isSavedScanChanged, &ScanSession::snapshotChanged,
                        &ScanSession::rootChanged}) {
        connect(&store_.session(), signal, this, &ScanToolbar::refresh);
    }
    connect(&store_.navigation(), &Navigation::destinationChanged, this, &ScanToolbar::refresh);
    connect(&store_.care(), &CleanupController::isScanningChanged, this, &ScanToolbar::refresh);
    // Fills in the texts and visibility that the build methods leave open, since no signal may
    // arrive before the toolbar is first seen.
    refresh();
}

void ScanToolbar::buildScanRow() {
    scanRow_ = new QWidget(this);
    scanRow_->setObjectName(QStringLiteral("scanControls"));
    scanLayout_ = new QHBoxLayout(scanRow_);
    scanLayout_->setContentsMargins(0, 0, 0, 0);
    scanLayout_->setSpacing(kSpacing);

    location_ = new LocationButton(scanRow_);
    location_->setObjectName(QStringLiteral("scanLocation"));
    // The button doesn't take ownership in setMenu, so the parent given here is what frees the
    // menu.
    auto* menu = new QMenu(location_);
    menu->setFont(systemFont(13));
    // Created without text; refresh writes the current path into it. Being disabled, it serves as
    // a caption above the choices.
    pathItem_ = menu->addAction(QString());
    pathItem_->setEnabled(false);
    menu->addAction(QStringLiteral("Choose folder\u2026"), this, [this] { store_.chooseFolder(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Scan startup disk"), this,
                    [this] { store_.quickScan(QStringLiteral("Startup disk")); });
    menu->addAction(QStringLiteral("Scan Home"), this,
                    [this] { store_.quickScan(QStringLiteral("Home")); });
    menu->addAction(QStringLiteral("Scan Downloads"), this,
                    [this] { store_.quickScan(QStringLiteral("Downloads")); });
    location_->setMenu(menu);
    scanLayout_->addWidget(location_, 0, Qt::AlignVCenter);

    clock_ = new SymbolView(QStringLiteral("clock"), Theme::secondary(), scanRow_);
    clock_->setObjectName(QStringLiteral("savedScanClock"));
    clock_->setFixedSize(14, 14);
    scanLayout_->addWidget(clock_, 0, Qt::AlignVCenter);

    viewScan_ = new ActionButton(QStringLiteral("View scan"), ActionStyle{}, scanRow_);
    viewScan_->setObjectName(QStringLiteral("viewScan"));
    connect(viewScan_, &QAbstractButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::overview); });
    scanLayout_->addWidget(viewScan_, 0, Qt::AlignVCenter);

    stop_ = new ActionButton(QStringLiteral("Stop scan"), ActionStyle{}, scanRow_);
    stop_->setObjectName(QStringLiteral("stopScan"));
    connect(stop_, &QAbstractButton::clicked, this, [this] { store_.cancelScan(); });
    scanLayout_->addWidget(stop_, 0, Qt::AlignVCenter);

    // Has no text, just a symbol, so the tooltip and accessible name set in refresh are what tell
    // "Scan again" from "Scan folder".
    scan_ = new ActionButton(QString(), ActionStyle{}, scanRow_);
    scan_->setObjectName(QStringLiteral("scan"));
    scan_->setSymbol(QStringLiteral("arrow.clockwise"), 16);
    connect(scan_, &QAbstractButton::clicked, this, [this] { store_.scan(); });
    scanLayout_->addWidget(scan_, 0, Qt::AlignVCenter);
}

void ScanToolbar::buildMonitorRow() {
    monitorRow_ = new QWidget(this);
    monitorRow_->setObjectName(QStringLiteral("monitorControls"));
    auto* row = new QHBoxLayout(monitorRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* symbol =
        new SymbolView(QStringLiteral("desktopcomputer"), Theme::secondary(), monitorRow_);
    symbol->setFixedSize(13, 13);
    markDecorative(symbol);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* label = plainLabel(QStringLiteral("This computer"), monitorRow_);
    label->setObjectName(QStringLiteral("thisComputer"));
    label->setFont(systemFont(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    label->setPalette(palette);
    row->addWidget(label, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the symbol and label at the left and the button
    // at the right end.
    row->addStretch(1);
    systemMonitor_ =
        new ActionButton(QStringLiteral("Open System Monitor"), ActionStyle{}, monitorRow_);
    systemMonitor_->setObjectName(QStringLiteral("openSystemMonitor"));
    connect(systemMonitor_, &QAbstractButton::clicked, this,
            [this] { store_.monitor().openActivityMonitor(); });
    row->addWidget(systemMonitor_, 0, Qt::AlignVCenter);
}

void ScanToolbar::refresh() {
    // Without a launcher the system monitor counts as unavailable.
    const ToolbarState state = toolbarState(store_, launcher_ && launcher_->hasSystemMonitor());
    // The flag matters on the first call: with Settings open the computed state equals the default
    // one, and comparing alone would return before anything was hidden.
    if (refreshed_ && state == state_) {
        return;
    }
    refreshed_ = true;
    state_ = state;
    using Kind = ToolbarState::Kind;
    setVisible(state.kind != Kind::nothing);
    scanRow_->setVisible(state.kind == Kind::scan);
    monitorRow_->setVisible(state.kind == Kind::monitor);
    systemMonitor_->setVisible(state.systemMonitorButton);

    // The glasses exist only while a scan runs, so each scan's animation
    // starts from its own beginning.
    if (state.kind == Kind::scan && state.scanning) {
        if (!glasses_) {
            glasses_ = new ScanningGlasses(scanRow_);
            glasses_->setObjectName(QStringLiteral("scanningGlasses"));
            glasses_->setFixedSize(30, 15);
            // Index 0 puts the glasses ahead of the location button, whatever else the row holds.
            scanLayout_->insertWidget(0, glasses_, 0, Qt::AlignVCenter);
            // A child added to a parent that is already visible isn't shown at once by itself.
            glasses_->show();
        }
    } else if (glasses_) {
        // Deleting the widget also takes it out of the layout and clears the QPointer, so the next
        // scan finds null and makes a new one.
        delete glasses_.data();
    }

    // From here on the scan controls are updated even when their row is hidden. The values are
    // then the defaults, so they are ready when the row returns.
    location_->setName(state.locationName);
    setPlainToolTip(location_, state.locationPath);
    location_->setEnabled(state.menuEnabled);
    pathItem_->setText(literalActionText(state.locationPath));

    clock_->setVisible(state.savedScanDate.has_value());
    if (state.savedScanDate) {
        setPlainToolTip(clock_, QStringLiteral("Saved scan from ") + *state.savedScanDate +
                                    QStringLiteral(". Scan again to refresh."));
        clock_->setAccessibleName(QStringLiteral("Saved scan from ") + *state.savedScanDate);
    }

    viewScan_->setVisible(state.scanning && state.viewScan);
    stop_->setVisible(state.scanning);
    // Outside a scan the state's title is empty, so the usual text is put back rather than leaving
    // a blank or "Stopping" on the hidden button.
    stop_->setText(state.scanning ? state.stopTitle : QStringLiteral("Stop scan"));
    stop_->setEnabled(state.stopEnabled);
    scan_->setVisible(!state.scanning);
    scan_->setEnabled(state.scanEnabled);
    setPlainToolTip(scan_, state.scanHelp);
    scan_->setAccessibleName(state.scanHelp);
}

} // namespace dornave::ui
