/*
 * Checks Sha256 against known digests of fixed texts, including the empty input. Also checks that
 * feeding the bytes in pieces gives the same digest as a single call.
 */
#include "support/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace support {
namespace {

// Two lower-case hex digits per byte, high nibble first, so 32 bytes give 64 characters.
std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The test vectors of FIPS 180-2.
TEST(Sha256, GivesTheStandardDigests) {
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256(bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::vector<std::uint8_t> bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Sha256 pieces;
    // The 20000 bytes go in as pieces of 8192, 8192 and 3616, the last cut short by the min.
    for (std::size_t at = 0; at < bytes.size(); at += 8192) {
        pieces.update(std::span(bytes).subspan(at, std::min<std::size_t>(8192, bytes.size() - at)));
    }
    // An empty update must leave the digest unchanged.
    pieces.update({});
    EXPECT_EQ(pieces.finish(), sha256(bytes));
}

}  // namespace
}  // namespace support
