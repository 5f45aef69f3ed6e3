/*
 * Decodes the analyzer's output into a MoleReport and refuses it unless the root, the totals and
 * the entries pass their checks, in that order. The two field tables at the end pair the JSON keys
 * with the members, such as "is_dir" with isDirectory.
 */
#include "model/MoleReport.h"

#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"

namespace dornave {

MoleReport MoleReport::decode(std::string_view output, const std::filesystem::path& root) {
    MoleReport report = stored::decode<MoleReport>(output);
    // Paths are compared in the form CleanPath::lexical gives; the returned report keeps them as
    // they were decoded.
    const std::string rootPath = CleanPath::lexical(root.native());
    if (CleanPath::lexical(report.path) != rootPath) {
        throw DornaveError::invalidReport();
    }
    if (report.totalSize < 0 || report.totalFiles < 0) {
        throw DornaveError::invalidReport();
    }
    for (const auto& entry : report.entries) {
        // An entry equal to the root fails as well, and one bad entry rejects the whole report.
        if (entry.size < 0 || !isStrictlyInside(CleanPath::lexical(entry.path), rootPath)) {
            throw DornaveError::invalidReport();
        }
    }
    return report;
}

stored::Fields<MoleEntry> storedFields(stored::Of<MoleEntry>) {
    static constexpr stored::Field<MoleEntry> fields[] = {
        stored::field<&MoleEntry::name>("name"),
        stored::field<&MoleEntry::path>("path"),
        stored::field<&MoleEntry::size>("size"),
        stored::field<&MoleEntry::isDirectory>("is_dir"),
        stored::field<&MoleEntry::scanStatus>("scan_status"),
    };
    return fields;
}

stored::Fields<MoleReport> storedFields(stored::Of<MoleReport>) {
    static constexpr stored::Field<MoleReport> fields[] = {
        stored::field<&MoleReport::path>("path"),
        stored::field<&MoleReport::entries>("entries"),
        stored::field<&MoleReport::totalSize>("total_size"),
        stored::field<&MoleReport::totalFiles>("total_files"),
        stored::field<&MoleReport::scanStatus>("scan_status"),
    };
    return fields;
}

} // namespace dornave
