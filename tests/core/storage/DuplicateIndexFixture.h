#pragma once

// The folder a duplicate index test scans, and its groups as the names of
// their files.

#include "storage/DuplicateIndex.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace dornave::testing {

// Bigger than the prefix the index reads first, so that files which differ
// late can only be told apart by reading them whole.
inline std::string bigContent(char fill, std::size_t size = 20'000) {
    return std::string(size, fill);
}

inline std::vector<std::string> names(const DuplicateGroup& group) {
    std::vector<std::string> out;
    for (const auto& file : group.files) {
        out.push_back(file.url.filename().string());
    }
    return out;
}

class DuplicateIndexFolder : public ::testing::Test {
protected:
    std::filesystem::path root() const { return temp.home() / "scan"; }
    std::filesystem::path write(const std::string& relative, const std::string& contents) {
        return temp.write(root() / relative, contents);
    }
    std::vector<std::vector<std::string>> groups(const DuplicateIndex& index) {
        std::vector<std::vector<std::string>> out;
        for (const auto& group : index.page(0, 100)) {
            out.push_back(names(group));
        }
        return out;
    }

    TempHome temp;
};

} // namespace dornave::testing
