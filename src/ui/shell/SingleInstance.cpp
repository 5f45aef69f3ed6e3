/*
 * Decides whether this launch becomes the running instance or passes its request to the one that
 * is, and lets the running one receive such requests. Claiming picks a data folder, derives the
 * socket path from it and tries the lock; a taken lock leads to a one-line JSON request over that
 * socket. On the other side the server checks who is connecting, reads one line, answers it and
 * passes it to a handler, queueing requests until a handler is set. The server may be created just
 * by the lock's holder, since it removes whatever sits at the socket path.
 */
#include "shell/SingleInstance.h"

#include "platform/Folders.h"
#include "shell/AppShell.h"
#include "store/AppStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace dornave::ui {

namespace fs = std::filesystem;

namespace {

// Caps, in bytes, what a connection may buffer without finishing its line.
constexpr qint64 kLongestRequest = 65536;

void say(const std::string& sentence) {
    const std::string line = sentence + "\n";
    // Text and newline go out in a single write. The result is dropped because a failing standard
    // error leaves nowhere to report it.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Says why this run ends, and keeps it for a window.
void refuse(InstanceStart& start, std::string sentence, std::string advice) {
    // Printed first, because the next line moves the sentence away.
    say(sentence);
    start.refusal = StartRefusal{std::move(sentence), std::move(advice)};
    start.exit = 1;
}

// Resolves against this process's working directory, since the running instance may have another:
// "photos" given in /srv becomes /srv/photos. If that fails, the path is returned as given.
fs::path absolute(const std::string& given) {
    std::error_code failed;
    auto path = fs::absolute(fs::path(given), failed);
    return failed ? fs::path(given) : path;
}

// Compares the user the kernel recorded for the peer with this process's effective user. If the
// lookup fails, the peer counts as someone else.
bool fromThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           peer.uid == ::geteuid();
}

} // namespace

