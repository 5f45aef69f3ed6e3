#pragma once

// One line of outside text (a file or folder name, a path) that may be wider
// than the room it gets: plain text, never markup or a shortcut, elided in
// the middle to its width, the whole text its tooltip and accessible name.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace dornave::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    // The caller gives the font and the colour. It takes the height of one
    // line of its font.
    explicit ElidedLabel(QWidget* parent = nullptr);
    // In `font` and `color`; it asks for its whole
    // width and takes no less than 24 px.
    ElidedLabel(const QString& text, const QFont& font, const QColor& color,
                QWidget* parent = nullptr);
    // In the system font at `pixelSize` and `weight` and in `color`, of a
    // fixed height two pixels taller than the font's,
    // so that an underscore or a descender on the last row is never cut off.
    ElidedLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    // What is drawn at the current width.
    QString shownText() const { return text(); }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ElidedLabel(int roomBelow, int minimumWidth, QWidget* parent);
    void setColor(const QColor& color);
    void elide();

    int roomBelow_;
    int minimumWidth_;
    QString full_;
    QString line_;
};

} // namespace dornave::ui
