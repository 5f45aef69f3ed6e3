#pragma once

// An icon-only button in the plain style: a symbol centred in a square whose
// whole area takes clicks, also the transparent corners around the glyph.
// It has no colour of its own: callers give the symbol's colour and, when
// they want one, a circle behind it.

#include <QAbstractButton>
#include <QColor>

namespace dornave::ui {

class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& symbol, int glyphSize, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& name);
    void setGlyphColor(const QColor& color);
    void setCircleColor(const QColor& color);
    QColor glyphColor() const { return glyph_; }
    QColor circleColor() const { return circle_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int glyphSize_;
    QColor glyph_;
    QColor circle_;
};

// The click target of an icon-only button: a square of `side` px (every
// caller passes 32).
void iconHitArea(IconButton* button, int side);

} // namespace dornave::ui
