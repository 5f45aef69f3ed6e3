#pragma once

// Fakes for the store's Trash flow, restores and removals: a Trash and a
// cleanup move scripted per path (a receipt, or a refusal sentence), an AI
// data cleanup scripted per tool, and a file manager that remembers what it
// was asked to show. Each service can hold a path until the test lets it go,
// and notes how many receipts the activity file held when it was called.

#include "app/store/StoreFakes.h"

#include "base/DornaveError.h"
#include "data/StoredForm.h"
#include "store/AppStore.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Texts read in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace dornave {

namespace testing {

// The receipts in an activity file; none when there is no file or it holds
// something else.
inline std::vector<TrashReceipt> activityFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return {};
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    try {
        return stored::decode<std::vector<TrashReceipt>>(bytes.str());
    } catch (...) {
        return {};
    }
}

// Makes "activity.json" a folder: a store started then can neither read it
// nor preserve it, so saving the history stays blocked for the whole run.
inline void blockActivityFile(const std::filesystem::path& activity) {
    std::filesystem::create_directories(activity);
    TempHome::writeAt(activity / "kept", "kept");
}

// What a scripted service answers for one path.
struct Script {
    // A refusal sentence; none answers with a receipt.
    std::optional<std::string> refusal;
    // Held until released (true) or failed.
    std::shared_ptr<Gate<bool>> hold;
};

// The parts shared by the scripted services: scripts per path, a record of
// calls in order, and for each call the activity file's receipts at that
// moment.
class ScriptedPaths {
public:
    explicit ScriptedPaths(std::filesystem::path activity)
        : activity_(std::move(activity)) {}

    void refuse(const std::string& path, std::string sentence) {
        std::scoped_lock lock(mutex_);
        scripts_[path].refusal = std::move(sentence);
    }
    std::shared_ptr<Gate<bool>> hold(const std::string& path) {
        std::scoped_lock lock(mutex_);
        auto gate = std::make_shared<Gate<bool>>();
        scripts_[path].hold = gate;
        return gate;
    }
    std::vector<std::string> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    // The ids of the receipts the activity file held at each call.
    std::vector<std::vector<Uuid>> savedAtCall() const {
        std::scoped_lock lock(mutex_);
        return saved_;
    }

protected:
    // Records the call, waits when held, throws the refusal.
    void enter(const std::string& path) {
        std::vector<Uuid> saved;
        for (const auto& receipt : activityFile(activity_)) {
            saved.push_back(receipt.id);
        }
        Script script;
        {
            std::scoped_lock lock(mutex_);
            calls_.push_back(path);
            saved_.push_back(std::move(saved));
            if (auto found = scripts_.find(path); found != scripts_.end()) {
                script = found->second;
            }
        }
        if (script.hold) {
            script.hold->wait({});
        }
        if (script.refusal) {
            throw DornaveError::unsafePath(*script.refusal);
        }
    }

private:
    std::filesystem::path activity_;
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::vector<std::string> calls_;
    std::vector<std::vector<Uuid>> saved_;
};

// TrashService::move by script: a receipt whose Trash path is "<trash>/<name>".
class FakeTrash : public ScriptedPaths {
public:
    struct Call {
        std::filesystem::path root;
        std::optional<std::string> retained;
        FileRules rules;
    };
    FakeTrash(std::filesystem::path activity, std::filesystem::path trash)
        : ScriptedPaths(std::move(activity))
        , trash_(std::move(trash)) {}

    decltype(StoreServices::moveToTrash) service() {
        return [this](const FileRecord& file, const CleanPath& root, const FileRules& rules,
                      const std::optional<FileRecord>& retained, std::stop_token,
                      const platform::Trash::RecordMove&) {
            {
                std::scoped_lock lock(mutex_);
                details_[file.id()] = Call{
                    root.path(), retained ? std::optional(retained->id()) : std::nullopt, rules};
            }
            enter(file.id());
            return TrashReceipt::make(file.id(), (trash_ / file.url.filename()).native(),
                                      file.bytes, file.identity);
        };
    }
    Call detail(const std::string& path) const {
        std::scoped_lock lock(mutex_);
        return details_.at(path);
    }

private:
    std::filesystem::path trash_;
    mutable std::mutex mutex_;
    std::map<std::string, Call> details_;
};

