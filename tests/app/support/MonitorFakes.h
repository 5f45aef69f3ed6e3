#pragma once

// A clock that moves only when a test advances it, and an executor whose jobs
// run only when a test releases them, so the monitor's loops can be stepped
// and overtaken deterministically.

#include "monitor/MonitorServices.h"

#include <QPointer>

#include <deque>
#include <map>

namespace dornave::testing {

class FakeClock final : public MonitorClock {
public:
    void sleep(std::chrono::milliseconds delay, QObject* context,
               std::function<void()> wake) override {
        sleepers_.emplace(now_ + delay, Sleeper{QPointer<QObject>(context), std::move(wake)});
    }
    // Moves time forward, waking every sleeper that is due, in order.
    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        while (!sleepers_.empty() && sleepers_.begin()->first <= until) {
            auto node = sleepers_.extract(sleepers_.begin());
            now_ = node.key();
            if (node.mapped().context) {
                node.mapped().wake();
            }
        }
        now_ = until;
    }
    std::size_t sleeping() const { return sleepers_.size(); }

private:
    struct Sleeper {
        QPointer<QObject> context;
        std::function<void()> wake;
    };
    std::chrono::milliseconds now_{0};
    std::multimap<std::chrono::milliseconds, Sleeper> sleepers_;
};

class FakeExecutor final : public MonitorExecutor {
public:
    void run(QObject* context, std::function<std::function<void()>()> work) override {
        jobs_.push_back({QPointer<QObject>(context), std::move(work)});
    }
    std::size_t pending() const { return jobs_.size(); }
    // Runs the oldest job and its completion; false when none waits.
    bool runNext() {
        if (jobs_.empty()) {
            return false;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        const auto done = job.work();
        if (job.context && done) {
            done();
        }
        return true;
    }
    // Runs jobs, including those they start, until none waits.
    void drain() {
        while (runNext()) {
        }
    }
    // Takes the oldest job out, to run it later.
    std::function<void()> hold() {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return [job] {
            const auto done = job.work();
            if (job.context && done) {
                done();
            }
        };
    }

private:
    struct Job {
        QPointer<QObject> context;
        std::function<std::function<void()>()> work;
    };
    std::deque<Job> jobs_;
};

} // namespace dornave::testing
