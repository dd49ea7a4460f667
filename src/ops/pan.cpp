#include "src/ops/pan.hpp"

#include <bit>

#include "tindra/std/math/libm.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view pan_name = "Pan";

class PanKernel final : public KernelOf<ProcessorIndex::Pan> {
public:
    RunResult process(const IoView& io, OperatorState*, RunContext&) const override {
        return pan_process(io);
    }
};

class PanOperator final : public EngineOperatorOf<PanOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::Pan;

    explicit PanOperator(bool stereo) : stereo_(stereo) {}

    std::uint64_t input_count() const override { return 2; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index > 1) tindra::fail_no_input(pan_name, index);
        return plain_input(index == 0 ? audio_port(stereo_) : f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(pan_name, index);
        return f32_stream(2);
    }
    Processor into_processor(const ProcessorBuildContext&) const override {
        return kernel_processor<PanKernel>();
    }

private:
    bool stereo_;
};

struct Gains {
    float left;
    float right;
};

Gains gains_of(float pan) {
    const float angle = (clamp_keeping_nan(pan, -1.0f, 1.0f) + 1.0f) * 0.7853982f;
    return {tindra::math_cos(angle), tindra::math_sin(angle)};
}

// Frames [0, n) of one side: out = gain × in, the contiguous input in a loop of its own.
void scale(const tindra::ChannelMut<float>& out, const FrameReader<float>& in, float gain,
           std::uint64_t n) {
    if (in.is_contiguous() && !in.is_constant()) {
        const float* __restrict from = in.data();
        float* __restrict to = out.data;
        const std::uint64_t stride = out.stride;
        if (stride == 1) {
            for (std::uint64_t i = 0; i < n; ++i) to[i] = gain * from[i];
        } else {
            for (std::uint64_t i = 0; i < n; ++i) to[i * stride] = gain * from[i];
        }
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) out[i] = gain * in[i];
}

// Both sides at once into interleaved frames (the output's usual layout), when both inputs are
// contiguous: the same products as `scale` side by side, written in order.
bool scale_interleaved(const tindra::ChannelMut<float>& left,
                       const tindra::ChannelMut<float>& right, const FrameReader<float>& in_left,
                       const FrameReader<float>& in_right, Gains gains, std::uint64_t n) {
    if (left.stride != 2 || right.stride != 2 || right.data != left.data + 1) return false;
    if (!in_left.is_contiguous() || in_left.is_constant() || !in_right.is_contiguous() ||
        in_right.is_constant())
        return false;
    const float* __restrict from_left = in_left.data();
    const float* __restrict from_right = in_right.data();
    float* __restrict to = left.data;
    for (std::uint64_t i = 0; i < n; ++i) {
        to[2 * i] = gains.left * from_left[i];
        to[2 * i + 1] = gains.right * from_right[i];
    }
    return true;
}

// Whether the first `n` frames of `pan` all hold the bits of the first: then the gains of every
// frame are those of the first, and computing them once gives the same output as per frame. A
// fixed pan mostly arrives so, as a constant spread over the block's frames.
bool holds_one_value(const tindra::ChannelRef<float>& pan, std::uint64_t n) {
    if (n <= 1 || pan.frame_count == 1 || pan.stride == 0) return true;
    const std::uint32_t first = std::bit_cast<std::uint32_t>(pan.data[0]);
    std::uint32_t differs = 0;
    if (pan.stride == 1) {
        for (std::uint64_t i = 1; i < n; ++i)
            differs |= std::bit_cast<std::uint32_t>(pan.data[i]) ^ first;
    } else {
        for (std::uint64_t i = 1; i < n; ++i)
            differs |= std::bit_cast<std::uint32_t>(pan.data[i * pan.stride]) ^ first;
    }
    return differs == 0;
}

// The channels of dense audio (events have one, which the channel read then refuses).
std::uint64_t channel_count(const tindra::DataRef& audio) {
    if (const tindra::ElementSlice* values = audio.uniform()) return values->count;
    if (const tindra::StreamRef* stream = audio.stream()) return stream->shape.channels;
    return 1;
}

}  // namespace

tindra::Operator pan_operator(bool stereo) { return engine_operator<PanOperator>(stereo); }

RunResult pan_process(const IoView& io) {
    const tindra::ChannelMut<float> left = output_channel<float>(io, 0, 0);
    const tindra::ChannelMut<float> right = output_channel<float>(io, 0, 1);
    const std::uint64_t n = left.frame_count;
    const tindra::DataRef audio =
        tindra::io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    const bool stereo = channel_count(audio) == 2;
    const FrameReader<float> in_left = FrameReader<float>::channel(audio, 0, n);
    const FrameReader<float> in_right = FrameReader<float>::channel(audio, stereo ? 1 : 0, n);
    const tindra::DataRef pan_input =
        tindra::io_input(io, 1).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    const FrameReader<float> pan = FrameReader<float>::channel(pan_input, 0, n);
    if (holds_one_value(pan_input.typed<float>().channel(0), n)) {
        const Gains gains = gains_of(n == 0 ? 0.0f : pan[0]);
        if (scale_interleaved(left, right, in_left, in_right, gains, n)) return {};
        scale(left, in_left, gains.left, n);
        scale(right, in_right, gains.right, n);
        return {};
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const Gains gains = gains_of(pan[i]);
        left[i] = gains.left * in_left[i];
        right[i] = gains.right * in_right[i];
    }
    return {};
}

}  // namespace kalvo::ops
