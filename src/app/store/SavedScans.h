#pragma once

// The store's part that holds the saved scans and the comparison scan.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "model/SavedScan.h"

#include <memory>
#include <optional>
#include <vector>

namespace dornave {

// The saved scans, newest first, and the one the shown scan is compared
// with. The store's load and its saving of a finished scan share the list
// with the write under way through `SavedScans::Owned`.
class SavedScans : public QObject {
    Q_OBJECT

public:
    // The part as its owner holds it (below).
    class Owned;

    using QObject::QObject;

    const std::vector<SavedScan>& savedScans() const { return *savedScans_; }
    void setSavedScans(std::vector<SavedScan> scans);
    const std::optional<SavedScan>& comparisonScan() const { return comparisonScan_; }
    void setComparisonScan(std::optional<SavedScan> scan);

signals:
    void savedScansChanged();
    void comparisonScanChanged();

protected:
    // The list as the write of "scans.json" under way shares it: never
    // changed while shared, only replaced.
    std::shared_ptr<std::vector<SavedScan>>& held() { return savedScans_; }

private:
    // Shared with the write of "scans.json" that is under way, so the writer
    // needs no copy of six whole scans: a list shared so is never changed,
    // only replaced.
    std::shared_ptr<std::vector<SavedScan>> savedScans_ =
        std::make_shared<std::vector<SavedScan>>();
    std::optional<SavedScan> comparisonScan_;
};

// The saved scans as the store holds them: with the list the saving of a
// scan shares.
class SavedScans::Owned final : public SavedScans {
public:
    using SavedScans::held;
};

} // namespace dornave
