/*
 * Turns the store's messages into widgets that are built once and afterwards only shown, hidden or
 * given new text. bannerState reduces the store to a plain value, and BannerColumn::refresh
 * applies this value to the widgets, so nothing else decides what is visible. Control goes round
 * through the store: a dismiss click makes the column clear the message there, and the store's
 * change signal leads back to refresh. A MessageBanner therefore knows nothing of the store and
 * does not hide itself.
 */
#include "shell/Banners.h"

#include "kit/IconButton.h"
#include "kit/OutsideText.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

constexpr int kSymbolSize = 14;
// The text's first line is centred on the 32 px dismiss button, and the
// symbol on that line.
constexpr int kTextTop = 8;
// The 14 px symbol then has its middle at 9 + 14 / 2 = 16 px, half of the 32 px button.
constexpr int kSymbolTop = 9;

// Changes both text roles, so the colour holds whichever of them the label paints with. It works
// on a copy of the widget's own palette, which leaves the other roles as they were.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

BannerState bannerState(const AppStore& store) {
    BannerState state;
    state.preview = store.data().isDemo();
    state.error = store.messages().error();
    // Only this copy goes without the notice. The store keeps it, so the refresh that follows the
    // next change of destination can still show it. An error is not held back.
    if (store.navigation().destination() != Destination::systemDashboard) {
        state.notice = store.messages().notice();
    }
    return state;
}

MessageBanner::MessageBanner(bool isError, QWidget* parent)
    : QWidget(parent)
    , isError_(isError) {
    setObjectName(isError ? QStringLiteral("errorBanner") : QStringLiteral("noticeBanner"));
    const QColor color = isError ? Theme::negative() : Theme::secondary();
    // The margins join the space outside the painted surface with the padding inside it: 28 + 12 =
    // 40 px at the sides, and 8 + 8 = 16 px at the bottom. paintEvent must leave out the same
    // outer part.
    auto* outer = new QHBoxLayout(this);
    // The inset outside the surface: 28 px at the sides, 8 px below.
    outer->setContentsMargins(kInset + 12, 8, kInset + 12, 8 + 8);
    outer->setSpacing(10);
    symbol_ = new SymbolView(isError ? QStringLiteral("exclamationmark.triangle")
                                     : QStringLiteral("info.circle"),
                             color, this);
    symbol_->setFixedSize(kSymbolSize, kSymbolSize);
    // The symbol gets a column of its own, with the stretch below it, so it stays beside the first
    // line when the text wraps to several.
    auto* symbolBox = new QVBoxLayout();
    symbolBox->setContentsMargins(0, kSymbolTop, 0, 0);
    symbolBox->addWidget(symbol_);
    symbolBox->addStretch(1);
    outer->addLayout(symbolBox);

    text_ = plainLabel(this);
    text_->setObjectName(QStringLiteral("bannerText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setFont(systemFont(12));
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setContentsMargins(0, kTextTop, 0, kTextTop);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextColor(text_, color);
    outer->addWidget(text_, 1, Qt::AlignTop);

    dismiss_ = new IconButton(QStringLiteral("xmark"), 11, this);
    iconHitArea(dismiss_, 32);
    dismiss_->setGlyphColor(color);
    dismiss_->setAccessibleName(QStringLiteral("Dismiss message"));
    dismiss_->setToolTip(QStringLiteral("Dismiss message"));
    outer->addWidget(dismiss_, 0, Qt::AlignTop);
    connect(dismiss_, &QAbstractButton::clicked, this, &MessageBanner::dismissed);
}

void MessageBanner::setText(const QString& text) {
    setPlainText(text_, text);
    text_->setAccessibleName(text);
}

void MessageBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves the outer inset unpainted: a banner of 400 x 48 px gets a surface of 344 x 40 px that
    // begins at x = 28. The 8 px left at the bottom separate it from the next banner.
    const QRectF surface = QRectF(rect()).adjusted(kInset, 0, -kInset, -8);
    QPainterPath shape;
    shape.addRoundedRect(surface, 8, 8);
    painter.fillPath(shape, Theme::surface());
}

BannerColumn::BannerColumn(AppStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store) {
    setObjectName(QStringLiteral("banners"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    preview_ = new QWidget(this);
    preview_->setObjectName(QStringLiteral("previewBanner"));
    // A child widget does not fill its background by default; without this the pale Window colour
    // set below would not appear.
    preview_->setAutoFillBackground(true);
    QPalette pale = preview_->palette();
    pale.setColor(QPalette::Window, Theme::paleAccent());
    preview_->setPalette(pale);
    auto* row = new QHBoxLayout(preview_);
    row->setContentsMargins(28, 8, 28, 8);
    row->setSpacing(6);
    auto* eye = new SymbolView(QStringLiteral("eye"), Theme::ink(), preview_);
    eye->setFixedSize(14, 14);
    row->addWidget(eye, 0, Qt::AlignVCenter);
    auto* label =
        plainLabel(QStringLiteral("Preview mode \u2014 sample files, removal disabled"), preview_);
    label->setObjectName(QStringLiteral("previewText"));
    label->setFont(systemFont(12));
    setTextColor(label, Theme::ink());
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(preview_);
    // The first banner below the preview row keeps 8 px from it.
    auto* gap = new QWidget(this);
    // refresh looks the gap up by this name, as no member holds it, so the two strings must stay
    // equal.
    gap->setObjectName(QStringLiteral("bannerGap"));
    gap->setFixedHeight(8);
    column->addWidget(gap);

    error_ = new MessageBanner(true, this);
    notice_ = new MessageBanner(false, this);
    column->addWidget(error_);
    column->addWidget(notice_);
    connect(error_, &MessageBanner::dismissed, this,
            [this] { store_.messages().setError(std::nullopt); });
    connect(notice_, &MessageBanner::dismissed, this,
            [this] { store_.messages().setNotice(std::nullopt); });

    // The list can hold both signals only while they have the same parameter types.
    for (auto signal : {&Messages::errorChanged, &Messages::noticeChanged}) {
        connect(&store_.messages(), signal, this, &BannerColumn::refresh);
    }
    connect(&store_.navigation(), &Navigation::destinationChanged, this, &BannerColumn::refresh);
    // Shows a message that was set before the column existed, for which no signal will come.
    refresh();
}

// Works from the store's present state alone, so it can be called at any time and more than once.
// A banner without a message keeps its old text while hidden and gets the new one when it is next
// needed.
void BannerColumn::refresh() {
    const BannerState state = bannerState(store_);
    preview_->setVisible(state.preview);
    error_->setVisible(state.error.has_value());
    if (state.error) {
        error_->setText(*state.error);
    }
    notice_->setVisible(state.notice.has_value());
    if (state.notice) {
        notice_->setText(*state.notice);
    }
    // Some room above the first message when it follows the toolbar row
    // directly or the preview row.
    findChild<QWidget*>(QStringLiteral("bannerGap"))
        ->setVisible(state.error.has_value() || state.notice.has_value());
    // With nothing to show the whole column is hidden, so it takes no room in the layout around
    // it.
    setVisible(state.preview || state.error || state.notice);
}

} // namespace dornave::ui
