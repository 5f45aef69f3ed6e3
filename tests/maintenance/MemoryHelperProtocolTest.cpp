/*
 * Fixes the text that client and helper exchange: one JSON value per line, ended by a newline. The
 * encoders are compared byte for byte, and the parsers are given the line without its newline.
 * They accept only the exact shapes and return an empty result for everything else.
 */
#include "MemoryHelperProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace dornave {
namespace {

namespace P = MemoryHelperProtocol;
using namespace std::string_literals;

TEST(MemoryHelperProtocol, LinesOnTheWire) {
    EXPECT_EQ(P::encodeRequest(P::Method::ping), "{\"method\":\"ping\"}\n");
    EXPECT_EQ(P::encodeRequest(P::Method::clearCachedMemory),
              "{\"method\":\"clearCachedMemory\"}\n");
    EXPECT_EQ(P::encodePingReply(), "1\n");
    // An empty message is left out of the line altogether.
    EXPECT_EQ(P::encodeClearReply({.success = true}), "{\"success\":true}\n");
    EXPECT_EQ(P::encodeClearReply({.success = false,
                                   .message = "A memory cleanup is already "
                                              "running."}),
              "{\"message\":\"A memory cleanup is already running.\",\"success\":false}\n");
}

TEST(MemoryHelperProtocol, RequestsRoundTrip) {
    for (const auto method : {P::Method::ping, P::Method::clearCachedMemory}) {
        std::string line = P::encodeRequest(method);
        // Drops the newline, which parseRequest does not expect.
        line.pop_back();
        EXPECT_EQ(P::parseRequest(line), method);
    }
}

TEST(MemoryHelperProtocol, AnythingElseIsNoRequest) {
    // Key names are case-sensitive, extra keys are refused and nothing may follow the object. The
    // s suffix keeps the bytes after an embedded NUL; as plain literals those lines would end at
    // the NUL and test nothing new.
    for (const std::string& line : std::vector<std::string>{
             "", "ping", "1", "[]", "null", "{}", "{\"method\":\"purge\"}", "{\"method\":1}",
             "{\"method\":\"ping\",\"extra\":true}", "{\"Method\":\"ping\"}",
             "{\"method\":\"ping\"", "{\"method\":\"ping\"} {}", "{\"method\":\"p\xffing\"}",
             "{\"method\":\"" + std::string(5000, 'x') + "\"}",
             // The parser reads up to a NUL and keeps the last of equal keys:
             // either would let a line say more than the check saw.
             "{\"method\":\"ping\"}\0{\"method\":\"clearCachedMemory\"}"s,
             "{\"method\":\"clearCachedMemory\"}\0"s,
             "{\"method\":\"ping\",\"method\":\"clearCachedMemory\"}",
             "{\"method\":\"clearCachedMemory\",\"method\":\"clearCachedMemory\"}"}) {
        EXPECT_FALSE(P::parseRequest(line)) << line.substr(0, 60);
    }
}

TEST(MemoryHelperProtocol, ClearRepliesAreRead) {
    EXPECT_EQ(P::parseClearReply("{\"success\":true}"), P::ClearReply{.success = true});
    EXPECT_EQ(P::parseClearReply("{\"success\":false,\"message\":\"No.\"}"),
              (P::ClearReply{.success = false, .message = "No."}));
    // A null message counts as no message, but below a number in its place spoils the reply.
    EXPECT_EQ(P::parseClearReply("{\"success\":false,\"message\":null}"),
              P::ClearReply{.success = false});
    // The number 1 does not pass for true, and a reply that lacks "success" is no clear reply,
    // even if it carries an error.
    for (const char* line : {"1", "{\"success\":1}", "{\"message\":\"x\"}",
                             "{\"success\":false,\"message\":3}", "{\"error\":\"x\"}"}) {
        EXPECT_FALSE(P::parseClearReply(line)) << line;
    }
}

TEST(MemoryHelperProtocol, PingRepliesAreRead) {
    EXPECT_EQ(P::parsePingReply("1"), 1);
    // The answer has to be the number 1; the same digit as a string is refused.
    EXPECT_FALSE(P::parsePingReply("\"1\""));
    EXPECT_FALSE(P::parsePingReply("{\"success\":true}"));
}

} // namespace
} // namespace dornave
