#pragma once

// Reading and writing the internet date-time form that the shared inventory and the MCP
// answers use.

#include "base/Date.h"

#include <optional>
#include <string>
#include <string_view>

// The internet date-time form of the shared AI inventory and the MCP answers:
// "2025-06-18T09:30:00Z", UTC, whole seconds.
namespace dornave::InternetDate {

// A fraction of a second is dropped (toward the past, as a clock reads).
// EncodingError for a date outside the years 0000 to 9999 or not finite.
std::string format(Date date);

// Accepts exactly "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a numeric offset
// "+HH:MM"/"-HH:MM"; a fraction of a second, a missing zone or an impossible
// calendar value gives nullopt.
std::optional<Date> parse(std::string_view text);

} // namespace dornave::InternetDate
