/*
 * Builds the `Position` operator, which has two F32 stream inputs and one F64 stream output, and a
 * kernel processor that creates a `PositionState` and hands each block to `position_process`. The
 * state signature comes from `signature_of<PositionState>()` with no shape argument.
 * `position_process` walks the block's frames in order, updating the `started` flag and the next
 * position in the shared state. Because of that, consecutive blocks continue one count.
 */
#include "src/ops/position.hpp"

#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view position_name = "Position";

class PositionKernel final : public KernelOf<ProcessorIndex::Position> {
public:
    std::optional<StateSignature> state_signature() const override {
        return signature_of<PositionState>();
    }
    std::unique_ptr<OperatorState> new_state() const override {
        return std::make_unique<PositionState>();
    }
    RunResult process(const IoView& io, OperatorState* state, RunContext&) const override {
        return position_process(io, state);
    }
};

class PositionOperator final : public EngineOperatorOf<PositionOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::Position;

    std::uint64_t input_count() const override { return 2; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index > 1) tindra::fail_no_input(position_name, index);
        return plain_input(f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(position_name, index);
        return f64_stream();
    }
    Processor into_processor(const ProcessorBuildContext&) const override {
        return kernel_processor<PositionKernel>();
    }
};

}  // namespace

tindra::Operator position_operator() { return engine_operator<PositionOperator>(); }

// Trace from a fresh state with head G = 2. F = 3 is above G and nothing has started, so the
// output is −3. F = 2 starts the clock: the output is −2 and the position becomes −1. The next
// frame with F ≤ G outputs −1 and stores 0. A later frame with F above G outputs the stored 0
// without advancing it.
RunResult position_process(const IoView& io, OperatorState* state) {
    PositionState& s = checked_state<PositionState>(state, "Position must have state",
                                                    "Could not downcast Position state");
    const tindra::ChannelMut<double> out = output_channel<double>(io, 0);
    const std::uint64_t n = out.frame_count;
    // Both readers cover the output's n frames, so the distance and head inputs are read at the
    // same index as the output.
    const FrameReader<float> distance = FrameReader<float>::input(io, 0, n);
    const FrameReader<float> head = FrameReader<float>::input(io, 1, n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const float f = distance[i];
        // −F is the output only before the clock starts; once started, both branches replace it
        // with the stored position.
        double v = -static_cast<double>(f);
        // A NaN distance or head fails this comparison, so such a frame is treated as above the
        // head.
        if (f <= head[i]) {
            if (s.started) {
                v = s.position;
            } else {
                s.started = true;
            }
            s.position = v + 1.0;
        } else if (s.started) {
            v = s.position;
        }
        out[i] = v;
    }
    return {};
}

}  // namespace kalvo::ops
