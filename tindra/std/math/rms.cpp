/*
 * Computes the root mean square of each channel for the Rms measure and hands it to the shared
 * measure helpers for port types and processing, with one channel kernel for F32 and one for F64.
 * Also defines the shared stop for a measure that has no element to write in an output channel.
 */
#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/measure.hpp"
#include "tindra/std/math/measure_channels.hpp"

namespace tindra {
namespace {

// sqrt(s / n): s the sum of x·x from −0.0, frame by frame in order, in T; n rounded to T.
struct RmsMeasure {
    static constexpr std::string_view name = "Rms";
    template <Element T>
    static T of(const ChannelRef<T>& channel) {
        // −0.0 is the exact additive identity, so the first step leaves x·x unchanged; with zero
        // frames the result is sqrt(−0.0 / 0), a NaN.
        T sum = -T(0);
        for (std::uint64_t f = 0; f < channel.frame_count; ++f) {
            const T x = channel[f];
            sum = sum + x * x;
        }
        return math_sqrt(sum / static_cast<T>(channel.frame_count));
    }
};

}  // namespace

namespace detail {

void fail_measure_output_channel(std::string_view name, std::uint64_t channel) {
    support::fatal("{} has no element to write in output channel {}", name, channel);
}

}  // namespace detail

InputPortType rms_input_type(const MeasureFields& fields, std::uint64_t index) {
    return detail::measure_input_type<RmsMeasure>(fields, index);
}

PortType rms_output_type(const MeasureFields& fields, std::uint64_t index) {
    return detail::measure_output_type<RmsMeasure>(fields, index);
}

std::expected<void, RunError> rms_process(const IoView& io) {
    detail::measure_process<RmsMeasure>(io, rms_channel_f32, rms_channel_f64);
    return {};
}

void rms_channel_f32(const IoView& io) { detail::measure_channels<RmsMeasure, float>(io); }
void rms_channel_f64(const IoView& io) { detail::measure_channels<RmsMeasure, double>(io); }

}  // namespace tindra
