/*
 * Turns blocking calls to a FileIntelligence into numbered requests that are answered by signal.
 * readAvailability and explain each give start two functions: a call for the thread pool and a
 * deliver step for this object's thread. start files a stop source under the request's number in
 * running_, and that map decides delivery: an entry still there when the watcher finishes means
 * the answer is wanted. The pool's call works on captured copies, so running_ needs no lock as
 * long as the methods are called on this object's thread.
 */
#include "store/LocalModel.h"

#include "base/Cancellation.h"
#include "base/Text.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace dornave {

namespace {

// The result of a call, or its cancellation.
template <class Result>
struct Run {
    std::optional<Result> result;
};

} // namespace

LocalModel::LocalModel(std::shared_ptr<FileIntelligence> intelligence, QObject* parent)
    : QObject(parent)
    , intelligence_(std::move(intelligence)) {}

LocalModel::~LocalModel() {
    // The calls go on without us; their curl is stopped and their results are
    // dropped with the watchers, which are our children.
    for (auto& [request, stop] : running_) {
        stop.request_stop();
    }
}

void LocalModel::setIntelligence(std::shared_ptr<FileIntelligence> intelligence) {
    intelligence_ = std::move(intelligence);
}

const std::shared_ptr<FileIntelligence>& LocalModel::intelligence() {
    // A null model, at construction or from setIntelligence, means the default one, made here once
    // and then shared by later requests.
    if (!intelligence_) {
        intelligence_ = localFileIntelligence();
    }
    return intelligence_;
}

void LocalModel::cancel(Request request) {
    const auto found = running_.find(request);
    if (found != running_.end()) {
        found->second.request_stop();
        // Erasing the entry is what silences the request: the finished handler then has nothing to
        // erase and returns, even if the call had already completed. A repeated cancel finds no
        // entry and does nothing.
        running_.erase(found);
    }
}

template <class Result, class Call, class Deliver>
LocalModel::Request LocalModel::start(Call call, Deliver deliver) {
    const Request request = ++lastRequest_;
    std::stop_source stop;
    // Copies of a stop_source share one stop state, so a stop requested through the map reaches
    // the token the pool's call holds.
    running_.emplace(request, stop);
    auto* watcher = new QFutureWatcher<Run<Result>>(this);
    connect(watcher, &QFutureWatcher<Run<Result>>::finished, this,
            [this, watcher, request, deliver = std::move(deliver)] {
                // Deferred, because this runs inside the watcher's own signal and its result is
                // still read below; placed first so that a cancelled request frees its watcher
                // too.
                watcher->deleteLater();
                // Cancelled requests are no longer listed.
                if (running_.erase(request) == 0) {
                    return;
                }
                const Run<Result> run = watcher->result();
                if (run.result) {
                    deliver(request, *run.result);
                }
            });
    // The model's pointer is copied into the task on the calling thread, so a running call keeps
    // its model alive whatever happens to intelligence_. The future is set after the connect, so a
    // call that ends at once is still noticed.
    watcher->setFuture(QtConcurrent::run(
        [intelligence = intelligence(), call = std::move(call), token = stop.get_token()] {
            Run<Result> run;
            try {
                run.result = call(*intelligence, token);
            } catch (const Cancelled&) {
            }
            return run;
        }));
    return request;
}

LocalModel::Request LocalModel::readAvailability() {
    return start<ModelAvailability>(
        [](FileIntelligence& intelligence, std::stop_token stop) {
            ModelAvailability availability;
            try {
                availability.reason = intelligence.unavailableReason(stop);
            } catch (const Cancelled&) {
                // Rethrown for start to turn into an empty Run; the catch (...) below would
                // otherwise report a cancellation as a failed reading.
                throw;
            } catch (const std::exception& e) {
                availability.reason = text::repairedUtf8(e.what());
                availability.failed = true;
            } catch (...) {
                // There is no message to take here, so only `failed` tells this from a model that
                // is ready.
                availability.failed = true;
            }
            return availability;
        },
        [this](Request request, const ModelAvailability& availability) {
            emit availabilityRead(request, availability);
        });
}

LocalModel::Request LocalModel::explain(const FileRecord& file) {
    // The record is captured by value, since the call may run after explain has returned and the
    // caller's reference is gone.
    return start<ModelAnswer>(
        [file](FileIntelligence& intelligence, std::stop_token stop) {
            ModelAnswer answer;
            try {
                answer.explanation = intelligence.explain(file, stop);
            } catch (const Cancelled&) {
                throw;
            } catch (const ExplanationError& e) {
                answer.error = e.description();
            } catch (const std::exception& e) {
                answer.error = text::repairedUtf8(e.what());
            }
            return answer;
        },
        [this](Request request, const ModelAnswer& answer) {
            emit explanationFinished(request, answer);
        });
}

} // namespace dornave
