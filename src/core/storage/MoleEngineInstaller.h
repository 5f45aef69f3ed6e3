#pragma once

// Downloads one pinned release of the outside analyzer's engine, proves it is
// the expected file, and installs it as an executable in our data folder, for
// computers where the analyzer is not installed.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace dornave {

class InstallError : public std::exception {
public:
    enum class Kind {
        download,
        checksum,
        // The build pins no engine for this system; nothing was attempted.
        unavailable,
    };

    static InstallError download() { return InstallError(Kind::download); }
    static InstallError checksum() { return InstallError(Kind::checksum); }
    static InstallError unavailable() { return InstallError(Kind::unavailable); }

    Kind kind() const noexcept { return kind_; }
    // The user-facing sentence.
    const char* what() const noexcept override;

private:
    explicit InstallError(Kind kind)
        : kind_(kind) {}
    Kind kind_;
};

namespace MoleEngineInstaller {

inline constexpr std::string_view version = "V1.71.0";
// The largest download accepted, in bytes.
inline constexpr std::uint64_t maximumBytes = 67'108'864;

// Where the engine is installed: the data home's
// "Dornave/Engines/Mole/V1.71.0/analyze" (asked afresh, like every folder).
std::filesystem::path executable();
// The build's download location for this system's engine, and its pinned
// SHA-256 (lower-case hexadecimal); each empty when the build names none.
std::string downloadURL();
std::string pinnedDigest();

// Installs the build's pinned engine at `destination`. Without a pinned
// digest or location it throws InstallError::unavailable at once, without
// any network access.
std::filesystem::path install(const std::filesystem::path& destination, std::stop_token stop);

struct Source {
    std::string url;
    // The expected SHA-256 as lower-case hexadecimal, compared exactly.
    std::string checksum;
    // Only for tests: plain HTTP to a loopback address.
    bool allowLoopbackHttp = false;
};

// Downloads `source.url` (HTTPS only, redirects too, cut off past
// maximumBytes) into a private temporary file, then publishes it. Throws:
// InstallError::unavailable when the source names no location or digest;
// Cancelled; platform::TransferError when the transfer fails;
// InstallError::download when the final status is not 200;
// InstallError::checksum when the body is too large; and whatever publish
// throws. The temporary file is removed in every case.
std::filesystem::path install(const Source& source, const std::filesystem::path& destination,
                              std::stop_token stop);

// Verifies a downloaded file (1 to maximumBytes bytes, digest equal to
// `checksum`) and places its bytes at `destination` as an owner-only
// executable, replacing what is there in one step. The destination's folders
// are created owner-only; a symbolic link anywhere on their path is refused
// (DornaveError::unsafePath) before anything is created. Nothing at the
// destination changes unless every check passed, and no temporary file is
// left behind.
std::filesystem::path publish(const std::filesystem::path& download,
                              const std::filesystem::path& destination, std::string_view checksum,
                              std::stop_token stop);

} // namespace MoleEngineInstaller
} // namespace dornave
