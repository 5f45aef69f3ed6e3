/*
 * Shows a value as a button and offers the choices in its menu. A pick emits chosen() with the
 * item's data, but the text shown changes only when the owner calls setValue(), and setCurrent()
 * moves the check mark without emitting chosen(). The text and the check mark are separate, so an
 * owner that changes the setting by itself must update both. contentWidth() serves both the size
 * hint and the painting, which keeps the two in agreement.
 */
#include "kit/ControlMenu.h"

#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace dornave::ui {

namespace {
constexpr int kSymbolSize = 13;
constexpr int kIndicatorSize = 9;
constexpr int kIndicatorSpacing = 5;

// Menu items show outside text: a single "&" would become a shortcut.
QString literal(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}
} // namespace

ControlMenu::ControlMenu(const QString& title, QWidget* parent)
    : QToolButton(parent)
    , title_(title) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFont(systemFont(13, QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    auto* menu = new QMenu(this);
    setMenu(menu);
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    // The group emits triggered when an item is activated, not when setChecked() is called, so
    // setCurrent() cannot loop back to the owner.
    connect(group_, &QActionGroup::triggered, this,
            [this](QAction* action) { emit chosen(action->data()); });
    updateAccessibleName();
}

void ControlMenu::setValue(const QString& value) {
    value_ = value;
    updateAccessibleName();
    updateGeometry();
    update();
}

void ControlMenu::setSymbol(const QString& name) {
    symbol_ = name;
    Symbols::tag(this, name);
    updateGeometry();
    update();
}

void ControlMenu::setChoices(const QList<Choice>& choices, const QVariant& current) {
    // actions() returns a copy of the list, so removing from the group inside the loop is fine.
    // Deleting an action also takes it out of the menu.
    for (QAction* action : group_->actions()) {
        group_->removeAction(action);
        delete action;
    }
    for (const Choice& choice : choices) {
        // A QAction whose parent is an action group joins that group by itself, so no addAction()
        // on group_ is needed.
        auto* action = new QAction(literal(choice.text), group_);
        action->setCheckable(true);
        action->setData(choice.value);
        menu()->addAction(action);
    }
    setCurrent(current);
}

// A value that matches no choice leaves nothing checked; of two equal values the exclusive group
// keeps the later one.
void ControlMenu::setCurrent(const QVariant& current) {
    for (QAction* action : group_->actions()) {
        action->setChecked(action->data() == current);
    }
}

QList<QAction*> ControlMenu::choiceActions() const {
    return group_->actions();
}

void ControlMenu::updateAccessibleName() {
    setAccessibleName(title_ + QStringLiteral(": ") + value_);
}

// A value 80.3 px wide counts as 81; a symbol adds 13 + 8 and the indicator 5 + 9, 116 in all, and
// sizeHint() makes that 142 with padding.
int ControlMenu::contentWidth() const {
    int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(value_)));
    if (!symbol_.isEmpty()) {
        width += kSymbolSize + kSpacing;
    }
    return width + kIndicatorSpacing + kIndicatorSize;
}

QSize ControlMenu::sizeHint() const {
    return {contentWidth() + 2 * kPadding, kHeight};
}

QSize ControlMenu::minimumSizeHint() const {
    return sizeHint();
}

void ControlMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    paintControlSurface(painter, box, false);

    const QRectF inner = box.adjusted(kPadding, 0, -kPadding, 0);
    const int wanted = contentWidth();
    // In a 200 px box those 116 px start at 42. In a box too narrow for them the content starts at
    // the left padding instead.
    const qreal width = std::min<qreal>(wanted, inner.width());
    qreal x = inner.center().x() - width / 2;
    const qreal middle = box.center().y();
    if (!symbol_.isEmpty()) {
        Symbols::paint(painter, symbol_,
                       QRectF(x, middle - kSymbolSize / 2.0, kSymbolSize, kSymbolSize),
                       Theme::secondary());
        x += kSymbolSize + kSpacing;
    }
    const qreal textWidth =
        std::max<qreal>(0, inner.right() - x - kIndicatorSpacing - kIndicatorSize);
    const QFontMetricsF metrics(font());
    const QString shown = metrics.elidedText(value_, Qt::ElideRight, textWidth + 0.5);
    const qreal shownWidth = metrics.horizontalAdvance(shown);
    painter.setPen(Theme::ink());
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, shownWidth + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // Follows the text as drawn, so the chevron stays close to an elided value too.
    x += shownWidth + kIndicatorSpacing;
    Symbols::paint(painter, QStringLiteral("chevron.down"),
                   QRectF(x, middle - kIndicatorSize / 2.0, kIndicatorSize, kIndicatorSize),
                   Theme::ink());
}

} // namespace dornave::ui
