/*
 * Tests for the rational resampler. They check that `design_rational_resampler` reduces a rate
 * pair to an integer step, a fraction over `phases`, and a cutoff and kernel width, and that it
 * refuses bad parameters with a specific error. They check that `build_rate_conversion` turns a
 * kernel into a table of `phases` rows of 2 × `half` windowed-sinc coefficients, within the 64 MiB
 * bound. They check `bessel_i0` against the standard library, and that `input_position_after`
 * gives exact positions and stops where they leave i64. Each case traces concrete numbers through
 * the code.
 */
#include "dravel/core/resample/rational.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "support/debug.hpp"

namespace {

using dravel::asset_resampler_params;
using dravel::design_rational_resampler;
using dravel::IdentityKernel;
using dravel::KaiserKernel;
using dravel::ResamplerDesignError;
using dravel::ResamplerParams;
using dravel::testing::at_run_time;

// Designs with the asset parameters and 4-byte elements. A refused design or an identity kernel
// only records a failure here, so the `std::get` that follows still runs.
KaiserKernel kaiser(std::uint32_t from, std::uint32_t to) {
    const auto kernel = design_rational_resampler(from, to, asset_resampler_params, 4);
    EXPECT_TRUE(kernel && std::holds_alternative<KaiserKernel>(*kernel));
    return std::get<KaiserKernel>(*kernel);
}

TEST(RationalDesign, Upsampling44100To48000) {
    const KaiserKernel k = kaiser(44100, 48000);
    // 44,100 and 48,000 share a factor of 300, giving 147/160: each output frame advances the
    // input by 0 frames and 147/160 of a frame.
    EXPECT_EQ(k.step_int, 0u);
    EXPECT_EQ(k.step_frac, 147u);
    EXPECT_EQ(k.phases, 160u);
    EXPECT_EQ(k.cutoff, 0.95);
    EXPECT_EQ(k.zero_crossings, 32.0);
    // When upsampling, the cutoff stays at the full 0.95 of the input's Nyquist frequency, so half
    // = ⌈32 / 0.95⌉ = ⌈33.68⌉ = 34. That gives 2 × 34 × 160 = 10,880 taps.
    EXPECT_EQ(k.half, 34u);
    EXPECT_EQ(k.total_taps, 10880u);
    // The Kaiser β for a stopband above 50 dB: 0.1102 × (100 − 8.7).
    EXPECT_EQ(k.beta, at_run_time(0.1102) * at_run_time(100.0 - 8.7));
    EXPECT_EQ(k.i0_beta, dravel::bessel_i0(k.beta));

    const auto conversion = dravel::build_rate_conversion(k, 44100, 48000);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->taps, 68u);
    EXPECT_EQ(conversion->table.size(), 10880u);
    EXPECT_EQ(conversion->step_int, 0);
    EXPECT_EQ(conversion->step_frac, 147u);
    EXPECT_EQ(conversion->half, 34u);
    EXPECT_FALSE(conversion->is_identity());
}

TEST(RationalDesign, Downsampling48000To24000) {
    const KaiserKernel k = kaiser(48000, 24000);
    // The reduced ratio is 2/1, so a single phase suffices and each output frame steps exactly two
    // input frames.
    EXPECT_EQ(k.phases, 1u);
    EXPECT_EQ(k.step_int, 2u);
    EXPECT_EQ(k.step_frac, 0u);
    // When downsampling, the output's Nyquist frequency is the lower one: 0.95 × 24,000 / 48,000 =
    // 0.475 of the input rate.
    EXPECT_EQ(k.cutoff, 0.475);
    // The narrower cutoff widens the kernel: ⌈32 / 0.475⌉ = ⌈67.37⌉ = 68 taps each side.
    EXPECT_EQ(k.half, 68u);
}

TEST(RationalDesign, EqualRatesGiveTheIdentity) {
    // This includes rates of 1 and the u32 maximum, where a ratio of 1 needs no table at all.
    for (const std::uint32_t rate : {1u, 44100u, 48000u, 4294967295u}) {
        const auto kernel = design_rational_resampler(rate, rate, asset_resampler_params, 4);
        ASSERT_TRUE(kernel);
        EXPECT_TRUE(std::holds_alternative<IdentityKernel>(*kernel)) << rate;
    }
    const auto conversion = dravel::build_rate_conversion(IdentityKernel{}, 48000, 48000);
    ASSERT_TRUE(conversion);
    // The identity passes input through with one coefficient of 1 and a whole-frame step.
    EXPECT_EQ(conversion->table, std::vector<float>{1.0f});
    EXPECT_EQ(conversion->step_int, 1);
    EXPECT_EQ(conversion->phases, 1u);
    EXPECT_EQ(conversion->taps, 1u);
    EXPECT_TRUE(conversion->is_identity());
}

