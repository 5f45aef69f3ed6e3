/*
 * Checks SHA-256 against published digests, then checks that splitting the input leaves the result
 * unchanged and that a finished hasher is closed. The static hexDigest serves as the reference for
 * the update and finishHex route.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace dornave::platform {
namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(Sha256::hexDigest(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hexDigest("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes plus one padding byte and the 8-byte length make 65, one over a 64-byte
    // block, so the padding spills into a second block.
    EXPECT_EQ(Sha256::hexDigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
    const std::string data(1'000'003, 'a');
    Sha256 h;
    h.update(data.substr(0, 1));
    h.update(std::string_view{});
    h.update(data.substr(1, 65'535));
    h.update(data.substr(65'536));
    const std::string pieces = h.finishHex();
    EXPECT_EQ(pieces, Sha256::hexDigest(data));
    // The data is one repeated letter, so a digest that lost a single byte would show up only
    // here.
    EXPECT_NE(pieces, Sha256::hexDigest(data.substr(1)));
}

TEST(Sha256, FinishedDigestTakesNoMoreData) {
    Sha256 h;
    h.update("abc");
    EXPECT_EQ(h.finish().size(), 32U);
    EXPECT_THROW(h.update("x"), std::logic_error);
    EXPECT_THROW(h.finish(), std::logic_error);
}

} // namespace
} // namespace dornave::platform
