/*
 * Checks beats_text on whole beats, a half beat, a single tick and both int64 extremes, where the
 * division gives values of equal size and opposite sign.
 */
#include "src/document/storage/beats_text.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(BeatsText, TicksAsBeats) {
    using kalvo::document::Beats;
    const struct {
        std::int64_t ticks;
        std::string_view text;
    } cases[] = {
        {0, "0"},
        {1'241'856'000, "1"},
        {-1'241'856'000, "-1"},
        {-2'483'712'000, "-2"},
        {-620'928'000, "-0.5"},
        {-1, "-0.0000000008052463409606267"},
        {std::numeric_limits<std::int64_t>::max(), "7427086583.995871"},
        {std::numeric_limits<std::int64_t>::min(), "-7427086583.995871"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kalvo::document::beats_text(Beats{c.ticks}), c.text) << c.ticks;
}

}  // namespace
