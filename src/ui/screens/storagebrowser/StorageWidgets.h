#pragma once

// Small pieces of the storage screens: the standard button with a leading
// symbol, a one-line label that shortens outside text in the middle, a plain
// text button for the breadcrumbs, and the folder's share bar.

#include "kit/ActionButton.h"
#include "screens/storagebrowser/StorageBrowserModel.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <vector>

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

// The stacked share bar: one segment per slice, each with its tooltip and
// accessible name on a child element that draws nothing.
class ShareBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 16;
    static constexpr qreal kRadius = 5;

    explicit ShareBar(QWidget* parent = nullptr);
    void setSlices(std::vector<StorageBrowser::FolderSlice> slices, std::int64_t total);
    const std::vector<StorageBrowser::FolderSlice>& slices() const { return slices_; }
    // The segments' rectangles at the current width, in slice order.
    std::vector<QRectF> segments() const;
    const std::vector<QWidget*>& segmentElements() const { return elements_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeElements();
    std::vector<StorageBrowser::FolderSlice> slices_;
    std::int64_t total_ = 0;
    std::vector<QWidget*> elements_;
};

} // namespace dornave::ui
