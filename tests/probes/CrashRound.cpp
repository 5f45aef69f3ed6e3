// One round of the crash-consistency test: the store with the real services
// starts on the data folder given (its start-up sweep and reconciliation
// run), then, armed by the preloaded crash point, moves files of one folder
// to the Trash in one batch, restores the newest receipt or removes a
// Developer & AI build folder, exactly as the app does. Killed at the
// preload's step, or ends printing "steps N" (the steps the operation
// took). A SIGTERM is taken as the window takes it (AppShell::requestQuit):
// a batch moves nothing after the item in progress and the program ends
// once the run has ended; with nothing moving it ends at once. It then
// prints "terminated" first.
//
// usage: dornave_crash_round DATA-FOLDER start|move FILE...|restore|remove FOLDER

#include "store/AppStore.h"

#include "app/support/QuietNotifications.h"
#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupDiscovery.h"
#include "safety/PathRules.h"
#include "support/SafetyFixtures.h"

#include <QCoreApplication>

#include <QSocketNotifier>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace dornave;
namespace fs = std::filesystem;

namespace {

template <class Function>
Function preloaded(const char* name) {
    Function function = nullptr;
    void* found = ::dlsym(RTLD_DEFAULT, name);
    std::memcpy(&function, &found, sizeof function);
    return function;
}

bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int terminationPipe[2] = {-1, -1};

void onTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(terminationPipe[1], &byte, 1);
}

int fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        return fail(
            "usage: dornave_crash_round DATA-FOLDER start|move FILE...|restore|remove FOLDER");
    }
    QCoreApplication application(argc, argv);
    const fs::path data(argv[1]);
    const std::string mode = argv[2];
    StoreServices services = StoreServices::system();
    services.notifications = [] { return std::make_shared<testing::QuietNotifications>(); };
    services.fileManager = nullptr;
    services.arguments = [] { return QStringList{QStringLiteral("dornave")}; };
    // The rounds run beside other tests of the same user, whose processes the
    // system's reading of open files would count as using the folder; what
    // is stopped here is the removal, not that check.
    services.readActivity = [](std::stop_token) { return CleanupActivity({}, {}); };
    AppStore store(std::move(services),
                   {.storageDirectory = data, .demo = false, .loadScans = false});
    if (mode == "start") {
        return 0;
    }
    const auto arm = preloaded<void (*)()>("dornave_crash_arm");
    const auto disarm = preloaded<long (*)()>("dornave_crash_disarm");
    if (arm == nullptr || disarm == nullptr) {
        return fail("the crash point is not preloaded");
    }
    TrashFlow& flow = store.trashFlow();
    bool terminated = false;
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail("no pipe");
    }
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier notifier(terminationPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char bytes[16];
        while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        terminated = true;
        if (flow.isTrashing()) {
            flow.stopTrash();
        }
    });
    const auto ended = [&](const std::function<bool()>& done) {
        return runUntil([&] { return done() || (terminated && !flow.isTrashing()); });
    };
    if (mode == "move" && argc >= 4) {
        std::vector<FileRecord> files;
        for (int i = 3; i < argc; ++i) {
            files.push_back(testing::recordFor(argv[i]));
        }
        ScanSnapshot snapshot;
        snapshot.root = fs::path(argv[3]).parent_path();
        snapshot.native.files = files;
        snapshot.date = Date::now();
        store.session().setSnapshot(snapshot);
        flow.requestTrash(files);
        if (!flow.showConfirmation()) {
            return fail("the files were not accepted");
        }
        arm();
        flow.confirmTrash();
        if (!ended([&] { return !flow.isTrashing(); })) {
            return fail("the move did not end");
        }
    } else if (mode == "restore") {
        if (flow.history().empty()) {
            return fail("no receipt to restore");
        }
        arm();
        flow.restore(flow.history().front());
        if (!ended([&] { return !flow.restoring(); })) {
            return fail("the restore did not end");
        }
    } else if (mode == "remove" && argc == 4) {
        const fs::path folder(argv[3]);
        const CleanupGroup group{
            cleanPath(folder), CleanupCategory::builds, folder.parent_path().filename().native(),
            CleanupDiscovery::measure(folder, CleanupDiscovery::kRecheckEntryLimit,
                                      CleanupDiscovery::recheckDeadline(), false),
            std::nullopt};
        arm();
        flow.removeCareGroups({group}, 7);
        if (!ended([&] { return !flow.isTrashing(); })) {
            return fail("the removal did not end");
        }
    } else {
        return fail("unknown mode " + mode);
    }
    const long steps = disarm();
    // A SIGTERM at the last step may not have reached the event loop yet.
    char byte = 0;
    terminated = terminated || ::read(terminationPipe[0], &byte, 1) > 0;
    if (terminated) {
        // Ends as the app does then: whatever else still runs ends with it.
        std::printf("terminated\nsteps %ld\n", steps);
        std::fflush(stdout);
        return 0;
    }
    if (const auto& error = store.messages().error()) {
        return fail(error->toStdString());
    }
    std::printf("steps %ld\n", steps);
    return 0;
}
