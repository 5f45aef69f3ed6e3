/*
 * Shows a plain string in a read-only text box whose height follows its wrapped lines. A new text
 * and a new width both end in layoutText, which starts from the full text it was given and not
 * from the shown one, so widening the pane brings back letters elided at a narrower width.
 */
#include "screens/files/WrappedText.h"

#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "screens/files/FileListText.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace dornave::ui {

WrappedText::WrappedText(int pixelSize, QFont::Weight weight, const QColor& color, int maximumLines,
                         QWidget* parent)
    : QTextEdit(parent)
    , maximumLines_(maximumLines) {
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFont(systemFont(pixelSize, weight));
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    // The width is the pane's to give: the text never asks for more.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void WrappedText::setFullText(const QString& text) {
    full_ = text;
    setPlainToolTip(this, text);
    layoutText();
}

int WrappedText::lineCount() const {
    // Counts lines as laid out, not paragraphs: one paragraph wrapped into 3 lines adds 3.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        lines += block.layout() != nullptr ? block.layout()->lineCount() : 0;
    }
    return lines;
}

void WrappedText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    layoutText();
}

void WrappedText::layoutText() {
    const int width = std::max(40, viewport()->width());
    QString shown = full_;
    if (maximumLines_ > 0) {
        // With 2 lines, a width of 200 and an average character of 7, room is 400 - 28 = 372. With
        // 1 line it is 186, which max lifts back to the full 200.
        const QFontMetrics metrics(font());
        // Leave room for the line breaks falling short of the edge.
        const int room = maximumLines_ * width - maximumLines_ * metrics.averageCharWidth() * 2;
        shown = metrics.elidedText(full_, Qt::ElideMiddle, std::max(width, room));
    }
    // Setting the text anew would drop the reader's selection, so an unchanged string is left
    // alone.
    if (toPlainText() != shown) {
        setPlainText(shown);
    }
    document()->setTextWidth(width);
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    // setFixedHeight can lead back here through resizeEvent; the comparison ends that round once
    // the height fits.
    if (height != this->height()) {
        setFixedHeight(height);
    }
}

} // namespace dornave::ui
