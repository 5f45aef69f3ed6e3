#pragma once

// A disclosure group: a title with an arrow that shows or hides its content
// below it. It starts collapsed.

#include <QString>
#include <QWidget>

class QToolButton;

namespace dornave::ui {

class Disclosure : public QWidget {
    Q_OBJECT

public:
    struct Look {
        // The title's font, and a text content's.
        int pixelSize = 12;
        // Between the title and the content.
        int spacing = 6;
        // The content's left margin.
        int indent = 18;
        // The style's own tool button, raised under the pointer, instead of
        // the bare title; it is not checkable then, as the style would draw a
        // checked tool button as pressed.
        bool raised = false;
        // The arrow in the title's secondary colour too, rather than in the
        // colour of the window's text.
        bool quietArrow = false;
        bool pointingHand = false;
    };
    // The look of the screens' tool-button disclosures at `pixelSize`.
    static Look raisedLook(int pixelSize);

    Disclosure(const QString& title, QWidget* content, QWidget* parent = nullptr);
    Disclosure(const QString& title, QWidget* content, const Look& look, QWidget* parent = nullptr);
    // A plain, wrapped text in the secondary colour as the content.
    Disclosure(const QString& title, const QString& text, const Look& look,
               QWidget* parent = nullptr);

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
