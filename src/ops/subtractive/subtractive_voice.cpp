/*
 * Renders a polyphony of subtractive voices by adding each voice's samples into a shared output
 * range. render_subtractive_voices zeroes the range, splits it into chunks and passes each busy
 * voice to add_subtractive_voice, which chooses a template instance of render_voice for the
 * voice's waveform. Each frame runs oscillator, filter envelope, cutoff, state-variable filter,
 * amplitude envelope and gain. When the controls are constant and both envelopes hold still,
 * render_held_voice works out the filter once per call. Phase, noise, filter state, coefficients
 * and cache stay in the voice between calls, so consecutive chunks continue one waveform.
 */
#include "src/ops/subtractive/subtractive_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "src/ops/engine.hpp"

namespace kalvo::ops {
namespace {

// The noise_step constants: the state is advanced by the first, and the second is xored into one
// factor of the 128-bit multiply.
constexpr std::uint64_t wyrand_increment = 0x2d358dccaa6c78a5ull;
constexpr std::uint64_t wyrand_mix = 0x8bb84b93962eacc9ull;

// The waveform is fixed at compile time, so the render loops never branch on it per sample; noise
// ignores p and only advances its state.
template <Waveform W>
float oscillator(float p, float dt, float width, std::uint64_t& noise) {
    if constexpr (W == Waveform::sine) {
        return sine_wave(p);
    } else if constexpr (W == Waveform::saw) {
        // The naive ramp 2p − 1 (p = 0.5 gives 0) drops from 1 to −1 at the wrap, and the BLEP
        // smooths that drop over one step on either side.
        return 2.0f * p - 1.0f - poly_blep(p, dt);
    } else if constexpr (W == Waveform::square) {
        const float level = p < width ? 1.0f : -1.0f;
        // With width 0.25 the level is +1 for p in [0, 0.25); the rise at p = 0 gets +BLEP and the
        // fall at p = width gets −BLEP at the shifted phase.
        return level + poly_blep(p, dt) - poly_blep(wrapped_fraction(p - width), dt);
    } else if constexpr (W == Waveform::triangle) {
        // The naive part is 1 at p = 0 and −1 at p = 0.5; the BLAMP terms, scaled by 4·dt, round
        // the two slope corners.
        return 2.0f * (std::fabs(2.0f * p - 1.0f) - 0.5f) - 4.0f * dt * poly_blamp(p, dt) +
               4.0f * dt * poly_blamp(wrapped_fraction(p - 0.5f), dt);
    } else {
        return noise_step(noise);
    }
}

// The cutoff of the last frame and what it was worked out from: `voice_cutoff` depends on its
// inputs' bits alone, so a frame with the inputs of the frame before (a held note in its
// sustain, under constant controls) takes that frame's cutoff without the power of two.
class CutoffOfFrame {
public:
    explicit CutoffOfFrame(float rate) : rate_(rate) {}

