#pragma once

// A disclosure group: a tool button with an arrow and a title that shows or
// hides its content below it. It starts collapsed.

#include <QWidget>

class QToolButton;

namespace dornave::ui {

class Disclosure : public QWidget {
    Q_OBJECT

public:
    // The title and the content in the system font of `pixelSize`, in the
    // secondary colour; the text is wrapped and plain.
    Disclosure(const QString& title, const QString& text, int pixelSize, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    QToolButton* toggle() const { return toggle_; }
    QWidget* content() const { return content_; }

private:
    QToolButton* toggle_;
    QWidget* content_;
    bool expanded_ = false;
};

} // namespace dornave::ui
