/*
 * Shows a running scan as texts the owner sets plus two drawings, the eyes and the symbol stream,
 * that follow one time value. The timer calls frame(), which turns the clock reading into an
 * animation time, and showTime() hands that to both drawings. updateRunning() alone starts and
 * stops the timer, from reduce motion, the pause flag and the window's state, so a change to one
 * of these has to lead there. Pausing concerns the drawings only; the text setters work the same
 * either way.
 */
#include "screens/overview/ScanProgressView.h"

#include "kit/ActionButton.h"
#include "kit/Decorative.h"
#include "kit/Label.h"
#include "kit/Motion.h"
#include "kit/OutsideText.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/overview/OverviewValues.h"
#include "screens/overview/OverviewWidgets.h"
#include "screens/shared/ElidedLabel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace dornave::ui {

using namespace overview;

FileStream::FileStream(QWidget* parent)
    : QWidget(parent) {
    markDecorative(this);
    // The symbols are only a picture, so clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Repaints only for a new time, so repeated calls with the same value, such as showTime(0) at
// rest, cost nothing.
void FileStream::setElapsed(double seconds) {
    if (elapsed_ != seconds) {
        elapsed_ = seconds;
        update();
    }
}

// Renders the symbols on first use and again when the ratio changes, as when the window moves to a
// screen of another scale; other frames reuse them. The reference points into the member cache, so
// it must not be kept across a call that rebuilds it.
const std::vector<QPixmap>& FileStream::images(qreal devicePixelRatio) {
    if (images_.empty() || imagesRatio_ != devicePixelRatio) {
        images_.clear();
        for (int i = 0; i < kStreamImages; ++i) {
            images_.push_back(
                Symbols::pixmap(streamSymbol(i), kGlyphSize, Theme::secondary(), devicePixelRatio));
        }
        imagesRatio_ = devicePixelRatio;
    }
    return images_;
}

// Slot i is drawn with image i, so streamSlots() must give no more than kStreamImages places.
// Glyphs are centred on x and on the middle of the height: with a height of 100 and a glyph of 38,
// the top edge lies at 50 - 19 = 31.
void FileStream::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& pictures = images(devicePixelRatioF());
    const double centreY = 0.5 * height();
    const std::vector<StreamSlot> places = streamSlots(width(), elapsed_);
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i].opacity <= 0) {
            continue;
        }
        painter.setOpacity(places[i].opacity);
        painter.drawPixmap(QPointF(places[i].x - kGlyphSize / 2.0, centreY - kGlyphSize / 2.0),
                           pictures[i]);
    }
}

