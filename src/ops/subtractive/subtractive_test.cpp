// The subtractive synthesiser: its choice inputs, note events within a block, voices by the
// `Poly`'s rules (retrigger, steal, the filter envelope's restart), the oscillator (the noise
// generator against a product built from 32-bit halves, the band-limited saw against a naive one
// in a small DFT), the cutoff's envelope, chunked rendering, reset and its fixed stops.
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "src/ops/devices.hpp"
#include "src/ops/subtractive/subtractive_operator.hpp"
#include "src/ops/testing/device_harness.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/std/dispatch.hpp"

namespace kalvo::ops {
namespace {

using dravel::testing::at_run_time;
using testing::constant;
using testing::Input;
using testing::nan;
using testing::per_frame;
using testing::StageRun;
using tindra::ScalarValue;
using tindra::testing::same_bits;

struct Note {
    std::uint32_t frame;
    std::int32_t on;  // 1 on, else off
    std::int64_t id;
    float pitch = 60.0f;
    float velocity = 1.0f;
};

// Inputs 1–15 by name, as block constants.
struct Patch {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 1.0f;
    float release = 0.0f;
    float gain = 1.0f;
    float waveform = 1.0f;  // saw
    float pulse_width = 0.5f;
    float mode = 0.0f;  // low-pass
    float cutoff = 20000.0f;
    float resonance = 0.7071f;
    float amount = 0.0f;
    float filter_attack = 0.0f;
    float filter_decay = 0.0f;
    float filter_sustain = 1.0f;
    float filter_release = 0.0f;

    std::vector<Input> lanes() const {
        return {constant(attack),        constant(decay),         constant(sustain),
                constant(release),       constant(gain),          constant(waveform),
                constant(pulse_width),   constant(mode),          constant(cutoff),
                constant(resonance),     constant(amount),        constant(filter_attack),
                constant(filter_decay),  constant(filter_sustain), constant(filter_release)};
    }
};

// Short envelopes, the cutoff following its own into a sustain: voices whose sound moves, then
// holds.
Patch moving_patch() {
    Patch patch;
    patch.attack = 0.001f;
    patch.release = 0.001f;
    patch.cutoff = 3000.0f;
    patch.amount = 24.0f;
    patch.filter_attack = 0.002f;
    patch.filter_decay = 0.003f;
    patch.filter_sustain = 0.2f;
    return patch;
}

class Synth {
public:
    explicit Synth(std::uint64_t voices = 8, float rate = 48000.0f,
                   std::uint64_t max_block_len = 4096)
        : stage(subtractive_operator(voices), rate, max_block_len) {}

    // One block of `frames` frames with these notes and lanes 1–15.
    std::vector<float> run(const std::vector<Note>& notes, const std::vector<Input>& lanes,
                           std::uint64_t frames) {
        tindra::testing::StructuredEventBuffer events(notes_port().fields(), 64);
        for (const Note& note : notes) {
            const ScalarValue row[] = {ScalarValue::of(note.on), ScalarValue::of(note.id),
                                       ScalarValue::of(note.pitch),
                                       ScalarValue::of(note.velocity)};
            events.view().push(note.frame, row);
        }
        std::vector<tindra::DataRef> inputs{events.view().into_ref()};
        for (const Input& lane : lanes) inputs.push_back(lane.in());
        return stage.run(inputs, frames);
    }
    std::vector<float> run(const std::vector<Note>& notes, const Patch& patch,
                           std::uint64_t frames) {
        return run(notes, patch.lanes(), frames);
    }

    SubtractivePoly& poly() { return stage.state_as<SubtractiveState>().poly; }
    SubtractiveVoice& voice(std::uint64_t index) { return poly().voice(index); }

