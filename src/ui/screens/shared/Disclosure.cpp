#include "screens/shared/Disclosure.h"

#include "kit/Theme.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace dornave::ui {

Disclosure::Disclosure(const QString& title, const QString& text, int pixelSize, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    palette.setColor(QPalette::ButtonText, Theme::secondary());

    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("disclosureToggle"));
    toggle_->setText(title);
    // Not checkable: the style would draw a checked tool button as pressed.
    toggle_->setAutoRaise(true);
    toggle_->setFocusPolicy(Qt::TabFocus);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFont(systemFont(pixelSize));
    toggle_->setPalette(palette);
    toggle_->setIconSize({pixelSize - 2, pixelSize - 2});
    column->addWidget(toggle_, 0, Qt::AlignLeft);

    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(pixelSize));
    label->setPalette(palette);
    label->setContentsMargins(pixelSize + 6, 0, 0, 0);
    content_ = label;
    content_->setObjectName(QStringLiteral("disclosureContent"));
    content_->hide();
    column->addWidget(content_);

    connect(toggle_, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
}

bool Disclosure::isExpanded() const {
    return expanded_;
}

void Disclosure::setExpanded(bool expanded) {
    expanded_ = expanded;
    toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(expanded);
}

} // namespace dornave::ui
