/*
 * Derives the file lists the screens show and keeps each beside a key of revision counters, so a
 * read with an unchanged key returns the kept list. visibleFiles() takes its records from
 * screenRecords(), which first refreshes the list behind the current screen, and then filters and
 * sorts them into positions. During a live scan, liveTail() lets suggestions() and visibleFiles()
 * take in appended records alone. The const reads write mutable caches without a lock, so they
 * must all come from one thread; only the name ranking runs on threads of its own.
 */
#include "store/FileLists.h"

#include "model/SuggestionReason.h"
#include "safety/PathRules.h"
#include "store/Navigation.h"
#include "store/ReviewQueue.h"
#include "store/ScanSession.h"
#include "store/StoreServices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace dornave {

namespace {

constexpr double kMinuteSeconds = 60;

} // namespace

FileLists::FileLists(const ScanSession& session, const ReviewQueue& review,
                     const Navigation& navigation, const StoreServices& services)
    : session_(session)
    , review_(review)
    , navigation_(navigation)
    , services_(services) {}

std::uint64_t FileLists::filesRevision() const {
    return session_.filesRevision();
}

// Rounds down, not toward zero, so every minute is equally long on both sides of the reference
// date: 125 s gives 2, -30 s gives -1. The signed step in between matters because converting a
// negative double straight to an unsigned type is undefined.
std::uint64_t FileLists::minute() const {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(
        std::floor(services_.now().secondsSinceReference / kMinuteSeconds)));
}

const std::vector<FileRecord>& FileLists::files() const {
    const std::vector<FileRecord>& base =
        session_.snapshot() ? session_.snapshot()->native.files.vector() : session_.liveFiles();
    // With nothing removed the scan's own list is returned uncopied, and files_ may then hold an
    // outdated list.
    if (session_.removed().empty()) {
        return base;
    }
    const std::array key{session_.filesRevision()};
    if (files_.key != key) {
        // Filled as a new vector and then swapped in, because a view may still share the old one
        // and index into it.
        auto kept = std::make_shared<std::vector<FileRecord>>();
        for (const auto& file : base) {
            if (!session_.removed().contains(file.id())) {
                kept->push_back(file);
            }
        }
        files_.value = std::move(kept);
        files_.key = key;
    }
    return *files_.value;
}

// Accepts exactly one step of growth. With an append recorded as revision 7 and size 1000, a list
// keyed at 7 and read at 8 continues from record 1000; one keyed at 6 missed a step and is rebuilt
// whole. A snapshot or a removed file also rules it out, since files() is then no longer the plain
// live list.
template <std::size_t N>
std::optional<std::size_t>
FileLists::liveTail(const std::optional<std::array<std::uint64_t, N>>& key,
                    const std::array<std::uint64_t, N>& now) const {
    // The first entry of every key is the files revision; the others must
    // not have moved.
    if (!key || !liveAppend_ || session_.snapshot() || !session_.removed().empty() ||
        (*key)[0] != liveAppend_->revision || now[0] != liveAppend_->revision + 1 ||
        session_.liveFiles().size() < liveAppend_->size ||
        !std::equal(key->begin() + 1, key->end(), now.begin() + 1)) {
        return std::nullopt;
    }
    return liveAppend_->size;
}

const std::vector<FileRecord>& FileLists::suggestions() const {
    const std::array key{session_.filesRevision(), review_.rulesRevision(),
                         review_.ignoredRevision(), minute()};
    if (suggestions_.key != key) {
        const Date now = services_.now();
        // During discovery only the newly found files are examined.
        const std::optional<std::size_t> tail = liveTail(suggestions_.key, key);
        // With a tail the kept list stays and grows by push_back; otherwise a fresh one starts,
        // leaving the old to the views that share it. A new minute changes the key too, so
        // liveTail() refuses and all ages are judged again.
        if (!tail) {
            suggestions_.value = std::make_shared<std::vector<FileRecord>>();
        }
        const std::vector<FileRecord>& base = files();
        for (auto at = base.begin() + static_cast<std::ptrdiff_t>(tail.value_or(0));
             at != base.end(); ++at) {
            const FileRecord& file = *at;
            // The cheap tests first: most files have no reason at all.
            if (SuggestionReasons::reason(file, now) && !review_.ignored().contains(file.id()) &&
                !PathRules::isProtected(file.url) && !review_.rules().keeps(file.url) &&
                !review_.rules().excludes(file.url)) {
                suggestions_.value->push_back(file);
            }
        }
        suggestions_.key = key;
    }
    return *suggestions_.value;
}