    StageRun stage;
};

TEST(Subtractive, TheChoiceInputs) {
    struct ChoiceRow {
        float waveform;
        Waveform expected_waveform;
        float mode;
        dravel::StateVariableFilter expected_mode;
    };
    using F = dravel::StateVariableFilter;
    const ChoiceRow rows[] = {
        {2.4f, Waveform::square, 3.6f, F::notch},   {7.0f, Waveform::noise, 1.5f, F::band_pass},
        {-1.0f, Waveform::sine, -2.0f, F::low_pass}, {nan, Waveform::sine, nan, F::low_pass},
        {3.6f, Waveform::noise, 0.5f, F::high_pass}, {2.5f, Waveform::triangle, 9.0f, F::notch},
    };
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.waveform);
        Synth synth(2);
        Patch patch;
        patch.waveform = row.waveform;
        patch.mode = row.mode;
        synth.run({{0, 1, 5}}, patch, 4);
        for (const SubtractiveVoice& voice : synth.poly().voices()) {
            EXPECT_EQ(voice.waveform, row.expected_waveform);
            EXPECT_EQ(voice.mode, row.expected_mode);
        }
    }
}

TEST(Subtractive, ANoteOnSetsItsVoiceUp) {
    Synth synth;
    Patch patch;
    patch.attack = 0.01f;
    patch.filter_attack = 0.5f;
    synth.run({{3, 1, -7, 60.0f, 0.8f}}, patch, 8);
    const SubtractiveVoice& v = synth.voice(0);
    EXPECT_TRUE(v.busy);
    EXPECT_EQ(v.note_id, -7);
    EXPECT_EQ(v.age, 0u);
    EXPECT_EQ(synth.poly().note_counter(), 1u);
    // Pitch 60: 440 × 2^(−9/12) = 261.6256 Hz.
    const float frequency = 440.0f * ::exp2f(at_run_time(-9.0f) / 12.0f);
    EXPECT_NEAR(frequency, 261.6256f, 1e-3f);
    EXPECT_EQ(v.increment, frequency / 48000.0f);
    EXPECT_EQ(v.gain, 0.8f);
    // Five frames rendered after the note at frame 3: five phase advances.
    EXPECT_EQ(v.phase, 5u * phase_advance(v.increment));
    EXPECT_EQ(phase_advance(v.increment),
              static_cast<std::uint32_t>(::rintf(at_run_time(v.increment) * 0x1p32f)));
    EXPECT_EQ(v.envelope.stage, dravel::AdsrStage::attack);
    EXPECT_EQ(v.envelope.attack_coef, dravel::adsr_coefficient(0.01f, 0.001f, 48000.0f));
    EXPECT_EQ(v.filter_envelope.attack_coef, dravel::adsr_coefficient(0.5f, 0.001f, 48000.0f));
    // An advance past the range saturates; NaN advances nothing.
    EXPECT_EQ(phase_advance(1e30f), 0xFFFFFFFFu);
    EXPECT_EQ(phase_advance(nan), 0u);
    EXPECT_EQ(phase_advance(0.5f), 0x80000000u);
}

TEST(Subtractive, EnvelopeSettingsAreReadAtTheEventsFrame) {
    Synth synth;
    std::vector<Input> lanes = Patch{}.lanes();
    lanes[0] = per_frame({0.0f, 0.1f, 0.2f, 0.3f});                   // attack
    lanes[13] = per_frame({0.9f, 0.8f, 0.7f, 0.6f});                  // filter sustain
    synth.run({{2, 1, 1}}, lanes, 4);
    EXPECT_EQ(synth.voice(0).envelope.attack_coef,
              dravel::adsr_coefficient(0.2f, 0.001f, 48000.0f));
    EXPECT_EQ(synth.voice(0).filter_envelope.sustain, 0.7f);
}

TEST(Subtractive, AnOnAndItsOffInOneBlock) {
    Patch patch;
    patch.attack = 0.001f;
    patch.release = 0.01f;
    patch.filter_attack = 1.0f;
    patch.filter_release = 1.0f;
    Synth one;
    const std::vector<float> out = one.run({{0, 1, 9}, {32, 0, 9}}, patch, 64);
    EXPECT_EQ(one.voice(0).envelope.stage, dravel::AdsrStage::release);
    EXPECT_EQ(one.voice(0).filter_envelope.stage, dravel::AdsrStage::release);
    EXPECT_TRUE(one.voice(0).busy);
    // The same as the off at the start of a second block.
    Synth two;
    std::vector<float> split = two.run({{0, 1, 9}}, patch, 32);
    const std::vector<float> rest = two.run({{0, 0, 9}}, patch, 32);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_TRUE(same_bits(out, split));
    // An off for a note nobody plays does nothing.
    two.run({{0, 0, 12345}}, patch, 1);
    EXPECT_TRUE(two.voice(0).busy);
}

