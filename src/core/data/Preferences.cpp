/*
 * Keeps settings as one JSON object in a file and holds nothing but the file's path in memory.
 * Each getter loads the file again and picks out one key, while the setters and remove() share
 * update(), which loads, changes one key and writes the whole object back. Loading tells a missing
 * file from an unreadable one: both read as empty settings, but an unreadable one is moved aside
 * before anything is written in its place.
 */
#include "data/Preferences.h"

#include "base/Uuid.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {
// Settings are a few keys; anything larger is not ours.
constexpr std::size_t kMaximumFileSize = 4 * 1024 * 1024;

enum class LoadState { missing, readable, unreadable };

struct Loaded {
    LoadState state = LoadState::missing;
    Json object = Json::object();
};

// The object is empty unless the state is readable, so getters can use it without looking at the
// state.
Loaded loadFile(const fs::path& file) {
    struct stat st {};
    // lstat does not follow a link, so a link in the file's place fails the regular-file test
    // below and counts as unreadable. Only ENOENT means missing; an error such as a denied search
    // of the folder must not pass for a fresh start.
    if (::lstat(file.c_str(), &st) != 0) {
        return {errno == ENOENT ? LoadState::missing : LoadState::unreadable, Json::object()};
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaximumFileSize) {
        return {LoadState::unreadable, Json::object()};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that exists but cannot be opened leaves the stream failed without reaching its end,
    // and is told apart from an empty one here.
    if (!in.good() && !in.eof()) {
        return {LoadState::unreadable, Json::object()};
    }
    try {
        Json parsed = stored::parse(text.str());
        // Valid JSON that is not an object, such as a list, has no keys to look up and falls
        // through to unreadable.
        if (parsed.is_object()) {
            return {LoadState::readable, std::move(parsed)};
        }
    } catch (const DecodingError&) {
    }
    return {LoadState::unreadable, Json::object()};
}

template <class T>
std::optional<T> typed(const Json& object, std::string_view key) {
    try {
        return stored::optional<T>(object, key);
    } catch (const DecodingError&) {
        return std::nullopt; // a mistyped value reads as absent
    }
}
} // namespace

Preferences::Preferences(std::string_view domain)
    : file_(configHome() / std::string(domain) / "preferences.json") {}

Preferences Preferences::atFile(fs::path file) {
    // The FromFile tag selects the constructor that takes a full path, not a domain name.
    return Preferences(FromFile{}, std::move(file));
}

Json Preferences::load() const {
    return loadFile(file_).object;
}

std::optional<bool> Preferences::boolean(std::string_view key) const {
    return typed<bool>(load(), key);
}
std::optional<std::int64_t> Preferences::integer(std::string_view key) const {
    return typed<std::int64_t>(load(), key);
}
std::optional<double> Preferences::number(std::string_view key) const {
    return typed<double>(load(), key);
}
std::optional<std::string> Preferences::string(std::string_view key) const {
    return typed<std::string>(load(), key);
}
std::optional<std::vector<std::string>> Preferences::stringList(std::string_view key) const {
    return typed<std::vector<std::string>>(load(), key);
}
std::optional<Json> Preferences::value(std::string_view key) const {
    const Json object = load();
    const auto it = object.find(key);
    // A stored null reads the same as an absent key.
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return *it;
}

void Preferences::set(std::string_view key, bool value) {
    update(key, Json(value));
}
void Preferences::set(std::string_view key, std::int64_t value) {
    update(key, Json(value));
}
void Preferences::set(std::string_view key, double value) {
    update(key, stored::Codec<double>::write(value));
}
void Preferences::set(std::string_view key, std::string value) {
    update(key, Json(std::move(value)));
}
void Preferences::set(std::string_view key, std::vector<std::string> value) {
    update(key, stored::Codec<std::vector<std::string>>::write(value));
}
void Preferences::setValue(std::string_view key, Json value) {
    update(key, std::move(value));
}
void Preferences::remove(std::string_view key) {
    update(key, std::nullopt);
}

std::optional<fs::path> Preferences::setAsideUnreadable() {
    if (loadFile(file_).state != LoadState::unreadable) {
        return std::nullopt;
    }
    // Never overwrite what could not be read: keep it beside the new file.
    const fs::path kept = file_.parent_path() /
                          (file_.filename().string() + ".unreadable-" + Uuid::random().toString());
    // The target is in the same folder, so the move is a plain rename within it, and the random
    // UUID keeps one set-aside file from replacing another.
    if (::rename(file_.c_str(), kept.c_str()) != 0) {
        throw fileError("Couldn\u2019t preserve the unreadable settings file", file_, errno);
    }
    return kept;
}

// A value sets the key and nullopt erases it. Erasing an absent key still rewrites the file, and
// with no file yet it creates one holding an empty object.
void Preferences::update(std::string_view key, std::optional<Json> value) {
    Loaded current = loadFile(file_);
    createPrivateFolders(file_.parent_path());
    if (current.state == LoadState::unreadable) {
        // This has to come before the write, which would otherwise replace the unreadable file. If
        // the rename fails, the exception leaves update() with nothing written.
        setAsideUnreadable();
        current.object = Json::object();
    }
    if (value) {
        current.object[std::string(key)] = std::move(*value);
    } else {
        current.object.erase(std::string(key));
    }
    writeFileAtomically(file_, stored::serialize(current.object));
}

} // namespace dornave::platform
