#include "store/FolderPicker.h"

#include <QTimer>

namespace dornave {

namespace {

class NoFolderPicker final : public FolderPicker {
public:
    void chooseFolder(QObject* context, const QString&,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        // Answered later, as a dialog would be, never inside the request.
        QTimer::singleShot(0, context, [done = std::move(done)] { done(std::nullopt); });
    }
};

} // namespace

std::shared_ptr<FolderPicker> noFolderPicker() {
    return std::make_shared<NoFolderPicker>();
}

} // namespace dornave
