#pragma once

// Laying out the storage map's rectangles so each item's area matches its size.

#include <vector>

namespace dornave {

// A rectangle in view coordinates (origin and size, as the platform's
// geometry has them). A negative width or height extends to the other side
// of the origin.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

// Divides a rectangle among weights in the caller's order: the weights are
// split into two runs whose sums come nearest to halves, the rectangle is cut
// across its longer side in that proportion, and each part is divided again.
// The results tile the rectangle exactly, up to floating-point error.
namespace TreemapLayout {

// One rectangle per weight, at the same index. Weights that are not finite
// and greater than 0 get the zero rectangle, and so does every weight when
// the rectangle has no area.
std::vector<Rect> rectangles(const std::vector<double>& weights, const Rect& in);

} // namespace TreemapLayout
} // namespace dornave
