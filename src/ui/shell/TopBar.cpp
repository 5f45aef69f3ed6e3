#include "shell/TopBar.h"

#include "brand/GlassesMark.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace dornave::ui {

TopBar::TopBar(QWidget* parent)
    : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding,
                             kVerticalPadding);
    row_->setSpacing(kSpacing);

    auto* brand = new QWidget(this);
    brand->setObjectName(QStringLiteral("brand"));
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(9);
    auto* mark = new GlassesMark(brand);
    mark->setFixedSize(32, 17);
    brandRow->addWidget(mark, 0, Qt::AlignVCenter);
    auto* name = plainLabel(QStringLiteral("Dornave"), brand);
    QFont font = systemFont(19, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    name->setFont(font);
    brandRow->addWidget(name, 0, Qt::AlignVCenter);
    brandRow->addStretch(1);
    brand->setMinimumHeight(kItemHeight);

    row_->addWidget(brand, 1, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TopBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface());
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::rule());
}

} // namespace dornave::ui
