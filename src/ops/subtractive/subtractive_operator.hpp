// `SubtractiveOperator` (operator 60, processor 61): the subtractive synthesiser of a mixer
// channel. What is here is its compile-time face: the polyphony it carries, its ports, and the
// processor's engine rate and largest block, which with the polyphony fix its state. Its state
// and run are not part of this library yet: `operator_new_state` and `operator_process` stop
// with `interim_text`.
//
// Ports: input 0 note events (structured: on I32, note id I64, pitch F32, velocity F32), inputs
// 1–15 one-lane F32 streams (envelopes, gain, waveform, pulse width, filter); output 0 a mono
// F32 stream.
#pragma once

#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator subtractive_operator(std::uint64_t voices);

class SubtractiveState;

class SubtractiveKernel final : public KernelOf<ProcessorIndex::Subtractive> {
public:
    SubtractiveKernel(float rate, std::uint64_t max_block_len, std::uint64_t voices)
        : rate_(rate), max_block_len_(max_block_len), voices_(voices) {}

    // The rate's f32 bits, the largest block and the voices.
    std::optional<StateSignature> state_signature() const override;
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

private:
    float rate_;
    std::uint64_t max_block_len_;
    std::uint64_t voices_;
};

}  // namespace kalvo::ops
