#pragma once

// The messages between the app and the memory helper, one JSON value a line over its socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The two operations between the application and the memory helper, one JSON
// value a line each way over the helper's Unix-domain socket:
//   {"method":"ping"}               -> 1
//   {"method":"clearCachedMemory"}  -> {"success":true}
//                                      {"success":false,"message":"…"}
// A line the helper cannot read is answered with {"error":"…"}.
namespace dornave::MemoryHelperProtocol {

enum class Method { ping, clearCachedMemory };

// The longest line either side reads, line feed excluded; the protocol's own
// lines are far shorter, so a longer one is not a request.
inline constexpr std::size_t maxLineBytes = 4096;
// What the helper answers to a ping.
inline constexpr std::int64_t pingAnswer = 1;

struct ClearReply {
    bool success = false;
    std::optional<std::string> message = std::nullopt;
    bool operator==(const ClearReply&) const = default;
};

// Each encoder returns one line, line feed included.
std::string encodeRequest(Method method);
std::string encodePingReply();
std::string encodeClearReply(const ClearReply& reply);
std::string encodeError(std::string_view message);

// Readers take a line without its line feed and give nothing for anything that
// is not exactly the protocol's form.
std::optional<Method> parseRequest(std::string_view line);
std::optional<std::int64_t> parsePingReply(std::string_view line);
std::optional<ClearReply> parseClearReply(std::string_view line);

} // namespace dornave::MemoryHelperProtocol
