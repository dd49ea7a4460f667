// The windowed-sinc rational resampler: a Kaiser-windowed sinc filter between two integer
// sample rates, evaluated at exact rational input positions.
//
// `design_rational_resampler` checks the design parameters and sizes the kernel; a
// `RateConversion` holds the kernel's coefficient table (one row of `taps` coefficients per
// phase) and is shared read-only by everything that converts from its source rate. An output
// frame n lies at input position n × from / to, kept as an integer part and a fraction over the
// reduced output rate (`phases`); positions never go through floating point.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/display.hpp"

namespace support {
class DebugFormatter;
}

namespace dravel {

struct ResamplerParams {
    std::uint64_t zero_crossings;  // zero crossings of the sinc kept each side of the centre
    double stopband;               // stopband attenuation in dB
    double rolloff;                // cutoff as a fraction of the lower Nyquist frequency
};

// The parameters that asset loading designs every conversion with, and its table element size.
inline constexpr ResamplerParams asset_resampler_params{32, 100.0, 0.95};
inline constexpr std::uint64_t asset_table_element_bytes = 4;

enum class ResamplerDesignError : std::uint8_t {
    NoZeroCrossings,
    InvalidStopband,
    InvalidRolloff,
    InvalidMaxStep,  // a source rate of 0
    NoPhases,        // a target rate of 0
    TooLarge,
};

void debug_fmt(support::DebugFormatter& f, ResamplerDesignError error);

struct IdentityKernel {
    bool operator==(const IdentityKernel&) const = default;
};

struct KaiserKernel {
    double cutoff;  // normalised to the input rate
    double zero_crossings;
    double beta;         // the Kaiser window's β
    double i0_beta;      // I0(β)
    std::uint64_t half;  // taps each side of the centre
    std::uint64_t step_int;
    std::uint64_t step_frac;
    std::uint64_t phases;  // one output frame advances the input by step_int + step_frac / phases
    std::uint64_t total_taps;  // 2 × half × phases

    bool operator==(const KaiserKernel&) const = default;
};

using RationalKernel = std::variant<IdentityKernel, KaiserKernel>;

// The kernel that converts from `from_rate` to `to_rate`, with `element_bytes` per table
// coefficient.
std::expected<RationalKernel, ResamplerDesignError> design_rational_resampler(
    std::uint32_t from_rate, std::uint32_t to_rate, const ResamplerParams& params,
    std::uint64_t element_bytes);

// I0, the modified Bessel function of the first kind of order 0, by the polynomial
// approximations of Abramowitz and Stegun 9.8.1 (|x| < 3.75) and 9.8.2 (|x| ≥ 3.75).
double bessel_i0(double x);

// Tables are bounded so that a stored rate can never make the process allocate without limit.
inline constexpr std::uint64_t max_conversion_table_bytes = 64ull << 20;

struct RateConversionError {
    enum class Kind : std::uint8_t {
        TableTooLarge,     // the table would exceed max_conversion_table_bytes
        AllocationFailed,  // the allocator could not provide it
    };
    Kind kind;
    std::uint64_t coefficients;  // the table's size (saturated at the u64 maximum)

    bool operator==(const RateConversionError&) const = default;
};

std::string display_text(const RateConversionError& error);

struct RateConversion {
    std::vector<float> table;  // phases × taps coefficients, row p holding phase p
    std::int64_t step_int;
    std::uint64_t step_frac;
    std::uint64_t phases;  // the reduced output rate; 1 for the identity
    std::uint64_t taps;    // coefficients per phase: 2 × half; 1 for the identity
    std::uint64_t half;    // 0 for the identity, and 0 marks the identity everywhere
    std::uint32_t from_rate;
    std::uint32_t to_rate;

    bool is_identity() const { return half == 0; }
};

// The conversion of `kernel` between the two rates, with its coefficient table filled.
std::expected<RateConversion, RateConversionError> build_rate_conversion(
    const RationalKernel& kernel, std::uint32_t from_rate, std::uint32_t to_rate);

// An exact input position: the integer frame and the fraction's numerator over `phases`.
struct InputPosition {
    std::int64_t frame;
    std::uint64_t frac;
    bool operator==(const InputPosition&) const = default;
};

// The input position of output frame n: n × (step_int × phases + step_frac) / phases, or
// nothing when its integer part does not fit a signed 64-bit value.
std::optional<InputPosition> input_position_after(const RateConversion& conversion,
                                                  std::uint64_t n);

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::RateConversionError);
