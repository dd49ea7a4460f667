// A borrowed view of frames start..end of a planar area: an `AudioBuffer` or a caller's own
// output area with a sample array, a channel count and a channel stride.
//
// Frame k of channel c of the view is the area's sample c × stride + start + k. A view owns
// nothing and lives for one call on the thread that made it.
#pragma once

#include <cstdint>
#include <span>

#include "support/fatal.hpp"

namespace dravel {

class AudioSlice {
public:
    // Frames start..end of the planar area `samples` of `channels` planes, `stride` samples
    // apart. Stops unless start <= end <= stride and the planes lie inside `samples`.
    AudioSlice(std::span<float> samples, std::uint64_t channels, std::uint64_t stride,
               std::uint64_t start, std::uint64_t end);

    std::uint64_t channels() const { return channels_; }
    std::uint64_t stride() const { return stride_; }
    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return end_; }
    // The view's length in frames.
    std::uint64_t frames() const { return end_ - start_; }

    // The view's frames of channel c.
    std::span<float> channel(std::uint64_t c) const {
        support::check_index(c, channels_);
        return {samples_ + c * stride_ + start_, frames()};
    }

    // Frame k of channel c.
    float& sample(std::uint64_t c, std::uint64_t k) const {
        support::check_index(c, channels_);
        support::check_index(k, frames());
        return samples_[c * stride_ + start_ + k];
    }

private:
    float* samples_;
    std::uint64_t channels_;
    std::uint64_t stride_;
    std::uint64_t start_;
    std::uint64_t end_;
};

}  // namespace dravel
