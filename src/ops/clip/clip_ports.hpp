// What the audio and notes clip processors share of a block: their state check, the body
// distance they follow (input 0) and the two clip-level outputs (0 the tail distance, 1 the
// `active` flag).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/ops/engine.hpp"

namespace kalvo::ops {

// The stop of a clip processor run without its own state, missing or foreign alike.
inline constexpr std::string_view clip_state_text =
    "Could not downcast state for ClipCoreProcessor::run()";

// Input 0 cut to the input window: frames from the current frame to the start of the clip's
// body, counting down. A mono F32 constant (one value for the whole block) or a mono F32
// stream; anything else stops with "body_distance is a mono constant or stream".
class BodyDistance {
public:
    static BodyDistance input(const IoView& io);

    bool is_constant() const { return constant_; }
    // The values it holds: 1 for a constant, the stream's frames (0 when it holds none).
    std::uint64_t count() const { return count_; }
    // The distance at `frame` (a constant's one value at every frame); `frame` < count.
    float operator[](std::uint64_t frame) const { return data_[constant_ ? 0 : frame * stride_]; }
    // The distance at `frame`, or at the last value held beyond it; count > 0.
    float at_most(std::uint64_t frame) const {
        return (*this)[frame < count_ ? frame : count_ - 1];
    }
    // The first of `frames` frames whose distance satisfies `due` (a constant is tested once, for
    // the whole block); none when no frame does or no value is held.
    template <typename Due>
    std::optional<std::uint64_t> first_due(std::uint64_t frames, Due&& due) const {
        if (count_ == 0 || frames == 0) return std::nullopt;
        if (constant_) return due(std::uint64_t{0}, data_[0]) ? std::optional<std::uint64_t>(0)
                                                              : std::nullopt;
        const std::uint64_t held = count_ < frames ? count_ : frames;
        for (std::uint64_t k = 0; k < held; ++k) {
            if (due(k, data_[k * stride_])) return k;
        }
        return std::nullopt;
    }

private:
    BodyDistance(const float* data, std::uint64_t count, std::uint64_t stride, bool constant)
        : data_(data), count_(count), stride_(stride), constant_(constant) {}

    const float* data_;
    std::uint64_t count_;
    std::uint64_t stride_;
    bool constant_;
};

// Frames [start, end) of `channel` set to `value`.
void fill_frames(const tindra::ChannelMut<float>& channel, std::uint64_t start, std::uint64_t end,
                 float value);

}  // namespace kalvo::ops
