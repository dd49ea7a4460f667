// The frame that the eight mixer-device processors (`Filter`, `Compressor`, `Delay`, `Chorus`,
// `Flanger`, `Tremolo`, `Distortion`, `Bitcrusher`) share around their own signal processing:
// how they check their state, take their audio output and input, and read their parameters.
//
// A device processor, in this order:
//   1. checks its state (`checked_state` with its `DeviceTexts`): absent, then of another type;
//   2. takes output 0 cut to the output window (`device_audio`): event data stops with the
//      channels guard, a uniform value with the device's own "{X} output must be stream-timed";
//      the block has the output window's frames, and output channel c is made from input
//      channel c of input 0, cut to the input window;
//   3. reads each parameter input cut to the input window (`device_param`): a block constant
//      (exactly one value: a one-lane uniform, or a stream of one frame) stands for every frame,
//      anything else gives one value per frame and must hold the block's frames. Events stop with
//      the piecewise guard, another element type with "expected {}, got {}".
// It never reports a `RunError`: every failure is one of these stops or one of its own.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "src/ops/engine.hpp"

namespace kalvo::ops {

// `x` limited to [lo, hi] as max with the lower bound, then min with the upper one: a NaN gives
// the lower bound.
inline float clamp_to(float x, float lo, float hi) {
    return nan_ignoring_min(nan_ignoring_max(x, lo), hi);
}

// The three stops of one device processor.
struct DeviceTexts {
    std::string_view missing;     // "{X} processor must have state"
    std::string_view foreign;     // "Could not downcast {x} state"
    std::string_view not_stream;  // "{X} output must be stream-timed"
};

// One channel of samples, read: frame f at data[f · stride]; stride 0 repeats one value.
struct Samples {
    const float* data = nullptr;
    std::uint64_t stride = 0;

    float operator[](std::uint64_t frame) const { return data[frame * stride]; }
};

// The audio of one block: its frames, its one or two channels, and each channel's input and
// output.
struct DeviceAudio {
    std::uint64_t frames = 0;
    std::uint16_t channels = 0;
    std::array<Samples, 2> in;
    std::array<tindra::ChannelMut<float>, 2> out;
};

// Steps 2 of the frame: output 0 and input 0 of `io` for the device of `texts`.
DeviceAudio device_audio(const IoView& io, const DeviceTexts& texts);

// A parameter input over one block: one value for every frame, or one per frame.
template <tindra::Element T>
class DeviceParam {
public:
    DeviceParam(const T* data, std::uint64_t stride) : data_(data), stride_(stride) {}

    bool is_constant() const { return stride_ == 0; }
    // Whether all of a block's `frames` values have one bit pattern: a block constant does, and
    // so does a per-frame one that stands still over the block (a live parameter between two
    // changes); it may then be read as the constant its frame 0 holds. No frames: a per-frame
    // one has no frame 0 and does not.
    bool holds_one_value(std::uint64_t frames) const {
        if (stride_ == 0) return true;
        if (frames == 0) return false;
        // Adjacent frames: each has the bits of the next, compared bytewise up to the first
        // difference (a moving parameter's second frame).
        if (stride_ == 1) return std::memcmp(data_, data_ + 1, (frames - 1) * sizeof(T)) == 0;
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        const Bits first = std::bit_cast<Bits>(data_[0]);
        Bits differs = 0;
        for (std::uint64_t f = 1; f < frames; ++f)
            differs |= std::bit_cast<Bits>(data_[f * stride_]) ^ first;
        return differs == 0;
    }
    // The value of a block constant (frame 0 of a per-frame one).
    T constant() const { return data_[0]; }
    T operator[](std::uint64_t frame) const { return data_[frame * stride_]; }

private:
    const T* data_;
    std::uint64_t stride_;  // 0 for a block constant
};

// Input `index` of `io` as a parameter of a block of `frames` frames (step 3 of the frame).
template <tindra::Element T>
DeviceParam<T> device_param(const IoView& io, std::uint64_t index, std::uint64_t frames);

extern template DeviceParam<float> device_param(const IoView&, std::uint64_t, std::uint64_t);
extern template DeviceParam<double> device_param(const IoView&, std::uint64_t, std::uint64_t);

}  // namespace kalvo::ops
