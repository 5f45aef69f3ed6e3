/*
 * Builds a collapsible group from a tool button and one content widget beneath it in a column. The
 * constructors taking a text or no look all end in the one that does the wiring. From there clicks
 * and callers' changes alike go through setExpanded(), which keeps the flag, the arrow, the
 * accessible state and the content's visibility in step.
 */
#include "screens/shared/Disclosure.h"

#include "kit/Accessibility.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {
QLabel* wrappedText(const QString& text, int pixelSize) {
    auto* label = plainLabel(text, nullptr);
    label->setWordWrap(true);
    label->setFont(systemFont(pixelSize));
    label->setForegroundRole(QPalette::WindowText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    label->setPalette(palette);
    // Never shorter than its wrapped lines need.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}
} // namespace

// The indent and arrow scale with the font: at 12 px the content starts 18 px in and the arrow is
// 10 px wide.
Disclosure::Look Disclosure::raisedLook(int pixelSize) {
    return {.pixelSize = pixelSize,
            .spacing = 4,
            .indent = pixelSize + 6,
            .raised = true,
            .quietArrow = true};
}

Disclosure::Disclosure(const QString& title, QWidget* content, QWidget* parent)
    : Disclosure(title, content, Look{}, parent) {}

Disclosure::Disclosure(const QString& title, const QString& text, const Look& look, QWidget* parent)
    : Disclosure(title, wrappedText(text, look.pixelSize), look, parent) {}

Disclosure::Disclosure(const QString& title, QWidget* content, const Look& look, QWidget* parent)
    : QWidget(parent)
    , toggle_(new QToolButton(this))
    , content_(content) {
    // Before anything asks for its accessible interface.
    setExpandedState(toggle_, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(look.spacing);

    toggle_->setObjectName(QStringLiteral("disclosureToggle"));
    // A title is not a shortcut.
    toggle_->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    toggle_->setAutoRaise(true);
    toggle_->setFocusPolicy(Qt::TabFocus);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFont(systemFont(look.pixelSize));
    QPalette palette = toggle_->palette();
    if (look.quietArrow) {
        palette.setColor(QPalette::WindowText, Theme::secondary());
    }
    palette.setColor(QPalette::ButtonText, Theme::secondary());
    toggle_->setPalette(palette);
    if (look.pointingHand) {
        toggle_->setCursor(Qt::PointingHandCursor);
    }
    // A raised button has no checked state to follow, so each click flips expanded_ itself.
    if (look.raised) {
        toggle_->setIconSize({look.pixelSize - 2, look.pixelSize - 2});
        connect(toggle_, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
    } else {
        toggle_->setCheckable(true);
        toggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
        // setExpanded() calls setChecked(), which emits toggled and enters setExpanded() again
        // with the same value. It ends there, because setChecked() is silent when nothing changes.
        connect(toggle_, &QToolButton::toggled, this, &Disclosure::setExpanded);
    }
    column->addWidget(toggle_, 0, Qt::AlignLeft);

    // Reparenting hands ownership of the content to this widget.
    content_->setParent(this);
    if (content_->objectName().isEmpty()) {
        content_->setObjectName(QStringLiteral("disclosureContent"));
    }
    // Replaces margins the caller set on the content widget itself.
    content_->setContentsMargins(look.indent, 0, 0, 0);
    // The explicit hide is what keeps the content closed when the group is shown; a child merely
    // not shown yet would appear with its parent.
    content_->hide();
    column->addWidget(content_);
}

bool Disclosure::isExpanded() const {
    return expanded_;
}

void Disclosure::setExpanded(bool expanded) {
    expanded_ = expanded;
    // Needed when a caller expands the group, as only a click checks the button by itself.
    if (toggle_->isCheckable()) {
        toggle_->setChecked(expanded);
    }
    toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    setExpandedState(toggle_, expanded);
    content_->setVisible(expanded);
}

} // namespace dornave::ui
