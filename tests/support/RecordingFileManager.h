#pragma once

// A file manager that shows nothing and records each item it was asked to
// reveal, in call order.

#include "store/StoreServices.h"

#include <filesystem>
#include <vector>

namespace dornave::testing {

class RecordingFileManager final : public FileManagerBridge {
public:
    std::vector<std::filesystem::path> revealed;
    bool reveal(const std::filesystem::path& item) override {
        revealed.push_back(item);
        return true;
    }
};

} // namespace dornave::testing
