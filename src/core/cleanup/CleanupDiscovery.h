#pragma once

// Cleanup discovery: everything the Developer & AI screen offers, found and
// measured in one blocking call. Discovery only lists: it removes nothing,
// sets no block reasons and applies no age rule; the cleanup policy decides
// later whether an item may go.

#include "cleanup/AIStorage.h"
#include "cleanup/CleanupLocations.h"
#include "cleanup/CleanupMeasurement.h"
#include "cleanup/CleanupScan.h"
#include "model/FileRules.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave::CleanupDiscovery {

// Groups without an action listed at most; AI items with one are not capped.
inline constexpr std::int64_t kPlainGroupCap = 500;
// Progress texts at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// Receives the path of the candidate being measured, home shortened to "~".
// Called on the discovering thread.
using Progress = std::function<void(const std::string&)>;

// Finds, in this order: the AI tools' locations under `home` (item by item for
// Codex session logs, Claude transcripts and Claude versions), the Codex
// history stores with the sessions of the newest one, the build and dependency
// folders below `projectRoot`, and the items of the user's own directly inside
// each temporary root. Every candidate is measured under one shared entry
// budget (`limit`, also spent by the walks) and one deadline (`seconds` after
// the start); when either runs out, or `stop` is requested, the result holds
// what was found so far and is partial. Groups come largest observedBytes
// first, ties in discovery order.
//
// Excluded paths are not listed (kept ones are); database sessions are left
// out when `rules.excluded` holds their id, and a store whose path is not
// valid UTF-8 offers no sessions (their ids hold the path as text). A
// candidate that cannot be measured is skipped and counted in `unavailable`;
// one whose name is not UTF-8 is offered like any other. Nothing in a Trash
// folder is offered.
//
// Throws only for `projectRoot` itself: the scope refusals of
// PathRules::validateScanScope and the errno of its lstat.
CleanupScan scan(const std::filesystem::path& projectRoot, const std::filesystem::path& home,
                 const std::vector<std::filesystem::path>& temporaryRoots, const FileRules& rules,
                 std::int64_t limit, double seconds, const Progress& progress,
                 std::stop_token stop = {});

} // namespace dornave::CleanupDiscovery
