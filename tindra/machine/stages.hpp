// The stage bodies behind the interpreter's dispatch loop (machine-internal).
//
// Each body runs one stage of the running frame, seen through `FrameScope`, and either goes on
// (the loop advances to the next stage) or returns the `RunError` that ends the frame. The
// control stages that pick the next stage themselves (`Jump`, `Branch`, `Switch`) and the small
// register and memory stages live beside the loop in interpreter.cpp; the bodies declared here
// have their own files.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "tindra/machine/frame.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/operands.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/operator/run_error.hpp"
#include "tindra/program/program.hpp"

namespace tindra::detail {

// The running frame as its stages see it.
struct FrameScope {
    const Program& program;
    const Pipeline& pipeline;
    ActiveFrame& frame;
    PipelineState& state;  // the running state: the frame's lent nested state, or the root state
    RunContext& context;
    const IoOutputs& outputs;      // the frame's output side
    std::uint64_t event_capacity;  // of every event value the frame allocates

    std::expected<DataRef, RunError> read(const Operand& operand) const {
        // The most frequent operand, read here rather than through the whole dispatch.
        if (const auto* reg = operand.get_if<operand::Register>()) {
            return frame.read_register(reg->index);
        }
        return read_operand(operand, frame, context.params);
    }
};

using StageResult = std::expected<void, RunError>;

// The read view of a value a stage has just written, as `DataMut::into_ref` makes it: dense
// values here at once (they are what nearly every stage writes), events sealed first.
inline DataRef written_ref(const DataMut& value) {
    if (const StreamMut* stream = value.stream()) {
        return StreamRef{stream->backing.as_const(), stream->shape};
    }
    if (const ElementSliceMut* values = value.uniform()) return values->as_const();
    return value.into_ref();
}

// Operator stage: runs the processor over the frame and stores its outputs.
StageResult run_process(const stage::Process& stage, FrameScope& scope, std::uint64_t index);

// `Call` up to its suspension: the callee's inputs, segment and pre-filled output buffers (pushed
// on the frame's scratch output list).
std::expected<FrameCall, RunError> run_call(const stage::Call& stage, FrameScope& scope,
                                            std::uint64_t index);

// Moves the values on the frame's scratch output list into `registers`, as written by stage
// `index`: taken from the last to the first and paired with the registers from the last to the
// first (so value i lands in register i), stopping early when the list runs out. Event values
// are accounted with the frame's frame count and sealed. An operator stage stores its outputs
// this way, and a `Call` its callee's output buffers when its frame resumes.
void store_scratch_outputs(std::span<const std::uint64_t> registers, FrameScope& scope,
                           std::uint64_t index);

// `Return`: every operand into its output port.
StageResult run_return(const stage::Return& stage, FrameScope& scope);

// Stream, reduction, search, cast and event stages.
StageResult run_to_stream(const stage::ToStream& stage, FrameScope& scope, std::uint64_t index);
StageResult run_reduce_first(const stage::ReduceFirst& stage, FrameScope& scope,
                             std::uint64_t index);
StageResult run_reduce_last(const stage::ReduceLast& stage, FrameScope& scope, std::uint64_t index);
StageResult run_reduce_at(const stage::ReduceAt& stage, FrameScope& scope, std::uint64_t index);
StageResult run_find_first(const stage::FindFirst& stage, FrameScope& scope, std::uint64_t index);
StageResult run_cast(const stage::Cast& stage, FrameScope& scope, std::uint64_t index);
StageResult run_emit_event(const stage::EmitEvent& stage, FrameScope& scope, std::uint64_t index);

}  // namespace tindra::detail
