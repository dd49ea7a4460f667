// One voice of the subtractive synthesiser: an anti-aliased oscillator (sine, saw, square,
// triangle or noise), a state-variable filter whose cutoff follows its own envelope, and an
// amplitude envelope; and the rendering of a `Poly` of them over a range of frames.
//
// Everything is f32 but the noise generator's integer state. The voice keys notes by signed
// 64-bit ids, which the `Poly` takes from it.
#pragma once

#include <cstdint>
#include <span>

#include "dravel/core/filter/second_order/state_variable.hpp"
#include "dravel/synth/instrument/adsr_envelope.hpp"
#include "dravel/synth/instrument/poly.hpp"

namespace kalvo::ops {

// The oscillator's waveforms by number.
enum class Waveform : std::uint8_t { sine = 0, saw = 1, square = 2, triangle = 3, noise = 4 };

struct SubtractiveVoice : dravel::PolyVoiceBase<std::int64_t> {
    std::uint64_t noise = 0;  // the noise generator's state: the voice's index at creation
    dravel::SvfState filter;
    dravel::AdsrEnvelope envelope;         // the amplitude
    dravel::AdsrEnvelope filter_envelope;  // the cutoff's
    std::uint32_t phase = 0;               // the oscillator's, as a fraction of 2^32
    float sample_rate;
    float increment = 0.0f;  // cycles per sample
    float gain = 0.0f;       // the note's velocity
    dravel::SvfCoefficients coefficients;
    dravel::SvfCache cache;  // empty at creation
    Waveform waveform = Waveform::sine;
    dravel::StateVariableFilter mode = dravel::StateVariableFilter::low_pass;

    explicit SubtractiveVoice(float rate)
        : envelope(rate), filter_envelope(rate), sample_rate(rate) {}

    // A retriggered, stolen or reset voice: the filter envelope idle at 0 too.
    void on_reset() { filter_envelope.reset(); }
    // A released voice: the filter envelope releases too, unless it has ended.
    void on_release() {
        if (filter_envelope.stage != dravel::AdsrStage::idle) {
            filter_envelope.stage = dravel::AdsrStage::release;
        }
    }
};

using SubtractivePoly = dravel::Poly<SubtractiveVoice>;

// One control lane of a block: a constant (stride 0, any frame) or one value per frame (the
// first `count` frames).
struct ControlSamples {
    const float* data = nullptr;
    std::uint64_t stride = 0;
    std::uint64_t count = 0;  // frames it serves; the largest count for a constant

    float operator[](std::uint64_t frame) const { return data[frame * stride]; }
};

// What a voice reads per frame.
struct VoiceControls {
    ControlSamples pulse_width;  // of the square, 0..1 of a cycle
    ControlSamples cutoff;       // Hz
    ControlSamples resonance;    // Q
    ControlSamples amount;       // of the filter envelope, semitones

    // The frames these lanes serve: the shortest per-frame lane.
    std::uint64_t frames() const;
    // Whether every lane is a constant.
    bool constant() const;
};

// The oscillator's parts, for one sample at phase `p` (cycles) with `dt` = |inc − round(inc)|.
float poly_blep(float t, float dt);
float poly_blamp(float t, float dt);
// x − floor(x), 0 when that comes out as 1.
float wrapped_fraction(float x);
float sine_wave(float p);
// The noise generator's next value in [−1, 1]: one wyrand step of `state`.
float noise_step(std::uint64_t& state);

// Phase advance per sample: increment × 2^32 rounded to even, saturated to i64, low 32 bits.
std::uint32_t phase_advance(float increment);

// The cutoff in cycles per sample for a cutoff input `hertz`, an envelope `amount` (semitones)
// at envelope level `level`, at `rate`; within [0.00001, 0.49] whatever the inputs.
float voice_cutoff(float hertz, float amount, float level, float rate);

// Frames [start, end) of one voice added into `into` (relative to `start`): oscillator, filter
// envelope, cutoff, filter, amplitude envelope, times the note's gain, each sample added as it is
// made (the sum a render into a scratch buffer then added would give, without the buffer's pass).
void add_subtractive_voice(SubtractiveVoice& voice, const VoiceControls& controls,
                           std::span<float> into, std::uint64_t start, std::uint64_t end);

// Frames [start, end) of `out` (frame 0 at `out[0]`): refreshed voices, the range zeroed, then
// every busy voice added in chunks of at most the `Poly`'s max_block_len frames, up to the
// frames the controls serve; a voice whose amplitude envelope has ended after its chunk is freed.
void render_subtractive_voices(SubtractivePoly& poly, const VoiceControls& controls,
                               std::span<float> out, std::uint64_t start, std::uint64_t end);

}  // namespace kalvo::ops