TEST(RationalDesign, RefusedParametersAndRates) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint32_t from, to;
        ResamplerParams params;
        std::uint64_t element_bytes;
        std::optional<ResamplerDesignError> error;
    };
    // A stopband of 0 and a rolloff of exactly 1.0 are accepted. The first value above 1.0, any
    // NaN, infinity or negative value is refused. A source rate of 0 gives InvalidMaxStep. A
    // target rate of 0 gives NoPhases, even when the source rate is also 0.
    const Case cases[] = {
        {44100, 48000, {0, 100.0, 0.95}, 4, ResamplerDesignError::NoZeroCrossings},
        {44100, 48000, {32, -1.0, 0.95}, 4, ResamplerDesignError::InvalidStopband},
        {44100, 48000, {32, inf, 0.95}, 4, ResamplerDesignError::InvalidStopband},
        {44100, 48000, {32, nan, 0.95}, 4, ResamplerDesignError::InvalidStopband},
        {44100, 48000, {32, 0.0, 0.95}, 4, std::nullopt},
        {44100, 48000, {32, 100.0, 0.0}, 4, ResamplerDesignError::InvalidRolloff},
        {44100,
         48000,
         {32, 100.0, std::nextafter(1.0, 2.0)},
         4,
         ResamplerDesignError::InvalidRolloff},
        {44100, 48000, {32, 100.0, nan}, 4, ResamplerDesignError::InvalidRolloff},
        {44100, 48000, {32, 100.0, 1.0}, 4, std::nullopt},
        // half = 2^62 crossings beyond the limit.
        {44100, 48000, {1ull << 62, 100.0, 1.0}, 4, ResamplerDesignError::TooLarge},
        // total taps 2 × 2^40 × 160 overflows nothing, but its bytes pass i64.
        {44100, 48000, {1ull << 55, 100.0, 1.0}, 4, ResamplerDesignError::TooLarge},
        {44100, 48000, {32, 100.0, 0.95}, 1ull << 62, ResamplerDesignError::TooLarge},
        {0, 48000, {32, 100.0, 0.95}, 4, ResamplerDesignError::InvalidMaxStep},
        {44100, 0, {32, 100.0, 0.95}, 4, ResamplerDesignError::NoPhases},
        {0, 0, {32, 100.0, 0.95}, 4, ResamplerDesignError::NoPhases},
    };
    for (const Case& c : cases) {
        const auto kernel = design_rational_resampler(c.from, c.to, c.params, c.element_bytes);
        if (c.error) {
            // The crossing count is printed because it is what tells the oversized cases apart.
            ASSERT_FALSE(kernel) << c.params.zero_crossings;
            EXPECT_EQ(kernel.error(), *c.error) << support::debug_text(*c.error) << " for "
                                                << c.params.stopband << " " << c.params.rolloff;
        } else {
            EXPECT_TRUE(kernel) << c.params.stopband << " " << c.params.rolloff;
        }
    }
    // The debug form of a design error is the bare enumerator name.
    EXPECT_EQ(support::debug_text(ResamplerDesignError::TooLarge), "TooLarge");
}

TEST(RationalDesign, TablesAreBoundedAt64MiB) {
    // 44,100 → 48,001 needs 48,001 phases of 68 taps: 13 MB, within the bound.
    const KaiserKernel fits = kaiser(44100, 48001);
    // 48,001 shares no factor with 44,100, so there are 48,001 phases of 68 taps. That is
    // 3,264,068 floats, or about 13 MB, under 67,108,864 bytes.
    const auto conversion = dravel::build_rate_conversion(fits, 44100, 48001);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->table.size(), 48001u * 68u);

    // 4,294,967,295 → 4,294,967,294 would need 2^32 − 2 phases: refused as a value.
    const KaiserKernel huge = kaiser(4294967295u, 4294967294u);
    // Consecutive rates share no factor, so phases = 2^32 − 2. The design still succeeds, but
    // building the table is refused before anything is allocated.
    const auto refused = dravel::build_rate_conversion(huge, 4294967295u, 4294967294u);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, dravel::RateConversionError::Kind::TableTooLarge);
    // The error reports the coefficient count, not the byte count.
    EXPECT_EQ(refused.error().coefficients, huge.phases * 2 * huge.half);
    EXPECT_EQ(fmt::format("{}", refused.error()),
              fmt::format("a conversion table of {} coefficients exceeds 67108864 bytes",
                          huge.phases * 2 * huge.half));
}

