// Stage 2 of the catalog: Ollama's models, from its local API and its store.

#include "ai/AIStorageCatalog.h"

#include "ai/Ollama.h"
#include "base/Cancellation.h"
#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "platform/HeldPath.h"

#include <exception>
#include <map>
#include <optional>
#include <system_error>

namespace dornave::AIStorageCatalog {

namespace fs = std::filesystem;

namespace {

// Picks out the group that stands for the whole store folder. A group with an action is left alone
// even at the same path.
bool isCoarseOllamaGroup(const CleanupGroup& group, const std::string& modelsFolder) {
    return !group.action && group.url == modelsFolder;
}

// Either match is enough, so a model loaded under another name with the same digest counts as
// loaded. An entry lacking a field cannot match on it, because an empty optional equals no string.
bool isLoaded(const std::string& name, const std::string& digest, const std::vector<Json>& loaded) {
    for (const Json& entry : loaded) {
        if (AICommands::entryName(entry) == name || AICommands::entryDigest(entry) == digest) {
            return true;
        }
    }
    return false;
}

std::vector<Json> ask(std::string_view endpoint, const Context& context) {
    return AICommands::models(AICommands::localOllama(endpoint, "GET", std::nullopt, context.home,
                                                      context.runner, context.stop,
                                                      context.procRoot));
}

// The model items and the files they reference; Cancelled and the failures of
// the API pass out, a model that cannot be resolved is counted and skipped.
struct Models {
    std::vector<CleanupGroup> items;
    // Keyed by path text, so a blob shared by models is referenced once.
    std::map<std::string, fs::path> referenced;
};

Models listModels(Enrichment& state, const Context& context) {
    // Both lists are fetched before any model is looked at. If either request fails the stage
    // fails, as without the second one no item could be marked as loaded.
    const std::vector<Json> installed = ask("tags", context);
    const std::vector<Json> loaded = ask("ps", context);
    Models result;
    for (const Json& entry : installed) {
        throwIfCancelled(context.stop);
        const std::optional<std::string> name = AICommands::entryName(entry);
        const std::optional<std::string> digest = AICommands::entryDigest(entry);
        // An entry without a name or digest is skipped and not counted as unavailable.
        if (!name || !digest) {
            continue;
        }
        try {
            // Inside the try because a refused name throws; that costs this one model and not the
            // list.
            const fs::path manifest = manifestURL(*name, context.home);
            // Excluded before anything is read. Its files are not noted as referenced, so their
            // bytes stay in the remainder.
            if (context.rules.excludes(manifest)) {
                continue;
            }
            const std::vector<fs::path> files =
                AICommands::modelFiles(*name, *digest, manifest, context.home);
            CleanupGroup item;
            item.url = platform::actionPath(manifest);
            item.category = CleanupCategory::versions;
            item.owner = "Ollama";
            item.manifest = AICommands::combinedManifest(files, context.stop);
            item.action = AICleanupAction::ollamaModel(*name, *digest);
            if (isLoaded(*name, *digest, loaded)) {
                item.blockedReason = kLoadedModelReason;
            }
            // Reached only once the model has been resolved and measured, so the blobs of a failed
            // model stay in the remainder too.
            for (const fs::path& file : files) {
                result.referenced.emplace(file.native(), file);
            }
            result.items.push_back(std::move(item));
        } catch (const Cancelled&) {
            // Cancelling ends the whole walk instead of counting as one unavailable model.
            throw;
        } catch (const std::exception&) {
            state.unavailable = saturatingAdd(state.unavailable, 1);
        }
    }
    // A measurement cut short by cancellation ends the walk without an
    // error; the items it produced must not be kept.
    throwIfCancelled(context.stop);
    return result;
}

void apply(Enrichment& state, const Context& context, const std::string& modelsFolder) {
    Models models = listModels(state, context);
    // With no item to show, the coarse group stays as it is.
    if (models.items.empty()) {
        return;
    }
    // A copy, because the original is erased from the groups before the remainder is built from
    // it.
    std::optional<CleanupGroup> coarse;
    for (const CleanupGroup& group : state.groups) {
        if (isCoarseOllamaGroup(group, modelsFolder)) {
            coarse = group;
            break;
        }
    }
    std::vector<fs::path> referenced;
    for (auto& [text, file] : models.referenced) {
        referenced.push_back(std::move(file));
    }
    // Measured over distinct files, not summed over items. Two models of 5 GB sharing 4 GB
    // reference 6 GB, so a store of 8 GB leaves 2 GB; the items' sum of 10 GB would leave nothing.
    const CleanupManifest referencedManifest =
        AICommands::combinedManifest(std::move(referenced), context.stop);
    const std::int64_t referencedBytes = referencedManifest.bytes;
    // The last cancellation check before the groups change. A stop or failure up to here leaves
    // them untouched, which the handlers in replaceOllamaModels rely on.
    throwIfCancelled(context.stop);

    std::erase_if(state.groups,
                  [&](const CleanupGroup& g) { return isCoarseOllamaGroup(g, modelsFolder); });
    // Without a coarse group, or when the models account for all its bytes, no remainder is added.
    if (coarse && referencedBytes < coarse->manifest.bytes) {
        CleanupGroup rest;
        rest.url = coarse->url;
        rest.category = CleanupCategory::versions;
        rest.owner = "Ollama other data";
        rest.manifest = coarse->manifest;
        // Only the byte counts are reduced; the other manifest fields are still those of the whole
        // folder.
        rest.manifest.bytes = saturatingSub(coarse->manifest.bytes, referencedBytes);
        rest.manifest.allocatedBytes =
            remainingAllocated(coarse->manifest, referencedManifest.countedBytes());
        rest.blockedReason = kOllamaRemainderReason;
        state.groups.push_back(std::move(rest));
    }
    state.groups.insert(state.groups.end(), std::make_move_iterator(models.items.begin()),
                        std::make_move_iterator(models.items.end()));
}

} // namespace

void replaceOllamaModels(Enrichment& state, const Context& context) {
    const fs::path folder = context.home / kOllamaModels;
    std::error_code error;
    // symlink_status does not follow a link at the folder itself, and the error code form keeps an
    // unreadable parent from throwing.
    if (context.stop.stop_requested() || !fs::exists(fs::symlink_status(folder, error)) ||
        context.rules.excludes(folder)) {
        return;
    }
    // Groups are matched by text, so the folder is brought into its lexical form once and compared
    // as such.
    const std::string modelsFolder = CleanPath::lexical(folder.native());
    // A stage that fails as a whole reports only that: the models it counted
    // as unavailable on the way are not counted.
    const std::int64_t unavailable = state.unavailable;
    try {
        apply(state, context, modelsFolder);
    } catch (const Cancelled&) {
        // The groups keep their earlier state, and partial records that the stage was stopped.
        state.unavailable = unavailable;
        state.partial = true;
    } catch (const std::exception&) {
        state.unavailable = unavailable;
        // When Ollama cannot be asked, for instance because nothing listens, the coarse group is
        // still in place. It keeps its size but is blocked with the reason to start Ollama.
        for (CleanupGroup& group : state.groups) {
            if (isCoarseOllamaGroup(group, modelsFolder)) {
                group.activityDate = std::nullopt;
                group.blockedReason = kStartOllamaReason;
                break;
            }
        }
    }
}

} // namespace dornave::AIStorageCatalog
