#pragma once

// The metadata snapshot the app shares with AI tools, with stable ids so an item keeps its id
// from one publication to the next.

#include "base/Date.h"
#include "data/StoredForm.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dornave {

// One shared metadata record. Its id is the SHA-256 of "category|source id"
// (or "category|path" without a source id), so an item keeps its id from one
// publication to the next.
struct AIInventoryItem {
    std::string id;
    std::string name;
    std::string path;
    std::string category;
    std::int64_t logicalBytes = 0;
    Date modified;
    bool reviewable = false;
    std::string reason;

    static AIInventoryItem make(std::string name, std::string path, std::string category,
                                std::int64_t logicalBytes, Date modified, bool reviewable,
                                std::string reason,
                                const std::optional<std::string>& sourceID = std::nullopt);
    static std::string identifier(const std::string& category, const std::string& source);

    bool operator==(const AIInventoryItem&) const = default;
};

// The snapshot the application shares with AI tools through the MCP server.
// Its file is the only thing the two programs exchange besides one setting.
struct AIInventory {
    static constexpr std::size_t kMaximumItems = 600;
    static constexpr std::size_t kMaximumBytes = 4'194'304;

    Date generatedAt;
    std::optional<Date> scanDate = std::nullopt;
    std::optional<Date> cleanupScanDate = std::nullopt;
    bool partial = false;
    std::vector<AIInventoryItem> items;

    bool operator==(const AIInventory&) const = default;

    // "Dornave/ai-inventory.json" in the user's data folder, with the links of
    // the data folder's own path resolved; asked afresh.
    static std::filesystem::path url();

    // Refuses an inventory over its limits before touching the disk, creates
    // missing folders 0700 without following links, requires an owner-only
    // folder, and replaces the file atomically with an owner-only one.
    void write(const std::filesystem::path& file) const;
    // Every check comes before parsing; the file is opened without following
    // links or blocking and checked again on its descriptor.
    static AIInventory read(const std::filesystem::path& file);
    // Removes the user's own regular file at `file`; nothing there is success.
    static void revoke(const std::filesystem::path& file);
};

// The compact JSON text of the file (internet date-times, "\/").
std::string encodeInventory(const AIInventory& inventory);
AIInventory decodeInventory(std::string_view text);

stored::Fields<AIInventoryItem> storedFields(stored::Of<AIInventoryItem>);
stored::Fields<AIInventory> storedFields(stored::Of<AIInventory>);

// A refusal to open or change a file that carries no further detail, as the
// reader and revoke give it when a check on the open file or the item fails.
class FileAccessError : public std::runtime_error {
public:
    enum class Code { readNoPermission = 257, writeNoPermission = 513 };
    explicit FileAccessError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

namespace inventory_detail {
// read() with a hook run between the path checks and the open, so that tests
// can swap the file for something else at the worst moment.
AIInventory readWithHook(const std::filesystem::path& file,
                         const std::function<void()>& beforeOpen);
// At most `limit` bytes from `fd`, with room first for `expected` of them;
// nullopt with errno set when a read fails.
std::optional<std::string> readAtMost(int fd, std::size_t limit, std::size_t expected);
} // namespace inventory_detail

} // namespace dornave
