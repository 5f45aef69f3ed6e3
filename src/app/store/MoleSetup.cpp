/*
 * Looks for an analyzer and, when there is none, installs one on the executor while isInstalling_,
 * showSetup_ and error_ tell the views what to show. start gives each installation a fresh
 * generation; the job returns a function that carries the outcome back to finish, which ignores it
 * once generation_ has moved on. continueWithoutMole moves it on, so an abandoned installation
 * changes nothing. The setters emit only when the value differs.
 */
#include "store/MoleSetup.h"

#include "base/Cancellation.h"
#include "platform/HttpDownload.h"
#include "storage/MoleClient.h"
#include "storage/MoleEngineInstaller.h"
#include "store/FailureText.h"

#include <QtGlobal>

namespace dornave {

MoleSetup::Services MoleSetup::Services::system() {
    Services services;
    services.find = [](const std::string& custom) {
        return MoleClient::executable(custom.empty() ? std::nullopt
                                                     : std::optional<std::string>(custom));
    };
    services.install = [](std::stop_token stop) {
        return MoleEngineInstaller::install(MoleEngineInstaller::executable(), std::move(stop));
    };
    services.installable = [] {
        return !MoleEngineInstaller::downloadURL().empty() &&
               !MoleEngineInstaller::pinnedDigest().empty();
    };
    services.executor = threadPoolExecutor();
    return services;
}

MoleSetup::MoleSetup(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

MoleSetup::~MoleSetup() {
    // An installation outliving the model has nobody to report to.
    if (task_) {
        task_->request_stop();
    }
}

void MoleSetup::setShowSetup(bool show) {
    if (showSetup_ != show) {
        showSetup_ = show;
        emit showSetupChanged(show);
    }
}

void MoleSetup::setAttempted(bool attempted) {
    if (attempted_ != attempted) {
        attempted_ = attempted;
        emit attemptedChanged(attempted);
    }
}

void MoleSetup::setInstalling(bool installing) {
    if (isInstalling_ != installing) {
        isInstalling_ = installing;
        emit isInstallingChanged(installing);
    }
}

void MoleSetup::setError(std::optional<QString> error) {
    if (error_ != error) {
        error_ = std::move(error);
        emit errorChanged();
    }
}

void MoleSetup::setGeneration(Uuid generation) {
    if (generation_ != generation) {
        generation_ = generation;
        emit generationChanged();
    }
}

void MoleSetup::start(const std::string& custom) {
    // A second start during an installation only brings the sheet back, so two never run at once
    // from here.
    if (isInstalling_) {
        setShowSetup(true);
        return;
    }
    // With an analyzer already there the sheet is not needed, and an error from an earlier attempt
    // no longer applies.
    if (services_.find(custom)) {
        setError(std::nullopt);
        setShowSetup(false);
        return;
    }
    setError(std::nullopt);
    setInstalling(true);
    setShowSetup(true);
    const Uuid generation = Uuid::random();
    // Set before the job is handed over, so finish has this installation's number to compare with
    // however soon the job ends.
    setGeneration(generation);

    auto task = std::make_shared<std::stop_source>();
    task_ = task;
    // The job holds its own copy of the install function and a share of the stop source, because
    // it can outlast this object or a reset of task_. It only passes `this` on to the function it
    // returns and does not use it itself.
    services_.executor->run(this, [install = services_.install, task, this, generation] {
        std::optional<QString> failure;
        try {
            install(task->get_token());
            // An install that returns normally after a stop was requested counts as cancelled, not
            // as a success.
            throwIfCancelled(task->get_token());
        } catch (const platform::TransferError& transfer) {
            // The transfer library's own sentence is for the log; the user
            // reads what a failed download means.
            qWarning("Mole engine download failed: %s", transfer.what());
            failure = failureText(InstallError::download());
        } catch (...) {
            failure = currentFailureText();
        }
        // Runs on the main thread, and only while this model exists.
        return std::function<void()>(
            [this, generation, failure] { finish(generation, std::move(failure)); });
    });
}

void MoleSetup::startAutomatically(const std::string& custom) {
    if (attempted_) {
        return;
    }
    // Set before the checks, so the silent return below uses up the attempt too.
    setAttempted(true);
    // The lookup stands last, so it runs only when nothing is being installed and this build
    // cannot install.
    if (!isInstalling_ && !installable() && !services_.find(custom)) {
        return;
    }
    start(custom);
}

void MoleSetup::finish(const Uuid& generation, std::optional<QString> failure) {
    if (generation != generation_) {
        return;
    }
    setInstalling(false);
    // A failure leaves the sheet as it is, so the reason can be read there; success closes it.
    if (failure) {
        setError(std::move(failure));
    } else {
        setShowSetup(false);
    }
}

void MoleSetup::continueWithoutMole() {
    // No job carries the new number, so an installation that completes before it notices the stop
    // is still ignored by finish.
    setGeneration(Uuid::random());
    if (task_) {
        task_->request_stop();
        task_.reset();
    }
    setInstalling(false);
    setShowSetup(false);
}

} // namespace dornave
