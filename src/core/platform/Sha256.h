#pragma once

// SHA-256 digests fed in steps, for telling file contents apart and for the ids of
// shared items.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dornave::platform {

// Incremental SHA-256 over OpenSSL's EVP interface (which uses the CPU's SHA
// instructions where present).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    std::array<std::uint8_t, 32> finish();
    // Lower-case hexadecimal of finish().
    std::string finishHex();

    static std::string hexDigest(std::string_view data);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool finished_ = false;
};

std::string hexString(const std::uint8_t* bytes, std::size_t size);

} // namespace dornave::platform
