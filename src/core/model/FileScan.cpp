/*
 * Decides how much of the drive a scan root stands for, and defines how a scan and its folder
 * totals are stored. The field tables nest: a snapshot holds a scan, which holds lists of files
 * and folders. Folder totals also have a direct writer, which has to agree with their table.
 */
#include "model/FileScan.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "platform/Volumes.h"

namespace dornave {

ScanCoverage ScanCoverages::forRoot(const std::filesystem::path& root) {
    // The root folder is settled from the standardized text alone, before the mount state is asked
    // for.
    if (CleanPath::lexical(root.native()) == "/") {
        return ScanCoverage::fullDrive;
    }
    const auto isVolume = platform::isVolumeRoot(root);
    // The answer may be empty, so it is tested before it is read; an empty one counts as a folder.
    return (isVolume && *isVolume) ? ScanCoverage::fullDrive : ScanCoverage::folder;
}

stored::Fields<FolderUsage> storedFields(stored::Of<FolderUsage>) {
    static constexpr stored::Field<FolderUsage> fields[] = {
        stored::field<&FolderUsage::url, stored::Url<stored::UrlForm::folder>>("url"),
        stored::field<&FolderUsage::bytes>("bytes"),
        stored::field<&FolderUsage::fileCount>("fileCount"),
    };
    return fields;
}

// A folder with 2048 bytes in 3 files starts as {"bytes":2048,"fileCount":3, and ends with its
// url. The table above lists url first, but the order here is by name, and a new field has to be
// added in both places.
void appendStoredForm(std::string& out, const FolderUsage& folder) {
    // Members in the order the JSON object keeps them: by name.
    out += "{\"bytes\":";
    stored::appendInteger(out, folder.bytes);
    out += ",\"fileCount\":";
    stored::appendInteger(out, folder.fileCount);
    out += ",\"url\":";
    // The same folder form as in the table; another form here would make the two texts differ.
    stored::appendFileUrl(out, folder.url, stored::UrlForm::folder);
    out += '}';
}

stored::Fields<FileScan> storedFields(stored::Of<FileScan>) {
    // Both lists are shared lists in memory but are stored through the codec for plain vectors.
    static constexpr stored::Field<FileScan> fields[] = {
        stored::field<&FileScan::files, stored::Codec<std::vector<FileRecord>>>("files"),
        stored::field<&FileScan::visited>("visited"),
        stored::field<&FileScan::skipped>("skipped"),
        stored::field<&FileScan::truncated>("truncated"),
        stored::field<&FileScan::elapsed>("elapsed"),
        stored::field<&FileScan::coverage>("coverage"),
        stored::field<&FileScan::unreadable>("unreadable"),
        stored::field<&FileScan::unreadablePaths, stored::PathTexts>("unreadablePaths"),
        stored::field<&FileScan::folders, stored::Codec<std::vector<FolderUsage>>>("folders"),
        stored::field<&FileScan::cancelled>("cancelled"),
    };
    return fields;
}

stored::Fields<ScanSnapshot> storedFields(stored::Of<ScanSnapshot>) {
    static constexpr stored::Field<ScanSnapshot> fields[] = {
        stored::field<&ScanSnapshot::root, stored::Url<stored::UrlForm::folder>>("root"),
        stored::field<&ScanSnapshot::mole>("mole"),
        stored::field<&ScanSnapshot::moleIssue>("moleIssue"),
        stored::field<&ScanSnapshot::native>("native"),
        stored::field<&ScanSnapshot::date>("date"),
    };
    return fields;
}

} // namespace dornave