// began_ is read from clock_, so clock_ has to stay declared before it in the class: members are
// initialised in declaration order. An empty clock falls back to Motion::steadySeconds.
ScanProgressView::ScanProgressView(QWidget* parent, Clock clock)
    : QWidget(parent)
    , clock_(clock ? std::move(clock) : Clock(Motion::steadySeconds))
    , began_(clock_())
    , eyes_(new GlassesEyes(this))
    , stream_(new FileStream(this))
    , title_(new ElidedLabel({}, 23, QFont::DemiBold, Theme::ink(), this))
    , progress_(styledLabel({}, 14, QFont::Normal, Theme::secondary(), this))
    , path_(new ElidedLabel({}, 12, QFont::Normal, Theme::secondary(), this))
    , browse_(new ActionButton(browseFoundText(0, true), ActionStyle{}, this))
    , pause_(new RowButton(this)) {
    setObjectName(QStringLiteral("scanProgress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 36, 0, 24);
    column->setSpacing(0);

    // The animation area.
    column->addWidget(eyes_, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(stream_);

    // The texts.
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(28, 24, 28, 0);
    texts->setSpacing(12);
    title_->setAlignment(Qt::AlignHCenter);
    progress_->setAlignment(Qt::AlignHCenter);
    progress_->setWordWrap(true);
    path_->setAlignment(Qt::AlignHCenter);
    path_->setObjectName(QStringLiteral("scanPath"));
    // A hidden row takes no room in the column; setCurrentPath() shows it once there is a path.
    path_->hide();
    texts->addWidget(title_);
    texts->addWidget(progress_);
    texts->addWidget(path_);
    column->addLayout(texts);

    column->addSpacing(20);
    column->addWidget(browse_, 0, Qt::AlignHCenter);
    connect(browse_, &QAbstractButton::clicked, this, &ScanProgressView::browseRequested);
    column->addStretch(1);
    column->addSpacing(18);

    pause_->setObjectName(QStringLiteral("pauseAnimation"));
    pause_->setFixedHeight(32);
    pause_->setToolTip(QStringLiteral("Animation only; scanning continues"));
    pause_->row()->setSpacing(5);
    auto* symbol = plainLabel(pause_);
    pauseSymbol_ = symbol;
    pauseText_ = styledLabel({}, 12, QFont::Normal, Theme::secondary(), pause_);
    pause_->add(symbol, 0, Qt::AlignVCenter);
    pause_->add(pauseText_, 0, Qt::AlignVCenter);
    column->addWidget(pause_, 0, Qt::AlignHCenter);
    connect(pause_, &QAbstractButton::clicked, this, [this] { setPaused(!paused_); });

    // 1000 / 34 is about 29.4 frames a second; 33 ms would already exceed the limit of 30.
    timer_.setInterval(kFrameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &ScanProgressView::frame);
    // Reduce motion decides both whether the toggle shows and whether the timer may run, so both
    // are brought up to date.
    connect(&Motion::instance(), &Motion::reducedChanged, this, [this] {
        updatePauseToggle();
        updateRunning();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &ScanProgressView::updateRunning);
    updatePauseToggle();
    // Starts with the rest picture; the timer waits until updateRunning() finds the panel visible
    // in the active window.
    showTime(0);
}

void ScanProgressView::setFolder(const QString& folder) {
    title_->setFullText(QStringLiteral("Scanning ") + folder);
}

void ScanProgressView::setProgress(const QString& progress) {
    setPlainText(progress_, progress);
}

// Without a path the row is hidden and keeps its old text, which the next path replaces before the
// row shows again.
void ScanProgressView::setCurrentPath(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        path_->hide();
        return;
    }
    path_->setFullText(QString::fromStdString(Format::path(*path)));
    // The tooltip gives the path as it is, without the "~".
    setPlainToolTip(path_, QString::fromStdString(path->native()));
    path_->show();
}

void ScanProgressView::setFound(std::int64_t found) {
    browse_->setText(browseFoundText(found, true));
}

void ScanProgressView::setPaused(bool paused) {
    if (paused_ == paused) {
        return;
    }
    // The flag is set first because both updates read it.
    paused_ = paused;
    updatePauseToggle();
    updateRunning();
}

// Reading the eyes is enough, as showTime() gives the stream the same value.
double ScanProgressView::animationTime() const {
    return eyes_->elapsed();
}

void ScanProgressView::updatePauseToggle() {
    pause_->setVisible(!Motion::reduced());
    const QString symbol = paused_ ? QStringLiteral("play") : QStringLiteral("pause");
    // The field is a plain QWidget pointer, but the constructor fills it from plainLabel(), and
    // setting a pixmap needs the label type.
    auto* picture = static_cast<QLabel*>(pauseSymbol_);
    picture->setPixmap(Symbols::pixmap(symbol, 12, Theme::secondary(), devicePixelRatioF()));
    picture->setFixedSize(12, 12);
    Symbols::tag(picture, symbol);
    pauseText_->setText(paused_ ? QStringLiteral("Resume animation")
                                : QStringLiteral("Pause animation"));
    pause_->setAccessibleName(paused_ ? QStringLiteral("Resume scan animation")
                                      : QStringLiteral("Pause scan animation"));
}

bool ScanProgressView::event(QEvent* event) {
    // The base class handles the event first, so the state read below is the one after it.
    const bool handled = QWidget::event(event);
    if (Motion::mayChangeRunning(event->type())) {
        updateRunning();
    }
    return handled;
}

void ScanProgressView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The eyes have a fixed size, so the layout never scales them; they are resized here from the
    // panel's own size.
    const QSizeF eyes = eyesSize(width(), height());
    eyes_->setFixedSize(eyes.toSize());
}

void ScanProgressView::updateRunning() {
    const bool active = isVisible() && isActiveWindow() && !window()->isMinimized();
    const bool run = !Motion::reduced() && !paused_ && active;
    // Restarting a timer that already runs would put off its next frame at every such event.
    if (run == timer_.isActive()) {
        return;
    }
    if (run) {
        // A pause does not move began_: begun at 10 s, paused at 15 s and resumed at 25 s, the
        // next frame is computed from 15 s, not 5 s.
        timer_.start();
        frame(); // resumes at the full time since the panel appeared
    } else {
        timer_.stop();
        showTime(0);
    }
}

void ScanProgressView::frame() {
    const bool active = isVisible() && isActiveWindow();
    // The namespace is spelled out because the member animationTime() would otherwise hide the
    // free function.
    showTime(overview::animationTime(clock_() - began_, Motion::reduced(), paused_, active));
}

void ScanProgressView::showTime(double t) {
    eyes_->setElapsed(t);
    stream_->setElapsed(t);
}

} // namespace dornave::ui
