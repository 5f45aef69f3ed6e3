#pragma once

// The kinds of file the lists tell apart, judged from the name's extension alone.

#include "base/EnumText.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace dornave {

// One byte: the walk keeps a kind for every file it lists.
enum class FileKind : std::uint8_t {
    installer,
    archive,
    video,
    diskImage,
    document,
    image,
    audio,
    other
};

template <>
struct EnumTable<FileKind> {
    static constexpr std::array entries{
        std::pair{FileKind::installer, std::string_view("Installer")},
        std::pair{FileKind::archive, std::string_view("Archive")},
        std::pair{FileKind::video, std::string_view("Video")},
        std::pair{FileKind::diskImage, std::string_view("Disk image")},
        std::pair{FileKind::document, std::string_view("Document")},
        std::pair{FileKind::image, std::string_view("Image")},
        std::pair{FileKind::audio, std::string_view("Audio")},
        std::pair{FileKind::other, std::string_view("File")},
    };
};

namespace FileKinds {
inline constexpr std::array allCases{FileKind::installer, FileKind::archive,  FileKind::video,
                                     FileKind::diskImage, FileKind::document, FileKind::image,
                                     FileKind::audio,     FileKind::other};

// From the last extension of the last path component, case-folded; reads
// nothing from disk.
FileKind classify(const std::filesystem::path& url);
// The same for a path or a name as text, without making a path of it.
FileKind classifyText(std::string_view path);
std::string_view title(FileKind kind);
std::string_view symbol(FileKind kind);
} // namespace FileKinds

} // namespace dornave
