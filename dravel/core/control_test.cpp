/*
 * Checks that a control serves as many frames as its shortest per-frame lane and that reading past
 * a lane stops. It also checks that envelope settings read the lanes as attack, decay, sustain and
 * release, with the clamping and NaN rules compared bit for bit.
 */
#include "dravel/core/control.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

const float quiet_nan = std::numeric_limits<float>::quiet_NaN();

ControlLane constant(float v) { return ControlLane::constant_value(v); }

TEST(Control, FramesServedAreTheShortestPerFrameLane) {
    const std::array<float, 10> ten{};
    const std::array<float, 4> four{};
    const Control all_constant{{constant(1), constant(2), constant(3), constant(4)}};
    const Control one_lane{{constant(1), ControlLane::per_frame(ten), constant(3), constant(4)}};
    const Control two_lanes{
        {ControlLane::per_frame(ten), constant(2), constant(3), ControlLane::per_frame(four)}};
    // With every lane constant no lane limits the block, so max_frames stays at the
    // any_frame_count sentinel.
    EXPECT_EQ(all_constant.max_frames(), any_frame_count);
    EXPECT_EQ(one_lane.max_frames(), 10u);
    EXPECT_EQ(two_lanes.max_frames(), 4u);
}

TEST(Control, ReadingPastAPerFrameLaneStops) {
    const std::array<float, 10> ten{};
    const ControlLane lane = ControlLane::per_frame(ten);
    EXPECT_EQ(lane.at(9), 0.0f);
    EXPECT_FATAL(lane.at(10), "index 10 out of range for length 10");
    // A constant lane ignores the index, so any frame reads the same value.
    EXPECT_EQ(constant(2.5f).at(1'000'000), 2.5f);
}

// Compares bit patterns so that a NaN field can match its expected NaN and signed zeros are told
// apart.
std::string bits(const EnvelopeSettings& s) {
    std::string out;
    for (const float v :
         {s.attack, s.attack_ratio, s.decay, s.decay_ratio, s.release, s.release_ratio, s.sustain})
        out += std::to_string(std::bit_cast<std::uint32_t>(v)) + " ";
    return out;
}

TEST(Control, EnvelopeSettingsReadLanesInAttackDecaySustainReleaseOrder) {
    // Lane values: attack, decay, sustain, release.
    struct Case {
        std::array<float, 4> lanes;
        EnvelopeSettings expected;
    };
    const Case cases[] = {
        {{0.01f, 0.2f, 0.5f, 0.3f}, {0.01f, 0.001f, 0.2f, 0.001f, 0.3f, 0.001f, 0.5f}},
        {{-1.0f, quiet_nan, 2.5f, 0.4f}, {0.0f, 0.001f, 0.0f, 0.001f, 0.4f, 0.001f, 1.0f}},
        {{0.0f, -0.0f, -3.0f, 7.0f}, {0.0f, 0.001f, 0.0f, 0.001f, 7.0f, 0.001f, 0.0f}},
        {{1.0f, 2.0f, quiet_nan, 3.0f}, {1.0f, 0.001f, 2.0f, 0.001f, 3.0f, 0.001f, quiet_nan}},
    };
    for (const Case& c : cases) {
        const Control control{{constant(c.lanes[0]), constant(c.lanes[1]), constant(c.lanes[2]),
                               constant(c.lanes[3])}};
        EXPECT_EQ(bits(envelope_settings_at(control, 0)), bits(c.expected))
            << c.lanes[0] << " " << c.lanes[1] << " " << c.lanes[2] << " " << c.lanes[3];
    }
}

TEST(Control, EnvelopeSettingsReadPerFrameLanesAtTheFrame) {
    const std::array<float, 10> decays{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Control control{
        {constant(0.5f), ControlLane::per_frame(decays), constant(0.25f), constant(0.1f)}};
    // Frame 7 of the decay lane holds 7, and the constant lanes give their own values.
    const EnvelopeSettings s = envelope_settings_at(control, 7);
    EXPECT_EQ(s, (EnvelopeSettings{0.5f, 0.001f, 7.0f, 0.001f, 0.1f, 0.001f, 0.25f}));
    // Frame 10 is past the 10-value decay lane, so reading it stops.
    EXPECT_FATAL(envelope_settings_at(control, 10), "index 10 out of range for length 10");
}

}  // namespace
}  // namespace dravel
