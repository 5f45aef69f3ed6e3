#include "screens/storagebrowser/TreemapTiles.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/InParts.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "platform/Processors.h"
#include "screens/storagebrowser/StorageBrowserModel.h"
#include "storage/TreemapLayout.h"

#include <QImage>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace dornave::ui::Treemap {

namespace {

void layout(const std::vector<StorageMapNode>& nodes, const QRectF& rect, std::optional<int> color,
            int parent, std::vector<MapTile>& tiles) {
    std::vector<double> weights;
    weights.reserve(nodes.size());
    for (const auto& node : nodes) {
        weights.push_back(static_cast<double>(node.bytes));
    }
    const auto rects =
        TreemapLayout::rectangles(weights, Rect{rect.x(), rect.y(), rect.width(), rect.height()});
    for (std::size_t i = 0; i < nodes.size() && i < rects.size(); ++i) {
        const QRectF r(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        // Written so that a rectangle that is not a number is left out too.
        if (!(r.width() >= kMinimumSide && r.height() >= kMinimumSide)) {
            continue;
        }
        const int index = color.value_or(
            static_cast<int>(i % static_cast<std::size_t>(Theme::kFolderColorCount)));
        const int at = static_cast<int>(tiles.size());
        tiles.push_back({&nodes[i], r, index, parent});
        if (!nodes[i].children.empty() && r.width() > kNestingSide && r.height() > kNestingSide) {
            layout(nodes[i].children,
                   QRectF(r.x() + kNestingMargin, r.y() + kTitleBand,
                          r.width() - 2 * kNestingMargin, r.height() - kTitleBand - kNestingMargin),
                   index, at, tiles);
        }
    }
}

constexpr qreal kTileRadius = 3;
constexpr qreal kBorderOpacity = 0.45;

// The rounded rectangle a tile is drawn as, its corners as chords that stay
// within a tenth of a device pixel of the arc (three or four per corner at
// these radii). Drawn as a convex polygon, not as a path of curves: the
// raster engine flattened the curves of every fill of every tile again, at
// scale 2 the larger part of a frame. Radii are limited to half of each side,
// as a rounded rectangle's are.
QPolygonF roundedPolygon(const QRectF& rect, qreal radius, qreal deviceScale) {
    const qreal rx = std::min(radius, rect.width() / 2);
    const qreal ry = std::min(radius, rect.height() / 2);
    if (rx <= 0 || ry <= 0) {
        return QPolygonF(rect);
    }
    constexpr qreal kTolerance = 0.1; // device pixels
    constexpr qreal kQuarter = 1.5707963267948966;
    constexpr int kMostChords = 16;
    const qreal largest = std::max(rx, ry) * deviceScale;
    const int chords =
        largest <= kTolerance
            ? 1
            : std::clamp(
                  static_cast<int>(std::ceil(kQuarter / (2 * std::acos(1 - kTolerance / largest)))),
                  1, kMostChords);
    QPolygonF out;
    out.reserve(4 * (chords + 1));
    // Each corner's centre, clockwise on the screen from the top right; its
    // arc starts at 90°, 0°, -90° and -180° and turns clockwise a quarter.
    const std::array<QPointF, 4> corners{
        QPointF(rect.right() - rx, rect.top() + ry),
        QPointF(rect.right() - rx, rect.bottom() - ry),
        QPointF(rect.left() + rx, rect.bottom() - ry),
        QPointF(rect.left() + rx, rect.top() + ry),
    };
    // The points of a quarter circle cut in `chords`, from its start, worked
    // out once for every count: three fills of every tile asked for them.
    static const auto quarters = [] {
        std::array<std::array<QPointF, kMostChords + 1>, kMostChords + 1> out{};
        for (int n = 1; n <= kMostChords; ++n) {
            for (int k = 0; k <= n; ++k) {
                const qreal angle = kQuarter * k / n;
                out[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] =
                    QPointF(std::cos(angle), std::sin(angle));
            }
        }
        return out;
    }();
    const auto& quarter = quarters[static_cast<std::size_t>(chords)];
    for (std::size_t c = 0; c < corners.size(); ++c) {
        const QPointF centre = corners[c];
        for (int k = 0; k <= chords; ++k) {
            // The angle start - quarter·k/chords, from the start of each
            // corner a quarter turn further: cos and sin turned by it.
            const QPointF unit = quarter[static_cast<std::size_t>(k)];
            qreal cosine = 0;
            qreal sine = 0;
            switch (c) {
            case 0: // from a quarter turn: cos(90° - a) = sin a, sin(90° - a) = cos a
                cosine = unit.y();
                sine = unit.x();
                break;
            case 1: // from 0: cos(-a), sin(-a)
                cosine = unit.x();
                sine = -unit.y();
                break;
            case 2: // from -90°
                cosine = -unit.y();
                sine = -unit.x();
                break;
            default: // from -180°
                cosine = -unit.x();
                sine = unit.y();
                break;
            }
            out << QPointF(centre.x() + rx * cosine, centre.y() - ry * sine);
        }
    }
    return out;
}

// `color` at `alpha` over the opaque `beneath`.
QColor over(const QColor& color, qreal alpha, const QColor& beneath) {
    const auto mix = [alpha](float top, float bottom) {
        return static_cast<float>(top * alpha + bottom * (1 - alpha));
    };
    return QColor::fromRgbF(mix(color.redF(), beneath.redF()),
                            mix(color.greenF(), beneath.greenF()),
                            mix(color.blueF(), beneath.blueF()));
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::vector<MapTile> mapTiles(const StorageMapNode& root, const QRectF& area) {
    std::vector<MapTile> tiles;
    layout(root.children, area, std::nullopt, -1, tiles);
    return tiles;
}

int hitTile(const std::vector<MapTile>& tiles, const QPointF& point) {
    for (std::size_t i = tiles.size(); i-- > 0;) {
        const QRectF& r = tiles[i].rect;
        if (point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() &&
            point.y() < r.bottom()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double fillOpacity(const StorageMapNode& node) {
    if (node.kind == StorageMapNode::Kind::group) {
        return 0.12;
    }
    return node.children.empty() ? 0.24 : 0.10;
}

QRectF innerRect(const QRectF& tile) {
    return tile.adjusted(1, 1, -1, -1);
}

bool showsName(const QRectF& inner) {
    return inner.width() > 72 && inner.height() > 24;
}

bool showsSize(const StorageMapNode& node, const QRectF& inner) {
    return showsName(inner) && node.children.empty() && inner.height() > 48;
}

QRectF nameBand(const QRectF& inner) {
    return QRectF(inner.x() + 7, inner.y() + 5, inner.width() - 14, 16);
}

QRectF outlineRect(const QRectF& tile) {
    const double width = std::max(tile.width() - 4, 0.0);
    const double height = std::max(tile.height() - 4, 0.0);
    return QRectF(tile.center().x() - width / 2, tile.center().y() - height / 2, width, height);
}

namespace {

// Each tile's fill is a translucent colour over what lies beneath: the card's
// surface, or the enclosing tile's fill. Drawn as the opaque colour that
// gives, which the raster engine fills many times faster than a blend (it
// hands a long translucent span list to worker threads and waits).
// What lies beneath tile `i`, given the fills of the tiles before it.
const QColor& beneath(const std::vector<MapTile>& tiles, const std::vector<QColor>& shown,
                      std::size_t i) {
    const int parent = tiles[i].parent;
    return parent >= 0 && static_cast<std::size_t>(parent) < i
               ? shown[static_cast<std::size_t>(parent)]
               : Theme::surface();
}

std::vector<QColor> shownColours(const std::vector<MapTile>& tiles) {
    std::vector<QColor> shown(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto& tile = tiles[i];
        shown[i] = over(Theme::folderColor(tile.color), Treemap::fillOpacity(*tile.node),
                        beneath(tiles, shown, i));
    }
    return shown;
}

// One tile's fill and border. The border, a translucent 1-point line centred
// on the tile's edge, is three fills: the tile grown by half the line in the
// line's colour over what is beneath, the tile in the line's colour over its
// fill, and the tile's fill shrunk by half the line. Each covers wholly the
// pixels that the next covers in part, so the edges blend as a translucent
// line does. (A stroke costs more than the three fills.)
void paintFills(QPainter& painter, const std::vector<MapTile>& tiles,
                const std::vector<QColor>& shown, std::size_t i, qreal deviceScale) {
    const auto& tile = tiles[i];
    const QRectF inner = Treemap::innerRect(tile.rect);
    const QColor& base = Theme::folderColor(tile.color);
    const qreal half = 0.5; // of the line
    const auto fill = [&painter, &inner, deviceScale](qreal grown, const QColor& color) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawConvexPolygon(roundedPolygon(inner.adjusted(-grown, -grown, grown, grown),
                                                 kTileRadius + grown, deviceScale));
    };
    fill(half, over(base, kBorderOpacity, beneath(tiles, shown, i)));
    fill(0, over(base, kBorderOpacity, shown[i]));
    // A tile narrower than the line is all line.
    if (inner.width() > 2 * half && inner.height() > 2 * half) {
        fill(-half, shown[i]);
    }
}

struct NameStyle {
    QFont nameFont = systemFont(12, QFont::Medium);
    QFont sizeFont = systemFont(11);
    QFontMetricsF nameMetrics{nameFont};
    QFontMetricsF sizeMetrics{sizeFont};
};

// A tile's name and, for a file or a folder without blocks inside, its size.
// They lie in the tile's title band, above the blocks nested in it.
void paintName(QPainter& painter, const MapTile& tile, const NameStyle& style) {
    const QRectF inner = Treemap::innerRect(tile.rect);
    if (!Treemap::showsName(inner)) {
        return;
    }
    // Shortened to fit, so no clip is needed: a clip per tile would cost
    // more than all the fills together.
    const QRectF band = Treemap::nameBand(inner);
    painter.setFont(style.nameFont);
    painter.setPen(Theme::ink());
    painter.drawText(
        band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        tileLabel(oneLine(fromUtf8(tile.node->name)), style.nameMetrics, band.width()));
    if (Treemap::showsSize(*tile.node, inner)) {
        const QRectF line(inner.x() + 7, inner.y() + 24, inner.width() - 14,
                          std::min(16.0, inner.height() - 29));
        painter.setFont(style.sizeFont);
        painter.setPen(Theme::secondary());
        painter.drawText(
            line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            style.sizeMetrics.elidedText(QString::fromStdString(Format::bytes(tile.node->bytes)),
                                         Qt::ElideRight, line.width()));
    }
}

qreal deviceScaleOf(const QPainter& painter) {
    return std::max(std::abs(painter.deviceTransform().m11()),
                    std::abs(painter.deviceTransform().m22()));
}

// Rows of the picture each thread fills at the least: fewer would cost more
// in threads than they save.
constexpr int kLeastRowsApart = 128;
constexpr unsigned kMostPictureThreads = 4;

} // namespace

void paint(QPainter& painter, const std::vector<MapTile>& tiles) {
    painter.setRenderHint(QPainter::Antialiasing);
    const NameStyle style;
    const std::vector<QColor> shown = shownColours(tiles);
    const qreal deviceScale = deviceScaleOf(painter);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        paintFills(painter, tiles, shown, i, deviceScale);
        paintName(painter, tiles[i], style);
    }
}

void paintPicture(QImage& picture, const std::vector<MapTile>& tiles, const QColor& background) {
    const qreal ratio = picture.devicePixelRatio();
    const int rows = picture.height();
    const unsigned parts =
        std::clamp<unsigned>(static_cast<unsigned>(rows / kLeastRowsApart), 1,
                             std::clamp(platform::usableProcessors(), 1U, kMostPictureThreads));
    const std::vector<QColor> shown = shownColours(tiles);
    // The fills first, each band of rows on a thread of its own, into the
    // picture's own pixels: each band is a picture of those rows alone,
    // drawn through the whole picture's transform moved up by the rows above
    // it, so its pixels come out as the whole picture's would. The kernel's
    // fresh pages of a new picture are written for the first time there too.
    uchar* const pixels = picture.bits();
    const qsizetype rowBytes = picture.bytesPerLine();
    inParts(parts, [&](unsigned part) {
        const int top = static_cast<int>(static_cast<long long>(rows) * part / parts);
        const int bottom = static_cast<int>(static_cast<long long>(rows) * (part + 1) / parts);
        QImage band(pixels + top * rowBytes, picture.width(), bottom - top, rowBytes,
                    picture.format());
        band.fill(background);
        QPainter painter(&band);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(QTransform(ratio, 0, 0, ratio, 0, -top));
        const qreal deviceScale = deviceScaleOf(painter);
        // In the band's own points, with a pixel to spare for the edges.
        const qreal from = top / ratio - 1;
        const qreal to = bottom / ratio + 1;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const QRectF& rect = tiles[i].rect;
            if (rect.bottom() >= from && rect.top() <= to) {
                paintFills(painter, tiles, shown, i, deviceScale);
            }
        }
    });
    // Then the names, on this thread with its fonts: no fill covers one,
    // as no tile reaches into another's title band, so the order of the
    // two passes changes no pixel.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const NameStyle style;
    for (const MapTile& tile : tiles) {
        paintName(painter, tile, style);
    }
}

QString tileLabel(const QString& name, const QFontMetricsF& metrics, qreal width) {
    if (metrics.horizontalAdvance(name) <= width) {
        return name;
    }
    QString kept;
    for (qsizetype at = name.indexOf(QLatin1Char(' ')); at > 0;
         at = name.indexOf(QLatin1Char(' '), at + 1)) {
        const QString shortened = name.left(at).trimmed() + QStringLiteral("\u2026");
        if (metrics.horizontalAdvance(shortened) > width) {
            break;
        }
        kept = shortened;
    }
    return kept;
}

void paintOutline(QPainter& painter, const std::vector<MapTile>& tiles, int outlined) {
    if (outlined >= 0 && outlined < static_cast<int>(tiles.size())) {
        paintOutline(painter, tiles[static_cast<std::size_t>(outlined)].rect);
    }
}

void paintOutline(QPainter& painter, const QRectF& tile) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(Treemap::outlineRect(tile), kTileRadius, kTileRadius);
    painter.setPen(QPen(Theme::accent(), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

QString buildKey(const std::string& folder, const std::optional<Date>& snapshotDate,
                 std::size_t fileCount) {
    std::string date = "0.0";
    if (snapshotDate) {
        char buffer[64];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer,
                                           snapshotDate->unixSeconds(), std::chars_format::fixed);
        date.assign(buffer, written.ptr);
        if (date.find_first_of(".en") == std::string::npos) {
            date += ".0";
        }
    }
    return fromUtf8(folder) + QLatin1Char('|') + QString::fromStdString(date) + QLatin1Char('|') +
           QString::number(fileCount);
}

QString kindWord(StorageMapNode::Kind kind) {
    switch (kind) {
    case StorageMapNode::Kind::folder:
        return QStringLiteral("folder");
    case StorageMapNode::Kind::file:
        return QStringLiteral("file");
    case StorageMapNode::Kind::group:
        return QStringLiteral("group");
    }
    return {};
}

QString accessibleName(const StorageMapNode& node) {
    return oneLine(fromUtf8(node.name)) + QStringLiteral(", ") +
           QString::fromStdString(Format::bytes(node.bytes)) + QStringLiteral(", ") +
           kindWord(node.kind);
}

QString symbolFor(StorageMapNode::Kind kind) {
    switch (kind) {
    case StorageMapNode::Kind::folder:
        return QStringLiteral("folder");
    case StorageMapNode::Kind::file:
        return QStringLiteral("doc");
    case StorageMapNode::Kind::group:
        return QStringLiteral("square.grid.2x2");
    }
    return {};
}

QString openTitle(StorageMapNode::Kind kind) {
    switch (kind) {
    case StorageMapNode::Kind::folder:
        return QStringLiteral("Open folder");
    case StorageMapNode::Kind::file:
        return QStringLiteral("Inspect file");
    case StorageMapNode::Kind::group:
        return QStringLiteral("Show in list");
    }
    return {};
}

QString inspectorPath(const StorageMapNode& node) {
    return oneLine(fromUtf8(Format::path(node.url)));
}

QString inspectorTitle(const StorageMapNode& node) {
    if (node.kind == StorageMapNode::Kind::group) {
        return oneLine(fromUtf8(node.name)) + QStringLiteral(" in ") + inspectorPath(node);
    }
    return inspectorPath(node);
}

OpenAction openAction(StorageMapNode::Kind kind, bool busy) {
    if (busy) {
        return OpenAction::nothing;
    }
    switch (kind) {
    case StorageMapNode::Kind::folder:
        return OpenAction::browse;
    case StorageMapNode::Kind::file:
        return OpenAction::largeFiles;
    case StorageMapNode::Kind::group:
        return OpenAction::showList;
    }
    return OpenAction::nothing;
}

} // namespace dornave::ui::Treemap
