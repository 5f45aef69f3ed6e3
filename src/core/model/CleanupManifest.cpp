#include "model/CleanupManifest.h"

namespace dornave {

stored::Fields<CleanupManifest> storedFields(stored::Of<CleanupManifest>) {
    static constexpr stored::Field<CleanupManifest> fields[] = {
        stored::field<&CleanupManifest::digest>("digest"),
        stored::field<&CleanupManifest::bytes>("bytes"),
        stored::field<&CleanupManifest::files>("files"),
        stored::field<&CleanupManifest::latest>("latest"),
        stored::field<&CleanupManifest::complete>("complete"),
        stored::field<&CleanupManifest::sensitive>("sensitive"),
    };
    return fields;
}

} // namespace dornave
