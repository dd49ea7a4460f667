// Choosing an open's stream configuration from a scripted device.
#include <gtest/gtest.h>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "audio_loop/output_config.hpp"

namespace kalvo::audio_loop {
namespace {

using testing::FakeAudioHost;
using testing::FakeDevice;

// One scenario: the ranges the fake device reports, the default configuration's buffer-size range,
// the choice and the requested frames. A set config is the expected success; otherwise the error
// kind and value are expected.
struct ChoiceCase {
    const char* name;
    std::vector<SupportedOutputRange> ranges;
    std::optional<BufferSizeRange> default_range;
    RateChoice choice;
    std::uint32_t frames;
    std::optional<StreamConfig> config;  // or the error below
    // The error fields are read only when config is unset.
    OpenErrorKind error = OpenErrorKind::NoOutputConfig;
    std::uint32_t error_value = 0;
};

// Lets the cases write a buffer-size range, or the default's range, as two numbers.
constexpr std::optional<BufferSizeRange> sizes(std::uint32_t min, std::uint32_t max) {
    return BufferSizeRange{min, max};
}

TEST(ChooseStreamConfig, FollowsTheRangesTheRateChoiceAndTheSize) {
    // One stereo range over every rate, with the same sizes as the default range the cases give
    // it.
    const std::vector<SupportedOutputRange> wide = {{2, 8000, 192000, sizes(64, 1024)}};
    // Only 48 kHz, in two ranges: the first admits small buffers, the second any.
    const std::vector<SupportedOutputRange> split = {{1, 8000, 192000, std::nullopt},
                                                     {2, 48000, 48000, sizes(128, 256)},
                                                     {2, 48000, 48000, std::nullopt}};
    // Holds the 48000 default rate but neither 44100 nor anything above 96000.
    const std::vector<SupportedOutputRange> no_44100 = {{2, 48000, 96000, sizes(64, 1024)}};
    // Rate 0 is ignored, since DeviceDefault uses the default configuration's rate.
    const RateChoice device_default{RateChoiceKind::DeviceDefault, 0};
    // In the split case, 4000 frames skip the mono range and the 128 to 256 range, then match the
    // third range, which has no sizes. In the last case, the only range is mono and the defaults
    // ask for 2 channels, so nothing matches; with no size requested, that is reported as the
    // rate.
    const ChoiceCase cases[] = {
        {"defaults", wide, sizes(64, 1024), device_default, 0,
         StreamConfig{std::nullopt, 48000, 2}},
        {"default rate with a size in range", wide, sizes(64, 1024), device_default, 256,
         StreamConfig{256, 48000, 2}},
        {"a range without sizes takes any size", split, std::nullopt, device_default, 4000,
         StreamConfig{4000, 48000, 2}},
        {"default rate, size below every range and the default's", wide, sizes(64, 1024),
         device_default, 32, std::nullopt, OpenErrorKind::UnsupportedBufferSize, 32},
        {"default rate, size outside the ranges but no default range", no_44100, std::nullopt,
         RateChoice{RateChoiceKind::DeviceDefault, 0}, 2048, StreamConfig{2048, 48000, 2}},
        {"exact 44100 excluded", no_44100, sizes(64, 1024),
         RateChoice{RateChoiceKind::Exact, 44100}, 0, std::nullopt,
         OpenErrorKind::UnsupportedSampleRate, 44100},
        {"exact 44100 excluded, with a size", no_44100, sizes(64, 1024),
         RateChoice{RateChoiceKind::Exact, 44100}, 256, std::nullopt,
         OpenErrorKind::UnsupportedSampleRate, 44100},
        {"exact 48000 with an unsupported size", no_44100, sizes(64, 1024),
         RateChoice{RateChoiceKind::Exact, 48000}, 2048, std::nullopt,
         OpenErrorKind::UnsupportedBufferSize, 2048},
        {"exact 96000", no_44100, sizes(64, 1024), RateChoice{RateChoiceKind::Exact, 96000}, 512,
         StreamConfig{512, 96000, 2}},
        {"preferred and supported", no_44100, sizes(64, 1024),
         RateChoice{RateChoiceKind::Preferred, 96000}, 0, StreamConfig{std::nullopt, 96000, 2}},
        {"preferred and unsupported falls back to the default rate", no_44100, sizes(64, 1024),
         RateChoice{RateChoiceKind::Preferred, 44100}, 128, StreamConfig{128, 48000, 2}},
        {"only ranges of another channel count", {{1, 8000, 192000, std::nullopt}},
         sizes(64, 1024), RateChoice{RateChoiceKind::Exact, 48000}, 0, std::nullopt,
         OpenErrorKind::UnsupportedSampleRate, 48000},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case keeps one case's ranges from reaching the next.
        FakeAudioHost host;
        host.default_device->ranges = c.ranges;
        auto device = host.default_output_device();
        // Every case uses 2 channels at 48000; only the default buffer-size range varies.
        const DefaultOutputConfig defaults{2, 48000, c.default_range};
        auto config = choose_stream_config(*device, defaults, c.choice, c.frames);
        if (c.config) {
            // On an unexpected failure, the error's text shows why the choice failed.
            ASSERT_TRUE(config.has_value()) << display_text(config.error());
            EXPECT_EQ(*config, *c.config);
        } else {
            ASSERT_FALSE(config.has_value());
            EXPECT_EQ(config.error().kind, c.error);
            // The value is the rate or size that was refused, matching the kind.
            EXPECT_EQ(config.error().value, c.error_value);
        }
    }
}

TEST(SelectOutputConfig, TakesTheFirstMatchingRangeAndNothingFromANonEndpoint) {
    FakeAudioHost host;
    // The first range allows 44100 only at exactly 512 frames; the second spans 8000 to 96000 with
    // sizes 64 to 128.
    host.default_device->ranges = std::vector<SupportedOutputRange>{
        {2, 44100, 44100, sizes(512, 512)}, {2, 8000, 96000, sizes(64, 128)}};
    auto device = host.default_output_device();
    EXPECT_EQ(select_output_config(*device, 2, 44100, 512), (StreamConfig{512, 44100, 2}));
    // The first range refuses 64 frames, so the second range, which holds both 44100 and 64,
    // supplies the match.
    EXPECT_EQ(select_output_config(*device, 2, 44100, 64), (StreamConfig{64, 44100, 2}));
    // 256 frames lie in neither range's sizes.
    EXPECT_EQ(select_output_config(*device, 2, 44100, 256), std::nullopt);
    // 96001 is above every range's maximum, which is inclusive at 96000.
    EXPECT_EQ(select_output_config(*device, 2, 96001, std::nullopt), std::nullopt);

    // The ranges still match, so the none here comes from the endpoint check alone.
    host.default_device->output_endpoint = false;
    EXPECT_EQ(select_output_config(*host.default_output_device(), 2, 44100, std::nullopt),
              std::nullopt);
    // The endpoint flag is restored so that the unreadable ranges are the only reason for the none
    // below.
    host.default_device->output_endpoint = true;
    host.default_device->ranges =
        std::unexpected(audio_error(run::StreamErrorKind::Backend, "unreadable"));
    EXPECT_EQ(select_output_config(*host.default_output_device(), 2, 44100, std::nullopt),
              std::nullopt);
}

}  // namespace
}  // namespace kalvo::audio_loop
