/*
 * Runs the Delay device over one block. delay_process checks the state, takes the audio and three
 * parameters through the device frame, and then works channel by channel. Each channel's
 * parameters become a DelayTap, and every frame passes through delay_step on that channel's line.
 * delay_line_length sizes the lines from delay_shape_frames, and longest_read caps the read
 * position to what a line of that size holds.
 */
#include "src/ops/delay.hpp"

#include "src/ops/device_frame.hpp"

namespace kalvo::ops {
namespace {

constexpr DeviceTexts delay_texts{"Delay processor must have state",
                                  "Could not downcast delay state",
                                  "Delay output must be stream-timed"};

// The frame's settings: the read position, the feedback and the mix.
struct DelayTap {
    float position;
    float feedback;
    float mix;
};

// Example: 1 ms at rate 48000 gives 1 × 48000 × 0.001 − 1 = 47, and 2000 ms gives 95999. Because
// clamp_to takes the lower bound for NaN, a NaN delay acts as 1 ms. Feedback stops at 0.95, so the
// echo cannot grow. The position's own clamp to [1, longest] keeps the read inside a short line.
DelayTap delay_tap(float delay_ms, float feedback, float mix, float rate, float longest) {
    const float raw = clamp_to(delay_ms, 1.0f, 2000.0f) * rate * 0.001f - 1.0f;
    return DelayTap{clamp_to(raw, 1.0f, longest), clamp_to(feedback, 0.0f, 0.95f),
                    clamp_to(mix, 0.0f, 1.0f)};
}

// One frame of one channel: the delayed sample y, the output x + m·(y − x), the write fb·y + x.
float delay_step(dravel::DelayLine& line, const DelayTap& tap, float x) {
    // The read comes before this frame's write, so the echo lands one frame later than the
    // position: 47 gives 48 frames. The write mixes the scaled echo back into the line for the
    // next pass.
    const float y = line.read_cubic(tap.position);
    line.write(tap.feedback * y + x);
    return x + tap.mix * (y - x);
}

}  // namespace

std::uint64_t delay_line_length(float rate) {
    // The max with 1 keeps at least one frame when the rate yields none, for example at rate 0.
    const std::uint64_t frames = std::max<std::uint64_t>(delay_shape_frames(rate), 1);
    std::uint64_t length = 0;
    // The +2 saturates at UINT64_MAX instead of wrapping to a tiny line.
    if (__builtin_add_overflow(frames, 2, &length)) length = UINT64_MAX;
    return length;
}

float longest_read(std::uint64_t length) {
    // The guard keeps the unsigned subtraction from wrapping for lines of 0 to 2 samples.
    return static_cast<float>(length >= 3 ? length - 3 : 0);
}

void DelayState::reset() { reset_delay_state(*this); }

std::unique_ptr<DelayState> new_delay_line_state(float rate) {
    return std::make_unique<DelayState>(delay_line_length(rate));
}

void reset_delay_state(DelayState& state) {
    for (dravel::DelayLine& line : state.lines) line.clear();
}

RunResult delay_process(float rate, const IoView& io, OperatorState* state) {
    DelayState& s = checked_state<DelayState>(state, delay_texts.missing, delay_texts.foreign);
    const DeviceAudio audio = device_audio(io, delay_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> delay = device_param<float>(io, 1, n);
    const DeviceParam<float> feedback = device_param<float>(io, 2, n);
    const DeviceParam<float> mix = device_param<float>(io, 3, n);
    // All three parameters must be block constants. A single per-frame parameter sends every
    // channel down the per-frame loop, which rebuilds the tap for each frame.
    const bool constant = delay.is_constant() && feedback.is_constant() && mix.is_constant();
    for (std::uint16_t c = 0; c < audio.channels; ++c) {
        dravel::DelayLine& line = s.lines[c];
        // This cap comes from the line itself, so it holds whatever rate the state was built for.
        const float longest = longest_read(line.length());
        const Samples in = audio.in[c];
        const tindra::ChannelMut<float>& out = audio.out[c];
        if (constant) {
            const DelayTap tap = delay_tap(delay.constant(), feedback.constant(), mix.constant(),
                                           rate, longest);
            for (std::uint64_t i = 0; i < n; ++i) out[i] = delay_step(line, tap, in[i]);
            continue;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            out[i] = delay_step(line, delay_tap(delay[i], feedback[i], mix[i], rate, longest),
                                in[i]);
        }
    }
    return {};
}

}  // namespace kalvo::ops
