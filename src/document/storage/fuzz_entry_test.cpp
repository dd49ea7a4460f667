#include "src/document/storage/fuzz_entry.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using kalvo::document::read_fuzz_input;

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view fixture = R"({
  "version": 13,
  "extra": [1, 2.5e3, {"deep": [[["\u00e9\uD83D\uDE00"]]]}, null, true],
  "document": {
    "id": "{00112233-4455-6677-8899-AABBCCDDEEFF}",
    "name": "caf\u00e9 \u20ac",
    "authors": ["a", "b\n"],
    "description": "",
    "sample_rate": 48000,
    "context_values": {"tempo": {"decimal": 120.5}}
  }
})";

TEST(FuzzEntry, ReadsTheFixtureOnBothPaths) {
    const auto result = read_fuzz_input(bytes(fixture));
    ASSERT_TRUE(result.tree);
    ASSERT_TRUE(result.stream);
    EXPECT_EQ(*result.tree, *result.stream);
    EXPECT_EQ(result.stream->sample_rate, 48000u);
}

TEST(FuzzEntry, EveryProperPrefixFailsWithoutACrash) {
    for (std::size_t length = 0; length < fixture.size(); ++length) {
        const auto result = read_fuzz_input(bytes(fixture.substr(0, length)));
        EXPECT_FALSE(result.tree) << length;
        EXPECT_FALSE(result.stream) << length;
    }
}

TEST(FuzzEntry, DeepNestingReturns) {
    for (const std::size_t depth : {127u, 128u, 100'000u}) {
        const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        (void)read_fuzz_input(bytes(arrays));
        (void)read_fuzz_input(bytes(R"({"x": )" + arrays + "}"));
        (void)read_fuzz_input(bytes(std::string(depth, '{')));
        (void)read_fuzz_input(bytes(std::string(depth, '[')));
    }
}

TEST(FuzzEntry, RandomBytesAndMutationsReturn) {
    std::mt19937_64 random(12345);
    const std::string alphabet = "{}[]\":,0123456789-+.eEtrufalsn \\u\xC3\xA9\x80\xFF";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = random() % 64;
        for (std::size_t i = 0; i < length; ++i) {
            text += round % 2 == 0 ? static_cast<char>(random() & 0xFF)
                                   : alphabet[random() % alphabet.size()];
        }
        (void)read_fuzz_input(bytes(text));
        // A mutated fixture: one byte replaced.
        std::string mutated(fixture);
        mutated[random() % mutated.size()] = alphabet[random() % alphabet.size()];
        (void)read_fuzz_input(bytes(mutated));
    }
}

}  // namespace
