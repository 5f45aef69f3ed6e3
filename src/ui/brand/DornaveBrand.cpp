/*
 * Loads the brand drawing as an SVG renderer, with a symbol as its stand-by, and draws it in a
 * given colour either on a painter or into a new pixmap. Both ways fit the drawing into the frame
 * through the same rectangle, so they agree on its place. Copies of an image share one renderer.
 */
#include "brand/DornaveBrand.h"

#include "kit/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace dornave::ui {

BrandImage BrandImage::load(const QString& resource) {
    ensureResources();
    BrandImage image;
    if (QFile::exists(resource)) {
        auto renderer = std::make_shared<QSvgRenderer>(resource);
        // A file can exist and still not parse as SVG; such a renderer is dropped and the symbol
        // is used.
        if (renderer->isValid()) {
            image.renderer_ = std::move(renderer);
            image.source_ = resource;
            return image;
        }
    }
    const QString symbol = QStringLiteral("eyeglasses");
    image.renderer_ = std::make_shared<QSvgRenderer>(Symbols::resourcePath(symbol));
    image.source_ = Symbols::resourcePath(symbol);
    image.fallback_ = true;
    return image;
}

// An image without a valid renderer has an empty size.
QSizeF BrandImage::size() const {
    return renderer_ != nullptr && renderer_->isValid() ? renderer_->viewBoxF().size() : QSizeF();
}

QRectF BrandImage::fittedRect(const QRectF& frame) const {
    return fitted(size(), frame);
}

void BrandImage::paint(QPainter& painter, const QRectF& frame, const QColor& color) const {
    if (renderer_ != nullptr) {
        paintTemplate(painter, *renderer_, fittedRect(frame), color);
    }
}

QPixmap BrandImage::pixmap(const QSize& size, const QColor& color, qreal devicePixelRatio) const {
    // The buffer is in device pixels, the drawing in logical ones: a size of 20 by 10 at ratio 2
    // gives 40 by 20 pixels, still painted as 20 by 10. The ratio must be set before the painter
    // opens.
    QPixmap out(size * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), color);
    return out;
}

namespace DornaveBrand {

const BrandImage& glasses() {
    // Never destroyed: the image is made once per run and never released.
    static const BrandImage& image =
        *new BrandImage(BrandImage::load(QString::fromLatin1(kResource)));
    return image;
}

} // namespace DornaveBrand

} // namespace dornave::ui
