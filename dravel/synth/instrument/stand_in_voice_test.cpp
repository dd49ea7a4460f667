#include "dravel/synth/instrument/stand_in_voice.hpp"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "support/testing/allocation_counter.hpp"

namespace dravel {
namespace {

using testing::at_run_time;

TEST(StandInVoice, GainIsTheClampedVelocityTimesAQuarter) {
    StandInPoly poly = new_stand_in_poly(48000.0f, 512);
    // Velocity 2 clamps to 1 and −1 clamps to 0, so the clamp is tested at both ends as well as
    // inside the range.
    for (const auto& [velocity, gain] : {std::pair{2.0f, 0.25f}, std::pair{-1.0f, 0.0f},
                                         std::pair{0.5f, 0.125f}, std::pair{1.0f, 0.25f}}) {
        const std::uint64_t voice = poly_note_on(poly, 1, 60.0f, velocity);
        EXPECT_EQ(poly.voice(voice).gain, gain) << velocity;
    }
}

TEST(StandInVoice, IncrementIsTheNoteFrequencyOverTheRate) {
    StandInPoly poly = new_stand_in_poly(48000.0f, 512);
    // At pitch 69, exp2(0) is exactly 1, so the increment must equal the plain division.
    EXPECT_EQ(poly.voice(poly_note_on(poly, 1, 69.0f, 1.0f)).increment, 440.0f / 48000.0f);
    const float pitch = 60.5f;
    // A fractional pitch makes exp2 give an inexact result, so the expected value is computed by
    // the same expression through libm for an exact comparison.
    const float expected =
        440.0f * std::exp2((at_run_time(pitch) - 69.0f) / 12.0f) / at_run_time(48000.0f);
    EXPECT_EQ(poly.voice(poly_note_on(poly, 2, pitch, 1.0f)).increment, expected);
}

TEST(StandInVoice, NoteOnRestartsThePhase) {
    StandInPoly poly = new_stand_in_poly(48000.0f, 512);
    const std::uint64_t voice = poly_note_on(poly, 1, 60.0f, 1.0f);
    poly.voice(voice).phase = 0.7f;
    // A note-on for an id that already sounds gets that same voice back.
    EXPECT_EQ(poly_note_on(poly, 1, 62.0f, 1.0f), voice);
    EXPECT_EQ(poly.voice(voice).phase, 0.0f);
}

TEST(StandInVoice, SixteenBusyVoicesGiveANewNoteTheOldest) {
    StandInPoly poly = new_stand_in_poly(48000.0f, 512);
    EXPECT_EQ(poly.voices().size(), stand_in_voice_count);
    for (std::int32_t id = 0; id < 16; ++id) EXPECT_EQ(poly_note_on(poly, id, 60.0f, 1.0f), id);
    // 1000 ticks at 48 kHz outlast the 480-sample attack, so all voices are past attack and
    // equally advanced. Only their start order then picks the voice to take.
    for (StandInVoice& v : poly.voices())
        for (int n = 0; n < 1000; ++n) v.envelope.tick();  // all in decay or sustain
    EXPECT_EQ(poly_note_on(poly, 100, 60.0f, 1.0f), 0u);
    EXPECT_EQ(poly_note_on(poly, 101, 60.0f, 1.0f), 1u);
}

// The f32 coefficient of a segment through libm at run time.
float libm_coefficient(float time, float ratio, float rate) {
    // For the attack, ratio 1 gives exp(−ln 2 / 441) at 44.1 kHz. The time-constant argument is
    // time × rate samples.
    return std::exp(-std::log((1.0f + at_run_time(ratio)) / at_run_time(ratio)) /
                    (at_run_time(time) * at_run_time(rate)));
}

TEST(StandInVoice, VoicesCarryTheRunnersEnvelope) {
    // Attack 10 ms to 1 with ratio 1, decay 0.25 s to sustain 0.6 and release 0.3 s, both with
    // ratio 0.001: at 44.1 kHz segments of 441, 11025 and 13230 samples (13230.001 in f32).
    const StandInPoly poly = new_stand_in_poly(44100.0f, 256);
    const float attack = libm_coefficient(0.01f, 1.0f, 44100.0f);
    const float decay = libm_coefficient(0.25f, 0.001f, 44100.0f);
    const float release = libm_coefficient(0.3f, 0.001f, 44100.0f);
    for (const StandInVoice& v : poly.voices()) {
        EXPECT_EQ(v.sample_rate, 44100.0f);
        EXPECT_EQ(v.envelope.attack_coef, attack);
        // The attack heads for 1 + ratio = 2, while decay and release head for sustain − ratio and
        // −ratio.
        EXPECT_EQ(v.envelope.attack_base, 2.0f * (1.0f - attack));
        EXPECT_EQ(v.envelope.decay_coef, decay);
        EXPECT_EQ(v.envelope.decay_base, (0.6f - 0.001f) * (1.0f - decay));
        EXPECT_EQ(v.envelope.sustain, 0.6f);
        EXPECT_EQ(v.envelope.release_coef, release);
        EXPECT_EQ(v.envelope.release_base, -0.001f * (1.0f - release));
        EXPECT_EQ(v.envelope.stage, AdsrStage::idle);
    }
}

TEST(StandInVoice, NoteOnAllocatesNothing) {
    StandInPoly poly = new_stand_in_poly(48000.0f, 512);
    support::testing::AllocationScope scope;
    // Ids repeat modulo 20, so the 40 note-ons over 16 voices cover both reusing a sounding id's
    // voice and taking a busy one.
    for (std::int32_t id = 0; id < 40; ++id) poly_note_on(poly, id % 20, 60.0f, 0.5f);
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace dravel
