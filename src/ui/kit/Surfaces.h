#pragma once

// Cards, field backgrounds and the scrolling page frame. Borders are drawn
// inside their widget's bounds (the stroke inset by half its width), so a
// control's border is never clipped and its size is the size it is given.

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace dornave::ui {

// A rounded rectangle that fills `bounds`, with a border of `borderWidth`
// drawn inside them over the fill; a transparent border draws nothing.
void paintRoundedBox(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill,
                     const QColor& border, qreal borderWidth);

// The field background: white, corner radius 8, a 2 px accent border when
// focused, else a 1 px rule border.
void paintControlSurface(QPainter& painter, const QRectF& bounds, bool focused);

// A card's white rounded rectangle of radius 10 with a 1 px rule border and
// no shadow, and no layout of its own: for content that reaches the card's
// edges, such as a list or a split pane.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kRadius = 10;

    explicit CardFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A card: the content with 14 px padding on every edge, on a CardFrame. It
// takes the full available width; its height follows the content.
class Panel : public CardFrame {
    Q_OBJECT
public:
    static constexpr int kPadding = 14;

    explicit Panel(QWidget* parent = nullptr);
    // The layout that holds the card's content.
    QVBoxLayout* contentLayout() const { return layout_; }

private:
    QVBoxLayout* layout_;
};

// Wraps `content` in a card.
Panel* panel(QWidget* content);

// The background of a field: exactly 32 px high, its width its own.
class ControlSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr qreal kRadius = 8;
    static constexpr int kBorderRoom = 2;

    explicit ControlSurface(QWidget* content = nullptr, QWidget* parent = nullptr);

    bool isFocused() const { return focused_; }
    void setFocused(bool focused);
    // Lets the keyboard focus of `field` set the border from now on.
    void followFocusOf(QWidget* field);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focused_ = false;
    QWidget* followed_ = nullptr;
};

ControlSurface* controlSurface(QWidget* content, bool focused);

// Fills `host` edge to edge with a Panel whose content stacks `spacing` apart.
Panel* fillWithPanel(QWidget* host, int spacing);

// A 1 px line in the rule colour, between the sections of a card or pane.
QWidget* ruleLine(QWidget* parent);

// A whole screen's frame: the content padded 16 px left and right and 10 px
// top and bottom, in a vertical scroll area that scrolls the screen as one.
// The area draws no background, so the window's ground shows through.
QScrollArea* compactPage(QWidget* content);

} // namespace dornave::ui