TEST(Subtractive, VelocityAndGainScaleTheOutput) {
    Patch patch;
    patch.attack = 0.002f;
    const auto play = [&](float velocity, const Input& gain) {
        Synth synth;
        std::vector<Input> lanes = patch.lanes();
        lanes[4] = gain;
        return synth.run({{0, 1, 1, 64.0f, velocity}}, lanes, 16);
    };
    const std::vector<float> one = play(1.0f, constant(1.0f));
    std::vector<float> doubled;
    for (float x : one) doubled.push_back(2.0f * x);
    EXPECT_TRUE(same_bits(play(2.0f, constant(1.0f)), doubled)) << "velocity is not clamped";
    std::vector<float> gains;
    std::vector<float> scaled;
    for (std::uint64_t i = 0; i < one.size(); ++i) {
        gains.push_back(0.25f * static_cast<float>(i));
        scaled.push_back(one[i] * gains.back());
    }
    EXPECT_TRUE(same_bits(play(1.0f, per_frame(gains)), scaled));
}

TEST(Subtractive, TheCutoffFollowsItsEnvelope) {
    EXPECT_EQ(voice_cutoff(1000.0f, 12.0f, 1.0f, 48000.0f), 2000.0f / 48000.0f);
    EXPECT_EQ(voice_cutoff(1000.0f, -60.0f, 1.0f, 48000.0f), 31.25f / 48000.0f);
    EXPECT_EQ(voice_cutoff(1000.0f, -120.0f, 1.0f, 48000.0f), 20.0f / 48000.0f);
    EXPECT_EQ(voice_cutoff(1000.0f, 12.0f, 0.5f, 48000.0f),
              1000.0f * ::exp2f(at_run_time(0.5f)) / 48000.0f);
    // 20,000 Hz at 22,050 Hz is limited to 0.49 × 22,050 = 10,804.5 Hz: 0.49.
    EXPECT_EQ(voice_cutoff(20000.0f, 0.0f, 0.0f, 22050.0f), 0.49f);
    // An amount of exactly 0 leaves the envelope out, even a NaN level.
    EXPECT_EQ(voice_cutoff(1000.0f, 0.0f, nan, 48000.0f), 1000.0f / 48000.0f);
    // NaN passes the clamps and takes the limit of 0.49 × rate, not a stop.
    EXPECT_EQ(voice_cutoff(nan, 0.0f, 0.0f, 48000.0f), 0.49f);
    EXPECT_EQ(voice_cutoff(1000.0f, nan, 1.0f, 48000.0f), 0.49f);

    // Through a voice: a filter envelope at level 1 from its first tick, 12 semitones up.
    Synth synth;
    Patch patch;
    patch.cutoff = 1000.0f;
    patch.amount = 12.0f;
    synth.run({{0, 1, 1}}, patch, 2);
    EXPECT_EQ(synth.voice(0).filter_envelope.level, 1.0f);
    EXPECT_EQ(synth.voice(0).cache.cutoff, 2000.0f / 48000.0f);
}

TEST(Subtractive, VoicesByThePolysRules) {
    Synth synth(8);
    std::vector<Note> notes;
    for (std::uint32_t k = 0; k < 9; ++k) notes.push_back({k, 1, 100 + k});
    synth.run(notes, Patch{}, 16);
    // The ninth note stole the oldest held voice.
    EXPECT_EQ(synth.voice(0).note_id, 108);
    EXPECT_EQ(synth.voice(0).age, 8u);
    for (std::uint64_t k = 1; k < 8; ++k) EXPECT_EQ(synth.voice(k).note_id, 100 + k);
    // A held note struck again frees its voice and takes the first free one: the same voice.
    const std::uint32_t phase = synth.voice(3).phase;
    synth.run({{0, 1, 103}}, Patch{}, 1);
    EXPECT_EQ(synth.voice(3).note_id, 103);
    EXPECT_EQ(synth.voice(3).age, 9u);
    EXPECT_LT(synth.voice(3).phase, phase) << "its phase starts again";
}

