#include "screens/storagebrowser/FolderFiles.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"

#include <string_view>

namespace dornave::ui {

namespace {

// The folder that holds `path` directly, standardized. A scan's paths are
// already standardized: their parent is the text before the last "/", read
// in place. Only a path that could hold a "." or ".." component or a doubled
// "/" is parsed.
std::string_view parentOf(const FileRecord& file, std::string& parsed) {
    const std::string_view text = file.url.native();
    const std::size_t slash = text.rfind('/');
    const bool plain = slash != std::string_view::npos && text.size() > slash + 1 &&
                       text.find("/.") == std::string_view::npos &&
                       text.find("//") == std::string_view::npos;
    if (plain) {
        return slash == 0 ? std::string_view("/") : text.substr(0, slash);
    }
    parsed = file.url.parent().str();
    return parsed;
}

const std::shared_ptr<const FolderFiles::Positions>& none() {
    static const auto empty = std::make_shared<const FolderFiles::Positions>();
    return empty;
}

} // namespace

FolderFiles::FolderFiles(SharedList<FileRecord> list)
    : list_(std::move(list)) {
    // A walk lists a folder's files one after another: the last folder's
    // list is kept at hand, so most files cost no lookup.
    std::string last;
    Positions* at = nullptr;
    std::string parsed;
    const std::vector<FileRecord>& files = list_.vector();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string_view parent = parentOf(files[i], parsed);
        if (at == nullptr || parent != last) {
            last.assign(parent);
            auto& slot = folders_[last];
            if (!slot) {
                slot = std::make_shared<Positions>();
            }
            at = slot.get();
        }
        at->push_back(static_cast<std::uint32_t>(i));
    }
    for (auto& [folder, positions] : folders_) {
        positions->shrink_to_fit();
    }
}

std::shared_ptr<const FolderFiles::Positions>
FolderFiles::in(const std::filesystem::path& folder) const {
    const auto found = folders_.find(CleanPath::lexical(folder.native()));
    if (found == folders_.end()) {
        return none();
    }
    return found->second;
}

} // namespace dornave::ui
