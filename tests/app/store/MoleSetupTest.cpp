/*
 * Checks how the setup looks for an analyzer, installs one when none is found, and shows or hides
 * its sheet. A start asks find first: a hit closes the sheet, a miss begins an installation whose
 * outcome comes back through the executor. Most installations wait at a gate, so the test decides
 * when and how they end. Giving up changes the generation, and an outcome that arrives afterwards
 * must leave the setup untouched. The automatic attempt runs once and stays silent when the build
 * has nothing to install.
 */
#include "store/MoleSetup.h"

#include "app/store/StoreFakes.h"

#include "base/Cancellation.h"
#include "platform/HttpDownload.h"
#include "storage/MoleEngineInstaller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace dornave {
namespace {

using testing::Gate;
using testing::ObservedExecutor;
namespace fs = std::filesystem;

// The longest wait for a signal, in milliseconds; it is used up only when the signal does not
// come.
constexpr int kWait = 20000;

const QString kDownloadFailure = QString::fromUtf8(InstallError::download().what());

// Installations answer through gates the test opens, one per installation.
struct Fixture {
    // The services capture these shared pointers by value, so an installation that is still
    // running keeps its gate and counter alive even after the fixture is gone.
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    std::array<std::shared_ptr<Gate<fs::path>>, 3> gates{std::make_shared<Gate<fs::path>>(),
                                                         std::make_shared<Gate<fs::path>>(),
                                                         std::make_shared<Gate<fs::path>>()};
    // The counter is atomic because installations raise it away from the main thread while the
    // tests read it there.
    std::shared_ptr<std::atomic<int>> installs = std::make_shared<std::atomic<int>>(0);
    // The analyzer that find() reports; main thread only.
    std::shared_ptr<std::optional<fs::path>> found = std::make_shared<std::optional<fs::path>>();
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    bool installable = true;

