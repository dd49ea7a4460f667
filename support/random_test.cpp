// The generators and mixes of support against published vectors: ChaCha's block function at 20
// rounds (RFC 8439) and 12 rounds, the ChaCha12 word generator, SipHash-1-3 and the SplitMix64
// finaliser.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/chacha.hpp"
#include "support/hash.hpp"
#include "support/random_bytes.hpp"
#include "support/splitmix.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/uuid_sources.hpp"

namespace {

using support::ChaChaState;

// Serialises each word little-endian, so the word 0x0a0b0c0d contributes the bytes 0d 0c 0b 0a.
// This lets whole blocks be compared with byte listings.
std::vector<std::uint8_t> block_bytes(const ChaChaState& block) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t word : block) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

TEST(ChaCha, BlockFunctionMatchesRfc8439) {
    // RFC 8439, 2.3.2: key 00 01 … 1f, block count 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00
    // (the IETF layout: words 13–15 the nonce).
    std::array<std::uint8_t, 32> key;
    // The key is the bytes 0, 1, …, 31 in order.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    ChaChaState state = support::chacha_state(key, 1, 0);
    // These three stores replace what `chacha_state` put in words 13 to 15. Only word 12 keeps the
    // block count of 1 given above.
    state[13] = 0x09000000;
    state[14] = 0x4a000000;
    state[15] = 0;
    const ChaChaState expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                  0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                  0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                  0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    // The expected words are the finished block, compared whole; a mismatch prints all sixteen
    // words.
    EXPECT_EQ(support::chacha_block(state, 20), expected);
}

TEST(ChaCha, TwelveRoundsMatchThePublishedKeystream) {
    // The all-zero 256-bit key and IV, 12 rounds: the first two blocks of the keystream.
    const std::array<std::uint8_t, 32> zero{};
    const std::vector<std::uint8_t> first = {
        0x9b, 0xf4, 0x9a, 0x6a, 0x07, 0x55, 0xf9, 0x53, 0x81, 0x1f, 0xce, 0x12, 0x5f,
        0x26, 0x83, 0xd5, 0x04, 0x29, 0xc3, 0xbb, 0x49, 0xe0, 0x74, 0x14, 0x7e, 0x00,
        0x89, 0xa5, 0x2e, 0xae, 0x15, 0x5f, 0x05, 0x64, 0xf8, 0x79, 0xd2, 0x7a, 0xe3,
        0xc0, 0x2c, 0xe8, 0x28, 0x34, 0xac, 0xfa, 0x8c, 0x79, 0x3a, 0x62, 0x9f, 0x2c,
        0xa0, 0xde, 0x69, 0x19, 0x61, 0x0b, 0xe8, 0x2f, 0x41, 0x13, 0x26, 0xbe};
    const std::vector<std::uint8_t> second = {
        0x0b, 0xd5, 0x88, 0x41, 0x20, 0x3e, 0x74, 0xfe, 0x86, 0xfc, 0x71, 0x33, 0x8c,
        0xe0, 0x17, 0x3d, 0xc6, 0x28, 0xeb, 0xb7, 0x19, 0xbd, 0xcb, 0xcc, 0x15, 0x15,
        0x85, 0x21, 0x4c, 0xc0, 0x89, 0xb4, 0x42, 0x25, 0x8d, 0xcd, 0xa1, 0x4c, 0xf1,
        0x11, 0xc6, 0x02, 0xb8, 0x97, 0x1b, 0x8c, 0xc8, 0x43, 0xe9, 0x1e, 0x46, 0xca,
        0x90, 0x51, 0x51, 0xc0, 0x27, 0x44, 0xa6, 0xb0, 0x17, 0xe6, 0x93, 0x16};
    // Counters 0 and 1 are consecutive 64-byte blocks of a single keystream; both are checked byte
    // for byte through `block_bytes`.
    EXPECT_EQ(block_bytes(support::chacha_block(support::chacha_state(zero, 0, 0), 12)), first);
    EXPECT_EQ(block_bytes(support::chacha_block(support::chacha_state(zero, 1, 0), 12)), second);
}

TEST(ChaCha, TheGeneratorHandsOutTheKeystreamWordByWordAcrossRefills) {
    std::array<std::uint8_t, 32> seed;
    // The seed bytes are 1, 4, 7, …, 94, so no two seed bytes are equal.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
    support::ChaCha12Rng rng(seed);
    // Two refills of four blocks, and the first word of a third.
    for (std::uint64_t block = 0; block < 8; ++block) {
        const ChaChaState expected =
            support::chacha_block(support::chacha_state(seed, block, 0), 12);
        // ASSERT stops at the first wrong word, naming its block, rather than reporting every
        // later mismatch.
        for (const std::uint32_t word : expected) ASSERT_EQ(rng.next_u32(), word) << block;
    }
    // Word 128 is the first word of block 8, the start of the third refill.
    EXPECT_EQ(rng.next_u32(), support::chacha_block(support::chacha_state(seed, 8, 0), 12)[0]);
}

