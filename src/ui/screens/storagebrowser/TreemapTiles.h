#pragma once

// The treemap's tiles and the rules of drawing, hitting and opening them, as
// plain functions: tested without widgets, and shared by the view and the
// benchmark.

#include "base/Date.h"
#include "model/FileRecord.h"
#include "model/FileScan.h"
#include "storage/StorageMap.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dornave::ui::Treemap {

using FolderIndex = std::unordered_map<std::string, std::vector<FolderUsage>>;

// Blocks narrower or lower than this are left out with all they hold.
inline constexpr double kMinimumSide = 2;
// A block nests its contents only when it is wider and higher than this.
inline constexpr double kNestingSide = 60;
inline constexpr double kTitleBand = 24;
inline constexpr double kNestingMargin = 4;

struct MapTile {
    const StorageMapNode* node = nullptr; // into the tree the tiles were laid out from
    QRectF rect;
    int color = 0;
    int parent = -1; // the enclosing tile's index, -1 at the top level
};

// The root's contents laid out in `area`, in pre-order (a block before the
// blocks nested in it); the root itself is no tile.
std::vector<MapTile> mapTiles(const StorageMapNode& root, const QRectF& area);

// The innermost tile under the point (the last in the list that holds it), or
// -1. A parent's title band and margins belong to the parent.
int hitTile(const std::vector<MapTile>& tiles, const QPointF& point);

// Drawing rules for one tile.
double fillOpacity(const StorageMapNode& node);
QRectF innerRect(const QRectF& tile);
bool showsName(const QRectF& inner);
bool showsSize(const StorageMapNode& node, const QRectF& inner);
QRectF nameBand(const QRectF& inner);
// A tile's name as it fits `width`: whole, else cut after its last word that
// fits with "…", else nothing; never cut inside a word.
QString tileLabel(const QString& name, const QFontMetricsF& metrics, qreal width);
QRectF outlineRect(const QRectF& tile);

// Draws the tiles in list order, nested blocks over their parents.
void paint(QPainter& painter, const std::vector<MapTile>& tiles);
// The map's picture: `picture`, at its device pixel ratio, filled with
// `background` and the tiles drawn on it, pixel for pixel as paint() draws
// them; the fills in bands of rows on several threads at once.
void paintPicture(QImage& picture, const std::vector<MapTile>& tiles, const QColor& background);
// The selection outline around the tile at `outlined` (-1 for none).
void paintOutline(QPainter& painter, const std::vector<MapTile>& tiles, int outlined);
// The outline for a tile of rectangle `tile`.
void paintOutline(QPainter& painter, const QRectF& tile);

// What a build run is for: the folder, the snapshot's date and the number
// of listed files. A result built for another key is dropped.
QString buildKey(const std::string& folder, const std::optional<Date>& snapshotDate,
                 std::size_t fileCount);

// What a build needs, copied on the GUI thread; the store runs the build.
using BuildInput = StorageMapInput;
inline BuildInput captureInput(const FolderUsage& root, const FolderIndex& index,
                               const std::vector<FileRecord>& files) {
    return StorageMapInput::capture(root, index, files);
}
inline StorageMapNode build(const BuildInput& input) {
    return input.build();
}

QString kindWord(StorageMapNode::Kind kind);
// "name, size, kind": the tile's accessible name.
QString accessibleName(const StorageMapNode& node);
QString symbolFor(StorageMapNode::Kind kind);
QString openTitle(StorageMapNode::Kind kind);
// The inspector's title; the full path is its tooltip.
QString inspectorTitle(const StorageMapNode& node);
QString inspectorPath(const StorageMapNode& node);

enum class OpenAction { nothing, showList, largeFiles, browse };
// What a double click or the open button does with a block.
OpenAction openAction(StorageMapNode::Kind kind, bool busy);

} // namespace dornave::ui::Treemap
