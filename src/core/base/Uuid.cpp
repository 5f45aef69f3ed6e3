/*
 * Makes, reads and writes 16-byte UUIDs. random fills the bytes from the kernel and then sets the
 * version and variant bits; parse and toString convert to and from the 36-character text with
 * dashes.
 */
#include "base/Uuid.h"

#include "base/Hex.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace dornave {

Uuid Uuid::random() {
    Uuid u;
    std::size_t filled = 0;
    while (filled < u.bytes_.size()) {
        // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from
        // `filled`.
        const ssize_t n = getrandom(u.bytes_.data() + filled, u.bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    // The high half of byte 6 becomes version 4 (AB turns into 4B), and the top two bits of byte 8
    // become binary 10 (FF turns into BF).
    u.bytes_[6] = static_cast<std::uint8_t>((u.bytes_[6] & 0x0F) | 0x40);
    u.bytes_[8] = static_cast<std::uint8_t>((u.bytes_[8] & 0x3F) | 0x80);
    return u;
}

namespace {
bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}
} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid u;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int hi = hexDigitValue(text[i]);
        // Reading i + 1 stays inside the text: the groups between dashes have even lengths, so the
        // last pair is 34 and 35.
        const int lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        u.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

} // namespace dornave
