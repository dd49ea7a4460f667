/*
 * Designs and builds a Kaiser-windowed sinc resampler for a rational rate ratio.
 * design_rational_resampler validates the parameters, reduces the rates by their gcd, and returns
 * either the identity kernel or the window parameters, half-length and step with a checked size.
 * build_rate_conversion turns that kernel into a phases × taps f32 table, one row per phase.
 * input_position_after maps an output frame count to an input frame and phase.
 */
#include "dravel/core/resample/rational.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace dravel {
namespace {

using u128 = unsigned __int128;

// The Kaiser window's β for a stopband attenuation of `a` dB.
double kaiser_beta(double a) {
    // Above 50 dB β grows linearly, from 21 to 50 dB by a power law, and below 21 dB it is 0, a
    // rectangular window; at 80 dB, β = 0.1102 × 71.3 ≈ 7.857.
    if (a > 50.0) return 0.1102 * (a - 8.7);
    if (a >= 21.0) return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    return 0.0;
}

double sinc(double x) {
    // The limit at x = 0 is 1; returning it directly avoids 0/0.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

void debug_fmt(support::DebugFormatter& f, ResamplerDesignError error) {
    switch (error) {
        case ResamplerDesignError::NoZeroCrossings: f.write("NoZeroCrossings"); return;
        case ResamplerDesignError::InvalidStopband: f.write("InvalidStopband"); return;
        case ResamplerDesignError::InvalidRolloff: f.write("InvalidRolloff"); return;
        case ResamplerDesignError::InvalidMaxStep: f.write("InvalidMaxStep"); return;
        case ResamplerDesignError::NoPhases: f.write("NoPhases"); return;
        case ResamplerDesignError::TooLarge: f.write("TooLarge"); return;
    }
}

double bessel_i0(double x) {
    const double ax = std::fabs(x);
    // For |x| < 3.75 a polynomial in (x/3.75)² is used, and above that an exponential scaled by a
    // polynomial in 3.75/|x|; the function is even, so only |x| matters.
    if (ax < 3.75) {
        const double t = x / 3.75;
        const double y = t * t;
        return 1.0 +
               y * (3.5156229 +
                    y * (3.0899424 +
                         y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double y = 3.75 / ax;
    const double polynomial =
        0.39894228 +
        y * (0.01328592 +
             y * (0.00225319 +
                  y * (-0.00157565 +
                       y * (0.00916281 +
                            y * (-0.02057706 +
                                 y * (0.02635537 + y * (-0.01647633 + y * 0.00392377)))))));
    return std::exp(ax) / std::sqrt(ax) * polynomial;
}

std::expected<RationalKernel, ResamplerDesignError> design_rational_resampler(
    std::uint32_t from_rate, std::uint32_t to_rate, const ResamplerParams& params,
    std::uint64_t element_bytes) {
    if (params.zero_crossings == 0) return std::unexpected(ResamplerDesignError::NoZeroCrossings);
    if (!(params.stopband >= 0.0) || std::isinf(params.stopband))
        return std::unexpected(ResamplerDesignError::InvalidStopband);
    if (!(params.rolloff > 0.0 && params.rolloff <= 1.0))
        return std::unexpected(ResamplerDesignError::InvalidRolloff);
    // Callers refuse zero rates first; the design refuses them too rather than divide by zero.
    if (to_rate == 0) return std::unexpected(ResamplerDesignError::NoPhases);
    if (from_rate == 0) return std::unexpected(ResamplerDesignError::InvalidMaxStep);

    const std::uint32_t g = std::gcd(from_rate, to_rate);
    const std::uint64_t f = from_rate / g;
    const std::uint64_t t = to_rate / g;
    // Equal reduced rates, such as 48000 to 48000, need no filtering.
    if (f == t) return IdentityKernel{};

    // When downsampling the cutoff shrinks by t/f; for 48000 to 44100 (gcd 300, f = 160, t = 147)
    // with rolloff 0.95 it is 0.95 × 0.91875 ≈ 0.8728.
    const double cutoff =
        params.rolloff * std::min(1.0, static_cast<double>(t) / static_cast<double>(f));
    const double zero_crossings = static_cast<double>(params.zero_crossings);
    // half is the number of taps on each side covering zero_crossings lobes of the widened sinc;
    // 16 crossings at cutoff 0.8728 give ceil(18.33) = 19.
    const double half_f = std::ceil(zero_crossings / cutoff);
    // The negated comparison also rejects infinity, and the bound keeps 2 × half within 64 bits.
    if (!(half_f <= 0x1p61)) return std::unexpected(ResamplerDesignError::TooLarge);
    const auto half = static_cast<std::uint64_t>(half_f);

    const double beta = kaiser_beta(params.stopband);
    const double i0_beta = bessel_i0(beta);

    std::uint64_t total_taps = 0;
    std::uint64_t total_bytes = 0;
    // Tap count and byte size are checked for overflow and against the signed 64-bit limit before
    // any table exists.
    if (__builtin_mul_overflow(2 * half, t, &total_taps) ||
        __builtin_mul_overflow(total_taps, element_bytes, &total_bytes) ||
        total_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(ResamplerDesignError::TooLarge);
    }
    // The per-output advance f/t splits into whole frames and a remainder in t phases: 160/147
    // gives step 1 and remainder 13.
    return KaiserKernel{cutoff, zero_crossings, beta, i0_beta, half, f / t, f % t, t, total_taps};
}

std::string display_text(const RateConversionError& error) {
    switch (error.kind) {
        case RateConversionError::Kind::TableTooLarge:
            return fmt::format("a conversion table of {} coefficients exceeds {} bytes",
                               error.coefficients, max_conversion_table_bytes);
        case RateConversionError::Kind::AllocationFailed:
            return fmt::format("could not allocate a conversion table of {} coefficients",
                               error.coefficients);
    }
    support::fatal("unknown rate conversion error kind {}", static_cast<int>(error.kind));
}

std::expected<RateConversion, RateConversionError> build_rate_conversion(
    const RationalKernel& kernel, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (std::holds_alternative<IdentityKernel>(kernel)) {
        // The identity is a single tap of 1 with one phase, a step of exactly one frame and no
        // remainder.
        return RateConversion{{1.0f}, 1, 0, 1, 1, 0, from_rate, to_rate};
    }
    const KaiserKernel& k = std::get<KaiserKernel>(kernel);
    const std::uint64_t taps = 2 * k.half;
    std::uint64_t coefficients = 0;
    // An overflowing product is pinned at the maximum so that the size check below rejects it.
    if (__builtin_mul_overflow(k.phases, taps, &coefficients))
        coefficients = std::numeric_limits<std::uint64_t>::max();
    if (coefficients > max_conversion_table_bytes / sizeof(float)) {
        return std::unexpected(
            RateConversionError{RateConversionError::Kind::TableTooLarge, coefficients});
    }
    std::vector<float> table;
    try {
        // resize value-initialises the floats, so taps the loop skips stay 0.
        table.resize(coefficients);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            RateConversionError{RateConversionError::Kind::AllocationFailed, coefficients});
    }
    const double phases = static_cast<double>(k.phases);
    const double centre = static_cast<double>(k.half - 1);
    for (std::uint64_t p = 0; p < k.phases; ++p) {
        // Row p is the kernel centred on tap half − 1 and shifted by p/phases of a frame; x is the
        // distance from tap j scaled by the cutoff.
        const double offset = static_cast<double>(p) / phases + centre;
        float* row = table.data() + p * taps;
        for (std::uint64_t j = 0; j < taps; ++j) {
            const double x = (offset - static_cast<double>(j)) * k.cutoff;
            const double t = x / k.zero_crossings;
            if (std::fabs(t) >= 1.0) continue;  // already 0
            // Dividing by I0(β) makes the window 1 at t = 0, falling towards the ends of (−1, 1).
            const double window = bessel_i0(k.beta * std::sqrt(1.0 - t * t)) / k.i0_beta;
            row[j] = static_cast<float>(k.cutoff * sinc(x) * window);
        }
    }
    return RateConversion{std::move(table),
                          static_cast<std::int64_t>(k.step_int),
                          k.step_frac,
                          k.phases,
                          taps,
                          k.half,
                          from_rate,
                          to_rate};
}

std::optional<InputPosition> input_position_after(const RateConversion& conversion,
                                                  std::uint64_t n) {
    // step_int ≤ 2^32 and phases ≤ 2^32, so the per-frame advance fits 65 bits and the product
    // with n fits 128.
    const u128 advance =
        static_cast<u128>(static_cast<std::uint64_t>(conversion.step_int)) * conversion.phases +
        conversion.step_frac;
    // For 48000 to 44100 the advance is 1 × 147 + 13 = 160 phases per output frame; after n = 147
    // outputs the numerator is 23520, giving frame 160 and phase 0.
    const u128 numerator = static_cast<u128>(n) * advance;
    const u128 frame = numerator / conversion.phases;
    if (frame > static_cast<u128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return InputPosition{static_cast<std::int64_t>(frame),
                         static_cast<std::uint64_t>(numerator % conversion.phases)};
}

}  // namespace dravel
