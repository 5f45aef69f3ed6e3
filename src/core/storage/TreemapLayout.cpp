#include "storage/TreemapLayout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace dornave::TreemapLayout {

namespace {

constexpr double kTargetShare = 0.5;

struct Weighted {
    std::size_t index;
    double share;
};

Rect standardizedRect(const Rect& r) {
    Rect out = r;
    if (out.width < 0) {
        out.x += out.width;
        out.width = -out.width;
    }
    if (out.height < 0) {
        out.y += out.height;
        out.height = -out.height;
    }
    return out;
}

void split(const std::vector<Weighted>& weights, std::size_t a, std::size_t b, const Rect& r,
           std::vector<Rect>& out) {
    double total = 0;
    for (std::size_t i = a; i < b; ++i) {
        total += weights[i].share;
    }
    // Shares far below the largest underflow to 0; such a run has no area to
    // divide (its own share would be 0 / 0) and keeps the zero rectangles.
    if (!(total > 0)) {
        return;
    }
    if (b - a == 1) {
        out[weights[a].index] = r;
        return;
    }
    const double target = total * kTargetShare;
    // The first run grows while that brings its sum strictly nearer the
    // target; the last weight always stays for the second run.
    std::size_t end = a + 1;
    double sum = weights[a].share;
    while (end + 1 < b && std::abs(sum + weights[end].share - target) < std::abs(sum - target)) {
        sum += weights[end].share;
        ++end;
    }
    const double share = sum / total;
    Rect first = r;
    Rect rest = r;
    if (r.width >= r.height) {
        first.width = share * r.width;
        rest.x = r.x + first.width;
        rest.width = r.width - first.width;
    } else {
        first.height = share * r.height;
        rest.y = r.y + first.height;
        rest.height = r.height - first.height;
    }
    split(weights, a, end, first, out);
    split(weights, end, b, rest, out);
}

} // namespace

std::vector<Rect> rectangles(const std::vector<double>& weights, const Rect& in) {
    std::vector<Rect> out(weights.size());
    std::vector<Weighted> taken;
    double largest = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (std::isfinite(weights[i]) && weights[i] > 0) {
            taken.push_back({i, weights[i]});
            largest = std::max(largest, weights[i]);
        }
    }
    // Shares of the largest weight keep the sums finite whatever the weights.
    for (auto& weight : taken) {
        weight.share /= largest;
    }
    const Rect r = standardizedRect(in);
    // An infinite extent would cut into infinite and NaN parts.
    const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.x + r.width) &&
                        std::isfinite(r.y + r.height);
    if (finite && r.width > 0 && r.height > 0) {
        split(taken, 0, taken.size(), r, out);
    }
    return out;
}

} // namespace dornave::TreemapLayout
