/*
 * Checks the treemap's layout, naming, hit-testing and painting on small trees whose geometry can
 * be worked out by hand. node and rootOf build a StorageMapNode tree, mapTiles turns it and a
 * rectangle into a flat list of MapTile, and idsOf, hitTile, paint and paintPicture take that
 * list. The tiles point into the tree, so a test keeps the tree in a local for as long as it reads
 * them. The two painting tests compare pixels of images drawn in memory. The last tests cover the
 * actions and texts of a node, the build key, and the captured input from which a tree is built.
 */
#include "screens/storagebrowser/TreemapTiles.h"
#include "support/CleanPaths.h"

#include "kit/Theme.h"
#include "ui/support/Pixels.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dornave::ui {
namespace {

using namespace Treemap;
using Kind = StorageMapNode::Kind;

// The id also fills the second and fourth fields, so the id a test looks for is the name too. The
// bytes are not checked against the children: a caller who nests nodes gives a matching total, as
// in 10 for children of 6 and 4.
StorageMapNode node(const std::string& id, std::int64_t bytes, Kind kind = Kind::file,
                    std::vector<StorageMapNode> children = {}) {
    return StorageMapNode{id, id, bytes, id, kind, std::move(children)};
}

// The root's size is summed from its children, so their weights share out the whole map: 98 and 2
// give 100, and each unit is one hundredth of the area.
StorageMapNode rootOf(std::vector<StorageMapNode> children) {
    std::int64_t sum = 0;
    for (const auto& child : children) {
        sum += child.bytes;
    }
    return node("/r", sum, Kind::folder, std::move(children));
}

// Keeps the order of the tiles, so comparing the result checks the drawing order as well as which
// blocks were kept.
std::vector<std::string> idsOf(const std::vector<MapTile>& tiles) {
    std::vector<std::string> ids;
    for (const auto& tile : tiles) {
        ids.push_back(tile.node->id);
    }
    return ids;
}

// A name that does not fit is cut after a whole word, or left out.
TEST(TreemapTiles, NamesAreCutAtTheEndOfAWordOrLeftOut) {
    // The rooms below are measured with the same metrics that tileLabel gets, so the cases hold
    // whatever font the machine has.
    const QFontMetricsF metrics(systemFont(12, QFont::Medium));
    const QString name = QStringLiteral("More folders and files");
    const auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    struct Case {
        qreal room;
        QString shown;
    };
    // Each room is either exactly wide enough for a text or one point short of it. An exact fit
    // counts as fitting; one point less drops a further word, until not even the first word and
    // its ellipsis fit and the label is empty.
    for (const Case& c :
         {Case{width(name), name}, Case{width(name) - 1, QStringLiteral("More folders and\u2026")},
          Case{width(QStringLiteral("More folders\u2026")), QStringLiteral("More folders\u2026")},
          Case{width(QStringLiteral("More folders\u2026")) - 1, QStringLiteral("More\u2026")},
          Case{width(QStringLiteral("More\u2026")) - 1, QString()}}) {
        EXPECT_EQ(tileLabel(name, metrics, c.room), c.shown) << c.room;
    }
    // There is no space in this name to cut at, so in 20 points it is left out rather than broken
    // in the middle.
    EXPECT_EQ(tileLabel(QStringLiteral("Xcode_16.2.xip"), metrics, 20), QString());
}

TEST(TreemapTiles, BlocksUnderTwoPointsAreLeftOutWithTheirContents) {
    // A 100 x 50 map cut across its width in proportion to the weights.
    const auto drawn = rootOf({node("a", 98), node("b", 2)});
    // The weight 2 of 100 gives b a strip of 100 * 2 / 100 = 2 points, exactly the limit, and it
    // is still drawn.
    const auto tiles = mapTiles(drawn, QRectF(0, 0, 100, 50));
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_DOUBLE_EQ(tiles[1].rect.width(), 2);

    // Here b has 19 of 1,000, which is 1.9 points. Its child b/x would fill it and has to go with
    // it.
    const auto thin = rootOf({node("a", 981), node("b", 19, Kind::folder, {node("b/x", 19)})});
    const auto left = mapTiles(thin, QRectF(0, 0, 100, 50));
    EXPECT_EQ(idsOf(left), (std::vector<std::string>{"a"})) << "1.9 pt wide";
    // The strip from 98.1 to 100 stays empty instead of being given to a, so a click at 99.5 finds
    // no tile.
    EXPECT_EQ(hitTile(left, QPointF(99.5, 25)), -1) << "nor clickable";

    EXPECT_TRUE(mapTiles(drawn, QRectF(0, 0, 0, 0)).empty()) << "a map resized to nothing";
    // The same tree is laid out again after the empty map, so an empty result must leave nothing
    // behind that spoils the next one.
    EXPECT_EQ(mapTiles(drawn, QRectF(0, 0, 100, 50)).size(), 2u) << "and back";
    // Every ordered comparison with NaN is false, so a plain "width < 2" test would let this map
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(mapTiles(drawn, QRectF(0, 0, nan, 50)).empty());
}

TEST(TreemapTiles, FoldersNestBelowATitleBandOnlyAboveSixtyPoints) {
    // The tiles point into the tree, which outlives them.
    const auto root = rootOf({node("f", 10, Kind::folder, {node("f/a", 6), node("f/b", 4)})});
    const auto at = [&root](double side) { return mapTiles(root, QRectF(0, 0, side, side)); };
    // The only child fills the whole map, so the folder's block is 60 x 60. The limit is strict:
    // at exactly 60 it stays one flat tile.
    const auto flat = at(60);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_DOUBLE_EQ(fillOpacity(*flat[0].node), 0.10);
    EXPECT_FALSE(showsSize(*flat[0].node, innerRect(flat[0].rect))) << "a folder shows no size";

    const auto nested = at(61);
    ASSERT_EQ(nested.size(), 3u);
    // The union is checked, not the two blocks, so the test does not depend on which way the
    // folder is cut.
    QRectF inside = nested[1].rect.united(nested[2].rect);
    // A nested area starts 4 points in and 24 down, and keeps 4 points free at the right and
    // bottom: 61 - 8 = 53 wide and 61 - 24 - 4 = 33 high.
    EXPECT_DOUBLE_EQ(inside.x(), 4);
    EXPECT_DOUBLE_EQ(inside.y(), 24);
    // The blocks' sizes come from dividing by weight, so their union may miss the exact value by a
    // rounding error.
    EXPECT_NEAR(inside.width(), 53, 1e-9);
    EXPECT_NEAR(inside.height(), 33, 1e-9);
}

TEST(TreemapTiles, TopLevelColoursRepeatAfterEightAndCountSkippedSiblings) {
    std::vector<StorageMapNode> nine;
    for (int i = 0; i < 9; ++i) {
        nine.push_back(node("n" + std::to_string(i), 100));
    }
    // The root needs a name of its own: tiles made from a temporary would point into a destroyed
    // tree.
    const auto nineRoot = rootOf(nine);
    const auto tiles = mapTiles(nineRoot, QRectF(0, 0, 900, 300));
    ASSERT_EQ(tiles.size(), 9u);
    // The colour is the position among the top-level siblings modulo 8, so index 7 keeps 7 and
    // index 8 wraps to 0.
    EXPECT_EQ(tiles[7].color, 7);
    EXPECT_EQ(tiles[8].color, 0) << "the ninth takes the first colour";

    // The second block is too thin to draw, and the third is still colour 2.
    const auto withThin =
        rootOf({node("a", 5'000), node("b", 1),
                node("c", 4'999, Kind::folder, {node("c/x", 3'000), node("c/y", 1'999)})});
    // b has 1 of 10,000 bytes, so a strip of the map's full height would be only 0.1 point wide. c
    // keeps the colour of its position in the tree, not of its place in the tile list, which is 1.
    const auto skipped = mapTiles(withThin, QRectF(0, 0, 1'000, 200));
    ASSERT_EQ(idsOf(skipped), (std::vector<std::string>{"a", "c", "c/x", "c/y"}));
    EXPECT_EQ(skipped[1].color, 2);
    EXPECT_EQ(skipped[2].color, 2) << "nested blocks take their top-level ancestor's colour";
    EXPECT_EQ(skipped[3].color, 2);
}

TEST(TreemapTiles, TilesAreInPreOrder) {
    const auto root = rootOf({node("a", 60, Kind::folder, {node("a/1", 30), node("a/2", 30)}),
                              node("b", 40, Kind::folder, {node("b/1", 40)})});
    // A folder comes before its contents, and its whole subtree before the next sibling. Drawn in
    // this order, nested blocks land on top of their folder.
    EXPECT_EQ(idsOf(mapTiles(root, QRectF(0, 0, 400, 300))),
              (std::vector<std::string>{"a", "a/1", "a/2", "b", "b/1"}));
}

TEST(TreemapTiles, DrawingRulesAtTheirEdges) {
    // The inner rectangle is 1 point in on each side, so 100 x 50 becomes 98 x 48.
    EXPECT_EQ(innerRect(QRectF(10, 10, 100, 50)), QRectF(11, 11, 98, 48));
    // The name starts 7 points in and 5 down from the inner rectangle and is 16 high: 11 + 7 = 18,
    // 11 + 5 = 16 and 98 - 14 = 84.
    EXPECT_EQ(nameBand(QRectF(11, 11, 98, 48)), QRectF(18, 16, 84, 16));
    // Both limits are strict. A name needs more than 72 points of width and more than 24 of
    // height, and failing either one hides it.
    EXPECT_TRUE(showsName(QRectF(0, 0, 72.5, 24.5)));
    EXPECT_FALSE(showsName(QRectF(0, 0, 72, 100)));
    EXPECT_FALSE(showsName(QRectF(0, 0, 100, 24)));
    const auto file = node("f", 1);
    // A file's size needs more than 48 points of height; exactly 48 is not enough.
    EXPECT_TRUE(showsSize(file, QRectF(0, 0, 100, 48.5)));
    EXPECT_FALSE(showsSize(file, QRectF(0, 0, 100, 48)));
    EXPECT_DOUBLE_EQ(fillOpacity(file), 0.24);
    EXPECT_DOUBLE_EQ(fillOpacity(node("g", 1, Kind::group)), 0.12);
    EXPECT_EQ(outlineRect(QRectF(0, 0, 100, 50)), QRectF(2, 2, 96, 46));
    // Moving each side in by 2 would make a 3-point block -1 wide. The outline collapses to an
    // empty rectangle at the centre instead, 10 + 1.5 = 11.5.
    EXPECT_EQ(outlineRect(QRectF(10, 10, 3, 3)), QRectF(11.5, 11.5, 0, 0));
}

TEST(TreemapTiles, TheBorderIsTheTileColourOverWhatLiesOnEachSideOfIt) {
    // A folder filling a 200 x 150 map, and the one file nested in it. The
    // border is a 1-point line centred on the inner rectangle's edge in the
    // tile's colour at 45%: its outer half over what lies beneath the tile,
    // its inner half over the tile's own fill, at scale 1 half a pixel each.
    using dornave::testing::over;
    using dornave::testing::pixelIs;
    const auto root = rootOf({node("f", 10, Kind::folder, {node("f/a", 10)})});
    const auto tiles = mapTiles(root, QRectF(0, 0, 200, 150));
    ASSERT_EQ(idsOf(tiles), (std::vector<std::string>{"f", "f/a"}));
    // The margins of a nested area again: 200 - 8 = 192 wide and 150 - 24 - 4 = 122 high.
    ASSERT_EQ(tiles[1].rect, QRectF(4, 24, 192, 122));
    const QColor& base = Theme::folderColor(tiles[0].color);
    // The fills are translucent and stack: the file's 24% goes over the folder's 10%, which
    // already lies on the surface.
    const QColor folderFill = over(base, 0.10, Theme::surface());
    const QColor fileFill = over(base, 0.24, folderFill);
    struct Edge {
        int x;                  // the inner rectangle's left edge, in points
        QColor outside, inside; // what lies on each side of it
    };
    // The inner edge lies 1 point inside each tile, at 0 + 1 for the folder and 4 + 1 for the
    // file.
    const Edge edges[] = {{1, Theme::surface(), folderFill}, {5, folderFill, fileFill}};
    for (const int scale : {1, 2}) {
        QImage image(200 * scale, 150 * scale, QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Theme::surface());
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter painter(&image);
            paint(painter, tiles);
        }
        const int y = 120 * scale; // below the names and sizes
        for (const Edge& edge : edges) {
            // At scale 2 the folder's edge is at pixel 2: the line fills pixels 1 and 2, and pixel
            // 4, one point further in, shows the plain fill. At scale 1 the three pixels are 0, 1
            // and 2.
            const int at = edge.x * scale;
            SCOPED_TRACE("scale " + std::to_string(scale) + ", edge at " + std::to_string(edge.x));
            // At scale 2 the line covers one pixel on each side wholly; at
            // scale 1 half of one pixel on each side.
            const qreal cover = scale == 2 ? 0.45 : 0.45 / 2;
            EXPECT_TRUE(pixelIs(image, at - 1, y, over(base, cover, edge.outside), 3));
            EXPECT_TRUE(pixelIs(image, at, y, over(base, cover, edge.inside), 3));
            EXPECT_TRUE(pixelIs(image, at + scale, y, edge.inside, 3));
        }
    }
}

// The picture is drawn in bands of rows on several threads, names after
// fills: it must come out as the tiles drawn one after another in one pass,
// pixel for pixel, at every pixel ratio, whatever the band a tile's edge or
// name falls across.
TEST(TreemapTiles, ThePictureDrawnInBandsIsTheOnePassPicturePixelForPixel) {
    // A fixed seed gives the same tree on every run, so a differing pixel can be reproduced. It
    // must not be zero, since shifts and xors of zero stay zero.
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<StorageMapNode> top;
    // Three levels of 24 folders, 9 subfolders each and 5 files in each of those give 1,080 files
    // of very uneven size, and so edges and names at many heights.
    for (int f = 0; f < 24; ++f) {
        std::vector<StorageMapNode> inside;
        for (int c = 0; c < 9; ++c) {
            std::vector<StorageMapNode> files;
            for (int n = 0; n < 5; ++n) {
                files.push_back(node("Folder " + std::to_string(f) + "/Sub " + std::to_string(c) +
                                         "/Long file name number " + std::to_string(n) + ".bin",
                                     static_cast<std::int64_t>(1'000 + next() % 5'000'000'000ULL)));
            }
            // The total is taken before the files are moved into their folder, since the vector
            // can't be relied on afterwards.
            std::int64_t sum = 0;
            for (const auto& file : files) {
                sum += file.bytes;
            }
            inside.push_back(
                node("Folder " + std::to_string(f) + "/Sub folder " + std::to_string(c), sum,
                     Kind::folder, std::move(files)));
        }
        std::int64_t sum = 0;
        for (const auto& child : inside) {
            sum += child.bytes;
        }
        top.push_back(
            node("Folder number " + std::to_string(f), sum, Kind::folder, std::move(inside)));
    }
    const auto root = rootOf(std::move(top));
    const QSize size(1206, 520);
    const auto tiles = mapTiles(root, QRectF(QPointF(0, 0), QSizeF(size)));
    ASSERT_GT(tiles.size(), 200u);
    for (const qreal scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // The size in pixels is rounded: at 1.25 a width of 1206 makes 1507.5 and so 1508 pixels,
        // and the last column lies partly beyond the map.
        const QSize pixels = (QSizeF(size) * scale).toSize();
        QImage once(pixels, QImage::Format_RGB32);
        once.setDevicePixelRatio(scale);
        once.fill(Theme::surface());
        {
            QPainter painter(&once);
            paint(painter, tiles);
        }
        QImage banded(pixels, QImage::Format_RGB32);
        banded.setDevicePixelRatio(scale);
        // What a picture of another layout left there is painted over.
        banded.fill(Qt::magenta);
        // Unlike paint, which draws on a surface the test has filled, this call gets the
        // background colour and must cover the magenta itself.
        paintPicture(banded, tiles, Theme::surface());
        int differing = 0;
        int firstRow = -1;
        for (int y = 0; y < pixels.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(once.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(banded.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                if (a[x] != b[x]) {
                    ++differing;
                    // Only the first differing row is kept, which points to the band where the
                    // pictures part.
                    firstRow = firstRow < 0 ? y : firstRow;
                }
            }
        }
        EXPECT_EQ(differing, 0) << "first in row " << firstRow;
    }
}

TEST(TreemapTiles, ClicksHitTheInnermostBlockAndTheTitleBandHitsTheParent) {
    const auto root = rootOf({node("a", 100, Kind::folder, {node("a/1", 50), node("a/2", 50)})});
    const auto tiles = mapTiles(root, QRectF(0, 0, 200, 200));
    ASSERT_EQ(tiles.size(), 3u);
    // The contents start at y = 24, so at y = 10 only the folder holds the point; x = 2 below is
    // in its 4-point margin in the same way.
    EXPECT_EQ(hitTile(tiles, QPointF(100, 10)), 0) << "the title band";
    EXPECT_EQ(hitTile(tiles, QPointF(2, 150)), 0) << "the margin";
    // The point is in a/1 whichever way the folder is cut in half: the left half reaches x = 100
    // and the upper half y = 110.
    EXPECT_EQ(tiles[static_cast<std::size_t>(hitTile(tiles, QPointF(50, 100)))].node->id, "a/1");
    EXPECT_EQ(hitTile(tiles, QPointF(250, 10)), -1);
    EXPECT_EQ(hitTile({}, QPointF(1, 1)), -1);
}

TEST(TreemapTiles, OpeningDependsOnTheKindAndNothingOpensWhileBusy) {
    EXPECT_EQ(openAction(Kind::folder, false), OpenAction::browse);
    EXPECT_EQ(openAction(Kind::file, false), OpenAction::largeFiles);
    EXPECT_EQ(openAction(Kind::group, false), OpenAction::showList);
    // Being busy overrides the kind, so no kind may slip through to its own action.
    for (const Kind kind : {Kind::folder, Kind::file, Kind::group}) {
        EXPECT_EQ(openAction(kind, true), OpenAction::nothing);
    }
    EXPECT_EQ(openTitle(Kind::folder), "Open folder");
    EXPECT_EQ(openTitle(Kind::file), "Inspect file");
    EXPECT_EQ(openTitle(Kind::group), "Show in list");
    EXPECT_EQ(symbolFor(Kind::group), "square.grid.2x2");
    // A group's id is not a place on disk. Its fourth field holds the folder it belongs to, and
    // that is what the inspector's title shows.
    const StorageMapNode more{"/r#more", "More folders and files", 2'000, "/r", Kind::group, {}};
    EXPECT_EQ(accessibleName(more), "More folders and files, 2 KB, group");
    EXPECT_EQ(inspectorTitle(more), "More folders and files in /r");
    // A line break in a name is read as a space, and a single byte takes the singular.
    EXPECT_EQ(accessibleName(node("/r/a\nb", 1)), "/r/a b, 1 byte, file");
}

TEST(TreemapTiles, TheBuildKeyNamesTheFolderTheSnapshotAndTheFileCount) {
    // A missing date is written as 0.0, and a whole number of seconds keeps its ".0". The 0.25
    // below is exact in binary, so its text has no stray digits.
    EXPECT_EQ(buildKey("/home/u", std::nullopt, 3), "/home/u|0.0|3");
    EXPECT_EQ(buildKey("/home/u", Date::fromUnixSeconds(1'700'000'000), 0),
              "/home/u|1700000000.0|0");
    EXPECT_EQ(buildKey("/a", Date::fromUnixSeconds(1'700'000'000.25), 1), "/a|1700000000.25|1");
    // The file count alone must change the key, even when folder and date stay the same.
    EXPECT_NE(buildKey("/a", std::nullopt, 1), buildKey("/a", std::nullopt, 2));
}

TEST(TreemapTiles, TheCapturedInputBuildsTheTreeOfTheWholeIndex) {
    FolderIndex index;
    std::vector<FileRecord> files;
    for (int i = 0; i < 20; ++i) {
        const std::string child = "/r/c" + std::to_string(i);
        // The sizes run from 10,000 for c0 to 11,900 for c19, so the twelve largest are c8 to c19,
        // with c8 last at 10,800.
        index["/r"].push_back({child, 10'000 + i * 100, 1});
        for (int j = 0; j < 15; ++j) {
            const std::string grandchild = child + "/g" + std::to_string(j);
            index[child].push_back({grandchild, 500 + j, 1});
            index[grandchild].push_back({grandchild + "/leaf", 100, 1});
            index[grandchild + "/leaf"].push_back({grandchild + "/leaf/deeper", 50, 1});
        }
        FileRecord big;
        big.url = cleanPath(child + "/big.iso");
        big.bytes = 700;
        files.push_back(big);
    }
    // A tie at the twelfth place.
    index["/r"].push_back({"/r/tie", 10'000 + 8 * 100, 1});
    // Spellings the tree reads as the same folder.
    for (const char* odd : {"/r/c19//odd.iso", "/r/./c19/dot.iso", "/r/c0/../c18/up.iso"}) {
        FileRecord spelled;
        spelled.url = cleanPath(odd);
        spelled.bytes = 650;
        files.push_back(spelled);
    }
    FileRecord far;
    far.url = cleanPath("/elsewhere/x.iso");
    far.bytes = 9;
    files.push_back(far);
    // The total is larger than the 229,800 bytes of the listed children, so part of the folder is
    // not accounted for by them.
    const FolderUsage root{"/r", 400'000, 10};
    const auto input = captureInput(root, index, files);
    EXPECT_LT(input.folders.size(), index.size()) << "only what the tree can read";
    EXPECT_FALSE(input.folders.contains("/r/c0/g0/leaf"));
    // The rule that matters: leaving folders and files out of the capture must not change the
    // tree.
    EXPECT_EQ(build(input), StorageMapNode::build(root, index, files));
    // One big.iso in each of c8 to c19 makes 12, and the three odd spellings make 15. The tie goes
    // to c8: /r/tie has no file, so the count would be 14 if it had won.
    EXPECT_EQ(input.files.size(), 15u) << "the files of the twelve largest children";

    // A browsed folder the index does not know: a tree of its own total.
    const auto missing = build(captureInput({"/nowhere", 50, 0}, index, files));
    // With nothing known about the folder, all its 50 bytes go into one block.
    ASSERT_EQ(missing.children.size(), 1u);
    EXPECT_EQ(missing.children[0].name, "Other files");
}

} // namespace
} // namespace dornave::ui
