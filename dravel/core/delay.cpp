/*
 * Constructs the delay line with a zeroed buffer of its fixed length and returns it to that state
 * on clear.
 */
#include "dravel/core/delay.hpp"

#include <algorithm>

namespace dravel {

DelayLine::DelayLine(std::uint64_t length) {
    if (!(length > 0)) support::fatal("assertion failed: len > 0");
    buffer_.assign(length, 0.0f);
}

void DelayLine::clear() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    write_index_ = 0;
}

}  // namespace dravel
