#include "model/MoleReport.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"

namespace dornave {

MoleReport MoleReport::decode(std::string_view output, const std::filesystem::path& root) {
    MoleReport report = stored::decode<MoleReport>(output);
    const std::string rootPath = standardizedPath(root.native());
    if (standardizedPath(report.path) != rootPath) {
        throw DornaveError::invalidReport();
    }
    if (report.totalSize < 0 || report.totalFiles < 0) {
        throw DornaveError::invalidReport();
    }
    for (const auto& entry : report.entries) {
        if (entry.size < 0 || !isStrictlyInside(standardizedPath(entry.path), rootPath)) {
            throw DornaveError::invalidReport();
        }
    }
    return report;
}

Json toJson(const MoleEntry& entry) {
    Json j = Json::object();
    stored::put(j, "name", entry.name);
    stored::put(j, "path", entry.path);
    stored::put(j, "size", entry.size);
    stored::put(j, "is_dir", entry.isDirectory);
    stored::putIfPresent(j, "scan_status", entry.scanStatus);
    return j;
}

void fromJson(const Json& j, MoleEntry& entry) {
    entry.name = stored::required<std::string>(j, "name");
    entry.path = stored::required<std::string>(j, "path");
    entry.size = stored::required<std::int64_t>(j, "size");
    entry.isDirectory = stored::required<bool>(j, "is_dir");
    entry.scanStatus = stored::optional<ScanStatus>(j, "scan_status");
}

Json toJson(const MoleReport& report) {
    Json j = Json::object();
    stored::put(j, "path", report.path);
    stored::put(j, "entries", report.entries);
    stored::put(j, "total_size", report.totalSize);
    stored::put(j, "total_files", report.totalFiles);
    stored::putIfPresent(j, "scan_status", report.scanStatus);
    return j;
}

void fromJson(const Json& j, MoleReport& report) {
    report.path = stored::required<std::string>(j, "path");
    report.entries = stored::required<std::vector<MoleEntry>>(j, "entries");
    report.totalSize = stored::required<std::int64_t>(j, "total_size");
    report.totalFiles = stored::required<std::int64_t>(j, "total_files");
    report.scanStatus = stored::optional<ScanStatus>(j, "scan_status");
}

} // namespace dornave