// The published error bounds of the two approximations: 1.6e-7 absolute below 3.75, and
// 1.9e-7 relative to e^x / √x above.
TEST(RationalDesign, BesselI0MatchesTheLibraryOnBothBranches) {
    // 3.7 and 3.75 sit either side of the branch point. 10.06126 is the asset β, 0.1102 × 91.3.
    for (const double x : {0.0, 0.5, 1.0, 2.5, 3.7, 3.75, 5.0, 10.06126, 20.0, 50.0}) {
        const double reference = std::cyl_bessel_i(0.0, at_run_time(x));
        // Above 3.75 the tolerance grows with e^x / √x because I0 itself grows that fast.
        const double tolerance = x < 3.75 ? 1.6e-7 : 1.9e-7 * std::exp(x) / std::sqrt(x);
        EXPECT_NEAR(dravel::bessel_i0(x), reference, tolerance) << x;
        // I0 is even, and the approximation keeps that exactly.
        EXPECT_EQ(dravel::bessel_i0(-x), dravel::bessel_i0(x));
    }
}

TEST(RationalDesign, TableEntriesFollowTheWindowedSinc) {
    const KaiserKernel k = kaiser(44100, 48000);
    const auto conversion = dravel::build_rate_conversion(k, 44100, 48000);
    ASSERT_TRUE(conversion);
    const double pi = std::acos(at_run_time(-1.0));
    const double i0_beta = std::cyl_bessel_i(0.0, at_run_time(k.beta));
    // The phases tested are the first, second, middle and last of the 160.
    for (const std::uint64_t p : {0u, 1u, 80u, 159u}) {
        for (const std::uint64_t j : {0u, 1u, 20u, 33u, 34u, 50u, 67u}) {
            // Tap j of phase p lies 33 − j + p/160 input frames from the output position. Scaling
            // by the cutoff converts that distance to sinc zero crossings.
            const double x = (double(p) / 160.0 + 33.0 - double(j)) * 0.95;
            // The Kaiser window's argument runs from −1 to 1 across the 32 kept crossings.
            const double t = x / 32.0;
            double expected = 0.0;
            if (std::fabs(t) < 1.0) {
                const double sinc = x == 0.0 ? 1.0 : std::sin(at_run_time(pi * x)) / (pi * x);
                // Each coefficient is cutoff × sinc × I0(β√(1 − t²)) / I0(β), so that the kernel's
                // DC gain matches the cutoff.
                expected = 0.95 * sinc *
                           std::cyl_bessel_i(0.0, at_run_time(k.beta * std::sqrt(1.0 - t * t))) /
                           i0_beta;
            }
            // The window's I0 values carry the approximation's relative error (about 2e-7 at
            // most, relative to e^β); the sinc's product is below 1.
            EXPECT_NEAR(conversion->table[p * 68 + j], expected, 2e-6) << p << " " << j;
        }
    }
    // Tap 33 of phase 0 is the centre: sinc(0) and a window of 1.
    EXPECT_EQ(conversion->table[33], 0.95f);
    // |t| ≥ 1 gives exactly 0: phase 0, tap 67 lies 34 × 0.95 = 32.3 crossings away.
    EXPECT_EQ(conversion->table[67], 0.0f);
}

TEST(RationalDesign, InputPositionsAreExact) {
    const auto conversion = dravel::build_rate_conversion(kaiser(44100, 48000), 44100, 48000);
    ASSERT_TRUE(conversion);
    // Output frame 0 lies exactly on input frame 0.
    EXPECT_EQ(dravel::input_position_after(*conversion, 0), (dravel::InputPosition{0, 0}));
    EXPECT_EQ(dravel::input_position_after(*conversion, 1), (dravel::InputPosition{0, 147}));
    EXPECT_EQ(dravel::input_position_after(*conversion, 160), (dravel::InputPosition{147, 0}));
    EXPECT_EQ(dravel::input_position_after(*conversion, 1089),
              (dravel::InputPosition{1000, 83}));  // 1089 × 147 = 1000 × 160 + 83
    // Past this point the integer part no longer fits, so the position is refused rather than
    // wrapped.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // 2^64 − 1 output frames at 147/160 exceed no u128 but do exceed i64.
    EXPECT_EQ(dravel::input_position_after(*conversion, max), std::nullopt);

    const auto down = dravel::build_rate_conversion(kaiser(48000, 24000), 48000, 24000);
    ASSERT_TRUE(down);
    // A step of 2 turns 2^62 − 1 into 2^63 − 2, the largest even value i64 holds.
    EXPECT_EQ(dravel::input_position_after(*down, (1ull << 62) - 1),
              (dravel::InputPosition{std::numeric_limits<std::int64_t>::max() - 1, 0}));
    // 2 × 2^62 = 2^63, one past the i64 maximum.
    EXPECT_EQ(dravel::input_position_after(*down, 1ull << 62), std::nullopt);
}

}  // namespace
