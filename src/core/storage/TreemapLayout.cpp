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
    if (a >= b) {
        return;
    }
    if (b - a == 1) {
        out[weights[a].index] = r;
        return;
    }
    double total = 0;
    for (std::size_t i = a; i < b; ++i) {
        total += weights[i].share;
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
    if (r.width > 0 && r.height > 0) {
        split(taken, 0, taken.size(), r, out);
    }
    return out;
}

} // namespace dornave::TreemapLayout
