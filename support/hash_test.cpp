/*
 * Checks SipHash-2-4 against reference outputs, that split writes equal one write, that the
 * process key is one nonzero value, that texts hash with their length, and that the keyed maps
 * store and find ids and texts.
 */
#include "support/hash.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/uuid.hpp"

namespace {

// The reference key 00 01 … 0f of the SipHash paper's test vectors.
support::SipKey reference_key() { return {0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL}; }

TEST(SipHash, MatchesReferenceVectors) {
    std::array<std::uint8_t, 64> message;
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    // Length 0 hashes only the final length block; 15 bytes take one full block and a 7-byte tail.
    EXPECT_EQ(support::siphash24(reference_key(), message.data(), 0), 0x726FDB47DD0E0E31ULL);
    EXPECT_EQ(support::siphash24(reference_key(), message.data(), 15), 0xA129CA6149BE45E5ULL);
}

TEST(SipHash, PiecesHashAsTheirConcatenation) {
    std::array<std::uint8_t, 64> message;
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    // The lengths sit on both sides of the 8-byte block boundaries and every split is tried, so
    // the tail-completing loop in write runs with every count of pending bytes.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u}) {
        const std::uint64_t whole = support::siphash24(reference_key(), message.data(), length);
        for (std::size_t split = 0; split <= length; ++split) {
            support::SipHasher h(reference_key());
            h.write(message.data(), split);
            h.write(message.data() + split, length - split);
            EXPECT_EQ(h.finish(), whole) << length << " split at " << split;
        }
    }
}

TEST(SipHash, ProcessKeyIsDrawnOnceAndIsNotZero) {
    const support::SipKey& a = support::process_sip_key();
    const support::SipKey& b = support::process_sip_key();
    EXPECT_EQ(&a, &b);
    EXPECT_FALSE(a.k0 == 0 && a.k1 == 0);
}

TEST(SipHash, TextsHashWithTheirLength) {
    // ("ab", "c") and ("a", "bc") feed different bytes.
    support::SipHasher first(reference_key());
    hash_append(first, std::string_view("ab"));
    hash_append(first, std::string_view("c"));
    support::SipHasher second(reference_key());
    hash_append(second, std::string_view("a"));
    hash_append(second, std::string_view("bc"));
    // Without the length prefixes both hashers would be fed the same bytes a, b, c.
    EXPECT_NE(first.finish(), second.finish());
}

TEST(HashMap, HoldsIdsAndTexts) {
    support::HashMap<support::Uuid, int> by_id;
    for (std::uint64_t i = 0; i < 100; ++i) by_id[support::Uuid::from_u64s(i, ~i)] = int(i);
    // The test expects every i to give a distinct id, so all 100 entries stay.
    EXPECT_EQ(by_id.size(), 100u);
    EXPECT_EQ(by_id.at(support::Uuid::from_u64s(42, ~42ULL)), 42);
    support::HashSet<std::string> texts{"a", "b", "a"};
    EXPECT_EQ(texts.size(), 2u);
}

}  // namespace
