#pragma once

// One running Dornave per user and data folder: the first holds an exclusive
// lock on a file in the data folder for its whole life and listens on a
// socket of its own in the user's runtime folder; a later launch finds the
// lock taken and hands its request to the holder over that socket instead of
// reading or writing any data file.

#include "platform/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace dornave::platform {

inline constexpr const char* kInstanceLockFile = "dornave.lock";

struct InstanceLock {
    enum class State {
        held,   // this process holds the lock; `fd` keeps it
        taken,  // another process holds it
        failed, // no lock could be made; `problem` says why
    };
    State state = State::failed;
    UniqueFd fd;
    std::string problem;
};

// Creates the data folder (0700) when missing and takes the lock without
// waiting. The lock goes with the descriptor, so it ends with the process
// however it ends.
InstanceLock lockDataFolder(const std::filesystem::path& dataFolder);

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of the user's own
// that no one else may enter; none otherwise.
std::optional<std::filesystem::path> privateRuntimeFolder();

// The holder's socket for a data folder: one name per folder however it is
// spelled (links resolved), in the runtime folder.
std::filesystem::path instanceSocket(const std::filesystem::path& runtimeFolder,
                                     const std::filesystem::path& dataFolder);

struct HandOverLimits {
    // How long a holder that is still starting may take to listen.
    std::chrono::milliseconds connect{5000};
    // How long the holder may take to answer once connected.
    std::chrono::milliseconds answer{10000};
};

// Sends one request line to the holder and waits for its one answer line.
// Nothing when the holder answered; else why it could not be reached.
std::optional<std::string> handOver(const std::filesystem::path& socket,
                                    const std::string& requestLine, HandOverLimits limits = {});

} // namespace dornave::platform