// Voices sounding together are the sum of each alone, frame by frame in voice order, block
// after block from the attack into the held sustain (the per-frame and the held renders both).
TEST(Subtractive, VoicesSoundingTogetherAddUp) {
    const Patch patch = moving_patch();
    const Note first{0, 1, 1, 60.0f, 0.9f};
    const Note second{5, 1, 2, 67.0f, 0.6f};
    Synth together(4);
    Synth first_alone(4);
    Synth second_alone(4);
    for (int block = 0; block < 4; ++block) {
        const bool starts = block == 0;
        const std::vector<float> both = together.run(
            starts ? std::vector<Note>{first, second} : std::vector<Note>{}, patch, 256);
        const std::vector<float> one =
            first_alone.run(starts ? std::vector<Note>{first} : std::vector<Note>{}, patch, 256);
        const std::vector<float> other = second_alone.run(
            starts ? std::vector<Note>{second} : std::vector<Note>{}, patch, 256);
        std::vector<float> sum(both.size());
        for (std::size_t f = 0; f < sum.size(); ++f) sum[f] = one[f] + other[f];
        EXPECT_TRUE(same_bits(both, sum)) << "block " << block;
        EXPECT_NE(one, both) << "block " << block << ": the second voice sounds";
    }
}

TEST(Subtractive, TheFilterEnvelopeRestartsFromItsLevel) {
    // A short amplitude release frees the voice while the long filter release still runs.
    Patch patch;
    patch.release = 0.0001f;
    patch.filter_attack = 0.5f;
    patch.filter_release = 10.0f;
    Synth synth(1);
    synth.run({{0, 1, 1}}, patch, 480);
    const float attacked = synth.voice(0).filter_envelope.level;
    ASSERT_GT(attacked, 0.05f);
    synth.run({{0, 0, 1}}, patch, 64);
    EXPECT_FALSE(synth.voice(0).busy);
    const float stopped = synth.voice(0).filter_envelope.level;
    EXPECT_EQ(synth.voice(0).filter_envelope.stage, dravel::AdsrStage::release);
    EXPECT_GT(stopped, 0.0f);
    // A new note on the freed voice: attack from where the filter envelope stopped.
    synth.run({{0, 1, 2}}, patch, 1);
    const dravel::AdsrEnvelope& f = synth.voice(0).filter_envelope;
    EXPECT_EQ(f.level, stopped * f.attack_coef + f.attack_base);
    // A steal resets it: attack from 0.
    synth.run({{0, 1, 3}}, patch, 1);
    EXPECT_EQ(synth.voice(0).note_id, 3);
    EXPECT_EQ(synth.voice(0).filter_envelope.level, f.attack_base);
    // So does a retrigger.
    synth.run({}, patch, 100);
    synth.run({{0, 1, 3}}, patch, 1);
    EXPECT_EQ(synth.voice(0).filter_envelope.level, f.attack_base);
}

// 128-bit multiplication from 32-bit halves, folded: the wyrand mix.
std::uint64_t folded_product(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_lo = a & 0xffffffffu;
    const std::uint64_t a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xffffffffu;
    const std::uint64_t b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi;
    const std::uint64_t hi_lo = a_hi * b_lo;
    const std::uint64_t hi_hi = a_hi * b_hi;
    const std::uint64_t cross = (lo_lo >> 32) + (lo_hi & 0xffffffffu) + (hi_lo & 0xffffffffu);
    const std::uint64_t low = (cross << 32) | (lo_lo & 0xffffffffu);
    const std::uint64_t high = hi_hi + (lo_hi >> 32) + (hi_lo >> 32) + (cross >> 32);
    return high ^ low;
}

