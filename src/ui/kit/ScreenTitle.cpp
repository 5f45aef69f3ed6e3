/*
 * Lays out a heading label and a small symbol in one row, filled by setTitle and setSubtitle,
 * which the constructor calls once both children exist and which also serve later changes.
 */
#include "kit/ScreenTitle.h"

#include "kit/Accessibility.h"
#include "kit/OutsideText.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace dornave::ui {

ScreenTitle::ScreenTitle(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , title_(plainLabel(this))
    , info_(new SymbolView(QStringLiteral("info.circle"), Theme::secondary(), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    QFont font = systemFont(18, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    title_->setFont(font);
    setAccessibleRole(title_, QAccessible::Heading);
    row->addWidget(title_, 0, Qt::AlignVCenter);

    info_->setFixedSize(kInfoSize, kInfoSize);
    row->addWidget(info_, 0, Qt::AlignVCenter);

    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setTitle(title);
    setSubtitle(subtitle);
}

void ScreenTitle::setTitle(const QString& title) {
    // The label comes from plainLabel, so a title that looks like markup is still shown as it
    // stands.
    title_->setText(title);
    title_->setAccessibleName(title);
}

void ScreenTitle::setSubtitle(const QString& subtitle) {
    // An empty subtitle leaves the symbol in place without a name and the row without a tooltip.
    info_->setAccessibleName(subtitle);
    setPlainToolTip(this, subtitle);
}

} // namespace dornave::ui
