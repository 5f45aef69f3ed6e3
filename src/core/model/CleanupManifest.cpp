/*
 * Works out the sizes a tree manifest counts for and names its stored fields.
 */
#include "model/CleanupManifest.h"

#include "base/Saturating.h"
#include "model/FileRecord.h"

#include <algorithm>

namespace dornave {

std::int64_t CleanupManifest::countedBytes() const {
    return countedSize(bytes, allocatedBytes);
}

std::optional<std::int64_t> remainingAllocated(const CleanupManifest& whole,
                                               std::int64_t itemsCounted) {
    // An unknown figure stays unknown instead of becoming 0, which would read as nothing left.
    if (!whole.allocatedBytes) {
        return std::nullopt;
    }
    // With 100 bytes allocated and 130 counted the result is 0, not -30; the saturating
    // subtraction keeps extreme values from wrapping round before the clamp.
    return std::max<std::int64_t>(0, saturatingSub(*whole.allocatedBytes, itemsCounted));
}

stored::Fields<CleanupManifest> storedFields(stored::Of<CleanupManifest>) {
    static constexpr stored::Field<CleanupManifest> fields[] = {
        stored::field<&CleanupManifest::digest>("digest"),
        stored::field<&CleanupManifest::bytes>("bytes"),
        stored::field<&CleanupManifest::files>("files"),
        stored::field<&CleanupManifest::latest>("latest"),
        stored::field<&CleanupManifest::complete>("complete"),
        stored::field<&CleanupManifest::sensitive>("sensitive"),
        stored::field<&CleanupManifest::allocatedBytes>("allocatedBytes"),
    };
    return fields;
}

} // namespace dornave
