// `Delay`, `Chorus` and `Flanger` on impulses: where the echoes land, the clamps of their
// parameters (NaN taking the lower bound), the feedback, the mix, the lines' lengths, the LFO
// that follows the position, the channels' construction checks and the resets.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/delay.hpp"
#include "src/ops/modulated_delay.hpp"
#include "src/ops/testing/device_harness.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::ops {
namespace {

using testing::audio;
using testing::constant;
using testing::constant64;
using testing::inf;
using testing::Input;
using testing::nan;
using testing::per_frame;
using testing::per_frame64;
using testing::StageRun;
using tindra::testing::same_bits;

// An impulse at frame 0 of `frames` frames, in every channel.
Input impulse(std::uint64_t frames, std::uint16_t channels = 1) {
    std::vector<float> values(frames * channels, 0.0f);
    for (std::uint16_t c = 0; c < channels; ++c) values[c] = 1.0f;
    return audio(values, channels);
}

// The frame of the largest magnitude of channel `channel`.
std::uint64_t peak_frame(const std::vector<float>& out, std::uint16_t channels = 1,
                         std::uint16_t channel = 0) {
    std::uint64_t best = 0;
    for (std::uint64_t i = 0; i * channels < out.size(); ++i) {
        if (std::fabs(out[i * channels + channel]) > std::fabs(out[best * channels + channel])) {
            best = i;
        }
    }
    return best;
}

std::vector<float> delay_run(float delay_ms, float feedback, float mix, std::uint64_t frames) {
    return StageRun(delay_operator(false))
        .run({impulse(frames), constant(delay_ms), constant(feedback), constant(mix)}, frames);
}

// ---- Delay ------------------------------------------------------------------------------------

TEST(Delay, OneMillisecondEchoesFortyEightFramesLater) {
    const std::vector<float> out = delay_run(1.0f, 0.0f, 1.0f, 200);
    EXPECT_EQ(peak_frame(out), 48u);
    EXPECT_NEAR(out[48], 1.0f, 1e-5f);
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        if (i < 46 || i > 50) {
            EXPECT_EQ(out[i], 0.0f) << "frame " << i;
        }
    }
    // Below 1 ms and NaN clamp to 1 ms.
    EXPECT_TRUE(same_bits(delay_run(0.5f, 0.0f, 1.0f, 200), out));
    EXPECT_TRUE(same_bits(delay_run(nan, 0.0f, 1.0f, 200), out));
}

TEST(Delay, ThreeSecondsClampToTheLongestLine) {
    EXPECT_EQ(delay_line_length(48000.0f), 96003u);
    const std::vector<float> out = delay_run(3000.0f, 0.0f, 1.0f, 96004);
    EXPECT_EQ(peak_frame(out), 96000u);
    EXPECT_NEAR(out[96000], 1.0f, 0.01f);
    EXPECT_TRUE(same_bits(delay_run(2000.0f, 0.0f, 1.0f, 96004), out));
    EXPECT_TRUE(same_bits(delay_run(inf, 0.0f, 1.0f, 96004), out));
}

TEST(Delay, FeedbackClampsAndRingsAcrossBlocks) {
    // Each echo is fed back scaled: echoes at 48, 96, 144.
    const std::vector<float> half = delay_run(1.0f, 0.5f, 1.0f, 150);
    EXPECT_NEAR(half[96], 0.5f, 1e-5f);
    EXPECT_NEAR(half[144], 0.25f, 1e-5f);
    EXPECT_TRUE(same_bits(delay_run(1.0f, 1.2f, 1.0f, 150), delay_run(1.0f, 0.95f, 1.0f, 150)));
    EXPECT_TRUE(same_bits(delay_run(1.0f, -0.2f, 1.0f, 150), delay_run(1.0f, 0.0f, 1.0f, 150)));
    EXPECT_TRUE(same_bits(delay_run(1.0f, nan, 1.0f, 150), delay_run(1.0f, 0.0f, 1.0f, 150)));

    // Mix 0 passes the input unchanged while the line fills; a later block hears it.
    StageRun delay(delay_operator(false));
    const std::vector<float> signal{1.0f, -0.5f, 0.25f, 0.3f};
    std::vector<float> padded = signal;
    padded.resize(48, 0.0f);
    EXPECT_TRUE(same_bits(
        delay.run({audio(padded), constant(1.0f), constant(0.9f), constant(0.0f)}, 48), padded));
    const std::vector<float> wet =
        delay.run({audio(std::vector<float>(4, 0.0f)), constant(1.0f), constant(0.9f),
                   constant(1.0f)},
                  4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(wet[i], signal[i], 1e-5f) << "frame " << i;
    // A reset silences the line.
    delay.state().reset();
    EXPECT_TRUE(same_bits(delay.run({audio(std::vector<float>(48, 0.0f)), constant(1.0f),
                                     constant(0.9f), constant(1.0f)},
                                    48),
                          std::vector<float>(48, 0.0f)));
}

TEST(Delay, PerFrameDelaysReadEachFramesPosition) {
    // The delay jumps from 1 ms to 2 ms at frame 60: the impulse, 48 frames old by then, is
    // read again 96 frames after it was written.
    std::vector<float> delays(120, 1.0f);
    for (std::uint64_t i = 60; i < 120; ++i) delays[i] = 2.0f;
    const std::vector<float> out =
        StageRun(delay_operator(false))
            .run({impulse(120), per_frame(delays), constant(0.0f), constant(1.0f)}, 120);
    EXPECT_NEAR(out[48], 1.0f, 1e-5f);
    EXPECT_NEAR(out[96], 1.0f, 1e-5f);
    EXPECT_EQ(longest_read(96003), 96000.0f);
    EXPECT_EQ(longest_read(2), 0.0f);
}

// ---- Chorus and Flanger -----------------------------------------------------------------------

TEST(ModulatedDelay, TheLinesLengths) {
    EXPECT_EQ(chorus_max_delay(48000.0f), 2256.0f);
    EXPECT_FLOAT_EQ(flanger_max_delay(48000.0f), 1440.0001f);
    EXPECT_GT(flanger_max_delay(48000.0f), 1440.0f);
    StageRun chorus(chorus_operator(true));
    StageRun flanger(flanger_operator(true));
    StageRun delay(delay_operator(true));
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(chorus.state_as<ChorusState>().channels[c].line.length(), 2258u);
        EXPECT_EQ(flanger.state_as<FlangerState>().channels[c].line.length(), 1443u);
        EXPECT_EQ(delay.state_as<DelayState>().lines[c].length(), 96003u);
    }
    const ChorusState& s = chorus.state_as<ChorusState>();
    EXPECT_EQ(s.channels[0].phase_offset, 0.0);
    EXPECT_EQ(s.channels[1].phase_offset, 0.25);
    EXPECT_EQ(s.channels[1].max_delay, 2256.0f);
    EXPECT_EQ(s.channels[1].rate, 48000.0f);
}

