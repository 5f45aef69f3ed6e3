#include "store/AppStore.h"

#include "data/LocalData.h"
#include "data/StoredForm.h"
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

// Where a node sits in the stored form of a saved scan.
enum class Level { scan, snapshot, native, inner };

Level below(Level level, const std::string& key) {
    if (level == Level::scan && key == "snapshot") {
        return Level::snapshot;
    }
    if (level == Level::snapshot && key == "native") {
        return Level::native;
    }
    return Level::inner;
}

// Text on its way to a file in pieces of about 64 KiB: a drive's folders are
// never held whole as text.
class Pieces {
public:
    explicit Pieces(const std::function<void(std::string_view)>& put)
        : put_(put) {
        text_.reserve(2 * kPiece);
    }
    std::string& text() { return text_; }
    void mayHandOver() {
        if (text_.size() >= kPiece) {
            put_(text_);
            text_.clear();
        }
    }
    void finish() {
        if (!text_.empty()) {
            put_(text_);
            text_.clear();
        }
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    const std::function<void(std::string_view)>& put_;
    std::string text_;
};

template <class Record>
void appendRecords(Pieces& out, const std::vector<Record>& records) {
    out.text() += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            out.text() += ',';
        }
        appendStoredForm(out.text(), records[i]);
        out.mayHandOver();
    }
    out.text() += ']';
}

// Appends `node` as stored::serialize writes it, except that the native
// result's "files" and "folders" (empty in the tree) are written record by
// record from `native`: the tree of a whole drive's folders would take
// several times the memory of the folders themselves.
void appendNode(Pieces& out, const Json& node, Level level, const FileScan& native) {
    if (node.is_object()) {
        out.text() += '{';
        bool first = true;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (!first) {
                out.text() += ',';
            }
            first = false;
            out.text() += stored::serialize(Json(it.key()));
            out.text() += ':';
            if (level == Level::native && it.key() == "files") {
                appendRecords(out, native.files.vector());
            } else if (level == Level::native && it.key() == "folders") {
                appendRecords(out, native.folders.vector());
            } else {
                appendNode(out, it.value(), below(level, it.key()), native);
            }
        }
        out.text() += '}';
    } else if (node.is_array()) {
        out.text() += '[';
        for (std::size_t i = 0; i < node.size(); ++i) {
            if (i > 0) {
                out.text() += ',';
            }
            appendNode(out, node[i], Level::inner, native);
        }
        out.text() += ']';
    } else {
        out.text() += stored::serialize(node);
    }
}

// The stored form of the list, the same text as stored::encode(scans), handed
// to `put` in pieces as it is encoded.
void encodeScans(const std::vector<SavedScan>& scans,
                 const std::function<void(std::string_view)>& put) {
    Pieces out(put);
    out.text() += '[';
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (i > 0) {
            out.text() += ',';
        }
        const SavedScan& scan = scans[i];
        const ScanSnapshot& snapshot = scan.snapshot;
        SavedScan outline{
            ScanSnapshot{snapshot.root, snapshot.mole, snapshot.moleIssue, {}, snapshot.date},
            scan.minimumMB, scan.exclusions};
        outline.snapshot.native = FileScan{{},
                                           snapshot.native.visited,
                                           snapshot.native.skipped,
                                           snapshot.native.truncated,
                                           snapshot.native.elapsed,
                                           snapshot.native.coverage,
                                           snapshot.native.unreadable,
                                           snapshot.native.unreadablePaths,
                                           {},
                                           snapshot.native.cancelled};
        appendNode(out, toJson(outline), Level::scan, snapshot.native);
    }
    out.text() += ']';
    out.finish();
}

} // namespace

void AppStore::saveScan(const ScanSnapshot& snapshot, std::int64_t minimumMB,
                        std::set<std::string> exclusions, std::function<void()> written) {
    SavedScan saved{snapshot, minimumMB, std::move(exclusions)};

    std::optional<SavedScan> comparison;
    for (const auto& earlier : *scans_.held()) {
        if (earlier.comparable(saved) && isComplete(earlier)) {
            comparison = earlier;
            break;
        }
    }
    scans_.setComparisonScan(std::move(comparison));

    // The earlier scans are moved, not copied, into the new list when no
    // write holds them any more; nothing reads the store between here and
    // the assignment.
    std::vector<SavedScan> scans;
    scans.reserve(scans_.held()->size() + 1);
    scans.push_back(std::move(saved));
    if (scans_.held().use_count() == 1) {
        for (auto& scan : *scans_.held()) {
            scans.push_back(std::move(scan));
        }
        scans_.held()->clear();
    } else {
        scans.insert(scans.end(), scans_.held()->begin(), scans_.held()->end());
    }
    scans_.setSavedScans(pruned(std::move(scans)));

    if (data_.blockedStateFiles().contains(kScansFileName)) {
        // The file could not be read at launch nor kept aside: it stays as
        // it is for the whole run, and the scans live in memory.
        written();
        return;
    }
    // The library shares the list: the store replaces its list rather than
    // change one that a write holds.
    library_->run([store = this,
                   scans = std::shared_ptr<const std::vector<SavedScan>>(scans_.held()),
                   file = data_.dataFile(kScansFileName), written = std::move(written)] {
        std::optional<QString> failure;
        try {
            LocalData::writeStream([&scans](const auto& put) { encodeScans(*scans, put); }, file);
        } catch (...) {
            failure = currentFailureText();
        }
        // The store waits for the library before it goes, so it is still
        // there to post to; a store that is being destroyed drops the call.
        QMetaObject::invokeMethod(
            store,
            [store, failure, written] {
                if (failure) {
                    store->messages().setError(QStringLiteral("Scan results could not be saved: ") +
                                               *failure);
                }
                written();
            },
            Qt::QueuedConnection);
    });
}

std::optional<SavedScan> AppStore::currentSavedScan() const {
    if (!session_.snapshot()) {
        return std::nullopt;
    }
    for (const auto& scan : scans_.savedScans()) {
        if (scan.snapshot.date == session_.snapshot()->date &&
            scan.id() == rootPath(session_.snapshot()->root)) {
            return scan;
        }
    }
    return SavedScan{*session_.snapshot(), settings_.minimumMB(), review_.rules().excluded};
}

} // namespace dornave
