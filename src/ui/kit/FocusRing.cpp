/*
 * Draws the focus mark as a separate widget, since a control cannot paint outside its own bounds.
 * The application's focus signal makes a ring the first time a suitable control gets focus. From
 * then on event filters on the control and on the widgets between it and the ring's host lead to
 * follow(), which picks the host, places the ring and shows or hides it. Dynamic properties on the
 * control record that it has a ring or wants none.
 */
#include "kit/FocusRing.h"

#include "kit/Decorative.h"
#include "kit/IconButton.h"
#include "kit/Switch.h"
#include "kit/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dornave::ui {

namespace {
constexpr const char* kRingProperty = "dornaveFocusRing";
constexpr const char* kOwnFocusProperty = "dornaveOwnFocus";
// Larger than half of any control: the outline's corners are round.
constexpr qreal kRound = 1000;

void ringIfNeeded(QWidget* control) {
    if (control == nullptr || control->isWindow() || control->parentWidget() == nullptr ||
        (control->focusPolicy() & Qt::TabFocus) == 0 || control->property(kRingProperty).toBool() ||
        control->property(kOwnFocusProperty).toBool()) {
        return;
    }
    const bool round =
        qobject_cast<IconButton*>(control) != nullptr || qobject_cast<Switch*>(control) != nullptr;
    auto* ring = new FocusRing(control, 2, round ? kRound : 8);
    // The constructor's event filter sees only later events, so the focus the control already
    // holds has to be picked up here.
    ring->sync();
}
} // namespace

void installFocusRings() {
    static const bool installed = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp,
                         [](QWidget*, QWidget* now) { ringIfNeeded(now); });
        return true;
    }();
    (void)installed;
}

// The property is read only when a ring would be made, so set it before the widget first gets
// focus; a ring already there stays.
void setShowsOwnFocus(QWidget* widget) {
    widget->setProperty(kOwnFocusProperty, true);
}

FocusRing::FocusRing(QWidget* target, qreal outset, qreal radius)
    : target_(target)
    , outset_(outset)
    , radius_(radius) {
    target->setProperty(kRingProperty, true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    markDecorative(this);
    hide();
    target->installEventFilter(this);
    // The ring is its control's sibling, not its child: it goes with the
    // control, whoever owns it (or nobody, for a control made without a
    // parent and placed later).
    connect(target, &QObject::destroyed, this, [this] { delete this; });
}

FocusRing::~FocusRing() {
    if (target_ != nullptr) {
        target_->removeEventFilter(this);
    }
    watch({});
}

int FocusRing::margin() const {
    return static_cast<int>(std::ceil(outset_ + kWidth / 2));
}

QRectF FocusRing::outline() const {
    if (target_ == nullptr) {
        return {};
    }
    return QRectF(target_->rect()).adjusted(-outset_, -outset_, outset_, outset_);
}

void FocusRing::follow() {
    QWidget* parent = target_ != nullptr ? target_->parentWidget() : nullptr;
    const bool wanted = parent != nullptr && target_->isVisible() && target_->hasFocus();
    if (!wanted) {
        watch({});
        hide();
        return;
    }
    const int m = margin();
    QRect area = target_->geometry().adjusted(-m, -m, m, m);
    QWidget* host = parent;
    std::vector<QWidget*> between;
    // A 32 px button at (0, 0) with an outset of 2 needs 38 px from (-3, -3), which its parent
    // would clip. Each step outwards adds the host's position: with that parent at (10, 10), the
    // area starts at (7, 7) in the next host. The climb ends at a scroll area's viewport, so the
    // ring is clipped together with the page.
    while (!host->rect().contains(area) && !host->isWindow() && host->parentWidget() != nullptr &&
           qobject_cast<QAbstractScrollArea*>(host->parentWidget()) == nullptr) {
        area.translate(host->pos());
        between.push_back(host);
        host = host->parentWidget();
    }
    watch(between);
    // setParent() hides the widget, so show() has to come after it.
    if (parentWidget() != host) {
        setParent(host);
    }
    setGeometry(area);
    raise();
    show();
    update();
}

// Replaces the whole watched set; a widget destroyed in the meantime reads as null and is skipped.
void FocusRing::watch(const std::vector<QWidget*>& between) {
    for (const QPointer<QWidget>& widget : between_) {
        if (widget != nullptr) {
            widget->removeEventFilter(this);
        }
    }
    between_.clear();
    for (QWidget* widget : between) {
        widget->installEventFilter(this);
        between_.emplace_back(widget);
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        follow();
        return QWidget::eventFilter(watched, event);
    }
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (target_ == nullptr) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int m = margin();
    QPainterPath ring;
    // outline() counts from the control's corner, and the ring's own corner lies m further out.
    // With an outset of 2 the left edge moves from -2 to 1, so the 2 px stroke just fits between 0
    // and 2.
    ring.addRoundedRect(outline().translated(m, m), radius_, radius_);
    painter.strokePath(ring, QPen(Theme::accent(), kWidth));
}

} // namespace dornave::ui
