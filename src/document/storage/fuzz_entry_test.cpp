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

constexpr std::string_view core_fixture = R"({"timeline": {"lanes": [
  {"id": "00000000-0000-0000-0000-000000000001", "name": "a\u00e9",
   "items": {"00000000-0000-0000-0000-0000000000a1": -5, "00000000-0000-0000-0000-0000000000a2": 9}},
  ["00000000-0000-0000-0000-000000000002", null, {"00000000-0000-0000-0000-0000000000a3": 0}]
], "body_length": 1241856000, "x": [{}]}})";

constexpr std::string_view audio_fixture = R"({"audio": ["00000000-0000-0000-0000-0000000000f1",
  {"head_start": 0, "body_start": 10, "tail_start": 20, "tail_end": 30},
  {"stream": {"prefetch_ms": 250}}]})";

constexpr std::string_view instances_fixture = R"({
  "00000000-0000-0000-0000-0000000000a1": {"clip": "00000000-0000-0000-0000-0000000000c1",
    "input_values": {"00000000-0000-0000-0000-0000000000b1": {"decimal": 0.5}},
    "context_values": {"tempo": {"integer": 120}}},
  "00000000-0000-0000-0000-0000000000a2": ["00000000-0000-0000-0000-0000000000c2", {}, {}]
})";

constexpr std::string_view inputs_fixture = R"([
  {"id": "00000000-0000-0000-0000-0000000000b1", "name": "gain", "description": "",
   "kind": {"decimal": {"bipolar": false, "default_value": 0.5, "min": 0, "max": 1}}},
  ["00000000-0000-0000-0000-0000000000b2", null, "d", {"bool": {"default_value": true}}]
])";

TEST(FuzzEntry, EveryProperPrefixOfAClipPartFails) {
    const auto fixtures = {std::pair{core_fixture, 0}, std::pair{audio_fixture, 0},
                           std::pair{instances_fixture, 1}, std::pair{inputs_fixture, 2}};
    for (const auto& [fixture, part] : fixtures) {
        const auto whole = read_fuzz_input(bytes(fixture));
        const bool ok[] = {whole.core.has_value(), whole.instances.has_value(),
                           whole.inputs.has_value()};
        ASSERT_TRUE(ok[part]) << fixture;
        for (std::size_t length = 0; length < fixture.size(); ++length) {
            const auto result = read_fuzz_input(bytes(fixture.substr(0, length)));
            EXPECT_FALSE(result.core) << length;
            EXPECT_FALSE(result.instances) << length;
            EXPECT_FALSE(result.inputs) << length;
        }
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
        for (const std::string_view part : {core_fixture, instances_fixture, inputs_fixture}) {
            std::string changed(part);
            changed[random() % changed.size()] = alphabet[random() % alphabet.size()];
            (void)read_fuzz_input(bytes(changed));
        }
    }
}

}  // namespace
