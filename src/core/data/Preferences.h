#pragma once

// The user's settings, one JSON file per program domain, read afresh each time so the MCP
// server sees a change the app made at once.

#include "data/StoredForm.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::platform {

inline constexpr std::string_view kAppPreferencesDomain = "org.dornave.app";

// The user's settings for one domain: one JSON object in
// $XDG_CONFIG_HOME/<domain>/preferences.json, folder 0700, file 0600, replaced
// atomically. Every read goes to the file, so another process (the MCP server)
// sees a change at once. A missing or mistyped key reads as absent.
class Preferences {
public:
    explicit Preferences(std::string_view domain = kAppPreferencesDomain);
    static Preferences atFile(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    // The raw stored value of a key, for records kept as one setting.
    std::optional<Json> value(std::string_view key) const;

    void set(std::string_view key, bool value);
    void set(std::string_view key, std::int64_t value);
    void set(std::string_view key, double value);
    void set(std::string_view key, std::string value);
    void set(std::string_view key, const char* value) { set(key, std::string(value)); }
    void set(std::string_view key, std::vector<std::string> value);
    void setValue(std::string_view key, Json value);
    void remove(std::string_view key);

    // Moves a file that exists but cannot be read as settings (not a
    // regular file, past its size bound, not a JSON object) aside as
    // "preferences.json.unreadable-<UUID>", as the next change would, and
    // gives where it went; nothing when the file is readable or missing.
    // Throws when it cannot be moved.
    std::optional<std::filesystem::path> setAsideUnreadable();

private:
    struct FromFile {};
    Preferences(FromFile, std::filesystem::path file)
        : file_(std::move(file)) {}

    Json load() const;
    void update(std::string_view key, std::optional<Json> value);

    std::filesystem::path file_;
};

} // namespace dornave::platform
