// dornave-bench treemap N: the map of a generated tree of N folders, as the
// storage browser's Map mode makes it: the copy of what the build reads (GUI
// thread), the tree's build (the worker's part), the tile layout and one
// painted frame, offscreen.

#include "BenchCommand.h"

#include "kit/Theme.h"
#include "screens/storagebrowser/TreemapTiles.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace dornave::bench {
namespace {

constexpr int kWidth = 1206;
constexpr int kHeight = 520;
constexpr int kFrames = 20;

// Folders in breadth-first order, 24 to a parent, sizes spread over four
// orders of magnitude so that the cuts are uneven; one large file per 20
// folders.
struct GeneratedTree {
    FolderUsage root;
    ui::Treemap::FolderIndex index;
    std::vector<FileRecord> files;
};

GeneratedTree generate(std::size_t count) {
    GeneratedTree tree;
    tree.root = {"/bench/home", 0, 0};
    std::vector<std::string> parents{tree.root.url};
    std::size_t made = 0;
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (std::size_t at = 0; made < count; ++at) {
        const std::string parent = parents[at];
        for (int i = 0; i < 24 && made < count; ++i, ++made) {
            const std::string path = parent + "/folder" + std::to_string(i);
            const std::int64_t bytes =
                static_cast<std::int64_t>(1'000 + next() % 10'000'000'000ULL);
            tree.index[parent].push_back({path, bytes, 10});
            parents.push_back(path);
            if (made % 20 == 0) {
                FileRecord file;
                file.url = CleanPath::from(path + "/large.iso").value();
                file.bytes = bytes / 2;
                tree.files.push_back(std::move(file));
            }
        }
    }
    for (const auto& child : tree.index[tree.root.url]) {
        tree.root.bytes += child.bytes;
    }
    tree.root.bytes += tree.root.bytes / 10;
    return tree;
}

int run(const std::vector<std::string>& args) {
    const std::size_t count = args.empty() ? 50'000 : std::stoul(args[0]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "dornave-bench";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ui::applyLook(application);

    const GeneratedTree tree = generate(count);

    // Each step five times; the figures are the slowest run, the first
    // included (it also pays for freeing the generated tree's leftovers).
    double capture = 0;
    double build = 0;
    ui::Treemap::BuildInput input;
    StorageMapNode root;
    double start = 0;
    for (int run = 0; run < 5; ++run) {
        start = monotonicSeconds();
        input = ui::Treemap::captureInput(tree.root, tree.index, tree.files);
        capture = std::max(capture, monotonicSeconds() - start);
        start = monotonicSeconds();
        root = ui::Treemap::build(input);
        build = std::max(build, monotonicSeconds() - start);
    }

    start = monotonicSeconds();
    const auto tiles = ui::Treemap::mapTiles(root, QRectF(0, 0, kWidth, kHeight));
    const double layout = monotonicSeconds() - start;

    // The window has drawn its own labels in the tiles' fonts before a map
    // is shown, so loading the fonts belongs to the start-up, not to a frame.
    {
        QImage scratch(200, 40, QImage::Format_RGB32);
        QPainter painter(&scratch);
        painter.setFont(ui::systemFont(12, QFont::Medium));
        painter.drawText(QPointF(0, 16), QStringLiteral("Storage browser"));
        painter.setFont(ui::systemFont(11));
        painter.drawText(QPointF(0, 32), QStringLiteral("107.4 GB"));
    }

    // As the canvas draws: the tiles once per layout into a picture, and
    // every frame that picture with the selection outline over it.
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    double renderSlowest = 0;
    double renderSum = 0;
    double slowest = 0;
    double sum = 0;
    QImage picture;
    // The picture at `scale`, as drawn for a screen of that pixel ratio, into
    // the pixels of the one before when it has the size, as the canvas draws
    // after a layout (the first picture of each scale is made anew).
    const auto render = [&tiles](QImage& into, int scale) {
        if (into.width() != kWidth * scale || into.height() != kHeight * scale) {
            into = QImage(kWidth * scale, kHeight * scale, QImage::Format_RGB32);
            into.setDevicePixelRatio(scale);
        }
        ui::Treemap::paintPicture(into, tiles, ui::Theme::surface());
    };
    for (int i = 0; i < kFrames; ++i) {
        start = monotonicSeconds();
        render(picture, 1);
        const double rendered = monotonicSeconds() - start;
        renderSlowest = std::max(renderSlowest, rendered);
        renderSum += rendered;
    }
    // At scale 2 too, where the picture holds four times the pixels.
    double render2xSlowest = 0;
    double render2xSum = 0;
    QImage sharp;
    for (int i = 0; i < kFrames; ++i) {
        start = monotonicSeconds();
        render(sharp, 2);
        const double rendered = monotonicSeconds() - start;
        render2xSlowest = std::max(render2xSlowest, rendered);
        render2xSum += rendered;
    }
    for (int i = 0; i < kFrames; ++i) {
        frame.fill(ui::Theme::surface());
        start = monotonicSeconds();
        QPainter painter(&frame);
        painter.drawImage(0, 0, picture);
        ui::Treemap::paintOutline(painter, tiles,
                                  i % static_cast<int>(std::max<std::size_t>(tiles.size(), 1)));
        painter.end();
        const double took = monotonicSeconds() - start;
        slowest = std::max(slowest, took);
        sum += took;
    }

    std::printf("{\"bench\":\"treemap\",\"folders\":%zu,\"captured_lists\":%zu,\"tiles\":%zu,"
                "\"capture_ms\":%.2f,\"build_ms\":%.2f,\"layout_ms\":%.2f,"
                "\"tiles_ms\":%.2f,\"render_ms_mean\":%.2f,\"render_ms_max\":%.2f,"
                "\"render_2x_ms_mean\":%.2f,\"render_2x_ms_max\":%.2f,"
                "\"frame_ms_mean\":%.2f,\"frame_ms_max\":%.2f,\"peak_rss_mb\":%.1f}\n",
                count, input.folders.size(), tiles.size(), capture * 1e3, build * 1e3, layout * 1e3,
                (capture + build + layout) * 1e3, renderSum / kFrames * 1e3, renderSlowest * 1e3,
                render2xSum / kFrames * 1e3, render2xSlowest * 1e3, sum / kFrames * 1e3,
                slowest * 1e3, static_cast<double>(peakRssBytes()) / 1e6);
    return 0;
}

const BenchCommand command("treemap", "[N folders, default 50000]", run);

} // namespace
} // namespace dornave::bench
