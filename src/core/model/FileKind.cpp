#include "model/FileKind.h"

#include "base/FilePath.h"
#include "base/Text.h"

#include <algorithm>
#include <initializer_list>

namespace dornave::FileKinds {

namespace {
struct KindExtensions {
    FileKind kind;
    std::initializer_list<std::string_view> extensions;
};

// In the order the lists are consulted; no extension is in two lists. The
// names are compared lower-cased, so "appimage" is the usual ".AppImage".
const KindExtensions kTable[] = {
    {FileKind::installer,
     {"pkg", "mpkg", "deb", "rpm", "appimage", "snap", "flatpak", "flatpakref", "run"}},
    {FileKind::diskImage, {"dmg", "iso"}},
    {FileKind::archive, {"zip", "gz", "tar", "7z", "rar", "xip", "bz2", "tbz2", "xz"}},
    {FileKind::video, {"mov", "mp4", "mkv", "avi", "m4v"}},
    {FileKind::document, {"pdf", "psd", "sketch", "fig", "pages", "doc", "docx", "txt", "rtf"}},
    {FileKind::image, {"jpg", "jpeg", "png", "heic", "gif", "tiff", "webp", "svg"}},
    {FileKind::audio, {"mp3", "m4a", "wav", "aiff", "flac"}},
};
} // namespace

FileKind classify(const std::filesystem::path& url) {
    return classifyText(url.native());
}

FileKind kindOf(std::string_view extension) {
    for (const auto& entry : kTable) {
        if (std::find(entry.extensions.begin(), entry.extensions.end(), extension) !=
            entry.extensions.end()) {
            return entry.kind;
        }
    }
    return FileKind::other;
}

FileKind classifyText(std::string_view path) {
    // The scan classifies every file it lists: an ASCII extension (nearly
    // all) is lower-cased in place, without making strings of the name.
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return FileKind::other;
    }
    const std::string_view extension = name.substr(dot + 1);
    constexpr std::size_t kLongest = 16; // longer than any extension listed
    if (std::all_of(extension.begin(), extension.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        if (extension.size() > kLongest) {
            return FileKind::other;
        }
        std::array<char, kLongest> lower{};
        std::transform(extension.begin(), extension.end(), lower.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return kindOf(std::string_view(lower.data(), extension.size()));
    }
    // Lower-cased as Unicode text: a name may spell an extension with letters
    // whose lower case is ASCII (the Kelvin sign is "k").
    return kindOf(text::lowercased(pathExtension(lastPathComponent(path))));
}

std::string_view title(FileKind kind) {
    return enumText(kind);
}

std::string_view symbol(FileKind kind) {
    switch (kind) {
    case FileKind::installer:
        return "shippingbox";
    case FileKind::archive:
        return "doc.zipper";
    case FileKind::video:
        return "film";
    case FileKind::diskImage:
        return "externaldrive";
    case FileKind::image:
        return "photo";
    case FileKind::audio:
        return "waveform";
    case FileKind::document:
    case FileKind::other:
        return "doc";
    }
    return "doc";
}

} // namespace dornave::FileKinds
