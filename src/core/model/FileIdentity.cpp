#include "model/FileIdentity.h"

#include "base/DornaveError.h"
#include "platform/HeldPath.h"
#include "platform/SystemError.h"

#include <cerrno>

namespace dornave {

FileIdentity FileIdentity::fromStat(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        throw DornaveError::unsafePath("Only regular files can be moved to Trash.");
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), Date::fromTimespec(st.st_mtim)};
}

FileIdentity FileIdentity::read(const std::filesystem::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) {
        throw platform::fileError("Couldn\u2019t read the file\u2019s attributes", url, errno);
    }
    return fromStat(st);
}

platform::ItemIdentity FileIdentity::itemIdentity() const {
    return platform::ItemIdentity{device, inode, S_IFREG, size, modified};
}

Json toJson(const FileIdentity& identity) {
    Json j = Json::object();
    stored::put(j, "device", identity.device);
    stored::put(j, "inode", identity.inode);
    stored::put(j, "size", identity.size);
    stored::put(j, "modified", identity.modified);
    return j;
}

void fromJson(const Json& j, FileIdentity& identity) {
    identity.device = stored::required<std::uint64_t>(j, "device");
    identity.inode = stored::required<std::uint64_t>(j, "inode");
    identity.size = stored::required<std::int64_t>(j, "size");
    identity.modified = stored::required<Date>(j, "modified");
}

} // namespace dornave
