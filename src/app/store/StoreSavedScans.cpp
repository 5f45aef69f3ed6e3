#include "store/AppStore.h"

#include "data/LocalData.h"
#include "store/FailureText.h"

#include <QPointer>

#include <map>

namespace dornave {

namespace {

const char* const kScansFileName = "scans.json";
constexpr int kScansPerRoot = 2;
constexpr std::size_t kScansKept = 6;

// A root as the saved scans name it: without trailing slashes ("/" stays).
std::string rootPath(const std::filesystem::path& root) {
    std::string path = root.native();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Complete: nothing stopped, cut short or left unread, so what it lacks
// against a later scan really was not there.
bool isComplete(const SavedScan& scan) {
    const FileScan& native = scan.snapshot.native;
    return !native.cancelled && !native.truncated && native.unreadable == 0;
}

// Newest first: the first two of each root, then the first six of those.
std::vector<SavedScan> pruned(std::vector<SavedScan> scans) {
    std::map<std::string, int> seen;
    std::vector<SavedScan> kept;
    for (auto& scan : scans) {
        if (kept.size() == kScansKept) {
            break;
        }
        if (++seen[scan.id()] <= kScansPerRoot) {
            kept.push_back(std::move(scan));
        }
    }
    return kept;
}

} // namespace

void AppStore::saveScan(const ScanSnapshot& snapshot, std::int64_t minimumMB,
                        std::set<std::string> exclusions, std::function<void()> written) {
    SavedScan saved{snapshot, minimumMB, std::move(exclusions)};

    std::optional<SavedScan> comparison;
    for (const auto& earlier : savedScans_) {
        if (earlier.comparable(saved) && isComplete(earlier)) {
            comparison = earlier;
            break;
        }
    }
    setComparisonScan(std::move(comparison));

    // The earlier scans are moved, not copied, into the new list; nothing
    // reads the store between here and the assignment.
    std::vector<SavedScan> scans;
    scans.reserve(savedScans_.size() + 1);
    scans.push_back(std::move(saved));
    std::vector<SavedScan> earlier = std::move(savedScans_);
    savedScans_.clear();
    for (auto& scan : earlier) {
        scans.push_back(std::move(scan));
    }
    setSavedScans(pruned(std::move(scans)));

    if (blockedStateFiles_.contains(kScansFileName)) {
        // The file could not be read at launch nor kept aside: it stays as
        // it is for the whole run, and the scans live in memory.
        written();
        return;
    }
    // The library writes a copy, so the list may change while it works.
    library_->run([store = this, scans = savedScans_, file = dataFile(kScansFileName),
                   written = std::move(written)] {
        std::optional<QString> failure;
        try {
            LocalData::write(scans, file);
        } catch (...) {
            failure = currentFailureText();
        }
        // The store waits for the library before it goes, so it is still
        // there to post to; a store that is being destroyed drops the call.
        QMetaObject::invokeMethod(
            store,
            [store, failure, written] {
                if (failure) {
                    store->setError(QStringLiteral("Scan results could not be saved: ") + *failure);
                }
                written();
            },
            Qt::QueuedConnection);
    });
}

std::optional<SavedScan> AppStore::currentSavedScan() const {
    if (!snapshot_) {
        return std::nullopt;
    }
    for (const auto& scan : savedScans_) {
        if (scan.snapshot.date == snapshot_->date && scan.id() == rootPath(snapshot_->root)) {
            return scan;
        }
    }
    return SavedScan{*snapshot_, minimumMB_, rules_.excluded};
}

} // namespace dornave
