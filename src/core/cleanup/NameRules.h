#pragma once

// Small rules about file names that the cleanup engine applies the same way
// everywhere: what a name's extension is, and how version-like names order.

#include <string>
#include <string_view>

namespace dornave::cleanup {

// The text after the last "." of a name; empty when there is no dot, when the
// only dot starts the name (".env", ".git" have none) or when the name ends in
// one. The name is taken as it is: no lower-casing.
std::string nameExtension(std::string_view name);
// The name without "." and its extension; the whole name when it has none.
std::string nameStem(std::string_view name);

// Numeric order: runs of decimal digits (any Unicode decimal digit) compare by
// their value, everything else code point by code point, and a name that is a
// prefix of another is lower. Returns <0, 0 or >0. Digit runs of equal value
// ("01", "1") compare equal. Text that is not valid UTF-8 compares by bytes.
int compareNumerically(std::string_view a, std::string_view b);

} // namespace dornave::cleanup
