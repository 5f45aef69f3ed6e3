#pragma once

// Dornave's one brand image, a pair of glasses, shared by every on-screen
// mark and (later) the status item. It is a template: only its shape is
// used, drawn in the colour its user gives.

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

class QPainter;
class QSvgRenderer;

namespace dornave::ui {

class BrandImage {
public:
    // The drawing at `resource`; when it is missing or does not load, the
    // "eyeglasses" symbol takes its place, without a message.
    static BrandImage load(const QString& resource);

    QString source() const { return source_; }
    bool isFallback() const { return fallback_; }
    // The drawing's own size, whose aspect ratio every mark keeps.
    QSizeF size() const;
    // Where the drawing lies when fitted, centred, into `frame`.
    QRectF fittedRect(const QRectF& frame) const;
    void paint(QPainter& painter, const QRectF& frame, const QColor& color) const;
    QPixmap pixmap(const QSize& size, const QColor& color, qreal devicePixelRatio = 1.0) const;

private:
    std::shared_ptr<QSvgRenderer> renderer_;
    QString source_;
    bool fallback_ = false;
};

namespace DornaveBrand {

inline constexpr const char* kResource = ":/brand/Glasses.svg";

// Loaded once, on first use (concurrent first reads still load it once),
// and kept for the run.
const BrandImage& glasses();

} // namespace DornaveBrand

} // namespace dornave::ui
