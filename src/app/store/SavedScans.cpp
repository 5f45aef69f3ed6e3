/*
 * Replaces the saved scans and the comparison scan, announcing the changes.
 */
#include "store/SavedScans.h"

#include "store/StorePart.h"

namespace dornave {

void SavedScans::setSavedScans(std::vector<SavedScan> scans) {
    // Compares contents, so an equal list keeps its shared pointer and emits nothing.
    if (*savedScans_ == scans) {
        return;
    }
    savedScans_ = std::make_shared<std::vector<SavedScan>>(std::move(scans));
    emit savedScansChanged();
}

void SavedScans::setComparisonScan(std::optional<SavedScan> scan) {
    assignProperty(*this, comparisonScan_, std::move(scan), &SavedScans::comparisonScanChanged);
}

} // namespace dornave
