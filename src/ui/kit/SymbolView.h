#pragma once

// A symbol drawn in a colour, fitted and centred in the widget.

#include <QColor>
#include <QWidget>

namespace dornave::ui {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, const QColor& color, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void setSymbol(const QString& symbol);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor color_;
};

} // namespace dornave::ui