TEST(ModulatedDelay, TheChannelChecks) {
    struct CheckRow {
        float max_delay;
        ModulatedDelayError error;
    };
    const CheckRow rows[] = {
        {1.5f, ModulatedDelayError::InvalidCapacity},
        {-4.0f, ModulatedDelayError::InvalidCapacity},
        {-inf, ModulatedDelayError::NotFinite},
        {nan, ModulatedDelayError::MaxDelayTooLarge},
        {inf, ModulatedDelayError::MaxDelayTooLarge},
        {0x1p61f, ModulatedDelayError::MaxDelayTooLarge},
        {0x1p64f, ModulatedDelayError::MaxDelayTooLarge},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.max_delay);
        const auto channel = new_modulated_delay_channel(row.max_delay, 0.0, 48000.0f);
        ASSERT_FALSE(channel.has_value());
        EXPECT_EQ(channel.error(), row.error);
    }
    const auto two = new_modulated_delay_channel(2.0f, 0.25, 100.0f);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->line.length(), 4u);
    EXPECT_EQ(modulated_delay_error_name(ModulatedDelayError::CapacityExceeded),
              "CapacityExceeded");
    EXPECT_EQ(modulated_delay_error_name(ModulatedDelayError::NegativeDepth), "NegativeDepth");
    EXPECT_EQ(modulated_delay_error_name(ModulatedDelayError::BelowMinimumDelay),
              "BelowMinimumDelay");

    // The states' construction at rates that give no line.
    EXPECT_FATAL(new_chorus_state(0.0f), "Failed to construct chorus channel: InvalidCapacity");
    EXPECT_FATAL(new_chorus_state(-inf), "Failed to construct chorus channel: NotFinite");
    EXPECT_FATAL(new_chorus_state(nan), "Failed to construct chorus channel: MaxDelayTooLarge");
    EXPECT_FATAL(new_flanger_state(0.0f), "Failed to construct flanger channel: InvalidCapacity");
    EXPECT_FATAL(new_flanger_state(-inf), "Failed to construct flanger channel: NotFinite");
    EXPECT_FATAL(new_flanger_state(nan), "Failed to construct flanger channel: MaxDelayTooLarge");
}

TEST(ModulatedDelay, TheLfoFollowsThePosition) {
    LfoPhase lfo;
    EXPECT_EQ(lfo.step(1000.0, 0.001), 0.0);  // 1.0 exactly, reduced to 0
    EXPECT_EQ(lfo.synced, 1u);
    EXPECT_EQ(lfo.step(1250.0, 0.001), 0.001 * (1250.0 - 1000.0) + 0.0);
    EXPECT_EQ(lfo.step(1250.0, 0.001), 0.25) << "a standing position holds it";
    // A jump back moves it back by the same time.
    EXPECT_EQ(lfo.step(250.0, 0.001), 0.25);
    EXPECT_EQ(lfo.last_position, 250.0);
}

