#include "tindra/std/math/measure.hpp"
#include "tindra/std/math/measure_channels.hpp"
#include "tindra/std/math/sign_bits.hpp"

namespace tindra {
namespace {

// The largest |x| (sign bit cleared) from +0.0, NaN elements skipped: a channel of NaNs gives
// +0.0, −0.0 counts as +0.0.
struct PeakMeasure {
    static constexpr std::string_view name = "Peak";
    template <Element T>
    static T of(const ChannelRef<T>& channel) {
        T peak = T(0);
        for (std::uint64_t f = 0; f < channel.frame_count; ++f) {
            const T a = clear_sign_bit(channel[f]);
            if (a > peak) peak = a;  // false for a NaN
        }
        return peak;
    }
};

}  // namespace

InputPortType peak_input_type(const MeasureFields& fields, std::uint64_t index) {
    return detail::measure_input_type<PeakMeasure>(fields, index);
}

PortType peak_output_type(const MeasureFields& fields, std::uint64_t index) {
    return detail::measure_output_type<PeakMeasure>(fields, index);
}

std::expected<void, RunError> peak_process(const IoView& io) {
    detail::measure_process<PeakMeasure>(io, peak_channel_f32, peak_channel_f64);
    return {};
}

void peak_channel_f32(const IoView& io) { detail::measure_channels<PeakMeasure, float>(io); }
void peak_channel_f64(const IoView& io) { detail::measure_channels<PeakMeasure, double>(io); }

}  // namespace tindra
