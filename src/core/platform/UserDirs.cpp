/*
 * Turns the text of user-dirs.dirs into a folder path and falls back to an English name under the
 * home folder. Control runs from userDir through readUserDir, which loads a bounded piece of the
 * file, to parseUserDir, which scans it line by line. Each matching value is first unquoted and
 * then resolved against the home folder by folderOf. A failure at any of these steps becomes an
 * empty optional, and only userDir replaces that with the default.
 */
#include "platform/UserDirs.h"

#include "platform/Folders.h"

#include <fstream>
#include <string>
#include <utility>

namespace dornave::platform {

namespace {

constexpr std::size_t kFileLimit = 64 * 1024;

std::string_view keyOf(UserDir which) {
    switch (which) {
    case UserDir::desktop:
        return "XDG_DESKTOP_DIR";
    case UserDir::download:
        return "XDG_DOWNLOAD_DIR";
    case UserDir::documents:
        return "XDG_DOCUMENTS_DIR";
    case UserDir::music:
        return "XDG_MUSIC_DIR";
    case UserDir::pictures:
        return "XDG_PICTURES_DIR";
    case UserDir::videos:
        return "XDG_VIDEOS_DIR";
    }
    return {};
}

// Carriage return is in the set, so lines ending in CRLF parse like those ending in LF. Text of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value as the shell would read it: quotes removed, backslash escapes
// resolved. None when a quote is left open.
std::optional<std::string> unquoted(std::string_view value) {
    // Quotes only toggle a state, so `"a b"c` yields `a bc`, while an unquoted `a b` stops at `a`.
    // A backslash takes the next character literally, even a quote; as the very last character it
    // is kept as itself. $HOME is left in place for folderOf.
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else if (!quoted && (c == ' ' || c == '\t')) {
            break; // what follows is another word, as in `X="a" # note`
        } else {
            out += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    return out;
}

// A path ending in a slash has no filename, so "/a/b/" becomes "/a/b". The root is kept as it is.
// Without this step, equal folders could compare as different.
std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path) {
    if (!path.has_filename() && path != path.root_path()) {
        return path.parent_path();
    }
    return path;
}

std::optional<std::filesystem::path> folderOf(const std::string& value,
                                              const std::filesystem::path& home) {
    std::filesystem::path folder;
    constexpr std::string_view kHome = "$HOME";
    // The character after $HOME must be a slash or nothing: "$HOMEX/a" fails here, does not start
    // with a slash either, and is refused.
    if (value.rfind(kHome, 0) == 0 &&
        (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        // relative_path() drops the leading slash, since joining an absolute path would discard
        // `home`. With home "/home/u", "$HOME/Videos" leaves "/Videos", then "Videos", and gives
        // "/home/u/Videos".
        folder = home / std::filesystem::path(value.substr(kHome.size())).relative_path();
    } else if (!value.empty() && value.front() == '/') {
        folder = value;
    } else {
        return std::nullopt;
    }
    // Normalising comes before the comparison, so "$HOME/", "$HOME/." and "$HOME/x/.." are all
    // recognised as the home folder and refused, as is the root.
    folder = withoutTrailingSlash(folder.lexically_normal());
    if (folder == withoutTrailingSlash(home.lexically_normal()) || folder == folder.root_path()) {
        return std::nullopt;
    }
    return folder;
}

} // namespace

std::optional<std::filesystem::path> parseUserDir(std::string_view text, UserDir which,
                                                  const std::filesystem::path& home) {
    const std::string_view key = keyOf(which);
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline has to empty the text here: npos + 1 wraps to 0, which
        // would hand back the same text forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key) {
            continue;
        }
        // A value with an open quote leaves an earlier result standing, whereas a readable but
        // unusable one resets `found` to none.
        if (const auto value = unquoted(trimmed(line.substr(equals + 1)))) {
            found = folderOf(*value, home);
        }
    }
    return found;
}

std::optional<UserDir> userDirOfPlace(std::string_view place) {
    // "Movies" is the other system's name for the videos folder.
    const std::pair<std::string_view, UserDir> places[] = {
        {"Desktop", UserDir::desktop},     {"Downloads", UserDir::download},
        {"Documents", UserDir::documents}, {"Music", UserDir::music},
        {"Pictures", UserDir::pictures},   {"Movies", UserDir::videos},
        {"Videos", UserDir::videos},
    };
    for (const auto& [name, which] : places) {
        if (name == place) {
            return which;
        }
    }
    return std::nullopt;
}

std::string_view defaultUserDirName(UserDir which) {
    switch (which) {
    case UserDir::desktop:
        return "Desktop";
    case UserDir::download:
        return "Downloads";
    case UserDir::documents:
        return "Documents";
    case UserDir::music:
        return "Music";
    case UserDir::pictures:
        return "Pictures";
    case UserDir::videos:
        return "Videos";
    }
    return {};
}

std::optional<std::filesystem::path> readUserDir(UserDir which, const std::filesystem::path& home,
                                                 const std::filesystem::path& configHome) {
    std::ifstream in(configHome / "user-dirs.dirs", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kFileLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read with the stream in a failed state, so the
    // length comes from gcount(). Cutting the text there keeps the buffer's zero bytes out of the
    // parser.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parseUserDir(text, which, home);
}

std::filesystem::path userDir(UserDir which, const std::filesystem::path& home,
                              const std::filesystem::path& configHome) {
    // The default also applies when the file was read but turned the folder off or gave it an
    // unusable value.
    if (auto folder = readUserDir(which, home, configHome)) {
        return *folder;
    }
    return home / std::string(defaultUserDirName(which));
}

std::filesystem::path userDir(UserDir which) {
    return userDir(which, homeFolder(), configHome());
}

} // namespace dornave::platform