const std::vector<FileRecord>& FileLists::queue() const {
    const std::array key{review_.reviewRevision()};
    if (queue_.key != key) {
        auto queued = std::make_shared<std::vector<FileRecord>>();
        queued->reserve(review_.reviewItems().size());
        for (const auto& item : review_.reviewItems()) {
            queued->push_back(item.file);
        }
        queue_.value = std::move(queued);
        queue_.key = key;
    }
    return *queue_.value;
}

// Each branch calls the list's accessor first for its side effect: that brings the cached value up
// to date, and only then is its pointer shared.
FileView::Records FileLists::screenRecords() const {
    if (navigation_.destination() == Destination::savedFiles) {
        (void)queue();
        return queue_.value;
    }
    if (navigation_.destination() == Destination::considerRemoving) {
        (void)suggestions();
        return suggestions_.value;
    }
    return fileRecords();
}

FileView::Records FileLists::fileRecords() const {
    (void)files();
    if (!session_.removed().empty()) {
        return files_.value;
    }
    if (!session_.snapshot()) {
        return session_.sharedLiveFiles();
    }
    // A snapshot without a list handle yields this shared empty list, because visibleFiles()
    // dereferences the result unchecked.
    static const FileView::Records none = std::make_shared<const std::vector<FileRecord>>();
    FileView::Records records = session_.snapshot()->native.files.handle();
    return records ? records : none;
}

void FileLists::rankFinishedScan() const {
    if (session_.snapshot()) {
        rankNames(fileRecords());
    }
}

