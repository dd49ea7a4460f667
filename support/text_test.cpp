#include "support/text.hpp"

#include <gtest/gtest.h>

namespace support {
namespace {

struct Row {
    const char* name;
    const char* snake;
};

TEST(Text, SnakeCaseSplitsAtSeparatorsAndCaseRises) {
    const Row rows[] = {
        {"Big Kick", "big_kick"},
        {"  Big  Kick ", "big_kick"},  // empty words dropped
        {"bigKick", "big_kick"},
        {"Bass-2", "bass_2"},
        {"bass2Low", "bass2_low"},  // a capital after a digit starts a word
        {"HTTPServer", "httpserver"},  // capitals after capitals stay in the word
        {"already_snake", "already_snake"},
        {"Crème Brûlée", "crème_brûlée"},  // bytes above ASCII kept, inside their words
        {"-_-", ""},
        {"", ""},
        {"modulator_0000000A-00b0-0000-0000-000000000001",
         "modulator_0000000_a_00b0_0000_0000_000000000001"},
    };
    for (const Row& row : rows) EXPECT_EQ(to_snake_case(row.name), row.snake) << row.name;
}

}  // namespace
}  // namespace support