    // Bit patterns are compared, so a NaN input matches itself and +0 and −0 count as different
    // inputs.
    float at(float hertz, float amount, float level) {
        const std::uint32_t h = std::bit_cast<std::uint32_t>(hertz);
        const std::uint32_t a = std::bit_cast<std::uint32_t>(amount);
        const std::uint32_t l = std::bit_cast<std::uint32_t>(level);
        // known_ forces the first call to compute, since the stored fields start out equal to the
        // bits of +0 inputs.
        if (!known_ || h != hertz_ || a != amount_ || l != level_) {
            known_ = true;
            hertz_ = h;
            amount_ = a;
            level_ = l;
            cutoff_ = voice_cutoff(hertz, amount, level, rate_);
        }
        return cutoff_;
    }

private:
    float rate_;
    bool known_ = false;
    std::uint32_t hertz_ = 0;
    std::uint32_t amount_ = 0;
    std::uint32_t level_ = 0;
    float cutoff_ = 0.0f;
};

// Whether an envelope's level stands still while it ticks: sustained or ended.
bool holds_still(const dravel::AdsrEnvelope& envelope) {
    return envelope.stage == dravel::AdsrStage::sustain ||
           envelope.stage == dravel::AdsrStage::idle;
}

// Frames [start, end) of a voice whose envelopes hold still under constant controls, added into
// `out` (relative to `start`): every frame's cutoff, Q and coefficients are the first frame's
// (the filter's cache keeps them), so they are worked out once, and the oscillator and the
// filter run with their state in registers.
template <Waveform W>
void render_held_voice(SubtractiveVoice& v, const VoiceControls& controls, float* out,
                       std::uint64_t start, std::uint64_t end) {
    // Phase is 32-bit fixed point and wraps once per cycle; dt is the increment's distance from
    // the nearest whole number, so 1.02 and 0.02 both give 0.02.
    const std::uint32_t advance = phase_advance(v.increment);
    const float dt = std::fabs(v.increment - std::round(v.increment));
    const float width = controls.pulse_width[start];
    // Constant lanes have stride 0, so frame start stands for every frame; the envelopes are read,
    // not ticked, since their levels hold.
    const float cutoff = voice_cutoff(controls.cutoff[start], controls.amount[start],
                                      v.filter_envelope.level, v.sample_rate);
    const float q = clamp_keeping_nan(controls.resonance[start], 0.1f, 10.0f);
    dravel::svf_update_coefficients(v.coefficients, v.cache, v.mode, cutoff, q);
    const dravel::SvfCoefficients coefficients = v.coefficients;
    const float amplitude = v.envelope.level;
    const float gain = v.gain;
    // Locals keep the loop off the voice's memory; they are written back after the loop.
    std::uint32_t phase = v.phase;
    std::uint64_t noise = v.noise;
    dravel::SvfState filter = v.filter;
    for (std::uint64_t f = start; f < end; ++f) {
        // The top 24 bits scaled by 2^−24 give p in [0, 1): phase 0x80000000 gives 0.5.
        const float p = static_cast<float>(phase >> 8) * 0x1p-24f;
        phase += advance;
        const float x = oscillator<W>(p, dt, width, noise);
        const float y = dravel::svf_step(coefficients, filter, x);
        out[f - start] += y * amplitude * gain;
    }
    v.phase = phase;
    v.noise = noise;
    v.filter = filter;
}

template <Waveform W>
void render_voice(SubtractiveVoice& v, const VoiceControls& controls, float* out,
                  std::uint64_t start, std::uint64_t end) {
    // start < end is required because the held path reads the controls at frame start.
    if (start < end && controls.constant() && holds_still(v.envelope) &&
        holds_still(v.filter_envelope)) {
        return render_held_voice<W>(v, controls, out, start, end);
    }
    const std::uint32_t advance = phase_advance(v.increment);
    const float dt = std::fabs(v.increment - std::round(v.increment));
    const dravel::StateVariableFilter mode = v.mode;
    // The cutoff cache lives for one call, so each call computes the cutoff afresh at its first
    // frame.
    CutoffOfFrame cutoff_of_frame(v.sample_rate);
    for (std::uint64_t f = start; f < end; ++f) {
        const float p = static_cast<float>(v.phase >> 8) * 0x1p-24f;
        v.phase += advance;
        const float x = oscillator<W>(p, dt, controls.pulse_width[f], v.noise);
        // Per frame the filter envelope ticks before the cutoff is formed, and the amplitude
        // envelope ticks after the filter step.
        const float level = v.filter_envelope.tick();
        const float cutoff = cutoff_of_frame.at(controls.cutoff[f], controls.amount[f], level);
        const float q = clamp_keeping_nan(controls.resonance[f], 0.1f, 10.0f);
        dravel::svf_update_coefficients(v.coefficients, v.cache, mode, cutoff, q);
        const float y = dravel::svf_step(v.coefficients, v.filter, x);
        const float amplitude = v.envelope.tick();
        out[f - start] += y * amplitude * v.gain;
    }
}

}  // namespace

bool VoiceControls::constant() const {
    return pulse_width.stride == 0 && cutoff.stride == 0 && resonance.stride == 0 &&
           amount.stride == 0;
}

std::uint64_t VoiceControls::frames() const {
    // A constant lane carries the largest count, so only per-frame lanes limit the result.
    return std::min({pulse_width.count, cutoff.count, resonance.count, amount.count});
}

// At t = 0 this gives −1, rising to 0 at t = dt; near the wrap it rises from 0 at 1 − dt to +1 at
// t = 1; with dt = 0 it is always 0.
float poly_blep(float t, float dt) {
    if (t < dt) {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

// The integral of the BLEP residual: 1/3 at t = 0 and at t = 1, and 0 at dt and at 1 − dt.
float poly_blamp(float t, float dt) {
    if (t < dt) {
        const float u = t / dt - 1.0f;
        return -(u * u * u) / 3.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt + 1.0f;
        return u * u * u / 3.0f;
    }
    return 0.0f;
}

float wrapped_fraction(float x) {
    const float fraction = x - std::floor(x);
    // For x = −1e−9 the subtraction rounds to 1.0f, which is mapped to 0; −0.15 gives 0.85.
    return fraction >= 1.0f ? 0.0f : fraction;
}

float sine_wave(float p) {
    // p − rint(p) lies in [−0.5, 0.5], so q lies in [−2, 2]; folding puts it into [−1, 1], where
    // the odd polynomial approximates sin(q·π/2): p = 0.375 gives q = 0.5 and about 0.707.
    float q = 4.0f * (p - std::rint(p));
    if (std::fabs(q) > 1.0f) q = std::copysign(2.0f, q) - q;
    const float q2 = q * q;
    return q * (1.5707963f +
                q2 * (-0.6459634f + q2 * (0.079688475f + q2 * (-0.0046722204f + q2 * 0.00015081716f))));
}

float noise_step(std::uint64_t& state) {
    state += wyrand_increment;
    const unsigned __int128 product =
        static_cast<unsigned __int128>(state) * static_cast<unsigned __int128>(state ^ wyrand_mix);
    const std::uint64_t m =
        static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
    // The top 63 bits scaled by 2^−63 lie in [0, 1); doubling and subtracting 1 gives [−1, 1].
    return static_cast<float>(m >> 1) * 0x1p-63f * 2.0f - 1.0f;
}

std::uint32_t phase_advance(float increment) {
    // Keeping the low 32 bits wraps the value: an increment of −0.25 gives 0xC0000000, the same
    // step as 0.75.
    const std::int64_t steps = saturating_i64(std::rint(increment * 0x1p32f));
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(steps));
}

float voice_cutoff(float hertz, float amount, float level, float rate) {
    // With 1000 Hz, amount 12 and level 1 the result is 2000 Hz; at 48000 Hz that is about 0.0417
    // cycles per sample.
    float c = clamp_keeping_nan(hertz, 20.0f, 20000.0f);
    // A zero amount leaves c unchanged whatever the level is.
    if (amount != 0.0f) c = c * std::exp2(amount * level / 12.0f);
    c = clamp_keeping_nan(c, 20.0f, 20000.0f);
    // std::fmin: a NaN cutoff takes the highest one rather than reaching the filter.
    c = nan_ignoring_min(c, nan_ignoring_max(0.49f * rate, 20.0f)) / rate;
    return clamp_keeping_nan(c, 0.00001f, 0.49f);
}

void add_subtractive_voice(SubtractiveVoice& voice, const VoiceControls& controls,
                           std::span<float> into, std::uint64_t start, std::uint64_t end) {
    // Writes land at f − start, so into must hold end − start floats.
    support::check_span(0, end - start, into.size());
    float* out = into.data();
    switch (voice.waveform) {
        case Waveform::sine: return render_voice<Waveform::sine>(voice, controls, out, start, end);
        case Waveform::saw: return render_voice<Waveform::saw>(voice, controls, out, start, end);
        case Waveform::square:
            return render_voice<Waveform::square>(voice, controls, out, start, end);
        case Waveform::triangle:
            return render_voice<Waveform::triangle>(voice, controls, out, start, end);
        case Waveform::noise:
            return render_voice<Waveform::noise>(voice, controls, out, start, end);
    }
    // Each case returns, so only a value outside the enum reaches this line.
    support::fatal("unknown waveform {}", static_cast<int>(voice.waveform));
}

void render_subtractive_voices(SubtractivePoly& poly, const VoiceControls& controls,
                               std::span<float> out, std::uint64_t start, std::uint64_t end) {
    poly.refresh();
    support::check_range(start, end, out.size());
    // The range is zeroed first, so it ends up holding only the sum of the voices.
    std::fill(out.begin() + start, out.begin() + end, 0.0f);
    // Frames past the controls' reach stay zero: with start 0, end 256 and 128 served frames, last
    // is 128.
    const std::uint64_t last = std::max(start, std::min(end, controls.frames()));
    const std::uint64_t chunk = poly.max_block_len();
    for (std::uint64_t first = start, stop = start; first < last; first = stop) {
        // With chunks of 64 and last 150, the chunks are [0, 64), [64, 128) and [128, 150).
        stop = first + std::min(chunk, last - first);
        const std::span<float> frames = out.subspan(first, stop - first);
        for (SubtractiveVoice& voice : poly.voices()) {
            if (!voice.busy) continue;
            add_subtractive_voice(voice, controls, frames, first, stop);
            // This check runs only after a whole chunk, so a voice is freed at a chunk boundary.
            if (voice.envelope.stage == dravel::AdsrStage::idle) {
                voice.busy = false;
                voice.started = false;
            }
        }
    }
}

}  // namespace kalvo::ops