// TrashService::restore by script, keyed by the receipt's original path.
class FakeRestore : public ScriptedPaths {
public:
    using ScriptedPaths::ScriptedPaths;
    decltype(StoreServices::restoreFromTrash) service() {
        return [this](const TrashReceipt& receipt) { enter(receipt.originalPath.text()); };
    }
};

// CleanupService::move by script, keyed by the group's path.
class FakeCleanupMove : public ScriptedPaths {
public:
    using ScriptedPaths::ScriptedPaths;
    decltype(StoreServices::moveCleanupGroup) service() {
        return [this](const CleanupGroup& group, int, const FileRules&,
                      const std::filesystem::path&, const std::vector<std::filesystem::path>&,
                      const CleanupService::ActivitySource&, std::stop_token,
                      const platform::Trash::RecordMove&) {
            enter(std::string(group.url.native()));
            return TrashReceipt::make(std::string(group.url.native()),
                                      "/trash/" + group.url.filename().native(), 1, std::nullopt);
        };
    }
};

// The AI data cleanup by script: per owning tool (its name as shown), a
// recovery copy whose receipt goes to onBackup, then the tool's groups
// removed, or the tool's failure line. A failure of onBackup becomes that
// tool's line, as the real cleanup reports it.
class FakeAIRemoval {
public:
    explicit FakeAIRemoval(std::filesystem::path activity)
        : activity_(std::move(activity)) {}

    void failTool(const std::string& tool, std::string sentence) {
        std::scoped_lock lock(mutex_);
        failing_[tool] = std::move(sentence);
    }
    int calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    // The recovery copies' receipts, and whether each was in the activity
    // file when onBackup returned.
    std::vector<std::pair<TrashReceipt, bool>> backups() const {
        std::scoped_lock lock(mutex_);
        return backups_;
    }

    decltype(StoreServices::removeAIData) service() {
        return [this](const std::vector<CleanupGroup>& groups, int, const FileRules&,
                      const std::filesystem::path&,
                      const std::function<void(const TrashReceipt&)>& onBackup,
                      const AICleanupService::ActivityReader&) {
            std::map<std::string, std::vector<CleanupGroup>> byTool;
            for (const auto& group : groups) {
                byTool[std::string(group.action->owner())].push_back(group);
            }
            AICleanupResult result;
            std::map<std::string, std::string> failing;
            {
                std::scoped_lock lock(mutex_);
                ++calls_;
                failing = failing_;
            }
            // onBackup waits for the main thread, so no lock is held then.
            for (const auto& [tool, toolGroups] : byTool) {
                const auto copy = TrashReceipt::make("/recovery/" + tool, "/trash/" + tool, 1,
                                                     std::nullopt, std::nullopt, "recovery");
                bool saved = false;
                bool recorded = true;
                try {
                    onBackup(copy);
                    for (const auto& receipt : activityFile(activity_)) {
                        saved = saved || receipt.id == copy.id;
                    }
                } catch (const std::exception& failure) {
                    result.failures.push_back(tool + ": " + failure.what());
                    recorded = false;
                }
                {
                    std::scoped_lock lock(mutex_);
                    backups_.emplace_back(copy, saved);
                }
                if (!recorded) {
                    continue;
                }
                if (auto found = failing.find(tool); found != failing.end()) {
                    result.failures.push_back(tool + ": " + found->second);
                    continue;
                }
                for (const auto& group : toolGroups) {
                    result.removed.insert(group.id());
                }
            }
            return result;
        };
    }

private:
    std::filesystem::path activity_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> failing_;
    std::vector<std::pair<TrashReceipt, bool>> backups_;
    int calls_ = 0;
};

} // namespace testing
} // namespace dornave
