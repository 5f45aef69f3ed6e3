/*
 * Builds the memory cleanup card once, then redraws it from state held elsewhere. Change signals
 * from the cleanup, the helper and the monitor end in refresh(), which has memoryToolsState() turn
 * their current values into texts and flags and copies those to the widgets. On a second path,
 * refreshHelper() has the helper look at its own state when the card is shown or the application
 * becomes active. ButtonSpinner is the arc laid over the button while a cleanup runs; its timer
 * exists only while it is visible.
 */
#include "screens/systemdashboard/MemoryToolsView.h"

#include "base/MemorySignals.h"
#include "kit/Motion.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/Theme.h"
#include "screens/systemdashboard/MonitorDisplay.h"
#include "screens/systemdashboard/MonitorWidgets.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

namespace dornave::ui {

ButtonSpinner::ButtonSpinner(const QColor& color, QWidget* parent)
    : QWidget(parent)
    , color_(color) {
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ButtonSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn at the button's disabled opacity: the button is always disabled
    // while it shows.
    painter.setOpacity(0.5);
    painter.setPen(QPen(color_, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Half of the 1.6 px pen lies outside the arc's path, so the 1 px inset keeps the stroke from
    // being cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. Negating the start makes a
    // growing angle_ turn clockwise: 30 starts at -480, and the span of 4320 is three quarters of
    // a circle.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void ButtonSpinner::showEvent(QShowEvent*) {
    // Under reduce motion the arc stands still.
    if (timer_ == 0 && !Motion::reduced()) {
        // One step of 30 degrees per 80 ms makes a full turn in 12 steps, just under a second.
        timer_ = startTimer(80);
    }
}

// Stops the wake-ups while nothing is visible. Resetting timer_ to 0 is what lets the next
// showEvent start a new timer.
void ButtonSpinner::hideEvent(QHideEvent*) {
    if (timer_ != 0) {
        killTimer(timer_);
        timer_ = 0;
    }
}

void ButtonSpinner::timerEvent(QTimerEvent*) {
    angle_ = (angle_ + 30) % 360;
    update();
}

namespace {

// Room for the indicator and its 8 px gap at the start of a centred label:
// figure spaces, which every font draws at a fixed width.
QString busyPrefix(const QFont& font) {
    const qreal space = QFontMetricsF(font).horizontalAdvance(QChar(0x2007));
    // Rounded up so that the label never starts under the arc: with spaces 7 px wide, 20 / 7 gives
    // 3. A font reporting no width falls back to 3 instead of dividing by zero.
    const int count =
        space > 0 ? static_cast<int>(std::ceil((ButtonSpinner::kSide + 8) / space)) : 3;
    return QString(count, QChar(0x2007));
}

} // namespace

MemoryToolsView::MemoryToolsView(AppStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store) {
    setObjectName(QStringLiteral("memoryTools"));
    Panel* card = fillWithPanel(this, 10);
    QVBoxLayout* column = card->contentLayout();

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(8);
    texts->addWidget(new SymbolLabel(QStringLiteral("memorychip"), QStringLiteral("Free up RAM"),
                                     14, QFont::DemiBold, Theme::memory(), card),
                     0, Qt::AlignLeft);
    cached_ = makeLabel(QString(), 12, QFont::Normal, Theme::secondary(), card);
    cached_->setObjectName(QStringLiteral("cachedLine"));
    texts->addWidget(cached_, 0, Qt::AlignLeft);
    header->addLayout(texts);
    header->addStretch(1);
    badge_ = new PressureBadge(MemoryPressure::unknown, card);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    button_ = new ActionButton(QString(), ActionStyle{.primary = true}, card);
    button_->setObjectName(QStringLiteral("freeUpRam"));
    button_->setToolTip(QStringLiteral("Clear cached files from memory without closing apps."));
    busy_ = new ButtonSpinner(Theme::onAccent(), button_);
    // The spinner is a child of the button outside any layout, so it is placed by hand at the left
    // padding, over the room busyPrefix() leaves.
    busy_->move(ActionButton::kPadding, (ActionButton::kHeight - ButtonSpinner::kSide) / 2);
    busy_->hide();
    header->addWidget(button_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    const auto line = [&](const QString& symbol, const QColor& color, const char* name) {
        auto* label = new SymbolLabel(symbol, QString(), 13, QFont::Normal, color, card);
        label->setObjectName(QLatin1String(name));
        label->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->textLabel()->setWordWrap(true);
        // Hidden explicitly, so showing the card does not show an empty line; refresh() decides
        // from then on.
        label->hide();
        column->addWidget(label);
        return label;
    };
    result_ = line(QStringLiteral("info.circle"), Theme::secondary(), "cleanupResult");
    error_ = line(QStringLiteral("exclamationmark.circle"), Theme::negative(), "cleanupError");

    connect(button_, &ActionButton::clicked, this,
            [this] { store_.memoryCleanup().requestCleanup(); });
    MemorySignals& memory = MemorySignals::of(store);
    connect(&memory, &MemorySignals::cleanupChanged, this, &MemoryToolsView::refresh);
    connect(&memory, &MemorySignals::helperChanged, this, &MemoryToolsView::refresh);
    connect(&store.monitor(), &SystemMonitor::latestChanged, this, &MemoryToolsView::refresh);
    // Coming back from approving the helper in the desktop's settings turns
    // the button into "Free up RAM" at once.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) {
            refreshHelper();
        }
    });
    // Must stay last: refresh() uses all the widgets created above.
    refresh();
}

QLabel* MemoryToolsView::resultText() const {
    return result_->textLabel();
}

QLabel* MemoryToolsView::errorText() const {
    return error_->textLabel();
}

void MemoryToolsView::showEvent(QShowEvent* event) {
    // The queued call runs from the event loop, and Qt drops it if the card is destroyed first.
    QWidget::showEvent(event);
    // After the show has been handled, so the card appears first.
    QMetaObject::invokeMethod(this, &MemoryToolsView::refreshHelper, Qt::QueuedConnection);
}

void MemoryToolsView::refreshHelper() {
    store_.memoryCleanup().helper().refresh();
}

void MemoryToolsView::refresh() {
    MemoryCleanup& cleanup = store_.memoryCleanup();
    const auto state =
        memoryToolsState(cleanup.isRunning(), cleanup.helper().state(), cleanup.result(),
                         cleanup.error(), store_.data().isDemo(), store_.monitor().latest());
    // The button needs the escaped title, while the accessible name below takes the plain one,
    // without doubled ampersands or padding spaces.
    const QString title = Apps::escapeMnemonic(state.title);
    button_->setText(state.busy ? busyPrefix(button_->font()) + title : title);
    button_->setAccessibleName(state.title);
    button_->setEnabled(state.enabled);
    busy_->setVisible(state.busy);
    cached_->setText(state.cachedLine);
    badge_->setPressure(state.pressure);
    // A missing result also clears the text, so resultText() does not keep the words of an earlier
    // run behind the hidden line.
    setPlainText(result_->textLabel(), state.result.value_or(QString()));
    result_->setVisible(state.result.has_value());
    setPlainText(error_->textLabel(), state.error.value_or(QString()));
    error_->setVisible(state.error.has_value());
}

} // namespace dornave::ui
