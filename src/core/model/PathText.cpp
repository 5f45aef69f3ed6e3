/*
 * Prints a PathText in double quotes, with embedded quotes and backslashes escaped.
 */
#include "model/PathText.h"

#include <iomanip>
#include <ostream>

namespace dornave {

std::ostream& operator<<(std::ostream& out, const PathText& path) {
    return out << std::quoted(path.native());
}

} // namespace dornave
