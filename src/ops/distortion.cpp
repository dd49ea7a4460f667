/*
 * Shapes audio through one of six transfer curves with first-order antiderivative anti-aliasing,
 * then removes DC and blends the result with the dry signal. distortion_process splits a block
 * into runs in which the type parameter selects one curve, readies each channel's record with
 * setup_distortion_channel, and passes the run to distortion_kernel. with_curve turns the runtime
 * curve into a compile-time constant, so each curve gets its own kernel. Per frame the kernel
 * steps two histories, one for the bias alone and one for driven input plus bias, and subtracts
 * their outputs. A record must be set up for the run's curve first, because its histories store F
 * under that curve.
 */
#include "src/ops/distortion.hpp"

#include <algorithm>
#include <cmath>

namespace kalvo::ops {
namespace {

// Messages for a missing state, a state of another type and an output that is not stream-timed,
// passed to checked_state and device_audio.
constexpr DeviceTexts distortion_texts{"Distortion processor must have state",
                                       "Could not downcast distortion state",
                                       "Distortion output must be stream-timed"};

// Used only by log_cosh's large-|x| branch.
constexpr double ln_2 = 0.6931471805599453;
// Consecutive values closer than this take the curve at their midpoint.
constexpr double midpoint_distance = 0.000001;
// The chunk of the kernel's scratch, on the stack.
constexpr std::uint64_t chunk_frames = 64;

using Curve = DistortionCurve;

// log cosh x, without overflow.
double log_cosh(double x) {
    const double a = std::fabs(x);
    // cosh a = 1 + 2·sinh²(a/2), so log1p keeps precision near 0; for example, x = 1e-9 gives
    // about 0.5e-18.
    if (a < 1.0) {
        const double s = std::sinh(a / 2.0);
        return std::log1p(2.0 * s * s);
    }
    // cosh a = e^a · (1 + e^(−2a)) / 2, so e^a is never formed; for example, x = −800 gives 800 −
    // ln 2.
    return a - ln_2 + std::log1p(std::exp(-2.0 * a));
}

// The period-4 triangle's phase: x − 4 · rint(x / 4), in [−2, 2].
double fold_phase(double x) { return x - 4.0 * std::rint(x / 4.0); }

template <Curve K>
double curve_of(double x) {
    if constexpr (K == Curve::soft) {
        return std::tanh(x);
    } else if constexpr (K == Curve::gentle) {
        return x / std::sqrt(x * x + 1.0);
    } else if constexpr (K == Curve::hard) {
        // Inputs beyond ±1 saturate, and NaN passes through.
        return clamp_keeping_nan(x, -1.0, 1.0);
    } else if constexpr (K == Curve::asymmetric) {
        // For negative inputs the branch approaches −1 more slowly: x = −2 gives −2/3, while x = 2
        // gives tanh 2 ≈ 0.96.
        return x >= 0.0 ? std::tanh(x) : x / (1.0 - x);
    } else if constexpr (K == Curve::sine_fold) {
        return std::sin(x);
    } else {
        // For example, x = 3 gives r = 3 − 4·rint(0.75) = −1, and x = 1.5 gives r = 1.5.
        const double r = fold_phase(x);
        if (std::fabs(r) <= 1.0) return r;
        // Reflects the phase beyond ±1: r = 1.5 gives 0.5 and r = 2 gives 0.
        return std::copysign(1.0, r) * (2.0 - std::fabs(r));
    }
}

// Each antiderivative is 0 at 0, so a zeroed history pairs value 0 with F = 0.
template <Curve K>
double antiderivative_of(double x) {
    if constexpr (K == Curve::soft) {
        return log_cosh(x);
    } else if constexpr (K == Curve::gentle) {
        // This is √(x²+1) − 1 rearranged so it does not cancel near 0. Past 1e8 the closed form
        // |x| − 1 is used, so 1e9 gives 1e9 − 1.
        if (std::fabs(x) <= 1e8) return x * x / (std::sqrt(x * x + 1.0) + 1.0);
        return std::fabs(x) - 1.0;
    } else if constexpr (K == Curve::hard) {
        // x²/2 and |x| − 0.5 meet at 0.5 when |x| = 1.
        if (std::fabs(x) <= 1.0) return x * x / 2.0;
        return std::fabs(x) - 0.5;
    } else if constexpr (K == Curve::asymmetric) {
        return asymmetric_antiderivative(x);
    } else if constexpr (K == Curve::sine_fold) {
        // Equals 1 − cos x, written as 2·sin²(x/2) so it does not cancel near 0.
        const double s = std::sin(x / 2.0);
        return 2.0 * s * s;
    } else {
        const double r = fold_phase(x);
        // The triangle has zero mean over its period of 4, so F is periodic and is evaluated on
        // the phase; x = 4 gives r = 0 and F = 0.
        if (std::fabs(r) <= 1.0) return r * r / 2.0;
        const double rest = 2.0 - std::fabs(r);
        // Reaches 1 at |r| = 2, matching the other piece's 0.5 at |r| = 1.
        return 1.0 - rest * rest / 2.0;
    }
}

template <Curve K>
double adaa_step(double v, AdaaHistory& history) {
    const double antiderivative = antiderivative_of<K>(v);
    double result = 0.0;
    // When the two values are this close, the divided difference loses its digits to rounding, so
    // the curve at the midpoint is used instead.
    if (std::fabs(v - history.value) < midpoint_distance) {
        double m = 0.5 * v + 0.5 * history.value;
        // For a huge midpoint, m*m overflows and x/√ would give 0; the clamp keeps the result near
        // ±1, as with 1e200.
        if constexpr (K == Curve::gentle) m = clamp_keeping_nan(m, -1e8, 1e8);
        result = curve_of<K>(m);
    } else {
        result = (antiderivative - history.antiderivative) / (v - history.value);
    }
    // Both paths advance the history, so the next step differences against this v and F(v).
    history = AdaaHistory{v, antiderivative};
    return result;
}

// Calls `f` with the curve `curve` as a compile-time value.
template <typename F>
decltype(auto) with_curve(Curve curve, F&& f) {
    switch (curve) {
        case Curve::soft: return f(std::integral_constant<Curve, Curve::soft>{});
        case Curve::gentle: return f(std::integral_constant<Curve, Curve::gentle>{});
        case Curve::hard: return f(std::integral_constant<Curve, Curve::hard>{});
        case Curve::asymmetric: return f(std::integral_constant<Curve, Curve::asymmetric>{});
        case Curve::sine_fold: return f(std::integral_constant<Curve, Curve::sine_fold>{});
        case Curve::triangle_fold: return f(std::integral_constant<Curve, Curve::triangle_fold>{});
    }
    // Only a value outside the six enumerators gets here, and it reports its number.
    support::fatal("unknown distortion curve {}", static_cast<int>(curve));
}

template <Curve K>
void kernel_of(DistortionChannel& channel, const DistortionInputs& inputs, Samples in,
               const tindra::ChannelMut<float>& out, std::uint64_t start, std::uint64_t end) {
    // Reused for each chunk. The driven input, then the shaped value, live in the slot of their
    // frame.
    float scratch[chunk_frames];
    for (std::uint64_t first = start; first < end; first += chunk_frames) {
        const std::uint64_t count = std::min(chunk_frames, end - first);
        for (std::uint64_t j = 0; j < count; ++j) {
            // Drive is applied in f32 before the input is widened.
            scratch[j] = in[first + j] * inputs.drive[first + j];
        }
        for (std::uint64_t j = 0; j < count; ++j) {
            const double b = static_cast<double>(inputs.bias[first + j]);
            // The bias alone is shaped with its own history. With a silent input both histories
            // see the same values, so yu − yb is exactly 0.
            const double yb = adaa_step<K>(b, channel.bias);
            const double u = static_cast<double>(scratch[j]) + b;
            const double yu = adaa_step<K>(u, channel.shaper);
            // Subtracting the shaped bias removes the offset that the curve gives to a static
            // bias.
            const double y = yu - yb;
            // A non-finite result passes unfiltered and leaves the blocker as it was.
            const double z = std::isfinite(y) ? channel.dc.step(y) : y;
            scratch[j] = static_cast<float>(z);
        }
        for (std::uint64_t j = 0; j < count; ++j) {
            const std::uint64_t f = first + j;
            const float mix = inputs.mix[f];
            // Wet is output gain × shaped value, weighted by mix; dry is the input, weighted by 1
            // − mix.
            out[f] = (inputs.output[f] * scratch[j]) * mix + in[f] * (1.0f - mix);
        }
    }
}

}  // namespace

double distortion_curve(DistortionCurve curve, double x) {
    return with_curve(curve, [&](auto k) { return curve_of<k.value>(x); });
}

double distortion_antiderivative(DistortionCurve curve, double x) {
    return with_curve(curve, [&](auto k) { return antiderivative_of<k.value>(x); });
}

double asymmetric_antiderivative(double x) {
    if (x >= 0.0) return log_cosh(x);
    // Near 0, the direct form −x − log1p(−x) cancels, so (−0.25, 0) uses the series.
    if (x > -0.25) {
        // y − log1p(y) = a · (y − 2 · s · S) with a = y / (2 + y), s = a², S = Σ s^k / (2k + 3).
        const double y = -x;
        const double a = y / (2.0 + y);
        const double s = a * a;
        const double sum =
            ((((((((0.0 * s + 1.0 / 17.0) * s + 1.0 / 15.0) * s + 1.0 / 13.0) * s + 1.0 / 11.0) *
                    s +
                1.0 / 9.0) *
                   s +
               1.0 / 7.0) *
                  s +
              1.0 / 5.0) *
                 s +
             1.0 / 3.0);
        return (y - 2.0 * s * sum) * a;
    }
    // −0.25 and below use the direct form: x = −0.25 gives 0.25 − log1p(0.25).
    return -x - std::log1p(-x);
}

double adaa_shape(DistortionCurve curve, double v, AdaaHistory& history) {
    return with_curve(curve, [&](auto k) { return adaa_step<k.value>(v, history); });
}

double adaa_asymmetric_shape(double v, AdaaHistory& history) {
    // The asymmetric step without with_curve's dispatch.
    return adaa_step<Curve::asymmetric>(v, history);
}

void setup_distortion_channel(DistortionChannel& channel, DistortionCurve curve,
                              double dc_cutoff) {
    // −1 marks a record that is not set up. It gets a fresh DC blocker and both histories at value
    // 0 with F(0).
    if (channel.curve == -1) {
        channel.dc = dravel::OnePoleOneZero::dc_blocker(dc_cutoff);
        const double zero = distortion_antiderivative(curve, 0.0);
        channel.shaper = AdaaHistory{0.0, zero};
        channel.bias = AdaaHistory{0.0, zero};
        channel.curve = static_cast<std::int64_t>(curve);
        return;
    }
    // For a set-up record, dc_cutoff is ignored. Requesting the same curve changes nothing.
    if (channel.curve != static_cast<std::int64_t>(curve)) convert_distortion_channel(channel, curve);
}

void convert_distortion_channel(DistortionChannel& channel, DistortionCurve curve) {
    // Without this, the next step would compute F_new(u) − F_old(u_prev), a slope across two
    // curves.
    channel.shaper.antiderivative = distortion_antiderivative(curve, channel.shaper.value);
    channel.bias.antiderivative = distortion_antiderivative(curve, channel.bias.value);
    channel.curve = static_cast<std::int64_t>(curve);
}

void DistortionState::reset() { reset_distortion_state(*this); }

void reset_distortion_state(DistortionState& state) {
    // Only the marks change; the next setup overwrites the histories and the DC blocker.
    for (DistortionChannel& channel : state.channels) channel.curve = -1;
}

void distortion_kernel(DistortionChannel& channel, DistortionCurve curve,
                       const DistortionInputs& inputs, Samples in,
                       const tindra::ChannelMut<float>& out, std::uint64_t start,
                       std::uint64_t end) {
    with_curve(curve,
               [&](auto k) { kernel_of<k.value>(channel, inputs, in, out, start, end); });
}

RunResult distortion_process(double dc_cutoff, const IoView& io, OperatorState* state) {
    DistortionState& s =
        checked_state<DistortionState>(state, distortion_texts.missing, distortion_texts.foreign);
    const DeviceAudio audio = device_audio(io, distortion_texts);
    const std::uint64_t n = audio.frames;
    const DistortionInputs inputs{device_param<float>(io, 1, n), device_param<float>(io, 2, n),
                                  device_param<float>(io, 3, n), device_param<float>(io, 4, n)};
    const DeviceParam<float> type = device_param<float>(io, 5, n);
    const auto curve_at = [&](std::uint64_t i) {
        // Per the tests, 2.5 → 3, 1.49 → 1, 9 → 5, and NaN or −∞ → 0.
        return static_cast<Curve>(choice_index(type[i], 5));
    };
    for (std::uint64_t start = 0; start < n;) {
        const Curve curve = curve_at(start);
        std::uint64_t end = start + 1;
        // A constant type makes the whole block one run, so the curve is not checked frame by
        // frame.
        if (type.is_constant()) {
            end = n;
        } else {
            while (end < n && curve_at(end) == curve) ++end;
        }
        // Each channel is set up before each run, so a curve change between runs converts the
        // histories carried from the previous run.
        for (std::uint16_t c = 0; c < audio.channels; ++c) {
            setup_distortion_channel(s.channels[c], curve, dc_cutoff);
            distortion_kernel(s.channels[c], curve, inputs, audio.in[c], audio.out[c], start, end);
        }
        start = end;
    }
    return {};
}

}  // namespace kalvo::ops