TEST(Subtractive, TheNoiseOfVoicesZeroAndOne) {
    Synth synth(2);
    EXPECT_EQ(synth.voice(0).noise, 0u);
    EXPECT_EQ(synth.voice(1).noise, 1u);
    for (std::uint64_t start : {0u, 1u}) {
        std::uint64_t state = start;
        std::uint64_t reference = start;
        for (int k = 0; k < 32; ++k) {
            reference += 0x2d358dccaa6c78a5ull;
            const std::uint64_t m = folded_product(reference, reference ^ 0x8bb84b93962eacc9ull);
            const float expected = static_cast<float>(m >> 1) * 0x1p-63f * 2.0f - 1.0f;
            EXPECT_EQ(noise_step(state), expected);
            EXPECT_EQ(state, reference);
            EXPECT_GE(expected, -1.0f);
            EXPECT_LE(expected, 1.0f);
        }
    }
    // Two noise voices render their own generators.
    Patch patch;
    patch.waveform = 4.0f;
    synth.run({{0, 1, 1}, {0, 1, 2}}, patch, 10);
    EXPECT_EQ(synth.voice(0).noise, 10 * 0x2d358dccaa6c78a5ull);
    EXPECT_EQ(synth.voice(1).noise, 1 + 10 * 0x2d358dccaa6c78a5ull);
}

// The power of the bins of a Hann-windowed DFT that lie away from the harmonics of `f0`
// (cycles per sample), over the first `n` samples.
double alias_power(const std::vector<float>& x, double f0, std::uint64_t n) {
    double power = 0.0;
    for (std::uint64_t bin = 1; bin < n / 2; ++bin) {
        const double f = static_cast<double>(bin) / static_cast<double>(n);
        const double harmonic = std::round(f / f0);
        if (harmonic >= 1.0 && std::fabs(f - harmonic * f0) * static_cast<double>(n) < 4.0) {
            continue;
        }
        std::complex<double> sum = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
            const double angle = -2.0 * std::numbers::pi * f * double(i);
            sum += w * double(x[i]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        power += std::norm(sum);
    }
    return power;
}

TEST(Subtractive, TheSawAliasesLessThanANaiveOne) {
    // A saw at pitch 105 (3,520 Hz), through a 20 Hz high-pass that passes it nearly flat.
    Patch patch;
    patch.mode = 1.0f;
    patch.cutoff = 20.0f;
    Synth synth(1);
    constexpr std::uint64_t n = 1024;
    const std::vector<float> out = synth.run({{0, 1, 1, 105.0f, 1.0f}}, patch, n);
    const SubtractiveVoice& v = synth.voice(0);
    // The naive saw on the same phases, through the same filter.
    const std::uint32_t advance = phase_advance(v.increment);
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::high_pass,
                                    20.0f / 48000.0f, 0.7071f);
    dravel::SvfState s;
    std::vector<float> naive;
    std::uint32_t phase = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float p = static_cast<float>(phase >> 8) * 0x1p-24f;
        phase += advance;
        naive.push_back(dravel::svf_step(c, s, 2.0f * p - 1.0f));
    }
    const double f0 = static_cast<double>(v.increment);
    EXPECT_LT(alias_power(out, f0, n) * 10.0, alias_power(naive, f0, n));
}

TEST(Subtractive, TheOtherWaveforms) {
    // The sine's polynomial against the platform's sine, within its error.
    for (float p = 0.0f; p < 1.0f; p += 0.01f) {
        EXPECT_NEAR(sine_wave(p), ::sinf(at_run_time(6.2831855f * p)), 1e-4f) << p;
    }
    EXPECT_EQ(wrapped_fraction(-1e-9f), 0.0f);
    EXPECT_EQ(wrapped_fraction(1.25f), 0.25f);
    EXPECT_EQ(poly_blep(0.5f, 0.0f), 0.0f);
    EXPECT_EQ(poly_blep(0.0f, 0.1f), -1.0f);
    EXPECT_EQ(poly_blamp(0.0f, 0.1f), 1.0f / 3.0f);
    // Square and triangle stay within their range at a low pitch.
    for (float waveform : {2.0f, 3.0f}) {
        Synth synth(1);
        Patch patch;
        patch.waveform = waveform;
        patch.mode = 1.0f;
        patch.cutoff = 20.0f;
        const std::vector<float> out = synth.run({{0, 1, 1, 48.0f, 1.0f}}, patch, 512);
        float low = 0.0f;
        float high = 0.0f;
        for (float x : out) {
            low = std::min(low, x);
            high = std::max(high, x);
        }
        EXPECT_GT(high, 0.9f) << waveform;
        EXPECT_LT(low, -0.9f) << waveform;
        EXPECT_LT(high, 1.3f) << waveform;
    }
}

