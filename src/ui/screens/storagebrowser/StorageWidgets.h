#pragma once

// Small pieces of the storage screens: the standard button with a leading
// symbol, a one-line label that shortens outside text in the middle, and a
// plain text button for the breadcrumbs.

#include "kit/ActionButton.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace dornave::ui {

// An ActionButton with a symbol before its title; a button without a title
// is a 32 px square that shows the symbol alone.
class SymbolActionButton : public ActionButton {
    Q_OBJECT
public:
    static constexpr int kSymbolSize = 14;
    static constexpr int kSymbolSpacing = 6;

    SymbolActionButton(const QString& symbol, const QString& text, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintContent(QPainter& content, const QRectF& box,
                      const ActionStyle::Colors& colors) override;

private:
    QString symbol_;
};

// A plain one-line text button (a breadcrumb): no mnemonics, so "&" in a
// folder's name is shown as it is.
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const QFont& font, const QColor& color,
               QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace dornave::ui
