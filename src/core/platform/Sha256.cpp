/*
 * Feeds bytes in steps to an OpenSSL digest context and hands the digest back raw or as lower-case
 * hex. An object serves one message: any number of updates, then one successful finish or
 * finishHex, after which update and both finishing calls throw std::logic_error.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace dornave::platform {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256()
    : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    // A throw here skips ~Sha256, but context_ is already built, so its own destructor still frees
    // ctx.
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available.");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (finished_) {
        throw std::logic_error("SHA-256 updated after it finished");
    }
    // An empty view may carry a null pointer, so zero bytes never reach OpenSSL; the digest is the
    // same.
    if (size > 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1) {
        throw std::runtime_error("SHA-256 could not process the data.");
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    if (finished_) {
        throw std::logic_error("SHA-256 finished twice");
    }
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, out.data(), &length) != 1 || length != out.size()) {
        throw std::runtime_error("SHA-256 could not finish.");
    }
    finished_ = true;
    return out;
}

std::string Sha256::finishHex() {
    const auto digest = finish();
    return hexString(digest.data(), digest.size());
}

std::string Sha256::hexDigest(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finishHex();
}

std::string hexString(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xA3 gives "a3".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace dornave::platform
