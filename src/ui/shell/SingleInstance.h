#pragma once

// The application's side of "one Dornave per user and data folder": before
// anything reads a data file, the program takes the data folder's lock or,
// when another Dornave holds it, hands that one its request (show the
// window, scan a folder) and ends. The holder listens for such requests for
// its whole life.

#include "platform/CommandLine.h"
#include "platform/SingleInstance.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace dornave {
class AppStore;
}

namespace dornave::ui {

class AppShell;

// What a later launch asks of the running Dornave.
struct Handover {
    std::optional<std::filesystem::path> scan;
    bool operator==(const Handover&) const = default;
};
QByteArray handoverLine(const Handover& handover);
// None for a line that is no request.
std::optional<Handover> readHandover(const QByteArray& line);

// Why this run cannot start, for a window as well as for standard error:
// the sentence printed, and what the user can do about it.
struct StartRefusal {
    std::string sentence;
    std::string advice;
    bool operator==(const StartRefusal&) const = default;
};

struct InstanceStart {
    InstanceStart() = default;
    // The preview's folder goes with the move: only one owner removes it.
    InstanceStart(InstanceStart&& other) noexcept;
    InstanceStart& operator=(InstanceStart&&) = delete;
    // Removes the preview's own data folder.
    ~InstanceStart();

    // When the program ends here: 0 once the running Dornave took the
    // request, 1 when it could not be reached (the reason was printed).
    std::optional<int> exit;
    // With exit 1: what was printed, and the advice a dialog adds to it.
    std::optional<StartRefusal> refusal;
    // The data folder this run holds, and its lock.
    std::filesystem::path dataFolder;
    platform::InstanceLock lock;
    // Where the holder listens; none without a private runtime folder.
    std::optional<std::filesystem::path> socket;
    // A preview's temporary data folder, which is its data folder.
    std::optional<std::filesystem::path> previewFolder;
};

// The data folder of this command line (the given one, a preview's fresh
// temporary one, else `defaultFolder`), locked, or the request handed over.
InstanceStart claimInstance(const platform::ParsedCommandLine& command,
                            const std::filesystem::path& defaultFolder);

// Listens on the holder's socket and answers each request of the user's own
// processes once it has been handed to the handler (kept until one is set).
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(const std::optional<std::filesystem::path>& socket,
                            QObject* parent = nullptr);
    ~InstanceServer() override;

    bool isListening() const;
    void setHandler(std::function<void(const Handover&)> handler);

private:
    void accept();
    void read(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    std::function<void(const Handover&)> handler_;
    std::vector<Handover> waiting_;
};

// What the running Dornave does with a request: its window comes forward
// (on the Overview, scanning the folder, when one was given).
void honour(AppShell& shell, AppStore& store, const Handover& handover);

} // namespace dornave::ui
