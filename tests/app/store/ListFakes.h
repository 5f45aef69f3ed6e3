#pragma once

// For the tests of the file lists and the AI inventory: a way to stand in
// for a running scan, and a file manager that records what it was asked.

#include "store/AppStore.h"
#include "store/StoreServices.h"
#include "support/RecordingFileManager.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace dornave {

// What a scan's own steps set: the live files of discovery and the files
// moved to the Trash since the scan.
struct FileListsTestAccess {
    static void setLiveFiles(AppStore& store, std::vector<FileRecord> files) {
        store.setLiveFiles(std::move(files));
    }
    static void setRemoved(AppStore& store, std::set<std::string> removed) {
        store.setRemoved(std::move(removed));
    }
};

} // namespace dornave
