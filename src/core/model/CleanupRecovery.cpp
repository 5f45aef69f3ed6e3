/*
 * Ties each member of a recovery record to its stored key; changing a key string changes the
 * stored format.
 */
#include "model/CleanupRecovery.h"

namespace dornave {

stored::Fields<CleanupRecovery> storedFields(stored::Of<CleanupRecovery>) {
    static constexpr stored::Field<CleanupRecovery> fields[] = {
        stored::field<&CleanupRecovery::category>("category"),
        stored::field<&CleanupRecovery::manifest>("manifest"),
        stored::field<&CleanupRecovery::action>("action"),
    };
    return fields;
}

} // namespace dornave
