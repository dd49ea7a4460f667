#include "src/ops/filter.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "src/ops/device_frame.hpp"

namespace kalvo::ops {
namespace {

constexpr DeviceTexts filter_texts{"Filter processor must have state",
                                   "Could not downcast filter state",
                                   "Filter output must be stream-timed"};

// One channel of a block under fixed coefficients. The coefficients and both integrators stay in
// registers: a copy that the stores to the output cannot alias, and two scalars rather than a
// pair, whose packing and unpacking would lengthen the chain from one sample to the next.
void filter_channel(const dravel::SvfCoefficients& coefficients, dravel::SvfState& line,
                    Samples in, const tindra::ChannelMut<float>& out, std::uint64_t frames) {
    const dravel::SvfCoefficients c = coefficients;
    float ic1eq = line.ic1eq;
    float ic2eq = line.ic2eq;
    for (std::uint64_t i = 0; i < frames; ++i) {
        dravel::SvfState s{ic1eq, ic2eq};
        out[i] = dravel::svf_step(c, s, in[i]);
        ic1eq = s.ic1eq;
        ic2eq = s.ic2eq;
    }
    line = dravel::SvfState{ic1eq, ic2eq};
}

// The body of `filter_setting`, in line in the block loop: a call would return the response
// byte through memory and read it back wider, which stalls every frame of a moving parameter.
[[gnu::always_inline]] inline FilterSetting setting_of(float c, float q, float m, float rate) {
    const float highest = nan_ignoring_max(0.49f * rate, 20.0f);
    const float hertz = nan_ignoring_min(nan_ignoring_min(20000.0f, nan_ignoring_max(20.0f, c)),
                                         highest);
    return FilterSetting{
        .cutoff = nan_ignoring_min(0.49f, nan_ignoring_max(0.00001f, hertz / rate)),
        .q = clamp_keeping_nan(q, 0.1f, 10.0f),
        .response = static_cast<dravel::StateVariableFilter>(choice_index(m, 3)),
    };
}

}  // namespace

void FilterState::reset() { reset_filter_state(*this); }

void reset_filter_state(FilterState& state) {
    for (dravel::SvfState& line : state.lines) line.reset();
    state.coefficients = dravel::SvfCoefficients{.a1 = 1.0f, .m0 = 1.0f};
    state.cache.type = dravel::SvfCache::empty_slot;
}

FilterSetting filter_setting(float c, float q, float m, float rate) {
    return setting_of(c, q, m, rate);
}

RunResult filter_process(const IoView& io, OperatorState* state, float period) {
    FilterState& s = checked_state<FilterState>(state, filter_texts.missing, filter_texts.foreign);
    const DeviceAudio audio = device_audio(io, filter_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> cutoff = device_param<float>(io, 1, n);
    const DeviceParam<float> q = device_param<float>(io, 2, n);
    const DeviceParam<float> mode = device_param<float>(io, 3, n);
    const float rate = 1.0f / period;
    const auto update = [&](float hz, float q_value, float m) {
        const FilterSetting setting = setting_of(hz, q_value, m, rate);
        dravel::svf_update_coefficients(s.coefficients, s.cache, setting.response, setting.cutoff,
                                        setting.q);
    };

    // Per-frame values that stand still over the block are its constants: every frame would
    // find the coefficients of frame 0 in the cache, and the channels do not depend on each
    // other, so channel-major order writes the same samples.
    if (cutoff.holds_one_value(n) && q.holds_one_value(n) && mode.holds_one_value(n)) {
        update(cutoff[0], q[0], mode[0]);
        for (std::uint16_t c = 0; c < audio.channels; ++c) {
            filter_channel(s.coefficients, s.lines[c], audio.in[c], audio.out[c], n);
        }
        return {};
    }
    // A frame whose three values have the bits of the frame before it keeps its coefficients.
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    std::array<std::uint32_t, 3> last{};
    for (std::uint64_t i = 0; i < n; ++i) {
        const float hz = cutoff[i], q_value = q[i], m = mode[i];
        const std::array<std::uint32_t, 3> now{bits(hz), bits(q_value), bits(m)};
        if (i == 0 || now != last) update(hz, q_value, m);
        last = now;
        for (std::uint16_t c = 0; c < audio.channels; ++c) {
            audio.out[c][i] = dravel::svf_step(s.coefficients, s.lines[c], audio.in[c][i]);
        }
    }
    return {};
}

}  // namespace kalvo::ops
