/*
 * Derives what a cleanup group shows, its identity, name, sizes and date, afresh from the stored
 * fields on each call, so none of it can go stale when a field changes. Much depends on whether
 * the action carries a session id: such a group gets a shortened session name and, when its path
 * looks like a database, sizes of zero. Only the plain fields are listed for storage at the end.
 */
#include "cleanup/CleanupGroup.h"

#include "base/FilePath.h"

namespace dornave {

namespace {
// The first `count` code points of UTF-8 text; the whole text when shorter.
std::string prefixOfCodePoints(const std::string& text, std::size_t count) {
    // Bytes of the form 10xxxxxx continue a character, so the cut falls only where a new one
    // starts. With count 2, "aéb" is cut at byte 3, where "b" starts, and gives "aé".
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool startsCodePoint = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCodePoint && seen++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

// The result points into the action, so it must not be used after the action is changed or
// destroyed. Null stands for no action as well as for an action that is not about a session.
const std::string* sessionId(const std::optional<AICleanupAction>& action) {
    if (!action) {
        return nullptr;
    }
    if (const auto* codex = action->as<AICleanupAction::CodexSession>()) {
        return &codex->id;
    }
    if (const auto* openCode = action->as<AICleanupAction::OpenCodeSession>()) {
        return &openCode->id;
    }
    return nullptr;
}
} // namespace

std::string CleanupGroup::id() const {
    const std::string path(url.native());
    if (!action) {
        return path;
    }
    // A path "/a#b" with the key "k" gives "ai:4:/a#b#k".
    return "ai:" + std::to_string(path.size()) + ":" + path + "#" + action->identifier();
}

std::string CleanupGroup::displayName() const {
    if (const std::string* session = sessionId(action)) {
        return "Session " + prefixOfCodePoints(*session, 12);
    }
    if (action) {
        if (const auto* model = action->as<AICleanupAction::OllamaModel>()) {
            return model->name;
        }
    }
    return lastPathComponent(url.native());
}

bool CleanupGroup::sharedDatabase() const {
    if (sessionId(action) == nullptr) {
        return false;
    }
    // Case-sensitive on purpose: only the names the tools themselves create.
    const std::string extension = pathExtension(lastPathComponent(url.native()));
    // A session kept in a file of its own fails this test and keeps its measured size.
    return extension == "sqlite" || extension == "db";
}

std::int64_t CleanupGroup::observedBytes() const {
    return sharedDatabase() ? 0 : manifest.countedBytes();
}

std::int64_t CleanupGroup::logicalBytes() const {
    return sharedDatabase() ? 0 : manifest.bytes;
}

bool CleanupGroup::isFile() const {
    // A folder's count holds the folder itself, and a folder alone holds no bytes.
    return manifest.files == 1 && manifest.bytes > 0;
}

Date CleanupGroup::modified() const {
    // The tool's own record wins even when the files carry a newer time.
    return activityDate.value_or(manifest.latest);
}

bool CleanupGroup::inspectionOnly() const {
    if (action) {
        return false;
    }
    // These categories can be offered for removal only through an action that names the exact
    // item.
    return category == CleanupCategory::chats || category == CleanupCategory::worktrees ||
           category == CleanupCategory::versions;
}

stored::Fields<CleanupGroup> storedFields(stored::Of<CleanupGroup>) {
    static constexpr stored::Field<CleanupGroup> fields[] = {
        stored::field<&CleanupGroup::url, stored::CleanUrl<stored::UrlForm::detect>>("url"),
        stored::field<&CleanupGroup::category>("category"),
        stored::field<&CleanupGroup::owner>("owner"),
        stored::field<&CleanupGroup::manifest>("manifest"),
        stored::field<&CleanupGroup::action>("action"),
        stored::field<&CleanupGroup::activityDate>("activityDate"),
        stored::field<&CleanupGroup::blockedReason>("blockedReason"),
    };
    return fields;
}

} // namespace dornave
