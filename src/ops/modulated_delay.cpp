/*
 * Runs the chorus and flanger. Each block, for each channel, a sine LFO sweeps the read point of a
 * delay line read with cubic interpolation, and the output blends the delayed sample with the dry
 * input. The LFO's phase follows the position input. The two process functions read their
 * parameters and check whether all of them stay constant over the block. They then pass a
 * per-frame sweep function and a position function to `sweep_channels`, which steps each channel's
 * LFO, reads and writes its line, and writes the output. State construction sizes both lines from
 * the longest delay the parameter clamps allow. A reset silences the lines and unsyncs the LFOs
 * but keeps the line sizes.
 */
#include "src/ops/modulated_delay.hpp"

#include <cmath>
#include <limits>

#include "src/ops/delay.hpp"
#include "src/ops/device_frame.hpp"

namespace kalvo::ops {
namespace {

// The three stop messages passed to `checked_state` and `device_audio`: no state, state of another
// type, and an output that is not stream-timed.
constexpr DeviceTexts chorus_texts{"Chorus processor must have state",
                                   "Could not downcast chorus state",
                                   "Chorus output must be stream-timed"};
constexpr DeviceTexts flanger_texts{"Flanger processor must have state",
                                    "Could not downcast flanger state",
                                    "Flanger output must be stream-timed"};

// The largest line the channels accept: a ceiling above 2^61 − 3 frames.
constexpr std::uint64_t largest_delay_frames = (std::uint64_t{1} << 61) - 3;

// Both channels with the longest delay `max_delay`, or the stop naming `kind`.
std::array<ModulatedDelayChannel, 2> new_channels(float max_delay, float rate,
                                                  std::string_view kind) {
    // Builds one channel with the given LFO phase offset. Any error stops the program with `kind`
    // and the error's name, because the caller returns a plain array with no error path.
    const auto channel = [&](double offset) {
        std::expected<ModulatedDelayChannel, ModulatedDelayError> made =
            new_modulated_delay_channel(max_delay, offset, rate);
        if (!made) [[unlikely]] {
            support::fatal("Failed to construct {} channel: {}", kind,
                           modulated_delay_error_name(made.error()));
        }
        return std::move(*made);
    };
    ModulatedDelayChannel left = channel(0.0);
    // The right channel's offset of 0.25 is added to the phase in `lfo_value`: at phase 0 the left
    // LFO gives sin 0 = 0 and the right gives sin(π/2) = 1.
    return {std::move(left), channel(0.25)};
}

// The LFO of channel `ch` at `position`: sin(2π · (phase + offset)) in f64, narrowed.
float lfo_value(ModulatedDelayChannel& ch, double position, double inc) {
    // Steps this channel's own `LfoPhase` once per frame, by `inc` times the change in position
    // since the previous frame.
    const double phase = ch.lfo.step(position, inc);
    // Phase plus offset can reach up to 1.25, which the sine treats as periodic; the result stays
    // in [−1, 1].
    return static_cast<float>(std::sin(lfo_two_pi * (phase + ch.phase_offset)));
}

// One frame of one channel: the line read at the raw position limited to [1, longest], the output
// m·y + (1 − m)·x and the write fb·y + x.
float sweep_step(ModulatedDelayChannel& ch, float raw, float longest, float feedback, float mix,
                 float x) {
    // The line is read first and then written, so the value fed back is the one read at this
    // frame.
    const float y = ch.line.read_cubic(clamp_to(raw, 1.0f, longest));
    // With feedback 0 (the chorus) the line stores only the dry input; with fb 0.5, y 0.2 and x 1
    // it stores 1.1.
    ch.line.write(feedback * y + x);
    // Mix 0 gives the dry x, 1 gives only y; with m 0.5, y 0.2 and x 1 the output is 0.6.
    return mix * y + (1.0f - mix) * x;
}

// What one frame's parameters give a chorus or a flanger before its LFO.
struct Sweep {
    double inc = 0;      // LFO cycles per frame
    float delay = 0;     // frames: the chorus's base, the flanger's delay
    float depth = 0;     // frames
    float feedback = 0;  // the chorus writes 0·y + x
    float mix = 0;
};

// Clamps each parameter to the chorus ranges and converts milliseconds to frames at `rate`. At 48
// kHz, 20 ms gives 960 frames and 12 ms of depth gives 576. The delay is kept at one frame or
// more. The rate in Hz divided by the channel rate gives cycles per frame: 1 Hz at 48000 is about
// 2.08e-5.
Sweep chorus_sweep(float delay_ms, float depth_ms, float rate_hz, float mix, float rate,
                   float channel_rate) {
    return Sweep{
        .inc = static_cast<double>(clamp_to(rate_hz, 0.1f, 20.0f)) /
               static_cast<double>(channel_rate),
        .delay = nan_ignoring_max(clamp_to(delay_ms, 5.0f, 35.0f) * rate * 0.001f, 1.0f),
        .depth = clamp_to(depth_ms, 0.0f, 12.0f) * rate * 0.001f,
        .feedback = 0.0f,
        .mix = clamp_to(mix, 0.0f, 1.0f),
    };
}

// base + depth · lfo, at least 2, less the frame the cubic read adds.
float chorus_position(const Sweep& sweep, float lfo) {
    // With delay 960, depth 576 and lfo −1: 384, then less 1, gives 383; with lfo 1 it gives 1535,
    // within the 2,256-frame longest delay.
    return nan_ignoring_max(sweep.delay + sweep.depth * lfo, 2.0f) - 1.0f;
}

// Same conversion as `chorus_sweep` with the flanger's ranges. Feedback is kept within ±0.95 so
// the recirculated signal shrinks on each pass, and the delay may be 0 here.
Sweep flanger_sweep(float delay_ms, float depth_ms, float rate_hz, float feedback, float mix,
                    float rate, float channel_rate) {
    return Sweep{
        .inc = static_cast<double>(clamp_to(rate_hz, 0.1f, 5.0f)) /
               static_cast<double>(channel_rate),
        .delay = clamp_to(delay_ms, 0.0f, 20.0f) * rate * 0.001f,
        .depth = clamp_to(depth_ms, 0.0f, 10.0f) * rate * 0.001f,
        .feedback = clamp_to(feedback, -0.95f, 0.95f),
        .mix = clamp_to(mix, 0.0f, 1.0f),
    };
}

// Between max(delay, 2) and max(delay, 2) + depth frames, less the frame the cubic read adds.
float flanger_position(const Sweep& sweep, float lfo) {
    // The LFO swings ±depth/2 around the centre. At 48 kHz, delay 0 and depth 10 ms (480 frames)
    // give centre 242, so positions run from 1 (lfo −1) to 481 (lfo 1).
    const float centre = nan_ignoring_max(sweep.delay, 2.0f) + 0.5f * sweep.depth;
    return 0.5f * sweep.depth * lfo + centre - 1.0f;
}

// The channels of one block, channel by channel: `sweep_at(c, frame)` gives the frame's sweep
// (computed once when `constant`), `position_of` its read position from the LFO.
template <typename SweepAt, typename PositionOf>
void sweep_channels(ModulatedDelayChannels& s, const DeviceAudio& audio,
                    const DeviceParam<double>& positions, bool constant, SweepAt&& sweep_at,
                    PositionOf&& position_of) {
    const std::uint64_t n = audio.frames;
    for (std::uint16_t c = 0; c < audio.channels; ++c) {
        ModulatedDelayChannel& ch = s.channels[c];
        // The largest read position this channel's line allows; every read of the channel is
        // clamped to it.
        const float longest = longest_read(ch.line.length());
        const Samples in = audio.in[c];
        const tindra::ChannelMut<float>& out = audio.out[c];
        // When every parameter is constant, the frame-0 sweep equals every frame's sweep, so it is
        // computed once and reused.
        const Sweep fixed = constant ? sweep_at(ch, 0) : Sweep{};
        for (std::uint64_t i = 0; i < n; ++i) {
            const Sweep sweep = constant ? fixed : sweep_at(ch, i);
            // Both channels step their own LFO from the same position input, every frame, even
            // when the sweep is fixed.
            const float lfo = lfo_value(ch, positions[i], sweep.inc);
            out[i] = sweep_step(ch, position_of(sweep, lfo), longest, sweep.feedback, sweep.mix,
                                in[i]);
        }
    }
}

}  // namespace

// Maps each enumerator to its name; a value outside the enum stops the program.
std::string_view modulated_delay_error_name(ModulatedDelayError error) {
    switch (error) {
        case ModulatedDelayError::NotFinite: return "NotFinite";
        case ModulatedDelayError::InvalidCapacity: return "InvalidCapacity";
        case ModulatedDelayError::MaxDelayTooLarge: return "MaxDelayTooLarge";
        case ModulatedDelayError::NegativeDepth: return "NegativeDepth";
        case ModulatedDelayError::BelowMinimumDelay: return "BelowMinimumDelay";
        case ModulatedDelayError::CapacityExceeded: return "CapacityExceeded";
    }
    support::fatal("unknown modulated delay error {}", static_cast<int>(error));
}

std::expected<ModulatedDelayChannel, ModulatedDelayError> new_modulated_delay_channel(
    float max_delay, double phase_offset, float rate) {
    // The checks run in this order: any finite value below 2, negatives included, is
    // `InvalidCapacity`; −∞ is `NotFinite`; NaN and +∞ fall through to `MaxDelayTooLarge`.
    if (std::isfinite(max_delay) && max_delay < 2.0f) {
        return std::unexpected(ModulatedDelayError::InvalidCapacity);
    }
    if (max_delay == -std::numeric_limits<float>::infinity()) {
        return std::unexpected(ModulatedDelayError::NotFinite);
    }
    if (!std::isfinite(max_delay)) return std::unexpected(ModulatedDelayError::MaxDelayTooLarge);
    // Rounds up to whole frames, e.g. the chorus's 2,256.0 at 48 kHz stays 2256, giving a line of
    // 2258 samples.
    const float frames = std::ceil(max_delay);
    // A ceiling of 2^64 or more is rejected before `saturating_u64` converts it.
    if (frames >= 0x1p64f || saturating_u64(frames) > largest_delay_frames) {
        return std::unexpected(ModulatedDelayError::MaxDelayTooLarge);
    }
    return ModulatedDelayChannel{
        .lfo = {},
        .line = dravel::DelayLine(saturating_u64(frames) + 2),
        .max_delay = max_delay,
        .phase_offset = phase_offset,
        .rate = rate,
    };
}

// Mirrors the clamps in `chorus_sweep`: the largest delay (35 ms, at least one frame) plus the
// largest depth (12 ms). `flanger_max_delay` likewise adds the flanger's 20 ms delay and 10 ms
// depth.
float chorus_max_delay(float rate) {
    return nan_ignoring_max(35.0f * rate * 0.001f, 1.0f) + 12.0f * rate * 0.001f;
}

float flanger_max_delay(float rate) { return 20.0f * rate * 0.001f + 10.0f * rate * 0.001f; }

// Both states share one reset through their common `ModulatedDelayChannels` base.
void ChorusState::reset() { reset_modulated_delay_state(*this); }
void FlangerState::reset() { reset_modulated_delay_state(*this); }

std::unique_ptr<ChorusState> new_chorus_state(float rate) {
    // `rate` both sizes the lines and is stored as each channel's rate, which later turns the
    // LFO's Hz into cycles per frame.
    return std::make_unique<ChorusState>(new_channels(chorus_max_delay(rate), rate, "chorus"));
}

std::unique_ptr<FlangerState> new_flanger_state(float rate) {
    return std::make_unique<FlangerState>(new_channels(flanger_max_delay(rate), rate, "flanger"));
}

// Setting `synced` to 0 makes the next `step` take inc · position as the phase. After a reset the
// LFO therefore restarts from the absolute position, not from `last_position`.
void reset_modulated_delay_state(ModulatedDelayChannels& state) {
    for (ModulatedDelayChannel& ch : state.channels) {
        ch.line.clear();
        ch.lfo.synced = 0;
        ch.lfo.phase = 0.0;
    }
}

// Parameter inputs 1–4 decide whether the sweep is constant; the position input (5) changes per
// frame anyway and feeds only the LFO.
RunResult chorus_process(float rate, const IoView& io, OperatorState* state) {
    ChorusState& s = checked_state<ChorusState>(state, chorus_texts.missing, chorus_texts.foreign);
    const DeviceAudio audio = device_audio(io, chorus_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> delay = device_param<float>(io, 1, n);
    const DeviceParam<float> depth = device_param<float>(io, 2, n);
    const DeviceParam<float> rate_hz = device_param<float>(io, 3, n);
    const DeviceParam<float> mix = device_param<float>(io, 4, n);
    const DeviceParam<double> positions = device_param<double>(io, 5, n);
    const bool constant =
        delay.is_constant() && depth.is_constant() && rate_hz.is_constant() && mix.is_constant();
    sweep_channels(
        s, audio, positions, constant,
        [&](const ModulatedDelayChannel& ch, std::uint64_t i) {
            // `rate` converts milliseconds to frames, and `ch.rate` divides the LFO's Hz.
            return chorus_sweep(delay[i], depth[i], rate_hz[i], mix[i], rate, ch.rate);
        },
        chorus_position);
    return {};
}

// Same flow as `chorus_process`, with feedback at input 4, mix at 5 and position at 6; feedback is
// also part of the constancy check.
RunResult flanger_process(float rate, const IoView& io, OperatorState* state) {
    FlangerState& s =
        checked_state<FlangerState>(state, flanger_texts.missing, flanger_texts.foreign);
    const DeviceAudio audio = device_audio(io, flanger_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> delay = device_param<float>(io, 1, n);
    const DeviceParam<float> depth = device_param<float>(io, 2, n);
    const DeviceParam<float> rate_hz = device_param<float>(io, 3, n);
    const DeviceParam<float> feedback = device_param<float>(io, 4, n);
    const DeviceParam<float> mix = device_param<float>(io, 5, n);
    const DeviceParam<double> positions = device_param<double>(io, 6, n);
    const bool constant = delay.is_constant() && depth.is_constant() && rate_hz.is_constant() &&
                          feedback.is_constant() && mix.is_constant();
    sweep_channels(
        s, audio, positions, constant,
        [&](const ModulatedDelayChannel& ch, std::uint64_t i) {
            return flanger_sweep(delay[i], depth[i], rate_hz[i], feedback[i], mix[i], rate,
                                 ch.rate);
        },
        flanger_position);
    return {};
}

}  // namespace kalvo::ops
