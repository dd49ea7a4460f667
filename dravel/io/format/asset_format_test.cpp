/*
 * Checks every form of text an AssetFormatMismatch produces. Each case fixes the compact debug
 * record, the expanded multi-line one and the display sentence for the same value. The cases cover
 * a present and an absent sample rate, mono and stereo mismatched both ways, and channel counts of
 * 0 and 6 that fall back to a number.
 */
#include "dravel/io/format/asset_format.hpp"

#include <gtest/gtest.h>

namespace dravel {
namespace {

TEST(AssetFormatMismatch, Texts) {
    using M = AssetFormatMismatch;
    struct Case {
        AssetFormatMismatch mismatch;
        const char* debug;
        const char* expanded;
        const char* display;
    };
    const Case cases[] = {
        {{M::SampleRate{44100, 48000}},
         "SampleRate { declared: 44100, found: Some(48000) }",
         "SampleRate {\n    declared: 44100,\n    found: Some(\n        48000,\n    ),\n}",
         "it is 48000 Hz, not 44100 Hz"},
        {{M::SampleRate{44100, std::nullopt}},
         "SampleRate { declared: 44100, found: None }",
         "SampleRate {\n    declared: 44100,\n    found: None,\n}",
         "it has no sample rate, but 44100 Hz was declared"},
        {{M::Channels{ChannelCount::Mono, 2}},
         "Channels { declared: Mono, found: 2 }",
         "Channels {\n    declared: Mono,\n    found: 2,\n}",
         "it is stereo, not mono"},
        {{M::Channels{ChannelCount::Stereo, 1}},
         "Channels { declared: Stereo, found: 1 }",
         "Channels {\n    declared: Stereo,\n    found: 1,\n}",
         "it is mono, not stereo"},
        {{M::Channels{ChannelCount::Stereo, 0}},
         "Channels { declared: Stereo, found: 0 }",
         "Channels {\n    declared: Stereo,\n    found: 0,\n}",
         "it is 0 channels, not stereo"},
        {{M::Channels{ChannelCount::Mono, 6}},
         "Channels { declared: Mono, found: 6 }",
         "Channels {\n    declared: Mono,\n    found: 6,\n}",
         "it is 6 channels, not mono"},
        {{M::Length{1000, 990}},
         "Length { declared: 1000, found: 990 }",
         "Length {\n    declared: 1000,\n    found: 990,\n}",
         "it is 990 frames long, not 1000"},
    };
    for (const Case& c : cases) {
        // Without the flag the record stays on one line.
        EXPECT_EQ(support::debug_text(c.mismatch), c.debug);
        // The expanded form puts each field on its own indented line, nests Some(...) one level
        // deeper, and ends every field with a comma.
        EXPECT_EQ(support::debug_text(c.mismatch, true), c.expanded);
        // The fmt formatter comes from SUPPORT_FORMAT_AS_DISPLAY, so this yields the display text.
        EXPECT_EQ(fmt::format("{}", c.mismatch), c.display);
    }
}

}  // namespace
}  // namespace dravel
