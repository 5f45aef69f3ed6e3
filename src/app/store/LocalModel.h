#pragma once

// The store's part that asks the local model to explain files, off the main
// thread.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "ai/FileIntelligence.h"
#include "model/FileRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace dornave {

// What one reading of the model's availability ended with.
struct ModelAvailability {
    // The sentence that says why explanations cannot run now; none when they can.
    std::optional<std::string> reason;
    // The reading threw something other than a cancellation; `reason` then
    // holds its message.
    bool failed = false;
};

// What one explanation ended with: the answer, or the sentence of its failure.
struct ModelAnswer {
    std::optional<FileExplanation> explanation;
    std::optional<std::string> error;
};

// The local model that explains files (`store.localModel()`). The
// screens ask it; it runs every call off the main thread and answers on the
// main thread by signal, with the number its request was given. A cancelled
// request answers nothing.
class LocalModel : public QObject {
    Q_OBJECT

public:
    using Request = std::uint64_t;

    // Without a model, the user's own is made when first asked.
    explicit LocalModel(std::shared_ptr<FileIntelligence> intelligence = nullptr,
                        QObject* parent = nullptr);
    ~LocalModel() override;

    // The model later requests go to; requests already running keep theirs.
    void setIntelligence(std::shared_ptr<FileIntelligence> intelligence);

    Request readAvailability();
    Request explain(const FileRecord& file);
    // Stops the request's call; its answer is dropped.
    void cancel(Request request);

signals:
    void availabilityRead(dornave::LocalModel::Request request,
                          const dornave::ModelAvailability& availability);
    void explanationFinished(dornave::LocalModel::Request request,
                             const dornave::ModelAnswer& answer);

private:
    const std::shared_ptr<FileIntelligence>& intelligence();
    // Runs `call` on the thread pool and hands its result, unless cancelled,
    // to `deliver` on the main thread.
    template <class Result, class Call, class Deliver>
    Request start(Call call, Deliver deliver);

    std::shared_ptr<FileIntelligence> intelligence_;
    Request lastRequest_ = 0;
    std::unordered_map<Request, std::stop_source> running_;
};

} // namespace dornave