// Chorus at position 0 (held): the left LFO at 0 reads base − 1, the right one a quarter cycle
// ahead at sin(π/2) = 1 reads base + depth − 1.
TEST(ModulatedDelay, ChorusAtPositionZero) {
    StageRun chorus(chorus_operator(true));
    // 10 ms is 480 frames, 2 ms of depth 96.
    const std::vector<float> out = chorus.run(
        {impulse(700, 2), constant(10.0f), constant(2.0f), constant(1.0f), constant(1.0f),
         constant64(0.0)},
        700);
    EXPECT_EQ(peak_frame(out, 2, 0), 480u);
    EXPECT_EQ(peak_frame(out, 2, 1), 576u);
    EXPECT_NEAR(out[2 * 480], 1.0f, 1e-4f);
    EXPECT_NEAR(out[2 * 576 + 1], 1.0f, 1e-4f);
    const ChorusState& s = chorus.state_as<ChorusState>();
    EXPECT_EQ(s.channels[0].lfo.phase, 0.0);
    EXPECT_EQ(s.channels[1].lfo.phase, 0.0);
    // A mix of 0 writes the dry signal and passes it; the chorus has no feedback.
    StageRun dry(chorus_operator(false));
    const std::vector<float> signal{0.5f, -0.25f, 0.125f};
    EXPECT_TRUE(same_bits(dry.run({audio(signal), constant(10.0f), constant(2.0f), constant(1.0f),
                                   constant(0.0f), per_frame64({0, 1, 2})},
                                  3),
                          signal));
}

TEST(ModulatedDelay, AMonoChorusUsesTheLeftPhase) {
    const std::vector<float> signal{1.0f, 0.5f, 0.25f, 0.0f, -0.5f, 0.0f};
    StageRun mono(chorus_operator(false));
    StageRun stereo(chorus_operator(true));
    const std::vector<Input> params{constant(6.0f), constant(3.0f), constant(7.0f),
                                    constant(0.5f), per_frame64({5, 6, 7, 8, 9, 10})};
    std::vector<Input> mono_inputs{audio(signal)};
    std::vector<float> both;
    for (float x : signal) both.insert(both.end(), {x, x});
    std::vector<Input> stereo_inputs{audio(both, 2)};
    mono_inputs.insert(mono_inputs.end(), params.begin(), params.end());
    stereo_inputs.insert(stereo_inputs.end(), params.begin(), params.end());
    const std::vector<float> out = mono.run(mono_inputs, 6);
    const std::vector<float> wide = stereo.run(stereo_inputs, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], wide[2 * i]) << "frame " << i;
    EXPECT_EQ(mono.state_as<ChorusState>().channels[1].lfo.synced, 0u);
    EXPECT_EQ(stereo.state_as<ChorusState>().channels[1].lfo.synced, 1u);
}

TEST(ModulatedDelay, FlangerDelaysAndFeedback) {
    // 0 ms and 0 ms of depth: a constant delay of 2 frames.
    const auto flanger = [](float delay, float depth, float feedback, float mix) {
        return StageRun(flanger_operator(false))
            .run({impulse(128), constant(delay), constant(depth), constant(0.5f),
                  constant(feedback), constant(mix), per_frame64(std::vector<double>(128, 3.0))},
                 128);
    };
    const std::vector<float> out = flanger(0.0f, 0.0f, 0.0f, 1.0f);
    std::vector<float> two_late(128, 0.0f);
    two_late[2] = 1.0f;
    EXPECT_TRUE(same_bits(out, two_late));
    EXPECT_TRUE(same_bits(flanger(nan, nan, 0.0f, 1.0f), out));
    // Feedback ±0.95 are the extremes: each pass feeds the echo back scaled.
    const std::vector<float> ringing = flanger(0.0f, 0.0f, -0.95f, 1.0f);
    EXPECT_EQ(ringing[4], -0.95f);
    EXPECT_TRUE(same_bits(flanger(0.0f, 0.0f, -2.0f, 1.0f), ringing));
    EXPECT_TRUE(same_bits(flanger(0.0f, 0.0f, nan, 1.0f), ringing)) << "NaN is −0.95";
    EXPECT_TRUE(same_bits(flanger(0.0f, 0.0f, 3.0f, 1.0f), flanger(0.0f, 0.0f, 0.95f, 1.0f)));
    // 1 ms with 1 ms of depth sweeps between 48 and 96 frames; near phase 0 it reads the middle.
    EXPECT_EQ(peak_frame(flanger(1.0f, 1.0f, 0.0f, 1.0f)), 72u);
}

TEST(ModulatedDelay, ResetSilencesAndUnsyncs) {
    StageRun flanger(flanger_operator(true));
    flanger.run({impulse(16, 2), constant(1.0f), constant(1.0f), constant(2.0f), constant(0.5f),
                 constant(0.5f), constant64(777.0)},
                16);
    FlangerState& s = flanger.state_as<FlangerState>();
    s.reset();
    for (const ModulatedDelayChannel& ch : s.channels) {
        EXPECT_EQ(ch.lfo.synced, 0u);
        EXPECT_EQ(ch.lfo.phase, 0.0);
        EXPECT_EQ(ch.lfo.last_position, 777.0);
        EXPECT_EQ(ch.line.write_index(), 0u);
        EXPECT_EQ(ch.line.tap(1), 0.0f);
    }
    EXPECT_EQ(s.channels[1].phase_offset, 0.25);
}

}  // namespace
}  // namespace kalvo::ops
