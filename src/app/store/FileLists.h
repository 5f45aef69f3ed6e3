#pragma once

// The file lists the screens show, worked out from the scan, the review queue and the screen
// in view, and kept between changes so a large scan is walked once per change.

#include "model/FileFilters.h"
#include "model/FileRecord.h"
#include "model/FileView.h"
#include "store/Destination.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dornave {

class Navigation;
class ReviewQueue;
class ScanSession;
struct StoreServices;

// The lists the screens show, derived from the scan session, the review
// queue and the screen. Each is kept until one of its inputs changes, so the
// many reads of one change walk a large scan once. Ages are taken at most a
// minute apart. The store's scan run tells it when the live files grew by
// appending alone, through `FileLists::Owned`.
class FileLists {
public:
    // The part as its owner holds it (below).
    class Owned;

    FileLists(const ScanSession& session, const ReviewQueue& review, const Navigation& navigation,
              const StoreServices& services);

    // The shown scan's files (live ones during discovery) without those moved
    // to the Trash since.
    const std::vector<FileRecord>& files() const;
    // Moves on whenever files() may have changed: the snapshot, the live
    // files or the removed ones. A view that keeps what it derived from
    // files() reads them again only when this has moved.
    std::uint64_t filesRevision() const;
    // The members of files() worth suggesting for removal.
    const std::vector<FileRecord>& suggestions() const;
    // The current screen's list after its filters, in their order: a view
    // into the screen's list that stays readable after the store moved on.
    const FileView& visibleFiles() const;
    // The files of the Saved files queue, in its order.
    const std::vector<FileRecord>& queue() const;
    // A finished scan has arrived: its names are ranked from now on, so that
    // the first sort by name finds them ready.
    void rankFinishedScan() const;

    // The paths of the queued files.
    std::set<std::string> queuedIDs() const;
    // The file whose path is focusedID: the Saved files copy first, then the
    // scan's.
    std::optional<FileRecord> focusedFile() const;

    // The live files grew by appending alone: from `size` records at files
    // revision `revision` to the next revision. A list derived from them
    // then takes in only the new records instead of starting over.
    struct LiveAppend {
        std::uint64_t revision = 0;
        std::size_t size = 0;
    };

protected:
    void setLiveAppend(std::optional<LiveAppend> append) { liveAppend_ = append; }

private:
    const ScanSession& session_;
    const ReviewQueue& review_;
    const Navigation& navigation_;
    const StoreServices& services_;

    template <std::size_t N>
    struct DerivedList {
        std::optional<std::array<std::uint64_t, N>> key;
        // Views may hold it: rebuilt as a new list, grown only in place.
        std::shared_ptr<std::vector<FileRecord>> value =
            std::make_shared<std::vector<FileRecord>>();
    };
    // Every key carries the minute it was computed in, for the ages.
    std::uint64_t minute() const;
    mutable DerivedList<1> files_;
    mutable DerivedList<4> suggestions_;
    struct VisibleList {
        std::optional<std::array<std::uint64_t, 6>> key;
        FileView value;
    };
    mutable VisibleList visibleFiles_;
    // The screen and filters the visible list was made for: a search that
    // extends the last one reads only the files the last one left.
    mutable std::optional<std::pair<Destination, FileFilters>> visibleMadeFor_;
    // The records the current screen's list is made from, as visibleFiles()
    // shares them, and those of files().
    FileView::Records screenRecords() const;
    FileView::Records fileRecords() const;
    // The name ranks of a finished scan's files, made once on a thread of
    // their own as soon as the scan arrives, so that a sort by name sorts
    // numbers. A ranking given up (its scan replaced) is asked to stop
    // and kept until its thread has ended.
    struct NameRanking {
        FileView::Records records;
        std::shared_future<std::vector<std::uint32_t>> ranks;
        std::jthread worker;
    };
    mutable std::unique_ptr<NameRanking> nameRanking_;
    mutable std::vector<std::unique_ptr<NameRanking>> endingRankings_;
    void rankNames(const FileView::Records& records) const;
    // The ranks of `records`; null until they are made, or for records not
    // ranked.
    const std::vector<std::uint32_t>* rankedNames(const FileView::Records& records) const;
    mutable DerivedList<1> queue_;
    std::optional<LiveAppend> liveAppend_;
    // Where the records appended to the live files since `key`'s files
    // revision begin, when the list derived at `key` can take them in alone.
    template <std::size_t N>
    std::optional<std::size_t> liveTail(const std::optional<std::array<std::uint64_t, N>>& key,
                                        const std::array<std::uint64_t, N>& now) const;
};

// The lists as the store holds them: told by the scan run when the live
// files grew.
class FileLists::Owned final : public FileLists {
public:
    using FileLists::FileLists;
    using FileLists::setLiveAppend;
};

} // namespace dornave
