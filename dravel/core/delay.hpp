// A circular delay line of f32 samples with integer taps and a four-point cubic fractional read.
//
// The storage is allocated once, at construction, at its full length; writing, tapping, reading
// and clearing never allocate.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/fatal.hpp"

namespace dravel {

namespace detail {
using I64Limits = std::numeric_limits<std::int64_t>;

// A whole-numbered f32 as a signed 64-bit integer, saturating at both ends; NaN gives 0.
inline std::int64_t saturating_i64(float whole) {
    if (whole >= 0x1p63f) return I64Limits::max();
    if (whole >= -0x1p63f) return static_cast<std::int64_t>(whole);
    return whole < 0.0f ? I64Limits::min() : 0;
}

// a + b for b >= 0, saturating at the largest value.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return I64Limits::max();
    return sum;
}
}  // namespace detail

class DelayLine {
public:
    // A zeroed line of `length` samples; stops unless length > 0.
    explicit DelayLine(std::uint64_t length);

    std::uint64_t length() const { return buffer_.size(); }
    // The slot that the next write fills.
    std::uint64_t write_index() const { return write_index_; }

    // Stores x and advances the write cursor, wrapping at the end.
    void write(float x) {
        support::check_index(write_index_, buffer_.size());
        buffer_[write_index_] = x;
        write_index_ += 1;
        if (write_index_ == buffer_.size()) write_index_ = 0;
    }

    // The sample written k writes ago (tap(1) is the newest), or 0 unless 1 <= k <= length.
    float tap(std::int64_t k) const {
        const std::uint64_t n = buffer_.size();
        if (k <= 0 || static_cast<std::uint64_t>(k) > n) return 0.0f;
        const auto back = static_cast<std::uint64_t>(k);
        const std::uint64_t index =
            write_index_ >= back ? write_index_ - back : write_index_ + (n - back);
        return buffer_[index];
    }

    // The Catmull-Rom interpolation at real position `delay`: at an integer position D it
    // returns tap(D + 1), so the read is D + 1 frames behind the frame being produced. Callers
    // keep the position inside [1, length − 3]; outside it the missing taps read 0, and huge or
    // NaN positions read without fault.
    float read_cubic(float delay) const {
        const float whole = std::floor(delay);
        const std::int64_t i = detail::saturating_i64(whole);
        const float f = delay - whole;

        // ym1 is the newest of the four samples, y2 the oldest.
        const float ym1 = tap(i);
        const float y0 = tap(detail::saturating_add(i, 1));
        const float y1 = tap(detail::saturating_add(i, 2));
        const float y2 = tap(detail::saturating_add(i, 3));

        const float c3 = 1.5f * y0 - 0.5f * ym1 - 1.5f * y1 + 0.5f * y2;
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c1 = 0.5f * y1 - 0.5f * ym1;
        const float c0 = y0;
        const float f2 = f * f;
        const float f3 = f2 * f;
        return c3 * f3 + c2 * f2 + c1 * f + c0;
    }

    // Zeroes every sample and moves the write cursor back to 0.
    void clear();

private:
    std::vector<float> buffer_;
    std::uint64_t write_index_ = 0;
};

}  // namespace dravel
