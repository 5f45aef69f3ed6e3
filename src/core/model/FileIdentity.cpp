/*
 * Turns stat data into a regular file's fingerprint, whether it comes from a path or from the
 * caller, and hands that fingerprint on as an item identity or as named fields for storage.
 */
#include "model/FileIdentity.h"

#include "base/DornaveError.h"
#include "platform/HeldPath.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>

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
    // Through its held parent folder when the path is too long for one call.
    const platform::FileAt file = platform::FileAt::of(url);
    struct stat st {};
    // A final symbolic link is examined itself, so its mode is that of a link and fromStat refuses
    // it instead of fingerprinting the target.
    if (::fstatat(file.folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw platform::fileError("Couldn\u2019t read the file\u2019s attributes", url, errno);
    }
    return fromStat(st);
}

platform::ItemIdentity FileIdentity::itemIdentity() const {
    // The type is not kept in the fingerprint. S_IFREG can be a constant here because fromStat
    // throws for every other type.
    return platform::ItemIdentity{device, inode, S_IFREG, size, modified};
}

stored::Fields<FileIdentity> storedFields(stored::Of<FileIdentity>) {
    static constexpr stored::Field<FileIdentity> fields[] = {
        stored::field<&FileIdentity::device>("device"),
        stored::field<&FileIdentity::inode>("inode"),
        stored::field<&FileIdentity::size>("size"),
        stored::field<&FileIdentity::modified>("modified"),
    };
    return fields;
}

} // namespace dornave
