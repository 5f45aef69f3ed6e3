/*
 * Saves data files by creating the destination's private parent folders first and then handing the
 * bytes or the piecewise content to the atomic writer.
 */
#include "data/LocalData.h"

#include "platform/AtomicFile.h"

namespace dornave::LocalData {

namespace {
void prepareFolder(const std::filesystem::path& destination) {
    // A bare file name has no parent, so no folder is created.
    if (destination.has_parent_path()) {
        platform::createPrivateFolders(destination.parent_path());
    }
}
} // namespace

void writeBytes(std::string_view bytes, const std::filesystem::path& destination) {
    prepareFolder(destination);
    platform::writeFileAtomically(destination, bytes);
}

void writeStream(const platform::FileContent& content, const std::filesystem::path& destination) {
    prepareFolder(destination);
    platform::writeFileAtomically(destination, content);
}

} // namespace dornave::LocalData
