#include "model/FileScan.h"

#include "base/FilePath.h"
#include "platform/Volumes.h"

namespace dornave {

ScanCoverage ScanCoverages::forRoot(const std::filesystem::path& root) {
    if (standardizedPath(root.native()) == "/") {
        return ScanCoverage::fullDrive;
    }
    const auto isVolume = platform::isVolumeRoot(root);
    return (isVolume && *isVolume) ? ScanCoverage::fullDrive : ScanCoverage::folder;
}

Json toJson(const FolderUsage& usage) {
    Json j = Json::object();
    stored::putUrl(j, "url", usage.url, stored::UrlForm::folder);
    stored::put(j, "bytes", usage.bytes);
    stored::put(j, "fileCount", usage.fileCount);
    return j;
}

void fromJson(const Json& j, FolderUsage& usage) {
    usage.url = stored::requiredUrl(j, "url").native();
    usage.bytes = stored::required<std::int64_t>(j, "bytes");
    usage.fileCount = stored::required<std::int64_t>(j, "fileCount");
}

Json toJson(const FileScan& scan) {
    Json j = Json::object();
    stored::put(j, "files", scan.files.vector());
    stored::put(j, "visited", scan.visited);
    stored::put(j, "skipped", scan.skipped);
    stored::put(j, "truncated", scan.truncated);
    stored::put(j, "elapsed", scan.elapsed);
    stored::put(j, "coverage", scan.coverage);
    stored::put(j, "unreadable", scan.unreadable);
    stored::put(j, "unreadablePaths", scan.unreadablePaths);
    stored::put(j, "folders", scan.folders.vector());
    stored::put(j, "cancelled", scan.cancelled);
    return j;
}

void fromJson(const Json& j, FileScan& scan) {
    scan.files = stored::required<std::vector<FileRecord>>(j, "files");
    scan.visited = stored::required<std::int64_t>(j, "visited");
    scan.skipped = stored::required<std::int64_t>(j, "skipped");
    scan.truncated = stored::required<bool>(j, "truncated");
    scan.elapsed = stored::required<double>(j, "elapsed");
    scan.coverage = stored::required<ScanCoverage>(j, "coverage");
    scan.unreadable = stored::required<std::int64_t>(j, "unreadable");
    scan.unreadablePaths = stored::required<std::vector<std::string>>(j, "unreadablePaths");
    scan.folders = stored::required<std::vector<FolderUsage>>(j, "folders");
    scan.cancelled = stored::required<bool>(j, "cancelled");
}

Json toJson(const ScanSnapshot& snapshot) {
    Json j = Json::object();
    stored::putUrl(j, "root", snapshot.root, stored::UrlForm::folder);
    stored::putIfPresent(j, "mole", snapshot.mole);
    stored::putIfPresent(j, "moleIssue", snapshot.moleIssue);
    stored::put(j, "native", snapshot.native);
    stored::put(j, "date", snapshot.date);
    return j;
}

void fromJson(const Json& j, ScanSnapshot& snapshot) {
    snapshot.root = stored::requiredUrl(j, "root");
    snapshot.mole = stored::optional<MoleReport>(j, "mole");
    snapshot.moleIssue = stored::optional<std::string>(j, "moleIssue");
    snapshot.native = stored::required<FileScan>(j, "native");
    snapshot.date = stored::required<Date>(j, "date");
}

} // namespace dornave
