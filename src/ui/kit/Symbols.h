#pragma once

// The symbols of the interface ("info.circle", "chevron.down", …): one SVG of
// our own per name in the resources, drawn as a template, that is tinted at
// draw time with the colour its user gives. The name a widget shows is kept
// in its "symbol" property, so tests can check which symbol it is.

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;
class QSvgRenderer;
class QWidget;

namespace dornave::ui {

// Registers the compiled-in resources; every reader of them calls it first.
void ensureResources();

// The largest rectangle of `content`'s aspect ratio that fits in `frame`,
// centred in it.
QRectF fitted(const QSizeF& content, const QRectF& frame);

// Draws the renderer's picture as a single-colour mask filling `target`.
void paintTemplate(QPainter& painter, QSvgRenderer& renderer, const QRectF& target,
                   const QColor& color);

namespace Symbols {

inline constexpr const char* kProperty = "symbol";

QString resourcePath(const QString& name);
bool exists(const QString& name);
// The shared renderer of a symbol, or nullptr when there is no such symbol.
QSvgRenderer* renderer(const QString& name);
// Draws the symbol fitted and centred in `frame`; an unknown name draws
// nothing.
void paint(QPainter& painter, const QString& name, const QRectF& frame, const QColor& color);
// The symbol in a square of `pixelSize`, for labels and icons.
QPixmap pixmap(const QString& name, int pixelSize, const QColor& color,
               qreal devicePixelRatio = 1.0);
// Remembers on the widget which symbol it shows.
void tag(QWidget* widget, const QString& name);

} // namespace Symbols

} // namespace dornave::ui
