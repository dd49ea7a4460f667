/*
 * Compresses audio frame by frame. The peak of the first two input channels goes through the
 * state's detector and is converted to decibels. That level is mapped to a target gain reduction
 * by threshold, ratio and knee, then smoothed with an attack or release pole. The resulting gain,
 * with makeup, is applied to every channel, and the reduction is written to output 1. The six
 * parameter inputs 1 to 6 are clamped and cached by their bits in the state, so coefficients are
 * recomputed only when a value changes. A block whose parameters are all constant updates them
 * once.
 */
#include "src/ops/compressor.hpp"

#include <bit>
#include <cmath>

#include "tindra/std/loops.hpp"

namespace kalvo::ops {
namespace {

constexpr DeviceTexts compressor_texts{"Compressor processor must have state",
                                       "Could not downcast compressor state",
                                       "Compressor output must be stream-timed"};

// Only the pole's b0 and p are kept, as the smoothing below needs just these two.
PoleCoefficients settling(float t_ms, float rate) {
    const dravel::OnePole pole = dravel::OnePole::from_settling_time(t_ms, rate);
    return {pole.b0, pole.p};
}

// A time clamped to [lo, hi], a NaN one taking `lo`, so that the settling-time constructor
// never sees NaN.
float time_clamp(float t, float lo, float hi) {
    return std::isnan(t) ? lo : clamp_keeping_nan(t, lo, hi);
}

// Comparing bits makes an unchanged NaN parameter equal to itself, so it does not defeat the
// cache; 0.0 and −0.0 count as different.
bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Output 1 as its one channel.
tindra::ChannelMut<float> reduction_output(const IoView& io, std::uint64_t frames) {
    // Sliced to the run's frame range, so index 0 is the block's first frame.
    const tindra::DataMut output =
        tindra::io_output(io, 1).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    tindra::ChannelMutIter<float> channels = output.iter_channels_mut<float>();
    const std::optional<tindra::ChannelMut<float>> channel = channels.next();
    if (!channel) [[unlikely]]
        support::fatal_message("the gain reduction is mono");
    if (channel->frame_count < frames) [[unlikely]]
        support::fatal_index(frames - 1, channel->frame_count);
    return *channel;
}

}  // namespace

bool CompressorParams::same_bits(const CompressorParams& o) const {
    return same(threshold, o.threshold) && same(fraction, o.fraction) && same(attack, o.attack) &&
           same(release, o.release) && same(knee, o.knee) && same(makeup, o.makeup);
}

void CompressorState::reset() { reset_compressor_state(*this); }

std::unique_ptr<CompressorState> new_compressor_state(float rate) {
    auto state = std::make_unique<CompressorState>();
    // A fresh state starts with 120 ms release and 10 ms attack coefficients. Threshold, ratio and
    // makeup are set by the first parameter update.
    state->release = settling(120.0f, rate);
    state->attack = settling(10.0f, rate);
    return state;
}

void reset_compressor_state(CompressorState& state) {
    // Clearing valid forces the next update to recompute everything, even for parameters equal to
    // the cached ones.
    state.valid = false;
    state.detector.y = 0.0f;
    state.reduction = 0.0f;
}

void update_compressor_params(CompressorState& state, const std::array<float, 6>& values,
                              float rate) {
    const CompressorParams clamped{
        .threshold = clamp_keeping_nan(values[0], -60.0f, 0.0f),
        .fraction = clamp_keeping_nan(values[1], 0.0f, 1.0f),
        .attack = time_clamp(values[2], 0.1f, 200.0f),
        .release = time_clamp(values[3], 5.0f, 2000.0f),
        .knee = clamp_keeping_nan(values[4], 0.0f, 24.0f),
        .makeup = clamp_keeping_nan(values[5], -24.0f, 24.0f),
    };
    if (state.valid && clamped.same_bits(state.cached)) return;
    state.threshold = clamped.threshold;
    // fraction 0 gives ratio 1 (no compression), 0.75 gives 4 and 1 gives infinity.
    state.ratio = 1.0f / (1.0f - clamped.fraction);
    state.knee = clamped.knee;
    state.release = settling(clamped.release, rate);
    state.attack = settling(clamped.attack, rate);
    // Makeup in dB to a linear factor: 6 dB gives about 1.995.
    state.makeup = std::pow(10.0f, clamped.makeup / 20.0f);
    state.cached = clamped;
    state.valid = true;
}

float compressor_target(const CompressorState& state, float level_db) {
    const float ratio = state.ratio;
    if (!(ratio > 0.0f) || std::isnan(level_db) || std::isnan(state.threshold)) return 0.0f;
    // s = 1/ratio − 1: ratio 2 gives −0.5, infinity gives −1, and ratio 1 gives 0, which means no
    // reduction.
    const float s = 1.0f / ratio - 1.0f;
    if (s == 0.0f) return 0.0f;
    // sigma makes slope negative and orients d so the same knee formula serves either sign of s.
    const float sigma = s < 0.0f ? 1.0f : -1.0f;
    const float slope = s * sigma;
    const float d = (level_db - state.threshold) * sigma;
    const float width = nan_ignoring_max(state.knee, 0.0f);
    float result = 0.0f;
    if (width > 0.0f) {
        const float h = width / 2.0f;
        if (d <= -h) {
            result = 0.0f;
        } else if (d >= h) {
            result = slope * d;
        } else {
            // A quadratic knee over [−h, h] that meets 0 at −h and slope·h at h. Example:
            // threshold −20, ratio 2, knee 6, level −20: −0.5 · 9 / 12 = −0.375 dB.
            result = slope * ((d + h) * (d + h)) / (2.0f * width);
        }
    } else {
        // Hard knee: level −10 over threshold −20 at ratio 2 gives −5 dB.
        result = d <= 0.0f ? 0.0f : slope * d;
    }
    // Keeps the result a reduction, never a boost.
    return nan_ignoring_min(result, 0.0f);
}

void compressor_gain(CompressorState& state, const DeviceAudio& audio,
                     const tindra::ChannelMut<float>& reduction, std::uint64_t frame) {
    float peak = 0.0f;
    // Only the first two channels feed the detector; a NaN right sample is skipped.
    if (audio.channels > 0) peak = nan_ignoring_max(std::fabs(audio.in[0][frame]), 0.0f);
    if (audio.channels > 1) {
        const float right = std::fabs(audio.in[1][frame]);
        if (!std::isnan(right)) peak = nan_ignoring_max(peak, right);
    }
    const float level = state.detector.step(peak);
    // A zero level gives −infinity dB, which falls below any threshold and yields a target of 0.
    const float level_db = 20.0f * std::log10(level);
    const float target = compressor_target(state, level_db);
    float& g = state.reduction;
    // Attack applies while the reduction deepens (target at or below g) or either value is NaN;
    // release applies while it eases back toward 0.
    const bool attacking = target <= g || std::isnan(target) || std::isnan(g);
    const PoleCoefficients& pole = attacking ? state.attack : state.release;
    g = target * pole.b0 + g * pole.p;
    reduction[frame] = g;
    // g = −6 dB gives a factor of about 0.501 before makeup.
    const float gain = std::pow(10.0f, g / 20.0f) * state.makeup;
    for (std::uint16_t c = 0; c < audio.channels; ++c) audio.out[c][frame] = audio.in[c][frame] * gain;
}

RunResult compressor_process(float rate, const IoView& io, OperatorState* state) {
    CompressorState& s =
        checked_state<CompressorState>(state, compressor_texts.missing, compressor_texts.foreign);
    const DeviceAudio audio = device_audio(io, compressor_texts);
    const std::uint64_t n = audio.frames;
    const std::array<DeviceParam<float>, 6> params{
        device_param<float>(io, 1, n), device_param<float>(io, 2, n),
        device_param<float>(io, 3, n), device_param<float>(io, 4, n),
        device_param<float>(io, 5, n), device_param<float>(io, 6, n)};
    const tindra::ChannelMut<float> reduction = reduction_output(io, n);
    const auto values_at = [&](std::uint64_t frame) {
        std::array<float, 6> values;
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = params[k][frame];
        return values;
    };

    bool constant = true;
    for (const DeviceParam<float>& param : params) constant = constant && param.is_constant();
    // Constant parameters are applied once for the block. Otherwise they are updated per frame,
    // where the bit cache skips recomputing unchanged values.
    if (constant) {
        update_compressor_params(s, values_at(0), rate);
        for (std::uint64_t i = 0; i < n; ++i) compressor_gain(s, audio, reduction, i);
        return {};
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        update_compressor_params(s, values_at(i), rate);
        compressor_gain(s, audio, reduction, i);
    }
    return {};
}

}  // namespace kalvo::ops
