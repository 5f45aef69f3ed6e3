#pragma once

// The small pieces the Overview's cards are made of: a plain button whose
// whole row takes clicks, a link button, and the volume and size bars. Their
// labels are the kit's (kit/Label.h).

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace dornave::ui {
class SymbolView;
}

namespace dornave::ui::overview {

QString text(const std::string& value);
// A row layout without margins.
QHBoxLayout* hbox(int spacing);
// A column layout without margins, set on `owner`.
QVBoxLayout* vbox(QWidget* owner, int spacing);
SymbolView* symbol(const QString& name, const QColor& color, int side, QWidget* parent = nullptr);
// A symbol centred in a frame of `frame` px width.
QWidget* framedSymbol(const QString& name, const QColor& color, int side, int frame);
QLabel* wrapped(const QString& value, int pixelSize, const QColor& color);

// A plain button: no fill, no border, its content a row laid out by the
// caller; the whole rectangle takes clicks and the content dims while pressed.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);
    QBoxLayout* row() const { return row_; }
    // Adds a widget that shows but takes no clicks of its own.
    void add(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    void addStretch();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateOpacity();
    QBoxLayout* row_;
};

// The volume bar: 6 px high, the used share in accent and the rest in the
// well colour, 3 px apart.
class VolumeBar : public QWidget {
    Q_OBJECT
public:
    VolumeBar(std::int64_t total, std::int64_t used, std::int64_t available,
              QWidget* parent = nullptr);
    double usedWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t used_;
    std::int64_t available_;
};

// A folder's size bar: a 5 px capsule whose width is its share of the
// largest entry's, without a track.
class SizeBar : public QWidget {
    Q_OBJECT
public:
    SizeBar(std::int64_t size, std::int64_t largest, const QColor& color,
            QWidget* parent = nullptr);
    double barWidth() const;
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t size_;
    std::int64_t largest_;
    QColor color_;
};

// A plain text button in the accent colour, with a trailing chevron when
// asked for.
RowButton* linkButton(const QString& title, int pixelSize, QFont::Weight weight, bool chevron);

} // namespace dornave::ui::overview
