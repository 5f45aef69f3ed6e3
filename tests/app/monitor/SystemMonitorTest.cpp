/*
 * Drives SystemMonitor by hand: a fake clock moves time, a fake executor runs queued work when
 * told to, and counters show how often samples, CPU resets and app reads took place. Showing a
 * surface queues work, draining the executor runs it, and advancing the clock wakes the sampling
 * loop or the quit poll. The quit tests use real child processes that really receive SIGTERM, so
 * where a child should end, the test waits for the child itself before going on.
 */
#include "monitor/SystemMonitor.h"

#include "app/support/MonitorFakes.h"

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dornave {
namespace {

using testing::FakeClock;
using testing::FakeExecutor;
using Surface = SystemMonitor::Surface;
using namespace std::chrono_literals;

// Fake samplers: readings dated from a script (or 2 s apart), app lists set
// by the test; every call counted.
struct Fakes {
    // Shared pointers let the lambdas made in services() hold the state they count in, while the
    // test reads and changes the same objects after services() has returned.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::shared_ptr<int> samples = std::make_shared<int>(0);
    std::shared_ptr<int> resets = std::make_shared<int>(0);
    std::shared_ptr<int> appReads = std::make_shared<int>(0);
    std::shared_ptr<std::vector<double>> dates = std::make_shared<std::vector<double>>();
    std::shared_ptr<std::vector<MeasuredApplication>> apps =
        std::make_shared<std::vector<MeasuredApplication>>();

    MonitorServices services() const {
        // Starts from the real services and replaces only what is set below. requestQuit is not
        // among them, so the quit tests send real signals unless a test replaces it as well.
        MonitorServices s = MonitorServices::system();
        s.sample = [samples = samples, dates = dates] {
            SystemReading reading;
            // The counter's old value picks the date, so the first reading has n = 0. Without a
            // script the readings are dated 0, 2, 4; with the script {0, 60} the second is dated
            // 60 and a third would fall back to 4.
            const auto n = static_cast<std::size_t>((*samples)++);
            reading.date = Date{n < dates->size() ? (*dates)[n] : 2.0 * static_cast<double>(n)};
            return reading;
        };
        s.resetCPU = [resets = resets] { ++*resets; };
        s.readApps = [appReads = appReads, apps = apps] {
            ++*appReads;
            return *apps;
        };
        // Keeps the tests from opening a program on the desktop.
        s.openSystemMonitor = [] { return false; };
        s.clock = clock;
        s.executor = executor;
        return s;
    }
    // One loop period: the pending work, then the 2 s sleep.
    void tick() const {
        // The first drain takes the loop as far as its sleep. If the clock moved before that,
        // there would be no sleep to wake and the period would be lost. The second drain runs the
        // sample that the wake-up queued.
        executor->drain();
        clock->advance(SystemMonitor::kPeriod);
        executor->drain();
    }
};

std::vector<double> datesOf(const std::vector<SystemReading>& history) {
    std::vector<double> out;
    for (const auto& reading : history) {
        out.push_back(reading.date.secondsSinceReference);
    }
    return out;
}

TEST(SystemMonitor, SamplesOnlyWhileASurfaceIsVisible) {
    Fakes fakes;
    SystemMonitor monitor(fakes.services());
    QSignalSpy sampling(&monitor, &SystemMonitor::isSamplingChanged);
    // Five periods pass without a visible surface, so a loop started by the constructor would show
    // up in the sample count.
    fakes.clock->advance(10s);
    fakes.executor->drain();
    EXPECT_EQ(*fakes.samples, 0) << "nothing samples before a surface shows";

    monitor.setVisible(Surface::overview, true);
    EXPECT_TRUE(monitor.isSampling());
    fakes.executor->drain();
    EXPECT_EQ(*fakes.resets, 1);
    EXPECT_EQ(*fakes.samples, 1);
    ASSERT_TRUE(monitor.latest());
    fakes.tick();
    EXPECT_EQ(monitor.history().size(), 2u);

    // The dashboard joins: the app list refreshes, the loop and history stay.
    monitor.setVisible(Surface::dashboard, true);
    // The dashboard asks for the app list as soon as it shows, without waiting for the next
    // reading. The sampling loop is asleep, so this drain adds no reading and the history keeps
    // its two.
    fakes.executor->drain();
    EXPECT_EQ(*fakes.appReads, 1);
    EXPECT_EQ(*fakes.resets, 1);
    EXPECT_EQ(monitor.history().size(), 2u);

    // One surface leaving and coming back while another stays changes nothing.
    monitor.setVisible(Surface::overview, false);
    monitor.setVisible(Surface::overview, true);
    EXPECT_EQ(*fakes.resets, 1);
    EXPECT_EQ(monitor.history().size(), 2u);

    monitor.setVisible(Surface::overview, false);
    monitor.setVisible(Surface::dashboard, false);
    EXPECT_FALSE(monitor.isSampling());
    // Compares with the count at the moment of hiding, so readings taken earlier do not matter.
    // The 60 s cover thirty periods, enough for a loop that was not stopped to be noticed.
    const int before = *fakes.samples;
    fakes.clock->advance(60s);
    fakes.executor->drain();
    EXPECT_EQ(*fakes.samples, before) << "no sampling while nothing is visible";
    EXPECT_TRUE(monitor.latest()) << "the latest reading is kept while paused";
    EXPECT_EQ(monitor.history().size(), 2u);

    // Showing a surface again starts a new loop: history cleared, CPU reset.
    monitor.setVisible(Surface::menu, true);
    // The history is emptied inside setVisible, before the executor runs anything. The CPU reset
    // is queued work and is counted only after the drain.
    EXPECT_TRUE(monitor.history().empty());
    fakes.executor->drain();
    EXPECT_EQ(*fakes.resets, 2);
    EXPECT_EQ(monitor.history().size(), 1u);
    EXPECT_EQ(sampling.count(), 3); // on, off, on
}

// Counting readings from 0, the app list is read with readings 0 and 3. Together with the read
// that the dashboard asks for when it shows, four readings give 1 + 2 = 3 app reads.
TEST(SystemMonitor, TheDashboardRefreshesAppsEveryThirdReading) {
    Fakes fakes;
    SystemMonitor monitor(fakes.services());
    monitor.setVisible(Surface::dashboard, true);
    // A second request while the first refresh runs returns at once.
    monitor.setVisible(Surface::dashboard, true);
    fakes.executor->drain();
    EXPECT_EQ(*fakes.appReads, 2); // the visibility refresh, then the first reading's
    fakes.tick();                  // second reading
    fakes.tick();                  // third
    EXPECT_EQ(*fakes.appReads, 2);
    fakes.tick(); // fourth: tick 3
    EXPECT_EQ(*fakes.appReads, 3);
    EXPECT_EQ(*fakes.samples, 4);
}

TEST(SystemMonitor, HistoryKeepsSixtySecondsAndThirtyOneReadings) {
    struct Case {
        const char* name;
        std::vector<double> dates;
        std::vector<double> expected;
    };
    // 32 readings one second apart span only 31 s, so the age limit cannot remove any of them.
    // Only the limit of 31 readings can push out the one dated 0.
    std::vector<double> many;
    for (int n = 0; n < 32; ++n) {
        many.push_back(n);
    }
    // Age is measured from the newest reading, not from the clock. With dates {0, 1, 2, 62} the
    // limit lies at 62 - 60 = 2, so 0 and 1 go while 2 is exactly 60 s old and stays.
    const Case cases[] = {
        {"exactly 60 s older stays", {0, 60}, {0, 60}},
        {"60.5 s older goes", {0, 60.5}, {60.5}},
        {"several fall out at once", {0, 1, 2, 62}, {2, 62}},
        {"a 32nd reading pushes out the oldest", many,
         std::vector<double>(many.begin() + 1, many.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fakes fakes;
        *fakes.dates = c.dates;
        SystemMonitor monitor(fakes.services());
        monitor.setVisible(Surface::menu, true);
        fakes.executor->drain();
        // Starts at 1 because the drain above has already taken the first reading; each tick adds
        // one more.
        for (std::size_t n = 1; n < c.dates.size(); ++n) {
            fakes.tick();
        }
        EXPECT_EQ(datesOf(monitor.history()), c.expected);
    }
}

TEST(SystemMonitor, ASupersededLoopDropsItsResult) {
    Fakes fakes;
    SystemMonitor monitor(fakes.services());
    QSignalSpy latest(&monitor, &SystemMonitor::latestChanged);
    monitor.setVisible(Surface::overview, true);
    fakes.executor->runNext(); // reset; the first sample is now queued
    ASSERT_EQ(fakes.executor->pending(), 1u);
    // Takes the queued sample out of the executor, so the test can let it finish at a moment of
    // its own choosing. This stands for a slow sample that is still running when its loop is
    // stopped.
    const auto oldSample = fakes.executor->hold();

    // Hiding and showing the surface leaves it visible, as it was when the old sample was queued.
    // Checking visibility alone would therefore accept the stale result; the monitor has to tell
    // one loop from the next.
    monitor.setVisible(Surface::overview, false);
    monitor.setVisible(Surface::overview, true);
    oldSample(); // finishes after its loop was replaced
    EXPECT_FALSE(monitor.latest());
    EXPECT_EQ(latest.count(), 0);

    fakes.executor->drain();
    ASSERT_TRUE(monitor.latest());
    // The old sample did run and used up n = 0, dated 0. The new loop's sample got n = 1 and so
    // the date 2 x 1 = 2.0, which shows whose reading was kept.
    EXPECT_EQ(monitor.latest()->date.secondsSinceReference, 2.0) << "the new loop's reading";
    EXPECT_EQ(monitor.history().size(), 1u);

    // A sleep of a stopped loop wakes to nothing.
    monitor.setVisible(Surface::overview, false);
    fakes.clock->advance(10s);
    fakes.executor->drain();
    // One sample from the replaced loop and one from the new loop. The wake-up after hiding must
    // not add a third.
    EXPECT_EQ(*fakes.samples, 2);
}

// Builds an entry for the fake app list. Without bytes the usage stays empty, which means an
// application that was not measured, and that differs from one measured at 0 bytes.
MeasuredApplication app(std::int32_t pid, std::string name, std::optional<std::int64_t> bytes) {
    MeasuredApplication out;
    out.application.pid = pid;
    out.application.name = std::move(name);
    out.application.startTime = 1;
    if (bytes) {
        out.usage = AppMemoryUsage{.pid = pid, .startTime = 1, .bytes = *bytes, .processes = 1};
    }
    return out;
}

TEST(SystemMonitor, AppsSortByMemoryThenByName) {
    Fakes fakes;
    *fakes.apps = {app(1, "Zed", std::nullopt), app(2, "beta", 100),  app(3, "", std::nullopt),
                   app(4, "Alpha", 100),        app(5, "file10", 50), app(6, "file9", 50),
                   app(7, "Big", 900)};
    SystemMonitor monitor(fakes.services());
    QSignalSpy loading(&monitor, &SystemMonitor::isLoadingAppsChanged);
    monitor.refreshApps();
    EXPECT_TRUE(monitor.isLoadingApps());
    fakes.executor->drain();
    EXPECT_FALSE(monitor.isLoadingApps());
    // One change when the refresh starts and one when it ends.
    EXPECT_EQ(loading.count(), 2);
    std::vector<QString> names;
    for (const auto& item : monitor.apps()) {
        names.push_back(item.displayName());
    }
    // Big leads with 900 bytes. Alpha and beta tie at 100 and are ordered without regard to case.
    // The files tie at 50 and their numbers compare as numbers, since plain text order would put
    // file10 before file9. The two unmeasured applications come last, and the one with an empty
    // name is shown as Application.
    EXPECT_EQ(names, (std::vector<QString>{"Big", "Alpha", "beta", "file9", "file10", "Application",
                                           "Zed"}));

    // Refreshing to the same list notifies nobody.
    QSignalSpy apps(&monitor, &SystemMonitor::appsChanged);
    monitor.refreshApps();
    fakes.executor->drain();
    EXPECT_EQ(apps.count(), 0);
}

TEST(MonitorPercent, Texts) {
    // The default locale applies to the whole process. Setting it keeps the expected texts
    // independent of the language of the machine that runs the tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(monitorPercent(std::nullopt), QString("—"));
    EXPECT_EQ(monitorPercent(0.42), QString("42%"));
    EXPECT_EQ(monitorPercent(1.0), QString("100%"));
    // 0.004 is 0.4 percent, which is shown as a measured 0% and not as the dash for a missing
    // value.
    EXPECT_EQ(monitorPercent(0.004), QString("0%"));
}

// A child the test starts: /bin/sleep, optionally ignoring SIGTERM (an
// ignored signal stays ignored across exec). Returns once the exec is done.
pid_t startSleeper(bool ignoreTerm) {
    int pipeFds[2];
    // The pipe carries no data and serves only to signal the exec. O_CLOEXEC closes the child's
    // write end when the exec succeeds, and a child that fails to exec closes it by exiting. Until
    // the exec the child is still a copy of the test program, so identifying it too early would
    // record the wrong executable.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ignoreTerm) {
            ::signal(SIGTERM, SIG_IGN);
        }
        // execv takes pointers to non-const characters, so the arguments are kept in writable
        // arrays and not passed as string literals.
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {sleepPath, seconds, nullptr};
        ::execv(sleepPath, argv);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char byte;
    // Blocks until no write end is open and read returns 0. The parent must have closed its own
    // write end first, or this would never return. A read interrupted by a signal is tried again.
    while (::read(pipeFds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    return pid;
}

// Waits (without reaping) until the child has ended.
void waitUntilEnded(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie. Its pid cannot be given to another process
    // meanwhile, and reap() can still collect the exit status.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

bool stillRunning(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when the child has not ended, so the return value alone
    // does not tell. si_pid remains 0 for a running child and holds its pid once it has ended.
    info.si_pid = 0;
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

class SleeperFixture : public ::testing::Test {
protected:
    void TearDown() override {
        for (const pid_t pid : children_) {
            ::kill(pid, SIGKILL); // the test's own cleanup, never the monitor's
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t start(bool ignoreTerm) {
        const pid_t pid = startSleeper(ignoreTerm);
        children_.push_back(pid);
        return pid;
    }
    // The way the list shows the child.
    static AppMemoryItem itemFor(pid_t pid) {
        // Reads the facts of the live process, because quit compares the item with the process
        // again before it sends anything. Application and usage get the same start time for that
        // reason. Only the name is made up, so the notices can be compared as fixed texts.
        const auto now = RunningApps::identify(pid, AppEnvironment::current());
        EXPECT_TRUE(now);
        AppMemoryItem item;
        item.application = now.value_or(RunningApplication{});
        item.application.name = "Sleeper";
        item.usage = AppMemoryUsage{
            .pid = pid, .startTime = item.application.startTime, .bytes = 4096, .processes = 1};
        return item;
    }
    int reap(pid_t pid) {
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // Once the child is collected, the kernel may give its pid to another process. Forgetting
        // it here keeps TearDown from killing that one.
        std::erase(children_, pid);
        return status;
    }

    Fakes fakes;
    std::vector<pid_t> children_;
};

const QString kChanged("This app changed or is protected. Refresh the list and try again.");

TEST_F(SleeperFixture, AnAppThatQuitsIsReportedAfterTheListRefreshes) {
    const pid_t pid = start(false);
    ASSERT_GT(pid, 0);
    SystemMonitor monitor(fakes.services());
    const AppMemoryItem item = itemFor(pid);
    ASSERT_TRUE(item.canQuit());

    monitor.quit(item);
    EXPECT_TRUE(monitor.quitting().contains(pid));
    // quit sends the signal before it returns: neither the clock nor the executor has moved when
    // this wait ends. The child remains a zombie until reap(), so the poll has to recognise an
    // exit although the pid still exists.
    waitUntilEnded(pid);
    fakes.clock->advance(SystemMonitor::kQuitPollInterval);
    EXPECT_EQ(monitor.appNotice(),
              QString("Sleeper quit. Its memory is available for the system to reclaim."));
    EXPECT_TRUE(monitor.quitting().contains(pid)) << "until the refreshed list is shown";
    fakes.executor->drain();
    EXPECT_EQ(*fakes.appReads, 1);
    EXPECT_TRUE(monitor.quitting().empty());

    const int status = reap(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(SleeperFixture, RefusedQuitsLeaveTheProcessAlone) {
    const pid_t pid = start(false);
    ASSERT_GT(pid, 0);
    // Each row changes one thing in an item that quit would otherwise accept, so a refusal can be
    // put down to that change.
    struct Case {
        const char* name;
        std::function<void(AppMemoryItem&)> change;
    };
    const Case cases[] = {
        {"a changed start time (same identifier, new process)",
         [](AppMemoryItem& item) { ++item.usage->startTime; }},
        {"a changed launch", [](AppMemoryItem& item) { ++item.application.startTime; }},
        {"another executable", [](AppMemoryItem& item) { item.application.executable = "/x"; }},
        {"another application scope",
         [](AppMemoryItem& item) { item.application.unit = "/app.slice/app-other-1.scope"; }},
        {"this application itself", [](AppMemoryItem& item) { item = itemFor(::getpid()); }},
        {"a process this application runs under",
         [](AppMemoryItem& item) { item.application.essential = true; }},
        {"an unmeasured application", [](AppMemoryItem& item) { item.usage.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new monitor for each row, so a notice left by the row before cannot satisfy the check.
        SystemMonitor monitor(fakes.services());
        AppMemoryItem item = itemFor(pid);
        c.change(item);
        monitor.quit(item);
        EXPECT_EQ(monitor.appNotice(), kChanged);
        EXPECT_TRUE(monitor.quitting().empty());
        // No sleep on the clock means that no poll was started, so the refusal came before any
        // waiting for an exit.
        EXPECT_EQ(fakes.clock->sleeping(), 0u);
    }
    EXPECT_TRUE(stillRunning(pid));
}

TEST_F(SleeperFixture, AnAppThatStaysOpenIsReportedAfterTheLastPoll) {
    const pid_t pid = start(true);
    ASSERT_GT(pid, 0);
    SystemMonitor monitor(fakes.services());
    const AppMemoryItem item = itemFor(pid);
    monitor.quit(item);
    ASSERT_TRUE(monitor.quitting().contains(pid));

    // A second request while the first one runs is refused.
    monitor.quit(item);
    EXPECT_EQ(monitor.appNotice(), kChanged);
    EXPECT_TRUE(monitor.quitting().contains(pid));

    // Stops one interval before the end, so the next advance shows that the monitor gives up
    // exactly at the last poll and not earlier.
    fakes.clock->advance(SystemMonitor::kQuitPollInterval * (SystemMonitor::kQuitPolls - 1));
    EXPECT_TRUE(monitor.quitting().contains(pid)) << "one poll is still to come";
    fakes.clock->advance(SystemMonitor::kQuitPollInterval);
    EXPECT_EQ(monitor.appNotice(),
              QString("Sleeper is still open. Check it for a save dialog or finish quitting "
                      "there."));
    // Here the entry goes at once, with no drain in between. When an application does quit, the
    // entry stays until the refreshed list has arrived.
    EXPECT_TRUE(monitor.quitting().empty());
    EXPECT_EQ(*fakes.appReads, 0);
    EXPECT_TRUE(stillRunning(pid)) << "never forced";
}

TEST_F(SleeperFixture, ARequestThatCannotBeSentSaysSo) {
    const pid_t pid = start(false);
    ASSERT_GT(pid, 0);
    MonitorServices services = fakes.services();
    // Replaces the real request, so the live child gets no signal. The outcome carries a null
    // request, so quit must look at the kind before it uses the request.
    services.requestQuit = [](std::int32_t, std::uint64_t) {
        return RunningApps::QuitOutcome{RunningApps::QuitOutcome::Kind::notSent, nullptr};
    };
    SystemMonitor monitor(services);
    monitor.quit(itemFor(pid));
    EXPECT_EQ(monitor.appNotice(), QString("The quit request couldn’t be sent to Sleeper."));
    EXPECT_TRUE(monitor.quitting().empty());
}

TEST_F(SleeperFixture, TheQuitRequestChecksTheProcessThroughItsPidfd) {
    const pid_t pid = start(false);
    ASSERT_GT(pid, 0);
    const auto environment = AppEnvironment::current();
    const auto startTime = AppMemorySampler::startTime(pid);
    ASSERT_TRUE(startTime);
    // A pid can be reused, so the pid and the start time together identify a process. A start time
    // off by one stands for another process that now has this pid.
    EXPECT_EQ(RunningApps::requestQuit(pid, *startTime + 1, environment).kind,
              RunningApps::QuitOutcome::Kind::changed);
    EXPECT_TRUE(stillRunning(pid));

    const auto outcome = RunningApps::requestQuit(pid, *startTime, environment);
    ASSERT_EQ(outcome.kind, RunningApps::QuitOutcome::Kind::sent);
    waitUntilEnded(pid);
    // Asked before reap(), while the child is a zombie, so ending is enough and the parent need
    // not have collected it.
    EXPECT_TRUE(outcome.request->hasExited());
    const int status = reap(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // The process is gone: nothing is sent.
    EXPECT_EQ(RunningApps::requestQuit(pid, *startTime, environment).kind,
              RunningApps::QuitOutcome::Kind::changed);
}

} // namespace
} // namespace dornave
