/*
 * Checks the division of a rectangle among weights: the result has one rectangle per weight, in
 * the order of the input, with areas in proportion. Hand-worked examples fix the exact cuts,
 * further cases cover weights and bounds that cannot be drawn, and a randomized test checks the
 * general properties of size, position and overlap. Unusable weights keep their place in the
 * result as zero rectangles, so indexes stay aligned with the input.
 */
#include "storage/TreemapLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace dornave {
namespace {

using TreemapLayout::rectangles;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Rect kZero{};

TEST(TreemapLayoutTest, WorkedExamples) {
    // The cut goes across the longer side: 400 wide at 3 to 1 gives 300 and 100.
    EXPECT_EQ(rectangles({3, 1}, {0, 0, 400, 100}),
              (std::vector<Rect>{{0, 0, 300, 100}, {300, 0, 100, 100}}));
    // The four split two and two into left and right halves, and each half, now taller than wide,
    // is cut across its height.
    EXPECT_EQ(
        rectangles({1, 1, 1, 1}, {0, 0, 100, 100}),
        (std::vector<Rect>{{0, 0, 50, 50}, {0, 50, 50, 50}, {50, 0, 50, 50}, {50, 50, 50, 50}}));
    // Adding 2 to [1] would leave the sum as far from the target 2 as before.
    const auto third = rectangles({1, 2, 1}, {0, 0, 400, 100});
    // The tie keeps the first part at a single weight, 1/4 of 400. The remaining 300 is then cut 2
    // to 1, giving 200 and 100.
    EXPECT_EQ(third[0], (Rect{0, 0, 100, 100}));
    EXPECT_EQ(third[1], (Rect{100, 0, 200, 100}));
    EXPECT_EQ(third[2], (Rect{300, 0, 100, 100}));
}

TEST(TreemapLayoutTest, WeightsThatCannotBeShownGetZeroRectangles) {
    EXPECT_TRUE(rectangles({}, {0, 0, 10, 10}).empty());
    EXPECT_EQ(rectangles({0, 0}, {0, 0, 10, 10}), (std::vector<Rect>{kZero, kZero}));
    // Only the 5 is positive and finite, so it takes the whole rectangle; the other five still get
    // an entry each.
    EXPECT_EQ(rectangles({5, 0, -1, kNaN, kInf, -kInf}, {2, 3, 10, 20}),
              (std::vector<Rect>{{2, 3, 10, 20}, kZero, kZero, kZero, kZero, kZero}));
    // In the last case each number is finite, but x + width is 2e308, beyond the largest double of
    // about 1.8e308.
    for (const Rect& empty : {Rect{0, 0, 0, 10}, Rect{0, 0, 10, 0}, Rect{0, 0, kNaN, 10},
                              Rect{0, 0, kInf, 10}, Rect{0, 0, 10, -kInf}, Rect{kInf, 0, 10, 10},
                              Rect{0, kNaN, 10, 10}, Rect{1e308, 0, 1e308, 10}}) {
        EXPECT_EQ(rectangles({1, 2}, empty), (std::vector<Rect>{kZero, kZero}));
    }
    // Weights whose share of the largest underflows to 0 have no area of
    // their own, wherever they stand in the list.
    EXPECT_EQ(rectangles({1e300, 1e-300, 1e-300}, {0, 0, 40, 10}),
              (std::vector<Rect>{{0, 0, 40, 10}, kZero, kZero}));
    EXPECT_EQ(rectangles({1e-300, 1e-300, 1e300}, {0, 0, 40, 10}),
              (std::vector<Rect>{kZero, kZero, {0, 0, 40, 10}}));
    EXPECT_EQ(rectangles({1e-300, 1e300, 1e-300, 1e300}, {0, 0, 40, 10}),
              (std::vector<Rect>{kZero, {0, 0, 20, 10}, kZero, {20, 0, 20, 10}}));
    // Huge weights are shares of the largest, so nothing overflows.
    const auto huge = rectangles({1e308, 1e308, 1e308}, {0, 0, 90, 30});
    // Added directly, the three weights would reach infinity, and each weight divided by that sum
    // would be 0.
    for (const Rect& r : huge) {
        EXPECT_TRUE(std::isfinite(r.width) && r.width > 0);
    }
}

TEST(TreemapLayoutTest, NegativeSizeIsMeasuredFromTheOtherSide) {
    // x = 100 with width -100 covers 0 to 100, and the results are given with positive sizes from
    // the left edge.
    EXPECT_EQ(rectangles({1, 1}, {100, 0, -100, 50}),
              (std::vector<Rect>{{0, 0, 50, 50}, {50, 0, 50, 50}}));
}

// Rectangles that merely touch give an extent of 0, and separate ones a negative extent. Both
// extents must be positive, as the product of two negative ones would look like an overlap.
double overlap(const Rect& a, const Rect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

TEST(TreemapLayoutTest, RectanglesTileTheRectangleWithoutOverlap) {
    // A fixed seed lets a failing round be repeated.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> count(1, 40);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 300; ++round) {
        std::vector<double> weights(static_cast<std::size_t>(count(random)));
        for (auto& w : weights) {
            const double pick = unit(random);
            // About 10% of the weights are 0 and 5% are -1; the rest spread evenly by exponent
            // from 1 to 1e12, so tiny shares stand beside huge ones.
            w = pick < 0.1 ? 0 : pick < 0.15 ? -1 : std::pow(10, unit(random) * 12);
        }
        const Rect bounds{unit(random) * 50, unit(random) * 50, 1 + unit(random) * 800,
                          1 + unit(random) * 600};
        const auto rects = rectangles(weights, bounds);
        ASSERT_EQ(rects.size(), weights.size());
        double area = 0;
        double weightSum = 0;
        for (double w : weights) {
            weightSum += w > 0 ? w : 0;
        }
        // The tolerance for areas scales with the bounds, since rounding errors in a product grow
        // with its size; edges are compared with a fixed 1e-9.
        const double eps = 1e-6 * bounds.width * bounds.height;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            if (weights[i] <= 0) {
                EXPECT_EQ(r, kZero);
                continue;
            }
            EXPECT_GE(r.x, bounds.x - 1e-9);
            EXPECT_GE(r.y, bounds.y - 1e-9);
            EXPECT_LE(r.x + r.width, bounds.x + bounds.width + 1e-9);
            EXPECT_LE(r.y + r.height, bounds.y + bounds.height + 1e-9);
            // Area follows the weight.
            EXPECT_NEAR(r.width * r.height, bounds.width * bounds.height * weights[i] / weightSum,
                        eps);
            area += r.width * r.height;
            // Comparing with the earlier rectangles covers each pair once. No overlap, together
            // with a total equal to the bounds' area, means that the rectangles leave no gap.
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_LE(overlap(r, rects[j]), eps) << i << " and " << j;
            }
        }
        // When no weight is positive, all rectangles are zero and there is no area to fill.
        if (weightSum > 0) {
            EXPECT_NEAR(area, bounds.width * bounds.height, eps);
        }
    }
}

} // namespace
} // namespace dornave
