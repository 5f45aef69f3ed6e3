#pragma once

// Pixel samples of grabbed widgets and the colours a user should see there.

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace dornave::testing {

inline QImage grabbed(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// `top` at `opacity` over the opaque `bottom`, as a compositor would mix them.
inline QColor over(const QColor& top, qreal opacity, const QColor& bottom) {
    const qreal a = top.alphaF() * opacity;
    const auto mix = [a](qreal t, qreal b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                            static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

inline std::string describe(const QColor& color) {
    return color.name(QColor::HexArgb).toStdString();
}

// Whether the pixel at (x, y) is `expected`, within `tolerance` per channel
// (rounding of the compositor).
inline ::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected,
                                          int tolerance = 2) {
    if (!image.rect().contains(x, y)) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside";
    }
    const QColor actual = image.pixelColor(x, y);
    const bool close = std::abs(actual.red() - expected.red()) <= tolerance &&
                       std::abs(actual.green() - expected.green()) <= tolerance &&
                       std::abs(actual.blue() - expected.blue()) <= tolerance &&
                       std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (close) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << describe(actual) << ", expected " << describe(expected);
}

// Runs the event loop until `done` holds; false when it did not within the
// bound (generous, for sanitizer builds).
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// A window painted in the window ground, for widgets placed in it by hand.
class Host {
public:
    explicit Host(QSize size = {300, 120}) {
        window_.resize(size);
        window_.setAutoFillBackground(true);
    }
    QWidget* widget() { return &window_; }
    // Shows the window and makes it the active one (focus needs that).
    bool showActive() {
        window_.show();
        window_.activateWindow();
        return QTest::qWaitForWindowActive(&window_);
    }
    QImage image() { return grabbed(window_); }

private:
    QWidget window_;
};

} // namespace dornave::testing
