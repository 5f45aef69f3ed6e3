#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dornave::testing {

// Folders nested below `base` until the deepest one's path is at least
// `length` bytes: longer than the system takes in one call (PATH_MAX), so it
// is made folder by folder with mkdirat and openat, and removed the same way
// when the tree goes away (a path-based removal could not reach it).
class DeepTree {
public:
    DeepTree(const std::filesystem::path& base, std::size_t length);
    ~DeepTree();
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // The deepest folder.
    const std::filesystem::path& folder() const { return folder_; }
    // A file of the deepest folder, named by its full path.
    std::filesystem::path write(std::string_view name, std::string_view contents) const;
    // Replaces a file of the deepest folder with another of `contents`.
    void replace(std::string_view name, std::string_view contents) const;
    // Whether `name` is in the deepest folder, and what it holds.
    bool has(std::string_view name) const;
    std::string read(std::string_view name) const;
    // Removes the deepest folder (with what it holds), as a user could.
    void removeDeepest();

private:
    std::filesystem::path base_;
    std::string top_;
    std::filesystem::path folder_;
    int deepest_ = -1;
    int parentOfDeepest_ = -1;
    std::string deepestName_;
};

} // namespace dornave::testing
