#pragma once

// Selectable outside text that wraps anywhere, so a name of 4,000 characters
// without a space or a model's answer quoting one never widens its pane, and
// is as high as its lines; at most `maximumLines`, the middle elided (0: as
// many as it needs). Plain text only: markup is shown as it is.

#include <QTextEdit>

namespace dornave::ui {

class WrappedText : public QTextEdit {
    Q_OBJECT
public:
    WrappedText(int pixelSize, QFont::Weight weight, const QColor& color, int maximumLines,
                QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    // The lines the text takes at the present width.
    int lineCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutText();

    int maximumLines_;
    QString full_;
};

} // namespace dornave::ui
