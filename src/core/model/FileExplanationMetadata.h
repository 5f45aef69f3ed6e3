#pragma once

// Everything the language model is told about a file when the user asks for
// an explanation: its name, kind, logical size, age in whole days and the
// name of the folder that holds it. No path above the parent, no contents,
// no dates, no identity and no rule state ever leave through here.

#include "base/Date.h"
#include "data/StoredForm.h"
#include "model/FileRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace dornave {

struct FileExplanationMetadata {
    // In user-perceived characters; the cuts keep the beginning, no ellipsis.
    static constexpr std::size_t kNameLimit = 160;
    static constexpr std::size_t kParentFolderLimit = 80;

    std::string name;
    std::string kind;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedDaysAgo = 0;
    std::string parentFolder;

    FileExplanationMetadata() = default;
    FileExplanationMetadata(std::string name, std::string kind, std::int64_t sizeBytes,
                            std::int64_t modifiedDaysAgo, std::string parentFolder);
    // The record of `file` at `now`. A name that is not UTF-8 is read with
    // U+FFFD for its ill-formed bytes, so the record can always be written.
    explicit FileExplanationMetadata(const FileRecord& file, Date now = Date::now());

    // One line of JSON, the keys in byte order (kind, modifiedDaysAgo, name,
    // parentFolder, sizeBytes), no spaces, "/" written as "\/". Throws
    // EncodingError when a text field is not UTF-8 (only a hand-made record
    // can hold such text).
    std::string json() const;

    bool operator==(const FileExplanationMetadata&) const = default;
};

stored::Fields<FileExplanationMetadata> storedFields(stored::Of<FileExplanationMetadata>);

} // namespace dornave
