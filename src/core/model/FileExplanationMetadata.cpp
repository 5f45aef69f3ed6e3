/*
 * Builds the small record that describes a file to a language model and writes it as JSON. The
 * constructor that takes a FileRecord shortens the names, clamps the age and reduces the path to
 * one folder name; json then serializes whatever the fields hold.
 */
#include "model/FileExplanationMetadata.h"

#include "base/FilePath.h"
#include "base/Text.h"
#include "model/FileKind.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dornave {

namespace {

// The name of the folder that holds `path`: "/" for an item of the root.
std::string parentName(std::string_view path) {
    const std::vector<std::string> components = pathComponents(path);
    // The last component is the item itself, so the one before it is the parent:
    // "/Users/docs/a.txt" gives "docs". A single component has no parent and is returned as it is.
    if (components.size() < 2) {
        return components.empty() ? std::string() : components.front();
    }
    return components[components.size() - 2];
}

} // namespace

// Stores the values as given: the length limits and the clamp at 0 apply only in the constructor
// below.
FileExplanationMetadata::FileExplanationMetadata(std::string name, std::string kind,
                                                 std::int64_t sizeBytes,
                                                 std::int64_t modifiedDaysAgo,
                                                 std::string parentFolder)
    : name(std::move(name))
    , kind(std::move(kind))
    , sizeBytes(sizeBytes)
    , modifiedDaysAgo(modifiedDaysAgo)
    , parentFolder(std::move(parentFolder)) {}

// A file dated after now would give a negative age, so it is reported as 0 days.
FileExplanationMetadata::FileExplanationMetadata(const FileRecord& file, Date now)
    : name(text::prefixGraphemes(file.name(), kNameLimit))
    , kind(FileKinds::title(file.kind))
    , sizeBytes(file.bytes)
    // Plain seconds: no calendar, so 47 hours is one day wherever the user is.
    , modifiedDaysAgo(std::max<std::int64_t>(0, wholeDaysBetween(file.modified, now)))
    , parentFolder(text::prefixGraphemes(parentName(file.url.native()), kParentFolderLimit)) {}

std::string FileExplanationMetadata::json() const {
    return stored::serialize(toJson(*this));
}

stored::Fields<FileExplanationMetadata> storedFields(stored::Of<FileExplanationMetadata>) {
    static constexpr stored::Field<FileExplanationMetadata> fields[] = {
        stored::field<&FileExplanationMetadata::name>("name"),
        stored::field<&FileExplanationMetadata::kind>("kind"),
        stored::field<&FileExplanationMetadata::sizeBytes>("sizeBytes"),
        stored::field<&FileExplanationMetadata::modifiedDaysAgo>("modifiedDaysAgo"),
        stored::field<&FileExplanationMetadata::parentFolder>("parentFolder"),
    };
    return fields;
}

} // namespace dornave
