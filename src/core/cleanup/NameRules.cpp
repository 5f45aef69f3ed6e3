/*
 * Splits names at their last usable dot and orders names by the value of their digit runs.
 * Extension and stem share one search for the dot, so the two always agree on where a name
 * divides. The comparison decodes both names to code points and walks them in step, switching to
 * whole runs wherever both sides have a digit.
 */
#include "cleanup/NameRules.h"

#include "base/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace dornave::cleanup {

namespace {

// For "a.tar.gz" the dot is at 5, giving "gz" and "a.tar"; ".env" and "name." give npos.
std::size_t extensionDot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return std::string_view::npos;
    }
    return dot;
}

// Expects valid UTF-8, which the caller checks first, since U8_NEXT yields a negative value for a
// malformed sequence.
std::vector<UChar32> codePoints(std::string_view text) {
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out.push_back(c);
    }
    return out;
}

// The digit run starting at `i`, as its digit values without leading zeros.
std::vector<int> digitRun(const std::vector<UChar32>& text, std::size_t& i) {
    // Keeping digits instead of a number means a run of any length cannot overflow. "007" gives
    // {7} and "0" gives an empty list; `i` ends past the run.
    std::vector<int> digits;
    while (i < text.size() && u_isdigit(text[i])) {
        const int value = u_charDigitValue(text[i]);
        if (!(digits.empty() && value == 0)) {
            digits.push_back(value);
        }
        ++i;
    }
    return digits;
}

int compareRuns(const std::vector<int>& a, const std::vector<int>& b) {
    // With leading zeros gone, the longer run is the larger number.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) {
            return a[k] < b[k] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

std::string nameExtension(std::string_view name) {
    const std::size_t dot = extensionDot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string nameStem(std::string_view name) {
    const std::size_t dot = extensionDot(name);
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

int compareNumerically(std::string_view a, std::string_view b) {
    if (!text::isValidUtf8(a) || !text::isValidUtf8(b)) {
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    const std::vector<UChar32> x = codePoints(a);
    const std::vector<UChar32> y = codePoints(b);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < x.size() && j < y.size()) {
        // "v1.10" against "v1.9": the runs {1} and {1} tie, then {1,0} is longer than {9}, so the
        // result is 1.
        if (u_isdigit(x[i]) && u_isdigit(y[j])) {
            const int order = compareRuns(digitRun(x, i), digitRun(y, j));
            if (order != 0) {
                return order;
            }
            // Both indexes already stand past their runs, so they must not be advanced again.
            continue;
        }
        if (x[i] != y[j]) {
            return x[i] < y[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < x.size()) {
        return 1;
    }
    return j < y.size() ? -1 : 0;
}

} // namespace dornave::cleanup