// Compact JSON contains no line breaks, so a request fits on one line, such as
// {"scan":"/srv/photos","show":true}. The newline that ends it isn't part of the result.
QByteArray handoverLine(const Handover& handover) {
    QJsonObject object;
    object.insert(QStringLiteral("show"), true);
    if (handover.scan) {
        object.insert(QStringLiteral("scan"), QString::fromLocal8Bit(handover.scan->native()));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Handover> readHandover(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    // A string "true" doesn't count, since toBool gives false for anything but a JSON boolean.
    if (!document.isObject() || !document.object().value(QStringLiteral("show")).toBool()) {
        return std::nullopt;
    }
    Handover handover;
    const QJsonValue scan = document.object().value(QStringLiteral("scan"));
    if (scan.isString()) {
        const std::string path = scan.toString().toLocal8Bit().toStdString();
        // A relative path would be resolved in the wrong working directory here, so it makes the
        // whole request invalid.
        if (path.empty() || path.front() != '/') {
            return std::nullopt;
        }
        handover.scan = fs::path(path);
    } else if (!scan.isUndefined()) {
        return std::nullopt;
    }
    return handover;
}

// A moved-from optional still holds a value, so the preview folder is exchanged for none.
// Otherwise the source's destructor would delete the folder the new object is using.
InstanceStart::InstanceStart(InstanceStart&& other) noexcept
    : exit(other.exit)
    , dataFolder(std::move(other.dataFolder))
    , lock(std::move(other.lock))
    , socket(std::move(other.socket))
    , previewFolder(std::exchange(other.previewFolder, std::nullopt)) {}

InstanceStart::~InstanceStart() {
    if (previewFolder) {
        // Members are destroyed after this body, so the lock has to be let go here to be released
        // before its folder is deleted.
        lock.fd.reset();
        std::error_code ignored;
        fs::remove_all(*previewFolder, ignored);
    }
}

InstanceStart claimInstance(const platform::ParsedCommandLine& command,
                            const fs::path& defaultFolder) {
    InstanceStart start;
    // A given folder wins over "--demo": previewFolder then stays empty and nothing is deleted at
    // the end.
    if (const auto given = command.values.find("--data-directory"); given != command.values.end()) {
        start.dataFolder = absolute(given->second);
    } else if (command.flags.contains("--demo")) {
        // A preview writes nothing of the user's and never meets the real
        // Dornave: its data folder is its own, gone when it ends.
        std::string pattern = (platform::temporaryFolder() / "dornave-preview-XXXXXX").native();
        // mkdtemp replaces the X characters in the string itself, so the path is taken from it
        // after the call.
        if (::mkdtemp(pattern.data()) == nullptr) {
            refuse(start,
                   "Dornave could not start: no temporary folder for the preview could be made.",
                   "Make sure the temporary folder " + platform::temporaryFolder().native() +
                       " exists and can be written, then open the preview again.");
            return start;
        }
        // Recorded as soon as the folder exists, so every later return leaves its removal to the
        // destructor.
        start.previewFolder = fs::path(pattern);
        start.dataFolder = *start.previewFolder;
    } else {
        start.dataFolder = defaultFolder;
    }

    if (const auto runtime = platform::privateRuntimeFolder()) {
        // Needed on both outcomes: the holder listens at this path and a later launch sends to it.
        start.socket = platform::instanceSocket(*runtime, start.dataFolder);
    }
    start.lock = platform::lockDataFolder(start.dataFolder);
    switch (start.lock.state) {
    case platform::InstanceLock::State::held:
        // With exit unset, the program carries on starting.
        return start;
    case platform::InstanceLock::State::failed:
        refuse(start, "Dornave could not start: " + start.lock.problem + ".",
               "Dornave keeps its data in " + start.dataFolder.native() +
                   ". Make sure that folder can be created and written by you (its permissions, "
                   "free space, a drive mounted read-only), or start Dornave with "
                   "--data-directory and a folder you can write, then open it again.");
        return start;
    case platform::InstanceLock::State::taken:
        break;
    }

    Handover handover;
    if (const auto scan = command.values.find("--scan"); scan != command.values.end()) {
        handover.scan = absolute(scan->second);
    }
    std::optional<std::string> problem;
    if (!start.socket) {
        problem = "there is no private runtime folder ($XDG_RUNTIME_DIR) to reach it through";
    } else {
        problem = platform::handOver(*start.socket, handoverLine(handover).toStdString());
    }
    if (problem) {
        refuse(start,
               "Dornave is already running with the data folder " + start.dataFolder.native() +
                   ", but it could not be reached: " + *problem + ".",
               "Quit the Dornave that is running (or end its process in your system monitor), "
               "then open Dornave again.");
    } else {
        start.exit = 0;
    }
    return start;
}

InstanceServer::InstanceServer(const std::optional<fs::path>& socket, QObject* parent)
    : QObject(parent) {
    if (!socket) {
        return;
    }
    server_ = new QLocalServer(this);
    // Has to be set before listening, as it governs the access rights the socket is created with.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QString::fromLocal8Bit(socket->native());
    // Whatever is there is left from a holder that ended without removing
    // it: this process holds the lock now.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        // Leaves the same null state as having no socket path, which isListening and the
        // destructor both test.
        delete server_;
        server_ = nullptr;
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() {
    if (server_ != nullptr) {
        server_->close();
    }
}

bool InstanceServer::isListening() const {
    return server_ != nullptr && server_->isListening();
}

void InstanceServer::setHandler(std::function<void(const Handover&)> handler) {
    handler_ = std::move(handler);
    // Taking the queue out first means each waiting request is delivered once, in order of
    // arrival, even if a handler is set again later.
    auto waiting = std::move(waiting_);
    for (const Handover& handover : waiting) {
        handler_(handover);
    }
}

void InstanceServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connected before the user check, so that an aborted connection is cleaned up too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it.
        read(socket);
    }
}

void InstanceServer::read(QLocalSocket* socket) {
    // A request can arrive in pieces; until its newline is there, the method returns and runs
    // again on the next readyRead.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequest) {
            socket->abort();
        }
        return;
    }
    const std::optional<Handover> handover = readHandover(socket->readLine(kLongestRequest));
    if (!handover) {
        socket->abort();
        return;
    }
    // Answered once the request is in hand, so the later launch can end.
    socket->write("{\"shown\":true}\n");
    // Pushes the answer out before the handler runs, which may take a while.
    socket->flush();
    socket->disconnectFromServer();
    if (handler_) {
        handler_(*handover);
    } else {
        waiting_.push_back(*handover);
    }
}

// Without a folder the window comes forward on whatever screen it was showing.
void honour(AppShell& shell, AppStore& store, const Handover& handover) {
    shell.showWindow();
    if (handover.scan) {
        shell.showMain(Destination::overview);
        store.scanFolder(*handover.scan);
    }
}

} // namespace dornave::ui
