#pragma once

// A scan's files grouped by the folder that holds them directly, as
// positions into the scan's own list, in its order. Built once per scan:
// opening a folder then costs one lookup, not a walk over every file, and no
// record is copied. The index holds the list it points into, so a store that
// replaces its scan leaves the positions readable.

#include "base/SharedList.h"
#include "model/FileRecord.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace dornave::ui {

class FolderFiles {
public:
    // Four bytes a file: a list of more than 2^32 records would not fit in
    // memory in the first place.
    using Positions = std::vector<std::uint32_t>;

    FolderFiles() = default;
    explicit FolderFiles(SharedList<FileRecord> list);

    const SharedList<FileRecord>& list() const { return list_; }
    // The positions of the files that lie directly in `folder`; never null,
    // and the same object on every call for one folder.
    std::shared_ptr<const Positions> in(const std::filesystem::path& folder) const;

private:
    SharedList<FileRecord> list_;
    std::unordered_map<std::string, std::shared_ptr<Positions>> folders_;
};

} // namespace dornave::ui
