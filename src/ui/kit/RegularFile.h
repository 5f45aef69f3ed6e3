#pragma once

// Opening a scanned file to read its contents in the window (a preview, a
// thumbnail): without following a link and without blocking, and only when
// it is a regular file, so a FIFO or a device at the path never stalls the
// reader and a link never leads elsewhere.

#include <sys/stat.h>

#include <filesystem>
#include <memory>

class QFile;

namespace dornave::ui {

// The open descriptor, or -1; `info` holds the file's fstat when it opened.
int openRegularFile(const std::filesystem::path& file, struct stat& info);

// The same file as a device that owns the descriptor, or nullptr.
std::unique_ptr<QFile> openRegularDevice(const std::filesystem::path& file, struct stat& info);

} // namespace dornave::ui