TEST(ChaCha, TheBlockCounterCarriesIntoItsHighWord) {
    const std::array<std::uint8_t, 32> zero{};
    // A counter of 2^32 overflows the low 32 bits. This checks that the counter occupies two
    // words, with word 12 holding the low half and word 13 the high.
    const ChaChaState state = support::chacha_state(zero, 0x1'0000'0000ULL, 0);
    EXPECT_EQ(state[12], 0u);
    EXPECT_EQ(state[13], 1u);
}

TEST(ChaCha, SystemSeededGeneratorsDiffer) {
    support::ChaCha12Rng a = support::ChaCha12Rng::from_system_random();
    support::ChaCha12Rng b = support::ChaCha12Rng::from_system_random();
    std::array<std::uint32_t, 4> from_a;
    std::array<std::uint32_t, 4> from_b;
    // Words are drawn alternately from the two generators. Comparing four words, rather than one,
    // keeps a coincidental match of a single word from failing the test.
    for (std::size_t i = 0; i < 4; ++i) {
        from_a[i] = a.next_u32();
        from_b[i] = b.next_u32();
    }
    EXPECT_NE(from_a, from_b);
}

// A source's bytes get the version and variant bits; the counting source already has them.
class FixedUuidSource final : public support::UuidSource {
public:
    std::expected<std::array<std::uint8_t, 16>, std::string> draw() override {
        std::array<std::uint8_t, 16> bytes;
        // With every bit set, the result shows exactly which bits the masks clear.
        bytes.fill(0xff);
        return bytes;
    }
};

TEST(UuidV4, SetsTheVersionAndVariantBitsAndStopsWhenTheSourceFails) {
    FixedUuidSource ones;
    using support::next_uuid_v4;
    using support::uuid_text;
    // Bytes 6 and 8 start the third and fourth groups. So 0xff becomes 0x4f there, shown as 4fff,
    // and 0xbf, shown as bfff.
    EXPECT_EQ(uuid_text(next_uuid_v4(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    support::testing::CountingUuidSource counting;
    // Successive draws from the same counting source give successive ids, so the source carries
    // state between calls.
    EXPECT_EQ(uuid_text(next_uuid_v4(counting)), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(uuid_text(next_uuid_v4(counting)), "00000000-0000-4000-8000-000000000002");
    support::testing::FailingUuidSource failing;
    // The message is the fatal prefix of `next_uuid_v4`, followed by the error text the failing
    // source returns.
    EXPECT_FATAL(next_uuid_v4(failing),
                 "could not retrieve random bytes for uuid: scripted random failure");
    std::array<std::uint8_t, 32> bytes{};
    // A real fill from the system source is expected to succeed; a value-less `expected` converts
    // to true.
    EXPECT_TRUE(support::try_fill_random_bytes(bytes));
}

TEST(SipHash13, MatchesKnownValues) {
    // Zero keys over the empty input, then values computed with a separate implementation.
    const support::SipKey zero{};
    // A null pointer with length 0 is the empty input; no bytes are read.
    EXPECT_EQ(support::siphash13(zero, nullptr, 0), 0xd1fba762150c532cULL);
    std::array<std::uint8_t, 64> message;
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    const support::SipKey reference{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
    // Fifteen bytes are one full 8-byte word plus a 7-byte tail; sixty-four bytes are eight full
    // words and no tail.
    EXPECT_EQ(support::siphash13(reference, message.data(), 15), 0xd320d86d2a519956ULL);
    EXPECT_EQ(support::siphash13(reference, message.data(), 64), 0xf17997ec4b4a6065ULL);
    // The F32 code (4) as 8 bytes and one lane as 2, little-endian.
    const std::uint8_t latch_f32[10] = {4, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    // Ten bytes are one full word and a 2-byte tail.
    EXPECT_EQ(support::siphash13(zero, latch_f32, sizeof latch_f32), 0x3443fafc782d3511ULL);
}

TEST(SipHash13, PiecesHashAsTheirConcatenation) {
    std::array<std::uint8_t, 20> message;
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    const support::SipKey key{1, 2};
    const std::uint64_t whole = support::siphash13(key, message.data(), message.size());
    // The split runs from 0 to 20 inclusive, so empty first and empty second pieces are both
    // covered. Splits inside an 8-byte word check that a partial word carried across two writes
    // hashes the same as one call.
    for (std::size_t split = 0; split <= message.size(); ++split) {
        support::SipHasher h(key, support::sip_1_3);
        h.write(message.data(), split);
        h.write(message.data() + split, message.size() - split);
        EXPECT_EQ(h.finish(), whole) << split;
    }
}

TEST(SplitMix64, TheFinaliserIsTheMixAlone) {
    // The mix only shifts, XORs and multiplies, so 0 stays 0.
    EXPECT_EQ(support::splitmix64_finalize(0), 0u);
    // 0x9e3779b97f4a7c15 is the SplitMix64 increment, so this is the first output of a generator
    // seeded with 0.
    EXPECT_EQ(support::splitmix64_finalize(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
}

}  // namespace