void FileLists::rankNames(const FileView::Records& records) const {
    // Compares the pointers, not the contents: the same shared list is ranked once, while a list
    // rebuilt after a removal is ranked anew.
    if (nameRanking_ && nameRanking_->records == records) {
        return;
    }
    if (nameRanking_) {
        // Destroying a jthread joins it, which would block here until the ranking noticed the stop
        // request. Parking the old ranking postpones that join.
        nameRanking_->worker.request_stop();
        endingRankings_.push_back(std::move(nameRanking_));
    }
    // A ready future means the thread has delivered its result or exception, so the join on
    // erasing it has next to nothing left to wait for.
    std::erase_if(endingRankings_, [](const std::unique_ptr<NameRanking>& ending) {
        return ending->ranks.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    auto ranking = std::make_unique<NameRanking>();
    ranking->records = records;
    std::promise<std::vector<std::uint32_t>> promise;
    ranking->ranks = promise.get_future().share();
    // The thread's own copy of the shared pointer keeps the records alive while it reads them,
    // even after the lists have moved on. The jthread supplies the stop token as first argument.
    ranking->worker =
        std::jthread([records, promise = std::move(promise)](const std::stop_token& stop) mutable {
            try {
                promise.set_value(nameRanks(*records, stop));
            } catch (...) {
                // An exception leaving the thread function would terminate the program; stored in
                // the promise, it comes out of get() in rankedNames() instead.
                promise.set_exception(std::current_exception());
            }
        });
    nameRanking_ = std::move(ranking);
}

const std::vector<std::uint32_t>* FileLists::rankedNames(const FileView::Records& records) const {
    // Ranks not made yet are not waited for: the sort makes the keys of the
    // files it sorts itself, on every processor, sooner than the one thread
    // ends the whole list.
    if (!nameRanking_ || nameRanking_->records != records ||
        nameRanking_->ranks.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return nullptr;
    }
    try {
        // Points into the shared state of nameRanking_, so it holds only until rankNames()
        // replaces that ranking. A failed ranking rethrows here.
        return &nameRanking_->ranks.get();
    } catch (...) {
        // Without ranks the sort makes the keys itself.
        return nullptr;
    }
}

const FileView& FileLists::visibleFiles() const {
    const std::array key{session_.filesRevision(),     review_.rulesRevision(),
                         review_.ignoredRevision(),    review_.reviewRevision(),
                         navigation_.screenRevision(), minute()};
    if (visibleFiles_.key != key) {
        const FileView::Records records = screenRecords();
        const std::vector<FileRecord>& base = *records;
        const FileFilters shown = navigation_.filters();
        // A finished scan's list is kept and shown again and again: its
        // names are ranked once, before anyone asks for that order.
        const bool ranked = session_.snapshot() &&
                            navigation_.destination() != Destination::savedFiles &&
                            navigation_.destination() != Destination::considerRemoving;
        if (ranked) {
            rankNames(records);
        }
        const FileView& last = visibleFiles_.value;
        // The last positions can be reused only if they index this very list and were made for
        // this screen. A view showing the whole list was built from a count, without positions to
        // start from.
        const bool madeHere = visibleFiles_.key && last.records() == records &&
                              !last.showsAllOf(base) && visibleMadeFor_ &&
                              visibleMadeFor_->first == navigation_.destination();
        // Left out for the queue and the suggestions: the append's size counts live files, which
        // says nothing about positions in those two lists.
        std::optional<std::size_t> tail;
        if (madeHere && navigation_.destination() != Destination::savedFiles &&
            navigation_.destination() != Destination::considerRemoving) {
            tail = liveTail(visibleFiles_.key, key);
        }
        // Only the screen's filters moved since the last list, and they
        // narrow it.
        const bool narrowing =
            madeHere && std::equal(key.begin(), key.begin() + 4, visibleFiles_.key->begin()) &&
            (*visibleFiles_.key)[5] == key[5] && shown.narrows(visibleMadeFor_->second);
        const Date now = services_.now();
        // Tested first, since a list the filters leave untouched needs no positions at all.
        if (shown.keepsAsIs(base)) {
            visibleFiles_.value = FileView(records, base.size());
        } else if (narrowing) {
            visibleFiles_.value =
                FileView(records, shown.narrow(base, last.positions(), review_.rules(), now));
        } else if (tail) {
            // During discovery the newly found files are merged in.
            std::vector<std::uint32_t> added = shown.positions(
                std::span<const FileRecord>(base).subspan(*tail), review_.rules(), now);
            // The filter saw only the tail and counted from its start: with a tail at 1000,
            // position 3 becomes 1003 in the whole list.
            for (std::uint32_t& at : added) {
                at += static_cast<std::uint32_t>(*tail);
            }
            std::vector<std::uint32_t> merged = last.positions();
            shown.merge(base, merged, added);
            visibleFiles_.value = FileView(records, std::move(merged));
        } else {
            // Ranks are passed only for a finished scan sorted by name; any other case, or ranks
            // not ready yet, passes null.
            visibleFiles_.value =
                FileView(records, shown.positions(base, review_.rules(), now,
                                                  ranked && shown.sort == FileSort::name
                                                      ? rankedNames(records)
                                                      : nullptr));
        }
        visibleFiles_.key = key;
        // Kept in step with the key, as the next call judges from both whether it may narrow or
        // merge.
        visibleMadeFor_.emplace(navigation_.destination(), shown);
    }
    return visibleFiles_.value;
}

std::set<std::string> FileLists::queuedIDs() const {
    std::set<std::string> paths;
    for (const auto& item : review_.reviewItems()) {
        paths.insert(item.file.id());
    }
    return paths;
}

std::optional<FileRecord> FileLists::focusedFile() const {
    if (!navigation_.focusedID()) {
        return std::nullopt;
    }
    // Searched apart from files(), so a queued file is found even when the scan's list lacks it.
    // The result is a copy and outlives later rebuilds.
    for (const auto& item : review_.reviewItems()) {
        if (item.file.id() == *navigation_.focusedID()) {
            return item.file;
        }
    }
    for (const auto& file : files()) {
        if (file.id() == *navigation_.focusedID()) {
            return file;
        }
    }
    return std::nullopt;
}

} // namespace dornave
