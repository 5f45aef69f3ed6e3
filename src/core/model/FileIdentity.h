#pragma once

// The fingerprint that tells whether a file is still the one that was found before it is moved,
// restored or compared.

#include "base/Date.h"
#include "data/StoredForm.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace dornave {

namespace platform {
struct ItemIdentity;
}

// The fingerprint of one regular file: read when it is found and again right
// before it is moved, restored or compared; any difference means it changed.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    Date modified;

    // lstat of the path, never following a final link. Throws the platform's
    // error when the item cannot be examined, and DornaveError::unsafePath
    // ("Only regular files can be moved to Trash.") for anything but a
    // regular file.
    static FileIdentity read(const std::filesystem::path& url);
    // The same checks on stat data already in hand (an open descriptor's).
    static FileIdentity fromStat(const struct stat& st);

    // What a step on held descriptors checks again (platform/HeldPath.h): a
    // regular file with this device, inode, size and modification time.
    platform::ItemIdentity itemIdentity() const;

    bool operator==(const FileIdentity&) const = default;
};

stored::Fields<FileIdentity> storedFields(stored::Of<FileIdentity>);

} // namespace dornave
