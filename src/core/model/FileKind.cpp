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

FileKind classifyText(std::string_view path) {
    // Lower-cased as Unicode text: a name may spell an extension with letters
    // whose lower case is ASCII (the Kelvin sign is "k").
    const std::string extension = text::lowercased(pathExtension(lastPathComponent(path)));
    if (extension.empty()) {
        return FileKind::other;
    }
    for (const auto& entry : kTable) {
        if (std::find(entry.extensions.begin(), entry.extensions.end(), extension) !=
            entry.extensions.end()) {
            return entry.kind;
        }
    }
    return FileKind::other;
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
