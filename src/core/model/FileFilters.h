#pragma once

// The filter and sort settings of the file lists, with the texts their menus show.

#include "base/Date.h"
#include "data/StoredForm.h"
#include "model/FileKind.h"
#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "model/SuggestionReason.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

namespace FileProtection {
inline constexpr std::string_view all = "All files";
inline constexpr std::string_view removableOnly = "Removable only";
inline constexpr std::string_view protectedOnly = "Protected only";
} // namespace FileProtection

namespace FileSort {
inline constexpr std::string_view largestFirst = "Largest first";
inline constexpr std::string_view onDisk = "On disk";
inline constexpr std::string_view oldestFirst = "Oldest first";
inline constexpr std::string_view name = "Name";
} // namespace FileSort

// The filter and sort settings of a file list. A protection value other than
// the two restricting ones restricts nothing; a sort value other than the four
// sorts by path.
struct FileFilters {
    std::string query;
    std::optional<FileKind> kind = std::nullopt;
    std::int64_t minimumMB = 0;
    std::int64_t olderDays = 0;
    std::string location;
    std::string protection = std::string(FileProtection::all);
    std::string sort = std::string(FileSort::largestFirst);
    std::optional<SuggestionReason> reason = std::nullopt;

    // How many of kind, minimum size, age, location and protection are in
    // force (0 to 5); query, sort and reason never count.
    int activeCount() const;
    // Whether the query searches at all: a query of only white space (a
    // stray Space pressed in the field) admits every file, as an empty one.
    bool searches() const;

    // The files that pass every filter, in a stable sort by `sort`; ties and
    // unknown sorts by plain path order. Ages are taken at `now`.
    std::vector<FileRecord> apply(const std::vector<FileRecord>& files, const FileRules& rules,
                                  Date now) const;
    std::vector<FileRecord> apply(const std::vector<FileRecord>& files,
                                  const FileRules& rules) const {
        return apply(files, rules, Date::now());
    }
    // The positions in `files` of apply()'s list, in its order. `nameRanks`,
    // when given, is nameRanks(files): a sort by name then orders numbers
    // rather than making a collation key for every file.
    std::vector<std::uint32_t>
    positions(std::span<const FileRecord> files, const FileRules& rules, Date now,
              const std::vector<std::uint32_t>* nameRanks = nullptr) const;
    // Whether apply() would give `files` back unchanged: no filter in force
    // and the files already in the order of `sort`.
    bool keepsAsIs(const std::vector<FileRecord>& files) const;
    // Whether every file these filters pass also passes `wider`, and both
    // order alike: they differ at most in the query, and this query holds
    // the wider one (both ASCII, so that folding keeps that true).
    bool narrows(const FileFilters& wider) const;
    // The files of `shown` that pass, in its order: apply()'s list, when
    // `shown` is what apply() gave for filters that this one narrows(). A
    // keystroke that extends a search reads only the files the last one left.
    std::vector<FileRecord> narrow(const std::vector<FileRecord>& shown, const FileRules& rules,
                                   Date now) const;
    // The same over positions: those of `shown`, positions in `files`, whose
    // files pass.
    std::vector<std::uint32_t> narrow(const std::vector<FileRecord>& files,
                                      const std::vector<std::uint32_t>& shown,
                                      const FileRules& rules, Date now) const;
    // Adds `added`, positions() of files of `files` that come after those of
    // `shown`, to `shown`, positions() of the others: the positions() of both
    // together.
    void merge(const std::vector<FileRecord>& files, std::vector<std::uint32_t>& shown,
               const std::vector<std::uint32_t>& added) const;

    bool operator==(const FileFilters&) const = default;
};

// For each file of `files`, the place of its name in the order of a sort by
// name (equal names share one): made once for a scan's list, it turns every
// later sort by name into a sort of numbers. Made on the calling thread
// alone, as it is made ahead, beside what the user is doing. Empty when
// `stop` was asked for before the end.
std::vector<std::uint32_t> nameRanks(const std::vector<FileRecord>& files,
                                     const std::stop_token& stop = {});

stored::Fields<FileFilters> storedFields(stored::Of<FileFilters>);

} // namespace dornave
