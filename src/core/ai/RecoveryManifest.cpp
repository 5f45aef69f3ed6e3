/*
 * Supplies the text and data a recovery copy carries: makeDetails gathers them into a record,
 * storedFields maps that record to its stored keys, and kGuide is written separately as plain
 * text.
 */
#include "ai/RecoveryManifest.h"

namespace dornave::AIRecoveryArchive {

// Copied into each record by makeDetails, so an edit reaches only records made afterwards.
const std::string_view kRecoveryWarning =
    "This local recovery copy may contain private conversation history and app metadata. Do not "
    "share it. Use the owning tool to import supported exports, or recover files with the tool "
    "closed. Never replace a newer shared database with this snapshot. Dornave does not "
    "automatically merge database history or re-register Git worktrees.";

// Adjacent literals join into one, and a line ends only where "\n" is written; pieces without it
// continue on the same line.
const std::string_view kGuide =
    "Dornave recovery copy\n"
    "\n"
    "The files under this folder mirror their original locations relative to your home folder.\n"
    "RECOVERY.json lists the original paths and selected items. The copy can include private "
    "history.\n"
    "\n"
    "Close the owning app before recovering anything. Copy loose transcript files back only if\n"
    "their original paths are empty. For shared databases, keep this snapshot separately and use\n"
    "the owning tool's supported import/recovery workflow; replacing a newer database can erase\n"
    "conversations created after this backup. A worktree also needs registration with Git.\n"
    "\n"
    "Keep this copy until you are satisfied with the cleanup. Emptying Trash removes it.\n"
    "This archive records the pre-cleanup state; a failed cleanup may leave the original "
    "untouched.";

Details makeDetails(std::string owner, const std::vector<CleanupGroup>& groups,
                    const std::vector<std::filesystem::path>& sources, Date created) {
    // Values are matched by position, so this order must follow the declaration order in Details.
    // The two empty lists are filled below.
    Details details{std::move(owner), {}, {}, created, std::string(kRecoveryWarning)};
    details.selectedItems.reserve(groups.size());
    for (const CleanupGroup& group : groups) {
        details.selectedItems.push_back(group.id());
    }
    details.originalPaths.reserve(sources.size());
    for (const auto& source : sources) {
        details.originalPaths.push_back(source.native());
    }
    return details;
}

// These strings are the keys in saved records; renaming one would stop earlier records from being
// read back.
stored::Fields<Details> storedFields(stored::Of<Details>) {
    // Static storage keeps the array alive after the return.
    static constexpr stored::Field<Details> fields[] = {
        stored::field<&Details::owner>("owner"),
        stored::field<&Details::selectedItems>("selectedItems"),
        stored::field<&Details::originalPaths>("originalPaths"),
        stored::field<&Details::created>("created"),
        stored::field<&Details::recovery>("recovery"),
    };
    return fields;
}

} // namespace dornave::AIRecoveryArchive
