/*
 * Checks a slice's range against the stride and that all channel planes fit in the given samples,
 * guarding the channel × stride product against overflow, before it keeps only the raw pointer.
 */
#include "dravel/core/audio/audio_slice.hpp"

namespace dravel {

AudioSlice::AudioSlice(std::span<float> samples, std::uint64_t channels, std::uint64_t stride,
                       std::uint64_t start, std::uint64_t end)
    : samples_(samples.data()), channels_(channels), stride_(stride), start_(start), end_(end) {
    support::check_range(start, end, stride);
    std::uint64_t planes = 0;
    if (__builtin_mul_overflow(channels, stride, &planes) || planes > samples.size()) {
        support::fatal("{} channels of stride {} do not fit in {} samples", channels, stride,
                       samples.size());
    }
}

}  // namespace dravel
