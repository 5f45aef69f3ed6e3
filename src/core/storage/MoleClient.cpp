/*
 * Turns a folder into a Mole report in one pass: analyze() takes the first usable program from the
 * candidate list, builds arguments that suit its file name, picks a time limit, runs it and
 * decodes the output against the same root. Nothing is kept between calls, so each analysis looks
 * through the candidates again and can pick up an engine installed since the last one.
 */
#include "storage/MoleClient.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "model/FileScan.h"
#include "platform/Folders.h"
#include "storage/MoleEngineInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

namespace dornave::MoleClient {

namespace fs = std::filesystem;

namespace {

constexpr double kFullDriveLimit = 1800;
constexpr double kFolderLimit = 120;

// stat follows links, so a link to a program qualifies. The regular-file test is needed because a
// folder with its search bit set would also pass the X_OK test.
bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<fs::path> candidates(const std::optional<std::string>& custom) {
    std::vector<fs::path> result;
    // Used as typed: no tilde expansion, no trimming; a relative path would
    // depend on where the program was started, so it is not used at all.
    if (custom && !custom->empty() && custom->front() == '/') {
        result.emplace_back(*custom);
    }
    result.emplace_back("/home/linuxbrew/.linuxbrew/bin/mo");
    result.emplace_back("/usr/local/bin/mo");
    result.emplace_back("/usr/bin/mo");
    result.emplace_back(platform::homeFolder().native() + "/.local/bin/mo");
    result.push_back(MoleEngineInstaller::executable());
    return result;
}

std::optional<fs::path> executable(const std::optional<std::string>& custom) {
    // A custom path that can't be run is passed over without an error, and the search goes on with
    // the fixed places.
    for (const auto& candidate : candidates(custom)) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> analysisArguments(const fs::path& executable, const fs::path& root) {
    // The installed engine's path ends in "analyze" and takes this branch; the "mo" candidates
    // need the subcommand first.
    if (lastPathComponent(executable.native()) == "analyze") {
        return {"--json", root.native()};
    }
    return {"analyze", "--json", root.native()};
}

double analysisTimeLimit(const fs::path& root, std::optional<double> timeout) {
    // A given value is used as it is, zero included.
    if (timeout) {
        return *timeout;
    }
    return ScanCoverages::forRoot(root) == ScanCoverage::fullDrive ? kFullDriveLimit : kFolderLimit;
}

MoleReport analyze(const fs::path& root, const std::optional<std::string>& custom,
                   std::optional<double> timeout, std::stop_token stop) {
    const std::optional<fs::path> analyzer = executable(custom);
    if (!analyzer) {
        throw DornaveError::moleMissing();
    }
    ProcessRequest request;
    request.executable = *analyzer;
    request.arguments = analysisArguments(*analyzer, root);
    request.timeout = analysisTimeLimit(root, timeout);
    const std::string output = run(request, false, std::move(stop));
    return MoleReport::decode(output, root);
}

} // namespace dornave::MoleClient
