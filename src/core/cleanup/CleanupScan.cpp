/*
 * Totals a scan's bytes and maps its members to their stored names.
 */
#include "cleanup/CleanupScan.h"

#include "base/Saturating.h"

namespace dornave {

std::int64_t CleanupScan::observedBytes() const {
    std::int64_t total = 0;
    for (const auto& group : groups) {
        // Saturating, because signed overflow would be undefined; a huge total stays at the limit.
        total = saturatingAdd(total, group.observedBytes());
    }
    return total;
}

stored::Fields<CleanupScan> storedFields(stored::Of<CleanupScan>) {
    // Static, so the table outlives this call, whose result is built from it.
    static constexpr stored::Field<CleanupScan> fields[] = {
        stored::field<&CleanupScan::date>("date"),
        stored::field<&CleanupScan::projectRoot, stored::Url<stored::UrlForm::folder>>(
            "projectRoot"),
        stored::field<&CleanupScan::groups>("groups"),
        stored::field<&CleanupScan::partial>("partial"),
        stored::field<&CleanupScan::unavailable>("unavailable"),
    };
    return fields;
}

} // namespace dornave
