#pragma once

#include <string>
#include <string_view>

namespace dornave::text {

// File names on Linux are bytes; a name that is not valid UTF-8 cannot be
// stored without loss, so the destructive steps refuse it.
bool isValidUtf8(std::string_view bytes);

bool isAscii(std::string_view text);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD: how text
// that an outside program printed is read.
std::string repairedUtf8(std::string_view bytes);

// Unicode normalization form C. ASCII text is returned as it is without
// calling into ICU; invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view utf8);

// Unicode lower-casing without a locale (the Kelvin sign becomes "k"), as the
// platform's string lower-casing does. ASCII text skips ICU; invalid UTF-8 is
// lower-cased in its ASCII letters only.
std::string lowercased(std::string_view utf8);

// Whether two texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

} // namespace dornave::text
