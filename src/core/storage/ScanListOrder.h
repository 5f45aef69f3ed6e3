#pragma once

// The order of a scan's lists once its walkers end: each walker's files
// sorted largest first, the sorted lists merged into the final list's
// places, and the folders put in the same order. Long lists are worked on
// slices at once on up to eight threads.

#include "storage/FileScanner.h"
#include "storage/ScanWalk.h"

#include <cstddef>
#include <vector>

namespace dornave::FileScanner::detail {

// A final list this long is sorted and merged on several threads; a shorter
// one costs less than starting them.
inline constexpr std::size_t kLargeList = std::size_t{1} << 16;

// The threads a long list is worked on with: one a processor, up to eight
// (more only made the waits on memory longer).
unsigned helperThreads();

// Every listed name of a hard-linked file but the smallest is left out, and
// so is any name of a file already listed under a single name (a name made
// while the walk went on): what is kept of `linked`, to be listed.
std::vector<FoundFile> resolveLinked(std::vector<FoundFile> linked,
                                     const std::vector<FoundFiles*>& lists);

// Sorts each list in place, largest first by counted bytes, then by logical
// size, then by path.
void sortLargestFirst(const std::vector<FoundFiles*>& lists, std::size_t rootLength);

// Merges the sorted lists, `total` files in all, into `order` (resized to
// `total` already): each file's place among the handed files.
void mergeInto(HandedOrder& order, const std::vector<FoundFiles*>& lists, std::size_t total,
               std::size_t rootLength);
// The same, each file's record made in its place of `files` (resized to
// `total` already).
void mergeInto(std::vector<FileRecord>& files, const std::vector<FoundFiles*>& lists,
               std::size_t total, std::size_t rootLength);

// The folders largest first, then by path.
std::vector<Folder*> largestFoldersFirst(const std::vector<Folder*>& all, std::size_t rootLength);

} // namespace dornave::FileScanner::detail