    MoleSetup::Services services() {
        MoleSetup::Services services;
        services.find = [found = found, asked = asked](const std::string& custom) {
            asked->push_back(custom);
            return *found;
        };
        services.install = [gates = gates, installs = installs](std::stop_token stop) {
            // fetch_add returns the count before the increase, so the first installation waits at
            // gate 0 and the second at gate 1. A fourth would make at() throw.
            const int n = installs->fetch_add(1);
            auto result = gates.at(static_cast<std::size_t>(n))->wait(stop);
            // An empty result means the wait was stopped, which is passed on as a cancellation and
            // not as a failure.
            if (!result) {
                throw Cancelled();
            }
            return *result;
        };
        // This one captures the fixture itself, so the fixture must outlive the setup; the tests
        // declare it first for that reason.
        services.installable = [this] { return installable; };
        services.executor = executor;
        return services;
    }
};

// Starts an installation and lets it fail with the download sentence.
void failFirstInstallation(Fixture& f, MoleSetup& setup) {
    // The spy exists before the start, so it records two changes: installing begins, then ends.
    QSignalSpy installing(&setup, &MoleSetup::isInstallingChanged);
    setup.start("");
    ASSERT_TRUE(setup.isInstalling());
    f.gates[0]->fail(std::make_exception_ptr(InstallError::download()));
    // wait() notices only signals sent after it is called. The count covers the case in which both
    // changes came before that.
    ASSERT_TRUE(installing.wait(kWait) || installing.count() >= 2);
    ASSERT_FALSE(setup.isInstalling());
}

TEST(MoleSetup, AFoundAnalyzerClosesTheSheetAndClearsAnEarlierFailure) {
    Fixture f;
    MoleSetup setup(f.services());
    failFirstInstallation(f, setup);
    EXPECT_TRUE(setup.showSetup());
    EXPECT_EQ(setup.error(), kDownloadFailure);

    *f.found = fs::path("/usr/local/bin/mo");
    QSignalSpy shown(&setup, &MoleSetup::showSetupChanged);
    setup.start("/opt/custom/mo");
    EXPECT_FALSE(setup.showSetup());
    // The sheet closes with a single change; it must not open first and then close again.
    EXPECT_EQ(shown.count(), 1);
    EXPECT_FALSE(setup.error());
    EXPECT_FALSE(setup.isInstalling());
    // The count is still the one from the failed attempt, so finding an analyzer started no new
    // installation.
    EXPECT_EQ(f.installs->load(), 1);
    EXPECT_EQ(f.asked->back(), "/opt/custom/mo");
}

TEST(MoleSetup, WithAnAnalyzerInPlaceTheSheetNeverShows) {
    Fixture f;
    *f.found = fs::path("/usr/local/bin/mo");
    MoleSetup setup(f.services());
    QSignalSpy shown(&setup, &MoleSetup::showSetupChanged);
    QSignalSpy installing(&setup, &MoleSetup::isInstallingChanged);
    setup.start("");
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(installing.count(), 0);
    // Finding the analyzer settles everything within the call, so no task is left behind.
    EXPECT_FALSE(setup.hasTask());
}

TEST(MoleSetup, ASecondStartWhileInstallingOnlyShowsTheSheetAgain) {
    Fixture f;
    MoleSetup setup(f.services());
    setup.start("");
    const Uuid generation = setup.generation();
    setup.setShowSetup(false);
    setup.start("");
    EXPECT_TRUE(setup.showSetup());
    // An unchanged generation shows that the running installation was kept. A new one would make
    // its outcome look abandoned.
    EXPECT_EQ(setup.generation(), generation);
    EXPECT_EQ(f.asked->size(), 1U) << "no second look for an analyzer either";

    // The start was signalled before this spy existed, so the one change it waits for is the end.
    QSignalSpy installing(&setup, &MoleSetup::isInstallingChanged);
    f.gates[0]->release("/data/Engines/Mole/V1.71.0/analyze");
    ASSERT_TRUE(installing.wait(kWait));
    EXPECT_FALSE(setup.isInstalling());
    EXPECT_FALSE(setup.showSetup());
    EXPECT_FALSE(setup.error());
    EXPECT_EQ(f.installs->load(), 1);
}

TEST(MoleSetup, AnAbandonedInstallationChangesNothingWhenItEndsLater) {
    struct Case {
        const char* name;
        // How the abandoned download ends: it stops when asked (none), or it
        // had already finished or failed and answers anyway.
        std::optional<fs::path> success;
        // With neither a success nor a failure set, the case uses the fixture's own install, which
        // ends when it is stopped.
        bool failure;
    } cases[] = {
        {"stops when asked", std::nullopt, false},
        {"finishes anyway", fs::path("/data/analyze"), false},
        {"fails anyway", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The last two ignore the stop: they answer only when released.
        if (c.success || c.failure) {
            f.gates[0] = std::make_shared<Gate<fs::path>>();
        }
        MoleSetup::Services services = f.services();
        if (c.success || c.failure) {
            // The stop token is ignored and the gate waits with an empty one, so giving up cannot
            // end this installation. It answers only when the test releases or fails the gate
            // below.
            services.install = [gate = f.gates[0]](std::stop_token) {
                auto result = gate->wait({});
                return *result;
            };
        }
        MoleSetup setup(std::move(services));
        QSignalSpy applied(f.executor.get(), &ObservedExecutor::applied);
        setup.start("");
        const Uuid installing = setup.generation();
        setup.continueWithoutMole();
        EXPECT_FALSE(setup.showSetup());
        EXPECT_FALSE(setup.isInstalling());
        // The new generation marks the running installation as outdated.
        EXPECT_NE(setup.generation(), installing);
        EXPECT_FALSE(setup.hasTask());

        // These spies are created after the setup was abandoned, so the changes made by giving up
        // are not counted and any signal they see comes from the late outcome.
        QSignalSpy shown(&setup, &MoleSetup::showSetupChanged);
        QSignalSpy errors(&setup, &MoleSetup::errorChanged);
        QSignalSpy installingSpy(&setup, &MoleSetup::isInstallingChanged);
        if (c.success) {
            f.gates[0]->release(*c.success);
        } else if (c.failure) {
            f.gates[0]->fail(std::make_exception_ptr(InstallError::download()));
        }
        // The late outcome must have been handed over before the counts are checked; otherwise
        // they would be zero simply because nothing had arrived yet.
        ASSERT_TRUE(applied.wait(kWait));
        EXPECT_EQ(shown.count() + errors.count() + installingSpy.count(), 0);
        EXPECT_FALSE(setup.error());
    }
}

TEST(MoleSetup, AFailureKeepsTheSheetOpenAndRetryStartsOver) {
    Fixture f;
    MoleSetup setup(f.services());
    failFirstInstallation(f, setup);
    EXPECT_TRUE(setup.showSetup());
    EXPECT_EQ(setup.error(), kDownloadFailure);

    // Using basic scanning closes the sheet; Settings still shows the failure.
    setup.continueWithoutMole();
    EXPECT_FALSE(setup.showSetup());
    EXPECT_EQ(setup.error(), kDownloadFailure);

    // Retry from Settings.
    const Uuid failed = setup.generation();
    // The retry clears the old failure at once, before its own outcome is known, and waits at the
    // second gate.
    setup.start("");
    EXPECT_FALSE(setup.error());
    EXPECT_TRUE(setup.isInstalling());
    EXPECT_TRUE(setup.showSetup());
    EXPECT_NE(setup.generation(), failed);

    QSignalSpy installing(&setup, &MoleSetup::isInstallingChanged);
    f.gates[1]->release("/data/Engines/Mole/V1.71.0/analyze");
    ASSERT_TRUE(installing.wait(kWait));
    EXPECT_FALSE(setup.showSetup());
    EXPECT_FALSE(setup.error());
    EXPECT_EQ(f.installs->load(), 2);

    // Installed: the next start finds it and does nothing more.
    *f.found = fs::path("/data/Engines/Mole/V1.71.0/analyze");
    setup.start("");
    EXPECT_FALSE(setup.isInstalling());
    EXPECT_EQ(f.installs->load(), 2);
}

TEST(MoleSetup, TheAutomaticAttemptHappensOncePerRun) {
    Fixture f;
    MoleSetup setup(f.services());
    setup.startAutomatically("");
    EXPECT_TRUE(setup.attempted());
    EXPECT_TRUE(setup.isInstalling());
    EXPECT_TRUE(setup.showSetup());
    f.gates[0]->fail(std::make_exception_ptr(InstallError::download()));
    // The start has already been signalled, so the only change left for this spy is the end of the
    // failed installation.
    QSignalSpy installing(&setup, &MoleSetup::isInstallingChanged);
    ASSERT_TRUE(installing.wait(kWait));

    // The sheet is closed by hand so that a second automatic attempt would be seen opening it. The
    // failure before does not earn another try.
    setup.setShowSetup(false);
    setup.startAutomatically("");
    EXPECT_FALSE(setup.showSetup());
    EXPECT_EQ(f.installs->load(), 1);
}

TEST(MoleSetup, AFailedTransferShowsWhatItMeansNotTheLibrarysSentence) {
    Fixture f;
    MoleSetup::Services services = f.services();
    services.install = [](std::stop_token) -> fs::path {
        // The error carries the transfer's own text, which must not reach the user. It is thrown
        // at once, without a gate, so the installation may end before the test starts to wait.
        throw platform::TransferError(6, "Could not resolve host: example.invalid");
    };
    MoleSetup setup(std::move(services));
    QSignalSpy installing(&setup, &MoleSetup::isInstallingChanged);
    setup.start("");
    ASSERT_TRUE(installing.wait(kWait) || installing.count() >= 2);
    EXPECT_TRUE(setup.showSetup());
    EXPECT_EQ(setup.error(), kDownloadFailure);
}

TEST(MoleSetup, ABuildWithoutAPinnedEngineStaysSilentOnTheAutomaticAttempt) {
    Fixture f;
    // The flag is cleared before the setup is built, so the automatic attempt finds nothing it
    // could install and ends without opening the sheet.
    f.installable = false;
    MoleSetup setup(f.services());
    QSignalSpy shown(&setup, &MoleSetup::showSetupChanged);
    setup.startAutomatically("");
    EXPECT_EQ(shown.count(), 0);
    EXPECT_FALSE(setup.isInstalling());
    EXPECT_FALSE(setup.installable());
    EXPECT_EQ(setup.error(), std::nullopt) << "nothing failed: the build downloads nothing";
    EXPECT_EQ(f.installs->load(), 0);

    // Asked for by the user, the setup shows the sheet with that sentence.
    MoleSetup::Services services = f.services();
    services.install = [](std::stop_token) -> fs::path { throw InstallError::unavailable(); };
    MoleSetup asked(std::move(services));
    QSignalSpy installing(&asked, &MoleSetup::isInstallingChanged);
    // A start by the user goes ahead although installable is still false, and the sheet then
    // explains why there is no engine.
    asked.start("");
    ASSERT_TRUE(installing.wait(kWait) || installing.count() >= 2);
    EXPECT_TRUE(asked.showSetup());
    EXPECT_EQ(asked.error(), QString::fromUtf8(InstallError::unavailable().what()));
}

} // namespace
} // namespace dornave
