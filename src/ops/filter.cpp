#include "src/ops/filter.hpp"

#include "src/ops/device_frame.hpp"

namespace kalvo::ops {
namespace {

constexpr DeviceTexts filter_texts{"Filter processor must have state",
                                   "Could not downcast filter state",
                                   "Filter output must be stream-timed"};

// One channel of a block under fixed coefficients.
void filter_channel(const dravel::SvfCoefficients& coefficients, dravel::SvfState& line,
                    Samples in, const tindra::ChannelMut<float>& out, std::uint64_t frames) {
    dravel::SvfState s = line;
    for (std::uint64_t i = 0; i < frames; ++i) out[i] = dravel::svf_step(coefficients, s, in[i]);
    line = s;
}

}  // namespace

void FilterState::reset() { reset_filter_state(*this); }

void reset_filter_state(FilterState& state) {
    for (dravel::SvfState& line : state.lines) line.reset();
    state.coefficients = dravel::SvfCoefficients{.a1 = 1.0f, .m0 = 1.0f};
    state.cache.type = dravel::SvfCache::empty_slot;
}

FilterSetting filter_setting(float c, float q, float m, float rate) {
    const float highest = nan_ignoring_max(0.49f * rate, 20.0f);
    const float hertz = nan_ignoring_min(nan_ignoring_min(20000.0f, nan_ignoring_max(20.0f, c)),
                                         highest);
    return FilterSetting{
        .cutoff = nan_ignoring_min(0.49f, nan_ignoring_max(0.00001f, hertz / rate)),
        .q = clamp_keeping_nan(q, 0.1f, 10.0f),
        .response = static_cast<dravel::StateVariableFilter>(choice_index(m, 3)),
    };
}

RunResult filter_process(const IoView& io, OperatorState* state, float period) {
    FilterState& s = checked_state<FilterState>(state, filter_texts.missing, filter_texts.foreign);
    const DeviceAudio audio = device_audio(io, filter_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> cutoff = device_param<float>(io, 1, n);
    const DeviceParam<float> q = device_param<float>(io, 2, n);
    const DeviceParam<float> mode = device_param<float>(io, 3, n);
    const float rate = 1.0f / period;
    const auto update = [&](std::uint64_t frame) {
        const FilterSetting setting = filter_setting(cutoff[frame], q[frame], mode[frame], rate);
        dravel::svf_update_coefficients(s.coefficients, s.cache, setting.response, setting.cutoff,
                                        setting.q);
    };

    if (cutoff.is_constant() && q.is_constant() && mode.is_constant()) {
        update(0);
        for (std::uint16_t c = 0; c < audio.channels; ++c) {
            filter_channel(s.coefficients, s.lines[c], audio.in[c], audio.out[c], n);
        }
        return {};
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        update(i);
        for (std::uint16_t c = 0; c < audio.channels; ++c) {
            audio.out[c][i] = dravel::svf_step(s.coefficients, s.lines[c], audio.in[c][i]);
        }
    }
    return {};
}

}  // namespace kalvo::ops
