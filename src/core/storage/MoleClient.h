#pragma once

// Finds the outside Mole analyzer, runs it on one folder with JSON output and
// hands back its validated report. The run itself is the shared runner's
// (ProcessRunner.h), with no overrides, no working folder and standard error
// kept out of the result.

#include "model/MoleReport.h"
#include "platform/ProcessRunner.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave::MoleClient {

// Where the analyzer may be, in the order tried: the custom path (only when
// absolute), Homebrew's on Linux, "/usr/local/bin/mo", "/usr/bin/mo",
// "~/.local/bin/mo", then the installed engine.
std::vector<std::filesystem::path> candidates(const std::optional<std::string>& custom);

// The first candidate that is a regular file (after links) the user may
// execute; none when no candidate qualifies.
std::optional<std::filesystem::path> executable(const std::optional<std::string>& custom);

// "--json" and the root for the standalone engine (a program named exactly
// "analyze"); "analyze", "--json" and the root for the front end and any
// other name. The root's path text is passed unchanged.
std::vector<std::string> analysisArguments(const std::filesystem::path& executable,
                                           const std::filesystem::path& root);

// The limit of one analysis: `timeout` when given, else 1800 s for a whole
// drive and 120 s for a folder.
double analysisTimeLimit(const std::filesystem::path& root, std::optional<double> timeout);

// Throws DornaveError::moleMissing when no analyzer is found; otherwise what
// the runner throws, the JSON reader's DecodingError for output that is not a
// report, and DornaveError::invalidReport for one that fails validation.
MoleReport analyze(const std::filesystem::path& root, const std::optional<std::string>& custom,
                   std::optional<double> timeout, std::stop_token stop);

} // namespace dornave::MoleClient
