#pragma once

// Saving the app's data files: private folders, owner-only files and atomic replacement, so a
// failed save never damages the previous file.

#include "data/StoredForm.h"
#include "platform/AtomicFile.h"

#include <filesystem>
#include <string_view>

namespace dornave::LocalData {

// Writes the stored form of `value` to `destination`: missing folders are
// created 0700, the file is owner-only (0600) from its first byte and replaced
// atomically, so a failure leaves the previous file whole.
template <class T>
void write(const T& value, const std::filesystem::path& destination);

// The same for text that is already encoded.
void writeBytes(std::string_view bytes, const std::filesystem::path& destination);

// The same for text handed over piece by piece as it is encoded.
void writeStream(const platform::FileContent& content, const std::filesystem::path& destination);

template <class T>
void write(const T& value, const std::filesystem::path& destination) {
    writeBytes(stored::encode(value), destination);
}

} // namespace dornave::LocalData
