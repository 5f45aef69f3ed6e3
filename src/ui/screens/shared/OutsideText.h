#pragma once

// Names and paths read from the disk or from stored files are outside text:
// they are shown verbatim, on one line, never as markup or as a shortcut.

#include <QLabel>
#include <QString>

namespace dornave::ui {

// `text` on one line: each line break becomes the visible U+2424.
QString oneLine(const QString& text);

// A tooltip that shows `text` as it is, even when it looks like markup.
QString plainToolTip(const QString& text);

// A label for text that may exceed its width: plain text on one line, elided
// in the middle to the width it is given, with the full text as its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace dornave::ui
