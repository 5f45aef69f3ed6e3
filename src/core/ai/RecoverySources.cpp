/*
 * Decides which files and folders go into the recovery copy for each owner. recoverySources picks
 * one helper by owner: Codex and OpenCode are looked up at fixed places under home, whatever
 * groups were selected, while Git and Ollama derive their paths from the groups. It copies nothing
 * and only returns paths, or throws when it cannot tell what belongs.
 */
#include "ai/RecoverySources.h"

#include "ai/Ollama.h"
#include "base/DornaveError.h"
#include "cleanup/AIStorage.h"
#include "cleanup/NameRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

namespace dornave::AICleanupService {

namespace fs = std::filesystem;

const char* const kUnfamiliarCodexStoreSentence =
    "This Codex version has an unfamiliar history store. Update Dornave before cleaning it.";

namespace {

constexpr std::array<std::string_view, 3> kCodexEntries = {"sessions", "archived_sessions",
                                                           "session_index.jsonl"};

// Reads the names once and works from that list, so the check and the selection see the same
// entries. A missing ".codex" folder makes the iterator throw.
std::vector<fs::path> codexSources(const fs::path& home) {
    const fs::path store = home / ".codex";
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(store)) {
        names.push_back(entry.path().filename().native());
    }
    // Listing order differs between file systems; the copy and its record
    // should not.
    std::sort(names.begin(), names.end());
    std::vector<std::string> databases;
    for (const std::string& name : names) {
        if (cleanup::nameExtension(name) == "sqlite") {
            databases.push_back(name);
        }
    }
    // One unrecognized database refuses the whole list, before any source is chosen; skipping it
    // would yield a copy that silently lacks part of the history.
    for (const std::string& name : databases) {
        if (!AIStorage::matches(name, kCodexHistoryPattern)) {
            throw DornaveError::unsafePath(kUnfamiliarCodexStoreSentence);
        }
    }
    std::vector<fs::path> sources;
    for (const std::string& name : names) {
        const bool named =
            std::find(kCodexEntries.begin(), kCodexEntries.end(), name) != kCodexEntries.end();
        const bool database =
            std::find(databases.begin(), databases.end(), name) != databases.end();
        // Other entries, such as a settings file, are passed over without an error.
        if (named || database) {
            sources.push_back(store / name);
        }
    }
    return sources;
}

// Looks at the entry itself, so a link counts as present even if its target is gone; create then
// refuses it through rejectSymlinks.
bool somethingAt(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<fs::path> openCodeSources(const fs::path& home) {
    const fs::path folder = home / ".local/share/opencode";
    std::vector<fs::path> sources;
    // Either one may be absent and is then left out, so the list can be empty. The database's log
    // is not listed, since the backup made from "opencode.db" takes in its rows.
    for (const fs::path& candidate : {folder / "storage", folder / "opencode.db"}) {
        if (somethingAt(candidate)) {
            sources.push_back(candidate);
        }
    }
    return sources;
}

// One path per group, in the given order and with duplicates kept; create drops repeats when it
// copies.
std::vector<fs::path> gitSources(const std::vector<CleanupGroup>& groups) {
    std::vector<fs::path> sources;
    sources.reserve(groups.size());
    for (const CleanupGroup& group : groups) {
        sources.push_back(group.url.path());
    }
    return sources;
}

std::vector<fs::path> ollamaSources(const std::vector<CleanupGroup>& groups, const fs::path& home) {
    // Models can share files, so the set keeps each path once: two models with three files each
    // and one in common give five. It also returns them sorted.
    std::set<std::string> files;
    for (const CleanupGroup& group : groups) {
        const auto* model =
            group.action ? group.action->as<AICleanupAction::OllamaModel>() : nullptr;
        // Reached both when a group has no action and when its action is of another kind; without
        // a model's name and digest its files cannot be found.
        if (model == nullptr) {
            throw DornaveError::invalidReport();
        }
        for (const fs::path& file :
             AICommands::modelFiles(model->name, model->digest, group.url.path(), home)) {
            files.insert(file.native());
        }
    }
    return {files.begin(), files.end()};
}

} // namespace

std::vector<fs::path> recoverySources(std::string_view owner,
                                      const std::vector<CleanupGroup>& groups,
                                      const fs::path& home) {
    if (owner == "Codex") {
        return codexSources(home);
    }
    if (owner == "OpenCode") {
        return openCodeSources(home);
    }
    if (owner == "Git") {
        return gitSources(groups);
    }
    if (owner == "Ollama") {
        return ollamaSources(groups, home);
    }
    // An unknown owner is an error and not an empty list, which would pass for having nothing to
    // save.
    throw DornaveError::invalidReport();
}

} // namespace dornave::AICleanupService