TEST(Subtractive, ResetKeepsPhasesNoiseAndFilters) {
    Synth synth(2);
    synth.run({{0, 1, 1}, {4, 1, 2}}, Patch{}, 32);
    const SubtractiveVoice before = synth.voice(1);
    synth.stage.state().reset();
    const SubtractiveVoice& after = synth.voice(1);
    EXPECT_FALSE(after.busy);
    EXPECT_FALSE(after.started);
    EXPECT_EQ(after.envelope.stage, dravel::AdsrStage::idle);
    EXPECT_EQ(after.envelope.level, 0.0f);
    EXPECT_EQ(after.filter_envelope.stage, dravel::AdsrStage::idle);
    EXPECT_EQ(after.filter_envelope.level, 0.0f);
    EXPECT_EQ(after.phase, before.phase);
    EXPECT_EQ(after.noise, before.noise);
    EXPECT_EQ(after.filter.ic1eq, before.filter.ic1eq);
    EXPECT_EQ(synth.poly().note_counter(), 2u);
    EXPECT_TRUE(same_bits(synth.run({}, Patch{}, 8), std::vector<float>(8, 0.0f)));
}

TEST(Subtractive, ABlockLongerThanMaxBlockLenEqualsShortBlocks) {
    const Patch patch = moving_patch();
    Synth long_block(4, 48000.0f, 64);
    const std::vector<float> out =
        long_block.run({{0, 1, 1}, {100, 1, 2, 67.0f}, {200, 0, 1}}, patch, 256);
    Synth short_blocks(4, 48000.0f, 64);
    std::vector<float> joined;
    const std::vector<std::vector<Note>> notes{{{0, 1, 1}}, {{36, 1, 2, 67.0f}}, {}, {{8, 0, 1}}};
    for (const std::vector<Note>& block : notes) {
        const std::vector<float> part = short_blocks.run(block, patch, 64);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(same_bits(out, joined));
    Synth roomy(4, 48000.0f, 4096);
    EXPECT_TRUE(same_bits(roomy.run({{0, 1, 1}, {100, 1, 2, 67.0f}, {200, 0, 1}}, patch, 256), out));
}

// A block renders as its frames do one block each, bit for bit: through the envelopes' attack
// and decay into their sustain, with the filter controls as constants, as streams of one value
// and as streams that change inside the block (the cutoff and its envelope amount away and
// back, the amount through 0), and notes starting and ending inside the block.
TEST(Subtractive, ABlockRendersAsItsFramesOneByOne) {
    constexpr std::uint64_t frames = 256;
    const auto stepped = [](std::initializer_list<std::pair<std::uint64_t, float>> runs) {
        std::vector<float> values;
        for (const auto& [count, value] : runs) values.insert(values.end(), count, value);
        return values;
    };
    Patch patch;
    patch.attack = 0.0005f;
    patch.decay = 0.001f;
    patch.sustain = 0.55f;
    patch.release = 0.0005f;
    patch.cutoff = 1800.0f;
    patch.resonance = 0.6f;
    patch.amount = 18.0f;
    patch.filter_attack = 0.0003f;
    patch.filter_decay = 0.0008f;
    patch.filter_sustain = 0.3f;
    patch.filter_release = 0.0004f;
    struct Row {
        const char* name;
        std::vector<float> cutoff;  // empty: the patch's constant
        std::vector<float> amount;
        std::vector<float> resonance;
    };
    const Row rows[] = {
        {"constant controls", {}, {}, {}},
        {"streams of one value", std::vector<float>(frames, 1800.0f),
         std::vector<float>(frames, 18.0f), std::vector<float>(frames, 0.6f)},
        {"controls changing inside the block",
         stepped({{90, 1800.0f}, {40, 2500.0f}, {1, 2500.5f}, {125, 1800.0f}}),
         stepped({{150, 18.0f}, {30, 0.0f}, {76, -12.0f}}),
         stepped({{60, 0.6f}, {60, 2.0f}, {136, 0.6f}})},
    };
    const std::vector<Note> notes{{0, 1, 1}, {70, 1, 2, 64.0f, 0.5f}, {160, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto lanes_at = [&](std::optional<std::uint64_t> frame) {
            std::vector<Input> lanes = patch.lanes();
            const auto lane = [&](std::uint64_t index, const std::vector<float>& values) {
                if (values.empty()) return;
                lanes[index] = frame ? per_frame({values[*frame]}) : per_frame(values);
            };
            lane(8, row.cutoff);
            lane(9, row.resonance);
            lane(10, row.amount);
            return lanes;
        };
        Synth whole;
        const std::vector<float> out = whole.run(notes, lanes_at(std::nullopt), frames);
        Synth framed;
        std::vector<float> joined;
        for (std::uint64_t k = 0; k < frames; ++k) {
            std::vector<Note> at_k;
            for (Note note : notes) {
                if (note.frame != k) continue;
                note.frame = 0;
                at_k.push_back(note);
            }
            joined.push_back(framed.run(at_k, lanes_at(k), 1).at(0));
        }
        EXPECT_TRUE(same_bits(out, joined));
        EXPECT_NE(out[frames - 1], 0.0f);
    }
}

// A held note whose envelopes stand still renders under constant controls as under the same
// values frame by frame, bit for bit: for every waveform and filter mode, block after block from
// the note on (attack and decay) through the sustain to the note off inside a block and the
// release, with the filter envelope still moving after the amplitude's has reached its sustain
// and the other way round.
TEST(Subtractive, AHeldNoteRendersAsUnderControlsFrameByFrame) {
    constexpr std::uint64_t frames = 128;
    struct Row {
        const char* name;
        float waveform;
        float mode;
        float decay;         // of the amplitude, s
        float filter_decay;  // s
    };
    const Row rows[] = {
        {"a saw, low-pass", 1.0f, 0.0f, 0.001f, 0.001f},
        {"a sine, high-pass", 0.0f, 1.0f, 0.001f, 0.001f},
        {"a square, band-pass", 2.0f, 2.0f, 0.001f, 0.001f},
        {"a triangle, notch", 3.0f, 3.0f, 0.001f, 0.001f},
        {"noise, low-pass", 4.0f, 0.0f, 0.001f, 0.001f},
        {"the filter envelope sustains later", 1.0f, 0.0f, 0.001f, 0.006f},
        {"the amplitude sustains later", 1.0f, 0.0f, 0.006f, 0.001f},
    };
    const std::vector<std::vector<Note>> blocks{
        {{0, 1, 1, 57.0f, 0.8f}}, {}, {}, {}, {}, {{50, 0, 1}}, {}, {}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Patch patch;
        patch.attack = 0.0005f;
        patch.decay = row.decay;
        patch.sustain = 0.6f;
        patch.release = 0.004f;
        patch.gain = 0.9f;
        patch.waveform = row.waveform;
        patch.pulse_width = 0.3f;
        patch.mode = row.mode;
        patch.cutoff = 2000.0f;
        patch.resonance = 1.5f;
        patch.amount = 12.0f;
        patch.filter_attack = 0.0004f;
        patch.filter_decay = row.filter_decay;
        patch.filter_sustain = 0.4f;
        patch.filter_release = 0.002f;
        // The width, cutoff, Q and envelope amount, one value per frame.
        std::vector<Input> streams = patch.lanes();
        streams[6] = per_frame(std::vector<float>(frames, patch.pulse_width));
        streams[8] = per_frame(std::vector<float>(frames, patch.cutoff));
        streams[9] = per_frame(std::vector<float>(frames, patch.resonance));
        streams[10] = per_frame(std::vector<float>(frames, patch.amount));
        Synth constants;
        Synth per_frames;
        for (std::uint64_t b = 0; b < blocks.size(); ++b) {
            SCOPED_TRACE(b);
            const std::vector<float> want = per_frames.run(blocks[b], streams, frames);
            const std::vector<float> got = constants.run(blocks[b], patch, frames);
            EXPECT_TRUE(same_bits(got, want));
            if (b == 3) {
                EXPECT_NE(got[frames - 1], 0.0f);
            }
        }
    }
}

// An input window shorter than the output's: the frames past the filter controls' lanes stay
// silent.
TEST(Subtractive, ShortFilterLanesLimitTheRenderedFrames) {
    Synth synth;
    tindra::testing::StructuredEventBuffer events(notes_port().fields(), 4);
    const ScalarValue row[] = {ScalarValue::of(std::int32_t{1}), ScalarValue::of(std::int64_t{1}),
                               ScalarValue::of(60.0f), ScalarValue::of(1.0f)};
    events.view().push(0, row);
    std::vector<Input> lanes = Patch{}.lanes();
    lanes[8] = per_frame({5000.0f, 5000.0f, 5000.0f});  // the cutoff, for three frames
    std::vector<tindra::DataRef> inputs{events.view().into_ref()};
    for (const Input& lane : lanes) inputs.push_back(lane.in());
    const std::vector<tindra::DataMut> outputs = synth.stage.fresh_outputs(8);
    const tindra::IoView io{{inputs, {0, 3}}, {outputs, {0, 8}}};
    ASSERT_TRUE(tindra::operator_process(synth.stage.processor(), io, &synth.stage.state(),
                                         synth.stage.runner().context()));
    const std::vector<float> out = synth.stage.output(0);
    EXPECT_NE(out[1], 0.0f);
    EXPECT_TRUE(same_bits({out.begin() + 3, out.end()}, std::vector<float>(5, 0.0f)));
}

TEST(Subtractive, ItsStops) {
    const tindra::Processor processor =
        tindra::operator_into_processor(subtractive_operator(2), {64, 48000.0f, nullptr});
    const std::unique_ptr<tindra::OperatorState> state = tindra::operator_new_state(processor);
    const std::vector<tindra::DataRef> lanes = testing::views_of(Patch{}.lanes());
    tindra::testing::StructuredEventBuffer events(notes_port().fields(), 4);
    std::vector<tindra::DataRef> inputs{events.view().into_ref()};
    inputs.insert(inputs.end(), lanes.begin(), lanes.end());
    tindra::testing::DenseData mono =
        tindra::testing::DenseData::output(tindra::testing::stream_port(PrimitiveType::F32), 4);
    std::vector<tindra::DataMut> outputs{mono.out()};
    EXPECT_EQ(tindra::testing::kernel_stop(processor, inputs, outputs, 4, nullptr),
              std::optional<std::string>("subtractive processor must have state"));
    StageRun other(filter_operator(false));
    EXPECT_EQ(tindra::testing::kernel_stop(processor, inputs, outputs, 4, &other.state()),
              std::optional<std::string>("could not downcast subtractive state"));
    std::vector<tindra::DataRef> dense = inputs;
    dense[0] = lanes[0];
    EXPECT_EQ(tindra::testing::kernel_stop(processor, dense, outputs, 4, state.get()),
              std::optional<std::string>("subtractive event input is a structured event"));
    tindra::testing::DenseData wrong[] = {
        tindra::testing::DenseData::output(tindra::testing::stream_port(PrimitiveType::F32, 2), 4),
        tindra::testing::DenseData::output(tindra::testing::uniform_port(PrimitiveType::F32), 4)};
    for (tindra::testing::DenseData& output : wrong) {
        outputs[0] = output.out();
        EXPECT_EQ(tindra::testing::kernel_stop(processor, inputs, outputs, 4, state.get()),
                  std::optional<std::string>("subtractive mono output is contiguous"));
    }
    EXPECT_FATAL(SubtractiveState(48000.0f, 0, 64), "a Poly needs at least one voice");
    EXPECT_FATAL(SubtractiveState(48000.0f, 2, 0), "a Poly needs a non-zero max_block_len");
}

}  // namespace
}  // namespace kalvo::ops
