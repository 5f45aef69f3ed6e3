/*
 * Finds SVG symbols by name in the compiled-in resources and draws them in a single colour. A draw
 * goes from the name to a shared renderer, from the renderer's view box to a rectangle fitted in
 * the frame, and then through an offscreen image that turns the picture into a tinted mask.
 */
#include "kit/Symbols.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

// Q_INIT_RESOURCE must be used outside any namespace; referencing it from the
// library keeps the resource object in every program that links it.
static void initDornaveResources() {
    Q_INIT_RESOURCE(dornave);
}

namespace dornave::ui {

void ensureResources() {
    // The initialiser of a local static runs once, so later calls cost next to nothing.
    static const bool done = [] {
        initDornaveResources();
        return true;
    }();
    (void)done;
}

// Content of 10 by 20 in a frame of 40 by 40 becomes 20 by 40, set 10 in from the left. If either
// is empty the result is an empty rectangle at the frame's centre, which paintTemplate skips.
QRectF fitted(const QSizeF& content, const QRectF& frame) {
    if (content.isEmpty() || frame.isEmpty()) {
        return {frame.center(), QSizeF(0, 0)};
    }
    const QSizeF size = content.scaled(frame.size(), Qt::KeepAspectRatio);
    return {frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2,
            size.width(), size.height()};
}

void paintTemplate(QPainter& painter, QSvgRenderer& renderer, const QRectF& target,
                   const QColor& color) {
    if (target.isEmpty() || !renderer.isValid()) {
        return;
    }
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // The mask is sized in device pixels to stay sharp, and rounded up so a part pixel still has
    // room: 15 wide at ratio 1.25 is 18.75, so 19.
    const QSize pixels(static_cast<int>(std::ceil(target.width() * ratio)),
                       static_cast<int>(std::ceil(target.height() * ratio)));
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&maskPainter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // Only the shape counts: its coverage keeps, its colours give way.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(mask.rect(), color);
    }
    // Set only after the mask is painted, so the drawing above works in raw pixels while drawImage
    // shows the result at its logical size.
    mask.setDevicePixelRatio(ratio);
    painter.drawImage(target.topLeft(), mask);
}

namespace Symbols {

QString resourcePath(const QString& name) {
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

bool exists(const QString& name) {
    ensureResources();
    return QFile::exists(resourcePath(name));
}

QSvgRenderer* renderer(const QString& name) {
    // Main thread only; the renderers live for the run (never destroyed, so
    // no renderer outlives the application that drew with it by accident).
    static auto& renderers = *new QHash<QString, QSvgRenderer*>;
    if (const auto found = renderers.constFind(name); found != renderers.constEnd()) {
        return found.value();
    }
    QSvgRenderer* made = nullptr;
    if (exists(name)) {
        made = new QSvgRenderer(resourcePath(name));
        if (!made->isValid()) {
            delete made;
            made = nullptr;
        }
    }
    // A null is stored too, so an unknown or unreadable symbol is looked up once and not at every
    // paint.
    renderers.insert(name, made);
    return made;
}

void paint(QPainter& painter, const QString& name, const QRectF& frame, const QColor& color) {
    if (QSvgRenderer* symbol = renderer(name)) {
        paintTemplate(painter, *symbol, fitted(symbol->viewBoxF().size(), frame), color);
    }
}

QPixmap pixmap(const QString& name, int pixelSize, const QColor& color, qreal devicePixelRatio) {
    const int side = static_cast<int>(std::ceil(pixelSize * devicePixelRatio));
    QPixmap out(side, side);
    // Set before the painter is opened, which then works in logical units: a size of 16 at ratio
    // 1.5 gives a 24 px image, yet the frame below stays 16 wide.
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, name, QRectF(0, 0, pixelSize, pixelSize), color);
    return out;
}

void tag(QWidget* widget, const QString& name) {
    widget->setProperty(kProperty, name);
}

} // namespace Symbols

} // namespace dornave::ui
