#pragma once

// The store's part that holds the scan settings and AI access, and publishes
// the AI inventory.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace dornave {

class CleanupController;
class DataFolder;
class FileLists;
class ReviewQueue;
class ScanSession;
struct StoreServices;
class TrashFlow;

// The scan settings and AI sharing: the analyzer's path, the minimum size of
// a listed file, AI access and where the shared inventory stands. The values
// are written to the settings store when preferences persist; AI access
// republishes the inventory on every assignment.
class Settings : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kDefaultMinimumMB = 100;
    static constexpr const char* kMolePathKey = "molePath";
    static constexpr const char* kMinimumMBKey = "minimumMB";
    static constexpr const char* kAIAccessKey = "aiAccessEnabled";

    // What the settings read: the data folder, and for the AI inventory the
    // listed files, the queue and rules, the scan, the Developer & AI report
    // and the cleanup policy's block reasons.
    struct Parts {
        const DataFolder& data;
        const FileLists& lists;
        const ReviewQueue& review;
        const ScanSession& session;
        const CleanupController& care;
        const TrashFlow& trashFlow;
    };

    Settings(Parts parts, StoreServices& services, QObject* parent = nullptr);

    // The launch's values: the analyzer path and the minimum size (a stored
    // size below 1 reads as the default).
    void readStored();

    const std::string& molePath() const { return molePath_; }
    void setMolePath(std::string path);
    std::int64_t minimumMB() const { return minimumMB_; }
    void setMinimumMB(std::int64_t minimumMB);
    bool aiAccessEnabled() const { return aiAccessEnabled_; }
    void setAIAccessEnabled(bool enabled);
    const std::optional<QString>& aiStatus() const { return aiStatus_; }
    void setAIStatus(std::optional<QString> status);

    // Writes the AI inventory file, or deletes it with AI access off.
    void publishAIInventory();

signals:
    void molePathChanged();
    void minimumMBChanged();
    void aiAccessEnabledChanged();
    void aiStatusChanged();
    // A publication of the AI inventory ran (written, deleted or skipped).
    void aiInventoryPublished();

private:
    template <class Value>
    void persist(const char* key, Value value);

    Parts parts_;
    StoreServices& services_;

    std::string molePath_;
    std::int64_t minimumMB_ = kDefaultMinimumMB;
    bool aiAccessEnabled_ = false;
    std::optional<QString> aiStatus_;
};

} // namespace dornave
